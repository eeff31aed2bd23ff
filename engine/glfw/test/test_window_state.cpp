// The interface's state machine under Xvfb: what each call does before glfwInit, after it and with
// a window open; the size defaults and the hints; the parameters of a 3.3 core context; and that
// the layer talks on standard error, never in the engine log.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "glfw_test_x11.h"

#include <X11/Xatom.h>

#include <glfw/glfw.h>
#include <qvtest/log_capture.h>

#include "../src/internal.h"

using namespace qvGlfwTest;

namespace
{
    // The states are ordered, and each includes the ones before it: EnterState compares with >= to
    // run the steps up to the wanted one. STATE_COUNT is not a state; it sizes the name table and
    // the expected values of the table test, so a new state needs an entry in both.
    enum LayerState
    {
        UNINITIALISED,
        INITIALISED,
        WINDOW_OPEN,
        STATE_COUNT
    };

    // Indexed by LayerState, so the order must follow the enum.
    const char* STATE_NAMES[STATE_COUNT] = {"uninitialised", "initialised", "window open"};

    // Shared by the counting callbacks below, whatever their signature. A row that reads it sets
    // it to 0 first, because earlier rows may have left calls in it.
    int32_t g_Calls;
    void CountSize(int32_t, int32_t) { ++g_Calls; }
    void CountWheel(int32_t) { ++g_Calls; }
    void CountKey(int32_t, int32_t) { ++g_Calls; }
    void CountText(const char*) { ++g_Calls; }
    int32_t CountClose() { return ++g_Calls; }
    void CountFlag(int32_t) { ++g_Calls; }

    // Starts from a layer that is not initialised and does not take a higher state down again, so
    // the caller ends each round with glfwTerminate.
    void EnterState(LayerState state)
    {
        if (state >= INITIALISED)
        {
            ASSERT_EQ(glfwInit(), 1);
        }
        if (state >= WINDOW_OPEN)
        {
            ASSERT_TRUE(OpenPlainWindow(320, 240));
        }
    }

    class WindowStateTest : public DisplayTest
    {
    };
}

TEST_F(WindowStateTest, calls_answer_by_the_state_of_the_layer)
{
    // m_Run makes the call and folds its outcome into one number, and m_Expected holds that number
    // for each LayerState in order.
    struct Row
    {
        const char*            m_Call;
        std::function<int32_t()> m_Run;
        int32_t                m_Expected[STATE_COUNT];
    };
    const std::vector<Row> rows = {
        {"glfwGetVersion", [] {
             // Folds the version into one number: 2, 7 and 1 give 2 * 100 + 7 * 10 + 1 = 271, the
             // same in all three states.
             int32_t major = 0, minor = 0, revision = 0;
             glfwGetVersion(&major, &minor, &revision);
             return major * 100 + minor * 10 + revision;
         }, {271, 271, 271}},
        {"glfwGetWindowParam(OPENED)", [] { return glfwGetWindowParam(GLFW_OPENED); }, {0, 0, 1}},
        {"glfwGetWindowParam(ACTIVE)", [] { return glfwGetWindowParam(GLFW_ACTIVE); }, {0, 0, 1}},
        {"glfwGetWindowParam(unlisted)", [] { return glfwGetWindowParam(0x20030); }, {0, 0, 0}},
        {"glfwOpenWindow (a second one when open)", [] { return glfwOpenWindow(100, 100, 8, 8, 8, 0, 0, 0, GLFW_WINDOW); }, {0, 1, 0}},
        {"glfwSetKeyCallback", [] { return glfwSetKeyCallback(CountKey); }, {0, 0, 1}},
        {"glfwSetCharCallback", [] { return glfwSetCharCallback(CountKey); }, {0, 0, 1}},
        {"glfwSetMouseButtonCallback", [] { return glfwSetMouseButtonCallback(CountKey); }, {0, 0, 1}},
        {"glfwSetMarkedTextCallback", [] { return glfwSetMarkedTextCallback(CountText); }, {0, 0, 1}},
        {"glfwSetGamepadCallback", [] { return glfwSetGamepadCallback(CountKey); }, {0, 0, 1}},
        // Installers that call back at once: the result, plus 10 for each call made.
        {"glfwSetMousePosCallback", [] {
             // With a window open, 11 is a result of 1 plus 10 for one immediate call. Without a
             // window both parts are 0.
             g_Calls = 0;
             int32_t result = glfwSetMousePosCallback(CountKey);
             return result + 10 * g_Calls;
         }, {0, 0, 11}},
        {"glfwSetMouseWheelCallback", [] {
             g_Calls = 0;
             int32_t result = glfwSetMouseWheelCallback(CountWheel);
             return result + 10 * g_Calls;
         }, {0, 0, 11}},
        {"glfwSetWindowSizeCallback", [] {
             g_Calls = 0;
             glfwSetWindowSizeCallback(CountSize);
             return g_Calls;
         }, {0, 0, 1}},
        // Installers without a result: whether the callback took.
        {"glfwSetWindowCloseCallback", [] {
             glfwSetWindowCloseCallback(CountClose);
             // The installer returns nothing, so the pointer kept in the library's window record
             // tells whether it was accepted.
             return qvGlfw::g_Library.m_Window.m_WindowCloseCallback == CountClose ? 1 : 0;
         }, {0, 0, 1}},
        {"glfwSetWindowFocusCallback", [] {
             glfwSetWindowFocusCallback(CountFlag);
             return qvGlfw::g_Library.m_Window.m_WindowFocusCallback == CountFlag ? 1 : 0;
         }, {0, 0, 1}},
        {"glfwSetWindowIconifyCallback", [] {
             glfwSetWindowIconifyCallback(CountFlag);
             return qvGlfw::g_Library.m_Window.m_WindowIconifyCallback == CountFlag ? 1 : 0;
         }, {0, 0, 1}},
        // Features need only the initialised layer.
        {"glfwEnable(STICKY_KEYS)", [] {
             glfwEnable(GLFW_STICKY_KEYS);
             return qvGlfw::g_Library.m_Input.m_StickyKeys ? 1 : 0;
         }, {0, 1, 1}},
        {"glfwGetKey(A)", [] { return glfwGetKey('A'); }, {0, 0, 0}},
        {"glfwGetKey(327)", [] { return glfwGetKey(GLFW_KEY_LAST + 1); }, {0, 0, 0}},
        {"glfwGetMouseButton(8)", [] { return glfwGetMouseButton(8); }, {0, 0, 0}},
        {"glfwGetJoystickParam(0, PRESENT)", [] { return glfwGetJoystickParam(0, GLFW_PRESENT); }, {0, 0, 0}},
        {"glfwGetTouch", [] {
             GLFWTouch touch[2];
             // The count starts at a value the call must overwrite: 10 means a result of 1 and a
             // count of 0, while an untouched count would give 17.
             int32_t count = 7;
             int32_t result = glfwGetTouch(touch, 2, &count);
             return result * 10 + count;
         }, {10, 10, 10}},
        {"glfwGetProcAddress(glClear)", [] { return glfwGetProcAddress("glClear") != nullptr ? 1 : 0; }, {0, 0, 1}},
        {"glfwGetDefaultFramebuffer", [] { return (int32_t)glfwGetDefaultFramebuffer(); }, {0, 0, 0}},
        // A window without a context has no auxiliary context either.
        {"glfwQueryAuxContext", [] { return glfwQueryAuxContext(); }, {0, 0, 0}},
        {"glfwGetAcceleration", [] {
             // The starting value shows whether the outputs were written: a result of 0 with x
             // still 5 gives 0 * 10 + 1 = 1.
             float x = 5.0f;
             return glfwGetAcceleration(&x, &x, &x) * 10 + (x == 5.0f ? 1 : 0);
         }, {1, 1, 1}},
        {"glfwGetWindowRefreshRate", [] { return glfwGetWindowRefreshRate(); }, {0, 0, 0}},
    };

    for (const Row& row : rows)
    {
        for (int32_t state = 0; state < STATE_COUNT; ++state)
        {
            // Each pair of row and state gets a fresh layer. Rows change it, by opening a window,
            // installing a callback or enabling a feature, and glfwTerminate keeps that from
            // reaching the next pair.
            EnterState((LayerState)state);
            EXPECT_EQ(row.m_Run(), row.m_Expected[state]) << row.m_Call << " when " << STATE_NAMES[state];
            glfwTerminate();
        }
    }
}

TEST_F(WindowStateTest, open_applies_the_size_defaults)
{
    struct Case
    {
        int32_t m_Width, m_Height, m_ExpectedWidth, m_ExpectedHeight;
    };
    // A missing side follows from the other at 4:3: 600 * 4 / 3 = 800 and 1000 * 3 / 4 = 750. With
    // neither side given the window is 640 x 480, and negative sizes count as not given. The last
    // row shows that a full request is left alone.
    const Case cases[] = {
        {0, 600, 800, 600},
        {1000, 0, 1000, 750},
        {0, 0, 640, 480},
        {-3, -7, 640, 480},
        {321, 123, 321, 123},
    };
    ASSERT_EQ(glfwInit(), 1);
    Injector injector;
    for (const Case& c : cases)
    {
        ASSERT_TRUE(OpenPlainWindow(c.m_Width, c.m_Height));
        int32_t width = 0, height = 0;
        glfwGetWindowSize(&width, &height);
        EXPECT_EQ(width, c.m_ExpectedWidth) << c.m_Width << "x" << c.m_Height;
        EXPECT_EQ(height, c.m_ExpectedHeight) << c.m_Width << "x" << c.m_Height;

        // What the server holds, as xwininfo reports it.
        std::string output;
        char id[32];
        snprintf(id, sizeof(id), "0x%lx", (unsigned long)LayerWindow());
        ASSERT_EQ(s_Display->Run({"xwininfo", "-id", id}, &output), 0);
        // The newline belongs to the match: without it an expected 640 would also match a width of
        // 6400.
        EXPECT_NE(output.find("Width: " + std::to_string(c.m_ExpectedWidth) + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Height: " + std::to_string(c.m_ExpectedHeight) + "\n"), std::string::npos) << output;
        // A second open fails while a window is open, so each case has to close its own.
        glfwCloseWindow();
    }
}

TEST_F(WindowStateTest, hints_are_reset_after_the_mode_check_and_kept_after_a_failed_version_check)
{
    ASSERT_EQ(glfwInit(), 1);

    // 3.4 does not exist: the open fails before the hints are reset, so mending the minor version
    // is enough for the next attempt, which still asks for a core context.
    glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 4);
    glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    EXPECT_EQ(glfwOpenWindow(200, 200, 8, 8, 8, 8, 24, 8, GLFW_WINDOW), 0);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
    ASSERT_EQ(glfwOpenWindow(200, 200, 8, 8, 8, 8, 24, 8, GLFW_WINDOW), 1);
    EXPECT_EQ(glfwGetWindowParam(GLFW_CLIENT_API), GLFW_OPENGL_API);
    // Only the minor version was set again, so a core profile here can only come from the hints
    // kept through the failed open.
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    glfwCloseWindow();

    // A bad mode fails after the reset: the next open gets the defaults, a window without a context.
    glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
    // The version hints are valid this time, which leaves the mode as the reason for the failure.
    EXPECT_EQ(glfwOpenWindow(200, 200, 8, 8, 8, 8, 24, 8, 0x10003), 0);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
    ASSERT_EQ(glfwOpenWindow(200, 200, 8, 8, 8, 8, 24, 8, GLFW_WINDOW), 1);
    // The 3.3 hints set before the failed open are gone, so this window reports no client API and
    // version 0.
    EXPECT_EQ(glfwGetWindowParam(GLFW_CLIENT_API), GLFW_NO_API);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENGL_VERSION_MAJOR), 0);

    // Hints before glfwInit are ignored.
    glfwTerminate();
    glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    ASSERT_EQ(glfwInit(), 1);
    // The hint was given between glfwTerminate and glfwInit. The stored value is read directly, so
    // no window has to be opened to see that it was dropped.
    EXPECT_EQ(qvGlfw::g_Library.m_Hints.m_ClientAPI, 0);
}

TEST_F(WindowStateTest, version_requests_that_cannot_exist_fail_the_open)
{
    struct Case
    {
        int32_t m_Major, m_Minor, m_Profile, m_ForwardCompat;
        bool    m_Valid;
    };
    // 1.6, 2.2 and 3.4 lie past the last minor version of their major one, while 4.9 is let
    // through. Profiles begin with 3.2, so a 3.1 core request fails and a 3.2 one passes. Forward
    // compatibility begins with 3.0, which separates the last two rows.
    const Case cases[] = {
        {1, 5, 0, 0, true},  {1, 6, 0, 0, false}, {2, 1, 0, 0, true},  {2, 2, 0, 0, false},
        {3, 3, 0, 0, true},  {3, 4, 0, 0, false}, {4, 9, 0, 0, true},  {3, 1, GLFW_OPENGL_CORE_PROFILE, 0, false},
        {3, 2, GLFW_OPENGL_CORE_PROFILE, 0, true}, {2, 1, 0, 1, false}, {3, 0, 0, 1, true},
    };
    for (const Case& c : cases)
    {
        // The check needs nothing but this struct, so neither glfwInit nor a window is involved.
        // The fields not set below stay zero.
        qvGlfw::WindowConfig config = {};
        config.m_GLMajor = c.m_Major;
        config.m_GLMinor = c.m_Minor;
        config.m_Profile = c.m_Profile;
        config.m_ForwardCompat = c.m_ForwardCompat;
        EXPECT_EQ(qvGlfw::IsVersionRequestValid(config), c.m_Valid)
            << c.m_Major << "." << c.m_Minor << " profile " << c.m_Profile << " forward " << c.m_ForwardCompat;
    }
}

TEST_F(WindowStateTest, a_3_3_core_request_gives_a_core_context_of_at_least_3_3)
{
    ASSERT_EQ(glfwInit(), 1);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
    ASSERT_TRUE(OpenGLWindow(320, 240));
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 1);
    int32_t major = glfwGetWindowParam(GLFW_OPENGL_VERSION_MAJOR);
    int32_t minor = glfwGetWindowParam(GLFW_OPENGL_VERSION_MINOR);
    // A driver may give a newer context than was asked for, so 4.0 passes by its major version and
    // 3.3 by its minor one.
    EXPECT_TRUE(major > 3 || (major == 3 && minor >= 3)) << major << "." << minor;
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENGL_FORWARD_COMPAT), 1);
    EXPECT_EQ(glfwGetWindowParam(GLFW_CLIENT_API), GLFW_OPENGL_API);
    int32_t gl_major = 0, gl_minor = 0, gl_revision = -1;
    glfwGetGLVersion(&gl_major, &gl_minor, &gl_revision);
    // The window parameters and glfwGetGLVersion must agree about the context that was made.
    EXPECT_EQ(gl_major, major);
    EXPECT_EQ(gl_minor, minor);

    // Context extensions come from the indexed list, platform ones from GLX; names with a space or
    // empty names never match.
    EXPECT_EQ(glfwExtensionSupported("GL_ARB_texture_storage"), 1);
    EXPECT_EQ(glfwExtensionSupported("GLX_ARB_create_context"), 1);
    // This is the beginning of a real extension's name, so a plain substring search would wrongly
    // find it.
    EXPECT_EQ(glfwExtensionSupported("GL_ARB_texture"), 0);
    EXPECT_EQ(glfwExtensionSupported("GL_ARB_texture_storage GL_ARB_sync"), 0);
    EXPECT_EQ(glfwExtensionSupported(""), 0);
    EXPECT_NE(glfwGetProcAddress("glGenVertexArrays"), nullptr);

    glfwCloseWindow();
    // After the close the same queries give their answers for no window: 0 for the parameters and
    // a null function pointer.
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENGL_VERSION_MAJOR), 0);
    EXPECT_EQ(glfwGetProcAddress("glClear"), nullptr);
}

TEST_F(WindowStateTest, close_clears_the_callbacks_so_the_next_window_starts_without_them)
{
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenPlainWindow(200, 200));
    g_Recorder.Install();
    glfwCloseWindow();
    ASSERT_TRUE(OpenPlainWindow(200, 200));
    // The library's own record is read because the interface used here has installers for
    // callbacks but no getters.
    const qvGlfw::Window& window = qvGlfw::g_Library.m_Window;
    EXPECT_EQ(window.m_KeyCallback, nullptr);
    EXPECT_EQ(window.m_CharCallback, nullptr);
    EXPECT_EQ(window.m_MouseButtonCallback, nullptr);
    EXPECT_EQ(window.m_MousePosCallback, nullptr);
    EXPECT_EQ(window.m_MouseWheelCallback, nullptr);
    EXPECT_EQ(window.m_WindowSizeCallback, nullptr);
    EXPECT_EQ(window.m_WindowCloseCallback, nullptr);
    EXPECT_EQ(window.m_GamepadCallback, nullptr);

    Injector injector;
    // The second half of the check is by behaviour: a key typed into the new window must not reach
    // the recorder installed on the old one. The pumping leaves time for a wrong callback to
    // arrive.
    injector.Tap(XK_a);
    PumpFor(100);
    EXPECT_TRUE(g_Recorder.m_Keys.empty());
}

TEST_F(WindowStateTest, size_callback_gets_the_current_size_at_once_and_each_resize)
{
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenGLWindow(300, 200));
    g_Recorder.Install();
    glfwSetWindowSizeCallback(nullptr);
    g_Recorder.Install();
    // Install forgets the immediate call; installing once more shows it.
    struct SizeRecorder
    {
        static void On(int32_t width, int32_t height) { g_Recorder.m_Sizes.emplace_back(width, height); }
    };
    // The recorder can miss the immediate call, so this callback is installed directly and appends
    // to the same list.
    glfwSetWindowSizeCallback(SizeRecorder::On);
    ASSERT_EQ(g_Recorder.m_Sizes.size(), 1u);
    EXPECT_EQ(g_Recorder.m_Sizes[0], std::make_pair(300, 200));

    glfwSetWindowSize(420, 260);
    int32_t width = 0, height = 0;
    glfwGetWindowSize(&width, &height);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 260);
    // The new size and its callback are expected as soon as glfwSetWindowSize returns, since
    // nothing is pumped in between.
    ASSERT_EQ(g_Recorder.m_Sizes.size(), 2u);
    EXPECT_EQ(g_Recorder.m_Sizes[1], std::make_pair(420, 260));

    // The same size again changes nothing.
    glfwSetWindowSize(420, 260);
    // Pumping also lets late events of the first resize arrive, which must not be reported as a
    // second one.
    PumpFor(50);
    EXPECT_EQ(g_Recorder.m_Sizes.size(), 2u);

    Injector injector;
    int x, y, w, h;
    // The geometry is read over the test's own connection, so the server's view is checked and not
    // just the size the layer remembers.
    injector.Geometry(&x, &y, &w, &h);
    EXPECT_EQ(w, 420);
    EXPECT_EQ(h, 260);
}

TEST_F(WindowStateTest, titles_that_do_not_fit_255_utf16_units_are_shown_empty)
{
    std::string astral;
    // Each of these characters takes four bytes in UTF-8 and two units in UTF-16, so 127 of them
    // make 508 bytes but 254 units. That tells a limit on units from one on bytes.
    for (int i = 0; i < 127; ++i)
        astral += "\xF0\x9F\x98\x80";
    struct Case
    {
        std::string m_Title;
        bool        m_Shown;
    };
    // The longest title shown has 254 units; 255 is already too many. The last two rows are not
    // valid UTF-8: 0xFF occurs in no character, and the other is a two-byte form of a one-byte
    // character. Such titles are expected to come out empty, not cut short or repaired.
    const Case cases[] = {
        {"Orvane", true},
        {std::string(254, 'a'), true},
        {std::string(255, 'a'), false},
        {"caf\xC3\xA9", true},
        // 127 characters above U+FFFF take 254 units, one more does not fit.
        {astral, true},
        {astral + "\xF0\x9F\x98\x80", false},
        {"bad \xFF byte", false},
        {"overlong \xC0\xAF", false},
    };
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenPlainWindow(200, 100));
    Injector injector;
    int marker = 0;
    for (const Case& c : cases)
    {
        // The two connections reach the server in no fixed order: a marker title seen by the
        // test's connection shows that everything before the case's title has arrived.
        std::string previous = "marker " + std::to_string(++marker);
        glfwSetWindowTitle(previous.c_str());
        ASSERT_TRUE(PumpUntil([&] { return injector.Property("_NET_WM_NAME") == previous; }));
        glfwSetWindowTitle(c.m_Title.c_str());
        // A refused title must replace the marker with an empty one. If the layer kept the old
        // title instead, this wait would run out.
        ASSERT_TRUE(PumpUntil([&] { return injector.Property("_NET_WM_NAME") != previous; }));
        EXPECT_EQ(injector.Property("_NET_WM_NAME"), c.m_Shown ? c.m_Title : std::string()) << c.m_Title.size() << " bytes";
    }
}

TEST_F(WindowStateTest, high_dpi_hint_scales_the_request_by_the_desktop_dpi)
{
    Injector injector;
    Display* display = injector.Connection();
    // 144 over the usual 96 dots per inch is a scale of 1.5, so 960 x 640 becomes 1440 x 960.
    const char resources[] = "Xft.dpi:\t144\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    (const unsigned char*)resources, (int)strlen(resources));
    // The property goes over the test's connection and the layer reads the server over its own, so
    // it must have arrived before the layer starts.
    injector.Sync();

    ASSERT_EQ(glfwInit(), 1);
    glfwOpenWindowHint(GLFW_WINDOW_HIGH_DPI, 1);
    ASSERT_TRUE(OpenPlainWindow(960, 640));
    int32_t width = 0, height = 0;
    glfwGetWindowSize(&width, &height);
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 960);
    EXPECT_EQ(glfwGetWindowParam(GLFW_WINDOW_HIGH_DPI), 1);
    glfwCloseWindow();

    // The hint lasted for one open, so the same request now gives the size unscaled although the
    // desktop's setting is still there.
    ASSERT_TRUE(OpenPlainWindow(960, 640));
    glfwGetWindowSize(&width, &height);
    EXPECT_EQ(width, 960);
    EXPECT_EQ(glfwGetWindowParam(GLFW_WINDOW_HIGH_DPI), 0);
}

TEST_F(WindowStateTest, failures_are_told_on_standard_error_only_and_a_failed_open_leaves_nothing)
{
    // Made before glfwInit, so that a log line written while the layer starts would be caught too.
    qvTest::LogCapture log;
    ASSERT_EQ(glfwInit(), 1);

    testing::internal::CaptureStderr();
    // There is no window and so no auxiliary context to hand out. The call gives null and the
    // first of the two messages looked for below.
    EXPECT_EQ(glfwAcquireAuxContext(), nullptr);
    // 4.9 passes the version check, but no driver makes it.
    glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 4);
    glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 9);
    glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    EXPECT_EQ(glfwOpenWindow(200, 200, 8, 8, 8, 8, 24, 8, GLFW_WINDOW), 0);
    // This also ends the capture, so messages of the later calls go to standard error again.
    std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find("Unable to make OpenGL aux context current, is NULL\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Unable to create OpenGL context\n"), std::string::npos) << errors;
    EXPECT_TRUE(log.Lines().empty()) << log.All();

    // Nothing of the failed window is left: no window, no context, and the next open works.
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
    EXPECT_EQ(qvGlfw::PlatformWindowId(), 0u);
    EXPECT_EQ(glfwQueryAuxContext(), 0);
    ASSERT_TRUE(OpenGLWindow(200, 200));
    // The failed open must not keep the next window from getting its auxiliary context.
    EXPECT_EQ(glfwQueryAuxContext(), 1);
}
