// The gui component on the recording adapter, with real LuaJIT gui scripts: the script's callbacks
// through a component's life, "disable", node descriptions bound as the scene data says (textures
// and flipbooks, blend modes, parents, playback) and refused when the scene cannot take them,
// properties, layouts chosen by display profile, custom node types, the get-resource callback,
// scene inspection, the gui context's callbacks, reloads, and the world's capacity.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gameobject/scene_node.h>
#include <render/font_renderer.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gui_test_util.h"
#include "resources/res_textureset.h"

using namespace qvGameSystemTest;

namespace
{
    // Tests the gui component through whole scenes: a test writes a scene as text, stores it as a
    // resource, spawns a game object that uses it, and compares what comes out with what the text
    // described. Results are read on three roads: the events noted by the gui scripts, the getters
    // of qvGui on the component's scene, and the log. Events() empties the list it answers, so a
    // call whose answer is dropped throws away what came before the part under test. Messages,
    // updates and deletions take effect in Step, while init runs within the spawn.
    class GuiComponentTest : public GuiTest
    {
    protected:
        // The base fixture comes first because the resource helpers and NewCollection work on what
        // it sets up. The resources must be in place before a test spawns a scene that names them.
        void SetUp() override
        {
            GuiTest::SetUp();
            // A failed ASSERT in the base SetUp returns from that function alone, so without this
            // check the rest would go on with a fixture that is half made.
            if (HasFatalFailure())
                return;
            PutGuiMaterial();
            Put({"test.materialc", "font.fontc", "pair.texturesetc", "pair.texturec", "pair_shapes.texturesetc",
                 "strip.texturesetc", "strip4.texturec", "rgba4.texturec", "landscape.display_profilesc",
                 "gui_spark.particlefxc"});
            // The same material under a second path, so tests can tell the two apart: Scene
            // declares it as the resource "shader", and the property test swaps the scene's
            // material for it.
            PutAs("gui.materialc", "/other.materialc");
            PutAs("gui_driver.scriptc", "/gui_driver.gui_scriptc");
            // The list of calls is reached through a function and is no member of this fixture, so
            // it is emptied here. The custom node test starts by expecting it empty.
            TestNodeCalls().clear();
            // The name is also the socket in urls, as in 'gui_test:/hud#gui'.
            m_Collection = NewCollection("gui_test");
        }

        // The scene of the body (nodes and the like) with the driver script, the gui material, the
        // font "main", the atlas "atlas", the tile source "strip", the texture "plain", the effect
        // "spark" and the custom-node resource "shader" declared.
        static std::string Scene(const std::string& body, bool script = true)
        {
            // Without a script the path is left empty and the scene notes no events. The body goes
            // last and may hold scene fields as well as nodes, which is how tests add max_nodes or
            // layouts. A path named here must have been stored by SetUp, or scenes that have
            // nothing to do with it would stop loading.
            return std::string("script: \"") + (script ? "/gui_driver.gui_scriptc" : "") +
                   "\"\nmaterial: \"/gui.materialc\"\n"
                   "fonts { name: \"main\" font: \"/font.fontc\" }\n"
                   "textures { name: \"atlas\" texture: \"/pair.texturesetc\" }\n"
                   "textures { name: \"strip\" texture: \"/strip.texturesetc\" }\n"
                   "textures { name: \"plain\" texture: \"/rgba4.texturec\" }\n"
                   "particlefxs { name: \"spark\" particlefx: \"/gui_spark.particlefxc\" }\n"
                   "resources { name: \"shader\" path: \"/other.materialc\" }\n" +
                   body;
        }

        // A scene and its game object, "/<name>.guic" and "/<name>.goc".
        void PutGui(const std::string& name, const std::string& scene_text)
        {
            PutScene("/" + name + ".guic", scene_text);
            PutGuiObject(name, "/" + name + ".guic");
        }

        // Stores the scene and its object, then spawns it in m_Collection. The answer is null when
        // the component is refused, so tests check it before they go on to the scene. The default
        // id is the "/hud" that the tests post messages to.
        qvGameObject::HInstance Gui(const std::string& name, const std::string& body, const char* id = "/hud")
        {
            PutGui(name, Scene(body));
            return SpawnGui(m_Collection, name, id);
        }

        // Answers 0 when the instance has no gui component. Tests that reload a scene call it
        // again afterwards instead of keeping the handle from before.
        qvGui::HScene SceneOf(qvGameObject::HInstance instance)
        {
            qvGameSystem::GuiComponent* component = GuiOf(instance);
            return component ? component->m_Scene : 0;
        }

        // Matches a whole event, not a part of one. It serves the checks where a step notes
        // several events and their order is not what is tested.
        static bool Has(const std::vector<std::string>& events, const std::string& text)
        {
            return std::find(events.begin(), events.end(), text) != events.end();
        }

        // Sets the id and the pressed flag and leaves the other fields as the type makes them. The
        // dispatch writes m_Consumed back into the action, so tests pass their own copy and read
        // it afterwards.
        qvGameObject::InputAction Action(const char* id, bool pressed)
        {
            qvGameObject::InputAction action;
            action.m_ActionId = qvHashString64(id);
            action.m_Pressed = pressed;
            return action;
        }

        // Made in SetUp. The capacity test puts a larger collection in its place before it spawns.
        qvGameObject::HCollection m_Collection = 0;
    };
}

// Scripts ---------------------------------------------------------------------------------------------

TEST_F(GuiComponentTest, the_gui_script_hears_init_update_messages_input_and_final)
{
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"box\" }");
    ASSERT_NE(hud, nullptr);
    // Lua itself formats the url, so the text expected is built the same way as the text the
    // script noted.
    std::string url = Eval("return tostring(msg.url('gui_test:/hud#gui'))");
    EXPECT_EQ(Events(), std::vector<std::string>{"init " + url});

    // The driver script numbers its updates from 1, and the number is carried on through the
    // events of this test.
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Events(), std::vector<std::string>{"update 1"});
    // The component is enabled already, yet the script still hears the message.
    PostTo(m_Collection, "/hud", "gui", qvGameObjectQDF::Enable::m_QDFDescriptor);
    ASSERT_TRUE(Step(m_Collection));
    std::vector<std::string> events = Events();
    EXPECT_TRUE(Has(events, "update 2"));
    EXPECT_TRUE(Has(events, "message " + Eval("return tostring(hash('enable'))")));

    // The instance needs the input focus for the dispatch to reach its script.
    qvGameObject::AcquireInputFocus(m_Collection, hud);
    // The driver script consumes "take" and lets "pass" through. Its event ends in "pressed" just
    // for the action with the flag set, so the two events differ in more than the id.
    qvGameObject::InputAction actions[2] = {Action("take", true), Action("pass", false)};
    ASSERT_EQ(qvGameObject::DispatchInput(m_Collection, actions, 2), qvGameObject::RESULT_OK);
    EXPECT_EQ(Events(), (std::vector<std::string>{"input " + Eval("return tostring(hash('take'))") + " pressed",
                                                  "input " + Eval("return tostring(hash('pass'))")}));
    EXPECT_TRUE(actions[0].m_Consumed);
    EXPECT_FALSE(actions[1].m_Consumed);

    // Delete leaves the work to the next step. Two steps have run so far and the script ends with
    // "final 3", so the object still had its update in the step that deletes it.
    qvGameObject::Delete(m_Collection, hud, false);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_TRUE(Has(Events(), "final 3"));
}

TEST_F(GuiComponentTest, disable_stops_update_drawing_and_input_yet_the_script_hears_it)
{
    // The box has a size, and after the first step the world holds one render object. That is the
    // baseline for the zero expected while the component is disabled.
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"box\" size { x: 10 y: 10 } }");
    ASSERT_NE(hud, nullptr);
    qvGameObject::AcquireInputFocus(m_Collection, hud);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(GuiWorldOf(m_Collection)->m_GuiRenderObjects.Size(), 1u);
    Events();

    PostTo(m_Collection, "/hud", "gui", qvGameObjectQDF::Disable::m_QDFDescriptor);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_TRUE(Has(Events(), "message " + Eval("return tostring(hash('disable'))")));
    // Cleared after the step that delivered the disable, so the count of draws below covers
    // nothing but a step that began with the component disabled.
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Events(), std::vector<std::string>{});
    EXPECT_EQ(GuiWorldOf(m_Collection)->m_GuiRenderObjects.Size(), 0u);
    EXPECT_EQ(Recording().Count("Draw"), 0u);
    // The focus taken at the start is still held, and "take" is the action the driver consumes
    // when enabled. An action left unconsumed therefore comes from the disable and not from a lack
    // of focus.
    qvGameObject::InputAction action = Action("take", true);
    ASSERT_EQ(qvGameObject::DispatchInput(m_Collection, &action, 1), qvGameObject::RESULT_OK);
    EXPECT_FALSE(action.m_Consumed);
    EXPECT_EQ(Events(), std::vector<std::string>{});

    PostTo(m_Collection, "/hud", "gui", qvGameObjectQDF::Enable::m_QDFDescriptor);
    // Two steps are run, so that one full step begins with the component enabled again. The count
    // going on to 3 shows that the script kept its state: started afresh, it could reach no more
    // than 2 in two steps.
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_TRUE(Has(Events(), "update 3"));
    EXPECT_EQ(GuiWorldOf(m_Collection)->m_GuiRenderObjects.Size(), 1u);
}

TEST_F(GuiComponentTest, a_gui_script_calls_game_system_functions_for_its_game_object)
{
    // The sprite function posts a message, and '#gui' resolves against the game object the script
    // belongs to. The message thus comes back to this very component, whose on_message notes its
    // id, and no sprite is needed.
    PutGuiScript("/flip.gui_scriptc",
                 "function init(self) sprite.set_hflip('#gui', true) end\n"
                 "function on_message(self, id) events = events or {} events[#events + 1] = tostring(id) end\n");
    PutGui("flip", "script: \"/flip.gui_scriptc\" material: \"/gui.materialc\"");
    ASSERT_NE(SpawnGui(m_Collection, "flip", "/flipper"), nullptr);
    // The init that posts the message ran within the spawn, but the message is delivered in a
    // step.
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Events(), std::vector<std::string>{Eval("return tostring(hash('set_flip_horizontal'))")});
}

TEST_F(GuiComponentTest, a_gui_script_loads_its_modules_and_a_reloaded_script_runs_at_once)
{
    PutGuiScript("/helper.luac", "return { value = 42 }");
    // The last two lists pair a module's name, as require asks for it, with the resource that
    // holds it. The value read from the module ends up in the event: 'init ' and 42 give "init
    // 42".
    PutGuiScript("/uses.gui_scriptc",
                 "local helper = require('helper')\n"
                 "function init(self) events = events or {} events[#events + 1] = 'init ' .. helper.value end\n",
                 {"helper"}, {"/helper.luac"});
    PutGui("uses", "script: \"/uses.gui_scriptc\" material: \"/gui.materialc\"");
    ASSERT_NE(SpawnGui(m_Collection, "uses", "/uses"), nullptr);
    EXPECT_EQ(Events(), std::vector<std::string>{"init 42"});

    // The new text has no init and no modules. The event "new update" can then come just from the
    // component spawned before the reload, running the new function without a respawn.
    PutGuiScript("/uses.gui_scriptc",
                 "function update(self) events = events or {} events[#events + 1] = 'new update' end\n");
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/uses.gui_scriptc", 0), qvResource::RESULT_OK);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Events(), std::vector<std::string>{"new update"});
}

// Node descriptions ---------------------------------------------------------------------------------

TEST_F(GuiComponentTest, texture_text_binds_the_texture_and_plays_the_animation_after_the_slash)
{
    // Three forms of texture text: a name and an animation split at the slash, a name alone, and
    // none at all.
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"played\" texture: \"atlas/left\" }\n"
                                             "nodes { id: \"still\" texture: \"atlas\" }\n"
                                             "nodes { id: \"bare\" }");
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    qvGui::HNode played = qvGui::GetNodeById(scene, "played");
    qvGui::HNode still = qvGui::GetNodeById(scene, "still");
    EXPECT_EQ(qvGui::GetNodeTextureId(scene, played), qvHashString64("atlas"));
    EXPECT_EQ(qvGui::GetNodeFlipbookAnimId(scene, played), qvHashString64("left"));
    EXPECT_EQ(qvGui::GetNodeTextureId(scene, still), qvHashString64("atlas"));
    // An id of 0 means that no animation plays: naming the atlas alone binds the texture and
    // starts nothing.
    EXPECT_EQ(qvGui::GetNodeFlipbookAnimId(scene, still), 0u);
    // The lookup needs somewhere to write the type, but for a node without a texture the null
    // answer is what counts.
    qvGui::NodeTextureType type;
    EXPECT_EQ(qvGui::GetNodeTexture(scene, qvGui::GetNodeById(scene, "bare"), &type), nullptr);
}

TEST_F(GuiComponentTest, node_descriptions_set_what_they_describe_and_add_alpha_becomes_add)
{
    // One node carries many fields at once, so a field that is dropped or written to the wrong
    // place shows up in its own check below. The numbers compared are exact in binary floating
    // point, hence the plain equality.
    qvGameObject::HInstance hud = Gui("hud",
                                      "nodes { id: \"n\" type: TYPE_PIE blend_mode: BLEND_MODE_ADD_ALPHA pivot: PIVOT_NE "
                                      "xanchor: XANCHOR_RIGHT yanchor: YANCHOR_TOP adjust_mode: ADJUST_MODE_STRETCH "
                                      "position { x: 1 y: 2 z: 3 } color { x: 0.5 y: 0.25 z: 1 } alpha: 0.5 "
                                      "perimeterVertices: 7 innerRadius: 2 outerBounds: PIEBOUNDS_RECTANGLE "
                                      "pieFillAngle: -45 clipping_mode: CLIPPING_MODE_STENCIL clipping_visible: false "
                                      "clipping_inverted: true inherit_alpha: true }\n"
                                      "nodes { id: \"t\" type: TYPE_TEXT text: \"aa\" font: \"main\" line_break: true "
                                      "text_leading: 2 text_tracking: 0.5 }\n"
                                      "nodes { id: \"bone\" spine_node_child: true }");
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    qvGui::HNode n = qvGui::GetNodeById(scene, "n");
    EXPECT_EQ(qvGui::GetNodeBlendMode(scene, n), qvGui::BLEND_ADD);
    EXPECT_EQ(qvGui::GetNodePivot(scene, n), qvGui::PIVOT_NE);
    EXPECT_EQ(qvGui::GetNodeXAnchor(scene, n), qvGui::ANCHOR_RIGHT);
    EXPECT_EQ(qvGui::GetNodeYAnchor(scene, n), qvGui::ANCHOR_TOP);
    EXPECT_EQ(qvGui::GetNodeAdjustMode(scene, n), qvGui::ADJUST_STRETCH);
    // The description gives the colour as x, y and z and the alpha as a field of its own. The
    // scene keeps them as one vector, so alpha 0.5 is expected in w.
    qvVMath::Vector4 color = qvGui::GetNodeProperty(scene, n, qvGui::PROPERTY_COLOR);
    EXPECT_EQ(color.x, 0.5f);
    EXPECT_EQ(color.w, 0.5f);
    EXPECT_EQ(qvGui::GetNodePosition(scene, n).z, 3.0f);
    EXPECT_EQ(qvGui::GetNodePerimeterVertices(scene, n), 7u);
    EXPECT_EQ(qvGui::GetNodeOuterBounds(scene, n), qvGui::PIEBOUNDS_RECTANGLE);
    // The negative angle must come through as it stands, neither clamped nor wrapped to 315.
    EXPECT_EQ(qvGui::GetNodePieFillAngle(scene, n), -45.0f);
    EXPECT_EQ(qvGui::GetNodeClippingMode(scene, n), qvGui::CLIPPING_MODE_STENCIL);
    EXPECT_FALSE(qvGui::GetNodeClippingVisible(scene, n));
    EXPECT_TRUE(qvGui::GetNodeClippingInverted(scene, n));
    EXPECT_TRUE(qvGui::GetNodeInheritAlpha(scene, n));
    qvGui::HNode t = qvGui::GetNodeById(scene, "t");
    EXPECT_STREQ(qvGui::GetNodeText(scene, t), "aa");
    // The node refers to its font by the name declared in the scene, not by the path of the font
    // resource.
    EXPECT_EQ(qvGui::GetNodeFontId(scene, t), qvHashString64("main"));
    EXPECT_TRUE(qvGui::GetNodeLineBreak(scene, t));
    EXPECT_EQ(qvGui::GetNodeTextLeading(scene, t), 2.0f);
    EXPECT_EQ(qvGui::GetNodeTextTracking(scene, t), 0.5f);
    EXPECT_TRUE(qvGui::GetNodeIsBone(scene, qvGui::GetNodeById(scene, "bone")));
}

TEST_F(GuiComponentTest, node_descriptions_the_scene_cannot_take_refuse_the_component)
{
    // m_What labels the case in a failure and m_Logged is a part of the log text to look for, so a
    // case need not spell out the whole line.
    struct Case
    {
        const char* m_What;
        std::string m_Body;
        std::string m_Logged;
    };
    // The long name shows how the limit counts: the message says 600 characters are 89 too many,
    // so 511 fit and the last of the 512 places is not for text (600 - 511 = 89). The max_nodes
    // cases 0 and 8193 sit just outside the allowed range of 1 to 8192. In the case with two nodes
    // and max_nodes 1, the log gives both numbers.
    const Case cases[] = {
        {"texture name of 600 characters", "nodes { id: \"long\" texture: \"" + std::string(600, 't') + "\" }",
         "could not be set for 'long', name too long by 89 characters (max 512)."},
        {"template node", "nodes { id: \"tpl\" type: TYPE_TEMPLATE }",
         "Template nodes are not supported in run-time 'tpl', result: -7."},
        {"undeclared texture", "nodes { id: \"n\" texture: \"nope\" }",
         "The texture 'nope' could not be set for 'n', result: -5."},
        {"undeclared animation", "nodes { id: \"n\" texture: \"atlas/nope\" }",
         "The texture animation 'nope' in texture 'atlas' could not be set for 'n', result: -5."},
        {"undeclared font", "nodes { id: \"n\" type: TYPE_TEXT font: \"nope\" }",
         "The font 'nope' could not be set for 'n', result: -5."},
        {"undeclared effect", "nodes { id: \"n\" type: TYPE_PARTICLEFX particlefx: \"nope\" }",
         "The particlefx 'nope' could not be set for 'n', result: -5."},
        {"more nodes than max_nodes", "max_nodes: 1 nodes { id: \"a\" } nodes { id: \"b\" }",
         "Not every node of the scene could be made (2 described, at most 1 nodes)."},
        {"max_nodes 0", "max_nodes: 0", "The gui scene asks for max_nodes 0; a scene holds 1 to 8192 nodes."},
        {"max_nodes above 8192", "max_nodes: 8193",
         "The gui scene asks for max_nodes 8193; a scene holds 1 to 8192 nodes."},
        {"unregistered custom type", "nodes { id: \"c\" type: TYPE_CUSTOM custom_type: 1234 }",
         "Couldn't find gui node type: 1234"},
        {"missing parent", "nodes { id: \"a\" } nodes { id: \"b\" parent: \"nope\" }",
         "The parent 'nope' could not be found in the scene."},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Cleared for each case, so that a line logged by an earlier one cannot satisfy the check.
        m_Log.Clear();
        // A fresh number for each case keeps both the resource paths and the instance ids apart:
        // refused0, refused1 and so on.
        std::string name = "refused" + std::to_string(index++);
        PutGui(name, Scene(c.m_Body));
        EXPECT_EQ(SpawnGui(m_Collection, name, ("/" + name).c_str()), nullptr);
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << m_Log.All();
        // Checked within the loop, so a slot left taken is pinned on the case that left it.
        EXPECT_EQ(GuiWorldOf(m_Collection)->m_Components.Size(), 0u);
    }
    // The unknown type was told once.
    PutGui("unknown_again", Scene("nodes { id: \"c\" type: TYPE_CUSTOM custom_type: 1234 }"));
    EXPECT_EQ(SpawnGui(m_Collection, "unknown_again", "/unknown_again"), nullptr);
    // The log was last cleared at the start of the missing parent case, which comes after the case
    // that first told of type 1234. A count of 0 therefore covers this second attempt, which is
    // refused in silence.
    EXPECT_EQ(m_Log.Count("Couldn't find gui node type"), 0u) << m_Log.All();
    // Nothing of the refused components stays in the world or runs.
    ASSERT_TRUE(Step(m_Collection));
    // Events() has not been called before in this test, so the empty list also says that no
    // refused component got as far as its script's init.
    EXPECT_EQ(Events(), std::vector<std::string>{});
}

TEST_F(GuiComponentTest, a_missing_parent_is_logged_the_other_nodes_are_parented_and_the_component_refused)
{
    // The custom nodes tell their parents as the refused scene is deleted.
    std::string custom = " type: TYPE_CUSTOM custom_type: " + std::to_string(TestNodeType());
    // The node with the missing parent stands between two good ones. That d is found under b shows
    // the parenting goes on past the failure instead of stopping at c.
    PutGui("orphans", Scene("nodes { id: \"a\" } nodes { id: \"b\" parent: \"a\"" + custom +
                            " } nodes { id: \"c\" parent: \"nope\" } nodes { id: \"d\" parent: \"b\"" + custom +
                            " }"));
    EXPECT_EQ(SpawnGui(m_Collection, "orphans", "/orphans"), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The parent 'nope' could not be found in the scene."))
        << m_Log.All();
    // The failed spawn has already deleted the scene by now, so the destroy calls are in the list
    // without a step.
    std::vector<std::string> calls = TestNodeCalls();
    EXPECT_TRUE(Has(calls, "destroy b under a"));
    EXPECT_TRUE(Has(calls, "destroy d under b"));
    EXPECT_EQ(GuiWorldOf(m_Collection)->m_Components.Size(), 0u);
}

TEST_F(GuiComponentTest, a_reload_with_errors_leaves_the_scene_empty_and_says_so)
{
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"a\" }");
    ASSERT_NE(hud, nullptr);
    // Stored under the same path as the scene in use, and picked up by the reload below. The first
    // node is good and only the second is at fault.
    PutScene("/hud.guic", Scene("nodes { id: \"a\" } nodes { id: \"b\" parent: \"nope\" }"));
    m_Log.Clear();
    // The reload answers OK even though the component cannot rebuild its scene. The log line is
    // where the failure shows, not the result.
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/hud.guic", 0), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Could not reload scene '/hud.guic' because of errors in the resource."))
        << m_Log.All();
    // Node "a" was valid in both texts and is gone all the same: a scene that fails to rebuild is
    // emptied, not left half built.
    EXPECT_EQ(qvGui::GetNodeCount(SceneOf(hud)), 0u);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(GuiWorldOf(m_Collection)->m_GuiRenderObjects.Size(), 0u);
}

TEST_F(GuiComponentTest, an_unknown_layer_is_logged_and_the_node_drawn_on_the_default_layer)
{
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"n\" layer: \"nope\" }");
    // An undeclared texture or font refuses the component, but an undeclared layer does not,
    // although the log gives the same result -5.
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(m_Log.Contains("The layer 'nope' could not be set for the 'n', result: -5.")) << m_Log.All();
    EXPECT_EQ(qvGui::GetNodeLayerId(SceneOf(hud), qvGui::GetNodeById(SceneOf(hud), "n")), qvHashString64(""));
}

TEST_F(GuiComponentTest, flipbooks_play_by_the_playback_table_and_unknown_playback_is_refused)
{
    // Each animation of the strip with the playback its node should end up with.
    const struct
    {
        const char* m_Animation;
        uint32_t m_Playback;
    } cases[] = {
        {"once4", qvGui::PLAYBACK_ONCE_FORWARD},          {"backward4", qvGui::PLAYBACK_ONCE_BACKWARD},
        {"loop4", qvGui::PLAYBACK_LOOP_FORWARD},          {"pingpong4", qvGui::PLAYBACK_LOOP_PINGPONG},
        {"once_pingpong4", qvGui::PLAYBACK_ONCE_PINGPONG}, {"still", qvGui::PLAYBACK_NONE},
    };
    std::string body;
    // The animation's name is used as the node's id as well, so the loop below can find the node
    // from the table alone.
    for (const auto& c : cases)
        body += std::string("nodes { id: \"") + c.m_Animation + "\" texture: \"strip/" + c.m_Animation + "\" }\n";
    qvGameObject::HInstance hud = Gui("hud", body);
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Animation);
        const qvGui::NodeFlipbookAnimDesc* desc =
            qvGui::GetNodeFlipbookAnimDesc(scene, qvGui::GetNodeById(scene, c.m_Animation));
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->m_State.m_Playback, c.m_Playback);
        // The size is that of the texture the animations share, which is why one pair of numbers
        // fits them all.
        EXPECT_EQ(desc->m_TextureWidth, 8u);
        EXPECT_EQ(desc->m_TextureHeight, 2u);
    }
    // The texture-set table (0 to 6) in one place, and a value past it refused with -3.
    qvGameSystem::TextureSetResource* strip = (qvGameSystem::TextureSetResource*)Load("/strip.texturesetc");
    uint32_t index = 0;
    ASSERT_TRUE(qvGameSystem::GetTextureSetAnimation(strip, qvHashString64("loop4"), &index));
    // Changes the loaded texture set in place, one past the end of the table. A scene spawned from
    // here on reads the changed value, so the edit must come before "bad" is spawned.
    strip->m_TextureSet->m_Animations.m_Data[index].m_Playback = (qvTextureSetQDF::Playback)7;
    m_Log.Clear();
    PutGui("bad", Scene("nodes { id: \"n\" texture: \"strip/loop4\" }"));
    EXPECT_EQ(SpawnGui(m_Collection, "bad", "/bad"), nullptr);
    EXPECT_TRUE(m_Log.Contains("(result -3)")) << m_Log.All();
    // Puts back the value "loop4" had, as the table above gives it. The resource is shared with
    // the hud, which is still alive.
    strip->m_TextureSet->m_Animations.m_Data[index].m_Playback = qvTextureSetQDF::PLAYBACK_LOOP_FORWARD;
}

// Properties ------------------------------------------------------------------------------------------

TEST_F(GuiComponentTest, material_fonts_and_textures_properties)
{
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"n\" texture: \"plain\" }");
    ASSERT_NE(hud, nullptr);
    // The component's id within its game object, the same name that follows the # in a url.
    const qvHashId gui = qvHashString64("gui");
    // The options say which entry of a table property is meant. Without a key they suit
    // "material", which holds one value, but not "fonts" or "textures".
    qvGameObject::PropertyOptions none;
    qvGameObject::PropertyOptions main;
    main.m_HasKey = 1;
    main.m_Key = qvHashString64("main");
    qvGameObject::PropertyOptions plain;
    plain.m_HasKey = 1;
    plain.m_Key = qvHashString64("plain");
    qvGameObject::PropertyOptions unknown;
    unknown.m_HasKey = 1;
    unknown.m_Key = qvHashString64("nope");
    qvGameObject::PropertyDesc desc;

    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("material"), none, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/gui.materialc"));
    // A table property asked for without a key is refused. The material above, asked for with the
    // same options, is answered.
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("fonts"), none, &desc),
              qvGameObject::PROPERTY_RESULT_INVALID_KEY);
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("fonts"), main, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/font.fontc"));
    EXPECT_TRUE(desc.m_IsHashtable);
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("textures"), plain, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/rgba4.texturec"));
    // Two failures are kept apart here: a known property with an unknown key answers
    // RESOURCE_NOT_FOUND, and the unknown property below answers NOT_FOUND.
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("textures"), unknown, &desc),
              qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND);
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("nope"), none, &desc),
              qvGameObject::PROPERTY_RESULT_NOT_FOUND);

    // A plain texture is no texture set; a key is required; a texture set rebinds the key's nodes.
    EXPECT_EQ(qvGameObject::SetProperty(hud, gui, qvHashString64("textures"), plain,
                                        qvGameObject::PropertyVar(qvHashString64("/rgba4.texturec"))),
              qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE);
    EXPECT_EQ(qvGameObject::SetProperty(hud, gui, qvHashString64("textures"), none,
                                        qvGameObject::PropertyVar(qvHashString64("/strip.texturesetc"))),
              qvGameObject::PROPERTY_RESULT_INVALID_KEY);
    // Taken before the set. The property holds a reference of its own to the texture set, so the
    // count must rise by exactly one.
    uint32_t strip_refs = RefCount("/strip.texturesetc");
    EXPECT_EQ(qvGameObject::SetProperty(hud, gui, qvHashString64("textures"), plain,
                                        qvGameObject::PropertyVar(qvHashString64("/strip.texturesetc"))),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(RefCount("/strip.texturesetc"), strip_refs + 1);
    qvGui::HScene scene = SceneOf(hud);
    qvGui::NodeTextureType type;
    // The node was bound to the plain texture when the scene was made. It now shows the strip, so
    // the set reaches nodes that exist already and not just the entry in the table.
    EXPECT_EQ(qvGui::GetNodeTexture(scene, qvGui::GetNodeById(scene, "n"), &type), Load("/strip.texturesetc"));
    EXPECT_EQ(type, qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET);
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("textures"), plain, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/strip.texturesetc"));

    // Setting the font that is in place already is accepted as well.
    EXPECT_EQ(qvGameObject::SetProperty(hud, gui, qvHashString64("fonts"), main,
                                        qvGameObject::PropertyVar(qvHashString64("/font.fontc"))),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(qvGameObject::SetProperty(hud, gui, qvHashString64("material"), none,
                                        qvGameObject::PropertyVar(qvHashString64("/other.materialc"))),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(qvGameObject::GetProperty(hud, gui, qvHashString64("material"), none, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/other.materialc"));

    // What the properties took goes with the component.
    qvGameObject::Delete(m_Collection, hud, false);
    // The deletion takes effect in this step, so the counts are read after it and not before.
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(RefCount("/strip.texturesetc"), strip_refs);
    // The scene declares this material as "shader" too. A count of 0 means that hold is gone along
    // with the one the property took.
    EXPECT_EQ(RefCount("/other.materialc"), 0u);
}

// Layouts ---------------------------------------------------------------------------------------------

TEST_F(GuiComponentTest, a_resize_to_another_profile_sends_layout_changed_and_one_to_the_same_sends_nothing)
{
    // Set before the spawn, because the scene chooses its first layout when it is made.
    qvGui::SetDisplayProfiles(m_GuiContext, Load("/landscape.display_profilesc"));
    // Both layouts override just the position, with values unlike the default's, so the x of the
    // node tells which of the three is in force: 1, 10 or 30.
    qvGameObject::HInstance hud =
        Gui("hud", "nodes { id: \"n\" position { x: 1 y: 2 } }\n"
                   "layouts { name: \"Landscape\" nodes { id: \"n\" position { x: 10 y: 20 } } }\n"
                   "layouts { name: \"Portrait\" nodes { id: \"n\" position { x: 30 y: 40 } } }");
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    qvGui::HNode n = qvGui::GetNodeById(scene, "n");
    // 640 x 480 is a landscape window.
    EXPECT_EQ(qvGui::GetLayout(scene), qvHashString64("Landscape"));
    EXPECT_EQ(qvGui::GetNodePosition(scene, n).x, 10.0f);
    uint32_t width = 0, height = 0;
    // With the landscape layout chosen, the scene works at 1280 x 720 and not at the 640 x 480 of
    // the window.
    qvGui::GetSceneResolution(scene, &width, &height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    Events();

    // A window higher than it is wide selects the portrait layout. Layout, node position and
    // script event all change within this call, without a step.
    qvGui::SetPhysicalResolution(m_GuiContext, 480, 640);
    EXPECT_EQ(qvGui::GetLayout(scene), qvHashString64("Portrait"));
    EXPECT_EQ(qvGui::GetNodePosition(scene, n).x, 30.0f);
    // The new layout comes first in the event and the one it replaces second.
    EXPECT_EQ(Events(), std::vector<std::string>{"layout_changed " + Eval("return tostring(hash('Portrait'))") + " " +
                                                 Eval("return tostring(hash('Landscape'))")});
    // 500 x 700 is another size but still portrait, so the layout stays and the script hears
    // nothing.
    qvGui::SetPhysicalResolution(m_GuiContext, 500, 700);
    EXPECT_EQ(Events(), std::vector<std::string>{});
    // Undoes the set at the top, so the context holds no display profiles when the fixture is torn
    // down.
    qvGui::SetDisplayProfiles(m_GuiContext, 0);
}

// Custom nodes, resources and inspection ---------------------------------------------------------------

TEST_F(GuiComponentTest, custom_node_types_make_clone_update_and_destroy_their_nodes)
{
    EXPECT_EQ(TestNodeCalls(), std::vector<std::string>{});
    // The type's number comes from the registered test type and is written into the text, since
    // descriptions name custom types by number.
    std::string body = "nodes { id: \"c\" type: TYPE_CUSTOM custom_type: " + std::to_string(TestNodeType()) + " }";
    qvGameObject::HInstance hud = Gui("hud", body);
    ASSERT_NE(hud, nullptr);
    // The node's data is made first, and then the description is handed to it.
    EXPECT_EQ(TestNodeCalls(), (std::vector<std::string>{"create", "desc c"}));
    qvGui::HScene scene = SceneOf(hud);
    qvGui::HNode c = qvGui::GetNodeById(scene, "c");
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_TRUE(Step(m_Collection));
    // The test type keeps an int as its custom data and counts updates in it: two steps, so 2.
    EXPECT_EQ(*(int*)qvGui::GetNodeCustomData(scene, c), 2);
    qvGui::HNode clone = 0;
    ASSERT_EQ(qvGui::CloneNode(scene, c, &clone), qvGui::RESULT_OK);
    // The clone has not been through a step, so its 2 can only have been copied from the original.
    EXPECT_EQ(*(int*)qvGui::GetNodeCustomData(scene, clone), 2);
    // Drops the calls from making and cloning, so that the list below belongs to the deletion.
    TestNodeCalls().clear();
    qvGameObject::Delete(m_Collection, hud, false);
    ASSERT_TRUE(Step(m_Collection));
    // rfind with position 0 can match at the start alone, so this counts the calls that begin with
    // "destroy ". Two are expected, one for the original and one for its clone.
    EXPECT_EQ(std::count_if(TestNodeCalls().begin(), TestNodeCalls().end(),
                            [](const std::string& call) { return call.rfind("destroy ", 0) == 0; }),
              2);
}

TEST_F(GuiComponentTest, the_resource_callback_answers_declared_resources_of_the_kind_asked_for)
{
    // The body is empty because the resource "shader" is declared by Scene itself.
    qvGameObject::HInstance hud = Gui("hud", "");
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    EXPECT_EQ(qvGui::GetResource(scene, qvHashString64("shader"), qvHashString64(".materialc")),
              Load("/other.materialc"));
    m_Log.Clear();
    // The suffix is compared with its dot: "materialc" is refused for a resource of type
    // ".materialc". The log tells this mismatch apart from a name that was not declared.
    EXPECT_EQ(qvGui::GetResource(scene, qvHashString64("shader"), qvHashString64("materialc")), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "The resource shader was of type .materialc, but you requested type materialc"))
        << m_Log.All();
    EXPECT_EQ(qvGui::GetResource(scene, qvHashString64("nope"), qvHashString64(".materialc")), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to find resource nope with suffix .materialc"))
        << m_Log.All();
}

TEST_F(GuiComponentTest, scene_inspection_lists_root_nodes_children_and_node_properties)
{
    qvGameObject::HInstance hud =
        Gui("hud", "nodes { id: \"a\" pivot: PIVOT_NW size { x: 2 y: 3 } scale { x: 2 y: 2 z: 1 } }\n"
                   "nodes { id: \"t\" type: TYPE_TEXT text: \"aa\" font: \"main\" parent: \"a\" }\n"
                   "nodes { id: \"b\" }");
    ASSERT_NE(hud, nullptr);
    qvGameSystem::GuiComponent* component = GuiOf(hud);
    qvGameObject::ComponentType* type = 0;
    // The inspection functions hang on the component type, so the test finds the type in the
    // register by name and calls them through it.
    for (uint32_t i = 0; i < qvGameObject::GetComponentTypeCount(m_Register); ++i)
    {
        if (strcmp(qvGameObject::GetComponentType(m_Register, i)->m_Name, "guic") == 0)
            type = qvGameObject::GetComponentType(m_Register, i);
    }
    ASSERT_NE(type, nullptr);
    qvGameObject::SceneNode node;
    // Zeroes the fields that are not set below. The cast to void* keeps compilers from warning
    // about a memset on a class type.
    memset((void*)&node, 0, sizeof(node));
    node.m_Type = qvGameObject::SCENE_NODE_TYPE_COMPONENT;
    node.m_Collection = m_Collection;
    node.m_Instance = hud;
    node.m_ComponentType = type;
    node.m_Component = (uintptr_t)component;

    // Collects the ids of a node's direct children. The iterator stands before the first child to
    // begin with, so m_Node may be read only after m_FnIterateNext has answered true.
    auto children = [&](qvGameObject::SceneNode* parent) {
        std::vector<qvHashId> ids;
        qvGameObject::SceneNodeIterator it;
        type->m_IterChildren(&it, parent);
        while (it.m_FnIterateNext(&it))
        {
            EXPECT_EQ(it.m_Node.m_Type, qvGameObject::SCENE_NODE_TYPE_SUBCOMPONENT);
            ids.push_back(qvGui::GetNodeId(component->m_Scene, (qvGui::HNode)it.m_Node.m_Node));
        }
        return ids;
    };
    // The text node is missing from the roots because it has a parent; it turns up under "a"
    // below.
    EXPECT_EQ(children(&node), (std::vector<qvHashId>{qvHashString64("a"), qvHashString64("b")}));
    // Starts from a copy of the component's node, so the collection, instance and component stay
    // filled in. A gui node is told apart by the subcomponent type and its handle in m_Node.
    qvGameObject::SceneNode a = node;
    a.m_Type = qvGameObject::SCENE_NODE_TYPE_SUBCOMPONENT;
    a.m_Node = qvGui::GetNodeById(component->m_Scene, "a");
    EXPECT_EQ(children(&a), std::vector<qvHashId>{qvHashString64("t")});

    qvGameObject::SceneNodePropertyIterator it;
    // The component's own node has no properties to list; they belong to the gui nodes beneath it.
    type->m_IterProperties(&it, &node);
    EXPECT_FALSE(it.m_FnIterateNext(&it));

    // Walks the properties in the same way and copies each one out, since the iterator reuses its
    // m_Property.
    auto properties = [&](qvGameObject::SceneNode* gui_node) {
        std::vector<qvGameObject::SceneNodeProperty> found;
        qvGameObject::SceneNodePropertyIterator pit;
        type->m_IterProperties(&pit, gui_node);
        while (pit.m_FnIterateNext(&pit))
            found.push_back(pit.m_Property);
        return found;
    };
    std::vector<qvGameObject::SceneNodeProperty> of_a = properties(&a);
    // The checks below go by position, so a property added or moved in the listing shifts the
    // indices here and in the text node's checks.
    ASSERT_EQ(of_a.size(), 19u);
    EXPECT_EQ(of_a[0].m_NameHash, qvHashString64("type"));
    EXPECT_EQ(of_a[0].m_Value.m_Hash, qvHashString64("gui_node_box"));
    EXPECT_EQ(of_a[1].m_Value.m_Hash, qvHashString64(""));
    EXPECT_EQ(of_a[2].m_Value.m_Hash, qvHashString64("a"));
    EXPECT_EQ(of_a[3].m_Value.m_Hash, qvHashString64("PIVOT_NW"));
    EXPECT_EQ(of_a[4].m_NameHash, qvHashString64("position"));
    EXPECT_EQ(of_a[14].m_NameHash, qvHashString64("world_position"));
    EXPECT_EQ(of_a[16].m_NameHash, qvHashString64("world_scale"));
    EXPECT_EQ(of_a[16].m_Value.m_V4[0], 2.0f);
    EXPECT_EQ(of_a[17].m_NameHash, qvHashString64("world_size"));
    // The world size is the size times the scale: y is 3 * 2 = 6. The node has no parent that
    // could add a scale of its own, so its world scale is the 2 it was given.
    EXPECT_EQ(of_a[17].m_Value.m_V4[1], 6.0f);
    EXPECT_EQ(of_a[18].m_NameHash, qvHashString64("enabled"));
    EXPECT_TRUE(of_a[18].m_Value.m_Bool);

    qvGameObject::SceneNode t = a;
    t.m_Node = qvGui::GetNodeById(component->m_Scene, "t");
    std::vector<qvGameObject::SceneNodeProperty> of_t = properties(&t);
    // A text node lists one property more than the box, its text, and that comes last. The first
    // 19 keep their places.
    ASSERT_EQ(of_t.size(), 20u);
    EXPECT_EQ(of_t[0].m_Value.m_Hash, qvHashString64("gui_node_text"));
    EXPECT_EQ(of_t[19].m_NameHash, qvHashString64("text"));
    EXPECT_STREQ(of_t[19].m_Value.m_Text, "aa");
}

TEST_F(GuiComponentTest, the_gui_context_callbacks_answer_for_the_scenes_component)
{
    // An id of two parts, so that a path resolved against the instance would differ from one
    // resolved against the root.
    qvGameObject::HInstance hud = Gui("hud", "", "/menu/hud");
    ASSERT_NE(hud, nullptr);
    qvGui::HScene scene = SceneOf(hud);
    qvMessage::URL url;
    qvMessage::ResetURL(&url);
    qvGameSystem::GuiGetURLCallback(scene, &url);
    EXPECT_EQ(url.m_Socket, qvGameObject::GetMessageSocket(m_Collection));
    EXPECT_EQ(url.m_Path, qvHashString64("/menu/hud"));
    EXPECT_EQ(url.m_Fragment, qvHashString64("gui"));
    // The user data of a scene is the instance that owns it, passed as an integer.
    EXPECT_EQ(qvGameSystem::GuiGetUserDataCallback(scene), (uintptr_t)hud);
    // The last argument is the length of the path. An empty path stands for the instance itself.
    EXPECT_EQ(qvGameSystem::GuiResolvePathCallback(scene, "", 0), qvHashString64("/menu/hud"));
    // A spawned instance's relative paths continue from the collection's root.
    EXPECT_EQ(qvGameSystem::GuiResolvePathCallback(scene, "other", 5), qvHashString64("/other"))
        << qvHashReverseSafe64(qvGameSystem::GuiResolvePathCallback(scene, "other", 5));
    EXPECT_EQ(qvGameSystem::GuiResolvePathCallback(scene, "/top", 4), qvHashString64("/top"));

    qvRender::HFontMap font = (qvRender::HFontMap)Load("/font.fontc");
    qvGui::TextMetrics metrics;
    // The same text and settings go through the callback and straight to the renderer. Comparing
    // the two keeps the test free of numbers that depend on the font.
    qvGameSystem::GuiGetTextMetricsCallback(font, "aaa", 0.0f, false, 1.0f, 0.0f, &metrics);
    qvRender::TextMetrics expected;
    qvRender::GetTextMetrics(font, "aaa", 0.0f, false, 1.0f, 0.0f, &expected);
    EXPECT_EQ(metrics.m_Width, expected.m_Width);
    EXPECT_EQ(metrics.m_Height, expected.m_Height);
    EXPECT_EQ(metrics.m_MaxAscent, expected.m_MaxAscent);
    EXPECT_EQ(metrics.m_MaxDescent, expected.m_MaxDescent);
    // Without this, two answers of zero would pass as equal.
    EXPECT_GT(metrics.m_Width, 0.0f);
}

// Reloads and capacity --------------------------------------------------------------------------------

TEST_F(GuiComponentTest, a_reloaded_scene_rebuilds_the_components_scene_and_restarts_its_script)
{
    qvGameObject::HInstance hud = Gui("hud", "nodes { id: \"old\" }");
    ASSERT_NE(hud, nullptr);
    Events();
    PutScene("/hud.guic", Scene("nodes { id: \"new\" } nodes { id: \"newer\" }"));
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/hud.guic", 0), qvResource::RESULT_OK);
    std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 2u);
    // No step has run, so the old script ends with a count of 0. Its final comes before the init
    // of the new one, and nothing else is heard.
    EXPECT_EQ(events[0], "final 0");
    // Just the first four letters are compared, since the url follows them.
    EXPECT_EQ(events[1].substr(0, 4), "init");
    qvGui::HScene scene = SceneOf(hud);
    EXPECT_EQ(qvGui::GetNodeById(scene, "old"), 0u);
    EXPECT_NE(qvGui::GetNodeById(scene, "newer"), 0u);
    EXPECT_EQ(qvGui::GetNodeCount(scene), 2u);
}

TEST_F(GuiComponentTest, components_past_the_worlds_capacity_are_refused_naming_the_setting)
{
    // Without a script, as these objects are wanted for their number alone.
    PutGui("tiny", Scene("", false));
    // The collection is made with 128, well above the 65 objects spawned here, so that the gui
    // world is what runs full: 64 components fit and the next is refused.
    m_Collection = NewCollection("gui_many", 128);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_NE(SpawnGui(m_Collection, "tiny", ("/t" + std::to_string(i)).c_str()), nullptr) << i;
    m_Log.Clear();
    EXPECT_EQ(SpawnGui(m_Collection, "tiny", "/one_more"), nullptr);
    EXPECT_TRUE(m_Log.Contains("Increase number in gui.max_count")) << m_Log.All();
}

// Settings --------------------------------------------------------------------------------------------

namespace
{
    // The gui limits from project settings: one world to keep, two components a world.
    class GuiSettingsTest : public GuiComponentTest
    {
    protected:
        // The settings must be in m_CreateContext before the fixture makes its collection, whose
        // world is already sized by them.
        void AddTypeContexts() override
        {
            GuiComponentTest::AddTypeContexts();
            const char settings[] = "[gui]\nmax_instance_count = 1\nmax_count = 2\n";
            // The length leaves out the zero that ends the string literal, so the parser is given
            // the text alone.
            ASSERT_EQ(qvConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &m_Settings),
                      qvConfigFile::RESULT_OK);
            m_CreateContext.m_Config = m_Settings;
        }

        // The base goes first, so that what was set up with the settings is gone before they are
        // deleted. The check covers a SetUp that ended before they were loaded.
        void TearDown() override
        {
            GuiComponentTest::TearDown();
            if (m_Settings)
                qvConfigFile::Delete(m_Settings);
        }

        // Owned by this fixture; m_CreateContext holds the same handle but does not delete it.
        qvConfigFile::HConfig m_Settings = 0;
    };
}

TEST_F(GuiSettingsTest, a_world_past_max_instance_count_is_not_kept_yet_its_components_work)
{
    m_Log.Clear();
    // The world of the collection made in SetUp has taken the one place there is, so this second
    // world finds the buffer full.
    qvGameObject::HCollection second = NewCollection("gui_second");
    EXPECT_TRUE(m_Log.Contains("The gui world could not be stored since the buffer is full (1). Increase number in "
                               "gui.max_instance_count"))
        << m_Log.All();
    PutGui("hud", Scene("nodes { id: \"n\" size { x: 1 y: 1 } }"));
    ASSERT_NE(SpawnGui(second, "hud", "/hud"), nullptr);
    ASSERT_TRUE(Step(second));
    // The init from the spawn and the update from the step. The component runs and draws although
    // its world was not stored.
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(GuiWorldOf(second)->m_GuiRenderObjects.Size(), 1u);
}

TEST_F(GuiSettingsTest, max_count_sizes_every_world)
{
    // Two components fill the world, so the third is refused and the log names the limit of 2 from
    // the settings.
    PutGui("tiny", Scene("", false));
    ASSERT_NE(SpawnGui(m_Collection, "tiny", "/a"), nullptr);
    ASSERT_NE(SpawnGui(m_Collection, "tiny", "/b"), nullptr);
    m_Log.Clear();
    EXPECT_EQ(SpawnGui(m_Collection, "tiny", "/c"), nullptr);
    EXPECT_TRUE(m_Log.Contains("Gui component could not be created since the buffer is full (2). Increase number in "
                               "gui.max_count"))
        << m_Log.All();
}
