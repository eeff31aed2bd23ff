// The device record, its packets and the getters and setters over them. Reading a packet copies
// it, so a reader's snapshot never changes under it; texts and gamepad events are handed out once.

#include "hid_private.h"

#include <stdlib.h>
#include <string.h>

#include <qvlib/qvstring.h>
#include <qvlib/utf8.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvHID
{
    // Holds the input state and the operations on it. NewContext makes one zeroed record, which
    // the window-layer side fills on each update and through AddKeyboardChar, SetMarkedText and
    // SetGamepadConnectivity. Readers take a device pointer from the record, copy its packet out
    // and query that copy with functions such as GetKey or GetTouch. The packet setters write to
    // whichever packet they are handed, so changing a copy leaves the record alone.
    NewContextParams::NewContextParams()
    {
        // Zero means nothing ignored, no flipped scroll and no callback. Clearing the bytes this
        // way holds only while the members are plain data.
        memset(this, 0, sizeof(*this));
    }

    HContext NewContext(const NewContextParams& params)
    {
        // The zeroes matter: no device is connected, no text is waiting and no flag is set.
        // Gamepad numbers are all 0 until Init assigns them.
        Context* context = (Context*)calloc(1, sizeof(Context));
        QV_ASSERT(context != 0);
        if (params.m_IgnoreMouse)
            context->m_Flags |= FLAG_IGNORE_MOUSE;
        if (params.m_IgnoreKeyboard)
            context->m_Flags |= FLAG_IGNORE_KEYBOARD;
        if (params.m_IgnoreGamepads)
            context->m_Flags |= FLAG_IGNORE_GAMEPADS;
        if (params.m_IgnoreTouchDevice)
            context->m_Flags |= FLAG_IGNORE_TOUCH_DEVICE;
        if (params.m_IgnoreAcceleration)
            context->m_Flags |= FLAG_IGNORE_ACCELERATION;
        if (params.m_FlipScrollDirection)
            context->m_Flags |= FLAG_FLIP_SCROLL_DIRECTION;
        context->m_GamepadConnectivityCallback = params.m_GamepadConnectivityCallback;
        return context;
    }

    void DeleteContext(HContext context)
    {
        // Device pointers from GetGamepad and the like point into this block and die with it. Null
        // is accepted, as free ignores it.
        free(context);
    }

    Gamepad* GetGamepad(HContext context, uint8_t index)
    {
        // A valid index gives a pointer even when no gamepad is attached; IsGamepadConnected tells
        // the two apart.
        if (context == 0 || index >= MAX_GAMEPAD_COUNT)
            return 0;
        return &context->m_Gamepads[index];
    }

    Keyboard* GetKeyboard(HContext context, uint8_t index)
    {
        return context != 0 && index == 0 ? &context->m_Keyboards[0] : 0;
    }

    Mouse* GetMouse(HContext context, uint8_t index)
    {
        return context != 0 && index == 0 ? &context->m_Mice[0] : 0;
    }

    TouchDevice* GetTouchDevice(HContext context, uint8_t index)
    {
        return context != 0 && index == 0 ? &context->m_TouchDevices[0] : 0;
    }

    bool IsGamepadConnected(Gamepad* gamepad)
    {
        return gamepad != 0 && (gamepad->m_Status & STATUS_CONNECTED) != 0;
    }

    bool IsKeyboardConnected(Keyboard* keyboard)
    {
        return keyboard != 0 && (keyboard->m_Status & STATUS_CONNECTED) != 0;
    }

    bool IsMouseConnected(Mouse* mouse)
    {
        return mouse != 0 && (mouse->m_Status & STATUS_CONNECTED) != 0;
    }

    bool IsTouchDeviceConnected(TouchDevice* touch_device)
    {
        return touch_device != 0 && (touch_device->m_Status & STATUS_CONNECTED) != 0;
    }

    bool IsAccelerometerConnected(HContext context)
    {
        // The accelerometer has no device struct, so its state is a context flag that Update
        // renews with each read.
        return context != 0 && (context->m_Flags & FLAG_ACCELEROMETER_CONNECTED) != 0;
    }

    uint32_t GetGamepadAxisCount(Gamepad* gamepad)
    {
        return gamepad != 0 ? gamepad->m_AxisCount : 0;
    }

    uint32_t GetGamepadButtonCount(Gamepad* gamepad)
    {
        return gamepad != 0 ? gamepad->m_ButtonCount : 0;
    }

    uint32_t GetGamepadHatCount(Gamepad* gamepad)
    {
        return gamepad != 0 ? gamepad->m_HatCount : 0;
    }

    void GetGamepadDeviceName(Gamepad* gamepad, const char** out_name)
    {
        if (gamepad == 0 || out_name == 0)
            return;
        // Clearing bit 31 leaves the joystick number: 0x80000001 becomes 1. Without that, a
        // connected gamepad would pass a negative joystick.
        g_WindowLayer->m_GetJoystickDeviceId((int32_t)(gamepad->m_Status & ~STATUS_CONNECTED), out_name);
    }

    bool GetKeyboardPacket(Keyboard* keyboard, KeyboardPacket* out_packet)
    {
        if (out_packet == 0 || !IsKeyboardConnected(keyboard))
            return false;
        *out_packet = keyboard->m_Packet;
        return true;
    }

    bool GetMousePacket(Mouse* mouse, MousePacket* out_packet)
    {
        if (out_packet == 0 || !IsMouseConnected(mouse))
            return false;
        *out_packet = mouse->m_Packet;
        return true;
    }

    bool GetTouchDevicePacket(TouchDevice* touch_device, TouchDevicePacket* out_packet)
    {
        if (out_packet == 0 || !IsTouchDeviceConnected(touch_device))
            return false;
        *out_packet = touch_device->m_Packet;
        return true;
    }

    bool GetGamepadPacket(Gamepad* gamepad, GamepadPacket* out_packet)
    {
        // The connected bit is not required, since a reader has to be able to collect the
        // disconnected flag after the gamepad has gone.
        if (gamepad == 0 || out_packet == 0)
            return false;
        *out_packet = gamepad->m_Packet;
        // Only the event flags are cleared, after the copy, so an event reaches one reader and a
        // second read returns the same buttons with both flags 0.
        gamepad->m_Packet.m_GamepadDisconnected = 0;
        gamepad->m_Packet.m_GamepadConnected = 0;
        return true;
    }

    bool GetTextPacket(HContext context, TextPacket* out_packet)
    {
        // Text depends on the keyboard's connected bit, so nothing is handed out until an Update
        // has run with the keyboard not ignored. Text that came earlier waits in the record.
        if (context == 0 || out_packet == 0 || !IsKeyboardConnected(&context->m_Keyboards[0]))
            return false;
        *out_packet = context->m_TextPacket;
        context->m_TextPacket.m_Size = 0;
        context->m_TextPacket.m_Text[0] = 0;
        return true;
    }

    bool GetMarkedTextPacket(HContext context, MarkedTextPacket* out_packet)
    {
        if (context == 0 || out_packet == 0 || !IsKeyboardConnected(&context->m_Keyboards[0]))
            return false;
        *out_packet = context->m_MarkedTextPacket;
        context->m_MarkedTextPacket.m_Size = 0;
        context->m_MarkedTextPacket.m_Text[0] = 0;
        context->m_MarkedTextPacket.m_HasText = 0;
        return true;
    }

    bool GetAccelerationPacket(HContext context, AccelerationPacket* out_packet)
    {
        // Succeeds without an accelerometer too, giving zeroes before the first sample and the
        // last sample after that. IsAccelerometerConnected says whether the latest read worked.
        if (context == 0 || out_packet == 0)
            return false;
        *out_packet = context->m_AccelerationPacket;
        return true;
    }

    static bool GetBit(const uint32_t* words, uint32_t bit)
    {
        return (words[bit / 32] & (1u << (bit % 32))) != 0;
    }

    static void SetBit(uint32_t* words, uint32_t bit, bool value)
    {
        if (value)
            words[bit / 32] |= 1u << (bit % 32);
        else
            words[bit / 32] &= ~(1u << (bit % 32));
    }

    bool GetKey(const KeyboardPacket* packet, int32_t key)
    {
        // A negative key has to be turned away before the cast, which would make it a huge bit
        // number. GetBit itself checks no range.
        if (packet == 0 || key < 0 || key >= (int32_t)MAX_KEY_COUNT)
            return false;
        return GetBit(packet->m_Keys, (uint32_t)key);
    }

    bool GetMouseButton(const MousePacket* packet, int32_t button)
    {
        if (packet == 0 || button < 0 || button >= (int32_t)MAX_MOUSE_BUTTON_COUNT)
            return false;
        return (packet->m_Buttons & (1u << button)) != 0;
    }

    bool GetGamepadButton(const GamepadPacket* packet, uint32_t button)
    {
        if (packet == 0 || button >= MAX_GAMEPAD_BUTTON_COUNT)
            return false;
        return (packet->m_Buttons & (1u << button)) != 0;
    }

    bool GetGamepadHat(const GamepadPacket* packet, uint32_t hat, uint8_t* out_hat_value)
    {
        if (packet == 0 || out_hat_value == 0 || hat >= MAX_GAMEPAD_HAT_COUNT)
            return false;
        *out_hat_value = packet->m_Hat[hat];
        return true;
    }

    bool GetTouch(const TouchDevicePacket* packet, uint32_t touch_index, int32_t* x, int32_t* y, int32_t* id,
                  bool* pressed, bool* released)
    {
        if (packet == 0 || x == 0 || y == 0 || id == 0)
            return false;
        // The sign is tested before the cast, as a count of -1 would become 4294967295 and let
        // unused entries through.
        if (packet->m_TouchCount < 0 || touch_index >= (uint32_t)packet->m_TouchCount || touch_index >= MAX_TOUCH_COUNT)
            return false;
        const Touch& touch = packet->m_Touches[touch_index];
        *x = touch.m_X;
        *y = touch.m_Y;
        *id = touch.m_Id;
        if (pressed != 0)
            *pressed = touch.m_Phase == TOUCH_PHASE_BEGAN;
        // A cancelled touch also counts as released, so a reader that waits for the release still
        // gets one. Outside the began, ended and cancelled phases both results are false.
        if (released != 0)
            *released = touch.m_Phase == TOUCH_PHASE_ENDED || touch.m_Phase == TOUCH_PHASE_CANCELLED;
        return true;
    }

    void SetKey(KeyboardPacket* packet, int32_t key, bool value)
    {
        if (packet != 0 && key >= 0 && key < (int32_t)MAX_KEY_COUNT)
            SetBit(packet->m_Keys, (uint32_t)key, value);
    }

    void SetMouseButton(MousePacket* packet, int32_t button, bool value)
    {
        if (packet == 0 || button < 0 || button >= (int32_t)MAX_MOUSE_BUTTON_COUNT)
            return;
        if (value)
            packet->m_Buttons |= 1u << button;
        else
            packet->m_Buttons &= ~(1u << button);
    }

    void SetMousePosition(MousePacket* packet, int32_t x, int32_t y)
    {
        if (packet == 0)
            return;
        packet->m_PositionX = x;
        packet->m_PositionY = y;
    }

    void SetMouseWheel(MousePacket* packet, int32_t value)
    {
        if (packet != 0)
            packet->m_Wheel = value;
    }

    void SetGamepadButton(GamepadPacket* packet, uint32_t button, bool value)
    {
        if (packet == 0 || button >= MAX_GAMEPAD_BUTTON_COUNT)
            return;
        if (value)
            packet->m_Buttons |= 1u << button;
        else
            packet->m_Buttons &= ~(1u << button);
    }

    void SetGamepadAxis(GamepadPacket* packet, uint32_t axis, float value)
    {
        if (packet != 0 && axis < MAX_GAMEPAD_AXIS_COUNT)
            packet->m_Axis[axis] = value;
    }

    void AddTouch(TouchDevice* touch_device, int32_t x, int32_t y, uint32_t id, int32_t phase)
    {
        // Needs a device already marked connected by Update. A later Update that gets touch data
        // from the layer replaces what was added.
        if (!IsTouchDeviceConnected(touch_device))
            return;
        TouchDevicePacket& packet = touch_device->m_Packet;
        if (packet.m_TouchCount < 0 || packet.m_TouchCount >= (int32_t)MAX_TOUCH_COUNT)
            return;
        Touch& touch = packet.m_Touches[packet.m_TouchCount++];
        touch.m_X = x;
        touch.m_Y = y;
        touch.m_Id = (int32_t)id;
        touch.m_Phase = phase;
    }

    void ClearTouches(TouchDevice* touch_device)
    {
        if (IsTouchDeviceConnected(touch_device))
            touch_device->m_Packet.m_TouchCount = 0;
    }

    void AddKeyboardChar(HContext context, int32_t character)
    {
        // Zero would end the text early as a terminator, and negative values are no code points.
        if (context == 0 || character <= 0)
            return;
        char encoded[qvUtf8::MAX_ENCODED_LENGTH];
        uint32_t length = qvUtf8::ToUtf8((uint32_t)character, encoded);
        TextPacket& packet = context->m_TextPacket;
        // Whole characters only: half a UTF-8 sequence would make the text invalid.
        if (packet.m_Size + length > MAX_CHAR_COUNT - 1)
            return;
        // Appends over the old terminator: with 10 bytes held, a 3-byte character fills offsets 10
        // to 12, the size becomes 13 and the new terminator goes to offset 13.
        memcpy(packet.m_Text + packet.m_Size, encoded, length);
        packet.m_Size += length;
        packet.m_Text[packet.m_Size] = 0;
    }

    void SetMarkedText(HContext context, const char* text)
    {
        if (context == 0 || text == 0)
            return;
        MarkedTextPacket& packet = context->m_MarkedTextPacket;
        size_t length = qvStrlCpy(packet.m_Text, text, sizeof(packet.m_Text));
        // The length is taken as that of the whole source, so a value not below the buffer size
        // means the copy was cut. With an 8-byte buffer and a 10-byte text, size is 7, which
        // leaves the last byte for the terminator.
        uint32_t size = (uint32_t)(length < sizeof(packet.m_Text) ? length : sizeof(packet.m_Text) - 1);
        if (size < length)
        {
            // Cut before a character the bound split, not inside it.
            uint32_t start = size;
            while (start > 0 && ((uint8_t)packet.m_Text[start - 1] & 0xC0) == 0x80)
                --start;
            if (start > 0 && ((uint8_t)packet.m_Text[start - 1] & 0xC0) == 0xC0)
                size = start - 1;
            packet.m_Text[size] = 0;
        }
        packet.m_Size = size;
        // Set for an empty string as well, so a reader can tell marked text that was cleared from
        // none at all.
        packet.m_HasText |= 1;
    }

    void SetGamepadConnectivity(HContext context, int32_t gamepad, bool connected)
    {
        QV_ASSERT(context != 0);
        if (gamepad < 0 || gamepad >= (int32_t)MAX_GAMEPAD_COUNT)
            return;
        GamepadPacket& packet = context->m_Gamepads[gamepad].m_Packet;
        // The flags exclude each other, so a connect and then a disconnect between two reads leave
        // just the disconnect. The connected bit in m_Status is left to UpdateGamepad.
        packet.m_GamepadDisconnected = connected ? 0 : 1;
        packet.m_GamepadConnected = connected ? 1 : 0;
    }

    void SetGamepadConnectivityUserData(HContext context, void* user_data)
    {
        // Kept as a bare pointer and handed to the connectivity callback as its last argument;
        // DeleteContext does not free it.
        if (context != 0)
            context->m_GamepadConnectivityUserData = user_data;
    }

    void* GetGamepadConnectivityUserData(HContext context)
    {
        return context != 0 ? context->m_GamepadConnectivityUserData : 0;
    }
}
