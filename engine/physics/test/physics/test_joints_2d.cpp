// 2D joints through the layer: settings in game units in and out, what can change after creation,
// and the checks of script-given settings.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <Box2D/Box2D.h>

#include "world_2d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;

    // Every test joins the same two bodies, a static one and a dynamic one. Pair has to run before
    // Connect, because it makes the world and both bodies.
    class Joints2D : public physicstest::World2DTest
    {
    protected:
        // The static body sits at the origin and the dynamic one 10 game units below it. Tests
        // that loop over scales call this again, and m_A and m_B then refer to the new bodies.
        void Pair(float scale)
        {
            Create(physicstest::Params2D(scale));
            m_A = Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 0, 0);
            m_B = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 0, -10);
        }

        // The anchors differ in both axis and length, (1, 0) on m_A and (0, 2) on m_B, so swapped
        // bodies or mixed-up coordinates show in the stored anchors.
        qvPhysics::HJoint Connect(qvPhysics::JointType type, const qvPhysics::ConnectJointParams& params)
        {
            return qvPhysics::CreateJoint2D(m_World, m_A, qvVMath::Point3(1, 0, 0), m_B, qvVMath::Point3(0, 2, 0), type,
                                            params);
        }

        qvPhysics::HCollisionObject2D m_A = 0;
        qvPhysics::HCollisionObject2D m_B = 0;
    };

    // Lengths and anchors are multiplied by the scale, while frequency and damping pass through as
    // they are. At 0.1, a length of 50 is stored as 5, and the anchors become 0.1 and 0.2.
    TEST_F(Joints2D, spring_and_fixed_lengths_are_stored_scaled)
    {
        Pair(0.1f);
        qvPhysics::ConnectJointParams params;
        params.collide_connected = true;
        params.m_SpringJointParams.length = 50.0f;
        params.m_SpringJointParams.frequency = 2.0f;
        params.m_SpringJointParams.damping = 0.5f;
        qvPhysics::HJoint spring = Connect(qvPhysics::JOINT_TYPE_SPRING, params);
        ASSERT_NE(spring, nullptr);
        // The handle is the Box2D joint itself, so the cast gives a view of the stored values that
        // does not go through the layer's own conversion back to game units.
        b2DistanceJoint* engine = (b2DistanceJoint*)spring;
        EXPECT_EQ(engine->GetType(), e_distanceJoint);
        EXPECT_FLOAT_EQ(engine->GetLength(), 5.0f);
        EXPECT_FLOAT_EQ(engine->GetLocalAnchorA().x, 0.1f);
        EXPECT_FLOAT_EQ(engine->GetLocalAnchorB().y, 0.2f);

        qvPhysics::ConnectJointParams read;
        ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, spring, qvPhysics::JOINT_TYPE_SPRING, read));
        EXPECT_TRUE(read.collide_connected);
        EXPECT_FLOAT_EQ(read.m_SpringJointParams.length, 50.0f);
        EXPECT_FLOAT_EQ(read.m_SpringJointParams.frequency, 2.0f);
        EXPECT_FLOAT_EQ(read.m_SpringJointParams.damping, 0.5f);

        // The joint is changed in place: engine still points at it and now reads 20 * 0.1 = 2.
        params.m_SpringJointParams.length = 20.0f;
        EXPECT_TRUE(qvPhysics::SetJointParams2D(m_World, spring, qvPhysics::JOINT_TYPE_SPRING, params));
        EXPECT_FLOAT_EQ(engine->GetLength(), 2.0f);

        // A fixed joint is a Box2D rope joint, which limits how far apart the anchors may be but
        // lets them come closer. Its one length is scaled as well, from 30 to 3.
        qvPhysics::ConnectJointParams rope;
        rope.m_FixedJointParams.max_length = 30.0f;
        qvPhysics::HJoint fixed = Connect(qvPhysics::JOINT_TYPE_FIXED, rope);
        EXPECT_EQ(((b2Joint*)fixed)->GetType(), e_ropeJoint);
        EXPECT_FLOAT_EQ(((b2RopeJoint*)fixed)->GetMaxLength(), 3.0f);
        rope.m_FixedJointParams.max_length = 40.0f;
        EXPECT_TRUE(qvPhysics::SetJointParams2D(m_World, fixed, qvPhysics::JOINT_TYPE_FIXED, rope));
        ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, fixed, qvPhysics::JOINT_TYPE_FIXED, read));
        EXPECT_FLOAT_EQ(read.m_FixedJointParams.max_length, 40.0f);
    }

    // The torque has to be converted with the scale, and reading 10 back at three scales shows
    // that the conversions in and out cancel. At scale 1 alone, a missing factor would go unseen.
    TEST_F(Joints2D, hinge_torque_reads_back_at_any_scale)
    {
        for (float scale : {0.1f, 0.5f, 1.0f})
        {
            Pair(scale);
            qvPhysics::ConnectJointParams params;
            params.m_HingeJointParams.max_motor_torque = 10.0f;
            params.m_HingeJointParams.motor_speed = 2.0f;
            params.m_HingeJointParams.lower_angle = -1.0f;
            params.m_HingeJointParams.upper_angle = 1.0f;
            params.m_HingeJointParams.enable_limit = true;
            params.m_HingeJointParams.enable_motor = true;
            qvPhysics::HJoint hinge = Connect(qvPhysics::JOINT_TYPE_HINGE, params);
            EXPECT_EQ(((b2Joint*)hinge)->GetType(), e_revoluteJoint);
            qvPhysics::ConnectJointParams read;
            ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, hinge, qvPhysics::JOINT_TYPE_HINGE, read));
            EXPECT_FLOAT_EQ(read.m_HingeJointParams.max_motor_torque, 10.0f) << scale;
            EXPECT_FLOAT_EQ(read.m_HingeJointParams.motor_speed, 2.0f);
            EXPECT_FLOAT_EQ(read.m_HingeJointParams.lower_angle, -1.0f);
            EXPECT_TRUE(read.m_HingeJointParams.enable_limit);
            EXPECT_TRUE(read.m_HingeJointParams.enable_motor);

            // Setting is checked as well as creating, because each must convert the torque. The
            // second read would still give 10 if the new value were not applied.
            params.m_HingeJointParams.max_motor_torque = 4.0f;
            params.m_HingeJointParams.enable_motor = false;
            ASSERT_TRUE(qvPhysics::SetJointParams2D(m_World, hinge, qvPhysics::JOINT_TYPE_HINGE, params));
            ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, hinge, qvPhysics::JOINT_TYPE_HINGE, read));
            EXPECT_FLOAT_EQ(read.m_HingeJointParams.max_motor_torque, 4.0f) << scale;
            EXPECT_FALSE(read.m_HingeJointParams.enable_motor);
        }
    }

    // The axis loses its z before it is normalised: (2, 0, 7) becomes (2, 0) and then (1, 0).
    // Normalising with the 7 still in it would leave x at about 0.27.
    TEST_F(Joints2D, slider_keeps_its_axis_normalised_and_limits_scaled)
    {
        Pair(0.5f);
        qvPhysics::ConnectJointParams params;
        // A reference into params, so the assignments below fill the record that Connect receives.
        auto& slider = params.m_SliderJointParams;
        slider.local_axis_a[0] = 2.0f;
        slider.local_axis_a[2] = 7.0f;
        slider.enable_limit = true;
        slider.lower_translation = -4.0f;
        slider.upper_translation = 6.0f;
        slider.max_motor_force = 8.0f;
        slider.motor_speed = 3.0f;
        qvPhysics::HJoint joint = Connect(qvPhysics::JOINT_TYPE_SLIDER, params);
        // Box2D's own value, -4 * 0.5 = -2. The reads below return to game units.
        EXPECT_FLOAT_EQ(((b2PrismaticJoint*)joint)->GetLowerLimit(), -2.0f);
        qvPhysics::ConnectJointParams read;
        ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, joint, qvPhysics::JOINT_TYPE_SLIDER, read));
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.local_axis_a[0], 1.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.local_axis_a[1], 0.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.local_axis_a[2], 0.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.lower_translation, -4.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.upper_translation, 6.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.max_motor_force, 8.0f);
        EXPECT_FLOAT_EQ(read.m_SliderJointParams.motor_speed, 3.0f);
        EXPECT_TRUE(read.m_SliderJointParams.enable_limit);
    }

    TEST_F(Joints2D, weld_reference_angle_is_fixed_at_creation)
    {
        Pair(1.0f);
        qvPhysics::ConnectJointParams params;
        params.m_WeldJointParams.reference_angle = 0.5f;
        params.m_WeldJointParams.frequency = 3.0f;
        qvPhysics::HJoint weld = Connect(qvPhysics::JOINT_TYPE_WELD, params);
        params.m_WeldJointParams.reference_angle = 1.5f;
        params.m_WeldJointParams.frequency = 4.0f;
        params.m_WeldJointParams.damping = 0.25f;
        // The call succeeds although the new reference angle of 1.5 is not taken up; frequency and
        // damping are. A caller cannot tell from the result that the angle stayed at 0.5.
        ASSERT_TRUE(qvPhysics::SetJointParams2D(m_World, weld, qvPhysics::JOINT_TYPE_WELD, params));
        qvPhysics::ConnectJointParams read;
        ASSERT_TRUE(qvPhysics::GetJointParams2D(m_World, weld, qvPhysics::JOINT_TYPE_WELD, read));
        EXPECT_FLOAT_EQ(read.m_WeldJointParams.reference_angle, 0.5f);
        EXPECT_FLOAT_EQ(read.m_WeldJointParams.frequency, 4.0f);
        EXPECT_FLOAT_EQ(read.m_WeldJointParams.damping, 0.25f);
    }

    // An unknown type gives null or false and no log line, so callers must look at the result. The
    // joint used for the read and the write is a real one, which leaves the type as the sole
    // reason to refuse.
    TEST_F(Joints2D, unknown_types_are_refused_quietly)
    {
        Pair(1.0f);
        qvPhysics::ConnectJointParams params;
        params.m_SpringJointParams.length = 3.0f;
        qvPhysics::HJoint joint = Connect(qvPhysics::JOINT_TYPE_SPRING, params);
        qvPhysics::JointType seven = (qvPhysics::JointType)7;
        EXPECT_EQ(Connect(seven, params), nullptr);

        qvPhysics::ConnectJointParams read;
        // Filling the record with a fixed byte makes any write visible, even one that stores a
        // default value. The cast to void* tells the compiler that overwriting the object's raw
        // bytes is intended.
        memset((void*)&read, 0x5a, sizeof(read));
        qvPhysics::ConnectJointParams untouched = read;
        EXPECT_FALSE(qvPhysics::GetJointParams2D(m_World, joint, seven, read));
        EXPECT_EQ(memcmp(&read, &untouched, sizeof(read)), 0);
        EXPECT_FALSE(qvPhysics::SetJointParams2D(m_World, joint, seven, params));
        EXPECT_TRUE(m_Log.Lines().empty());
    }

    // Mass 1 under a gravity of 10 needs an upward force of 10, whatever the scale. The positive y
    // is the pull on m_B, the hanging body.
    TEST_F(Joints2D, reaction_force_and_torque_come_back_in_game_units)
    {
        // A body of mass 1 hanging from a rope: the rope holds its weight.
        for (float scale : {0.5f, 1.0f})
        {
            Pair(scale);
            qvPhysics::ConnectJointParams params;
            params.m_FixedJointParams.max_length = 8.0f;
            // Made without Connect, because both anchors must be at the body centres: the pull
            // then passes straight through them and causes no torque. The body starts 10 below
            // with a rope of 8, so the rope is taut from the start.
            qvPhysics::HJoint joint = qvPhysics::CreateJoint2D(m_World, m_A, qvVMath::Point3(), m_B, qvVMath::Point3(),
                                                               qvPhysics::JOINT_TYPE_FIXED, params);
            // The many steps let the body come to rest. While it is still being pulled in, the
            // rope carries more or less than the weight, and the tolerance of 0.5 allows for what
            // movement remains.
            Step(m_Recorder.Context(), 120);
            qvVMath::Vector3 force;
            // Starts at 1 so that the zero checked below must have been written by the call.
            float torque = 1.0f;
            // The 60 is the inverse of the time step. Box2D keeps the impulse of the last step and
            // multiplies it by this value to get a force.
            EXPECT_TRUE(qvPhysics::GetJointReactionForce2D(m_World, joint, force, 60.0f));
            EXPECT_TRUE(qvPhysics::GetJointReactionTorque2D(m_World, joint, torque, 60.0f));
            EXPECT_NEAR(force.y, 10.0f, 0.5f) << scale;
            EXPECT_EQ(force.z, 0.0f);
            EXPECT_EQ(torque, 0.0f);
            // The count of 0 confirms that the joint has left the Box2D world itself, not merely
            // that the layer has dropped its handle.
            qvPhysics::DeleteJoint2D(m_World, joint);
            EXPECT_EQ(m_World->m_World.GetJointCount(), 0);
        }
    }
}
