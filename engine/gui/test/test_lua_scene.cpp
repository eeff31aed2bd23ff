// The gui functions on the scene as a whole: dynamic textures, text metrics, screen positions and
// picking, size, layout, render order and the on-screen keyboard, run by gui scripts.

#include <float.h>
#include <stdio.h>

#include <hidtest/fake_window_layer.h>

#include "gui_model_scene.h"
#include "gui_texture_model_reference.h"
#include "gui_lua_test_util.h"

using namespace gui_test;

namespace
{
    // What the text-metrics callback was last asked, and what it answers.
    struct MetricsCall
    {
        const void* m_Font;
        // Held as a string of its own, so it can still be compared after the callback has returned
        // and the caller's text may be gone.
        std::string m_Text;
        float m_Width;
        bool m_LineBreak;
        float m_Leading;
        float m_Tracking;
    };
    // The callback is a plain function, so what it saw has to go through a global. Each call
    // overwrites the one before, and the checks see the last call only.
    MetricsCall g_Metrics;

    void RecordMetrics(const void* font, const char* text, float width, bool line_break, float leading, float tracking,
                       qvGui::TextMetrics* metrics)
    {
        // The whole record is replaced, so no field is left over from an earlier call. The answer
        // below uses four different numbers, which makes a mix-up of two fields visible in the
        // script's table.
        g_Metrics = {font, text, width, line_break, leading, tracking};
        *metrics = {1.0f, 2.0f, 3.0f, 4.0f};
    }

    // Turns a result such as "1, 2.5, -3" into its three numbers. Reading stops at the first text
    // that is not a number, so an error message gives an empty list, which the callers catch by
    // checking the size.
    std::vector<float> Numbers(const std::string& text)
    {
        std::vector<float> numbers;
        const char* p = text.c_str();
        char* end = 0;
        // strtof leaves end at the start position when it finds no number, and that ends the loop,
        // also at the end of the string.
        for (float v = strtof(p, &end); end != p; v = strtof(p, &end))
        {
            numbers.push_back(v);
            p = end;
            while (*p == ',' || *p == ' ')
                ++p;
        }
        return numbers;
    }

    // Within a float32 computation's reach of the float64 model, as the transform suite has it.
    bool Near(float expected, float actual)
    {
        // The allowed error grows with the value: 0.002 near zero, and 0.002 + 0.1 = 0.102 at 500.
        // A NaN result fails, because the comparison is then false.
        return fabsf(expected - actual) <= 2e-3f + 2e-4f * fabsf(expected);
    }

    std::string Vector3(const float* v)
    {
        char text[128];
        // Nine significant digits are enough for a float to come back unchanged after being
        // written as text and read again, so the script works with exactly the model's point.
        snprintf(text, sizeof(text), "vmath.vector3(%.9g, %.9g, %.9g)", v[0], v[1], v[2]);
        return text;
    }
}

TEST_F(LuaTest, dynamic_textures_answer_with_their_results)
{
    qvGui::NewSceneParams params = SceneParams();
    // Two textures fill the scene, so the third creation, 'c', must fail with -4.
    params.m_MaxTextures = 2;
    qvGui::HScene scene = NewScene(params);
    qvGui::HScript script = NewScript(scene);
    // The cases share one scene and depend on their order. A 2 by 2 rgb image needs 2 * 2 * 3 = 12
    // bytes, so 11 are refused with -7. For -2 by -2 the same product comes out as 12 and matches
    // the data, yet it is refused as well. The hash of 'a' names the texture that already exists,
    // which gives -6. A failed creation returns its code, whereas an unknown format or a wrong
    // argument type raises an error. New data may change size and format, as 'a' does.
    const LuaCase cases[] = {
        {"return gui.new_texture('a', 2, 2, 'rgb', string.rep('x', 12))", "true, nil"},
        {"return gui.new_texture('b', 2, 2, 'rgb', string.rep('x', 11))", "false, -7"},
        {"return gui.new_texture('b', -2, -2, 'rgb', string.rep('x', 12))", "false, -7"},
        {"return gui.new_texture(hash('a'), 2, 2, 'rgb', string.rep('x', 12))", "false, -6"},
        {"return gui.new_texture('b', 1, 1, 'l', 'x', true)", "true, nil"},
        {"return gui.new_texture('c', 1, 1, 'rgba', 'xxxx')", "false, -4"},
        {"gui.new_texture('c', 1, 1, 'bgra', 'xxxx')", "error: unsupported texture format 'bgra'"},
        {"gui.new_texture('c', 1, 1, 'l', 'x', 1)",
         "error: bad argument #6 to 'new_texture' (boolean expected, got number)"},
        {"gui.new_texture('c', 1, 1, 'l', 5)", "error: bad argument #5 to 'new_texture' (string expected, got number)"},
        {"return gui.set_texture_data('a', 1, 1, 'rgba', 'xxxx')", "true"},
        {"return gui.set_texture_data('missing', 1, 1, 'rgba', 'xxxx')", "false"},
        {"return gui.set_texture_data('a', 1, 1, 'rgba', 'xxx')", "false"},
        {"gui.delete_texture('a') return gui.set_texture_data('a', 1, 1, 'rgba', 'xxxx')", "false"},
        {"gui.delete_texture('missing')", "error: failed to delete texture 'missing' (result = -5)"},
    };
    qvTest::LogCapture log;
    RunCases(scene, script, "", cases, sizeof(cases) / sizeof(cases[0]));
    // set_texture_data tells the script only false; the result code is found in the log alone.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Failed to set texture data (-5)"));
    EXPECT_EQ(2u, log.Count("Failed to set texture data (-7)"));
}

TEST_F(LuaTest, texture_rows_are_stored_last_first_unless_the_script_says_otherwise)
{
    using namespace gui_texture_model;
    // Pushed with its length, because pixel bytes may be zero and would otherwise end the string
    // early. As a global it can be used by both scripts below.
    lua_pushlstring(L, (const char*)PIXELS, sizeof(PIXELS));
    lua_setglobal(L, "pixels");
    // Returns a copy of the texture's bytes, so the result does not depend on the buffer that a
    // later set_texture_data may replace.
    auto stored = [&](const char* id) {
        uint32_t width = 0, height = 0, type = 0;
        const void* buffer = 0;
        // An EXPECT, because ASSERT leaves the function without a value and cannot be used in a
        // lambda that returns one.
        EXPECT_EQ(qvGui::RESULT_OK, qvGui::GetDynamicTextureData(m_Scene, qvHashString64(id), &width, &height, &type,
                                                                 &buffer));
        EXPECT_EQ(WIDTH, width);
        EXPECT_EQ(HEIGHT, height);
        return std::vector<uint8_t>((const uint8_t*)buffer, (const uint8_t*)buffer + sizeof(PIXELS));
    };
    const std::vector<uint8_t> flipped(FLIPPED, FLIPPED + sizeof(FLIPPED));
    const std::vector<uint8_t> kept(PIXELS, PIXELS + sizeof(PIXELS));
    EXPECT_EQ("true, nil, true, nil", Run("local a, b = gui.new_texture('flipped', 3, 4, 'rgb', pixels) "
                                          "local c, d = gui.new_texture('kept', 3, 4, 'rgb', pixels, true) "
                                          "return a, b, c, d"));
    // The first texture was made without the last argument and the second with true, so leaving it
    // out means that the rows are turned over.
    EXPECT_EQ(flipped, stored("flipped"));
    EXPECT_EQ(kept, stored("kept"));
    EXPECT_EQ("true, true", Run("return gui.set_texture_data('flipped', 3, 4, 'rgb', pixels, true), "
                                "gui.set_texture_data('kept', 3, 4, 'rgb', pixels, false)"));
    // The second round passes the opposite choice for each texture, so the two contents change
    // places. The row order thus belongs to the single call and is not remembered from creation.
    // An explicit false acts like a missing argument.
    EXPECT_EQ(kept, stored("flipped"));
    EXPECT_EQ(flipped, stored("kept"));
}

TEST_F(LuaTest, text_metrics_measure_with_the_scene_font)
{
    static int font;
    m_Context->m_GetTextMetricsCallback = RecordMetrics;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddFont(m_Scene, qvHashString64("main"), &font, qvHashString64("/main.fontc")));
    const char* fields = "local count = 0 for _ in pairs(t) do count = count + 1 end "
                         "return count, t.width, t.height, t.max_ascent, t.max_descent";

    // The leading 4 is the number of fields in the table, which rules out extra ones; the other
    // four are the callback's answers.
    EXPECT_EQ("4, 1, 2, 3, 4", Run(std::string("local t = gui.get_text_metrics('main', 'Hi') ") + fields));
    EXPECT_EQ(&font, g_Metrics.m_Font);
    EXPECT_EQ("Hi", g_Metrics.m_Text);
    // Given only a font and a text, the call asks for the largest finite float as width, no line
    // breaks, a leading of 1 and a tracking of 0. The literal and FLT_MAX are the same float.
    EXPECT_EQ(3.4028235e38f, g_Metrics.m_Width);
    EXPECT_EQ(FLT_MAX, g_Metrics.m_Width);
    EXPECT_FALSE(g_Metrics.m_LineBreak);
    EXPECT_EQ(1.0f, g_Metrics.m_Leading);
    EXPECT_EQ(0.0f, g_Metrics.m_Tracking);

    EXPECT_EQ("4, 1, 2, 3, 4", Run(std::string("local t = gui.get_text_metrics(hash('main'), '', 100, true, 2, 0.5) ") +
                                   fields));
    // An empty text still reaches the callback; otherwise the 'Hi' of the first call would be
    // found here.
    EXPECT_EQ("", g_Metrics.m_Text);
    EXPECT_EQ(100.0f, g_Metrics.m_Width);
    EXPECT_TRUE(g_Metrics.m_LineBreak);
    EXPECT_EQ(2.0f, g_Metrics.m_Leading);
    EXPECT_EQ(0.5f, g_Metrics.m_Tracking);
    // The font is passed as a string, but the message still reads '<unknown>', unlike the one from
    // set_font, which quotes the name.
    EXPECT_EQ("error: Font '<unknown>' is not specified in scene", Run("gui.get_text_metrics('missing', 'Hi')"));

    // A node's own font, text, width, line break, leading and tracking.
    EXPECT_EQ("4, 1, 2, 3, 4",
              Run(std::string("local n = gui.new_text_node(vmath.vector3(), 'Hello') gui.set_font(n, 'main') "
                              "gui.set_size(n, vmath.vector3(123, 1, 1)) gui.set_line_break(n, true) "
                              "gui.set_leading(n, 1.5) gui.set_tracking(n, 0.25) "
                              "local t = gui.get_text_metrics_from_node(n) ") +
                  fields));
    // The values set on the node differ from those of the call before, so a record left over from
    // it would not pass.
    EXPECT_EQ(&font, g_Metrics.m_Font);
    EXPECT_EQ("Hello", g_Metrics.m_Text);
    // The width comes from the x of the node's size, which the script set to 123.
    EXPECT_EQ(123.0f, g_Metrics.m_Width);
    EXPECT_TRUE(g_Metrics.m_LineBreak);
    EXPECT_EQ(1.5f, g_Metrics.m_Leading);
    EXPECT_EQ(0.25f, g_Metrics.m_Tracking);
}

// The numpy model's first random tree, read through the module.
TEST_F(LuaTest, screen_positions_and_picks_agree_with_the_model)
{
    // The model's tables are shared by its scenes. Each scene has its own stretch of nodes and
    // picks, given by a first index and a count, and this test uses the first scene.
    const gui_model::TransformScene& s = gui_model::TRANSFORM_SCENES[0];
    qvGui::SetPhysicalResolution(m_Context, s.m_PhysicalWidth, s.m_PhysicalHeight);
    qvGui::SetDefaultResolution(m_Context, s.m_ProjectWidth, s.m_ProjectHeight);
    qvGui::NewSceneParams params = SceneParams();
    params.m_AdjustReference = (qvGui::AdjustReference)s.m_AdjustReference;
    qvGui::HScene scene = NewScene(params);
    qvGui::HScript script = NewScript(scene);
    qvGui::SetSceneResolution(scene, s.m_SceneWidth, s.m_SceneHeight);
    BuildModelNodes(scene, s, true);
    for (uint32_t i = 0; i < s.m_NodeCount; ++i)
    {
        const gui_model::TransformNode& m = gui_model::TRANSFORM_NODES[s.m_FirstNode + i];
        // BuildModelNodes must give the nodes the ids n0, n1 and so on, counted from the scene's
        // first node and not from the start of the table.
        std::string node = "gui.get_node('n" + std::to_string(i) + "')";
        std::vector<float> screen = Numbers(Run(scene, script, "local p = gui.get_screen_position(" + node +
                                                                   ") return p.x, p.y, p.z"));
        std::vector<float> local = Numbers(Run(scene, script, "local p = gui.screen_to_local(" + node + ", " +
                                                                  Vector3(m.m_ScreenPoint) + ") return p.x, p.y, p.z"));
        // If the script failed, Numbers returns an empty list, and stopping here keeps the loop
        // below from reading past its end.
        ASSERT_EQ(3u, screen.size());
        ASSERT_EQ(3u, local.size());
        for (int k = 0; k < 3; ++k)
        {
            // Elements 12 to 14 of the 4 by 4 matrix hold its translation, and that is what the
            // screen position has to equal.
            EXPECT_TRUE(Near(m.m_Transform0[12 + k], screen[k])) << "screen position, node " << i << " [" << k << "]";
            EXPECT_TRUE(Near(m.m_LocalPoint[k], local[k])) << "screen to local, node " << i << " [" << k << "]";
        }
    }
    // All picks go into a single return statement, so one run answers them in order as a list of
    // true and false that is compared as a whole.
    std::string picks = "return ";
    std::string expected;
    for (uint32_t i = 0; i < s.m_PickCount; ++i)
    {
        const gui_model::PickCase& p = gui_model::PICK_CASES[s.m_FirstPick + i];
        char call[128];
        snprintf(call, sizeof(call), "%sgui.pick_node(gui.get_node('n%u'), %.9g, %.9g)", i ? ", " : "", p.m_Node,
                 p.m_X, p.m_Y);
        picks += call;
        expected += std::string(i ? ", " : "") + (p.m_Hit ? "true" : "false");
    }
    EXPECT_EQ(expected, Run(scene, script, picks));

    // Placing a root node at a screen point puts its screen position there.
    const gui_model::TransformNode& root = gui_model::TRANSFORM_NODES[s.m_FirstNode];
    // The placing below is meant for a node without a parent, so the test stops if the model's
    // first node has one. It comes last because it moves n0 away from the place the model gives
    // it.
    ASSERT_EQ(-1, root.m_Parent);
    std::vector<float> placed = Numbers(Run(scene, script, "local n = gui.get_node('n0') gui.set_screen_position(n, " +
                                                               Vector3(root.m_ScreenPoint) +
                                                               ") local p = gui.get_screen_position(n) "
                                                               "return p.x, p.y, p.z"));
    ASSERT_EQ(3u, placed.size());
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(Near(root.m_ScreenPoint[k], placed[k])) << k << ": " << root.m_ScreenPoint[k] << " " << placed[k];
}

TEST_F(LuaTest, scene_size_layout_and_render_order)
{
    qvTest::LogCapture log;
    const LuaCase cases[] = {
        {"return gui.get_width(), gui.get_height(), gui.get_layout() == hash('')", "960, 640, true"},
        {"gui.set_render_order(15)", ""},
    };
    RunCases(cases);
    EXPECT_EQ(15u, qvGui::GetRenderOrder(m_Scene));
    // 15 is the highest order allowed and is set without a warning.
    EXPECT_EQ(0u, log.Lines().size());
    EXPECT_EQ("", Run("gui.set_render_order(20)"));
    // Still 15, which a limit and an ignored call would both give. The -3 below settles it: the
    // order drops to 0, so values out of range are moved to the nearest end.
    EXPECT_EQ(15u, qvGui::GetRenderOrder(m_Scene));
    EXPECT_EQ("", Run("gui.set_render_order(-3)"));
    EXPECT_EQ(0u, qvGui::GetRenderOrder(m_Scene));
    // One warning each for 20 and -3.
    EXPECT_EQ(2u, log.Count("Render must be in range [0,15]"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Render must be in range [0,15]"));
}

TEST_F(LuaTest, the_keyboard_goes_to_the_device_layer)
{
    // From here on a fake takes the place of the device layer and records the calls. The checks
    // are EXPECTs, so a failed one still lets the test go on to Uninstall.
    qvHIDTest::Install();
    qvTest::LogCapture log;
    const LuaCase cases[] = {
        {"gui.show_keyboard(7, true)", ""},
        {"gui.show_keyboard(gui.KEYBOARD_TYPE_EMAIL, false)", ""},
        {"gui.hide_keyboard()", ""},
        {"gui.reset_keyboard()", ""},
        {"gui.show_keyboard(1, 1)", "error: bad argument #2 to 'show_keyboard' (boolean expected, got number)"},
    };
    RunCases(cases);
    // Each row is one call: show or hide, the keyboard type, and the flag. The unknown type 7 is
    // passed on as 0 with a message in the log, and the email type arrives as 2. There are only
    // three rows, because the last show_keyboard raises its error over the number 1 before it
    // reaches the device layer.
    EXPECT_EQ(std::vector<std::vector<int32_t>>({{1, 0, 1}, {1, 2, 0}, {0, 0, 0}}),
              qvHIDTest::Fake().m_ShowKeyboardCalls);
    EXPECT_EQ(1, qvHIDTest::Fake().m_ResetKeyboardCount);
    EXPECT_TRUE(log.Contains("Unknown keyboard type 7"));
    qvHIDTest::Uninstall();
}
