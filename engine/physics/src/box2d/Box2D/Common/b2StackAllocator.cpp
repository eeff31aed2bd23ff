/*
 * Hands out blocks from a fixed array by advancing an index and takes them back in reverse order,
 * keeping a record for each block so that Free knows its size and whether it came from the heap.
 */
#include <Box2D/Common/b2StackAllocator.h>

#include <Box2D/Common/b2Math.h>

#include "b2Poison.h"

b2StackAllocator::b2StackAllocator()
{
    m_index = 0;
    m_allocation = 0;
    m_maxAllocation = 0;
    m_entryCount = 0;
    B2_POISON(m_data, b2_stackSize);
}

b2StackAllocator::~b2StackAllocator()
{
    b2Assert(m_index == 0);
    b2Assert(m_entryCount == 0);
    B2_UNPOISON(m_data, b2_stackSize);
}

void* b2StackAllocator::Allocate(int32 size)
{
    b2Assert(m_entryCount < b2_maxStackEntries);
    b2Assert(0 <= size && size <= INT32_MAX - b2_stackAlignment);

    // Works because the alignment is a power of two: 20 becomes 35 & ~15 = 32, and 0 stays 0.
    int32 rounded = (size + b2_stackAlignment - 1) & ~(b2_stackAlignment - 1);
    b2StackEntry* entry = m_entries + m_entryCount;
    entry->size = rounded;
    if (m_index + rounded > b2_stackSize)
    {
        entry->data = (char*)b2Alloc(rounded);
        entry->usedMalloc = true;
    }
    else
    {
        entry->data = m_data + m_index;
        entry->usedMalloc = false;
        m_index += rounded;
        // Unpoisons the requested size, not the rounded one: for 20 bytes the last 12 of the 32
        // stay poisoned, so an overrun into them is reported.
        B2_UNPOISON(entry->data, size);
    }

    m_allocation += rounded;
    m_maxAllocation = b2Max(m_maxAllocation, m_allocation);
    ++m_entryCount;

    return entry->data;
}

void b2StackAllocator::Free(void* p)
{
    b2Assert(m_entryCount > 0);
    b2StackEntry* entry = m_entries + m_entryCount - 1;
    b2Assert(p == entry->data);
    if (entry->usedMalloc)
    {
        b2Free(p);
    }
    else
    {
        m_index -= entry->size;
        B2_POISON(entry->data, entry->size);
    }
    m_allocation -= entry->size;
    --m_entryCount;
}
