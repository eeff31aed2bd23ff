#ifndef QVLIB_EASING_TABLE_H
#define QVLIB_EASING_TABLE_H

#include <stdint.h>

namespace qvEasing
{
    static const uint32_t TABLE_ROWS = 41;
    static const uint32_t TABLE_SAMPLES = 64;
    // One spare 1 after the last sample; it is never read.
    static const uint32_t TABLE_ROW_SIZE = TABLE_SAMPLES + 1;

    // Row r holds the built-in curve of type r at t = i / 63 (easing_table.cpp, generated).
    extern const float g_EasingTable[TABLE_ROWS][TABLE_ROW_SIZE];
}

#endif
