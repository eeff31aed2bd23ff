// The grid shape: cell placement with mirrors and quarter turns, cell boxes, mass data, ray casts,
// the enabled bit, and the outline edges and their masks.

#include <gtest/gtest.h>

#include <vector>

#include <Box2D/Box2D.h>

#include "contact_steps.h"

namespace
{
    // Hull 0: the full cell. Hull 1: a triangle in the lower right. Hull 2: no vertices.
    struct Hulls
    {
        Hulls()
        {
            m_Vertices = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f},
                          {0.5f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}};
            m_Hulls = {{0, 4}, {4, 3}, {0, 0}};
            m_Set.m_Vertices = m_Vertices.data();
            m_Set.m_VertexCount = (uint32)m_Vertices.size();
            m_Set.m_Hulls = m_Hulls.data();
            m_Set.m_HullCount = (uint32)m_Hulls.size();
        }

        std::vector<b2Vec2> m_Vertices;
        std::vector<b2HullSet::Hull> m_Hulls;
        b2HullSet m_Set;
    };

    const uint32 kEmpty = b2GridShape::B2GRIDSHAPE_EMPTY_CELL;

    b2Transform Identity()
    {
        b2Transform xf;
        xf.SetIdentity();
        return xf;
    }
}

TEST(Box2DGridShape, cells_are_placed_by_row_and_column_and_boxed_whole)
{
    Hulls hulls;
    b2GridShape grid(&hulls.m_Set, b2Vec2(0, 0), 1.0f, 1.0f, 2, 3);
    EXPECT_EQ(grid.GetChildCount(), 6);
    EXPECT_TRUE(grid.m_filterPerChild);
    EXPECT_EQ(grid.m_radius, b2_polygonRadius);

    // Every cell starts empty, with an inverted box.
    b2AABB box;
    grid.ComputeAABB(&box, Identity(), 4);
    EXPECT_EQ(box.lowerBound.x, b2_maxFloat);
    EXPECT_EQ(box.upperBound.y, -b2_maxFloat);

    b2BodyDef def;
    b2World world(b2Vec2(0, 0));
    b2Body* body = world.CreateBody(&def);

    // Cell 4 is row 1, column 1, centred on (0, 0.5).
    grid.SetCellHull(body, 1, 1, 0, 0);
    b2Vec2 v[b2_maxPolygonVertices];
    ASSERT_EQ(grid.GetCellVertices(4, v), 4u);
    EXPECT_EQ(v[0], b2Vec2(-0.5f, 0.0f));
    EXPECT_EQ(v[2], b2Vec2(0.5f, 1.0f));
    grid.ComputeAABB(&box, Identity(), 4);
    EXPECT_FLOAT_EQ(box.lowerBound.x, -0.51f);
    EXPECT_NEAR(box.lowerBound.y, -0.01f, 1e-7f);
    EXPECT_FLOAT_EQ(box.upperBound.x, 0.51f);
    EXPECT_FLOAT_EQ(box.upperBound.y, 1.01f);

    // Cell 0 is centred on (-1, -0.5); a small hull still gets the whole cell's box.
    grid.SetCellHull(body, 0, 0, 1, 0);
    ASSERT_EQ(grid.GetCellVertices(0, v), 3u);
    EXPECT_EQ(v[2], b2Vec2(-1.0f, -0.5f));
    grid.ComputeAABB(&box, Identity(), 0);
    EXPECT_FLOAT_EQ(box.lowerBound.x, -1.51f);
    EXPECT_NEAR(box.upperBound.y, 0.01f, 1e-7f);

    // A count-0 hull and the empty index both empty the cell.
    grid.SetCellHull(body, 1, 1, 2, 0);
    EXPECT_EQ(grid.m_cells[4], kEmpty);
    EXPECT_EQ(grid.GetCellVertices(4, v), 0u);
    grid.SetCellHull(body, 0, 0, kEmpty, 0);
    EXPECT_EQ(grid.m_cells[0], kEmpty);

    grid.SetCellHull(body, 0, 2, 0, 0);
    grid.ClearCellData();
    EXPECT_EQ(grid.m_cells[2], kEmpty);
    EXPECT_EQ(grid.m_cellFlags[2], 0);
}

TEST(Box2DGridShape, flips_and_quarter_turns_keep_hulls_counter_clockwise)
{
    // One cell of size 1 at the origin; the triangle's vertex (0.5, 0) is its first.
    Hulls hulls;
    b2World world(b2Vec2(0, 0));
    b2BodyDef def;
    b2Body* body = world.CreateBody(&def);
    b2GridShape grid(&hulls.m_Set, b2Vec2(0, 0), 1.0f, 1.0f, 1, 1);

    struct Case
    {
        uint8 m_Flags;
        b2Vec2 m_Moved;
        bool m_Reversed;
    };
    const Case cases[] = {
        {0, {0.5f, 0}, false},
        {b2GridShape::FLAG_FLIP_HORIZONTAL, {-0.5f, 0}, true},
        {b2GridShape::FLAG_FLIP_VERTICAL, {0.5f, 0}, true},
        {b2GridShape::FLAG_ROTATE_90, {0, -0.5f}, false},
        {b2GridShape::FLAG_FLIP_HORIZONTAL | b2GridShape::FLAG_FLIP_VERTICAL, {-0.5f, 0}, false},
    };
    for (const Case& c : cases)
    {
        grid.SetCellHull(body, 0, 0, 1, c.m_Flags);
        b2Vec2 v[b2_maxPolygonVertices];
        ASSERT_EQ(grid.GetCellVertices(0, v), 3u);
        // Vertex 0 moves to the expected place, or ends last when the order was reversed.
        EXPECT_EQ(c.m_Reversed ? v[2] : v[0], c.m_Moved) << "flags " << (int)c.m_Flags;
        float area = b2Cross(v[1] - v[0], v[2] - v[0]);
        EXPECT_GT(area, 0.0f) << "flags " << (int)c.m_Flags;

        // The placed hull is a valid polygon with the grid's skin.
        b2PolygonShape polygon;
        grid.GetPolygonForCell(0, &polygon);
        EXPECT_EQ(polygon.m_vertexCount, 3);
        EXPECT_EQ(polygon.m_radius, b2_polygonRadius);
    }
}

TEST(Box2DGridShape, mass_is_the_whole_rectangle_about_its_centre)
{
    Hulls hulls;
    struct Case
    {
        b2Vec2 m_Position;
        float m_Density;
        float m_Mass;
        b2Vec2 m_Center;
        float m_I;
    };
    const Case cases[] = {
        // 3 x 2 at the origin: m (9 + 4) / 12.
        {{0, 0}, 1.0f, 6.0f, {0, 0}, 6.5f},
        // Off centre by (2, 1): the centre follows, the inertia adds m |p|^2 = 6 x 5.
        {{2, 1}, 1.0f, 6.0f, {2, 1}, 6.5f + 30.0f},
        {{-1, 0}, 2.0f, 12.0f, {-1, 0}, 13.0f + 12.0f},
    };
    for (const Case& c : cases)
    {
        b2GridShape grid(&hulls.m_Set, c.m_Position, 1.0f, 1.0f, 2, 3);
        b2MassData mass;
        grid.ComputeMass(&mass, c.m_Density);
        EXPECT_FLOAT_EQ(mass.mass, c.m_Mass);
        EXPECT_EQ(mass.center, c.m_Center);
        EXPECT_FLOAT_EQ(mass.I, c.m_I);
    }
}

TEST(Box2DGridShape, ray_casts_hit_filled_cells_of_an_enabled_grid_only)
{
    Hulls hulls;
    b2World world(b2Vec2(0, 0));
    b2BodyDef def;
    b2Body* body = world.CreateBody(&def);
    b2GridShape grid(&hulls.m_Set, b2Vec2(0, 0), 2.0f, 2.0f, 1, 2);
    grid.SetCellHull(body, 0, 1, 0, 0);

    // Cell 1 spans (0, -1) to (2, 1): a ray down through x = 1 hits its top at fraction 0.25.
    b2RayCastInput input = {{1, 3}, {1, -5}, 1.0f};
    b2RayCastOutput output;
    ASSERT_TRUE(grid.RayCast(&output, input, Identity(), 1));
    EXPECT_FLOAT_EQ(output.fraction, 0.25f);
    EXPECT_EQ(output.normal, b2Vec2(0, 1));
    EXPECT_FALSE(grid.RayCast(&output, input, Identity(), 0));
    EXPECT_FALSE(grid.TestPoint(Identity(), b2Vec2(1, 0)));

    grid.m_enabled = 0;
    EXPECT_FALSE(grid.RayCast(&output, input, Identity(), 1));
    b2Vec2 v[b2_maxPolygonVertices];
    EXPECT_EQ(grid.GetCellVertices(1, v), 0u);
}

TEST(Box2DGridShape, outline_edges_leave_out_edges_shared_within_a_category)
{
    // Shapes outlive the world that uses them: its destruction asks them for their child counts.
    Hulls hulls;
    b2GridShape grid(&hulls.m_Set, b2Vec2(0, 0), 1.0f, 1.0f, 1, 3);
    b2World world(b2Vec2(0, 0));
    b2BodyDef def;
    b2Body* body = world.CreateBody(&def);
    b2Fixture* fixture = body->CreateFixture(&grid, 0.0f);
    grid.SetCellHull(body, 0, 0, 0, 0);
    grid.SetCellHull(body, 0, 1, 0, 0);

    // Full squares side by side: the left cell's right edge (edge 1) and the right cell's left edge
    // (edge 3) are shared.
    EXPECT_EQ(grid.CalculateCellMask(fixture, 0, 0), ~(1u << 1));
    EXPECT_EQ(grid.CalculateCellMask(fixture, 0, 1), ~(1u << 3));

    // The left cell's three outer edges; the bottom edge's next vertex continues into the right
    // cell's bottom edge, the top edge's previous one comes from the right cell's top.
    b2EdgeShape edges[4];
    uint32 count = grid.GetCellEdges(0, edges, 4, grid.CalculateCellMask(fixture, 0, 0));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(edges[0].m_vertex1, b2Vec2(-1.5f, -0.5f));
    EXPECT_EQ(edges[0].m_vertex2, b2Vec2(-0.5f, -0.5f));
    EXPECT_TRUE(edges[0].m_hasVertex3);
    EXPECT_EQ(edges[0].m_vertex3, b2Vec2(0.5f, -0.5f));
    EXPECT_EQ(edges[1].m_vertex1, b2Vec2(-0.5f, 0.5f));
    EXPECT_TRUE(edges[1].m_hasVertex0);
    EXPECT_EQ(edges[1].m_vertex0, b2Vec2(0.5f, 0.5f));

    // Different categories do not share edges.
    b2Filter other;
    other.categoryBits = 2;
    fixture->SetFilterData(other, 1);
    EXPECT_EQ(grid.CalculateCellMask(fixture, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(grid.CalculateCellMask(fixture, 0, 1), 0xFFFFFFFFu);

    // A ghost vertex into an empty neighbour does not exist.
    b2Vec2 ghost(7, 7);
    EXPECT_FALSE(grid.GetGhostVertex(1, b2Vec2(0.5f, -0.5f), b2Vec2(0.5f, 0.5f), b2GridShape::GHOST_FORWARD, &ghost));
    EXPECT_EQ(ghost, b2Vec2(7, 7));
}

TEST(Box2DGridShape, preconditions_stop_with_their_texts)
{
    Hulls hulls;
    b2HullSet::Hull big = {0, 17};
    b2HullSet::Hull outside = {5, 4};
    std::vector<b2HullSet::Hull> bad = {big, outside};
    b2HullSet set = hulls.m_Set;
    set.m_Hulls = bad.data();
    set.m_HullCount = 2;

    b2World world(b2Vec2(0, 0));
    b2BodyDef def;
    b2Body* body = world.CreateBody(&def);
    b2GridShape grid(&set, b2Vec2(0, 0), 1.0f, 1.0f, 1, 2);
    b2Vec2 v[b2_maxPolygonVertices];

    grid.m_cells[0] = 0;
    EXPECT_DEATH(grid.GetCellVertices(0, v), "Assertion failed: hull\\.m_Count <= 16");
    grid.m_cells[0] = 1;
    EXPECT_DEATH(grid.GetCellVertices(0, v),
                 "Assertion failed: hull\\.m_Index \\+ hull\\.m_Count <= m_hullSet->m_VertexCount");
    EXPECT_DEATH(grid.SetCellHull(body, 1, 0, 0, 0), "Assertion failed: index < m_rowCount \\* m_columnCount");
    EXPECT_DEATH(grid.Clone(&world.m_blockAllocator), "Assertion failed: false");
}
