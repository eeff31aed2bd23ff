// The OpenGL adapter's process-wide part: the context record, opening and closing the window
// through the window layer, the window and frame operations, the GL error policy, and the table
// that hands all of the adapter's operations to the front end.
//
// Opening the window is one ordered sequence (OpenGLOpenWindow): each step relies on the entry
// points and the extension list of the steps before it, and the upload worker starts only once
// everything it reads (entry points, format mask, limits) is written, so it never sees them change.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <GL/glu.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/profile.h>

#include <glfw/glfw.h>
#include <graphics/graphics_adapter.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // The one context of the process, set by OpenGLNewContext and cleared by OpenGLDeleteContext.
    // The window-layer callbacks receive no user data, so they find the context through this
    // pointer.
    OpenGLContext* g_Context = 0;

    // Formats every context can upload before anything is probed: LUMINANCE to RGBA_16BPP.
    static const uint64_t BASE_TEXTURE_FORMAT_SUPPORT = (1ull << (TEXTURE_FORMAT_RGBA_16BPP + 1)) - 1;
    // The format's value is the bit number, matching the shift in
    // OpenGLIsIndexBufferFormatSupported.
    static const uint32_t INDEX_FORMAT_16_BIT = 1u << INDEXBUFFER_FORMAT_16;

    // Logs before failing the assertion, so the details are in the log even if the assertion ends
    // the process. gluErrorString returns null for a code it does not know, hence the substitute
    // text.
    void ReportGLError(const char* function, int line, GLenum error)
    {
        char name[128];
        snprintf(name, sizeof(name), "qvGraphics::%s", function);
        const GLubyte* text = gluErrorString(error);
        qvLogError("%s(%d): gl error %d: %s\n", name, line, (int)error, text ? (const char*)text : "unknown error");
        qvAssertFail("gl error while verifying graphics calls", __FILE__, line);
    }

    // GL can hold more than one error flag and each glGetError call clears one, so a single call
    // would not be enough. The GL entry points must be loaded first.
    void DrainGLErrors()
    {
        // Bounded: a lost context keeps answering an error.
        for (int i = 0; i < 32 && g_GL.m_GetError() != GL_NO_ERROR; ++i)
        {
        }
    }

    // Window-layer callbacks ------------------------------------------------------------------

    static void OnWindowResize(int32_t width, int32_t height)
    {
        // Records the size the window now has. m_Width and m_Height keep the size that was asked
        // for and do not follow a resize by the user.
        QV_ASSERT(g_Context);
        g_Context->m_WindowWidth = (uint32_t)width;
        g_Context->m_WindowHeight = (uint32_t)height;
        if (g_Context->m_WindowResizeCallback)
            g_Context->m_WindowResizeCallback(g_Context->m_WindowResizeCallbackUserData, (uint32_t)width, (uint32_t)height);
    }

    // The result tells the window layer whether to close: 1 lets it go ahead, 0 keeps the window.
    // Without a user callback the window closes.
    static int32_t OnWindowClose()
    {
        QV_ASSERT(g_Context);
        if (g_Context->m_WindowCloseCallback)
            return g_Context->m_WindowCloseCallback(g_Context->m_WindowCloseCallbackUserData) ? 1 : 0;
        return 1;
    }

    static void OnWindowFocus(int32_t focused)
    {
        QV_ASSERT(g_Context);
        if (g_Context->m_WindowFocusCallback)
            g_Context->m_WindowFocusCallback(g_Context->m_WindowFocusCallbackUserData, (uint32_t)focused);
    }

    static void OnWindowIconify(int32_t iconified)
    {
        QV_ASSERT(g_Context);
        if (g_Context->m_WindowIconifyCallback)
            g_Context->m_WindowIconifyCallback(g_Context->m_WindowIconifyCallbackUserData, (uint32_t)iconified);
    }

    // Context ---------------------------------------------------------------------------------

    bool OpenGLIsSupported()
    {
        // Without a display name the window layer cannot connect; asking would only print why.
        const char* display = getenv("DISPLAY");
        if (display == 0 || display[0] == 0)
            return false;
        // glfwInit also succeeds when the library is already initialised, so the later calls in
        // OpenGLNewContext and OpenGLInitialize do no harm.
        return glfwInit() == 1;
    }

    static HContext OpenGLNewContext(const ContextParams* params)
    {
        // A second context is refused until the first has been deleted, because the callbacks can
        // serve only the one in g_Context.
        if (g_Context)
            return 0;
        if (glfwInit() == 0)
        {
            qvLogError("Could not initialize glfw.");
            return 0;
        }
        // Zeroed memory means no window open, no user callbacks and all sizes 0.
        OpenGLContext* context = (OpenGLContext*)calloc(1, sizeof(OpenGLContext));
        // Starts at 1, not 0, so that a new vertex declaration, whose stored version is 0, counts
        // as out of date.
        context->m_ModificationVersion = 1;
        context->m_VerifyGraphicsCalls = params->m_VerifyGraphicsCalls;
        context->m_RenderDocRequested = params->m_RenderDocRequested;
        context->m_DefaultTextureMinFilter = params->m_DefaultTextureMinFilter;
        context->m_DefaultTextureMagFilter = params->m_DefaultTextureMagFilter;
        // Both masks begin with formats that need no probing, so support queries have an answer
        // before a window is open. The texture mask sets every bit up to the last base format:
        // were that format's value 5, (1 << 6) - 1 = 63 would set bits 0 to 5.
        context->m_TextureFormatSupport = BASE_TEXTURE_FORMAT_SUPPORT;
        context->m_IndexBufferFormatSupport = INDEX_FORMAT_16_BIT;
        g_Context = context;
        context->m_Mutex = qvMutex::New();
        context->m_UploadDone = qvConditionVariable::New();
        return (HContext)context;
    }

    // Does not close the window, so OpenGLCloseWindow has to come first; a window event arriving
    // later would find g_Context at 0 and assert. Null is accepted and ignored. Afterwards a new
    // context can be created.
    static void OpenGLDeleteContext(HContext context)
    {
        if (context == 0)
            return;
        OpenGLContext* c = GetContext(context);
        if (c->m_UploadDone)
            qvConditionVariable::Delete(c->m_UploadDone);
        if (c->m_Mutex)
            qvMutex::Delete(c->m_Mutex);
        free(c);
        g_Context = 0;
    }

    static bool OpenGLInitialize()
    {
        return glfwInit() == 1;
    }

    // glfwTerminate also closes a window that is still open, but without stopping the upload
    // worker first, so OpenGLCloseWindow belongs before this call.
    static void OpenGLFinalize()
    {
        glfwTerminate();
    }

    // Window ----------------------------------------------------------------------------------

    static void GiveWindowHints(const WindowParams* params, int32_t minor_version, bool core_profile)
    {
        // Hints affect the next glfwOpenWindow only, so they have to be given before each attempt.
        if (params->m_HighDPI)
            glfwOpenWindowHint(GLFW_WINDOW_HIGH_DPI, 1);
        glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwOpenWindowHint(GLFW_FSAA_SAMPLES, (int32_t)params->m_Samples);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, minor_version);
        glfwOpenWindowHint(GLFW_OPENGL_FORWARD_COMPAT, 1);
        // Profiles exist from OpenGL 3.2 on, so the 3.1 attempt must leave this hint out.
        if (core_profile)
            glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    }

    // Needs a current GL context and the loaded entry points, so it can run only after
    // LoadGLFunctions has succeeded.
    static void LogDeviceInfo()
    {
        qvLogInfo("Device: OpenGL");
        qvLogInfo("Renderer: %s", (const char*)g_GL.m_GetString(GL_RENDERER));
        qvLogInfo("Version: %s", (const char*)g_GL.m_GetString(GL_VERSION));
        qvLogInfo("Vendor: %s", (const char*)g_GL.m_GetString(GL_VENDOR));
    }

    static int32_t OpenGLOpenWindow(HContext context, WindowParams* params)
    {
        QV_ASSERT(context);
        OpenGLContext* c = GetContext(context);
        // The open window is left as it is: none of the new parameters are applied.
        if (c->m_WindowOpened)
            return OPEN_WINDOW_ALREADY_OPEN;

        const int32_t mode = params->m_Fullscreen ? GLFW_FULLSCREEN : GLFW_WINDOW;
        GiveWindowHints(params, 3, true);
        // Asks for 8 bits in each of red, green, blue and alpha, 32 bits of depth and 8 of
        // stencil. The first attempt is a 3.3 core context; if it fails, the same buffers are
        // requested with 3.1 and no profile.
        if (!glfwOpenWindow((int32_t)params->m_Width, (int32_t)params->m_Height, 8, 8, 8, 8, 32, 8, mode))
        {
            qvLogWarning("Trying OpenGL 3.1 compat mode");
            // GLFW drops the hints once an open has been attempted, so the full set is given again
            // and not just the changed version.
            GiveWindowHints(params, 1, false);
            if (!glfwOpenWindow((int32_t)params->m_Width, (int32_t)params->m_Height, 8, 8, 8, 8, 32, 8, mode))
                return OPEN_WINDOW_FAILED;
        }

        // A failure from here on closes the window it opened, so that a later attempt starts
        // from no window at all.
        if (!LoadGLFunctions())
        {
            glfwCloseWindow();
            return OPEN_WINDOW_FAILED;
        }

        glfwSetWindowTitle(params->m_Title);
        glfwSetWindowBackgroundColor(params->m_BackgroundColor);
        glfwSetWindowSizeCallback(OnWindowResize);
        glfwSetWindowCloseCallback(OnWindowClose);
        glfwSetWindowFocusCallback(OnWindowFocus);
        glfwSetWindowIconifyCallback(OnWindowIconify);
        // One buffer swap per display refresh until OpenGLSetSwapInterval changes it.
        glfwSwapInterval(1);
        CHECK_GL_ERROR();

        // Until this line the resize callback is 0, from the zeroed context or from
        // OpenGLCloseWindow, so a resize reported during the setup above updates the stored size
        // without calling into the game.
        c->m_WindowResizeCallback = params->m_ResizeCallback;
        c->m_WindowResizeCallbackUserData = params->m_ResizeCallbackUserData;
        c->m_WindowCloseCallback = params->m_CloseCallback;
        c->m_WindowCloseCallbackUserData = params->m_CloseCallbackUserData;
        c->m_WindowFocusCallback = params->m_FocusCallback;
        c->m_WindowFocusCallbackUserData = params->m_FocusCallbackUserData;
        c->m_WindowIconifyCallback = params->m_IconifyCallback;
        c->m_WindowIconifyCallbackUserData = params->m_IconifyCallbackUserData;
        // From here on a repeated open is refused and OpenGLCloseWindow has something to close.
        c->m_WindowOpened = 1;
        // Two sizes are kept: the one requested, and below it the one the window layer reports.
        // They can differ, for instance when a 1280x720 request yields a 2560x1440 window on a
        // high-DPI display.
        c->m_Width = params->m_Width;
        c->m_Height = params->m_Height;
        int32_t window_width = 0;
        int32_t window_height = 0;
        glfwGetWindowSize(&window_width, &window_height);
        c->m_WindowWidth = (uint32_t)window_width;
        c->m_WindowHeight = (uint32_t)window_height;
        c->m_Dpi = 0;
        c->m_Version3Context = 1;
        c->m_EmbeddedContext = 0;

        if (params->m_PrintDeviceInfo)
            LogDeviceInfo();

        // The string belongs to this function, which frees it once the last reader is done. It may
        // be null, which is why the log line tests it.
        char* extensions = BuildExtensionList();
        if (params->m_PrintDeviceInfo && extensions)
            qvLogInfo("Extensions: %s", extensions);
        ResolveDiscardFunction(extensions);
        ProbeCapabilities(c, extensions);

        AsyncInitialize();
        // A worker that starts but fails the test is stopped again. This is not an error for the
        // caller: the window stays open and the result is still OPEN_WINDOW_OK.
        if (IsAsyncJobQueueRunning() && !ValidateAsyncJobProcessing(context))
        {
            qvLogDebug("AsyncInitialize: Failed to verify async job processing. Fallback to single thread processing.");
            AsyncFinalize();
        }

        free(extensions);

        // Holds all vertex attribute state for the life of the window.
        GLuint vertex_array = 0;
        // A core profile context refuses attribute setup and draws while no vertex array object is
        // bound, so this one must stay bound. Its name is not stored, as it goes away together
        // with the GL context.
        g_GL.m_GenVertexArrays(1, &vertex_array);
        CHECK_GL_ERROR();
        g_GL.m_BindVertexArray(vertex_array);
        CHECK_GL_ERROR();
        return OPEN_WINDOW_OK;
    }

    static void OpenGLCloseWindow(HContext context)
    {
        QV_ASSERT(context);
        OpenGLContext* c = GetContext(context);
        // Makes closing twice, or closing before any open, do nothing.
        if (!c->m_WindowOpened)
            return;
        // The worker ends (running what it had left) before the deferred textures go, so no job
        // can touch a texture after it is deleted.
        AsyncFinalize();
        // Deleting textures takes GL calls, so it has to happen while the window and its GL
        // context still exist.
        PostDeleteTextures(true);
        glfwCloseWindow();
        c->m_WindowOpened = 0;
        // Cleared so that the next open starts without a resize callback, as the first one did.
        c->m_WindowResizeCallback = 0;
        c->m_Width = 0;
        c->m_Height = 0;
        c->m_WindowWidth = 0;
        c->m_WindowHeight = 0;
    }

    static void OpenGLIconifyWindow(HContext context)
    {
        QV_ASSERT(context);
        if (GetContext(context)->m_WindowOpened)
            glfwIconifyWindow();
    }

    static uint32_t OpenGLGetWindowState(HContext context, uint32_t state)
    {
        QV_ASSERT(context);
        if (!GetContext(context)->m_WindowOpened)
            return 0;
        // state goes to the window layer unchanged, so callers' values must equal GLFW's own
        // parameter numbers. The result is 0 while no window is open, which reads the same as a
        // state that is off.
        return (uint32_t)glfwGetWindowParam((int32_t)state);
    }

    static uint32_t OpenGLGetWindowRefreshRate(HContext context)
    {
        QV_ASSERT(context);
        if (!GetContext(context)->m_WindowOpened)
            return 0;
        return (uint32_t)glfwGetWindowRefreshRate();
    }

    static uint32_t OpenGLGetDisplayDpi(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_Dpi;
    }

    // The requested size, from opening the window or from OpenGLSetWindowSize, and 0 after
    // closing. The size the window really has comes from OpenGLGetWindowWidth.
    uint32_t OpenGLGetWidth(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_Width;
    }

    uint32_t OpenGLGetHeight(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_Height;
    }

    static uint32_t OpenGLGetWindowWidth(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_WindowWidth;
    }

    static uint32_t OpenGLGetWindowHeight(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_WindowHeight;
    }

    // Changes the requested size as well as the window. The size is then read back, because the
    // window layer may not grant exactly what was asked, and the game's callback receives that
    // actual size.
    static void OpenGLSetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        QV_ASSERT(context);
        OpenGLContext* c = GetContext(context);
        if (!c->m_WindowOpened)
            return;
        c->m_Width = width;
        c->m_Height = height;
        glfwSetWindowSize((int32_t)width, (int32_t)height);
        int32_t window_width = 0;
        int32_t window_height = 0;
        glfwGetWindowSize(&window_width, &window_height);
        c->m_WindowWidth = (uint32_t)window_width;
        c->m_WindowHeight = (uint32_t)window_height;
        if (c->m_WindowResizeCallback)
            c->m_WindowResizeCallback(c->m_WindowResizeCallbackUserData, c->m_WindowWidth, c->m_WindowHeight);
    }

    // Resizes the window but leaves m_Width and m_Height alone, unlike OpenGLSetWindowSize. The
    // stored window size changes when the window layer reports it to OnWindowResize.
    static void OpenGLResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        QV_ASSERT(context);
        if (GetContext(context)->m_WindowOpened)
            glfwSetWindowSize((int32_t)width, (int32_t)height);
    }

    static void OpenGLGetDefaultTextureFilters(HContext context, TextureFilter* out_min_filter,
                                               TextureFilter* out_mag_filter)
    {
        QV_ASSERT(context);
        *out_min_filter = (TextureFilter)GetContext(context)->m_DefaultTextureMinFilter;
        *out_mag_filter = (TextureFilter)GetContext(context)->m_DefaultTextureMagFilter;
    }

    // Frame -----------------------------------------------------------------------------------

    static void OpenGLBeginFrame(HContext context)
    {
        // There is nothing to prepare for a frame in this adapter; the function exists to fill its
        // table slot.
        QV_ASSERT(context);
    }

    static void OpenGLFlip(HContext context)
    {
        QV_ASSERT(context);
        QV_PROFILE_SCOPE("VSync", "Wait");
        // Run once per frame so that textures waiting for deletion do not pile up until the window
        // closes. The time this takes counts towards the VSync profile scope opened above.
        PostDeleteTextures(false);
        glfwSwapBuffers();
        CHECK_GL_ERROR();
    }

    // The number of display refreshes to wait per swap: 0 swaps at once, 2 halves the frame rate
    // of a 60 Hz display to 30.
    static void OpenGLSetSwapInterval(HContext context, uint32_t swap_interval)
    {
        QV_ASSERT(context);
        glfwSwapInterval((int32_t)swap_interval);
    }

    static void OpenGLClear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                            float depth, uint32_t stencil)
    {
        QV_ASSERT(context);
        QV_PROFILE_SCOPE("Graphics", "Clear");
        // Maps colour bytes to the 0 to 1 range GL expects: 255 gives 1.0 and 51 gives 0.2.
        const float scale = 1.0f / 255.0f;
        g_GL.m_ClearColor(red * scale, green * scale, blue * scale, alpha * scale);
        CHECK_GL_ERROR();
        g_GL.m_ClearDepth((double)depth);
        CHECK_GL_ERROR();
        g_GL.m_ClearStencil((GLint)stencil);
        CHECK_GL_ERROR();

        // The engine's bits are translated one by one, since their values need not match GL's.
        // With no flag set the clear touches no buffer, though the clear values above are still
        // stored.
        GLbitfield gl_flags = 0;
        if (flags & BUFFER_TYPE_COLOR_BIT)
            gl_flags |= GL_COLOR_BUFFER_BIT;
        if (flags & BUFFER_TYPE_DEPTH_BIT)
            gl_flags |= GL_DEPTH_BUFFER_BIT;
        if (flags & BUFFER_TYPE_STENCIL_BIT)
            gl_flags |= GL_STENCIL_BUFFER_BIT;
        // glClear obeys the write masks and the scissor rectangle, so with depth writes off the
        // depth buffer keeps its contents even when its flag is given.
        g_GL.m_Clear(gl_flags);
        CHECK_GL_ERROR();
    }

    static void OpenGLReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        QV_ASSERT(context);
        const uint32_t w = GetWidth(context);
        const uint32_t h = GetHeight(context);
        // Four bytes per pixel: 1280x720 needs 3686400 bytes. The size comes from GetWidth and
        // GetHeight, so the caller should compute its buffer from those and not from the window
        // size.
        QV_ASSERT(buffer_size >= w * h * 4);
        // Rows arrive bottom first, each pixel as blue, green, red, alpha. Four-byte pixels meet
        // GL's default row alignment, so there is no padding between rows.
        g_GL.m_ReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_BGRA, GL_UNSIGNED_BYTE, buffer);
        CHECK_GL_ERROR();
    }

    // Returns only when is_running answers false. It is asked before each step, so a game that is
    // not running at the start gets no step at all.
    static void OpenGLRunApplicationLoop(void* user_data, void (*step_method)(void*), bool (*is_running)(void*))
    {
        while (is_running(user_data))
            step_method(user_data);
    }

    // The table ---------------------------------------------------------------------------------

    GraphicsAdapterFunctionTable* OpenGLRegisterFunctionTable(GraphicsAdapterFunctionTable* table)
    {
        table->m_NewContext = OpenGLNewContext;
        table->m_DeleteContext = OpenGLDeleteContext;
        table->m_Initialize = OpenGLInitialize;
        table->m_Finalize = OpenGLFinalize;
        table->m_GetWindowRefreshRate = OpenGLGetWindowRefreshRate;
        table->m_OpenWindow = OpenGLOpenWindow;
        table->m_CloseWindow = OpenGLCloseWindow;
        table->m_IconifyWindow = OpenGLIconifyWindow;
        table->m_GetWindowState = OpenGLGetWindowState;
        table->m_GetDisplayDpi = OpenGLGetDisplayDpi;
        table->m_GetWidth = OpenGLGetWidth;
        table->m_GetHeight = OpenGLGetHeight;
        table->m_GetWindowWidth = OpenGLGetWindowWidth;
        table->m_GetWindowHeight = OpenGLGetWindowHeight;
        table->m_SetWindowSize = OpenGLSetWindowSize;
        table->m_ResizeWindow = OpenGLResizeWindow;
        table->m_GetDefaultTextureFilters = OpenGLGetDefaultTextureFilters;
        table->m_BeginFrame = OpenGLBeginFrame;
        table->m_Flip = OpenGLFlip;
        table->m_SetSwapInterval = OpenGLSetSwapInterval;
        table->m_Clear = OpenGLClear;
        table->m_ReadPixels = OpenGLReadPixels;
        table->m_RunApplicationLoop = OpenGLRunApplicationLoop;
        // The map and unmap slots (25, 26, 32, 33) stay empty: nothing in the engine maps buffers.
        OpenGLRegisterBufferFunctions(table);
        // Each part of the adapter fills in its own slots, which lets its functions stay static in
        // their own source.
        OpenGLRegisterShaderFunctions(table);
        OpenGLRegisterStateFunctions(table);
        OpenGLRegisterTextureFunctions(table);
        OpenGLRegisterRenderTargetFunctions(table);
        return table;
    }
}
