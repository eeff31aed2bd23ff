#ifndef QV_HID_WINDOW_LAYER_H
#define QV_HID_WINDOW_LAYER_H

// The window-layer calls the device layer makes, as a table: the real layer by default, a
// scripted fake in tests, which then run without a display.

#include <stdint.h>

#include <glfw/glfw.h>

namespace qvHID
{
    struct WindowLayer
    {
        int32_t (*m_Init)();
        void (*m_PollEvents)();
        int32_t (*m_GetKey)(int32_t key);
        int32_t (*m_GetMouseButton)(int32_t button);
        void (*m_GetMousePos)(int32_t* x, int32_t* y);
        int32_t (*m_GetMouseWheel)();
        int32_t (*m_GetJoystickParam)(int32_t joystick, int32_t param);
        int32_t (*m_GetJoystickPos)(int32_t joystick, float* pos, int32_t num_axes);
        int32_t (*m_GetJoystickButtons)(int32_t joystick, unsigned char* buttons, int32_t num_buttons);
        int32_t (*m_GetJoystickHats)(int32_t joystick, unsigned char* hats, int32_t num_hats);
        int32_t (*m_GetJoystickDeviceId)(int32_t joystick, const char** device_id);
        int32_t (*m_GetTouch)(GLFWTouch* touch, int32_t capacity, int32_t* count);
        int32_t (*m_GetAcceleration)(float* x, float* y, float* z);
        void (*m_AccelerometerEnable)();
        int32_t (*m_SetCharCallback)(GLFWcharfun callback);
        int32_t (*m_SetMarkedTextCallback)(GLFWmarkedtextfun callback);
        int32_t (*m_SetGamepadCallback)(GLFWgamepadfun callback);
        void (*m_ShowKeyboard)(int32_t show, int32_t type, int32_t auto_close);
        void (*m_ResetKeyboard)();
    };

    // The table of the real window layer.
    const WindowLayer* GetDefaultWindowLayer();
    // Replaces the table the device layer calls; null restores the real one. The table must
    // outlive its use.
    void SetWindowLayer(const WindowLayer* window_layer);
}

#endif
