/*
 * Plays a graphics context and its window in memory: opening a window copies its parameters into
 * the context, and later calls change or report that copy. The NullLayer functions at the end act
 * as the window system, changing the same context through g_Context and calling the callbacks
 * stored at opening. Start-up and frame calls leave their names in the trace, and three start-up
 * calls can be made to fail by name. A replacement window layer has to be set before Initialize,
 * which hands it to the device layer.
 */
#include "graphics_null.h"

#include <stdlib.h>
#include <string.h>

#include <glfw/glfw.h>
#include <hid/hid_window_layer.h>
#include <qvsdk/qvlib/assert.h>

#include "null_layer.h"

namespace qvGraphics
{
    // Made with calloc, so no constructor runs: until OpenWindow copies its parameters in, the
    // size is 0 by 0, not the 640 by 480 of WindowParams.
    struct Context
    {
        // A copy of the caller's struct, but a shallow one: the title and the callback user data
        // are still the caller's pointers.
        WindowParams m_Window;
        uint32_t     m_SwapInterval;
        uint32_t     m_ClearColor;
        bool         m_Opened;
        bool         m_Iconified;
    };

    // The one context of the process, for the window-system hooks.
    static Context* g_Context = 0;
    // These three live outside Context, so the refresh rate can be set before a context exists and
    // the last values can still be read after DeleteContext.
    static uint32_t g_RefreshRate = 0;
    static uint32_t g_LastSwapInterval = 0;
    static uint32_t g_LastClearColor = 0;

    // Clearing comes first, since it would wipe the defaults below. It leaves the callbacks null,
    // which the window hooks test before calling.
    WindowParams::WindowParams()
    {
        memset((void*)this, 0, sizeof(*this));
        m_Width = 640;
        m_Height = 480;
        m_Samples = 1;
        m_Title = "Quvena App";
    }

    ContextParams::ContextParams()
    : m_DefaultTextureMinFilter(5)
    , m_DefaultTextureMagFilter(2)
    , m_GraphicsMemorySize(0)
    , m_VerifyGraphicsCalls(0)
    , m_RenderDocSupport(0)
    , m_UseValidationLayers(0)
    {
    }

    // The window layer of a machine without windows: it starts, and reports nothing.
    namespace
    {
        int32_t NullInit() { return 1; }
        void NullPollEvents() {}
        int32_t NullGetKey(int32_t) { return 0; }
        int32_t NullGetMouseButton(int32_t) { return 0; }
        // The outputs are written even though there is no pointer, so the caller does not read
        // uninitialised variables.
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
        // Reports success but drops the callback, so no character ever arrives through this table.
        int32_t NullSetCharCallback(GLFWcharfun) { return 1; }
        int32_t NullSetMarkedTextCallback(GLFWmarkedtextfun) { return 1; }
        int32_t NullSetGamepadCallback(GLFWgamepadfun) { return 1; }
        void NullShowKeyboard(int32_t, int32_t, int32_t) {}
        void NullResetKeyboard() {}

        // The entries are matched to the fields of qvHID::WindowLayer by position. NullGetKey and
        // NullGetMouseButton have the same signature, so swapping such a pair would still compile.
        const qvHID::WindowLayer NULL_WINDOW_LAYER = {
            NullInit, NullPollEvents, NullGetKey, NullGetMouseButton, NullGetMousePos, NullGetMouseWheel,
            NullGetJoystickParam, NullGetJoystickPos, NullGetJoystickButtons, NullGetJoystickHats,
            NullGetJoystickDeviceId, NullGetTouch, NullGetAcceleration, NullAccelerometerEnable,
            NullSetCharCallback, NullSetMarkedTextCallback, NullSetGamepadCallback, NullShowKeyboard,
            NullResetKeyboard,
        };

        // Never null, because NullLayer::SetWindowLayer turns null into the default. It is read
        // only in Initialize; a later change waits for the next one.
        const qvHID::WindowLayer* g_WindowLayer = &NULL_WINDOW_LAYER;
    }

    // The trace comes before the failure test, so a failed attempt is still recorded. NewContext
    // tests first, and its failure leaves no trace.
    bool Initialize()
    {
        qvEngine::NullLayer::Trace("graphics.Initialize");
        if (qvEngine::NullLayer::Fails("graphics.Initialize"))
            return false;
        qvHID::SetWindowLayer(g_WindowLayer);
        return true;
    }

    void Finalize()
    {
        qvEngine::NullLayer::Trace("graphics.Finalize");
    }

    HContext NewContext(const ContextParams* params)
    {
        (void)params;
        if (qvEngine::NullLayer::Fails("graphics.NewContext"))
            return 0;
        qvEngine::NullLayer::Trace("graphics.NewContext");
        // One context at a time: the window hooks find it through the single global, so the old
        // one must be deleted first.
        QV_ASSERT(g_Context == 0);
        Context* context = (Context*)calloc(1, sizeof(Context));
        g_Context = context;
        // Lets GetSwapInterval tell "not set yet" from an interval of 0. The last clear colour is
        // not reset here.
        g_LastSwapInterval = qvEngine::NullLayer::NO_SWAP_INTERVAL;
        return context;
    }

    void DeleteContext(HContext context)
    {
        qvEngine::NullLayer::Trace("graphics.DeleteContext");
        // Cleared before the memory is freed, so that later hooks see no context and return.
        if (g_Context == context)
            g_Context = 0;
        free(context);
    }

    uint32_t GetWindowRefreshRate(HContext context)
    {
        (void)context;
        return g_RefreshRate;
    }

    int32_t OpenWindow(HContext context, WindowParams* params)
    {
        qvEngine::NullLayer::Trace("graphics.OpenWindow");
        // Tested before the forced failure, so a second opening reports "already open" in either
        // case and keeps the first window's parameters.
        if (context->m_Opened)
            return OPEN_WINDOW_ALREADY_OPEN;
        if (qvEngine::NullLayer::Fails("graphics.OpenWindow"))
            return OPEN_WINDOW_FAILED;
        context->m_Window = *params;
        context->m_Opened = true;
        // CloseWindow leaves this flag as it was; without the reset, a window closed while
        // iconified would reopen iconified.
        context->m_Iconified = false;
        return OPEN_WINDOW_OK;
    }

    // Closes without asking the close callback, unlike RequestWindowClose. The size stays readable
    // afterwards.
    void CloseWindow(HContext context)
    {
        qvEngine::NullLayer::Trace("graphics.CloseWindow");
        context->m_Opened = false;
    }

    void IconifyWindow(HContext context)
    {
        qvEngine::NullLayer::Trace("graphics.IconifyWindow");
        // Goes through the hook rather than setting the flag, so the iconify callback runs as
        // well.
        if (context->m_Opened && !context->m_Iconified)
            qvEngine::NullLayer::SetWindowIconified(true);
    }

    uint32_t GetWindowState(HContext context, uint32_t state)
    {
        switch (state)
        {
        case GLFW_OPENED:
            return context->m_Opened ? 1 : 0;
        case GLFW_ICONIFIED:
            // The open test matters because m_Iconified can stay set after a close.
            return context->m_Opened && context->m_Iconified ? 1 : 0;
        default:
            return 0;
        }
    }

    uint32_t GetDisplayDpi(HContext context)
    {
        (void)context;
        return 0;
    }

    uint32_t GetWidth(HContext context)
    {
        return context->m_Window.m_Width;
    }

    uint32_t GetHeight(HContext context)
    {
        return context->m_Window.m_Height;
    }

    // Equals GetWidth, since the back buffer and the window share one stored size and m_HighDPI is
    // not consulted.
    uint32_t GetWindowWidth(HContext context)
    {
        return context->m_Window.m_Width;
    }

    uint32_t GetWindowHeight(HContext context)
    {
        return context->m_Window.m_Height;
    }

    void BeginFrame(HContext context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("graphics.BeginFrame");
    }

    void Flip(HContext context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("graphics.Flip");
    }

    void SetSwapInterval(HContext context, uint32_t swap_interval)
    {
        context->m_SwapInterval = swap_interval;
        g_LastSwapInterval = swap_interval;
    }

    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth,
               uint32_t stencil)
    {
        (void)flags;
        (void)depth;
        (void)stencil;
        // Red 255, green 128, blue 0 and alpha 255 give 0xFF0080FF. The casts come before the
        // shifts because a uint8_t would otherwise be promoted to signed int, where an alpha of
        // 128 or more reaches the sign bit.
        context->m_ClearColor = (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16 | (uint32_t)alpha << 24;
        g_LastClearColor = context->m_ClearColor;
        qvEngine::NullLayer::Trace("graphics.Clear");
    }

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        (void)context;
        (void)x;
        (void)y;
        (void)width;
        (void)height;
    }

    void ReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        (void)context;
        // buffer_size is in bytes, and alpha becomes 0 along with the colours.
        memset(buffer, 0, buffer_size);
    }
}

namespace qvEngine
{
    namespace NullLayer
    {
        using qvGraphics::g_Context;

        void RequestWindowClose()
        {
            if (!g_Context || !g_Context->m_Opened)
                return;
            const qvGraphics::WindowParams& window = g_Context->m_Window;
            // Without a callback the window closes; with one, a return of false keeps it open.
            bool close = true;
            if (window.m_CloseCallback)
                close = window.m_CloseCallback(window.m_CloseCallbackUserData);
            if (close)
                g_Context->m_Opened = false;
        }

        void SetWindowIconified(bool iconified)
        {
            // Asking for the current state does nothing, so the callback runs only on a real
            // change.
            if (!g_Context || !g_Context->m_Opened || g_Context->m_Iconified == iconified)
                return;
            // Stored before the callback, which therefore sees the new state if it calls
            // GetWindowState.
            g_Context->m_Iconified = iconified;
            const qvGraphics::WindowParams& window = g_Context->m_Window;
            if (window.m_IconifyCallback)
                window.m_IconifyCallback(window.m_IconifyCallbackUserData, iconified);
        }

        // No focus state is kept, so repeating the same value calls the callback again.
        void SetWindowFocus(bool focused)
        {
            if (!g_Context || !g_Context->m_Opened)
                return;
            const qvGraphics::WindowParams& window = g_Context->m_Window;
            if (window.m_FocusCallback)
                window.m_FocusCallback(window.m_FocusCallbackUserData, focused);
        }

        void ResizeWindow(uint32_t width, uint32_t height)
        {
            if (!g_Context || !g_Context->m_Opened)
                return;
            qvGraphics::WindowParams& window = g_Context->m_Window;
            // The new size is in place before the callback: after ResizeWindow(800, 600), GetWidth
            // already returns 800 inside it. An unchanged size is reported too.
            window.m_Width = width;
            window.m_Height = height;
            if (window.m_ResizeCallback)
                window.m_ResizeCallback(window.m_ResizeCallbackUserData, width, height);
        }

        void SetWindowLayer(const qvHID::WindowLayer* window_layer)
        {
            // Only the pointer is kept, so the table must outlive its use.
            qvGraphics::g_WindowLayer = window_layer ? window_layer : &qvGraphics::NULL_WINDOW_LAYER;
        }

        void SetRefreshRate(uint32_t hz)
        {
            qvGraphics::g_RefreshRate = hz;
        }

        uint32_t GetSwapInterval()
        {
            return qvGraphics::g_LastSwapInterval;
        }

        uint32_t GetClearColor()
        {
            return qvGraphics::g_LastClearColor;
        }
    }
}
