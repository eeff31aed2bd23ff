#include "list/radix_sort.h"

#include <string.h>

namespace qvRender
{
    // The render list sorts every draw, so the sort must not allocate and should beat a
    // comparison sort on tens of thousands of keys: a byte-wise LSD radix sort is stable by
    // construction and touches each pair once per byte that actually differs between keys.
    SortPair* RadixSortPairs(SortPair* pairs, SortPair* scratch, uint32_t count, uint32_t key_bytes)
    {
        if (count < 2)
            return pairs;

        // Keys in order already (a list submitted as it sorts, a scene whose order did not change)
        // are what a stable sort gives back: one look at each pair instead of a pass per byte.
        const uint64_t mask = key_bytes >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (key_bytes * 8)) - 1;
        uint32_t ordered = 1;
        while (ordered < count && (pairs[ordered - 1].m_Key & mask) <= (pairs[ordered].m_Key & mask))
            ++ordered;
        if (ordered == count)
            return pairs;

        uint32_t histogram[8][256];
        memset(histogram, 0, sizeof(uint32_t) * 256 * key_bytes);
        for (uint32_t i = 0; i < count; ++i)
        {
            uint64_t key = pairs[i].m_Key;
            for (uint32_t b = 0; b < key_bytes; ++b)
                ++histogram[b][(key >> (b * 8)) & 0xff];
        }

        SortPair* source = pairs;
        SortPair* target = scratch;
        const uint64_t first_key = pairs[0].m_Key;
        for (uint32_t b = 0; b < key_bytes; ++b)
        {
            const uint32_t shift = b * 8;
            uint32_t* bins = histogram[b];
            if (bins[(first_key >> shift) & 0xff] == count)
                continue;
            uint32_t offset = 0;
            for (uint32_t d = 0; d < 256; ++d)
            {
                uint32_t n = bins[d];
                bins[d] = offset;
                offset += n;
            }
            for (uint32_t i = 0; i < count; ++i)
                target[bins[(source[i].m_Key >> shift) & 0xff]++] = source[i];
            SortPair* swap = source;
            source = target;
            target = swap;
        }
        return source;
    }
}
