#ifndef B2_WORLD_CALLBACKS_H
#define B2_WORLD_CALLBACKS_H

// The interfaces through which the engine talks to its user. Each world points at a process-wide
// default filter and listener until the user installs its own.

#include <Box2D/Common/b2Settings.h>

struct b2Vec2;
struct b2Transform;
struct b2Manifold;
class b2Fixture;
class b2Body;
class b2Joint;
class b2Contact;

// The impulses the solver applied at a contact's points in one step (PostSolve), as many as the
// manifold has points.
struct b2ContactImpulse
{
    float32 normalImpulses[b2_maxManifoldPoints];
    float32 tangentImpulses[b2_maxManifoldPoints];
    int32 count;
};

// Told about fixtures and joints that DestroyBody removes with their body, just before each goes.
class b2DestructionListener
{
public:
    virtual ~b2DestructionListener() {}
    virtual void OnFixtureDestroyed(b2Fixture* fixture) = 0;
    virtual void OnJointDestroyed(b2Joint* joint) = 0;
};

// Decides whether two fixture children may collide, each by its own filter. The default applies the
// filter rule (group index, then category and mask bits).
class b2ContactFilter
{
public:
    virtual ~b2ContactFilter() {}
    virtual bool ShouldCollide(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
};

// Told when two fixtures start and stop touching, before the solver uses a touching solid contact's
// manifold, and after it solved the contact. Calls come during the step, with the world locked. The
// default does nothing.
class b2ContactListener
{
public:
    virtual ~b2ContactListener() {}
    virtual void BeginContact(b2Contact* contact) { B2_NOT_USED(contact); }
    virtual void EndContact(b2Contact* contact) { B2_NOT_USED(contact); }
    virtual void PreSolve(b2Contact* contact, const b2Manifold* oldManifold)
    {
        B2_NOT_USED(contact);
        B2_NOT_USED(oldManifold);
    }
    virtual void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse)
    {
        B2_NOT_USED(contact);
        B2_NOT_USED(impulse);
    }
};

// Told about each fixture whose fat box overlaps a query box; false stops the query.
class b2QueryCallback
{
public:
    virtual ~b2QueryCallback() {}
    virtual bool ReportFixture(b2Fixture* fixture) = 0;
};

// Told about each fixture child a ray hits (the child index names a grid's cell). The answer steers
// the cast: negative ignores the hit, 0 stops, a positive value becomes the ray's new maximum
// fraction (the given fraction clips to the nearest hit so far, 1 goes on with the whole ray).
class b2RayCastCallback
{
public:
    virtual ~b2RayCastCallback() {}
    virtual float32 ReportFixture(b2Fixture* fixture, int32 childIndex, const b2Vec2& point, const b2Vec2& normal,
                                  float32 fraction) = 0;
};

extern b2ContactFilter b2_defaultFilter;
extern b2ContactListener b2_defaultListener;

#endif
