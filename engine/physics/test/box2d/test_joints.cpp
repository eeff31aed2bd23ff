// Joints in the world: creation and destruction of every kind, the edges and lists, the destruction
// listener, the no-collide rule, joints in islands (their place between the contact phases, warm
// starting, inactive bodies), gear joints that go with the joints they couple, the dump, debug
// drawing, the heap in a steady step, and the preconditions that stay assertions.

#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include <Box2D/Box2D.h>
#include <qvtest/heap_count.h>

#include "contact_steps.h"
#include "joint_rig.h"

using qvBox2DTest::AddBody;
using qvBox2DTest::Exposed;
using qvBox2DTest::SolverArrays;
using qvBox2DTest::StepContacts;

namespace
{
    const float kDt = 1.0f / 60.0f;

    // A static ground at the origin and two dynamic boxes at (-2, 3) and (2, 3), in a world of
    // gravity -10. The shapes are made before the world, so they outlive it.
    struct JointWorld
    {
        JointWorld() : m_World(b2Vec2(0.0f, -10.0f))
        {
            m_Box.SetAsBox(0.5f, 0.5f);
            m_Ground = AddBody(&m_World, b2_staticBody, nullptr, 0.0f, 0.0f);
            m_A = AddBody(&m_World, b2_dynamicBody, &m_Box, -2.0f, 3.0f);
            m_B = AddBody(&m_World, b2_dynamicBody, &m_Box, 2.0f, 3.0f);
        }

        void Step(int count = 1)
        {
            for (int i = 0; i < count; ++i)
                m_World.Step(kDt, 10, 10);
        }

        b2PolygonShape m_Box;
        b2World m_World;
        b2Body* m_Ground;
        b2Body* m_A;
        b2Body* m_B;
    };

    b2Joint* Revolute(JointWorld* w, b2Body* a, b2Body* b, b2Vec2 anchor)
    {
        b2RevoluteJointDef def;
        def.Initialize(a, b, anchor);
        return w->m_World.CreateJoint(&def);
    }

    // One joint of the kind between the ground (or A) and the boxes; a gear gets its two
    // revolute joints first.
    b2Joint* MakeJoint(JointWorld* w, b2JointType kind)
    {
        b2World& world = w->m_World;
        switch (kind)
        {
        case e_revoluteJoint:
            return Revolute(w, w->m_Ground, w->m_A, b2Vec2(-2.0f, 4.0f));
        case e_prismaticJoint:
        {
            b2PrismaticJointDef def;
            def.Initialize(w->m_Ground, w->m_A, b2Vec2(-2.0f, 3.0f), b2Vec2(1.0f, 1.0f));
            return world.CreateJoint(&def);
        }
        case e_distanceJoint:
        {
            b2DistanceJointDef def;
            def.Initialize(w->m_Ground, w->m_A, b2Vec2(-2.0f, 6.0f), b2Vec2(-2.0f, 3.5f));
            return world.CreateJoint(&def);
        }
        case e_pulleyJoint:
        {
            b2PulleyJointDef def;
            def.Initialize(w->m_A, w->m_B, b2Vec2(-2.0f, 6.0f), b2Vec2(2.0f, 6.0f), b2Vec2(-2.0f, 3.5f),
                           b2Vec2(2.0f, 3.5f), 1.5f);
            return world.CreateJoint(&def);
        }
        case e_mouseJoint:
        {
            b2MouseJointDef def;
            def.bodyA = w->m_Ground;
            def.bodyB = w->m_A;
            def.target.Set(-2.0f, 3.0f);
            def.maxForce = 100.0f;
            return world.CreateJoint(&def);
        }
        case e_gearJoint:
        {
            b2GearJointDef def;
            def.joint1 = Revolute(w, w->m_Ground, w->m_A, b2Vec2(-2.0f, 3.0f));
            def.joint2 = Revolute(w, w->m_Ground, w->m_B, b2Vec2(2.0f, 3.0f));
            def.bodyA = w->m_A;
            def.bodyB = w->m_B;
            def.ratio = 1.0f;
            return world.CreateJoint(&def);
        }
        case e_wheelJoint:
        {
            b2WheelJointDef def;
            def.Initialize(w->m_Ground, w->m_A, b2Vec2(-2.0f, 3.0f), b2Vec2(0.0f, 1.0f));
            return world.CreateJoint(&def);
        }
        case e_weldJoint:
        {
            b2WeldJointDef def;
            def.Initialize(w->m_Ground, w->m_A, b2Vec2(-2.5f, 3.0f));
            return world.CreateJoint(&def);
        }
        case e_frictionJoint:
        {
            b2FrictionJointDef def;
            def.Initialize(w->m_Ground, w->m_A, b2Vec2(-2.0f, 3.0f));
            def.maxForce = 5.0f;
            def.maxTorque = 1.0f;
            return world.CreateJoint(&def);
        }
        case e_ropeJoint:
        {
            b2RopeJointDef def;
            def.bodyA = w->m_Ground;
            def.bodyB = w->m_A;
            def.localAnchorA.Set(-2.0f, 6.0f);
            def.localAnchorB.Set(0.0f, 0.5f);
            def.maxLength = 2.0f;
            return world.CreateJoint(&def);
        }
        default:
            return nullptr;
        }
    }

    bool InList(b2Body* body, b2Joint* joint, b2Body* other)
    {
        for (b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next)
            if (edge->joint == joint)
                return edge->other == other;
        return false;
    }

    const b2JointType kKinds[] = {e_revoluteJoint, e_prismaticJoint, e_distanceJoint, e_pulleyJoint, e_mouseJoint,
                                  e_gearJoint,     e_wheelJoint,     e_weldJoint,     e_frictionJoint, e_ropeJoint};

    struct Listener : public b2DestructionListener
    {
        void OnFixtureDestroyed(b2Fixture*) override { m_Events.push_back("fixture"); }
        void OnJointDestroyed(b2Joint* joint) override
        {
            m_Events.push_back(joint->GetType() == e_gearJoint ? "gear" : "joint");
        }
        std::vector<std::string> m_Events;
    };
}

// Every kind is made by CreateJoint, linked into the world's list and both bodies' lists, stepped,
// reports no reaction at an inverse step of 0, and is unlinked again by DestroyJoint, which wakes
// both bodies.
TEST(Box2DJoints, every_kind_is_created_linked_stepped_and_destroyed)
{
    for (b2JointType kind : kKinds)
    {
        JointWorld w;
        int before = w.m_World.GetJointCount();
        b2Joint* joint = MakeJoint(&w, kind);
        ASSERT_NE(joint, nullptr) << "kind " << kind;
        EXPECT_EQ(joint->GetType(), kind);
        EXPECT_EQ(w.m_World.GetJointCount(), before + (kind == e_gearJoint ? 3 : 1));
        EXPECT_EQ(w.m_World.GetJointList(), joint);
        EXPECT_TRUE(InList(joint->GetBodyA(), joint, joint->GetBodyB())) << "kind " << kind;
        EXPECT_TRUE(InList(joint->GetBodyB(), joint, joint->GetBodyA())) << "kind " << kind;

        w.Step(30);
        EXPECT_EQ(joint->GetReactionForce(0.0f), b2Vec2(0.0f, 0.0f)) << "kind " << kind;
        EXPECT_EQ(joint->GetReactionTorque(0.0f), 0.0f) << "kind " << kind;
        EXPECT_TRUE(joint->GetAnchorA().IsValid());
        EXPECT_TRUE(joint->GetAnchorB().IsValid());
        EXPECT_TRUE(w.m_A->GetPosition().IsValid());

        b2Body* a = joint->GetBodyA();
        b2Body* b = joint->GetBodyB();
        a->SetAwake(false);
        b->SetAwake(false);
        w.m_World.DestroyJoint(joint);
        EXPECT_EQ(w.m_World.GetJointCount(), before + (kind == e_gearJoint ? 2 : 0));
        EXPECT_FALSE(InList(a, joint, b));
        EXPECT_FALSE(InList(b, joint, a));
        EXPECT_TRUE(a->IsAwake() || a->GetType() == b2_staticBody);
        EXPECT_TRUE(b->IsAwake());
    }
}

// Destroying a body tells the listener about each of its joints, then each fixture; destroying a
// joint directly tells it nothing.
TEST(Box2DJoints, destroying_a_body_reports_its_joints_then_its_fixtures)
{
    JointWorld w;
    Listener listener;
    w.m_World.SetDestructionListener(&listener);
    b2CircleShape ball;
    ball.m_radius = 0.25f;
    w.m_A->CreateFixture(&ball, 1.0f);
    Revolute(&w, w.m_Ground, w.m_A, b2Vec2(-2.0f, 4.0f));
    Revolute(&w, w.m_A, w.m_B, b2Vec2(0.0f, 3.0f));
    b2Joint* direct = Revolute(&w, w.m_Ground, w.m_B, b2Vec2(2.0f, 4.0f));

    w.m_World.DestroyJoint(direct);
    EXPECT_TRUE(listener.m_Events.empty());

    w.m_World.DestroyBody(w.m_A);
    EXPECT_EQ(listener.m_Events, (std::vector<std::string>{"joint", "joint", "fixture", "fixture"}));
    EXPECT_EQ(w.m_World.GetJointCount(), 0);
    EXPECT_EQ(w.m_B->GetJointList(), nullptr);
    EXPECT_EQ(w.m_Ground->GetJointList(), nullptr);
}

// A joint that forbids collision, made between two touching bodies, removes their contact at the
// next contact update; destroying it lets the contact come back while they still overlap.
TEST(Box2DJoints, a_no_collide_joint_removes_the_contact_of_its_bodies)
{
    JointWorld w;
    w.m_B->SetTransform(b2Vec2(-1.1f, 3.0f), 0.0f);
    StepContacts(&w.m_World);
    ASSERT_EQ(w.m_World.GetContactCount(), 1);

    b2Joint* joint = Revolute(&w, w.m_A, w.m_B, b2Vec2(-1.5f, 3.0f));
    EXPECT_EQ(w.m_World.GetContactCount(), 1);
    StepContacts(&w.m_World);
    EXPECT_EQ(w.m_World.GetContactCount(), 0);

    w.m_World.DestroyJoint(joint);
    StepContacts(&w.m_World);
    EXPECT_EQ(w.m_World.GetContactCount(), 1);

    b2RevoluteJointDef allow;
    allow.Initialize(w.m_A, w.m_B, b2Vec2(-1.5f, 3.0f));
    allow.collideConnected = true;
    w.m_World.CreateJoint(&allow);
    StepContacts(&w.m_World);
    EXPECT_EQ(w.m_World.GetContactCount(), 1);
}

// A joint to an inactive body is not solved: the active body falls exactly as a free body does.
TEST(Box2DJoints, joints_to_an_inactive_body_are_not_solved)
{
    JointWorld jointed;
    Revolute(&jointed, jointed.m_A, jointed.m_B, b2Vec2(0.0f, 3.0f));
    jointed.m_A->SetActive(false);
    JointWorld free;
    free.m_A->SetActive(false);
    jointed.Step(30);
    free.Step(30);
    EXPECT_EQ(jointed.m_B->GetPosition(), free.m_B->GetPosition());
    EXPECT_EQ(jointed.m_B->GetAngle(), free.m_B->GetAngle());
    EXPECT_EQ(jointed.m_A->GetPosition(), b2Vec2(-2.0f, 3.0f));
}

namespace
{
    // Records what the island asks of it, and what it sees of island body 1 at each call.
    struct RecordingJoint : public b2Joint
    {
        explicit RecordingJoint(const b2JointDef* def, int succeedAt) : b2Joint(def), m_SucceedAt(succeedAt) {}

        b2Vec2 GetAnchorA() const override { return b2Vec2(0.0f, 0.0f); }
        b2Vec2 GetAnchorB() const override { return b2Vec2(0.0f, 0.0f); }
        b2Vec2 GetReactionForce(float32) const override { return b2Vec2(0.0f, 0.0f); }
        float32 GetReactionTorque(float32) const override { return 0.0f; }

        void InitVelocityConstraints(const b2SolverData& data) override { Record("init", data); }
        void SolveVelocityConstraints(const b2SolverData& data) override { Record("velocity", data); }
        bool SolvePositionConstraints(const b2SolverData& data) override
        {
            Record("position", data);
            return ++m_PositionCalls >= m_SucceedAt;
        }

        void Record(const char* what, const b2SolverData& data)
        {
            m_Calls.push_back(what);
            m_V.push_back(data.velocities[1].v.y);
            m_C.push_back(data.positions[1].c.y);
        }

        int m_SucceedAt;
        int m_PositionCalls = 0;
        std::vector<std::string> m_Calls;
        std::vector<float> m_V;
        std::vector<float> m_C;
    };
}

// In an island's solve: the contacts warm-start before the joints prepare; each velocity iteration
// solves the joints, then the contacts; each position iteration the contacts, then every joint
// (also after one has failed), until all are within tolerance.
TEST(Box2DJoints, the_island_solves_joints_between_the_contact_phases)
{
    b2PolygonShape ground;
    ground.SetAsBox(5.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    // Resting (the contact converged at once), then pressed into the ground (the contact needs
    // every position iteration).
    for (bool pressed : {false, true})
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        b2Body* floor = AddBody(&world, b2_staticBody, &ground, 0.0f, 0.0f);
        b2Body* body = AddBody(&world, b2_dynamicBody, &box, 0.0f, 1.0f);
        for (int i = 0; i < 30; ++i)
            world.Step(kDt, 10, 10);
        b2Contact* contact = world.GetContactList();
        ASSERT_TRUE(contact->IsTouching());
        ASSERT_GT(contact->GetManifold()->points[0].normalImpulse, 0.0f);
        if (pressed)
        {
            body->SetTransform(b2Vec2(0.0f, 0.95f), 0.0f);
            StepContacts(&world);
        }
        // Moving into the ground, so the contacts have velocities to change.
        body->SetLinearVelocity(b2Vec2(0.0f, -1.0f));

        b2JointDef def;
        def.bodyA = floor;
        def.bodyB = body;
        RecordingJoint first(&def, 3);
        RecordingJoint second(&def, 1);

        b2TimeStep step = {kDt, 1.0f / kDt, 1.0f, 4, 8, true};
        b2Island island(2, 1, 2, &world.m_stackAllocator, nullptr);
        island.Add(floor);
        island.Add(body);
        island.Add(contact);
        island.Add(&first);
        island.Add(&second);
        float v0 = body->GetLinearVelocity().y;
        float c0 = body->GetWorldCenter().y;
        b2Profile profile;
        island.Solve(&profile, step, world.GetGravity(), true);

        // The first joint holds the iterations open until its third; the contacts, when pressed,
        // all eight. The second joint succeeds at once but runs in every iteration.
        std::vector<std::string> expected = {"init"};
        for (int i = 0; i < 4; ++i)
            expected.push_back("velocity");
        for (int i = 0; i < (pressed ? 8 : 3); ++i)
            expected.push_back("position");
        EXPECT_EQ(first.m_Calls, expected);
        EXPECT_EQ(second.m_Calls, expected);

        // Before the joints prepare, gravity is in and the contact's warm start has pushed back.
        EXPECT_GT(first.m_V[0], v0 + kDt * -10.0f);
        // The first velocity iteration sees what the preparation left; later ones what the
        // contacts solved in between.
        EXPECT_EQ(first.m_V[1], first.m_V[0]);
        EXPECT_NE(first.m_V[2], first.m_V[1]);
        if (pressed)
        {
            // The first position iteration sees the contacts' correction of the integrated
            // position.
            float integrated = c0 + kDt * first.m_V.back();
            EXPECT_GT(first.m_C[5], integrated);
            EXPECT_EQ(second.m_C[5], first.m_C[5]);
        }
    }
}

namespace
{
    // One joint of each kind built outside the world on the boxes of a JointWorld, with island
    // arrays in which body A moves and turns, so every row carries an impulse.
    struct WarmStartCase
    {
        const char* m_Name;
        std::function<void(JointWorld*, SolverArrays*, std::function<void(b2Joint*, std::function<void()>)>)> m_Run;
    };
}

// With warm starting the impulses a joint keeps are scaled by the step ratio before they are
// applied again (the gear's are not); without it they start from zero.
TEST(Box2DJoints, warm_starts_scale_kept_impulses_by_the_step_ratio)
{
    using Revolute_ = Exposed<b2RevoluteJoint, b2RevoluteJointDef>;
    using Prismatic_ = Exposed<b2PrismaticJoint, b2PrismaticJointDef>;
    using Distance_ = Exposed<b2DistanceJoint, b2DistanceJointDef>;
    using Pulley_ = Exposed<b2PulleyJoint, b2PulleyJointDef>;
    using Mouse_ = Exposed<b2MouseJoint, b2MouseJointDef>;
    using Gear_ = Exposed<b2GearJoint, b2GearJointDef>;
    using Wheel_ = Exposed<b2WheelJoint, b2WheelJointDef>;
    using Weld_ = Exposed<b2WeldJoint, b2WeldJointDef>;
    using Friction_ = Exposed<b2FrictionJoint, b2FrictionJointDef>;
    using Rope_ = Exposed<b2RopeJoint, b2RopeJointDef>;

    // Runs the joint through a step with warm starting off (impulses build up), then checks the
    // next preparation with a ratio of 0.5 and then one with warm starting off.
    auto check = [](auto* joint, SolverArrays* arrays, bool scaled, const char* name) {
        arrays->m_Data.step.warmStarting = false;
        joint->InitVelocityConstraints(arrays->m_Data);
        for (int i = 0; i < 10; ++i)
            joint->SolveVelocityConstraints(arrays->m_Data);
        b2Vec2 force = joint->GetReactionForce(1.0f);
        float torque = joint->GetReactionTorque(1.0f);
        ASSERT_GT(force.Length() + fabsf(torque), 1e-4f) << name;

        arrays->m_Data.step.warmStarting = true;
        arrays->m_Data.step.dtRatio = 0.5f;
        joint->InitVelocityConstraints(arrays->m_Data);
        float factor = scaled ? 0.5f : 1.0f;
        EXPECT_NEAR(joint->GetReactionForce(1.0f).x, factor * force.x, 1e-5f) << name;
        EXPECT_NEAR(joint->GetReactionForce(1.0f).y, factor * force.y, 1e-5f) << name;
        EXPECT_NEAR(joint->GetReactionTorque(1.0f), factor * torque, 1e-5f) << name;

        arrays->m_Data.step.warmStarting = false;
        joint->InitVelocityConstraints(arrays->m_Data);
        EXPECT_EQ(joint->GetReactionForce(1.0f), b2Vec2(0.0f, 0.0f)) << name;
        EXPECT_EQ(joint->GetReactionTorque(1.0f), 0.0f) << name;
    };

    JointWorld w;
    w.m_A->SetLinearVelocity(b2Vec2(1.5f, -2.0f));
    w.m_A->SetAngularVelocity(3.0f);
    b2Vec2 a = w.m_A->GetPosition();

    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2RevoluteJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a + b2Vec2(0.0f, 1.0f));
        def.enableMotor = true;
        def.maxMotorTorque = 1.0f;
        Revolute_ joint(&def);
        check(&joint, &arrays, true, "revolute");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2PrismaticJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a, b2Vec2(1.0f, 0.0f));
        Prismatic_ joint(&def);
        check(&joint, &arrays, true, "prismatic");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2DistanceJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a + b2Vec2(0.0f, 3.0f), a);
        Distance_ joint(&def);
        check(&joint, &arrays, true, "distance");
    }
    {
        SolverArrays arrays({w.m_A, w.m_B});
        b2PulleyJointDef def;
        def.Initialize(w.m_A, w.m_B, a + b2Vec2(0.0f, 3.0f), b2Vec2(2.0f, 6.0f), a, b2Vec2(2.0f, 3.0f), 1.0f);
        Pulley_ joint(&def);
        check(&joint, &arrays, true, "pulley");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2MouseJointDef def;
        def.bodyA = w.m_Ground;
        def.bodyB = w.m_A;
        def.target = a;
        def.maxForce = 1000.0f;
        Mouse_ joint(&def);
        check(&joint, &arrays, true, "mouse");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2WheelJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a, b2Vec2(0.0f, 1.0f));
        Wheel_ joint(&def);
        check(&joint, &arrays, true, "wheel");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2WeldJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a + b2Vec2(0.5f, 0.0f));
        Weld_ joint(&def);
        check(&joint, &arrays, true, "weld");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2FrictionJointDef def;
        def.Initialize(w.m_Ground, w.m_A, a);
        def.maxForce = 100.0f;
        def.maxTorque = 100.0f;
        Friction_ joint(&def);
        check(&joint, &arrays, true, "friction");
    }
    {
        SolverArrays arrays({w.m_Ground, w.m_A});
        b2RopeJointDef def;
        def.bodyA = w.m_Ground;
        def.bodyB = w.m_A;
        def.localAnchorA = a + b2Vec2(0.0f, 3.0f);
        def.localAnchorB.Set(0.0f, 0.0f);
        def.maxLength = 2.9f;
        Rope_ joint(&def);
        check(&joint, &arrays, true, "rope");
    }
    {
        // The gear couples two hinges of A and B on the ground; its impulse is kept unscaled.
        b2Joint* hingeA = Revolute(&w, w.m_Ground, w.m_A, a);
        b2Joint* hingeB = Revolute(&w, w.m_Ground, w.m_B, w.m_B->GetPosition());
        SolverArrays arrays({w.m_Ground, w.m_A, w.m_B});
        b2GearJointDef def;
        def.bodyA = w.m_A;
        def.bodyB = w.m_B;
        def.joint1 = hingeA;
        def.joint2 = hingeB;
        def.ratio = 2.0f;
        Gear_ joint(&def);
        check(&joint, &arrays, false, "gear");
    }
}

// The gear reads the joints it couples: destroying one of them, or a body that one of them holds,
// first destroys the gear and tells the listener. Nothing reads freed memory afterwards (under
// AddressSanitizer a stale gear fails here at the next step or dump).
TEST(Box2DJoints, gear_joints_go_before_the_joints_they_couple)
{
    for (int victim = 0; victim < 3; ++victim)
    {
        JointWorld w;
        Listener listener;
        w.m_World.SetDestructionListener(&listener);
        b2Body* c = AddBody(&w.m_World, b2_dynamicBody, &w.m_Box, -2.0f, 6.0f);
        b2Joint* hinge1 = Revolute(&w, c, w.m_A, b2Vec2(-2.0f, 4.5f));
        b2PrismaticJointDef slider;
        slider.Initialize(w.m_Ground, w.m_B, w.m_B->GetPosition(), b2Vec2(1.0f, 0.0f));
        b2Joint* hinge2 = w.m_World.CreateJoint(&slider);
        b2GearJointDef def;
        def.bodyA = w.m_A;
        def.bodyB = w.m_B;
        def.joint1 = hinge1;
        def.joint2 = hinge2;
        def.ratio = 0.5f;
        w.m_World.CreateJoint(&def);
        w.Step(5);

        if (victim == 0)
        {
            // Directly: the gear is reported, the joint itself is not.
            w.m_World.DestroyJoint(hinge1);
            EXPECT_EQ(listener.m_Events, (std::vector<std::string>{"gear"}));
        }
        else if (victim == 1)
        {
            w.m_World.DestroyJoint(hinge2);
            EXPECT_EQ(listener.m_Events, (std::vector<std::string>{"gear"}));
        }
        else
        {
            // Body C, which only joint1 holds.
            w.m_World.DestroyBody(c);
            EXPECT_EQ(listener.m_Events, (std::vector<std::string>{"gear", "joint", "fixture"}));
        }
        EXPECT_EQ(w.m_World.GetJointCount(), 1) << "victim " << victim;
        for (b2Joint* j = w.m_World.GetJointList(); j; j = j->GetNext())
        {
            EXPECT_NE(j->GetType(), e_gearJoint);
        }
        w.Step(5);
        testing::internal::CaptureStdout();
        w.m_World.Dump();
        testing::internal::GetCapturedStdout();
    }
}

// The joints' dump: each joint in braces, the gear joints after all others (they refer to their
// joints by number), the mouse joint as one line.
TEST(Box2DJoints, dump_writes_every_kind_as_definitions_with_gears_last)
{
    JointWorld w;
    for (b2JointType kind : kKinds)
        MakeJoint(&w, kind);
    testing::internal::CaptureStdout();
    w.m_World.Dump();
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("b2Joint** joints = (b2Joint**)b2Alloc(12 * sizeof(b2Joint*));\n"), std::string::npos);
    size_t start = text.find("{\n  b2RopeJointDef");
    ASSERT_NE(start, std::string::npos);
    std::string section = text.substr(start);

    // The list is newest first: the rope (index 0) ... the revolute (index 11); the gear is joint
    // 5, between its two hinges (joints 6 and 7 in the list).
    const char* expected =
        "{\n"
        "  b2RopeJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 6.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 5.000000000000000e-01f);\n"
        "  jd.maxLength = 2.000000000000000e+00f;\n"
        "  joints[0] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2FrictionJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  jd.maxForce = 5.000000000000000e+00f;\n"
        "  jd.maxTorque = 1.000000000000000e+00f;\n"
        "  joints[1] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2WeldJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.500000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(-5.000000000000000e-01f, 0.000000000000000e+00f);\n"
        "  jd.referenceAngle = 0.000000000000000e+00f;\n"
        "  jd.frequencyHz = 0.000000000000000e+00f;\n"
        "  jd.dampingRatio = 0.000000000000000e+00f;\n"
        "  joints[2] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2WheelJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  jd.localAxisA.Set(0.000000000000000e+00f, 1.000000000000000e+00f);\n"
        "  jd.enableMotor = bool(0);\n"
        "  jd.motorSpeed = 0.000000000000000e+00f;\n"
        "  jd.maxMotorTorque = 0.000000000000000e+00f;\n"
        "  jd.frequencyHz = 2.000000000000000e+00f;\n"
        "  jd.dampingRatio = 6.999999880790710e-01f;\n"
        "  joints[3] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2RevoluteJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[0];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(2.000000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  jd.referenceAngle = 0.000000000000000e+00f;\n"
        "  jd.enableLimit = bool(0);\n"
        "  jd.lowerAngle = 0.000000000000000e+00f;\n"
        "  jd.upperAngle = 0.000000000000000e+00f;\n"
        "  jd.enableMotor = bool(0);\n"
        "  jd.motorSpeed = 0.000000000000000e+00f;\n"
        "  jd.maxMotorTorque = 0.000000000000000e+00f;\n"
        "  joints[5] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2RevoluteJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  jd.referenceAngle = 0.000000000000000e+00f;\n"
        "  jd.enableLimit = bool(0);\n"
        "  jd.lowerAngle = 0.000000000000000e+00f;\n"
        "  jd.upperAngle = 0.000000000000000e+00f;\n"
        "  jd.enableMotor = bool(0);\n"
        "  jd.motorSpeed = 0.000000000000000e+00f;\n"
        "  jd.maxMotorTorque = 0.000000000000000e+00f;\n"
        "  joints[6] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "Mouse joint dumping is not supported.\n"
        "}\n"
        "{\n"
        "  b2PulleyJointDef jd;\n"
        "  jd.bodyA = bodies[1];\n"
        "  jd.bodyB = bodies[0];\n"
        "  jd.collideConnected = bool(1);\n"
        "  jd.groundAnchorA.Set(-2.000000000000000e+00f, 6.000000000000000e+00f);\n"
        "  jd.groundAnchorB.Set(2.000000000000000e+00f, 6.000000000000000e+00f);\n"
        "  jd.localAnchorA.Set(0.000000000000000e+00f, 5.000000000000000e-01f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 5.000000000000000e-01f);\n"
        "  jd.lengthA = 2.500000000000000e+00f;\n"
        "  jd.lengthB = 2.500000000000000e+00f;\n"
        "  jd.ratio = 1.500000000000000e+00f;\n"
        "  joints[8] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2DistanceJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 6.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 5.000000000000000e-01f);\n"
        "  jd.length = 2.500000000000000e+00f;\n"
        "  jd.frequencyHz = 0.000000000000000e+00f;\n"
        "  jd.dampingRatio = 0.000000000000000e+00f;\n"
        "  joints[9] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2PrismaticJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 3.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  jd.localAxisA.Set(7.071067690849304e-01f, 7.071067690849304e-01f);\n"
        "  jd.referenceAngle = 0.000000000000000e+00f;\n"
        "  jd.enableLimit = bool(0);\n"
        "  jd.lowerTranslation = 0.000000000000000e+00f;\n"
        "  jd.upperTranslation = 0.000000000000000e+00f;\n"
        "  jd.enableMotor = bool(0);\n"
        "  jd.motorSpeed = 0.000000000000000e+00f;\n"
        "  jd.maxMotorForce = 0.000000000000000e+00f;\n"
        "  joints[10] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2RevoluteJointDef jd;\n"
        "  jd.bodyA = bodies[2];\n"
        "  jd.bodyB = bodies[1];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.localAnchorA.Set(-2.000000000000000e+00f, 4.000000000000000e+00f);\n"
        "  jd.localAnchorB.Set(0.000000000000000e+00f, 1.000000000000000e+00f);\n"
        "  jd.referenceAngle = 0.000000000000000e+00f;\n"
        "  jd.enableLimit = bool(0);\n"
        "  jd.lowerAngle = 0.000000000000000e+00f;\n"
        "  jd.upperAngle = 0.000000000000000e+00f;\n"
        "  jd.enableMotor = bool(0);\n"
        "  jd.motorSpeed = 0.000000000000000e+00f;\n"
        "  jd.maxMotorTorque = 0.000000000000000e+00f;\n"
        "  joints[11] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "{\n"
        "  b2GearJointDef jd;\n"
        "  jd.bodyA = bodies[1];\n"
        "  jd.bodyB = bodies[0];\n"
        "  jd.collideConnected = bool(0);\n"
        "  jd.joint1 = joints[6];\n"
        "  jd.joint2 = joints[5];\n"
        "  jd.ratio = 1.000000000000000e+00f;\n"
        "  joints[4] = m_world->CreateJoint(&jd);\n"
        "}\n"
        "b2Free(joints);\n"
        "b2Free(bodies);\n"
        "joints = NULL;\n"
        "bodies = NULL;\n";
    EXPECT_EQ(section, expected);
}

namespace
{
    struct Segments : public b2Draw
    {
        void DrawPolygon(const b2Vec2*, int32, const b2Color&) override {}
        void DrawSolidPolygon(const b2Vec2*, int32, const b2Color&) override {}
        void DrawCircle(const b2Vec2&, float32, const b2Color&) override {}
        void DrawSolidCircle(const b2Vec2&, float32, const b2Vec2&, const b2Color&) override {}
        void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) override
        {
            EXPECT_EQ(color.r, 0.5f);
            EXPECT_EQ(color.g, 0.8f);
            m_Segments.push_back({p1, p2});
        }
        void DrawTransform(const b2Transform&) override {}
        void DrawArrow(const b2Vec2&, const b2Vec2&, const b2Color&) override {}
        std::vector<std::pair<b2Vec2, b2Vec2>> m_Segments;
    };
}

// Joint drawing: a distance joint as the segment between its anchors, a pulley as three segments
// through its ground points, a mouse joint not at all, every other kind as body-anchor,
// anchor-anchor, anchor-body.
TEST(Box2DJoints, joints_draw_their_segments_by_kind)
{
    for (b2JointType kind : kKinds)
    {
        JointWorld w;
        b2Joint* joint = MakeJoint(&w, kind);
        Segments draw;
        draw.SetFlags(b2Draw::e_jointBit);
        w.m_World.SetDebugDraw(&draw);
        // The newest joint draws first: a gear before its two hinges.
        ASSERT_EQ(w.m_World.GetJointList(), joint);
        w.m_World.DrawDebugData();

        b2Vec2 p1 = joint->GetAnchorA(), p2 = joint->GetAnchorB();
        b2Vec2 x1 = joint->GetBodyA()->GetPosition(), x2 = joint->GetBodyB()->GetPosition();
        std::vector<std::pair<b2Vec2, b2Vec2>> mine(draw.m_Segments.begin(),
                                                     draw.m_Segments.begin() + std::min<size_t>(draw.m_Segments.size(), 3));
        switch (kind)
        {
        case e_distanceJoint:
            ASSERT_EQ(draw.m_Segments.size(), 1u);
            EXPECT_EQ(mine[0].first, p1);
            EXPECT_EQ(mine[0].second, p2);
            break;
        case e_pulleyJoint:
        {
            b2PulleyJoint* pulley = (b2PulleyJoint*)joint;
            ASSERT_EQ(draw.m_Segments.size(), 3u);
            EXPECT_EQ(mine[0].first, pulley->GetGroundAnchorA());
            EXPECT_EQ(mine[0].second, p1);
            EXPECT_EQ(mine[1].first, pulley->GetGroundAnchorB());
            EXPECT_EQ(mine[1].second, p2);
            EXPECT_EQ(mine[2].first, pulley->GetGroundAnchorA());
            EXPECT_EQ(mine[2].second, pulley->GetGroundAnchorB());
            break;
        }
        case e_mouseJoint:
            EXPECT_TRUE(draw.m_Segments.empty());
            break;
        default:
            // The gear's two hinges draw after it, three segments each.
            ASSERT_EQ(draw.m_Segments.size(), kind == e_gearJoint ? 9u : 3u) << "kind " << kind;
            EXPECT_EQ(mine[0].first, x1);
            EXPECT_EQ(mine[0].second, p1);
            EXPECT_EQ(mine[1].first, p1);
            EXPECT_EQ(mine[1].second, p2);
            EXPECT_EQ(mine[2].first, x2);
            EXPECT_EQ(mine[2].second, p2);
        }
    }
}

// A chain of 100 hinged links steps without a heap call once warmed up.
TEST(Box2DJoints, steady_steps_of_a_hundred_joints_make_no_heap_calls)
{
    b2PolygonShape link;
    link.SetAsBox(0.25f, 0.05f);
    b2World world(b2Vec2(0.0f, -10.0f));
    world.SetAllowSleeping(false);
    b2Body* previous = AddBody(&world, b2_staticBody, nullptr, 0.0f, 20.0f);
    b2FixtureDef fixture;
    fixture.shape = &link;
    fixture.density = 1.0f;
    // The links pass through each other: no contacts come and go, only the joints work.
    fixture.filter.groupIndex = -1;
    for (int i = 0; i < 100; ++i)
    {
        b2Body* body = AddBody(&world, b2_dynamicBody, nullptr, 0.25f + 0.5f * (float)i, 20.0f);
        body->CreateFixture(&fixture);
        b2RevoluteJointDef def;
        def.Initialize(previous, body, b2Vec2(0.5f * (float)i, 20.0f));
        world.CreateJoint(&def);
        previous = body;
    }
    ASSERT_EQ(world.GetJointCount(), 100);
    for (int i = 0; i < 100; ++i)
        world.Step(kDt, 10, 10);
    qvTest::HeapCallScope scope;
    for (int i = 0; i < 200; ++i)
        world.Step(kDt, 10, 10);
    EXPECT_EQ(scope.Calls(), 0u);
    // Hanging: the chain has swung down below its pivot.
    EXPECT_LT(previous->GetPosition().y, 0.0f);
}

// The preconditions that stay assertions (the physics layer refuses such input from scripts).
TEST(Box2DJoints, joint_preconditions_are_assertions)
{
    struct Case
    {
        const char* m_Text;
        std::function<void()> m_Run;
    };
    const Case cases[] = {
        {"def->bodyA != def->bodyB",
         [] {
             JointWorld w;
             b2RevoluteJointDef def;
             def.bodyA = def.bodyB = w.m_A;
             w.m_World.CreateJoint(&def);
         }},
        {"lower <= upper",
         [] {
             JointWorld w;
             ((b2RevoluteJoint*)MakeJoint(&w, e_revoluteJoint))->SetLimits(1.0f, 0.5f);
         }},
        {"lower <= upper",
         [] {
             JointWorld w;
             ((b2PrismaticJoint*)MakeJoint(&w, e_prismaticJoint))->SetLimits(1.0f, 0.5f);
         }},
        {"d \\+ h \\* k > 1.192092896e-07F",
         [] {
             // A mouse joint on a body without mass.
             JointWorld w;
             b2MouseJointDef def;
             def.bodyA = w.m_A;
             def.bodyB = AddBody(&w.m_World, b2_kinematicBody, nullptr, 0.0f, 0.0f);
             def.maxForce = 1.0f;
             w.m_World.CreateJoint(&def);
             w.Step();
         }},
        {"d \\+ h \\* k > 1.192092896e-07F",
         [] {
             JointWorld w;
             b2MouseJointDef def;
             def.bodyA = w.m_Ground;
             def.bodyB = w.m_A;
             def.frequencyHz = 0.0f;
             w.m_World.CreateJoint(&def);
             w.Step();
         }},
        {"def->ratio != 0.0f",
         [] {
             JointWorld w;
             b2PulleyJointDef def;
             def.bodyA = w.m_A;
             def.bodyB = w.m_B;
             def.ratio = 0.0f;
             w.m_World.CreateJoint(&def);
         }},
        {"m_typeA == e_revoluteJoint \\|\\| m_typeA == e_prismaticJoint",
         [] {
             JointWorld w;
             b2GearJointDef def;
             def.bodyA = w.m_A;
             def.bodyB = w.m_B;
             def.joint1 = MakeJoint(&w, e_weldJoint);
             def.joint2 = MakeJoint(&w, e_revoluteJoint);
             w.m_World.CreateJoint(&def);
         }},
    };
    for (const Case& c : cases)
    {
        EXPECT_DEATH(c.m_Run(), std::string("Assertion failed: ") + c.m_Text) << c.m_Text;
    }
}
