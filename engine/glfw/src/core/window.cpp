// The window layer's interface: the state machine uninitialised -> initialised -> window open, the
// hints, the open with its checks, the window parameters and the callback installers. Calls in the
// wrong state are ignored (or answer 0); the platform half only ever runs in the right one.

#include "../internal.h"

#include <string.h>

#include <GL/gl.h>

namespace qvGlfw
{
    // The single record both halves of the layer share: two state flags, the hints, the window
    // record and the input record. An open consumes the hints, clears the other two records, lets
    // the platform create the window, then adds the context's version. The getters mostly read
    // that record back. Static storage starts zeroed, so before glfwInit both flags are false and
    // the guarded calls return early.
    Library g_Library;
    TestHooks g_TestHooks;

    // Zeroing drops the installed callbacks and m_GetStringi too, so callbacks have to be
    // installed again after each open.
    static void ClearWindow()
    {
        memset(&g_Library.m_Window, 0, sizeof(g_Library.m_Window));
    }

    // Raises values below the floor and passes the rest through: AtLeast(-8, 0) gives 0,
    // AtLeast(24, 0) gives 24.
    static int32_t AtLeast(int32_t value, int32_t least)
    {
        return value < least ? least : value;
    }

    static int32_t AsBool(int32_t value)
    {
        return value != 0 ? 1 : 0;
    }

    // Reads the context's version: GL_MAJOR_VERSION and GL_MINOR_VERSION, or, on contexts older
    // than 3.0 where those queries fail, the GL_VERSION text ("[OpenGL ES ]major.minor[.revision]").
    static void ReadGLVersion(int32_t* major, int32_t* minor, int32_t* revision)
    {
        // glGetError hands out one recorded error per call, so it is called until nothing is left.
        // A stale error from earlier GL work would otherwise make the check below treat good
        // queries as failed.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // Zeroed because a failed glGetIntegerv leaves its output untouched; the test for a major
        // above 0 relies on that.
        GLint queried_major = 0;
        GLint queried_minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &queried_major);
        glGetIntegerv(GL_MINOR_VERSION, &queried_minor);
        if (glGetError() == GL_NO_ERROR && queried_major > 0)
        {
            *major = queried_major;
            *minor = queried_minor;
            *revision = 0;
            return;
        }
        while (glGetError() != GL_NO_ERROR)
        {
        }

        // Parts that are absent stay 0. "2.1.2 Build" gives {2, 1, 2}; "2.1 Build" stops at the
        // space after the 1 and gives {2, 1, 0}. Text that starts with neither a digit nor the
        // prefix gives 0.0.0, which glfwOpenWindow refuses because it asks for at least major
        // version 1.
        int32_t parts[3] = {0, 0, 0};
        const char* version = (const char*)glGetString(GL_VERSION);
        if (version != 0)
        {
            const char* prefix = "OpenGL ES ";
            if (strncmp(version, prefix, strlen(prefix)) == 0)
                version += strlen(prefix);
            for (int32_t part = 0; part < 3; ++part)
            {
                if (*version < '0' || *version > '9')
                    break;
                int32_t value = 0;
                // The bound is tested before each digit is added, so the value goes no higher than
                // 999999 and the int32_t cannot overflow.
                while (*version >= '0' && *version <= '9' && value < 100000)
                    value = value * 10 + (*version++ - '0');
                parts[part] = value;
                if (*version != '.')
                    break;
                ++version;
            }
        }
        *major = parts[0];
        *minor = parts[1];
        *revision = parts[2];
    }

    // Needs the new context to be current, so it runs only after PlatformOpenWindow has succeeded.
    // Each query is held back until the version that introduced it, since older contexts answer
    // with a GL error.
    static void ReadContextParams()
    {
        Window& window = g_Library.m_Window;
        ReadGLVersion(&window.m_GLMajor, &window.m_GLMinor, &window.m_GLRevision);
        window.m_ForwardCompat = 0;
        window.m_Profile = 0;
        if (window.m_GLMajor >= 3)
        {
            GLint flags = 0;
            glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
            window.m_ForwardCompat = (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) ? 1 : 0;
        }
        // The profile mask exists from 3.2 on: a 3.1 context keeps profile 0, while 3.2 and 4.0
        // are asked.
        if (window.m_GLMajor > 3 || (window.m_GLMajor == 3 && window.m_GLMinor >= 2))
        {
            GLint mask = 0;
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            // The compatibility bit is tested first and wins if both bits are set; with neither
            // set the profile stays 0.
            if (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT)
                window.m_Profile = GLFW_OPENGL_COMPAT_PROFILE;
            else if (mask & GL_CONTEXT_CORE_PROFILE_BIT)
                window.m_Profile = GLFW_OPENGL_CORE_PROFILE;
        }
        // Leaves the error state empty, so the application's first glGetError does not report an
        // error caused by these queries.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }
}

using namespace qvGlfw;

// Needs no initialised layer; a null pointer skips that part.
void glfwGetVersion(int32_t* major, int32_t* minor, int32_t* revision)
{
    if (major != 0)
        *major = GLFW_VERSION_MAJOR;
    if (minor != 0)
        *minor = GLFW_VERSION_MINOR;
    if (revision != 0)
        *revision = GLFW_VERSION_REVISION;
}

// A repeated call answers 1 and resets nothing. The flag is raised only once PlatformInit has
// succeeded, so after a failure the guarded calls stay ignored and glfwInit can be tried again.
int32_t glfwInit(void)
{
    if (g_Library.m_Initialized)
        return 1;
    // The records outlive glfwTerminate, so what an earlier session left in them is reset before
    // the platform starts.
    ClearWindow();
    ClearInput();
    ResetHints(&g_Library.m_Hints);
    g_Library.m_WindowOpened = false;
    if (!PlatformInit())
        return 0;
    g_Library.m_Initialized = true;
    return 1;
}

void glfwTerminate(void)
{
    if (!g_Library.m_Initialized)
        return;
    // When the platform reports failure the layer stays initialised, so the call can be repeated.
    // m_WindowOpened is not touched here: IsWindowOpen needs both flags, and glfwInit resets it.
    if (PlatformTerminate())
        g_Library.m_Initialized = false;
}

// Stores the value as given; glfwOpenWindow does the clamping and checking, so a bad value shows
// up only there. An unknown target is ignored.
void glfwOpenWindowHint(int32_t target, int32_t hint)
{
    if (!g_Library.m_Initialized)
        return;
    Hints& hints = g_Library.m_Hints;
    switch (target)
    {
    case GLFW_REFRESH_RATE:          hints.m_RefreshRate = hint; break;
    case GLFW_ACCUM_RED_BITS:        hints.m_AccumRedBits = hint; break;
    case GLFW_ACCUM_GREEN_BITS:      hints.m_AccumGreenBits = hint; break;
    case GLFW_ACCUM_BLUE_BITS:       hints.m_AccumBlueBits = hint; break;
    case GLFW_ACCUM_ALPHA_BITS:      hints.m_AccumAlphaBits = hint; break;
    case GLFW_AUX_BUFFERS:           hints.m_AuxBuffers = hint; break;
    case GLFW_STEREO:                hints.m_Stereo = hint; break;
    case GLFW_WINDOW_NO_RESIZE:      hints.m_NoResize = hint; break;
    case GLFW_FSAA_SAMPLES:          hints.m_Samples = hint; break;
    case GLFW_OPENGL_VERSION_MAJOR:  hints.m_GLMajor = hint; break;
    case GLFW_OPENGL_VERSION_MINOR:  hints.m_GLMinor = hint; break;
    case GLFW_OPENGL_FORWARD_COMPAT: hints.m_ForwardCompat = hint; break;
    case GLFW_OPENGL_DEBUG_CONTEXT:  hints.m_DebugContext = hint; break;
    case GLFW_OPENGL_PROFILE:        hints.m_Profile = hint; break;
    case GLFW_WINDOW_HIGH_DPI:       hints.m_HighDPI = hint; break;
    case GLFW_CLIENT_API:            hints.m_ClientAPI = hint; break;
    default: break;
    }
}

// Works in three stages: the arguments and hints are copied into two requests, the requests are
// checked, then the platform opens the window and the context it delivered is compared with what
// was asked. Failures after the platform call go through glfwCloseWindow, so a refused open leaves
// an empty window record.
int32_t glfwOpenWindow(int32_t width, int32_t height, int32_t red_bits, int32_t green_bits, int32_t blue_bits,
                       int32_t alpha_bits, int32_t depth_bits, int32_t stencil_bits, int32_t mode)
{
    if (!g_Library.m_Initialized || g_Library.m_WindowOpened)
        return 0;

    // This refers to the live hints, not a copy, so everything needed from them must be in
    // fbconfig and config before ResetHints runs below.
    const Hints& hints = g_Library.m_Hints;
    FBConfig fbconfig;
    memset(&fbconfig, 0, sizeof(fbconfig));
    fbconfig.m_RedBits = AtLeast(red_bits, 0);
    fbconfig.m_GreenBits = AtLeast(green_bits, 0);
    fbconfig.m_BlueBits = AtLeast(blue_bits, 0);
    fbconfig.m_AlphaBits = AtLeast(alpha_bits, 0);
    fbconfig.m_DepthBits = AtLeast(depth_bits, 0);
    fbconfig.m_StencilBits = AtLeast(stencil_bits, 0);
    fbconfig.m_AccumRedBits = hints.m_AccumRedBits;
    fbconfig.m_AccumGreenBits = hints.m_AccumGreenBits;
    fbconfig.m_AccumBlueBits = hints.m_AccumBlueBits;
    fbconfig.m_AccumAlphaBits = hints.m_AccumAlphaBits;
    fbconfig.m_AuxBuffers = hints.m_AuxBuffers;
    fbconfig.m_Stereo = AsBool(hints.m_Stereo);
    fbconfig.m_Samples = hints.m_Samples;
    // Marks a request; an index of 0 or more would be a position in the platform's list.
    fbconfig.m_Index = -1;

    WindowConfig config;
    config.m_Mode = mode;
    config.m_RefreshRate = AtLeast(hints.m_RefreshRate, 0);
    config.m_NoResize = AsBool(hints.m_NoResize);
    // A requested major version of 0 or less becomes 1, so the comparison after the open always
    // has a real version to meet.
    config.m_GLMajor = AtLeast(hints.m_GLMajor, 1);
    config.m_GLMinor = AtLeast(hints.m_GLMinor, 0);
    config.m_ForwardCompat = AsBool(hints.m_ForwardCompat);
    config.m_DebugContext = AsBool(hints.m_DebugContext);
    config.m_Profile = hints.m_Profile;
    config.m_HighDPI = hints.m_HighDPI;
    config.m_ClientAPI = hints.m_ClientAPI;

    // A version request that cannot be met keeps the hints, so the caller can mend one and retry.
    if (config.m_ClientAPI == GLFW_OPENGL_API && !IsVersionRequestValid(config))
        return 0;
    // From here on a failure costs the caller its hints, an unknown mode included; they must be
    // set again before a retry.
    ResetHints(&g_Library.m_Hints);
    if (mode != GLFW_WINDOW && mode != GLFW_FULLSCREEN)
        return 0;

    // Must come before PlatformOpenWindow: clearing later would wipe what is recorded during the
    // open.
    ClearWindow();
    ClearInput();
    Window& window = g_Library.m_Window;
    window.m_Active = 1;
    window.m_Iconified = 0;
    ApplySizeDefaults(&width, &height);
    window.m_Fullscreen = mode == GLFW_FULLSCREEN;
    window.m_DesiredRefreshRate = config.m_RefreshRate;

    if (!PlatformOpenWindow(width, height, fbconfig, config))
    {
        // m_WindowOpened is still false here. glfwCloseWindow tests only m_Initialized, which lets
        // it clean up after a partly finished open.
        glfwCloseWindow();
        return 0;
    }
    // Raised before the remaining steps because the platform's window functions, the refresh
    // included, expect an open window.
    g_Library.m_WindowOpened = true;
    PlatformRefreshWindowParams();

    if (config.m_ClientAPI != GLFW_NO_API)
    {
        ReadContextParams();
        // The minor version counts only when the majors are equal: for a 3.2 request, a 3.1
        // context is refused and a 4.0 context accepted.
        if (window.m_GLMajor < config.m_GLMajor ||
            (window.m_GLMajor == config.m_GLMajor && window.m_GLMinor < config.m_GLMinor))
        {
            glfwCloseWindow();
            return 0;
        }
        if (window.m_GLMajor >= 3)
        {
            // Core contexts no longer return the whole extension list through glGetString, so
            // names are fetched by index with glGetStringi. It is looked up at run time and kept
            // for glfwExtensionSupported.
            window.m_GetStringi = (const unsigned char* (*)(unsigned int, unsigned int))
                PlatformGetProcAddress("glGetStringi");
            // The open fails only when both lookups fail. If just glGetStringi is absent, the
            // pointer stays null and glfwExtensionSupported goes straight to the platform's list.
            if (window.m_GetStringi == 0 && PlatformGetProcAddress("glGetString") == 0)
            {
                glfwCloseWindow();
                return 0;
            }
        }
    }

    if (window.m_Fullscreen)
        glfwDisable(GLFW_MOUSE_CURSOR);
    return 1;
}

void glfwCloseWindow(void)
{
    if (!g_Library.m_Initialized)
        return;
    // The cursor is released first, while the window and its record are still there; the record is
    // cleared only after the platform has closed the window.
    glfwEnable(GLFW_MOUSE_CURSOR);
    PlatformCloseWindow();
    ClearWindow();
    g_Library.m_WindowOpened = false;
}

// 0 can be a real value, an unknown parameter or a closed window. GLFW_OPENED tells the last case
// apart, as it answers 1 whenever a window is open.
int32_t glfwGetWindowParam(int32_t param)
{
    if (!IsWindowOpen())
        return 0;
    const Window& window = g_Library.m_Window;
    switch (param)
    {
    case GLFW_OPENED:                return 1;
    case GLFW_ACTIVE:                return window.m_Active;
    case GLFW_ICONIFIED:             return window.m_Iconified;
    case GLFW_ACCELERATED:           return window.m_Accelerated;
    case GLFW_RED_BITS:              return window.m_RedBits;
    case GLFW_GREEN_BITS:            return window.m_GreenBits;
    case GLFW_BLUE_BITS:             return window.m_BlueBits;
    case GLFW_ALPHA_BITS:            return window.m_AlphaBits;
    case GLFW_DEPTH_BITS:            return window.m_DepthBits;
    case GLFW_STENCIL_BITS:          return window.m_StencilBits;
    case GLFW_REFRESH_RATE:          return window.m_RefreshRate;
    case GLFW_ACCUM_RED_BITS:        return window.m_AccumRedBits;
    case GLFW_ACCUM_GREEN_BITS:      return window.m_AccumGreenBits;
    case GLFW_ACCUM_BLUE_BITS:       return window.m_AccumBlueBits;
    case GLFW_ACCUM_ALPHA_BITS:      return window.m_AccumAlphaBits;
    case GLFW_AUX_BUFFERS:           return window.m_AuxBuffers;
    case GLFW_STEREO:                return window.m_Stereo;
    case GLFW_WINDOW_NO_RESIZE:      return 0;
    case GLFW_FSAA_SAMPLES:          return window.m_Samples;
    case GLFW_OPENGL_VERSION_MAJOR:  return window.m_GLMajor;
    case GLFW_OPENGL_VERSION_MINOR:  return window.m_GLMinor;
    case GLFW_OPENGL_FORWARD_COMPAT: return window.m_ForwardCompat;
    case GLFW_OPENGL_DEBUG_CONTEXT:  return 0;
    case GLFW_OPENGL_PROFILE:        return window.m_Profile;
    case GLFW_WINDOW_HIGH_DPI:       return window.m_HighDPI;
    case GLFW_CLIENT_API:            return window.m_ClientAPI;
    default:                         return 0;
    }
}

void glfwGetWindowSize(int32_t* width, int32_t* height)
{
    // Without a window the outputs are left untouched, so callers should set them beforehand.
    if (!IsWindowOpen())
        return;
    if (width != 0)
        *width = g_Library.m_Window.m_Width;
    if (height != 0)
        *height = g_Library.m_Window.m_Height;
}

void glfwSetWindowSize(int32_t width, int32_t height)
{
    if (!IsWindowOpen() || g_Library.m_Window.m_Iconified)
        return;
    if (width == g_Library.m_Window.m_Width && height == g_Library.m_Window.m_Height)
        return;
    if (width <= 0 || height <= 0)
        return;
    PlatformSetWindowSize(width, height);
    // Read back after the request, so the record follows what the platform reports rather than the
    // size asked for.
    PlatformRefreshWindowParams();
}

void glfwSetWindowPos(int32_t x, int32_t y)
{
    if (!IsWindowOpen() || g_Library.m_Window.m_Fullscreen || g_Library.m_Window.m_Iconified)
        return;
    PlatformSetWindowPos(x, y);
}

// The title must fit 255 UTF-16 units with the terminator, as on every platform the engine runs
// on; a longer title, or one that is not valid UTF-8, is shown empty.
static bool IsTitleAcceptable(const char* title)
{
    const unsigned char* p = (const unsigned char*)title;
    uint32_t units = 0;
    while (*p != 0)
    {
        uint32_t length;
        uint32_t code;
        // The lead byte's top bits give the sequence length and its low bits start the code. For
        // C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 makes 0xE9. A stray continuation byte or a
        // lead of 0xF8 and above matches no case and is refused.
        if (p[0] < 0x80)
        {
            length = 1;
            code = p[0];
        }
        else if ((p[0] & 0xE0) == 0xC0)
        {
            length = 2;
            code = p[0] & 0x1F;
        }
        else if ((p[0] & 0xF0) == 0xE0)
        {
            length = 3;
            code = p[0] & 0x0F;
        }
        else if ((p[0] & 0xF8) == 0xF0)
        {
            length = 4;
            code = p[0] & 0x07;
        }
        else
        {
            return false;
        }
        for (uint32_t i = 1; i < length; ++i)
        {
            // The terminating 0 fails this test as well, so a sequence cut off by the end of the
            // string returns before anything past it is read.
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Smallest code that needs each length, indexed by length. It refuses overlong forms: C0
        // 80 decodes to 0, below the 0x80 that two bytes require. Surrogate codes and those above
        // 0x10FFFF are refused too.
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Codes from 0x10000 up take a surrogate pair in UTF-16. With one unit kept for the
        // terminator 254 remain, so 127 such characters fit and 128 do not.
        units += code >= 0x10000 ? 2 : 1;
        if (units > 254)
            return false;
        p += length;
    }
    return true;
}

void glfwSetWindowTitle(const char* title)
{
    if (!IsWindowOpen())
        return;
    // An unacceptable or null title is replaced rather than ignored, so the previous title does
    // not stay.
    if (title == 0 || !IsTitleAcceptable(title))
        title = "";
    PlatformSetWindowTitle(title);
}

void glfwIconifyWindow(void)
{
    if (!IsWindowOpen() || g_Library.m_Window.m_Iconified)
        return;
    PlatformIconifyWindow();
}

void glfwRestoreWindow(void)
{
    if (!IsWindowOpen() || !g_Library.m_Window.m_Iconified)
        return;
    PlatformRestoreWindow();
}

void glfwSwapBuffers(void)
{
    if (!IsWindowOpen())
        return;
    PlatformSwapBuffers();
    // With automatic polling on, events are handled inside the swap, so the application's
    // callbacks can run before this returns.
    if (g_Library.m_Input.m_AutoPollEvents)
        glfwPollEvents();
}

void glfwSwapInterval(int32_t interval)
{
    if (!IsWindowOpen() || g_Library.m_Window.m_ClientAPI == GLFW_NO_API)
        return;
    PlatformSwapInterval(interval);
}

void glfwPollEvents(void)
{
    if (!IsWindowOpen())
        return;
    PlatformPollEvents();
}

void glfwWaitEvents(void)
{
    if (!IsWindowOpen())
        return;
    PlatformWaitEvents();
}

void* glfwGetProcAddress(const char* name)
{
    if (!IsWindowOpen() || name == 0)
        return 0;
    return PlatformGetProcAddress(name);
}

// Asks the context's own list first, then the platform's; a match in either answers 1.
int32_t glfwExtensionSupported(const char* extension)
{
    if (!IsWindowOpen() || g_Library.m_Window.m_ClientAPI == GLFW_NO_API)
        return 0;
    // The lists are space-separated, so text containing a space could match across two
    // neighbouring names and is refused.
    if (extension == 0 || *extension == 0 || strchr(extension, ' ') != 0)
        return 0;

    const Window& window = g_Library.m_Window;
    if (window.m_GLMajor < 3)
    {
        // Before GL 3 the extensions come as one string. The whole-word search matters because
        // names can be prefixes of others, as GL_EXT_texture is of GL_EXT_texture3D.
        if (StringInExtensionString(extension, (const char*)glGetString(GL_EXTENSIONS)))
            return 1;
    }
    else if (window.m_GetStringi != 0)
    {
        // Stays 0 if the query fails, so the loop is skipped and the platform's list decides.
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)window.m_GetStringi(GL_EXTENSIONS, (unsigned int)i);
            if (name != 0 && strcmp(name, extension) == 0)
                return 1;
        }
    }
    return PlatformExtensionSupported(extension) ? 1 : 0;
}

void glfwGetGLVersion(int32_t* major, int32_t* minor, int32_t* revision)
{
    if (!IsWindowOpen())
        return;
    if (major != 0)
        *major = g_Library.m_Window.m_GLMajor;
    if (minor != 0)
        *minor = g_Library.m_Window.m_GLMinor;
    if (revision != 0)
        *revision = g_Library.m_Window.m_GLRevision;
}

int32_t glfwGetWindowRefreshRate(void)
{
    if (!IsWindowOpen())
        return 0;
    return g_Library.m_Window.m_RefreshRate;
}

void glfwSetWindowBackgroundColor(uint32_t color)
{
    // Only the layer has to be initialised, so the colour can be set before a window is opened.
    if (!g_Library.m_Initialized)
        return;
    PlatformSetBackgroundColor(color);
}

uint32_t glfwGetDefaultFramebuffer(void)
{
    // In desktop OpenGL, framebuffer 0 is the one the window system provides.
    return 0;
}

int32_t glfwGetDesktopMode(GLFWvidmode* mode)
{
    if (!g_Library.m_Initialized || mode == 0)
        return 0;
    DisplayMode desktop;
    PlatformGetDesktopMode(&desktop);
    mode->m_Width = desktop.m_Width;
    mode->m_Height = desktop.m_Height;
    // The platform gives one total of colour bits, while GLFWvidmode wants it per channel.
    SplitBitDepth(desktop.m_Bits, &mode->m_RedBits, &mode->m_GreenBits, &mode->m_BlueBits);
    return 1;
}

// The server offers no mode switch that this layer would use, so the one mode is the desktop's.
int32_t glfwGetVideoModes(GLFWvidmode* list, int32_t max_count)
{
    if (list == 0 || max_count <= 0)
        return 0;
    GLFWvidmode mode;
    if (!glfwGetDesktopMode(&mode))
        return 0;
    // Desktops under 15 colour bits (5 + 5 + 5) yield an empty list; a 5 + 6 + 5 mode has 16 and
    // is listed.
    if (mode.m_RedBits + mode.m_GreenBits + mode.m_BlueBits < 15)
        return 0;
    list[0] = mode;
    return 1;
}

int32_t glfwQueryAuxContext(void)
{
    return PlatformHasAuxContext() ? 1 : 0;
}

void* glfwAcquireAuxContext(void)
{
    return PlatformAcquireAuxContext();
}

void glfwUnacquireAuxContext(void)
{
    PlatformUnacquireAuxContext();
}

// The callback is stored, then called at once with the current size, so the caller starts from a
// known size without a separate query. It runs before this returns, so whatever it uses must be
// ready. Null removes the callback.
void glfwSetWindowSizeCallback(GLFWwindowsizefun callback)
{
    if (!IsWindowOpen())
        return;
    g_Library.m_Window.m_WindowSizeCallback = callback;
    if (callback != 0)
        callback(g_Library.m_Window.m_Width, g_Library.m_Window.m_Height);
}

// Ignored silently without a window, and the open clears the record anyway, so install it after
// glfwOpenWindow has succeeded.
void glfwSetWindowCloseCallback(GLFWwindowclosefun callback)
{
    if (IsWindowOpen())
        g_Library.m_Window.m_WindowCloseCallback = callback;
}

void glfwSetWindowRefreshCallback(GLFWwindowrefreshfun callback)
{
    if (IsWindowOpen())
        g_Library.m_Window.m_WindowRefreshCallback = callback;
}

void glfwSetWindowFocusCallback(GLFWwindowfocusfun callback)
{
    if (IsWindowOpen())
        g_Library.m_Window.m_WindowFocusCallback = callback;
}

void glfwSetWindowIconifyCallback(GLFWwindowiconifyfun callback)
{
    if (IsWindowOpen())
        g_Library.m_Window.m_WindowIconifyCallback = callback;
}

// The result tells the caller whether the callback was stored; 0 means there was no window to
// attach it to.
int32_t glfwSetKeyCallback(GLFWkeyfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_KeyCallback = callback;
    return 1;
}

int32_t glfwSetCharCallback(GLFWcharfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_CharCallback = callback;
    return 1;
}

int32_t glfwSetMouseButtonCallback(GLFWmousebuttonfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_MouseButtonCallback = callback;
    return 1;
}

// Reports the current position at once, before returning. While the cursor is locked this is the
// accumulated motion, not a place in the window.
int32_t glfwSetMousePosCallback(GLFWmouseposfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_MousePosCallback = callback;
    if (callback != 0)
        callback(g_Library.m_Input.m_MouseX, g_Library.m_Input.m_MouseY);
    return 1;
}

int32_t glfwSetMouseWheelCallback(GLFWmousewheelfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_MouseWheelCallback = callback;
    // Passes the stored wheel value straight away, giving the callback a starting point to compare
    // later values with.
    if (callback != 0)
        callback(g_Library.m_Input.m_Wheel);
    return 1;
}

int32_t glfwSetMarkedTextCallback(GLFWmarkedtextfun callback)
{
    if (!IsWindowOpen())
        return 0;
    g_Library.m_Window.m_MarkedTextCallback = callback;
    return 1;
}

int32_t glfwSetGamepadCallback(GLFWgamepadfun callback)
{
    if (!IsWindowOpen())
        return 0;
    // Nothing is reported on installing, unlike the size, mouse position and wheel callbacks.
    g_Library.m_Window.m_GamepadCallback = callback;
    return 1;
}
