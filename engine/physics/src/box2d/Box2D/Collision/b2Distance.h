#ifndef B2_DISTANCE_H
#define B2_DISTANCE_H

// Closest points of two convex shapes by GJK on their Minkowski difference, with a simplex cache
// so consecutive calls on one pair start from the previous result.

#include <Box2D/Common/b2Math.h>

class b2Shape;

// A convex vertex set with a skin radius: a circle's centre, an edge's or chain segment's two ends,
// a polygon's vertices. Grid cells are never measured through it.
struct b2DistanceProxy
{
    b2DistanceProxy() : m_vertices(NULL), m_count(0), m_radius(0.0f) {}

    // Points the proxy at child index of shape. A grid shape leaves the proxy as it was.
    void Set(const b2Shape* shape, int32 index);

    // The vertex furthest along d; the first one wins on ties.
    int32 GetSupport(const b2Vec2& d) const;
    const b2Vec2& GetSupportVertex(const b2Vec2& d) const;

    int32 GetVertexCount() const { return m_count; }
    const b2Vec2& GetVertex(int32 index) const
    {
        b2Assert(0 <= index && index < m_count);
        return m_vertices[index];
    }

    // The two ends of an edge or chain segment are copied here; the proxy points at them.
    b2Vec2 m_buffer[2];
    const b2Vec2* m_vertices;
    int32 m_count;
    float32 m_radius;
};

// The simplex of the last call: its metric (length or signed area), its vertex count (0: none) and
// the vertex indices on each proxy.
struct b2SimplexCache
{
    float32 metric;
    uint16 count;
    uint8 indexA[3];
    uint8 indexB[3];
};

struct b2DistanceInput
{
    b2DistanceProxy proxyA;
    b2DistanceProxy proxyB;
    b2Transform transformA;
    b2Transform transformB;
    bool useRadii;
};

struct b2DistanceOutput
{
    // Closest points on A and B.
    b2Vec2 pointA;
    b2Vec2 pointB;
    float32 distance;
    // Support evaluations made (at most 20).
    int32 iterations;
};

// Computes the closest points and their distance; reads and rewrites the cache. With useRadii the
// skins are taken off the distance (overlapping skins give 0 and both points at their midpoint).
void b2Distance(b2DistanceOutput* output, b2SimplexCache* cache, const b2DistanceInput* input);

#endif
