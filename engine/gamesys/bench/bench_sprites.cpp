// The sprite benchmark. Frame rates over 5 seconds at 1280 x 720 under a private Xvfb (Mesa
// llvmpipe), vsync off, for N sprites:
//   - the player running the generated bench game: N one-sprite game objects (above the collection
//     limit, N / 2 objects of two sprites) that one script moves each frame with go.set_position and
//     go.set_rotation to ((7i + 50t) mod 1280, 13i mod 720), rotation t + i;
//   - the same game with the objects left still: the floor of the player's own work;
//   - Debian's love 11 re-adding a 16 x 16 gradient N times to a stream SpriteBatch from Lua each
//     frame by the same formula.
// Then, in this process, the player's steady frame headless (the null graphics adapter): the time
// of one frame of N still sprites and the heap calls it makes (none are expected).

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <engine/engine.h>
#include <qvtest/display.h>
#include <qvtest/heap_count.h>

#include "spawn_program.h"

namespace
{
    const int COUNTS[] = {1000, 10000, 30000, 50000};
    // One collection holds at most this many instances: larger counts use two sprites an object.
    const int MAX_OBJECTS = 32764;

    std::string g_Scratch;
    qvTest::TestDisplay* g_Display = 0;
    // Frame rates by run name and count, for the ratios printed at the end.
    std::map<std::string, std::map<int, double>> g_Fps;

    int Objects(int count)
    {
        return count <= MAX_OBJECTS ? count : count / 2;
    }

    // The number after "fps " in the file, or 0.
    double ReadFps(const std::string& path)
    {
        FILE* file = fopen(path.c_str(), "r");
        if (!file)
            return 0.0;
        char line[512];
        double fps = 0.0;
        while (fgets(line, sizeof(line), file))
        {
            const char* at = strstr(line, "fps ");
            if (at)
                fps = atof(at + 4);
        }
        fclose(file);
        return fps;
    }

    bool EnsureDisplay(benchmark::State& state)
    {
        if (g_Display)
            return true;
        g_Display = new qvTest::TestDisplay();
        if (!g_Display->Start())
        {
            state.SkipWithError(("no display: " + g_Display->Error()).c_str());
            return false;
        }
        return true;
    }

    double Now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
    }

    std::vector<std::string> PlayerArguments(int count, bool move)
    {
        return {QV_BENCH_PLAYER,
                "--config=bootstrap.main_collection=/main_" + std::to_string(count) + ".collectionc",
                "--config=bench.count=" + std::to_string(count),
                "--config=bench.objects=" + std::to_string(Objects(count)),
                std::string("--config=bench.move=") + (move ? "1" : "0"),
                "--config=project.log_dir=" + g_Scratch,
                QV_BENCH_SPRITE_PROJECT};
    }

    void RunFps(benchmark::State& state, const char* name, const std::vector<std::string>& argv, bool log_file)
    {
        if (!EnsureDisplay(state))
            return;
        std::string output = g_Scratch + "/stdout.txt";
        for (auto _ : state)
        {
            double start = Now();
            bool ok = SpawnProgram(argv, {"DISPLAY=" + g_Display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_Scratch},
                            output);
            state.SetIterationTime(Now() - start);
            double fps = ReadFps(log_file ? g_Scratch + "/log.txt" : output);
            if (!ok || fps <= 0.0)
            {
                state.SkipWithError(("no frame rate from " + argv[0]).c_str());
                return;
            }
            state.counters["fps"] = fps;
            g_Fps[name][(int)state.range(0)] = fps;
        }
    }

    void BM_PlayerSprites(benchmark::State& state)
    {
        RunFps(state, "player", PlayerArguments((int)state.range(0), true), true);
    }

    void BM_PlayerSpritesStill(benchmark::State& state)
    {
        RunFps(state, "still", PlayerArguments((int)state.range(0), false), true);
    }

    void BM_LoveSprites(benchmark::State& state)
    {
        RunFps(state, "love", {"love", QV_BENCH_LOVE_SPRITES, std::to_string(state.range(0))}, false);
    }

    struct SteadyFrame
    {
        double   m_Milliseconds;
        double   m_HeapCalls;
    };

    // The player in this process, headless: warm-up frames, then 200 steady frames timed and their
    // heap calls counted (the main thread's, where every frame runs).
    bool MeasureSteadyFrame(int count, SteadyFrame* out)
    {
        std::vector<std::string> args = PlayerArguments(count, false);
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(&s[0]);
        qvEngine::HEngine engine = qvEngine::EngineCreate((int)argv.size(), argv.data());
        if (!engine)
            return false;
        for (int i = 0; i < 30; ++i)
            qvEngine::EngineUpdate(engine);
        const int frames = 200;
        qvTest::HeapCallScope heap;
        double start = Now();
        for (int i = 0; i < frames; ++i)
            qvEngine::EngineUpdate(engine);
        out->m_Milliseconds = (Now() - start) * 1000.0 / frames;
        out->m_HeapCalls = (double)heap.Calls() / frames;
        qvEngine::EngineDestroy(engine);
        return true;
    }

    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }
}

int main(int argc, char** argv)
{
    char dir[] = "/tmp/qv_sprite_bench_XXXXXX";
    g_Scratch = mkdtemp(dir);
    for (int count : COUNTS)
    {
        benchmark::RegisterBenchmark("BM_LoveSprites", BM_LoveSprites)->Arg(count)->Iterations(1)->UseManualTime();
        benchmark::RegisterBenchmark("BM_PlayerSprites", BM_PlayerSprites)->Arg(count)->Iterations(1)->UseManualTime();
        benchmark::RegisterBenchmark("BM_PlayerSpritesStill", BM_PlayerSpritesStill)
            ->Arg(count)
            ->Iterations(1)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // The steady frame runs in this process, headless (no display: the null graphics adapter),
    // once the child runs are done; it reports with printf, as the engine owns the process then.
    unsetenv("DISPLAY");
    qvEngine::AppCreate(0);
    std::map<int, SteadyFrame> steady;
    for (int count : COUNTS)
    {
        SteadyFrame frame = {0.0, 0.0};
        if (MeasureSteadyFrame(count, &frame))
            steady[count] = frame;
    }
    qvEngine::AppDestroy(0);

    for (int count : COUNTS)
    {
        double player = g_Fps["player"][count];
        double still = g_Fps["still"][count];
        double love = g_Fps["love"][count];
        printf("%6d sprites: player %.1f fps, still %.1f fps, love %.1f fps", count, player, still, love);
        if (player > 0 && love > 0)
            printf("; player / love %.2fx", player / love);
        if (player > 0 && still > 0)
            printf("; moving / still %.2fx", player / still);
        printf("\n");
        if (steady.count(count))
            printf("%6d sprites: headless steady frame %.3f ms, %.1f heap calls a frame\n", count,
                   steady[count].m_Milliseconds, steady[count].m_HeapCalls);
    }
    delete g_Display;
    nftw(g_Scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
