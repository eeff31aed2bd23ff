// Closest points of convex proxies, the simplex cache, and the overlap test built on them; checked
// against closed forms and the double-precision reference distance of random polygons.

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include <Box2D/Box2D.h>

#include "reference_geometry.h"

namespace
{
    // Runs one distance query between child 0 of each shape, placed by its transform. The cache is
    // read as well as written: a count of 0 starts the search afresh, while a filled cache offers
    // its simplex as the starting point. The caller must therefore set count before the first
    // call.
    b2DistanceOutput Measure(const b2Shape& a, const b2Transform& xfA, const b2Shape& b, const b2Transform& xfB,
                             bool useRadii, b2SimplexCache* cache)
    {
        b2DistanceInput input;
        input.proxyA.Set(&a, 0);
        input.proxyB.Set(&b, 0);
        input.transformA = xfA;
        input.transformB = xfB;
        input.useRadii = useRadii;
        b2DistanceOutput output;
        b2Distance(&output, cache, &input);
        return output;
    }

    b2Transform Placement(float x, float y, float angle)
    {
        b2Transform xf;
        xf.Set(b2Vec2(x, y), angle);
        return xf;
    }

    // Moves the polygon's vertices into world space in their stored order, since the reference
    // distance takes bare points and no transform.
    std::vector<qvReference::Point> Placed(const b2PolygonShape& polygon, const b2Transform& xf)
    {
        std::vector<qvReference::Point> points;
        for (int32 i = 0; i < polygon.m_vertexCount; ++i)
        {
            b2Vec2 v = b2Mul(xf, polygon.m_vertices[i]);
            points.push_back({v.x, v.y});
        }
        return points;
    }
}

TEST(Box2DDistance, circles_apart_and_overlapping)
{
    b2CircleShape circle;
    circle.m_radius = 1.0f;

    b2SimplexCache cache;
    cache.count = 0;
    // The centres are 5 apart and the radii take 1 from each end, so 3 remains and the closest
    // points lie on the circles at x = 1 and x = 4.
    b2DistanceOutput apart = Measure(circle, Placement(0, 0, 0), circle, Placement(5, 0, 0), true, &cache);
    EXPECT_EQ(apart.distance, 3.0f);
    EXPECT_EQ(apart.pointA, b2Vec2(1, 0));
    EXPECT_EQ(apart.pointB, b2Vec2(4, 0));

    cache.count = 0;
    // With centres 1.5 apart and radii summing to 2, the distance is clamped to 0 and both points
    // become the midpoint, x = 0.75.
    b2DistanceOutput overlapping = Measure(circle, Placement(0, 0, 0), circle, Placement(1.5f, 0, 0), true, &cache);
    EXPECT_EQ(overlapping.distance, 0.0f);
    EXPECT_EQ(overlapping.pointA, b2Vec2(0.75f, 0));
    EXPECT_EQ(overlapping.pointB, b2Vec2(0.75f, 0));

    // Without radii the centres are measured.
    cache.count = 0;
    EXPECT_EQ(Measure(circle, Placement(0, 0, 0), circle, Placement(1.5f, 0, 0), false, &cache).distance, 1.5f);
}

TEST(Box2DDistance, overlapping_polygons_end_with_a_triangle_and_touching_skins_overlap)
{
    b2PolygonShape box;
    box.SetAsBox(1.0f, 1.0f);

    b2SimplexCache cache;
    cache.count = 0;
    // Radii are left out, so the zero distance comes from the polygons themselves overlapping and
    // not from their skins.
    b2DistanceOutput output = Measure(box, Placement(0, 0, 0), box, Placement(1.0f, 0.5f, 0.3f), false, &cache);
    EXPECT_EQ(output.distance, 0.0f);
    EXPECT_EQ(output.pointA, output.pointB);
    // Three cached vertices mean that the final simplex enclosed the origin of the difference
    // space, which is how an overlap ends the search.
    EXPECT_EQ(cache.count, 3);

    // Boxes 0.015 apart: within the two 0.01 skins they overlap, 0.025 apart they do not.
    EXPECT_TRUE(b2TestOverlap(&box, 0, &box, 0, Placement(0, 0, 0), Placement(2.015f, 0, 0)));
    // The half widths take 2 of the 2.025 and the skins 0.02, which leaves a gap of 0.005.
    EXPECT_FALSE(b2TestOverlap(&box, 0, &box, 0, Placement(0, 0, 0), Placement(2.025f, 0, 0)));
}

TEST(Box2DDistance, proxies_of_chain_edges_and_support_ties)
{
    const b2Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    b2ChainShape chain;
    chain.CreateChain(square, 4);

    // The proxy of the chain's last vertex joins it with vertex 0.
    b2DistanceProxy proxy;
    // Index 3 has no following vertex in a chain of four, so the second point wraps round to the
    // start.
    proxy.Set(&chain, 3);
    EXPECT_EQ(proxy.m_count, 2);
    EXPECT_EQ(proxy.GetVertex(0), b2Vec2(0, 1));
    EXPECT_EQ(proxy.GetVertex(1), b2Vec2(0, 0));
    EXPECT_EQ(proxy.m_radius, b2_polygonRadius);

    b2PolygonShape polygon;
    polygon.Set(square, 4);
    b2DistanceProxy box;
    box.Set(&polygon, 0);
    // Vertices 1 and 2 are equally far along +x: the lower index wins.
    EXPECT_EQ(box.GetSupport(b2Vec2(1, 0)), 1);
    // Along +y vertices 2 and 3 tie at 1, and again the first one found is kept.
    EXPECT_EQ(box.GetSupport(b2Vec2(0, 1)), 2);
}

// The metric of a two-vertex simplex is its length. It is computed again from the current
// transforms and compared with the stored one, and a ratio beyond a factor of two either way
// discards the cached vertices.
TEST(Box2DDistance, a_cache_whose_metric_doubled_or_halved_is_dropped)
{
    b2PolygonShape a, b;
    a.SetAsBox(1.0f, 0.5f);
    b.SetAsBox(0.5f, 0.25f);
    b2Transform xfA = Placement(0, 0, 0.2f);
    b2Transform xfB = Placement(3.0f, 1.0f, 0.7f);

    b2SimplexCache fresh;
    fresh.count = 0;
    b2DistanceOutput first = Measure(a, xfA, b, xfB, true, &fresh);
    // The metric is compared only for simplexes of more than one vertex, and the cold run must
    // take more than one iteration, or kept and dropped caches would give the same count below.
    ASSERT_EQ(fresh.count, 2);
    ASSERT_GT(first.iterations, 1);

    struct Case
    {
        const char* m_Name;
        // Scales the stored metric while the geometry stays put, so the current metric looks 1 /
        // scale times as large: 1 / 2.1 reads as grown 2.1 times, and 2.1 as shrunk to about 0.48.
        float m_MetricScale;
        bool m_Kept;
    };
    const Case cases[] = {
        {"same metric", 1.0f, true},
        {"metric 1.9 x", 1.0f / 1.9f, true},
        {"metric more than doubled", 1.0f / 2.1f, false},
        {"metric less than half", 2.1f, false},
    };
    for (const Case& c : cases)
    {
        // Each case needs its own copy because the query writes its final simplex back into the
        // cache.
        b2SimplexCache cache = fresh;
        cache.metric = fresh.metric * c.m_MetricScale;
        b2DistanceOutput output = Measure(a, xfA, b, xfB, true, &cache);
        EXPECT_FLOAT_EQ(output.distance, first.distance) << c.m_Name;
        // A kept simplex is already the closest: one support evaluation finds nothing new. A
        // dropped one starts over from vertex 0 of both proxies.
        EXPECT_EQ(output.iterations, c.m_Kept ? 1 : first.iterations) << c.m_Name;
    }
}

// Random convex polygons of 3 to 16 vertices, separated or overlapping, against the brute force.
TEST(Box2DDistance, random_polygon_pairs_match_brute_force_within_20_evaluations)
{
    std::mt19937 rng(28);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto makePolygon = [&](b2PolygonShape* polygon) {
        // The remainder is 0 to 13, so count stays within 3 to 16 and fits the array below.
        int count = 3 + (int)(rng() % 14);
        float radius = 0.2f + 2.0f * unit(rng);
        b2Vec2 vertices[16];
        float start = unit(rng);
        for (int i = 0; i < count; ++i)
        {
            // Equal steps around an ellipse give convex, counter-clockwise vertices. The start
            // offset is below one step: with count 4 and start 0.5 the first angle is 40.5 degrees
            // and the others follow every 90.
            float angle = 2.0f * b2_pi * (i + start * 0.9f) / count;
            vertices[i].Set(radius * cosf(angle), radius * 0.7f * sinf(angle));
        }
        polygon->Set(vertices, count);
    };

    for (int trial = 0; trial < 2000; ++trial)
    {
        b2PolygonShape a, b;
        makePolygon(&a);
        makePolygon(&b);
        // Centres fall within 2 of the origin on each axis while radii run from 0.2 to 2.2, so
        // both separated and overlapping pairs can occur.
        b2Transform xfA = Placement(4.0f * unit(rng) - 2.0f, 4.0f * unit(rng) - 2.0f, 6.0f * unit(rng));
        b2Transform xfB = Placement(4.0f * unit(rng) - 2.0f, 4.0f * unit(rng) - 2.0f, 6.0f * unit(rng));

        b2SimplexCache cache;
        cache.count = 0;
        b2DistanceOutput output = Measure(a, xfA, b, xfB, false, &cache);
        double expected = qvReference::CoreDistance(Placed(a, xfA), Placed(b, xfB));
        // The tolerance grows with the distance: 1.4e-4 at a distance of 4, and 1e-4 for
        // overlapping pairs, where a purely relative one would vanish.
        ASSERT_NEAR(output.distance, expected, 1e-4 + 1e-5 * expected) << "trial " << trial;
        ASSERT_LE(output.iterations, 20) << "trial " << trial;
        // This overload measures between two points: the reported closest points must be as far
        // apart as the reported distance.
        ASSERT_NEAR(b2Distance(output.pointA, output.pointB), output.distance, 1e-5) << "trial " << trial;
    }
}
