#ifndef QV_HID_PRIVATE_H
#define QV_HID_PRIVATE_H

#include <hid/hid.h>
#include <hid/hid_window_layer.h>

namespace qvHID
{
    // Bit 31 of every device's status word.
    static const uint32_t STATUS_CONNECTED = 1u << 31;

    struct Gamepad
    {
        GamepadPacket m_Packet;
        // Bit 31 connected; bits 0 to 30 the gamepad's number, also the window layer's joystick.
        uint32_t      m_Status;
        uint32_t      m_AxisCount;
        uint32_t      m_ButtonCount;
        uint8_t       m_HatCount;
    };

    struct Keyboard
    {
        KeyboardPacket m_Packet;
        uint32_t       m_Status;
    };

    struct Mouse
    {
        MousePacket m_Packet;
        uint32_t    m_Status;
    };

    struct TouchDevice
    {
        TouchDevicePacket m_Packet;
        uint32_t          m_Status;
    };

    enum ContextFlag
    {
        // The last update obtained an acceleration sample.
        FLAG_ACCELEROMETER_CONNECTED = 1 << 0,
        FLAG_IGNORE_MOUSE            = 1 << 1,
        FLAG_IGNORE_KEYBOARD         = 1 << 2,
        FLAG_IGNORE_GAMEPADS         = 1 << 3,
        FLAG_IGNORE_TOUCH_DEVICE     = 1 << 4,
        FLAG_IGNORE_ACCELERATION     = 1 << 5,
        FLAG_FLIP_SCROLL_DIRECTION   = 1 << 6,
    };

    struct Context
    {
        Gamepad                     m_Gamepads[MAX_GAMEPAD_COUNT];
        Keyboard                    m_Keyboards[1];
        Mouse                       m_Mice[1];
        TouchDevice                 m_TouchDevices[1];
        TextPacket                  m_TextPacket;
        MarkedTextPacket            m_MarkedTextPacket;
        AccelerationPacket          m_AccelerationPacket;
        GamepadConnectivityCallback m_GamepadConnectivityCallback;
        void*                       m_GamepadConnectivityUserData;
        uint32_t                    m_Flags;
    };

    // The context the window layer's callbacks write into, between Init and Final.
    extern HContext g_Context;
    // The window layer the device layer calls.
    extern const WindowLayer* g_WindowLayer;
}

#endif
