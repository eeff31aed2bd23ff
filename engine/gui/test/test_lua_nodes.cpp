// The gui functions that find, make, delete, move, enable and clone nodes, run by gui scripts.

#include "gui_lua_test_util.h"

using namespace gui_test;

namespace
{
    // The root list, or a node's children, in list order by id (one letter, a to e).
    std::string Children(qvGui::HScene scene, qvGui::HNode parent)
    {
        // Passing 0 as parent asks for the root list. Links are followed among siblings only, so a
        // child's own children do not show and nested levels need a call of their own.
        std::string ids;
        uint16_t index = parent ? qvGui::GetNode(scene, parent)->m_ChildHead : scene->m_RenderHead;
        for (; index != qvGui::INVALID_INDEX; index = scene->m_Nodes[index].m_NextIndex)
        {
            // An id outside a to e shows as ?, so an unexpected node still takes its place in the
            // string and fails the comparison instead of going unnoticed.
            std::string id = "?";
            for (const char* name : {"a", "b", "c", "d", "e"})
                id = scene->m_Nodes[index].m_NodeId == qvHashString64(name) ? name : id;
            // The space goes in front of each id but the first, so an empty list gives an empty
            // string, which is how the tests ask for "no children".
            ids += (ids.empty() ? "" : " ") + id;
        }
        return ids;
    }

    // The node must have a sibling after it, since its next index is used as it is. Clones share
    // their source's id, so an id cannot tell the two apart; the place in the list can.
    qvGui::HNode NextSibling(qvGui::HScene scene, qvGui::HNode node)
    {
        return qvGui::GetNodeHandle(&scene->m_Nodes[qvGui::GetNode(scene, node)->m_NextIndex]);
    }

    // Text metrics: 10 units a character, ascent 8, descent 3.
    void MeasureText(const void*, const char* text, float, bool, float, float, qvGui::TextMetrics* metrics)
    {
        // Only the length of the text counts: 'Hello' has five characters and measures 50.
        metrics->m_Width = 10.0f * (float)strlen(text);
        metrics->m_MaxAscent = 8.0f;
        metrics->m_MaxDescent = 3.0f;
        // The sum of ascent and descent, as for a single line of text.
        metrics->m_Height = 11.0f;
    }
}

TEST_F(LuaTest, nodes_are_found_by_string_or_hash)
{
    NewBox("box");
    // The id is the text "5", so the lookup by the number 5 further down succeeds only if the
    // number is turned into that text before it is hashed.
    qvGui::SetNodeId(m_Scene, qvGui::NewNode(m_Scene, qvVMath::Point3(), qvVMath::Vector3(), qvGui::NODE_TYPE_BOX, 0),
                     "5");
    // The cases run in order on one scene. The sixth renames box to 'renamed', and the seventh
    // finds it under that name and puts the old id back, this time from a hash. In the errors, a
    // string id is quoted as given while a hash reads '<unknown>'.
    const LuaCase cases[] = {
        {"return gui.get_id(gui.get_node('box')) == hash('box')", "true"},
        {"return gui.get_id(gui.get_node(hash('box'))) == hash('box')", "true"},
        // Numbers are strings to Lua.
        {"return gui.get_id(gui.get_node(5)) == hash('5')", "true"},
        {"gui.get_node('missing')", "error: No such node: missing"},
        {"gui.get_node(hash('missing'))", "error: No such node: '<unknown>'"},
        {"local n = gui.get_node('box') gui.set_id(n, 'renamed') return gui.get_id(gui.get_node('renamed')) == "
         "hash('renamed')",
         "true"},
        {"local n = gui.get_node('renamed') gui.set_id(n, hash('box')) return gui.get_id(n) == hash('box')", "true"},
    };
    RunCases(cases);
}

TEST_F(LuaTest, a_deleted_node_stays_readable_until_the_update_is_over)
{
    // The x of 3 is the value that the script reads back from the deleted node below.
    NewBox("box", 3.0f, 4.0f);
    qvGui::HNode bone = NewBox("bone");
    qvGui::SetNodeIsBone(m_Scene, bone, true);
    // The script keeps its results in globals, so that they outlast the callback and C++ can read
    // them. __run turns an error into a string, so init goes on to the bone after a failed call
    // and the scene still initialises.
    ASSERT_EQ(qvGui::RESULT_OK,
              Load("function init(self) kept = gui.get_node('box') gui.delete_node(kept) "
                   "seen = __run(function() return gui.get_position(kept).x end) "
                   "bone = __run(function() gui.delete_node(gui.get_node('bone')) end) end "
                   "function update(self) seen = __run(function() return gui.get_position(kept).x end) end"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
    EXPECT_EQ("3", Global("seen"));
    EXPECT_EQ("error: Unable to delete bone nodes", Global("bone"));
    EXPECT_TRUE(qvGui::IsNodeValid(m_Scene, bone));
    // The first update still reads 3, because the script's update runs before the node is finally
    // dropped. In the second update the same handle raises an error.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.0f));
    EXPECT_EQ("3", Global("seen"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.0f));
    EXPECT_EQ("error: Deleted node", Global("seen"));
}

TEST_F(LuaTest, the_tree_changes_as_asked)
{
    // The positions differ so that reparenting shows in numbers: a stands at x 100 and b at x 10.
    qvGui::HNode a = NewBox("a", 100.0f, 0.0f);
    qvGui::HNode b = NewBox("b", 10.0f, 0.0f);
    NewBox("c");
    qvGui::HNode d = NewBox("d");
    // The starting tree has a, b and c at the root and d under a. The first case checks that
    // indices count within one parent: d has index 0 although three roots exist.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, d, a, false));
    const char* nodes =
        "local a, b, c, d = gui.get_node('a'), gui.get_node('b'), gui.get_node('c'), gui.get_node('d') ";
    struct TreeCase
    {
        const char* m_Code;
        const char* m_Expected;
        const char* m_Roots;
        const char* m_ChildrenOfA;
    };
    // Each case starts from the tree the one before it left, so their order matters. When b keeps
    // its scene position under a, its x becomes 10 - 100 = -90; otherwise it stays 10. The number
    // 1 is true to Lua but does not count as true here. The moves also change the parent: with nil
    // the node goes to the end or the start of the root list, and with a reference node it lands
    // next to it, under the same parent.
    const TreeCase cases[] = {
        {"return gui.get_index(a), gui.get_index(b), gui.get_index(c), gui.get_index(d)", "0, 1, 2, 0", "a b c", "d"},
        {"return gui.get_parent(d) == a, gui.get_parent(a)", "true, nil", "a b c", "d"},
        // The parent must be given: nil is the root, nothing is an error.
        {"gui.set_parent(b)", "error: bad argument #2 to 'set_parent' ( expected, got no value)", "a b c", "d"},
        {"gui.set_parent(b, a) return gui.get_index(b), gui.get_position(b).x", "1, 10", "a c", "d b"},
        {"gui.set_parent(b, nil) return gui.get_parent(b)", "nil", "a c b", "d"},
        // Keeping the scene position needs a third argument of true.
        {"gui.set_parent(b, a, 1) return gui.get_position(b).x", "10", "a c", "d b"},
        {"gui.set_parent(b, nil) gui.set_parent(b, a, true) return gui.get_position(b).x", "-90", "a c", "d b"},
        {"gui.set_parent(a, d)", "error: Unable to set parent since it would cause an infinite loop", "a c", "d b"},
        {"gui.set_parent(a, a)", "error: Unable to set parent since it would cause an infinite loop", "a c", "d b"},
        {"gui.move_above(d, nil)", "", "a c d", "b"},
        {"gui.move_below(d, nil)", "", "d a c", "b"},
        {"gui.move_above(d, b)", "", "a c", "b d"},
        {"gui.move_below(c, b)", "", "a", "c b d"},
    };
    for (const TreeCase& c : cases)
    {
        // The lookups are put in front of each case because locals do not survive from one run to
        // the next.
        EXPECT_EQ(c.m_Expected, Run(std::string(nodes) + c.m_Code)) << c.m_Code;
        // The lists are compared after the failing cases too, so a refused set_parent must leave
        // the tree as it was.
        EXPECT_EQ(c.m_Roots, Children(m_Scene, 0)) << c.m_Code;
        EXPECT_EQ(c.m_ChildrenOfA, Children(m_Scene, a)) << c.m_Code;
    }
    (void)b;
}

TEST_F(LuaTest, enabled_is_recursive_only_when_asked)
{
    qvGui::HNode parent = NewBox("parent");
    qvGui::HNode child = NewBox("child");
    qvGui::SetNodeParent(m_Scene, child, parent, false);
    // Only the parent is disabled. The child's own state stays enabled, so the plain and the
    // recursive question get different answers.
    qvGui::SetNodeEnabled(m_Scene, parent, false);
    // The fourth case enables the parent again, with 1 counting as true, so the child is then
    // enabled all the way up. The last one passes nil, which counts as false and disables the
    // child itself.
    const LuaCase cases[] = {
        {"return gui.is_enabled(gui.get_node('child'))", "true"},
        {"return gui.is_enabled(gui.get_node('child'), true)", "false"},
        {"return gui.is_enabled(gui.get_node('child'), false)", "true"},
        {"gui.set_enabled(gui.get_node('parent'), 1) return gui.is_enabled(gui.get_node('child'), true)", "true"},
        {"gui.set_enabled(gui.get_node('child'), nil) return gui.is_enabled(gui.get_node('child'))", "false"},
    };
    RunCases(cases);
}

TEST_F(LuaTest, new_nodes_take_their_arguments_and_the_font_size)
{
    // The pie node gets a vector4 position, and its fourth component, 9, does not show in the
    // vector3 that is read back.
    const LuaCase cases[] = {
        {"local n = gui.new_box_node(vmath.vector3(1, 2, 3), vmath.vector3(4, 5, 6)) "
         "return gui.get_position(n), gui.get_size(n), gui.get_text(n), tostring(n)",
         "vmath.vector3(1, 2, 3), vmath.vector3(4, 5, 6), nil, box@(1.000000, 2.000000, 3.000000)"},
        {"local n = gui.new_pie_node(vmath.vector4(1, 2, 3, 9), vmath.vector3(4, 5, 6)) "
         "return gui.get_position(n), tostring(n)",
         "vmath.vector3(1, 2, 3), unknown@(1.000000, 2.000000, 3.000000)"},
        // Without any font a text node is a unit.
        {"local n = gui.new_text_node(vmath.vector3(), 'Hi') return gui.get_size(n), gui.get_text(n)",
         "vmath.vector3(1, 1, 1), Hi"},
    };
    RunCases(cases);

    // With a font, its metrics on one line: the width, and ascent plus descent.
    static int font;
    // The callback is set only now, after the case without a font has run.
    m_Context->m_GetTextMetricsCallback = MeasureText;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddFont(m_Scene, qvHashString64("main"), &font, qvHashString64("/main.fontc")));
    // 'Hello' gives 5 * 10 = 50 wide and 8 + 3 = 11 high. The id 'made' lets the C++ side find the
    // node once the script is done.
    EXPECT_EQ("vmath.vector3(50, 11, 1)",
              Run("local n = gui.new_text_node(vmath.vector3(), 'Hello') gui.set_id(n, 'made') "
                  "return gui.get_size(n)"));
    qvGui::HNode made = qvGui::GetNodeById(m_Scene, "made");
    // The script never sets a font, so the node took the scene's font when it was made.
    EXPECT_EQ(&font, qvGui::GetNodeFont(m_Scene, made));
}

TEST_F(LuaTest, a_full_scene_refuses_new_nodes_and_clones)
{
    qvGui::NewSceneParams params = SceneParams();
    // With a and b in place a single slot is free. Cloning the tree of two needs two slots, so the
    // first clone fits and the second fails.
    params.m_MaxNodes = 3;
    qvGui::HScene scene = NewScene(params);
    qvGui::HScript script = NewScript(scene);
    NewBox(scene, "a");
    qvGui::HNode b = NewBox(scene, "b");
    qvGui::SetNodeParent(scene, b, qvGui::GetNodeById(scene, "a"), false);
    EXPECT_EQ("error: Not enough resources to clone the node tree",
              Run(scene, script, "gui.clone_tree(gui.get_node('a'))"));
    // The clone made before the failure stays.
    EXPECT_EQ(3u, qvGui::GetNodeCount(scene));
    EXPECT_EQ("error: Not enough resources to clone the node", Run(scene, script, "gui.clone(gui.get_node('b'))"));
    EXPECT_EQ(3u, qvGui::GetNodeCount(scene));
    // Capturing starts after the clone attempts, so the message looked for below must come from
    // the three creating calls.
    qvTest::LogCapture log;
    EXPECT_EQ("error: Out of nodes (max 3)", Run(scene, script, "gui.new_box_node(vmath.vector3(), vmath.vector3())"));
    EXPECT_EQ("error: Out of nodes (max 3)", Run(scene, script, "gui.new_text_node(vmath.vector3(), 'x')"));
    EXPECT_EQ("error: Out of nodes (max 3)", Run(scene, script, "gui.new_pie_node(vmath.vector3(), vmath.vector3())"));
    EXPECT_EQ(3u, qvGui::GetNodeCount(scene));
    EXPECT_TRUE(log.Contains("Could not create the node since the buffer is full (3)."));
}

TEST_F(LuaTest, clones_land_beside_their_sources)
{
    qvGui::HNode a = NewBox("a");
    qvGui::HNode b = NewBox("b", 7.0f);
    NewBox("c");
    qvGui::HNode d = NewBox("d");
    qvGui::HNode e = NewBox("e");
    // After these calls a holds b and e, b holds d, and c stands beside a at the root.
    qvGui::SetNodeParent(m_Scene, b, a, false);
    qvGui::SetNodeParent(m_Scene, d, b, false);
    qvGui::SetNodeParent(m_Scene, e, a, false);
    qvGui::SetNodeText(m_Scene, b, "text of b");

    // A clone is its source's sibling right above it, with the same id and a copy of the text.
    EXPECT_EQ("true, 7, text of b, false",
              Run("local b = gui.get_node('b') local c = gui.clone(b) "
                  "return gui.get_id(c) == hash('b'), gui.get_position(c).x, gui.get_text(c), c == b"));
    // The clone comes directly after b and before e, not at the end of the list.
    EXPECT_EQ("b b e", Children(m_Scene, a));
    qvGui::HNode clone = NextSibling(m_Scene, b);
    // A plain clone takes no children along, although b has d under it.
    EXPECT_EQ("", Children(m_Scene, clone));
    // Removed so that the next list shows only the clone that clone_tree makes.
    qvGui::DeleteNode(m_Scene, clone);

    // A subtree: the root's clone goes last among the root's siblings, children in order under
    // their clones; the table answers by id string or hash.
    EXPECT_EQ("true, true, true",
              Run("local t = gui.clone_tree(gui.get_node('b')) "
                  "return t.b == t[hash('b')], gui.get_parent(t.d) == t.b, gui.get_parent(t.b) == gui.get_node('a')"));
    // Unlike the plain clone, this one stands after e.
    EXPECT_EQ("b e b", Children(m_Scene, a));
    EXPECT_EQ("d", Children(m_Scene, NextSibling(m_Scene, e)));

    // Everything: one entry per distinct id, each clone a new root node after the old ones.
    uint32_t before = qvGui::GetNodeCount(m_Scene);
    // The tree now holds seven nodes: the five originals and the clones of b and d. All seven are
    // cloned, but the table is keyed by id, so the two nodes named b share one entry, as do the
    // two named d, and five entries remain.
    EXPECT_EQ("5, true, true",
              Run("local t = gui.clone_tree(nil) local count = 0 for k, v in pairs(t) do count = count + 1 end "
                  "return count, t.a ~= gui.get_node('a'), gui.get_parent(t.e) == t.a"));
    EXPECT_EQ(before * 2, qvGui::GetNodeCount(m_Scene));
    // Only the clones of a and c are roots; the others hang under the clones of their parents.
    EXPECT_EQ("a c a c", Children(m_Scene, 0));
}

TEST_F(LuaTest, reset_nodes_puts_back_the_reset_points)
{
    qvGui::HNode box = NewBox("box", 1.0f);
    // The reset point holds the node as it is at this moment, with x at 1. The script moves it to
    // 9, and the reset brings 1 back.
    qvGui::SetNodeResetPoint(m_Scene, box);
    EXPECT_EQ("1",
              Run("local n = gui.get_node('box') gui.set_position(n, vmath.vector3(9, 9, 9)) "
                  "gui.reset_nodes() return gui.get_position(n).x"));
}
