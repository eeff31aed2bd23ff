#ifndef QVTEST_DISPLAY_H
#define QVTEST_DISPLAY_H

// A private X server for tests and benchmarks that need a display: Xvfb on a display number it
// picks itself (-displayfd), so suites running side by side never meet, with DISPLAY set for the
// process while it runs. Optionally a window manager (openbox) on it, for the tests of what only a
// window manager does (iconify, fullscreen state, focus changes). The server is started with
// -noreset: without it, the server resets its keymap and other state whenever its last client
// disconnects, for instance after each setxkbmap. Start also keeps Mesa's software driver loaded
// for the life of the process, so that LeakSanitizer does not report the driver's one-time
// allocations each time the last display connection unloads it, and ThreadSanitizer is told to
// leave the races inside that driver alone (they are between its own threads, through atomics it
// cannot see).
//
// Link qv_test_display; it needs neither Xlib nor GoogleTest.

#include <string>
#include <vector>

namespace qvTest
{
    struct TestDisplayParams
    {
        int  m_Width  = 1280;
        int  m_Height = 1024;
        int  m_Depth  = 24;
        // Start openbox and wait until it manages the screen.
        bool m_WindowManager = false;
    };

    class TestDisplay
    {
    public:
        TestDisplay() = default;
        ~TestDisplay();
        TestDisplay(const TestDisplay&) = delete;
        TestDisplay& operator=(const TestDisplay&) = delete;

        // Starts the server (and the window manager when asked) and sets DISPLAY; false with the
        // reason in Error() when something did not come up within a few seconds.
        bool Start(const TestDisplayParams& params = TestDisplayParams());
        // Stops the window manager and the server and restores DISPLAY.
        void Stop();

        bool StartWindowManager();
        void StopWindowManager();

        // ":N" of the running server, empty when none runs.
        const std::string& Name() const { return m_Name; }
        const std::string& Error() const { return m_Error; }

        // Runs a program (found on PATH) against the display and waits for it: its exit status, or
        // -1 when it could not be started or was killed. The output is collected when asked.
        int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

    private:
        int         m_ServerPid = -1;
        int         m_WindowManagerPid = -1;
        std::string m_Name;
        std::string m_Error;
        std::string m_PreviousDisplay;
        bool        m_HadDisplay = false;
    };
}

#endif
