#ifndef QVLIB_MEMORY_H
#define QVLIB_MEMORY_H

#include <stdint.h>

namespace qvMemory
{
    enum Result
    {
        RESULT_OK    = 0,
        RESULT_INVAL = -1,
        RESULT_NOMEM = -2,
    };

    // alignment must be a power of two of at least 2.
    Result AlignedMalloc(void** memptr, uint32_t alignment, uint32_t size);
    void AlignedFree(void* memptr);
}

#endif
