// Joysticks: recorded js_event streams fed through a socketpair into the slot the device path
// uses, as no machine here has /dev/input.

#include "glfw_test_x11.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/joystick.h>

#include "../src/internal.h"
#include "../src/linux/joystick_linux.h"

using namespace qvGlfwTest;
using qvGlfw::JoystickLayout;

namespace
{
    class JoystickTest : public DisplayTest
    {
    };

    // The layout the kernel's xpad driver gives an Xbox 360 pad: 8 axes, 11 buttons.
    JoystickLayout XpadLayout()
    {
        // Zeroing first leaves the unused tail of both maps at 0.
        JoystickLayout layout = {};
        strcpy(layout.m_Name, "Microsoft X-Box 360 pad");
        // The position in this list is the axis number that events carry: 2 and 5 are the
        // triggers, 6 and 7 the two hat axes. The step table below depends on this order.
        const uint8_t axes[] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y};
        // The position is the button number in events, so BTN_A is 0 and BTN_MODE is 8.
        const uint16_t buttons[] = {BTN_A,      BTN_B,     BTN_X,    BTN_Y,      BTN_TL,    BTN_TR,
                                    BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
        // An axis entry is one byte, so the size is the count. Button entries take two bytes, so
        // the next line divides: 22 / 2 = 11.
        layout.m_AxisCount = sizeof(axes);
        layout.m_ButtonCount = sizeof(buttons) / sizeof(buttons[0]);
        memcpy(layout.m_AxisMap, axes, sizeof(axes));
        memcpy(layout.m_ButtonMap, buttons, sizeof(buttons));
        return layout;
    }

    // A pad that is not shaped like an XInput one: a stick, a hat and six buttons.
    JoystickLayout GenericLayout()
    {
        JoystickLayout layout = {};
        strcpy(layout.m_Name, "Generic USB Joystick");
        // Here the hat sits on axes 2 and 3, right after the stick.
        const uint8_t axes[] = {ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y};
        const uint16_t buttons[] = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE};
        layout.m_AxisCount = sizeof(axes);
        layout.m_ButtonCount = sizeof(buttons) / sizeof(buttons[0]);
        memcpy(layout.m_AxisMap, axes, sizeof(axes));
        memcpy(layout.m_ButtonMap, buttons, sizeof(buttons));
        return layout;
    }

    // A js_event without its time stamp, which Send() fills in.
    struct Event
    {
        int16_t m_Value;
        // JS_EVENT_AXIS or JS_EVENT_BUTTON, with JS_EVENT_INIT added for state reported at open.
        uint8_t m_Type;
        // Axis or button number in the driver's order, an index into the layout's maps.
        uint8_t m_Number;
    };

    // A pad on one end of a socketpair; the test writes its events to the other.
    struct Pad
    {
        // One end goes to the layer as if it were an opened device, the other stays here as
        // m_Peer. Both ends are non-blocking, so reading a drained stream returns at once instead
        // of hanging the test. A constructor cannot use ASSERT, so the tests check m_Index
        // themselves.
        explicit Pad(const JoystickLayout& layout)
        {
            int fds[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
            m_Peer = fds[1];
            m_Index = qvGlfw::JoystickAttach(fds[0], layout, -1);
        }
        // Closes only the test's end; the end given to JoystickAttach is not kept here.
        ~Pad() { Unplug(); }

        // Writes the events, optionally cutting the last one in two writes.
        void Send(const std::vector<Event>& events, bool split_last = false)
        {
            // All events are packed into one buffer and written together, so the layer can meet
            // several in one read.
            std::vector<uint8_t> bytes;
            uint32_t time = 1000;
            for (const Event& e : events)
            {
                struct js_event event;
                event.time = time++;
                event.value = e.m_Value;
                event.type = e.m_Type;
                event.number = e.m_Number;
                // The layer expects the kernel's binary records, so each struct goes out as its
                // raw bytes.
                const uint8_t* p = (const uint8_t*)&event;
                bytes.insert(bytes.end(), p, p + sizeof(event));
            }
            // A js_event is 8 bytes, so a single split event goes out as 5 and then 3 bytes, and
            // two events as 13 and then 3. A split needs at least one event, as the subtraction
            // would wrap on an empty list.
            size_t first = split_last ? bytes.size() - 3 : bytes.size();
            ASSERT_EQ(write(m_Peer, bytes.data(), first), (ssize_t)first);
            if (split_last)
            {
                // Makes the layer read the incomplete event now; without this query both writes
                // could be picked up by one read and the cut would go untested.
                glfwGetJoystickParam(m_Index, GLFW_PRESENT);
                ASSERT_EQ(write(m_Peer, bytes.data() + first, 3), 3);
            }
        }

        // Closing the peer is how the device goes away: the layer's end then reads end of file.
        void Unplug()
        {
            if (m_Peer >= 0)
                close(m_Peer);
            // Marks the end as closed, so the destructor does not close it a second time after a
            // test has unplugged the pad itself.
            m_Peer = -1;
        }

        int m_Peer = -1;
        // The slot the layer assigned. It keeps its value after Unplug(), so a test can go on
        // querying the empty slot.
        int32_t m_Index = -1;
    };

    // What the kernel sends as a device is opened: every axis and button's state, marked INIT.
    std::vector<Event> XpadInitialState()
    {
        // The 8 and 11 match the counts in XpadLayout(). The triggers on axes 2 and 5 rest at the
        // low end, -32767, while sticks and hat rest at 0.
        std::vector<Event> events;
        for (uint8_t axis = 0; axis < 8; ++axis)
            events.push_back({(int16_t)((axis == 2 || axis == 5) ? -32767 : 0), JS_EVENT_AXIS | JS_EVENT_INIT, axis});
        for (uint8_t button = 0; button < 11; ++button)
            events.push_back({0, JS_EVENT_BUTTON | JS_EVENT_INIT, button});
        return events;
    }

    // One snapshot of a pad, sized for the XInput shape of 6 axes, 16 buttons and one hat.
    struct PadState
    {
        std::vector<float> m_Axes;
        std::vector<unsigned char> m_Buttons;
        unsigned char m_Hat;
    };

    PadState Read(int32_t index)
    {
        PadState state;
        // Prefills with 9, and the hat with 99, which no reading here gives, so a value the layer
        // fails to write stands out in the comparison.
        state.m_Axes.assign(6, 9.0f);
        state.m_Buttons.assign(16, 9);
        glfwGetJoystickPos(index, state.m_Axes.data(), 6);
        glfwGetJoystickButtons(index, state.m_Buttons.data(), 16);
        state.m_Hat = 99;
        glfwGetJoystickHats(index, &state.m_Hat, 1);
        return state;
    }

    // Folds the buttons into one number, bit i for entry i, so a whole state compares at once: A
    // alone, at entry 12, gives 1u << 12.
    uint32_t ButtonMask(const PadState& state)
    {
        uint32_t mask = 0;
        for (size_t i = 0; i < state.m_Buttons.size(); ++i)
            mask |= state.m_Buttons[i] ? 1u << i : 0;
        return mask;
    }
}

TEST_F(JoystickTest, discovery_finds_no_pads_on_a_machine_without_input_devices)
{
    ASSERT_EQ(glfwInit(), 1);
    // Includes -1 and several higher numbers, so indices outside the usable slots have to answer 0
    // as well.
    for (int32_t index : {0, 1, 2, 3, 4, 15, -1})
    {
        EXPECT_EQ(glfwGetJoystickParam(index, GLFW_PRESENT), 0) << index;
        // A failed lookup must leave the caller's pointer as it was.
        const char* name = "unchanged";
        EXPECT_EQ(glfwGetJoystickDeviceId(index, &name), 0) << index;
        EXPECT_STREQ(name, "unchanged");
    }
}

TEST_F(JoystickTest, an_xpad_stream_reads_in_xinput_order)
{
    ASSERT_EQ(glfwInit(), 1);
    Pad pad(XpadLayout());
    ASSERT_GE(pad.m_Index, 0);
    pad.Send(XpadInitialState());

    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1);
    // Six of the driver's eight axes: the two hat axes are reported as a hat and as d-pad buttons
    // instead.
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_AXES), 6);
    // Sixteen from a pad with eleven: the buttons follow the XInput bit positions, where the d-pad
    // takes 0 to 3 and bits 10 and 11 stay clear.
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_BUTTONS), 16);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_HATS), 1);
    const char* name = nullptr;
    EXPECT_EQ(glfwGetJoystickDeviceId(pad.m_Index, &name), 1);
    // A fixed name replaces the one the layout carries.
    EXPECT_STREQ(name, "XBox 360 Controller");

    PadState rest = Read(pad.m_Index);
    // Triggers resting at -32767 must read 0, not -1.
    EXPECT_EQ(rest.m_Axes, std::vector<float>(6, 0.0f));
    EXPECT_EQ(ButtonMask(rest), 0u);
    EXPECT_EQ(rest.m_Hat, 0);

    // Each step moves one control from rest and back; the reads show it in XInput terms.
    struct Step
    {
        const char*        m_Name;
        std::vector<Event> m_Events;
        // The axis in the order it is read, not the driver's, or -1 when every axis stays at rest.
        int                m_Axis;
        float              m_AxisValue;
        uint32_t           m_Buttons;
        unsigned char      m_Hat;
    };
    // Driver axis 3 is read as 2 and driver axis 2 as 4. Vertical stick values change sign, so
    // -32767 reads as 1.0, and a trigger's range of -32767 to 32767 becomes 0 to 1. Up and right
    // together give hat bits 1 and 2, so 3, beside button bits 0 and 3.
    const std::vector<Step> steps = {
        {"left stick full left", {{-32767, JS_EVENT_AXIS, 0}}, 0, -1.0f, 0, 0},
        {"left stick full up: up positive", {{-32767, JS_EVENT_AXIS, 1}}, 1, 1.0f, 0, 0},
        {"right stick full right", {{32767, JS_EVENT_AXIS, 3}}, 2, 1.0f, 0, 0},
        {"right stick full down", {{32767, JS_EVENT_AXIS, 4}}, 3, -1.0f, 0, 0},
        {"right stick half left", {{-16384, JS_EVENT_AXIS, 3}}, 2, -16384.0f / 32767.0f, 0, 0},
        {"left trigger full", {{32767, JS_EVENT_AXIS, 2}}, 4, 1.0f, 0, 0},
        {"right trigger full", {{32767, JS_EVENT_AXIS, 5}}, 5, 1.0f, 0, 0},
        {"d-pad up", {{-32767, JS_EVENT_AXIS, 7}}, -1, 0, 1u << 0, 1},
        {"d-pad down", {{32767, JS_EVENT_AXIS, 7}}, -1, 0, 1u << 1, 4},
        {"d-pad left", {{-32767, JS_EVENT_AXIS, 6}}, -1, 0, 1u << 2, 8},
        {"d-pad right", {{32767, JS_EVENT_AXIS, 6}}, -1, 0, 1u << 3, 2},
        {"d-pad up and right", {{32767, JS_EVENT_AXIS, 6}, {-32767, JS_EVENT_AXIS, 7}}, -1, 0, (1u << 0) | (1u << 3), 3},
        {"start", {{1, JS_EVENT_BUTTON, 7}}, -1, 0, 1u << 4, 0},
        {"back", {{1, JS_EVENT_BUTTON, 6}}, -1, 0, 1u << 5, 0},
        {"left thumb", {{1, JS_EVENT_BUTTON, 9}}, -1, 0, 1u << 6, 0},
        {"right thumb", {{1, JS_EVENT_BUTTON, 10}}, -1, 0, 1u << 7, 0},
        {"left shoulder", {{1, JS_EVENT_BUTTON, 4}}, -1, 0, 1u << 8, 0},
        {"right shoulder", {{1, JS_EVENT_BUTTON, 5}}, -1, 0, 1u << 9, 0},
        {"guide: no XInput bit", {{1, JS_EVENT_BUTTON, 8}}, -1, 0, 0, 0},
        {"A", {{1, JS_EVENT_BUTTON, 0}}, -1, 0, 1u << 12, 0},
        {"B", {{1, JS_EVENT_BUTTON, 1}}, -1, 0, 1u << 13, 0},
        {"X", {{1, JS_EVENT_BUTTON, 2}}, -1, 0, 1u << 14, 0},
        {"Y", {{1, JS_EVENT_BUTTON, 3}}, -1, 0, 1u << 15, 0},
        // Input for axes and buttons the device does not have is dropped.
        {"out-of-range numbers", {{1, JS_EVENT_BUTTON, 200}, {32767, JS_EVENT_AXIS, 99}}, -1, 0, 0, 0},
    };
    // The initial state names every control, so sending it returns the pad to rest whatever a step
    // moved. Clearing INIT turns it into ordinary input.
    std::vector<Event> to_rest = XpadInitialState();
    for (Event& e : to_rest)
        e.m_Type &= (uint8_t)~JS_EVENT_INIT;
    for (const Step& step : steps)
    {
        // An event cut by the end of a read completes with the next one.
        pad.Send(step.m_Events, true);
        // Reads the rest of the cut event, and shows that neither a partial record nor unknown
        // numbers are taken for an unplugged pad.
        ASSERT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1) << step.m_Name;
        PadState state = Read(pad.m_Index);
        // Everything but the step's own axis must be at rest, which also catches input leaking
        // into another control.
        std::vector<float> axes(6, 0.0f);
        if (step.m_Axis >= 0)
            axes[step.m_Axis] = step.m_AxisValue;
        EXPECT_EQ(state.m_Axes, axes) << step.m_Name;
        EXPECT_EQ(ButtonMask(state), step.m_Buttons) << step.m_Name;
        EXPECT_EQ(state.m_Hat, step.m_Hat) << step.m_Name;
        pad.Send(to_rest);
        glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT);
    }
}

TEST_F(JoystickTest, other_layouts_report_their_own_name_and_driver_order)
{
    ASSERT_EQ(glfwInit(), 1);
    Pad pad(GenericLayout());
    ASSERT_GE(pad.m_Index, 0);
    // Mixes one INIT event with ordinary ones; both kinds must set the state.
    pad.Send({{16384, JS_EVENT_AXIS | JS_EVENT_INIT, 0}, {-32767, JS_EVENT_AXIS, 1}, {1, JS_EVENT_BUTTON, 5},
              {32767, JS_EVENT_AXIS, 2}, {32767, JS_EVENT_AXIS, 3}});
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1);
    // The hat axes stay in the count for this layout, so the same movement can be read both as
    // axes 2 and 3 and as a hat.
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_AXES), 4);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_BUTTONS), 6);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_HATS), 1);
    const char* name = nullptr;
    EXPECT_EQ(glfwGetJoystickDeviceId(pad.m_Index, &name), 1);
    EXPECT_STREQ(name, "Generic USB Joystick");

    float axes[4];
    ASSERT_EQ(glfwGetJoystickPos(pad.m_Index, axes, 4), 4);
    EXPECT_FLOAT_EQ(axes[0], 16384.0f / 32767.0f);
    // Raw order keeps the driver's signs.
    EXPECT_FLOAT_EQ(axes[1], -1.0f);
    EXPECT_FLOAT_EQ(axes[2], 1.0f);
    unsigned char buttons[6];
    ASSERT_EQ(glfwGetJoystickButtons(pad.m_Index, buttons, 6), 6);
    const unsigned char expected[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(buttons, expected, 6), 0);
    unsigned char hat = 0;
    EXPECT_EQ(glfwGetJoystickHats(pad.m_Index, &hat, 1), 1);
    // Positive on axis 2 is right and positive on axis 3 is down.
    EXPECT_EQ(hat, GLFW_HAT_RIGHT | GLFW_HAT_DOWN);
}

TEST_F(JoystickTest, array_reads_zero_the_count_first)
{
    ASSERT_EQ(glfwInit(), 1);
    Pad pad(XpadLayout());
    pad.Send(XpadInitialState());
    pad.Send({{-32767, JS_EVENT_AXIS, 0}, {1, JS_EVENT_BUTTON, 0}});
    ASSERT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1);

    // Each array is longer than what the pad has, 10 against 6, 20 against 16 and 3 against 1, so
    // the entries past the end can be checked.
    float axes[10];
    unsigned char buttons[20];
    unsigned char hats[3];
    // Prefilled with 7, so a 0 afterwards proves the call wrote it.
    for (float& a : axes)
        a = 7.0f;
    memset(buttons, 7, sizeof(buttons));
    memset(hats, 7, sizeof(hats));
    // The return value is how many entries the pad has, not how many were asked for.
    EXPECT_EQ(glfwGetJoystickPos(pad.m_Index, axes, 10), 6);
    EXPECT_EQ(glfwGetJoystickButtons(pad.m_Index, buttons, 20), 16);
    EXPECT_EQ(glfwGetJoystickHats(pad.m_Index, hats, 3), 1);
    EXPECT_EQ(axes[0], -1.0f);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(axes[i], 0.0f) << i;
    // The driver's button 0 is A, which is read at 12.
    EXPECT_EQ(buttons[12], 1);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(buttons[i], 0) << i;
    EXPECT_EQ(hats[1], 0);
    EXPECT_EQ(hats[2], 0);

    // An absent pad: zeroed and nothing written.
    int32_t absent = (pad.m_Index + 1) % GLFW_MAX_JOYSTICKS;
    for (float& a : axes)
        a = 7.0f;
    memset(buttons, 7, sizeof(buttons));
    memset(hats, 7, sizeof(hats));
    EXPECT_EQ(glfwGetJoystickPos(absent, axes, 10), 0);
    EXPECT_EQ(glfwGetJoystickButtons(absent, buttons, 20), 0);
    EXPECT_EQ(glfwGetJoystickHats(absent, hats, 3), 0);
    for (float a : axes)
        EXPECT_EQ(a, 0.0f);
    for (unsigned char b : buttons)
        EXPECT_EQ(b, 0);
    for (unsigned char h : hats)
        EXPECT_EQ(h, 0);
}

TEST_F(JoystickTest, plugging_and_unplugging_call_back_only_inside_the_presence_query)
{
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenPlainWindow(100, 100));
    g_Recorder.Install();

    Pad pad(XpadLayout());
    ASSERT_GE(pad.m_Index, 0);
    pad.Send(XpadInitialState());
    // The poll may read the pad's events, yet the recorder must stay empty: its state is visible
    // before it is announced.
    glfwPollEvents();
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_AXES), 6);
    EXPECT_TRUE(g_Recorder.m_Gamepads.empty());

    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1);
    // Pairs of slot and 1 for connected or 0 for gone. The second query below must add nothing, as
    // each change is told once.
    std::vector<std::pair<int32_t, int32_t>> expected = {{pad.m_Index, 1}};
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 1);
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);

    // The device goes away: the poll notices, the query tells.
    pad.Unplug();
    glfwPollEvents();
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);
    // The slot already counts as empty here, though the callback has not yet been made.
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_AXES), 0);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 0);
    expected.emplace_back(pad.m_Index, 0);
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);
    EXPECT_EQ(glfwGetJoystickParam(pad.m_Index, GLFW_PRESENT), 0);
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);

    // A pad plugged into the freed slot is announced again.
    Pad second(XpadLayout());
    // The first pad is unplugged but still in scope, so its old index can be compared.
    EXPECT_EQ(second.m_Index, pad.m_Index);
    EXPECT_EQ(glfwGetJoystickParam(second.m_Index, GLFW_PRESENT), 1);
    expected.emplace_back(second.m_Index, 1);
    EXPECT_EQ(g_Recorder.m_Gamepads, expected);
}
