#ifndef PHYSICS_TEST_JOINT_RIG_H
#define PHYSICS_TEST_JOINT_RIG_H

// What the joint tests share: a kind's solver operations opened up (a joint built outside any
// world, driven step by step on island arrays the test fills), and those arrays.

#include <initializer_list>

#include <Box2D/Box2D.h>

namespace qvBox2DTest
{
    // A joint of one kind with its solver operations and impulses in reach of the test.
    template <typename Joint, typename Def>
    struct Exposed : public Joint
    {
        explicit Exposed(const Def* def) : Joint(def) {}
        using Joint::InitVelocityConstraints;
        using Joint::SolvePositionConstraints;
        using Joint::SolveVelocityConstraints;
    };

    // Island arrays for up to four bodies, filled from the bodies (which get island indices 0, 1,
    // ... in the order given), and a step of 1/60 s.
    struct SolverArrays
    {
        explicit SolverArrays(std::initializer_list<b2Body*> bodies)
        {
            int32 i = 0;
            for (b2Body* body : bodies)
            {
                body->m_islandIndex = i;
                m_Positions[i].c = body->GetWorldCenter();
                m_Positions[i].a = body->GetAngle();
                m_Velocities[i].v = body->GetLinearVelocity();
                m_Velocities[i].w = body->GetAngularVelocity();
                ++i;
            }
            m_Data.step.dt = 1.0f / 60.0f;
            m_Data.step.inv_dt = 60.0f;
            m_Data.step.dtRatio = 1.0f;
            m_Data.step.velocityIterations = 10;
            m_Data.step.positionIterations = 10;
            m_Data.step.warmStarting = true;
            m_Data.positions = m_Positions;
            m_Data.velocities = m_Velocities;
        }

        b2Position m_Positions[4];
        b2Velocity m_Velocities[4];
        b2SolverData m_Data;
    };

    inline b2Body* AddBody(b2World* world, b2BodyType type, const b2Shape* shape, float x, float y, float density = 1.0f)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* body = world->CreateBody(&def);
        if (shape)
            body->CreateFixture(shape, density);
        return body;
    }
}

#endif
