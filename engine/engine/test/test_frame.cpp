// The frame step: the order in which a frame drives the subsystems, input from the device layer
// to the main collection, the quit check, and iconified windows.

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <glfw/glfw.h>
#include <hid/hid_window_layer.h>
#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/log_capture.h>

#include "null/window_null.h"
#include "null/window_null.h"
#include "engine_test_util.h"

using namespace qvEngineTest;

namespace
{
    // A window layer whose keys, pointer and typed text the test sets; its poll is traced.
    struct ScriptedInput
    {
        // Indexed by the key code the engine asks for, 0 to 511; true is held down.
        bool        m_Keys[512];
        int32_t     m_MouseX;
        int32_t     m_MouseY;
        // Typed during the next poll.
        std::string m_Text;
        // Null until the engine hands its callback over through ScriptedSetCharCallback; text
        // typed while it is null is dropped.
        GLFWcharfun m_CharCallback;
    };
    ScriptedInput g_Input;

    // Delivers the typed text from inside the poll and then clears it, so a text set once arrives
    // in one frame only, while keys stay down until the test releases them.
    void ScriptedPollEvents()
    {
        Events().push_back("hid.Poll");
        // The cast keeps a byte above 127 from reaching the callback as a negative character where
        // char is signed.
        for (char c : g_Input.m_Text)
            if (g_Input.m_CharCallback)
                g_Input.m_CharCallback((unsigned char)c, GLFW_PRESS);
        g_Input.m_Text.clear();
    }
    // A key outside the array reads as up instead of indexing past it.
    int32_t ScriptedGetKey(int32_t key) { return key >= 0 && key < 512 && g_Input.m_Keys[key] ? 1 : 0; }
    void ScriptedGetMousePos(int32_t* x, int32_t* y) { *x = g_Input.m_MouseX; *y = g_Input.m_MouseY; }
    int32_t ScriptedSetCharCallback(GLFWcharfun callback) { g_Input.m_CharCallback = callback; return 1; }

    // The engine's empty window layer with the keys, the pointer and the typed text replaced.
    qvHID::WindowLayer g_ScriptedWindowLayer;

    // Puts the scripted window layer in place before the test makes its engine, so that each
    // engine of these tests polls g_Input. Tests change g_Input between calls of Step, and the
    // next frame picks the change up.
    class Frame : public EngineTest
    {
    protected:
        void SetUp() override
        {
            EngineTest::SetUp();
            // Value initialisation zeroes the keys, the pointer and the callback, so nothing held
            // or registered in one test carries over to the next.
            g_Input = ScriptedInput();
            // Copied whole first and then overridden, so the functions not replaced below keep the
            // empty layer's behaviour.
            g_ScriptedWindowLayer = *qvEngine::NullLayer::GetWindowLayer();
            g_ScriptedWindowLayer.m_PollEvents = ScriptedPollEvents;
            g_ScriptedWindowLayer.m_GetKey = ScriptedGetKey;
            g_ScriptedWindowLayer.m_GetMousePos = ScriptedGetMousePos;
            g_ScriptedWindowLayer.m_SetCharCallback = ScriptedSetCharCallback;
            qvEngine::NullLayer::SetWindowLayer(&g_ScriptedWindowLayer);
        }

        void TearDown() override
        {
            // Done here and not in the test, so that it also happens when an ASSERT leaves the
            // test early; otherwise later tests would inherit the variable.
            unsetenv("QV_QUIT_ON_ESC");
            EngineTest::TearDown();
        }

        // The events of one frame.
        std::vector<std::string> Step(qvEngine::HEngine engine, int32_t* result = nullptr)
        {
            // Cleared before the update, so events from the engine's creation or an earlier frame
            // are not counted. The list is returned as a copy, which the next Step leaves alone.
            Events().clear();
            int32_t r = qvEngine::EngineUpdate(engine);
            if (result)
                *result = r;
            return Events();
        }
    };

    // Gives the first record with this id, or null if there is none. The pointer is into
    // InputRecords() and does not outlive a clear or a growth of that list.
    const qvGameObject::InputAction* FindRecord(qvHashId id)
    {
        for (const qvGameObject::InputAction& record : InputRecords())
            if (record.m_ActionId == id)
                return &record;
        return nullptr;
    }
}

TEST_F(Frame, a_frame_drives_the_subsystems_in_order)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    // The default render script clears the frame in its update.
    const std::vector<std::string> with_render_script = {
        "hid.Poll", "probe.Update", "extension.PreRender", "probe.Render", "graphics.BeginFrame", "graphics.Clear",
        "probe.PostUpdate", "extension.PostRender", "graphics.Flip",
    };
    EXPECT_EQ(Step(engine), with_render_script);
    // The second frame must repeat the first exactly, so no step belongs to the first frame alone.
    EXPECT_EQ(Step(engine), with_render_script);
    qvEngine::EngineDestroy(engine);

    // Without a render script the frame is cleared and the render list drawn in one pass.
    engine = CreateEngine({"--config=bootstrap.render=", GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    const std::vector<std::string> without_render_script = {
        "hid.Poll", "probe.Update", "extension.PreRender", "probe.Render", "graphics.BeginFrame", "graphics.Clear",
        "probe.PostUpdate", "extension.PostRender", "graphics.Flip",
    };
    EXPECT_EQ(Step(engine), without_render_script);
    qvEngine::EngineDestroy(engine);
}

TEST_F(Frame, input_reaches_the_focus_stack_with_text_last_and_in_project_coordinates)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    Step(engine);
    // With no key down, no text and the pointer at rest, a frame offers the probe no record.
    EXPECT_TRUE(InputRecords().empty());

    g_Input.m_Keys[32] = true;
    g_Input.m_Text = "a";
    std::vector<std::string> events = Step(engine);
    // Input goes to the focus stack before the update pass.
    auto input = std::find(events.begin(), events.end(), "probe.OnInput");
    ASSERT_NE(input, events.end());
    EXPECT_LT(input - events.begin(), std::find(events.begin(), events.end(), "probe.Update") - events.begin());
    // One record for the key and one for the text, in that order: typed text comes after the key
    // actions of the same frame.
    ASSERT_EQ(InputRecords().size(), 2u);
    EXPECT_EQ(InputRecords()[0].m_ActionId, qvHashString64("jump"));
    EXPECT_EQ(InputRecords()[1].m_ActionId, qvHashString64("type"));

    const qvGameObject::InputAction* jump = FindRecord(qvHashString64("jump"));
    EXPECT_TRUE(jump->m_Pressed);
    EXPECT_FALSE(jump->m_HasText);
    EXPECT_EQ(jump->m_Value, 1.0f);
    // Pixel (0, 0) of a window of the project's size (320 x 240): its centre, y up.
    EXPECT_TRUE(jump->m_PositionSet);
    // The scale is 320 / 320 = 1, so x = 0 + 0.5 and y = 240 - 0.5. The screen position takes no
    // half pixel: 0 and 240 - 0.
    EXPECT_FLOAT_EQ(jump->m_X, 0.5f);
    EXPECT_FLOAT_EQ(jump->m_Y, 239.5f);
    EXPECT_FLOAT_EQ(jump->m_ScreenX, 0.0f);
    EXPECT_FLOAT_EQ(jump->m_ScreenY, 240.0f);
    const qvGameObject::InputAction* type = FindRecord(qvHashString64("type"));
    EXPECT_TRUE(type->m_HasText);
    EXPECT_EQ(std::string(type->m_Text, type->m_TextCount), "a");

    // A window twice the project's size halves the scale; movement is flipped to y up.
    ResizeWindow(640, 480);
    // Records pile up over frames and FindRecord takes the first match, so the earlier ones have
    // to go.
    InputRecords().clear();
    g_Input.m_MouseX = 2;
    g_Input.m_MouseY = 4;
    Step(engine);
    // Pointer movement is offered as a record whose action id is 0.
    const qvGameObject::InputAction* pointer = FindRecord(0);
    ASSERT_NE(pointer, nullptr);
    // The scale is now 320 / 640 = 0.5: x = (2 + 0.5) * 0.5 = 1.25 and y = 240 - (4 + 0.5) * 0.5 =
    // 237.75. The pointer moved from (0, 0) by (2, 4), which gives (1, -2) in project units.
    EXPECT_FLOAT_EQ(pointer->m_X, 1.25f);
    EXPECT_FLOAT_EQ(pointer->m_Y, 240.0f - 2.25f);
    EXPECT_FLOAT_EQ(pointer->m_DX, 1.0f);
    EXPECT_FLOAT_EQ(pointer->m_DY, -2.0f);
    // Screen values stay in window pixels with y up: 480 - 4 = 476, and a movement of -4.
    EXPECT_FLOAT_EQ(pointer->m_ScreenY, 476.0f);
    EXPECT_FLOAT_EQ(pointer->m_ScreenDY, -4.0f);
    qvEngine::EngineDestroy(engine);
}

TEST_F(Frame, escape_quits_only_with_QV_QUIT_ON_ESC_and_the_frame_that_sees_it_updates_nothing)
{
    // Held for the whole test, so the two engines differ only in the environment variable.
    g_Input.m_Keys[GLFW_KEY_ESC] = true;
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    int32_t result = 0;
    Step(engine, &result);
    EXPECT_EQ(result, qvEngine::RESULT_CONTINUE);
    qvEngine::EngineDestroy(engine);

    setenv("QV_QUIT_ON_ESC", "1", 1);
    engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    std::vector<std::string> events = Step(engine, &result);
    // Quitting takes two updates: the one that sees the key still returns RESULT_CONTINUE but
    // neither updates nor flips, and the next returns RESULT_EXIT without even polling the window
    // layer.
    EXPECT_EQ(result, qvEngine::RESULT_CONTINUE);
    EXPECT_EQ(std::count(events.begin(), events.end(), "probe.Update"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "graphics.Flip"), 0);
    events = Step(engine, &result);
    EXPECT_EQ(result, qvEngine::RESULT_EXIT);
    EXPECT_TRUE(events.empty());
    qvEngine::EngineDestroy(engine);
}

TEST_F(Frame, an_iconified_window_that_may_run_updates_and_flips_but_draws_nothing)
{
    qvEngine::HEngine engine = CreateEngine({"--config=engine.run_while_iconified=1", GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    // One ordinary frame first, so the window is iconified in a running engine.
    Step(engine);
    SetWindowIconified(true);
    std::vector<std::string> events = Step(engine);
    // Compared with an ordinary frame, both render callbacks of the extension, the probe's render
    // pass and the adapter's begin and clear are gone.
    const std::vector<std::string> iconified = {
        "hid.Poll", "probe.Update", "probe.PostUpdate", "graphics.Flip",
    };
    EXPECT_EQ(events, iconified);
    qvEngine::EngineDestroy(engine);
}

// Keeps the start of each message's payload for after the dispatch: its first two 32-bit words
// overwrite the user data fields of the copy, so a size of 100 x 50 is read back as m_UserData1 =
// 100 and m_UserData2 = 50. A shorter payload leaves the rest 0.
static void CollectMessage(qvMessage::Message* message, void* user_data)
{
    std::vector<qvMessage::Message>* messages = (std::vector<qvMessage::Message>*)user_data;
    uint32_t size[2] = {0, 0};
    memcpy(size, message->m_Data, message->m_DataSize < sizeof(size) ? message->m_DataSize : sizeof(size));
    qvMessage::Message copy = *message;
    copy.m_UserData1 = size[0];
    copy.m_UserData2 = size[1];
    messages->push_back(copy);
}

TEST_F(Frame, a_resized_window_tells_the_render_socket_and_the_game_systems)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    // Made after the engine, so only lines logged by the resize itself can fail the check below.
    qvTest::LogCapture log;
    ResizeWindow(100, 50);
    EXPECT_TRUE(log.Lines().empty()) << log.All();
    // Taken here, before the render script's dispatch: the size with its descriptor.
    qvMessage::HSocket render = 0;
    ASSERT_EQ(qvMessage::GetSocket("@render", &render), qvMessage::RESULT_OK);
    std::vector<qvMessage::Message> messages;
    qvMessage::Dispatch(render, CollectMessage, &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].m_Id, qvHashString64("window_resized"));
    // An ASSERT, because the next line follows the descriptor as a pointer.
    ASSERT_NE(messages[0].m_Descriptor, 0u);
    EXPECT_STREQ(((const qvQDF::Descriptor*)(uintptr_t)messages[0].m_Descriptor)->m_Name, "window_resized");
    EXPECT_EQ(messages[0].m_UserData1, 100u);
    EXPECT_EQ(messages[0].m_UserData2, 50u);
    qvEngine::EngineDestroy(engine);
}

TEST_F(Frame, the_default_render_script_clears_each_frame_to_the_project_colour)
{
    qvEngine::HEngine engine = CreateEngine({"--config=render.clear_color_red=0.2", "--config=render.clear_color_green=0.4",
                                            "--config=render.clear_color_blue=0.6", "--config=render.clear_color_alpha=1",
                                            GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    // Two frames, so that the colour is seen to hold beyond the first one.
    for (int frame = 0; frame < 2; ++frame)
    {
        std::vector<std::string> events = Step(engine);
        EXPECT_EQ(std::count(events.begin(), events.end(), "graphics.Clear"), 1);
        // 0.2, 0.4 and 0.6 of 255 as the device rounds them, alpha opaque.
        uint32_t color = LastClearColor();
        // Red is in the low byte: 0.2 * 255 = 51, then 0.4 * 255 = 102 and 0.6 * 255 = 153. The
        // tolerance of 1 takes either way of rounding; alpha is 1 * 255 exactly and needs none.
        EXPECT_NEAR((int)(color & 0xff), 51, 1);
        EXPECT_NEAR((int)((color >> 8) & 0xff), 102, 1);
        EXPECT_NEAR((int)((color >> 16) & 0xff), 153, 1);
        EXPECT_EQ(color >> 24, 0xffu);
    }
    qvEngine::EngineDestroy(engine);
}
