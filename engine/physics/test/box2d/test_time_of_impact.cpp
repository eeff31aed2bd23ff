// The time of impact of two swept proxies: its target distance, its outcomes at the ends of the
// interval, and, over many random sweeps, that it always ends with a state and a fraction it can
// stand behind.

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include <Box2D/Box2D.h>

namespace
{
    b2Sweep Sweep(b2Vec2 from, float angleFrom, b2Vec2 to, float angleTo)
    {
        b2Sweep sweep;
        sweep.localCenter.SetZero();
        sweep.c0 = from;
        sweep.a0 = angleFrom;
        sweep.c = to;
        sweep.a = angleTo;
        sweep.alpha0 = 0.0f;
        return sweep;
    }

    // The distance between the cores (no skins) at fraction t.
    float CoreDistance(const b2TOIInput& input, float t)
    {
        b2DistanceInput distance;
        distance.proxyA = input.proxyA;
        distance.proxyB = input.proxyB;
        input.sweepA.GetTransform(&distance.transformA, t);
        input.sweepB.GetTransform(&distance.transformB, t);
        distance.useRadii = false;
        b2SimplexCache cache;
        cache.count = 0;
        b2DistanceOutput output;
        b2Distance(&output, &cache, &distance);
        return output.distance;
    }

    const float kTolerance = 0.25f * b2_linearSlop;
}

// The target is max(slop, skins - 3 slops): 0.005 for two polygons, 0.985 for two circles of 0.5.
// A body driven at a wall along its normal stops at a fraction where the cores are within the
// tolerance of the target.
TEST(Box2DTimeOfImpact, an_approach_stops_within_the_tolerance_of_the_target)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2PolygonShape wall;
    wall.SetAsBox(0.1f, 5.0f);
    b2CircleShape ball;
    ball.m_radius = 0.5f;

    struct Case
    {
        const b2Shape* m_Moving;
        const b2Shape* m_Still;
        float m_Target;
    };
    const Case cases[] = {{&box, &wall, 0.005f}, {&ball, &ball, 0.985f}, {&box, &box, 0.005f}};
    for (const Case& c : cases)
    {
        b2TOIInput input;
        input.proxyA.Set(c.m_Moving, 0);
        input.proxyB.Set(c.m_Still, 0);
        input.sweepA = Sweep(b2Vec2(-10.0f, 0.0f), 0.0f, b2Vec2(10.0f, 0.0f), 0.0f);
        input.sweepB = Sweep(b2Vec2(0.0f, 0.0f), 0.0f, b2Vec2(0.0f, 0.0f), 0.0f);
        input.tMax = 1.0f;
        b2TOIOutput output;
        b2TimeOfImpact(&output, &input);
        ASSERT_EQ(output.state, b2TOIOutput::e_touching);
        float target = b2Max(b2_linearSlop, c.m_Moving->m_radius + c.m_Still->m_radius - 3.0f * b2_linearSlop);
        EXPECT_FLOAT_EQ(target, c.m_Target);
        EXPECT_NEAR(CoreDistance(input, output.t), target, kTolerance);
        EXPECT_GT(output.t, 0.4f);
        EXPECT_LT(output.t, 0.5f);
    }
}

TEST(Box2DTimeOfImpact, outcomes_at_the_ends_of_the_interval)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    struct Case
    {
        b2Vec2 m_From, m_To;
        float m_TMax;
        b2TOIOutput::State m_State;
        float m_T;
    };
    const Case cases[] = {
        // Cores overlapping at the start.
        {{0.5f, 0.0f}, {5.0f, 0.0f}, 1.0f, b2TOIOutput::e_overlapped, 0.0f},
        // Already within the target: touching at 0.
        {{1.003f, 0.0f}, {-5.0f, 0.0f}, 1.0f, b2TOIOutput::e_touching, 0.0f},
        // Moving apart, or passing well clear: separated at tMax.
        {{2.0f, 0.0f}, {8.0f, 0.0f}, 0.7f, b2TOIOutput::e_separated, 0.7f},
        {{-5.0f, 3.0f}, {5.0f, 3.0f}, 1.0f, b2TOIOutput::e_separated, 1.0f},
    };
    for (const Case& c : cases)
    {
        b2TOIInput input;
        input.proxyA.Set(&box, 0);
        input.proxyB.Set(&box, 0);
        input.sweepA = Sweep(c.m_From, 0.0f, c.m_To, 0.0f);
        input.sweepB = Sweep(b2Vec2(0.0f, 0.0f), 0.0f, b2Vec2(0.0f, 0.0f), 0.0f);
        input.tMax = c.m_TMax;
        b2TOIOutput output;
        b2TimeOfImpact(&output, &input);
        EXPECT_EQ(output.state, c.m_State) << "from " << c.m_From.x << ", " << c.m_From.y;
        EXPECT_EQ(output.t, c.m_T) << "from " << c.m_From.x << ", " << c.m_From.y;
    }
}

// Fast, spinning pairs push the root finder and the axis loop to their bounds (20 axes, 16
// push-backs, 50 root steps); whatever it meets, the routine ends with a decided state and a
// fraction within [0, tMax]. An impact is never farther than the target (plus the tolerance), and
// one found after the start is at the target.
TEST(Box2DTimeOfImpact, random_spinning_sweeps_always_end_with_a_sound_answer)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.1f);
    b2Vec2 triangle[] = {{-0.3f, -0.2f}, {0.4f, -0.1f}, {0.0f, 0.5f}};
    b2PolygonShape tri;
    tri.Set(triangle, 3);
    b2CircleShape ball;
    ball.m_radius = 0.2f;
    const b2Shape* shapes[] = {&box, &tri, &ball};

    std::mt19937 rng(31);
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
    std::uniform_real_distribution<float> angle(-30.0f, 30.0f);
    int counts[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 3000; ++i)
    {
        b2TOIInput input;
        input.proxyA.Set(shapes[i % 3], 0);
        input.proxyB.Set(shapes[(i / 3) % 3], 0);
        input.sweepA = Sweep(b2Vec2(coord(rng), coord(rng)), angle(rng), b2Vec2(coord(rng), coord(rng)), angle(rng));
        input.sweepB = Sweep(b2Vec2(coord(rng), coord(rng)), angle(rng), b2Vec2(coord(rng), coord(rng)), angle(rng));
        input.tMax = 1.0f;
        b2TOIOutput output;
        b2TimeOfImpact(&output, &input);
        ASSERT_NE(output.state, b2TOIOutput::e_unset);
        ASSERT_GE(output.t, 0.0f);
        ASSERT_LE(output.t, 1.0f);
        ++counts[output.state];
        if (output.state == b2TOIOutput::e_touching)
        {
            float target = b2Max(b2_linearSlop, input.proxyA.m_radius + input.proxyB.m_radius - 3.0f * b2_linearSlop);
            float distance = CoreDistance(input, output.t);
            ASSERT_LE(distance, target + kTolerance + 1e-4f) << "sweep " << i;
            if (output.t > 0.0f)
            {
                ASSERT_GE(distance, target - kTolerance - 1e-4f) << "sweep " << i << " at " << output.t;
            }
        }
    }
    EXPECT_GT(counts[b2TOIOutput::e_touching], 100);
    EXPECT_GT(counts[b2TOIOutput::e_separated], 100);
}
