// Gamepads on Linux. Discovery opens /dev/input/js0 .. js31 at start-up and watches /dev/input
// with inotify for devices that come and go (udev makes a node readable only after creating it,
// hence IN_ATTRIB); each device then delivers js_event records, which one parser applies to the
// slot's raw axes and buttons. The reads turn that raw state into what the interface promises:
// XInput order for pads with the kernel's usual gamepad layout, the driver's order otherwise.
//
// Presence changes are only noted here; the gamepad callback fires inside the presence query, as
// callers poll presence once per frame and expect the callback at that point.

#include "joystick_linux.h"

#include "../internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/joystick.h>

namespace qvGlfw
{
    // Keeps a fixed table of gamepad slots, fills it from the kernel's device nodes and answers
    // the queries from it. A device enters through OpenDevice, which hands its descriptor and
    // layout to JoystickAttach; DescribeLayout then decides once how that slot is reported.
    // JoystickPoll, and the presence query for its own slot, drain the stream through
    // JoystickRead, JoystickFeed and ApplyEvent into raw values, which the other queries convert
    // on each call. JoystickInit has to run first, because a slot counts as free by its descriptor
    // being -1, not 0.
    Joystick g_Joysticks[GLFW_MAX_JOYSTICKS];

    // Stays -1 when the directory cannot be watched; JoystickPoll then skips discovery and still
    // reads the attached pads.
    static int g_InotifyFd = -1;

    static const char* XINPUT_DEVICE_NAME = "XBox 360 Controller";
    static const uint32_t MAX_DEVICE_NUMBER = 32;

    // The XInput button bits filled from buttons; bits 0 to 3 (the d-pad) come from the hat axes,
    // and 10 and 11 stay clear as XInput leaves them.
    static const struct
    {
        // The bit is the index in the reported button array, the code is what FindButton looks for
        // in the driver's map.
        uint8_t  m_Bit;
        uint16_t m_Code;
    } XINPUT_BUTTONS[] = {
        {4, BTN_START},  {5, BTN_SELECT}, {6, BTN_THUMBL}, {7, BTN_THUMBR},
        {8, BTN_TL},     {9, BTN_TR},     {12, BTN_A},     {13, BTN_B},
        {14, BTN_X},     {15, BTN_Y},
    };

    // Indexed by XInputAxisSource, so the order must follow that enum: entry 4, ABS_Z, is
    // SOURCE_LEFT_TRIGGER.
    static const uint8_t XINPUT_AXES[SOURCE_AXIS_COUNT] = {
        ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y,
    };

    // Frees a slot but carries m_ReportedPresent over the wipe. Without that, the next presence
    // query would see no difference after an unplug and the callback would not fire.
    static void ResetSlot(Joystick* joystick)
    {
        bool reported = joystick->m_ReportedPresent;
        memset(joystick, 0, sizeof(*joystick));
        joystick->m_Fd = -1;
        joystick->m_DeviceNumber = -1;
        joystick->m_ReportedPresent = reported;
    }

    // Gives the first raw index that carries the code, or -1. The count passed in is already
    // limited to 32, so the index fits the signed byte.
    static int8_t FindAxis(const JoystickLayout& layout, uint32_t count, uint8_t code)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (layout.m_AxisMap[i] == code)
                return (int8_t)i;
        }
        return -1;
    }

    static int8_t FindButton(const JoystickLayout& layout, uint32_t count, uint16_t code)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (layout.m_ButtonMap[i] == code)
                return (int8_t)i;
        }
        return -1;
    }

    // Fills the slot's description from the driver's: the XInput positions when every input of
    // the usual gamepad layout is there, else the hats of the raw order.
    static void DescribeLayout(Joystick* joystick, const JoystickLayout& layout)
    {
        // The limits bound the map searches below and, through the stored counts, the writes in
        // ApplyEvent. A driver that reports 40 buttons is kept as 32, and a code found only at
        // index 35 counts as missing.
        uint32_t axes = layout.m_AxisCount < JOYSTICK_MAX_AXES ? layout.m_AxisCount : JOYSTICK_MAX_AXES;
        uint32_t buttons = layout.m_ButtonCount < JOYSTICK_MAX_BUTTONS ? layout.m_ButtonCount : JOYSTICK_MAX_BUTTONS;
        joystick->m_AxisCount = (uint8_t)axes;
        joystick->m_ButtonCount = (uint8_t)buttons;
        memcpy(joystick->m_Name, layout.m_Name, sizeof(joystick->m_Name));
        joystick->m_Name[sizeof(joystick->m_Name) - 1] = 0;

        // All eight axes and all ten buttons must be found. A pad that lacks just BTN_THUMBR, for
        // example, falls back to the driver's order entirely rather than being half mapped.
        bool xinput = true;
        for (uint32_t i = 0; i < SOURCE_AXIS_COUNT; ++i)
        {
            joystick->m_XInputAxis[i] = FindAxis(layout, axes, XINPUT_AXES[i]);
            xinput = xinput && joystick->m_XInputAxis[i] >= 0;
        }
        // Filling with 0xFF bytes makes each int8_t entry -1, so the bits that the table does not
        // name are skipped by the button query.
        memset(joystick->m_XInputButton, -1, sizeof(joystick->m_XInputButton));
        for (const auto& button : XINPUT_BUTTONS)
        {
            joystick->m_XInputButton[button.m_Bit] = FindButton(layout, buttons, button.m_Code);
            xinput = xinput && joystick->m_XInputButton[button.m_Bit] >= 0;
        }
        joystick->m_XInputLayout = xinput;

        joystick->m_HatCount = 0;
        if (!xinput)
        {
            // The codes of a hat's x and y are adjacent, so hat 1 is looked up as ABS_HAT0X + 2
            // and ABS_HAT0Y + 2. The search stops at the first incomplete pair, which keeps the
            // stored hats contiguous from 0.
            for (uint8_t hat = 0; hat < JOYSTICK_MAX_HATS; ++hat)
            {
                int8_t x = FindAxis(layout, axes, (uint8_t)(ABS_HAT0X + 2 * hat));
                int8_t y = FindAxis(layout, axes, (uint8_t)(ABS_HAT0Y + 2 * hat));
                if (x < 0 || y < 0)
                    break;
                joystick->m_HatAxes[hat][0] = x;
                joystick->m_HatAxes[hat][1] = y;
                joystick->m_HatCount = (uint8_t)(hat + 1);
            }
        }
    }

    // Takes over the descriptor whatever the outcome: the slot owns it from here, or it is closed
    // before returning -1, so the caller must not close it again.
    int32_t JoystickAttach(int fd, const JoystickLayout& layout, int32_t device_number)
    {
        for (int32_t i = 0; i < GLFW_MAX_JOYSTICKS; ++i)
        {
            Joystick* joystick = &g_Joysticks[i];
            // A slot whose unplugging was not reported yet stays taken, so that the query still
            // sees the pad go before it sees the next one come.
            if (joystick->m_Fd >= 0 || joystick->m_ReportedPresent)
                continue;
            // Has to come before the fields are set, since it wipes the whole slot, including a
            // cut-off event left by an earlier device. The reported flag is false here, so the
            // next presence query sees a new pad.
            ResetSlot(joystick);
            joystick->m_Fd = fd;
            joystick->m_DeviceNumber = device_number;
            joystick->m_Present = true;
            DescribeLayout(joystick, layout);
            return i;
        }
        close(fd);
        return -1;
    }

    // Leaves the slot absent but not yet reusable if the pad had been reported present; the
    // presence query clears that flag and so releases the slot. Calling it on a free slot closes
    // nothing.
    static void Detach(Joystick* joystick)
    {
        if (joystick->m_Fd >= 0)
            close(joystick->m_Fd);
        ResetSlot(joystick);
    }

    static void ApplyEvent(Joystick* joystick, const struct js_event& event)
    {
        // The driver marks the events that describe the state at opening with JS_EVENT_INIT.
        // Dropping the flag turns 0x81 into 0x01, a plain button event, so the starting state goes
        // through the same path as later changes.
        uint8_t type = event.type & (uint8_t)~JS_EVENT_INIT;
        if (type == JS_EVENT_AXIS)
        {
            // The number comes from the stream, and the stored count never exceeds the array, so
            // this check also keeps the write in bounds.
            if (event.number < joystick->m_AxisCount)
                joystick->m_Axes[event.number] = event.value;
        }
        else if (type == JS_EVENT_BUTTON)
        {
            if (event.number < joystick->m_ButtonCount)
                joystick->m_Buttons[event.number] = event.value != 0 ? 1 : 0;
        }
    }

    void JoystickFeed(Joystick* joystick, const uint8_t* data, uint32_t size)
    {
        const uint32_t event_size = sizeof(struct js_event);
        // An event begun in the previous run is completed first, otherwise every later event would
        // be read from the wrong offset. With 5 bytes held, the next 3 finish it; if fewer arrive,
        // they are added and the wait goes on.
        if (joystick->m_PartialSize > 0)
        {
            uint32_t take = event_size - joystick->m_PartialSize;
            if (take > size)
                take = size;
            memcpy(joystick->m_Partial + joystick->m_PartialSize, data, take);
            joystick->m_PartialSize = (uint8_t)(joystick->m_PartialSize + take);
            data += take;
            size -= take;
            if (joystick->m_PartialSize < event_size)
                return;
            struct js_event event;
            memcpy(&event, joystick->m_Partial, event_size);
            ApplyEvent(joystick, event);
            joystick->m_PartialSize = 0;
        }
        while (size >= event_size)
        {
            // Copied out rather than cast, because after a partial event the data pointer need not
            // be aligned for js_event.
            struct js_event event;
            memcpy(&event, data, event_size);
            ApplyEvent(joystick, event);
            data += event_size;
            size -= event_size;
        }
        // Fewer than 8 bytes are left here, so they fit m_Partial. A run of 20 bytes with nothing
        // held applies two events and keeps 4 bytes; a run that ends on an event boundary stores
        // size 0.
        memcpy(joystick->m_Partial, data, size);
        joystick->m_PartialSize = (uint8_t)size;
    }

    void JoystickRead(Joystick* joystick)
    {
        if (joystick->m_Fd < 0)
            return;
        uint8_t buffer[64 * sizeof(struct js_event)];
        // Reads until the stream is empty, so a burst of more than 64 events does not lag into the
        // next call. This relies on the descriptor being non-blocking.
        for (;;)
        {
            ssize_t n = read(joystick->m_Fd, buffer, sizeof(buffer));
            if (n > 0)
            {
                JoystickFeed(joystick, buffer, (uint32_t)n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The usual way out: nothing more to read for now, and the device is still there.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            Detach(joystick);
            return;
        }
    }

    // Keeps one node from taking two slots: the start-up scan and several inotify events can all
    // name the same device. A detached slot does not count, so its number can be opened again.
    static bool IsAttached(int32_t device_number)
    {
        for (const Joystick& joystick : g_Joysticks)
        {
            if (joystick.m_Fd >= 0 && joystick.m_DeviceNumber == device_number)
                return true;
        }
        return false;
    }

    // Opens /dev/input/jsN and asks the driver for its layout; a node that cannot be opened yet
    // (udev has not made it readable) is tried again on its next attribute change.
    static void OpenDevice(int32_t device_number)
    {
        if (IsAttached(device_number))
            return;
        char path[32];
        snprintf(path, sizeof(path), "/dev/input/js%d", device_number);
        // JoystickRead loops until read reports EAGAIN, so without O_NONBLOCK it would hang on an
        // idle pad. O_CLOEXEC keeps the descriptor out of programs the process starts.
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;

        JoystickLayout layout;
        memset(&layout, 0, sizeof(layout));
        uint32_t version = 0;
        // The version value itself is not used; a node that fails one of these requests is closed
        // and takes no slot.
        if (ioctl(fd, JSIOCGVERSION, &version) < 0 ||
            ioctl(fd, JSIOCGAXES, &layout.m_AxisCount) < 0 ||
            ioctl(fd, JSIOCGBUTTONS, &layout.m_ButtonCount) < 0 ||
            ioctl(fd, JSIOCGAXMAP, layout.m_AxisMap) < 0 ||
            ioctl(fd, JSIOCGBTNMAP, layout.m_ButtonMap) < 0)
        {
            close(fd);
            return;
        }
        // A missing name is not fatal. The request leaves out the last byte, which the memset
        // above has zeroed, so the name stays terminated.
        if (ioctl(fd, JSIOCGNAME(sizeof(layout.m_Name) - 1), layout.m_Name) < 0)
            strcpy(layout.m_Name, "Unknown");
        JoystickAttach(fd, layout, device_number);
    }

    // Turns a directory entry's name into a device number from 0 to 31, or -1: "js7" gives 7,
    // while "js", "js32" and "event3" give -1. The range check before each multiplication stops
    // long digit strings before they can overflow.
    static int32_t DeviceNumber(const char* name)
    {
        if (strncmp(name, "js", 2) != 0 || name[2] < '0' || name[2] > '9')
            return -1;
        int32_t number = 0;
        for (const char* p = name + 2; *p != 0; ++p)
        {
            if (*p < '0' || *p > '9' || number >= (int32_t)MAX_DEVICE_NUMBER)
                return -1;
            number = number * 10 + (*p - '0');
        }
        return number < (int32_t)MAX_DEVICE_NUMBER ? number : -1;
    }

    void JoystickInit()
    {
        // Static storage starts zeroed, and descriptor 0 would look like an open stream. The
        // reported flag is cleared by hand because ResetSlot preserves it.
        for (Joystick& joystick : g_Joysticks)
        {
            joystick.m_ReportedPresent = false;
            ResetSlot(&joystick);
        }
        // The watch is set up before the scan, so a device that appears during the scan is still
        // announced by an event; IsAttached filters out the ones seen twice. If the watch fails,
        // pads found by the scan work all the same.
        g_InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (g_InotifyFd >= 0 && inotify_add_watch(g_InotifyFd, "/dev/input", IN_CREATE | IN_ATTRIB) < 0)
        {
            close(g_InotifyFd);
            g_InotifyFd = -1;
        }
        for (uint32_t i = 0; i < MAX_DEVICE_NUMBER; ++i)
            OpenDevice((int32_t)i);
        // Pads found at start-up are there from the beginning: no callback announces them.
        for (Joystick& joystick : g_Joysticks)
            joystick.m_ReportedPresent = joystick.m_Present;
    }

    void JoystickTerminate()
    {
        for (Joystick& joystick : g_Joysticks)
        {
            // Detach keeps the reported flag for a later query, so it is cleared separately here.
            Detach(&joystick);
            joystick.m_ReportedPresent = false;
        }
        if (g_InotifyFd >= 0)
            close(g_InotifyFd);
        g_InotifyFd = -1;
    }

    // Discovery runs before the reads, so a pad attached in this call also has its waiting events
    // applied in this call.
    void JoystickPoll()
    {
        if (g_InotifyFd >= 0)
        {
            // The records are read in place through a cast, which needs the alignment of
            // inotify_event.
            alignas(struct inotify_event) uint8_t buffer[4096];
            for (;;)
            {
                ssize_t n = read(g_InotifyFd, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                // Records vary in length: a fixed header followed by len bytes of padded name.
                // With a 16-byte header and len 16, the next record starts 32 bytes on.
                for (ssize_t offset = 0; offset + (ssize_t)sizeof(struct inotify_event) <= n;)
                {
                    const struct inotify_event* event = (const struct inotify_event*)(buffer + offset);
                    // An event about the directory itself carries no name.
                    if (event->len > 0)
                    {
                        int32_t number = DeviceNumber(event->name);
                        if (number >= 0)
                            OpenDevice(number);
                    }
                    offset += (ssize_t)sizeof(struct inotify_event) + event->len;
                }
            }
        }
        for (Joystick& joystick : g_Joysticks)
            JoystickRead(&joystick);
    }

    // Dividing by 32767 makes full positive deflection exactly 1; the one extra negative step,
    // -32768, would give slightly less than -1 and is clamped.
    static float StickValue(int16_t value)
    {
        float v = (float)value / 32767.0f;
        return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }

    // Triggers rest at the bottom of the axis range and read 0 there, 1 fully pressed.
    static float TriggerValue(int16_t value)
    {
        // Maps -32767 to 0, 0 to 0.5 and 32767 to 1; -32768 comes out just below 0 and is clamped.
        float v = ((float)value + 32767.0f) / 65534.0f;
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    // For slots with m_XInputLayout set only: there every source has a valid index, while in other
    // slots it may be -1.
    static int16_t RawAxis(const Joystick* joystick, XInputAxisSource source)
    {
        return joystick->m_Axes[joystick->m_XInputAxis[source]];
    }

    // Negative y is up in the kernel's convention. A diagonal sets two bits: x 1 with y -1 gives
    // up and right.
    static uint8_t HatBits(int16_t x, int16_t y)
    {
        uint8_t bits = GLFW_HAT_CENTERED;
        if (y < 0)
            bits |= GLFW_HAT_UP;
        if (x > 0)
            bits |= GLFW_HAT_RIGHT;
        if (y > 0)
            bits |= GLFW_HAT_DOWN;
        if (x < 0)
            bits |= GLFW_HAT_LEFT;
        return bits;
    }

    // Neither reads the stream nor reports a change, so the state queries answer from what the
    // last read left.
    static Joystick* PresentJoystick(int32_t index)
    {
        if (!g_Library.m_Initialized || index < 0 || index >= GLFW_MAX_JOYSTICKS)
            return 0;
        Joystick* joystick = &g_Joysticks[index];
        return joystick->m_Present ? joystick : 0;
    }
}

using namespace qvGlfw;

int32_t glfwGetJoystickParam(int32_t index, int32_t param)
{
    if (!g_Library.m_Initialized || index < 0 || index >= GLFW_MAX_JOYSTICKS)
        return 0;
    Joystick* joystick = &g_Joysticks[index];
    if (param == GLFW_PRESENT)
    {
        // Reading here lets an unplugged pad be noticed by this very query instead of after the
        // next poll.
        JoystickRead(joystick);
        if (joystick->m_Present != joystick->m_ReportedPresent)
        {
            // Stored before the call, so a callback that asks for presence again finds no
            // difference and does not fire itself once more. It is stored without a callback too,
            // which is what frees an unplugged pad's slot.
            joystick->m_ReportedPresent = joystick->m_Present;
            if (g_Library.m_Window.m_GamepadCallback != 0)
                g_Library.m_Window.m_GamepadCallback(index, joystick->m_Present ? 1 : 0);
        }
    }
    if (!joystick->m_Present)
        return 0;
    switch (param)
    {
    case GLFW_PRESENT:
        return 1;
    case GLFW_AXES:
        return joystick->m_XInputLayout ? (int32_t)XINPUT_AXIS_COUNT : joystick->m_AxisCount;
    case GLFW_BUTTONS:
        return joystick->m_XInputLayout ? (int32_t)XINPUT_BUTTON_COUNT : joystick->m_ButtonCount;
    case GLFW_HATS:
        return joystick->m_XInputLayout ? (int32_t)XINPUT_HAT_COUNT : joystick->m_HatCount;
    default:
        return 0;
    }
}

int32_t glfwGetJoystickPos(int32_t index, float* pos, int32_t num_axes)
{
    // Cleared before the checks, so entries past the returned count, or all of them for an absent
    // pad, read as 0.
    if (pos != 0 && num_axes > 0)
        memset(pos, 0, sizeof(float) * (size_t)num_axes);
    Joystick* joystick = PresentJoystick(index);
    if (joystick == 0 || pos == 0 || num_axes <= 0)
        return 0;

    if (!joystick->m_XInputLayout)
    {
        // In the driver's order the hat axes are counted and returned as ordinary axes as well.
        int32_t count = num_axes < joystick->m_AxisCount ? num_axes : joystick->m_AxisCount;
        for (int32_t i = 0; i < count; ++i)
            pos[i] = StickValue(joystick->m_Axes[i]);
        return count;
    }

    // Built in full and then cut to the caller's size: room for 4 gets both sticks and no
    // triggers.
    float axes[XINPUT_AXIS_COUNT];
    axes[0] = StickValue(RawAxis(joystick, SOURCE_LEFT_X));
    // Up is positive, as XInput reports it; the kernel reports down.
    axes[1] = -StickValue(RawAxis(joystick, SOURCE_LEFT_Y));
    axes[2] = StickValue(RawAxis(joystick, SOURCE_RIGHT_X));
    axes[3] = -StickValue(RawAxis(joystick, SOURCE_RIGHT_Y));
    axes[4] = TriggerValue(RawAxis(joystick, SOURCE_LEFT_TRIGGER));
    axes[5] = TriggerValue(RawAxis(joystick, SOURCE_RIGHT_TRIGGER));
    int32_t count = num_axes < (int32_t)XINPUT_AXIS_COUNT ? num_axes : (int32_t)XINPUT_AXIS_COUNT;
    memcpy(pos, axes, sizeof(float) * (size_t)count);
    return count;
}

int32_t glfwGetJoystickButtons(int32_t index, unsigned char* buttons, int32_t num_buttons)
{
    if (buttons != 0 && num_buttons > 0)
        memset(buttons, 0, (size_t)num_buttons);
    Joystick* joystick = PresentJoystick(index);
    if (joystick == 0 || buttons == 0 || num_buttons <= 0)
        return 0;

    if (!joystick->m_XInputLayout)
    {
        int32_t count = num_buttons < joystick->m_ButtonCount ? num_buttons : joystick->m_ButtonCount;
        memcpy(buttons, joystick->m_Buttons, (size_t)count);
        return count;
    }

    unsigned char state[XINPUT_BUTTON_COUNT] = {0};
    // The d-pad arrives as two axes, so it is turned into hat bits first and then into four
    // separate buttons.
    uint8_t hat = HatBits(RawAxis(joystick, SOURCE_HAT_X), RawAxis(joystick, SOURCE_HAT_Y));
    state[0] = (hat & GLFW_HAT_UP) ? 1 : 0;
    state[1] = (hat & GLFW_HAT_DOWN) ? 1 : 0;
    state[2] = (hat & GLFW_HAT_LEFT) ? 1 : 0;
    state[3] = (hat & GLFW_HAT_RIGHT) ? 1 : 0;
    for (uint32_t bit = 4; bit < XINPUT_BUTTON_COUNT; ++bit)
    {
        int8_t raw = joystick->m_XInputButton[bit];
        if (raw >= 0)
            state[bit] = joystick->m_Buttons[raw];
    }
    int32_t count = num_buttons < (int32_t)XINPUT_BUTTON_COUNT ? num_buttons : (int32_t)XINPUT_BUTTON_COUNT;
    memcpy(buttons, state, (size_t)count);
    return count;
}

int32_t glfwGetJoystickHats(int32_t index, unsigned char* hats, int32_t num_hats)
{
    if (hats != 0 && num_hats > 0)
        memset(hats, 0, (size_t)num_hats);
    Joystick* joystick = PresentJoystick(index);
    if (joystick == 0)
        return 0;
    // The result says whether the pad is present, not how many hats were written; the count comes
    // from GLFW_HATS.
    if (hats == 0 || num_hats <= 0)
        return 1;

    if (joystick->m_XInputLayout)
    {
        hats[0] = HatBits(RawAxis(joystick, SOURCE_HAT_X), RawAxis(joystick, SOURCE_HAT_Y));
        return 1;
    }
    int32_t count = num_hats < joystick->m_HatCount ? num_hats : joystick->m_HatCount;
    for (int32_t i = 0; i < count; ++i)
        hats[i] = HatBits(joystick->m_Axes[joystick->m_HatAxes[i][0]], joystick->m_Axes[joystick->m_HatAxes[i][1]]);
    return 1;
}

// For a pad in the driver's order the pointer leads into the slot itself, so the text changes once
// the slot is reset or reused; callers that need it longer should copy it.
int32_t glfwGetJoystickDeviceId(int32_t index, const char** device_id)
{
    Joystick* joystick = PresentJoystick(index);
    if (joystick == 0 || device_id == 0)
        return 0;
    *device_id = joystick->m_XInputLayout ? XINPUT_DEVICE_NAME : joystick->m_Name;
    return 1;
}
