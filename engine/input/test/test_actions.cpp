// Action evaluation frame by frame at 60 fps over the scripted window layer: pressed, released
// and repeated, the largest magnitude among triggers, dead zones, gamepad events, mouse, wheel,
// touch, text, and what ForEachActive reports.

#include <math.h>
#include <string.h>

#include <set>

#include <glfw/glfw.h>

#include "input_test_util.h"

using namespace qvInputTest;
using qvHIDTest::Fake;

namespace
{
    qvHashId Id(const char* name)
    {
        return qvHashString64(name);
    }

    // The maps are registered before any test binds, since a pad gets no gamepad binding while no
    // config can be found for it.
    class ActionTest : public InputTest
    {
    protected:
        void SetUp() override
        {
            InputTest::SetUp();
            RegisterMaps("xinput.gamepadsc");
        }

        // The id alone is not enough, as a key and a pad may drive actions with the same id. The
        // result points into the vector passed in, so a caller that reads through it must keep
        // that vector alive; a temporary will do only for a null test.
        const ActiveAction* FindActive(const std::vector<ActiveAction>& active, qvHashId id, bool gamepad)
        {
            for (const ActiveAction& a : active)
            {
                bool is_gamepad = (a.m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD) != 0;
                if (a.m_Id == id && is_gamepad == gamepad)
                    return &a;
            }
            return nullptr;
        }
    };
}

TEST_F(ActionTest, a_key_held_one_second_is_pressed_repeated_and_released_on_its_frames)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    std::vector<int> pressed, released, repeated;
    for (int frame = 1; frame <= 70; ++frame)
    {
        // Held on frames 1 to 60.
        Fake().m_Keys[' '] = frame <= 60 ? 1 : 0;
        Frame();
        if (qvInput::Pressed(binding, Id("jump")))
            pressed.push_back(frame);
        if (qvInput::Released(binding, Id("jump")))
            released.push_back(frame);
        if (qvInput::Repeated(binding, Id("jump")))
            repeated.push_back(frame);
    }
    // Exactly one frame each: the press on the first held frame and the release on frame 61, the
    // first one with the key up.
    EXPECT_EQ(pressed, std::vector<int>{1});
    EXPECT_EQ(released, std::vector<int>{61});
    // On the first frame, once 0.5 s have passed (frame 31 or, with rounding, 32), then every
    // 0.2 s (12 frames).
    ASSERT_GE(repeated.size(), 4u);
    // With the delay ending on frame 31, the repeats fall on 1, 31, 43 and 55, the four required
    // above. One more would be due on 67, after the key is up.
    EXPECT_EQ(repeated[0], 1);
    EXPECT_GE(repeated[1], 31);
    EXPECT_LE(repeated[1], 32);
    for (size_t i = 2; i < repeated.size(); ++i)
    {
        // One frame of slack either way, because adding up steps of 1/60 s may cross the interval
        // a frame early or late.
        EXPECT_GE(repeated[i] - repeated[i - 1], 11) << i;
        EXPECT_LE(repeated[i] - repeated[i - 1], 13) << i;
    }
    EXPECT_LE(repeated.back(), 60);
    // The last repeat has to come within 13 frames of the end of the hold, so after frame 47. This
    // catches repeats that stop too soon.
    EXPECT_GT(repeated.back(), 60 - 13);

    // A shorter repeat setting takes effect at once.
    qvInput::SetRepeat(m_Input, 0.1f, 0.05f);
    // The key was up on frames 61 to 70, so holding it again is a new press and the count starts
    // from its first frame.
    repeated.clear();
    for (int frame = 1; frame <= 20; ++frame)
    {
        Fake().m_Keys[' '] = 1;
        Frame();
        if (qvInput::Repeated(binding, Id("jump")))
            repeated.push_back(frame);
    }
    // 0.1 s is 6 frames and 0.05 s is 3, so repeats are due near frames 1, 7, 10, 13, 16 and 19.
    // Asking for five leaves room for rounding.
    EXPECT_GE(repeated.size(), 5u);
}

// Each step sets both inputs of one action and compares value and pressed state. In the second
// step the button's 1.0 beats the stick's 0.95 in magnitude; once the button is let go the value
// returns to -0.95. The fourth step shows that even a full -1.0 is not a press, while 0.92 is.
TEST_F(ActionTest, the_largest_magnitude_wins_and_negative_values_are_never_pressed)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    qvHIDTest::FakeJoystick& pad = PlugPad(0);
    struct Step
    {
        float m_Axis;
        bool  m_Button;
        float m_Value;
        bool  m_Pressed;
    };
    // "move" reads the stick's y axis as it is (-0.95 pushed down) and the start button.
    const Step steps[] = {
        {-0.95f, false, -0.95f, false},
        {-0.95f, true, 1.0f, true},
        {-0.95f, false, -0.95f, false},
        {-1.0f, false, -1.0f, false},
        {0.92f, false, 0.92f, true},
    };
    for (const Step& step : steps)
    {
        pad.m_Axes[1] = step.m_Axis;
        pad.m_Buttons[4] = step.m_Button ? 1 : 0;
        Frame();
        // The pad is plugged after Bind, so its gamepad binding is only made when the first Frame
        // reports the connection. Before that this lookup would give null.
        qvInput::GamepadBinding* gamepad = qvInput::GetGamepadBinding(binding, 0);
        ASSERT_NE(gamepad, nullptr);
        EXPECT_FLOAT_EQ(qvInput::GetValue(gamepad, Id("move")), step.m_Value) << step.m_Axis << " " << step.m_Button;
        EXPECT_EQ(qvInput::Pressed(gamepad, Id("move")), step.m_Pressed) << step.m_Axis << " " << step.m_Button;
    }
}

// The steps run in order on one pad, as each result depends on the frame before. The third and
// fourth have the same stick position but differ in activity: only the frame on which the value
// falls from 0.5 to 0 reports it.
TEST_F(ActionTest, a_stick_in_the_dead_zone_reads_zero_and_reports_its_return_once)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    qvHIDTest::FakeJoystick& pad = PlugPad(0);
    struct Step
    {
        float m_X, m_Y;
        float m_Steer;
        bool  m_Active;
    };
    // "steer" is the left stick pushed left (x negated, clamped); the dead zone has radius 0.2.
    const Step steps[] = {
        {-0.1f, 0.1f, 0.0f, false},
        {-0.5f, 0.0f, 0.5f, true},
        {-0.15f, 0.1f, 0.0f, true},
        {-0.15f, 0.1f, 0.0f, false},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& step = steps[i];
        pad.m_Axes[0] = step.m_X;
        pad.m_Axes[1] = step.m_Y;
        Frame();
        std::vector<ActiveAction> active = Active(binding);
        const ActiveAction* steer = FindActive(active, Id("steer"), true);
        EXPECT_EQ(steer != nullptr, step.m_Active) << "step " << i;
        EXPECT_FLOAT_EQ(qvInput::GetValue(qvInput::GetGamepadBinding(binding, 0), Id("steer")), step.m_Steer) << i;
        if (steer != nullptr && i == 2)
        {
            // The value is already 0 here, so this flag is what tells a listener that the stick
            // has just come back.
            EXPECT_TRUE(steer->m_Action.m_Flags & qvInput::ACTION_FLAG_AXIS_CHANGED);
        }
        // Both axes of the stick read 0 inside the dead zone, also for the raw packet.
        const qvInput::Action* raw = qvInput::GetAction(qvInput::GetGamepadBinding(binding, 0), Id("raw"));
        // Step 1 is the one outside the dead zone, where the x axis does not read 0.
        if (i != 1)
        {
            EXPECT_EQ(raw->m_GamepadPacket.m_Axis[0], 0.0f) << i;
            EXPECT_EQ(raw->m_GamepadPacket.m_Axis[1], 0.0f) << i;
        }
    }
}

// Each event is expected for one frame only, on the Frame call after the fake joystick changes.
// The pad uses index 3 so that a wrong or defaulted gamepad index would show.
TEST_F(ActionTest, plugging_and_unplugging_report_connected_and_disconnected_actions)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    // Runs a frame with no pad present, so the plug that follows is a change between two polls.
    Frame();
    PlugPad(3);
    Frame();
    std::vector<ActiveAction> active = Active(binding);
    const ActiveAction* connected = FindActive(active, Id("connected"), true);
    ASSERT_NE(connected, nullptr);
    EXPECT_TRUE(connected->m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD_CONNECTED);
    EXPECT_EQ(connected->m_Action.m_GamepadIndex, 3u);
    EXPECT_STREQ(connected->m_Action.m_Text, "XBox 360 Controller");
    EXPECT_EQ(connected->m_Action.m_TextCount, strlen("XBox 360 Controller"));
    EXPECT_EQ(FindActive(active, Id("disconnected"), true), nullptr);

    Frame();
    EXPECT_EQ(FindActive(Active(binding), Id("connected"), true), nullptr);

    Fake().m_Joysticks[3].m_Present = false;
    Frame();
    // Refilling the vector replaces its elements, so the earlier connected pointer must not be
    // read from here on.
    active = Active(binding);
    const ActiveAction* disconnected = FindActive(active, Id("disconnected"), true);
    ASSERT_NE(disconnected, nullptr);
    EXPECT_TRUE(disconnected->m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD_DISCONNECTED);
    EXPECT_FALSE(disconnected->m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD_CONNECTED);
    EXPECT_EQ(disconnected->m_Action.m_GamepadIndex, 3u);

    // Later frames skip the pad.
    Frame();
    for (const ActiveAction& a : Active(binding))
        EXPECT_FALSE(a.m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD) << a.m_Id;
}

TEST_F(ActionTest, mouse_position_deltas_wheel_steps_and_buttons)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    Fake().m_MouseX = 100;
    Fake().m_MouseY = 40;
    Frame();
    // The first packet is measured against a zero one: the movement equals the position.
    const qvInput::Action* pointer = qvInput::GetAction(binding, 0);
    EXPECT_EQ(pointer->m_X, 100);
    EXPECT_EQ(pointer->m_DX, 100);
    EXPECT_EQ(pointer->m_DY, 40);
    EXPECT_TRUE(pointer->m_Flags & qvInput::ACTION_FLAG_POSITION_SET);
    EXPECT_NE(FindActive(Active(binding), 0, false), nullptr);

    Fake().m_MouseX = 103;
    // The fake wheel is a running position and not a step: going from 0 to 3 zooms in, staying at
    // 3 gives nothing, and going from 3 to 1 further down zooms out.
    Fake().m_Wheel = 3;
    Fake().m_MouseButtons[1] = 1;
    Frame();
    // 103 - 100: from the second frame on, the movement is measured against the previous packet.
    EXPECT_EQ(pointer->m_DX, 3);
    EXPECT_EQ(pointer->m_DY, 0);
    // Several detents in one frame still give 1, for one frame.
    EXPECT_EQ(qvInput::GetValue(binding, Id("zoom_in")), 1.0f);
    EXPECT_EQ(qvInput::GetValue(binding, Id("zoom_out")), 0.0f);
    EXPECT_TRUE(qvInput::Pressed(binding, Id("menu")));
    EXPECT_EQ(qvInput::GetValue(binding, Id("click")), 0.0f);
    // Every action carries the pointer.
    EXPECT_EQ(qvInput::GetAction(binding, Id("menu"))->m_X, 103);
    Frame();
    EXPECT_EQ(qvInput::GetValue(binding, Id("zoom_in")), 0.0f);
    // A still pointer: the id-0 action has nothing to report.
    EXPECT_EQ(FindActive(Active(binding), 0, false), nullptr);
    Fake().m_Wheel = 1;
    Frame();
    EXPECT_EQ(qvInput::GetValue(binding, Id("zoom_out")), 1.0f);
}

// With no mouse triggers RebuildSubBinding makes no mouse sub-binding, so moving the pointer has
// no effect on any action.
TEST_F(ActionTest, without_mouse_triggers_the_pointer_is_never_read)
{
    qvInput::HBinding binding = Bind("keys_only.input_bindingc");
    Fake().m_MouseX = 50;
    Fake().m_MouseY = 60;
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame();
        Fake().m_MouseX += 7;
    }
    const qvInput::Action* pointer = qvInput::GetAction(binding, 0);
    // The id 0 action exists all the same, because SetBinding adds it whatever triggers the
    // message has. It just stays zeroed.
    ASSERT_NE(pointer, nullptr);
    EXPECT_FALSE(pointer->m_Flags & qvInput::ACTION_FLAG_POSITION_SET);
    EXPECT_EQ(pointer->m_X, 0);
    EXPECT_TRUE(Active(binding).empty());
}

// Walks one touch through phases 0 to 3. The action stays active throughout, but its value is 1
// for the first three phases and 0 for the last, which is why activity cannot be judged by the
// value alone.
TEST_F(ActionTest, a_touch_that_ends_reports_one_touch_with_value_zero)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    Fake().m_HasTouch = true;
    struct Step
    {
        int32_t m_Phase;
        float   m_Value;
    };
    const Step steps[] = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 0.0f}};
    for (const Step& step : steps)
    {
        GLFWTouch touch = {};
        touch.m_Phase = step.m_Phase;
        // The x position differs in each phase, 10 to 13, so a position left over from an earlier
        // frame would fail the check below.
        touch.m_X = 10 + step.m_Phase;
        touch.m_Y = 20;
        touch.m_DX = 1;
        touch.m_Id = 4;
        Fake().m_Touches = {touch};
        Frame();
        std::vector<ActiveAction> actions = Active(binding);
        const ActiveAction* active = FindActive(actions, Id("touch"), false);
        ASSERT_NE(active, nullptr) << "phase " << step.m_Phase;
        EXPECT_EQ(active->m_Action.m_Value, step.m_Value) << "phase " << step.m_Phase;
        EXPECT_EQ(active->m_Action.m_TouchCount, 1);
        EXPECT_EQ(active->m_Action.m_Touch[0].m_Phase, step.m_Phase);
        EXPECT_EQ(active->m_Action.m_Touch[0].m_Id, 4);
        // The first touch places the action.
        EXPECT_EQ(active->m_Action.m_X, 10 + step.m_Phase);
        EXPECT_TRUE(active->m_Action.m_Flags & qvInput::ACTION_FLAG_POSITION_SET);
    }
    // No frame has run since phase 3, so the release belongs to the frame that delivered the
    // ending touch. The empty frame after it reports nothing.
    EXPECT_TRUE(qvInput::Released(binding, Id("touch")));
    Fake().m_Touches.clear();
    Frame();
    EXPECT_EQ(FindActive(Active(binding), Id("touch"), false), nullptr);
}

TEST_F(ActionTest, typed_and_marked_text_arrive_once)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    Fake().m_TypedCharacters = {'h', 0xE4, 0x1F600};
    Frame();
    const qvInput::Action* text = qvInput::GetAction(binding, Id("text"));
    // The characters are encoded as UTF-8: h takes 1 byte, U+00E4 takes 2 and U+1F600 takes 4. The
    // count of 7 is therefore bytes, not characters.
    EXPECT_STREQ(text->m_Text, "h\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(text->m_TextCount, 7u);
    EXPECT_NE(text->m_HasText, 0u);
    Frame();
    // The same action is read again through the earlier pointer: the text counts for a single
    // frame.
    EXPECT_EQ(text->m_HasText, 0u);
    EXPECT_EQ(FindActive(Active(binding), Id("text"), false), nullptr);

    // An input method clearing its composition sends empty marked text, which still counts.
    Fake().m_MarkedTexts = {""};
    Frame();
    std::vector<ActiveAction> actions = Active(binding);
    const ActiveAction* marked = FindActive(actions, Id("marked"), false);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->m_Action.m_TextCount, 0u);
}

TEST_F(ActionTest, a_name_on_a_key_and_a_pad_gives_two_actions_with_one_id)
{
    qvInput::HBinding binding = Bind("game.input_bindingc");
    qvHIDTest::FakeJoystick& pad = PlugPad(1);
    // Lets the pad connect first, so the connected action is over by the frame under test and does
    // not join the set.
    Frame();
    Fake().m_Keys['A'] = 1;
    pad.m_Axes[5] = 1.0f;
    Frame();

    // The set of active actions, whatever the order.
    std::set<std::pair<qvHashId, int>> seen;
    // Pairs each id with its gamepad index, or -1 for an action from the binding's own table.
    // Without the second part the two fire actions would merge into one set element.
    for (const ActiveAction& a : Active(binding))
        seen.insert({a.m_Id, (a.m_Action.m_Flags & qvInput::ACTION_FLAG_GAMEPAD) ? (int)a.m_Action.m_GamepadIndex : -1});
    // The raw packet is reported every frame the pad is read.
    std::set<std::pair<qvHashId, int>> expected = {{Id("fire"), -1}, {Id("fire"), 1}, {Id("raw"), 1}};
    EXPECT_EQ(seen, expected);
    // The two overloads read separate tables, so the key's and the pad's press are each checked on
    // their own.
    EXPECT_TRUE(qvInput::Pressed(binding, Id("fire")));
    EXPECT_TRUE(qvInput::Pressed(qvInput::GetGamepadBinding(binding, 1), Id("fire")));
}
