#ifndef QVLIB_STRING_POOL_H
#define QVLIB_STRING_POOL_H

#include <stdint.h>

// Interned strings that live as long as their pool. Strings are keyed by a hash the caller
// supplies and never compared: two texts with the same hash share the first one's copy. Pointers
// stay valid until the pool is deleted; nothing is moved or freed piece by piece. No lock: callers
// serialise access.
namespace qvStringPool
{
    typedef struct Pool* HPool;

    // Data bytes per page; a pooled string holds at most PAGE_SIZE - 1 characters.
    static const uint32_t PAGE_SIZE = 4096;

    HPool New();
    void Delete(HPool pool);

    // The pooled, NUL-terminated copy of length bytes of text stored under hash; an empty text
    // gives a static empty string and stores nothing. Asserts "n <= PAGE_SIZE" for n = length + 1.
    const char* Add(HPool pool, const char* text, uint32_t length, uint32_t hash);

    // Pages the pool holds and bytes used in its newest page, for tests and statistics.
    uint32_t GetPageCount(HPool pool);
    uint32_t GetHeadPageUsed(HPool pool);
    // Capacity of the hash-to-string table.
    uint32_t GetTableCapacity(HPool pool);
}

#endif
