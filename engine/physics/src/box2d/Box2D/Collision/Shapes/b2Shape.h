#ifndef B2_SHAPE_H
#define B2_SHAPE_H

// The collision geometry of the engine: one virtual operation per question the engine asks of a
// shape. A shape is made and released by its owner; fixtures point at shapes and never copy or
// free them. A "child" is one independently collidable part: a chain segment, a grid cell, or the
// whole shape for the other kinds.

#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Common/b2BlockAllocator.h>
#include <Box2D/Common/b2Math.h>

class b2Shape
{
public:
    enum Type
    {
        e_circle = 0,
        e_edge = 1,
        e_polygon = 2,
        e_chain = 3,
        e_grid = 4,
        // The number of kinds: the contact registry is a table of this size squared.
        e_typeCount = 5
    };

    // Assignment copies every field; of the flags byte only the one bit exists to be copied.
    b2Shape() : m_creationScale(0.0f), m_lastScale(0.0f), m_filterPerChild(0) {}
    virtual ~b2Shape() {}

    // A copy of the same class allocated from allocator.
    virtual b2Shape* Clone(b2BlockAllocator* allocator) const = 0;

    virtual int32 GetChildCount() const = 0;

    // Whether the world point p lies inside the shape placed by xf.
    virtual bool TestPoint(const b2Transform& xf, const b2Vec2& p) const = 0;

    // Casts a ray against one child; the output normal is in world space.
    virtual bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& xf,
                         int32 childIndex) const = 0;

    // The world box of one child.
    virtual void ComputeAABB(b2AABB* aabb, const b2Transform& xf, int32 childIndex) const = 0;

    // Mass, centre and inertia about the shape origin at a density.
    virtual void ComputeMass(b2MassData* massData, float32 density) const = 0;

    Type GetType() const { return m_type; }

    Type m_type;
    // Skin radius: a circle's radius, b2_polygonRadius for the other kinds.
    float32 m_radius;
    // Written and read by the physics layer for rescaling: a circle's radius at scale 1, for other
    // kinds the scale the geometry was built at. The engine only copies it.
    float32 m_creationScale;
    // The scale the physics layer last applied; only copied here.
    float32 m_lastScale;
    // Set: a fixture on this shape keeps one collision filter per child (grid shapes).
    uint8 m_filterPerChild : 1;
};

#endif
