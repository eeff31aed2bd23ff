/*
 * Interns strings: Add copies a text into the newest page the first time its hash is seen and
 * returns that same copy for the hash afterwards. Pages are linked from newest to oldest and stay
 * in place until Delete, so returned pointers hold as long as the pool does.
 */
#include <qvlib/string_pool.h>

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hashtable.h>

namespace qvStringPool
{
    struct Page
    {
        Page*    m_Previous;
        uint32_t m_Used;
        char     m_Data[PAGE_SIZE];
    };

    struct Pool
    {
        // Newest page; new text always goes here.
        Page*                               m_Head;
        uint32_t                            m_PageCount;
        qvHashTable<uint32_t, const char*>  m_Table;
    };

    static Page* NewPage(Page* previous)
    {
        Page* page = (Page*)malloc(sizeof(Page));
        QV_ASSERT(page != 0);
        page->m_Previous = previous;
        page->m_Used = 0;
        return page;
    }

    HPool New()
    {
        Pool* pool = new Pool;
        pool->m_Head = NewPage(0);
        pool->m_PageCount = 1;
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
        delete pool;
    }

    const char* Add(HPool pool, const char* text, uint32_t length, uint32_t hash)
    {
        // The empty string takes no page space and no table entry.
        if (length == 0)
            return "";

        // 64-bit so that a length near 4 GiB cannot wrap past the check.
        uint64_t n = (uint64_t)length + 1;
        QV_ASSERT(n <= PAGE_SIZE);

        // The hash alone is the key and the text is not compared, so equal texts must come with
        // equal hashes to share a copy.
        const char** found = pool->m_Table.Get(hash);
        if (found)
            return *found;

        Page* page = pool->m_Head;
        if (PAGE_SIZE - page->m_Used < n)
        {
            // The rest of the old page stays unused: strings never span pages.
            page = NewPage(page);
            pool->m_Head = page;
            ++pool->m_PageCount;
        }

        char* copy = page->m_Data + page->m_Used;
        memcpy(copy, text, length);
        copy[length] = 0;
        page->m_Used += (uint32_t)n;

        if (pool->m_Table.Full())
        {
            uint32_t capacity = pool->m_Table.Capacity();
            // Grown before Put, which needs a free entry. The first argument is two thirds of the
            // new capacity: from 512 entries, the call passes 682 and 1024.
            pool->m_Table.SetCapacity((2 * capacity + 1024) / 3, capacity + 512);
        }
        pool->m_Table.Put(hash, copy);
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

    uint32_t GetTableCapacity(HPool pool)
    {
        return pool->m_Table.Capacity();
    }
}
