/*
 * Runs window-layer tests against a private X display: a suite starts one display, and each test
 * begins with cleared records and default hooks and ends with the layer terminated. Input takes a
 * round trip, as an injector sends fake events to the X server over its own connection, the layer
 * picks them up when a pump polls it, and its callbacks append to one global recorder that the
 * tests read. Injecting alone therefore records nothing; a test has to pump afterwards. The
 * display must be running before an injector is built, and a window must be open before calls that
 * use its position or properties.
 */
#include "glfw_test_x11.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include "../src/internal.h"

namespace qvGlfwTest
{
    qvTest::TestDisplay* DisplayTest::s_Display = nullptr;
    Recorder g_Recorder;

    void DisplayTest::StartDisplay(bool window_manager)
    {
        // Stored before Start runs, so the error text can be read from it and StopDisplay can
        // still delete it after a failed start.
        s_Display = new qvTest::TestDisplay();
        qvTest::TestDisplayParams params;
        params.m_WindowManager = window_manager;
        if (!s_Display->Start(params))
            FAIL() << "no test display: " << s_Display->Error();
    }

    void DisplayTest::StopDisplay()
    {
        delete s_Display;
        s_Display = nullptr;
    }

    void DisplayTest::SetUp()
    {
        ASSERT_FALSE(s_Display->Name().empty());
        // Also puts the close answer back to 1, since the whole recorder is replaced by a fresh
        // one.
        g_Recorder.Clear();
        qvGlfw::g_TestHooks = qvGlfw::TestHooks();
    }

    void DisplayTest::TearDown()
    {
        // Terminates while the test's hooks are still set; only then do the hooks return to their
        // defaults, so none leak into the next test.
        glfwTerminate();
        qvGlfw::g_TestHooks = qvGlfw::TestHooks();
    }

    bool OpenGLWindow(int32_t width, int32_t height, int32_t mode)
    {
        glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_FORWARD_COMPAT, 1);
        glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        return glfwOpenWindow(width, height, 8, 8, 8, 8, 32, 8, mode) == 1;
    }

    bool OpenPlainWindow(int32_t width, int32_t height, int32_t mode)
    {
        return glfwOpenWindow(width, height, 8, 8, 8, 0, 0, 0, mode) == 1;
    }

    ::Window LayerWindow()
    {
        return (::Window)qvGlfw::PlatformWindowId();
    }

    // The monotonic clock keeps deadlines steady when the wall clock is changed. Seconds are
    // widened before multiplying; 12 s and 345678901 ns give 12345.
    static int64_t NowMs()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    }

    // Polls, then tests, then looks at the clock, so the condition is checked at least once even
    // with a time-out of 0, and always on freshly processed events.
    bool PumpUntil(const std::function<bool()>& condition, int timeout_ms)
    {
        int64_t end = NowMs() + timeout_ms;
        for (;;)
        {
            glfwPollEvents();
            if (condition())
                return true;
            if (NowMs() >= end)
                return false;
            usleep(2000);
        }
    }

    // A zero or negative duration returns without polling at all.
    void PumpFor(int milliseconds)
    {
        int64_t end = NowMs() + milliseconds;
        while (NowMs() < end)
        {
            glfwPollEvents();
            usleep(2000);
        }
    }

    Injector::Injector()
    {
        // A null name makes Xlib take the display from the DISPLAY environment variable.
        m_Display = XOpenDisplay(nullptr);
        EXPECT_NE(m_Display, nullptr);
        int event_base, error_base, major, minor;
        EXPECT_TRUE(XTestQueryExtension(m_Display, &event_base, &error_base, &major, &minor));
    }

    Injector::~Injector()
    {
        if (m_Display != nullptr)
            XCloseDisplay(m_Display);
    }

    KeyCode Injector::Code(KeySym keysym) const
    {
        return XKeysymToKeycode(m_Display, keysym);
    }

    void Injector::Key(KeySym keysym, bool press)
    {
        KeyCode code = Code(keysym);
        // Keycode 0 means the keyboard map has no key for the keysym; the test is marked failed
        // and nothing is sent.
        EXPECT_NE(code, 0) << "no key for keysym " << keysym;
        if (code != 0)
            KeyByCode(code, press);
    }

    void Injector::KeyByCode(unsigned int keycode, bool press)
    {
        // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so
        // the event happens at once.
        XTestFakeKeyEvent(m_Display, keycode, press ? True : False, CurrentTime);
        Sync();
    }

    void Injector::Tap(KeySym keysym)
    {
        Key(keysym, true);
        Key(keysym, false);
    }

    void Injector::Button(unsigned int button, bool press)
    {
        XTestFakeButtonEvent(m_Display, button, press ? True : False, CurrentTime);
        Sync();
    }

    void Injector::MoveTo(int x, int y)
    {
        int wx, wy, w, h;
        Geometry(&wx, &wy, &w, &h);
        // XTest wants root coordinates, so the window's origin is added: with the window at (100,
        // 50), MoveTo(10, 20) sends (110, 70).
        XTestFakeMotionEvent(m_Display, DefaultScreen(m_Display), wx + x, wy + y, CurrentTime);
        Sync();
    }

    void Injector::MoveBy(int dx, int dy)
    {
        XTestFakeRelativeMotionEvent(m_Display, dx, dy, CurrentTime);
        Sync();
    }

    void Injector::Sync()
    {
        // False keeps events already queued on this connection instead of discarding them.
        XSync(m_Display, False);
    }

    void Injector::PointerInWindow(int* x, int* y)
    {
        ::Window root, child;
        int root_x, root_y;
        unsigned int mask;
        XQueryPointer(m_Display, LayerWindow(), &root, &child, &root_x, &root_y, x, y, &mask);
    }

    void Injector::Geometry(int* x, int* y, int* width, int* height)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_Display, LayerWindow(), &attributes);
        ::Window child;
        // The attributes' own x and y are relative to the parent, which may be a window manager's
        // frame, so the window's corner (0, 0) is translated to the root instead.
        XTranslateCoordinates(m_Display, LayerWindow(), DefaultRootWindow(m_Display), 0, 0, x, y, &child);
        *width = attributes.width;
        *height = attributes.height;
    }

    // Yields an empty string when the property is absent, has another format or type, or can't be
    // read. The length limit counts 32-bit units, so 65536 allows 256 KiB.
    std::string Injector::Property(const char* name)
    {
        Atom atom = XInternAtom(m_Display, name, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string result;
        if (XGetWindowProperty(m_Display, LayerWindow(), atom, 0, 65536, False, AnyPropertyType, &type, &format,
                               &count, &remaining, &data) != Success)
            return result;
        if (data != nullptr && format == 8)
        {
            // The explicit count keeps zero bytes inside the value, as in properties that hold
            // several terminated strings.
            result.assign((const char*)data, count);
        }
        else if (data != nullptr && format == 32 && type == XA_ATOM)
        {
            // Xlib hands back format 32 data as an array of longs, even where a long has 64 bits,
            // so stepping by Atom matches the layout.
            for (unsigned long i = 0; i < count; ++i)
            {
                char* atom_name = XGetAtomName(m_Display, ((Atom*)data)[i]);
                if (!result.empty())
                    result += " ";
                result += atom_name;
                XFree(atom_name);
            }
        }
        if (data != nullptr)
            XFree(data);
        return result;
    }

    // Defined here so that the header needs only a forward declaration and no Xlib type.
    struct XTestInput::Connection
    {
        Injector m_Injector;
    };

    XTestInput::XTestInput() : m_Connection(new Connection()) {}
    XTestInput::~XTestInput() { delete m_Connection; }

    void XTestInput::Key(const char* keysym_name, bool press)
    {
        KeySym keysym = XStringToKeysym(keysym_name);
        EXPECT_NE(keysym, (KeySym)NoSymbol) << keysym_name;
        m_Connection->m_Injector.Key(keysym, press);
    }

    void XTestInput::Tap(const char* keysym_name)
    {
        Key(keysym_name, true);
        Key(keysym_name, false);
    }

    void XTestInput::Button(unsigned int button, bool press) { m_Connection->m_Injector.Button(button, press); }
    void XTestInput::MoveTo(int x, int y) { m_Connection->m_Injector.MoveTo(x, y); }

    // The callbacks carry no user pointer, so these functions write to g_Recorder whichever
    // Recorder installed them.
    static void OnKey(int32_t key, int32_t action) { g_Recorder.m_Keys.emplace_back(key, action); }
    static void OnChar(int32_t character, int32_t action) { g_Recorder.m_Chars.emplace_back(character, action); }
    static void OnButton(int32_t button, int32_t action) { g_Recorder.m_Buttons.emplace_back(button, action); }
    static void OnPosition(int32_t x, int32_t y) { g_Recorder.m_Positions.emplace_back(x, y); }
    static void OnWheel(int32_t position) { g_Recorder.m_Wheel.push_back(position); }
    static void OnSize(int32_t width, int32_t height) { g_Recorder.m_Sizes.emplace_back(width, height); }
    static void OnFocus(int32_t active) { g_Recorder.m_Focus.push_back(active); }
    static void OnIconify(int32_t iconified) { g_Recorder.m_Iconify.push_back(iconified); }
    static void OnGamepad(int32_t joystick, int32_t connected) { g_Recorder.m_Gamepads.emplace_back(joystick, connected); }
    // The answer is read at the moment of the request, so a test must set it before the close
    // event is pumped.
    static int32_t OnClose()
    {
        ++g_Recorder.m_CloseRequests;
        return g_Recorder.m_CloseAnswer;
    }

    // Clears lists of the object it is called on, while events land in g_Recorder, so call it on
    // that one. Keys, characters, buttons, focus, iconify, gamepad and close records stay as they
    // were.
    void Recorder::Install()
    {
        glfwSetKeyCallback(OnKey);
        glfwSetCharCallback(OnChar);
        glfwSetMouseButtonCallback(OnButton);
        glfwSetMousePosCallback(OnPosition);
        glfwSetMouseWheelCallback(OnWheel);
        glfwSetWindowSizeCallback(OnSize);
        glfwSetWindowFocusCallback(OnFocus);
        glfwSetWindowIconifyCallback(OnIconify);
        glfwSetWindowCloseCallback(OnClose);
        glfwSetGamepadCallback(OnGamepad);
        // The installers that call back at once have done so; the tests look at what follows.
        m_Positions.clear();
        m_Wheel.clear();
        m_Sizes.clear();
    }

    // Counts exact pairs wherever they occur: for (65, 1), (65, 0), (65, 1), asking for 65 and 1
    // gives 2.
    int32_t Recorder::Count(const std::vector<std::pair<int32_t, int32_t>>& events, int32_t first, int32_t second) const
    {
        int32_t count = 0;
        for (const auto& event : events)
            count += event.first == first && event.second == second ? 1 : 0;
        return count;
    }
}
