#ifndef QV_GLFW_BENCH_PROTOCOL_H
#define QV_GLFW_BENCH_PROTOCOL_H

// What the window-layer benchmark and its SDL2 peer both do, so the two measure the same work on
// the same X server: the sizes and counts, the XTest key storm and the clock.

#include <time.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qvGlfwBench
{
    static const int WINDOW_WIDTH     = 640;
    static const int WINDOW_HEIGHT    = 480;
    static const int OPEN_ITERATIONS  = 20;
    // Key events per drain: press and release of one key, alternating.
    static const int DRAIN_EVENTS     = 10000;
    static const int DRAIN_ITERATIONS = 5;
    static const int FRAME_COUNT      = 3000;

    inline double NowSeconds()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
    }

    // Queues the events in the server (and from there to the focused window's client) before the
    // drain's clock starts: presses and releases of A, then a press of Z that ends the drain. (The
    // burst shares one timestamp, which SDL2 takes for auto-repeat and half of which it drops, so
    // the drain ends on the sentinel rather than on a count.)
    inline void SendKeyStorm(Display* display)
    {
        KeyCode code = XKeysymToKeycode(display, XK_a);
        for (int i = 0; i < DRAIN_EVENTS; ++i)
            XTestFakeKeyEvent(display, code, (i & 1) == 0 ? True : False, CurrentTime);
        KeyCode sentinel = XKeysymToKeycode(display, XK_z);
        XTestFakeKeyEvent(display, sentinel, True, CurrentTime);
        XTestFakeKeyEvent(display, sentinel, False, CurrentTime);
        XSync(display, False);
    }

    inline void MovePointer(Display* display, int x, int y)
    {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XSync(display, False);
    }
}

#endif
