#ifndef B2_WORLD_H
#define B2_WORLD_H

// The root of one simulation: every body, fixture, joint and contact, the two allocators they live
// in, the contact manager with its broad phase, the user's callbacks and the step's timings.
//
// While the world is locked (during a step) callbacks may not change its structure: creating or
// destroying bodies, fixtures and joints is a precondition failure, and does nothing if the stop is
// overridden.

#include <Box2D/Common/b2BlockAllocator.h>
#include <Box2D/Common/b2Math.h>
#include <Box2D/Common/b2StackAllocator.h>
#include <Box2D/Dynamics/b2ContactManager.h>
#include <Box2D/Dynamics/b2TimeStep.h>
#include <Box2D/Dynamics/b2WorldCallbacks.h>

struct b2AABB;
struct b2BodyDef;
struct b2JointDef;
struct b2Color;
struct b2Transform;
class b2Body;
class b2Draw;
class b2Fixture;
class b2Joint;

class b2World
{
public:
    enum
    {
        // A fixture was created since the last step: look for new pairs before it.
        e_newFixture = 0x0001,
        // Set for the whole step.
        e_locked = 0x0002,
        // Forces are zeroed at the end of each step.
        e_clearForces = 0x0004
    };

    explicit b2World(const b2Vec2& gravity);
    // Releases the fixtures' proxy and filter arrays; everything else goes with the allocators, and
    // no listener is called. Shapes are not owned and not released.
    ~b2World();

    void SetDestructionListener(b2DestructionListener* listener) { m_destructionListener = listener; }
    void SetContactFilter(b2ContactFilter* filter) { m_contactManager.m_contactFilter = filter; }
    void SetContactListener(b2ContactListener* listener) { m_contactManager.m_contactListener = listener; }
    void SetDebugDraw(b2Draw* debugDraw) { m_debugDraw = debugDraw; }

    // Null while locked. The body joins the broad phase with its first fixture.
    b2Body* CreateBody(const b2BodyDef* def);
    // Destroys the body's joints, contacts (EndContact for touching ones) and fixtures, telling the
    // destruction listener about each joint and then each fixture; the shapes are left alone.
    void DestroyBody(b2Body* body);

    // Collide: the contact update (new fixtures' pairs first). Then, for dt > 0, the discrete solve of
    // every awake island and the continuous phase, when on. Forces are cleared at the end (of active
    // bodies only). A dt of 0 or less updates contacts and integrates nothing.
    void Step(float32 timeStep, int32 velocityIterations, int32 positionIterations);

    // Zeroes the force and torque of every active body.
    void ClearForces();

    // Every fixture whose proxy's fat box overlaps aabb, in tree order, until the callback returns
    // false. The boxes are the fattened ones: fixtures near aabb are reported too.
    void QueryAABB(b2QueryCallback* callback, const b2AABB& aabb) const;

    // Every fixture child the segment point1 to point2 hits, in no particular order; the callback's
    // answer steers the cast (b2RayCastCallback). Precondition: the points differ.
    void RayCast(b2RayCastCallback* callback, const b2Vec2& point1, const b2Vec2& point2) const;

    // Draws the world through the installed b2Draw, by its flags; nothing without one.
    void DrawDebugData();

    // Writes the world to standard output as source text that rebuilds it; nothing while locked.
    void Dump();

    // Null while locked. A joint that forbids its bodies to collide has their existing contacts
    // filtered at the next contact update. Creating a joint wakes nobody.
    b2Joint* CreateJoint(const b2JointDef* def);
    // Wakes both bodies. A revolute or prismatic joint takes every gear joint that uses it along,
    // first, telling the destruction listener about each gear; the joint itself is not reported.
    void DestroyJoint(b2Joint* joint);

    b2Body* GetBodyList() { return m_bodyList; }
    const b2Body* GetBodyList() const { return m_bodyList; }
    b2Joint* GetJointList() { return m_jointList; }
    b2Contact* GetContactList() { return m_contactManager.m_contactList; }
    int32 GetBodyCount() const { return m_bodyCount; }
    int32 GetJointCount() const { return m_jointCount; }
    int32 GetContactCount() const { return m_contactManager.m_contactCount; }

    void SetGravity(const b2Vec2& gravity) { m_gravity = gravity; }
    b2Vec2 GetGravity() const { return m_gravity; }

    // false also wakes every body.
    void SetAllowSleeping(bool flag);
    bool GetAllowSleeping() const { return m_allowSleep; }
    void SetWarmStarting(bool flag) { m_warmStarting = flag; }
    bool GetWarmStarting() const { return m_warmStarting; }
    void SetContinuousPhysics(bool flag) { m_continuousPhysics = flag; }
    bool GetContinuousPhysics() const { return m_continuousPhysics; }
    void SetSubStepping(bool flag) { m_subStepping = flag; }
    bool GetSubStepping() const { return m_subStepping; }

    bool IsLocked() const { return (m_flags & e_locked) == e_locked; }

    int32 GetProxyCount() const { return m_contactManager.m_broadPhase.GetProxyCount(); }
    int32 GetTreeHeight() const { return m_contactManager.m_broadPhase.GetTreeHeight(); }
    int32 GetTreeBalance() const { return m_contactManager.m_broadPhase.GetTreeBalance(); }
    float32 GetTreeQuality() const { return m_contactManager.m_broadPhase.GetTreeQuality(); }

    const b2ContactManager& GetContactManager() const { return m_contactManager; }
    const b2Profile& GetProfile() const { return m_profile; }

    b2BlockAllocator m_blockAllocator;
    b2StackAllocator m_stackAllocator;

    int32 m_flags;

    b2ContactManager m_contactManager;

    // Doubly linked, newest first.
    b2Body* m_bodyList;
    b2Joint* m_jointList;

    int32 m_bodyCount;
    int32 m_jointCount;

    b2Vec2 m_gravity;
    bool m_allowSleep;

    b2DestructionListener* m_destructionListener;
    b2Draw* m_debugDraw;

    // The inverse of the previous time step: a step's ratio to the previous one comes from it.
    float32 m_inv_dt0;

    bool m_warmStarting;
    bool m_continuousPhysics;
    bool m_subStepping;

    // False while the continuous phase stopped early (sub-stepping): the next step resumes it.
    bool m_stepComplete;

    b2Profile m_profile;

private:
    // The discrete solve: finds the islands of awake bodies and solves each.
    void Solve(const b2TimeStep& step);
    // The continuous phase: sub-steps the earliest impacts of the step until none is left.
    void SolveTOI(const b2TimeStep& step);

    // Destroys joint, first its gear joints (reported to the listener); report tells the listener
    // about joint itself too.
    void DestroyJoint(b2Joint* joint, bool report);

    void DrawShape(b2Fixture* fixture, const b2Transform& xf, const b2Color& color);
    void DrawJoint(b2Joint* joint);

    b2World(const b2World&) = delete;
    b2World& operator=(const b2World&) = delete;
};

#endif
