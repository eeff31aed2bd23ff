// Mouse buttons, the wheel, cursor lock and focus loss, from XTest input.

#include "glfw_test_x11.h"

#include <X11/extensions/Xfixes.h>

#include "../src/internal.h"

using namespace qvGlfwTest;

namespace
{
    // Checks injected pointer, wheel and key input two ways: through the callbacks, which
    // g_Recorder collects, and through polled reads such as glfwGetMouseButton. The tests inject
    // over the Injector's connection, pump until the recorder or a read shows the event, and then
    // compare. Recorder lists grow for as long as a window is used, so a test that compares a
    // whole list clears it before injecting.
    class MouseTest : public DisplayTest
    {
    protected:
        void OpenWindow(int32_t width = 400, int32_t height = 300)
        {
            ASSERT_EQ(glfwInit(), 1);
            ASSERT_TRUE(OpenPlainWindow(width, height));
            g_Recorder.Install();
            // Waiting for the focus record as well as the parameter gets the opening focus event
            // over with, so it cannot turn up later in a list a test has just cleared.
            ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ACTIVE) == 1 && !g_Recorder.m_Focus.empty(); }));
        }
    };
}

TEST_F(MouseTest, button_states_persist_between_reads)
{
    OpenWindow();
    Injector injector;
    injector.MoveTo(50, 50);

    // The scripts share one window and one button, so a row has to end with the button released
    // and its press already read; the "0" row relies on that. Trace of p11r10: the held button
    // reads 1 twice, the release arrives, the next read still gives 1 and the one after it gives
    // 0.
    struct Step
    {
        // 'p' press, 'r' release, '1'/'0' a read expected to give that value.
        const char* m_Script;
        const char* m_Name;
    };
    const Step steps[] = {
        {"pr10", "press and release between two reads: pressed once, then released"},
        {"p11r10", "held, then released: pressed until the release was read"},
        {"0", "nothing pressed"},
    };
    for (const Step& step : steps)
    {
        for (const char* c = step.m_Script; *c != 0; ++c)
        {
            if (*c == 'p' || *c == 'r')
            {
                // The count is taken before injecting, so the wait ends on this event's own
                // callback. Without the wait a following read could run before the layer has seen
                // the event.
                size_t before = g_Recorder.m_Buttons.size();
                injector.Button(Button1, *c == 'p');
                ASSERT_TRUE(PumpUntil([&] { return g_Recorder.m_Buttons.size() > before; })) << step.m_Name;
            }
            else
            {
                EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), *c - '0') << step.m_Name;
            }
        }
    }
}

TEST_F(MouseTest, x_buttons_map_to_layer_buttons_and_the_wheel)
{
    OpenWindow();
    Injector injector;
    injector.MoveTo(60, 40);
    struct Case
    {
        unsigned int m_XButton;
        int32_t      m_Button;
    };
    // X numbers the middle button 2 and the right one 3, while the layer has right as 1 and middle
    // as 2, so those two swap. X buttons 4 to 7 stand for wheel movement, which is why 8 and 9
    // carry on at 3 and 4.
    const Case cases[] = {{1, 0}, {2, 2}, {3, 1}, {8, 3}, {9, 4}};
    for (const Case& c : cases)
    {
        g_Recorder.m_Buttons.clear();
        injector.Button(c.m_XButton, true);
        injector.Button(c.m_XButton, false);
        ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Buttons.size() >= 2; })) << "X button " << c.m_XButton;
        std::vector<std::pair<int32_t, int32_t>> expected = {{c.m_Button, 1}, {c.m_Button, 0}};
        EXPECT_EQ(g_Recorder.m_Buttons, expected) << "X button " << c.m_XButton;
    }

    // One step per detent, up positive.
    g_Recorder.m_Buttons.clear();
    for (int detent = 0; detent < 3; ++detent)
    {
        injector.Button(Button4, true);
        injector.Button(Button4, false);
    }
    ASSERT_TRUE(PumpUntil([] { return glfwGetMouseWheel() == 3; }));
    // The callback gets the running wheel position, not the step: three detents give 1, 2, 3. A
    // release counted as a step would spoil the list.
    std::vector<int32_t> wheel = {1, 2, 3};
    EXPECT_EQ(g_Recorder.m_Wheel, wheel);
    injector.Button(Button5, true);
    injector.Button(Button5, false);
    ASSERT_TRUE(PumpUntil([] { return glfwGetMouseWheel() == 2; }));
    // The list was cleared before the first detent, so wheel buttons 4 and 5 must not have reached
    // the button callback.
    EXPECT_TRUE(g_Recorder.m_Buttons.empty());
}

TEST_F(MouseTest, cursor_lock_hides_grabs_centres_and_accumulates_motion)
{
    OpenWindow(400, 300);
    Injector injector;
    // This position is the base for the locked motion below: 10 + 10 and 20 + 5 give the 20, 25
    // expected there.
    injector.MoveTo(10, 20);
    ASSERT_TRUE(PumpUntil([] {
        int32_t x, y;
        glfwGetMousePos(&x, &y);
        return x == 10 && y == 20;
    }));

    glfwDisable(GLFW_MOUSE_CURSOR);
    int x = 0, y = 0;
    // The centre is half of 400 x 300. The coordinates are captured by reference so that a failed
    // wait prints where the pointer last was.
    auto at_centre = [&] {
        injector.PointerInWindow(&x, &y);
        return x == 200 && y == 150;
    };
    EXPECT_TRUE(PumpUntil(at_centre)) << x << ", " << y;

    // Another client cannot take the pointer, and the cursor shows nothing.
    Display* display = injector.Connection();
    EXPECT_EQ(XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              AlreadyGrabbed);
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    ASSERT_NE(image, nullptr);
    bool visible = false;
    // The top byte of a cursor pixel is its alpha, so a cursor is invisible when that byte is 0 in
    // all its pixels.
    for (int i = 0; i < image->width * image->height; ++i)
        visible = visible || (image->pixels[i] >> 24) != 0;
    EXPECT_FALSE(visible);
    XFree(image);

    // Relative motion accumulates, and the pointer goes back to the centre each time.
    g_Recorder.m_Positions.clear();
    injector.MoveBy(10, 5);
    ASSERT_TRUE(PumpUntil([] { return !g_Recorder.m_Positions.empty(); }));
    // Pumping on gives the motion caused by recentring time to arrive. If the layer took it for
    // movement, the position would slide back from 20, 25.
    PumpFor(30);
    int32_t mouse_x = 0, mouse_y = 0;
    glfwGetMousePos(&mouse_x, &mouse_y);
    EXPECT_EQ(mouse_x, 20);
    EXPECT_EQ(mouse_y, 25);
    EXPECT_TRUE(PumpUntil(at_centre)) << x << ", " << y;

    injector.MoveBy(-30, 15);
    ASSERT_TRUE(PumpUntil([] {
        int32_t mx, my;
        glfwGetMousePos(&mx, &my);
        // Placeholder
        return mx == -10 && my == 40;
    }));

    // Unlocking shows the cursor at the centre, which becomes the position.
    g_Recorder.m_Positions.clear();
    glfwEnable(GLFW_MOUSE_CURSOR);
    glfwGetMousePos(&mouse_x, &mouse_y);
    EXPECT_EQ(mouse_x, 200);
    EXPECT_EQ(mouse_y, 150);
    // The one callback comes from glfwEnable itself, since nothing is pumped between clearing the
    // list and this check.
    ASSERT_EQ(g_Recorder.m_Positions.size(), 1u);
    EXPECT_EQ(g_Recorder.m_Positions[0], std::make_pair(200, 150));
    // The release reaches the server on the layer's own connection, so the grab may need a retry.
    EXPECT_TRUE(PumpUntil([&] {
        return XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                            GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    }));
    // The successful retry left the pointer grabbed by the test's own connection, so it has to be
    // given back.
    XUngrabPointer(display, CurrentTime);
    injector.Sync();
}

TEST_F(MouseTest, focus_loss_releases_held_keys_and_buttons)
{
    OpenWindow();
    Injector injector;
    injector.MoveTo(30, 30);
    injector.Key(XK_a, true);
    injector.Button(Button1, true);
    // Both presses must be in before the lists are cleared, or a late press would land among the
    // releases expected below.
    ASSERT_TRUE(PumpUntil([] { return glfwGetKey('A') == 1 && !g_Recorder.m_Buttons.empty(); }));
    glfwDisable(GLFW_MOUSE_CURSOR);
    g_Recorder.m_Keys.clear();
    g_Recorder.m_Buttons.clear();
    g_Recorder.m_Focus.clear();

    // Another window takes the keyboard.
    Display* display = injector.Connection();
    ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 500, 500, 50, 50, 0, 0, 0);
    XMapWindow(display, other);
    injector.Sync();
    // X refuses the focus to a window that is not viewable, and the layer learns of a change
    // through events, so the request is repeated until the layer reports the loss.
    ASSERT_TRUE(PumpUntil([&] {
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
        return glfwGetWindowParam(GLFW_ACTIVE) == 0;
    }));

    std::vector<std::pair<int32_t, int32_t>> keys = {{'A', 0}};
    std::vector<std::pair<int32_t, int32_t>> buttons = {{0, 0}};
    std::vector<int32_t> focus = {0};
    EXPECT_EQ(g_Recorder.m_Keys, keys);
    EXPECT_EQ(g_Recorder.m_Buttons, buttons);
    EXPECT_EQ(g_Recorder.m_Focus, focus);
    EXPECT_EQ(glfwGetKey('A'), 0);
    // The button was down when the focus went: read as pressed once more.
    EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), 1);
    EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), 0);
    // The locked cursor is let go while the window has no focus, and taken again with it.
    EXPECT_FALSE(qvGlfw::g_Library.m_Input.m_CursorLocked);

    // The real release comes later, to a button already read as released: with sticky mouse
    // buttons it is held until read.
    glfwEnable(GLFW_STICKY_MOUSE_BUTTONS);
    injector.Key(XK_a, false);
    injector.Button(Button1, false);
    // The first entry is the release made up on focus loss; the second is the server's own.
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Buttons.size() == 2; }));
    EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), 1);
    EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), 0);

    XSetInputFocus(display, LayerWindow(), RevertToParent, CurrentTime);
    injector.Sync();
    ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ACTIVE) == 1; }));
    EXPECT_EQ(g_Recorder.m_Focus.back(), 1);
    EXPECT_TRUE(qvGlfw::g_Library.m_Input.m_CursorLocked);
    XDestroyWindow(display, other);
    injector.Sync();
}
