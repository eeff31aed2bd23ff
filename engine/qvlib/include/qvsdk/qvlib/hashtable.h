#ifndef QVSDK_QVLIB_HASHTABLE_H
#define QVSDK_QVLIB_HASHTABLE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

// A chained hash table keyed by values that are already hashes (16-, 32- or 64-bit unsigned),
// so there is no hash function inside: the bucket of a key is key modulo the bucket count.
// It never grows by itself: Put into a full table is an assertion, owners check Full() and grow
// with SetCapacity first. Entries are chained by 32-bit indices; erased entries go on a free list.
// Values are raw storage: no constructor or destructor of T runs, values are copied bytewise.
template <typename KEY, typename T>
class qvHashTable
{
public:
    struct Entry
    {
        KEY m_Key;
        T m_Value;
        // Next entry of the same chain, or of the free list while erased; 0xffffffff ends both.
        uint32_t m_Next;
    };

    qvHashTable()
    {
        memset((void*)this, 0, sizeof(*this));
        m_FreeEntries = INVALID_INDEX;
    }

    // Bytes of caller storage for a table of these sizes, laid out as its users size it:
    // table_size bucket heads of 4 bytes, then capacity entries.
    static uint32_t StorageSize(uint32_t table_size, uint32_t capacity)
    {
        return table_size * (uint32_t)sizeof(uint32_t) + capacity * (uint32_t)sizeof(Entry);
    }

    // Works on caller storage of StorageSize(table_size, capacity) bytes, which is never
    // reallocated or freed by the table. The entries start at their own alignment after the
    // bucket heads (a 64-bit key after an odd bucket count would otherwise be read misaligned);
    // when that padding costs room, the table holds one entry fewer and Capacity() says so, so
    // nothing is ever written past the storage.
    qvHashTable(void* user_allocated, uint32_t table_size, uint32_t capacity)
    {
        QV_ASSERT(table_size < 0xffffffff);
        QV_ASSERT(capacity < 0xffffffff);
        memset((void*)this, 0, sizeof(*this));
        m_HashTable = (uint32_t*)user_allocated;
        m_HashTableSize = table_size;
        const uint64_t storage = (uint64_t)table_size * sizeof(uint32_t) + (uint64_t)capacity * sizeof(Entry);
        const uint64_t offset = EntriesOffset(table_size);
        const uint32_t fitting = offset < storage ? (uint32_t)((storage - offset) / sizeof(Entry)) : 0;
        m_InitialEntries = (Entry*)((uint8_t*)user_allocated + offset);
        m_InitialEntriesNextFree = m_InitialEntries;
        m_InitialEntriesEnd = m_InitialEntries + fitting;
        m_FreeEntries = INVALID_INDEX;
        m_State = STATE_USER_ALLOCATED;
        memset((void*)m_HashTable, 0xff, sizeof(uint32_t) * table_size);
    }

    ~qvHashTable()
    {
        if (!(m_State & STATE_USER_ALLOCATED))
        {
            free((void*)m_HashTable);
            free((void*)m_InitialEntries);
        }
    }

    qvHashTable(const qvHashTable&) = delete;
    qvHashTable& operator=(const qvHashTable&) = delete;

    // Allocates the table, or rebuilds it with new sizes; entries are packed afterwards and every
    // key stays reachable. The entry array never shrinks.
    void SetCapacity(uint32_t table_size, uint32_t capacity)
    {
        QV_ASSERT(table_size > 0);
        QV_ASSERT(table_size < 0xffffffff);
        QV_ASSERT(capacity < 0xffffffff);
        QV_ASSERT(capacity >= Capacity());
        // Rebuilding would free the caller's memory.
        QV_ASSERT(!(m_State & STATE_USER_ALLOCATED) && "SetCapacity is not allowed for user-allocated hashtables");

        if (m_InitialEntries == 0)
        {
            // A table made with capacity 0 has buckets but no entries.
            free((void*)m_HashTable);
            m_HashTableSize = table_size;
            m_HashTable = (uint32_t*)malloc(sizeof(uint32_t) * table_size);
            QV_ASSERT(m_HashTable != 0 && "SetCapacity could not allocate memory");
            memset((void*)m_HashTable, 0xff, sizeof(uint32_t) * table_size);

            if (capacity != 0)
            {
                m_InitialEntries = (Entry*)malloc(sizeof(Entry) * capacity);
                QV_ASSERT(m_InitialEntries != 0 && "SetCapacity could not allocate memory");
            }
            m_InitialEntriesNextFree = m_InitialEntries;
            m_InitialEntriesEnd = m_InitialEntries + capacity;
            m_FreeEntries = INVALID_INDEX;
            m_Count = 0;
            return;
        }

        qvHashTable<KEY, T> rebuilt;
        rebuilt.SetCapacity(table_size, capacity);
        Iterate(PutInto, &rebuilt);

        free((void*)m_HashTable);
        free((void*)m_InitialEntries);
        memcpy((void*)this, (const void*)&rebuilt, sizeof(*this));
        // The fields now belong to this table.
        memset((void*)&rebuilt, 0, sizeof(rebuilt));
    }

    // Inserts the key, or overwrites its value when present. The table must not be full even
    // when the key is present: callers check Full() and grow before every put.
    void Put(KEY key, const T& value)
    {
        QV_ASSERT(!Full());

        uint32_t bucket = BucketOf(key);
        uint32_t last = INVALID_INDEX;
        uint32_t index = m_HashTable[bucket];
        while (index != INVALID_INDEX)
        {
            Entry* entry = &m_InitialEntries[index];
            if (entry->m_Key == key)
            {
                memcpy((void*)&entry->m_Value, (const void*)&value, sizeof(T));
                return;
            }
            last = index;
            index = entry->m_Next;
        }

        uint32_t new_index;
        if (m_InitialEntriesNextFree != m_InitialEntriesEnd)
        {
            new_index = (uint32_t)(m_InitialEntriesNextFree - m_InitialEntries);
            ++m_InitialEntriesNextFree;
        }
        else
        {
            QV_ASSERT(m_FreeEntries != 0xffffffff && "No free entries in hashtable");
            new_index = m_FreeEntries;
            m_FreeEntries = m_InitialEntries[new_index].m_Next;
        }

        Entry* entry = &m_InitialEntries[new_index];
        entry->m_Key = key;
        memcpy((void*)&entry->m_Value, (const void*)&value, sizeof(T));
        entry->m_Next = INVALID_INDEX;

        // Appending keeps each chain in insertion order.
        if (last == INVALID_INDEX)
            m_HashTable[bucket] = new_index;
        else
            m_InitialEntries[last].m_Next = new_index;
        ++m_Count;
    }

    T* Get(KEY key)
    {
        Entry* entry = Find(key);
        return entry ? &entry->m_Value : 0;
    }

    const T* Get(KEY key) const
    {
        const Entry* entry = const_cast<qvHashTable*>(this)->Find(key);
        return entry ? &entry->m_Value : 0;
    }

    // The key must be present.
    void Erase(KEY key)
    {
        QV_ASSERT(m_HashTableSize != 0);

        uint32_t bucket = BucketOf(key);
        uint32_t entry_ptr = m_HashTable[bucket];
        QV_ASSERT(entry_ptr != 0xffffffff);

        uint32_t previous = INVALID_INDEX;
        while (entry_ptr != INVALID_INDEX)
        {
            Entry* entry = &m_InitialEntries[entry_ptr];
            if (entry->m_Key == key)
            {
                if (previous == INVALID_INDEX)
                    m_HashTable[bucket] = entry->m_Next;
                else
                    m_InitialEntries[previous].m_Next = entry->m_Next;
                --m_Count;
                entry->m_Next = m_FreeEntries;
                m_FreeEntries = entry_ptr;
                return;
            }
            previous = entry_ptr;
            entry_ptr = entry->m_Next;
        }
        QV_ASSERT(false && "Key not found (erase)");
    }

    // Calls function(context, key, value) for every entry: bucket 0 first, each chain in order.
    // The function must not put or erase.
    template <typename CONTEXT>
    void Iterate(void (*function)(CONTEXT* context, const KEY* key, T* value), CONTEXT* context)
    {
        for (uint32_t bucket = 0; bucket < m_HashTableSize; ++bucket)
        {
            uint32_t index = m_HashTable[bucket];
            while (index != INVALID_INDEX)
            {
                Entry* entry = &m_InitialEntries[index];
                function(context, &entry->m_Key, &entry->m_Value);
                index = entry->m_Next;
            }
        }
    }

    // Forgets every entry and keeps the storage.
    void Clear()
    {
        if (m_HashTable)
            memset((void*)m_HashTable, 0xff, sizeof(uint32_t) * m_HashTableSize);
        m_InitialEntriesNextFree = m_InitialEntries;
        m_FreeEntries = INVALID_INDEX;
        m_Count = 0;
    }

    uint32_t Size() const { return m_Count; }
    uint32_t Capacity() const { return (uint32_t)(m_InitialEntriesEnd - m_InitialEntries); }
    bool Full() const { return m_Count == Capacity(); }
    bool Empty() const { return m_Count == 0; }

private:
    static const uint32_t INVALID_INDEX = 0xffffffff;
    enum State
    {
        STATE_USER_ALLOCATED = 1,
    };

    static uint64_t EntriesOffset(uint32_t table_size)
    {
        uint64_t align = alignof(Entry);
        return ((uint64_t)table_size * sizeof(uint32_t) + align - 1) / align * align;
    }

    // Computed in the key's own width, so 64-bit keys use their whole value.
    uint32_t BucketOf(KEY key) const
    {
        if (sizeof(KEY) > sizeof(uint32_t))
            return (uint32_t)((uint64_t)key % (uint64_t)m_HashTableSize);
        return (uint32_t)key % m_HashTableSize;
    }

    Entry* Find(KEY key)
    {
        if (m_HashTableSize == 0)
            return 0;
        uint32_t index = m_HashTable[BucketOf(key)];
        while (index != INVALID_INDEX)
        {
            Entry* entry = &m_InitialEntries[index];
            if (entry->m_Key == key)
                return entry;
            index = entry->m_Next;
        }
        return 0;
    }

    static void PutInto(qvHashTable<KEY, T>* table, const KEY* key, T* value) { table->Put(*key, *value); }

    uint32_t* m_HashTable;
    uint32_t m_HashTableSize;
    Entry* m_InitialEntries;
    Entry* m_InitialEntriesNextFree;
    Entry* m_InitialEntriesEnd;
    uint32_t m_FreeEntries;
    uint32_t m_Count;
    uint16_t m_State : 1;
};

#endif
