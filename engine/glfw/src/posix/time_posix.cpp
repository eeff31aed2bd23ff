// The layer's timer: seconds since glfwInit on the monotonic clock, which wall-clock changes do not
// move. The engine keeps its own time; these are here for tools and tests.

#include "../internal.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace qvGlfw
{
    // Nanoseconds on the monotonic clock that count as time 0.
    static int64_t g_TimerBase;

    static int64_t NowNanoseconds()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    }

    void TimerInit()
    {
        g_TimerBase = NowNanoseconds();
    }
}

using namespace qvGlfw;

double glfwGetTime(void)
{
    return (double)(NowNanoseconds() - g_TimerBase) * 1e-9;
}

void glfwSetTime(double time)
{
    g_TimerBase = NowNanoseconds() - (int64_t)(time * 1e9);
}

void glfwSleep(double time)
{
    if (time == 0.0)
    {
        sched_yield();
        return;
    }
    if (time < 0.001)
        time = 0.001;
    // The longest sleep a 32-bit millisecond count can ask for.
    if (time > 2147483.647)
        time = 2147483.647;
    int64_t milliseconds = (int64_t)(time * 1000.0 + 0.5);
    struct timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = (long)(milliseconds % 1000) * 1000000;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}
