#include <Box2D/Collision/Shapes/b2CircleShape.h>
#include <Box2D/Collision/Shapes/b2PolygonShape.h>
#include <Box2D/Collision/b2Collision.h>

void b2CollideCircles(b2Manifold* manifold, const b2CircleShape* circleA, const b2Transform& xfA,
                      const b2CircleShape* circleB, const b2Transform& xfB)
{
    manifold->pointCount = 0;

    b2Vec2 pA = b2Mul(xfA, circleA->m_p);
    b2Vec2 pB = b2Mul(xfB, circleB->m_p);

    b2Vec2 d = pB - pA;
    float32 distSqr = b2Dot(d, d);
    float32 rA = circleA->m_radius, rB = circleB->m_radius;
    float32 radius = rA + rB;
    if (distSqr > radius * radius)
        return;

    manifold->type = b2Manifold::e_circles;
    manifold->localPoint = circleA->m_p;
    manifold->localNormal.SetZero();
    manifold->pointCount = 1;

    manifold->points[0].localPoint = circleB->m_p;
    manifold->points[0].id.key = 0;
    manifold->points[0].distance = radius - b2Sqrt(distSqr);
}

namespace
{
    // The one point a circle makes against a polygon face or vertex, in A's frame.
    void SetCirclePoint(b2Manifold* manifold, const b2Vec2& localNormal, const b2Vec2& localPoint,
                        const b2CircleShape* circleB, float32 distance)
    {
        manifold->pointCount = 1;
        manifold->type = b2Manifold::e_faceA;
        manifold->localNormal = localNormal;
        manifold->localPoint = localPoint;
        manifold->points[0].localPoint = circleB->m_p;
        manifold->points[0].id.key = 0;
        manifold->points[0].distance = distance;
    }
}

// The face of A the circle's centre lies furthest outside of decides: a centre inside A takes that
// face; otherwise the centre faces either a vertex region or the face's own region.
void b2CollidePolygonAndCircle(b2Manifold* manifold, const b2PolygonShape* polygonA, const b2Transform& xfA,
                               const b2CircleShape* circleB, const b2Transform& xfB)
{
    manifold->pointCount = 0;

    // The circle's centre in the polygon's frame.
    b2Vec2 c = b2Mul(xfB, circleB->m_p);
    b2Vec2 cLocal = b2MulT(xfA, c);

    // The face of least penetration.
    int32 normalIndex = 0;
    float32 separation = -b2_maxFloat;
    float32 radius = polygonA->m_radius + circleB->m_radius;
    int32 vertexCount = polygonA->m_vertexCount;
    const b2Vec2* vertices = polygonA->m_vertices;
    const b2Vec2* normals = polygonA->m_normals;

    for (int32 i = 0; i < vertexCount; ++i)
    {
        float32 s = b2Dot(normals[i], cLocal - vertices[i]);

        // Apart: early out.
        if (s > radius)
            return;

        if (s > separation)
        {
            separation = s;
            normalIndex = i;
        }
    }

    int32 vertIndex1 = normalIndex;
    int32 vertIndex2 = vertIndex1 + 1 < vertexCount ? vertIndex1 + 1 : 0;
    b2Vec2 v1 = vertices[vertIndex1];
    b2Vec2 v2 = vertices[vertIndex2];

    // The centre is inside the polygon.
    if (separation < b2_epsilon)
    {
        SetCirclePoint(manifold, normals[normalIndex], 0.5f * (v1 + v2), circleB, circleB->m_radius - separation);
        return;
    }

    float32 u1 = b2Dot(cLocal - v1, v2 - v1);
    float32 u2 = b2Dot(cLocal - v2, v1 - v2);
    if (u1 <= 0.0f || u2 <= 0.0f)
    {
        // The region of vertex 1, or of vertex 2.
        b2Vec2 v = u1 <= 0.0f ? v1 : v2;
        if (b2DistanceSquared(cLocal, v) > radius * radius)
            return;

        b2Vec2 normal = cLocal - v;
        normal.Normalize();
        SetCirclePoint(manifold, normal, v, circleB, circleB->m_radius - b2Distance(cLocal, v));
    }
    else
    {
        // The face's own region.
        b2Vec2 faceCenter = 0.5f * (v1 + v2);
        float32 s = b2Dot(cLocal - faceCenter, normals[vertIndex1]);
        if (s > radius)
            return;

        SetCirclePoint(manifold, normals[vertIndex1], faceCenter, circleB, circleB->m_radius - s);
    }
}
