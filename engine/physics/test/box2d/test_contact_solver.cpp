// The contact solver on real contacts: the restitution threshold, warm starting by the step ratio,
// the condition-number guard of the block solver, the block solver's complementarity, and the
// success limits of both position passes (the impact pass moving only the two impact bodies).

#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include <Box2D/Box2D.h>

#include "contact_steps.h"

using qvBox2DTest::MakeBody;
using qvBox2DTest::StepContacts;

namespace
{
    // A static ground and one dynamic body resting on it (skins overlapping), with their touching
    // contact and island arrays for up to three bodies, so solvers can be built and driven
    // directly. The ground is island body 0, the dynamic body island body 1.
    struct SolverRig
    {
        SolverRig(const b2Shape* shape, float y, float friction = 0.0f, float restitution = 0.0f)
            : m_World(b2Vec2(0.0f, 0.0f))
        {
            m_Ground.SetAsBox(5.0f, 0.5f);
            m_GroundBody = MakeBody(&m_World, b2_staticBody, 0.0f, 0.0f);
            b2FixtureDef def;
            def.shape = &m_Ground;
            def.friction = friction;
            def.restitution = restitution;
            m_GroundBody->CreateFixture(&def);

            m_Body = MakeBody(&m_World, b2_dynamicBody, 0.0f, y);
            def.shape = shape;
            def.density = 1.0f;
            m_Body->CreateFixture(&def);

            StepContacts(&m_World);
            m_Contact = m_World.GetContactList();
            m_GroundBody->m_islandIndex = 0;
            m_Body->m_islandIndex = 1;
            for (int i = 0; i < 3; ++i)
            {
                m_Positions[i].c.SetZero();
                m_Positions[i].a = 0.0f;
                m_Velocities[i].v.SetZero();
                m_Velocities[i].w = 0.0f;
            }
            m_Positions[1].c = m_Body->GetWorldCenter();

            m_Step.dt = 1.0f / 60.0f;
            m_Step.inv_dt = 60.0f;
            m_Step.dtRatio = 1.0f;
            m_Step.velocityIterations = 10;
            m_Step.positionIterations = 10;
            m_Step.warmStarting = false;
        }

        // A solver over the rig's contact, repeated count times (tests then rewrite constraints).
        std::unique_ptr<b2ContactSolver> Solver(int32 count = 1)
        {
            m_Contacts.assign(count, m_Contact);
            b2ContactSolverDef def;
            def.step = m_Step;
            def.contacts = m_Contacts.data();
            def.count = count;
            def.positions = m_Positions;
            def.velocities = m_Velocities;
            def.allocator = &m_World.m_stackAllocator;
            return std::unique_ptr<b2ContactSolver>(new b2ContactSolver(&def));
        }

        b2PolygonShape m_Ground;
        b2World m_World;
        b2Body* m_GroundBody;
        b2Body* m_Body;
        b2Contact* m_Contact;
        std::vector<b2Contact*> m_Contacts;
        b2Position m_Positions[3];
        b2Velocity m_Velocities[3];
        b2TimeStep m_Step;
    };

    // Restores the process-wide threshold a test changes.
    struct ThresholdGuard
    {
        ThresholdGuard() : m_Saved(b2GetVelocityThreshold()) {}
        ~ThresholdGuard() { b2SetVelocityThreshold(m_Saved); }
        float m_Saved;
    };

    // A face constraint of one point whose separation is exactly cB.y - cA.y (no rotation, no
    // skins), between island bodies a and b.
    void MakeFaceConstraint(b2ContactPositionConstraint* pc, int32 a, int32 b)
    {
        pc->type = b2Manifold::e_faceA;
        pc->localNormal.Set(0.0f, 1.0f);
        pc->localPoint.SetZero();
        pc->localPoints[0].SetZero();
        pc->pointCount = 1;
        pc->radiusA = 0.0f;
        pc->radiusB = 0.0f;
        pc->localCenterA.SetZero();
        pc->localCenterB.SetZero();
        pc->indexA = a;
        pc->indexB = b;
        pc->invMassA = pc->invMassB = 1.0f;
        pc->invIA = pc->invIB = 1.0f;
    }

    float NormalVelocity(const SolverRig& rig, const b2ContactVelocityConstraint& vc, int32 point)
    {
        const b2VelocityConstraintPoint& p = vc.points[point];
        const b2Velocity& a = rig.m_Velocities[vc.indexA];
        const b2Velocity& b = rig.m_Velocities[vc.indexB];
        b2Vec2 vB = b.v + b2Cross(b.w, p.rB);
        b2Vec2 vA = a.v + b2Cross(a.w, p.rA);
        return b2Dot(vB - vA, vc.normal);
    }
}

TEST(Box2DContactSolver, restitution_applies_only_above_the_velocity_threshold)
{
    ThresholdGuard guard;
    b2CircleShape ball;
    ball.m_radius = 0.5f;

    struct Case
    {
        bool m_Set;
        float m_Threshold;
        float m_Speed;
        bool m_Bounces;
    };
    // Unset, the threshold is 1; a set value holds as given, 0 included (every approach bounces).
    const Case cases[] = {
        {false, 0.0f, 0.99f, false}, {false, 0.0f, 1.01f, true}, {true, 0.5f, 0.49f, false},
        {true, 0.5f, 0.51f, true},   {true, 0.0f, 0.01f, true},  {true, 2.0f, 1.5f, false},
    };
    EXPECT_EQ(b2GetVelocityThreshold(), 1.0f);
    for (const Case& c : cases)
    {
        if (c.m_Set)
            b2SetVelocityThreshold(c.m_Threshold);
        SolverRig rig(&ball, 1.0f, 0.0f, 0.75f);
        ASSERT_TRUE(rig.m_Contact->IsTouching());
        rig.m_Velocities[1].v.Set(0.0f, -c.m_Speed);
        std::unique_ptr<b2ContactSolver> solver = rig.Solver();
        solver->InitializeVelocityConstraints();
        float bias = solver->m_velocityConstraints[0].points[0].velocityBias;
        if (c.m_Bounces)
            EXPECT_FLOAT_EQ(bias, 0.75f * c.m_Speed) << "threshold " << b2GetVelocityThreshold() << ", speed " << c.m_Speed;
        else
            EXPECT_EQ(bias, 0.0f) << "threshold " << b2GetVelocityThreshold() << ", speed " << c.m_Speed;
        b2SetVelocityThreshold(guard.m_Saved);
    }
}

TEST(Box2DContactSolver, warm_start_impulses_are_scaled_by_the_step_ratio_or_zeroed)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    for (bool warm : {true, false})
    {
        SolverRig rig(&box, 1.0f);
        b2Manifold* manifold = rig.m_Contact->GetManifold();
        ASSERT_EQ(manifold->pointCount, 2);
        for (int32 j = 0; j < 2; ++j)
        {
            manifold->points[j].normalImpulse = 2.0f + (float)j;
            manifold->points[j].tangentImpulse = 0.5f;
        }
        rig.m_Step.warmStarting = warm;
        rig.m_Step.dtRatio = 0.5f;
        std::unique_ptr<b2ContactSolver> solver = rig.Solver();
        for (int32 j = 0; j < 2; ++j)
        {
            const b2VelocityConstraintPoint& p = solver->m_velocityConstraints[0].points[j];
            EXPECT_EQ(p.normalImpulse, warm ? 1.0f + 0.5f * (float)j : 0.0f);
            EXPECT_EQ(p.tangentImpulse, warm ? 0.25f : 0.0f);
        }
    }
}

// A two-point manifold under a body so thin that its two normal rows are nearly parallel
// (k11^2 >= 1000 det) is solved with its first point for the step; StoreImpulses then leaves the
// second manifold point as it was. A square box keeps both points.
TEST(Box2DContactSolver, ill_conditioned_two_point_manifold_is_solved_with_its_first_point)
{
    struct Case
    {
        float m_HalfWidth;
        int32 m_Points;
    };
    for (Case c : {Case{0.005f, 1}, Case{0.5f, 2}})
    {
        b2PolygonShape box;
        box.SetAsBox(c.m_HalfWidth, 1.0f);
        SolverRig rig(&box, 1.5f);
        b2Manifold* manifold = rig.m_Contact->GetManifold();
        ASSERT_EQ(manifold->pointCount, 2);
        manifold->points[1].normalImpulse = 7.0f;

        rig.m_Velocities[1].v.Set(0.0f, -1.0f);
        std::unique_ptr<b2ContactSolver> solver = rig.Solver();
        solver->InitializeVelocityConstraints();
        ASSERT_EQ(solver->m_velocityConstraints[0].pointCount, c.m_Points) << "half width " << c.m_HalfWidth;
        for (int i = 0; i < 10; ++i)
            solver->SolveVelocityConstraints();
        solver->StoreImpulses();

        EXPECT_GT(manifold->points[0].normalImpulse, 0.0f);
        if (c.m_Points == 1)
            EXPECT_EQ(manifold->points[1].normalImpulse, 7.0f);
        else
            EXPECT_NE(manifold->points[1].normalImpulse, 7.0f);
        // The approach is stopped at the first point either way.
        EXPECT_NEAR(NormalVelocity(rig, solver->m_velocityConstraints[0], 0), 0.0f, 1e-5f);
    }
}

// One velocity iteration of the block solver ends in one of its four cases; whichever it is, the
// impulses and the normal velocities they leave satisfy the complementarity conditions
// (x >= 0, vn >= 0, x vn = 0), and each case shows up for its motion.
TEST(Box2DContactSolver, block_solver_cases_satisfy_complementarity)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    struct Case
    {
        b2Vec2 m_V;
        float m_W;
    };
    // Falling flat, turning either way about the centre, rising.
    const Case cases[] = {{{0.0f, -1.0f}, 0.0f}, {{0.0f, 0.0f}, 2.0f}, {{0.0f, 0.0f}, -2.0f}, {{0.0f, 1.0f}, 0.0f}};
    int seen[4] = {0, 0, 0, 0};
    for (const Case& c : cases)
    {
        SolverRig rig(&box, 1.0f);
        rig.m_Velocities[1].v = c.m_V;
        rig.m_Velocities[1].w = c.m_W;
        std::unique_ptr<b2ContactSolver> solver = rig.Solver();
        solver->InitializeVelocityConstraints();
        const b2ContactVelocityConstraint& vc = solver->m_velocityConstraints[0];
        ASSERT_EQ(vc.pointCount, 2);
        solver->SolveVelocityConstraints();

        float x1 = vc.points[0].normalImpulse;
        float x2 = vc.points[1].normalImpulse;
        float vn1 = NormalVelocity(rig, vc, 0);
        float vn2 = NormalVelocity(rig, vc, 1);
        EXPECT_GE(x1, 0.0f);
        EXPECT_GE(x2, 0.0f);
        EXPECT_GE(vn1, -1e-5f);
        EXPECT_GE(vn2, -1e-5f);
        EXPECT_NEAR(x1 * vn1, 0.0f, 1e-5f);
        EXPECT_NEAR(x2 * vn2, 0.0f, 1e-5f);
        seen[(x1 > 0.0f ? 0 : 2) + (x2 > 0.0f ? 0 : 1)] += 1;
    }
    // Both active, first only, second only, neither.
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 1);
    EXPECT_EQ(seen[3], 1);
}

TEST(Box2DContactSolver, position_passes_succeed_down_to_their_limits)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    struct Case
    {
        bool m_Impact;
        float m_Limit;
    };
    // The regular pass accepts three linear slops of penetration, the impact pass one and a half.
    for (Case c : {Case{false, -3.0f * b2_linearSlop}, Case{true, -1.5f * b2_linearSlop}})
    {
        for (bool below : {false, true})
        {
            SolverRig rig(&box, 1.0f);
            std::unique_ptr<b2ContactSolver> solver = rig.Solver();
            MakeFaceConstraint(solver->m_positionConstraints, 0, 1);
            float separation = below ? nextafterf(c.m_Limit, -1.0f) : c.m_Limit;
            rig.m_Positions[1].c.Set(0.0f, separation);
            bool solved = c.m_Impact ? solver->SolveTOIPositionConstraints(0, 1) : solver->SolvePositionConstraints();
            EXPECT_EQ(solved, !below) << (c.m_Impact ? "impact pass" : "regular pass") << " at " << separation;
        }
    }
}

// Only the two impact bodies move in the impact pass, whichever side of a constraint a third
// body is on.
TEST(Box2DContactSolver, impact_position_pass_moves_only_the_two_impact_bodies)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    struct Case
    {
        int32 m_A, m_B;
    };
    // The impact pair is island bodies 0 and 1; the second constraint joins body 1 and a third
    // body, 2, on side B and then on side A.
    for (Case second : {Case{1, 2}, Case{2, 1}})
    {
        SolverRig rig(&box, 1.0f);
        std::unique_ptr<b2ContactSolver> solver = rig.Solver(2);
        MakeFaceConstraint(solver->m_positionConstraints + 0, 0, 1);
        MakeFaceConstraint(solver->m_positionConstraints + 1, second.m_A, second.m_B);
        rig.m_Positions[0].c.Set(0.0f, 0.0f);
        rig.m_Positions[1].c.Set(0.0f, -0.05f);
        rig.m_Positions[2].c.Set(0.0f, second.m_A == 2 ? 0.05f : -0.1f);

        solver->SolveTOIPositionConstraints(0, 1);
        EXPECT_EQ(rig.m_Positions[2].c.y, second.m_A == 2 ? 0.05f : -0.1f) << "third body on side "
                                                                           << (second.m_A == 2 ? "A" : "B");
        EXPECT_EQ(rig.m_Positions[2].a, 0.0f);
        EXPECT_NE(rig.m_Positions[1].c.y, -0.05f);
    }
}
