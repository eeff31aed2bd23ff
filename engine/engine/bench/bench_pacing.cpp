// Frames paced in software: the player running examples/hello at 60 Hz where the flip does not wait
// for the display (headless, and in a window on a private Xvfb, whose swap ignores the interval),
// against the ideal rate of the wall clock and against the floor, a bare loop that sleeps with
// clock_nanosleep to the same deadlines. The player's figures are for 600 frames: a run of 610
// frames less a run of 10 (the first few frames, before the engine has found that the flip does
// not wait, and the start-up and exit fall out), both whole processes, their CPU time from wait4.

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <qvtest/display.h>

#include "rate_reporter.h"
#include "spawn_program.h"

namespace
{
    const int FRAMES = 600;
    const int BASE_FRAMES = 10;
    // The player's step at 60 Hz, in whole microseconds as it keeps it.
    const uint64_t STEP_NS = (1000000 / 60) * 1000ull;

    std::string g_DataHome;
    qvTest::TestDisplay* g_Display = 0;
    bool g_DisplayStarted = false;
    // Each repetition's CPU time per frame (seconds), by benchmark function.
    std::map<std::string, std::vector<double>> g_CpuPerFrame;

    double Seconds(const timespec& t)
    {
        return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
    }

    double Now()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return Seconds(now);
    }

    double CpuSeconds(const rusage& usage)
    {
        return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 + (double)usage.ru_stime.tv_sec +
               (double)usage.ru_stime.tv_usec * 1e-6;
    }

    struct RunTimes
    {
        double m_Wall;
        double m_Cpu;
    };

    // Runs the player over the sample for that many frames; false when it did not end with 0.
    bool RunPlayer(int frames, const std::vector<std::string>& env, RunTimes* times)
    {
        std::vector<std::string> argv = {QV_BENCH_PLAYER, "--config=hello.frames=" + std::to_string(frames),
                                         "--config=project.log_dir=" + g_DataHome, QV_BENCH_HELLO_PROJECT};
        rusage usage;
        memset(&usage, 0, sizeof(usage));
        double start = Now();
        bool ok = SpawnProgram(argv, env, "/dev/null", &usage);
        times->m_Wall = Now() - start;
        times->m_Cpu = CpuSeconds(usage);
        return ok;
    }

    void Pace(benchmark::State& state, const char* name, const std::vector<std::string>& env)
    {
        for (auto _ : state)
        {
            RunTimes base;
            RunTimes full;
            if (!RunPlayer(BASE_FRAMES, env, &base) || !RunPlayer(BASE_FRAMES + FRAMES, env, &full))
            {
                state.SkipWithError("the player did not run the sample");
                return;
            }
            double wall = full.m_Wall - base.m_Wall;
            double cpu = full.m_Cpu - base.m_Cpu;
            state.SetIterationTime(wall);
            state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / FRAMES;
            g_CpuPerFrame[name].push_back(cpu / FRAMES);
        }
        state.SetItemsProcessed(state.iterations() * FRAMES);
    }

    void BM_PlayerPacedHeadless(benchmark::State& state)
    {
        Pace(state, "BM_PlayerPacedHeadless", {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    void BM_PlayerPacedWindowed(benchmark::State& state)
    {
        if (!g_Display)
        {
            g_Display = new qvTest::TestDisplay();
            g_DisplayStarted = g_Display->Start();
        }
        if (!g_DisplayStarted)
        {
            state.SkipWithError(("no display: " + g_Display->Error()).c_str());
            return;
        }
        Pace(state, "BM_PlayerPacedWindowed", {"DISPLAY=" + g_Display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_DataHome});
    }

    // The floor: nothing but sleeping to each deadline.
    void BM_ClockNanosleepFloor(benchmark::State& state)
    {
        for (auto _ : state)
        {
            rusage before;
            getrusage(RUSAGE_THREAD, &before);
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            double start = Seconds(deadline);
            for (int frame = 0; frame < FRAMES; ++frame)
            {
                uint64_t ns = (uint64_t)deadline.tv_nsec + STEP_NS;
                deadline.tv_sec += (time_t)(ns / 1000000000ull);
                deadline.tv_nsec = (long)(ns % 1000000000ull);
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, 0) != 0)
                {
                }
            }
            double wall = Now() - start;
            rusage after;
            getrusage(RUSAGE_THREAD, &after);
            double cpu = CpuSeconds(after) - CpuSeconds(before);
            state.SetIterationTime(wall);
            state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / FRAMES;
            g_CpuPerFrame["BM_ClockNanosleepFloor"].push_back(cpu / FRAMES);
        }
        state.SetItemsProcessed(state.iterations() * FRAMES);
    }

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    double CpuPerFrame(const std::string& name)
    {
        auto it = g_CpuPerFrame.find(name);
        return it == g_CpuPerFrame.end() ? 0.0 : Median(it->second);
    }

    const int REPETITIONS = 3;

    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }
}

BENCHMARK(BM_PlayerPacedHeadless)->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlayerPacedWindowed)->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClockNanosleepFloor)->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/qv_pacing_bench_XXXXXX";
    g_DataHome = mkdtemp(dir);
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    const double ideal = 1e9 / (double)STEP_NS;
    double floor_rate = reporter.MedianRate("BM_ClockNanosleepFloor", true);
    double floor_cpu = CpuPerFrame("BM_ClockNanosleepFloor");
    auto compare = [&](const char* what, const char* name) {
        double rate = reporter.MedianRate(name, true);
        double cpu = CpuPerFrame(name);
        if (rate <= 0 || floor_rate <= 0)
            return;
        printf("paced frames, %s: %.2f frames/s, %.4fx the wall clock's %.2f and %.4fx the clock_nanosleep floor's "
               "%.2f; %.3f ms of CPU a frame (%.1f%% of a core) against the floor's %.3f ms\n",
               what, rate, rate / ideal, ideal, rate / floor_rate, floor_rate, 1000.0 * cpu, 100.0 * cpu * rate,
               1000.0 * floor_cpu);
    };
    compare("headless", "BM_PlayerPacedHeadless");
    compare("in a window on Xvfb", "BM_PlayerPacedWindowed");
    delete g_Display;
    nftw(g_DataHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return ok ? 0 : 1;
}
