// The sprite benchmark: frame rates at 1280 x 720 under one private Xvfb (Mesa llvmpipe), vsync
// off on both sides, of the scene make_sprite_game.py describes (N factory-spawned sprites around
// the centre) for N = 1,000, 10,000 and 50,000 and three kinds of motion: moved from Lua every
// frame with go.set_position and go.set_rotation ("lua"), moved by go.animate ("animate"), and
// still ("still"). The peer is Debian's love 11 drawing the same image at the same places (the
// same motion computed in Lua every frame), once through a sprite batch and once with one draw per
// sprite; the better of the two is the peer's rate. Neither side waits between frames: the player
// runs the game's vsync 0 and update_frequency 0, love its conf.lua's vsync 0 and a love.run
// without the usual 1 ms sleep; both sample the image with the same filter (FILTER). Every round
// runs every cell on both sides, one program after the other, so that the two meet the same
// moments of a shared machine; the ratio of a round is the player's rate over the peer's, and the
// table at the end gives the median rates and the smallest and median ratios of each cell, with
// the median page faults a frame of either side (the player's and those of love's better drawing),
// which tell whether a frame's memory is faulted in again every frame.
//
// Then, in this process, the player's steady frame headless (the null graphics adapter): the time
// of one frame of N still sprites and the heap calls it makes (none are expected).
//
// QV_SPRITE_BENCH_ROUNDS (5), QV_SPRITE_BENCH_COUNTS ("1000,10000,50000"), QV_SPRITE_BENCH_MODES
// ("lua,animate,still") and QV_SPRITE_BENCH_SECONDS (3, counted after a one-second warm-up)
// narrow or widen a run (five rounds of all nine cells take about ten minutes);
// QV_SPRITE_BENCH_PLAYER runs another build of the player on the same game.

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <engine/engine.h>
#include <qvtest/display.h>
#include <qvtest/heap_count.h>

#include "spawn_program.h"

namespace
{
    // One collection holds this many sprites at most; the game spawns the rest into a second.
    const int PER_COLLECTION = 25000;
    // The texture filter of both sides, minification and magnification.
    const char* const FILTER = "nearest";

    std::string g_Scratch;
    qvTest::TestDisplay* g_Display = 0;

    struct Cell
    {
        int                 m_Count;
        std::string         m_Mode;
        // One entry per round; 0 when a run gave no rate.
        std::vector<double> m_Player;
        std::vector<double> m_LoveBatch;
        std::vector<double> m_LoveEach;
        // The page faults a counted frame took, per round, for the player and love's better side.
        std::vector<double> m_PlayerFaults;
        std::vector<double> m_LoveFaults;
    };

    struct Run
    {
        double m_Fps;
        double m_Faults;
    };

    std::vector<std::string> Split(const std::string& text)
    {
        std::vector<std::string> parts;
        std::stringstream in(text);
        std::string part;
        while (std::getline(in, part, ','))
        {
            if (!part.empty())
                parts.push_back(part);
        }
        return parts;
    }

    std::string Setting(const char* name, const char* fallback)
    {
        const char* value = getenv(name);
        return value && value[0] ? value : fallback;
    }

    // The number after the last "<key> " in the file, or 0.
    double ReadNumber(const std::string& path, const char* key)
    {
        FILE* file = fopen(path.c_str(), "r");
        if (!file)
            return 0.0;
        char line[512];
        double number = 0.0;
        std::string prefix = std::string(key) + " ";
        while (fgets(line, sizeof(line), file))
        {
            const char* at = strstr(line, prefix.c_str());
            if (at)
                number = atof(at + prefix.size());
        }
        fclose(file);
        return number;
    }

    std::vector<std::string> PlayerArguments(int count, const std::string& mode, const std::string& seconds)
    {
        int per_world = count < PER_COLLECTION ? count : PER_COLLECTION;
        return {Setting("QV_SPRITE_BENCH_PLAYER", QV_BENCH_PLAYER),
                "--config=bench.count=" + std::to_string(count),
                "--config=bench.mode=" + mode,
                "--config=bench.seconds=" + seconds,
                // As a game of that many sprites sets it.
                "--config=sprite.max_count=" + std::to_string(per_world),
                std::string("--config=graphics.default_texture_min_filter=") + FILTER,
                std::string("--config=graphics.default_texture_mag_filter=") + FILTER,
                "--config=project.log_dir=" + g_Scratch,
                QV_BENCH_SPRITE_PROJECT};
    }

    // The rate and faults a frame one program reports: the player writes them to its log, love to
    // its output.
    Run RunProgram(const std::vector<std::string>& argv, bool log_file)
    {
        std::string output = g_Scratch + "/stdout.txt";
        std::string log = g_Scratch + "/log.txt";
        remove(log.c_str());
        remove(output.c_str());
        bool ok = SpawnProgram(argv, {"DISPLAY=" + g_Display->Name(), "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + g_Scratch},
                               output);
        const std::string& report = log_file ? log : output;
        Run run = {ReadNumber(report, "fps"), ReadNumber(report, "faults")};
        if (!ok)
            run.m_Fps = 0.0;
        return run;
    }

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        size_t n = values.size();
        return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    std::vector<Cell> g_Cells;

    void BM_SpriteRounds(benchmark::State& state)
    {
        if (!g_Display)
        {
            g_Display = new qvTest::TestDisplay();
            if (!g_Display->Start())
            {
                state.SkipWithError(("no display: " + g_Display->Error()).c_str());
                return;
            }
        }
        int rounds = atoi(Setting("QV_SPRITE_BENCH_ROUNDS", "5").c_str());
        std::string seconds = Setting("QV_SPRITE_BENCH_SECONDS", "3");
        for (auto _ : state)
        {
            for (int round = 0; round < rounds; ++round)
            {
                for (Cell& cell : g_Cells)
                {
                    std::string count = std::to_string(cell.m_Count);
                    Run player = RunProgram(PlayerArguments(cell.m_Count, cell.m_Mode, seconds), true);
                    Run batch =
                        RunProgram({"love", QV_BENCH_LOVE_SPRITES, count, cell.m_Mode, "batch", seconds, "1", FILTER}, false);
                    Run each =
                        RunProgram({"love", QV_BENCH_LOVE_SPRITES, count, cell.m_Mode, "each", seconds, "1", FILTER}, false);
                    cell.m_Player.push_back(player.m_Fps);
                    cell.m_LoveBatch.push_back(batch.m_Fps);
                    cell.m_LoveEach.push_back(each.m_Fps);
                    cell.m_PlayerFaults.push_back(player.m_Faults);
                    cell.m_LoveFaults.push_back(batch.m_Fps >= each.m_Fps ? batch.m_Faults : each.m_Faults);
                }
            }
        }
        for (const Cell& cell : g_Cells)
        {
            std::string name = cell.m_Mode + "_" + std::to_string(cell.m_Count);
            state.counters[name + "_fps"] = Median(cell.m_Player);
            std::vector<double> ratios;
            for (size_t i = 0; i < cell.m_Player.size(); ++i)
            {
                double peer = std::max(cell.m_LoveBatch[i], cell.m_LoveEach[i]);
                if (peer > 0)
                    ratios.push_back(cell.m_Player[i] / peer);
            }
            state.counters[name + "_ratio"] = Median(ratios);
        }
    }

    struct SteadyFrame
    {
        double m_Milliseconds;
        double m_HeapCalls;
    };

    // The player in this process, headless: warm-up frames (the sprites are spawned in the first),
    // then 200 steady frames timed and their heap calls counted (the main thread's, where every
    // frame runs).
    bool MeasureSteadyFrame(int count, SteadyFrame* out)
    {
        std::vector<std::string> args = PlayerArguments(count, "still", "1000");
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
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < frames; ++i)
            qvEngine::EngineUpdate(engine);
        clock_gettime(CLOCK_MONOTONIC, &end);
        out->m_Milliseconds = ((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) * 1e-6) / frames;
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
    std::vector<std::string> counts = Split(Setting("QV_SPRITE_BENCH_COUNTS", "1000,10000,50000"));
    std::vector<std::string> modes = Split(Setting("QV_SPRITE_BENCH_MODES", "lua,animate,still"));
    for (const std::string& count : counts)
    {
        for (const std::string& mode : modes)
        {
            Cell cell;
            cell.m_Count = atoi(count.c_str());
            cell.m_Mode = mode;
            g_Cells.push_back(cell);
        }
    }
    benchmark::RegisterBenchmark("BM_SpriteRounds", BM_SpriteRounds)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // The steady frame runs in this process, headless (no display: the null graphics adapter),
    // once the child runs are done; it reports with printf, as the engine owns the process then.
    unsetenv("DISPLAY");
    qvEngine::AppCreate(0);
    std::vector<SteadyFrame> steady(counts.size(), SteadyFrame{0.0, -1.0});
    for (size_t i = 0; i < counts.size(); ++i)
        MeasureSteadyFrame(atoi(counts[i].c_str()), &steady[i]);
    qvEngine::AppDestroy(0);

    printf("player: qvengine, vsync 0, update_frequency 0, no frame cap, %s texture filtering\n"
           "peer:   love 11 (batch: one SpriteBatch; each: love.graphics.draw per sprite), vsync 0, love.run "
           "without its sleep, no frame cap, %s texture filtering\n"
           "rounds: %d, interleaved; ratio = player fps / the better of love batch and love each, per round\n",
           FILTER, FILTER, g_Cells.empty() ? 0 : (int)g_Cells[0].m_Player.size());
    printf("%8s %8s %12s %12s %12s %10s %10s %14s %12s\n", "sprites", "motion", "player fps", "love batch", "love each",
           "min ratio", "median", "player faults", "love faults");
    for (const Cell& cell : g_Cells)
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < cell.m_Player.size(); ++i)
        {
            double peer = std::max(cell.m_LoveBatch[i], cell.m_LoveEach[i]);
            ratios.push_back(peer > 0 ? cell.m_Player[i] / peer : 0.0);
        }
        double smallest = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
        printf("%8d %8s %12.1f %12.1f %12.1f %9.2fx %9.2fx %14.1f %12.1f\n", cell.m_Count, cell.m_Mode.c_str(),
               Median(cell.m_Player), Median(cell.m_LoveBatch), Median(cell.m_LoveEach), smallest, Median(ratios),
               Median(cell.m_PlayerFaults), Median(cell.m_LoveFaults));
    }
    for (size_t i = 0; i < counts.size(); ++i)
    {
        if (steady[i].m_HeapCalls >= 0)
            printf("%8s sprites still, headless: steady frame %.3f ms, %.1f heap calls a frame\n", counts[i].c_str(),
                   steady[i].m_Milliseconds, steady[i].m_HeapCalls);
    }
    delete g_Display;
    nftw(g_Scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
