#include <stdlib.h>

#include "stb_vorbis_heap.h"

namespace qvSound
{
    // The list of the stream being opened on this thread, or null, and the bytes it may still take.
    static thread_local StbBlock* t_Tracking = 0;
    static thread_local size_t t_Budget = 0;

    // Outside an open (the library allocates nothing while decoding) a block gets this much.
    static const size_t MAX_UNTRACKED_BLOCK = 64 * 1024 * 1024;

    void BeginStbTracking(StbBlock* list, size_t budget)
    {
        list->m_Prev = list;
        list->m_Next = list;
        t_Tracking = list;
        t_Budget = budget;
    }

    void EndStbTracking()
    {
        t_Tracking = 0;
        t_Budget = 0;
    }

    static void Link(StbBlock* block)
    {
        StbBlock* list = t_Tracking;
        if (!list)
        {
            block->m_Prev = block;
            block->m_Next = block;
            return;
        }
        block->m_Prev = list;
        block->m_Next = list->m_Next;
        list->m_Next->m_Prev = block;
        list->m_Next = block;
    }

    static void Unlink(StbBlock* block)
    {
        block->m_Prev->m_Next = block->m_Next;
        block->m_Next->m_Prev = block->m_Prev;
    }

    // Takes size bytes from the budget; false when they are not there. This also keeps the header
    // arithmetic below from wrapping (the library passes negative ints as sizes).
    static bool Take(size_t size)
    {
        size_t budget = t_Tracking ? t_Budget : MAX_UNTRACKED_BLOCK;
        if (size > budget)
            return false;
        if (t_Tracking)
            t_Budget -= size;
        return true;
    }

    void FreeStbBlocks(StbBlock* list)
    {
        while (list->m_Next != list)
        {
            StbBlock* block = list->m_Next;
            Unlink(block);
            free(block);
        }
    }

    // The link sits in front of the block; 16 bytes keep malloc's alignment.
    static_assert(sizeof(StbBlock) == 16, "the block header must keep 16-byte alignment");

    void* StbMalloc(size_t size)
    {
        if (!Take(size))
            return 0;
        StbBlock* block = (StbBlock*)calloc(1, sizeof(StbBlock) + size);
        if (!block)
            return 0;
        Link(block);
        return block + 1;
    }

    void* StbRealloc(void* p, size_t size)
    {
        if (!p)
            return StbMalloc(size);
        if (!Take(size))
            return 0;
        StbBlock* block = (StbBlock*)p - 1;
        Unlink(block);
        StbBlock* moved = (StbBlock*)realloc(block, sizeof(StbBlock) + size);
        if (!moved)
        {
            // The old block stays valid; put it back where it was tracked.
            Link(block);
            return 0;
        }
        Link(moved);
        return moved + 1;
    }

    void StbFree(void* p)
    {
        if (!p)
            return;
        StbBlock* block = (StbBlock*)p - 1;
        Unlink(block);
        free(block);
    }
}
