#ifndef QV_HID_HID_H
#define QV_HID_HID_H

// The device layer: one record of the current state of every human input device (sixteen
// gamepads, a keyboard, a mouse, a touch device, typed and marked text, acceleration), refreshed
// from the window layer once per frame by Update. Everything else reads fixed-size copies of it,
// the packets, so a reader holds its own snapshot. Main thread only.

#include <stdint.h>

namespace qvHID
{
    static const uint32_t MAX_GAMEPAD_COUNT        = 16;
    static const uint32_t MAX_GAMEPAD_AXIS_COUNT   = 32;
    static const uint32_t MAX_GAMEPAD_BUTTON_COUNT = 32;
    static const uint32_t MAX_GAMEPAD_HAT_COUNT    = 4;
    // Key codes 0 to 326, the window layer's.
    static const uint32_t MAX_KEY_COUNT            = 327;
    static const uint32_t MAX_MOUSE_BUTTON_COUNT   = 8;
    static const uint32_t MAX_TOUCH_COUNT          = 11;
    // Bytes of a text packet, the terminating zero included.
    static const uint32_t MAX_CHAR_COUNT           = 256;

    // The state of one gamepad. Axes are -1 to 1 (triggers 0 to 1), in the order the window layer
    // reports them.
    struct GamepadPacket
    {
        float   m_Axis[MAX_GAMEPAD_AXIS_COUNT];
        // Bit n is button n.
        uint32_t m_Buttons;
        // Direction bits per hat: 1 up, 2 right, 4 down, 8 left.
        uint8_t m_Hat[MAX_GAMEPAD_HAT_COUNT];
        // Set when the gamepad was reported disconnected or connected; cleared by the next
        // GetGamepadPacket.
        uint8_t m_GamepadDisconnected;
        uint8_t m_GamepadConnected;
    };

    // Bit n of the packet (bit 0 of the first word first) is key code n.
    struct KeyboardPacket
    {
        uint32_t m_Keys[(MAX_KEY_COUNT + 31) / 32];
    };

    // Position in the window's client pixels, y down; the wheel is the accumulated position, one
    // step per detent (negated with flip scroll direction); bit n of m_Buttons is button n.
    struct MousePacket
    {
        int32_t  m_PositionX;
        int32_t  m_PositionY;
        int32_t  m_Wheel;
        uint32_t m_Buttons;
    };

    enum TouchPhase
    {
        TOUCH_PHASE_BEGAN      = 0,
        TOUCH_PHASE_MOVED      = 1,
        TOUCH_PHASE_STATIONARY = 2,
        TOUCH_PHASE_ENDED      = 3,
        TOUCH_PHASE_CANCELLED  = 4,
    };

    // The screen fields are left zero here, for whoever converts coordinates later.
    struct Touch
    {
        int32_t m_TapCount;
        int32_t m_Phase;
        int32_t m_X;
        int32_t m_Y;
        int32_t m_ScreenX;
        int32_t m_ScreenY;
        int32_t m_DX;
        int32_t m_DY;
        int32_t m_ScreenDX;
        int32_t m_ScreenDY;
        int32_t m_Id;
    };

    struct TouchDevicePacket
    {
        Touch   m_Touches[MAX_TOUCH_COUNT];
        int32_t m_TouchCount;
    };

    // UTF-8, always zero-terminated; m_Size bytes held (at most 255).
    struct TextPacket
    {
        char     m_Text[MAX_CHAR_COUNT];
        uint32_t m_Size;
    };

    struct MarkedTextPacket
    {
        char     m_Text[MAX_CHAR_COUNT];
        uint32_t m_Size;
        // Bit 0: marked text arrived since the packet was last read.
        uint32_t m_HasText;
    };

    struct AccelerationPacket
    {
        float m_X;
        float m_Y;
        float m_Z;
    };

    // Records whose layout other modules copy or keep: pinned here, once.
    static_assert(sizeof(GamepadPacket) == 140, "gamepad packet: 32 axes, button bits, 4 hats, 2 event bytes");
    static_assert(sizeof(KeyboardPacket) == 44, "keyboard packet: 327 key bits in 11 words");
    static_assert(sizeof(MousePacket) == 16, "mouse packet: x, y, wheel, buttons");
    static_assert(sizeof(Touch) == 44, "touch: eleven 32-bit fields");
    static_assert(sizeof(TouchDevicePacket) == 11 * 44 + 4, "touch packet: 11 touches and a count");
    static_assert(sizeof(TextPacket) == 260, "text packet: 256 bytes and a size");
    static_assert(sizeof(MarkedTextPacket) == 264, "marked text packet: 256 bytes, a size and a flag word");
    static_assert(sizeof(AccelerationPacket) == 12, "acceleration packet: x, y, z");

    // The device records; read through the functions below.
    struct Gamepad;
    struct Keyboard;
    struct Mouse;
    struct TouchDevice;

    struct Context;
    typedef Context* HContext;

    // Called when the window layer reports a gamepad connected or disconnected.
    typedef void (*GamepadConnectivityCallback)(int32_t gamepad, bool connected, void* user_data);

    struct NewContextParams
    {
        NewContextParams();

        uint32_t m_IgnoreMouse : 1;
        uint32_t m_IgnoreKeyboard : 1;
        uint32_t m_IgnoreGamepads : 1;
        uint32_t m_IgnoreTouchDevice : 1;
        uint32_t m_IgnoreAcceleration : 1;
        uint32_t m_FlipScrollDirection : 1;
        GamepadConnectivityCallback m_GamepadConnectivityCallback;
    };

    // On-screen keyboard types, the values of the GUI module's constants of the same names.
    enum KeyboardType
    {
        KEYBOARD_TYPE_DEFAULT    = 0,
        KEYBOARD_TYPE_NUMBER_PAD = 1,
        KEYBOARD_TYPE_EMAIL      = 2,
        KEYBOARD_TYPE_PASSWORD   = 3,
    };

    // Life cycle. Init installs the window layer's character, marked-text and gamepad callbacks,
    // which the layer takes only while its window is open: call it after the window opened. It
    // returns false for a null context, when the window layer cannot start, and when a callback
    // could not be installed (that input then never arrives; the rest works).
    HContext NewContext(const NewContextParams& params);
    void DeleteContext(HContext context);
    bool Init(HContext context);
    void Final(HContext context);
    // The per-frame poll: the window layer processes its events, then the record is refreshed.
    void Update(HContext context);

    // Device records: gamepads 0 to 15, the others index 0 only; null for any other index.
    Gamepad* GetGamepad(HContext context, uint8_t index);
    Keyboard* GetKeyboard(HContext context, uint8_t index);
    Mouse* GetMouse(HContext context, uint8_t index);
    TouchDevice* GetTouchDevice(HContext context, uint8_t index);

    bool IsGamepadConnected(Gamepad* gamepad);
    bool IsKeyboardConnected(Keyboard* keyboard);
    bool IsMouseConnected(Mouse* mouse);
    bool IsTouchDeviceConnected(TouchDevice* touch_device);
    bool IsAccelerometerConnected(HContext context);

    uint32_t GetGamepadAxisCount(Gamepad* gamepad);
    uint32_t GetGamepadButtonCount(Gamepad* gamepad);
    uint32_t GetGamepadHatCount(Gamepad* gamepad);
    // The window layer's name for the gamepad's device, owned by the window layer; out_name is
    // left alone when there is none.
    void GetGamepadDeviceName(Gamepad* gamepad, const char** out_name);

    // Packets: false (and nothing copied) for a null argument or a device that is not connected.
    // GetGamepadPacket copies whether or not the pad is connected and then clears its event
    // bytes. GetTextPacket and GetMarkedTextPacket need a connected keyboard and empty the packet
    // they copied, so each text is delivered once.
    bool GetKeyboardPacket(Keyboard* keyboard, KeyboardPacket* out_packet);
    bool GetMousePacket(Mouse* mouse, MousePacket* out_packet);
    bool GetTouchDevicePacket(TouchDevice* touch_device, TouchDevicePacket* out_packet);
    bool GetGamepadPacket(Gamepad* gamepad, GamepadPacket* out_packet);
    bool GetTextPacket(HContext context, TextPacket* out_packet);
    bool GetMarkedTextPacket(HContext context, MarkedTextPacket* out_packet);
    bool GetAccelerationPacket(HContext context, AccelerationPacket* out_packet);

    // Queries on packets: false for a null packet or an index outside the packet.
    bool GetKey(const KeyboardPacket* packet, int32_t key);
    bool GetMouseButton(const MousePacket* packet, int32_t button);
    bool GetGamepadButton(const GamepadPacket* packet, uint32_t button);
    bool GetGamepadHat(const GamepadPacket* packet, uint32_t hat, uint8_t* out_hat_value);
    // pressed and released may be null; false when x, y or id is null or the index is not held.
    bool GetTouch(const TouchDevicePacket* packet, uint32_t touch_index, int32_t* x, int32_t* y, int32_t* id,
                  bool* pressed, bool* released);

    // Setters, for hosts that fill packets by hand (the frame poll does not use them): no effect
    // for a null packet or an index outside it. AddTouch appends a touch (the fields it is given)
    // to a connected touch device holding fewer than 11; ClearTouches empties a connected one.
    void SetKey(KeyboardPacket* packet, int32_t key, bool value);
    void SetMouseButton(MousePacket* packet, int32_t button, bool value);
    void SetMousePosition(MousePacket* packet, int32_t x, int32_t y);
    void SetMouseWheel(MousePacket* packet, int32_t value);
    void SetGamepadButton(GamepadPacket* packet, uint32_t button, bool value);
    void SetGamepadAxis(GamepadPacket* packet, uint32_t axis, float value);
    void AddTouch(TouchDevice* touch_device, int32_t x, int32_t y, uint32_t id, int32_t phase);
    void ClearTouches(TouchDevice* touch_device);

    // Appends one code point, UTF-8 encoded, to the text packet; a character that does not fit
    // whole is dropped.
    void AddKeyboardChar(HContext context, int32_t character);
    void SetMarkedText(HContext context, const char* text);
    void SetGamepadConnectivity(HContext context, int32_t gamepad, bool connected);
    void SetGamepadConnectivityUserData(HContext context, void* user_data);
    void* GetGamepadConnectivityUserData(HContext context);

    // Accelerometer and on-screen keyboard: forwarded to the window layer, where they have no
    // effect on this platform. The context is not used.
    void EnableAccelerometer();
    void ShowKeyboard(HContext context, KeyboardType type, bool autoclose);
    void HideKeyboard(HContext context);
    void ResetKeyboard(HContext context);
}

#endif
