#ifndef RENDER_RADIX_SORT_H
#define RENDER_RADIX_SORT_H

#include <stdint.h>

namespace qvRender
{
    // A sort key with the render list index it belongs to.
    struct SortPair
    {
        uint64_t m_Key;
        uint32_t m_Index;
        uint32_t m_Unused;
    };

    // Stable ascending sort by key over the low key_bytes bytes (least significant digit first,
    // one byte per pass; a pass whose byte is the same in every key is skipped; keys in order
    // already are left as they are). scratch holds count pairs. Returns whichever of the two
    // arrays holds the result. Nothing is allocated.
    SortPair* RadixSortPairs(SortPair* pairs, SortPair* scratch, uint32_t count, uint32_t key_bytes);
}

#endif
