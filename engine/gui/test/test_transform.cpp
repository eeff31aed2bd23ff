/*
 * Checks where GUI nodes end up: the matrices computed for them, the scale that adapts them to the
 * window, picking, reparenting and the choice of a layout. The transform tests make a scene with
 * MakeScene, which sets the window and scene resolutions, then add nodes and read their matrices
 * through Transform. One test compares whole trees with tables computed by a model, while the
 * others use small scenes whose numbers can be worked out by hand. The window and project
 * resolutions belong to the fixture's context, not to a scene, so a value set for one scene also
 * holds for those made after it in the same test.
 */
#include <math.h>

#include <vector>

#include "gui_model_scene.h"

using namespace gui_test;

class TransformTest : public GuiTest
{
protected:
    // The window resolution divided by the scene resolution is the reference scale: 1920 x 1080
    // over 960 x 640 gives (2, 1.6875). The project resolution, which picking uses, is not set
    // here; tests that pick set it themselves.
    qvGui::HScene MakeScene(qvGui::AdjustReference reference, uint32_t scene_width, uint32_t scene_height,
                            uint32_t physical_width, uint32_t physical_height)
    {
        qvGui::SetPhysicalResolution(m_Context, physical_width, physical_height);
        qvGui::NewSceneParams params = SceneParams();
        params.m_AdjustReference = reference;
        qvGui::HScene scene = NewScene(params);
        qvGui::SetSceneResolution(scene, scene_width, scene_height);
        return scene;
    }

    // As the tests below show, flags 0 gives the node's position and scale without its size, 6
    // moves the origin to the lower left corner and scales by the size except for text nodes, and
    // 7 scales text nodes by their size as well.
    qvVMath::Matrix4 Transform(qvGui::HScene scene, qvGui::HNode node, uint32_t flags)
    {
        qvVMath::Matrix4 m;
        qvGui::CalculateNodeTransform(scene, qvGui::GetNode(scene, node), flags, m);
        return m;
    }
};

// Within a float32 computation's reach of the float64 model: the values run to a few thousand.
static bool Near(float expected, float actual)
{
    // The absolute part carries values near zero and the relative part large ones: 0 may be off by
    // 0.002, 1000 by 0.202. A NaN compares false and so fails.
    return fabsf(expected - actual) <= 2e-3f + 2e-4f * fabsf(expected);
}

// The expected floats run column by column, so elements 12 to 14 are the translation.
static void ExpectMatrix(const float* expected, const qvVMath::Matrix4& actual, const char* what, uint32_t node)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_TRUE(Near(expected[c * 4 + r], actual.col[c][r]))
                << what << " node " << node << " [" << c << "][" << r << "]: model " << expected[c * 4 + r]
                << ", engine " << actual.col[c][r];
}

TEST_F(TransformTest, random_trees_match_the_model_for_every_flag_set)
{
    uint32_t hits = 0, misses = 0;
    for (const gui_model::TransformScene& s : gui_model::TRANSFORM_SCENES)
    {
        SCOPED_TRACE(testing::Message() << "adjust reference " << s.m_AdjustReference << ", scene " << s.m_SceneWidth
                                        << "x" << s.m_SceneHeight);
        qvGui::HScene scene = MakeScene((qvGui::AdjustReference)s.m_AdjustReference, s.m_SceneWidth,
                                        s.m_SceneHeight, s.m_PhysicalWidth, s.m_PhysicalHeight);
        qvGui::SetDefaultResolution(m_Context, s.m_ProjectWidth, s.m_ProjectHeight);
        // The handles come back in table order, so index i names the same node in nodes and, from
        // m_FirstNode on, in TRANSFORM_NODES.
        std::vector<qvGui::HNode> nodes = BuildModelNodes(scene, s);
        for (uint32_t i = 0; i < s.m_NodeCount; ++i)
        {
            const gui_model::TransformNode& m = gui_model::TRANSFORM_NODES[s.m_FirstNode + i];
            ExpectMatrix(m.m_Transform0, Transform(scene, nodes[i], 0), "flags 0", i);
            ExpectMatrix(m.m_Transform6, Transform(scene, nodes[i], 6), "flags 6", i);
            ExpectMatrix(m.m_Transform7, Transform(scene, nodes[i], 7), "flags 7", i);
            qvVMath::Point3 local = qvGui::ScreenToLocalPosition(
                scene, nodes[i], qvVMath::Point3(m.m_ScreenPoint[0], m.m_ScreenPoint[1], m.m_ScreenPoint[2]));
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(Near(m.m_LocalPoint[k], local[k]))
                    << "screen to local, node " << i << " [" << k << "]: model " << m.m_LocalPoint[k] << ", engine "
                    << local[k];
        }
        for (uint32_t i = 0; i < s.m_PickCount; ++i)
        {
            // The pick cases of all scenes share one table. m_Node counts from the scene's first
            // node, so it indexes nodes directly.
            const gui_model::PickCase& p = gui_model::PICK_CASES[s.m_FirstPick + i];
            EXPECT_EQ(p.m_Hit != 0, qvGui::PickNode(scene, nodes[p.m_Node], p.m_X, p.m_Y))
                << "pick node " << p.m_Node << " at " << p.m_X << ", " << p.m_Y;
            (p.m_Hit ? hits : misses)++;
        }
    }
    // The cases hit and miss alike.
    EXPECT_GT(hits, 100u);
    // Guards the table itself: with more than 100 of each kind, a PickNode that gave one fixed
    // answer could not match it.
    EXPECT_GT(misses, 100u);
}

TEST_F(TransformTest, fit_zoom_stretch_and_anchors_adapt_a_root_node)
{
    // 960 x 640 authored, 1920 x 1080 shown: reference scale (2, 1.6875).
    struct Case
    {
        qvGui::AdjustMode m_Mode;
        qvGui::XAnchor m_XAnchor;
        float m_X, m_Y;
        float m_ScaleX, m_ScaleY;
    };
    // Fit takes the smaller reference scale, zoom the larger, stretch one per axis. The node sits
    // at the scene's centre, so each row must land on the window's centre. Fit gives 480 * 1.6875
    // = 810 plus the centring offset (1920 - 960 * 1.6875) / 2 = 150, which is 960; anchored left
    // it is 480 * 2 = 960 with no offset.
    const Case cases[] = {
        {qvGui::ADJUST_FIT, qvGui::ANCHOR_NONE, 960.0f, 540.0f, 1.6875f, 1.6875f},
        {qvGui::ADJUST_FIT, qvGui::ANCHOR_LEFT, 960.0f, 540.0f, 1.6875f, 1.6875f},
        {qvGui::ADJUST_STRETCH, qvGui::ANCHOR_NONE, 960.0f, 540.0f, 2.0f, 1.6875f},
        // Zoom overflows the height: centred by (1080 - 640 * 2) / 2 = -100.
        {qvGui::ADJUST_ZOOM, qvGui::ANCHOR_NONE, 960.0f, 540.0f, 2.0f, 2.0f},
    };
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_ROOT, 960, 640, 1920, 1080);
    for (const Case& c : cases)
    {
        qvGui::HNode node = NewBox(scene, 480.0f, 320.0f);
        qvGui::SetNodeAdjustMode(scene, node, c.m_Mode);
        qvGui::SetNodeXAnchor(scene, node, c.m_XAnchor);
        qvVMath::Matrix4 m = Transform(scene, node, 0);
        // Exact comparison is sound here: 2 and 1.6875 (27 / 16) have exact float values, and so
        // do the products.
        EXPECT_EQ(c.m_X, m.col[3].x) << c.m_Mode << " " << c.m_XAnchor;
        EXPECT_EQ(c.m_Y, m.col[3].y) << c.m_Mode;
        const qvVMath::Vector4& adjust = qvGui::GetNode(scene, node)->m_LocalAdjustScale;
        EXPECT_EQ(c.m_ScaleX, adjust.x) << c.m_Mode;
        EXPECT_EQ(c.m_ScaleY, adjust.y) << c.m_Mode;
        EXPECT_EQ(c.m_ScaleX, m.col[0].x) << c.m_Mode;
        EXPECT_EQ(c.m_ScaleY, m.col[1].y) << c.m_Mode;
    }
    // Anchored off centre: x is scaled by the raw reference scale without the centring offset.
    qvGui::HNode anchored = NewBox(scene, 100.0f, 320.0f);
    // At x = 100 the two rules part, unlike at the centre: anchored left gives 100 * 2 = 200, no
    // anchor gives 168.75 + 150 = 318.75.
    qvGui::SetNodeXAnchor(scene, anchored, qvGui::ANCHOR_LEFT);
    EXPECT_EQ(200.0f, Transform(scene, anchored, 0).col[3].x);
    qvGui::HNode centred = NewBox(scene, 100.0f, 320.0f);
    EXPECT_EQ(100.0f * 1.6875f + 150.0f, Transform(scene, centred, 0).col[3].x);
}

TEST_F(TransformTest, children_adapt_only_in_parent_mode)
{
    for (qvGui::AdjustReference reference : {qvGui::ADJUST_REFERENCE_ROOT, qvGui::ADJUST_REFERENCE_PARENT})
    {
        qvGui::HScene scene = MakeScene(reference, 960, 640, 1920, 1080);
        qvGui::HNode parent = NewBox(scene, 480.0f, 320.0f);
        qvGui::HNode child = NewBox(scene, 10.0f, 0.0f);
        // As a root node this child would get 2 on x, so a scale of 1.6875 below shows that it
        // comes from the parent and not from the window.
        qvGui::SetNodeAdjustMode(scene, child, qvGui::ADJUST_STRETCH);
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, child, parent, false));
        qvVMath::Matrix4 m = Transform(scene, child, 0);
        const qvVMath::Vector4& adjust = qvGui::GetNode(scene, child)->m_LocalAdjustScale;
        if (reference == qvGui::ADJUST_REFERENCE_ROOT)
        {
            // With the root reference just the root nodes adapt. The child's own scale stays 1 and
            // it grows through the parent's matrix.
            EXPECT_EQ(1.0f, adjust.x);
            EXPECT_EQ(1.0f, adjust.y);
            // Moved by the parent's scale.
            EXPECT_EQ(960.0f + 10.0f * 1.6875f, m.col[3].x);
        }
        else
        {
            // Stretched by the parent's (1.6875, 1.6875) and divided by it again: in scene pixels
            // the child moves by its own adaptation only.
            EXPECT_EQ(1.6875f, adjust.x);
            // Multiplying by 1.6875 and dividing by it again may round, hence the comparison
            // within a few units in the last place.
            EXPECT_FLOAT_EQ(960.0f + 10.0f * 1.6875f, m.col[3].x);
            EXPECT_FLOAT_EQ(1.6875f, m.col[0].x);
        }
    }
}

TEST_F(TransformTest, text_nodes_take_their_size_only_for_picking)
{
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_DISABLED, 960, 640, 960, 640);
    qvGui::HNode text = qvGui::NewNode(scene, qvVMath::Point3(100, 100, 0), qvVMath::Vector3(40, 20, 0),
                                       qvGui::NODE_TYPE_TEXT, 0);
    qvGui::HNode box = qvGui::NewNode(scene, qvVMath::Point3(100, 100, 0), qvVMath::Vector3(40, 20, 0),
                                      qvGui::NODE_TYPE_BOX, 0);
    // Both nodes have their pivot in the centre, so the corner is at 100 - 40 / 2 = 80 and 100 -
    // 20 / 2 = 90.
    qvVMath::Matrix4 drawn = Transform(scene, text, 6);
    EXPECT_EQ(1.0f, drawn.col[0].x);
    EXPECT_EQ(1.0f, drawn.col[1].y);
    // The pivot offset still comes from the size.
    EXPECT_EQ(80.0f, drawn.col[3].x);
    EXPECT_EQ(90.0f, drawn.col[3].y);
    // 7 differs from 6 in bit 0 alone, and that bit brings the text node's size into the scale.
    qvVMath::Matrix4 picked = Transform(scene, text, 7);
    EXPECT_EQ(40.0f, picked.col[0].x);
    EXPECT_EQ(20.0f, picked.col[1].y);
    EXPECT_EQ(40.0f, Transform(scene, box, 6).col[0].x);
}

TEST_F(TransformTest, picking_includes_the_rectangle_edges)
{
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_DISABLED, 960, 640, 960, 640);
    // Equal to the window, so the coordinates given to PickNode are window pixels until this is
    // changed below.
    qvGui::SetDefaultResolution(m_Context, 960, 640);
    qvGui::HNode node = qvGui::NewNode(scene, qvVMath::Point3(64, 64, 0), qvVMath::Vector3(32, 16, 0),
                                       qvGui::NODE_TYPE_BOX, 0);
    qvGui::SetNodePivot(scene, node, qvGui::PIVOT_SW);
    struct Case
    {
        float m_X, m_Y;
        bool m_Hit;
    };
    // The rectangle spans 64 to 96 in x and 64 to 80 in y. The hits are its four corners and its
    // centre; the misses lie 0.1 outside each of the four sides.
    const Case cases[] = {{64, 64, true},      {96, 80, true},  {96, 64, true},     {64, 80, true},
                          {80, 72, true},      {63.9f, 70, false}, {96.1f, 70, false}, {80, 80.1f, false},
                          {80, 63.9f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Hit, qvGui::PickNode(scene, node, c.m_X, c.m_Y)) << c.m_X << ", " << c.m_Y;

    // Project coordinates scale to the window.
    qvGui::SetDefaultResolution(m_Context, 480, 320);
    // The window is now twice the project size, so (40, 36) is tested at (80, 72), the centre, and
    // (80, 72) at (160, 144), outside.
    EXPECT_TRUE(qvGui::PickNode(scene, node, 40, 36));
    EXPECT_FALSE(qvGui::PickNode(scene, node, 80, 72));
    // A zero-sized node is never hit, and nothing divides by zero.
    qvGui::HNode flat = qvGui::NewNode(scene, qvVMath::Point3(64, 64, 0), qvVMath::Vector3(0, 16, 0),
                                       qvGui::NODE_TYPE_BOX, 0);
    // (32, 32) becomes (64, 64), the very position of the flat node, so the miss comes from its
    // zero width and not from the distance.
    EXPECT_FALSE(qvGui::PickNode(scene, flat, 32, 32));
}

TEST_F(TransformTest, sizes_of_zero_scale_by_one)
{
    // A scene size of 0 must give a reference scale of 1 rather than 1920 / 0, which would spread
    // infinities and NaNs through the matrix.
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_ROOT, 0, 0, 1920, 1080);
    qvGui::SetDefaultResolution(m_Context, 0, 0);
    qvGui::HNode node = NewBox(scene, 10.0f, 20.0f);
    qvVMath::Matrix4 m = Transform(scene, node, 6);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_TRUE(isfinite(m.col[c][r]));
    EXPECT_EQ(1.0f, qvGui::GetNode(scene, node)->m_LocalAdjustScale.x);
    // Centred in the window: (1920 - 0) / 2 + 10.
    EXPECT_EQ(970.0f, Transform(scene, node, 0).col[3].x);
    // Project coordinates are window pixels then.
    EXPECT_TRUE(qvGui::PickNode(scene, node, 970.0f, 560.0f));
    // Takes the centring offset off again: 970 - 1920 / 2 = 10 and 560 - 1080 / 2 = 20.
    qvVMath::Point3 local = qvGui::ScreenToLocalPosition(scene, node, qvVMath::Point3(970, 560, 0));
    EXPECT_EQ(10.0f, local.x);
    EXPECT_EQ(20.0f, local.y);
}

TEST_F(TransformTest, reparenting_can_keep_the_scene_position)
{
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_DISABLED, 960, 640, 960, 640);
    qvGui::HNode parent = NewBox(scene, 300.0f, 200.0f);
    qvGui::HNode node = NewBox(scene, 100.0f, 50.0f);
    // Keeping the scene position rewrites the local one relative to the new parent: 100 - 300 =
    // -200 and 50 - 200 = -150.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, node, parent, true));
    qvVMath::Point3 position = qvGui::GetNodePosition(scene, node);
    EXPECT_EQ(-200.0f, position.x);
    EXPECT_EQ(-150.0f, position.y);
    EXPECT_EQ(100.0f, Transform(scene, node, 0).col[3].x);
    // Without keeping, the position stays and the node moves with its new parent.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, node, 0, false));
    // Parent 0 makes the node a root again, so its unchanged local x of -200 is now its scene x.
    EXPECT_EQ(-200.0f, Transform(scene, node, 0).col[3].x);
    qvGui::SetScreenPosition(scene, node, qvVMath::Point3(10, 20, 0));
    EXPECT_EQ(10.0f, Transform(scene, node, 0).col[3].x);
}

TEST_F(TransformTest, the_cached_walk_equals_the_plain_one_and_computes_each_parent_once)
{
    qvGui::HScene scene = MakeScene(qvGui::ADJUST_REFERENCE_PARENT, 960, 640, 1280, 720);
    qvGui::HNode root = NewBox(scene, 400.0f, 300.0f);
    qvGui::HNode middle = NewBox(scene, 20.0f, 10.0f);
    qvGui::HNode a = NewBox(scene, 5.0f, 5.0f), b = NewBox(scene, -5.0f, 5.0f);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, middle, root, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, a, middle, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, b, middle, false));
    qvGui::SetNodeProperty(scene, middle, qvGui::PROPERTY_ROTATION, qvVMath::Vector4(0, 0, 30, 0));
    // The node's alpha is multiplied by its parent's wherever inheriting is switched on: a gets 1
    // * 0.5 * 0.5 = 0.25, while b does not inherit and stays at 1.
    qvGui::SetNodeAlpha(scene, root, 0.5f);
    qvGui::SetNodeAlpha(scene, middle, 0.5f);
    qvGui::SetNodeInheritAlpha(scene, middle, true);
    qvGui::SetNodeInheritAlpha(scene, a, true);

    // Settled: only dirty nodes recompute from here on.
    for (qvGui::HNode node : {a, b})
        Transform(scene, node, 0);
    scene->m_ResChanged = 0;

    qvGui::BeginTransformCache(scene);
    // a comes round a second time so that a walk whose parents are all cached is checked as well.
    // The entry count below must not have grown from it.
    for (qvGui::HNode node : {a, b, a})
    {
        qvVMath::Matrix4 cached;
        float alpha = 0.0f;
        qvGui::CalculateNodeTransformAndAlpha(scene, qvGui::GetNode(scene, node), 6, cached, alpha);
        qvVMath::Matrix4 plain = Transform(scene, node, 6);
        // The plain matrix is passed as sixteen floats, which relies on its four columns lying one
        // after another in memory.
        ExpectMatrix(&plain.col[0].x, cached, "cached", node);
        EXPECT_EQ(node == a ? 0.25f : 1.0f, alpha);
    }
    // root and middle took one entry each.
    EXPECT_EQ(2u, m_Context->m_TransformCacheCount);
    // A grandparent changed between walks: the cached parent is computed again with it.
    qvGui::SetNodePosition(scene, root, qvVMath::Point3(40, 10, 0));
    qvVMath::Matrix4 cached;
    float alpha;
    // The cache was not begun again after the move, so the walk has to notice by itself that the
    // entries for root and middle are out of date.
    qvGui::CalculateNodeTransformAndAlpha(scene, qvGui::GetNode(scene, a), 0, cached, alpha);
    qvVMath::Matrix4 plain = Transform(scene, a, 0);
    ExpectMatrix(&plain.col[0].x, cached, "after a change", a);
    // The stale entries are refreshed in place: the count is still 2, not 4.
    EXPECT_EQ(2u, m_Context->m_TransformCacheCount);
}

// The layout callback has no user pointer, so it records into this global. It must be cleared
// before each SetLayout whose calls are to be checked.
static std::vector<const void*> g_Applied;

static void ApplyLayout(qvGui::HScene, qvGui::HNode, const void* desc)
{
    g_Applied.push_back(desc);
}

TEST_F(TransformTest, an_unknown_layout_applies_the_default_one)
{
    qvGui::AllocateLayouts(m_Scene, 2, 1);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayout(m_Scene, "landscape"));
    // The second node gets no layout descriptor and must never reach the callback, which is why
    // the lists expected below hold a single entry.
    qvGui::HNode node = NewBox(), plain = NewBox();
    (void)plain;
    int default_desc = 0, landscape_desc = 0;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayoutDesc(m_Scene, node, &default_desc, 0, 1));
    // The call before gave layouts 0 to 1 the default descriptor. This one replaces index 1, which
    // is landscape, and leaves index 0, the default layout, as it was.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayoutDesc(m_Scene, node, &landscape_desc, 1, 1));

    g_Applied.clear();
    qvGui::SetLayout(m_Scene, qvHashString64("landscape"), ApplyLayout);
    EXPECT_EQ(std::vector<const void*>({&landscape_desc}), g_Applied);

    // Has to exist before the SetLayout call whose error line it is to catch.
    qvTest::LogCapture log;
    g_Applied.clear();
    qvGui::SetLayout(m_Scene, qvHashString64("square"), ApplyLayout);
    EXPECT_EQ(std::vector<const void*>({&default_desc}), g_Applied);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not get index for layout '<unknown>'"));
    // The scene keeps the name that was asked for, although the default layout's descriptor was
    // applied.
    EXPECT_EQ(qvHashString64("square"), qvGui::GetLayout(m_Scene));
    EXPECT_EQ(1u, qvGui::GetFlag(qvGui::GetNode(m_Scene, node)->m_Flags, qvGui::FLAG_DIRTY));

    // Cleared layouts leave no node pointing into the old pool.
    qvGui::ClearLayouts(m_Scene);
    // Emptied so that a callback made after ClearLayouts would show up; the node has no descriptor
    // left to be called with.
    g_Applied.clear();
    qvGui::SetLayout(m_Scene, qvHashString64(""), ApplyLayout);
    EXPECT_TRUE(g_Applied.empty());
}
