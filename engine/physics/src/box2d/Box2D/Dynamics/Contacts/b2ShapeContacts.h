#ifndef B2_SHAPE_CONTACTS_H
#define B2_SHAPE_CONTACTS_H

// The nine contact classes, one per pair of shape kinds that collide. Chains reach the edge colliders
// through their child edges, grid cells the polygon colliders through temporary cell polygons; both
// are built on the stack in Evaluate. The first five classes keep child indices 0.

#include <new>

#include <Box2D/Common/b2BlockAllocator.h>
#include <Box2D/Dynamics/Contacts/b2Contact.h>

// The registry's create and destroy routines of contact class T: storage from the world's block
// allocator.
template <typename T>
struct b2ContactRoutines
{
    static b2Contact* Create(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB,
                             b2BlockAllocator* allocator)
    {
        void* mem = allocator->Allocate(sizeof(T));
        return new (mem) T(fixtureA, indexA, fixtureB, indexB);
    }

    static void Destroy(b2Contact* contact, b2BlockAllocator* allocator)
    {
        ((T*)contact)->~T();
        allocator->Free(contact, sizeof(T));
    }
};

class b2CircleContact : public b2Contact
{
public:
    b2CircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

class b2PolygonAndCircleContact : public b2Contact
{
public:
    b2PolygonAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

class b2PolygonContact : public b2Contact
{
public:
    b2PolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

class b2EdgeAndCircleContact : public b2Contact
{
public:
    b2EdgeAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

class b2EdgeAndPolygonContact : public b2Contact
{
public:
    b2EdgeAndPolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

// Chain segment indexA against a circle, through the segment's edge with its neighbours.
class b2ChainAndCircleContact : public b2Contact
{
public:
    b2ChainAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

// Chain segment indexA against a polygon, as above.
class b2ChainAndPolygonContact : public b2Contact
{
public:
    b2ChainAndPolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

// A grid cell against a polygon: the cell's placed hull as a polygon. A disabled grid leaves the
// manifold as it was (the physics layer destroys a grid's contacts when it disables it); an empty
// cell gives no points.
class b2GridAndPolygonContact : public b2Contact
{
public:
    b2GridAndPolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

// A grid cell against a circle, as above.
class b2GridAndCircleContact : public b2Contact
{
public:
    b2GridAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) override;
};

#endif
