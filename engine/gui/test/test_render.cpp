/*
 * Renders node trees and compares what reaches the recorder with expected draw order, sort keys,
 * stencil state, transforms, opacities and texture calls. A test builds its tree with Clipper and
 * Child, or in a scene of its own, calls m_Recorder.Render, then reads entries by position or
 * through EntryOf. Unclipped keys hold the layer from bit 38 and an order counter from bit 25;
 * entries under a clipper also use the bits below. Each render replaces the recorded entries but
 * adds to the texture calls, so entries have to be read before rendering again.
 */
#include <set>
#include <vector>

#include <particle/particle.h>
#include <qvlib/image.h>
#include <qvtest/files.h>

#include "gui_render_model_reference.h"
#include "gui_render_util.h"
#include "gui_test_util.h"

using namespace gui_test;

class RenderTest : public GuiTest
{
public:
    qvGui::NewSceneParams SceneParams() override
    {
        qvGui::NewSceneParams params = GuiTest::SceneParams();
        // The key overflow test adds sixteen layers to the fixture's scene and needs this much
        // room.
        params.m_MaxLayers = 32;
        return params;
    }

    // A parent of 0 leaves the clipper at the root. The node is created in m_Scene, so tests that
    // make their own scene cannot use this helper or Child.
    qvGui::HNode Clipper(qvGui::HNode parent, bool inverted = false, bool visible = true)
    {
        qvGui::HNode node = NewBox();
        qvGui::SetNodeClippingMode(m_Scene, node, qvGui::CLIPPING_MODE_STENCIL);
        qvGui::SetNodeClippingInverted(m_Scene, node, inverted);
        qvGui::SetNodeClippingVisible(m_Scene, node, visible);
        if (parent)
        {
            EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, node, parent, false));
        }
        return node;
    }

    qvGui::HNode Child(qvGui::HNode parent)
    {
        qvGui::HNode node = NewBox();
        EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, node, parent, false));
        return node;
    }

    const RecordedEntry* EntryOf(qvGui::HNode node, size_t which = 0)
    {
        for (const RecordedEntry& e : m_Recorder.m_Entries)
        {
            // The short circuit lowers which at matching entries and nowhere else, so EntryOf(k,
            // 1) passes over the first entry of k and returns its second. The pointer leads into
            // the recorder's vector and does not survive a change to it.
            if (e.m_Node == node && which-- == 0)
                return &e;
        }
        return 0;
    }

    RenderRecorder m_Recorder;
};

static bool SameStencil(const qvGui::StencilScope& s, uint8_t ref, uint8_t test, uint8_t write, uint8_t colour)
{
    return s.m_RefVal == ref && s.m_TestMask == test && s.m_WriteMask == write && s.m_ColorMask == colour;
}

// The entry argument is evaluated several times, so it must have no side effects. The ASSERT lines
// limit the macro to functions returning void, and the casts to int make the masks print as
// numbers instead of characters.
#define EXPECT_STENCIL(entry, ref, test, write, colour)                                                         \
    do                                                                                                          \
    {                                                                                                           \
        ASSERT_NE(nullptr, entry);                                                                              \
        ASSERT_TRUE((entry)->m_HasStencil);                                                                     \
        EXPECT_TRUE(SameStencil((entry)->m_Stencil, ref, test, write, colour))                                  \
            << "ref " << (int)(entry)->m_Stencil.m_RefVal << " test " << (int)(entry)->m_Stencil.m_TestMask       \
            << " write " << (int)(entry)->m_Stencil.m_WriteMask << " colour " << (int)(entry)->m_Stencil.m_ColorMask; \
    } while (0)

TEST_F(RenderTest, layers_order_unclipped_nodes)
{
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(m_Scene, "front"));
    qvGui::HNode a = NewBox(), b = NewBox(), c = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayer(m_Scene, b, "front"));
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(std::vector<qvGui::HNode>({a, c, b}), m_Recorder.Nodes());
    // The counter follows scene order before layers are applied: b is number 1 and c number 2,
    // though b is drawn last. The layer sits above the counter, so layer 1 outranks every counter
    // value that fits in the 13 bits between them.
    EXPECT_EQ(std::vector<uint64_t>({0, 2ull << 25, (1ull << 38) | (1ull << 25)}), m_Recorder.Keys());
    for (const RecordedEntry& e : m_Recorder.m_Entries)
        EXPECT_FALSE(e.m_HasStencil);
}

TEST_F(RenderTest, a_visible_top_clipper_orders_its_subtree_after_itself)
{
    for (int i = 0; i < 5; ++i)
        NewBox();
    qvGui::HNode k = Clipper(0);
    qvGui::HNode x = Child(k);
    qvGui::HNode after = NewBox();
    m_Recorder.Render(m_Scene);
    std::vector<qvGui::HNode> nodes = m_Recorder.Nodes();
    ASSERT_EQ(9u, nodes.size());
    EXPECT_EQ(std::vector<qvGui::HNode>({k, k, x, after}), std::vector<qvGui::HNode>(nodes.begin() + 5, nodes.end()));
    // The clipper is the sixth root node, so its counter is 5. Its two entries and its child share
    // that counter and differ in the lowest bits, 0, 1 and 2, which keeps the subtree together.
    // The child uses up no root number, so the next box gets 6.
    uint64_t base = (5ull << 25) | (1ull << 17);
    EXPECT_EQ(base, m_Recorder.m_Entries[5].m_Key);
    EXPECT_EQ(base | 1, m_Recorder.m_Entries[6].m_Key);
    EXPECT_EQ(base | 2, m_Recorder.m_Entries[7].m_Key);
    EXPECT_EQ(6ull << 25, m_Recorder.m_Entries[8].m_Key);
    // K writes its shape, is drawn without clipping at the top, and X is drawn inside it.
    EXPECT_STENCIL(EntryOf(k, 0), 1, 0, 0xff, 0);
    EXPECT_FALSE(EntryOf(k, 1)->m_HasStencil);
    EXPECT_STENCIL(EntryOf(x), 1, 1, 0, 0xf);
    EXPECT_FALSE(EntryOf(after)->m_HasStencil);
}

TEST_F(RenderTest, sibling_clippers_share_a_field_and_nested_ones_stack_above_it)
{
    qvGui::HNode a = Clipper(0), b = Clipper(0), c = Clipper(0);
    qvGui::HNode inner = Clipper(b);
    qvGui::HNode content = Child(inner);
    qvGui::HNode plain = Child(a);
    m_Recorder.Render(m_Scene);

    EXPECT_STENCIL(EntryOf(a, 0), 1, 0, 0xff, 0);
    EXPECT_STENCIL(EntryOf(b, 0), 2, 0, 0xff, 0);
    EXPECT_STENCIL(EntryOf(c, 0), 3, 0, 0xff, 0);
    // Three siblings need the values 1 to 3 and so two bits. Testing one bit would not do: c wrote
    // 3, and 3 & 1 equals 1, so content of a would also show inside c.
    EXPECT_STENCIL(EntryOf(plain), 1, 0x3, 0, 0xf);
    // Inside b: 2 | 1 << 2, compared on the three bits in use.
    EXPECT_STENCIL(EntryOf(inner, 0), 6, 0x3, 0xff, 0);
    EXPECT_STENCIL(EntryOf(content), 6, 0x7, 0, 0xf);
    // The inner clipper's visible entry is drawn inside b.
    EXPECT_STENCIL(EntryOf(inner, 1), 2, 0x3, 0, 0xf);
}

TEST_F(RenderTest, an_inverted_top_clipper_takes_the_top_bit)
{
    qvGui::HNode k = Clipper(0, true, false);
    qvGui::HNode x = Child(k);
    qvGui::HNode none = Child(x);
    m_Recorder.Render(m_Scene);
    EXPECT_STENCIL(EntryOf(k), 0x80, 0, 0xff, 0);
    EXPECT_EQ(nullptr, EntryOf(k, 1));
    // The clipper marks its shape with 0x80 and its content asks for that bit to be 0, so it is
    // drawn outside the shape. A child of plain content inherits the same state.
    EXPECT_STENCIL(EntryOf(x), 0, 0x80, 0, 0xf);
    EXPECT_STENCIL(EntryOf(none), 0, 0x80, 0, 0xf);

    // Shown, it is drawn by its shape entry too.
    qvGui::SetNodeClippingVisible(m_Scene, k, true);
    m_Recorder.Render(m_Scene);
    EXPECT_STENCIL(EntryOf(k), 0x80, 0, 0xff, 0xf);
}

TEST_F(RenderTest, nine_nested_clippers_exceed_the_buffer_at_every_render)
{
    qvGui::HNode parent = 0;
    // Each nesting level has a single clipper and takes one bit, so eight levels fill an eight-bit
    // stencil and the ninth has none left.
    for (int i = 0; i < 9; ++i)
        parent = Clipper(parent, false, false);
    qvTest::LogCapture log;
    m_Recorder.Render(m_Scene);
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(2u, log.Count("Stencil buffer exceeded, clipping will not work as expected."));
    EXPECT_TRUE(
        log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Stencil buffer exceeded, clipping will not work as expected."));
    // Eight stay clean.
    log.Clear();
    // After the loop, parent holds the innermost clipper, so deleting it leaves a chain of eight.
    qvGui::DeleteNode(m_Scene, parent);
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(0u, log.Count("Stencil buffer exceeded"));
}

TEST_F(RenderTest, a_disabled_clipper_hides_its_subtree)
{
    qvGui::HNode shown = NewBox();
    qvGui::HNode k = Clipper(0);
    Child(Child(k));
    qvGui::SetNodeEnabled(m_Scene, k, false);
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(std::vector<qvGui::HNode>({shown}), m_Recorder.Nodes());
    // The clipper is dropped before it gets a clipping scope, so disabled clippers use up no
    // stencil bits.
    EXPECT_EQ(0u, m_Context->m_ClippingScopes.Size());
}

TEST_F(RenderTest, random_trees_match_the_model_row_for_row)
{
    qvTest::LogCapture log;
    for (const gui_render_model::Tree& tree : gui_render_model::TREES)
    {
        SCOPED_TRACE(testing::Message() << "tree at node " << tree.m_FirstNode);
        // Each tree gets a fresh scene so that node slots start at 0 again. The model's rows name
        // nodes by slot, which is what the check on the low 16 bits of the handle secures.
        qvGui::HScene scene = NewScene(SceneParams());
        for (const char* layer : {"one", "two", "three"})
            ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(scene, layer));
        static const char* const LAYERS[] = {"", "one", "two", "three"};
        std::vector<qvGui::HNode> nodes;
        for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
        {
            const gui_render_model::TreeNode& m = gui_render_model::TREE_NODES[tree.m_FirstNode + i];
            qvGui::HNode node = qvGui::NewNode(scene, qvVMath::Point3((float)i, 2.0f * i, 0.0f),
                                               qvVMath::Vector3(10.0f + i, 5.0f, 0.0f), qvGui::NODE_TYPE_BOX, 0);
            ASSERT_EQ((node & 0xffff), i);
            qvGui::SetNodeLayer(scene, node, LAYERS[m.m_Layer]);
            qvGui::SetNodeClippingMode(scene, node, (qvGui::ClippingMode)m.m_Clipping);
            qvGui::SetNodeClippingInverted(scene, node, m.m_Inverted != 0);
            qvGui::SetNodeClippingVisible(scene, node, m.m_Visible != 0);
            qvGui::SetNodeEnabled(scene, node, m.m_Enabled != 0);
            // Alternating inheritance and a different alpha for each node make a mix-up of nodes
            // or parents show in the opacity comparison.
            qvGui::SetNodeInheritAlpha(scene, node, i % 2 == 0);
            qvGui::SetNodeAlpha(scene, node, 0.5f + 0.01f * i);
            // A parent is looked up among the nodes already made, so the table has to list parents
            // before their children. A negative index means a root node.
            if (m.m_Parent >= 0)
            {
                ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, node, nodes[m.m_Parent], false));
            }
            nodes.push_back(node);
        }
        m_Recorder.Render(scene);
        const std::vector<RecordedEntry>& entries = m_Recorder.m_Entries;
        // Fatal, because the loop below indexes entries by the model's row count.
        ASSERT_EQ(tree.m_RowCount, entries.size());
        std::set<uint16_t> parents;
        for (uint32_t r = 0; r < tree.m_RowCount; ++r)
        {
            const gui_render_model::Row& row = gui_render_model::ROWS[tree.m_FirstRow + r];
            const RecordedEntry& e = entries[r];
            EXPECT_EQ(row.m_Key, e.m_Key) << "row " << r;
            EXPECT_EQ(row.m_Node, e.m_Node & 0xffff) << "row " << r;
            ASSERT_EQ(row.m_Stencil >= 0, e.m_HasStencil) << "row " << r;
            if (row.m_Stencil >= 0)
            {
                // The four masks are packed from the lowest byte up as reference, test, write and
                // colour. For example, 0x0f000101 means reference 1, test 1, write 0, colour 0xf.
                // A negative value stands for no stencil state.
                EXPECT_TRUE(SameStencil(e.m_Stencil, row.m_Stencil & 0xff, (row.m_Stencil >> 8) & 0xff,
                                        (row.m_Stencil >> 16) & 0xff, (row.m_Stencil >> 24) & 0xff))
                    << "row " << r;
            }
            // Transforms and opacities are those of the plain computation.
            qvVMath::Matrix4 m;
            float alpha = 0.0f;
            qvGui::InternalNode* n = qvGui::GetNode(scene, e.m_Node);
            // Computes the node directly and compares without tolerance, so the render's cached
            // path has to give exactly the same floats.
            qvGui::CalculateNodeTransformAndAlpha(scene, n, 6, m, alpha);
            EXPECT_EQ(alpha, e.m_Opacity) << "row " << r;
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(m.col[c][k], e.m_Transform.col[c][k]) << "row " << r;
            // The set counts an ancestor shared by several drawn nodes once, as the cache is
            // expected to do.
            for (uint16_t p = n->m_ParentIndex; p != qvGui::INVALID_INDEX; p = scene->m_Nodes[p].m_ParentIndex)
                parents.insert(p);
        }
        // Each ancestor of a drawn node took one cache entry in the render: computed once.
        EXPECT_EQ(parents.size(), m_Context->m_TransformCacheCount);
        DeleteScene(scene);
    }
}

TEST_F(RenderTest, overflowing_key_fields_are_reported_once_a_render)
{
    qvGui::NewSceneParams params = SceneParams();
    // Room for the 8193 nodes below, whose counters run from 0 to 8192, one past the largest that
    // 13 bits can hold.
    params.m_MaxNodes = 8200;
    qvGui::HScene scene = NewScene(params);
    for (int i = 0; i < 8193; ++i)
        NewBox(scene);
    qvTest::LogCapture log;
    const char* text = "The scene has more nodes, layers or nested clippers than its render order can tell apart "
                       "(order counters above 8191, layers inside clippers above 15, clipper sequences past 255); "
                       "some nodes may be drawn out of order.";
    m_Recorder.Render(scene);
    EXPECT_EQ(1u, log.Count(text));
    // The keys are computed as always.
    EXPECT_EQ(8192ull << 25, m_Recorder.m_Entries.back().m_Key);
    m_Recorder.Render(scene);
    EXPECT_EQ(2u, log.Count(text));
    DeleteScene(scene);

    // A layer above 15 inside a clipper, and a sequence run past 255.
    log.Clear();
    // The default layer is number 0, so "layer0" to "layer15" get 1 to 16, and "layer15" is the
    // one above the limit inside a clipper.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(m_Scene, ("layer" + std::to_string(i)).c_str()));
    qvGui::HNode k = Clipper(0);
    qvGui::HNode high = Child(k);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayer(m_Scene, high, "layer15"));
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(1u, log.Count(text));
    // Back on the default layer the tree fits again, so the count must stay at 1. This shows that
    // the check starts afresh at each render.
    qvGui::SetNodeLayer(m_Scene, high, "");
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(1u, log.Count(text));
    for (int i = 0; i < 130; ++i)
        Clipper(k, false, false);
    // Counting by the full text keeps other warnings, such as one about the stencil buffer, out of
    // the result.
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(2u, log.Count(text));
}

TEST_F(RenderTest, particle_nodes_draw_one_entry_per_emitter)
{
    SparkEffect effect;
    qvGui::HScene scene = NewParticleScene(effect, SceneParams());
    qvGui::HNode before = NewBox(scene);
    qvGui::HNode node = SparkEffect::NewEmitter(scene);
    qvGui::HNode after = NewBox(scene);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(scene, node, 0));
    // The second play adds an instance to the node instead of replacing the first. Each instance
    // then takes an order number of its own, 1 and 2, which moves the following box to 3.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(scene, node, 0));

    m_Recorder.Render(scene);
    EXPECT_EQ(std::vector<qvGui::HNode>({before, node, node, after}), m_Recorder.Nodes());
    EXPECT_EQ(std::vector<uint64_t>({0, 1ull << 25, 2ull << 25, 3ull << 25}), m_Recorder.Keys());
    for (int i = 0; i < 2; ++i)
    {
        qvParticle::EmitterRenderData* data = 0;
        qvParticle::GetEmitterRenderData(effect.m_Particles, scene->m_AliveParticlefxs[i].m_Instance, 0, &data);
        // Entries 1 and 2 must point at the render data of the first and second instance in the
        // scene's list, so drawing follows that list's order.
        EXPECT_EQ(data, m_Recorder.m_Entries[1 + i].m_RenderData);
    }
    EXPECT_EQ(nullptr, m_Recorder.m_Entries[0].m_RenderData);
    qvGui::FinalScene(scene);
    DeleteScene(scene);
}

// Dynamic textures at the render ------------------------------------------------------------------

TEST_F(RenderTest, dynamic_textures_are_uploaded_replaced_and_released_at_the_render)
{
    const qvHashId id = qvHashString64("canvas");
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    qvGui::HNode node = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(m_Scene, id, 2, 1, qvImage::TYPE_RGBA, false, rgba, 8));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, node, id));

    // Without a new-texture callback nothing is uploaded and the pixels wait.
    m_Recorder.Render(m_Scene, false);
    EXPECT_TRUE(m_Recorder.m_TextureCalls.empty());
    uint32_t width, height, type;
    const void* buffer;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));

    m_Recorder.Render(m_Scene);
    ASSERT_EQ(1u, m_Recorder.m_TextureCalls.size());
    // Copied, not referenced: later renders append to the vector and may move its elements.
    const TextureCall made = m_Recorder.m_TextureCalls[0];
    EXPECT_EQ("new", made.m_What);
    EXPECT_EQ(2u, made.m_Width);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8), made.m_Pixels);
    qvGui::NodeTextureType kind;
    EXPECT_EQ(made.m_Texture, qvGui::GetNodeTexture(m_Scene, node, &kind));
    EXPECT_EQ(qvGui::NODE_TEXTURE_TYPE_DYNAMIC, kind);
    qvTest::LogCapture log;
    // The upload drops the pixels but keeps the entry, so the result is a data error. Once the
    // entry itself is gone, the same call reports that the resource was not found.
    EXPECT_EQ(qvGui::RESULT_DATA_ERROR, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No texture data available for dynamic texture"));

    // New data goes into the same texture.
    const uint8_t grey[3] = {9, 8, 7};
    ASSERT_EQ(qvGui::RESULT_OK,
              qvGui::SetDynamicTextureData(m_Scene, id, 3, 1, qvImage::TYPE_LUMINANCE, false, grey, 3));
    m_Recorder.Render(m_Scene);
    ASSERT_EQ(2u, m_Recorder.m_TextureCalls.size());
    EXPECT_EQ("set", m_Recorder.m_TextureCalls[1].m_What);
    EXPECT_EQ(made.m_Texture, m_Recorder.m_TextureCalls[1].m_Texture);
    EXPECT_EQ(std::vector<uint8_t>(grey, grey + 3), m_Recorder.m_TextureCalls[1].m_Pixels);

    // Deleted and made again before the render: the same texture takes the new pixels, size and
    // type, and the entry stays.
    const uint8_t rgb[3] = {100, 110, 120};
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DeleteDynamicTexture(m_Scene, id));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(m_Scene, id, 1, 1, qvImage::TYPE_RGB, false, rgb, 3));
    m_Recorder.Render(m_Scene);
    ASSERT_EQ(3u, m_Recorder.m_TextureCalls.size());
    const TextureCall remade = m_Recorder.m_TextureCalls[2];
    EXPECT_EQ("set", remade.m_What);
    EXPECT_EQ(made.m_Texture, remade.m_Texture);
    EXPECT_EQ(1u, remade.m_Width);
    EXPECT_EQ((uint32_t)qvImage::TYPE_RGB, remade.m_Type);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), remade.m_Pixels);
    EXPECT_NE(nullptr, m_Scene->m_DynamicTextures.Get(id));

    // Deleted for good: released at the render, gone from the table and the node.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DeleteDynamicTexture(m_Scene, id));
    m_Recorder.Render(m_Scene);
    ASSERT_EQ(4u, m_Recorder.m_TextureCalls.size());
    EXPECT_EQ("delete", m_Recorder.m_TextureCalls[3].m_What);
    EXPECT_EQ(made.m_Texture, m_Recorder.m_TextureCalls[3].m_Texture);
    EXPECT_EQ(nullptr, m_Scene->m_DynamicTextures.Get(id));
    EXPECT_EQ(nullptr, qvGui::GetNodeTexture(m_Scene, node, &kind));
    EXPECT_EQ(qvGui::NODE_TEXTURE_TYPE_NONE, kind);
    // The node keeps the texture's id after the texture is gone, though it no longer resolves to
    // anything.
    EXPECT_EQ(id, qvGui::GetNodeTextureId(m_Scene, node));
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND,
              qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    // One more render must not release the texture a second time.
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(4u, m_Recorder.m_TextureCalls.size());
}

TEST_F(RenderTest, the_resolution_flag_is_cleared_by_the_render)
{
    qvGui::HNode node = NewBox(100.0f, 0.0f);
    // Cleared by hand so that the 1 seen below can be put down to SetPhysicalResolution and not to
    // the scene's setup.
    m_Scene->m_ResChanged = 0;
    m_Recorder.Render(m_Scene);
    float before = m_Recorder.m_Entries[0].m_Transform.col[3].x;
    qvGui::SetPhysicalResolution(m_Context, 1920, 1280);
    EXPECT_EQ(1u, m_Scene->m_ResChanged);
    m_Recorder.Render(m_Scene);
    EXPECT_EQ(0u, m_Scene->m_ResChanged);
    // The factor 2 depends on the resolution the fixture starts with. Doubling a float is exact,
    // so no tolerance is needed.
    EXPECT_EQ(2.0f * before, m_Recorder.m_Entries[0].m_Transform.col[3].x);
    (void)node;
}
