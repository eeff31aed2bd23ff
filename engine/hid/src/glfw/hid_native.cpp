// The device layer's side of the window layer: start-up, the per-frame poll that copies the
// window layer's state into the record, the three callbacks that write into it, and the on-screen
// keyboard calls. Every call goes through the window-layer table, which tests replace.

#include "../hid_private.h"

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvHID
{
    // Keeps one device record in step with the window layer along two paths. Update pulls key,
    // button, axis, touch and acceleration state into the context it is given, while text and
    // gamepad connection changes are pushed in by callbacks, which carry no context and so write
    // through g_Context. Init comes first: it starts the layer, publishes the context and numbers
    // the gamepads that Update later queries. Final withdraws the context, after which the
    // callbacks have nothing to write to.
    HContext g_Context = 0;

    // Filled by position, so the order must match the fields of WindowLayer. Two entries of the
    // same signature, such as glfwGetKey and glfwGetMouseButton, would swap without a compile
    // error.
    static const WindowLayer DEFAULT_WINDOW_LAYER = {
        glfwInit,
        glfwPollEvents,
        glfwGetKey,
        glfwGetMouseButton,
        glfwGetMousePos,
        glfwGetMouseWheel,
        glfwGetJoystickParam,
        glfwGetJoystickPos,
        glfwGetJoystickButtons,
        glfwGetJoystickHats,
        glfwGetJoystickDeviceId,
        glfwGetTouch,
        glfwGetAcceleration,
        glfwAccelerometerEnable,
        glfwSetCharCallback,
        glfwSetMarkedTextCallback,
        glfwSetGamepadCallback,
        glfwShowKeyboard,
        glfwResetKeyboard,
    };

    const WindowLayer* g_WindowLayer = &DEFAULT_WINDOW_LAYER;

    const WindowLayer* GetDefaultWindowLayer()
    {
        return &DEFAULT_WINDOW_LAYER;
    }

    void SetWindowLayer(const WindowLayer* window_layer)
    {
        // Null becomes the default table, so the calls through g_WindowLayer need no null test.
        g_WindowLayer = window_layer != 0 ? window_layer : &DEFAULT_WINDOW_LAYER;
    }

    static void CharacterCallback(int32_t character, int32_t action)
    {
        (void)action;
        AddKeyboardChar(g_Context, character);
    }

    static void MarkedTextCallback(const char* text)
    {
        SetMarkedText(g_Context, text);
    }

    static void GamepadCallback(int32_t gamepad, int32_t connected)
    {
        // Unlike the text callbacks, this one reads the context itself, and SetGamepadConnectivity
        // asserts on null, so an event outside Init and Final must stop here.
        if (g_Context == 0)
            return;
        // The user's callback runs before the record changes, so a gamepad packet read inside it
        // does not yet carry this event's flags.
        if (g_Context->m_GamepadConnectivityCallback != 0)
            g_Context->m_GamepadConnectivityCallback(gamepad, connected != 0, g_Context->m_GamepadConnectivityUserData);
        SetGamepadConnectivity(g_Context, gamepad, connected != 0);
    }

    bool Init(HContext context)
    {
        if (context == 0)
            return false;
        if (g_WindowLayer->m_Init() == 0)
        {
            qvLogFatal("glfw could not be initialized.");
            return false;
        }
        QV_ASSERT(g_Context == 0);
        // Set before the callbacks are installed, so an event that arrives during the installation
        // already finds its record.
        g_Context = context;

        // A callback the window layer refuses leaves that input out; the result says so, and the
        // rest of the layer still works.
        bool all_installed = true;
        if (g_WindowLayer->m_SetCharCallback(CharacterCallback) == 0)
        {
            qvLogFatal("could not set glfw char callback.");
            all_installed = false;
        }
        if (g_WindowLayer->m_SetMarkedTextCallback(MarkedTextCallback) == 0)
        {
            qvLogFatal("could not set glfw marked text callback.");
            all_installed = false;
        }
        if (g_WindowLayer->m_SetGamepadCallback(GamepadCallback) == 0)
        {
            qvLogFatal("could not set glfw gamepad callback.");
            all_installed = false;
        }

        // This wipes a connection flag a callback may just have set, but the connected bit goes
        // with it, so the first Update that finds the gamepad present raises the flag again.
        for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT; ++i)
        {
            Gamepad& gamepad = context->m_Gamepads[i];
            memset(&gamepad, 0, sizeof(gamepad));
            // The number goes in the low bits with bit 31 clear: index 1 starts as 0x00000001 and
            // reads 0x80000001 once connected.
            gamepad.m_Status = i;
        }
        // False here still leaves g_Context set, unlike the earlier failures, so Final is due
        // before another Init.
        return all_installed;
    }

    void Final(HContext context)
    {
        (void)context;
        // The callbacks stay installed but find no context from now on. Call this before
        // DeleteContext, or an event could write into freed memory.
        g_Context = 0;
    }

    static void UpdateGamepad(Gamepad* gamepad, int32_t joystick)
    {
        const WindowLayer* layer = g_WindowLayer;
        // Taken before the query result overwrites the bit, as it tells a new arrival from a
        // gamepad already seen.
        bool was_connected = (gamepad->m_Status & STATUS_CONNECTED) != 0;
        // The window layer calls the gamepad callback from inside this query when the presence
        // changed.
        bool present = layer->m_GetJoystickParam(joystick, GLFW_PRESENT) == 1;
        if (present)
            gamepad->m_Status |= STATUS_CONNECTED;
        else
            gamepad->m_Status &= ~STATUS_CONNECTED;
        // An absent gamepad keeps its last axes, hats, buttons and counts. The disconnected flag
        // is left to the gamepad callback.
        if (!present)
            return;
        if (!was_connected)
            gamepad->m_Packet.m_GamepadConnected = 1;

        GamepadPacket& packet = gamepad->m_Packet;
        int32_t axes = layer->m_GetJoystickParam(joystick, GLFW_AXES);
        // A negative count becomes 0 and one above the limit becomes the limit, so the layer is
        // asked for no more than MAX_GAMEPAD_AXIS_COUNT axes.
        gamepad->m_AxisCount = axes < 0 ? 0 : ((uint32_t)axes < MAX_GAMEPAD_AXIS_COUNT ? (uint32_t)axes : MAX_GAMEPAD_AXIS_COUNT);
        layer->m_GetJoystickPos(joystick, packet.m_Axis, (int32_t)gamepad->m_AxisCount);

        int32_t hats = layer->m_GetJoystickParam(joystick, GLFW_HATS);
        gamepad->m_HatCount = (uint8_t)(hats < 0 ? 0 : ((uint32_t)hats < MAX_GAMEPAD_HAT_COUNT ? hats : MAX_GAMEPAD_HAT_COUNT));
        layer->m_GetJoystickHats(joystick, packet.m_Hat, gamepad->m_HatCount);

        int32_t buttons = layer->m_GetJoystickParam(joystick, GLFW_BUTTONS);
        gamepad->m_ButtonCount = buttons < 0 ? 0 : ((uint32_t)buttons < MAX_GAMEPAD_BUTTON_COUNT ? (uint32_t)buttons : MAX_GAMEPAD_BUTTON_COUNT);
        unsigned char states[MAX_GAMEPAD_BUTTON_COUNT];
        layer->m_GetJoystickButtons(joystick, states, (int32_t)gamepad->m_ButtonCount);
        for (uint32_t b = 0; b < gamepad->m_ButtonCount; ++b)
        {
            if (states[b] == 1)
                packet.m_Buttons |= 1u << b;
            else
                packet.m_Buttons &= ~(1u << b);
        }
    }

    void Update(HContext context)
    {
        const WindowLayer* layer = g_WindowLayer;
        // Has to come first: GLFW refreshes its input state here, and the reads below would
        // otherwise see the previous frame.
        layer->m_PollEvents();

        // An ignored keyboard is not marked connected, so GetKeyboardPacket fails, and so do the
        // two text getters, which test the same bit.
        if (!(context->m_Flags & FLAG_IGNORE_KEYBOARD))
        {
            Keyboard& keyboard = context->m_Keyboards[0];
            keyboard.m_Status |= STATUS_CONNECTED;
            for (uint32_t key = 0; key < MAX_KEY_COUNT; ++key)
            {
                // Thirty-two keys share a word: key 70 is bit 6 of word 2.
                uint32_t& word = keyboard.m_Packet.m_Keys[key / 32];
                uint32_t bit = 1u << (key % 32);
                if (layer->m_GetKey((int32_t)key) == 1)
                    word |= bit;
                else
                    word &= ~bit;
            }
        }

        if (!(context->m_Flags & FLAG_IGNORE_MOUSE))
        {
            Mouse& mouse = context->m_Mice[0];
            mouse.m_Status |= STATUS_CONNECTED;
            for (uint32_t button = 0; button < MAX_MOUSE_BUTTON_COUNT; ++button)
            {
                if (layer->m_GetMouseButton((int32_t)button) == 1)
                    mouse.m_Packet.m_Buttons |= 1u << button;
                else
                    mouse.m_Packet.m_Buttons &= ~(1u << button);
            }
            int32_t wheel = layer->m_GetMouseWheel();
            mouse.m_Packet.m_Wheel = (context->m_Flags & FLAG_FLIP_SCROLL_DIRECTION) ? -wheel : wheel;
            layer->m_GetMousePos(&mouse.m_Packet.m_PositionX, &mouse.m_Packet.m_PositionY);
        }

        if (!(context->m_Flags & FLAG_IGNORE_GAMEPADS))
        {
            for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT; ++i)
                UpdateGamepad(&context->m_Gamepads[i], (int32_t)i);
        }

        if (!(context->m_Flags & FLAG_IGNORE_TOUCH_DEVICE))
        {
            GLFWTouch touches[MAX_TOUCH_COUNT];
            int32_t count = 0;
            // When the layer reports no touch data, the old packet and status stay as they are.
            if (layer->m_GetTouch(touches, (int32_t)MAX_TOUCH_COUNT, &count) != 0)
            {
                TouchDevice& device = context->m_TouchDevices[0];
                device.m_Status |= STATUS_CONNECTED;
                if (count < 0)
                    count = 0;
                if (count > (int32_t)MAX_TOUCH_COUNT)
                    count = (int32_t)MAX_TOUCH_COUNT;
                device.m_Packet.m_TouchCount = count;
                for (int32_t i = 0; i < count; ++i)
                {
                    Touch& touch = device.m_Packet.m_Touches[i];
                    touch.m_TapCount = touches[i].m_TapCount;
                    touch.m_Phase = touches[i].m_Phase;
                    touch.m_X = touches[i].m_X;
                    touch.m_Y = touches[i].m_Y;
                    touch.m_DX = touches[i].m_DX;
                    touch.m_DY = touches[i].m_DY;
                    touch.m_Id = touches[i].m_Id;
                }
            }
        }

        if (!(context->m_Flags & FLAG_IGNORE_ACCELERATION))
        {
            // Cleared first so that a failed read shows as disconnected. The sample goes through a
            // local, so the packet then keeps the last good one.
            context->m_Flags &= ~FLAG_ACCELEROMETER_CONNECTED;
            AccelerationPacket sample;
            if (layer->m_GetAcceleration(&sample.m_X, &sample.m_Y, &sample.m_Z) != 0)
            {
                context->m_Flags |= FLAG_ACCELEROMETER_CONNECTED;
                context->m_AccelerationPacket = sample;
            }
        }
    }

    void EnableAccelerometer()
    {
        g_WindowLayer->m_AccelerometerEnable();
    }

    void ShowKeyboard(HContext context, KeyboardType type, bool autoclose)
    {
        (void)context;
        int32_t shown_type = (int32_t)type;
        // The two constants are taken as the ends of the enum, so a type added outside them would
        // be shown as the default keyboard.
        if (shown_type < KEYBOARD_TYPE_DEFAULT || shown_type > KEYBOARD_TYPE_PASSWORD)
        {
            qvLogWarning("Unknown keyboard type %d\n", shown_type);
            shown_type = KEYBOARD_TYPE_DEFAULT;
        }
        g_WindowLayer->m_ShowKeyboard(1, shown_type, autoclose ? 1 : 0);
    }

    void HideKeyboard(HContext context)
    {
        (void)context;
        g_WindowLayer->m_ShowKeyboard(0, 0, 0);
    }

    void ResetKeyboard(HContext context)
    {
        (void)context;
        g_WindowLayer->m_ResetKeyboard();
    }
}
