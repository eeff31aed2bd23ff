// Ray casts, boxes, point tests and mass data of circles, edges, chains and polygons.

#include <gtest/gtest.h>

#include <Box2D/Box2D.h>
#include <qvtest/heap_count.h>

namespace
{
    b2Transform Placement(float x, float y, float angle)
    {
        b2Transform xf;
        xf.Set(b2Vec2(x, y), angle);
        return xf;
    }

    // For an expected miss, m_Fraction and m_Normal are fillers that CheckRays does not read.
    struct RayCase
    {
        const char* m_Name;
        b2Vec2 m_P1, m_P2;
        // Limits how far along P1 to P2 the ray reaches; fractions still refer to the whole
        // distance. On a ray of length 4, a limit of 0.2 ends it after 0.8, short of a surface 1
        // away.
        float m_MaxFraction;
        bool m_Hit;
        float m_Fraction;
        b2Vec2 m_Normal;
    };

    void CheckRays(const b2Shape& shape, const b2Transform& xf, const RayCase* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const RayCase& c = cases[i];
            b2RayCastInput input = {c.m_P1, c.m_P2, c.m_MaxFraction};
            b2RayCastOutput output;
            bool hit = shape.RayCast(&output, input, xf, 0);
            EXPECT_EQ(hit, c.m_Hit) << c.m_Name;
            // The output starts uninitialised, so it is read only after a hit, and only where the
            // case has values to compare with.
            if (hit && c.m_Hit)
            {
                EXPECT_FLOAT_EQ(output.fraction, c.m_Fraction) << c.m_Name;
                // An absolute bound, because a turned normal has components such as -4e-8 in place
                // of 0, which a comparison by relative precision would reject.
                EXPECT_NEAR(output.normal.x, c.m_Normal.x, 1e-6f) << c.m_Name;
                EXPECT_NEAR(output.normal.y, c.m_Normal.y, 1e-6f) << c.m_Name;
            }
        }
    }
}

TEST(Box2DCircleShape, ray_casts_hit_from_outside_only)
{
    b2CircleShape circle;
    circle.m_radius = 1.0f;
    // The ray enters at x = -1, 1 of its 4 units along, hence 0.25. A start inside the circle is a
    // miss, since only the entry point counts, and a ray without length has no direction to test.
    const RayCase cases[] = {
        {"through", {-2, 0}, {2, 0}, 1.0f, true, 0.25f, {-1, 0}},
        {"short of it", {-2, 0}, {2, 0}, 0.2f, false, 0, {0, 0}},
        {"from inside", {0, 0}, {2, 0}, 1.0f, false, 0, {0, 0}},
        {"zero length", {-2, 0}, {-2, 0}, 1.0f, false, 0, {0, 0}},
        {"beside it", {-2, 1.5f}, {2, 1.5f}, 1.0f, false, 0, {0, 0}},
    };
    CheckRays(circle, Placement(0, 0, 0), cases, sizeof(cases) / sizeof(cases[0]));

    // The circle's top is at y = 4, 1 of 4 units below the start. The angle of 1 radian changes
    // nothing, because the centre sits on the shape's origin.
    const RayCase placed[] = {{"placed", {3, 5}, {3, 1}, 1.0f, true, 0.25f, {0, 1}}};
    CheckRays(circle, Placement(3, 3, 1.0f), placed, 1);
}

TEST(Box2DCircleShape, point_box_and_mass)
{
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    circle.m_p.Set(1.0f, 0.0f);
    b2Transform xf = Placement(0, 2, 0);

    // The world centre is (1, 2), so this point is exactly one radius away: the boundary belongs
    // to the circle. The next point is about 0.5001 away and falls outside.
    EXPECT_TRUE(circle.TestPoint(xf, b2Vec2(1.5f, 2.0f)));
    EXPECT_FALSE(circle.TestPoint(xf, b2Vec2(1.5f, 2.01f)));

    b2AABB box;
    circle.ComputeAABB(&box, xf, 0);
    EXPECT_EQ(box.lowerBound.x, 0.5f);
    EXPECT_EQ(box.lowerBound.y, 1.5f);
    EXPECT_EQ(box.upperBound.x, 1.5f);
    EXPECT_EQ(box.upperBound.y, 2.5f);

    b2MassData mass;
    circle.ComputeMass(&mass, 4.0f);
    // Density times area is 4 * pi * 0.25, which is pi.
    EXPECT_FLOAT_EQ(mass.mass, b2_pi);
    EXPECT_EQ(mass.center.x, 1.0f);
    // About the shape origin: m (r^2 / 2 + |p|^2).
    EXPECT_FLOAT_EQ(mass.I, b2_pi * (0.125f + 1.0f));
}

TEST(Box2DEdgeShape, ray_casts_report_the_side_hit_in_world_space)
{
    b2EdgeShape edge;
    edge.Set(b2Vec2(0, 0), b2Vec2(1, 0));
    // The normal faces the side the ray comes from, and the end points belong to the edge. The
    // parallel ray lies on the edge itself and still misses, as it has no single crossing.
    const RayCase cases[] = {
        {"from above", {0.5f, 1}, {0.5f, -1}, 1.0f, true, 0.5f, {0, 1}},
        {"from below", {0.5f, -1}, {0.5f, 1}, 1.0f, true, 0.5f, {0, -1}},
        {"through an end point", {1, 1}, {1, -1}, 1.0f, true, 0.5f, {0, 1}},
        {"past an end", {1.5f, 1}, {1.5f, -1}, 1.0f, false, 0, {0, 0}},
        {"parallel", {-1, 0}, {2, 0}, 1.0f, false, 0, {0, 0}},
        {"short of it", {0.5f, 1}, {0.5f, -1}, 0.4f, false, 0, {0, 0}},
    };
    CheckRays(edge, Placement(0, 0, 0), cases, sizeof(cases) / sizeof(cases[0]));

    // A quarter turn: the edge runs from (0, 0) to (0, 1), and the normal turns with it.
    const RayCase turned[] = {{"turned", {-1, 0.5f}, {1, 0.5f}, 1.0f, true, 0.5f, {-1, 0}}};
    CheckRays(edge, Placement(0, 0, 0.5f * b2_pi), turned, 1);
}

TEST(Box2DEdgeShape, box_grows_by_the_skin_and_mass_is_zero)
{
    b2EdgeShape edge;
    edge.Set(b2Vec2(0, 0), b2Vec2(2, 1));
    b2AABB box;
    edge.ComputeAABB(&box, Placement(0, 0, 0), 0);
    // The skin is b2_polygonRadius, 0.01, added on each side of the segment's own bounds.
    EXPECT_FLOAT_EQ(box.lowerBound.x, -0.01f);
    EXPECT_FLOAT_EQ(box.upperBound.y, 1.01f);
    // This point is the middle of the edge, yet the answer is false: an edge has no inside.
    EXPECT_FALSE(edge.TestPoint(Placement(0, 0, 0), b2Vec2(1, 0.5f)));

    b2MassData mass;
    edge.ComputeMass(&mass, 5.0f);
    EXPECT_EQ(mass.mass, 0.0f);
    EXPECT_EQ(mass.I, 0.0f);
    // The centre is the midpoint of the two vertices even though the mass is zero, and the density
    // has no effect.
    EXPECT_EQ(mass.center.x, 1.0f);
    EXPECT_EQ(mass.center.y, 0.5f);
}

TEST(Box2DChainShape, a_loop_repeats_its_first_vertex_and_knows_its_neighbours)
{
    const b2Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    b2ChainShape loop;
    loop.CreateLoop(square, 4);
    // Four vertices are stored as five, the last equal to the first, so that every child is a
    // plain pair of consecutive vertices: children = m_count - 1.
    EXPECT_EQ(loop.m_count, 5);
    EXPECT_EQ(loop.GetChildCount(), 4);
    EXPECT_EQ(loop.m_prevVertex, b2Vec2(0, 1));
    EXPECT_EQ(loop.m_nextVertex, b2Vec2(1, 0));

    b2EdgeShape closing;
    // Child 3 runs from stored vertex 3 to 4. Its previous neighbour is stored vertex 2, but
    // nothing is stored after 4, so the next one comes from m_nextVertex.
    loop.GetChildEdge(&closing, 3);
    EXPECT_EQ(closing.m_vertex1, b2Vec2(0, 1));
    EXPECT_EQ(closing.m_vertex2, b2Vec2(0, 0));
    EXPECT_TRUE(closing.m_hasVertex0);
    EXPECT_TRUE(closing.m_hasVertex3);
    EXPECT_EQ(closing.m_vertex0, b2Vec2(1, 1));
    EXPECT_EQ(closing.m_vertex3, b2Vec2(1, 0));

    // A chain child's box has no skin; a ray cast reaches the segment.
    b2AABB box;
    loop.ComputeAABB(&box, Placement(0, 0, 0), 3);
    EXPECT_EQ(box.lowerBound, b2Vec2(0, 0));
    EXPECT_EQ(box.upperBound, b2Vec2(0, 1));
    b2RayCastInput input = {{-1, 0.5f}, {1, 0.5f}, 1.0f};
    b2RayCastOutput output;
    // A fatal check, because the output holds nothing to compare if the cast misses.
    ASSERT_TRUE(loop.RayCast(&output, input, Placement(0, 0, 0), 3));
    EXPECT_EQ(output.fraction, 0.5f);
    EXPECT_EQ(output.normal, b2Vec2(-1, 0));

    b2MassData mass;
    loop.ComputeMass(&mass, 3.0f);
    EXPECT_EQ(mass.mass, 0.0f);
}

TEST(Box2DChainShape, an_open_chain_has_ghosts_only_when_given)
{
    const b2Vec2 points[] = {{0, 0}, {1, 0}};
    b2ChainShape chain;
    chain.CreateChain(points, 2);
    EXPECT_EQ(chain.GetChildCount(), 1);

    b2EdgeShape edge;
    chain.GetChildEdge(&edge, 0);
    EXPECT_FALSE(edge.m_hasVertex0);
    EXPECT_FALSE(edge.m_hasVertex3);

    chain.SetPrevVertex(b2Vec2(-1, 1));
    chain.SetNextVertex(b2Vec2(2, 1));
    // The edge is a copy made at the time of the call, so it has to be fetched again to see the
    // new neighbours.
    chain.GetChildEdge(&edge, 0);
    EXPECT_TRUE(edge.m_hasVertex0);
    EXPECT_EQ(edge.m_vertex0, b2Vec2(-1, 1));
    EXPECT_TRUE(edge.m_hasVertex3);
    EXPECT_EQ(edge.m_vertex3, b2Vec2(2, 1));

    b2BlockAllocator allocator;
    b2Shape* clone = chain.Clone(&allocator);
    b2ChainShape* copy = (b2ChainShape*)clone;
    EXPECT_EQ(copy->m_count, 2);
    // The clone owns its own vertex array; with a shared one, destroying both chains would free it
    // twice.
    EXPECT_NE(copy->m_vertices, chain.m_vertices);
    EXPECT_TRUE(copy->m_hasNextVertex);
    // The allocator hands out raw memory and runs no destructors, so the destructor is called by
    // hand first to release the vertex array. Free then needs the size used for the allocation,
    // because blocks are grouped by size.
    copy->~b2ChainShape();
    allocator.Free(clone, sizeof(b2ChainShape));
}

TEST(Box2DPolygonShape, box_mass_and_bounds)
{
    b2PolygonShape box;
    // The arguments are half extents: the box is 2 wide and 4 high, so its area is 8 and its
    // inertia 8 * (4 + 16) / 12.
    box.SetAsBox(1.0f, 2.0f);

    b2MassData mass;
    box.ComputeMass(&mass, 1.0f);
    EXPECT_FLOAT_EQ(mass.mass, 8.0f);
    EXPECT_EQ(mass.center, b2Vec2(0, 0));
    EXPECT_FLOAT_EQ(mass.I, 8.0f * (4.0f + 16.0f) / 12.0f);

    b2AABB bounds;
    box.ComputeAABB(&bounds, Placement(0, 0, 0), 0);
    EXPECT_FLOAT_EQ(bounds.lowerBound.x, -1.01f);
    EXPECT_FLOAT_EQ(bounds.lowerBound.y, -2.01f);
    EXPECT_FLOAT_EQ(bounds.upperBound.x, 1.01f);
    EXPECT_FLOAT_EQ(bounds.upperBound.y, 2.01f);

    // Normal i belongs to the edge from vertex i to vertex i + 1; edge 1 is the right side, which
    // ends at the upper right corner, vertex 2.
    EXPECT_EQ(box.m_normals[1], b2Vec2(1, 0));
    EXPECT_EQ(box.m_creationVertices[2], b2Vec2(1, 2));
}

TEST(Box2DPolygonShape, unit_square_centroid_mass_points_and_rays)
{
    const b2Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    b2PolygonShape polygon;
    polygon.Set(square, 4);
    EXPECT_FLOAT_EQ(polygon.m_centroid.x, 0.5f);
    EXPECT_FLOAT_EQ(polygon.m_centroid.y, 0.5f);

    b2MassData mass;
    polygon.ComputeMass(&mass, 2.0f);
    EXPECT_FLOAT_EQ(mass.mass, 2.0f);
    EXPECT_FLOAT_EQ(mass.center.x, 0.5f);
    EXPECT_FLOAT_EQ(mass.center.y, 0.5f);
    // About the origin: m (1 + 1) / 12 + m |c|^2.
    EXPECT_FLOAT_EQ(mass.I, 2.0f / 6.0f + 1.0f);

    b2Transform identity = Placement(0, 0, 0);
    EXPECT_TRUE(polygon.TestPoint(identity, b2Vec2(1, 1)));
    EXPECT_TRUE(polygon.TestPoint(identity, b2Vec2(0.5f, 0)));
    // The point is only 0.001 outside, well within the skin of 0.01: TestPoint uses the bare
    // polygon, with its boundary included.
    EXPECT_FALSE(polygon.TestPoint(identity, b2Vec2(1.001f, 0.5f)));

    // A ray parallel to an edge is rejected only when it lies outside that edge, so y = 0 still
    // hits the left side after 1 of 3 units, while y = -0.5 misses.
    const RayCase cases[] = {
        {"along the bottom edge", {-1, 0}, {2, 0}, 1.0f, true, 1.0f / 3.0f, {-1, 0}},
        {"parallel below", {-1, -0.5f}, {2, -0.5f}, 1.0f, false, 0, {0, 0}},
        {"from inside", {0.5f, 0.5f}, {2, 0.5f}, 1.0f, false, 0, {0, 0}},
        {"from the top", {0.5f, 3}, {0.5f, -1}, 1.0f, true, 0.5f, {0, 1}},
        {"short of it", {0.5f, 3}, {0.5f, -1}, 0.4f, false, 0, {0, 0}},
    };
    CheckRays(polygon, identity, cases, sizeof(cases) / sizeof(cases[0]));

    // The quarter turn moves the square to x from -1 to 0, so the ray at x = -0.5 meets what was
    // the right side, now on top at y = 1.
    const RayCase turned[] = {{"turned", {-0.5f, 3}, {-0.5f, -1}, 1.0f, true, 0.5f, {0, 1}}};
    CheckRays(polygon, Placement(0, 0, 0.5f * b2_pi), turned, 1);
}

TEST(Box2DPolygonShape, set_takes_16_vertices_and_allocates_nothing)
{
    b2Vec2 vertices[16];
    for (int i = 0; i < 16; ++i)
    {
        float angle = 2.0f * b2_pi * i / 16.0f;
        vertices[i].Set(cosf(angle), sinf(angle));
    }

    // The scope opens after the vertices are ready and covers the constructor, Set and
    // ComputeMass. No expectation stands in between, since gtest may allocate on its own.
    qvTest::HeapCallScope scope;
    b2PolygonShape polygon;
    polygon.Set(vertices, 16);
    b2MassData mass;
    polygon.ComputeMass(&mass, 1.0f);
    EXPECT_EQ(scope.Calls(), 0u);

    EXPECT_EQ(polygon.GetVertexCount(), 16);
    EXPECT_NEAR(polygon.m_centroid.x, 0.0f, 1e-6f);
    // The area of a regular 16-gon of circumradius 1: 8 sin(pi / 8).
    EXPECT_NEAR(mass.mass, 8.0f * sinf(b2_pi / 8.0f), 1e-5f);

    // Set trusts its input: a clockwise polygon is kept as given, not reordered.
    const b2Vec2 clockwise[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // In clockwise order the signed area is -1, which is not above epsilon, so Set stops at its
    // area assertion.
    b2PolygonShape kept;
    EXPECT_DEATH(kept.Set(clockwise, 4), "area > 1.192092896e-07F");
}
