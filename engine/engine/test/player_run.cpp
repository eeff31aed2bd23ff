/*
 * Runs the player as a child process and hands back its exit status with its output, then has a
 * Python script judge the frames it wrote. RunPlayerCapturing only puts settings in front of the
 * arguments and goes through RunPlayer, which asks PlayerEnv for the child's environment on each
 * run. The captured files are passed on to CheckCapture by path.
 */
#include "player_run.h"

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvPlayerTest
{
    const std::vector<std::string> HEADLESS = {"DISPLAY="};
    const std::vector<std::string> ON_DISPLAY = {"LSAN_OPTIONS=suppressions=" + std::string(QV_SOURCE_DIR) +
                                                 "/engine/graphics/test/mesa_leaks.supp"};

    std::vector<std::string> PlayerEnv(const std::vector<std::string>& display_env)
    {
        std::vector<std::string> env = {"ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + qvTest::MakeTestDir("data")};
        env.insert(env.end(), display_env.begin(), display_env.end());
        return env;
    }

    PlayerRun RunPlayer(const std::vector<std::string>& args, const std::string& cwd, const std::string& player,
                        const std::vector<std::string>& display_env)
    {
        std::vector<std::string> argv = {player};
        argv.insert(argv.end(), args.begin(), args.end());
        qvTest::Process process(argv, PlayerEnv(display_env), cwd);
        // EXPECT, since ASSERT needs a function that returns void: a failed start is recorded and
        // the run still goes on to Wait.
        EXPECT_TRUE(process.Started());
        PlayerRun run;
        run.m_Status = process.Wait(120000);
        run.m_Log = process.Output();
        return run;
    }

    PlayerRun RunPlayerCapturing(std::vector<std::string> args, const std::vector<int>& frames, const std::string& dir)
    {
        std::string list;
        for (int frame : frames)
            list += (list.empty() ? "" : ",") + std::to_string(frame);
        // The frames must not be empty and the largest comes last, because the player exits after
        // frames.back(): {3, 7} gives the list "3,7" and an exit after frame 7.
        args.insert(args.begin(), {"--config=test.capture_frames=" + list, "--config=test.capture_prefix=" + dir + "/frame",
                                   "--config=test.exit_after_frames=" + std::to_string(frames.back())});
        return RunPlayer(args, dir, ENGINE_TEST_PLAYER, ON_DISPLAY);
    }

    std::string CheckCapture(const std::string& capture, const std::string& clear, const std::string& drawn, int left,
                             int bottom, int right, int top, int minimum)
    {
        std::string command = std::string("/usr/bin/python3 ") + ENGINE_TEST_SCRIPTS_DIR + "/check_capture.py " + capture +
                              " " + clear + " " + drawn + " " + std::to_string(left) + " " + std::to_string(bottom) +
                              " " + std::to_string(right) + " " + std::to_string(top) + " " + std::to_string(minimum);
        // Standard error is joined in, so a script that fails shows its message as the verdict.
        std::string verdict = qvTest::CommandOutput(command + " 2>&1");
        while (!verdict.empty() && verdict.back() == '\n')
            verdict.pop_back();
        return verdict;
    }
}
