#ifndef GAMEOBJECT_BENCH_TIMING_H
#define GAMEOBJECT_BENCH_TIMING_H

// The timing helpers the game-object benchmarks share: each iteration times our side and its peer
// back to back, and the counters report medians over the iterations.

#include <algorithm>
#include <chrono>
#include <vector>

namespace gameobjectbench
{
    typedef std::chrono::steady_clock Clock;

    inline double Seconds(Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double>(b - a).count();
    }

    inline double Median(std::vector<double>& values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }
}

#endif
