#ifndef B2_STACK_ALLOCATOR_H
#define B2_STACK_ALLOCATOR_H

#include <Box2D/Common/b2Settings.h>

constexpr int32 b2_stackSize = 100 * 1024;
constexpr int32 b2_maxStackEntries = 32;
// Every request is rounded up to this, so each block starts as aligned as the area itself.
constexpr int32 b2_stackAlignment = 16;

struct b2StackEntry
{
    char* data;
    // The rounded size of the block.
    int32 size;
    // The block came from the heap because the inside area was full.
    bool usedMalloc;
};

// Temporary arrays of one step (islands, the island search stack, solver constraints) from a
// 100 KB area inside the allocator, strictly last-in first-out; a request that does not fit is
// served from the heap and still takes an entry. The allocator is empty between steps.
//
// Requests are rounded up to 16 bytes: packed unrounded, an array of doubles-aligned records placed
// behind an odd-sized one would be misaligned (undefined behaviour) as soon as sizes or order
// change. Under AddressSanitizer the unused part of the area is poisoned.
class b2StackAllocator
{
public:
    b2StackAllocator();
    // Preconditions: every block has been given back ("m_index == 0", "m_entryCount == 0").
    ~b2StackAllocator();

    // Precondition: fewer than 32 blocks are out.
    void* Allocate(int32 size);
    // Precondition: p is the block allocated last.
    void Free(void* p);

    // The most bytes out at once, heap blocks included.
    int32 GetMaxAllocation() const { return m_maxAllocation; }

private:
    alignas(b2_stackAlignment) char m_data[b2_stackSize];
    // Bytes in use in the inside area.
    int32 m_index;
    // Bytes handed out, heap blocks included.
    int32 m_allocation;
    int32 m_maxAllocation;

    b2StackEntry m_entries[b2_maxStackEntries];
    int32 m_entryCount;
};

#endif
