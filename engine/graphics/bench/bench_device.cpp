// The graphics device against plain GL in the same program, under one private Xvfb (Mesa llvmpipe):
// - instructions per call, counted by callgrind in a child run of this program under valgrind: a
//   front-end call against the same adapter function called directly (the difference is the front
//   end's one indirect jump), and front-end operations against the GL calls they make;
// - frames per second of Clear + Flip at 1280 x 720 against glClear + glXSwapBuffers.
// The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glx.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QV_HAVE_CALLGRIND 1
#endif

#include <glfw/glfw.h>
#include <graphics/graphics.h>
#include <qvtest/display.h>

#include "opengl/opengl_private.h"

using namespace qvGraphics;

namespace
{
    const uint32_t FRAME_WIDTH = 1280;
    const uint32_t FRAME_HEIGHT = 720;
    const uint32_t COUNTED_CALLS = 100000;
    const char* const CHILD_FLAG = "--count-instructions";

    HContext g_Context = 0;
    double   g_FrontEndFps = 0.0;
    double   g_RawFps = 0.0;

    double NowSeconds()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
    }

    bool OpenDevice(uint32_t width, uint32_t height)
    {
        if (!Initialize())
            return false;
        ContextParams context_params;
        g_Context = NewContext(&context_params);
        if (g_Context == 0)
            return false;
        WindowParams window_params;
        window_params.m_Width = width;
        window_params.m_Height = height;
        window_params.m_Samples = 0;
        window_params.m_Title = "graphics bench";
        window_params.m_BackgroundColor = 0;
        if (OpenWindow(g_Context, &window_params) != OPEN_WINDOW_OK)
            return false;
        SetSwapInterval(g_Context, 0);
        return true;
    }

    void CloseDevice()
    {
        CloseWindow(g_Context);
        DeleteContext(g_Context);
        Finalize();
    }

    // What the adapter's Clear calls, straight.
    void RawClear(GLbitfield buffers)
    {
        glClearColor(32 / 255.0f, 64 / 255.0f, 96 / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(buffers);
    }

    void BM_ClearFlip(benchmark::State& state)
    {
        uint64_t frames = 0;
        double start = NowSeconds();
        for (auto _ : state)
        {
            Clear(g_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT, 32, 64, 96, 255, 1.0f, 0);
            Flip(g_Context);
            ++frames;
        }
        g_FrontEndFps = (double)frames / (NowSeconds() - start);
        state.counters["fps"] = g_FrontEndFps;
    }

    void BM_RawClearSwap(benchmark::State& state)
    {
        Display* display = glXGetCurrentDisplay();
        GLXDrawable drawable = glXGetCurrentDrawable();
        uint64_t frames = 0;
        double start = NowSeconds();
        for (auto _ : state)
        {
            RawClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glXSwapBuffers(display, drawable);
            ++frames;
        }
        g_RawFps = (double)frames / (NowSeconds() - start);
        state.counters["fps"] = g_RawFps;
    }

    // The same raw clear with the window layer's swap, which also polls window events: splits the
    // device's cost from the window layer's.
    double g_WindowLayerFps = 0.0;
    void BM_RawClearWindowLayerSwap(benchmark::State& state)
    {
        uint64_t frames = 0;
        double start = NowSeconds();
        for (auto _ : state)
        {
            RawClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glfwSwapBuffers();
            ++frames;
        }
        g_WindowLayerFps = (double)frames / (NowSeconds() - start);
        state.counters["fps"] = g_WindowLayerFps;
    }

    BENCHMARK(BM_ClearFlip)->MinTime(2.0)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_RawClearSwap)->MinTime(2.0)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_RawClearWindowLayerSwap)->MinTime(2.0)->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_CALLGRIND
    // One counted stretch: COUNTED_CALLS runs of body, then a dump named after the stretch.
    template <typename F>
    void Count(const char* name, F body)
    {
        body();
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        for (uint32_t i = 0; i < COUNTED_CALLS; ++i)
            body();
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT(name);
    }

    volatile uint32_t g_Sink;

    // The child, run under callgrind with instrumentation off until each counted stretch.
    int CountInstructions()
    {
        if (!OpenDevice(16, 16))
            return 1;
        HContext context = g_Context;
        Count("front_end_get_width", [context] { g_Sink = GetWidth(context); });
        Count("adapter_get_width", [context] { g_Sink = OpenGLGetWidth(context); });
        Count("front_end_clear", [context] { Clear(context, 0, 32, 64, 96, 255, 1.0f, 0); });
        Count("raw_clear", [] { RawClear(0); });
        CloseDevice();
        return 0;
    }
#endif

    // Runs this program under callgrind and reads the instructions of each counted stretch.
    std::map<std::string, double> CountInChild(const char* self)
    {
        std::map<std::string, double> per_call;
        if (system("command -v valgrind >/dev/null 2>&1") != 0)
            return per_call;
        char directory[] = "/tmp/qv_graphics_bench_XXXXXX";
        if (mkdtemp(directory) == 0)
            return per_call;
        std::string out = std::string(directory) + "/callgrind.out";
        std::string command = "valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=" + out + " " + self +
                              " " + CHILD_FLAG + " >/dev/null 2>&1";
        int status = system(command.c_str());
        if (status != 0)
        {
            fprintf(stderr, "callgrind child failed (%d)\n", status);
            return per_call;
        }
        // One file per dump: "<out>.<n>", each naming its trigger and the instructions it counted.
        for (int part = 1; part < 64; ++part)
        {
            std::ifstream file(out + "." + std::to_string(part));
            if (!file)
                break;
            std::string line;
            std::string trigger;
            double instructions = -1;
            while (std::getline(file, line))
            {
                if (line.rfind("desc: Trigger: Client Request: ", 0) == 0)
                    trigger = line.substr(strlen("desc: Trigger: Client Request: "));
                else if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
                    instructions = atof(line.c_str() + line.find(' ') + 1);
            }
            if (!trigger.empty() && instructions >= 0)
                per_call[trigger] = instructions / COUNTED_CALLS;
        }
        std::string cleanup = std::string("rm -rf ") + directory;
        if (system(cleanup.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", directory);
        return per_call;
    }

    void PrintRow(const char* what, const char* unit, double ours, double peer, bool lower_is_better)
    {
        if (ours <= 0 || peer <= 0)
        {
            printf("%-40s %10s %10s %-6s  -\n", what, "-", "-", unit);
            return;
        }
        double ratio = lower_is_better ? ours / peer : peer / ours;
        printf("%-40s %10.1f %10.1f %-6s  %.3f\n", what, ours, peer, unit, ratio);
    }
}

int main(int argc, char** argv)
{
#ifdef QV_HAVE_CALLGRIND
    if (argc > 1 && strcmp(argv[1], CHILD_FLAG) == 0)
        return CountInstructions();
#endif

    qvTest::TestDisplay display;
    qvTest::TestDisplayParams display_params;
    display_params.m_Width = FRAME_WIDTH;
    display_params.m_Height = FRAME_HEIGHT;
    if (!display.Start(display_params))
    {
        fprintf(stderr, "no display: %s\n", display.Error().c_str());
        return 1;
    }
    if (!OpenDevice(FRAME_WIDTH, FRAME_HEIGHT))
    {
        fprintf(stderr, "could not open the OpenGL device\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CloseDevice();

    std::map<std::string, double> instructions = CountInChild(argv[0]);
    printf("\n%-40s %10s %10s %-6s  %s\n", "", "device", "peer", "", "ratio (device cost / peer cost)");
    PrintRow("GetWidth vs adapter function", "instr", instructions["front_end_get_width"],
             instructions["adapter_get_width"], true);
    PrintRow("Clear (no buffers) vs 4 GL calls", "instr", instructions["front_end_clear"], instructions["raw_clear"],
             true);
    PrintRow("Clear + Flip vs glClear + glXSwapBuffers", "fps", g_FrontEndFps, g_RawFps, false);
    PrintRow("Clear + Flip vs glClear + glfwSwapBuffers", "fps", g_FrontEndFps, g_WindowLayerFps, false);
    if (instructions.empty())
        printf("(instruction counts need valgrind)\n");
    return 0;
}
