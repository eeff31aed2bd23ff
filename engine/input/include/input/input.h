#ifndef QV_INPUT_INPUT_H
#define QV_INPUT_INPUT_H

// Input bindings: named actions driven by keys, mouse buttons and wheel, gamepad inputs (through
// per-model gamepad maps), touches and text. A binding is built from an input_binding message;
// once per frame UpdateBinding reads the device packets (hid/hid.h) and gives every action its
// value, pressed, released and repeated states, pointer position, touches, text and gamepad
// events; ForEachActive then hands out the actions with anything to report. Actions are named by
// the 64-bit hash of their names; the action with id 0 belongs to no trigger and carries pointer
// movement. Main thread only.

#include <stddef.h>
#include <stdint.h>

#include <hid/hid.h>
#include <qvsdk/qvlib/hash.h>

#include "input/proto/input_qdf.h"

namespace qvInput
{
    // Actions a table holds, the id-0 action included.
    static const uint32_t MAX_ACTION_COUNT = 256;
    static const uint32_t MAX_TEXT_SIZE = qvHID::MAX_CHAR_COUNT;

    // Action flags, by bit.
    enum ActionFlag
    {
        // The action belongs to a gamepad binding: m_GamepadIndex is valid.
        ACTION_FLAG_GAMEPAD              = 1u << 0,
        // The gamepad was disconnected this frame.
        ACTION_FLAG_GAMEPAD_DISCONNECTED = 1u << 1,
        // The gamepad was connected this frame; the text holds its device name.
        ACTION_FLAG_GAMEPAD_CONNECTED    = 1u << 2,
        // m_GamepadPacket holds the gamepad's raw packet.
        ACTION_FLAG_GAMEPAD_PACKET       = 1u << 3,
        ACTION_FLAG_PRESSED              = 1u << 4,
        ACTION_FLAG_RELEASED             = 1u << 5,
        ACTION_FLAG_REPEATED             = 1u << 6,
        // m_X, m_Y, m_DX and m_DY are valid (from the first touch, or the mouse).
        ACTION_FLAG_POSITION_SET         = 1u << 7,
        ACTION_FLAG_ACCELERATION_SET     = 1u << 8,
        // A gamepad axis moved the value this frame (also back to 0, once).
        ACTION_FLAG_AXIS_CHANGED         = 1u << 9,
    };

    // One action's state for the frame.
    struct Action
    {
        // This frame's value: 0 to 1 for keys, buttons and the wheel; axes may be negative.
        float    m_Value;
        float    m_PrevValue;
        // Seconds until the next repeat while the value stays above 0.
        float    m_RepeatTimer;
        // Pointer position and movement in window pixels, y down.
        int32_t  m_X;
        int32_t  m_Y;
        int32_t  m_DX;
        int32_t  m_DY;
        float    m_AccX;
        float    m_AccY;
        float    m_AccZ;
        qvHID::Touch m_Touch[qvHID::MAX_TOUCH_COUNT];
        int32_t  m_TouchCount;
        char     m_Text[MAX_TEXT_SIZE];
        // Bytes of text held (at most 255).
        uint32_t m_TextCount;
        // Non-zero when the action carries text this frame (possibly empty marked text).
        uint32_t m_HasText;
        uint32_t m_GamepadIndex;
        qvHID::GamepadPacket m_GamepadPacket;
        // ActionFlag bits.
        uint32_t m_Flags;
    };

    static_assert(offsetof(Action, m_Touch) == 40, "action: values, timer, pointer and acceleration first");
    static_assert(offsetof(Action, m_Text) == 40 + 11 * 44 + 4, "action: eleven touches and their count before the text");
    static_assert(offsetof(Action, m_GamepadPacket) == 40 + 11 * 44 + 4 + 256 + 12, "action: text, counts, gamepad number");
    static_assert(sizeof(Action) == 40 + 11 * 44 + 4 + 256 + 12 + 140 + 4, "action: the gamepad packet and the flags last");

    struct Context;
    typedef Context* HContext;
    struct Binding;
    typedef Binding* HBinding;
    struct GamepadBinding;

    struct NewContextParams
    {
        NewContextParams();

        qvHID::HContext m_HidContext;
        // Seconds before a held input first repeats, and between repeats after that.
        float           m_RepeatDelay;
        float           m_RepeatInterval;
    };

    // The context registers itself as the device layer's gamepad connectivity user data; install
    // GamepadConnectivityCallback as the device layer's connectivity callback so that every live
    // binding hears of gamepads plugged in later.
    HContext NewContext(const NewContextParams& params);
    void DeleteContext(HContext context);
    void SetRepeat(HContext context, float delay, float interval);

    // Registers the "windows" maps of a gamepadsc message, and the raw map under
    // "UNKNOWN_GAMEPAD_CONFIG_ID" for every other pad. Call once.
    void RegisterGamepads(HContext context, const qvInputQDF::GamepadMaps* maps);

    HBinding NewBinding(HContext context);
    // Rebuilds every trigger from an input_binding message (the message is not kept) and resets
    // every action.
    void SetBinding(HBinding binding, const qvInputQDF::InputBinding* message);
    void DeleteBinding(HBinding binding);

    // A gamepad connected: every live binding of the context (the user data) makes or resets the
    // pad's gamepad binding. A disconnection is seen through the pad's packet instead.
    void GamepadConnectivityCallback(int32_t gamepad, bool connected, void* user_data);

    void UpdateBinding(HBinding binding, float dt);

    typedef void (*ActionCallback)(qvHashId action_id, Action* action, void* user_data);
    // Every action with something to report: the binding's own, then each gamepad binding's.
    // Within a table the order is the table's; callers sort what they need sorted.
    void ForEachActive(HBinding binding, ActionCallback callback, void* user_data);

    // Null, 0 or false for an id that is not bound.
    Action* GetAction(HBinding binding, qvHashId action_id);
    float GetValue(HBinding binding, qvHashId action_id);
    bool Pressed(HBinding binding, qvHashId action_id);
    bool Released(HBinding binding, qvHashId action_id);
    bool Repeated(HBinding binding, qvHashId action_id);

    // The gamepad binding of a gamepad number, null when the binding has none; and the same
    // queries on its own table.
    GamepadBinding* GetGamepadBinding(HBinding binding, uint8_t gamepad);
    Action* GetAction(GamepadBinding* binding, qvHashId action_id);
    float GetValue(GamepadBinding* binding, qvHashId action_id);
    bool Pressed(GamepadBinding* binding, qvHashId action_id);
    bool Released(GamepadBinding* binding, qvHashId action_id);
    bool Repeated(GamepadBinding* binding, qvHashId action_id);

    // The device-layer key code a key trigger reads, and the mouse button a mouse trigger reads;
    // -1 for the wheel and for values outside the enums.
    int32_t KeyCode(int32_t key);
    int32_t MouseButton(int32_t mouse);
}

#endif
