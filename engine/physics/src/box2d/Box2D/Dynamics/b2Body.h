#ifndef B2_BODY_H
#define B2_BODY_H

// A rigid body of a world: its kind, its placement and motion over the step, its mass, the forces
// gathered for the next step, and the lists of its fixtures, joint edges and contact edges.
//
// Kinematic bodies pair with static and kinematic bodies as well as with dynamic ones: the physics
// layer's kinematic objects and triggers must detect static geometry and each other. Only two
// static bodies never pair.

#include <Box2D/Collision/Shapes/b2Shape.h>
#include <Box2D/Common/b2Math.h>

class b2Fixture;
class b2Joint;
class b2Contact;
class b2World;
struct b2FixtureDef;
struct b2JointEdge;
struct b2ContactEdge;

enum b2BodyType
{
    // Never moves under simulation; zero mass.
    b2_staticBody = 0,
    // Moves by its velocity only; zero mass, unaffected by forces and contacts.
    b2_kinematicBody = 1,
    // Fully simulated; positive mass.
    b2_dynamicBody = 2
};

struct b2BodyDef
{
    b2BodyDef()
    {
        userData = NULL;
        position.Set(0.0f, 0.0f);
        angle = 0.0f;
        linearVelocity.Set(0.0f, 0.0f);
        angularVelocity = 0.0f;
        linearDamping = 0.0f;
        angularDamping = 0.0f;
        allowSleep = true;
        awake = true;
        fixedRotation = false;
        bullet = false;
        type = b2_staticBody;
        active = true;
        gravityScale = 1.0f;
    }

    b2BodyType type;
    // World position of the body origin.
    b2Vec2 position;
    float32 angle;
    b2Vec2 linearVelocity;
    float32 angularVelocity;
    float32 linearDamping;
    float32 angularDamping;
    bool allowSleep;
    bool awake;
    bool fixedRotation;
    bool bullet;
    bool active;
    void* userData;
    float32 gravityScale;
};

class b2Body
{
public:
    enum
    {
        // Visited by the current island search.
        e_islandFlag = 0x0001,
        e_awakeFlag = 0x0002,
        // The body may fall asleep.
        e_autoSleepFlag = 0x0004,
        // Continuous collision against other dynamic bodies too.
        e_bulletFlag = 0x0008,
        e_fixedRotationFlag = 0x0010,
        // Takes part in the broad phase and the simulation.
        e_activeFlag = 0x0020
    };

    // Made by b2World::CreateBody. Preconditions: the definition's numbers are finite, the
    // dampings not negative.
    b2Body(const b2BodyDef* bd, b2World* world);

    // Null while the world is locked.
    b2Fixture* CreateFixture(const b2FixtureDef* def);
    // A fixture of that shape and density, friction 0.2, restitution 0 and the default filter.
    b2Fixture* CreateFixture(const b2Shape* shape, float32 density);
    // Destroys the fixture's contacts and proxies; the shape is left alone.
    void DestroyFixture(b2Fixture* fixture);
    // Destroys the body's contacts that involve fixture (no lock check).
    void DestroyFixtureContacts(b2Fixture* fixture);

    // Moves the body without waking it or changing its velocity; its new pairs are searched at once.
    void SetTransform(const b2Vec2& position, float32 angle);
    const b2Transform& GetTransform() const { return m_xf; }
    const b2Vec2& GetPosition() const { return m_xf.p; }
    float32 GetAngle() const { return m_sweep.a; }
    const b2Vec2& GetWorldCenter() const { return m_sweep.c; }
    const b2Vec2& GetLocalCenter() const { return m_sweep.localCenter; }

    // Ignored for static bodies; a non-zero velocity wakes the body.
    void SetLinearVelocity(const b2Vec2& v);
    const b2Vec2& GetLinearVelocity() const { return m_linearVelocity; }
    void SetAngularVelocity(float32 omega);
    float32 GetAngularVelocity() const { return m_angularVelocity; }

    // Dynamic bodies only: wakes the body, adds the force and its torque about the centre of mass.
    void ApplyForce(const b2Vec2& force, const b2Vec2& point);

    float32 GetMass() const { return m_mass; }
    // Rotational inertia about the body origin.
    float32 GetInertia() const
    {
        return m_I + m_mass * b2Dot(m_sweep.localCenter, m_sweep.localCenter);
    }
    void GetMassData(b2MassData* data) const;
    // Dynamic bodies only; a mass of 0 or less becomes 1.
    void SetMassData(const b2MassData* data);
    // Mass and centre from the fixtures' densities; keeps the velocity of the body origin.
    void ResetMassData();

    b2Vec2 GetWorldPoint(const b2Vec2& localPoint) const { return b2Mul(m_xf, localPoint); }
    b2Vec2 GetWorldVector(const b2Vec2& localVector) const { return b2Mul(m_xf.q, localVector); }
    b2Vec2 GetLocalPoint(const b2Vec2& worldPoint) const { return b2MulT(m_xf, worldPoint); }
    b2Vec2 GetLocalVector(const b2Vec2& worldVector) const { return b2MulT(m_xf.q, worldVector); }
    b2Vec2 GetLinearVelocityFromWorldPoint(const b2Vec2& worldPoint) const
    {
        return m_linearVelocity + b2Cross(m_angularVelocity, worldPoint - m_sweep.c);
    }

    float32 GetLinearDamping() const { return m_linearDamping; }
    void SetLinearDamping(float32 linearDamping) { m_linearDamping = linearDamping; }
    float32 GetAngularDamping() const { return m_angularDamping; }
    void SetAngularDamping(float32 angularDamping) { m_angularDamping = angularDamping; }
    float32 GetGravityScale() const { return m_gravityScale; }
    void SetGravityScale(float32 scale) { m_gravityScale = scale; }

    // Wakes the body, zeroes force and torque and refilters every fixture; to static also stops it.
    void SetType(b2BodyType type);
    b2BodyType GetType() const { return m_type; }

    void SetBullet(bool flag);
    bool IsBullet() const { return (m_flags & e_bulletFlag) == e_bulletFlag; }

    bool IsSleepingAllowed() const { return (m_flags & e_autoSleepFlag) == e_autoSleepFlag; }

    // Waking zeroes the sleep time; putting to sleep also zeroes velocities, force and torque.
    void SetAwake(bool flag);
    bool IsAwake() const { return (m_flags & e_awakeFlag) == e_awakeFlag; }

    // Deactivating removes the fixtures' proxies and the body's contacts (joints stay);
    // activating creates the proxies again without waking the body.
    void SetActive(bool flag);
    bool IsActive() const { return (m_flags & e_activeFlag) == e_activeFlag; }

    bool IsFixedRotation() const { return (m_flags & e_fixedRotationFlag) == e_fixedRotationFlag; }

    b2Fixture* GetFixtureList() { return m_fixtureList; }
    const b2Fixture* GetFixtureList() const { return m_fixtureList; }
    b2JointEdge* GetJointList() { return m_jointList; }
    b2ContactEdge* GetContactList() { return m_contactList; }
    b2Body* GetNext() { return m_next; }
    const b2Body* GetNext() const { return m_next; }
    void* GetUserData() const { return m_userData; }
    void SetUserData(void* data) { m_userData = data; }
    b2World* GetWorld() { return m_world; }

    // Writes the body and its fixtures as source text that rebuilds them.
    void Dump();

    // Moves every fixture's proxies from the start-of-step placement to the current one.
    void SynchronizeFixtures();
    // The same for one child of every fixture on shape: one changed grid cell moves one proxy.
    void SynchronizeFixtureChild(const b2Shape* shape, int32 childIndex);
    // The transform from the sweep's end.
    void SynchronizeTransform();
    // Moves the body to the fraction alpha of its sweep (continuous collision).
    void Advance(float32 alpha);

    // The body rule of a candidate pair: not both static, and no joint between them that
    // forbids collision.
    bool ShouldCollide(const b2Body* other) const;

    b2BodyType m_type;

    uint16 m_flags;

    // The index in the island being solved; the body's number in a dump.
    int32 m_islandIndex;

    // The body origin.
    b2Transform m_xf;
    // The centre of mass over the step.
    b2Sweep m_sweep;

    // Of the centre of mass.
    b2Vec2 m_linearVelocity;
    float32 m_angularVelocity;

    // Gathered until the end of the step.
    b2Vec2 m_force;
    float32 m_torque;

    b2World* m_world;
    b2Body* m_prev;
    b2Body* m_next;

    // Singly linked, newest first.
    b2Fixture* m_fixtureList;
    int32 m_fixtureCount;

    b2JointEdge* m_jointList;
    b2ContactEdge* m_contactList;

    float32 m_mass, m_invMass;

    // Rotational inertia about the centre of mass.
    float32 m_I, m_invI;

    float32 m_linearDamping;
    float32 m_angularDamping;
    float32 m_gravityScale;

    // Seconds spent below the sleep tolerances.
    float32 m_sleepTime;

    void* m_userData;

private:
    b2Body(const b2Body&) = delete;
    b2Body& operator=(const b2Body&) = delete;
};

inline void b2Body::SetAwake(bool flag)
{
    if (flag)
    {
        if ((m_flags & e_awakeFlag) == 0)
        {
            m_flags |= e_awakeFlag;
            m_sleepTime = 0.0f;
        }
    }
    else
    {
        m_flags &= ~e_awakeFlag;
        m_sleepTime = 0.0f;
        m_linearVelocity.SetZero();
        m_angularVelocity = 0.0f;
        m_force.SetZero();
        m_torque = 0.0f;
    }
}

inline void b2Body::SynchronizeTransform()
{
    m_xf.q.Set(m_sweep.a);
    m_xf.p = m_sweep.c - b2Mul(m_xf.q, m_sweep.localCenter);
}

inline void b2Body::Advance(float32 alpha)
{
    // The sweep's start moves to alpha and the body stops there.
    m_sweep.Advance(alpha);
    m_sweep.c = m_sweep.c0;
    m_sweep.a = m_sweep.a0;
    m_xf.q.Set(m_sweep.a);
    m_xf.p = m_sweep.c - b2Mul(m_xf.q, m_sweep.localCenter);
}

#endif
