/*
 * Checks a scene through its public calls and, where those show too little, through its own
 * tables: the default layout and layer, resolution changes, script instances, node handles,
 * capacities and dynamic textures. The fixture supplies m_Scene, m_Context and the Lua state L,
 * and a test that needs its own limits or callbacks makes further scenes from SceneParams().
 * Refusals are judged by result code and often by exact log text, so a LogCapture has to exist
 * before the call that logs. The script instance is state shared through L, which is why tests
 * that set it put nil back.
 */
#include <string.h>

#include <vector>

#include <qvlib/image.h>

#include "gui_test_util.h"

using namespace gui_test;

// Adds nothing to GuiTest; it gives the tests below their own suite name.
class SceneTest : public GuiTest
{
};

TEST_F(SceneTest, new_scene_starts_with_the_default_layout_and_layer)
{
    // One id serves both the default layout and the default layer, so the same constant is
    // compared with the layout list, the current layout and the layer table.
    const qvHashId empty = qvHashString64("");
    EXPECT_EQ(1u, qvGui::GetLayoutCount(m_Scene));
    qvHashId id = 1;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::GetLayoutId(m_Scene, 0, &id));
    EXPECT_EQ(empty, id);
    // Index 1 equals the layout count, the first index past the end, so this tests the exact
    // bound.
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::GetLayoutId(m_Scene, 1, &id));
    EXPECT_EQ(empty, qvGui::GetLayout(m_Scene));
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, m_Scene->m_Layers.Get(empty));
    EXPECT_EQ(0u, *m_Scene->m_Layers.Get(empty));
    EXPECT_NE(0u, qvGui::GetSceneSerial(m_Scene));
}

// Scenes in the order their callbacks ran. It is a global because the callback has no user data
// argument to carry a destination.
static std::vector<qvGui::HScene> g_Resized;

static void RecordResize(qvGui::HScene scene, uint32_t width, uint32_t height)
{
    EXPECT_EQ(1024u, width);
    EXPECT_EQ(768u, height);
    g_Resized.push_back(scene);
}

TEST_F(SceneTest, physical_resolution_reaches_every_scene_in_list_order)
{
    qvGui::NewSceneParams params = SceneParams();
    params.m_OnWindowResizeCallback = RecordResize;
    // With the fixture's scene gone, the list compared below concerns just the three scenes made
    // here.
    DeleteScene(m_Scene);
    std::vector<qvGui::HScene> scenes = {NewScene(params), NewScene(params), NewScene(params)};
    // Zeroed by hand, so the 1 expected later has to come from SetPhysicalResolution and not from
    // creating the scene.
    for (qvGui::HScene scene : scenes)
        scene->m_ResChanged = 0;
    // Drops whatever was recorded while the scenes were being created.
    g_Resized.clear();

    qvGui::SetPhysicalResolution(m_Context, 1024, 768);

    // Comparing whole vectors checks the number of calls as well as their order: three entries, in
    // creation order.
    EXPECT_EQ(scenes, g_Resized);
    for (qvGui::HScene scene : scenes)
        EXPECT_EQ(1u, scene->m_ResChanged);
    uint32_t width = 0, height = 0;
    // Asked through the middle scene, although the size was set on the context.
    qvGui::GetPhysicalResolution(scenes[1], &width, &height);
    EXPECT_EQ(1024u, width);
    EXPECT_EQ(768u, height);
}

TEST_F(SceneTest, scene_serials_differ_and_references_are_given_back)
{
    // A baseline is needed because the fixture's own scene already exists when the count is taken.
    int references = qvScript::GetLuaRefCount();
    qvGui::HScene a = NewScene(SceneParams());
    qvGui::HScene b = NewScene(SceneParams());
    EXPECT_NE(qvGui::GetSceneSerial(a), qvGui::GetSceneSerial(b));
    // Two scenes add six references, which is three a scene. A scene that starts holding one more
    // Lua reference changes this number.
    EXPECT_EQ(references + 6, qvScript::GetLuaRefCount());
    DeleteScene(a);
    DeleteScene(b);
    EXPECT_EQ(references, qvScript::GetLuaRefCount());
}

// Runs a chunk with the scene as its first argument and returns its string result.
static std::string RunWithScene(lua_State* L, qvGui::HScene scene, const char* code)
{
    EXPECT_EQ(0, luaL_loadstring(L, code));
    // The instance goes on the stack above the chunk, so the chunk receives it as its vararg.
    lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
    // A failed call gives a marker text, so the caller's comparison fails with a readable value.
    if (qvScript::PCall(L, 1, 1) != 0)
        return "<error>";
    // Copied into a std::string before the pop, since Lua guarantees the pointer only while the
    // value is on the stack. lua_isstring also accepts numbers, so a numeric result comes back as
    // text.
    std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
    lua_pop(L, 1);
    return result;
}

TEST_F(SceneTest, scenes_keep_their_instance_protocol_when_the_module_is_registered_again)
{
    qvGui::HScene before = m_Scene;
    EXPECT_EQ("5", RunWithScene(L, before, "local s = ...; s.value = 5; return tostring(s.value)"));
    // Registers the module a second time in the same state. The scene in before was made under the
    // first registration, the one in after under the second, and both must behave alike.
    EXPECT_EQ(L, qvGui::InitializeScript(m_ScriptContext));
    qvGui::HScene after = NewScene(SceneParams());

    for (qvGui::HScene scene : {before, after})
    {
        // Writes and then reads one field, which exercises both directions of field access on the
        // instance.
        EXPECT_EQ("ok", RunWithScene(L, scene, "local s = ...; s.other = 'ok'; return s.other"));
        char expected[64];
        // The text contains the scene's address, so the expected value has to be built at run
        // time.
        snprintf(expected, sizeof(expected), "GuiScript: %p", (void*)scene);
        EXPECT_EQ(expected, RunWithScene(L, scene, "return tostring((...))"));

        // IsInstanceValid takes no scene; it judges whatever instance is current, so this one is
        // made current first.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        qvScript::SetInstance(L);
        EXPECT_TRUE(qvScript::IsInstanceValid(L));
        // Nil clears the current instance, so neither the next pass nor the code after the loop
        // inherits this one.
        lua_pushnil(L);
        qvScript::SetInstance(L);
    }
    // Fields live in each scene's own table.
    EXPECT_EQ("5", RunWithScene(L, before, "return tostring((...).value)"));
    // The value 5 was stored through the other scene, so a shared table would show up here as 5.
    EXPECT_EQ("nil", RunWithScene(L, after, "return tostring((...).value)"));
    EXPECT_EQ("table", RunWithScene(L, after, "return type(gui)"));
    // Pins the numbers behind the names: EASING_IN is 5, EASING_NONE 0 and CLIPPING_MODE_STENCIL
    // 2.
    EXPECT_EQ("5 0 2", RunWithScene(L, after, "return gui.EASING_IN .. ' ' .. gui.EASING_NONE .. ' ' .. "
                                              "gui.CLIPPING_MODE_STENCIL"));
}

TEST_F(SceneTest, a_deleted_scene_kept_by_a_script_answers_invalid_and_reads_nil)
{
    qvGui::HScene scene = NewScene(SceneParams());
    // The global keeps the instance reachable from Lua after the scene is deleted; without it the
    // collector could take the object before the checks below.
    lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
    lua_setglobal(L, "kept");
    DeleteScene(scene);

    ASSERT_EQ(0, luaL_loadstring(L, "return tostring(kept.value)"));
    ASSERT_EQ(0, qvScript::PCall(L, 0, 1));
    EXPECT_STREQ("nil", lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_getglobal(L, "kept");
    qvScript::SetInstance(L);
    EXPECT_FALSE(qvScript::IsInstanceValid(L));
    lua_pushnil(L);
    qvScript::SetInstance(L);
    // Placed before the write because, unlike the read above, assigning a field of a deleted
    // scene's instance is an error.
    qvTest::LogCapture log;
    ASSERT_EQ(0, luaL_loadstring(L, "kept.value = 1"));
    EXPECT_NE(0, qvScript::PCall(L, 0, 0));
    // Drops the last reference the test made, so the dead instance can be collected.
    lua_pushnil(L);
    lua_setglobal(L, "kept");
}

TEST_F(SceneTest, node_versions_run_from_1_to_0xfffe_and_round_again)
{
    uint32_t expected = 1;
    // Makes 65536 rounds. Round 0 gives version 1, round 65533 gives 0xfffe, round 65534 starts
    // again at 1 and round 65535 gives 2, so the wrap and the step after it are both seen.
    for (uint32_t i = 0; i < 0xfffe + 2; ++i)
    {
        qvGui::HNode node = NewBox();
        ASSERT_NE(0u, node);
        // A handle carries its version in the upper 16 bits and its slot in the lower 16. Version
        // 0 in slot 0 would make the handle 0, which is what a failed creation returns, so
        // versions start at 1.
        uint32_t version = node >> 16;
        ASSERT_EQ(expected, version) << i;
        ASSERT_NE(0xffffu, version);
        // The node is deleted in the same round, so slot 0 is free again each time and just the
        // version moves.
        ASSERT_EQ(0u, node & 0xffff);
        qvGui::DeleteNode(m_Scene, node);
        expected = expected == 0xfffe ? 1 : expected + 1;
    }
    EXPECT_EQ(0u, qvGui::GetNodeCount(m_Scene));
}

TEST_F(SceneTest, a_full_node_pool_refuses_with_its_capacity)
{
    qvGui::NewSceneParams params = SceneParams();
    params.m_MaxNodes = 3;
    qvGui::HScene scene = NewScene(params);
    qvGui::HNode nodes[3];
    for (qvGui::HNode& node : nodes)
        node = NewBox(scene);
    // Starts once the pool is full, so the counts below cover just the two refused creations.
    qvTest::LogCapture log;
    EXPECT_EQ(0u, NewBox(scene));
    qvGui::HNode clone = 0;
    // Cloning needs a free slot too, and it fails with the same log text as creating; hence the
    // count of 2 on the next line.
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::CloneNode(scene, nodes[0], &clone));
    EXPECT_EQ(2u, log.Count("Could not create the node since the buffer is full (3)."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not create the node since the buffer is full (3)."));
    EXPECT_EQ(3u, qvGui::GetNodeCount(scene));
    // A freed middle slot is reused.
    qvGui::DeleteNode(scene, nodes[1]);
    qvGui::HNode again = NewBox(scene);
    // The lower 16 bits match because the slot is the same. The whole handle differs through its
    // version, and that is how the old handle is recognised as stale.
    EXPECT_EQ(nodes[1] & 0xffff, again & 0xffff);
    EXPECT_NE(nodes[1], again);
    EXPECT_FALSE(qvGui::IsNodeValid(scene, nodes[1]));
}

TEST_F(SceneTest, tables_refuse_when_full_with_their_texts)
{
    qvGui::NewSceneParams params = SceneParams();
    params.m_MaxLayers = 2;
    params.m_MaxTextures = 1;
    params.m_MaxFonts = 1;
    params.m_MaxParticlefxs = 1;
    qvGui::HScene scene = NewScene(params);
    qvTest::LogCapture log;

    // The default layer takes one of the two places.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(scene, "front"));
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::AddLayer(scene, "back"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Max number of layers exhausted (max 2 total)"));
    // Layouts hold only the default one until AllocateLayouts.
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::AddLayout(scene, "landscape"));
    EXPECT_TRUE(
        log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not add layout to scene since the buffer is full (1)."));
    qvGui::AllocateLayouts(scene, 4, 1);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddLayout(scene, "landscape"));
    // The default layout holds index 0, so the first one added gets 1.
    EXPECT_EQ(1u, qvGui::GetLayoutIndex(scene, qvHashString64("landscape")));
    // An unknown id answers 0 as well, the same index as the default layout, so the return value
    // alone cannot tell the two apart and the log line is checked too.
    EXPECT_EQ(0u, qvGui::GetLayoutIndex(scene, qvHashString64("portrait")));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not get index for layout '<unknown>'"));

    // Just the addresses of these integers matter: they act as resource pointers that can be told
    // apart.
    int a = 0, b = 0, c = 0;
    qvGui::HNode node = NewBox(scene);
    const qvGui::NodeTextureType kind = qvGui::NODE_TEXTURE_TYPE_TEXTURE;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(scene, qvHashString64("atlas"), &a, kind, 8, 8));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(scene, node, "atlas"));
    EXPECT_EQ(&a, qvGui::GetNodeTexture(scene, node, 0));
    // A present id is replaced even in a full table; a new one is refused.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(scene, qvHashString64("atlas"), &b, kind, 8, 8));
    // The node was not given the texture again, so replacing a table entry reaches nodes that
    // already use its id.
    EXPECT_EQ(&b, qvGui::GetNodeTexture(scene, node, 0));
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::AddTexture(scene, qvHashString64("other"), &c, kind, 8, 8));

    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddFont(scene, qvHashString64("big"), &a, 11));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddFont(scene, qvHashString64("big"), &b, 12));
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::AddFont(scene, qvHashString64("small"), &c, 13));
    // 12 came with the second AddFont, so replacing a font replaces its path as well.
    EXPECT_EQ(12u, qvGui::GetFontPath(scene, qvHashString64("big")));
    // The first font stays the default.
    EXPECT_EQ(&a, scene->m_DefaultFont);

    // Follows the rule of textures and fonts: in a full table a known id is replaced and a new one
    // refused.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddParticlefx(scene, "fx", &a));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddParticlefx(scene, "fx", &b));
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::AddParticlefx(scene, "other", &c));
}

TEST_F(SceneTest, font_paths_grow_past_the_font_capacity)
{
    int fonts[20];
    for (int i = 0; i < 20; ++i)
        qvGui::AddFontPath(m_Scene, &fonts[i], 100 + i);
    // Paths are looked up by the font pointer's address. Entry i holds 100 + i, so an entry lost
    // or mixed up while the table grows shows as a wrong number.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(100u + i, *m_Scene->m_FontPaths.Get((uintptr_t)&fonts[i]));
    qvTest::LogCapture log;
    qvGui::TextMetrics metrics;
    // Preset to a nonzero width, so the zero expected after the failed lookup has to be written by
    // GetTextMetrics.
    metrics.m_Width = 5.0f;
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND,
              qvGui::GetTextMetrics(m_Scene, "text", "missing", 0.0f, false, 1.0f, 0.0f, &metrics));
    EXPECT_EQ(0.0f, metrics.m_Width);
}

// Dynamic textures ---------------------------------------------------------------------------------

struct DynamicCase
{
    const char* m_Name;
    uint32_t m_Width;
    uint32_t m_Height;
    // A plain integer rather than the image type, so a case can pass a value that names no known
    // type.
    uint32_t m_Type;
    uint32_t m_Bytes;
    qvGui::Result m_Result;
    // Null when the case should succeed; otherwise the exact error line to expect.
    const char* m_Error;
};

TEST_F(SceneTest, dynamic_texture_sizes_are_checked_in_64_bits)
{
    // The expected size is width times height times bytes per pixel: 2 x 2 x 3, 3 x 1 x 4 and 4 x
    // 3 x 1 all give 12. A product too large even for 64 bits is reported as the largest 64-bit
    // value, and a size of zero is refused although zero bytes match it.
    static const DynamicCase CASES[] = {
        {"rgb 2x2", 2, 2, qvImage::TYPE_RGB, 12, qvGui::RESULT_OK, 0},
        {"rgba 3x1", 3, 1, qvImage::TYPE_RGBA, 12, qvGui::RESULT_OK, 0},
        {"luminance 4x3", 4, 3, qvImage::TYPE_LUMINANCE, 12, qvGui::RESULT_OK, 0},
        {"one byte short", 2, 2, qvImage::TYPE_RGB, 11, qvGui::RESULT_INVAL_ERROR,
         "Invalid image buffer size. Expected 12, got 11"},
        // -2 x -2 wraps to 4 in 32 bits: 12 bytes would match.
        {"minus two squared", 0xfffffffe, 0xfffffffe, qvImage::TYPE_RGB, 12, qvGui::RESULT_INVAL_ERROR,
         "Invalid image buffer size. Expected 18446744073709551615, got 12"},
        // 65536 x 65536 x 4 wraps to 0 in 32 bits.
        {"65536 squared", 65536, 65536, qvImage::TYPE_RGBA, 0, qvGui::RESULT_INVAL_ERROR,
         "Invalid image buffer size. Expected 17179869184, got 0"},
        {"no width", 0, 4, qvImage::TYPE_RGBA, 0, qvGui::RESULT_INVAL_ERROR,
         "Invalid image buffer size. Expected 0, got 0"},
        {"no height", 4, 0, qvImage::TYPE_RGB, 0, qvGui::RESULT_INVAL_ERROR,
         "Invalid image buffer size. Expected 0, got 0"},
        {"unknown type", 1, 1, 7, 0, qvGui::RESULT_INVAL_ERROR, "Invalid image buffer size. Expected 0, got 0"},
    };
    // Sixteen bytes cover the accepted cases, which read 12. The huge cases must be refused before
    // a pixel is read.
    uint8_t pixels[16] = {0};
    uint32_t index = 0;
    for (const DynamicCase& c : CASES)
    {
        qvTest::LogCapture log;
        // A separate id for each case keeps the entries of accepted cases from clashing with later
        // ones.
        qvHashId id = 1000 + index++;
        EXPECT_EQ(c.m_Result, qvGui::NewDynamicTexture(m_Scene, id, c.m_Width, c.m_Height, c.m_Type, false, pixels,
                                                       c.m_Bytes))
            << c.m_Name;
        if (c.m_Error)
        {
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << c.m_Name << ": " << log.All();
            EXPECT_EQ(nullptr, m_Scene->m_DynamicTextures.Get(id)) << c.m_Name;
            // The same sizes are refused by SetDynamicTextureData too, leaving the entry alone.
            ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(m_Scene, id, 1, 1, qvImage::TYPE_LUMINANCE, false,
                                                                 pixels, 1));
            EXPECT_EQ(qvGui::RESULT_INVAL_ERROR, qvGui::SetDynamicTextureData(m_Scene, id, c.m_Width, c.m_Height,
                                                                              c.m_Type, false, pixels, c.m_Bytes))
                << c.m_Name;
            EXPECT_EQ(1u, m_Scene->m_DynamicTextures.Get(id)->m_Width);
        }
    }
}

TEST_F(SceneTest, dynamic_textures_follow_their_lifecycle)
{
    const qvHashId id = qvHashString64("canvas");
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    qvTest::LogCapture log;
    uint32_t width, height, type;
    const void* buffer;

    // An id that was not created answers RESULT_RESOURCE_NOT_FOUND. Further down, an id that was
    // deleted answers RESULT_INVAL_ERROR.
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND,
              qvGui::SetDynamicTextureData(m_Scene, id, 2, 2, qvImage::TYPE_RGB, false, rgb, 12));
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::DeleteDynamicTexture(m_Scene, id));
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND,
              qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));

    // Flipped: the first row lands last.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(m_Scene, id, 2, 2, qvImage::TYPE_RGB, true, rgb, 12));
    EXPECT_EQ(qvGui::RESULT_TEXTURE_ALREADY_EXISTS,
              qvGui::NewDynamicTexture(m_Scene, id, 2, 2, qvImage::TYPE_RGB, false, rgb, 12));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    // A row is 2 pixels of 3 bytes, so bytes 7 to 12 move ahead of 1 to 6 while the order inside a
    // row stays. It also shows that the refused second creation, which was not flipped, left the
    // first pixels alone.
    const uint8_t flipped[12] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, memcmp(flipped, buffer, 12));

    // Setting data may change size and type: 3 x 1 x 4 is again 12 bytes, so the same source array
    // fits.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetDynamicTextureData(m_Scene, id, 3, 1, qvImage::TYPE_RGBA, false, rgb, 12));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    EXPECT_EQ(3u, width);
    EXPECT_EQ(1u, height);
    EXPECT_EQ((uint32_t)qvImage::TYPE_RGBA, type);
    EXPECT_EQ(0, memcmp(rgb, buffer, 12));

    // A node sized from the texture.
    qvGui::HNode node = NewBox();
    qvGui::SetNodeSizeMode(m_Scene, node, qvGui::SIZE_MODE_AUTO);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, node, id));
    EXPECT_EQ(3.0f, qvGui::GetNodeSize(m_Scene, node).x);
    qvGui::NodeTextureType kind;
    // Null here does not mean that the node lacks a texture; the kind tells that it has a dynamic
    // one.
    EXPECT_EQ(nullptr, qvGui::GetNodeTexture(m_Scene, node, &kind));
    EXPECT_EQ(qvGui::NODE_TEXTURE_TYPE_DYNAMIC, kind);

    // Deleting marks the entry and leaves it in the table, which is why the calls that follow
    // report a deleted texture rather than a missing one.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DeleteDynamicTexture(m_Scene, id));
    EXPECT_EQ(qvGui::RESULT_INVAL_ERROR,
              qvGui::SetDynamicTextureData(m_Scene, id, 2, 2, qvImage::TYPE_RGB, false, rgb, 12));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Can't set texture data for deleted texture"));
    EXPECT_EQ(qvGui::RESULT_INVAL_ERROR, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Can't get texture data for deleted texture"));

    // Made again before the render: the new pixels, size and type are the ones kept.
    const uint8_t grey[2] = {200, 100};
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(m_Scene, id, 1, 2, qvImage::TYPE_LUMINANCE, false, grey, 2));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::GetDynamicTextureData(m_Scene, id, &width, &height, &type, &buffer));
    EXPECT_EQ(1u, width);
    EXPECT_EQ(2u, height);
    EXPECT_EQ((uint32_t)qvImage::TYPE_LUMINANCE, type);
    EXPECT_EQ(0, memcmp(grey, buffer, 2));
    // Creating the id again has to clear the mark, or the new pixels would still count as deleted.
    EXPECT_EQ(0u, m_Scene->m_DynamicTextures.Get(id)->m_Deleted);
}

TEST_F(SceneTest, a_full_dynamic_texture_table_refuses)
{
    qvGui::NewSceneParams params = SceneParams();
    // The limit for ordinary textures bounds the dynamic ones too.
    params.m_MaxTextures = 2;
    qvGui::HScene scene = NewScene(params);
    uint8_t pixel = 0;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(scene, 1, 1, 1, qvImage::TYPE_LUMINANCE, false, &pixel, 1));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(scene, 2, 1, 1, qvImage::TYPE_LUMINANCE, false, &pixel, 1));
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES,
              qvGui::NewDynamicTexture(scene, 3, 1, 1, qvImage::TYPE_LUMINANCE, false, &pixel, 1));
}

TEST_F(SceneTest, flipped_rows_are_reversed_or_the_size_refused)
{
    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[6] = {0};
    // Three rows of two bytes: the outer rows change places and the middle one, 3 and 4, stays.
    ASSERT_TRUE(qvGui::FlipImageRows(2, 3, source, 6, qvImage::TYPE_LUMINANCE, out));
    const uint8_t expected[6] = {5, 6, 3, 4, 1, 2};
    EXPECT_EQ(0, memcmp(expected, out, 6));
    qvTest::LogCapture log;
    EXPECT_FALSE(qvGui::FlipImageRows(2, 3, source, 5, qvImage::TYPE_LUMINANCE, out));
    // 0x80000000 x 2 x 4 is 17179869184, which wraps to 0 in 32 bits and would then match the size
    // of 0 passed here.
    EXPECT_FALSE(qvGui::FlipImageRows(0x80000000u, 2, source, 0, qvImage::TYPE_RGBA, out));
    EXPECT_EQ(2u, log.Count("Invalid data size when flipping image buffer."));
}
