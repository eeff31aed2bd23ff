#ifndef B2_CIRCLE_SHAPE_H
#define B2_CIRCLE_SHAPE_H

#include <Box2D/Collision/Shapes/b2Shape.h>

// A disc of radius m_radius around m_p.
class b2CircleShape : public b2Shape
{
public:
    b2CircleShape();

    b2Shape* Clone(b2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    // True inside or on the circle.
    bool TestPoint(const b2Transform& transform, const b2Vec2& p) const override;
    // A ray that starts inside the circle misses.
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                 int32 childIndex) const override;
    void ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const override;
    void ComputeMass(b2MassData* massData, float32 density) const override;

    // The centre in shape coordinates.
    b2Vec2 m_p;
    // The centre at scale 1, kept by the physics layer's rescaling; never read by the engine.
    b2Vec2 m_creationP;
};

#endif
