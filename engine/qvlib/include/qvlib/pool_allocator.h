#ifndef QVLIB_POOL_ALLOCATOR_H
#define QVLIB_POOL_ALLOCATOR_H

#include <stdint.h>

// A bump allocator over pages of a size fixed at creation, for data that lives as long as its
// owner. Allocations are packed without padding (callers that need alignment request sizes that
// keep it); pointers stay valid until the allocator is deleted. No lock: callers serialise access.
namespace qvPoolAllocator
{
    typedef struct Pool* HPool;

    HPool New(uint32_t page_size);
    void Delete(HPool pool);

    // size bytes from the newest page, starting a new page when it has too little room. Asserts
    // "size <= pool->m_PageSize".
    void* Alloc(HPool pool, uint32_t size);
    // A copy of text with its NUL (strlen + 1 bytes, the same assertion).
    char* Duplicate(HPool pool, const char* text);

    // Pages the allocator holds and bytes used in its newest page, for tests and statistics.
    uint32_t GetPageCount(HPool pool);
    uint32_t GetHeadPageUsed(HPool pool);
}

#endif
