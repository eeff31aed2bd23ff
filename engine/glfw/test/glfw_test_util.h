#ifndef QV_GLFW_TEST_UTIL_H
#define QV_GLFW_TEST_UTIL_H

// What the window layer's suites share, and what other suites may use without seeing Xlib: a
// private Xvfb per suite (and openbox where asked), XTest input, a pump that processes events until
// a condition holds, and a recorder of every callback. glfw_test_x11.h adds the X-side helpers.

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
    // Calls glfwPollEvents until the condition holds; false after the time-out.
    bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 3000);
    // Processes events for a while, for checks that something does not happen.
    void PumpFor(int milliseconds);

    // XTest input on the test display, for suites outside the window layer that may not see Xlib:
    // keys by their X keysym names ("space", "h", "Escape"), buttons by X number (1 left, 2
    // middle, 3 right), the pointer relative to the layer's window.
    class XTestInput
    {
    public:
        XTestInput();
        ~XTestInput();
        XTestInput(const XTestInput&) = delete;
        XTestInput& operator=(const XTestInput&) = delete;
        void Key(const char* keysym_name, bool press);
        void Tap(const char* keysym_name);
        void Button(unsigned int button, bool press);
        void MoveTo(int x, int y);

    private:
        struct Connection;
        Connection* m_Connection;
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
