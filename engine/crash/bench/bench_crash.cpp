// Writing a crash report, fault to exit, in a child process: the crash handler against a child
// whose bare handler writes the same 51,152 bytes with one write(2) (the floor). Both include the
// spawn; the ratio is printed as a counter.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Times whole child processes, so a result covers the spawn, the fault, the report and the exit.
// Each benchmark hands its mode to Run, which starts one child per iteration through RunChild and
// waits for it. BM_FloorHandler has to run before BM_CrashHandler: it leaves its mean time in
// g_FloorSeconds, which the second divides into its own mean. Both share the data folder in
// g_Home.
extern char** environ;

namespace
{
    std::string g_Home;

    void RunChild(const char* mode)
    {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != 0; ++e)
        {
            // The inherited value is dropped so that the child sees a single XDG_DATA_HOME, the
            // one added below.
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
                env_strings.push_back(*e);
        }
        env_strings.push_back("XDG_DATA_HOME=" + g_Home);
        std::vector<char*> env;
        // Pointers are taken only once env_strings is complete, as a later push_back could move
        // the strings.
        for (std::string& s : env_strings)
            env.push_back(&s[0]);
        env.push_back(0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {QV_CRASH_CHILD, mode, 0};
        pid_t pid;
        int status;
        if (posix_spawn(&pid, QV_CRASH_CHILD, &actions, 0, (char* const*)argv, env.data()) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    double g_FloorSeconds = 0;

    void Run(benchmark::State& state, const char* mode)
    {
        if (g_Home.empty())
        {
            // mkdtemp replaces the X characters in place, so the template must be a writable
            // array.
            char dir[] = "/tmp/qv_crash_bench_XXXXXX";
            g_Home = mkdtemp(dir);
        }
        for (auto _ : state)
            RunChild(mode);
        double per_run = 0;
        (void)per_run;
    }

    void BM_FloorHandler(benchmark::State& state)
    {
        auto start = std::chrono::steady_clock::now();
        Run(state, "floor");
        g_FloorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         (double)state.iterations();
    }

    void BM_CrashHandler(benchmark::State& state)
    {
        auto start = std::chrono::steady_clock::now();
        Run(state, "segv");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         (double)state.iterations();
        // With the floor benchmark filtered out the divisor stays 0 and no ratio is reported.
        if (g_FloorSeconds > 0)
            state.counters["vs_floor"] = seconds / g_FloorSeconds;
    }
}

BENCHMARK(BM_FloorHandler)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CrashHandler)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_MAIN();
