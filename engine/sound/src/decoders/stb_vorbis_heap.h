#ifndef SOUND_STB_VORBIS_HEAP_H
#define SOUND_STB_VORBIS_HEAP_H

#include <stddef.h>

// The heap stb_vorbis allocates from. stb_vorbis leaks its temporary tables when a setup header
// turns out corrupt halfway (a sparse codebook's lengths alone can be 16 MB), and a corrupt sound
// is opened again on every play. So every block it allocates carries a link, and the blocks
// allocated while one stream opens are chained to that stream's list: whatever the library still
// holds after a failed open, or after it closed the stream, is freed from the list.
//
// An open also gets a budget of bytes: the library sizes blocks straight from fields of the file
// and then fills them byte by byte, so a few corrupt bytes could ask for gigabytes. A refused
// block fails the open as out of memory. Blocks come zeroed: after a failed comment the library
// frees every entry of its comment list, including the ones it never set.

namespace qvSound
{
    struct StbBlock
    {
        StbBlock* m_Prev;
        StbBlock* m_Next;
    };

    // Blocks allocated on this thread from now on are chained to list (a sentinel, linked to itself
    // when empty), until EndStbTracking, and together hold at most budget bytes.
    void BeginStbTracking(StbBlock* list, size_t budget);
    void EndStbTracking();
    // Frees every block still chained to list.
    void FreeStbBlocks(StbBlock* list);

    void* StbMalloc(size_t size);
    void* StbRealloc(void* block, size_t size);
    void StbFree(void* block);
}

#endif
