// The block allocator's size classes, chunks and free lists, the stack allocator's LIFO area and
// heap fallback, the 16-byte rounding of stack requests, and AddressSanitizer's view of free blocks.

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include <Box2D/Box2D.h>
#include <qvtest/heap_count.h>

TEST(Box2DBlockAllocator, requests_share_the_smallest_class_that_fits)
{
    struct Case
    {
        int32 m_First;
        int32 m_Second;
        bool m_SameClass;
    };
    // A freed block is the next one its class hands out, so the same address means the same class.
    const Case cases[] = {
        {17, 32, true},
        {1, 16, true},
        {16, 17, false},
        {600, 640, true},
        {512, 513, false},
    };
    for (const Case& c : cases)
    {
        b2BlockAllocator allocator;
        void* first = allocator.Allocate(c.m_First);
        allocator.Free(first, c.m_First);
        void* second = allocator.Allocate(c.m_Second);
        EXPECT_EQ(first == second, c.m_SameClass) << c.m_First << " then " << c.m_Second;
        allocator.Free(second, c.m_Second);
    }
}

TEST(Box2DBlockAllocator, a_640_byte_chunk_holds_25_blocks_and_big_requests_go_to_the_heap)
{
    b2BlockAllocator allocator;
    std::vector<char*> blocks;
    for (int i = 0; i < 25; ++i)
        blocks.push_back((char*)allocator.Allocate(600));
    EXPECT_EQ(allocator.GetChunkCount(), 1);
    for (int i = 1; i < 25; ++i)
        EXPECT_EQ(blocks[i] - blocks[i - 1], 640);
    void* next = allocator.Allocate(600);
    EXPECT_EQ(allocator.GetChunkCount(), 2);
    allocator.Free(next, 600);

    {
        qvTest::HeapCallScope scope;
        void* big = allocator.Allocate(641);
        EXPECT_EQ(scope.Calls(), 1u);
        allocator.Free(big, 641);
    }
    EXPECT_EQ(allocator.GetChunkCount(), 2);

    EXPECT_EQ(allocator.Allocate(0), nullptr);
    allocator.Free(nullptr, 0);

    for (char* block : blocks)
        allocator.Free(block, 600);
}

TEST(Box2DBlockAllocator, freed_blocks_come_back_last_in_first_out_without_the_heap)
{
    b2BlockAllocator allocator;
    void* a = allocator.Allocate(48);
    void* b = allocator.Allocate(48);
    void* c = allocator.Allocate(48);
    allocator.Free(a, 48);
    allocator.Free(c, 48);

    qvTest::HeapCallScope scope;
    EXPECT_EQ(allocator.Allocate(48), c);
    EXPECT_EQ(allocator.Allocate(48), a);
    EXPECT_EQ(scope.Calls(), 0u);
    (void)b;
}

TEST(Box2DBlockAllocator, the_129th_chunk_grows_the_chunk_array_by_128)
{
    b2BlockAllocator allocator;
    // 1024 blocks of 16 bytes per chunk: each 1024th request opens a chunk.
    for (int i = 0; i < 128 * 1024; ++i)
        allocator.Allocate(16);
    EXPECT_EQ(allocator.GetChunkCount(), 128);
    EXPECT_EQ(allocator.GetChunkSpace(), 128);

    qvTest::HeapCallScope scope;
    allocator.Allocate(16);
    // The new chunk array and the chunk itself.
    EXPECT_EQ(scope.Calls(), 2u);
    EXPECT_EQ(allocator.GetChunkCount(), 129);
    EXPECT_EQ(allocator.GetChunkSpace(), 256);

    allocator.Clear();
    EXPECT_EQ(allocator.GetChunkCount(), 0);
    EXPECT_EQ(allocator.GetChunkSpace(), 256);
}

TEST(Box2DStackAllocator, blocks_nest_and_spill_to_the_heap_past_100_KB)
{
    b2StackAllocator stack;
    char* a = (char*)stack.Allocate(64);
    char* b = (char*)stack.Allocate(1024);
    EXPECT_EQ(b - a, 64);

    qvTest::HeapCallScope scope;
    // 64 + 1024 + 102000 passes 102400: from the heap, still one entry.
    void* big = stack.Allocate(102000);
    EXPECT_EQ(scope.Calls(), 1u);
    // Fits the inside area again, right behind b.
    char* c = (char*)stack.Allocate(256);
    EXPECT_EQ(c - b, 1024);
    EXPECT_EQ(scope.Calls(), 1u);
    EXPECT_EQ(stack.GetMaxAllocation(), 64 + 1024 + 102000 + 256);

    stack.Free(c);
    stack.Free(big);
    stack.Free(b);
    stack.Free(a);

    // Everything came back: the area starts over.
    EXPECT_EQ(stack.Allocate(8), a);
    stack.Free(a);
}

// Packed unrounded, a block behind an odd-sized one is misaligned for the records placed in it.
TEST(Box2DStackAllocator, every_block_is_16_byte_aligned_whatever_came_before)
{
    b2StackAllocator stack;
    const int32 sizes[] = {3, 1, 13, 24, 7, 100, 16, 5};
    std::vector<void*> blocks;
    for (int32 size : sizes)
    {
        void* p = stack.Allocate(size);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << "after " << blocks.size() << " blocks";
        // A record with 16-byte members placed there must be usable.
        if (size >= 16)
            *(long double*)p = 1.0L;
        blocks.push_back(p);
    }
    for (size_t i = blocks.size(); i-- > 0;)
        stack.Free(blocks[i]);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(Box2DBlockAllocator, address_sanitizer_reports_a_freed_block_in_use)
{
    b2BlockAllocator allocator;
    int* contact = (int*)allocator.Allocate(96);
    contact[0] = 1;
    allocator.Free(contact, 96);
    EXPECT_DEATH(contact[5] = 2, "use-after-poison");

    // The tail of a live block beyond its request is poisoned too.
    char* record = (char*)allocator.Allocate(40);
    record[39] = 1;
    EXPECT_DEATH(record[56] = 2, "use-after-poison");
    allocator.Free(record, 40);
}
#endif
