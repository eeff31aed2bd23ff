#include <stdint.h>
#include <time.h>

namespace qvProfile
{
    // Microseconds of the monotonic clock: the profiler's ticks at 1 MHz.
    uint64_t GetSystemTicks()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    }
}
