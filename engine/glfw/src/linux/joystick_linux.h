#ifndef QV_GLFW_JOYSTICK_LINUX_H
#define QV_GLFW_JOYSTICK_LINUX_H

// Gamepads through the Linux joystick interface (/dev/input/js*): a stream of 8-byte js_event
// records per device, after the axis and button maps the driver reports. A pad whose maps show the
// kernel's usual gamepad layout is reported in XInput order under the XInput device name, so the
// gamepad maps written for XInput pads apply; any other device is reported in its driver's order
// under its own name.

#include <stdint.h>

#include <linux/input.h>

#include <glfw/glfw.h>

namespace qvGlfw
{
    // What the layer keeps of a device; events for later axes and buttons are ignored.
    static const uint32_t JOYSTICK_MAX_AXES    = 32;
    static const uint32_t JOYSTICK_MAX_BUTTONS = 32;
    static const uint32_t JOYSTICK_MAX_HATS    = 4;
    static const uint32_t JOYSTICK_NAME_SIZE   = 128;

    // The axes and buttons of the XInput order that a mapped pad reports.
    static const uint32_t XINPUT_AXIS_COUNT   = 6;
    static const uint32_t XINPUT_BUTTON_COUNT = 16;
    static const uint32_t XINPUT_HAT_COUNT    = 1;

    // A device as the driver describes it (JSIOCGNAME, JSIOCGAXES, JSIOCGBUTTONS, JSIOCGAXMAP,
    // JSIOCGBTNMAP).
    struct JoystickLayout
    {
        char     m_Name[JOYSTICK_NAME_SIZE];
        uint8_t  m_AxisCount;
        uint8_t  m_ButtonCount;
        // The ABS_ code of each axis and the BTN_ code of each button, in the driver's order.
        uint8_t  m_AxisMap[ABS_CNT];
        uint16_t m_ButtonMap[KEY_MAX - BTN_MISC + 1];
    };

    // Where the XInput inputs sit in a mapped pad's raw axes and buttons.
    enum XInputAxisSource
    {
        SOURCE_LEFT_X,
        SOURCE_LEFT_Y,
        SOURCE_RIGHT_X,
        SOURCE_RIGHT_Y,
        SOURCE_LEFT_TRIGGER,
        SOURCE_RIGHT_TRIGGER,
        SOURCE_HAT_X,
        SOURCE_HAT_Y,
        SOURCE_AXIS_COUNT
    };

    struct Joystick
    {
        // The open stream, -1 for a free slot.
        int      m_Fd;
        // The N of /dev/input/jsN, -1 for a stream attached by other means.
        int32_t  m_DeviceNumber;
        bool     m_Present;
        // What the last presence query told its caller; a difference fires the gamepad callback.
        bool     m_ReportedPresent;
        bool     m_XInputLayout;
        char     m_Name[JOYSTICK_NAME_SIZE];

        uint8_t  m_AxisCount;
        uint8_t  m_ButtonCount;
        uint8_t  m_HatCount;
        // Raw axis index of each XInput source, and raw button index of each XInput button bit
        // (-1: none).
        int8_t   m_XInputAxis[SOURCE_AXIS_COUNT];
        int8_t   m_XInputButton[XINPUT_BUTTON_COUNT];
        // Raw axis indices of the x and y of each hat of a raw-order device.
        int8_t   m_HatAxes[JOYSTICK_MAX_HATS][2];

        int16_t  m_Axes[JOYSTICK_MAX_AXES];
        uint8_t  m_Buttons[JOYSTICK_MAX_BUTTONS];

        // The start of an event that the last read cut short.
        uint8_t  m_Partial[8];
        uint8_t  m_PartialSize;
    };

    extern Joystick g_Joysticks[GLFW_MAX_JOYSTICKS];

    // Gives an open stream to a free slot: its index, or -1 (the descriptor is closed) when every
    // slot is busy. The slot is present at once; its presence is reported at the next query.
    int32_t JoystickAttach(int fd, const JoystickLayout& layout, int32_t device_number);
    // Reads whatever the stream holds without blocking. An ended stream or a read error (ENODEV
    // once the device is unplugged) closes the slot: the pad is absent.
    void JoystickRead(Joystick* joystick);
    // The parser: applies a run of js_event bytes to the state, keeping an event cut short by the
    // end of the run for the next call.
    void JoystickFeed(Joystick* joystick, const uint8_t* data, uint32_t size);
}

#endif
