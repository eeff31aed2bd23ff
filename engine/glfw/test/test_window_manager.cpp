// What only a window manager does, under openbox: close requests, iconify and restore, and the
// fullscreen window.

#include "glfw_test_x11.h"

#include <string.h>

#include "../src/internal.h"

using namespace qvGlfwTest;

namespace
{
    // Exercises requests that a window manager has to answer. The test or the layer asks, the
    // window manager acts, and the layer turns the resulting events into window parameters and
    // callbacks. The tests therefore pump until a parameter or a recorder count changes before
    // they compare the recorded history. The fullscreen test also looks at the layer's own cursor
    // lock flag, which should follow the focus.
    class WindowManagerSuite : public WindowManagerTest
    {
    protected:
        void OpenWindow(int32_t mode = GLFW_WINDOW)
        {
            ASSERT_EQ(glfwInit(), 1);
            ASSERT_TRUE(OpenGLWindow(320, 240, mode));
            g_Recorder.Install();
            ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ACTIVE) == 1; }));
        }

        // The window manager's close button: _NET_CLOSE_WINDOW, which it turns into WM_DELETE_WINDOW.
        void AskToClose(Injector& injector)
        {
            Display* display = injector.Connection();
            XEvent event;
            memset(&event, 0, sizeof(event));
            event.xclient.type = ClientMessage;
            event.xclient.window = LayerWindow();
            event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = 2;
            // The event names the layer's window but goes to the root with the substructure masks,
            // which is how a request reaches the window manager. Sent to the window itself, it
            // would go to the layer instead.
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &event);
            injector.Sync();
        }
    };

    // Looks through the recorded size callbacks for a side of zero or less. An empty list gives
    // false, so iconifying may report no size at all, but not an empty one.
    bool HasZeroSize()
    {
        for (const auto& size : g_Recorder.m_Sizes)
        {
            if (size.first <= 0 || size.second <= 0)
                return true;
        }
        return false;
    }
}

TEST_F(WindowManagerSuite, close_request_asks_the_close_callback)
{
    OpenWindow();
    Injector injector;

    g_Recorder.m_CloseAnswer = 0;
    AskToClose(injector);
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_CloseRequests == 1; }));
    // The callback refused. Pumping on gives a close that was carried out anyway time to show
    // before the window is checked.
    PumpFor(50);
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 1);

    g_Recorder.m_CloseAnswer = 1;
    AskToClose(injector);
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_OPENED) == 0; }));
    // The count is not reset between the two requests, so 2 means one callback for each.
    EXPECT_EQ(g_Recorder.m_CloseRequests, 2);
}

TEST_F(WindowManagerSuite, iconify_and_restore_update_the_parameter_and_the_callback)
{
    OpenWindow();
    glfwIconifyWindow();
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ICONIFIED) == 1; }));
    // A second iconify callback would arrive during this time and break the exact comparison with
    // {1}.
    PumpFor(50);
    std::vector<int32_t> iconified = {1};
    EXPECT_EQ(g_Recorder.m_Iconify, iconified);
    EXPECT_FALSE(HasZeroSize());

    glfwRestoreWindow();
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ICONIFIED) == 0; }));
    // The recorder is not cleared, so the whole history is now {1, 0}.
    iconified.push_back(0);
    EXPECT_EQ(g_Recorder.m_Iconify, iconified);
    EXPECT_FALSE(HasZeroSize());
    int32_t width = 0, height = 0;
    glfwGetWindowSize(&width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
}

TEST_F(WindowManagerSuite, fullscreen_is_a_borderless_window_over_the_screen)
{
    OpenWindow(GLFW_FULLSCREEN);
    Injector injector;
    Display* display = injector.Connection();
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int screen_height = DisplayHeight(display, DefaultScreen(display));
    // The window reaches the screen's size through events, so the size is polled before the
    // server's view of the geometry is compared with it.
    ASSERT_TRUE(PumpUntil([&] {
        int32_t width = 0, height = 0;
        glfwGetWindowSize(&width, &height);
        return width == screen_width && height == screen_height;
    }));
    int x, y, width, height;
    injector.Geometry(&x, &y, &width, &height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, screen_width);
    EXPECT_EQ(height, screen_height);
    EXPECT_NE(injector.Property("_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
    // The cursor is locked to the fullscreen window; the screen keeps its size.
    EXPECT_TRUE(qvGlfw::g_Library.m_Input.m_CursorLocked);
    EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), screen_width);

    glfwIconifyWindow();
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ICONIFIED) == 1; }));
    EXPECT_FALSE(qvGlfw::g_Library.m_Input.m_CursorLocked);
    glfwRestoreWindow();
    // The focus may come back later than the iconified state changes, and the lock checked below
    // belongs to a focused window, so both are awaited.
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ICONIFIED) == 0 && glfwGetWindowParam(GLFW_ACTIVE) == 1; }));
    std::vector<int32_t> iconified = {1, 0};
    EXPECT_EQ(g_Recorder.m_Iconify, iconified);
    EXPECT_FALSE(HasZeroSize());
    EXPECT_TRUE(qvGlfw::g_Library.m_Input.m_CursorLocked);
}
