// Each joint kind against the physics it promises (periods, lengths, axes, bounds), and the
// thresholds and setters its definition fixes. World: gravity -10, 60 Hz, 10 and 10 iterations.

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include <Box2D/Box2D.h>

#include "joint_rig.h"

using qvBox2DTest::AddBody;
using qvBox2DTest::Exposed;
using qvBox2DTest::SolverArrays;

namespace
{
    const float kDt = 1.0f / 60.0f;
    const float kPi = 3.14159265358979f;

    struct Scene
    {
        Scene() : m_World(b2Vec2(0.0f, -10.0f))
        {
            m_Box.SetAsBox(0.5f, 0.5f);
            m_Ball.m_radius = 0.05f;
            m_Ground = AddBody(&m_World, b2_staticBody, nullptr, 0.0f, 0.0f);
        }

        void Step(int count = 1)
        {
            for (int i = 0; i < count; ++i)
                m_World.Step(kDt, 10, 10);
        }

        b2PolygonShape m_Box;
        b2CircleShape m_Ball;
        b2World m_World;
        b2Body* m_Ground;
    };

    // The times (in steps) at which value changes sign from negative to positive.
    struct Crossings
    {
        void Add(float value)
        {
            if (m_Last < 0.0f && value >= 0.0f)
                m_Steps.push_back(m_Count);
            m_Last = value;
            ++m_Count;
        }
        // The mean period in seconds over the recorded crossings.
        float Period() const
        {
            return (float)(m_Steps.back() - m_Steps.front()) / (float)(m_Steps.size() - 1) * kDt;
        }
        float m_Last = 0.0f;
        int m_Count = 0;
        std::vector<int> m_Steps;
    };

    float Bits(uint32 bits)
    {
        float x;
        memcpy(&x, &bits, sizeof(x));
        return x;
    }
}

// A small bob on a hinge swings with the pendulum's period 2 pi sqrt(L / g), within 2 %.
TEST(Box2DRevoluteJoint, a_small_pendulum_swings_with_the_pendulum_period)
{
    Scene s;
    const float length = 2.0f;
    const float angle = 0.1f;
    b2Body* bob = AddBody(&s.m_World, b2_dynamicBody, &s.m_Ball, length * sinf(angle), 10.0f - length * cosf(angle));
    b2RevoluteJointDef def;
    def.Initialize(s.m_Ground, bob, b2Vec2(0.0f, 10.0f));
    s.m_World.CreateJoint(&def);

    Crossings crossings;
    for (int i = 0; i < 600; ++i)
    {
        s.Step();
        crossings.Add(bob->GetLinearVelocity().x);
    }
    ASSERT_GE(crossings.m_Steps.size(), 3u);
    float expected = 2.0f * kPi * sqrtf(length / 10.0f);
    EXPECT_NEAR(crossings.Period(), expected, 0.02f * expected);
    // The pivot holds.
    b2Vec2 anchor = bob->GetPosition() - b2Vec2(0.0f, 10.0f);
    EXPECT_NEAR(anchor.Length(), length, 2.0f * b2_linearSlop);
}

// Limits closer than twice the angular slop (0x3D8EFA36) act as one angle: the motor is skipped,
// and the position pass turns towards the lower angle by at most the angular correction
// (0x3E0EFA36) at a time.
TEST(Box2DRevoluteJoint, near_limits_act_as_one_angle_corrected_a_bounded_step_at_a_time)
{
    EXPECT_EQ(2.0f * b2_angularSlop, Bits(0x3D8EFA36));
    EXPECT_EQ(b2_maxAngularCorrection, Bits(0x3E0EFA36));

    Scene s;
    b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 3.0f);
    struct Case
    {
        float m_Width;
        b2LimitState m_State;
    };
    for (Case c : {Case{nextafterf(2.0f * b2_angularSlop, 0.0f), e_equalLimits},
                   Case{2.0f * b2_angularSlop, e_atUpperLimit}})
    {
        b2RevoluteJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 3.0f));
        def.enableLimit = true;
        def.lowerAngle = 0.0f;
        def.upperAngle = c.m_Width;
        def.enableMotor = true;
        def.motorSpeed = 5.0f;
        def.maxMotorTorque = 1000.0f;
        Exposed<b2RevoluteJoint, b2RevoluteJointDef> joint(&def);
        // The joint angle 1, far above the limits.
        body->SetTransform(body->GetPosition(), 1.0f);
        SolverArrays arrays({s.m_Ground, body});
        joint.InitVelocityConstraints(arrays.m_Data);
        joint.SolveVelocityConstraints(arrays.m_Data);
        body->SetTransform(body->GetPosition(), 0.0f);
        if (c.m_State == e_equalLimits)
        {
            EXPECT_EQ(joint.GetMotorTorque(1.0f), 0.0f);
            float before = arrays.m_Positions[1].a;
            joint.SolvePositionConstraints(arrays.m_Data);
            EXPECT_NEAR(arrays.m_Positions[1].a - before, -b2_maxAngularCorrection, 1e-6f);
        }
        else
        {
            EXPECT_NE(joint.GetMotorTorque(1.0f), 0.0f);
        }
    }
}

// At the lower limit the limit impulse only pushes: a body bouncing on its lower limit never sees a
// negative limit torque.
TEST(Box2DRevoluteJoint, the_lower_limit_impulse_never_goes_negative)
{
    Scene s;
    b2Body* arm = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 1.0f, 3.0f);
    b2RevoluteJointDef def;
    def.Initialize(s.m_Ground, arm, b2Vec2(0.0f, 3.0f));
    def.enableLimit = true;
    def.lowerAngle = -0.5f;
    def.upperAngle = 3.0f;
    b2RevoluteJoint* joint = (b2RevoluteJoint*)s.m_World.CreateJoint(&def);
    arm->SetAngularVelocity(2.0f);
    bool pushed = false;
    for (int i = 0; i < 240; ++i)
    {
        s.Step();
        float torque = joint->GetReactionTorque(60.0f);
        EXPECT_GE(torque, 0.0f) << "step " << i;
        pushed = pushed || torque > 0.0f;
        EXPECT_GE(joint->GetJointAngle(), -0.5f - 2.0f * b2_angularSlop);
    }
    EXPECT_TRUE(pushed);

    // Resting on the limit: the same limits keep its impulse, new ones drop it.
    float torque = joint->GetReactionTorque(60.0f);
    ASSERT_GT(torque, 0.0f);
    joint->SetLimits(-0.5f, 3.0f);
    EXPECT_EQ(joint->GetReactionTorque(60.0f), torque);
    joint->SetLimits(-0.6f, 3.0f);
    EXPECT_EQ(joint->GetReactionTorque(60.0f), 0.0f);
}

// The limit setters act only on a change (waking both bodies and dropping the limit impulse); the
// motor setters always wake both. The reaction torque is the limit's alone.
TEST(Box2DRevoluteJoint, setters_wake_as_documented_and_the_torque_is_the_limits)
{
    Scene s;
    b2Body* a = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 3.0f);
    b2Body* b = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 1.0f, 3.0f);
    b2RevoluteJointDef def;
    def.Initialize(a, b, b2Vec2(0.5f, 3.0f));
    def.enableLimit = true;
    def.lowerAngle = -0.2f;
    def.upperAngle = 0.2f;
    b2RevoluteJoint* joint = (b2RevoluteJoint*)s.m_World.CreateJoint(&def);

    auto asleep = [&] {
        a->SetAwake(false);
        b->SetAwake(false);
    };
    asleep();
    joint->SetLimits(-0.2f, 0.2f);
    joint->EnableLimit(true);
    EXPECT_FALSE(a->IsAwake() || b->IsAwake());
    joint->SetLimits(-0.3f, 0.2f);
    EXPECT_TRUE(a->IsAwake() && b->IsAwake());
    asleep();
    joint->EnableLimit(false);
    EXPECT_TRUE(a->IsAwake() && b->IsAwake());
    for (auto set : {+[](b2RevoluteJoint* j) { j->EnableMotor(false); },
                     +[](b2RevoluteJoint* j) { j->SetMotorSpeed(j->GetMotorSpeed()); },
                     +[](b2RevoluteJoint* j) { j->SetMaxMotorTorque(j->GetMaxMotorTorque()); }})
    {
        asleep();
        set(joint);
        EXPECT_TRUE(a->IsAwake() && b->IsAwake());
    }

    // A motor without a limit: the motor torque is there, the reaction torque is 0.
    Scene m;
    b2Body* wheel = AddBody(&m.m_World, b2_dynamicBody, &m.m_Box, 0.0f, 3.0f);
    b2RevoluteJointDef motor;
    motor.Initialize(m.m_Ground, wheel, b2Vec2(0.0f, 3.0f));
    motor.enableMotor = true;
    motor.motorSpeed = 10.0f;
    motor.maxMotorTorque = 0.5f;
    b2RevoluteJoint* driven = (b2RevoluteJoint*)m.m_World.CreateJoint(&motor);
    m.Step(10);
    EXPECT_NEAR(driven->GetMotorTorque(60.0f), 0.5f, 1e-4f);
    EXPECT_EQ(driven->GetReactionTorque(60.0f), 0.0f);
    EXPECT_GT(wheel->GetAngularVelocity(), 0.0f);
}

// A slider keeps its body on its axis and at its angle; near limits (closer than 0x3C23D70A) act as
// one translation corrected by at most b2_maxLinearCorrection at a time; a zero axis leaves only the
// angle row.
TEST(Box2DPrismaticJoint, a_slider_stays_on_its_axis_and_near_limits_act_as_one)
{
    EXPECT_EQ(2.0f * b2_linearSlop, Bits(0x3C23D70A));
    {
        Scene s;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 5.0f);
        b2PrismaticJointDef def;
        b2Vec2 axis(1.0f, 1.0f);
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 5.0f), axis);
        b2PrismaticJoint* joint = (b2PrismaticJoint*)s.m_World.CreateJoint(&def);
        body->SetAngularVelocity(3.0f);
        s.Step(60);
        // Slid down the diagonal.
        EXPECT_LT(joint->GetJointTranslation(), -1.0f);
        b2Vec2 d = body->GetPosition() - b2Vec2(0.0f, 5.0f);
        EXPECT_NEAR(d.x, d.y, 2.0f * b2_linearSlop);
        EXPECT_NEAR(body->GetAngle(), 0.0f, b2_angularSlop);
    }
    {
        Scene s;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 5.0f);
        b2PrismaticJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 5.0f), b2Vec2(1.0f, 0.0f));
        def.enableLimit = true;
        def.lowerTranslation = 0.0f;
        def.upperTranslation = nextafterf(2.0f * b2_linearSlop, 0.0f);
        Exposed<b2PrismaticJoint, b2PrismaticJointDef> joint(&def);
        // Translated by 1, far beyond the limits.
        body->SetTransform(b2Vec2(1.0f, 5.0f), 0.0f);
        SolverArrays arrays({s.m_Ground, body});
        joint.InitVelocityConstraints(arrays.m_Data);
        float before = arrays.m_Positions[1].c.x;
        joint.SolvePositionConstraints(arrays.m_Data);
        EXPECT_NEAR(arrays.m_Positions[1].c.x - before, -b2_maxLinearCorrection, 1e-6f);
    }
    {
        // A zero axis: the body falls freely but keeps its angle.
        Scene s;
        Scene free;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 5.0f);
        b2Body* loose = AddBody(&free.m_World, b2_dynamicBody, &free.m_Box, 0.0f, 5.0f);
        b2PrismaticJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 5.0f), b2Vec2(0.0f, 0.0f));
        s.m_World.CreateJoint(&def);
        body->SetAngularVelocity(2.0f);
        loose->SetAngularVelocity(2.0f);
        s.Step(30);
        free.Step(30);
        EXPECT_NEAR(body->GetPosition().y, loose->GetPosition().y, 1e-5f);
        EXPECT_NEAR(body->GetAngle(), 0.0f, b2_angularSlop);
        EXPECT_GT(loose->GetAngle(), 0.9f);
    }
}

// Frequency 0: a rod whose position pass reports success below b2_linearSlop. 2 Hz: a spring
// that oscillates near 2 Hz and gets no position correction. Coincident anchors: no impulse.
TEST(Box2DDistanceJoint, a_rod_holds_a_spring_oscillates_and_coincident_anchors_do_nothing)
{
    {
        Scene s;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 0.0f);
        b2DistanceJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 3.0f), b2Vec2(0.0f, 0.0f));
        for (float error : {0.0049f, 0.0051f})
        {
            def.length = 3.0f - error;
            Exposed<b2DistanceJoint, b2DistanceJointDef> rod(&def);
            SolverArrays arrays({s.m_Ground, body});
            rod.InitVelocityConstraints(arrays.m_Data);
            EXPECT_EQ(rod.SolvePositionConstraints(arrays.m_Data), error < b2_linearSlop) << error;
        }
        def.length = 2.0f;
        def.frequencyHz = 2.0f;
        Exposed<b2DistanceJoint, b2DistanceJointDef> spring(&def);
        SolverArrays arrays({s.m_Ground, body});
        spring.InitVelocityConstraints(arrays.m_Data);
        EXPECT_TRUE(spring.SolvePositionConstraints(arrays.m_Data));
        EXPECT_EQ(arrays.m_Positions[1].c, body->GetWorldCenter());
    }
    {
        // Without gravity, a body on an undamped 2 Hz spring pulled 0.5 from rest length.
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        b2World world(b2Vec2(0.0f, 0.0f));
        b2Body* anchor = AddBody(&world, b2_staticBody, nullptr, 0.0f, 0.0f);
        b2Body* body = AddBody(&world, b2_dynamicBody, &box, 2.5f, 0.0f);
        b2DistanceJointDef def;
        def.Initialize(anchor, body, b2Vec2(0.0f, 0.0f), b2Vec2(2.5f, 0.0f));
        def.length = 2.0f;
        def.frequencyHz = 2.0f;
        world.CreateJoint(&def);
        Crossings crossings;
        for (int i = 0; i < 180; ++i)
        {
            world.Step(kDt, 10, 10);
            crossings.Add(body->GetLinearVelocity().x);
        }
        ASSERT_GE(crossings.m_Steps.size(), 3u);
        EXPECT_NEAR(1.0f / crossings.Period(), 2.0f, 0.1f);
    }
    {
        Scene s;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 3.0f);
        b2DistanceJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 3.0f), b2Vec2(0.004f, 3.0f));
        b2Joint* joint = s.m_World.CreateJoint(&def);
        s.Step();
        EXPECT_EQ(joint->GetReactionForce(60.0f), b2Vec2(0.0f, 0.0f));
        EXPECT_FLOAT_EQ(body->GetLinearVelocity().y, -10.0f * kDt);
    }
}

// A rope only pulls, and a fast swing never stretches it beyond its length and a few slops; a
// slack rope lets the bodies come together.
TEST(Box2DRopeJoint, a_rope_never_pushes_and_never_stretches_past_its_length)
{
    Scene s;
    b2Body* bob = AddBody(&s.m_World, b2_dynamicBody, &s.m_Ball, 3.0f, 10.0f);
    b2RopeJointDef def;
    def.bodyA = s.m_Ground;
    def.bodyB = bob;
    def.localAnchorA.Set(0.0f, 10.0f);
    def.localAnchorB.Set(0.0f, 0.0f);
    def.maxLength = 3.0f;
    b2RopeJoint* rope = (b2RopeJoint*)s.m_World.CreateJoint(&def);
    bob->SetLinearVelocity(b2Vec2(0.0f, -20.0f));
    bool taut = false;
    for (int i = 0; i < 300; ++i)
    {
        s.Step();
        b2Vec2 u = rope->GetAnchorB() - rope->GetAnchorA();
        float length = u.Length();
        EXPECT_LE(length, 3.0f + 3.0f * b2_linearSlop) << "step " << i;
        EXPECT_LE(b2Dot(rope->GetReactionForce(60.0f), u), 0.0f) << "step " << i;
        taut = taut || rope->GetLimitState() == e_atUpperLimit;
    }
    EXPECT_TRUE(taut);

    // Slack: the bob rises towards the anchor unhindered.
    bob->SetTransform(b2Vec2(0.0f, 8.0f), 0.0f);
    bob->SetLinearVelocity(b2Vec2(0.0f, 5.0f));
    s.Step();
    EXPECT_EQ(rope->GetReactionForce(60.0f), b2Vec2(0.0f, 0.0f));
    EXPECT_NEAR(bob->GetLinearVelocity().y, 5.0f - 10.0f * kDt, 1e-5f);
}

// A rigid weld holds a cantilever in place; a soft weld lets it swing in angle while the anchors
// stay together.
TEST(Box2DWeldJoint, rigid_welds_hold_and_soft_welds_swing_in_angle_only)
{
    b2PolygonShape beam;
    beam.SetAsBox(1.0f, 0.1f);
    for (float hz : {0.0f, 2.0f})
    {
        Scene s;
        b2Body* body = AddBody(&s.m_World, b2_dynamicBody, &beam, 1.0f, 5.0f);
        b2WeldJointDef def;
        def.Initialize(s.m_Ground, body, b2Vec2(0.0f, 5.0f));
        def.frequencyHz = hz;
        def.dampingRatio = 0.0f;
        b2WeldJoint* weld = (b2WeldJoint*)s.m_World.CreateJoint(&def);
        float lowest = 0.0f;
        Crossings crossings;
        for (int i = 0; i < 120; ++i)
        {
            s.Step();
            EXPECT_LE((weld->GetAnchorB() - weld->GetAnchorA()).Length(), 2.0f * b2_linearSlop) << "hz " << hz;
            lowest = fminf(lowest, body->GetAngle());
            crossings.Add(body->GetAngularVelocity());
        }
        if (hz == 0.0f)
        {
            EXPECT_GT(lowest, -2.0f * b2_angularSlop);
        }
        else
        {
            EXPECT_LT(lowest, -0.05f);
            EXPECT_GE(crossings.m_Steps.size(), 2u);
        }
    }
}

// Frequency 0: the wheel slides freely along its axis (here straight down, as in free fall); only
// the perpendicular offset is held. The axis is kept as given, not normalised (callers pass unit
// vectors): its length scales what it measures.
TEST(Box2DWheelJoint, without_a_spring_the_wheel_slides_freely_along_its_axis)
{
    Scene s;
    Scene free;
    b2Body* wheel = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 5.0f);
    b2Body* loose = AddBody(&free.m_World, b2_dynamicBody, &free.m_Box, 0.0f, 5.0f);
    b2WheelJointDef def;
    def.Initialize(s.m_Ground, wheel, b2Vec2(0.0f, 5.0f), b2Vec2(0.0f, 1.0f));
    def.frequencyHz = 0.0f;
    b2WheelJoint* joint = (b2WheelJoint*)s.m_World.CreateJoint(&def);
    wheel->SetLinearVelocity(b2Vec2(3.0f, 0.0f));
    s.Step(30);
    free.Step(30);
    EXPECT_NEAR(wheel->GetPosition().y, loose->GetPosition().y, 1e-5f);
    EXPECT_NEAR(wheel->GetPosition().x, 0.0f, b2_linearSlop);
    EXPECT_NEAR(joint->GetJointTranslation(), wheel->GetPosition().y - 5.0f, 1e-4f);

    b2WheelJointDef longer;
    longer.Initialize(s.m_Ground, loose, b2Vec2(0.0f, 5.0f), b2Vec2(0.0f, 2.0f));
    longer.localAnchorB.SetZero();
    Exposed<b2WheelJoint, b2WheelJointDef> unnormalised(&longer);
    EXPECT_EQ(unnormalised.GetLocalAxisA(), b2Vec2(0.0f, 2.0f));
    EXPECT_NEAR(unnormalised.GetJointTranslation(), 2.0f * (loose->GetPosition().y - 5.0f), 1e-4f);
}

// A pulley keeps lengthA + ratio x lengthB; a side whose anchor is within 0x3D4CCCCC (ten linear
// slops in single precision, one ulp below 0.05f) of its ground point has no direction, and the
// joint acts through the other side only.
TEST(Box2DPulleyJoint, the_rope_sum_holds_and_a_side_at_its_ground_point_drops_out)
{
    {
        Scene s;
        b2Body* a = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, -2.0f, 3.0f, 1.0f);
        b2Body* b = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 2.0f, 3.0f, 3.0f);
        b2PulleyJointDef def;
        def.Initialize(a, b, b2Vec2(-2.0f, 8.0f), b2Vec2(2.0f, 8.0f), b2Vec2(-2.0f, 3.5f), b2Vec2(2.0f, 3.5f), 2.0f);
        b2PulleyJoint* pulley = (b2PulleyJoint*)s.m_World.CreateJoint(&def);
        float constant = pulley->GetLengthA() + 2.0f * pulley->GetLengthB();
        s.Step(60);
        EXPECT_NEAR(pulley->GetLengthA() + 2.0f * pulley->GetLengthB(), constant, 2.0f * b2_linearSlop);
        // The heavy side went down, pulling the light one up twice as far.
        EXPECT_GT(a->GetPosition().y, 3.5f);
    }
    EXPECT_EQ(10.0f * b2_linearSlop, Bits(0x3D4CCCCC));
    for (uint32 bits : {0x3D4CCCCCu, 0x3D4CCCCDu})
    {
        Scene s;
        float d = Bits(bits);
        // Body A's anchor at the origin, its ground point straight above it: the side's length is d
        // exactly.
        b2Body* a = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 0.0f, 0.0f);
        b2Body* b = AddBody(&s.m_World, b2_dynamicBody, &s.m_Box, 2.0f, 3.0f);
        b2PulleyJointDef def;
        def.Initialize(a, b, b2Vec2(0.0f, d), b2Vec2(2.0f, 8.0f), b2Vec2(0.0f, 0.0f), b2Vec2(2.0f, 3.0f), 1.0f);
        Exposed<b2PulleyJoint, b2PulleyJointDef> pulley(&def);
        SolverArrays arrays({a, b});
        arrays.m_Velocities[0].v.Set(0.0f, -1.0f);
        arrays.m_Velocities[1].v.Set(0.0f, -1.0f);
        pulley.InitVelocityConstraints(arrays.m_Data);
        pulley.SolveVelocityConstraints(arrays.m_Data);
        bool sideA = arrays.m_Velocities[0].v.y != -1.0f;
        EXPECT_EQ(sideA, bits == 0x3D4CCCCDu) << "anchor " << d << " from its ground point";
        EXPECT_NE(arrays.m_Velocities[1].v.y, -1.0f);
    }
}

// Gears: two hinged wheels at ratio 1 turn opposite ways (angle1 + angle2 constant); a rack and
// pinion keeps angle + ratio x translation; SetRatio keeps the constant of the old ratio.
TEST(Box2DGearJoint, gears_couple_their_joints_by_the_ratio)
{
    b2CircleShape disc;
    disc.m_radius = 1.0f;
    b2PolygonShape bar;
    bar.SetAsBox(2.0f, 0.2f);
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* ground = AddBody(&world, b2_staticBody, nullptr, 0.0f, 0.0f);
    b2Body* wheel1 = AddBody(&world, b2_dynamicBody, &disc, -3.0f, 0.0f);
    b2Body* wheel2 = AddBody(&world, b2_dynamicBody, &disc, 3.0f, 0.0f);
    b2Body* rack = AddBody(&world, b2_dynamicBody, &bar, 0.0f, -5.0f);

    b2RevoluteJointDef hinge;
    hinge.Initialize(ground, wheel1, wheel1->GetPosition());
    b2Joint* hinge1 = world.CreateJoint(&hinge);
    hinge.Initialize(ground, wheel2, wheel2->GetPosition());
    b2Joint* hinge2 = world.CreateJoint(&hinge);
    b2PrismaticJointDef slide;
    slide.Initialize(ground, rack, rack->GetPosition(), b2Vec2(1.0f, 0.0f));
    b2Joint* slider = world.CreateJoint(&slide);

    b2GearJointDef def;
    def.bodyA = wheel1;
    def.bodyB = wheel2;
    def.joint1 = hinge1;
    def.joint2 = hinge2;
    def.ratio = 1.0f;
    world.CreateJoint(&def);
    def.bodyB = rack;
    def.joint2 = slider;
    def.ratio = 0.5f;
    b2GearJoint* pinion = (b2GearJoint*)world.CreateJoint(&def);

    wheel1->SetAngularVelocity(2.0f);
    for (int i = 0; i < 60; ++i)
        world.Step(kDt, 10, 10);
    float a1 = wheel1->GetAngle(), a2 = wheel2->GetAngle();
    float x = ((b2PrismaticJoint*)slider)->GetJointTranslation();
    EXPECT_GT(a1, 0.3f);
    EXPECT_NEAR(a1 + a2, 0.0f, 1e-3f);
    EXPECT_NEAR(a1 + 0.5f * x, 0.0f, 1e-3f);

    // The constant stays that of ratio 0.5: the rack jumps to where a1 + 2 x = 0 - not a1 + 2 x =
    // a1 + 0.5 x.
    pinion->SetRatio(2.0f);
    EXPECT_EQ(pinion->GetRatio(), 2.0f);
    for (int i = 0; i < 60; ++i)
        world.Step(kDt, 10, 10);
    a1 = wheel1->GetAngle();
    x = ((b2PrismaticJoint*)slider)->GetJointTranslation();
    EXPECT_NEAR(a1 + 2.0f * x, 0.0f, 1e-2f);
}

// The mouse joint's accumulated impulse stays within dt x maxForce; it damps body B's rotation by
// 0.98 a step (alone when maxForce is 0); moving the target wakes body B, other setters do not.
TEST(Box2DMouseJoint, a_mouse_drag_is_bounded_damps_rotation_and_wakes_on_a_new_target)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* ground = AddBody(&world, b2_staticBody, nullptr, 0.0f, 0.0f);
    b2Body* body = AddBody(&world, b2_dynamicBody, &box, 0.0f, 0.0f);
    b2MouseJointDef def;
    def.bodyA = ground;
    def.bodyB = body;
    def.target.Set(0.25f, 0.0f);
    def.maxForce = 0.0f;
    b2MouseJoint* mouse = (b2MouseJoint*)world.CreateJoint(&def);
    body->SetAngularVelocity(1.0f);
    float w = 1.0f;
    for (int i = 0; i < 5; ++i)
    {
        world.Step(kDt, 10, 10);
        w *= Bits(0x3F7AE148);
        EXPECT_EQ(body->GetAngularVelocity(), w);
        EXPECT_EQ(body->GetLinearVelocity(), b2Vec2(0.0f, 0.0f));
    }

    mouse->SetMaxForce(20.0f);
    mouse->SetTarget(b2Vec2(50.0f, 0.0f));
    for (int i = 0; i < 60; ++i)
    {
        world.Step(kDt, 10, 10);
        EXPECT_LE(mouse->GetReactionForce(60.0f).Length(), 20.0f * 1.0001f);
    }
    EXPECT_NEAR(mouse->GetReactionForce(60.0f).Length(), 20.0f, 1e-3f);
    EXPECT_EQ(mouse->GetReactionTorque(60.0f), 0.0f);
    EXPECT_EQ(mouse->GetAnchorA(), b2Vec2(50.0f, 0.0f));

    body->SetAwake(false);
    mouse->SetMaxForce(10.0f);
    mouse->SetFrequency(3.0f);
    mouse->SetDampingRatio(0.5f);
    EXPECT_FALSE(body->IsAwake());
    mouse->SetTarget(b2Vec2(0.0f, 0.0f));
    EXPECT_TRUE(body->IsAwake());
}

// The friction joint slows a sliding, spinning pair by at most maxForce and maxTorque, and solves
// its angular row before its linear rows: after one iteration with room to spare the anchor point
// is at rest, while the rotation the linear rows put back remains.
TEST(Box2DFrictionJoint, friction_is_bounded_and_solves_the_angular_row_first)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* ground = AddBody(&world, b2_staticBody, nullptr, 0.0f, 0.0f);
    b2Body* body = AddBody(&world, b2_dynamicBody, &box, 0.0f, 0.0f);
    {
        b2FrictionJointDef def;
        def.Initialize(ground, body, b2Vec2(0.0f, 0.0f));
        def.maxForce = 2.0f;
        def.maxTorque = 0.5f;
        b2FrictionJoint* joint = (b2FrictionJoint*)world.CreateJoint(&def);
        body->SetLinearVelocity(b2Vec2(5.0f, 0.0f));
        body->SetAngularVelocity(4.0f);
        for (int i = 0; i < 30; ++i)
        {
            world.Step(kDt, 10, 10);
            EXPECT_LE(joint->GetReactionForce(60.0f).Length(), 2.0f * 1.0001f);
            EXPECT_LE(fabsf(joint->GetReactionTorque(60.0f)), 0.5f * 1.0001f);
        }
        // Slowed by the bounded force and torque: 2 N on a mass of 1 for half a second, 0.5 N m.
        EXPECT_NEAR(body->GetLinearVelocity().x, 5.0f - 2.0f * 0.5f, 1e-3f);
        EXPECT_NEAR(body->GetAngularVelocity(), 4.0f - 0.5f * 0.5f / body->GetInertia(), 1e-3f);
        world.DestroyJoint(joint);
    }

    b2FrictionJointDef def;
    def.Initialize(ground, body, b2Vec2(0.5f, 0.0f));
    def.maxForce = 1000.0f;
    def.maxTorque = 1000.0f;
    Exposed<b2FrictionJoint, b2FrictionJointDef> joint(&def);
    body->SetLinearVelocity(b2Vec2(1.0f, 2.0f));
    body->SetAngularVelocity(3.0f);
    SolverArrays arrays({ground, body});
    arrays.m_Data.step.warmStarting = false;
    joint.InitVelocityConstraints(arrays.m_Data);
    joint.SolveVelocityConstraints(arrays.m_Data);
    b2Vec2 r = b2Vec2(0.5f, 0.0f) - body->GetWorldCenter();
    b2Vec2 point = arrays.m_Velocities[1].v + b2Cross(arrays.m_Velocities[1].w, r);
    EXPECT_NEAR(point.Length(), 0.0f, 1e-5f);
    EXPECT_GT(fabsf(arrays.m_Velocities[1].w), 0.1f);
}
