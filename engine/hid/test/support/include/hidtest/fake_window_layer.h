#ifndef QV_HIDTEST_FAKE_WINDOW_LAYER_H
#define QV_HIDTEST_FAKE_WINDOW_LAYER_H

// A scripted window layer for the device and input tests: the test sets the state each frame
// (keys, buttons, pointer, wheel, pads, touches, typed text) and the device layer reads it as it
// would read the real one, callbacks included. Install() puts it in place of the real layer with
// everything released and no pads; Uninstall() restores the real one.

#include <stdint.h>

#include <string>
#include <vector>

#include <glfw/glfw.h>

namespace qvHIDTest
{
    struct FakeJoystick
    {
        bool          m_Present = false;
        std::string   m_Name;
        int32_t       m_AxisCount = 0;
        int32_t       m_ButtonCount = 0;
        int32_t       m_HatCount = 0;
        float         m_Axes[40] = {};
        unsigned char m_Buttons[40] = {};
        unsigned char m_Hats[8] = {};
        // What the presence query last told, as the real layer keeps it.
        bool          m_ReportedPresent = false;
    };

    struct FakeWindowLayer
    {
        bool          m_InitFails = false;
        // The character, marked-text and gamepad callback installers answer 0.
        bool          m_RefuseCharCallback = false;
        bool          m_RefuseMarkedTextCallback = false;
        bool          m_RefuseGamepadCallback = false;

        unsigned char m_Keys[GLFW_KEY_LAST + 1] = {};
        unsigned char m_MouseButtons[8] = {};
        int32_t       m_MouseX = 0;
        int32_t       m_MouseY = 0;
        int32_t       m_Wheel = 0;
        FakeJoystick  m_Joysticks[16];

        bool          m_HasTouch = false;
        std::vector<GLFWTouch> m_Touches;
        bool          m_HasAcceleration = false;
        float         m_Acceleration[3] = {};

        // Delivered through the callbacks by the next poll.
        std::vector<int32_t>     m_TypedCharacters;
        std::vector<std::string> m_MarkedTexts;

        GLFWcharfun       m_CharCallback = nullptr;
        GLFWmarkedtextfun m_MarkedTextCallback = nullptr;
        GLFWgamepadfun    m_GamepadCallback = nullptr;

        int32_t m_PollCount = 0;
        int32_t m_AccelerometerEnableCount = 0;
        int32_t m_ResetKeyboardCount = 0;
        // Every glfwShowKeyboard call as (show, type, auto close).
        std::vector<std::vector<int32_t>> m_ShowKeyboardCalls;
    };

    FakeWindowLayer& Fake();
    void Install();
    void Uninstall();
}

#endif
