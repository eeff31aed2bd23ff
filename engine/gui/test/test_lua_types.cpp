// The gui module's types and instance protocol: the calling-scene check, node proxies (equality,
// fields, text forms, scenes that outlive them) and the module's constants.

#include "gui_lua_test_util.h"

using namespace gui_test;

// Runs short Lua chunks against the gui module and compares what comes back as text, either the
// returned value or "error: " with the message. A chunk runs as a scene, as some other instance or
// as none, and that choice decides which checks it passes. The scenes of a test share one Lua
// state, so a global set while one scene runs can be read by another, which is how proxies reach a
// scene they do not belong to. Tests that need init or update load a script first, run the scene
// and then read the globals it left.
static const char* const CALLING_SCENE_ERROR =
    "error: You can only access gui.* functions and values from a gui script instance (.gui_script file)";

// Tries three kinds of caller that are not a scene: a userdata of another type, no instance at
// all, and the script itself. The last is the one that script authors can meet, in code outside
// the script's functions.
TEST_F(LuaTest, gui_functions_refuse_callers_that_are_not_scenes)
{
    // The box exists, so a refusal below cannot come from a missing id.
    NewBox("box");
    // A game-object script's instance: a userdata of another type.
    qvScript::RegisterUserType(L, "TestGameObjectInstance", 0, 0, 8);
    lua_newuserdata(L, 8);
    luaL_getmetatable(L, "TestGameObjectInstance");
    lua_setmetatable(L, -2);
    // Ref takes the userdata off the stack and keeps it alive in the registry until the Unref at
    // the end. The empty-stack check in the loop relies on it.
    int game_object = qvScript::Ref(L, LUA_REGISTRYINDEX);

    EXPECT_EQ(CALLING_SCENE_ERROR, RunAs(game_object, "gui.get_node('box')"));
    EXPECT_EQ(CALLING_SCENE_ERROR, RunAs(LUA_NOREF, "gui.get_node('box')"));

    // The top level of a gui script file runs with the script as its instance.
    ASSERT_EQ(qvGui::RESULT_OK, Load("top = __run(function() gui.get_node('box') end) "
                                     "function init(self) kept = gui.get_node('box') end"));
    // __run turns the error into text, so the load itself succeeds and the message is left in the
    // global. It is read before InitScene, as only the top level has run by then.
    EXPECT_EQ(CALLING_SCENE_ERROR, Global("top"));

    // A proxy passed outside its scene fails the node check instead.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
    // The proxy was made in init, where the scene is the instance. Here the caller is just as
    // wrong as before, but the node argument is what gets refused, hence the other message.
    EXPECT_EQ("error: Node used in the wrong scene", RunAs(game_object, "gui.get_position(kept)"));

    // GetSceneFromLua answers null for all of them and leaves the stack as it was.
    for (int instance : {game_object, m_Script->m_InstanceReference, m_Scene->m_InstanceReference})
    {
        // rawgeti pushes the instance and SetInstance takes it off again, so the stack check
        // afterwards measures GetSceneFromLua alone.
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance);
        qvScript::SetInstance(L);
        // Of the three instances only the scene's own gives a scene; the other two give null
        // without raising an error.
        EXPECT_EQ(instance == m_Scene->m_InstanceReference ? m_Scene : 0, qvGui::GetSceneFromLua(L));
        EXPECT_EQ(0, lua_gettop(L));
    }
    // The loop ends with the scene as the current instance. Setting nil clears that, so nothing of
    // this test stays current once the reference is released.
    lua_pushnil(L);
    qvScript::SetInstance(L);
    qvScript::Unref(L, LUA_REGISTRYINDEX, game_object);
}

// Each get_node call makes a new userdata, so equality has to come from the metatable and compare
// what the proxies refer to. Places where Lua compares raw identity do not see that equality.
TEST_F(LuaTest, proxies_of_one_node_are_equal_but_distinct_values)
{
    NewBox("box");
    NewBox("other");
    // The second scene has a box of the same id, so the comparison with foreign fails only because
    // the scenes differ.
    qvGui::HScene second = NewScene(SceneParams());
    qvGui::HScript second_script = NewScript(second);
    NewBox(second, "box");
    EXPECT_EQ("", Run(second, second_script, "foreign = gui.get_node('box')"));

    struct Case
    {
        const char* m_Expression;
        const char* m_Expected;
    };
    // Lua consults an equality metamethod only when both sides are userdata, so the number and the
    // string are unequal without the module being asked. Table lookup uses raw equality: t[b] is
    // nil although a == b, so a proxy works as a key only if the same value is kept. The fake does
    // reach the metamethod, which therefore has to check what it was handed before reading it as a
    // proxy.
    const Case cases[] = {
        {"a == b", "true"},
        {"rawequal(a, b)", "false"},
        {"(function() local t = {[a] = 1} return t[b] end)()", "nil"},
        {"a == gui.get_node('other')", "false"},
        {"a == 1", "false"},
        {"a == 'box'", "false"},
        {"a == foreign", "false"},
        {"a == vmath.vector4()", "false"},
        // A userdata that was given the proxies' metatable is no proxy.
        {"a == fake", "false"},
    };
    // Every case runs in a fresh chunk with its own a and b. newproxy gives a userdata with no
    // data behind it, and debug.setmetatable is needed because the plain setmetatable accepts only
    // tables.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Expected, Run(std::string("local a, b = gui.get_node('box'), gui.get_node('box') "
                                                "fake = newproxy() debug.setmetatable(fake, debug.getmetatable(a)) "
                                                "return ") +
                                    c.m_Expression))
            << c.m_Expression;
    }

    // A node that went is no longer compared.
    ASSERT_EQ(qvGui::RESULT_OK, Load("function init(self) kept = gui.get_node('other') gui.delete_node(kept) end "
                                     "function update(self) result = __run(function() "
                                     "return kept == gui.get_node('box') end) end"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.0f));
    // Both updates run the comparison and overwrite the global, so the check below speaks for the
    // second one.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.0f));
    // Comparing raises an error here instead of answering false, so a script cannot use == to find
    // out whether a node is still there.
    EXPECT_EQ("error: Deleted node", Global("result"));
}

// Reading and writing a field take separate paths: a read is pointed to the getter, a write to the
// setter with its value argument. The field's own name completes the function name, as position
// gives get_position.
TEST_F(LuaTest, node_fields_name_the_function_to_use)
{
    NewBox("box");
    EXPECT_EQ("error: Illegal operation, try gui.get_position(<node>)", Run("return gui.get_node('box').position"));
    EXPECT_EQ("error: Illegal operation, try gui.set_position(<node>, <value>)",
              Run("gui.get_node('box').position = vmath.vector3()"));
}

// The text is a name followed by the position with six decimals. The name depends on the node
// type: a text node shows its text, a custom node its type number, and a pie has no name of its
// own.
TEST_F(LuaTest, proxies_print_their_type_and_position)
{
    qvGui::HNode box = NewBox("box", 1.5f, -2.0f);
    qvGui::HNode text = qvGui::NewNode(m_Scene, qvVMath::Point3(3, 4, 5), qvVMath::Vector3(1, 1, 0),
                                       qvGui::NODE_TYPE_TEXT, 0);
    qvGui::SetNodeText(m_Scene, text, "Hello");
    qvGui::HNode pie = qvGui::NewNode(m_Scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0),
                                      qvGui::NODE_TYPE_PIE, 0);
    qvGui::HNode fx = qvGui::NewNode(m_Scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0),
                                     qvGui::NODE_TYPE_PARTICLEFX, 0);
    // The last argument, 7, is what comes back in the text as custom_7.
    qvGui::HNode custom = qvGui::NewNode(m_Scene, qvVMath::Point3(0, 1, 0), qvVMath::Vector3(1, 1, 0),
                                         qvGui::NODE_TYPE_CUSTOM, 7);
    // The pie gets the id "pie" and still prints as unknown, and the text node gets the id "text"
    // but prints Hello, which shows that the id is not the source of the name.
    const struct
    {
        qvGui::HNode m_Node;
        const char* m_Id;
        const char* m_Expected;
    } cases[] = {
        {box, 0, "box@(1.500000, -2.000000, 0.000000)"},
        {text, "text", "Hello@(3.000000, 4.000000, 5.000000)"},
        {pie, "pie", "unknown@(0.000000, 0.000000, 0.000000)"},
        {fx, "fx", "particlefx@(0.000000, 0.000000, 0.000000)"},
        {custom, "custom", "custom_7@(0.000000, 1.000000, 0.000000)"},
    };
    for (const auto& c : cases)
    {
        // A null id marks the box, which already got its id when it was made.
        if (c.m_Id)
            qvGui::SetNodeId(m_Scene, c.m_Node, c.m_Id);
        std::string id = c.m_Id ? c.m_Id : "box";
        EXPECT_EQ(c.m_Expected, Run("return tostring(gui.get_node('" + id + "'))")) << id;
    }

    // Another scene's node, and one that went.
    qvGui::HScene second = NewScene(SceneParams());
    qvGui::HScript second_script = NewScript(second);
    NewBox(second, "box");
    Run(second, second_script, "foreign = gui.get_node('box')");
    EXPECT_EQ("<foreign scene node>", Run("return tostring(foreign)"));
    // Unlike the gui functions, tostring works with no instance set, so a proxy can be printed
    // from anywhere.
    EXPECT_EQ("<foreign scene node>", RunAs(LUA_NOREF, "return tostring(foreign)"));
    qvGui::DeleteNode(second, qvGui::GetNodeById(second, "box"));
    // Within its own scene the proxy passes the scene check, and the missing node then raises an
    // error instead of giving a placeholder text.
    EXPECT_EQ("error: Deleted node", Run(second, second_script, "tostring(foreign)"));
}

// Two scenes run the same script, so the functions and the global "seen" are shared while self
// must not be.
TEST_F(LuaTest, self_fields_belong_to_their_scene)
{
    qvGui::HScene second = NewScene(SceneParams());
    qvGui::SetSceneScript(second, m_Script);
    ASSERT_EQ(qvGui::RESULT_OK, Load("function init(self) seen = tostring(self.value) self.value = 'mine' end "
                                     "function update(self) seen = tostring(self.value) end"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
    EXPECT_EQ("nil", Global("seen"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(second));
    // The first scene has already stored 'mine' by now. A self shared through the script would
    // show that here instead of nil.
    EXPECT_EQ("nil", Global("seen"));
    // The second scene's init also wrote to self.value; the first scene must still find its own
    // value.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.0f));
    EXPECT_EQ("mine", Global("seen"));
    // The value sits in the scene's data table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Scene->m_DataReference);
    lua_getfield(L, -1, "value");
    EXPECT_STREQ("mine", lua_tostring(L, -1));
    // Takes off both the value and the data table.
    lua_pop(L, 2);
}

// A proxy kept in a global outlives its scene; a new scene at the same address, with a node of the
// same handle, must not take it for its own.
TEST_F(LuaTest, a_proxy_of_a_deleted_scene_is_refused_by_a_scene_at_its_address)
{
    qvGui::HScene old_scene = NewScene(SceneParams());
    qvGui::HScript script = NewScript(old_scene);
    qvGui::HNode old_node = NewBox(old_scene, "box", 1.0f, 2.0f);
    EXPECT_EQ("", Run(old_scene, script, "kept = gui.get_node('box')"));
    // The global keeps the proxy alive, while the scene it refers to is gone.
    DeleteScene(old_scene);

    qvGui::HScene reused = 0;
    std::vector<qvGui::HScene> made;
    // Whether an address is reused is up to the allocator, so up to 64 scenes are tried. Misses
    // stay alive in "made", otherwise the next attempt could get the same wrong block again.
    for (int attempt = 0; attempt < 64 && !reused; ++attempt)
    {
        // A full collection lets go of memory that dead Lua objects still hold, so that it can be
        // handed out again. The kept proxy survives it, being reachable from a global.
        lua_gc(L, LUA_GCCOLLECT, 0);
        qvGui::HScene scene = NewScene(SceneParams());
        if (scene == old_scene)
            reused = scene;
        else
            made.push_back(scene);
    }
    // Without a match the checks below would pass without testing anything.
    ASSERT_NE((qvGui::HScene)0, reused) << "no scene took the deleted scene's address";
    qvGui::SetSceneScript(reused, script);
    // Now address and handle both equal those in the old proxy, so comparing these two is not
    // enough to tell the scenes apart.
    ASSERT_EQ(old_node, NewBox(reused, "box", 5.0f, 6.0f));
    // The three uses fail in their own ways: a function raises an error, equality answers false,
    // and tostring gives the placeholder.
    EXPECT_EQ("error: Node used in the wrong scene", Run(reused, script, "gui.get_position(kept)"));
    EXPECT_EQ("false", Run(reused, script, "return kept == gui.get_node('box')"));
    EXPECT_EQ("<foreign scene node>", Run(reused, script, "return tostring(kept)"));
    for (qvGui::HScene scene : made)
        DeleteScene(scene);
}

TEST_F(LuaTest, the_module_holds_the_constants_in_order)
{
    // Names and values as set, in order; the PROP values are strings.
    const char* const constants[][2] = {
        {"PROP_POSITION", "position"}, {"PROP_ROTATION", "rotation"}, {"PROP_SCALE", "scale"},
        {"PROP_COLOR", "color"}, {"PROP_OUTLINE", "outline"}, {"PROP_SHADOW", "shadow"}, {"PROP_SIZE", "size"},
        {"PROP_FILL_ANGLE", "fill_angle"}, {"PROP_INNER_RADIUS", "inner_radius"}, {"PROP_SLICE9", "slice9"},
        {"EASING_NONE", "0"}, {"EASING_IN", "5"}, {"EASING_OUT", "6"}, {"EASING_INOUT", "7"},
        {"EASING_LINEAR", "0"}, {"EASING_INQUAD", "1"}, {"EASING_OUTQUAD", "2"}, {"EASING_INOUTQUAD", "3"},
        {"EASING_OUTINQUAD", "4"}, {"EASING_INCUBIC", "5"}, {"EASING_OUTCUBIC", "6"}, {"EASING_INOUTCUBIC", "7"},
        {"EASING_OUTINCUBIC", "8"}, {"EASING_INQUART", "9"}, {"EASING_OUTQUART", "10"},
        {"EASING_INOUTQUART", "11"}, {"EASING_OUTINQUART", "12"}, {"EASING_INQUINT", "13"},
        {"EASING_OUTQUINT", "14"}, {"EASING_INOUTQUINT", "15"}, {"EASING_OUTINQUINT", "16"},
        {"EASING_INSINE", "17"}, {"EASING_OUTSINE", "18"}, {"EASING_INOUTSINE", "19"}, {"EASING_OUTINSINE", "20"},
        {"EASING_INEXPO", "21"}, {"EASING_OUTEXPO", "22"}, {"EASING_INOUTEXPO", "23"}, {"EASING_OUTINEXPO", "24"},
        {"EASING_INCIRC", "25"}, {"EASING_OUTCIRC", "26"}, {"EASING_INOUTCIRC", "27"}, {"EASING_OUTINCIRC", "28"},
        {"EASING_INELASTIC", "29"}, {"EASING_OUTELASTIC", "30"}, {"EASING_INOUTELASTIC", "31"},
        {"EASING_OUTINELASTIC", "32"}, {"EASING_INBACK", "33"}, {"EASING_OUTBACK", "34"},
        {"EASING_INOUTBACK", "35"}, {"EASING_OUTINBACK", "36"}, {"EASING_INBOUNCE", "37"},
        {"EASING_OUTBOUNCE", "38"}, {"EASING_INOUTBOUNCE", "39"}, {"EASING_OUTINBOUNCE", "40"},
        {"BLEND_ALPHA", "0"}, {"BLEND_ADD", "1"}, {"BLEND_ADD_ALPHA", "2"}, {"BLEND_MULT", "3"},
        {"CLIPPING_MODE_NONE", "0"}, {"CLIPPING_MODE_STENCIL", "2"}, {"KEYBOARD_TYPE_DEFAULT", "0"},
        {"KEYBOARD_TYPE_NUMBER_PAD", "1"}, {"KEYBOARD_TYPE_EMAIL", "2"}, {"KEYBOARD_TYPE_PASSWORD", "3"},
        {"ANCHOR_NONE", "0"}, {"ANCHOR_LEFT", "1"}, {"ANCHOR_RIGHT", "2"}, {"ANCHOR_TOP", "1"},
        {"ANCHOR_BOTTOM", "2"}, {"PIVOT_CENTER", "0"}, {"PIVOT_N", "1"}, {"PIVOT_NE", "2"}, {"PIVOT_E", "3"},
        {"PIVOT_SE", "4"}, {"PIVOT_S", "5"}, {"PIVOT_SW", "6"}, {"PIVOT_W", "7"}, {"PIVOT_NW", "8"},
        {"ADJUST_FIT", "0"}, {"ADJUST_ZOOM", "1"}, {"ADJUST_STRETCH", "2"}, {"PLAYBACK_ONCE_FORWARD", "0"},
        {"PLAYBACK_ONCE_BACKWARD", "1"}, {"PLAYBACK_ONCE_PINGPONG", "2"}, {"PLAYBACK_LOOP_FORWARD", "3"},
        {"PLAYBACK_LOOP_BACKWARD", "4"}, {"PLAYBACK_LOOP_PINGPONG", "5"}, {"PIEBOUNDS_RECTANGLE", "0"},
        {"PIEBOUNDS_ELLIPSE", "1"}, {"RESULT_TEXTURE_ALREADY_EXISTS", "-6"}, {"RESULT_OUT_OF_RESOURCES", "-4"},
        {"RESULT_DATA_ERROR", "-9"}, {"SIZE_MODE_MANUAL", "0"}, {"SIZE_MODE_AUTO", "1"},
    };
    // Builds the expected text and the Lua list of names from the same table, so a new constant
    // needs just one row. The first rows give "PROP_POSITION=position PROP_ROTATION=rotation".
    std::string expected;
    std::string names = "local names = {";
    for (const auto& constant : constants)
    {
        expected += std::string(expected.empty() ? "" : " ") + constant[0] + "=" + constant[1];
        names += std::string("'") + constant[0] + "',";
    }
    // The comma left after the last name is allowed in a Lua table.
    names += "} ";
    // ipairs follows the list, so both texts have the same order and can be compared whole. A
    // missing constant would appear as name=nil. An extra one would go unseen here, which is why
    // the values are counted afterwards.
    EXPECT_EQ(expected, Run(names + "local out = {} "
                                    "for _, name in ipairs(names) do "
                                    "out[#out + 1] = name .. '=' .. tostring(gui[name]) end "
                                    "return table.concat(out, ' ')"));
    // Nothing else in the table is a value; PROP values are strings, the rest numbers.
    EXPECT_EQ(std::to_string(sizeof(constants) / sizeof(constants[0])) + " 10",
              Run("local values, strings = 0, 0 for _, v in pairs(gui) do "
                  "if type(v) ~= 'function' then values = values + 1 end "
                  "if type(v) == 'string' then strings = strings + 1 end end return values .. ' ' .. strings"));
}
