/*
 * Reads wall-clock time in microseconds, which can jump when the system clock is set, and suspends
 * the calling thread.
 */
#include <qvlib/time.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace qvTime
{
    uint64_t GetTime()
    {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    }

    void Sleep(uint32_t microseconds)
    {
        // Whole milliseconds only: 2500 sleeps for 2 ms, and anything below 1000 just yields the
        // processor.
        uint32_t milliseconds = microseconds / 1000;
        if (milliseconds == 0)
        {
            sched_yield();
            return;
        }
        struct timespec duration;
        duration.tv_sec = milliseconds / 1000;
        duration.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
        // Resume after a signal with the time that was left.
        while (nanosleep(&duration, &duration) != 0)
        {
        }
    }
}
