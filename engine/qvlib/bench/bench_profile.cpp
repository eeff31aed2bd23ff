// What a profiler scope costs where the player runs: debug mode off, so the profiler never comes
// up and every call site is inert. The same work with no scope, in the same run, is the baseline;
// the profiler recording (debug mode on) is shown for comparison. Prints ns per scope at the end.

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <string>

#include <qvlib/lib.h>
#include <qvlib/profile.h>

namespace
{
    int g_Sink = 0;

    __attribute__((noinline)) void Work()
    {
        benchmark::DoNotOptimize(++g_Sink);
    }

    __attribute__((noinline)) void ScopedWork()
    {
        QV_PROFILE_SCOPE("Bench", "ScopedWork");
        benchmark::DoNotOptimize(++g_Sink);
    }

    __attribute__((noinline)) void CountedWork()
    {
        QV_PROFILE_COUNTER("BenchCounter", 1);
        benchmark::DoNotOptimize(++g_Sink);
    }

    __attribute__((noinline)) void RecordedWork()
    {
        QV_PROFILE_SCOPE("BenchOn", "RecordedWork");
        benchmark::DoNotOptimize(++g_Sink);
    }

    void BM_EmptyLoop(benchmark::State& state)
    {
        for (auto _ : state)
            Work();
    }

    void BM_ScopeDebugOff(benchmark::State& state)
    {
        for (auto _ : state)
            ScopedWork();
    }

    void BM_CounterDebugOff(benchmark::State& state)
    {
        for (auto _ : state)
            CountedWork();
    }

    void BM_ScopeDebugOn(benchmark::State& state)
    {
        qvLib::SetDebugMode(true);
        qvProfile::Initialize(256, 16384, 128);
        int64_t in_frame = 0;
        for (auto _ : state)
        {
            RecordedWork();
            // A frame every 16,000 samples keeps the sample array from running out.
            if (++in_frame == 16000)
            {
                state.PauseTiming();
                qvProfile::Release(qvProfile::Begin());
                in_frame = 0;
                state.ResumeTiming();
            }
        }
        qvProfile::Finalize();
        qvLib::SetDebugMode(false);
    }
}

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_ScopeDebugOff);
BENCHMARK(BM_CounterDebugOff);
BENCHMARK(BM_ScopeDebugOn);

namespace
{
    class TimeReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                    m_Nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
            ConsoleReporter::ReportRuns(runs);
        }

        std::map<std::string, double> m_Nanoseconds;
    };
}

int main(int argc, char** argv)
{
    // As the player runs: debug mode off before the profiler's initialisation, which then does
    // nothing.
    qvLib::SetDebugMode(false);
    qvProfile::Initialize(256, 16384, 128);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto empty = reporter.m_Nanoseconds.find("BM_EmptyLoop");
    if (empty != reporter.m_Nanoseconds.end())
    {
        printf("\n%-20s %10s %16s\n", "benchmark", "ns/call", "ns over empty");
        for (const char* name : { "BM_EmptyLoop", "BM_ScopeDebugOff", "BM_CounterDebugOff", "BM_ScopeDebugOn" })
        {
            auto it = reporter.m_Nanoseconds.find(name);
            if (it != reporter.m_Nanoseconds.end())
                printf("%-20s %10.2f %16.2f\n", name, it->second, it->second - empty->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
