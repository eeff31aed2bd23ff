#ifndef PHYSICS_BENCH_PEER_REPORT_H
#define PHYSICS_BENCH_PEER_REPORT_H

// Nanoseconds per operation of every benchmark run, and the exchange with the peer's program: the
// peer prints "name ns" lines on its standard output, our program runs it first (same arguments,
// same run), then runs its own benchmarks and prints both with the ratio ours / peer.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace peerreport
{
    // Runs with 3 repetitions, medians reported.
    inline void Repeat(benchmark::internal::Benchmark* b)
    {
        b->Repetitions(3)->ReportAggregatesOnly(true);
    }

    // Keeps ns per item (from SetItemsProcessed) of each benchmark's median; prints nothing itself
    // unless it wraps the console.
    class NsReporter : public benchmark::ConsoleReporter
    {
    public:
        explicit NsReporter(bool console) : m_Console(console) {}

        bool ReportContext(const Context& context) override
        {
            return m_Console ? ConsoleReporter::ReportContext(context) : true;
        }

        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                auto it = run.counters.find("items_per_second");
                if (!median || it == run.counters.end() || it->second.value <= 0.0)
                    continue;
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty())
                    name += "/" + run.run_name.args;
                m_Ns[name] = 1e9 / it->second.value;
            }
            if (m_Console)
                ConsoleReporter::ReportRuns(runs);
        }

        void Finalize() override
        {
            if (m_Console)
                ConsoleReporter::Finalize();
        }

        bool m_Console;
        std::map<std::string, double> m_Ns;
    };

    // The peer's main: runs its benchmarks and prints "name ns" lines, then the "name value" lines
    // of extra figures (other units) when given.
    inline int PeerMain(int argc, char** argv, const std::map<std::string, double>* extra = 0)
    {
        benchmark::Initialize(&argc, argv);
        NsReporter reporter(false);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (const auto& entry : reporter.m_Ns)
            printf("%s %.3f\n", entry.first.c_str(), entry.second);
        if (extra)
            for (const auto& entry : *extra)
                printf("%s %.6f\n", entry.first.c_str(), entry.second);
        return 0;
    }

    // Runs the peer's program with our arguments and reads its figures; empty when it is missing
    // or fails.
    inline std::map<std::string, double> RunPeer(const char* path, int argc, char** argv)
    {
        std::map<std::string, double> ns;
        if (!path[0])
            return ns;
        int fds[2];
        if (pipe(fds) != 0)
            return ns;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        args.push_back((char*)path);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(0);
        pid_t pid;
        int spawned = posix_spawn(&pid, path, &actions, 0, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0)
        {
            close(fds[0]);
            return ns;
        }
        FILE* in = fdopen(fds[0], "r");
        char name[256];
        double value;
        while (fscanf(in, "%255s %lf", name, &value) == 2)
            ns[name] = value;
        fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ns.clear();
        return ns;
    }

    // The closing table: ours, the comparison (the peer or another baseline), and the ratio.
    inline void PrintRatio(const char* name, double ours, double other, const char* otherName)
    {
        if (ours <= 0.0)
            return;
        if (other <= 0.0)
            printf("%-28s %10.1f ns   %s: not measured\n", name, ours, otherName);
        else
            printf("%-28s %10.1f ns   %s %10.1f ns   ours/%s %.2f\n", name, ours, otherName, other, otherName,
                   ours / other);
    }
}

#endif
