#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

#include "block_allocator.h"

// Each allocation is n = size + 2 bytes rounded up to even, preceded by a 2-byte header naming
// its block (or HEAP_BLOCK_INDEX). A block hands out space from both ends of its used range: it
// grows upwards from the high mark and, once the start of the block has been freed, downwards
// from the low mark. An allocation freed in the middle of the range moves no mark; its space
// comes back when the block empties. The copies the preloader keeps live for the time a parent
// waits for its children, so blocks empty often and this simple scheme wastes little.

namespace qvResource
{
    static const uint32_t HEADER_SIZE = 2;
    // The largest n a block accepts: half a block, so two large copies still share one.
    static const uint32_t MAX_BLOCK_ALLOCATION = BLOCK_SIZE / 2;

    static inline uint32_t AllocationSize(uint32_t size)
    {
        return (size + HEADER_SIZE + 1) & ~1u;
    }

    static inline void* Place(uint8_t* at, uint16_t block_index)
    {
        memcpy(at, &block_index, sizeof(block_index));
        return at + HEADER_SIZE;
    }

    HBlockAllocator NewBlockAllocator()
    {
        BlockAllocator* allocator = (BlockAllocator*)malloc(sizeof(BlockAllocator));
        memset(allocator->m_BlockDatas, 0, sizeof(allocator->m_BlockDatas));
        memset(allocator->m_Blocks, 0, sizeof(allocator->m_Blocks));
        allocator->m_Blocks[0] = allocator->m_FirstBlock;
        return allocator;
    }

    void DeleteBlockAllocator(HBlockAllocator allocator)
    {
        if (allocator == 0)
            return;
        QV_ASSERT(allocator->m_BlockDatas[0].m_AllocationCount == 0);
        for (uint32_t i = 1; i < MAX_BLOCK_COUNT; ++i)
            QV_ASSERT(allocator->m_Blocks[i] == 0);
        free(allocator);
    }

    void* Allocate(HBlockAllocator allocator, uint32_t size)
    {
        uint32_t n = AllocationSize(size);
        if (n > MAX_BLOCK_ALLOCATION)
            return Place((uint8_t*)malloc((size_t)size + HEADER_SIZE), HEAP_BLOCK_INDEX);

        int32_t free_index = -1;
        for (uint32_t i = 0; i < MAX_BLOCK_COUNT; ++i)
        {
            uint8_t* block = allocator->m_Blocks[i];
            if (block == 0)
            {
                if (free_index < 0)
                    free_index = (int32_t)i;
                continue;
            }
            BlockData& data = allocator->m_BlockDatas[i];
            if (data.m_LowWaterMark >= n)
            {
                data.m_LowWaterMark -= n;
                ++data.m_AllocationCount;
                return Place(block + data.m_LowWaterMark, (uint16_t)i);
            }
            if (data.m_HighWaterMark + n <= BLOCK_SIZE)
            {
                uint8_t* at = block + data.m_HighWaterMark;
                data.m_HighWaterMark += n;
                ++data.m_AllocationCount;
                return Place(at, (uint16_t)i);
            }
        }

        if (free_index < 0)
            return Place((uint8_t*)malloc((size_t)size + HEADER_SIZE), HEAP_BLOCK_INDEX);
        uint8_t* block = (uint8_t*)malloc(BLOCK_SIZE);
        allocator->m_Blocks[free_index] = block;
        BlockData& data = allocator->m_BlockDatas[free_index];
        data.m_AllocationCount = 1;
        data.m_LowWaterMark = 0;
        data.m_HighWaterMark = n;
        return Place(block, (uint16_t)free_index);
    }

    void Free(HBlockAllocator allocator, void* pointer, uint32_t size)
    {
        uint8_t* at = (uint8_t*)pointer - HEADER_SIZE;
        uint16_t block_index;
        memcpy(&block_index, at, sizeof(block_index));
        if (block_index == HEAP_BLOCK_INDEX)
        {
            free(at);
            return;
        }
        QV_ASSERT(block_index < MAX_BLOCK_COUNT);
        uint8_t* block = allocator->m_Blocks[block_index];
        BlockData& data = allocator->m_BlockDatas[block_index];
        QV_ASSERT(block != 0);
        QV_ASSERT(data.m_AllocationCount > 0);
        if (--data.m_AllocationCount == 0)
        {
            if (block_index != 0)
            {
                free(block);
                allocator->m_Blocks[block_index] = 0;
            }
            data.m_LowWaterMark = 0;
            data.m_HighWaterMark = 0;
            return;
        }
        uint32_t n = AllocationSize(size);
        uint32_t offset = (uint32_t)(at - block);
        if (offset == data.m_LowWaterMark)
            data.m_LowWaterMark += n;
        else if (offset + n == data.m_HighWaterMark)
            data.m_HighWaterMark -= n;
    }
}
