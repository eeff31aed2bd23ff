/*
 * Supplies a window-layer table that reports an idle machine, and holds the pointer to the table
 * currently in use. The functions answer with zeros, and the ones that hand values back through
 * pointers for the mouse position, the device id and the touch count clear them first, so a caller
 * never reads an unset value. GetWindowLayer returns whichever table was set last, and the empty
 * one until then.
 */
#include "window_null.h"

#include <glfw/glfw.h>
#include <hid/hid_window_layer.h>

namespace qvEngine
{
    namespace NullLayer
    {
        namespace
        {
            int32_t NullInit() { return 1; }
            void NullPollEvents() {}
            int32_t NullGetKey(int32_t) { return 0; }
            int32_t NullGetMouseButton(int32_t) { return 0; }
            void NullGetMousePos(int32_t* x, int32_t* y) { *x = 0; *y = 0; }
            int32_t NullGetMouseWheel() { return 0; }
            int32_t NullGetJoystickParam(int32_t, int32_t) { return 0; }
            int32_t NullGetJoystickPos(int32_t, float*, int32_t) { return 0; }
            int32_t NullGetJoystickButtons(int32_t, unsigned char*, int32_t) { return 0; }
            int32_t NullGetJoystickHats(int32_t, unsigned char*, int32_t) { return 0; }
            int32_t NullGetJoystickDeviceId(int32_t, const char** device_id) { *device_id = 0; return 0; }
            int32_t NullGetTouch(GLFWTouch*, int32_t, int32_t* count) { *count = 0; return 0; }
            int32_t NullGetAcceleration(float*, float*, float*) { return 0; }
            void NullAccelerometerEnable() {}
            int32_t NullSetCharCallback(GLFWcharfun) { return 1; }
            int32_t NullSetMarkedTextCallback(GLFWmarkedtextfun) { return 1; }
            int32_t NullSetGamepadCallback(GLFWgamepadfun) { return 1; }
            void NullShowKeyboard(int32_t, int32_t, int32_t) {}
            void NullResetKeyboard() {}

            // The entries are matched by position, so their order has to follow the members of
            // qvHID::WindowLayer.
            const qvHID::WindowLayer NULL_WINDOW_LAYER = {
                NullInit, NullPollEvents, NullGetKey, NullGetMouseButton, NullGetMousePos, NullGetMouseWheel,
                NullGetJoystickParam, NullGetJoystickPos, NullGetJoystickButtons, NullGetJoystickHats,
                NullGetJoystickDeviceId, NullGetTouch, NullGetAcceleration, NullAccelerometerEnable,
                NullSetCharCallback, NullSetMarkedTextCallback, NullSetGamepadCallback, NullShowKeyboard,
                NullResetKeyboard,
            };

            // Never null: it starts at the empty table and SetWindowLayer turns a null argument
            // back into that table. The table set is not copied, so it must outlive its use here.
            const qvHID::WindowLayer* g_WindowLayer = &NULL_WINDOW_LAYER;
        }

        const qvHID::WindowLayer* GetWindowLayer()
        {
            return g_WindowLayer;
        }

        void SetWindowLayer(const qvHID::WindowLayer* window_layer)
        {
            g_WindowLayer = window_layer ? window_layer : &NULL_WINDOW_LAYER;
        }
    }
}
