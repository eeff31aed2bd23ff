#include <Box2D/Dynamics/Contacts/b2Contact.h>

#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Dynamics/Contacts/b2ShapeContacts.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2Fixture.h>
#include <Box2D/Dynamics/b2WorldCallbacks.h>

namespace
{
    template <typename T>
    constexpr b2ContactRegister Primary()
    {
        return {b2ContactRoutines<T>::Create, b2ContactRoutines<T>::Destroy, true};
    }

    template <typename T>
    constexpr b2ContactRegister Swapped()
    {
        return {b2ContactRoutines<T>::Create, b2ContactRoutines<T>::Destroy, false};
    }

    constexpr b2ContactRegister None()
    {
        return {NULL, NULL, false};
    }

    // [shape kind of fixture A][shape kind of fixture B]. A constant table rather than one the first
    // contact fills: the same entries, and nothing to race on when two threads each run a world.
    // Edges, chains and grids do not collide with each other or themselves.
    constexpr b2ContactRegister s_registers[b2Shape::e_typeCount][b2Shape::e_typeCount] = {
        // circle
        {Primary<b2CircleContact>(), Swapped<b2EdgeAndCircleContact>(), Swapped<b2PolygonAndCircleContact>(),
         Swapped<b2ChainAndCircleContact>(), Swapped<b2GridAndCircleContact>()},
        // edge
        {Primary<b2EdgeAndCircleContact>(), None(), Primary<b2EdgeAndPolygonContact>(), None(), None()},
        // polygon
        {Primary<b2PolygonAndCircleContact>(), Swapped<b2EdgeAndPolygonContact>(), Primary<b2PolygonContact>(),
         Swapped<b2ChainAndPolygonContact>(), Swapped<b2GridAndPolygonContact>()},
        // chain
        {Primary<b2ChainAndCircleContact>(), None(), Primary<b2ChainAndPolygonContact>(), None(), None()},
        // grid
        {Primary<b2GridAndCircleContact>(), None(), Primary<b2GridAndPolygonContact>(), None(), None()},
    };
}

b2Contact* b2Contact::Create(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB,
                             b2BlockAllocator* allocator)
{
    b2Shape::Type type1 = fixtureA->GetType();
    b2Shape::Type type2 = fixtureB->GetType();

    b2Assert(0 <= type1 && type1 < b2Shape::e_typeCount);
    b2Assert(0 <= type2 && type2 < b2Shape::e_typeCount);

    const b2ContactRegister& entry = s_registers[type1][type2];
    if (entry.createFcn == NULL)
        return NULL;
    if (entry.primary)
        return entry.createFcn(fixtureA, indexA, fixtureB, indexB, allocator);
    return entry.createFcn(fixtureB, indexB, fixtureA, indexA, allocator);
}

void b2Contact::Destroy(b2Contact* contact, b2BlockAllocator* allocator)
{
    b2Fixture* fixtureA = contact->m_fixtureA;
    b2Fixture* fixtureB = contact->m_fixtureB;

    if (contact->m_manifold.pointCount > 0)
    {
        fixtureA->GetBody()->SetAwake(true);
        fixtureB->GetBody()->SetAwake(true);
    }

    b2Shape::Type typeA = fixtureA->GetType();
    b2Shape::Type typeB = fixtureB->GetType();

    b2Assert(0 <= typeA && typeB < b2Shape::e_typeCount);

    // A contact holds its fixtures in primary order: this entry's routine is its own class's.
    s_registers[typeA][typeB].destroyFcn(contact, allocator);
}

b2Contact::b2Contact(b2Fixture* fA, int32 indexA, b2Fixture* fB, int32 indexB)
{
    m_flags = e_enabledFlag;

    m_fixtureA = fA;
    m_fixtureB = fB;

    m_indexA = indexA;
    m_indexB = indexB;

    m_manifold.pointCount = 0;

    m_prev = NULL;
    m_next = NULL;

    m_nodeA.contact = NULL;
    m_nodeA.prev = NULL;
    m_nodeA.next = NULL;
    m_nodeA.other = NULL;

    m_nodeB.contact = NULL;
    m_nodeB.prev = NULL;
    m_nodeB.next = NULL;
    m_nodeB.other = NULL;

    m_toiCount = 0;
    m_toi = 0.0f;

    m_friction = b2MixFriction(m_fixtureA->m_friction, m_fixtureB->m_friction);
    m_restitution = b2MixRestitution(m_fixtureA->m_restitution, m_fixtureB->m_restitution);
}

void b2Contact::GetWorldManifold(b2WorldSpaceManifold* worldManifold) const
{
    const b2Body* bodyA = m_fixtureA->GetBody();
    const b2Body* bodyB = m_fixtureB->GetBody();
    const b2Shape* shapeA = m_fixtureA->GetShape();
    const b2Shape* shapeB = m_fixtureB->GetShape();

    worldManifold->Initialize(&m_manifold, bodyA->GetTransform(), shapeA->m_radius, bodyB->GetTransform(),
                              shapeB->m_radius);
}

// Runs the narrow phase and reports to the listener. A sensor contact only decides touching (for a
// grid through the cell's collider, since the distance routine has no proxy for grids) and keeps no
// points; a solid contact carries each point's impulses over from the old manifold by feature id.
void b2Contact::Update(b2ContactListener* listener)
{
    b2Manifold oldManifold = m_manifold;

    // Re-enable this contact.
    m_flags |= e_enabledFlag;

    bool touching = false;
    bool wasTouching = (m_flags & e_touchingFlag) == e_touchingFlag;

    bool sensorA = m_fixtureA->IsSensor();
    bool sensorB = m_fixtureB->IsSensor();
    bool sensor = sensorA || sensorB;

    b2Body* bodyA = m_fixtureA->GetBody();
    b2Body* bodyB = m_fixtureB->GetBody();
    const b2Transform& xfA = bodyA->GetTransform();
    const b2Transform& xfB = bodyB->GetTransform();

    if (sensor)
    {
        const b2Shape* shapeA = m_fixtureA->GetShape();
        const b2Shape* shapeB = m_fixtureB->GetShape();
        if (shapeA->GetType() == b2Shape::e_grid || shapeB->GetType() == b2Shape::e_grid)
        {
            Evaluate(&m_manifold, xfA, xfB);
            touching = m_manifold.pointCount > 0;
        }
        else
        {
            touching = b2TestOverlap(shapeA, m_indexA, shapeB, m_indexB, xfA, xfB);
        }

        // Sensors never keep manifold points.
        m_manifold.pointCount = 0;
    }
    else
    {
        Evaluate(&m_manifold, xfA, xfB);
        touching = m_manifold.pointCount > 0;

        // Warm starting: a point keeps the impulses of the old point with its feature id.
        for (int32 i = 0; i < m_manifold.pointCount; ++i)
        {
            b2ManifoldPoint* mp2 = m_manifold.points + i;
            mp2->normalImpulse = 0.0f;
            mp2->tangentImpulse = 0.0f;
            b2ContactID id2 = mp2->id;

            for (int32 j = 0; j < oldManifold.pointCount; ++j)
            {
                b2ManifoldPoint* mp1 = oldManifold.points + j;

                if (mp1->id.key == id2.key)
                {
                    mp2->normalImpulse = mp1->normalImpulse;
                    mp2->tangentImpulse = mp1->tangentImpulse;
                    break;
                }
            }
        }

        if (touching != wasTouching)
        {
            bodyA->SetAwake(true);
            bodyB->SetAwake(true);
        }
    }

    if (touching)
        m_flags |= e_touchingFlag;
    else
        m_flags &= ~e_touchingFlag;

    if (wasTouching == false && touching == true && listener)
        listener->BeginContact(this);

    if (wasTouching == true && touching == false && listener)
        listener->EndContact(this);

    if (sensor == false && touching && listener)
        listener->PreSolve(this, &oldManifold);
}
