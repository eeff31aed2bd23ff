// The SDL2 side of the window-layer benchmark, in a process of its own: the same three
// measurements on the same display, printed as "name value" lines for the benchmark to read.

#include <stdio.h>

#include <SDL2/SDL.h>
#include <GL/gl.h>

#include "bench_protocol.h"

using namespace qvGlfwBench;

namespace
{
    // SDL reads these attributes when a window and its context are created, so main sets them
    // after SDL_Init and before the first Open. Nothing resets them, so the later window gets the
    // same request.
    void SetAttributes()
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }

    // The window comes first because the context is made for it. SDL also makes the new context
    // current, so callers can issue GL calls as soon as this returns true.
    bool Open(SDL_Window** window, SDL_GLContext* context)
    {
        *window = SDL_CreateWindow("peer", 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (*window == nullptr)
            return false;
        *context = SDL_GL_CreateContext(*window);
        return *context != nullptr;
    }

    void Close(SDL_Window* window, SDL_GLContext context)
    {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
    }

    void DrainQueue()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
        }
    }
}

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SetAttributes();

    double open_total = 0.0;
    for (int i = 0; i < OPEN_ITERATIONS; ++i)
    {
        SDL_Window* window;
        SDL_GLContext context;
        // The timed span runs from window creation to the return of the first swap. Close and
        // DrainQueue come after the clock is read and are not counted.
        double start = NowSeconds();
        if (!Open(&window, &context))
        {
            fprintf(stderr, "open: %s\n", SDL_GetError());
            return 1;
        }
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        open_total += NowSeconds() - start;
        Close(window, context);
        // Throws away events left by the closed window, so the next iteration does not start with
        // a backlog.
        DrainQueue();
    }
    printf("open_ms %f\n", open_total * 1000.0 / OPEN_ITERATIONS);

    SDL_Window* window;
    SDL_GLContext context;
    if (!Open(&window, &context))
        return 1;
    Display* injector = XOpenDisplay(nullptr);
    if (injector == nullptr)
        return 1;
    SDL_SetWindowInputFocus(window);
    MovePointer(injector, 10, 10);
    // 100 rounds of 5 ms give focus and pointer events at least half a second to arrive and be
    // discarded before timing starts.
    for (int i = 0; i < 100; ++i)
    {
        DrainQueue();
        SDL_Delay(5);
    }

    double drain_total = 0.0;
    for (int i = 0; i < DRAIN_ITERATIONS; ++i)
    {
        // The storm is sent before the clock starts, so the figure covers receiving the events,
        // not sending them.
        SendKeyStorm(injector);
        bool done = false;
        double start = NowSeconds();
        while (!done)
        {
            SDL_PumpEvents();
            SDL_Event event;
            // The z key press marks the end of the storm. Once done is set it stays set while the
            // inner loop empties the rest of the queue.
            while (SDL_PollEvent(&event))
                done = done || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_z);
            // Checked after each pass, so a lost key event ends the run after 30 seconds instead
            // of spinning forever.
            if (NowSeconds() - start > 30.0)
            {
                fprintf(stderr, "drain: the last key event never arrived\n");
                return 1;
            }
        }
        drain_total += NowSeconds() - start;
    }
    printf("drain_us %f\n", drain_total * 1e6 / DRAIN_ITERATIONS);

    // Interval 0 asks for swaps that do not wait for the display refresh, which would otherwise
    // cap the rate.
    SDL_GL_SetSwapInterval(0);
    double start = NowSeconds();
    for (int i = 0; i < FRAME_COUNT; ++i)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        DrainQueue();
    }
    printf("fps %f\n", FRAME_COUNT / (NowSeconds() - start));

    XCloseDisplay(injector);
    Close(window, context);
    SDL_Quit();
    return 0;
}
