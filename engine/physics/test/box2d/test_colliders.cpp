// The narrow phase: circle, polygon and edge colliders, their manifold types, point counts,
// penetration depths and feature ids, and the ghost-vertex rules of edges along chains.

#include <gtest/gtest.h>

#include <Box2D/Box2D.h>

namespace
{
    b2Transform Placement(float x, float y, float angle = 0.0f)
    {
        b2Transform xf;
        xf.Set(b2Vec2(x, y), angle);
        return xf;
    }

    b2CircleShape Circle(float radius, float x = 0.0f, float y = 0.0f)
    {
        b2CircleShape circle;
        circle.m_radius = radius;
        circle.m_p.Set(x, y);
        return circle;
    }

    b2PolygonShape Box(float hx, float hy)
    {
        b2PolygonShape box;
        box.SetAsBox(hx, hy);
        return box;
    }
}

TEST(Box2DColliders, manifolds_of_circles_boxes_and_circles_on_boxes)
{
    b2CircleShape unit = Circle(1.0f);
    b2CircleShape half = Circle(0.5f);
    b2PolygonShape box = Box(1.0f, 1.0f);

    struct Case
    {
        const char* m_Name;
        int m_Kind; // 0 circles, 1 box and circle, 2 boxes
        const b2Shape* m_A;
        b2Transform m_XfA;
        const b2Shape* m_B;
        b2Transform m_XfB;
        int32 m_PointCount;
        b2Manifold::Type m_Type;
        float m_Distance;
    };
    const Case cases[] = {
        {"circles 1.5 apart", 0, &unit, Placement(0, 0), &unit, Placement(1.5f, 0), 1, b2Manifold::e_circles, 0.5f},
        {"coincident circles", 0, &unit, Placement(2, 2), &unit, Placement(2, 2), 1, b2Manifold::e_circles, 2.0f},
        {"circles 2.1 apart", 0, &unit, Placement(0, 0), &unit, Placement(2.1f, 0), 0, b2Manifold::e_circles, 0},
        {"circle 0.4 above the top face", 1, &box, Placement(0, 0), &half, Placement(0.2f, 1.4f), 1,
         b2Manifold::e_faceA, 0.1f},
        {"circle beyond the skin", 1, &box, Placement(0, 0), &half, Placement(0, 1.52f), 0, b2Manifold::e_faceA, 0},
        {"circle centred inside", 1, &box, Placement(0, 0), &half, Placement(0.1f, 0.7f), 1, b2Manifold::e_faceA,
         0.8f},
        {"circle at a corner", 1, &box, Placement(0, 0), &half, Placement(1.3f, 1.3f), 1, b2Manifold::e_faceA,
         0.5f - 0.3f * 1.41421356f},
        {"boxes overlapping 0.1", 2, &box, Placement(0, 0), &box, Placement(1.9f, 0), 2, b2Manifold::e_faceA, 0.1f},
        {"boxes 0.015 apart", 2, &box, Placement(0, 0), &box, Placement(2.015f, 0.3f), 2, b2Manifold::e_faceA,
         -0.015f},
        {"boxes 0.025 apart", 2, &box, Placement(0, 0), &box, Placement(2.025f, 0), 0, b2Manifold::e_faceA, 0},
    };
    for (const Case& c : cases)
    {
        b2Manifold manifold;
        manifold.pointCount = 99;
        if (c.m_Kind == 0)
        {
            b2CollideCircles(&manifold, (const b2CircleShape*)c.m_A, c.m_XfA, (const b2CircleShape*)c.m_B, c.m_XfB);
        }
        else if (c.m_Kind == 1)
        {
            b2CollidePolygonAndCircle(&manifold, (const b2PolygonShape*)c.m_A, c.m_XfA, (const b2CircleShape*)c.m_B,
                                      c.m_XfB);
        }
        else
        {
            b2CollidePolygons(&manifold, (const b2PolygonShape*)c.m_A, c.m_XfA, (const b2PolygonShape*)c.m_B, c.m_XfB);
        }

        ASSERT_EQ(manifold.pointCount, c.m_PointCount) << c.m_Name;
        if (c.m_PointCount == 0)
            continue;
        EXPECT_EQ(manifold.type, c.m_Type) << c.m_Name;
        for (int32 i = 0; i < manifold.pointCount; ++i)
            EXPECT_NEAR(manifold.points[i].distance, c.m_Distance, 1e-5f) << c.m_Name << ", point " << i;
        if (c.m_Kind < 2)
        {
            EXPECT_EQ(manifold.points[0].id.key, 0u) << c.m_Name;
        }
    }

    // The circle above the top face: the face normal, in A's frame.
    b2Manifold above;
    b2CollidePolygonAndCircle(&above, &box, Placement(0, 0), &half, Placement(0.2f, 1.4f));
    EXPECT_EQ(above.localNormal, b2Vec2(0, 1));
}

TEST(Box2DColliders, box_pairs_take_the_clearly_better_face_and_keep_ids_from_a)
{
    b2PolygonShape box = Box(1.0f, 1.0f);

    // A's right face is the reference: two points on B's left face, ids (A's face, B's vertex).
    b2Manifold faceA;
    b2CollidePolygons(&faceA, &box, Placement(0, 0), &box, Placement(1.9f, 0));
    ASSERT_EQ(faceA.pointCount, 2);
    EXPECT_EQ(faceA.type, b2Manifold::e_faceA);
    EXPECT_EQ(faceA.localNormal, b2Vec2(1, 0));
    for (int32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(faceA.points[i].id.cf.indexA, 1);
        EXPECT_EQ(faceA.points[i].id.cf.typeA, b2ContactFeature::e_face);
        EXPECT_EQ(faceA.points[i].id.cf.typeB, b2ContactFeature::e_vertex);
    }

    // A turned 45 degrees pokes a corner 0.1 into B's left face: B's face separates far better than
    // any of A's (-0.1 against about -0.78), so B's face is the reference and each id has its halves
    // exchanged: A's vertex, B's face.
    const float root2 = 1.41421356f;
    b2Manifold faceB;
    b2CollidePolygons(&faceB, &box, Placement(0, 0, 0.25f * b2_pi), &box, Placement(root2 + 0.9f, 0));
    ASSERT_GE(faceB.pointCount, 1);
    EXPECT_EQ(faceB.type, b2Manifold::e_faceB);
    EXPECT_EQ(faceB.localNormal, b2Vec2(-1, 0));
    EXPECT_NEAR(faceB.points[0].distance, 0.1f, 1e-5f);
    for (int32 i = 0; i < faceB.pointCount; ++i)
    {
        EXPECT_EQ(faceB.points[i].id.cf.typeA, b2ContactFeature::e_vertex);
        EXPECT_EQ(faceB.points[i].id.cf.typeB, b2ContactFeature::e_face);
        EXPECT_EQ(faceB.points[i].id.cf.indexB, 3);
    }

    b2WorldSpaceManifold world;
    world.Initialize(&faceB, Placement(0, 0, 0.25f * b2_pi), box.m_radius, Placement(root2 + 0.9f, 0), box.m_radius);
    EXPECT_NEAR(world.normal.x, 1.0f, 1e-6f);
    EXPECT_NEAR(world.points[0].x, root2 - 0.05f, 1e-5f);
}

TEST(Box2DColliders, edges_leave_a_neighbours_region_to_the_neighbour)
{
    b2CircleShape circle = Circle(0.5f);
    b2EdgeShape edge;
    edge.Set(b2Vec2(0, 0), b2Vec2(1, 0));

    struct Case
    {
        const char* m_Name;
        bool m_HasVertex0;
        b2Vec2 m_Vertex0;
        b2Vec2 m_Centre;
        int32 m_PointCount;
        b2Manifold::Type m_Type;
        uint8 m_IndexA;
        uint8 m_TypeA;
    };
    const Case cases[] = {
        {"above the inside", false, {0, 0}, {0.5f, 0.3f}, 1, b2Manifold::e_faceA, 0, b2ContactFeature::e_face},
        {"below the inside", false, {0, 0}, {0.5f, -0.3f}, 1, b2Manifold::e_faceA, 0, b2ContactFeature::e_face},
        {"past vertex 2", false, {0, 0}, {1.3f, 0.1f}, 1, b2Manifold::e_circles, 1, b2ContactFeature::e_vertex},
        {"past vertex 1, alone", false, {0, 0}, {-0.3f, 0.1f}, 1, b2Manifold::e_circles, 0, b2ContactFeature::e_vertex},
        // The previous edge runs from (-1, 0): the circle lies in its region.
        {"past vertex 1, neighbour", true, {-1, 0}, {-0.3f, 0.1f}, 0, b2Manifold::e_circles, 0, 0},
        // The previous edge comes down from above: the circle is past its end too, in the corner.
        {"past vertex 1, corner", true, {-1, 1}, {-0.1f, -0.4f}, 1, b2Manifold::e_circles, 0,
         b2ContactFeature::e_vertex},
        {"apart", false, {0, 0}, {0.5f, 0.6f}, 0, b2Manifold::e_circles, 0, 0},
    };
    for (const Case& c : cases)
    {
        edge.m_hasVertex0 = c.m_HasVertex0;
        edge.m_vertex0 = c.m_Vertex0;
        b2Manifold manifold;
        b2CollideEdgeAndCircle(&manifold, &edge, Placement(0, 0), &circle, Placement(c.m_Centre.x, c.m_Centre.y));
        ASSERT_EQ(manifold.pointCount, c.m_PointCount) << c.m_Name;
        if (c.m_PointCount == 0)
            continue;
        EXPECT_EQ(manifold.type, c.m_Type) << c.m_Name;
        EXPECT_EQ(manifold.points[0].id.cf.indexA, c.m_IndexA) << c.m_Name;
        EXPECT_EQ(manifold.points[0].id.cf.typeA, c.m_TypeA) << c.m_Name;
        EXPECT_EQ(manifold.points[0].id.cf.indexB, 0) << c.m_Name;
        EXPECT_EQ(manifold.points[0].id.cf.typeB, b2ContactFeature::e_vertex) << c.m_Name;
    }

    // The inside of the edge: the normal points to the circle's side, depth 0.5 - 0.3.
    edge.m_hasVertex0 = false;
    b2Manifold below;
    b2CollideEdgeAndCircle(&below, &edge, Placement(0, 0), &circle, Placement(0.5f, -0.3f));
    EXPECT_EQ(below.localNormal, b2Vec2(0, -1));
    EXPECT_FLOAT_EQ(below.points[0].distance, 0.2f);
}

TEST(Box2DColliders, a_straight_chain_pushes_a_box_along_the_edge_normal_only)
{
    // Three collinear segments; the middle one with both neighbours, like a chain child.
    b2EdgeShape edge;
    edge.Set(b2Vec2(0, 0), b2Vec2(1, 0));
    edge.m_vertex0.Set(-1, 0);
    edge.m_vertex3.Set(2, 0);
    edge.m_hasVertex0 = true;
    edge.m_hasVertex3 = true;

    // A box turned between 16 and 74 degrees has no face normal within 15 degrees of the edge
    // normal, so none may become the axis: wherever its lowest corner sinks into the edge (over
    // either end included, where the neighbours continue the surface), the edge's axis decides and
    // the box is pushed straight up.
    b2PolygonShape box = Box(0.25f, 0.25f);
    b2Manifold manifold;
    int touching = 0;
    for (int degrees = 16; degrees <= 74; degrees += 6)
    {
        float angle = degrees * b2_pi / 180.0f;
        // The lowest corner's height above the box centre.
        float reach = 0.25f * (cosf(angle) + sinf(angle));
        for (float x = -0.3f; x <= 1.3f; x += 0.1f)
        {
            for (float depth : {0.0f, 0.004f, 0.03f})
            {
                b2CollideEdgeAndPolygon(&manifold, &edge, Placement(0, 0), &box, Placement(x, reach - depth, angle));
                if (manifold.pointCount == 0)
                    continue;
                ++touching;
                ASSERT_EQ(manifold.type, b2Manifold::e_faceA) << degrees << " degrees at " << x;
                ASSERT_EQ(manifold.localNormal, b2Vec2(0, 1)) << degrees << " degrees at " << x;
            }
        }
    }
    EXPECT_GT(touching, 200);

    // The same box flat on the edge: two points, both 0.05 deep.
    b2CollideEdgeAndPolygon(&manifold, &edge, Placement(0, 0), &box, Placement(0.5f, 0.2f));
    ASSERT_EQ(manifold.pointCount, 2);
    EXPECT_EQ(manifold.type, b2Manifold::e_faceA);
    EXPECT_NEAR(manifold.points[0].distance, 0.05f, 1e-5f);
    EXPECT_NEAR(manifold.points[1].distance, 0.05f, 1e-5f);

    // Under the edge (its back side) of a straight chain: the normal flips, the box is pushed down.
    b2CollideEdgeAndPolygon(&manifold, &edge, Placement(0, 0), &box, Placement(0.5f, -0.2f));
    ASSERT_EQ(manifold.pointCount, 2);
    EXPECT_EQ(manifold.localNormal, b2Vec2(0, -1));

    // Well above: nothing.
    b2CollideEdgeAndPolygon(&manifold, &edge, Placement(0, 0), &box, Placement(0.5f, 0.4f));
    EXPECT_EQ(manifold.pointCount, 0);
}
