/*
 * Builds and tears down a Box2D world for each test and lets a test place objects in it with one
 * call. Create makes the context and then the world; Box and Circle make shapes and register them
 * for later deletion, and Add joins a shape to a new game object whose address goes into the world
 * as user data. Destroy deletes the world, the context and then the shapes, and runs both at the
 * start of each Create and at teardown, so one test can go through several worlds.
 */
#ifndef PHYSICS_WORLD_2D_FIXTURE_H
#define PHYSICS_WORLD_2D_FIXTURE_H

// A 2D context with one world whose objects follow game objects, the shapes its tests make (freed
// after the world), and a log capture.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <Box2D/Box2D.h>

#include <physics/physics.h>
#include <qvtest/log_capture.h>

#include "2d/physics_2d.h"
#include "physics_test_util.h"

namespace physicstest
{
    inline qvPhysics::NewContextParams Params2D(float scale = 1.0f)
    {
        qvPhysics::NewContextParams params;
        params.m_Scale = scale;
        params.m_RayCastLimit2D = 64;
        params.m_TriggerOverlapCapacity = 16;
        params.m_AllowDynamicTransforms = 1;
        return params;
    }

    class World2DTest : public ::testing::Test
    {
    protected:
        void TearDown() override { Destroy(); }

        void Create(const qvPhysics::NewContextParams& params = Params2D(),
                    const qvPhysics::NewWorldParams& world_params = TransformWorld())
        {
            Destroy();
            m_Context = qvPhysics::NewContext2D(params);
            // The assertion returns from Create only, so the calling test carries on even when
            // this fails.
            ASSERT_NE(m_Context, nullptr);
            m_World = qvPhysics::NewWorld2D(m_Context, world_params);
            ASSERT_NE(m_World, nullptr);
        }

        void Destroy()
        {
            if (m_Context)
            {
                // The world takes its objects along.
                qvPhysics::DeleteWorld2D(m_Context, m_World);
                qvPhysics::DeleteContext2D(m_Context);
            }
            for (qvPhysics::HCollisionShape2D shape : m_Shapes)
                qvPhysics::DeleteCollisionShape2D(shape);
            // The game objects are not dropped here, so pointers a test took from Last stay valid
            // until the fixture itself ends.
            m_Shapes.clear();
            m_Context = 0;
            m_World = 0;
        }

        qvPhysics::HCollisionShape2D Keep(qvPhysics::HCollisionShape2D shape)
        {
            m_Shapes.push_back(shape);
            return shape;
        }
        qvPhysics::HCollisionShape2D Box(float hx, float hy)
        {
            return Keep(qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(hx, hy, 0.0f)));
        }
        qvPhysics::HCollisionShape2D Circle(float radius) { return Keep(qvPhysics::NewCircleShape2D(m_Context, radius)); }

        // A game object at (x, y) and its collision object of one shape.
        qvPhysics::HCollisionObject2D Add(qvPhysics::CollisionObjectType type, qvPhysics::HCollisionShape2D shape,
                                          float x, float y, float mass = -2.0f, uint16_t group = 1,
                                          uint16_t mask = 0xffff)
        {
            // Each game object has its own allocation, so its address holds when the vector grows;
            // a vector of plain values would leave the world with dangling user data.
            m_GameObjects.emplace_back(new GameObject(x, y));
            qvPhysics::CollisionObjectData data;
            data.m_UserData = m_GameObjects.back().get();
            data.m_Type = type;
            // -2 picks the mass the type allows.
            data.m_Mass = mass != -2.0f ? mass : (type == qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f);
            data.m_Group = group;
            data.m_Mask = mask;
            return qvPhysics::NewCollisionObject2D(m_World, data, &shape, 1);
        }

        // Needs an earlier Add, as back on an empty vector is undefined.
        GameObject* Last() { return m_GameObjects.back().get(); }

        // The handle is the b2Body pointer itself, so a cast is enough.
        b2Body* Body(qvPhysics::HCollisionObject2D object) { return (b2Body*)object; }

        void Step(qvPhysics::StepWorldContext context, int steps = 1)
        {
            for (int i = 0; i < steps; ++i)
                qvPhysics::StepWorld2D(m_World, context);
        }

        qvTest::LogCapture m_Log;
        qvPhysics::HContext2D m_Context = 0;
        qvPhysics::HWorld2D m_World = 0;
        std::vector<qvPhysics::HCollisionShape2D> m_Shapes;
        std::vector<std::unique_ptr<GameObject>> m_GameObjects;
        Recorder m_Recorder;
    };
}

#endif
