#ifndef QVLIB_INDEX_POOL_H
#define QVLIB_INDEX_POOL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

// A stack of free indices of type T (uint16_t or uint32_t). A fresh pool hands out 0, 1, 2, ...
// in order; given-back indices are reused last-in first-out. It never grows by itself: Pop on an
// exhausted pool is an assertion, owners check Remaining() and grow with SetCapacity.
template <typename T>
class qvIndexPool
{
public:
    qvIndexPool()
    : m_Pool(0)
    , m_Capacity(0)
    , m_Size(0)
    , m_UserAllocated(0)
    {
    }

    // Works on caller storage of capacity indices, which is never reallocated or freed.
    qvIndexPool(T* user_pool, T capacity)
    : m_Pool(user_pool)
    , m_Capacity(capacity)
    , m_Size(0)
    , m_UserAllocated(1)
    {
        QV_ASSERT(user_pool != 0);
        Clear();
    }

    ~qvIndexPool()
    {
        if (!m_UserAllocated)
            free((void*)m_Pool);
    }

    qvIndexPool(const qvIndexPool&) = delete;
    qvIndexPool& operator=(const qvIndexPool&) = delete;

    // Grows only. Handed-out and free indices are kept; each new position i holds i.
    void SetCapacity(T capacity)
    {
        QV_ASSERT(capacity >= m_Capacity);
        // Growing would free the caller's memory.
        QV_ASSERT(!m_UserAllocated && "SetCapacity is not allowed for user-allocated pools");
        if (capacity == m_Capacity && m_Pool)
            return;
        T* pool = (T*)malloc(sizeof(T) * (size_t)capacity);
        QV_ASSERT((pool != 0 || capacity == 0) && "SetCapacity could not allocate memory");
        if (m_Pool)
        {
            memcpy((void*)pool, (const void*)m_Pool, sizeof(T) * (size_t)m_Capacity);
            free((void*)m_Pool);
        }
        for (uint32_t i = m_Capacity; i < capacity; ++i)
            pool[i] = (T)i;
        m_Pool = pool;
        m_Capacity = capacity;
    }

    T Pop()
    {
        QV_ASSERT(m_Pool);
        QV_ASSERT(m_Size < m_Capacity);
        return m_Pool[m_Size++];
    }

    // The index given back is the next one handed out.
    void Push(T index)
    {
        QV_ASSERT(m_Pool);
        QV_ASSERT(m_Size != 0 && m_Size <= m_Capacity);
        m_Pool[--m_Size] = index;
    }

    // Every index is free again and they are handed out 0, 1, 2, ...
    void Clear()
    {
        m_Size = 0;
        for (uint32_t i = 0; i < m_Capacity; ++i)
            m_Pool[i] = (T)i;
    }

    // Calls function(context, index) for every free index, in the order they would be handed out.
    template <typename CONTEXT>
    void IterateRemaining(void (*function)(CONTEXT* context, T index), CONTEXT* context)
    {
        QV_ASSERT(m_Pool);
        for (uint32_t i = m_Size; i < m_Capacity; ++i)
            function(context, m_Pool[i]);
    }

    T Remaining() const { return (T)(m_Capacity - m_Size); }
    T Size() const { return m_Size; }
    T Capacity() const { return m_Capacity; }

private:
    T* m_Pool;
    T m_Capacity;
    // Number of indices handed out; positions from m_Size up hold the free ones.
    T m_Size;
    uint16_t m_UserAllocated : 1;
};

#endif
