#ifndef B2_BLOCK_ALLOCATOR_H
#define B2_BLOCK_ALLOCATOR_H

#include <Box2D/Common/b2Settings.h>

constexpr int32 b2_chunkSize = 16 * 1024;
constexpr int32 b2_maxBlockSize = 640;
constexpr int32 b2_blockSizes = 14;
constexpr int32 b2_chunkArrayIncrement = 128;

struct b2Block;

// One 16 KB chunk, carved into blocks of one size class.
struct b2Chunk
{
    int32 blockSize;
    b2Block* blocks;
};

// Small long-lived records of a world (bodies, fixtures, contacts, proxy and filter arrays) come
// from fixed-size blocks in 14 size classes, 16 to 640 bytes, carved out of 16 KB chunks; larger
// requests go to the heap. Creating and destroying contacts every step then never reaches the heap.
// Chunks are kept until the allocator dies: the free lists only grow.
//
// In AddressSanitizer builds every block on a free list is poisoned, and so is the tail of a live
// block beyond the size it was asked for, so a record used after it was freed (a contact destroyed
// during a callback, a fixture read after its body went) is reported at the faulting access. The
// allocator is the same in every build.
class b2BlockAllocator
{
public:
    b2BlockAllocator();
    ~b2BlockAllocator();

    // A block of at least size bytes; null for 0. Precondition: size >= 0.
    void* Allocate(int32 size);

    // Gives a block back; size must be the size it was allocated with. Free(p, 0) does nothing.
    void Free(void* p, int32 size);

    // Releases every chunk and empties the free lists; the chunk array keeps its capacity.
    void Clear();

    // Chunks carved so far and the capacity of the chunk array (diagnostics).
    int32 GetChunkCount() const { return m_chunkCount; }
    int32 GetChunkSpace() const { return m_chunkSpace; }

private:
    b2Chunk* m_chunks;
    int32 m_chunkCount;
    int32 m_chunkSpace;

    b2Block* m_freeLists[b2_blockSizes];
};

#endif
