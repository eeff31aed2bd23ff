// Debug drawing: what the world hands its b2Draw with flags 11 (shapes, joints, contact normals),
// and the point lists, colours and scaling the physics layer's DebugDraw2D passes to the debug
// callbacks.

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include <Box2D/Box2D.h>

#include "2d/debug_draw_2d.h"
#include "contact_steps.h"

namespace
{
    struct Call
    {
        bool m_Lines;
        std::vector<qvVMath::Point3> m_Points;
        qvVMath::Vector4 m_Color;
    };

    struct Calls
    {
        std::vector<Call> m_Calls;
    };

    void Record(bool lines, const qvVMath::Point3* points, uint32_t count, const qvVMath::Vector4& color, void* user)
    {
        Call call;
        call.m_Lines = lines;
        call.m_Points.assign(points, points + count);
        call.m_Color = color;
        ((Calls*)user)->m_Calls.push_back(call);
    }

    void DrawLines(const qvVMath::Point3* points, uint32_t count, const qvVMath::Vector4& color, void* user)
    {
        Record(true, points, count, color, user);
    }

    void DrawTriangles(const qvVMath::Point3* points, uint32_t count, const qvVMath::Vector4& color, void* user)
    {
        Record(false, points, count, color, user);
    }

    struct Drawing
    {
        Drawing() : m_Draw(&m_Callbacks)
        {
            m_Callbacks.m_DrawLines = DrawLines;
            m_Callbacks.m_DrawTriangles = DrawTriangles;
            m_Callbacks.m_UserData = &m_Calls;
            m_Callbacks.m_Alpha = 0.5f;
        }

        // The calls in the given colour.
        std::vector<Call> InColor(float r, float g, float b) const
        {
            std::vector<Call> calls;
            for (const Call& call : m_Calls.m_Calls)
                if (call.m_Color.x == r && call.m_Color.y == g && call.m_Color.z == b)
                    calls.push_back(call);
            return calls;
        }

        qvPhysics::DebugCallbacks m_Callbacks;
        qvPhysics::DebugDraw2D m_Draw;
        Calls m_Calls;
    };

    b2Body* MakeBody(b2World* world, b2BodyType type, const b2Shape* shape, float x, float y)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* body = world->CreateBody(&def);
        body->CreateFixture(shape, 1.0f);
        return body;
    }

    const float kDt = 1.0f / 60.0f;
}

// With flags 11, a dynamic box on a static ground arrives as two triangle fans of 3 n points in the
// bodies' colours, and every point of the touching contact as a 2-point shaft and a 9-point head in
// the contact colour, each with the drawing alpha.
TEST(Box2DDebugDraw, a_world_draws_shapes_by_state_and_an_arrow_per_contact_point)
{
    b2PolygonShape ground;
    ground.SetAsBox(5.0f, 0.5f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, -10.0f));
    Drawing drawing;
    drawing.m_Draw.SetFlags(b2Draw::e_shapeBit | b2Draw::e_jointBit | b2Draw::e_pairBit);
    EXPECT_EQ(drawing.m_Draw.GetFlags(), 11u);
    world.SetDebugDraw(&drawing.m_Draw);
    MakeBody(&world, b2_staticBody, &ground, 0.0f, 0.0f);
    MakeBody(&world, b2_dynamicBody, &box, 0.0f, 1.0f);
    world.Step(kDt, 10, 10);
    world.DrawDebugData();

    std::vector<Call> dynamic = drawing.InColor(0.9f, 0.7f, 0.7f);
    ASSERT_EQ(dynamic.size(), 1u);
    EXPECT_FALSE(dynamic[0].m_Lines);
    EXPECT_EQ(dynamic[0].m_Points.size(), 12u);
    EXPECT_EQ(dynamic[0].m_Color.w, 0.5f);
    std::vector<Call> fixed = drawing.InColor(0.5f, 0.9f, 0.5f);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].m_Points.size(), 12u);

    std::vector<Call> arrows = drawing.InColor(0.3f, 0.9f, 0.9f);
    ASSERT_EQ(arrows.size(), 4u);
    for (size_t i = 0; i < arrows.size(); i += 2)
    {
        EXPECT_TRUE(arrows[i].m_Lines);
        EXPECT_EQ(arrows[i].m_Points.size(), 2u);
        EXPECT_FALSE(arrows[i + 1].m_Lines);
        EXPECT_EQ(arrows[i + 1].m_Points.size(), 9u);
        // Along the normal, one arrow length long.
        EXPECT_NEAR(fabsf(arrows[i].m_Points[1].y - arrows[i].m_Points[0].y), 1.0f, 1e-6f);
    }
    EXPECT_EQ(drawing.m_Calls.m_Calls.size(), 6u);
}

// A kinematic body that fell asleep is grey, not blue; an awake one blue; an inactive one olive.
TEST(Box2DDebugDraw, body_colours_follow_the_first_matching_state)
{
    b2CircleShape ball;
    ball.m_radius = 0.5f;
    b2World world(b2Vec2(0.0f, 0.0f));
    Drawing drawing;
    drawing.m_Draw.SetFlags(b2Draw::e_shapeBit);
    world.SetDebugDraw(&drawing.m_Draw);
    b2Body* kinematic = MakeBody(&world, b2_kinematicBody, &ball, 0.0f, 0.0f);
    b2Body* inactive = MakeBody(&world, b2_dynamicBody, &ball, 5.0f, 0.0f);
    inactive->SetActive(false);
    world.DrawDebugData();
    EXPECT_EQ(drawing.InColor(0.5f, 0.5f, 0.9f).size(), 1u);
    EXPECT_EQ(drawing.InColor(0.5f, 0.5f, 0.3f).size(), 1u);

    kinematic->SetAwake(false);
    drawing.m_Calls.m_Calls.clear();
    world.DrawDebugData();
    EXPECT_EQ(drawing.InColor(0.5f, 0.5f, 0.9f).size(), 0u);
    ASSERT_EQ(drawing.InColor(0.6f, 0.6f, 0.6f).size(), 1u);
    // A circle: 16 triangles, without its axis.
    EXPECT_EQ(drawing.InColor(0.6f, 0.6f, 0.6f)[0].m_Points.size(), 48u);
}

// Point lists and scaling of the drawer's own operations: circles of 32 line or 48 triangle points,
// polygons capped at 16 vertices, the arrow's shaft and head, the frame's two axes, all scaled by
// the inverse scale.
TEST(Box2DDebugDraw, the_drawer_builds_its_point_lists_in_game_units)
{
    Drawing drawing;
    drawing.m_Callbacks.m_InvScale = 2.0f;
    drawing.m_Callbacks.m_Scale = 0.5f;
    drawing.m_Callbacks.m_ArrowLength = 4.0f;
    qvPhysics::DebugDraw2D& draw = drawing.m_Draw;
    b2Color color(0.1f, 0.2f, 0.3f);
    std::vector<Call>& calls = drawing.m_Calls.m_Calls;

    draw.DrawCircle(b2Vec2(1.0f, 0.0f), 0.5f, color);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].m_Points.size(), 32u);
    for (const qvVMath::Point3& p : calls[0].m_Points)
    {
        EXPECT_NEAR(hypotf(p.x - 2.0f, p.y), 1.0f, 1e-5f);
        EXPECT_EQ(p.z, 0.0f);
    }
    EXPECT_EQ(calls[0].m_Points[0].x, 3.0f);
    EXPECT_EQ(calls[0].m_Points[1].x, calls[0].m_Points[2].x);

    calls.clear();
    draw.DrawSolidCircle(b2Vec2(0.0f, 0.0f), 1.0f, b2Vec2(1.0f, 0.0f), color);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].m_Points.size(), 48u);

    b2Vec2 twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i].Set(cosf(0.1f * (float)i), sinf(0.1f * (float)i));
    calls.clear();
    draw.DrawPolygon(twenty, 20, color);
    draw.DrawSolidPolygon(twenty, 20, color);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].m_Points.size(), 32u);
    EXPECT_EQ(calls[0].m_Points[31].x, 2.0f * twenty[0].x);
    EXPECT_EQ(calls[0].m_Points[30].x, 2.0f * twenty[15].x);
    EXPECT_EQ(calls[1].m_Points.size(), 48u);

    // Arrow length 4 times scale 0.5: a shaft of 2, a head 0.35 of it long and 0.3 wide, centred
    // on the shaft; all doubled by the inverse scale.
    calls.clear();
    draw.DrawArrow(b2Vec2(1.0f, 1.0f), b2Vec2(0.0f, 1.0f), color);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].m_Points.size(), 2u);
    EXPECT_EQ(calls[0].m_Points[0].y, 2.0f);
    EXPECT_EQ(calls[0].m_Points[1].y, 6.0f);
    ASSERT_EQ(calls[1].m_Points.size(), 9u);
    float minY = 100.0f, minX = 100.0f, maxX = -100.0f;
    for (const qvVMath::Point3& p : calls[1].m_Points)
    {
        minY = fminf(minY, p.y);
        minX = fminf(minX, p.x);
        maxX = fmaxf(maxX, p.x);
    }
    EXPECT_NEAR(minY, 6.0f - 2.0f * 0.35f * 2.0f, 1e-5f);
    EXPECT_NEAR(maxX - minX, 2.0f * 0.3f * 2.0f, 1e-5f);
    EXPECT_NEAR(0.5f * (maxX + minX), 2.0f, 1e-6f);
    EXPECT_EQ(calls[1].m_Color.x, 0.1f);

    // The frame: red x axis, green y axis, the arrow length long.
    calls.clear();
    b2Transform xf;
    xf.Set(b2Vec2(1.0f, 0.0f), 0.0f);
    draw.DrawTransform(xf);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].m_Color.x, 1.0f);
    EXPECT_EQ(calls[0].m_Points[1].x, 10.0f);
    EXPECT_EQ(calls[1].m_Color.y, 1.0f);
    EXPECT_EQ(calls[1].m_Points[1].y, 8.0f);
}

// Grid cells: a dim solid polygon per filled cell whose category is not 0, outlined only along its
// outer edges; a disabled grid draws nothing.
TEST(Box2DDebugDraw, grids_draw_filled_cells_of_non_zero_category)
{
    qvBox2DTest::SquareHulls hulls;
    // A row of four cells: two filled side by side, one filled but of category 0, one empty.
    b2GridShape grid(&hulls.m_Set, b2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1, 4);
    grid.m_cells[0] = 0;
    grid.m_cells[1] = 0;
    grid.m_cells[2] = 0;

    b2World world(b2Vec2(0.0f, 0.0f));
    Drawing drawing;
    drawing.m_Draw.SetFlags(b2Draw::e_shapeBit);
    world.SetDebugDraw(&drawing.m_Draw);
    b2Body* tiles = MakeBody(&world, b2_staticBody, &grid, 0.0f, 0.0f);
    b2Filter hidden;
    hidden.categoryBits = 0;
    tiles->GetFixtureList()->SetFilterData(hidden, 2);
    world.DrawDebugData();

    std::vector<Call> cells = drawing.InColor(0.8f * 0.5f, 0.8f * 0.9f, 0.8f * 0.5f);
    EXPECT_EQ(cells.size(), 2u);
    std::vector<Call> edges = drawing.InColor(0.5f, 0.9f, 0.5f);
    // Two cells of four edges, less the one they share.
    EXPECT_EQ(edges.size(), 6u);

    grid.m_enabled = 0;
    drawing.m_Calls.m_Calls.clear();
    world.DrawDebugData();
    EXPECT_TRUE(drawing.m_Calls.m_Calls.empty());
}

// Without callbacks the world is still walked, but nothing is drawn; callbacks installed later take
// effect at once.
TEST(Box2DDebugDraw, nothing_is_drawn_until_callbacks_are_installed)
{
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    b2World world(b2Vec2(0.0f, 0.0f));
    Drawing drawing;
    drawing.m_Callbacks.m_DrawLines = 0;
    drawing.m_Callbacks.m_DrawTriangles = 0;
    drawing.m_Draw.SetFlags(0x1F);
    world.SetDebugDraw(&drawing.m_Draw);
    MakeBody(&world, b2_dynamicBody, &box, 0.0f, 0.0f);
    MakeBody(&world, b2_dynamicBody, &box, 0.0f, 0.9f);
    world.Step(kDt, 10, 10);
    world.DrawDebugData();
    EXPECT_TRUE(drawing.m_Calls.m_Calls.empty());

    drawing.m_Callbacks.m_DrawLines = DrawLines;
    world.DrawDebugData();
    EXPECT_FALSE(drawing.m_Calls.m_Calls.empty());
    for (const Call& call : drawing.m_Calls.m_Calls)
    {
        EXPECT_TRUE(call.m_Lines);
    }
}
