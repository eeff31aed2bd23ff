#ifndef B2_POLYGON_SHAPE_H
#define B2_POLYGON_SHAPE_H

#include <Box2D/Collision/Shapes/b2Shape.h>

// A convex polygon of 3 to 16 vertices in counter-clockwise order. A fixed-size value: grid shapes
// build one on the stack for every cell they collide or ray cast, so nothing here allocates.
//
// Set trusts its input: it does not compute a hull, reorder or check convexity. Data from outside
// is validated by the physics layer where it enters; here a degenerate edge or area is a
// precondition failure.
class b2PolygonShape : public b2Shape
{
public:
    b2PolygonShape();

    // The polygon of count (3 to 16) convex, counter-clockwise vertices.
    void Set(const b2Vec2* vertices, int32 count);

    // The axis-aligned box of half extents hx, hy centred on the shape origin.
    void SetAsBox(float32 hx, float32 hy);

    int32 GetVertexCount() const { return m_vertexCount; }
    const b2Vec2& GetVertex(int32 index) const
    {
        b2Assert(0 <= index && index < m_vertexCount);
        return m_vertices[index];
    }

    b2Shape* Clone(b2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    // Points on an edge are inside; the skin radius is not used.
    bool TestPoint(const b2Transform& transform, const b2Vec2& p) const override;
    // A ray that starts inside misses; the skin radius is not used.
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                 int32 childIndex) const override;
    // The vertices' box grown by the skin radius.
    void ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const override;
    void ComputeMass(b2MassData* massData, float32 density) const override;

    b2Vec2 m_centroid;
    // The vertices exactly as last given, kept for the physics layer's rescaling; never read here.
    b2Vec2 m_creationVertices[b2_maxPolygonVertices];
    b2Vec2 m_vertices[b2_maxPolygonVertices];
    // Normal i is the outward unit normal of the edge from vertex i to vertex i + 1.
    b2Vec2 m_normals[b2_maxPolygonVertices];
    // 0 before the polygon is set, else 3 to 16.
    int32 m_vertexCount;
};

#endif
