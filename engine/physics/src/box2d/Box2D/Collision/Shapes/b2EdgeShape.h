#ifndef B2_EDGE_SHAPE_H
#define B2_EDGE_SHAPE_H

#include <Box2D/Collision/Shapes/b2Shape.h>

// A line segment that may know its neighbours (the ghost vertices before and after it), so that
// shapes slide smoothly along a chain instead of catching on the joints. Edges appear as temporary
// children of chains; the engine never owns one for long.
class b2EdgeShape : public b2Shape
{
public:
    b2EdgeShape();

    // The segment a to b, without neighbours (the ghost vertices themselves are left as they are).
    void Set(const b2Vec2& v1, const b2Vec2& v2);

    b2Shape* Clone(b2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    // Always false: an edge has no inside.
    bool TestPoint(const b2Transform& transform, const b2Vec2& p) const override;
    // Hits from either side; the skin radius is not used.
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                 int32 childIndex) const override;
    // The segment's box grown by the skin radius.
    void ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const override;
    // Zero mass, centre at the segment's midpoint.
    void ComputeMass(b2MassData* massData, float32 density) const override;

    b2Vec2 m_vertex1, m_vertex2;
    b2Vec2 m_vertex0, m_vertex3;
    bool m_hasVertex0, m_hasVertex3;
};

#endif
