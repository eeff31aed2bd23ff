// The dynamic tree: fat boxes and their stretch, pool growth, insertion choices, the query and ray
// callbacks, and a seeded random run checked against a brute-force list of boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <Box2D/Box2D.h>

namespace
{
    b2AABB Box(float lx, float ly, float ux, float uy)
    {
        b2AABB box;
        box.lowerBound.Set(lx, ly);
        box.upperBound.Set(ux, uy);
        return box;
    }

    struct QueryCollector
    {
        bool QueryCallback(int32 proxyId)
        {
            m_Ids.push_back(proxyId);
            return m_Ids.size() < m_Limit;
        }
        std::vector<int32> m_Ids;
        size_t m_Limit = SIZE_MAX;
    };

    // Answers every leaf with a fixed value and records the maxFraction each leaf was offered.
    struct RayCollector
    {
        float RayCastCallback(const b2RayCastInput& input, int32 proxyId)
        {
            m_Ids.push_back(proxyId);
            m_Fractions.push_back(input.maxFraction);
            return m_Answer;
        }
        float m_Answer;
        std::vector<int32> m_Ids;
        std::vector<float> m_Fractions;
    };
}

TEST(Box2DDynamicTree, fat_boxes_absorb_small_moves_and_stretch_ahead_of_big_ones)
{
    b2DynamicTree tree;
    int32 id = tree.CreateProxy(Box(0, 0, 1, 1), NULL);
    b2AABB fat = tree.GetFatAABB(id);
    EXPECT_FLOAT_EQ(fat.lowerBound.x, -0.1f);
    EXPECT_FLOAT_EQ(fat.upperBound.y, 1.1f);

    // Inside the fat box, its border included: nothing changes.
    EXPECT_FALSE(tree.MoveProxy(id, Box(0.1f, 0.1f, 1.1f, 1.1f), b2Vec2(0.1f, 0.1f)));
    EXPECT_EQ(tree.GetFatAABB(id).lowerBound, fat.lowerBound);
    EXPECT_FALSE(tree.MoveProxy(id, fat, b2Vec2(0, 0)));

    // Moved by (+1, -0.5): extended by 0.1, then 2 more on the upper x side and 1 more below.
    EXPECT_TRUE(tree.MoveProxy(id, Box(1, -0.5f, 2, 0.5f), b2Vec2(1, -0.5f)));
    fat = tree.GetFatAABB(id);
    EXPECT_FLOAT_EQ(fat.lowerBound.x, 0.9f);
    EXPECT_FLOAT_EQ(fat.upperBound.x, 4.1f);
    EXPECT_FLOAT_EQ(fat.lowerBound.y, -1.6f);
    EXPECT_FLOAT_EQ(fat.upperBound.y, 0.6f);
}

TEST(Box2DDynamicTree, the_ninth_proxy_grows_the_pool_keeping_every_id)
{
    b2DynamicTree tree;
    std::vector<int32> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(tree.CreateProxy(Box(2.0f * i, 0, 2.0f * i + 1, 1), (void*)(intptr_t)(i + 1)));
    EXPECT_EQ(tree.GetNodeCapacity(), 16);
    EXPECT_EQ(tree.GetNodeCount(), 15);

    ids.push_back(tree.CreateProxy(Box(16, 0, 17, 1), (void*)(intptr_t)9));
    EXPECT_EQ(tree.GetNodeCapacity(), 32);
    EXPECT_EQ(tree.GetNodeCount(), 17);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(tree.GetUserData(ids[i]), (void*)(intptr_t)(i + 1));
        EXPECT_FLOAT_EQ(tree.GetFatAABB(ids[i]).lowerBound.x, 2.0f * i - 0.1f);
    }
    tree.Validate();
    EXPECT_LE(tree.GetMaxBalance(), 1);
    EXPECT_GT(tree.GetAreaRatio(), 1.0f);
}

TEST(Box2DDynamicTree, insertion_pairs_leaves_and_ties_descend_into_child2)
{
    b2DynamicTree tree;
    EXPECT_EQ(tree.GetHeight(), 0);
    int32 left = tree.CreateProxy(Box(-2, 0, -1, 1), NULL);
    EXPECT_EQ(tree.GetRoot(), left);
    EXPECT_EQ(tree.GetHeight(), 0);

    int32 right = tree.CreateProxy(Box(1, 0, 2, 1), NULL);
    const b2TreeNode& root = tree.GetNode(tree.GetRoot());
    EXPECT_EQ(tree.GetHeight(), 1);
    EXPECT_EQ(root.child1, left);
    EXPECT_EQ(root.child2, right);

    // Midway between the two: both descents cost the same, and child2 is taken.
    int32 middle = tree.CreateProxy(Box(-0.5f, 0, 0.5f, 1), NULL);
    const b2TreeNode& top = tree.GetNode(tree.GetRoot());
    EXPECT_EQ(top.child1, left);
    const b2TreeNode& pair = tree.GetNode(top.child2);
    EXPECT_EQ(pair.child1, right);
    EXPECT_EQ(pair.child2, middle);
    tree.Validate();

    // Removing one of two leaves leaves the other as the root.
    tree.DestroyProxy(middle);
    tree.DestroyProxy(left);
    EXPECT_EQ(tree.GetRoot(), right);
    EXPECT_EQ(tree.GetNode(right).parent, b2_nullNode);
    tree.Validate();
}

TEST(Box2DDynamicTree, queries_report_touching_leaves_until_told_to_stop)
{
    b2DynamicTree tree;
    int32 a = tree.CreateProxy(Box(0, 0, 1, 1), NULL);
    int32 b = tree.CreateProxy(Box(3, 0, 4, 1), NULL);

    // The query box touches a's fat box (upper x 1.1) and nothing else.
    QueryCollector touching;
    tree.Query(&touching, Box(1.1f, 0, 2, 1));
    EXPECT_EQ(touching.m_Ids, std::vector<int32>{a});

    QueryCollector both;
    tree.Query(&both, Box(-5, -5, 5, 5));
    std::sort(both.m_Ids.begin(), both.m_Ids.end());
    EXPECT_EQ(both.m_Ids, (std::vector<int32>{a, b}));

    QueryCollector first;
    first.m_Limit = 1;
    tree.Query(&first, Box(-5, -5, 5, 5));
    EXPECT_EQ(first.m_Ids.size(), 1u);
}

TEST(Box2DDynamicTree, ray_callbacks_end_keep_or_clip_the_ray)
{
    // Three boxes along the x axis at 1, 5 and 9; the ray runs from 0 to 10.
    b2DynamicTree tree;
    tree.CreateProxy(Box(1, -0.5f, 2, 0.5f), NULL);
    tree.CreateProxy(Box(5, -0.5f, 6, 0.5f), NULL);
    int32 far = tree.CreateProxy(Box(9, -0.5f, 10, 0.5f), NULL);
    b2RayCastInput input = {{0, 0}, {10, 0}, 1.0f};

    RayCollector end;
    end.m_Answer = 0.0f;
    tree.RayCast(&end, input);
    EXPECT_EQ(end.m_Ids.size(), 1u);

    RayCollector keep;
    keep.m_Answer = -1.0f;
    tree.RayCast(&keep, input);
    EXPECT_EQ(keep.m_Ids.size(), 3u);
    for (float fraction : keep.m_Fractions)
        EXPECT_EQ(fraction, 1.0f);

    // Clipped to the first half after the first leaf: the box at 9 is out of reach from then on.
    RayCollector clip;
    clip.m_Answer = 0.5f;
    tree.RayCast(&clip, input);
    ASSERT_GE(clip.m_Ids.size(), 2u);
    for (size_t i = 1; i < clip.m_Ids.size(); ++i)
    {
        EXPECT_EQ(clip.m_Fractions[i], 0.5f);
        EXPECT_NE(clip.m_Ids[i], far);
    }

    // A ray off to the side reaches nothing.
    RayCollector miss;
    miss.m_Answer = -1.0f;
    b2RayCastInput above = {{0, 2}, {10, 2}, 1.0f};
    tree.RayCast(&miss, above);
    EXPECT_TRUE(miss.m_Ids.empty());
}

// 10,000 random creates, moves and destroys: after each batch of 100 the tree is validated and its
// queries and ray casts are compared with a brute-force list of the same fat boxes.
TEST(Box2DDynamicTree, random_operations_match_a_brute_force_box_list)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    std::uniform_real_distribution<float> size(0.1f, 4.0f);
    std::uniform_real_distribution<float> step(-3.0f, 3.0f);

    b2DynamicTree tree;
    std::vector<int32> live;
    auto randomBox = [&]() {
        float x = coord(rng), y = coord(rng);
        return Box(x, y, x + size(rng), y + size(rng));
    };

    for (int op = 0; op < 10000; ++op)
    {
        unsigned kind = rng() % 10;
        if (live.empty() || kind < 4)
        {
            live.push_back(tree.CreateProxy(randomBox(), NULL));
        }
        else if (kind < 8)
        {
            int32 id = live[rng() % live.size()];
            b2AABB box = tree.GetFatAABB(id);
            b2Vec2 d(step(rng), step(rng));
            b2AABB moved = Box(box.lowerBound.x + 0.1f + d.x, box.lowerBound.y + 0.1f + d.y,
                               box.lowerBound.x + 0.1f + d.x + size(rng), box.lowerBound.y + 0.1f + d.y + size(rng));
            tree.MoveProxy(id, moved, d);
        }
        else
        {
            size_t at = rng() % live.size();
            tree.DestroyProxy(live[at]);
            live[at] = live.back();
            live.pop_back();
        }

        if (op % 100 != 99 || live.empty())
            continue;

        tree.Validate();
        ASSERT_EQ(tree.GetNodeCount(), 2 * (int32)live.size() - 1);
        ASSERT_LE(tree.GetMaxBalance(), 2) << "op " << op;

        for (int q = 0; q < 5; ++q)
        {
            b2AABB query = randomBox();
            query.upperBound += b2Vec2(10, 10);
            std::set<int32> expected;
            for (int32 id : live)
                if (b2TestOverlap(tree.GetFatAABB(id), query))
                    expected.insert(id);
            QueryCollector found;
            tree.Query(&found, query);
            ASSERT_EQ(std::set<int32>(found.m_Ids.begin(), found.m_Ids.end()), expected) << "op " << op;
            ASSERT_EQ(found.m_Ids.size(), expected.size()) << "op " << op;

            // Every leaf the ray crosses must be offered to the callback (the tree may offer more:
            // it tests the segment against boxes, not exact hits).
            b2RayCastInput ray = {{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, 1.0f};
            RayCollector offered;
            offered.m_Answer = -1.0f;
            tree.RayCast(&offered, ray);
            std::set<int32> offeredIds(offered.m_Ids.begin(), offered.m_Ids.end());
            for (int32 id : live)
            {
                b2PolygonShape box;
                b2AABB fat = tree.GetFatAABB(id);
                b2Vec2 half = fat.GetExtents();
                box.SetAsBox(half.x, half.y);
                b2Transform xf;
                xf.Set(fat.GetCenter(), 0.0f);
                b2RayCastOutput hit;
                bool crosses = box.RayCast(&hit, ray, xf, 0) || box.TestPoint(xf, ray.p1);
                if (crosses)
                {
                    ASSERT_TRUE(offeredIds.count(id)) << "op " << op << " leaf " << id;
                }
            }
        }
    }
}
