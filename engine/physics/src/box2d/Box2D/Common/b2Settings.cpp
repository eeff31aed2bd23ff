/*
 * Forwards to malloc and free, so a failed b2Alloc returns null.
 */
#include <Box2D/Common/b2Settings.h>

#include <stdlib.h>

void* b2Alloc(int32 size)
{
    return malloc((size_t)size);
}

void b2Free(void* mem)
{
    free(mem);
}
