/*
 * Hands out memory by advancing an offset through fixed-size pages, so blocks are not freed one by
 * one; Delete releases all pages and the pool together. Pages are linked from the newest back to
 * the first, and allocation looks at the head page alone. New creates the first page at once,
 * which is why Alloc and GetHeadPageUsed read m_Head without a null test.
 */
#include <qvlib/pool_allocator.h>

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

namespace qvPoolAllocator
{
    struct Page
    {
        Page*    m_Previous;
        uint32_t m_Used;
        // m_PageSize data bytes follow the header.
        uint8_t* Data() { return (uint8_t*)(this + 1); }
    };

    struct Pool
    {
        Page*    m_Head;
        uint32_t m_PageSize;
        uint32_t m_PageCount;
    };

    static Page* NewPage(Pool* pool)
    {
        Page* page = (Page*)malloc(sizeof(Page) + pool->m_PageSize);
        QV_ASSERT(page != 0);
        page->m_Previous = pool->m_Head;
        page->m_Used = 0;
        pool->m_Head = page;
        ++pool->m_PageCount;
        return page;
    }

    HPool New(uint32_t page_size)
    {
        Pool* pool = (Pool*)malloc(sizeof(Pool));
        QV_ASSERT(pool != 0);
        pool->m_Head = 0;
        pool->m_PageSize = page_size;
        pool->m_PageCount = 0;
        NewPage(pool);
        return pool;
    }

    void Delete(HPool pool)
    {
        Page* page = pool->m_Head;
        while (page)
        {
            Page* previous = page->m_Previous;
            free(page);
            page = previous;
        }
        free(pool);
    }

    void* Alloc(HPool pool, uint32_t size)
    {
        QV_ASSERT(size <= pool->m_PageSize);
        Page* page = pool->m_Head;
        // Compared as space left, since m_Used + size could wrap in 32 bits. With 100-byte pages
        // and 90 bytes used, a request for 20 opens a new page and the last 10 bytes stay unused.
        if (pool->m_PageSize - page->m_Used < size)
            page = NewPage(pool);
        void* memory = page->Data() + page->m_Used;
        page->m_Used += size;
        return memory;
    }

    char* Duplicate(HPool pool, const char* text)
    {
        // Checked in 64 bits so that a text near 4 GiB cannot wrap to a small size.
        uint64_t size = (uint64_t)strlen(text) + 1;
        QV_ASSERT(size <= pool->m_PageSize);
        char* copy = (char*)Alloc(pool, (uint32_t)size);
        memcpy(copy, text, (size_t)size);
        return copy;
    }

    uint32_t GetPageCount(HPool pool)
    {
        return pool->m_PageCount;
    }

    uint32_t GetHeadPageUsed(HPool pool)
    {
        return pool->m_Head->m_Used;
    }
}
