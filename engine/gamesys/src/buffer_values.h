#ifndef GAMESYS_BUFFER_VALUES_H
#define GAMESYS_BUFFER_VALUES_H

// Numbers stored into integer buffer streams (by scripts, and by meshes transforming a stream in
// world space): truncated toward zero through a signed 32-bit or 64-bit integer and then cut to
// the stream's width. A value the integer cannot hold (or NaN) becomes the integer's most
// negative value, which is what the processor's own conversion gives; the C++ conversion would
// be undefined there.

#include <math.h>
#include <stdint.h>

namespace qvGameSystem
{
    inline int32_t TruncateToInt32(double value)
    {
        double t = trunc(value);
        if (!(t >= -2147483648.0 && t < 2147483648.0))
            return INT32_MIN;
        return (int32_t)t;
    }

    inline int64_t TruncateToInt64(double value)
    {
        double t = trunc(value);
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            return INT64_MIN;
        return (int64_t)t;
    }
}

#endif
