/*
 * Builds bodies from their definitions, attaches and removes fixtures, derives mass from them, and
 * keeps placement and broad-phase proxies in step. Placement is held twice, as the transform of
 * the body origin and as the sweep of the centre of mass, linked by the local centre; code that
 * changes one has to bring the other along. Fixtures live in the world's block allocator, and
 * their proxies exist while the body is active. Changes to type, fixtures, mass data or transform
 * are refused while the world is locked, because the step is then using the same lists.
 */
#include <Box2D/Dynamics/b2Body.h>

#include <stdio.h>

#include <new>

#include <Box2D/Dynamics/Contacts/b2Contact.h>
#include <Box2D/Dynamics/Joints/b2Joint.h>
#include <Box2D/Dynamics/b2Fixture.h>
#include <Box2D/Dynamics/b2World.h>

b2Body::b2Body(const b2BodyDef* bd, b2World* world)
{
    b2Assert(bd->position.IsValid());
    b2Assert(bd->linearVelocity.IsValid());
    b2Assert(b2IsValid(bd->angle));
    b2Assert(b2IsValid(bd->angularVelocity));
    b2Assert(b2IsValid(bd->angularDamping) && bd->angularDamping >= 0.0f);
    b2Assert(b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f);

    m_flags = 0;

    if (bd->bullet)
        m_flags |= e_bulletFlag;
    if (bd->fixedRotation)
        m_flags |= e_fixedRotationFlag;
    if (bd->allowSleep)
        m_flags |= e_autoSleepFlag;
    if (bd->awake)
        m_flags |= e_awakeFlag;
    if (bd->active)
        m_flags |= e_activeFlag;

    m_world = world;

    m_xf.p = bd->position;
    m_xf.q.Set(bd->angle);

    // With no fixtures yet the centre of mass coincides with the origin. Start and end of the
    // sweep are equal, so the new body has no motion to cover.
    m_sweep.localCenter.SetZero();
    m_sweep.c0 = m_xf.p;
    m_sweep.c = m_xf.p;
    m_sweep.a0 = bd->angle;
    m_sweep.a = bd->angle;
    m_sweep.alpha0 = 0.0f;

    m_jointList = NULL;
    m_contactList = NULL;
    m_prev = NULL;
    m_next = NULL;

    m_linearVelocity = bd->linearVelocity;
    m_angularVelocity = bd->angularVelocity;

    m_linearDamping = bd->linearDamping;
    m_angularDamping = bd->angularDamping;
    m_gravityScale = bd->gravityScale;

    m_force.SetZero();
    m_torque = 0.0f;

    m_sleepTime = 0.0f;

    m_type = bd->type;

    // A dynamic body has mass 1 until a fixture with density sets a real one, so forces already
    // move it. Its inertia stays 0 below, so torque does not turn it yet.
    if (m_type == b2_dynamicBody)
    {
        m_mass = 1.0f;
        m_invMass = 1.0f;
    }
    else
    {
        m_mass = 0.0f;
        m_invMass = 0.0f;
    }

    m_I = 0.0f;
    m_invI = 0.0f;

    m_islandIndex = 0;

    m_userData = bd->userData;

    m_fixtureList = NULL;
    m_fixtureCount = 0;
}

void b2Body::SetType(b2BodyType type)
{
    b2Assert(m_world->IsLocked() == false);
    // The test repeats the assert so that the call is still refused in builds where asserts are
    // compiled out.
    if (m_world->IsLocked() == true)
        return;

    // Setting the present type again is a complete no-op: the body is not woken and its forces are
    // kept.
    if (m_type == type)
        return;

    m_type = type;

    // This has to follow the assignment above, because the mass calculation branches on m_type.
    ResetMassData();

    if (m_type == b2_staticBody)
    {
        m_linearVelocity.SetZero();
        m_angularVelocity = 0.0f;
        // Collapsing the sweep onto its end makes the proxies cover just the resting place, not
        // the path of the last step.
        m_sweep.a0 = m_sweep.a;
        m_sweep.c0 = m_sweep.c;
        SynchronizeFixtures();
    }

    SetAwake(true);

    m_force.SetZero();
    m_torque = 0.0f;

    // The pairs' filters may answer differently for the new type.
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
        f->Refilter(true);
}

b2Fixture* b2Body::CreateFixture(const b2FixtureDef* def)
{
    b2Assert(m_world->IsLocked() == false);
    if (m_world->IsLocked() == true)
        return NULL;

    b2BlockAllocator* allocator = &m_world->m_blockAllocator;

    void* memory = allocator->Allocate(sizeof(b2Fixture));
    // The allocator returns raw memory, so the fixture is constructed in place. DestroyFixture
    // mirrors this with an explicit destructor call and a Free of the same size.
    b2Fixture* fixture = new (memory) b2Fixture;
    fixture->Create(allocator, this, def);

    // An inactive body's fixture gets no proxies now; SetActive(true) creates them later.
    if (m_flags & e_activeFlag)
        fixture->CreateProxies(&m_world->m_contactManager.m_broadPhase, m_xf);

    fixture->m_next = m_fixtureList;
    m_fixtureList = fixture;
    ++m_fixtureCount;

    fixture->m_body = this;

    // Adjust mass properties if needed.
    if (fixture->m_density > 0.0f)
        ResetMassData();

    // The next step looks for the new fixture's pairs.
    m_world->m_flags |= b2World::e_newFixture;

    return fixture;
}

b2Fixture* b2Body::CreateFixture(const b2Shape* shape, float32 density)
{
    b2FixtureDef def;
    def.shape = shape;
    def.density = density;

    return CreateFixture(&def);
}

void b2Body::DestroyFixture(b2Fixture* fixture)
{
    b2Assert(m_world->IsLocked() == false);
    if (m_world->IsLocked() == true)
        return;

    b2Assert(fixture->m_body == this);

    // Unlink it from the body's fixture list.
    b2Assert(m_fixtureCount > 0);
    // node points at the link that leads to the current fixture, so the head needs no special
    // case. Removing B from A, B, C writes C into A's m_next.
    b2Fixture** node = &m_fixtureList;
    bool found = false;
    while (*node != NULL)
    {
        if (*node == fixture)
        {
            *node = fixture->m_next;
            found = true;
            break;
        }

        node = &(*node)->m_next;
    }

    b2Assert(found);
    // A fixture that is not in this body's list is left untouched, before anything is freed.
    if (!found)
        return;

    // Contacts refer to the fixture, so they have to go while it still exists.
    DestroyFixtureContacts(fixture);

    b2BlockAllocator* allocator = &m_world->m_blockAllocator;

    if (m_flags & e_activeFlag)
        fixture->DestroyProxies(&m_world->m_contactManager.m_broadPhase);

    fixture->Destroy(allocator);
    fixture->m_body = NULL;
    fixture->m_next = NULL;
    fixture->~b2Fixture();
    allocator->Free(fixture, sizeof(b2Fixture));

    --m_fixtureCount;

    // The fixture is already unlinked, so the sum leaves it out. A dynamic body that loses its
    // last fixture returns to mass 1.
    ResetMassData();
}

void b2Body::DestroyFixtureContacts(b2Fixture* fixture)
{
    b2ContactEdge* edge = m_contactList;
    while (edge)
    {
        b2Contact* c = edge->contact;
        // Step on before the contact is destroyed, since its edge goes with it.
        edge = edge->next;

        b2Fixture* fixtureA = c->GetFixtureA();
        b2Fixture* fixtureB = c->GetFixtureB();

        if (fixture == fixtureA || fixture == fixtureB)
        {
            // This destroys the contact and removes it from this body's contact list.
            m_world->m_contactManager.Destroy(c);
        }
    }
}

// Sums the fixtures' mass data about the body origin, then moves the inertia to the centre of mass.
// A dynamic body always ends with a positive mass (1 when no fixture gives it one), so the solver
// never divides by zero.
void b2Body::ResetMassData()
{
    m_mass = 0.0f;
    m_invMass = 0.0f;
    m_I = 0.0f;
    m_invI = 0.0f;
    m_sweep.localCenter.SetZero();

    // Static and kinematic bodies have zero mass.
    if (m_type == b2_staticBody || m_type == b2_kinematicBody)
    {
        // The local centre was just zeroed, so the centre of mass falls back onto the origin.
        m_sweep.c0 = m_xf.p;
        m_sweep.c = m_xf.p;
        m_sweep.a0 = m_sweep.a;
        return;
    }

    b2Assert(m_type == b2_dynamicBody);

    b2Vec2 localCenter = b2Vec2(0.0f, 0.0f);
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
    {
        // A fixture without density still collides but contributes neither mass nor inertia.
        if (f->m_density == 0.0f)
            continue;

        b2MassData massData;
        f->m_shape->ComputeMass(&massData, f->m_density);
        m_mass += massData.mass;
        // Centres are summed weighted by mass and divided by the total below. Masses of 2 at (0,
        // 0) and 2 at (1, 0) add up to (2, 0), and a quarter of that is (0.5, 0).
        localCenter += massData.mass * massData.center;
        m_I += massData.I;
    }

    if (m_mass > 0.0f)
    {
        m_invMass = 1.0f / m_mass;
        localCenter *= m_invMass;
    }
    else
    {
        // Force all dynamic bodies to have a positive mass.
        m_mass = 1.0f;
        m_invMass = 1.0f;
    }

    // Shape inertias are taken about the body origin, so the parallel axis term is subtracted:
    // with mass 4 and centre (0.5, 0) that is 4 * 0.25 = 1. Fixed rotation takes the other branch,
    // where an inverse inertia of 0 means that no torque can turn the body.
    if (m_I > 0.0f && (m_flags & e_fixedRotationFlag) == 0)
    {
        // Centre the inertia about the centre of mass.
        m_I -= m_mass * b2Dot(localCenter, localCenter);
        b2Assert(m_I > 0.0f);
        m_invI = 1.0f / m_I;
    }
    else
    {
        m_I = 0.0f;
        m_invI = 0.0f;
    }

    // Move the centre of mass.
    b2Vec2 oldCenter = m_sweep.c;
    m_sweep.localCenter = localCenter;
    // The stored velocity belongs to the centre of mass, so moving the centre calls for the
    // correction below. A shift of (0.5, 0) at angular velocity 2 adds (0, 1).
    m_sweep.c0 = m_sweep.c = b2Mul(m_xf, m_sweep.localCenter);

    // Keep the velocity of the body origin.
    m_linearVelocity += b2Cross(m_angularVelocity, m_sweep.c - oldCenter);
}

void b2Body::GetMassData(b2MassData* data) const
{
    data->mass = m_mass;
    // The parallel axis term is added back, giving inertia about the body origin, the same
    // reference point SetMassData expects.
    data->I = m_I + m_mass * b2Dot(m_sweep.localCenter, m_sweep.localCenter);
    data->center = m_sweep.localCenter;
}

void b2Body::SetMassData(const b2MassData* massData)
{
    b2Assert(m_world->IsLocked() == false);
    if (m_world->IsLocked() == true)
        return;

    if (m_type != b2_dynamicBody)
        return;

    // The override lasts until the next ResetMassData, which adding a fixture with density,
    // destroying a fixture or changing the type will trigger.
    m_invMass = 0.0f;
    m_I = 0.0f;
    m_invI = 0.0f;

    m_mass = massData->mass;
    if (m_mass <= 0.0f)
        m_mass = 1.0f;

    m_invMass = 1.0f / m_mass;

    if (massData->I > 0.0f && (m_flags & b2Body::e_fixedRotationFlag) == 0)
    {
        // The given inertia is about the origin and has to exceed the subtracted term. Mass 2 with
        // centre (1, 0) and inertia 5 leaves 3.
        m_I = massData->I - m_mass * b2Dot(massData->center, massData->center);
        b2Assert(m_I > 0.0f);
        m_invI = 1.0f / m_I;
    }

    // Move the centre of mass.
    b2Vec2 oldCenter = m_sweep.c;
    m_sweep.localCenter = massData->center;
    m_sweep.c0 = m_sweep.c = b2Mul(m_xf, m_sweep.localCenter);

    // Keep the velocity of the body origin.
    m_linearVelocity += b2Cross(m_angularVelocity, m_sweep.c - oldCenter);
}

bool b2Body::ShouldCollide(const b2Body* other) const
{
    // Only two static bodies are rejected here: kinematic bodies pair with everything.
    if (m_type == b2_staticBody && other->m_type == b2_staticBody)
        return false;

    // Does a joint prevent collision?
    for (b2JointEdge* jn = m_jointList; jn; jn = jn->next)
    {
        // Two bodies may share several joints, and a single one that forbids collision is enough
        // to reject the pair, so the search goes on past joints that allow it.
        if (jn->other == other)
        {
            if (jn->joint->m_collideConnected == false)
                return false;
        }
    }

    return true;
}

void b2Body::SetTransform(const b2Vec2& position, float32 angle)
{
    b2Assert(m_world->IsLocked() == false);
    if (m_world->IsLocked() == true)
        return;

    m_xf.q.Set(angle);
    m_xf.p = position;

    // position places the body origin, so the centre of mass is worked out from the new transform.
    m_sweep.c = b2Mul(m_xf, m_sweep.localCenter);
    m_sweep.a = angle;

    // Start and end of the sweep are made equal, so the move is a jump: nothing between the old
    // and the new place is swept.
    m_sweep.c0 = m_sweep.c;
    m_sweep.a0 = angle;

    b2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
        f->Synchronize(broadPhase, m_xf, m_xf);

    // Contacts with the new neighbours exist before the next step.
    m_world->m_contactManager.FindNewContacts();
}

void b2Body::SynchronizeFixtures()
{
    b2Transform xf1;
    xf1.q.Set(m_sweep.a0);
    // The sweep stores the centre of mass, so the origin is found by taking off the rotated local
    // centre. With c0 (5, 0), local centre (1, 0) and angle 0 the origin is (4, 0).
    xf1.p = m_sweep.c0 - b2Mul(xf1.q, m_sweep.localCenter);

    b2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
        f->Synchronize(broadPhase, xf1, m_xf);
}

void b2Body::SynchronizeFixtureChild(const b2Shape* shape, int32 childIndex)
{
    // An inactive body has no proxies to move.
    if ((m_flags & e_activeFlag) == 0)
        return;

    b2Transform xf1;
    xf1.q.Set(m_sweep.a0);
    xf1.p = m_sweep.c0 - b2Mul(xf1.q, m_sweep.localCenter);

    b2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
    {
        // Several fixtures may use the same shape, so the loop does not stop at the first match.
        if (f->m_shape == shape)
            f->SynchronizeChild(broadPhase, childIndex, xf1, m_xf);
    }
}

void b2Body::SetActive(bool flag)
{
    b2Assert(m_world->IsLocked() == false);

    // Returning when nothing changes also keeps proxies from being created or destroyed twice.
    if (flag == IsActive())
        return;

    if (flag)
    {
        m_flags |= e_activeFlag;

        // Proxies again; the contacts appear at the next search for new pairs.
        b2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
        for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
            f->CreateProxies(broadPhase, m_xf);
    }
    else
    {
        m_flags &= ~e_activeFlag;

        b2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
        for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
            f->DestroyProxies(broadPhase);

        // Contacts end; joints stay.
        b2ContactEdge* ce = m_contactList;
        while (ce)
        {
            b2ContactEdge* ce0 = ce;
            // The next edge is read first, because destroying the contact takes the present edge
            // with it.
            ce = ce->next;
            m_world->m_contactManager.Destroy(ce0->contact);
        }
        m_contactList = NULL;
    }
}

void b2Body::SetLinearVelocity(const b2Vec2& v)
{
    if (m_type == b2_staticBody)
        return;

    // A zero velocity is stored without waking the body, so stopping a sleeping body leaves it
    // asleep.
    if (b2Dot(v, v) > 0.0f)
        SetAwake(true);

    m_linearVelocity = v;
}

void b2Body::SetAngularVelocity(float32 w)
{
    if (m_type == b2_staticBody)
        return;

    // Squaring makes the test hold for both directions of spin.
    if (w * w > 0.0f)
        SetAwake(true);

    m_angularVelocity = w;
}

void b2Body::ApplyForce(const b2Vec2& force, const b2Vec2& point)
{
    if (m_type != b2_dynamicBody)
        return;

    if (IsAwake() == false)
        SetAwake(true);

    m_force += force;
    // The torque depends on the arm from the centre of mass: a force (0, 10) applied 1 to the
    // right of it adds 10, while one through the centre adds none. Repeated calls accumulate.
    m_torque += b2Cross(point - m_sweep.c, force);
}

void b2Body::SetBullet(bool flag)
{
    // Just the flag changes; the body is not woken and its contacts are kept.
    if (flag)
        m_flags |= e_bulletFlag;
    else
        m_flags &= ~e_bulletFlag;
}

void b2Body::Dump()
{
    // m_islandIndex has to hold the body's number in the dump before this call, as it is printed
    // as the index into bodies.
    int32 bodyIndex = m_islandIndex;

    printf("{\n");
    printf("  b2BodyDef bd;\n");
    printf("  bd.type = b2BodyType(%d);\n", m_type);
    printf("  bd.position.Set(%.15lef, %.15lef);\n", (double)m_xf.p.x, (double)m_xf.p.y);
    printf("  bd.angle = %.15lef;\n", (double)m_sweep.a);
    printf("  bd.linearVelocity.Set(%.15lef, %.15lef);\n", (double)m_linearVelocity.x, (double)m_linearVelocity.y);
    printf("  bd.angularVelocity = %.15lef;\n", (double)m_angularVelocity);
    printf("  bd.linearDamping = %.15lef;\n", (double)m_linearDamping);
    printf("  bd.angularDamping = %.15lef;\n", (double)m_angularDamping);
    // The masked flag prints as its bit value, for example bool(4) for a body that may sleep, and
    // bool turns a non-zero value into true.
    printf("  bd.allowSleep = bool(%d);\n", m_flags & e_autoSleepFlag);
    printf("  bd.awake = bool(%d);\n", m_flags & e_awakeFlag);
    printf("  bd.fixedRotation = bool(%d);\n", m_flags & e_fixedRotationFlag);
    printf("  bd.bullet = bool(%d);\n", m_flags & e_bulletFlag);
    printf("  bd.active = bool(%d);\n", m_flags & e_activeFlag);
    printf("  bd.gravityScale = %.15lef;\n", (double)m_gravityScale);
    printf("  bodies[%d] = m_world->CreateBody(&bd);\n", m_islandIndex);
    printf("\n");
    // Each fixture is written inside its own braces, giving it a separate scope in the generated
    // source.
    for (b2Fixture* f = m_fixtureList; f; f = f->m_next)
    {
        printf("  {\n");
        f->Dump(bodyIndex);
        printf("  }\n");
    }
    printf("}\n");
}
