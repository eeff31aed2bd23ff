// Islands and the discrete solve: the damping law and its approximation, the per-step motion clamps,
// the sleep rule, and islands that stop at static bodies.

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <Box2D/Box2D.h>

#include "contact_steps.h"

using qvBox2DTest::MakeBody;

namespace
{
    const float kDt = 1.0f / 60.0f;

    uint32 Bits(float x)
    {
        uint32 bits;
        memcpy(&bits, &x, sizeof(bits));
        return bits;
    }

    b2Body* MakeBox(b2World* world, b2BodyType type, const b2PolygonShape* shape, float x, float y)
    {
        b2Body* body = MakeBody(world, type, x, y);
        body->CreateFixture(shape, 1.0f);
        return body;
    }
}

TEST(Box2DIsland, damping_factors_follow_the_fast_power_law)
{
    struct Case
    {
        float m_Damping;
        float m_Factor;
        float m_Tolerance;
    };
    // 0 is exactly 1 (the approximation gives 1.0000153, clamped); 0.5 is bit-exact; a damping
    // above 1 acts as 1 and is not dropped.
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f},         {0.5f, 0.9885139465f, 0.0f}, {0.1f, 0.99826f, 1e-5f},
        {1.0f, 0.2306f, 1e-4f},     {1.5f, 0.2306f, 1e-4f},      {100.0f, 0.2306f, 1e-4f},
    };
    for (const Case& c : cases)
    {
        float factor = b2DampingFactor(c.m_Damping, kDt);
        if (c.m_Tolerance == 0.0f)
            EXPECT_EQ(factor, c.m_Factor) << "damping " << c.m_Damping;
        else
            EXPECT_NEAR(factor, c.m_Factor, c.m_Tolerance) << "damping " << c.m_Damping;
    }
    EXPECT_EQ(b2DampingFactor(3.0f, kDt), b2DampingFactor(1.0f, kDt));
    EXPECT_EQ(b2FastPow2(kDt * b2FastLog2(1.0f)), 1.0000153f);

    // The approximation's constants, as its bit patterns give them.
    const struct
    {
        float m_Value;
        uint32 m_Bits;
    } constants[] = {
        {b2_fastLog2Scale, 0x34000000},     {b2_fastLog2Offset, 0x42F87377}, {b2_fastLog2Linear, 0x3FBFBF75},
        {b2_fastLog2Numerator, 0x3FDCE9A3}, {b2_fastLog2Shift, 0x3EB444F9},  {b2_fastPow2Floor, 0xC2FC0000},
        {b2_fastPow2Offset, 0x42F28C51},    {b2_fastPow2Numerator, 0x41DDD2FE}, {b2_fastPow2Shift, 0x409AF5F8},
        {b2_fastPow2Linear, 0x3FBEBC8D},    {b2_fastPow2Scale, 0x4B000000},
    };
    for (const auto& constant : constants)
    {
        EXPECT_EQ(Bits(constant.m_Value), constant.m_Bits) << constant.m_Value;
    }
}

// The island applies the factors to the stored velocities, and the body keeps its damping values.
TEST(Box2DIsland, a_step_multiplies_velocities_by_the_damping_factors)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* body = MakeBox(&world, b2_dynamicBody, &box, 0.0f, 0.0f);
    body->SetLinearDamping(0.5f);
    body->SetAngularDamping(2.0f);
    body->SetLinearVelocity(b2Vec2(3.0f, -1.5f));
    body->SetAngularVelocity(4.0f);

    world.Step(kDt, 10, 10);
    float linear = b2DampingFactor(0.5f, kDt);
    float angular = b2DampingFactor(1.0f, kDt);
    EXPECT_EQ(body->GetLinearVelocity().x, 3.0f * linear);
    EXPECT_EQ(body->GetLinearVelocity().y, -1.5f * linear);
    EXPECT_EQ(body->GetAngularVelocity(), 4.0f * angular);
    EXPECT_EQ(body->GetAngularDamping(), 2.0f);
}

TEST(Box2DIsland, a_step_moves_at_most_two_units_and_turns_at_most_a_quarter_turn)
{
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 0.0f, 0.0f);
    body->SetLinearVelocity(b2Vec2(3000.0f, 4000.0f));
    body->SetAngularVelocity(-500.0f);

    world.Step(kDt, 10, 10);
    b2Vec2 p = body->GetPosition();
    EXPECT_NEAR(p.Length(), b2_maxTranslation, 2e-6f);
    EXPECT_NEAR(p.y / p.x, 4.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(body->GetAngle(), -b2_maxRotation, 1e-6f);
    // The stored velocities match the motion.
    EXPECT_NEAR(body->GetLinearVelocity().Length(), b2_maxTranslation / kDt, 1e-3f);
    EXPECT_NEAR(body->GetAngularVelocity(), -b2_maxRotation / kDt, 1e-3f);
}

// A lone slow body sleeps once it has spent 0.5 s below both tolerances; a faster one, or one that
// may not sleep, keeps going; without allow-sleep nothing accumulates.
TEST(Box2DIsland, bodies_sleep_after_half_a_second_below_the_tolerances)
{
    struct Case
    {
        float m_Speed;
        float m_Spin;
        bool m_AllowSleep;
        bool m_Sleeps;
    };
    const float degree = b2_pi / 180.0f;
    const Case cases[] = {
        {0.0099f, 0.0f, true, true},    {0.0101f, 0.0f, true, false}, {0.0f, 1.99f * degree, true, true},
        {0.0f, 2.01f * degree, true, false}, {0.0f, 0.0f, false, false},
    };
    // The number of steps after which the summed step times reach 0.5 s.
    int expectedSteps = 0;
    for (float t = 0.0f; t < b2_timeToSleep; t += kDt)
        ++expectedSteps;

    for (const Case& c : cases)
    {
        b2World world(b2Vec2(0.0f, 0.0f));
        b2Body* body = MakeBody(&world, b2_dynamicBody, 0.0f, 0.0f);
        body->SetLinearVelocity(b2Vec2(c.m_Speed, 0.0f));
        body->SetAngularVelocity(c.m_Spin);
        if (!c.m_AllowSleep)
            body->m_flags &= ~b2Body::e_autoSleepFlag;

        int steps = 0;
        while (body->IsAwake() && steps < 100)
        {
            world.Step(kDt, 10, 10);
            ++steps;
        }
        if (c.m_Sleeps)
        {
            EXPECT_EQ(steps, expectedSteps) << "speed " << c.m_Speed << ", spin " << c.m_Spin;
            EXPECT_EQ(body->GetLinearVelocity().x, 0.0f);
            EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
        }
        else
        {
            EXPECT_TRUE(body->IsAwake()) << "speed " << c.m_Speed << ", spin " << c.m_Spin;
        }
    }

    b2World world(b2Vec2(0.0f, 0.0f));
    world.SetAllowSleeping(false);
    b2Body* body = MakeBody(&world, b2_dynamicBody, 0.0f, 0.0f);
    for (int i = 0; i < 40; ++i)
        world.Step(kDt, 10, 10);
    EXPECT_TRUE(body->IsAwake());
    EXPECT_EQ(body->m_sleepTime, 0.0f);
}

// Every non-static body of an island must rest, and the positions must have converged: a body that
// may not sleep keeps the box it touches awake, and so does a pair still being pushed apart.
TEST(Box2DIsland, an_island_sleeps_only_as_a_whole_and_once_converged)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);

    {
        b2World world(b2Vec2(0.0f, 0.0f));
        b2Body* a = MakeBox(&world, b2_dynamicBody, &box, 0.0f, 0.0f);
        b2Body* b = MakeBox(&world, b2_dynamicBody, &box, 0.99f, 0.0f);
        b->m_flags &= ~b2Body::e_autoSleepFlag;
        for (int i = 0; i < 60; ++i)
            world.Step(kDt, 10, 10);
        EXPECT_TRUE(a->IsAwake());
        EXPECT_TRUE(b->IsAwake());
    }

    // Two big circles deeply overlapping, corrected one position iteration a step (at most
    // b2_maxLinearCorrection each): the pair rests in velocity from the start but converges only
    // after the lone body beside it has slept, and sleeps only then.
    b2CircleShape ball;
    ball.m_radius = 5.0f;
    b2World world(b2Vec2(0.0f, 0.0f));
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0.0f, 0.0f);
    a->CreateFixture(&ball, 1.0f);
    b2Body* b = MakeBody(&world, b2_dynamicBody, 0.0f, 1.0f);
    b->CreateFixture(&ball, 1.0f);
    b2Body* lone = MakeBody(&world, b2_dynamicBody, 100.0f, 0.0f);
    int steps = 0;
    bool loneSlept = false;
    while (a->IsAwake() && steps < 500)
    {
        world.Step(kDt, 10, 1);
        ++steps;
        if (!lone->IsAwake() && !loneSlept)
        {
            loneSlept = true;
            float separation = b2Distance(a->GetPosition(), b->GetPosition()) - 10.0f;
            EXPECT_LT(separation, -3.0f * b2_linearSlop);
            EXPECT_TRUE(a->IsAwake());
        }
    }
    EXPECT_TRUE(loneSlept);
    EXPECT_FALSE(a->IsAwake());
    EXPECT_FALSE(b->IsAwake());
    float separation = b2Distance(a->GetPosition(), b->GetPosition()) - 10.0f;
    EXPECT_GE(separation, -3.0f * b2_linearSlop);
}

// A shared static ground does not join the boxes on it into one island: a box at rest falls asleep
// while another box on the same ground keeps sliding.
TEST(Box2DIsland, a_static_body_does_not_merge_the_islands_it_touches)
{
    b2PolygonShape ground;
    ground.SetAsBox(50.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    b2Body* floor = MakeBody(&world, b2_staticBody, 0.0f, 0.0f);
    b2FixtureDef def;
    def.shape = &ground;
    def.friction = 0.0f;
    floor->CreateFixture(&def);
    b2Body* resting = MakeBox(&world, b2_dynamicBody, &box, -20.0f, 1.0f);
    b2Body* sliding = MakeBox(&world, b2_dynamicBody, &box, 0.0f, 1.0f);
    sliding->GetFixtureList()->SetFriction(0.0f);
    resting->GetFixtureList()->SetFriction(0.0f);
    sliding->SetLinearVelocity(b2Vec2(1.0f, 0.0f));

    for (int i = 0; i < 120 && resting->IsAwake(); ++i)
        world.Step(kDt, 10, 10);
    EXPECT_FALSE(resting->IsAwake());
    EXPECT_TRUE(sliding->IsAwake());
    EXPECT_GT(sliding->GetLinearVelocity().x, 0.9f);
}
