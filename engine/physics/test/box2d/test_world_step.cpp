// The world step: steps of no time, force clearing, the queries, resting and stacking, the dump, the
// timings, what the world frees, and the heap: none in a steady step, and a spill of the stack
// allocator that still solves.

#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <Box2D/Box2D.h>
#include <qvlib/profile.h>
#include <qvtest/heap_count.h>

#include "contact_steps.h"

using qvBox2DTest::MakeBody;
using qvBox2DTest::Recorder;

namespace
{
    const float kDt = 1.0f / 60.0f;

    b2Body* MakeBox(b2World* world, b2BodyType type, const b2Shape* shape, float x, float y, float density = 1.0f)
    {
        b2Body* body = MakeBody(world, type, x, y);
        body->CreateFixture(shape, density);
        return body;
    }

    // A ground whose top is at y = 0 and n rows of boxes of size 1 (n - row boxes in row row), each
    // row resting on the one below. Made before the world and destroyed after it: it holds the
    // shapes.
    struct Pyramid
    {
        Pyramid()
        {
            m_Ground.SetAsBox(40.0f, 0.5f);
            m_Box.SetAsBox(0.5f, 0.5f);
        }

        void Build(int rows, b2World* world)
        {
            MakeBox(world, b2_staticBody, &m_Ground, 0.0f, -0.5f, 0.0f);
            for (int row = 0; row < rows; ++row)
            {
                int count = rows - row;
                for (int i = 0; i < count; ++i)
                {
                    float x = -0.5f * (float)(count - 1) + (float)i + 0.0f;
                    m_Bodies.push_back(MakeBox(world, b2_dynamicBody, &m_Box, x * 1.05f, 0.5f + 1.0f * (float)row));
                }
            }
        }

        b2PolygonShape m_Ground;
        b2PolygonShape m_Box;
        std::vector<b2Body*> m_Bodies;
    };

    struct RayHits : public b2RayCastCallback
    {
        explicit RayHits(float answer) : m_Answer(answer) {}

        float32 ReportFixture(b2Fixture* fixture, int32, const b2Vec2& point, const b2Vec2&, float32 fraction) override
        {
            m_Hits.push_back(fixture->GetBody()->GetPosition().x);
            m_Points.push_back(point);
            m_Fractions.push_back(fraction);
            // A negative answer means "the fraction": clip to this hit.
            return m_Answer < 0.0f ? fraction : m_Answer;
        }

        float m_Answer;
        std::vector<float> m_Hits;
        std::vector<b2Vec2> m_Points;
        std::vector<float> m_Fractions;
    };

    struct QueryHits : public b2QueryCallback
    {
        bool ReportFixture(b2Fixture* fixture) override
        {
            m_Hits.push_back(fixture);
            return (int)m_Hits.size() < m_Limit;
        }
        int m_Limit = 1000;
        std::vector<b2Fixture*> m_Hits;
    };
}

// A step of no (or negative) time updates contacts and clears forces of active bodies, but
// integrates nothing and keeps the previous step's inverse time.
TEST(Box2DWorldStep, a_step_of_no_time_updates_contacts_and_integrates_nothing)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    for (float dt : {0.0f, -kDt})
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        Recorder recorder;
        world.SetContactListener(&recorder);
        MakeBox(&world, b2_staticBody, &box, 0.0f, 0.0f, 0.0f);
        b2Body* body = MakeBox(&world, b2_dynamicBody, &box, 0.0f, 0.99f);
        b2Body* inactive = MakeBox(&world, b2_dynamicBody, &box, 5.0f, 0.0f);
        body->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
        inactive->ApplyForce(b2Vec2(3.0f, 0.0f), inactive->GetWorldCenter());
        inactive->SetActive(false);

        world.Step(kDt, 10, 10);
        b2Vec2 position = body->GetPosition();
        b2Vec2 velocity = body->GetLinearVelocity();
        float inv_dt0 = world.m_inv_dt0;
        EXPECT_EQ(recorder.m_Begin, 1);

        world.DestroyBody(world.GetBodyList()->GetNext()->GetNext());
        b2Body* floor = MakeBox(&world, b2_staticBody, &box, 0.0f, 0.0f, 0.0f);
        body->ApplyForce(b2Vec2(0.0f, 50.0f), body->GetWorldCenter());
        world.Step(dt, 10, 10);
        // The new floor's contact begins, but nobody moves.
        EXPECT_EQ(recorder.m_Begin, 2) << "dt " << dt;
        EXPECT_EQ(body->GetPosition(), position);
        EXPECT_EQ(body->GetLinearVelocity(), velocity);
        EXPECT_EQ(world.m_inv_dt0, inv_dt0);
        EXPECT_EQ(body->m_force, b2Vec2(0.0f, 0.0f));
        EXPECT_EQ(inactive->m_force, b2Vec2(3.0f, 0.0f));
        EXPECT_NE(floor->GetContactList(), nullptr);
    }
}

// A callback answering 1 sees every hit along the whole ray; answering the fraction ends with the
// nearest hit; answering 0 stops at the first hit found.
TEST(Box2DWorldStep, ray_cast_answers_steer_the_cast)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    for (float x : {2.0f, 5.0f, 8.0f})
        MakeBox(&world, b2_staticBody, &box, x, 0.0f, 0.0f);
    world.Step(kDt, 10, 10);

    RayHits all(1.0f);
    world.RayCast(&all, b2Vec2(0.0f, 0.0f), b2Vec2(10.0f, 0.0f));
    std::vector<float> sorted = all.m_Hits;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<float>{2.0f, 5.0f, 8.0f}));
    for (size_t i = 0; i < all.m_Hits.size(); ++i)
    {
        EXPECT_NEAR(all.m_Points[i].x, all.m_Hits[i] - 0.5f, 1e-5f);
        EXPECT_NEAR(all.m_Fractions[i], (all.m_Hits[i] - 0.5f) / 10.0f, 1e-6f);
    }

    RayHits nearest(-1.0f);
    world.RayCast(&nearest, b2Vec2(0.0f, 0.0f), b2Vec2(10.0f, 0.0f));
    ASSERT_FALSE(nearest.m_Hits.empty());
    EXPECT_EQ(nearest.m_Hits.back(), 2.0f);

    RayHits first(0.0f);
    world.RayCast(&first, b2Vec2(0.0f, 0.0f), b2Vec2(10.0f, 0.0f));
    EXPECT_EQ(first.m_Hits.size(), 1u);

    // A ray between the boxes hits nothing.
    RayHits none(1.0f);
    world.RayCast(&none, b2Vec2(0.0f, 2.0f), b2Vec2(10.0f, 2.0f));
    EXPECT_TRUE(none.m_Hits.empty());
}

// The query reports fixtures whose fat boxes overlap, including ones the box only nears, and a
// false answer stops it.
TEST(Box2DWorldStep, query_reports_fat_box_overlaps_until_told_to_stop)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    for (float x : {0.0f, 3.0f, 6.0f})
        MakeBox(&world, b2_staticBody, &box, x, 0.0f, 0.0f);

    b2AABB aabb;
    aabb.lowerBound.Set(-1.0f, -1.0f);
    aabb.upperBound.Set(2.55f, 1.0f);
    QueryHits hits;
    world.QueryAABB(&hits, aabb);
    // The second box's skin reaches 2.49 and its fat box 2.39: near, not touching, still reported.
    EXPECT_EQ(hits.m_Hits.size(), 2u);

    aabb.upperBound.Set(7.0f, 1.0f);
    QueryHits one;
    one.m_Limit = 1;
    world.QueryAABB(&one, aabb);
    EXPECT_EQ(one.m_Hits.size(), 1u);
}

TEST(Box2DWorldStep, a_dropped_box_comes_to_rest_and_sleeps)
{
    b2PolygonShape ground;
    ground.SetAsBox(10.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    MakeBox(&world, b2_staticBody, &ground, 0.0f, -0.5f, 0.0f);
    b2Body* body = MakeBox(&world, b2_dynamicBody, &box, 0.0f, 2.0f);

    int steps = 0;
    while (body->IsAwake() && steps < 600)
    {
        world.Step(kDt, 10, 10);
        ++steps;
    }
    EXPECT_LT(steps, 180);
    EXPECT_FALSE(body->IsAwake());
    // Resting on the skins, penetrating them by at most the solver's tolerance.
    float separation = body->GetPosition().y - 0.5f - 2.0f * b2_polygonRadius;
    EXPECT_LE(separation, 0.0f);
    EXPECT_GE(separation, -3.0f * b2_linearSlop);
    EXPECT_NEAR(body->GetPosition().x, 0.0f, 1e-4f);
    EXPECT_NEAR(body->GetAngle(), 0.0f, 1e-4f);
}

// Ten boxes stacked: every contact settles within about one linear slop of its resting separation,
// the stack stays upright and falls asleep.
TEST(Box2DWorldStep, a_stack_of_ten_boxes_settles_within_about_a_linear_slop)
{
    b2PolygonShape ground;
    ground.SetAsBox(10.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    MakeBox(&world, b2_staticBody, &ground, 0.0f, -0.5f, 0.0f);
    std::vector<b2Body*> stack;
    for (int i = 0; i < 10; ++i)
        stack.push_back(MakeBox(&world, b2_dynamicBody, &box, 0.0f, 0.5f + 1.05f * (float)i));

    for (int i = 0; i < 600 && stack.back()->IsAwake(); ++i)
        world.Step(kDt, 10, 10);
    EXPECT_FALSE(stack.back()->IsAwake());

    float below = 0.0f;
    for (b2Body* body : stack)
    {
        float separation = (body->GetPosition().y - 0.5f) - below - 2.0f * b2_polygonRadius;
        EXPECT_NEAR(separation, -b2_linearSlop, 2.0f * b2_linearSlop);
        EXPECT_NEAR(body->GetPosition().x, 0.0f, 0.01f);
        EXPECT_NEAR(body->GetAngle(), 0.0f, 0.01f);
        below = body->GetPosition().y + 0.5f;
    }
}

namespace
{
    struct DumpWhileLocked : public b2ContactListener
    {
        void PreSolve(b2Contact* contact, const b2Manifold*) override
        {
            contact->GetFixtureA()->GetBody()->GetWorld()->Dump();
            ++m_Calls;
        }
        int m_Calls = 0;
    };
}

TEST(Box2DWorldStep, dump_writes_the_world_as_source_and_nothing_while_locked)
{
    b2CircleShape ball;
    ball.m_radius = 0.5f;
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.25f);
    b2World world(b2Vec2(0.0f, -10.0f));
    b2Body* ground = MakeBox(&world, b2_staticBody, &box, 0.0f, 0.0f, 0.0f);
    b2Body* body = MakeBody(&world, b2_dynamicBody, 0.0f, 0.7f);
    b2FixtureDef def;
    def.shape = &ball;
    def.density = 2.0f;
    def.restitution = 0.5f;
    body->CreateFixture(&def);
    B2_NOT_USED(ground);

    testing::internal::CaptureStdout();
    world.Dump();
    std::string text = testing::internal::GetCapturedStdout();
    const char* expected =
        "b2Vec2 g(0.000000000000000e+00f, -1.000000000000000e+01f);\n"
        "m_world->SetGravity(g);\n"
        "b2Body** bodies = (b2Body**)b2Alloc(2 * sizeof(b2Body*));\n"
        "b2Joint** joints = (b2Joint**)b2Alloc(0 * sizeof(b2Joint*));\n"
        "{\n"
        "  b2BodyDef bd;\n"
        "  bd.type = b2BodyType(2);\n"
        "  bd.position.Set(0.000000000000000e+00f, 6.999999880790710e-01f);\n"
        "  bd.angle = 0.000000000000000e+00f;\n"
        "  bd.linearVelocity.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  bd.angularVelocity = 0.000000000000000e+00f;\n"
        "  bd.linearDamping = 0.000000000000000e+00f;\n"
        "  bd.angularDamping = 0.000000000000000e+00f;\n"
        "  bd.allowSleep = bool(4);\n"
        "  bd.awake = bool(2);\n"
        "  bd.fixedRotation = bool(0);\n"
        "  bd.bullet = bool(0);\n"
        "  bd.active = bool(32);\n"
        "  bd.gravityScale = 1.000000000000000e+00f;\n"
        "  bodies[0] = m_world->CreateBody(&bd);\n"
        "\n"
        "  {\n"
        "    b2FixtureDef fd;\n"
        "    fd.friction = 2.000000029802322e-01f;\n"
        "    fd.restitution = 5.000000000000000e-01f;\n"
        "    fd.density = 2.000000000000000e+00f;\n"
        "    fd.isSensor = bool(0);\n"
        "    fd.filter.categoryBits = uint16(1);\n"
        "    fd.filter.maskBits = uint16(65535);\n"
        "    fd.filter.groupIndex = int16(0);\n"
        "    b2CircleShape shape;\n"
        "    shape.m_radius = 5.000000000000000e-01f;\n"
        "    shape.m_p.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "\n"
        "    fd.shape = &shape;\n"
        "\n"
        "    bodies[0]->CreateFixture(&fd);\n"
        "  }\n"
        "}\n"
        "{\n"
        "  b2BodyDef bd;\n"
        "  bd.type = b2BodyType(0);\n"
        "  bd.position.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  bd.angle = 0.000000000000000e+00f;\n"
        "  bd.linearVelocity.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
        "  bd.angularVelocity = 0.000000000000000e+00f;\n"
        "  bd.linearDamping = 0.000000000000000e+00f;\n"
        "  bd.angularDamping = 0.000000000000000e+00f;\n"
        "  bd.allowSleep = bool(4);\n"
        "  bd.awake = bool(2);\n"
        "  bd.fixedRotation = bool(0);\n"
        "  bd.bullet = bool(0);\n"
        "  bd.active = bool(32);\n"
        "  bd.gravityScale = 1.000000000000000e+00f;\n"
        "  bodies[1] = m_world->CreateBody(&bd);\n"
        "\n"
        "  {\n"
        "    b2FixtureDef fd;\n"
        "    fd.friction = 2.000000029802322e-01f;\n"
        "    fd.restitution = 0.000000000000000e+00f;\n"
        "    fd.density = 0.000000000000000e+00f;\n"
        "    fd.isSensor = bool(0);\n"
        "    fd.filter.categoryBits = uint16(1);\n"
        "    fd.filter.maskBits = uint16(65535);\n"
        "    fd.filter.groupIndex = int16(0);\n"
        "    b2PolygonShape shape;\n"
        "    b2Vec2 vs[16];\n"
        "    vs[0].Set(-5.000000000000000e-01f, -2.500000000000000e-01f);\n"
        "    vs[1].Set(5.000000000000000e-01f, -2.500000000000000e-01f);\n"
        "    vs[2].Set(5.000000000000000e-01f, 2.500000000000000e-01f);\n"
        "    vs[3].Set(-5.000000000000000e-01f, 2.500000000000000e-01f);\n"
        "    shape.Set(vs, 4);\n"
        "\n"
        "    fd.shape = &shape;\n"
        "\n"
        "    bodies[1]->CreateFixture(&fd);\n"
        "  }\n"
        "}\n"
        "b2Free(joints);\n"
        "b2Free(bodies);\n"
        "joints = NULL;\n"
        "bodies = NULL;\n";
    EXPECT_EQ(text, expected);

    DumpWhileLocked listener;
    world.SetContactListener(&listener);
    testing::internal::CaptureStdout();
    world.Step(kDt, 10, 10);
    text = testing::internal::GetCapturedStdout();
    EXPECT_GT(listener.m_Calls, 0);
    EXPECT_EQ(text, "");
}

namespace
{
    uint64_t g_FakeTicks = 0;
    uint64_t FakeClock()
    {
        return g_FakeTicks;
    }

    // Moves the fake clock on in the contact update (PreSolve) and in the solve (PostSolve).
    struct ClockAdvancer : public b2ContactListener
    {
        void PreSolve(b2Contact*, const b2Manifold*) override { g_FakeTicks += 5000; }
        void PostSolve(b2Contact*, const b2ContactImpulse*) override { g_FakeTicks += 3000; }
    };
}

// The timings are milliseconds of the base library's monotonic clock (1 MHz ticks).
TEST(Box2DWorldStep, timings_are_milliseconds_of_the_base_library_clock)
{
    qvProfile::SetClock(FakeClock);
    g_FakeTicks = 1000000;
    {
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        b2World world(b2Vec2(0.0f, -10.0f));
        ClockAdvancer advancer;
        world.SetContactListener(&advancer);
        MakeBox(&world, b2_staticBody, &box, 0.0f, 0.0f, 0.0f);
        MakeBox(&world, b2_dynamicBody, &box, 0.0f, 0.99f);
        world.Step(kDt, 10, 10);
        world.Step(kDt, 10, 10);

        const b2Profile& profile = world.GetProfile();
        EXPECT_EQ(profile.collide, 5.0f);
        EXPECT_EQ(profile.solve, 3.0f);
        // PostSolve comes after the position phase is timed.
        EXPECT_EQ(profile.solvePosition, 0.0f);
        EXPECT_EQ(profile.solveInit, 0.0f);
        EXPECT_EQ(profile.broadphase, 0.0f);
        EXPECT_EQ(profile.solveTOI, 0.0f);
        EXPECT_EQ(profile.step, 8.0f);
    }
    qvProfile::SetClock(0);
}

// The world frees what it owns and leaves the shapes, which the layer owns and releases after the
// world: a world destroyed with live fixtures of every shape kind, then its shapes, leaves nothing
// behind and touches nothing freed.
TEST(Box2DWorldStep, a_world_destroyed_before_its_shapes_releases_only_its_own)
{
    std::unique_ptr<b2CircleShape> circle(new b2CircleShape);
    circle->m_radius = 0.5f;
    std::unique_ptr<b2PolygonShape> box(new b2PolygonShape);
    box->SetAsBox(0.5f, 0.5f);
    std::unique_ptr<b2ChainShape> chain(new b2ChainShape);
    const b2Vec2 points[] = {{-5, 0}, {0, -1}, {5, 0}};
    chain->CreateChain(points, 3);
    qvBox2DTest::SquareHulls hulls;
    std::unique_ptr<b2GridShape> grid(new b2GridShape(&hulls.m_Set, b2Vec2(0.0f, -3.0f), 1.0f, 1.0f, 4, 40));
    for (uint32 i = 0; i < 160; ++i)
        grid->m_cells[i] = 0;

    std::unique_ptr<b2World> world(new b2World(b2Vec2(0.0f, -10.0f)));
    MakeBox(world.get(), b2_staticBody, chain.get(), 0.0f, 0.0f, 0.0f);
    MakeBox(world.get(), b2_staticBody, grid.get(), 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        MakeBox(world.get(), b2_dynamicBody, circle.get(), -3.0f + (float)i, 1.0f);
        MakeBox(world.get(), b2_dynamicBody, box.get(), -3.0f + (float)i, 2.5f);
    }
    for (int i = 0; i < 30; ++i)
        world->Step(kDt, 10, 10);
    EXPECT_GT(world->GetContactCount(), 0);

    world.reset();
    grid.reset();
    chain.reset();
    box.reset();
    circle.reset();
}

// After warming up, a step touches the heap only where the step's temporaries outgrow the stack
// allocator's 100 KB area. A pyramid of 19 rows (190 boxes, 361 touching contacts, 98,592 bytes of
// island and solver arrays) fits and makes no heap calls at all; one of 20 rows (210 boxes, 400
// contacts, 109,200 bytes) spills its velocity constraints, one block per step. Sleeping is off so
// every step solves the whole pyramid.
TEST(Box2DWorldStep, steady_steps_of_a_pyramid_make_no_heap_calls_within_the_stack_area)
{
    struct Case
    {
        int m_Rows;
        int m_Bodies;
        int m_Steps;
        uint64_t m_CallsPerStep;
    };
    for (Case c : {Case{19, 190, 500, 0}, Case{20, 210, 20, 1}})
    {
        Pyramid pyramid;
        b2World world(b2Vec2(0.0f, -10.0f));
        world.SetAllowSleeping(false);
        pyramid.Build(c.m_Rows, &world);
        ASSERT_EQ((int)pyramid.m_Bodies.size(), c.m_Bodies);
        for (int i = 0; i < 100; ++i)
            world.Step(kDt, 10, 10);

        qvTest::HeapCallScope scope;
        for (int i = 0; i < c.m_Steps; ++i)
            world.Step(kDt, 10, 10);
        EXPECT_EQ(scope.Calls(), (uint64_t)c.m_Steps * c.m_CallsPerStep) << c.m_Rows << " rows";
        EXPECT_EQ(world.m_stackAllocator.GetMaxAllocation() > b2_stackSize, c.m_CallsPerStep > 0) << c.m_Rows << " rows";
        EXPECT_TRUE(pyramid.m_Bodies.back()->IsAwake());
    }
}

// An island of 2,001 touching contacts needs more than the stack allocator's area for its solver:
// the step spills to the heap and still solves the row to rest.
TEST(Box2DWorldStep, an_island_too_big_for_the_stack_area_spills_to_the_heap_and_solves)
{
    b2PolygonShape ground;
    ground.SetAsBox(600.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    MakeBox(&world, b2_staticBody, &ground, 0.0f, -0.5f, 0.0f);
    std::vector<b2Body*> row;
    for (int i = 0; i < 1001; ++i)
        row.push_back(MakeBox(&world, b2_dynamicBody, &box, -500.0f + (float)i, 0.5f));

    world.Step(kDt, 10, 10);
    ASSERT_GE(world.GetContactCount(), 2000);
    qvTest::HeapCallScope scope;
    world.Step(kDt, 10, 10);
    EXPECT_GT(scope.Calls(), 0u);
    EXPECT_GT(world.m_stackAllocator.GetMaxAllocation(), b2_stackSize);

    for (int i = 0; i < 30; ++i)
        world.Step(kDt, 10, 10);
    for (b2Body* body : row)
    {
        float separation = body->GetPosition().y - 0.5f - 2.0f * b2_polygonRadius;
        ASSERT_GE(separation, -3.0f * b2_linearSlop);
        ASSERT_LE(separation, 0.0f);
        ASSERT_LT(body->GetLinearVelocity().Length(), 0.01f);
    }
}
