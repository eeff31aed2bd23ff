#ifndef B2_CHAIN_SHAPE_H
#define B2_CHAIN_SHAPE_H

#include <Box2D/Collision/Shapes/b2Shape.h>

class b2EdgeShape;

// An open chain or a closed loop of segments, one child per segment. The ghost vertices before the
// first and after the last vertex let a chain join another one smoothly; a loop knows its own.
class b2ChainShape : public b2Shape
{
public:
    b2ChainShape();
    // Frees the vertices.
    ~b2ChainShape() override;

    // A closed loop of count vertices (at least 3); the first is repeated at the end. Precondition:
    // the chain is empty.
    void CreateLoop(const b2Vec2* vertices, int32 count);
    // An open chain of count vertices (at least 2). Precondition: the chain is empty.
    void CreateChain(const b2Vec2* vertices, int32 count);

    void SetPrevVertex(const b2Vec2& prevVertex);
    void SetNextVertex(const b2Vec2& nextVertex);

    b2Shape* Clone(b2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;

    // Fills edge with segment index and its neighbours.
    void GetChildEdge(b2EdgeShape* edge, int32 index) const;

    // Always false: a chain has no inside.
    bool TestPoint(const b2Transform& transform, const b2Vec2& p) const override;
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                 int32 childIndex) const override;
    // The segment's box, without the skin radius.
    void ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const override;
    // Zero mass.
    void ComputeMass(b2MassData* massData, float32 density) const override;

    // Owned, from b2Alloc.
    b2Vec2* m_vertices;
    int32 m_count;

    b2Vec2 m_prevVertex, m_nextVertex;
    bool m_hasPrevVertex, m_hasNextVertex;

private:
    b2ChainShape(const b2ChainShape&) = delete;
    b2ChainShape& operator=(const b2ChainShape&) = delete;
};

#endif
