#ifndef QV_INPUT_PRIVATE_H
#define QV_INPUT_PRIVATE_H

#include <input/input.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

namespace qvInput
{
    static const uint32_t ACTION_TABLE_BUCKETS = 64;
    static const uint32_t MAX_GAMEPAD_BINDINGS = qvHID::MAX_GAMEPAD_COUNT;
    static const uint16_t UNMAPPED = 0xFFFF;
    static const float PRESSED_THRESHOLD = 0.9f;

    enum GamepadInputFlag
    {
        // Bits 0 and 1 hold the gamepad_type.
        GAMEPAD_INPUT_TYPE_MASK = 0x3,
        GAMEPAD_INPUT_NEGATE    = 1 << 2,
        GAMEPAD_INPUT_SCALE     = 1 << 3,
        GAMEPAD_INPUT_CLAMP     = 1 << 4,
    };

    // One logical input of a gamepad model: where it sits on the device.
    struct GamepadInput
    {
        // Axis, button or hat number, UNMAPPED when the model has no such input; always inside the
        // gamepad packet (RegisterGamepads refuses entries that are not).
        uint16_t m_Index;
        uint8_t  m_HatMask;
        uint16_t m_Flags;
    };

    struct GamepadConfig
    {
        uint32_t     m_DeviceNameHash;
        float        m_DeadZone;
        GamepadInput m_Inputs[qvInputQDF::MAX_GAMEPAD_COUNT];
    };

    struct TriggerEntry
    {
        uint32_t m_Input;
        qvHashId m_ActionId;
    };

    typedef qvHashTable<qvHashId, Action> ActionTable;

    struct Context
    {
        qvHashTable<uint32_t, GamepadConfig> m_GamepadConfigs;
        qvHID::HContext m_HidContext;
        float           m_RepeatDelay;
        float           m_RepeatInterval;
        float           m_PressedThreshold;
        // qvHashString32("UNKNOWN_GAMEPAD_CONFIG_ID"): the raw map's key.
        uint32_t        m_RawConfigHash;
        // Every live binding: gamepad connections reach them all.
        qvArray<Binding*> m_Bindings;
    };

    struct KeyboardBinding
    {
        qvHID::Keyboard*       m_Keyboard;
        qvHID::KeyboardPacket  m_PreviousPacket;
        qvHID::KeyboardPacket  m_Packet;
        qvArray<TriggerEntry>  m_Triggers;
    };

    struct MouseBinding
    {
        qvHID::Mouse*          m_Mouse;
        qvHID::MousePacket     m_PreviousPacket;
        qvHID::MousePacket     m_Packet;
        qvArray<TriggerEntry>  m_Triggers;
    };

    struct TouchDeviceBinding
    {
        qvHID::TouchDevice*      m_TouchDevice;
        qvHID::TouchDevicePacket m_PreviousPacket;
        qvHID::TouchDevicePacket m_Packet;
        qvArray<TriggerEntry>    m_Triggers;
    };

    struct AccelerationBinding
    {
        qvHID::AccelerationPacket m_PreviousPacket;
        qvHID::AccelerationPacket m_Packet;
    };

    struct TextBinding
    {
        qvHID::TextPacket       m_TextPacket;
        qvHID::MarkedTextPacket m_MarkedTextPacket;
        qvArray<TriggerEntry>   m_Triggers;
    };

    enum GamepadBindingFlag
    {
        GAMEPAD_BINDING_CONNECTED = 1 << 0,
        // The missing-map warning was logged for this connection.
        GAMEPAD_BINDING_WARNED    = 1 << 1,
    };

    struct GamepadBinding
    {
        qvHID::Gamepad*       m_Gamepad;
        qvHID::GamepadPacket  m_PreviousPacket;
        qvHID::GamepadPacket  m_Packet;
        qvArray<TriggerEntry> m_Triggers;
        ActionTable           m_Actions;
        uint32_t              m_DeviceNameHash;
        uint8_t               m_Index;
        uint8_t               m_Flags;
    };

    struct Binding
    {
        HContext                 m_Context;
        KeyboardBinding*         m_KeyboardBinding;
        MouseBinding*            m_MouseBinding;
        qvArray<GamepadBinding*> m_GamepadBindings;
        TouchDeviceBinding*      m_TouchDeviceBinding;
        AccelerationBinding*     m_AccelerationBinding;
        TextBinding*             m_TextBinding;
        ActionTable              m_Actions;
        // The binding's gamepad triggers, with the action ids hashed once; each gamepad binding
        // is built from them.
        qvArray<TriggerEntry>    m_GamepadTriggers;
    };

    // The config of a device name hash, the raw one when the name has none, null before
    // RegisterGamepads.
    const GamepadConfig* GetGamepadConfig(HContext context, uint32_t device_name_hash);
}

#endif
