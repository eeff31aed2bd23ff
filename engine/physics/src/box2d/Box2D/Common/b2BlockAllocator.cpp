/*
 * Serves small requests from per-class free lists threaded through the unused blocks themselves,
 * and requests above 640 bytes from the heap. Allocate maps the size to a class through a
 * compile-time table, pops that class's list, and carves a new chunk only when the list is empty.
 * Free pushes the block back on the list its size selects, so the latest block freed is the next
 * one reused. Chunks go back to the heap only in Clear and the destructor.
 */
#include <Box2D/Common/b2BlockAllocator.h>

#include <string.h>

#include "b2Poison.h"

struct b2Block
{
    b2Block* next;
};

namespace
{
    constexpr int32 kBlockSizes[b2_blockSizes] = {
        16, 32, 64, 96, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640,
    };

    // Request size (1 to 640) to the smallest class that fits. A constant table rather than one
    // the first allocator fills: the same values, and nothing to race on when two threads each
    // make a world.
    struct SizeLookup
    {
        uint8 m_Index[b2_maxBlockSize + 1];

        constexpr SizeLookup() : m_Index()
        {
            int32 j = 0;
            m_Index[0] = 0;
            for (int32 i = 1; i <= b2_maxBlockSize; ++i)
            {
                // One step is enough, since i grows by 1 and classes lie at least 16 apart: at i =
                // 17, j moves from 0 to 1 (32 bytes).
                if (i > kBlockSizes[j])
                    ++j;
                m_Index[i] = (uint8)j;
            }
        }
    };

    constexpr SizeLookup kSizeLookup;
    static_assert(b2_blockSizes < 256, "class indices are bytes");
    static_assert(kSizeLookup.m_Index[16] == 0 && kSizeLookup.m_Index[17] == 1, "class 0 is 1 to 16 bytes");
    static_assert(kSizeLookup.m_Index[513] == 13 && kSizeLookup.m_Index[640] == 13, "class 13 is 513 to 640 bytes");
}

b2BlockAllocator::b2BlockAllocator()
{
    m_chunkSpace = b2_chunkArrayIncrement;
    m_chunkCount = 0;
    m_chunks = (b2Chunk*)b2Alloc(m_chunkSpace * (int32)sizeof(b2Chunk));

    memset(m_chunks, 0, (size_t)m_chunkSpace * sizeof(b2Chunk));
    memset(m_freeLists, 0, sizeof(m_freeLists));
}

b2BlockAllocator::~b2BlockAllocator()
{
    for (int32 i = 0; i < m_chunkCount; ++i)
    {
        // Blocks on the free lists are still poisoned; the marks are lifted before the heap takes
        // the memory back.
        B2_UNPOISON(m_chunks[i].blocks, b2_chunkSize);
        b2Free(m_chunks[i].blocks);
    }

    b2Free(m_chunks);
}

void* b2BlockAllocator::Allocate(int32 size)
{
    if (size == 0)
        return NULL;

    b2Assert(0 < size);

    if (size > b2_maxBlockSize)
        return b2Alloc(size);

    int32 index = kSizeLookup.m_Index[size];
    b2Assert(0 <= index && index < b2_blockSizes);
    int32 blockSize = kBlockSizes[index];

    if (m_freeLists[index])
    {
        b2Block* block = m_freeLists[index];
        // Only the link is opened here, because next must be read before the block leaves the
        // list.
        B2_UNPOISON(block, sizeof(b2Block));
        m_freeLists[index] = block->next;
        // A 20-byte request in the 32-byte class leaves bytes 20 to 31 poisoned.
        B2_UNPOISON(block, size);
        return block;
    }

    if (m_chunkCount == m_chunkSpace)
    {
        b2Chunk* oldChunks = m_chunks;
        m_chunkSpace += b2_chunkArrayIncrement;
        m_chunks = (b2Chunk*)b2Alloc(m_chunkSpace * (int32)sizeof(b2Chunk));
        memcpy(m_chunks, oldChunks, (size_t)m_chunkCount * sizeof(b2Chunk));
        memset(m_chunks + m_chunkCount, 0, b2_chunkArrayIncrement * sizeof(b2Chunk));
        b2Free(oldChunks);
    }

    b2Chunk* chunk = m_chunks + m_chunkCount;
    chunk->blocks = (b2Block*)b2Alloc(b2_chunkSize);
    chunk->blockSize = blockSize;
    // The division rounds down: 96-byte blocks give 170 per chunk, and the last 64 bytes stay
    // unused.
    int32 blockCount = b2_chunkSize / blockSize;
    b2Assert(blockCount * blockSize <= b2_chunkSize);
    for (int32 i = 0; i < blockCount - 1; ++i)
    {
        b2Block* block = (b2Block*)((int8*)chunk->blocks + blockSize * i);
        b2Block* next = (b2Block*)((int8*)chunk->blocks + blockSize * (i + 1));
        block->next = next;
    }
    b2Block* last = (b2Block*)((int8*)chunk->blocks + blockSize * (blockCount - 1));
    last->next = NULL;

    // The first block goes to the caller; the list was empty, so overwriting its head loses
    // nothing.
    m_freeLists[index] = chunk->blocks->next;
    ++m_chunkCount;

    // Poisoning waits until the links are written, as writing them touches every block.
    B2_POISON(chunk->blocks, b2_chunkSize);
    B2_UNPOISON(chunk->blocks, size);
    return chunk->blocks;
}

void b2BlockAllocator::Free(void* p, int32 size)
{
    if (size == 0)
        return;

    b2Assert(0 < size);

    // Heap blocks are in no chunk, so Clear and the destructor do not release them.
    if (size > b2_maxBlockSize)
    {
        b2Free(p);
        return;
    }

    int32 index = kSizeLookup.m_Index[size];
    b2Assert(0 <= index && index < b2_blockSizes);

    b2Block* block = (b2Block*)p;
    B2_UNPOISON(block, sizeof(b2Block));
    block->next = m_freeLists[index];
    m_freeLists[index] = block;
    // The whole class size is poisoned, not just size, and only after the link is stored.
    B2_POISON(block, kBlockSizes[index]);
}

// Every block carved from a chunk becomes invalid here, including those still in use.
void b2BlockAllocator::Clear()
{
    for (int32 i = 0; i < m_chunkCount; ++i)
    {
        B2_UNPOISON(m_chunks[i].blocks, b2_chunkSize);
        b2Free(m_chunks[i].blocks);
    }

    m_chunkCount = 0;
    memset(m_chunks, 0, (size_t)m_chunkSpace * sizeof(b2Chunk));
    memset(m_freeLists, 0, sizeof(m_freeLists));
}
