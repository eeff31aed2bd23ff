#ifndef QV_GLFW_H
#define QV_GLFW_H

// The window layer: one window with an OpenGL context, the input that reaches it, Linux joysticks
// and a few platform services, behind a C-style interface of free functions over one process-wide
// state. It keeps the interface of the 2.7 generation of the window library it descends from (the
// version query answers 2, 7, 1) plus the engine's additions: an auxiliary context for the texture
// upload worker, a client-API hint, a high-DPI hint, a background colour, gamepad connection,
// touch and marked-text callbacks, joystick hats and the device id text, and on-screen keyboard and
// accelerometer calls that have no effect on this platform.
//
// Results are 1 and 0 (or a pointer and null); identifiers are the hexadecimal constants below.
// Diagnostics go to standard error, never to the engine log. Everything runs on the thread that
// called glfwInit, except glfwAcquireAuxContext and glfwUnacquireAuxContext, which the upload worker
// calls on its own thread. No header of the platform (Xlib, GLX) is exposed here.

#include <stdint.h>

#define GLFW_VERSION_MAJOR    2
#define GLFW_VERSION_MINOR    7
#define GLFW_VERSION_REVISION 1

#define GLFW_RELEASE 0
#define GLFW_PRESS   1

// Key codes. A printable key is its upper-case character code (32 to 126, 160 to 255); the others
// follow. 282 (F25), 317 (keypad equals) and 326 (back) complete the 327-entry code space that the
// input bindings name; this platform produces 317 for the keypad's equals key, never 282 or 326.
#define GLFW_KEY_UNKNOWN      -1
#define GLFW_KEY_SPACE        32
#define GLFW_KEY_SPECIAL      256
#define GLFW_KEY_ESC          (GLFW_KEY_SPECIAL + 1)
#define GLFW_KEY_F1           (GLFW_KEY_SPECIAL + 2)
#define GLFW_KEY_F2           (GLFW_KEY_SPECIAL + 3)
#define GLFW_KEY_F3           (GLFW_KEY_SPECIAL + 4)
#define GLFW_KEY_F4           (GLFW_KEY_SPECIAL + 5)
#define GLFW_KEY_F5           (GLFW_KEY_SPECIAL + 6)
#define GLFW_KEY_F6           (GLFW_KEY_SPECIAL + 7)
#define GLFW_KEY_F7           (GLFW_KEY_SPECIAL + 8)
#define GLFW_KEY_F8           (GLFW_KEY_SPECIAL + 9)
#define GLFW_KEY_F9           (GLFW_KEY_SPECIAL + 10)
#define GLFW_KEY_F10          (GLFW_KEY_SPECIAL + 11)
#define GLFW_KEY_F11          (GLFW_KEY_SPECIAL + 12)
#define GLFW_KEY_F12          (GLFW_KEY_SPECIAL + 13)
#define GLFW_KEY_F13          (GLFW_KEY_SPECIAL + 14)
#define GLFW_KEY_F14          (GLFW_KEY_SPECIAL + 15)
#define GLFW_KEY_F15          (GLFW_KEY_SPECIAL + 16)
#define GLFW_KEY_F16          (GLFW_KEY_SPECIAL + 17)
#define GLFW_KEY_F17          (GLFW_KEY_SPECIAL + 18)
#define GLFW_KEY_F18          (GLFW_KEY_SPECIAL + 19)
#define GLFW_KEY_F19          (GLFW_KEY_SPECIAL + 20)
#define GLFW_KEY_F20          (GLFW_KEY_SPECIAL + 21)
#define GLFW_KEY_F21          (GLFW_KEY_SPECIAL + 22)
#define GLFW_KEY_F22          (GLFW_KEY_SPECIAL + 23)
#define GLFW_KEY_F23          (GLFW_KEY_SPECIAL + 24)
#define GLFW_KEY_F24          (GLFW_KEY_SPECIAL + 25)
#define GLFW_KEY_F25          (GLFW_KEY_SPECIAL + 26)
#define GLFW_KEY_UP           (GLFW_KEY_SPECIAL + 27)
#define GLFW_KEY_DOWN         (GLFW_KEY_SPECIAL + 28)
#define GLFW_KEY_LEFT         (GLFW_KEY_SPECIAL + 29)
#define GLFW_KEY_RIGHT        (GLFW_KEY_SPECIAL + 30)
#define GLFW_KEY_LSHIFT       (GLFW_KEY_SPECIAL + 31)
#define GLFW_KEY_RSHIFT       (GLFW_KEY_SPECIAL + 32)
#define GLFW_KEY_LCTRL        (GLFW_KEY_SPECIAL + 33)
#define GLFW_KEY_RCTRL        (GLFW_KEY_SPECIAL + 34)
#define GLFW_KEY_LALT         (GLFW_KEY_SPECIAL + 35)
#define GLFW_KEY_RALT         (GLFW_KEY_SPECIAL + 36)
#define GLFW_KEY_TAB          (GLFW_KEY_SPECIAL + 37)
#define GLFW_KEY_ENTER        (GLFW_KEY_SPECIAL + 38)
#define GLFW_KEY_BACKSPACE    (GLFW_KEY_SPECIAL + 39)
#define GLFW_KEY_INSERT       (GLFW_KEY_SPECIAL + 40)
#define GLFW_KEY_DEL          (GLFW_KEY_SPECIAL + 41)
#define GLFW_KEY_PAGEUP       (GLFW_KEY_SPECIAL + 42)
#define GLFW_KEY_PAGEDOWN     (GLFW_KEY_SPECIAL + 43)
#define GLFW_KEY_HOME         (GLFW_KEY_SPECIAL + 44)
#define GLFW_KEY_END          (GLFW_KEY_SPECIAL + 45)
#define GLFW_KEY_KP_0         (GLFW_KEY_SPECIAL + 46)
#define GLFW_KEY_KP_1         (GLFW_KEY_SPECIAL + 47)
#define GLFW_KEY_KP_2         (GLFW_KEY_SPECIAL + 48)
#define GLFW_KEY_KP_3         (GLFW_KEY_SPECIAL + 49)
#define GLFW_KEY_KP_4         (GLFW_KEY_SPECIAL + 50)
#define GLFW_KEY_KP_5         (GLFW_KEY_SPECIAL + 51)
#define GLFW_KEY_KP_6         (GLFW_KEY_SPECIAL + 52)
#define GLFW_KEY_KP_7         (GLFW_KEY_SPECIAL + 53)
#define GLFW_KEY_KP_8         (GLFW_KEY_SPECIAL + 54)
#define GLFW_KEY_KP_9         (GLFW_KEY_SPECIAL + 55)
#define GLFW_KEY_KP_DIVIDE    (GLFW_KEY_SPECIAL + 56)
#define GLFW_KEY_KP_MULTIPLY  (GLFW_KEY_SPECIAL + 57)
#define GLFW_KEY_KP_SUBTRACT  (GLFW_KEY_SPECIAL + 58)
#define GLFW_KEY_KP_ADD       (GLFW_KEY_SPECIAL + 59)
#define GLFW_KEY_KP_DECIMAL   (GLFW_KEY_SPECIAL + 60)
#define GLFW_KEY_KP_EQUAL     (GLFW_KEY_SPECIAL + 61)
#define GLFW_KEY_KP_ENTER     (GLFW_KEY_SPECIAL + 62)
#define GLFW_KEY_KP_NUM_LOCK  (GLFW_KEY_SPECIAL + 63)
#define GLFW_KEY_CAPS_LOCK    (GLFW_KEY_SPECIAL + 64)
#define GLFW_KEY_SCROLL_LOCK  (GLFW_KEY_SPECIAL + 65)
#define GLFW_KEY_PAUSE        (GLFW_KEY_SPECIAL + 66)
#define GLFW_KEY_LSUPER       (GLFW_KEY_SPECIAL + 67)
#define GLFW_KEY_RSUPER       (GLFW_KEY_SPECIAL + 68)
#define GLFW_KEY_MENU         (GLFW_KEY_SPECIAL + 69)
#define GLFW_KEY_BACK         (GLFW_KEY_SPECIAL + 70)
#define GLFW_KEY_LAST         GLFW_KEY_BACK

// Mouse buttons: 0 left, 1 right, 2 middle, 3 and 4 the back and forward side buttons; 5 to 7
// exist in the state but nothing sets them.
#define GLFW_MOUSE_BUTTON_1      0
#define GLFW_MOUSE_BUTTON_2      1
#define GLFW_MOUSE_BUTTON_3      2
#define GLFW_MOUSE_BUTTON_4      3
#define GLFW_MOUSE_BUTTON_5      4
#define GLFW_MOUSE_BUTTON_6      5
#define GLFW_MOUSE_BUTTON_7      6
#define GLFW_MOUSE_BUTTON_8      7
#define GLFW_MOUSE_BUTTON_LAST   GLFW_MOUSE_BUTTON_8
#define GLFW_MOUSE_BUTTON_LEFT   GLFW_MOUSE_BUTTON_1
#define GLFW_MOUSE_BUTTON_RIGHT  GLFW_MOUSE_BUTTON_2
#define GLFW_MOUSE_BUTTON_MIDDLE GLFW_MOUSE_BUTTON_3

// Joysticks: callers may ask for 16; this platform serves the first four (GLFW_MAX_JOYSTICKS) and
// answers 0 for the rest.
#define GLFW_JOYSTICK_1    0
#define GLFW_JOYSTICK_2    1
#define GLFW_JOYSTICK_3    2
#define GLFW_JOYSTICK_4    3
#define GLFW_JOYSTICK_LAST 15
#define GLFW_MAX_JOYSTICKS 4

// Window modes for glfwOpenWindow.
#define GLFW_WINDOW     0x00010001
#define GLFW_FULLSCREEN 0x00010002

// Window parameters (glfwGetWindowParam). 0x2000B to 0x2001A double as the hints of
// glfwOpenWindowHint: the hint asks, the parameter tells what the open gave.
#define GLFW_OPENED                0x00020001
#define GLFW_ACTIVE                0x00020002
#define GLFW_ICONIFIED             0x00020003
#define GLFW_ACCELERATED           0x00020004
#define GLFW_RED_BITS              0x00020005
#define GLFW_GREEN_BITS            0x00020006
#define GLFW_BLUE_BITS             0x00020007
#define GLFW_ALPHA_BITS            0x00020008
#define GLFW_DEPTH_BITS            0x00020009
#define GLFW_STENCIL_BITS          0x0002000A
#define GLFW_REFRESH_RATE          0x0002000B
#define GLFW_ACCUM_RED_BITS        0x0002000C
#define GLFW_ACCUM_GREEN_BITS      0x0002000D
#define GLFW_ACCUM_BLUE_BITS       0x0002000E
#define GLFW_ACCUM_ALPHA_BITS      0x0002000F
#define GLFW_AUX_BUFFERS           0x00020010
#define GLFW_STEREO                0x00020011
#define GLFW_WINDOW_NO_RESIZE      0x00020012
#define GLFW_FSAA_SAMPLES          0x00020013
#define GLFW_OPENGL_VERSION_MAJOR  0x00020014
#define GLFW_OPENGL_VERSION_MINOR  0x00020015
#define GLFW_OPENGL_FORWARD_COMPAT 0x00020016
#define GLFW_OPENGL_DEBUG_CONTEXT  0x00020017
#define GLFW_OPENGL_PROFILE        0x00020018
#define GLFW_WINDOW_HIGH_DPI       0x00020019
#define GLFW_CLIENT_API            0x0002001A

// Values of GLFW_OPENGL_PROFILE and GLFW_CLIENT_API. The client API defaults to GLFW_NO_API: a
// window without a GL context, unless the caller asks for GLFW_OPENGL_API.
#define GLFW_OPENGL_CORE_PROFILE   0x00050001
#define GLFW_OPENGL_COMPAT_PROFILE 0x00050002
#define GLFW_NO_API                0
#define GLFW_OPENGL_API            0x00030001

// Features for glfwEnable and glfwDisable.
#define GLFW_MOUSE_CURSOR         0x00030001
#define GLFW_STICKY_KEYS          0x00030002
#define GLFW_STICKY_MOUSE_BUTTONS 0x00030003
#define GLFW_SYSTEM_KEYS          0x00030004
#define GLFW_KEY_REPEAT           0x00030005
#define GLFW_AUTO_POLL_EVENTS     0x00030006

// Joystick parameters (glfwGetJoystickParam).
#define GLFW_PRESENT 0x00050001
#define GLFW_AXES    0x00050002
#define GLFW_BUTTONS 0x00050003
#define GLFW_HATS    0x00050004

// Hat direction bits.
#define GLFW_HAT_CENTERED 0
#define GLFW_HAT_UP       1
#define GLFW_HAT_RIGHT    2
#define GLFW_HAT_DOWN     4
#define GLFW_HAT_LEFT     8

// Touch phases. A reported touch has phase 0 to 4; a touch that began and ended before it was read
// is held as TAPPED, reported once as BEGAN and then as ENDED; IDLE marks a free slot.
#define GLFW_PHASE_BEGAN      0
#define GLFW_PHASE_MOVED      1
#define GLFW_PHASE_STATIONARY 2
#define GLFW_PHASE_ENDED      3
#define GLFW_PHASE_CANCELLED  4
#define GLFW_PHASE_TAPPED     5
#define GLFW_PHASE_IDLE       6
#define GLFW_MAX_TOUCH        11

// On-screen keyboard types (glfwShowKeyboard), equal to the GUI module's constants.
#define GLFW_KEYBOARD_DEFAULT    0
#define GLFW_KEYBOARD_NUMBER_PAD 1
#define GLFW_KEYBOARD_EMAIL      2
#define GLFW_KEYBOARD_PASSWORD   3

#ifdef __cplusplus
extern "C" {
#endif

// One touch as glfwGetTouch copies it: ten 32-bit words. The first eight are the slot's touch, the
// ninth its slot id; glfwGetTouch leaves the tenth as the caller had it.
typedef struct GLFWTouch
{
    int32_t m_TapCount;
    int32_t m_Phase;
    int32_t m_X;
    int32_t m_Y;
    int32_t m_DX;
    int32_t m_DY;
    int32_t m_Reserved0;
    int32_t m_Reserved1;
    int32_t m_Id;
    int32_t m_Extra;
} GLFWTouch;

// A display mode: size and colour bits.
typedef struct GLFWvidmode
{
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_RedBits;
    int32_t m_GreenBits;
    int32_t m_BlueBits;
} GLFWvidmode;

typedef void (*GLFWwindowsizefun)(int32_t width, int32_t height);
// Nonzero lets the window close.
typedef int32_t (*GLFWwindowclosefun)(void);
typedef void (*GLFWwindowrefreshfun)(void);
typedef void (*GLFWwindowfocusfun)(int32_t active);
typedef void (*GLFWwindowiconifyfun)(int32_t iconified);
typedef void (*GLFWkeyfun)(int32_t key, int32_t action);
// A whole Unicode code point (also above U+FFFF), action GLFW_PRESS.
typedef void (*GLFWcharfun)(int32_t character, int32_t action);
typedef void (*GLFWmousebuttonfun)(int32_t button, int32_t action);
typedef void (*GLFWmouseposfun)(int32_t x, int32_t y);
typedef void (*GLFWmousewheelfun)(int32_t position);
typedef void (*GLFWmarkedtextfun)(const char* text);
typedef void (*GLFWgamepadfun)(int32_t joystick, int32_t connected);

// Library.
void glfwGetVersion(int32_t* major, int32_t* minor, int32_t* revision);
// Opens the display connection; 1 at once when already initialised, 0 when no display can be
// opened or GLX is missing.
int32_t glfwInit(void);
// Closes the window and the display connection; only on the thread that ran glfwInit.
void glfwTerminate(void);

// Window.
void glfwOpenWindowHint(int32_t target, int32_t hint);
int32_t glfwOpenWindow(int32_t width, int32_t height, int32_t red_bits, int32_t green_bits, int32_t blue_bits,
                       int32_t alpha_bits, int32_t depth_bits, int32_t stencil_bits, int32_t mode);
void glfwCloseWindow(void);
int32_t glfwGetWindowParam(int32_t param);
void glfwGetWindowSize(int32_t* width, int32_t* height);
void glfwSetWindowSize(int32_t width, int32_t height);
void glfwSetWindowPos(int32_t x, int32_t y);
void glfwSetWindowTitle(const char* title);
void glfwIconifyWindow(void);
void glfwRestoreWindow(void);
void glfwSwapBuffers(void);
void glfwSwapInterval(int32_t interval);
void glfwPollEvents(void);
void glfwWaitEvents(void);
void* glfwGetProcAddress(const char* name);
int32_t glfwExtensionSupported(const char* extension);
void glfwGetGLVersion(int32_t* major, int32_t* minor, int32_t* revision);
int32_t glfwGetWindowRefreshRate(void);
// Red in the low byte, then green, then blue.
void glfwSetWindowBackgroundColor(uint32_t color);
uint32_t glfwGetDefaultFramebuffer(void);
int32_t glfwGetDesktopMode(GLFWvidmode* mode);
int32_t glfwGetVideoModes(GLFWvidmode* list, int32_t max_count);

// Auxiliary context: shares objects with the main context and is current on a 1x1 offscreen
// surface of its own, never on the window.
int32_t glfwQueryAuxContext(void);
void* glfwAcquireAuxContext(void);
void glfwUnacquireAuxContext(void);

// Callbacks.
void glfwSetWindowSizeCallback(GLFWwindowsizefun callback);
void glfwSetWindowCloseCallback(GLFWwindowclosefun callback);
void glfwSetWindowRefreshCallback(GLFWwindowrefreshfun callback);
void glfwSetWindowFocusCallback(GLFWwindowfocusfun callback);
void glfwSetWindowIconifyCallback(GLFWwindowiconifyfun callback);
int32_t glfwSetKeyCallback(GLFWkeyfun callback);
int32_t glfwSetCharCallback(GLFWcharfun callback);
int32_t glfwSetMouseButtonCallback(GLFWmousebuttonfun callback);
int32_t glfwSetMousePosCallback(GLFWmouseposfun callback);
int32_t glfwSetMouseWheelCallback(GLFWmousewheelfun callback);
int32_t glfwSetMarkedTextCallback(GLFWmarkedtextfun callback);
int32_t glfwSetGamepadCallback(GLFWgamepadfun callback);

// Input.
int32_t glfwGetKey(int32_t key);
int32_t glfwGetMouseButton(int32_t button);
void glfwGetMousePos(int32_t* x, int32_t* y);
void glfwSetMousePos(int32_t x, int32_t y);
int32_t glfwGetMouseWheel(void);
void glfwSetMouseWheel(int32_t position);
int32_t glfwGetTouch(GLFWTouch* touch, int32_t capacity, int32_t* count);
void glfwEnable(int32_t token);
void glfwDisable(int32_t token);

// Joysticks (need only glfwInit, no window).
int32_t glfwGetJoystickParam(int32_t joystick, int32_t param);
int32_t glfwGetJoystickPos(int32_t joystick, float* pos, int32_t num_axes);
int32_t glfwGetJoystickButtons(int32_t joystick, unsigned char* buttons, int32_t num_buttons);
int32_t glfwGetJoystickHats(int32_t joystick, unsigned char* hats, int32_t num_hats);
// The device id text stays owned by the window layer until the pad is unplugged.
int32_t glfwGetJoystickDeviceId(int32_t joystick, const char** device_id);

// No effect on this platform.
void glfwAccelerometerEnable(void);
int32_t glfwGetAcceleration(float* x, float* y, float* z);
void glfwShowKeyboard(int32_t show, int32_t type, int32_t auto_close);
void glfwResetKeyboard(void);

// Timer: seconds since glfwInit on a monotonic clock.
double glfwGetTime(void);
void glfwSetTime(double time);
void glfwSleep(double time);

#ifdef __cplusplus
}
#endif

#endif
