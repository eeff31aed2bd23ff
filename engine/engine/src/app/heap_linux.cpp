// The C heap's settings for a program that draws frames: what a frame frees, the graphics driver's
// per-frame buffers above all, stays with the process for the next frame to reuse.
//
// glibc hands the free top of its heap back to the system once it passes the trim threshold, and
// serves a block past the mmap threshold with a mapping of its own that the free unmaps. Its
// defaults (128 KiB each, the mmap threshold rising with the largest block freed, to 32 MiB at
// most, and the trim threshold with it to twice that) suit a program that frees for good. A frame
// of moving or still sprites under Mesa's llvmpipe frees driver buffers that the next frame asks
// for again, some 3.5 MiB at 10,000 sprites and 20 MiB at 50,000: with the defaults the heap
// shrank every frame (brk, munmap) and the next one faulted the same pages in again, 900 and 5,000
// page faults a frame, a fifth of the main thread's time. With the settings below a frame takes
// none, and the peak resident size stays where it was.

#include <malloc.h>

#include "../engine_private.h"

namespace qvEngine
{
    // The free heap top kept rather than trimmed: four times what a frame of 50,000 moving
    // sprites frees there (between 16 and 32 MiB under llvmpipe). What it costs: after a large
    // level goes, up to this much of what it held stays resident; the peak is not raised.
    static const int KEEP_FREE_HEAP_TOP = 128 << 20;
    // Blocks below this come from the heap, where a free keeps their pages for the next request;
    // above it a block is a mapping of its own, handed back when freed, which a frame that makes
    // one every time pays for in faults again. What a frame makes at 50,000 sprites (25,000 a
    // collection) stays below it; a larger threshold (8 or 32 MiB) would also put on the heap a
    // block of 4 to 8 MiB made at start-up, and raise the sample game's peak by 3 MB.
    static const int OWN_MAPPING_FROM = 4 << 20;

    void KeepHeapAcrossFrames()
    {
        // Under a sanitizer its own allocator serves malloc and glibc's settings would tune one
        // that is not used.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
        // Setting either value turns glibc's own threshold adjustment off, so both are set.
        mallopt(M_TRIM_THRESHOLD, KEEP_FREE_HEAP_TOP);
        mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
#endif
    }
}
