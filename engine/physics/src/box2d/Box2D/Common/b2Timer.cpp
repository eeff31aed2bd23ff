#include <Box2D/Common/b2Timer.h>

#include <qvlib/profile.h>

namespace
{
    // Milliseconds per clock tick, process-wide; the first timer made while it is 0 sets it. A
    // clock without a positive rate leaves its rate here, and the timings read 0 or less.
    float64 s_invFrequency = 0.0;
}

b2Timer::b2Timer()
{
    if (s_invFrequency == 0.0)
    {
        float64 frequency = (float64)qvProfile::GetTicksPerSecond();
        s_invFrequency = frequency > 0.0 ? 1000.0 / frequency : frequency;
    }
    m_start = (float64)qvProfile::GetNow();
}

void b2Timer::Reset()
{
    m_start = (float64)qvProfile::GetNow();
}

float32 b2Timer::GetMilliseconds() const
{
    float64 now = (float64)qvProfile::GetNow();
    return (float32)((now - m_start) * s_invFrequency);
}
