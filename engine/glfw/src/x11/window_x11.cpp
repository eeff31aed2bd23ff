// The platform half on X11 and GLX: the display connection, the one window, the framebuffer
// configuration, the main and auxiliary contexts, and the event processing that feeds the input
// rules of input.cpp.
//
// Nothing here changes the desktop for other programs: fullscreen is a borderless window over the
// screen at its current mode (a mode switch would outlive a crash of the engine), the system keys
// are never grabbed, and no focus-stealing or animation setting is touched. The pointer grab of a
// locked cursor is released whenever the window loses focus.
//
// The upload worker makes the auxiliary context current on its own thread, through the same
// display connection, so Xlib runs thread-safe (XInitThreads before any other call); the auxiliary
// context lives on a 1x1 pbuffer of its own and never touches the window's drawable.

#include "keys_x11.h"

#include "../internal.h"

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>

#include <GL/glx.h>
#include <GL/glxext.h>

#include <qvlib/utf8.h>

namespace qvGlfw
{
    // The MESA and SGI calls take no display or drawable and act on the current context, unlike
    // the EXT one. The signatures also differ in sign, which PlatformSwapInterval has to respect.
    typedef int (*SwapIntervalMESAProc)(unsigned int interval);
    typedef int (*SwapIntervalSGIProc)(int interval);

    // All the state of the platform half, in the single instance g_X11. PlatformInit and
    // PlatformTerminate zero it whole, so a zero handle means "not there" throughout;
    // PlatformCloseWindow clears just the window part field by field, because the connection part
    // must outlive the window.
    struct X11
    {
        // The connection, made by glfwInit on its thread; everything below uses it.
        Display*  m_Display;
        int       m_Screen;
        ::Window  m_Root;
        // PlatformTerminate compares the calling thread with this one and refuses to run anywhere
        // else.
        pthread_t m_InitThread;

        // Atoms are numbers handed out by the server, so they are looked up again for each new
        // connection.
        Atom      m_WMProtocols;
        Atom      m_WMDeleteWindow;
        Atom      m_WMState;
        Atom      m_NetWMName;
        Atom      m_NetWMIconName;
        Atom      m_NetWMState;
        Atom      m_NetWMStateFullscreen;
        Atom      m_NetWMPing;
        Atom      m_NetWMPid;
        Atom      m_NetActiveWindow;
        Atom      m_MotifWMHints;
        Atom      m_Utf8String;

        // GLX extensions of the screen, found at start-up (GLX needs no current context for this).
        bool      m_ARBCreateContext;
        bool      m_ARBCreateContextProfile;
        bool      m_ARBMultisample;
        bool      m_EXTSwapControl;
        bool      m_MESASwapControl;
        bool      m_SGISwapControl;
        // glXGetProcAddressARB may return a pointer even for a name the driver does not implement,
        // so a non-null pointer here proves nothing. Test the flag above before calling; it is
        // true only when the extension is listed and the pointer was found.
        PFNGLXCREATECONTEXTATTRIBSARBPROC m_CreateContextAttribs;
        PFNGLXSWAPINTERVALEXTPROC         m_SwapIntervalEXT;
        SwapIntervalMESAProc              m_SwapIntervalMESA;
        SwapIntervalSGIProc               m_SwapIntervalSGI;

        // The input method for characters (compose sequences, dead keys); null when none opens,
        // then characters come from the keysym alone.
        XIM       m_IM;
        // Made by the first PlatformLockCursor and kept across windows; PlatformTerminate frees
        // it.
        Cursor    m_HiddenCursor;

        // The window and its contexts; all 0 while no window is open.
        ::Window    m_Window;
        Colormap    m_Colormap;
        // Points into data the display connection owns, so it is never freed here.
        Visual*     m_Visual;
        XIC         m_IC;
        // Stays 0 for a window opened with GLFW_NO_API; PlatformRefreshWindowParams then reads the
        // colour sizes from the visual instead.
        GLXFBConfig m_FBConfig;
        // The GLX drawable over m_Window. Swapping and the swap interval go to this one, not to
        // the X window.
        GLXWindow   m_GLXWindow;
        GLXContext  m_Context;
        GLXContext  m_AuxContext;
        GLXPbuffer  m_AuxPbuffer;
        // Kept so that a later PlatformSetWindowSize knows it must move the fixed size limits
        // along.
        bool        m_NoResize;
        // The key whose press gave the last character: its release ends that character's repeat.
        unsigned int m_LastCharKeycode;
        // Losing focus frees a locked cursor once; regaining it locks the cursor again.
        bool        m_CursorReleased;
        // Whether the cursor was locked at the moment focus was lost; meaningful only while
        // m_CursorReleased is true.
        bool        m_CursorWasLocked;
    };

    static X11 g_X11;
    static bool g_AtExitRegistered;

    // X errors during calls that may fail (context creation, focus): recorded instead of the
    // default handler's exit. The handler is the process's only for the span of the trap.
    static int g_TrappedError;

    // Returning, instead of exiting as the default handler does, lets the failed call come back to
    // its caller. The code lands in a plain global because Xlib passes a handler no context of its
    // own.
    static int TrapErrorHandler(Display* display, XErrorEvent* event)
    {
        (void)display;
        g_TrappedError = event->error_code;
        return 0;
    }

    // Brackets calls that may raise an X error. There is no destructor: End must be called on each
    // path, or the trap stays installed for the process. Traps must not nest, as they share
    // g_TrappedError and an inner one would reset it. Callers here only compare the result with
    // Success.
    struct ErrorTrap
    {
        ErrorTrap()
        {
            // Requests are buffered and their errors arrive later. This round trip delivers the
            // errors of earlier requests to the previous handler, so they are not blamed on the
            // trapped calls.
            XSync(g_X11.m_Display, False);
            g_TrappedError = Success;
            m_Previous = XSetErrorHandler(TrapErrorHandler);
        }
        // The first error since the trap began, Success when none.
        int End()
        {
            // Waits until the server has worked through the trapped requests; without it their
            // errors would arrive after the old handler is back and could end the process.
            XSync(g_X11.m_Display, False);
            XSetErrorHandler(m_Previous);
            return g_TrappedError;
        }
        XErrorHandler m_Previous;
    };

    // The number of bits in a visual's channel mask: 0xFF0000 gives 8, the 0x07E0 of a 16-bit
    // visual gives 6.
    static int32_t CountBits(unsigned long mask)
    {
        return __builtin_popcountl(mask);
    }

    // Works in two passes: first what the extension string lists, then each flag is narrowed to
    // what also has an entry point. Needs m_Display and m_Screen to be set.
    static void FindGLXExtensions()
    {
        X11& x = g_X11;
        const char* extensions = glXQueryExtensionsString(x.m_Display, x.m_Screen);
        x.m_ARBCreateContext = StringInExtensionString("GLX_ARB_create_context", extensions);
        x.m_ARBCreateContextProfile = x.m_ARBCreateContext && StringInExtensionString("GLX_ARB_create_context_profile", extensions);
        x.m_ARBMultisample = StringInExtensionString("GLX_ARB_multisample", extensions);
        x.m_EXTSwapControl = StringInExtensionString("GLX_EXT_swap_control", extensions);
        x.m_MESASwapControl = StringInExtensionString("GLX_MESA_swap_control", extensions);
        x.m_SGISwapControl = StringInExtensionString("GLX_SGI_swap_control", extensions);

        x.m_CreateContextAttribs = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddressARB((const GLubyte*)"glXCreateContextAttribsARB");
        x.m_SwapIntervalEXT = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalEXT");
        x.m_SwapIntervalMESA = (SwapIntervalMESAProc)glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalMESA");
        x.m_SwapIntervalSGI = (SwapIntervalSGIProc)glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalSGI");
        x.m_ARBCreateContext = x.m_ARBCreateContext && x.m_CreateContextAttribs != 0;
        // Must follow the line above: profiles are asked for through glXCreateContextAttribsARB,
        // so this flag has to see the already narrowed one.
        x.m_ARBCreateContextProfile = x.m_ARBCreateContextProfile && x.m_ARBCreateContext;
        x.m_EXTSwapControl = x.m_EXTSwapControl && x.m_SwapIntervalEXT != 0;
        x.m_MESASwapControl = x.m_MESASwapControl && x.m_SwapIntervalMESA != 0;
        x.m_SGISwapControl = x.m_SGISwapControl && x.m_SwapIntervalSGI != 0;
    }

    // XOpenIM goes by the modifiers in force when it is called, so each XSetLocaleModifiers must
    // come before its XOpenIM. When both attempts fail m_IM stays null, which is no error:
    // PlatformOpenWindow then creates no input context.
    static void OpenInputMethod()
    {
        // The user's input method first (XMODIFIERS), then Xlib's own, which still composes.
        XSetLocaleModifiers("");
        g_X11.m_IM = XOpenIM(g_X11.m_Display, 0, 0, 0);
        if (g_X11.m_IM == 0)
        {
            XSetLocaleModifiers("@im=none");
            g_X11.m_IM = XOpenIM(g_X11.m_Display, 0, 0, 0);
        }
    }

    bool PlatformInit()
    {
        // The upload worker drives GLX on this connection from its own thread.
        XInitThreads();
        memset(&g_X11, 0, sizeof(g_X11));
        // Held in a local until GLX has been checked, so a failed start leaves g_X11 zeroed and
        // the other functions see no display.
        Display* display = XOpenDisplay(0);
        if (display == 0)
        {
            fprintf(stderr, "Failed to open X display\n");
            return false;
        }
        int error_base = 0;
        int event_base = 0;
        int glx_major = 0;
        int glx_minor = 0;
        // 1.2 is refused, 1.3 and 1.4 pass. Framebuffer configurations, GLX windows, pbuffers and
        // glXMakeContextCurrent, which the rest of the code builds on, came with GLX 1.3.
        if (!glXQueryExtension(display, &error_base, &event_base) ||
            !glXQueryVersion(display, &glx_major, &glx_minor) ||
            glx_major < 1 || (glx_major == 1 && glx_minor < 3))
        {
            fprintf(stderr, "GLX 1.3 or later is not available\n");
            XCloseDisplay(display);
            return false;
        }

        X11& x = g_X11;
        x.m_Display = display;
        x.m_Screen = DefaultScreen(display);
        x.m_Root = RootWindow(display, x.m_Screen);
        x.m_InitThread = pthread_self();

        // False has the server create an atom that does not exist yet, so a lookup does not come
        // back as None merely because no window manager has used the name before.
        x.m_WMProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
        x.m_WMDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        x.m_WMState = XInternAtom(display, "WM_STATE", False);
        x.m_NetWMName = XInternAtom(display, "_NET_WM_NAME", False);
        x.m_NetWMIconName = XInternAtom(display, "_NET_WM_ICON_NAME", False);
        x.m_NetWMState = XInternAtom(display, "_NET_WM_STATE", False);
        x.m_NetWMStateFullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        x.m_NetWMPing = XInternAtom(display, "_NET_WM_PING", False);
        x.m_NetWMPid = XInternAtom(display, "_NET_WM_PID", False);
        x.m_NetActiveWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        x.m_MotifWMHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        x.m_Utf8String = XInternAtom(display, "UTF8_STRING", False);

        FindGLXExtensions();
        // Held keys then repeat as presses alone, without a release in front of each.
        Bool supported = False;
        // ProcessEvent relies on this: a KeyRelease ends the repeat of the last character, which
        // would happen between the repeats of a held key if each one brought its own release.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        OpenInputMethod();

        JoystickInit();
        TimerInit();
        // The flag lives outside g_X11 because that is zeroed on each start and stop; inside, a
        // second start would register glfwTerminate again.
        if (!g_AtExitRegistered)
        {
            atexit(glfwTerminate);
            g_AtExitRegistered = true;
        }
        return true;
    }

#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer looks at the heap at exit, after XCloseDisplay has unloaded the GL driver
    // (Mesa's <name>_dri.so): the blocks the driver still holds from its own globals would then
    // read as leaks, in code that no longer has a module name a suppression could match. Under
    // AddressSanitizer the driver stays loaded to the end; leaks of its own are still reported.
    static const uint32_t MAX_PINNED_DRIVERS = 8;

    // The paths are borrowed from the dynamic loader, not copied, so the list is used at once,
    // while the libraries are still loaded.
    struct DriverList
    {
        const char* m_Paths[MAX_PINNED_DRIVERS];
        uint32_t    m_Count;
    };

    // Called by dl_iterate_phdr for each loaded object. Returning 0 continues the walk, anything
    // else would stop it. Drivers beyond MAX_PINNED_DRIVERS are passed over.
    static int ListDriver(struct dl_phdr_info* info, size_t size, void* context)
    {
        (void)size;
        DriverList* list = (DriverList*)context;
        if (info->dlpi_name != 0 && strstr(info->dlpi_name, "_dri.so") != 0 && list->m_Count < MAX_PINNED_DRIVERS)
            list->m_Paths[list->m_Count++] = info->dlpi_name;
        return 0;
    }

    // RTLD_NOLOAD loads nothing new: it finds the library already in the process, and
    // RTLD_NODELETE marks it to stay. It therefore has to run before XCloseDisplay, while the
    // driver is still there.
    static void KeepDriverLoaded()
    {
        DriverList list;
        list.m_Count = 0;
        dl_iterate_phdr(ListDriver, &list);
        // Outside the iteration, which holds the loader's lock; the handles are never closed.
        for (uint32_t i = 0; i < list.m_Count; ++i)
            dlopen(list.m_Paths[i], RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
#else
    // Empty, so that PlatformTerminate can call it in either kind of build.
    static void KeepDriverLoaded()
    {
    }
#endif

    // Returns false, with nothing changed, when called from another thread than PlatformInit was.
    bool PlatformTerminate()
    {
        if (!pthread_equal(pthread_self(), g_X11.m_InitThread))
            return false;
        // The window goes first, then what belongs to the connection, and the connection last: the
        // cursor and the input method can only be released while the display is open.
        glfwCloseWindow();
        JoystickTerminate();
        if (g_X11.m_HiddenCursor != 0)
            XFreeCursor(g_X11.m_Display, g_X11.m_HiddenCursor);
        if (g_X11.m_IM != 0)
            XCloseIM(g_X11.m_IM);
        KeepDriverLoaded();
        XCloseDisplay(g_X11.m_Display);
        // Leaves a null display behind, which PlatformCloseWindow and PlatformUnacquireAuxContext
        // test before doing anything.
        memset(&g_X11, 0, sizeof(g_X11));
        return true;
    }

    // The configurations a window can use: RGBA, double-buffered, drawable to a window with a
    // TrueColor visual. Slow (software-emulated) configurations are left out, as the layer's
    // callers ask for what the hardware does.
    static uint32_t ListFBConfigs(GLXFBConfig** out_native, FBConfig** out_configs)
    {
        // Fills two parallel arrays: entry i of one is the GLX handle of the configuration
        // described by entry i of the other. The caller frees both, also when the result is 0,
        // since they are allocated before any configuration is judged. They are null if the
        // listing itself failed.
        X11& x = g_X11;
        int count = 0;
        GLXFBConfig* native = glXGetFBConfigs(x.m_Display, x.m_Screen, &count);
        *out_native = 0;
        *out_configs = 0;
        if (native == 0 || count <= 0)
        {
            if (native != 0)
                XFree(native);
            return 0;
        }
        // Sized for the case that every configuration passes, so the loop below needs no bounds
        // check.
        GLXFBConfig* kept_native = (GLXFBConfig*)calloc((size_t)count, sizeof(GLXFBConfig));
        // The zeroing matters: m_Samples is not written without GLX_ARB_multisample and then has
        // to read as 0.
        FBConfig* kept = (FBConfig*)calloc((size_t)count, sizeof(FBConfig));
        if (kept_native == 0 || kept == 0)
        {
            fprintf(stderr, "Out of memory\n");
            free(kept_native);
            free(kept);
            XFree(native);
            return 0;
        }

        uint32_t kept_count = 0;
        for (int i = 0; i < count; ++i)
        {
            // Reused for one attribute after another. The render and drawable types are bit masks
            // and are tested with &, while the visual type and the caveat are single values and
            // are compared.
            int value = 0;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_RENDER_TYPE, &value);
            if (!(value & GLX_RGBA_BIT))
                continue;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_DRAWABLE_TYPE, &value);
            if (!(value & GLX_WINDOW_BIT))
                continue;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_DOUBLEBUFFER, &value);
            if (!value)
                continue;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_X_RENDERABLE, &value);
            if (!value)
                continue;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_X_VISUAL_TYPE, &value);
            if (value != GLX_TRUE_COLOR)
                continue;
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_CONFIG_CAVEAT, &value);
            if (value == GLX_SLOW_CONFIG)
                continue;

            // The next free slot. kept_count grows only at the end of a pass, so the arrays have
            // no holes: if native[0] and native[1] are rejected and native[2] passes, it becomes
            // kept[0] with m_Index 0.
            FBConfig& config = kept[kept_count];
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_RED_SIZE, &config.m_RedBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_GREEN_SIZE, &config.m_GreenBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_BLUE_SIZE, &config.m_BlueBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_ALPHA_SIZE, &config.m_AlphaBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_DEPTH_SIZE, &config.m_DepthBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_STENCIL_SIZE, &config.m_StencilBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_ACCUM_RED_SIZE, &config.m_AccumRedBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_ACCUM_GREEN_SIZE, &config.m_AccumGreenBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_ACCUM_BLUE_SIZE, &config.m_AccumBlueBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_ACCUM_ALPHA_SIZE, &config.m_AccumAlphaBits);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_AUX_BUFFERS, &config.m_AuxBuffers);
            glXGetFBConfigAttrib(x.m_Display, native[i], GLX_STEREO, &config.m_Stereo);
            config.m_Stereo = config.m_Stereo ? 1 : 0;
            if (x.m_ARBMultisample)
                glXGetFBConfigAttrib(x.m_Display, native[i], GLX_SAMPLES, &config.m_Samples);
            // The position among the kept configurations, not the driver's i, so it fits both
            // arrays handed to the caller.
            config.m_Index = (int32_t)kept_count;
            kept_native[kept_count] = native[i];
            ++kept_count;
        }
        // Frees the list alone. The handles in it belong to the display and stay valid, so the
        // copies in kept_native can be used on.
        XFree(native);
        *out_native = kept_native;
        *out_configs = kept;
        return kept_count;
    }

    // Sets m_FBConfig from the configuration that ChooseFBConfig picks for the wish. On failure it
    // prints why, returns false and leaves m_FBConfig as it was.
    static bool ChooseNativeFBConfig(const FBConfig& desired)
    {
        GLXFBConfig* native = 0;
        FBConfig* configs = 0;
        uint32_t count = ListFBConfigs(&native, &configs);
        if (count == 0)
        {
            fprintf(stderr, "Failed to find any usable GLFWFBConfigs\n");
            fprintf(stderr, "Unable to find a usable pixel format\n");
            // Not always null here: when configurations exist but none passed the filter, the
            // count is 0 and the arrays are real.
            free(native);
            free(configs);
            return false;
        }
        int32_t chosen = ChooseFBConfig(desired, configs, count);
        if (chosen >= 0)
            g_X11.m_FBConfig = native[chosen];
        // The chosen handle has been copied out by now, so both arrays can go before the result is
        // judged.
        free(native);
        free(configs);
        if (chosen < 0)
        {
            fprintf(stderr, "Failed to select a GLFWFBConfig from the alternatives\n");
            fprintf(stderr, "Unable to find a usable pixel format\n");
            return false;
        }
        return true;
    }

    // The auxiliary context's surface: the window's configuration when it also makes pbuffers,
    // else the first one that does.
    static GLXFBConfig PbufferFBConfig()
    {
        X11& x = g_X11;
        int drawable_type = 0;
        glXGetFBConfigAttrib(x.m_Display, x.m_FBConfig, GLX_DRAWABLE_TYPE, &drawable_type);
        if (drawable_type & GLX_PBUFFER_BIT)
            return x.m_FBConfig;
        static const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(x.m_Display, x.m_Screen, attributes, &count);
        GLXFBConfig config = 0;
        // glXChooseFBConfig sorts its matches with the best first. With none, the 0 returned makes
        // CreateContexts do without an auxiliary context.
        if (configs != 0 && count > 0)
            config = configs[0];
        if (configs != 0)
            XFree(configs);
        return config;
    }

    // Creates a direct context, sharing objects with share unless that is 0. Null attributes
    // select the plain GLX 1.3 call; otherwise m_CreateContextAttribs must be there, which
    // m_ARBCreateContext vouches for.
    static GLXContext CreateContext(GLXFBConfig fbconfig, GLXContext share, const int* attributes)
    {
        ErrorTrap trap;
        GLXContext context;
        if (attributes != 0)
            context = g_X11.m_CreateContextAttribs(g_X11.m_Display, fbconfig, share, True, attributes);
        else
            context = glXCreateNewContext(g_X11.m_Display, fbconfig, GLX_RGBA_TYPE, share, True);
        // A refusal, such as a version the driver lacks, is reported as an X error, which without
        // the trap would end the process. A handle returned together with an error is not usable,
        // so it is destroyed and callers need only test for 0.
        if (trap.End() != Success && context != 0)
        {
            glXDestroyContext(g_X11.m_Display, context);
            context = 0;
        }
        return context;
    }

    // Creates the main context and, if possible, the auxiliary one that shares its objects. False
    // means there is no main context of the kind asked for; trouble with the auxiliary one still
    // returns true and leaves m_AuxContext at 0.
    static bool CreateContexts(const WindowConfig& config)
    {
        X11& x = g_X11;
        // Name and value pairs closed by None. At most 9 entries are used: 4 for the version, 2
        // for the flags, 2 for the profile and the terminator. A 3.3 core context without flags
        // takes 7.
        int attributes[16];
        int n = 0;
        bool use_attributes = x.m_ARBCreateContext;
        if (use_attributes)
        {
            // 1.0 stands for no particular version. The attribute is then left out and the driver
            // chooses, which normally gives the newest version compatible with 1.0.
            if (config.m_GLMajor != 1 || config.m_GLMinor != 0)
            {
                attributes[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
                attributes[n++] = config.m_GLMajor;
                attributes[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
                attributes[n++] = config.m_GLMinor;
            }
            int flags = 0;
            if (config.m_ForwardCompat)
                flags |= GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB;
            if (config.m_DebugContext)
                flags |= GLX_CONTEXT_DEBUG_BIT_ARB;
            if (flags != 0)
            {
                attributes[n++] = GLX_CONTEXT_FLAGS_ARB;
                attributes[n++] = flags;
            }
            if (config.m_Profile != 0)
            {
                // Fails rather than opening a context of another profile than the one asked for.
                if (!x.m_ARBCreateContextProfile)
                    return false;
                attributes[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
                // Any non-zero profile other than core is taken as compatibility.
                attributes[n++] = config.m_Profile == GLFW_OPENGL_CORE_PROFILE ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB
                                                                               : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
            }
            attributes[n++] = None;
        }
        else if (config.m_ForwardCompat || config.m_Profile != 0)
        {
            // Neither can be asked for without GLX_ARB_create_context.
            return false;
        }

        x.m_Context = CreateContext(x.m_FBConfig, 0, use_attributes ? attributes : 0);
        if (x.m_Context == 0)
            return false;

        // A driver that cannot share objects leaves the window without an auxiliary context; the
        // upload worker then runs its jobs on the main thread.
        GLXFBConfig aux_config = PbufferFBConfig();
        if (aux_config == 0 || g_TestHooks.m_RefuseAuxContext)
            return true;
        // Given the same attributes as the main context, so that both have the same version and
        // profile; drivers may refuse to share between unlike contexts.
        x.m_AuxContext = CreateContext(aux_config, x.m_Context, use_attributes ? attributes : 0);
        if (x.m_AuxContext == 0)
            return true;
        static const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        ErrorTrap trap;
        x.m_AuxPbuffer = glXCreatePbuffer(x.m_Display, aux_config, pbuffer_attributes);
        // The auxiliary context is of no use without a surface to be current on, so both are
        // dropped together and PlatformHasAuxContext answers false.
        if (trap.End() != Success || x.m_AuxPbuffer == 0)
        {
            if (x.m_AuxPbuffer != 0)
                glXDestroyPbuffer(x.m_Display, x.m_AuxPbuffer);
            x.m_AuxPbuffer = 0;
            glXDestroyContext(x.m_Display, x.m_AuxContext);
            x.m_AuxContext = 0;
        }
        return true;
    }

    // The desktop's DPI as the user set it for X programs (Xft.dpi), 0 when it is not set: the
    // millimetres a server reports for its screen are too often made up to be trusted.
    static float ReadDesktopDpi()
    {
        // Xlib read this string from the server when the connection was opened, so a DPI changed
        // later shows only after the next PlatformInit. It belongs to the display and is not
        // freed.
        const char* resources = XResourceManagerString(g_X11.m_Display);
        if (resources == 0)
            return 0.0f;
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        if (database == 0)
            return 0.0f;
        float dpi = 0.0f;
        char* type = 0;
        XrmValue value;
        // value.addr points into the database, so the number is parsed before XrmDestroyDatabase
        // below.
        if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != 0 &&
            type != 0 && strcmp(type, "String") == 0)
        {
            dpi = strtof(value.addr, 0);
            // Written as a negated range so that NaN, which fails both comparisons, is rejected as
            // well. "144" gives 144; text without a number parses as 0 and counts as not set.
            if (!(dpi > 0.0f && dpi < 10000.0f))
                dpi = 0.0f;
        }
        XrmDestroyDatabase(database);
        return dpi;
    }

    // Writes the whole hints property anew each time, so the fullscreen position and the fixed
    // size are both decided here. Does nothing when out of memory.
    static void SetSizeHints(int32_t width, int32_t height)
    {
        X11& x = g_X11;
        XSizeHints* hints = XAllocSizeHints();
        if (hints == 0)
            return;
        // The flags tell the window manager which fields to read; a field set without its flag has
        // no effect.
        hints->flags = 0;
        if (g_Library.m_Window.m_Fullscreen)
        {
            hints->flags |= PPosition | USPosition;
            hints->x = 0;
            hints->y = 0;
        }
        if (x.m_NoResize)
        {
            // Equal limits leave the manager no room: for 800 by 600, both minimum and maximum are
            // 800 by 600.
            hints->flags |= PMinSize | PMaxSize;
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
        }
        XSetWMNormalHints(x.m_Display, x.m_Window, hints);
        XFree(hints);
    }

    // Runs between creating and mapping the window, because a window manager reads most of these
    // properties when the window is first mapped. Needs m_Window and m_Fullscreen to be set.
    static void SetWindowProperties(int32_t width, int32_t height)
    {
        X11& x = g_X11;
        Display* display = x.m_Display;

        // Without WM_DELETE_WINDOW a window manager closes the window by cutting the connection,
        // and no close callback would run. Both messages are answered in ProcessEvent.
        Atom protocols[2] = {x.m_WMDeleteWindow, x.m_NetWMPing};
        XSetWMProtocols(display, x.m_Window, protocols, 2);

        XWMHints* wm_hints = XAllocWMHints();
        if (wm_hints != 0)
        {
            // Asks the manager to give the window the keyboard focus and to show it normally
            // rather than iconified.
            wm_hints->flags = InputHint | StateHint;
            wm_hints->input = True;
            wm_hints->initial_state = NormalState;
            XSetWMHints(display, x.m_Window, wm_hints);
            XFree(wm_hints);
        }

        XClassHint* class_hint = XAllocClassHint();
        if (class_hint != 0)
        {
            class_hint->res_name = (char*)"GLFW27";
            class_hint->res_class = (char*)"GLFW27";
            XSetClassHint(display, x.m_Window, class_hint);
            XFree(class_hint);
        }

        // Format 32 means an array of long to Xlib, also where long has 64 bits; passing an int
        // would make it read beyond the variable. The atom and the Motif hints below follow the
        // same rule.
        long pid = (long)getpid();
        XChangeProperty(display, x.m_Window, x.m_NetWMPid, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid, 1);

        SetSizeHints(width, height);

        if (g_Library.m_Window.m_Fullscreen)
        {
            // Asked of the window manager before mapping; without one the window already covers
            // the screen, and the Motif hint keeps decorations off either way.
            XChangeProperty(display, x.m_Window, x.m_NetWMState, XA_ATOM, 32, PropModeReplace,
                            (unsigned char*)&x.m_NetWMStateFullscreen, 1);
            // The leading 2 marks only the decorations field as valid, and the 0 in the third
            // place, which is that field, asks for none.
            long motif_hints[5] = {2 /* decorations */, 0, 0, 0, 0};
            XChangeProperty(display, x.m_Window, x.m_MotifWMHints, x.m_MotifWMHints, 32, PropModeReplace,
                            (unsigned char*)motif_hints, 5);
        }
        // Gives the window name properties from the start, empty until the caller sets a title.
        PlatformSetWindowTitle("");
    }

    // Takes the first event of this type for our window out of the queue and leaves the others
    // there in their order for PlatformPollEvents. Returns false once timeout_ms has passed. The
    // event is not processed here; that is up to the caller.
    static bool WaitForEvent(int type, XEvent* event, int timeout_ms)
    {
        X11& x = g_X11;
        struct timespec start;
        // The monotonic clock, so that a change of the system time neither cuts the wait short nor
        // stretches it.
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;)
        {
            // When it finds nothing this also flushes the output buffer, so the request whose
            // answer is awaited has been sent before the poll below.
            if (XCheckTypedWindowEvent(x.m_Display, x.m_Window, type, event))
                return true;
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond part may be negative and still adds up: from 5.900 s to 6.050 s it is
            // 1000 - 850 = 150 ms.
            int elapsed = (int)((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
            // Checked ahead of the poll, so the timeout passed there stays above 0; a negative one
            // would wait for ever.
            if (elapsed >= timeout_ms)
                return false;
            struct pollfd fd = {ConnectionNumber(x.m_Display), POLLIN, 0};
            // Returns on any traffic, wanted or not, hence the loop with the time that is left.
            poll(&fd, 1, timeout_ms - elapsed);
        }
    }

    static void FocusWindow()
    {
        X11& x = g_X11;
        XRaiseWindow(x.m_Display, x.m_Window);
        // The window may not be viewable yet under a window manager that maps its frame later; the
        // manager focuses new windows itself then.
        ErrorTrap trap;
        XSetInputFocus(x.m_Display, x.m_Window, RevertToParent, CurrentTime);
        // The result is dropped, as a refused focus is no failure, but the call is needed to put
        // the previous error handler back.
        trap.End();
    }

    // The steps depend on each other: the configuration fixes the visual, the visual the colormap
    // and the window, and the window is needed for the input and GL contexts; mapping comes last.
    // m_Fullscreen must be set before the call. Returning false leaves what was already made in
    // g_X11, where PlatformCloseWindow finds and releases it.
    bool PlatformOpenWindow(int32_t width, int32_t height, const FBConfig& fbconfig, const WindowConfig& config)
    {
        X11& x = g_X11;
        Display* display = x.m_Display;
        Window& window = g_Library.m_Window;
        window.m_ClientAPI = config.m_ClientAPI;
        x.m_NoResize = config.m_NoResize != 0;

        // Scales the wanted size from 96 DPI to the desktop's: 960 by 640 at 144 DPI becomes 1440
        // by 960, with fractions cut off. With no DPI set the size stays as asked, but m_HighDPI
        // is still 1.
        if (config.m_HighDPI)
        {
            window.m_HighDPI = 1;
            float dpi = ReadDesktopDpi();
            if (dpi > 0.0f)
            {
                width = (int32_t)((float)width * dpi / 96.0f);
                height = (int32_t)((float)height * dpi / 96.0f);
            }
        }

        // The desktop's mode is the single candidate offered, so any result that is not negative
        // means that mode, and the window takes its size. A negative one keeps the size asked for.
        if (window.m_Fullscreen)
        {
            DisplayMode desktop;
            PlatformGetDesktopMode(&desktop);
            int32_t bits = WantedModeBits(fbconfig.m_RedBits, fbconfig.m_GreenBits, fbconfig.m_BlueBits);
            int32_t chosen = ChooseDisplayMode(&desktop, 1, width, height, bits, config.m_RefreshRate);
            if (chosen >= 0)
            {
                width = desktop.m_Width;
                height = desktop.m_Height;
            }
        }

        // The screen's defaults serve a window without OpenGL. With it they are replaced below.
        Visual* visual = DefaultVisual(display, x.m_Screen);
        int depth = DefaultDepth(display, x.m_Screen);
        if (config.m_ClientAPI != GLFW_NO_API)
        {
            if (!ChooseNativeFBConfig(fbconfig))
                return false;
            // The window must be created with the visual of the chosen configuration; GLX refuses
            // to bind a context to a window of another visual.
            XVisualInfo* info = glXGetVisualFromFBConfig(display, x.m_FBConfig);
            if (info == 0)
            {
                fprintf(stderr, "Unable to find a usable pixel format\n");
                return false;
            }
            // XFree releases the info record alone; the visual it points to belongs to the
            // display.
            visual = info->visual;
            depth = info->depth;
            XFree(info);
        }
        x.m_Visual = visual;
        // A window whose visual differs from its parent's cannot inherit the parent's colormap,
        // and XCreateWindow fails without a matching one.
        x.m_Colormap = XCreateColormap(display, x.m_Root, visual, AllocNone);

        XSetWindowAttributes attributes;
        memset(&attributes, 0, sizeof(attributes));
        attributes.colormap = x.m_Colormap;
        // Needed although the border is 0 wide: the default copies the parent's border, which is
        // an error when the depths differ.
        attributes.border_pixel = 0;
        // With no background the server does not paint over the window before the program draws,
        // which would flicker. PlatformSetBackgroundColor can set one later.
        attributes.background_pixmap = None;
        // ProcessEvent depends on this list: StructureNotify brings MapNotify and ConfigureNotify,
        // and PropertyChange brings the WM_STATE changes that tell of iconifying.
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | ExposureMask | FocusChangeMask | StructureNotifyMask |
                                PropertyChangeMask;
        {
            // XCreateWindow makes up the id on the client side and returns it even if the server
            // then refuses, so the trap decides and not the id.
            ErrorTrap trap;
            x.m_Window = XCreateWindow(display, x.m_Root, 0, 0, (unsigned int)width, (unsigned int)height, 0, depth,
                                       InputOutput, visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask,
                                       &attributes);
            if (trap.End() != Success)
            {
                if (x.m_Window != 0)
                    XDestroyWindow(display, x.m_Window);
                x.m_Window = 0;
            }
        }
        if (x.m_Window == 0)
        {
            fprintf(stderr, "Unable to create X11 window\n");
            return false;
        }
        window.m_Width = width;
        window.m_Height = height;
        SetWindowProperties(width, height);

        if (x.m_IM != 0)
        {
            // This style leaves it to the input method to show the text being composed; the window
            // draws nothing for it. A null context is accepted, and TypeCharacters then works from
            // the keysym.
            x.m_IC = XCreateIC(x.m_IM, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x.m_Window,
                               XNFocusWindow, x.m_Window, (void*)0);
            if (x.m_IC != 0)
            {
                // The input method may need events the window has not selected. XSelectInput
                // replaces the whole mask, so ours is passed along with the method's.
                long filter_events = 0;
                if (XGetICValues(x.m_IC, XNFilterEvents, &filter_events, (void*)0) == 0)
                    XSelectInput(display, x.m_Window, attributes.event_mask | filter_events);
            }
        }

        if (config.m_ClientAPI != GLFW_NO_API)
        {
            if (!CreateContexts(config))
            {
                fprintf(stderr, "Unable to create OpenGL context\n");
                return false;
            }
            // The GLX window must come from the same configuration the X window's visual was taken
            // from. After the next step the main context is current on the calling thread.
            x.m_GLXWindow = glXCreateWindow(display, x.m_FBConfig, x.m_Window, 0);
            if (x.m_GLXWindow == 0 || !glXMakeContextCurrent(display, x.m_GLXWindow, x.m_GLXWindow, x.m_Context))
            {
                fprintf(stderr, "Unable to make OpenGL context current\n");
                return false;
            }
        }

        XMapWindow(display, x.m_Window);
        XEvent event;
        // Mapping goes through the window manager and takes a while. The result is not looked at:
        // after 2 seconds without an answer, opening goes on.
        WaitForEvent(MapNotify, &event, 2000);

        // A window manager, a tiling one for instance, may have given another size than asked for,
        // so the real one replaces it. Sizes of 0 are passed over.
        XWindowAttributes current;
        if (XGetWindowAttributes(display, x.m_Window, &current) && current.width > 0 && current.height > 0)
        {
            window.m_Width = current.width;
            window.m_Height = current.height;
        }
        ::Window root_return;
        ::Window child_return;
        int root_x, root_y, window_x, window_y;
        unsigned int mask;
        // Starts the mouse at the pointer's real place, so that the first motion is not measured
        // from a stale position. It fails when the pointer is on another screen, and the old
        // values then stay.
        if (XQueryPointer(display, x.m_Window, &root_return, &child_return, &root_x, &root_y, &window_x, &window_y, &mask))
        {
            g_Library.m_Input.m_MouseX = g_Library.m_Input.m_LastMotionX = window_x;
            g_Library.m_Input.m_MouseY = g_Library.m_Input.m_LastMotionY = window_y;
        }
        FocusWindow();
        return true;
    }

    // Tests each handle on its own, so it also clears up after an open that failed halfway, and a
    // second call finds nothing to release.
    void PlatformCloseWindow()
    {
        X11& x = g_X11;
        Display* display = x.m_Display;
        if (display == 0)
            return;
        // GLX puts off destroying a context while it is current on some thread. This releases the
        // main one on the calling thread only; the upload worker has to give up the auxiliary
        // context itself with PlatformUnacquireAuxContext.
        if (x.m_Context != 0)
            glXMakeContextCurrent(display, None, None, 0);
        if (x.m_AuxContext != 0)
            glXDestroyContext(display, x.m_AuxContext);
        if (x.m_AuxPbuffer != 0)
            glXDestroyPbuffer(display, x.m_AuxPbuffer);
        if (x.m_Context != 0)
            glXDestroyContext(display, x.m_Context);
        if (x.m_GLXWindow != 0)
            glXDestroyWindow(display, x.m_GLXWindow);
        // The input context refers to the window, so it goes first.
        if (x.m_IC != 0)
            XDestroyIC(x.m_IC);
        if (x.m_Window != 0)
            XDestroyWindow(display, x.m_Window);
        if (x.m_Colormap != 0)
            XFreeColormap(display, x.m_Colormap);
        // Possibly no other X call follows for some time, and the window would stay on the screen
        // while the requests sit in the buffer.
        XFlush(display);

        // The display, atoms, extensions, input method and hidden cursor are left alone: the next
        // window uses them again.
        x.m_Window = 0;
        x.m_Colormap = 0;
        x.m_Visual = 0;
        x.m_IC = 0;
        x.m_FBConfig = 0;
        x.m_GLXWindow = 0;
        x.m_Context = 0;
        x.m_AuxContext = 0;
        x.m_AuxPbuffer = 0;
        x.m_NoResize = false;
        x.m_LastCharKeycode = 0;
        x.m_CursorReleased = false;
        x.m_CursorWasLocked = false;
    }

    // Copies the properties of the configuration in use into the window. Without OpenGL the visual
    // supplies the colour sizes alone, and with no window at all just the refresh rate is written.
    void PlatformRefreshWindowParams()
    {
        X11& x = g_X11;
        Window& window = g_Library.m_Window;
        if (x.m_FBConfig != 0)
        {
            Display* display = x.m_Display;
            GLXFBConfig config = x.m_FBConfig;
            // Starts as "no caveat" in case the query writes nothing. ListFBConfigs has already
            // left out slow configurations, so m_Accelerated normally comes out as 1.
            int caveat = GLX_NONE;
            glXGetFBConfigAttrib(display, config, GLX_CONFIG_CAVEAT, &caveat);
            window.m_Accelerated = caveat != GLX_SLOW_CONFIG ? 1 : 0;
            glXGetFBConfigAttrib(display, config, GLX_RED_SIZE, &window.m_RedBits);
            glXGetFBConfigAttrib(display, config, GLX_GREEN_SIZE, &window.m_GreenBits);
            glXGetFBConfigAttrib(display, config, GLX_BLUE_SIZE, &window.m_BlueBits);
            glXGetFBConfigAttrib(display, config, GLX_ALPHA_SIZE, &window.m_AlphaBits);
            glXGetFBConfigAttrib(display, config, GLX_DEPTH_SIZE, &window.m_DepthBits);
            glXGetFBConfigAttrib(display, config, GLX_STENCIL_SIZE, &window.m_StencilBits);
            glXGetFBConfigAttrib(display, config, GLX_ACCUM_RED_SIZE, &window.m_AccumRedBits);
            glXGetFBConfigAttrib(display, config, GLX_ACCUM_GREEN_SIZE, &window.m_AccumGreenBits);
            glXGetFBConfigAttrib(display, config, GLX_ACCUM_BLUE_SIZE, &window.m_AccumBlueBits);
            glXGetFBConfigAttrib(display, config, GLX_ACCUM_ALPHA_SIZE, &window.m_AccumAlphaBits);
            glXGetFBConfigAttrib(display, config, GLX_AUX_BUFFERS, &window.m_AuxBuffers);
            glXGetFBConfigAttrib(display, config, GLX_STEREO, &window.m_Stereo);
            window.m_Stereo = window.m_Stereo ? 1 : 0;
            // Cleared first, because without the multisample extension nothing is queried and the
            // count of an earlier window would remain.
            window.m_Samples = 0;
            if (x.m_ARBMultisample)
                glXGetFBConfigAttrib(display, config, GLX_SAMPLES, &window.m_Samples);
        }
        else if (x.m_Visual != 0)
        {
            window.m_RedBits = CountBits(x.m_Visual->red_mask);
            window.m_GreenBits = CountBits(x.m_Visual->green_mask);
            window.m_BlueBits = CountBits(x.m_Visual->blue_mask);
        }
        // Core X tells no refresh rate; callers take 0 as unknown.
        window.m_RefreshRate = 0;
    }

    // Takes a non-null UTF-8 string; lengths are in bytes, without the terminator. Does nothing
    // while there is no window.
    void PlatformSetWindowTitle(const char* title)
    {
        X11& x = g_X11;
        if (x.m_Window == 0)
            return;
        int length = (int)strlen(title);
        bool ascii = true;
        for (int i = 0; i < length; ++i)
            ascii = ascii && (unsigned char)title[i] < 0x80;
        // The STRING type means Latin-1, under which the two UTF-8 bytes of an accented letter
        // would show as two characters. Titles with a byte of 0x80 or above are therefore marked
        // as UTF-8.
        Atom legacy_type = ascii ? XA_STRING : x.m_Utf8String;
        XChangeProperty(x.m_Display, x.m_Window, XA_WM_NAME, legacy_type, 8, PropModeReplace, (const unsigned char*)title, length);
        XChangeProperty(x.m_Display, x.m_Window, XA_WM_ICON_NAME, legacy_type, 8, PropModeReplace, (const unsigned char*)title, length);
        // Current window managers prefer these two names, which are UTF-8 by definition, over the
        // older pair above.
        XChangeProperty(x.m_Display, x.m_Window, x.m_NetWMName, x.m_Utf8String, 8, PropModeReplace, (const unsigned char*)title, length);
        XChangeProperty(x.m_Display, x.m_Window, x.m_NetWMIconName, x.m_Utf8String, 8, PropModeReplace, (const unsigned char*)title, length);
        XFlush(x.m_Display);
    }

    static void ProcessEvent(const XEvent& event, bool* close_requested);

    void PlatformSetWindowSize(int32_t width, int32_t height)
    {
        X11& x = g_X11;
        // A fullscreen window stays over the whole screen.
        if (g_Library.m_Window.m_Fullscreen)
            return;
        // The limits have to move before the resize: with the old size still as minimum and
        // maximum, the window manager would hold the window to it.
        if (x.m_NoResize)
            SetSizeHints(width, height);
        XResizeWindow(x.m_Display, x.m_Window, (unsigned int)width, (unsigned int)height);
        // Callers read the size right after: wait for the server's (or the window manager's)
        // answer, which reaches the size callback as a resize from outside would.
        XEvent event;
        bool close_requested = false;
        // ProcessEvent stores the new size and may run the size callback before this function
        // returns. A ConfigureNotify never sets close_requested, so that is not looked at. With no
        // answer in 200 ms the stored size stays until an event arrives in a later poll.
        if (WaitForEvent(ConfigureNotify, &event, 200))
            ProcessEvent(event, &close_requested);
    }

    void PlatformSetWindowPos(int32_t x, int32_t y)
    {
        XMoveWindow(g_X11.m_Display, g_X11.m_Window, x, y);
        XFlush(g_X11.m_Display);
    }

    // Only a request. m_Iconified changes when the window manager updates WM_STATE and ReadWMState
    // sees it.
    void PlatformIconifyWindow()
    {
        XIconifyWindow(g_X11.m_Display, g_X11.m_Window, (int)g_X11.m_Screen);
        XFlush(g_X11.m_Display);
    }

    // Asks the window manager to activate our window. Such requests go to the root window with the
    // substructure masks, which is where a manager listens. The memset leaves the unused data
    // fields at 0.
    static void SendNetActiveWindow()
    {
        X11& x = g_X11;
        XEvent event;
        memset(&event, 0, sizeof(event));
        event.xclient.type = ClientMessage;
        event.xclient.window = x.m_Window;
        event.xclient.message_type = x.m_NetActiveWindow;
        event.xclient.format = 32;
        // Source 1: an application asks for its own window.
        event.xclient.data.l[0] = 1;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x.m_Display, x.m_Root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    }

    // Mapping brings an iconified window back, and the message then asks for the focus, which
    // mapping alone need not give.
    void PlatformRestoreWindow()
    {
        XMapRaised(g_X11.m_Display, g_X11.m_Window);
        SendNetActiveWindow();
        XFlush(g_X11.m_Display);
    }

    void PlatformSwapBuffers()
    {
        if (g_X11.m_GLXWindow != 0)
            glXSwapBuffers(g_X11.m_Display, g_X11.m_GLXWindow);
    }

    // Tries the three extensions in order of ability. EXT takes the interval as it is, negative
    // ones included. MESA takes an unsigned number, so -1 becomes 0 instead of a huge interval.
    // SGI does not accept 0, so there an interval of 0 or less changes nothing.
    void PlatformSwapInterval(int32_t interval)
    {
        X11& x = g_X11;
        if (x.m_EXTSwapControl)
            x.m_SwapIntervalEXT(x.m_Display, x.m_GLXWindow, interval);
        else if (x.m_MESASwapControl)
            x.m_SwapIntervalMESA((unsigned int)(interval < 0 ? 0 : interval));
        else if (x.m_SGISwapControl && interval > 0)
            x.m_SwapIntervalSGI(interval);
    }

    // X counts the middle button as 2 and the right one as 3, so the numbers cannot be passed on
    // unchanged.
    static int32_t MouseButton(unsigned int x_button)
    {
        switch (x_button)
        {
        case Button1: return GLFW_MOUSE_BUTTON_LEFT;
        case Button2: return GLFW_MOUSE_BUTTON_MIDDLE;
        case Button3: return GLFW_MOUSE_BUTTON_RIGHT;
        // The back and forward side buttons.
        case 8:       return GLFW_MOUSE_BUTTON_4;
        case 9:       return GLFW_MOUSE_BUTTON_5;
        // Also the result for wheel buttons: the releases of 4 to 7 and the presses of 6 and 7
        // come through here, and InputMouseButton receives -1 for them.
        default:      return -1;
        }
    }

    // The text a key press types, as whole code points: through the input method when there is
    // one (its UTF-8 carries characters above U+FFFF whole), else from the keysym.
    static void TypeCharacters(XKeyEvent* event)
    {
        X11& x = g_X11;
        char buffer[64];
        int length = 0;
        if (x.m_IC != 0)
        {
            KeySym keysym = NoSymbol;
            Status status = 0;
            // One byte of the buffer is held back for the terminator written below.
            length = Xutf8LookupString(x.m_IC, event, buffer, (int)sizeof(buffer) - 1, &keysym, &status);
            // Other results mean a keysym without text, nothing at all, or text longer than the
            // buffer; in none of them does the buffer hold characters to pass on.
            if (status != XLookupChars && status != XLookupBoth)
                length = 0;
        }
        else
        {
            KeySym keysym = NoSymbol;
            XLookupString(event, 0, 0, &keysym, 0);
            int32_t code = KeysymToCodePoint(keysym);
            if (code > 0)
                length = (int)qvUtf8::ToUtf8((uint32_t)code, buffer);
        }
        if (length <= 0)
            return;
        // The loop stops at code 0, so the text must end with a zero; the length is at most 63,
        // which keeps this inside the buffer.
        buffer[length] = 0;
        const char* cursor = buffer;
        while (uint32_t code = qvUtf8::NextChar(&cursor))
        {
            InputChar((int32_t)code, GLFW_PRESS);
            // ProcessEvent compares this with the next releases. Keycode 0, which input methods
            // use for text they commit themselves, counts as no key there.
            x.m_LastCharKeycode = event->keycode;
        }
    }

    // Undoes what Deactivate did, with the focus callback last, so that it finds the window active
    // and the cursor lock already asked for.
    static void Activate()
    {
        X11& x = g_X11;
        g_Library.m_Window.m_Active = 1;
        if (x.m_IC != 0)
            XSetICFocus(x.m_IC);
        // Worked out before the two flags are cleared, as it depends on both.
        bool relock = x.m_CursorReleased && x.m_CursorWasLocked;
        x.m_CursorReleased = false;
        x.m_CursorWasLocked = false;
        // Deactivate has cleared m_CursorLocked, so the lock is asked for anew through the public
        // call.
        if (relock)
            glfwDisable(GLFW_MOUSE_CURSOR);
        if (g_Library.m_Window.m_WindowFocusCallback != 0)
            g_Library.m_Window.m_WindowFocusCallback(1);
    }

    // Releases what is held for the window: the input context's focus, the input state through
    // InputDeactivated, and the pointer grab. The callback comes last and sees the finished state.
    static void Deactivate()
    {
        X11& x = g_X11;
        Input& input = g_Library.m_Input;
        g_Library.m_Window.m_Active = 0;
        if (x.m_IC != 0)
            XUnsetICFocus(x.m_IC);
        InputDeactivated();
        // Guards against a second FocusOut without a FocusIn between them. By then m_CursorLocked
        // is false, and recording it again would lose the memory that the cursor has to be locked
        // later.
        if (!x.m_CursorReleased)
        {
            x.m_CursorReleased = true;
            x.m_CursorWasLocked = input.m_CursorLocked;
            if (input.m_CursorLocked)
            {
                PlatformUnlockCursor();
                // Also keeps PlatformPollEvents from moving the pointer back to the centre while
                // another window has the focus.
                input.m_CursorLocked = false;
            }
        }
        if (g_Library.m_Window.m_WindowFocusCallback != 0)
            g_Library.m_Window.m_WindowFocusCallback(0);
    }

    // Derives the iconified state from the WM_STATE property that the window manager keeps on our
    // window.
    static void ReadWMState()
    {
        X11& x = g_X11;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = 0;
        if (XGetWindowProperty(x.m_Display, x.m_Window, x.m_WMState, 0, 2, False, x.m_WMState, &type, &format, &count,
                               &remaining, &data) != Success)
            return;
        // -1 means unknown: the property is missing or not of the expected form, and the stored
        // state then stays.
        int32_t iconified = -1;
        // Format 32 data comes back as an array of long, whatever the size of long. The first
        // element is the state.
        if (data != 0 && type == x.m_WMState && format == 32 && count >= 1)
            iconified = ((long*)data)[0] == IconicState ? 1 : 0;
        if (data != 0)
            XFree(data);
        Window& window = g_Library.m_Window;
        // The manager may write the property again with the same state; only a real change goes on
        // to the callback.
        if (iconified < 0 || iconified == window.m_Iconified)
            return;
        window.m_Iconified = iconified;
        if (window.m_WindowIconifyCallback != 0)
            window.m_WindowIconifyCallback(iconified);
    }

    static bool IsOwnFocusChange(const XFocusChangeEvent& event)
    {
        // Keyboard grabs and focus moving between our window and the pointer's are not the
        // window gaining or losing the keyboard.
        return event.mode != NotifyGrab && event.mode != NotifyUngrab && event.detail != NotifyInferior &&
               event.detail != NotifyPointer;
    }

    // Turns one X event into calls of the input rules and the window callbacks. A close request is
    // only noted in close_requested and acted on by PlatformPollEvents after its loop, so the
    // window is not closed in the middle of this function on that account.
    static void ProcessEvent(const XEvent& const_event, bool* close_requested)
    {
        X11& x = g_X11;
        // A copy, because Xlib's functions take events that are not const and the ping answer
        // below changes a field.
        XEvent event = const_event;
        if (event.type == MappingNotify)
        {
            // Stands before the window test, because this event concerns the whole keyboard and
            // not our window. Without it Xlib would translate keys by the old layout.
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        // Drops events left in the queue from a window that has since been closed.
        if (event.xany.window != x.m_Window || x.m_Window == 0)
            return;

        Window& window = g_Library.m_Window;
        switch (event.type)
        {
        case KeyPress:
            InputKey(TranslateKey(x.m_Display, event.xkey), GLFW_PRESS);
            if (window.m_CharCallback != 0)
                TypeCharacters(&event.xkey);
            break;
        case KeyRelease:
            InputKey(TranslateKey(x.m_Display, event.xkey), GLFW_RELEASE);
            // Compares keycodes, so releasing some other key leaves the repeat of the last
            // character alone.
            if (x.m_LastCharKeycode != 0 && event.xkey.keycode == x.m_LastCharKeycode)
            {
                InputChar(g_Library.m_Input.m_LastChar, GLFW_RELEASE);
                x.m_LastCharKeycode = 0;
            }
            break;
        case ButtonPress:
            // Buttons 4 and 5 are the wheel's detents, one event each; 6 and 7 the horizontal wheel.
            if (event.xbutton.button == Button4)
                InputMouseWheel(1);
            else if (event.xbutton.button == Button5)
                InputMouseWheel(-1);
            else
                InputMouseButton(MouseButton(event.xbutton.button), GLFW_PRESS);
            break;
        case ButtonRelease:
            InputMouseButton(MouseButton(event.xbutton.button), GLFW_RELEASE);
            break;
        case MotionNotify:
            InputMouseMotion(event.xmotion.x, event.xmotion.y);
            break;
        case ConfigureNotify:
            // A size of 0 never reaches the callback: callers divide by it.
            if (event.xconfigure.width > 0 && event.xconfigure.height > 0 &&
                (event.xconfigure.width != window.m_Width || event.xconfigure.height != window.m_Height))
            {
                // Stored before the callback, which may ask for the size. ConfigureNotify also
                // comes for mere moves; the comparison above filters these out.
                window.m_Width = event.xconfigure.width;
                window.m_Height = event.xconfigure.height;
                if (window.m_WindowSizeCallback != 0)
                    window.m_WindowSizeCallback(window.m_Width, window.m_Height);
            }
            break;
        case Expose:
            // count is the number of Expose events still to follow: for three uncovered areas it
            // runs 2, 1, 0, and the window is refreshed once, at the last.
            if (event.xexpose.count == 0 && window.m_WindowRefreshCallback != 0)
                window.m_WindowRefreshCallback();
            break;
        case FocusIn:
            if (IsOwnFocusChange(event.xfocus))
                Activate();
            break;
        case FocusOut:
            if (IsOwnFocusChange(event.xfocus))
                Deactivate();
            break;
        case PropertyNotify:
            if (event.xproperty.atom == x.m_WMState)
                ReadWMState();
            break;
        case ClientMessage:
            if (event.xclient.message_type == x.m_WMProtocols)
            {
                // WM_PROTOCOLS messages share one type, and the first data element names the
                // protocol meant.
                Atom protocol = (Atom)event.xclient.data.l[0];
                if (protocol == x.m_WMDeleteWindow)
                {
                    *close_requested = true;
                }
                else if (protocol == x.m_NetWMPing)
                {
                    // The window manager checks that the program still answers.
                    event.xclient.window = x.m_Root;
                    // The answer is the same message sent to the root window. The timestamp and
                    // our window's id in its data must stay as they came, as the manager matches
                    // the answer by them.
                    XSendEvent(x.m_Display, x.m_Root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
                }
            }
            break;
        default:
            break;
        }
    }

    static void CentreCursor()
    {
        X11& x = g_X11;
        Input& input = g_Library.m_Input;
        // Has to agree with the centre PlatformPollEvents computes: 1280 by 720 gives 640, 360 in
        // both.
        int32_t centre_x = g_Library.m_Window.m_Width >> 1;
        int32_t centre_y = g_Library.m_Window.m_Height >> 1;
        XWarpPointer(x.m_Display, None, x.m_Window, 0, 0, 0, 0, centre_x, centre_y);
        // The motion the warp causes lands on the reference position and is dropped.
        input.m_LastMotionX = centre_x;
        input.m_LastMotionY = centre_y;
        XFlush(x.m_Display);
    }

    // Sets the reference position for motion, drains the event queue, polls the joysticks and then
    // deals with the cursor and a close request. Callbacks run from inside this call.
    void PlatformPollEvents()
    {
        X11& x = g_X11;
        Input& input = g_Library.m_Input;
        input.m_MouseMoved = false;
        if (input.m_CursorLocked)
        {
            // A locked pointer is put back to the centre after each poll in which it moved, so the
            // next motion is measured from there. A free one is measured from the last reported
            // position.
            input.m_LastMotionX = g_Library.m_Window.m_Width / 2;
            input.m_LastMotionY = g_Library.m_Window.m_Height / 2;
        }
        else
        {
            input.m_LastMotionX = input.m_MouseX;
            input.m_LastMotionY = input.m_MouseY;
        }

        bool close_requested = false;
        // The window is tested again on each turn, because a callback run by ProcessEvent may have
        // closed it.
        while (x.m_Window != 0 && XPending(x.m_Display))
        {
            XEvent event;
            XNextEvent(x.m_Display, &event);
            // The input method takes the key events of a compose sequence.
            if (XFilterEvent(&event, None))
                continue;
            ProcessEvent(event, &close_requested);
        }
        JoystickPoll();

        // Only after movement, so an idle mouse causes no warp, and no warp event, on each poll.
        if (x.m_Window != 0 && input.m_MouseMoved && input.m_CursorLocked)
            CentreCursor();

        // Tested again because a callback during the loop may already have closed the window.
        if (close_requested && g_Library.m_WindowOpened)
        {
            GLFWwindowclosefun callback = g_Library.m_Window.m_WindowCloseCallback;
            // Without a callback the window closes; a callback can refuse by returning 0.
            if (callback == 0 || callback() != 0)
                glfwCloseWindow();
        }
    }

    void PlatformWaitEvents()
    {
        X11& x = g_X11;
        // Events may already sit in Xlib's own queue, where polling the socket would not notice
        // them and would sleep on. XPending also sends buffered requests. The wait has no time
        // limit, and only the X connection ends it, not a joystick.
        if (!XPending(x.m_Display))
        {
            struct pollfd fd = {ConnectionNumber(x.m_Display), POLLIN, 0};
            poll(&fd, 1, -1);
        }
        PlatformPollEvents();
    }

    // May return a non-null pointer for an unknown function, so callers should test for the
    // extension first.
    void* PlatformGetProcAddress(const char* name)
    {
        return (void*)glXGetProcAddressARB((const GLubyte*)name);
    }

    // Looks in the GLX extensions of the screen, not in those of the OpenGL context.
    bool PlatformExtensionSupported(const char* extension)
    {
        return StringInExtensionString(extension, glXQueryExtensionsString(g_X11.m_Display, g_X11.m_Screen));
    }

    // Fits an 8-bit channel into the bits of a visual's mask. For the mask 0xF800 the shift is 11
    // and the maximum 31, so 255 gives 31 and the pixel bits 0xF800, while 128 gives 16 and
    // 0x8000. Adding 127 rounds to the nearest step. An empty mask returns early, as
    // __builtin_ctzl is undefined for 0.
    static unsigned long ScaleToMask(uint32_t channel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return ((channel * max + 127) / 255) << shift;
    }

    void PlatformSetBackgroundColor(uint32_t color)
    {
        X11& x = g_X11;
        if (x.m_Window == 0 || x.m_Visual == 0)
            return;
        // Red is in the lowest byte of color: 0xFF8000 means red 0, green 0x80 and blue 0xFF.
        unsigned long pixel = ScaleToMask(color & 0xFF, x.m_Visual->red_mask) |
                              ScaleToMask((color >> 8) & 0xFF, x.m_Visual->green_mask) |
                              ScaleToMask((color >> 16) & 0xFF, x.m_Visual->blue_mask);
        // Changes what the server paints in areas exposed from now on; what the window already
        // shows stays.
        XSetWindowBackground(x.m_Display, x.m_Window, pixel);
        XFlush(x.m_Display);
    }

    void PlatformGetDesktopMode(DisplayMode* mode)
    {
        X11& x = g_X11;
        mode->m_Width = DisplayWidth(x.m_Display, x.m_Screen);
        mode->m_Height = DisplayHeight(x.m_Display, x.m_Screen);
        int depth = DefaultDepth(x.m_Display, x.m_Screen);
        // Depth 24 is reported as 32, counting the padding byte of such pixels; other depths, like
        // 16, are passed on as they are.
        mode->m_Bits = depth == 24 ? 32 : depth;
        mode->m_RefreshRate = 0;
    }

    // Hides the pointer, confines it to the window and puts it at the centre, from where motion is
    // then measured. m_CursorLocked is left to the caller.
    void PlatformLockCursor()
    {
        X11& x = g_X11;
        if (x.m_HiddenCursor == 0)
        {
            // One bit per pixel, so 8 bytes make the 8 by 8 bitmap. It also serves as the mask,
            // and a mask without set bits draws nothing.
            char empty[8] = {0};
            Pixmap pixmap = XCreateBitmapFromData(x.m_Display, x.m_Root, empty, 8, 8);
            XColor black;
            memset(&black, 0, sizeof(black));
            x.m_HiddenCursor = XCreatePixmapCursor(x.m_Display, pixmap, pixmap, &black, &black, 0, 0);
            // The cursor does not need the pixmap once it has been created.
            XFreePixmap(x.m_Display, pixmap);
        }
        XDefineCursor(x.m_Display, x.m_Window, x.m_HiddenCursor);
        XGrabPointer(x.m_Display, x.m_Window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, x.m_Window, x.m_HiddenCursor, CurrentTime);
        CentreCursor();
    }

    // Leaves m_CursorLocked as it is; Deactivate, for one, clears it right after this call.
    void PlatformUnlockCursor()
    {
        X11& x = g_X11;
        XUngrabPointer(x.m_Display, CurrentTime);
        XUndefineCursor(x.m_Display, x.m_Window);
        XFlush(x.m_Display);
    }

    void PlatformSetMouseCursorPos(int32_t x_pos, int32_t y_pos)
    {
        X11& x = g_X11;
        XWarpPointer(x.m_Display, None, x.m_Window, 0, 0, 0, 0, x_pos, y_pos);
        // Moves the reference along, so that the warp's own motion event counts as no movement.
        // m_MouseX and m_MouseY are not set here, though the next poll starts from them when the
        // cursor is free.
        g_Library.m_Input.m_LastMotionX = x_pos;
        g_Library.m_Input.m_LastMotionY = y_pos;
        XFlush(x.m_Display);
    }

    bool PlatformHasAuxContext()
    {
        return g_X11.m_AuxContext != 0;
    }

    // Makes the auxiliary context current on the calling thread; it can be current on one thread
    // at a time. The same thread gives it up with PlatformUnacquireAuxContext. Returns null on
    // failure.
    void* PlatformAcquireAuxContext()
    {
        X11& x = g_X11;
        if (x.m_AuxContext == 0)
        {
            fprintf(stderr, "Unable to make OpenGL aux context current, is NULL\n");
            return 0;
        }
        if (!glXMakeContextCurrent(x.m_Display, x.m_AuxPbuffer, x.m_AuxPbuffer, x.m_AuxContext))
        {
            fprintf(stderr, "Unable to make OpenGL aux context current, glXMakeContextCurrent failed\n");
            return 0;
        }
        return (void*)x.m_AuxContext;
    }

    // Releases whatever context is current on the calling thread, so calling it on the main thread
    // would detach the window's context. After PlatformTerminate it does nothing.
    void PlatformUnacquireAuxContext()
    {
        if (g_X11.m_Display != 0)
            glXMakeContextCurrent(g_X11.m_Display, None, None, 0);
    }

    // The X window id, 0 while no window is open.
    uint64_t PlatformWindowId()
    {
        return (uint64_t)g_X11.m_Window;
    }
}
