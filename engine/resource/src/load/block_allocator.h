#ifndef RESOURCE_LOAD_BLOCK_ALLOCATOR_H
#define RESOURCE_LOAD_BLOCK_ALLOCATOR_H

#include <stdint.h>

// The preloader's store for copies of loaded bytes while a resource waits for its dependencies:
// a few 16 KiB blocks instead of many small heap allocations. The first block lives inside the
// allocator, so a preloader whose waiting copies fit it allocates nothing for them. Used by the
// main thread only; no lock.

namespace qvResource
{
    static const uint32_t MAX_BLOCK_COUNT = 8;
    static const uint32_t BLOCK_SIZE = 16 * 1024;
    // The header value of an allocation that did not fit a block and came from the heap.
    static const uint16_t HEAP_BLOCK_INDEX = MAX_BLOCK_COUNT;

    struct BlockData
    {
        uint32_t m_AllocationCount;
        // [0, m_LowWaterMark) and [m_HighWaterMark, BLOCK_SIZE) are free; allocations lie between.
        uint32_t m_LowWaterMark;
        uint32_t m_HighWaterMark;
    };

    struct BlockAllocator
    {
        BlockData m_BlockDatas[MAX_BLOCK_COUNT];
        // Block 0 points at m_FirstBlock; blocks 1-7 are heap blocks made on demand, null when
        // absent.
        uint8_t*  m_Blocks[MAX_BLOCK_COUNT];
        uint8_t   m_FirstBlock[BLOCK_SIZE];
    };
    typedef BlockAllocator* HBlockAllocator;

    HBlockAllocator NewBlockAllocator();
    // Every allocation must have been freed; null is allowed.
    void DeleteBlockAllocator(HBlockAllocator allocator);
    // Never fails: up to 8,190 bytes come from a block when one has room, the rest from the heap.
    // The result is 2-byte aligned (a 2-byte header precedes it).
    void* Allocate(HBlockAllocator allocator, uint32_t size);
    // size must be the one given to Allocate.
    void Free(HBlockAllocator allocator, void* pointer, uint32_t size);
}

#endif
