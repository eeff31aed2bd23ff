#ifndef QVSDK_QVLIB_OBJECT_POOL_H
#define QVSDK_QVLIB_OBJECT_POOL_H

#include <stdint.h>
#include <string.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>

// Objects kept densely in one array, reached through logical indices that stay valid for the
// life of their object while its physical position moves (a freed place is filled by the last
// object). Walk GetRawObjects() to visit every live object without indirection.
// It never grows by itself: Alloc on a full pool is an assertion, owners grow it with SetCapacity.
// Objects are raw storage: Alloc leaves the contents as they were and the caller fills them.
template <typename T>
class qvObjectPool
{
public:
    qvObjectPool()
    : m_FirstFree(INVALID_INDEX)
    {
    }

    qvObjectPool(const qvObjectPool&) = delete;
    qvObjectPool& operator=(const qvObjectPool&) = delete;

    void SetCapacity(uint32_t capacity)
    {
        QV_ASSERT(capacity >= m_Objects.Capacity());
        m_Entries.SetCapacity(capacity);
        m_Objects.SetCapacity(capacity);
        m_PhysicalToLogical.SetCapacity(capacity);
        m_PhysicalToLogical.SetSize(capacity);
    }

    // Returns the logical index of a new object.
    uint32_t Alloc()
    {
        uint32_t n = m_Objects.Size();
        uint32_t logical;
        if (m_FirstFree == INVALID_INDEX)
        {
            // A pool that is full stops here with "size <= Capacity()".
            m_Entries.SetSize(n + 1);
            logical = n;
        }
        else
        {
            logical = m_FirstFree;
            m_FirstFree = m_Entries[logical].m_Next;
        }

        m_Objects.SetSize(n + 1);
        Entry* e = &m_Entries[logical];
        e->m_Next = INVALID_INDEX;
        e->m_Physical = n;
        m_PhysicalToLogical[n] = logical;
        return logical;
    }

    // Removes the object; with clear set, its place is zeroed before the last object moves in.
    void Free(uint32_t logical, bool clear)
    {
        uint32_t size = m_Objects.Size();
        Entry* e = &m_Entries[logical];
        QV_ASSERT(e->m_Physical < size);
        uint32_t last = m_PhysicalToLogical[size - 1];

        if (clear)
            memset((void*)&m_Objects[e->m_Physical], 0, sizeof(T));

        m_Entries[last].m_Physical = e->m_Physical;
        m_PhysicalToLogical[e->m_Physical] = last;
        m_Objects.EraseSwap(e->m_Physical);

        e->m_Next = m_FirstFree;
        // A freed index reaches no object: freeing it again or getting it stops at an assertion.
        e->m_Physical = INVALID_INDEX;
        m_FirstFree = logical;
    }

    T& Get(uint32_t logical) { return m_Objects[m_Entries[logical].m_Physical]; }
    const T& Get(uint32_t logical) const { return m_Objects[m_Entries[logical].m_Physical]; }

    // The live objects in physical order.
    qvArray<T>& GetRawObjects() { return m_Objects; }
    const qvArray<T>& GetRawObjects() const { return m_Objects; }

    uint32_t Size() const { return m_Objects.Size(); }
    uint32_t Capacity() const { return m_Objects.Capacity(); }
    bool Full() const { return m_Objects.Full(); }
    bool Empty() const { return m_Objects.Empty(); }

private:
    static const uint32_t INVALID_INDEX = 0xffffffff;

    struct Entry
    {
        // Position of the object in m_Objects.
        uint32_t m_Physical;
        // Next free logical index while this one is free.
        uint32_t m_Next;
    };

    qvArray<T> m_Objects;
    qvArray<Entry> m_Entries;
    uint32_t m_FirstFree;
    // Element p is the logical index of the object at physical position p; its size is always
    // its capacity.
    qvArray<uint32_t> m_PhysicalToLogical;
};

#endif
