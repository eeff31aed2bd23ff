#ifndef QVLIB_LIB_H
#define QVLIB_LIB_H

#include <stdint.h>

// The base library's process-wide flags. Written only during start-up and by the crash handler.
namespace qvLib
{
    // Debug mode is on until the application switches it off at start-up; it gates log output
    // beyond the listeners, the reverse hash table, the profiler and development features.
    bool IsDebugMode();
    void SetDebugMode(bool debug_mode);

    static const uint32_t FEATURE_MASK = 0x1f;
    // True when every bit of mask lies within FEATURE_MASK.
    bool FeaturesSupported(uint32_t mask);
}

#endif
