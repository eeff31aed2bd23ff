#ifndef B2_TIMER_H
#define B2_TIMER_H

#include <Box2D/Common/b2Settings.h>

// Milliseconds since construction or the last Reset, for the step's timings. It reads the base
// library's monotonic clock (the profiler's ticks), so a test that installs a clock there drives
// these timings too.
class b2Timer
{
public:
    b2Timer();

    void Reset();
    float32 GetMilliseconds() const;

private:
    // The clock reading at construction or at the last reset.
    float64 m_start;
};

#endif
