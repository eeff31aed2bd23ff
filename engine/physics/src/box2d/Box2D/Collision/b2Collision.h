#ifndef B2_COLLISION_H
#define B2_COLLISION_H

// Collision records shared by the shapes, the narrow phase, the tree and the solver: boxes, ray-cast
// input and output, mass data, contact ids and manifolds, and the routines that put a manifold into
// world space, clip a segment and test two shape children for overlap.

#include <limits.h>

#include <Box2D/Common/b2Math.h>

class b2Shape;
class b2CircleShape;
class b2EdgeShape;
class b2PolygonShape;

const uint8 b2_nullFeature = UCHAR_MAX;

// What touches what: the feature index and kind on each shape.
struct b2ContactFeature
{
    enum Type
    {
        e_vertex = 0,
        e_face = 1
    };

    uint8 indexA;
    uint8 indexB;
    uint8 typeA;
    uint8 typeB;
};

// A contact feature as one key: two ids are equal when their keys are.
union b2ContactID
{
    b2ContactFeature cf;
    uint32 key;
};

// One point of a manifold. localPoint depends on the manifold's type: e_circles, the centre of
// circle B in B's frame; e_faceA, the clip point in B's frame; e_faceB, the clip point in A's frame.
struct b2ManifoldPoint
{
    b2Vec2 localPoint;
    // Carried over from step to step (matched by id) for warm starting.
    float32 normalImpulse;
    float32 tangentImpulse;
    b2ContactID id;
    // Penetration of the point as its collider measures it, positive when the shapes overlap.
    float32 distance;
};

// The contact points of two shapes in their local frames, so they stay valid while the bodies move
// a little. e_circles: localPoint is circle A's centre in A's frame and localNormal is unused;
// e_faceA: localNormal and localPoint are the reference face's normal and a point on it, in A's
// frame; e_faceB: the same in B's frame.
struct b2Manifold
{
    enum Type
    {
        e_circles = 0,
        e_faceA = 1,
        e_faceB = 2
    };

    b2ManifoldPoint points[b2_maxManifoldPoints];
    b2Vec2 localNormal;
    b2Vec2 localPoint;
    Type type;
    int32 pointCount;
};

static_assert(sizeof(b2Manifold::Type) == 4, "the manifold type is a 32-bit field");

// A manifold in world space: the normal points from A to B, each point lies midway between the two
// surfaces.
struct b2WorldSpaceManifold
{
    // Does nothing when the manifold has no points.
    void Initialize(const b2Manifold* manifold, const b2Transform& xfA, float32 radiusA,
                    const b2Transform& xfB, float32 radiusB);

    b2Vec2 normal;
    b2Vec2 points[b2_maxManifoldPoints];
};

// A segment end for clipping.
struct b2ClipVertex
{
    b2Vec2 v;
    b2ContactID id;
};

// The ray p1 + t (p2 - p1) for t in [0, maxFraction].
struct b2RayCastInput
{
    b2Vec2 p1, p2;
    float32 maxFraction;
};

// The hit: world-space surface normal and the ray's t.
struct b2RayCastOutput
{
    b2Vec2 normal;
    float32 fraction;
};

// Mass of a shape at a density: mass, centre of mass in shape coordinates, and rotational inertia
// about the shape origin.
struct b2MassData
{
    float32 mass;
    b2Vec2 center;
    float32 I;
};

// An axis-aligned box.
struct b2AABB
{
    bool IsValid() const
    {
        b2Vec2 d = upperBound - lowerBound;
        bool valid = d.x >= 0.0f && d.y >= 0.0f;
        valid = valid && lowerBound.IsValid() && upperBound.IsValid();
        return valid;
    }

    b2Vec2 GetCenter() const { return 0.5f * (lowerBound + upperBound); }
    b2Vec2 GetExtents() const { return 0.5f * (upperBound - lowerBound); }

    float32 GetPerimeter() const
    {
        float32 wx = upperBound.x - lowerBound.x;
        float32 wy = upperBound.y - lowerBound.y;
        return 2.0f * (wx + wy);
    }

    void Combine(const b2AABB& aabb)
    {
        lowerBound = b2Min(lowerBound, aabb.lowerBound);
        upperBound = b2Max(upperBound, aabb.upperBound);
    }

    void Combine(const b2AABB& aabb1, const b2AABB& aabb2)
    {
        lowerBound = b2Min(aabb1.lowerBound, aabb2.lowerBound);
        upperBound = b2Max(aabb1.upperBound, aabb2.upperBound);
    }

    // True when aabb lies inside this box, borders included. An inverted box (lower above upper)
    // counts as inside every box.
    bool Contains(const b2AABB& aabb) const
    {
        bool result = true;
        result = result && lowerBound.x <= aabb.lowerBound.x;
        result = result && lowerBound.y <= aabb.lowerBound.y;
        result = result && aabb.upperBound.x <= upperBound.x;
        result = result && aabb.upperBound.y <= upperBound.y;
        return result;
    }

    b2Vec2 lowerBound;
    b2Vec2 upperBound;
};

// Boxes overlap unless a positive gap separates them on an axis: touching boxes overlap.
inline bool b2TestOverlap(const b2AABB& a, const b2AABB& b)
{
    b2Vec2 d1 = b.lowerBound - a.upperBound;
    b2Vec2 d2 = a.lowerBound - b.upperBound;

    if (d1.x > 0.0f || d1.y > 0.0f)
        return false;
    if (d2.x > 0.0f || d2.y > 0.0f)
        return false;
    return true;
}

// Clips the segment vIn against the half plane normal . v - offset <= 0: writes at most two
// vertices to vOut and returns how many (fewer than 2 means no contact). A new vertex where the
// segment crosses the line takes vertexIndexA as its indexA.
int32 b2ClipSegmentToLine(b2ClipVertex vOut[2], const b2ClipVertex vIn[2], const b2Vec2& normal,
                          float32 offset, int32 vertexIndexA);

// The narrow phase: one collider per pair of shape kinds. Each sets pointCount to 0 first and fills
// the rest only when the shapes are within their skins; each point's distance is its penetration.
void b2CollideCircles(b2Manifold* manifold, const b2CircleShape* circleA, const b2Transform& xfA,
                      const b2CircleShape* circleB, const b2Transform& xfB);
void b2CollidePolygonAndCircle(b2Manifold* manifold, const b2PolygonShape* polygonA, const b2Transform& xfA,
                               const b2CircleShape* circleB, const b2Transform& xfB);
void b2CollidePolygons(b2Manifold* manifold, const b2PolygonShape* polygonA, const b2Transform& xfA,
                       const b2PolygonShape* polygonB, const b2Transform& xfB);
void b2CollideEdgeAndCircle(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                            const b2CircleShape* circleB, const b2Transform& xfB);
void b2CollideEdgeAndPolygon(b2Manifold* manifold, const b2EdgeShape* edgeA, const b2Transform& xfA,
                             const b2PolygonShape* polygonB, const b2Transform& xfB);

// Whether child indexA of shapeA, placed by xfA, overlaps child indexB of shapeB, placed by xfB
// (distance below 10 epsilon, skins included). Not for grid shapes.
bool b2TestOverlap(const b2Shape* shapeA, int32 indexA, const b2Shape* shapeB, int32 indexB,
                   const b2Transform& xfA, const b2Transform& xfB);

#endif
