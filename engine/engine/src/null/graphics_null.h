#ifndef ENGINE_NULL_GRAPHICS_NULL_H
#define ENGINE_NULL_GRAPHICS_NULL_H

#include <stdint.h>

// Stand-in for the graphics front end and its window: a window that exists only as a size and two
// states (open, iconified), frames that draw nothing. The part of the graphics interface the engine
// application calls, with its names.
namespace qvGraphics
{
    typedef struct Context* HContext;

    enum BufferType
    {
        BUFFER_TYPE_COLOR_BIT   = 1,
        BUFFER_TYPE_DEPTH_BIT   = 2,
        BUFFER_TYPE_STENCIL_BIT = 4,
    };

    enum OpenWindowResult
    {
        OPEN_WINDOW_OK           = 0,
        OPEN_WINDOW_ALREADY_OPEN = 1,
        OPEN_WINDOW_FAILED       = -2,
    };

    typedef void (*WindowResizeCallback)(void* user_data, uint32_t width, uint32_t height);
    // True lets the window close.
    typedef bool (*WindowCloseCallback)(void* user_data);
    typedef void (*WindowFocusCallback)(void* user_data, bool focused);
    typedef void (*WindowIconifyCallback)(void* user_data, bool iconified);

    struct WindowParams
    {
        WindowParams();

        WindowResizeCallback  m_ResizeCallback;
        void*                 m_ResizeCallbackUserData;
        WindowCloseCallback   m_CloseCallback;
        void*                 m_CloseCallbackUserData;
        WindowFocusCallback   m_FocusCallback;
        void*                 m_FocusCallbackUserData;
        WindowIconifyCallback m_IconifyCallback;
        void*                 m_IconifyCallbackUserData;
        uint32_t              m_Width;
        uint32_t              m_Height;
        uint32_t              m_Samples;
        const char*           m_Title;
        bool                  m_Fullscreen;
        bool                  m_PrintDeviceInfo;
        bool                  m_HighDPI;
        // Red in the low byte, then green, then blue.
        uint32_t              m_BackgroundColor;
    };

    struct ContextParams
    {
        ContextParams();

        uint32_t m_DefaultTextureMinFilter;
        uint32_t m_DefaultTextureMagFilter;
        uint32_t m_GraphicsMemorySize;
        uint32_t m_VerifyGraphicsCalls : 1;
        uint32_t m_RenderDocSupport : 1;
        uint32_t m_UseValidationLayers : 1;
    };

    bool Initialize();
    void Finalize();

    HContext NewContext(const ContextParams* params);
    void DeleteContext(HContext context);

    // Hz; 0 when unknown.
    uint32_t GetWindowRefreshRate(HContext context);
    int32_t OpenWindow(HContext context, WindowParams* params);
    void CloseWindow(HContext context);
    void IconifyWindow(HContext context);
    // state is a window-layer parameter id (GLFW_OPENED, GLFW_ICONIFIED).
    uint32_t GetWindowState(HContext context, uint32_t state);
    uint32_t GetDisplayDpi(HContext context);
    // Back-buffer size.
    uint32_t GetWidth(HContext context);
    uint32_t GetHeight(HContext context);
    uint32_t GetWindowWidth(HContext context);
    uint32_t GetWindowHeight(HContext context);

    void BeginFrame(HContext context);
    void Flip(HContext context);
    void SetSwapInterval(HContext context, uint32_t swap_interval);
    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth,
               uint32_t stencil);
    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    // Reads the back buffer; the stand-in's is black.
    void ReadPixels(HContext context, void* buffer, uint32_t buffer_size);
}

namespace qvHID
{
    struct WindowLayer;
}

namespace qvEngine
{
    namespace NullLayer
    {
        // Without a window system the device layer must not reach one either: Initialize hands it
        // this window-layer table, by default one with no keys, pointer, pads or text. Tests give
        // a scripted table (null restores the default).
        void SetWindowLayer(const qvHID::WindowLayer* window_layer);

        // What a window system would do to the stand-in's window: each calls the engine's window
        // callback at once, as the poll of a real window layer would.
        void RequestWindowClose();
        void SetWindowIconified(bool iconified);
        void SetWindowFocus(bool focused);
        void ResizeWindow(uint32_t width, uint32_t height);
        // The refresh rate the window reports (0 by default: unknown).
        void SetRefreshRate(uint32_t hz);
        // The last swap interval set on the newest context (NO_SWAP_INTERVAL while none was),
        // and the last clear colour (red in the low byte).
        static const uint32_t NO_SWAP_INTERVAL = 0xFFFFFFFF;
        uint32_t GetSwapInterval();
        uint32_t GetClearColor();
    }
}

#endif
