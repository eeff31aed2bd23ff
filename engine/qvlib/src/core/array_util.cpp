/*
 * Resizes the storage behind an array of unknown element type by copying its bytes to a new malloc
 * block and rewriting the caller's three address words.
 */
#include <qvsdk/qvlib/array.h>

#include <stdlib.h>
#include <string.h>

namespace qvArrayUtil
{
    void SetCapacity(uint32_t capacity, uint32_t type_size, uintptr_t* first, uintptr_t* last, uintptr_t* end)
    {
        // last marks the end of the storage and end the end of the used elements, both as
        // addresses.
        uint32_t old_capacity = (uint32_t)((*last - *first) / type_size);
        if (capacity == old_capacity)
            return;
        uint32_t old_size = (uint32_t)((*end - *first) / type_size);

        // One array holds less than 4 GiB; a wrapped byte count would hand out too little storage.
        uint64_t byte_size = (uint64_t)capacity * type_size;
        QV_ASSERT(byte_size <= 0xffffffffu && "SetCapacity exceeds 4 GiB");

        void* new_storage = 0;
        if (capacity != 0)
        {
            new_storage = malloc((size_t)byte_size);
            QV_ASSERT(new_storage != 0 && "SetCapacity could not allocate memory");
        }

        // Elements beyond a smaller capacity are dropped: with 5 in use and a new capacity of 3, 3
        // are kept.
        uint32_t kept = old_size < capacity ? old_size : capacity;
        if (*first)
        {
            if (kept != 0)
                memcpy(new_storage, (const void*)*first, (size_t)kept * type_size);
            free((void*)*first);
        }

        *first = (uintptr_t)new_storage;
        *end = *first + (uintptr_t)kept * type_size;
        *last = *first + (uintptr_t)byte_size;
    }
}
