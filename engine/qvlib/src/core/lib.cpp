/*
 * Keeps a process-wide debug flag, on by default, and tests feature masks against FEATURE_MASK.
 */
#include <qvlib/lib.h>

namespace qvLib
{
    static bool g_DebugMode = true;

    bool IsDebugMode()
    {
        return g_DebugMode;
    }

    void SetDebugMode(bool debug_mode)
    {
        g_DebugMode = debug_mode;
    }

    bool FeaturesSupported(uint32_t mask)
    {
        return (mask & ~FEATURE_MASK) == 0;
    }
}
