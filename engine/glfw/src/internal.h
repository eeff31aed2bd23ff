#ifndef QV_GLFW_INTERNAL_H
#define QV_GLFW_INTERNAL_H

// The window layer's process-wide state and the seams between its halves: the interface
// (window.cpp), the input rules (input.cpp), the pure choices (config.cpp), the platform
// (x11/window_x11.cpp) and the joysticks (linux/joystick_linux.cpp). Nothing here names a platform
// type, so the tests of the pure halves need no display.

#include <stdint.h>

#include <glfw/glfw.h>

namespace qvGlfw
{
    static const int32_t KEY_COUNT          = GLFW_KEY_LAST + 1;
    static const int32_t MOUSE_BUTTON_COUNT = GLFW_MOUSE_BUTTON_LAST + 1;

    // Key and mouse-button states between two reads.
    enum ButtonState
    {
        STATE_RELEASED = 0,
        STATE_PRESSED  = 1,
        // Released, but not yet read (sticky keys or sticky mouse buttons).
        STATE_STICKY   = 2,
        // Pressed and released again before being read: read once as pressed.
        STATE_CLICKED  = 3,
    };

    // The hints for the next glfwOpenWindow; every open that passes the version check resets them.
    struct Hints
    {
        int32_t m_RefreshRate;
        int32_t m_AccumRedBits;
        int32_t m_AccumGreenBits;
        int32_t m_AccumBlueBits;
        int32_t m_AccumAlphaBits;
        int32_t m_AuxBuffers;
        int32_t m_Stereo;
        int32_t m_NoResize;
        int32_t m_Samples;
        int32_t m_GLMajor;
        int32_t m_GLMinor;
        int32_t m_ForwardCompat;
        int32_t m_DebugContext;
        int32_t m_Profile;
        int32_t m_HighDPI;
        int32_t m_ClientAPI;
    };

    // A framebuffer configuration: what the open asks for, or one the platform offers (then
    // m_Index is its position in the platform's list).
    struct FBConfig
    {
        int32_t m_RedBits;
        int32_t m_GreenBits;
        int32_t m_BlueBits;
        int32_t m_AlphaBits;
        int32_t m_DepthBits;
        int32_t m_StencilBits;
        int32_t m_AccumRedBits;
        int32_t m_AccumGreenBits;
        int32_t m_AccumBlueBits;
        int32_t m_AccumAlphaBits;
        int32_t m_AuxBuffers;
        int32_t m_Stereo;
        int32_t m_Samples;
        int32_t m_Index;
    };

    // The window request built by glfwOpenWindow from its mode and the hints.
    struct WindowConfig
    {
        int32_t m_Mode;
        int32_t m_RefreshRate;
        int32_t m_NoResize;
        int32_t m_GLMajor;
        int32_t m_GLMinor;
        int32_t m_ForwardCompat;
        int32_t m_DebugContext;
        int32_t m_Profile;
        int32_t m_HighDPI;
        int32_t m_ClientAPI;
    };

    struct DisplayMode
    {
        int32_t m_Width;
        int32_t m_Height;
        // Colour bits of the mode (red + green + blue, or the depth the server names).
        int32_t m_Bits;
        // Hz; 0 when unknown.
        int32_t m_RefreshRate;
    };

    // The window record: what glfwGetWindowParam answers, the client size and the callbacks. Cleared
    // by every close; the parameters are read back by the platform after opening and resizing.
    struct Window
    {
        int32_t m_Active;
        int32_t m_Iconified;
        int32_t m_Accelerated;
        int32_t m_RedBits;
        int32_t m_GreenBits;
        int32_t m_BlueBits;
        int32_t m_AlphaBits;
        int32_t m_DepthBits;
        int32_t m_StencilBits;
        int32_t m_RefreshRate;
        int32_t m_AccumRedBits;
        int32_t m_AccumGreenBits;
        int32_t m_AccumBlueBits;
        int32_t m_AccumAlphaBits;
        int32_t m_AuxBuffers;
        int32_t m_Stereo;
        int32_t m_Samples;
        int32_t m_GLMajor;
        int32_t m_GLMinor;
        int32_t m_GLRevision;
        int32_t m_ForwardCompat;
        int32_t m_Profile;
        int32_t m_HighDPI;
        int32_t m_ClientAPI;

        int32_t m_Width;
        int32_t m_Height;
        bool    m_Fullscreen;
        // The requested refresh rate of a fullscreen window (0 any).
        int32_t m_DesiredRefreshRate;

        // glGetStringi of the context, found at open from GL 3 on; the extension query walks the
        // indexed list with it.
        const unsigned char* (*m_GetStringi)(unsigned int name, unsigned int index);

        GLFWwindowsizefun    m_WindowSizeCallback;
        GLFWwindowclosefun   m_WindowCloseCallback;
        GLFWwindowrefreshfun m_WindowRefreshCallback;
        GLFWwindowfocusfun   m_WindowFocusCallback;
        GLFWwindowiconifyfun m_WindowIconifyCallback;
        GLFWkeyfun           m_KeyCallback;
        GLFWcharfun          m_CharCallback;
        GLFWmousebuttonfun   m_MouseButtonCallback;
        GLFWmouseposfun      m_MousePosCallback;
        GLFWmousewheelfun    m_MouseWheelCallback;
        GLFWmarkedtextfun    m_MarkedTextCallback;
        GLFWgamepadfun       m_GamepadCallback;
    };

    struct TouchSlot
    {
        bool      m_Active;
        // The first eight words are what glfwGetTouch copies; m_Touch.m_Id is the slot id.
        GLFWTouch m_Touch;
    };

    // The input record, cleared by every open.
    struct Input
    {
        // ButtonState per key code.
        uint8_t   m_Keys[KEY_COUNT];
        // Per key: pressed since glfwGetKey last read it. Its release then leaves the key CLICKED,
        // so a tap between two reads is still read once.
        bool      m_KeyPressUnread[KEY_COUNT];
        uint8_t   m_MouseButtons[MOUSE_BUTTON_COUNT];
        int32_t   m_LastChar;
        bool      m_StickyKeys;
        bool      m_StickyMouseButtons;
        bool      m_KeyRepeat;
        bool      m_AutoPollEvents;

        // Client coordinates, or the accumulated motion while the cursor is locked.
        int32_t   m_MouseX;
        int32_t   m_MouseY;
        // Where the last motion event put the pointer: the reference for relative motion.
        int32_t   m_LastMotionX;
        int32_t   m_LastMotionY;
        bool      m_MouseMoved;
        bool      m_CursorLocked;
        int32_t   m_Wheel;

        TouchSlot m_Touch[GLFW_MAX_TOUCH];
    };

    struct Library
    {
        bool    m_Initialized;
        bool    m_WindowOpened;
        Hints   m_Hints;
        Window  m_Window;
        Input   m_Input;
    };

    extern Library g_Library;

    // Most of the interface acts only on an initialised layer with a window.
    inline bool IsWindowOpen()
    {
        return g_Library.m_Initialized && g_Library.m_WindowOpened;
    }

    // Faults the tests inject into the platform half.
    struct TestHooks
    {
        // The auxiliary context is refused as a driver that cannot share objects would.
        bool m_RefuseAuxContext;
    };
    extern TestHooks g_TestHooks;

    // Pure choices (config.cpp).

    // The index in the list of the configuration closest to the request, or -1 when none is
    // eligible (stereo requested and nowhere offered).
    int32_t ChooseFBConfig(const FBConfig& desired, const FBConfig* list, uint32_t count);
    // The index of the display mode closest to the request, -1 for an empty list.
    int32_t ChooseDisplayMode(const DisplayMode* modes, uint32_t count, int32_t width, int32_t height,
                              int32_t bits, int32_t refresh_rate);
    // The colour bits a fullscreen request of red + green + blue bits looks for.
    int32_t WantedModeBits(int32_t red_bits, int32_t green_bits, int32_t blue_bits);
    void SplitBitDepth(int32_t bits, int32_t* red, int32_t* green, int32_t* blue);
    // The size the open asks for when the width, the height or both are 0 or less.
    void ApplySizeDefaults(int32_t* width, int32_t* height);
    // Whether the requested GL version, profile and forward compatibility make sense together.
    bool IsVersionRequestValid(const WindowConfig& config);
    void ResetHints(Hints* hints);

    // Input rules (input.cpp), fed by the platform's event processing.
    void ClearInput();
    void InputKey(int32_t key, int32_t action);
    void InputChar(int32_t character, int32_t action);
    void InputMouseButton(int32_t button, int32_t action);
    void InputMouseMotion(int32_t x, int32_t y);
    void InputMouseWheel(int32_t detents);
    // Focus lost: every pressed key and button is released, with callbacks.
    void InputDeactivated();

    // Platform: window, contexts, events (x11/window_x11.cpp). Every function but PlatformInit runs
    // on an initialised layer; the window functions only with a window open.
    bool PlatformInit();
    bool PlatformTerminate();
    bool PlatformOpenWindow(int32_t width, int32_t height, const FBConfig& fbconfig, const WindowConfig& config);
    void PlatformCloseWindow();
    void PlatformRefreshWindowParams();
    void PlatformSetWindowTitle(const char* title);
    void PlatformSetWindowSize(int32_t width, int32_t height);
    void PlatformSetWindowPos(int32_t x, int32_t y);
    void PlatformIconifyWindow();
    void PlatformRestoreWindow();
    void PlatformSwapBuffers();
    void PlatformSwapInterval(int32_t interval);
    void PlatformPollEvents();
    void PlatformWaitEvents();
    void* PlatformGetProcAddress(const char* name);
    // Whether the platform's own extension string (GLX) names the extension as a whole word.
    bool PlatformExtensionSupported(const char* extension);
    void PlatformSetBackgroundColor(uint32_t color);
    void PlatformGetDesktopMode(DisplayMode* mode);
    // Cursor: hide, grab and centre (lock), or release and show (unlock).
    void PlatformLockCursor();
    void PlatformUnlockCursor();
    void PlatformSetMouseCursorPos(int32_t x, int32_t y);
    bool PlatformHasAuxContext();
    void* PlatformAcquireAuxContext();
    void PlatformUnacquireAuxContext();
    // The platform's window id (an X window), 0 without a window; for tests and tools.
    uint64_t PlatformWindowId();

    // Joysticks (linux/joystick_linux.cpp).
    void JoystickInit();
    void JoystickTerminate();
    // Reads what every pad sent and notices plugged and unplugged devices.
    void JoystickPoll();

    // Timer (posix/time_posix.cpp).
    void TimerInit();

    // Whether `word` occurs in the space-separated list as a whole word.
    bool StringInExtensionString(const char* word, const char* list);
}

#endif
