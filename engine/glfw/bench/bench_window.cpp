// The window layer against SDL2 under the same private Xvfb: opening a window with a 3.3 core
// context up to its first swap, draining 10,000 queued XTest key events, and empty frames per
// second with swap interval 0. SDL2 runs in a process of its own (glfw_sdl_peer) on the same
// display, in the same run; the table at the end gives the ratios.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include <GL/gl.h>

#include <glfw/glfw.h>
#include <qvtest/display.h>

#include "bench_protocol.h"

using namespace qvGlfwBench;

namespace
{
    // The benchmarks hand their results to main through these globals, since the library's own
    // report cannot be set beside the peer's figures. They start at zero, and a benchmark that is
    // filtered out or fails to open its window leaves its figure there, which PrintRatio shows as
    // a missing ratio.
    double g_OpenMs;
    double g_DrainUs;
    double g_Fps;
    // Written by the key callback and reset by the drain loop before each pass.
    int    g_KeyEvents;
    bool   g_SentinelSeen;

    void CountKey(int32_t key, int32_t action)
    {
        ++g_KeyEvents;
        // Once seen, the sentinel stays seen: the release of Z may arrive in the same poll and
        // must not undo it.
        g_SentinelSeen = g_SentinelSeen || (key == 'Z' && action == GLFW_PRESS);
    }
    void IgnoreChar(int32_t, int32_t) {}

    // The hints shape the next open, so they are given before each one. The numbers after the size
    // are the bits of red, green, blue, alpha, depth and stencil.
    bool OpenWindow()
    {
        glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_FORWARD_COMPAT, 1);
        glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        return glfwOpenWindow(WINDOW_WIDTH, WINDOW_HEIGHT, 8, 8, 8, 8, 32, 8, GLFW_WINDOW) == 1;
    }

    void BM_OpenToFirstSwap(benchmark::State& state)
    {
        double total = 0.0;
        for (auto _ : state)
        {
            double start = NowSeconds();
            if (!OpenWindow())
            {
                state.SkipWithError("open failed");
                return;
            }
            glClear(GL_COLOR_BUFFER_BIT);
            glfwSwapBuffers();
            double elapsed = NowSeconds() - start;
            // The time is reported by hand so that closing the window, which follows, stays out of
            // it.
            state.SetIterationTime(elapsed);
            total += elapsed;
            glfwCloseWindow();
        }
        // The mean in milliseconds: 0.5 s over 20 opens gives 25.
        g_OpenMs = total * 1000.0 / (double)state.iterations();
    }

    void BM_DrainKeyEvents(benchmark::State& state)
    {
        // A second connection of its own, so that the keys reach the window through the server as
        // real input would.
        Display* injector = XOpenDisplay(nullptr);
        if (injector == nullptr || !OpenWindow())
        {
            state.SkipWithError("no window");
            return;
        }
        // As the device layer does: keys polled, characters through the callback.
        glfwSetKeyCallback(CountKey);
        glfwSetCharCallback(IgnoreChar);
        MovePointer(injector, 10, 10);
        // Up to about half a second of polling (100 x 5 ms) lets the window be mapped and the
        // pointer's move be handled before the first storm.
        for (int i = 0; i < 100; ++i)
        {
            glfwPollEvents();
            usleep(5000);
        }

        double total = 0.0;
        for (auto _ : state)
        {
            // Sent before the clock starts, so that the drain is timed and not the injection.
            SendKeyStorm(injector);
            g_KeyEvents = 0;
            g_SentinelSeen = false;
            double start = NowSeconds();
            while (!g_SentinelSeen)
            {
                glfwPollEvents();
                // Without this limit a lost sentinel would keep the loop spinning for ever.
                if (NowSeconds() - start > 30.0)
                {
                    state.SkipWithError("key events missing");
                    break;
                }
            }
            double elapsed = NowSeconds() - start;
            state.SetIterationTime(elapsed);
            total += elapsed;
            // Every A event and the sentinel's press (its release may come in the same poll).
            if (g_KeyEvents < DRAIN_EVENTS + 1)
                state.SkipWithError("key events lost");
        }
        // Microseconds for a whole drain, not for one event.
        g_DrainUs = total * 1e6 / (double)state.iterations();
        glfwCloseWindow();
        XCloseDisplay(injector);
    }

    void BM_EmptyFrames(benchmark::State& state)
    {
        if (!OpenWindow())
        {
            state.SkipWithError("no window");
            return;
        }
        // Comes after the open because it acts on the current context. An interval of 0 keeps the
        // swap from waiting for the display's refresh.
        glfwSwapInterval(0);
        for (auto _ : state)
        {
            double start = NowSeconds();
            // The frames are counted here rather than by the library, which runs this benchmark
            // for one iteration: 3000 frames in 1.5 s give 2000 fps.
            for (int i = 0; i < FRAME_COUNT; ++i)
            {
                glClear(GL_COLOR_BUFFER_BIT);
                glfwSwapBuffers();
            }
            g_Fps = FRAME_COUNT / (NowSeconds() - start);
        }
        state.counters["fps"] = g_Fps;
        glfwCloseWindow();
    }

    // The peer's "name value" lines; empty when it could not run.
    std::map<std::string, double> RunPeer()
    {
        std::map<std::string, double> values;
        FILE* pipe = popen(QV_GLFW_SDL_PEER, "r");
        if (pipe == nullptr)
            return values;
        char name[64];
        double value;
        // The width 63 leaves room for the terminating zero in name. Reading stops at the end of
        // the output or at the first line that does not fit the form.
        while (fscanf(pipe, "%63s %lf", name, &value) == 2)
            values[name] = value;
        // Figures from a peer that failed are dropped even when some were read, so no ratio rests
        // on a partial run.
        if (pclose(pipe) != 0)
            values.clear();
        return values;
    }

    void PrintRatio(const char* what, const char* unit, double ours, double peer, bool lower_is_better)
    {
        if (ours <= 0.0 || peer <= 0.0)
        {
            printf("%-34s %12.1f %12s %s\n", what, ours, "-", unit);
            return;
        }
        // Arranged so that above 1 means faster here in both directions: 20 ms against 30 gives
        // 1.50x, and so does 3000 fps against 2000.
        double advantage = lower_is_better ? peer / ours : ours / peer;
        printf("%-34s %12.1f %12.1f %-4s  %.2fx\n", what, ours, peer, unit, advantage);
    }
}

// Fixed counts instead of the library's own choice keep the work equal to what the protocol header
// lays down.
BENCHMARK(BM_OpenToFirstSwap)->Iterations(OPEN_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainKeyEvents)->Iterations(DRAIN_ITERATIONS)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Lives until main returns, since the peer and the window layer both draw on it.
    qvTest::TestDisplay display;
    if (!display.Start())
    {
        fprintf(stderr, "no display: %s\n", display.Error().c_str());
        return 1;
    }
    // The peer finishes before the window layer starts, so the two do not compete for the server
    // or the processor.
    std::map<std::string, double> peer = RunPeer();
    if (peer.empty())
        fprintf(stderr, "the SDL2 peer did not run; no ratios\n");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (glfwInit() != 1)
    {
        fprintf(stderr, "glfwInit failed\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    glfwTerminate();

    printf("\n%-34s %12s %12s %-4s  %s\n", "", "window layer", "SDL2", "", "advantage (>1: ours faster)");
    // A name the peer did not print is created as 0 by the map's operator[], which prints as a
    // dash and not as a ratio.
    PrintRatio("open to first swap (3.3 core)", "ms", g_OpenMs, peer["open_ms"], true);
    PrintRatio("drain 10,000 XTest key events", "us", g_DrainUs, peer["drain_us"], true);
    PrintRatio("empty frames, swap interval 0", "fps", g_Fps, peer["fps"], false);
    return 0;
}
