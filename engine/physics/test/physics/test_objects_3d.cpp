// 3D shapes and collision objects: creation rules, compounds and their copies, enabling, filters,
// the broad phase's limit, shape replacement and cleanup.

#include <gtest/gtest.h>

#include <math.h>

#include "world_3d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    class Objects3D : public physicstest::World3DTest
    {
    protected:
        btCompoundShape* Compound(qvPhysics::HCollisionObject3D object)
        {
            btCollisionShape* shape = Bullet(object)->getCollisionShape();
            EXPECT_TRUE(shape->isCompound());
            return (btCompoundShape*)shape;
        }
    };

    TEST_F(Objects3D, creation_follows_the_type_and_mass_rules)
    {
        Create();
        const struct
        {
            qvPhysics::CollisionObjectType m_Type;
            float m_Mass;
            uint32_t m_Shapes;
            const char* m_Error;
        } cases[] = {
            {COLLISION_OBJECT_TYPE_DYNAMIC, 1, 0, "Collision objects must have a shape."},
            {COLLISION_OBJECT_TYPE_KINEMATIC, 0.5f, 1, "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_STATIC, 0.5f, 1, "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, 0, 1, "Collision objects can not be dynamic and have zero mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, -1, 1, "Collision objects can not be dynamic and have negative mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, 0.001f, 1, 0},
            {COLLISION_OBJECT_TYPE_STATIC, 0, 1, 0},
            {COLLISION_OBJECT_TYPE_TRIGGER, 0, 1, 0},
        };
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        for (const auto& c : cases)
        {
            m_Log.Clear();
            physicstest::GameObject game_object;
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = c.m_Type;
            data.m_Mass = c.m_Mass;
            qvPhysics::HCollisionObject3D object = qvPhysics::NewCollisionObject3D(m_World, data, &box, c.m_Shapes);
            EXPECT_EQ(object != nullptr, c.m_Error == 0) << c.m_Type << " " << c.m_Mass;
            if (c.m_Error)
            {
                EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << c.m_Error;
            }
            if (object)
                qvPhysics::DeleteCollisionObject3D(m_World, object);
        }
        EXPECT_EQ(m_World->m_DynamicsWorld->getNumCollisionObjects(), 0);
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
    }

    TEST_F(Objects3D, bodies_follow_the_data)
    {
        Create();
        physicstest::GameObject game_object(1, 2, 3);
        game_object.m_Transform.m_Rotation = qvVMath::Quat(0, sinf(0.2f), 0, cosf(0.2f));
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        data.m_Mass = 3.0f;
        data.m_Friction = 0.25f;
        data.m_Restitution = 0.75f;
        data.m_LinearDamping = 0.1f;
        data.m_AngularDamping = 0.2f;
        data.m_Group = 4;
        data.m_Mask = 6;
        data.m_LockedRotation = 1;
        qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
        btRigidBody* body = Body(object);
        EXPECT_FLOAT_EQ(qvPhysics::GetMass3D(object), 3.0f);
        EXPECT_FLOAT_EQ(body->getFriction(), 0.25f);
        EXPECT_FLOAT_EQ(body->getRestitution(), 0.75f);
        EXPECT_FLOAT_EQ(body->getLinearDamping(), 0.1f);
        EXPECT_FLOAT_EQ(body->getAngularDamping(), 0.2f);
        EXPECT_EQ(body->getAngularFactor().length2(), 0.0f);
        EXPECT_FLOAT_EQ(body->getLinearSleepingThreshold(), 0.8f);
        EXPECT_FLOAT_EQ(body->getAngularSleepingThreshold(), 1.0f);
        EXPECT_FLOAT_EQ(body->getWorldTransform().getOrigin().getZ(), 3.0f);
        EXPECT_NEAR(body->getWorldTransform().getRotation().getY(), sinf(0.2f), 1e-6f);
        EXPECT_EQ(body->getUserPointer(), &game_object);
        EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 4);
        EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterMask, 6);
        EXPECT_EQ(qvPhysics::GetGroup3D(object), 4);
        EXPECT_TRUE(qvPhysics::GetMaskBit3D(object, 2));
        EXPECT_FALSE(qvPhysics::GetMaskBit3D(object, 1));
        // One shape still makes a compound.
        EXPECT_EQ(Compound(object)->getNumChildShapes(), 1);

        qvPhysics::HCollisionObject3D kinematic = Add(COLLISION_OBJECT_TYPE_KINEMATIC, box, 0, 0);
        EXPECT_EQ(Bullet(kinematic)->getCollisionFlags(), btCollisionObject::CF_KINEMATIC_OBJECT);
        qvPhysics::HCollisionObject3D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, box, 0, 0);
        EXPECT_EQ(btRigidBody::upcast(Bullet(trigger)), nullptr);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(trigger));
        EXPECT_TRUE(Bullet(trigger)->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }

    TEST_F(Objects3D, scaled_objects_hold_copies_and_triggers_take_their_scale_in_the_first_step)
    {
        for (int allow = 0; allow < 2; ++allow)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            params.m_AllowDynamicTransforms = allow;
            Create(params);
            qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
            physicstest::GameObject game_object;
            game_object.m_Transform.m_Scale = qvVMath::Vector3(2, 3, 4);
            game_object.m_Transform.m_Translation = qvVMath::Vector3(0, 10, 0);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
            data.m_Mass = 0;
            qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
            data.m_Type = COLLISION_OBJECT_TYPE_TRIGGER;
            qvPhysics::HCollisionObject3D trigger = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));

            EXPECT_FLOAT_EQ(Compound(object)->getLocalScaling().getY(), 2.0f);
            EXPECT_NE(Compound(object)->getChildShape(0), box);
            EXPECT_FLOAT_EQ(((btBoxShape*)box)->getLocalScaling().getX(), 1.0f);
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), 1.0f);
            EXPECT_EQ(Compound(trigger)->getChildShape(0) != box, allow == 1);

            Step(m_Recorder.Context());
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), allow ? 2.0f : 1.0f) << allow;
            EXPECT_FLOAT_EQ(((btBoxShape*)box)->getLocalScaling().getX(), 1.0f);
            // A game object scaled to 0 or mirrored still gives a positive scale.
            game_object.m_Transform.m_Scale = qvVMath::Vector3(-3, 5, 0);
            Step(m_Recorder.Context());
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), allow ? 0.001f : 1.0f) << allow;
        }
    }

    TEST_F(Objects3D, reenabled_body_starts_at_rest_at_its_game_object)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 5);
        physicstest::GameObject* game_object = Last();
        qvPhysics::SetLinearVelocity3D(m_Context, object, qvVMath::Vector3(3, 0, 0));
        Step(m_Recorder.Context(), 10);
        qvPhysics::SetEnabled3D(m_World, object, false);
        EXPECT_FALSE(qvPhysics::IsEnabled3D(object));
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
        Step(m_Recorder.Context());

        game_object->m_Transform.m_Translation = qvVMath::Vector3(-4, 7, 1);
        qvPhysics::SetEnabled3D(m_World, object, true);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(object));
        EXPECT_EQ(Body(object)->getLinearVelocity().length2(), 0.0f);
        EXPECT_EQ(Body(object)->getTotalForce().length2(), 0.0f);
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getX(), -4.0f);
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getY(), 7.0f);
        // A frame too short for a fixed step still hands the game object the new place.
        Step(m_Recorder.Context(0.001f));
        EXPECT_NEAR(game_object->m_Position.x, -4.0f, 1e-4f);
        EXPECT_NEAR(game_object->m_Position.y, 7.0f, 0.01f);
    }

    TEST_F(Objects3D, filters_set_while_disabled_apply_on_enable)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1, 1), 0, 0, 0, 1.0f, 1, 1);
        qvPhysics::SetGroup3D(m_World, object, 8);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterGroup, 8);
        qvPhysics::SetEnabled3D(m_World, object, false);
        qvPhysics::SetGroup3D(m_World, object, 2);
        qvPhysics::SetMaskBit3D(m_World, object, 4, true);
        qvPhysics::SetMaskBit3D(m_World, object, 1, false);
        EXPECT_EQ(qvPhysics::GetGroup3D(object), 2);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle(), nullptr);
        qvPhysics::SetEnabled3D(m_World, object, true);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterGroup, 2);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterMask, 4);
        EXPECT_EQ(m_World->m_ObjectCount, 1u);
    }

    TEST_F(Objects3D, world_holds_at_most_1024_objects)
    {
        Create();
        qvPhysics::HCollisionShape3D sphere = Sphere(0.1f);
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_NE(Add(COLLISION_OBJECT_TYPE_STATIC, sphere, (float)(i % 32), (float)(i / 32)), nullptr) << i;
        const char* full = "Physics world is full (1024 collision objects), collision object could not be added.";

        // The 1,025th enabled object is refused; a disabled one is made and stays out when enabled.
        EXPECT_EQ(Add(COLLISION_OBJECT_TYPE_STATIC, sphere, 50, 50), nullptr);
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, full));
        qvPhysics::CollisionObjectData data;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        data.m_Enabled = 0;
        qvPhysics::HCollisionObject3D waiting = Own(qvPhysics::NewCollisionObject3D(m_World, data, &sphere, 1));
        ASSERT_NE(waiting, nullptr);
        m_Log.Clear();
        qvPhysics::SetEnabled3D(m_World, waiting, true);
        EXPECT_FALSE(qvPhysics::IsEnabled3D(waiting));
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, full));

        // Filter changes of a full world go out and in again.
        qvPhysics::SetGroup3D(m_World, m_Objects[0], 2);
        EXPECT_EQ(Bullet(m_Objects[0])->getBroadphaseHandle()->m_collisionFilterGroup, 2);
        // Room again after one leaves.
        qvPhysics::SetEnabled3D(m_World, m_Objects[1], false);
        qvPhysics::SetEnabled3D(m_World, waiting, true);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(waiting));
        EXPECT_EQ(m_World->m_DynamicsWorld->getNumCollisionObjects(), 1024);
        Step(m_Recorder.Context());
    }

    TEST_F(Objects3D, replacing_a_shape_swaps_every_child_in_place)
    {
        qvPhysics::NewContextParams params = physicstest::Params3D();
        params.m_AllowDynamicTransforms = 0;
        Create(params);
        qvPhysics::HCollisionShape3D old_box = Box(1, 1, 1);
        qvPhysics::HCollisionShape3D other = Sphere(1);
        qvPhysics::HCollisionShape3D new_box = Box(2, 2, 2);
        qvPhysics::HCollisionShape3D shapes[] = {old_box, other, old_box};
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(1, 0, 0), qvVMath::Vector3(0, 1, 0), qvVMath::Vector3(0, 0, 1)};
        qvVMath::Quat rotations[3];
        qvPhysics::CollisionObjectData data;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        qvPhysics::HCollisionObject3D object =
            Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, translations, rotations, 3));
        // A copy (scaled object) is not reached.
        physicstest::GameObject scaled;
        scaled.m_Transform.m_Scale = qvVMath::Vector3(2);
        data.m_UserData = &scaled;
        qvPhysics::HCollisionObject3D copies = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 3));

        qvPhysics::ReplaceShape3D(m_Context, old_box, new_box);
        btCompoundShape* compound = Compound(object);
        ASSERT_EQ(compound->getNumChildShapes(), 3);
        EXPECT_EQ(compound->getChildShape(0), new_box);
        EXPECT_EQ(compound->getChildShape(1), other);
        EXPECT_EQ(compound->getChildShape(2), new_box);
        EXPECT_FLOAT_EQ(compound->getChildTransform(0).getOrigin().getX(), 1.0f);
        EXPECT_FLOAT_EQ(compound->getChildTransform(2).getOrigin().getZ(), 1.0f);
        btVector3 min, max;
        compound->getAabb(btTransform::getIdentity(), min, max);
        EXPECT_GT(max.getX(), 2.9f);
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(Compound(copies)->getChildShape(i), new_box);

        qvPhysics::HCollisionShape3D out[2];
        EXPECT_EQ(qvPhysics::GetCollisionShapes3D(object, out, 2), 3u);
        EXPECT_EQ(out[1], other);
    }

    TEST_F(Objects3D, objects_free_their_own_copies_and_never_a_template)
    {
        // 1,000 cycles of every kind of shape; LSan reports copies left behind, ASan a template freed.
        Create();
        const float hull[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        qvPhysics::HCollisionShape3D shapes[] = {Box(1, 1, 1), Sphere(1), Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 2)),
                                                 Keep(qvPhysics::NewConvexHullShape3D(m_Context, hull, 4))};
        for (int i = 0; i < 1000; ++i)
        {
            physicstest::GameObject game_object;
            game_object.m_Transform.m_Scale = qvVMath::Vector3(i % 2 ? 1.0f : 2.0f);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = (qvPhysics::CollisionObjectType)(i % 4);
            data.m_Mass = data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
            data.m_Enabled = i % 3 != 0;
            qvPhysics::HCollisionObject3D object = qvPhysics::NewCollisionObject3D(m_World, data, shapes, 4);
            ASSERT_NE(object, nullptr);
            if (i % 5 == 0)
                qvPhysics::StepWorld3D(m_World, m_Recorder.Context());
            qvPhysics::DeleteCollisionObject3D(m_World, object);
        }
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
        EXPECT_FLOAT_EQ(((btBoxShape*)shapes[0])->getHalfExtentsWithMargin().getX(), 1.0f);
    }

    TEST_F(Objects3D, copies_are_of_the_same_size)
    {
        Create();
        const float hull[] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2};
        qvPhysics::HCollisionShape3D shapes[] = {Box(1, 2, 3), Sphere(1.5f), Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 2)),
                                                 Keep(qvPhysics::NewConvexHullShape3D(m_Context, hull, 4))};
        physicstest::GameObject game_object;
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 4));
        btCompoundShape* compound = Compound(object);
        for (int i = 0; i < 4; ++i)
        {
            const btCollisionShape* copy = compound->getChildShape(i);
            const btCollisionShape* original = (const btCollisionShape*)shapes[i];
            EXPECT_NE(copy, original);
            btVector3 min_a, max_a, min_b, max_b;
            copy->getAabb(btTransform::getIdentity(), min_a, max_a);
            original->getAabb(btTransform::getIdentity(), min_b, max_b);
            EXPECT_NEAR((max_a - max_b).length(), 0.0f, 1e-5f) << i;
            EXPECT_NEAR((min_a - min_b).length(), 0.0f, 1e-5f) << i;
        }
    }
}
