#include <qvlib/memory.h>

#include <errno.h>
#include <stdlib.h>

namespace qvMemory
{
    Result AlignedMalloc(void** memptr, uint32_t alignment, uint32_t size)
    {
        // Only powers of two of at least 2 are alignments; they are refused here rather than by
        // the allocator, since some allocators stop the program instead of answering EINVAL.
        if (alignment < 2 || (alignment & (alignment - 1)) != 0)
            return RESULT_INVAL;
        // posix_memalign wants a multiple of sizeof(void*): 2 and 4 are valid alignments here,
        // and a pointer-aligned block satisfies them.
        size_t request = alignment < sizeof(void*) ? sizeof(void*) : alignment;
        void* block = 0;
        int ret = posix_memalign(&block, request, size);
        *memptr = ret == 0 ? block : 0;
        if (ret == 0)
            return RESULT_OK;
        return ret == ENOMEM ? RESULT_NOMEM : RESULT_INVAL;
    }

    void AlignedFree(void* memptr)
    {
        free(memptr);
    }
}
