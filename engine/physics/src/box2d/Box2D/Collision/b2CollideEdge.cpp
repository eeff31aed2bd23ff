/*
 * Builds the contact manifold of a segment against a circle or a polygon, working in the segment's
 * own frame. The circle routine sorts the centre into the start, end or inside region and writes
 * at most one point through a small helper. The polygon routine runs a collider object that lives
 * for one call: it settles the collision normal and its limits, moves the polygon into the
 * segment's frame, measures both kinds of axis, then clips one face against the other for up to
 * two points. Both clear the point count before their first return, so zero means no contact.
 */
#include <Box2D/Collision/Shapes/b2CircleShape.h>
#include <Box2D/Collision/Shapes/b2EdgeShape.h>
#include <Box2D/Collision/Shapes/b2PolygonShape.h>
#include <Box2D/Collision/b2Collision.h>

// Edges collide one-sidedly where they have neighbours: the ghost vertices before and after the
// segment decide which normals the segment may push along, so a shape sliding along a chain meets
// a smooth surface instead of catching on the joints between segments.

namespace
{
    // The one point of an edge-circle manifold: the circle's centre, with the segment's feature.
    void SetEdgeCirclePoint(b2Manifold* manifold, b2Manifold::Type type, const b2Vec2& localNormal,
                            const b2Vec2& localPoint, uint8 indexA, uint8 typeA, const b2CircleShape* circleB,
                            float32 distance)
    {
        manifold->pointCount = 1;
        manifold->type = type;
        manifold->localNormal = localNormal;
        manifold->localPoint = localPoint;
        // The key and the four cf fields share the same storage, so this clears the whole id
        // before its parts are filled in.
        manifold->points[0].id.key = 0;
        manifold->points[0].id.cf.indexA = indexA;
        manifold->points[0].id.cf.typeA = typeA;
        manifold->points[0].id.cf.indexB = 0;
        manifold->points[0].id.cf.typeB = b2ContactFeature::e_vertex;
        manifold->points[0].localPoint = circleB->m_p;
        // Positive when the circle overlaps the segment itself: radius 1 at a centre distance of
        // 0.9 gives 0.1. It can be negative, because callers accept hits up to the sum of both
        // radii but subtract from the circle's radius alone.
        manifold->points[0].distance = distance;
    }
}

// The circle against the segment's vertex regions and its inside. A vertex region that belongs to a
// neighbouring segment (the circle lies in that segment's region) gives no point here: the
// neighbour's own contact handles it.
void b2CollideEdgeAndCircle(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                            const b2CircleShape* circleB, const b2Transform& xfB)
{
    manifold->pointCount = 0;

    // The circle in the edge's frame.
    b2Vec2 Q = b2MulT(xfA, b2Mul(xfB, circleB->m_p));

    b2Vec2 A = edgeA->m_vertex1, B = edgeA->m_vertex2;
    b2Vec2 e = B - A;

    // Barycentric coordinates.
    float32 u = b2Dot(e, B - Q);
    // Neither value is divided by the length, and u + v equals e·e. A value of v <= 0 puts Q
    // behind A, u <= 0 puts it beyond B. A zero-length edge makes both zero and is caught by
    // region A, which is tested first.
    float32 v = b2Dot(e, Q - A);

    float32 radius = edgeA->m_radius + circleB->m_radius;
    b2Vec2 zero(0.0f, 0.0f);

    // Region A.
    if (v <= 0.0f)
    {
        b2Vec2 d = Q - A;
        float32 dd = b2Dot(d, d);
        if (dd > radius * radius)
            return;

        // The previous edge's region.
        if (edgeA->m_hasVertex0)
        {
            b2Vec2 e1 = A - edgeA->m_vertex0;
            // Positive when Q projects before the end of the previous edge. With vertex0 (-2, 0),
            // A (0, 0) and Q (-1, 0.1) the product is 2 * 1 = 2, so that edge is the closer one
            // and this contact stays empty.
            if (b2Dot(e1, A - Q) > 0.0f)
                return;
        }

        // The normal stays zero because an e_circles manifold takes its direction from its two
        // points, here A and the circle's centre.
        SetEdgeCirclePoint(manifold, b2Manifold::e_circles, zero, A, 0, b2ContactFeature::e_vertex, circleB,
                           circleB->m_radius - b2Sqrt(dd));
        return;
    }

    // Region B.
    if (u <= 0.0f)
    {
        b2Vec2 d = Q - B;
        float32 dd = b2Dot(d, d);
        if (dd > radius * radius)
            return;

        // The next edge's region.
        if (edgeA->m_hasVertex3)
        {
            b2Vec2 e2 = edgeA->m_vertex3 - B;
            // The mirror of the test at A: positive when Q has already moved forward along the
            // next edge.
            if (b2Dot(e2, Q - B) > 0.0f)
                return;
        }

        SetEdgeCirclePoint(manifold, b2Manifold::e_circles, zero, B, 1, b2ContactFeature::e_vertex, circleB,
                           circleB->m_radius - b2Sqrt(dd));
        return;
    }

    // Region AB.
    float32 den = b2Dot(e, e);
    // Holds because both u and v are positive here and their sum is e·e; the region tests above
    // must therefore come first.
    b2Assert(den > 0.0f);
    // The closest point on the segment, each end weighted by the opposite coordinate. For A (0,
    // 0), B (4, 0) and Q (1, 1), u is 12, v is 4 and den is 16, so P is (1, 0).
    b2Vec2 P = (1.0f / den) * (u * A + v * B);
    b2Vec2 d = Q - P;
    float32 dd = b2Dot(d, d);
    if (dd > radius * radius)
        return;

    // A perpendicular of the edge, turned towards the circle's side. It is built from e and not
    // from Q - P, which is zero when the centre lies exactly on the segment; in that case the
    // unflipped perpendicular is kept.
    b2Vec2 n(-e.y, e.x);
    if (b2Dot(n, Q - A) < 0.0f)
        n.Set(-n.x, -n.y);
    n.Normalize();

    SetEdgeCirclePoint(manifold, b2Manifold::e_faceA, n, A, 0, b2ContactFeature::e_face, circleB,
                       circleB->m_radius - b2Sqrt(dd));
}

namespace
{
    // A separating axis: the edge's normal or one of the polygon's.
    struct b2EPAxis
    {
        enum Type
        {
            // Returned by ComputePolygonSeparation when the limits reject every polygon normal;
            // Collide then falls back to the edge's axis.
            e_none,
            e_edgeA,
            e_edgeB
        };

        Type type;
        int32 index;
        // Negative when the shapes overlap along this axis, positive when there is a gap.
        float32 separation;
    };

    // The polygon in the edge's frame.
    struct b2TempPolygon
    {
        b2Vec2 vertices[b2_maxPolygonVertices];
        b2Vec2 normals[b2_maxPolygonVertices];
        int32 count;
    };

    // The reference face of the manifold: its two vertices, its normal and its side planes.
    struct b2ReferenceFace
    {
        // Vertex indices of the reference face, handed to the clipping so that a point cut off at
        // a side plane can carry the vertex that cut it.
        int32 i1, i2;

        b2Vec2 v1, v2;

        b2Vec2 normal;

        // The side normals point outwards along the face. Clipping keeps a point p while the dot
        // product of side normal and p does not exceed the matching offset.
        b2Vec2 sideNormal1;
        float32 sideOffset1;

        b2Vec2 sideNormal2;
        float32 sideOffset2;
    };

    // Collides an edge (with its neighbours) against a polygon. The neighbours' convexity and the
    // polygon's side of the edge give the collision normal and the range of polygon normals that
    // may be used as axes (between the lower and upper limits); axes outside it would push the
    // polygon into a neighbouring segment.
    struct b2EPCollider
    {
        void Collide(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                     const b2PolygonShape* polygonB, const b2Transform& xfB);
        // Both separation methods read members that Collide fills in: the normal, the limits, the
        // radius and the transformed polygon must be set before either is called.
        b2EPAxis ComputeEdgeSeparation();
        b2EPAxis ComputePolygonSeparation();

        b2TempPolygon m_polygonB;

        // Maps polygon B's frame to edge A's frame; the transposed multiply goes back.
        b2Transform m_xf;
        b2Vec2 m_centroidB;
        // m_v0 and m_v3 are copied even without neighbours, while m_normal0 and m_normal2 are set
        // only when the matching neighbour exists. Code that uses them must check the flags first.
        b2Vec2 m_v0, m_v1, m_v2, m_v3;
        b2Vec2 m_normal0, m_normal1, m_normal2;
        b2Vec2 m_normal;
        // Unit vectors bounding the usable axes on either side of m_normal: the upper limit serves
        // axes leaning along m_normal turned a quarter counter-clockwise, the lower limit the
        // others.
        b2Vec2 m_lowerLimit, m_upperLimit;
        float32 m_radius;
        bool m_front;
    };

    void b2EPCollider::Collide(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                               const b2PolygonShape* polygonB, const b2Transform& xfB)
    {
        m_xf = b2MulT(xfA, xfB);

        m_centroidB = b2Mul(m_xf, polygonB->m_centroid);

        m_v0 = edgeA->m_vertex0;
        m_v1 = edgeA->m_vertex1;
        m_v2 = edgeA->m_vertex2;
        m_v3 = edgeA->m_vertex3;

        bool hasVertex0 = edgeA->m_hasVertex0;
        bool hasVertex3 = edgeA->m_hasVertex3;

        b2Vec2 edge1 = m_v2 - m_v1;
        edge1.Normalize();
        // The normal is on the right of the direction v1 to v2: an edge along (1, 0) has the
        // normal (0, -1). The offsets are the centroid's signed distances from the lines of the
        // three edges, positive on that right-hand, front side.
        m_normal1.Set(edge1.y, -edge1.x);
        float32 offset1 = b2Dot(m_normal1, m_centroidB - m_v1);
        float32 offset0 = 0.0f, offset2 = 0.0f;
        bool convex1 = false, convex2 = false;

        // Is there a preceding edge?
        if (hasVertex0)
        {
            b2Vec2 edge0 = m_v1 - m_v0;
            edge0.Normalize();
            m_normal0.Set(edge0.y, -edge0.x);
            // A left turn at the joint is convex seen from the front. Edges (1, 0) then (0, 1)
            // have cross product 1 and normals (0, -1) and (1, 0), which spread apart. A straight
            // joint counts as convex here but not at vertex 2; its two normals are equal.
            convex1 = b2Cross(edge0, edge1) >= 0.0f;
            offset0 = b2Dot(m_normal0, m_centroidB - m_v0);
        }

        // Is there a following edge?
        if (hasVertex3)
        {
            b2Vec2 edge2 = m_v3 - m_v2;
            edge2.Normalize();
            m_normal2.Set(edge2.y, -edge2.x);
            convex2 = b2Cross(edge1, edge2) > 0.0f;
            offset2 = b2Dot(m_normal2, m_centroidB - m_v2);
        }

        // The collision normal and the limits of the usable polygon normals.
        if (hasVertex0 && hasVertex3)
        {
            if (convex1 && convex2)
            {
                // With two convex joints the front is the union of the three half-planes, so one
                // non-negative offset is enough: offsets 0.1, -0.2 and -0.3 still mean front. From
                // the front, axes may swing as far as each neighbour's normal; from behind the
                // same joints are concave, so both limits close onto the collision normal.
                m_front = offset0 >= 0.0f || offset1 >= 0.0f || offset2 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal0;
                    m_upperLimit = m_normal2;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = -m_normal1;
                    m_upperLimit = -m_normal1;
                }
            }
            else if (convex1)
            {
                // The half-planes meeting at the concave joint are intersected, and the convex one
                // is added as an alternative. The limit on the concave side equals the collision
                // normal, which leaves no swing there beyond the slop.
                m_front = offset0 >= 0.0f || (offset1 >= 0.0f && offset2 >= 0.0f);
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal0;
                    m_upperLimit = m_normal1;
                }
                else
                {
                    m_normal = -m_normal1;
                    // Seen from behind, the concave joint at vertex 2 becomes convex, so the swing
                    // opens towards normal2. It goes into the lower limit because reversing
                    // m_normal also reverses which end counts as upper.
                    m_lowerLimit = -m_normal2;
                    m_upperLimit = -m_normal1;
                }
            }
            else if (convex2)
            {
                m_front = offset2 >= 0.0f || (offset0 >= 0.0f && offset1 >= 0.0f);
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal1;
                    m_upperLimit = m_normal2;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = -m_normal1;
                    m_upperLimit = -m_normal0;
                }
            }
            else
            {
                // With two concave joints the centroid must be in front of all three lines;
                // offsets 0.1, -0.2 and 0.3 mean behind.
                m_front = offset0 >= 0.0f && offset1 >= 0.0f && offset2 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal1;
                    m_upperLimit = m_normal1;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = -m_normal2;
                    m_upperLimit = -m_normal0;
                }
            }
        }
        else if (hasVertex0)
        {
            if (convex1)
            {
                m_front = offset0 >= 0.0f || offset1 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal0;
                    // No neighbour at vertex 2, so that side is left open: a limit opposite to
                    // m_normal has the dot product -1 with it, and no unit vector can score lower.
                    // The other cases with a missing neighbour open their free side in the same
                    // way.
                    m_upperLimit = -m_normal1;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = m_normal1;
                    m_upperLimit = -m_normal1;
                }
            }
            else
            {
                m_front = offset0 >= 0.0f && offset1 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = m_normal1;
                    m_upperLimit = -m_normal1;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = m_normal1;
                    m_upperLimit = -m_normal0;
                }
            }
        }
        else if (hasVertex3)
        {
            if (convex2)
            {
                m_front = offset1 >= 0.0f || offset2 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = -m_normal1;
                    m_upperLimit = m_normal2;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = -m_normal1;
                    m_upperLimit = m_normal1;
                }
            }
            else
            {
                m_front = offset1 >= 0.0f && offset2 >= 0.0f;
                if (m_front)
                {
                    m_normal = m_normal1;
                    m_lowerLimit = -m_normal1;
                    m_upperLimit = m_normal1;
                }
                else
                {
                    m_normal = -m_normal1;
                    m_lowerLimit = -m_normal2;
                    m_upperLimit = m_normal1;
                }
            }
        }
        else
        {
            m_front = offset1 >= 0.0f;
            if (m_front)
            {
                // An isolated edge collides on both sides, and with both limits opposite to the
                // normal no polygon axis is rejected.
                m_normal = m_normal1;
                m_lowerLimit = -m_normal1;
                m_upperLimit = -m_normal1;
            }
            else
            {
                m_normal = -m_normal1;
                m_lowerLimit = m_normal1;
                m_upperLimit = m_normal1;
            }
        }

        // The polygon in the edge's frame.
        m_polygonB.count = polygonB->m_vertexCount;
        for (int32 i = 0; i < polygonB->m_vertexCount; ++i)
        {
            m_polygonB.vertices[i] = b2Mul(m_xf, polygonB->m_vertices[i]);
            // Normals are directions, so only the rotation is applied, not the translation.
            m_polygonB.normals[i] = b2Mul(m_xf.q, polygonB->m_normals[i]);
        }

        m_radius = 2.0f * b2_polygonRadius;

        // Must precede the returns below, which report no contact by leaving the count at zero.
        manifold->pointCount = 0;

        b2EPAxis edgeAxis = ComputeEdgeSeparation();

        // The edge's normal separates them.
        if (edgeAxis.separation > m_radius)
            return;

        b2EPAxis polygonAxis = ComputePolygonSeparation();
        if (polygonAxis.type != b2EPAxis::e_none && polygonAxis.separation > m_radius)
            return;

        // Prefer the edge's axis: the polygon's only when it is clearly better.
        const float32 k_relativeTol = 0.98f;
        const float32 k_absoluteTol = 0.001f;

        b2EPAxis primaryAxis;
        // The tolerances keep the choice from flickering between nearly equal axes. With an edge
        // separation of -0.010 the polygon's must exceed 0.98 * -0.010 + 0.001 = -0.0088 to win.
        if (polygonAxis.type == b2EPAxis::e_none)
            primaryAxis = edgeAxis;
        else if (polygonAxis.separation > k_relativeTol * edgeAxis.separation + k_absoluteTol)
            primaryAxis = polygonAxis;
        else
            primaryAxis = edgeAxis;

        b2ClipVertex ie[2];
        b2ReferenceFace rf;
        if (primaryAxis.type == b2EPAxis::e_edgeA)
        {
            manifold->type = b2Manifold::e_faceA;

            // The polygon's most anti-parallel edge is the incident edge.
            int32 bestIndex = 0;
            // Reading entry 0 needs at least one vertex. An empty polygon never gets here: its
            // edge separation stays at b2_maxFloat and Collide has already returned.
            float32 bestValue = b2Dot(m_normal, m_polygonB.normals[0]);
            for (int32 i = 1; i < m_polygonB.count; ++i)
            {
                float32 value = b2Dot(m_normal, m_polygonB.normals[i]);
                if (value < bestValue)
                {
                    bestValue = value;
                    bestIndex = i;
                }
            }

            int32 i1 = bestIndex;
            // Edge i runs from vertex i to the next one, wrapping at the end: with 4 vertices,
            // edge 3 joins 3 and 0.
            int32 i2 = i1 + 1 < m_polygonB.count ? i1 + 1 : 0;

            ie[0].v = m_polygonB.vertices[i1];
            ie[0].id.cf.indexA = 0;
            ie[0].id.cf.indexB = (uint8)i1;
            ie[0].id.cf.typeA = b2ContactFeature::e_face;
            ie[0].id.cf.typeB = b2ContactFeature::e_vertex;

            ie[1].v = m_polygonB.vertices[i2];
            ie[1].id.cf.indexA = 0;
            ie[1].id.cf.indexB = (uint8)i2;
            ie[1].id.cf.typeA = b2ContactFeature::e_face;
            ie[1].id.cf.typeB = b2ContactFeature::e_vertex;

            if (m_front)
            {
                rf.i1 = 0;
                rf.i2 = 1;
                rf.v1 = m_v1;
                rf.v2 = m_v2;
                rf.normal = m_normal1;
            }
            else
            {
                // From behind, the ends are swapped along with the normal, so the side plane
                // formula below still points outwards at v1.
                rf.i1 = 1;
                rf.i2 = 0;
                rf.v1 = m_v2;
                rf.v2 = m_v1;
                rf.normal = -m_normal1;
            }
        }
        else
        {
            manifold->type = b2Manifold::e_faceB;

            ie[0].v = m_v1;
            ie[0].id.cf.indexA = 0;
            ie[0].id.cf.indexB = (uint8)primaryAxis.index;
            ie[0].id.cf.typeA = b2ContactFeature::e_vertex;
            ie[0].id.cf.typeB = b2ContactFeature::e_face;

            ie[1].v = m_v2;
            ie[1].id.cf.indexA = 0;
            ie[1].id.cf.indexB = (uint8)primaryAxis.index;
            ie[1].id.cf.typeA = b2ContactFeature::e_vertex;
            ie[1].id.cf.typeB = b2ContactFeature::e_face;

            rf.i1 = primaryAxis.index;
            rf.i2 = rf.i1 + 1 < m_polygonB.count ? rf.i1 + 1 : 0;
            rf.v1 = m_polygonB.vertices[rf.i1];
            rf.v2 = m_polygonB.vertices[rf.i2];
            rf.normal = m_polygonB.normals[rf.i1];
        }

        // For a front face from (0, 0) to (2, 0) the normal is (0, -1), giving side normals (-1,
        // 0) and (1, 0) with offsets 0 and 2: clipping keeps x between 0 and 2.
        rf.sideNormal1.Set(rf.normal.y, -rf.normal.x);
        rf.sideNormal2 = -rf.sideNormal1;
        rf.sideOffset1 = b2Dot(rf.sideNormal1, rf.v1);
        rf.sideOffset2 = b2Dot(rf.sideNormal2, rf.v2);

        // Clip the incident edge to the reference face's side planes.
        b2ClipVertex clipPoints1[2];
        b2ClipVertex clipPoints2[2];
        int32 np;

        np = b2ClipSegmentToLine(clipPoints1, ie, rf.sideNormal1, rf.sideOffset1, rf.i1);
        // Fewer than two points means the incident edge lies outside this side plane; the manifold
        // type is already written, but the count is still zero.
        if (np < b2_maxManifoldPoints)
            return;

        np = b2ClipSegmentToLine(clipPoints2, clipPoints1, rf.sideNormal2, rf.sideOffset2, rf.i2);
        if (np < b2_maxManifoldPoints)
            return;

        // The manifold in A's frame for the edge's axis, in B's for the polygon's.
        if (primaryAxis.type == b2EPAxis::e_edgeA)
        {
            manifold->localNormal = rf.normal;
            manifold->localPoint = rf.v1;
        }
        else
        {
            manifold->localNormal = polygonB->m_normals[rf.i1];
            manifold->localPoint = polygonB->m_vertices[rf.i1];
        }

        int32 pointCount = 0;
        for (int32 i = 0; i < b2_maxManifoldPoints; ++i)
        {
            float32 separation = b2Dot(rf.normal, clipPoints2[i].v - rf.v1);

            // Each clipped point is tested on its own, since a tilted incident edge may have one
            // end out of reach. Kept points are packed from index 0.
            if (separation <= m_radius)
            {
                b2ManifoldPoint* cp = manifold->points + pointCount;

                if (primaryAxis.type == b2EPAxis::e_edgeA)
                {
                    // The point is stored in the frame of the incident shape: moved back to B's
                    // frame here, left in A's frame in the other branch, where the edge is
                    // incident.
                    cp->localPoint = b2MulT(m_xf, clipPoints2[i].v);
                    cp->id = clipPoints2[i].id;
                }
                else
                {
                    cp->localPoint = clipPoints2[i].v;
                    cp->id.cf.typeA = clipPoints2[i].id.cf.typeB;
                    cp->id.cf.typeB = clipPoints2[i].id.cf.typeA;
                    cp->id.cf.indexA = clipPoints2[i].id.cf.indexB;
                    cp->id.cf.indexB = clipPoints2[i].id.cf.indexA;
                }
                // Depth along the reference normal: positive for overlap, negative for a point
                // that is only within the skin radius.
                cp->distance = -separation;

                ++pointCount;
            }
        }

        manifold->pointCount = pointCount;
    }

    b2EPAxis b2EPCollider::ComputeEdgeSeparation()
    {
        b2EPAxis axis;
        axis.type = b2EPAxis::e_edgeA;
        axis.index = m_front ? 0 : 1;
        axis.separation = b2_maxFloat;

        for (int32 i = 0; i < m_polygonB.count; ++i)
        {
            // The lowest projection is the deepest vertex. Projections of 0.1 and -0.02 give a
            // separation of -0.02, an overlap of 0.02.
            float32 s = b2Dot(m_normal, m_polygonB.vertices[i] - m_v1);
            if (s < axis.separation)
                axis.separation = s;
        }

        return axis;
    }

    b2EPAxis b2EPCollider::ComputePolygonSeparation()
    {
        b2EPAxis axis;
        axis.type = b2EPAxis::e_none;
        axis.index = -1;
        axis.separation = -b2_maxFloat;

        b2Vec2 perp(-m_normal.y, m_normal.x);

        for (int32 i = 0; i < m_polygonB.count; ++i)
        {
            b2Vec2 n = -m_polygonB.normals[i];

            float32 s1 = b2Dot(n, m_polygonB.vertices[i] - m_v1);
            float32 s2 = b2Dot(n, m_polygonB.vertices[i] - m_v2);
            // The distance of the nearer segment end outside polygon face i. With a face normal
            // (0, -1) at y = 0.5 and ends at y = 0 and 0.2, the values are 0.5 and 0.3, so s is
            // 0.3.
            float32 s = b2Min(s1, s2);

            // Tested before the limits, because a gap along any polygon normal rules out contact
            // even if that normal could not be used to push.
            if (s > m_radius)
            {
                // No collision.
                axis.type = b2EPAxis::e_edgeB;
                axis.index = i;
                axis.separation = s;
                return axis;
            }

            // Keep the polygon's normals within the limits: outside them they would point into a
            // neighbouring segment.
            if (b2Dot(n, perp) >= 0.0f)
            {
                // Compares cosines against m_normal. With a limit 45 degrees away the limit scores
                // about 0.707, so an axis passes if it leans no further than that, give or take
                // the slop.
                if (b2Dot(n - m_upperLimit, m_normal) < -b2_angularSlop)
                    continue;
            }
            else
            {
                if (b2Dot(n - m_lowerLimit, m_normal) < -b2_angularSlop)
                    continue;
            }

            if (s > axis.separation)
            {
                axis.type = b2EPAxis::e_edgeB;
                axis.index = i;
                axis.separation = s;
            }
        }

        return axis;
    }
}

void b2CollideEdgeAndPolygon(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                             const b2PolygonShape* polygonB, const b2Transform& xfB)
{
    // The collider holds only scratch state for this call, so nothing carries over between
    // contacts.
    b2EPCollider collider;
    collider.Collide(manifold, edgeA, xfA, polygonB, xfB);
}
