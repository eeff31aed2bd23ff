#ifndef QVLIB_TIME_H
#define QVLIB_TIME_H

#include <stdint.h>

namespace qvTime
{
    // Wall-clock microseconds since 1970-01-01 00:00 UTC.
    uint64_t GetTime();
    // Sleeps microseconds / 1000 milliseconds; below one millisecond it only yields.
    void Sleep(uint32_t microseconds);
}

#endif
