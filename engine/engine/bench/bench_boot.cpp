// Boot to the sample's first frame and a clean exit, the whole process, like against like: the
// player running examples/hello (the sample told to exit after one frame) against Debian's love
// running an empty game, both in a window on a private Xvfb and both without a window (the player
// headless, love without its window and graphics modules); bare luajit running the sample's script
// is the floor. Each iteration spawns the program and waits for it; runs of all five are
// interleaved and the medians compared.

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <qvtest/display.h>

#include "rate_reporter.h"
#include "spawn_program.h"

namespace
{
    std::string g_DataHome;
    qvTest::TestDisplay* g_Display = 0;
    bool g_DisplayStarted = false;

    void Boot(benchmark::State& state, const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        for (auto _ : state)
        {
            if (!SpawnProgram(argv, env))
            {
                state.SkipWithError(("could not run " + argv[0]).c_str());
                return;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }

    // Null when no display could be started; the reason is in g_DisplayError.
    qvTest::TestDisplay* Display(benchmark::State& state)
    {
        if (!g_Display)
        {
            g_Display = new qvTest::TestDisplay();
            g_DisplayStarted = g_Display->Start();
        }
        if (!g_DisplayStarted)
        {
            state.SkipWithError(("no display: " + g_Display->Error()).c_str());
            return 0;
        }
        return g_Display;
    }

    // The sample asks for a log file; it goes to the scratch folder, not the working directory.
    std::vector<std::string> PlayerArguments()
    {
        return {QV_BENCH_PLAYER, "--config=hello.frames=1", "--config=project.log_dir=" + g_DataHome,
                QV_BENCH_HELLO_PROJECT};
    }

    void BM_PlayerBootWindowed(benchmark::State& state)
    {
        if (qvTest::TestDisplay* display = Display(state))
            Boot(state, PlayerArguments(),
                 {"DISPLAY=" + display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_LoveBootWindowed(benchmark::State& state)
    {
        if (qvTest::TestDisplay* display = Display(state))
            Boot(state, {"love", QV_BENCH_LOVE_GAME},
                 {"DISPLAY=" + display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_PlayerBootHeadless(benchmark::State& state)
    {
        Boot(state, PlayerArguments(), {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_LoveBootHeadless(benchmark::State& state)
    {
        Boot(state, {"love", QV_BENCH_LOVE_HEADLESS_GAME},
             {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_LuajitFloor(benchmark::State& state)
    {
        Boot(state, {"luajit", QV_BENCH_HELLO_FLOOR, QV_BENCH_HELLO_SCRIPT}, {});
    }

    const int REPETITIONS = 9;

    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }
}

BENCHMARK(BM_PlayerBootWindowed)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoveBootWindowed)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlayerBootHeadless)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoveBootHeadless)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_LuajitFloor)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/qv_boot_bench_XXXXXX";
    g_DataHome = mkdtemp(dir);
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    // Boots per second, so a ratio above 1 means the player boots faster.
    auto compare = [&](const char* what, const char* ours, const char* peer, const char* peer_name) {
        double a = reporter.MedianRate(ours, true);
        double b = reporter.MedianRate(peer, true);
        if (a > 0 && b > 0)
            printf("player boot vs %s, %s: %.2fx (%.1f ms against %.1f ms)\n", peer_name, what, a / b, 1000.0 / a,
                   1000.0 / b);
    };
    compare("both windowed (Xvfb)", "BM_PlayerBootWindowed", "BM_LoveBootWindowed", "love's empty game");
    compare("both without a window", "BM_PlayerBootHeadless", "BM_LoveBootHeadless", "love's empty game");
    compare("headless", "BM_PlayerBootHeadless", "BM_LuajitFloor", "bare luajit running the script");
    delete g_Display;
    nftw(g_DataHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return ok ? 0 : 1;
}
