// The device record against a scripted window layer: text and marked text, the poll of keys,
// mouse, pads, touch and acceleration, start-up results and the on-screen keyboard calls.

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include <hid/hid.h>
#include <hidtest/fake_window_layer.h>
#include <qvtest/log_capture.h>

using qvHIDTest::Fake;

namespace
{
    // Gives each test a fresh fake layer and a context that is created but not yet initialised.
    // Tests that need a running device layer call Start; the others call Init themselves or do
    // without it.
    class HidTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Goes first so that whatever the context later asks of the window layer reaches the
            // fake.
            qvHIDTest::Install();
            m_Context = qvHID::NewContext(m_Params);
        }

        void TearDown() override
        {
            // Runs for tests that never called Start as well, so Final has to accept a context
            // that was not initialised. The fake is taken out last, while no context is left to
            // use it.
            qvHID::Final(m_Context);
            qvHID::DeleteContext(m_Context);
            qvHIDTest::Uninstall();
        }

        void Start()
        {
            // A failed ASSERT leaves only this helper, not the test that called it, so the test
            // goes on after the failure is recorded.
            ASSERT_TRUE(qvHID::Init(m_Context));
        }

        // Takes the pending text out of the context, so a second call without new input returns an
        // empty string. The packet call is expected to succeed even then, and the size must agree
        // with the terminating zero.
        std::string ReadText()
        {
            qvHID::TextPacket packet;
            EXPECT_TRUE(qvHID::GetTextPacket(m_Context, &packet));
            EXPECT_EQ(strlen(packet.m_Text), packet.m_Size);
            return std::string(packet.m_Text, packet.m_Size);
        }

        // SetUp has already built m_Context from the defaults, so a test that changes a parameter
        // must delete that context and create another.
        qvHID::NewContextParams m_Params;
        qvHID::HContext m_Context = nullptr;
    };
}

TEST_F(HidTest, typed_text_is_kept_whole_up_to_255_bytes_and_read_once)
{
    Start();
    qvHID::Update(m_Context);
    struct Case
    {
        const char*          m_Name;
        std::vector<int32_t> m_Characters;
        std::string          m_Expected;
    };
    std::vector<int32_t> many(300, 'x');
    // 254 bytes leave room for one more. The 4-byte character would make 258 and is dropped whole;
    // the 'b' after it brings the text to exactly 255.
    std::vector<int32_t> almost_full(254, 'a');
    almost_full.push_back(0x1F600);
    almost_full.push_back('b');
    const Case cases[] = {
        {"ASCII", {'h', 'i'}, "hi"},
        {"more than 255 bytes keeps the first 255", many, std::string(255, 'x')},
        {"two and three bytes", {0xE4, 0x20AC}, "\xC3\xA4\xE2\x82\xAC"},
        // One 4-byte sequence, not two 3-byte surrogate halves.
        {"above U+FFFF", {0x1F600}, "\xF0\x9F\x98\x80"},
        // A character that does not fit whole is dropped; a later one that fits still arrives.
        {"no half characters at the end", almost_full, std::string(254, 'a') + "b"},
    };
    for (const Case& c : cases)
    {
        // The fake only queues these; its PollEvents passes them to the character callback during
        // the Update below.
        Fake().m_TypedCharacters = c.m_Characters;
        qvHID::Update(m_Context);
        EXPECT_EQ(ReadText(), c.m_Expected) << c.m_Name;
        EXPECT_EQ(ReadText(), "") << c.m_Name << ": a second read is empty";
    }

    // Marked text: replaced, flagged, read once, and cut on a character boundary.
    qvHID::SetMarkedText(m_Context, "ka");
    // Replaces the pending "ka" and is not appended to it: the packet holds 3 bytes, not 5.
    qvHID::SetMarkedText(m_Context, "kan");
    qvHID::MarkedTextPacket marked;
    ASSERT_TRUE(qvHID::GetMarkedTextPacket(m_Context, &marked));
    EXPECT_STREQ(marked.m_Text, "kan");
    EXPECT_EQ(marked.m_Size, 3u);
    EXPECT_EQ(marked.m_HasText & 1, 1u);
    // The read above emptied the text and its flag, yet the call still succeeds.
    ASSERT_TRUE(qvHID::GetMarkedTextPacket(m_Context, &marked));
    EXPECT_EQ(marked.m_Size, 0u);
    EXPECT_EQ(marked.m_HasText, 0u);
    // 254 bytes and a 3-byte character make 257. A plain cut at 255 would leave the first byte of
    // that character at the end, so the text must stop at 254.
    std::string long_marked = std::string(254, 'm') + "\xE2\x82\xAC";
    qvHID::SetMarkedText(m_Context, long_marked.c_str());
    ASSERT_TRUE(qvHID::GetMarkedTextPacket(m_Context, &marked));
    EXPECT_EQ(std::string(marked.m_Text), std::string(254, 'm'));
    EXPECT_EQ(marked.m_Size, 254u);
}

TEST_F(HidTest, init_fails_on_the_window_layer_and_on_each_refused_callback)
{
    // Collects the log lines, so that each failure can be tied to its own message.
    qvTest::LogCapture log;
    Fake().m_InitFails = true;
    EXPECT_FALSE(qvHID::Init(m_Context));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "glfw could not be initialized."));
    // A null context is turned down with a false result.
    EXPECT_FALSE(qvHID::Init(nullptr));

    struct Case
    {
        // A pointer to member lets one loop switch on a different refusal flag of the fake in each
        // case.
        bool qvHIDTest::FakeWindowLayer::*m_Refuse;
        const char* m_Line;
    };
    const Case cases[] = {
        {&qvHIDTest::FakeWindowLayer::m_RefuseCharCallback, "could not set glfw char callback."},
        {&qvHIDTest::FakeWindowLayer::m_RefuseMarkedTextCallback, "could not set glfw marked text callback."},
        {&qvHIDTest::FakeWindowLayer::m_RefuseGamepadCallback, "could not set glfw gamepad callback."},
    };
    for (const Case& c : cases)
    {
        // Resets the fake, which clears the flag of the case before and, on the first pass,
        // m_InitFails. Each case then has a single cause of failure.
        qvHIDTest::Install();
        Fake().*c.m_Refuse = true;
        log.Clear();
        EXPECT_FALSE(qvHID::Init(m_Context)) << c.m_Line;
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, c.m_Line)) << log.All();
        // Exactly one line: the refused callback is reported, and the two that were accepted add
        // nothing.
        EXPECT_EQ(log.Lines().size(), 1u) << log.All();
        // Closes the context after the failed Init, because the next case initialises the same one
        // again.
        qvHID::Final(m_Context);
    }

    // Without the character callback the rest still works: the pad's connection is announced.
    qvHIDTest::Install();
    Fake().m_RefuseCharCallback = true;
    EXPECT_FALSE(qvHID::Init(m_Context));
    Fake().m_Joysticks[2].m_Present = true;
    // The fake holds no character callback after the refusal, so its poll discards this 'a' and
    // ReadText finds nothing.
    Fake().m_TypedCharacters = {'a'};
    qvHID::Update(m_Context);
    EXPECT_EQ(ReadText(), "");
    EXPECT_TRUE(qvHID::IsGamepadConnected(qvHID::GetGamepad(m_Context, 2)));
}

TEST_F(HidTest, poll_copies_keys_mouse_and_flipped_scroll)
{
    m_Params.m_FlipScrollDirection = 1;
    // Init has not run on this context yet, so it is deleted without Final and built again with
    // the flipped scroll.
    qvHID::DeleteContext(m_Context);
    m_Context = qvHID::NewContext(m_Params);
    Start();

    qvHID::Keyboard* keyboard = qvHID::GetKeyboard(m_Context, 0);
    qvHID::Mouse* mouse = qvHID::GetMouse(m_Context, 0);
    qvHID::KeyboardPacket keys;
    qvHID::MousePacket pointer;
    // Nothing is connected before the first poll.
    EXPECT_FALSE(qvHID::GetKeyboardPacket(keyboard, &keys));
    EXPECT_FALSE(qvHID::GetMousePacket(mouse, &pointer));

    // One letter and two named keys, then mouse buttons 1 and 7, the latter being the last of the
    // eight the fake stores.
    Fake().m_Keys['A'] = 1;
    Fake().m_Keys[GLFW_KEY_ESC] = 1;
    Fake().m_Keys[GLFW_KEY_BACK] = 1;
    Fake().m_MouseButtons[1] = 1;
    Fake().m_MouseButtons[7] = 1;
    Fake().m_MouseX = 12;
    Fake().m_MouseY = -3;
    Fake().m_Wheel = 4;
    qvHID::Update(m_Context);
    ASSERT_TRUE(qvHID::GetKeyboardPacket(keyboard, &keys));
    ASSERT_TRUE(qvHID::GetMousePacket(mouse, &pointer));
    for (int32_t key : {(int32_t)'A', GLFW_KEY_ESC, GLFW_KEY_BACK})
        EXPECT_TRUE(qvHID::GetKey(&keys, key)) << key;
    EXPECT_FALSE(qvHID::GetKey(&keys, 'B'));
    EXPECT_FALSE(qvHID::GetKey(&keys, 327));
    EXPECT_TRUE(qvHID::GetMouseButton(&pointer, 1));
    EXPECT_TRUE(qvHID::GetMouseButton(&pointer, 7));
    EXPECT_FALSE(qvHID::GetMouseButton(&pointer, 0));
    // Button 8 is one past the last button and reads as released.
    EXPECT_FALSE(qvHID::GetMouseButton(&pointer, 8));
    EXPECT_EQ(pointer.m_PositionX, 12);
    EXPECT_EQ(pointer.m_PositionY, -3);
    // Scrolling up decreases the value with flip scroll direction.
    EXPECT_EQ(pointer.m_Wheel, -4);

    // Letting go must show as well: the poll has to clear the state of a released key or button,
    // not only set pressed ones.
    Fake().m_Keys['A'] = 0;
    Fake().m_MouseButtons[1] = 0;
    qvHID::Update(m_Context);
    ASSERT_TRUE(qvHID::GetKeyboardPacket(keyboard, &keys));
    ASSERT_TRUE(qvHID::GetMousePacket(mouse, &pointer));
    EXPECT_FALSE(qvHID::GetKey(&keys, 'A'));
    EXPECT_FALSE(qvHID::GetMouseButton(&pointer, 1));

    // There is one keyboard and one mouse, so index 1 gives null. For pads the valid indices end
    // at 15.
    EXPECT_EQ(qvHID::GetKeyboard(m_Context, 1), nullptr);
    EXPECT_EQ(qvHID::GetMouse(m_Context, 1), nullptr);
    EXPECT_EQ(qvHID::GetGamepad(m_Context, 16), nullptr);
    EXPECT_FALSE(qvHID::GetKeyboardPacket(nullptr, &keys));
}

TEST_F(HidTest, gamepad_events_and_counts_follow_the_window_layer)
{
    Start();
    qvHID::Gamepad* gamepad = qvHID::GetGamepad(m_Context, 3);
    // Refers to the fake's own pad, so changes made through it later in the test are what the next
    // Update reads.
    qvHIDTest::FakeJoystick& pad = Fake().m_Joysticks[3];
    pad.m_Present = true;
    pad.m_Name = "XBox 360 Controller";
    // More than the packet holds: cut to 32 axes, 4 hats, 32 buttons.
    pad.m_AxisCount = 40;
    pad.m_HatCount = 8;
    pad.m_ButtonCount = 40;
    pad.m_Axes[0] = -1.0f;
    // Index 31 is the last axis that fits and 35 lies past the cut. The buttons below are set at
    // the same two places.
    pad.m_Axes[31] = 0.5f;
    pad.m_Axes[35] = 0.25f;
    pad.m_Buttons[31] = 1;
    pad.m_Buttons[35] = 1;
    pad.m_Hats[3] = 8;
    qvHID::Update(m_Context);

    EXPECT_TRUE(qvHID::IsGamepadConnected(gamepad));
    EXPECT_EQ(qvHID::GetGamepadAxisCount(gamepad), 32u);
    EXPECT_EQ(qvHID::GetGamepadHatCount(gamepad), 4u);
    EXPECT_EQ(qvHID::GetGamepadButtonCount(gamepad), 32u);
    const char* name = nullptr;
    qvHID::GetGamepadDeviceName(gamepad, &name);
    EXPECT_STREQ(name, "XBox 360 Controller");

    qvHID::GamepadPacket packet;
    ASSERT_TRUE(qvHID::GetGamepadPacket(gamepad, &packet));
    EXPECT_EQ(packet.m_Axis[0], -1.0f);
    EXPECT_EQ(packet.m_Axis[31], 0.5f);
    // Buttons are packed one to a bit, so button 31 is the top bit. Comparing the whole word also
    // shows that button 35 left no stray bit, such as bit 3 from a shift that wrapped around (35 -
    // 32).
    EXPECT_EQ(packet.m_Buttons, 1u << 31);
    uint8_t hat = 0;
    EXPECT_TRUE(qvHID::GetGamepadHat(&packet, 3, &hat));
    EXPECT_EQ(hat, 8);
    // Hats 0 to 3 are kept, so 4 is out of range and the read fails.
    EXPECT_FALSE(qvHID::GetGamepadHat(&packet, 4, &hat));
    // Found present: the connected byte is set by the poll and cleared by the first read.
    EXPECT_EQ(packet.m_GamepadConnected, 1);
    EXPECT_EQ(packet.m_GamepadDisconnected, 0);
    ASSERT_TRUE(qvHID::GetGamepadPacket(gamepad, &packet));
    EXPECT_EQ(packet.m_GamepadConnected, 0);

    // Unplugged: the callback from inside the poll sets the disconnected byte; the packet keeps
    // its last values while the connected bit is clear.
    pad.m_Present = false;
    // The presence query finds the pad gone while the fake last reported it present, and calls the
    // gamepad callback with 0 for pad 3.
    qvHID::Update(m_Context);
    EXPECT_FALSE(qvHID::IsGamepadConnected(gamepad));
    ASSERT_TRUE(qvHID::GetGamepadPacket(gamepad, &packet));
    EXPECT_EQ(packet.m_GamepadDisconnected, 1);
    EXPECT_EQ(packet.m_Axis[0], -1.0f);
    EXPECT_EQ(packet.m_Buttons, 1u << 31);
    ASSERT_TRUE(qvHID::GetGamepadPacket(gamepad, &packet));
    EXPECT_EQ(packet.m_GamepadDisconnected, 0);

    // Ignored gamepads are never polled.
    m_Params.m_IgnoreGamepads = 1;
    qvHID::HContext ignoring = qvHID::NewContext(m_Params);
    // The first context is closed before the second is initialised. TearDown calls Final on it
    // once more, so Final has to stand being called twice.
    qvHID::Final(m_Context);
    ASSERT_TRUE(qvHID::Init(ignoring));
    pad.m_Present = true;
    qvHID::Update(ignoring);
    EXPECT_FALSE(qvHID::IsGamepadConnected(qvHID::GetGamepad(ignoring, 3)));
    qvHID::Final(ignoring);
    qvHID::DeleteContext(ignoring);
}

TEST_F(HidTest, connectivity_callback_runs_first_with_its_user_data)
{
    // The connectivity callback is a plain function pointer, so the record of its calls travels
    // through the user data pointer.
    struct Seen
    {
        static void Callback(int32_t gamepad, bool connected, void* user_data)
        {
            Seen* seen = (Seen*)user_data;
            seen->m_Calls.push_back({gamepad, connected ? 1 : 0});
        }
        std::vector<std::pair<int32_t, int32_t>> m_Calls;
    };
    Seen seen;
    m_Params.m_GamepadConnectivityCallback = Seen::Callback;
    qvHID::DeleteContext(m_Context);
    m_Context = qvHID::NewContext(m_Params);
    // Set before the first poll, because that poll already reports pad 5 and the callback writes
    // through this pointer.
    qvHID::SetGamepadConnectivityUserData(m_Context, &seen);
    Start();
    Fake().m_Joysticks[5].m_Present = true;
    qvHID::Update(m_Context);
    Fake().m_Joysticks[5].m_Present = false;
    qvHID::Update(m_Context);
    // One call for each change, in order: pad 5 connected, then disconnected.
    std::vector<std::pair<int32_t, int32_t>> expected = {{5, 1}, {5, 0}};
    EXPECT_EQ(seen.m_Calls, expected);
}

TEST_F(HidTest, touches_and_acceleration_are_read_when_the_window_layer_has_them)
{
    Start();
    qvHID::TouchDevice* device = qvHID::GetTouchDevice(m_Context, 0);
    qvHID::TouchDevicePacket touches;
    qvHID::Update(m_Context);
    // The fake reports no touch device yet, so there is no packet to read, even after a poll.
    EXPECT_FALSE(qvHID::GetTouchDevicePacket(device, &touches));
    EXPECT_FALSE(qvHID::IsAccelerometerConnected(m_Context));

    Fake().m_HasTouch = true;
    // One touch for each phase from 0 to 4, with the phase worked into x and the id so that a
    // mixed-up order shows: phase 3 has x 30 and id 103.
    for (int32_t phase = 0; phase <= 4; ++phase)
    {
        GLFWTouch touch = {};
        touch.m_TapCount = 1;
        touch.m_Phase = phase;
        touch.m_X = 10 * phase;
        touch.m_Y = 20;
        touch.m_DX = 1;
        touch.m_DY = 2;
        touch.m_Id = 100 + phase;
        Fake().m_Touches.push_back(touch);
    }
    Fake().m_HasAcceleration = true;
    Fake().m_Acceleration[1] = -9.8f;
    qvHID::Update(m_Context);
    ASSERT_TRUE(qvHID::GetTouchDevicePacket(device, &touches));
    ASSERT_EQ(touches.m_TouchCount, 5);
    struct Expected
    {
        bool m_Pressed, m_Released;
    };
    // Indexed by phase: 0 counts as pressed, 3 and 4 as released, 1 and 2 as neither.
    const Expected expected[5] = {{true, false}, {false, false}, {false, false}, {false, true}, {false, true}};
    for (uint32_t i = 0; i < 5; ++i)
    {
        int32_t x, y, id;
        bool pressed = false, released = false;
        ASSERT_TRUE(qvHID::GetTouch(&touches, i, &x, &y, &id, &pressed, &released));
        EXPECT_EQ(x, 10 * (int32_t)i);
        EXPECT_EQ(id, 100 + (int32_t)i);
        EXPECT_EQ(pressed, expected[i].m_Pressed) << "phase " << i;
        EXPECT_EQ(released, expected[i].m_Released) << "phase " << i;
        EXPECT_EQ(touches.m_Touches[i].m_DY, 2);
        // The screen position stays 0 for touches that come from the poll.
        EXPECT_EQ(touches.m_Touches[i].m_ScreenX, 0);
    }
    int32_t x, y, id;
    // Five touches have indices 0 to 4, so 5 is refused; so is a null pointer for x on a touch
    // that exists.
    EXPECT_FALSE(qvHID::GetTouch(&touches, 5, &x, &y, &id, nullptr, nullptr));
    EXPECT_FALSE(qvHID::GetTouch(&touches, 0, nullptr, &y, &id, nullptr, nullptr));

    EXPECT_TRUE(qvHID::IsAccelerometerConnected(m_Context));
    qvHID::AccelerationPacket acceleration;
    ASSERT_TRUE(qvHID::GetAccelerationPacket(m_Context, &acceleration));
    EXPECT_EQ(acceleration.m_Y, -9.8f);
    // The connection follows the latest poll, so the accelerometer is gone once the fake stops
    // answering.
    Fake().m_HasAcceleration = false;
    qvHID::Update(m_Context);
    EXPECT_FALSE(qvHID::IsAccelerometerConnected(m_Context));

    // Touches fed by hand go only to a connected device, eleven at the most.
    qvHID::ClearTouches(device);
    // The device still counts as connected from the last poll. Twelve touches are offered after
    // the clear and the twelfth is dropped.
    for (int i = 0; i < 12; ++i)
        qvHID::AddTouch(device, i, i, (uint32_t)i, 0);
    ASSERT_TRUE(qvHID::GetTouchDevicePacket(device, &touches));
    EXPECT_EQ(touches.m_TouchCount, 11);
}

// Start is not called: these requests go to the window layer without Init.
TEST_F(HidTest, on_screen_keyboard_calls_reach_the_window_layer_with_known_types)
{
    qvTest::LogCapture log;
    qvHID::ShowKeyboard(m_Context, qvHID::KEYBOARD_TYPE_EMAIL, true);
    // No known keyboard type has the value 7, so it is passed on as type 0 with one warning.
    qvHID::ShowKeyboard(m_Context, (qvHID::KeyboardType)7, false);
    qvHID::HideKeyboard(m_Context);
    qvHID::ResetKeyboard(m_Context);
    qvHID::EnableAccelerometer();
    // Each entry is show, type, auto close: the email keyboard is {1, 2, 1}, the unknown type {1,
    // 0, 0} and hiding {0, 0, 0}.
    std::vector<std::vector<int32_t>> expected = {{1, 2, 1}, {1, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(Fake().m_ShowKeyboardCalls, expected);
    EXPECT_EQ(Fake().m_ResetKeyboardCount, 1);
    EXPECT_EQ(Fake().m_AccelerometerEnableCount, 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    // rfind with position 0 matches only at the start of the line, so text after the newline does
    // not matter.
    EXPECT_EQ(log.Lines()[0].m_Line.rfind("WARNING:HID: Unknown keyboard type 7\n", 0), 0u) << log.All();
    EXPECT_EQ(qvHID::KEYBOARD_TYPE_PASSWORD, 3);
}
