#ifndef GAMEOBJECT_INPUT_H
#define GAMEOBJECT_INPUT_H

#include <stdint.h>
#include <string.h>

#include <qvsdk/qvlib/hash.h>

// Input reaches game objects as one InputAction record per active action of the frame, offered
// to the instances of a collection's input focus stack from the top down.
namespace qvGameObject
{
    // What a component's OnInput answers. Any other value counts as ignored.
    enum InputResult
    {
        INPUT_RESULT_IGNORED       = 0,
        INPUT_RESULT_CONSUMED      = 1,
        INPUT_RESULT_UNKNOWN_ERROR = -1000,
    };

    static const uint32_t MAX_INPUT_TOUCH_COUNT = 11;
    static const uint32_t MAX_INPUT_TEXT_SIZE = 256;
    // Bytes reserved for the raw gamepad packet of the device layer; its record must fit.
    static const uint32_t INPUT_GAMEPAD_PACKET_SIZE = 144;

    // One touch, field for field the device layer's touch record (44 bytes).
    struct InputTouch
    {
        int32_t m_TapCount;
        // 0 began, 3 ended, 4 cancelled; others moved or held.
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

    // One active input action of the frame. The engine fills it from a zeroed record; the script
    // component turns it into the on_input table. Consumption zeroes the whole record except
    // m_Consumed.
    struct InputAction
    {
        // The hash of the action name; 0 for an action without a name (pointer movement).
        qvHashId   m_ActionId;
        float      m_Value;
        // Pointer position and movement in project coordinates (valid with m_PositionSet).
        float      m_X;
        float      m_Y;
        float      m_DX;
        float      m_DY;
        // The same in window pixels.
        float      m_ScreenX;
        float      m_ScreenY;
        float      m_ScreenDX;
        float      m_ScreenDY;
        // Accelerometer sample (valid with m_AccelerationSet).
        float      m_AccX;
        float      m_AccY;
        float      m_AccZ;
        InputTouch m_Touch[MAX_INPUT_TOUCH_COUNT];
        // Touches in use, 0 to 11.
        int32_t    m_TouchCount;
        // Typed or marked text, or the gamepad's device name for a gamepad-connected action.
        char       m_Text[MAX_INPUT_TEXT_SIZE];
        // Bytes of m_Text in use.
        uint32_t   m_TextCount;
        // The gamepad the action came from (valid with m_IsGamepad).
        uint32_t   m_GamepadIndex;
        // The device layer's gamepad packet (32 axis values, button bits, 4 hat values), valid
        // with m_HasGamepadPacket.
        alignas(4) uint8_t m_GamepadPacket[INPUT_GAMEPAD_PACKET_SIZE];

        // Flags, first byte (bits 0-7). All but m_HasText carry the input binding's action
        // flags of the same names.
        // Bit 0: the action came from a gamepad; m_GamepadIndex is valid.
        uint8_t    m_IsGamepad : 1;
        // Bit 1: the gamepad was disconnected.
        uint8_t    m_GamepadDisconnected : 1;
        // Bit 2: the gamepad was connected; m_Text holds its device name.
        uint8_t    m_GamepadConnected : 1;
        // Bit 3: m_GamepadPacket is valid.
        uint8_t    m_HasGamepadPacket : 1;
        // Bit 4: m_Text holds text.
        uint8_t    m_HasText : 1;
        // Bit 5: pressed this frame.
        uint8_t    m_Pressed : 1;
        // Bit 6: released this frame.
        uint8_t    m_Released : 1;
        // Bit 7: repeated this frame.
        uint8_t    m_Repeated : 1;

        // Flags, second byte (bits 8-15 of the two as one word).
        // Bit 8: m_X to m_ScreenDY are valid.
        uint8_t    m_PositionSet : 1;
        // Bit 9: m_AccX to m_AccZ are valid.
        uint8_t    m_AccelerationSet : 1;
        // Bit 10: a component consumed the action; instances further down the stack do not see it.
        uint8_t    m_Consumed : 1;
        // Bits 11-15: zero.
        uint8_t    m_Reserved : 5;

        InputAction() { memset((void*)this, 0, sizeof(*this)); }
    };
}

#endif
