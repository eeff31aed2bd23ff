// Boot to the sample's first frame and a clean exit, the whole process: the player running
// examples/hello headless (the sample told to exit after one frame), against Debian's love running
// an empty game under a private Xvfb, and bare luajit running the sample's script as the floor.
// Each iteration spawns the program and waits for it; runs of the three are interleaved and the
// medians compared.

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

    void BM_PlayerBoot(benchmark::State& state)
    {
        // The sample asks for a log file; it goes to the scratch folder, not the working directory.
        Boot(state, {QV_BENCH_PLAYER, "--config=hello.frames=1", "--config=project.log_dir=" + g_DataHome,
                     QV_BENCH_HELLO_PROJECT},
             {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_LoveBoot(benchmark::State& state)
    {
        if (!g_Display)
        {
            g_Display = new qvTest::TestDisplay();
            if (!g_Display->Start())
            {
                state.SkipWithError(("no display for love: " + g_Display->Error()).c_str());
                return;
            }
        }
        Boot(state, {"love", QV_BENCH_LOVE_GAME},
             {"DISPLAY=" + g_Display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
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

BENCHMARK(BM_PlayerBoot)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoveBoot)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_LuajitFloor)->UseRealTime()->Iterations(4)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/qv_boot_bench_XXXXXX";
    g_DataHome = mkdtemp(dir);
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    double player = reporter.MedianRate("BM_PlayerBoot", true);
    double love = reporter.MedianRate("BM_LoveBoot", true);
    double floor = reporter.MedianRate("BM_LuajitFloor", true);
    // Boots per second, so a ratio above 1 means the player boots faster.
    if (player > 0 && love > 0)
        printf("player boot vs love's empty game: %.2fx (%.1f ms against %.1f ms)\n", player / love, 1000.0 / player,
               1000.0 / love);
    if (player > 0 && floor > 0)
        printf("player boot vs bare luajit running the script: %.2fx (%.1f ms against %.1f ms)\n", player / floor,
               1000.0 / player, 1000.0 / floor);
    delete g_Display;
    nftw(g_DataHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return ok ? 0 : 1;
}
