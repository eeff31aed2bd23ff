#ifndef B2_CONTACT_H
#define B2_CONTACT_H

// A contact exists for every pair of fixture children whose fat boxes overlap and whose filters
// agree (the contact manager makes and destroys them). It keeps the pair's manifold current, knows
// whether the pair touches, reports the start and end of touching and each new manifold to the
// listener, and carries the mixed friction and restitution the solver applies.
//
// Which collider a contact runs depends on the two shape kinds: a constant 5 x 5 registry maps each
// pair of kinds to one of nine contact classes. Pairs of edges, chains and grids have none and never
// get a contact. A contact always holds its fixtures in the registry's primary order, which may be
// the reverse of the order they were found in.

#include <Box2D/Collision/Shapes/b2Shape.h>
#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Common/b2Math.h>
#include <Box2D/Dynamics/b2Fixture.h>

class b2Body;
class b2Contact;
class b2Fixture;
class b2World;
class b2BlockAllocator;
class b2ContactListener;

// Friction mixes as the geometric mean: either fixture can drive it to zero.
inline float32 b2MixFriction(float32 friction1, float32 friction2)
{
    return b2Sqrt(friction1 * friction2);
}

// Restitution mixes as the larger: a bouncy fixture bounces on anything.
inline float32 b2MixRestitution(float32 restitution1, float32 restitution2)
{
    return restitution1 > restitution2 ? restitution1 : restitution2;
}

typedef b2Contact* b2ContactCreateFcn(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB,
                                      b2BlockAllocator* allocator);
typedef void b2ContactDestroyFcn(b2Contact* contact, b2BlockAllocator* allocator);

struct b2ContactRegister
{
    b2ContactCreateFcn* createFcn;
    b2ContactDestroyFcn* destroyFcn;
    // False where the fixtures are passed to createFcn in the reverse order.
    bool primary;
};

// A node of a body's contact list: edge A of a contact sits in body A's list with other = body B.
struct b2ContactEdge
{
    b2Body* other;
    b2Contact* contact;
    b2ContactEdge* prev;
    b2ContactEdge* next;
};

class b2Contact
{
public:
    b2Manifold* GetManifold() { return &m_manifold; }
    const b2Manifold* GetManifold() const { return &m_manifold; }

    // The manifold in world space, from the bodies' transforms and the shapes' radii.
    void GetWorldManifold(b2WorldSpaceManifold* worldManifold) const;

    bool IsTouching() const { return (m_flags & e_touchingFlag) == e_touchingFlag; }

    // Set again by every update; the continuous step may clear it until the next one.
    void SetEnabled(bool flag);
    bool IsEnabled() const { return (m_flags & e_enabledFlag) == e_enabledFlag; }

    b2Contact* GetNext() { return m_next; }
    const b2Contact* GetNext() const { return m_next; }

    b2Fixture* GetFixtureA() { return m_fixtureA; }
    const b2Fixture* GetFixtureA() const { return m_fixtureA; }
    int32 GetChildIndexA() const { return m_indexA; }
    b2Fixture* GetFixtureB() { return m_fixtureB; }
    const b2Fixture* GetFixtureB() const { return m_fixtureB; }
    int32 GetChildIndexB() const { return m_indexB; }

    float32 GetFriction() const { return m_friction; }
    float32 GetRestitution() const { return m_restitution; }

    // The pair is tested against the filters again at the next contact update.
    void FlagForFiltering() { m_flags |= e_filterFlag; }

    // Runs the class's collider into manifold.
    virtual void Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB) = 0;

    // The contact of the registry's class for the two fixtures' shape kinds, from allocator; null
    // for kinds that do not collide.
    static b2Contact* Create(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB,
                             b2BlockAllocator* allocator);
    // Wakes both bodies when the manifold has points.
    static void Destroy(b2Contact* contact, b2BlockAllocator* allocator);

    // Narrow phase, touching state, impulse carry-over and the listener's calls.
    void Update(b2ContactListener* listener);

    enum
    {
        // Taken by the current island search.
        e_islandFlag = 0x0001,
        e_touchingFlag = 0x0002,
        e_enabledFlag = 0x0004,
        // Filtering data changed: test the filters again.
        e_filterFlag = 0x0008,
        // m_toi is current.
        e_toiFlag = 0x0020
    };

    uint32 m_flags;

    // The world's contact list.
    b2Contact* m_prev;
    b2Contact* m_next;

    // The contact's nodes in the two bodies' contact lists.
    b2ContactEdge m_nodeA;
    b2ContactEdge m_nodeB;

    b2Fixture* m_fixtureA;
    b2Fixture* m_fixtureB;

    // The child of each fixture's shape: a chain segment or a grid cell, 0 otherwise.
    int32 m_indexA;
    int32 m_indexB;

    b2Manifold m_manifold;

    // Used by the continuous step: time-of-impact events of this contact in the step, and the
    // cached time of impact (a fraction of the step, valid while e_toiFlag is set).
    int32 m_toiCount;
    float32 m_toi;

    float32 m_friction;
    float32 m_restitution;

protected:
    b2Contact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB);
    virtual ~b2Contact() {}

private:
    b2Contact(const b2Contact&) = delete;
    b2Contact& operator=(const b2Contact&) = delete;
};

inline void b2Contact::SetEnabled(bool flag)
{
    if (flag)
        m_flags |= e_enabledFlag;
    else
        m_flags &= ~e_enabledFlag;
}

#endif
