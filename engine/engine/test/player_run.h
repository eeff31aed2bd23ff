#ifndef ENGINE_TEST_PLAYER_RUN_H
#define ENGINE_TEST_PLAYER_RUN_H

// The real executable run to its end from the out-of-process suites: the test player (qvengine
// with a native extension that prints every log line on standard output and, on request, captures
// frames and posts an exit after some frames), headless or on a test display.

#include <string>
#include <vector>

namespace qvPlayerTest
{
    struct PlayerRun
    {
        int         m_Status;
        std::string m_Log;
    };

    // Headless: an empty display name keeps the graphics device on its null adapter.
    extern const std::vector<std::string> HEADLESS;
    // In a window, leaks are checked as headless, less those inside Mesa's driver (the suppressions
    // name its library alone, so the player's own leaks still fail the run).
    extern const std::vector<std::string> ON_DISPLAY;

    // The player's environment: no sound device, a fresh data folder, and the display's settings.
    std::vector<std::string> PlayerEnv(const std::vector<std::string>& display_env);

    // Runs the player to its end in the working directory given, with the arguments given.
    PlayerRun RunPlayer(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& player = ENGINE_TEST_PLAYER,
                        const std::vector<std::string>& display_env = HEADLESS);

    // Runs the player on the test display, capturing the frames given into the folder given
    // ("<dir>/frame<N>.ppm"); it exits after the last.
    PlayerRun RunPlayerCapturing(std::vector<std::string> args, const std::vector<int>& frames, const std::string& dir);

    // The verdict of scripts/check_capture.py on a captured frame: "OK <pixels drawn>" when every
    // pixel is the clear colour or the drawn one, and the drawn ones lie in the rectangle.
    std::string CheckCapture(const std::string& capture, const std::string& clear, const std::string& drawn, int left,
                             int bottom, int right, int top, int minimum);
}

#endif
