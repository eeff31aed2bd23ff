/*
 * Sets up and tears down a physics world for one test at a time. A test calls Create first, since
 * the shape and object helpers hand the stored context or world to the engine. What those helpers
 * make is recorded in vectors, which Destroy walks to release it, both when Create is called again
 * and from TearDown. Game objects are held apart and outlive the worlds, because collision objects
 * carry raw pointers to them as user data. Step then advances the world, and the tick callback
 * counts what Bullet does inside it.
 */
#ifndef PHYSICS_WORLD_3D_FIXTURE_H
#define PHYSICS_WORLD_3D_FIXTURE_H

// A 3D context with one world whose objects follow game objects, the shapes and objects its tests
// make (objects deleted before the world, shapes after it), and a log capture.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <physics/physics.h>
#include <qvtest/log_capture.h>

#include "3d/physics_3d.h"
#include "physics_test_util.h"

namespace physicstest
{
    inline qvPhysics::NewContextParams Params3D(float scale = 1.0f)
    {
        qvPhysics::NewContextParams params;
        params.m_Scale = scale;
        params.m_RayCastLimit3D = 128;
        params.m_TriggerOverlapCapacity = 16;
        params.m_AllowDynamicTransforms = 1;
        return params;
    }

    class World3DTest : public ::testing::Test
    {
    protected:
        void TearDown() override { Destroy(); }

        // A second call starts over with an empty world, so handles from the first call are dead
        // after it. The assertions return from Create alone, and the test that called it carries
        // on unless it checks for a fatal failure.
        void Create(const qvPhysics::NewContextParams& params = Params3D(),
                    const qvPhysics::NewWorldParams& world_params = TransformWorld())
        {
            Destroy();
            m_Context = qvPhysics::NewContext3D(params);
            ASSERT_NE(m_Context, nullptr);
            m_World = qvPhysics::NewWorld3D(m_Context, world_params);
            ASSERT_NE(m_World, nullptr);
        }

        void Destroy()
        {
            // The order follows use: a collision object must leave the world while that world
            // exists, and a shape may go only when no object refers to it.
            for (qvPhysics::HCollisionObject3D object : m_Objects)
                qvPhysics::DeleteCollisionObject3D(m_World, object);
            m_Objects.clear();
            if (m_Context)
            {
                qvPhysics::DeleteWorld3D(m_Context, m_World);
                qvPhysics::DeleteContext3D(m_Context);
            }
            for (qvPhysics::HCollisionShape3D shape : m_Shapes)
                qvPhysics::DeleteCollisionShape3D(shape);
            m_Shapes.clear();
            m_Context = 0;
            m_World = 0;
        }

        qvPhysics::HCollisionShape3D Keep(qvPhysics::HCollisionShape3D shape)
        {
            if (shape)
                m_Shapes.push_back(shape);
            return shape;
        }
        qvPhysics::HCollisionShape3D Box(float hx, float hy, float hz)
        {
            return Keep(qvPhysics::NewBoxShape3D(m_Context, qvVMath::Vector3(hx, hy, hz)));
        }
        qvPhysics::HCollisionShape3D Sphere(float radius) { return Keep(qvPhysics::NewSphereShape3D(m_Context, radius)); }

        // Keeps the object for deletion before the world.
        qvPhysics::HCollisionObject3D Own(qvPhysics::HCollisionObject3D object)
        {
            if (object)
                m_Objects.push_back(object);
            return object;
        }

        // For a test that deletes an object itself: dropping the handle keeps Destroy from
        // deleting it a second time. The object is not deleted here.
        void Forget(qvPhysics::HCollisionObject3D object)
        {
            for (size_t i = 0; i < m_Objects.size(); ++i)
                if (m_Objects[i] == object)
                    m_Objects.erase(m_Objects.begin() + i);
        }

        // A game object at (x, y, z) and its collision object of one shape.
        qvPhysics::HCollisionObject3D Add(qvPhysics::CollisionObjectType type, qvPhysics::HCollisionShape3D shape, float x,
                                          float y, float z = 0.0f, float mass = -2.0f, uint16_t group = 1,
                                          uint16_t mask = 0xffff)
        {
            // Held through unique_ptr, so the address given as user data stays the same when the
            // vector grows.
            m_GameObjects.emplace_back(new GameObject(x, y, z));
            qvPhysics::CollisionObjectData data;
            data.m_UserData = m_GameObjects.back().get();
            data.m_Type = type;
            // -2 picks the mass the type allows.
            data.m_Mass = mass != -2.0f ? mass : (type == qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f);
            data.m_Group = group;
            data.m_Mask = mask;
            return Own(qvPhysics::NewCollisionObject3D(m_World, data, &shape, 1));
        }

        GameObject* Last() { return m_GameObjects.back().get(); }

        // A static slab whose top face is y = 0.
        qvPhysics::HCollisionObject3D Ground(uint16_t group = 1, uint16_t mask = 0xffff)
        {
            // The box reaches 0.5 above and below its centre, so a centre at y = -0.5 puts the top
            // at -0.5 + 0.5 = 0.
            return Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, Box(50, 0.5f, 50), 0, -0.5f, 0, 0.0f, group, mask);
        }

        // Counts Bullet's fixed steps; a test may also rewrite the manifolds after each one.
        void CountTicks(void (*after_tick)(btDynamicsWorld* world) = 0)
        {
            m_Ticks = 0;
            m_AfterTick = after_tick;
            // Needs a world from Create, and a later Create brings a new world without this
            // callback. The fixture travels as the world's user info, which OnTick casts back.
            m_World->m_DynamicsWorld->setInternalTickCallback(OnTick, this);
        }

        static void OnTick(btDynamicsWorld* world, btScalar)
        {
            World3DTest* test = (World3DTest*)world->getWorldUserInfo();
            ++test->m_Ticks;
            if (test->m_AfterTick)
                test->m_AfterTick(world);
        }

        static btCollisionObject* Bullet(qvPhysics::HCollisionObject3D object) { return object->m_Object; }
        // upcast gives null for an object that is not a rigid body, such as a ghost object.
        static btRigidBody* Body(qvPhysics::HCollisionObject3D object) { return btRigidBody::upcast(object->m_Object); }

        void Step(qvPhysics::StepWorldContext context, int steps = 1)
        {
            for (int i = 0; i < steps; ++i)
                qvPhysics::StepWorld3D(m_World, context);
        }

        qvTest::LogCapture m_Log;
        qvPhysics::HContext3D m_Context = 0;
        qvPhysics::HWorld3D m_World = 0;
        std::vector<qvPhysics::HCollisionShape3D> m_Shapes;
        std::vector<qvPhysics::HCollisionObject3D> m_Objects;
        std::vector<std::unique_ptr<GameObject>> m_GameObjects;
        Recorder m_Recorder;
        int m_Ticks = 0;
        void (*m_AfterTick)(btDynamicsWorld* world) = 0;
    };
}

#endif
