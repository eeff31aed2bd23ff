#ifndef QV_GLFW_TEST_UTIL_H
#define QV_GLFW_TEST_UTIL_H

// What the window layer's suites share: a private Xvfb per suite (and openbox where asked), a
// second X connection that injects input through XTest and inspects the window as another client
// would, a pump that processes events until a condition holds, and a recorder of every callback.

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// GoogleTest before Xlib, whose macros (None, Bool, Status) would otherwise rename its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <glfw/glfw.h>
#include <qvtest/display.h>

namespace qvGlfwTest
{
    // A suite on its own display; every test ends with the layer terminated.
    class DisplayTest : public ::testing::Test
    {
    protected:
        static void StartDisplay(bool window_manager);
        static void StopDisplay();
        static void SetUpTestSuite() { StartDisplay(false); }
        static void TearDownTestSuite() { StopDisplay(); }
        void SetUp() override;
        void TearDown() override;

        static qvTest::TestDisplay* s_Display;
    };

    class WindowManagerTest : public DisplayTest
    {
    protected:
        static void SetUpTestSuite() { StartDisplay(true); }
        static void TearDownTestSuite() { StopDisplay(); }
    };

    // Opens a window with a 3.3 core, forward-compatible context (the graphics device's request) or
    // without a context.
    bool OpenGLWindow(int32_t width, int32_t height, int32_t mode = GLFW_WINDOW);
    bool OpenPlainWindow(int32_t width, int32_t height, int32_t mode = GLFW_WINDOW);
    // The layer's window as an X window.
    ::Window LayerWindow();

    // Calls glfwPollEvents until the condition holds; false after the time-out.
    bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 3000);
    // Processes events for a while, for checks that something does not happen.
    void PumpFor(int milliseconds);

    // A client of its own on the test display.
    class Injector
    {
    public:
        Injector();
        ~Injector();
        Display* Connection() const { return m_Display; }

        KeyCode Code(KeySym keysym) const;
        void Key(KeySym keysym, bool press);
        void KeyByCode(unsigned int keycode, bool press);
        void Tap(KeySym keysym);
        void Button(unsigned int button, bool press);
        // Moves the pointer to a position in the layer's window.
        void MoveTo(int x, int y);
        void MoveBy(int dx, int dy);
        // Waits until the server has handled everything sent so far.
        void Sync();

        // The pointer's position relative to the layer's window.
        void PointerInWindow(int* x, int* y);
        // The window's size and root position as xwininfo reports them.
        void Geometry(int* x, int* y, int* width, int* height);
        // A property as text (8-bit formats) or as atom names joined by spaces (atom lists).
        std::string Property(const char* name);

    private:
        Display* m_Display;
    };

    // Every callback the layer makes, in order.
    struct Recorder
    {
        std::vector<std::pair<int32_t, int32_t>> m_Keys;
        std::vector<std::pair<int32_t, int32_t>> m_Chars;
        std::vector<std::pair<int32_t, int32_t>> m_Buttons;
        std::vector<std::pair<int32_t, int32_t>> m_Positions;
        std::vector<int32_t>                     m_Wheel;
        std::vector<std::pair<int32_t, int32_t>> m_Sizes;
        std::vector<int32_t>                     m_Focus;
        std::vector<int32_t>                     m_Iconify;
        std::vector<std::pair<int32_t, int32_t>> m_Gamepads;
        int32_t                                  m_CloseRequests = 0;
        // What the close callback answers.
        int32_t                                  m_CloseAnswer = 1;

        void Clear() { *this = Recorder(); }
        // Installs every callback on the open window.
        void Install();
        int32_t Count(const std::vector<std::pair<int32_t, int32_t>>& events, int32_t first, int32_t second) const;
    };

    extern Recorder g_Recorder;
}

#endif
