/*
 * Tests the scene's nodes through the C++ interface, without Lua. Nodes live in one array in the
 * scene and are linked into lists by index, while callers hold handles; the tests change nodes
 * through handles and then look at the getters, the lists or the raw node fields. They cover
 * starting values, the links between parents, children and siblings, resources bound by id, and
 * what deletion and reset leave behind. Several tests set or clear a field by hand first, so that
 * the next check can only pass through the call being tested.
 */
#include <string.h>

#include <vector>

#include "gui_test_util.h"

using namespace gui_test;

// Adds a reader that follows the links themselves, so that a test sees the real order of a list
// and not only what the query functions report.
class NodeTest : public GuiTest
{
protected:
    // The handles of a list in order: the root list for 0, else the node's children.
    std::vector<qvGui::HNode> Children(qvGui::HNode parent)
    {
        std::vector<qvGui::HNode> nodes;
        // Both heads are indices into m_Nodes, and an empty list has INVALID_INDEX as its head,
        // which gives an empty vector.
        uint16_t index = parent ? qvGui::GetNode(m_Scene, parent)->m_ChildHead : m_Scene->m_RenderHead;
        while (index != qvGui::INVALID_INDEX)
        {
            const qvGui::InternalNode* n = &m_Scene->m_Nodes[index];
            // Indices are turned back into handles, so the result can be compared with what NewBox
            // returned.
            nodes.push_back(qvGui::GetNodeHandle(n));
            index = n->m_NextIndex;
        }
        return nodes;
    }
};

// Compares exactly, with no tolerance, so it suits values that are stored and read back but not
// ones that were calculated. The label and component index tell which row of a table failed.
static void ExpectVector(const qvVMath::Vector4& expected, const qvVMath::Vector4& actual, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], actual[i]) << what << " [" << i << "]";
}

TEST_F(NodeTest, new_nodes_start_from_their_defaults)
{
    // Six different numbers, so swapped components or a mix-up of position and size would show.
    qvGui::HNode node = qvGui::NewNode(m_Scene, qvVMath::Point3(1, 2, 3), qvVMath::Vector3(4, 5, 6),
                                       qvGui::NODE_TYPE_TEXT, 0);
    qvGui::InternalNode* n = qvGui::GetNode(m_Scene, node);
    struct Row
    {
        qvGui::Property m_Property;
        qvVMath::Vector4 m_Value;
        const char* m_Name;
    };
    // Position has 1 as its fourth component and size has 0, although both were given as three
    // numbers. The 360 in the pie row is the full fill angle.
    const Row rows[] = {
        {qvGui::PROPERTY_POSITION, {1, 2, 3, 1}, "position"}, {qvGui::PROPERTY_ROTATION, {0, 0, 0, 0}, "rotation"},
        {qvGui::PROPERTY_SCALE, {1, 1, 1, 0}, "scale"},       {qvGui::PROPERTY_COLOR, {1, 1, 1, 1}, "color"},
        {qvGui::PROPERTY_SIZE, {4, 5, 6, 0}, "size"},         {qvGui::PROPERTY_OUTLINE, {0, 0, 0, 1}, "outline"},
        {qvGui::PROPERTY_SHADOW, {0, 0, 0, 1}, "shadow"},     {qvGui::PROPERTY_SLICE9, {0, 0, 0, 0}, "slice9"},
        {qvGui::PROPERTY_PIE_PARAMS, {0, 360, 0, 0}, "pie"},  {qvGui::PROPERTY_TEXT_PARAMS, {1, 0, 0, 0}, "text"},
    };
    for (const Row& row : rows)
        ExpectVector(row.m_Value, qvGui::GetNodeProperty(m_Scene, node, row.m_Property), row.m_Name);
    ExpectVector(qvVMath::Vector4(1, 1, 1, 1), n->m_LocalAdjustScale, "adjust scale");

    EXPECT_EQ(qvGui::NODE_TYPE_TEXT, qvGui::GetNodeType(m_Scene, node));
    EXPECT_EQ(qvGui::PIEBOUNDS_ELLIPSE, qvGui::GetNodeOuterBounds(m_Scene, node));
    EXPECT_EQ(32u, qvGui::GetNodePerimeterVertices(m_Scene, node));
    EXPECT_EQ(qvGui::BLEND_ALPHA, qvGui::GetNodeBlendMode(m_Scene, node));
    EXPECT_EQ(qvGui::ANCHOR_NONE, qvGui::GetNodeXAnchor(m_Scene, node));
    EXPECT_EQ(qvGui::PIVOT_CENTER, qvGui::GetNodePivot(m_Scene, node));
    EXPECT_EQ(qvGui::ADJUST_FIT, qvGui::GetNodeAdjustMode(m_Scene, node));
    EXPECT_EQ(qvGui::SIZE_MODE_MANUAL, qvGui::GetNodeSizeMode(m_Scene, node));
    EXPECT_EQ(qvGui::CLIPPING_MODE_NONE, qvGui::GetNodeClippingMode(m_Scene, node));
    // With false only the node's own flag is read, not those of its ancestors.
    EXPECT_TRUE(qvGui::IsNodeEnabled(m_Scene, node, false));
    EXPECT_TRUE(qvGui::GetNodeClippingVisible(m_Scene, node));
    EXPECT_FALSE(qvGui::GetNodeInheritAlpha(m_Scene, node));
    // A new node starts dirty, and its cached transform is marked invalid below, so nothing can
    // take the cache for a computed one.
    EXPECT_EQ(1u, qvGui::GetFlag(n->m_Flags, qvGui::FLAG_DIRTY));
    EXPECT_EQ(qvHashString64(""), qvGui::GetNodeLayerId(m_Scene, node));
    EXPECT_EQ(qvGui::INVALID_CACHE_GENERATION, n->m_TransformCacheGeneration);
    // A text node has no text until one is set: the getter gives null, not an empty string, so
    // callers have to check.
    EXPECT_EQ(nullptr, qvGui::GetNodeText(m_Scene, node));
    EXPECT_EQ(0u, qvGui::GetNodeParent(m_Scene, node));
}

// The settings share one flags word, so a value too large for its field must lose its upper bits
// instead of spilling into the next field.
TEST_F(NodeTest, flag_fields_are_masked_to_their_width)
{
    qvGui::HNode node = NewBox();
    // 17 is 16 + 1 and keeps 1; the anchor's 5 is 4 + 1 and keeps 1; the pivot's 0x1f is 16 + 15
    // and keeps 0xf.
    qvGui::SetNodeBlendMode(m_Scene, node, (qvGui::BlendMode)17);
    qvGui::SetNodeXAnchor(m_Scene, node, (qvGui::XAnchor)5);
    qvGui::SetNodePivot(m_Scene, node, (qvGui::Pivot)0x1f);
    qvGui::SetNodeIsBone(m_Scene, node, true);
    EXPECT_EQ(1, qvGui::GetNodeBlendMode(m_Scene, node));
    EXPECT_EQ(1, qvGui::GetNodeXAnchor(m_Scene, node));
    EXPECT_EQ(0xf, qvGui::GetNodePivot(m_Scene, node));
    // Type and y anchor were never set here, so a change in either would mean that one of the
    // oversized values had leaked into it.
    EXPECT_EQ(qvGui::NODE_TYPE_BOX, qvGui::GetNodeType(m_Scene, node));
    EXPECT_TRUE(qvGui::GetNodeIsBone(m_Scene, node));
    EXPECT_EQ(qvGui::ANCHOR_NONE, qvGui::GetNodeYAnchor(m_Scene, node));
}

TEST_F(NodeTest, reparenting_refuses_cycles_and_keeps_the_place_under_the_same_parent)
{
    // The next three calls build a with the children b and d, and c under b. New nodes start in
    // the root list, and each one given a parent goes to the end of that parent's children.
    qvGui::HNode a = NewBox(), b = NewBox(), c = NewBox(), d = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, b, a, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, c, b, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, d, a, false));

    // A node may not go under itself, its child or its grandchild, so the check has to follow the
    // whole line of ancestors and not just the direct parent.
    EXPECT_EQ(qvGui::RESULT_INF_RECURSION, qvGui::SetNodeParent(m_Scene, a, a, false));
    EXPECT_EQ(qvGui::RESULT_INF_RECURSION, qvGui::SetNodeParent(m_Scene, a, b, false));
    EXPECT_EQ(qvGui::RESULT_INF_RECURSION, qvGui::SetNodeParent(m_Scene, a, c, false));
    // The refusal must come before any unlinking: all three lists are as they were.
    EXPECT_EQ(std::vector<qvGui::HNode>({a}), Children(0));
    EXPECT_EQ(std::vector<qvGui::HNode>({b, d}), Children(a));
    EXPECT_EQ(std::vector<qvGui::HNode>({c}), Children(b));

    // Asked again for its parent, b stays in front of d.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, b, a, false));
    EXPECT_EQ(std::vector<qvGui::HNode>({b, d}), Children(a));
    // Moved to the root it becomes the last root node.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, b, 0, false));
    EXPECT_EQ(std::vector<qvGui::HNode>({a, b}), Children(0));
    EXPECT_EQ(0u, qvGui::GetNodeParent(m_Scene, b));
    // Moving b takes its subtree along, so c is still its child.
    EXPECT_EQ(b, qvGui::GetNodeParent(m_Scene, c));
}

// Above means directly after the reference in the list and below directly before it. With 0 as the
// reference the node goes to the end or the front of the root list.
TEST_F(NodeTest, moving_above_and_below_relinks_lists)
{
    qvGui::HNode a = NewBox(), b = NewBox(), c = NewBox(), child = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, child, b, false));

    // The child starts under b, so this call also takes it out of its parent, which leaves b with
    // no children.
    qvGui::MoveNodeBelow(m_Scene, child, 0);
    EXPECT_EQ(std::vector<qvGui::HNode>({child, a, b, c}), Children(0));
    EXPECT_TRUE(Children(b).empty());

    qvGui::MoveNodeAbove(m_Scene, child, 0);
    EXPECT_EQ(std::vector<qvGui::HNode>({a, b, c, child}), Children(0));
    // a goes from the front to the place right after b, turning a, b, c into b, a, c.
    qvGui::MoveNodeAbove(m_Scene, a, b);
    EXPECT_EQ(std::vector<qvGui::HNode>({b, a, c, child}), Children(0));
    // b is the first node, so this also has to replace the head of the list.
    qvGui::MoveNodeBelow(m_Scene, child, b);
    EXPECT_EQ(std::vector<qvGui::HNode>({child, b, a, c}), Children(0));

    // Into another list: the node takes the reference's parent.
    qvGui::HNode inner = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, inner, c, false));
    qvGui::MoveNodeAbove(m_Scene, a, inner);
    EXPECT_EQ(std::vector<qvGui::HNode>({inner, a}), Children(c));
    EXPECT_EQ(c, qvGui::GetNodeParent(m_Scene, a));
    // A node used as its own reference must stay put; unlinking it first would lose the place to
    // insert at.
    qvGui::MoveNodeAbove(m_Scene, a, a);
    EXPECT_EQ(std::vector<qvGui::HNode>({inner, a}), Children(c));
}

// The clone is made from a node that has a text, an id, a pivot and a child, to show which of
// these are carried over.
TEST_F(NodeTest, a_clone_owns_its_text_and_keeps_the_source_settings)
{
    qvGui::HNode source = qvGui::NewNode(m_Scene, qvVMath::Point3(5, 6, 0), qvVMath::Vector3(10, 20, 0),
                                         qvGui::NODE_TYPE_TEXT, 0);
    qvGui::HNode child = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, child, source, false));
    qvGui::SetNodeText(m_Scene, source, "hello");
    qvGui::SetNodeId(m_Scene, source, "label");
    qvGui::SetNodePivot(m_Scene, source, qvGui::PIVOT_NE);

    qvGui::HNode clone = 0;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::CloneNode(m_Scene, source, &clone));
    // Changing the clone's text would show in the source if both used the same string.
    qvGui::SetNodeText(m_Scene, clone, "changed");
    EXPECT_STREQ("hello", qvGui::GetNodeText(m_Scene, source));
    EXPECT_STREQ("changed", qvGui::GetNodeText(m_Scene, clone));
    EXPECT_EQ(qvGui::PIVOT_NE, qvGui::GetNodePivot(m_Scene, clone));
    // The id is copied too, so from here on two nodes answer to "label".
    EXPECT_EQ(qvHashString64("label"), qvGui::GetNodeId(m_Scene, clone));
    EXPECT_EQ(5.0f, qvGui::GetNodePosition(m_Scene, clone).x);
    // Children are not cloned; the clone is the last root node.
    EXPECT_TRUE(Children(clone).empty());
    EXPECT_EQ(std::vector<qvGui::HNode>({source, clone}), Children(0));
    // The first node of that id wins.
    EXPECT_EQ(source, qvGui::GetNodeById(m_Scene, "label"));
    // The flag is set by hand, so the source still sits in the list and only the lookup's
    // treatment of it changes. A node waiting for deletion gives way to a later one with the same
    // id.
    qvGui::GetNode(m_Scene, source)->m_DeletePending = 1;
    EXPECT_EQ(clone, qvGui::GetNodeById(m_Scene, "label"));
    // Walking the children skips the waiting source as well.
    EXPECT_EQ(clone, qvGui::GetFirstChildNode(m_Scene, 0));
    qvGui::GetNode(m_Scene, clone)->m_DeletePending = 1;
    // With both nodes waiting, the lookup still finds one, the clone. It gives 0 only when no node
    // has the id, so a result is no proof that the node will stay.
    EXPECT_EQ(clone, qvGui::GetNodeById(m_Scene, "label"));
    EXPECT_EQ(0u, qvGui::GetNodeById(m_Scene, "other"));
}

// A name can stand for a whole property or for one component of it. For a single component the
// value is repeated in all four places, so color.w gives 0.4 four times.
TEST_F(NodeTest, property_names_resolve_to_vectors_or_components)
{
    qvGui::HNode node = NewBox();
    qvGui::SetNodeProperty(m_Scene, node, qvGui::PROPERTY_COLOR, qvVMath::Vector4(0.1f, 0.2f, 0.3f, 0.4f));
    ExpectVector(qvVMath::Vector4(0.4f), qvGui::GetNodePropertyHash(m_Scene, node, qvHashString64("color.w")),
                 "color.w");
    ExpectVector(qvVMath::Vector4(0.1f, 0.2f, 0.3f, 0.4f),
                 qvGui::GetNodePropertyHash(m_Scene, node, qvHashString64("color")), "color");
    // fill_angle has no dot in its name but is also a single component, here with its default of
    // 360.
    ExpectVector(qvVMath::Vector4(360.0f), qvGui::GetNodePropertyHash(m_Scene, node, qvHashString64("fill_angle")),
                 "fill_angle");
    EXPECT_TRUE(qvGui::HasPropertyHash(m_Scene, node, qvHashString64("tracking")));

    // The capture has to exist before the lookup that logs.
    qvTest::LogCapture log;
    // "slice" is only the start of a known name, and lookup goes by the hash of the full one. The
    // result is a zero vector, which looks like a real value, so HasPropertyHash is the way to
    // tell them apart.
    ExpectVector(qvVMath::Vector4(0.0f), qvGui::GetNodePropertyHash(m_Scene, node, qvHashString64("slice")), "slice");
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Property '<unknown>' not found"));
    EXPECT_FALSE(qvGui::HasPropertyHash(m_Scene, node, qvHashString64("slice")));

    EXPECT_EQ(qvHashString64("shadow"), *qvGui::GetPropertyName(qvGui::PROPERTY_SHADOW));
    // Not every property has a name to give back, so callers must expect null. The lookup by hash
    // below still knows slice9 and its components.
    EXPECT_EQ(nullptr, qvGui::GetPropertyName(qvGui::PROPERTY_SLICE9));
    const qvGui::PropertyDesc* desc = qvGui::GetPropertyDesc(qvHashString64("slice9.z"));
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(qvGui::PROPERTY_SLICE9, desc->m_Property);
    // Components count from 0 for x, so z is 2.
    EXPECT_EQ(2, desc->m_Component);
}

// A node keeps both the id of its texture and a pointer to the texture object. The pointer can be
// lost while the id stays, and the id is what lets a texture added later find the node again.
TEST_F(NodeTest, an_unknown_texture_keeps_the_id_and_clears_the_object)
{
    // Only the address of this variable matters: it stands for the texture object.
    int texture = 0;
    qvGui::HNode node = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK,
              qvGui::AddTexture(m_Scene, qvHashString64("atlas"), &texture, qvGui::NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
    // In auto mode the node takes its size from the texture, 64 by 32, when one is set.
    qvGui::SetNodeSizeMode(m_Scene, node, qvGui::SIZE_MODE_AUTO);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, node, "atlas"));
    EXPECT_EQ(64.0f, qvGui::GetNodeSize(m_Scene, node).x);
    EXPECT_EQ(32.0f, qvGui::GetNodeSize(m_Scene, node).y);

    // The failed call is not without effect: the old object is dropped and the kind becomes NONE,
    // but the id remains "atlas" and does not turn into "missing".
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::SetNodeTexture(m_Scene, node, "missing"));
    qvGui::NodeTextureType kind;
    EXPECT_EQ(nullptr, qvGui::GetNodeTexture(m_Scene, node, &kind));
    EXPECT_EQ(qvGui::NODE_TEXTURE_TYPE_NONE, kind);
    EXPECT_EQ(qvHashString64("atlas"), qvGui::GetNodeTextureId(m_Scene, node));

    // Textures added, removed and cleared reach the nodes that name them.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, node, "atlas"));
    qvGui::RemoveTexture(m_Scene, qvHashString64("atlas"));
    EXPECT_EQ(nullptr, qvGui::GetNodeTexture(m_Scene, node, &kind));
    // Removal clears the pointer only.
    EXPECT_EQ(qvHashString64("atlas"), qvGui::GetNodeTextureId(m_Scene, node));
    // Adding the texture again under the same id is enough; the node has it back without another
    // SetNodeTexture.
    ASSERT_EQ(qvGui::RESULT_OK,
              qvGui::AddTexture(m_Scene, qvHashString64("atlas"), &texture, qvGui::NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
    EXPECT_EQ(&texture, qvGui::GetNodeTexture(m_Scene, node, &kind));
    qvGui::ClearTextures(m_Scene);
    EXPECT_EQ(nullptr, qvGui::GetNodeTexture(m_Scene, node, &kind));
}

// Fonts and layers must be added to the scene before a node can name them. Setting one that is not
// there fails with RESULT_RESOURCE_NOT_FOUND.
TEST_F(NodeTest, fonts_layers_and_effects_bind_by_id)
{
    int font = 0;
    qvGui::HNode parent = NewBox(), child = NewBox(), grandchild = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, child, parent, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, grandchild, child, false));

    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::SetNodeFont(m_Scene, child, "title"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddFont(m_Scene, qvHashString64("title"), &font, 7));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeFont(m_Scene, child, "title"));
    EXPECT_EQ(&font, qvGui::GetNodeFont(m_Scene, child));
    // Clearing drops the object from the node and keeps its id, as with textures. The scene's map
    // from font object to path must lose its entry too, or it would go on holding the address of a
    // font that is gone.
    qvGui::ClearFonts(m_Scene);
    EXPECT_EQ(nullptr, qvGui::GetNodeFont(m_Scene, child));
    EXPECT_EQ(qvHashString64("title"), qvGui::GetNodeFontId(m_Scene, child));
    EXPECT_EQ(nullptr, m_Scene->m_FontPaths.Get((uintptr_t)&font));

    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::SetNodeLayer(m_Scene, parent, "top"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(m_Scene, "top"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayer(m_Scene, parent, "top"));
    // Nodes on the default layer draw on their nearest ancestor's.
    EXPECT_EQ(1u, qvGui::GetNodeLayerIndex(m_Scene, grandchild));
    // The first layer added got index 1 and this one gets 2.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(m_Scene, "middle"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeLayer(m_Scene, child, "middle"));
    // The grandchild has no layer of its own. Its nearest ancestor with one is now the child, so
    // its index goes from 1 to 2 without a call on the grandchild itself.
    EXPECT_EQ(2u, qvGui::GetNodeLayerIndex(m_Scene, grandchild));
    EXPECT_EQ(1u, qvGui::GetNodeLayerIndex(m_Scene, parent));

    qvHashId effect = 0;
    // The child is a box, and both setting and reading an effect are refused for a node of another
    // type.
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE, qvGui::SetNodeParticlefx(m_Scene, child, 1));
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE, qvGui::GetNodeParticlefx(m_Scene, child, &effect));
}

// Disabling a parent leaves the child's own flag alone. The child counts as disabled only when the
// query looks at its ancestors too.
TEST_F(NodeTest, enabled_is_recursive_only_when_asked)
{
    qvGui::HNode parent = NewBox(), child = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, child, parent, false));
    qvGui::SetNodeEnabled(m_Scene, parent, false);
    EXPECT_TRUE(qvGui::IsNodeEnabled(m_Scene, child, false));
    EXPECT_FALSE(qvGui::IsNodeEnabled(m_Scene, child, true));

    qvGui::InternalNode* c = qvGui::GetNode(m_Scene, child);
    // Cleared by hand, so that the check at the end can only pass if enabling the parent marked
    // the child as dirty.
    qvGui::SetFlag(&c->m_Flags, qvGui::FLAG_DIRTY, 0);
    qvGui::SetNodeEnabled(m_Scene, parent, true);
    EXPECT_TRUE(qvGui::IsNodeEnabled(m_Scene, child, true));
    EXPECT_EQ(1u, qvGui::GetFlag(c->m_Flags, qvGui::FLAG_DIRTY));
}

// A reset point stores the state a node has when it is set. ResetNodes brings that state back and
// drops the animations that are running.
TEST_F(NodeTest, reset_points_bring_properties_and_flags_back)
{
    // The counter and the log are locals handed over by address, so the animation has to end
    // before the test returns.
    uint32_t releases = 0;
    CompletionLog completions;
    qvGui::HNode node = NewBox(10, 20);
    // Taken while the node is enabled and at 10, 20; the changes that follow are the ones to be
    // undone.
    qvGui::SetNodeResetPoint(m_Scene, node);
    qvGui::SetNodePosition(m_Scene, node, qvVMath::Point3(99, 99, 0));
    qvGui::SetNodeEnabled(m_Scene, node, false);
    // The scene is not updated after this, so the animation cannot have finished when the reset
    // comes.
    qvGui::AnimateNodeHash(m_Scene, node, qvHashString64("scale"), qvVMath::Vector4(2.0f),
                           CurveReleases::Make(&releases),
                           qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, CompletionLog::Callback, &completions, (void*)1);

    qvGui::ResetNodes(m_Scene);
    EXPECT_EQ(10.0f, qvGui::GetNodePosition(m_Scene, node).x);
    EXPECT_TRUE(qvGui::IsNodeEnabled(m_Scene, node, false));
    // The values changed behind the cached transform, so the node has to be marked for
    // recalculation.
    EXPECT_EQ(1u, qvGui::GetFlag(qvGui::GetNode(m_Scene, node)->m_Flags, qvGui::FLAG_DIRTY));
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    // The dropped animation ends once, unfinished.
    ASSERT_EQ(1u, completions.m_Calls.size());
    EXPECT_FALSE(completions.m_Calls[0].m_Finished);
    // The curve is released exactly once, along with the one completion call.
    EXPECT_EQ(1u, releases);
}

// The tree is root with the children a and b, and c under a; keep is a separate root node. It has
// both a sibling and a second level, so deletion has to go sideways and down.
TEST_F(NodeTest, deleting_a_subtree_frees_every_node_of_it)
{
    qvGui::HNode root = NewBox(), keep = NewBox();
    qvGui::HNode a = NewBox(), b = NewBox(), c = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, a, root, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, b, root, false));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, c, a, false));
    // Gives the deepest node a string that it owns and that has to go with it.
    qvGui::SetNodeText(m_Scene, c, "leaf");

    qvGui::DeleteNode(m_Scene, root);
    // Five nodes were made and four belong to the subtree, so one is left.
    EXPECT_EQ(1u, qvGui::GetNodeCount(m_Scene));
    // The handles themselves are stale now, not just missing from the lists.
    for (qvGui::HNode node : {root, a, b, c})
        EXPECT_FALSE(qvGui::NodeExists(m_Scene, node));
    // The deleted root was the head of the list, so keep has to take its place, with nothing after
    // it.
    EXPECT_EQ(std::vector<qvGui::HNode>({keep}), Children(0));
    EXPECT_EQ(keep, qvGui::GetFirstChildNode(m_Scene, 0));
    EXPECT_EQ(0u, qvGui::GetNextNode(m_Scene, keep));
}

TEST_F(NodeTest, a_chain_as_deep_as_the_scene_deletes_without_recursion)
{
    qvGui::NewSceneParams params = SceneParams();
    // The largest node count a scene can have, and so the deepest chain that can occur.
    params.m_MaxNodes = qvGui::MAX_NODE_COUNT;
    qvGui::HScene scene = NewScene(params);
    // Built from the bottom up, so that each cycle check is short.
    qvGui::HNode top = NewBox(scene);
    // Starts at 1 because the first node is already there. Every new node is a root without
    // ancestors and becomes the parent of the chain so far, so the last one made is the top.
    for (uint32_t i = 1; i < qvGui::MAX_NODE_COUNT; ++i)
    {
        qvGui::HNode node = NewBox(scene);
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, top, node, false));
        top = node;
    }
    // Enabling marks descendants as dirty, so this call goes down the whole chain as well.
    // Handling it with one nested call per level could use up the stack.
    qvGui::SetNodeEnabled(scene, top, true);
    qvGui::DeleteNode(scene, top);
    EXPECT_EQ(0u, qvGui::GetNodeCount(scene));
}
