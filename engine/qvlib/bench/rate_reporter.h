#ifndef QVLIB_BENCH_RATE_REPORTER_H
#define QVLIB_BENCH_RATE_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// The console output as usual, plus the bytes and items per second of every run, so a benchmark
// program can print its ratio against a peer measured in the same run.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            // Single runs, and the medians of repeated ones ("<name>_median").
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")
                continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                m_Rates[run.benchmark_name()] = it->second.value;
            it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_ItemRates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Bytes per second of the named run, or 0 when it did not run.
    double Rate(const std::string& name) const
    {
        auto it = m_Rates.find(name);
        return it == m_Rates.end() ? 0.0 : it->second;
    }

    // Items per second of the named run (SetItemsProcessed), or 0 when it did not run.
    double ItemRate(const std::string& name) const
    {
        auto it = m_ItemRates.find(name);
        return it == m_ItemRates.end() ? 0.0 : it->second;
    }

    // The median rate of the repeated runs whose name starts with prefix (a run's name carries
    // its options, "/min_time:1.000/real_time"), items per second when items is set, else bytes;
    // 0 when there is none.
    double MedianRate(const std::string& prefix, bool items) const
    {
        for (const auto& entry : items ? m_ItemRates : m_Rates)
        {
            const std::string& name = entry.first;
            if (name.rfind(prefix, 0) == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, "_median") == 0)
                return entry.second;
        }
        return 0.0;
    }

    std::map<std::string, double> m_Rates;
    std::map<std::string, double> m_ItemRates;
};

// Runs every selected benchmark through the reporter; false when the arguments were not understood.
inline bool RunBenchmarks(int* argc, char** argv, RateReporter* reporter)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    return true;
}

// As RunBenchmarks, with the repetitions of every benchmark shuffled together, so a busy moment of
// a shared machine does not fall on one side of a comparison only.
inline bool RunInterleavedBenchmarks(int argc, char** argv, RateReporter* reporter)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = (int)args.size();
    return RunBenchmarks(&count, args.data(), reporter);
}

#endif
