/*
 * Turns the contacts reported in each step into enter and exit callbacks, using a table from
 * object key to the list of objects it touches. A step calls OverlapCacheReset, then
 * OverlapCacheAdd for each contact, which may report an enter, then OverlapCachePrune, which
 * reports the exits. Each pair is stored in both objects' records, so adding, pruning and removing
 * have to edit both. A record owns its malloc'd entry array until OverlapCacheRemove or the
 * cache's destructor frees it.
 */
#include "trigger_overlaps.h"

#include <stdlib.h>

#include <qvsdk/qvlib/log.h>

namespace qvPhysics
{
    namespace
    {
        // Three quarters of INITIAL_ENTRIES, the ratio AddRecord keeps when it grows the table.
        const uint32_t INITIAL_BUCKETS = 96;
        const uint32_t INITIAL_ENTRIES = 128;
        // Entries added each time the table grows.
        const uint32_t GROW_ENTRIES = 16;

        const char* CAPACITY_REACHED = "Trigger overlap capacity reached, overlap will not be stored for enter/exit callbacks.";

        // The entry naming other, or null.
        OverlapEntry* FindEntry(Overlap* overlap, uintptr_t other)
        {
            for (uint32_t i = 0; i < overlap->m_Count; ++i)
                if (overlap->m_Entries[i].m_Object == other)
                    return &overlap->m_Entries[i];
            return 0;
        }

        // Entry index moves out: the last entry takes its place.
        void RemoveEntryAt(Overlap* overlap, uint32_t index)
        {
            QV_ASSERT(index < overlap->m_Count);
            // Constant time, but it changes the order of the entries, so a loop that removes must
            // look at the same index again. For the last entry this copies it onto itself.
            overlap->m_Entries[index] = overlap->m_Entries[overlap->m_Count - 1];
            --overlap->m_Count;
        }

        // Does nothing when other is not listed. The first match is enough, since CountOrAppend
        // searches before it appends and so keeps one entry per object.
        void RemoveEntry(Overlap* overlap, uintptr_t other)
        {
            for (uint32_t i = 0; i < overlap->m_Count; ++i)
            {
                if (overlap->m_Entries[i].m_Object == other)
                {
                    RemoveEntryAt(overlap, i);
                    return;
                }
            }
        }

        // Counts the pair in object's record, or adds it there; false, with the ERROR, when the record
        // is full.
        bool CountOrAppend(OverlapCache* cache, Overlap* overlap, uintptr_t other, bool* known)
        {
            // The search comes before the capacity test, so a full record still counts repeated
            // contacts of pairs it already holds.
            OverlapEntry* entry = FindEntry(overlap, other);
            if (entry)
            {
                ++entry->m_Count;
                *known = true;
                return true;
            }
            if (overlap->m_Count == cache->m_OverlapCapacity)
            {
                qvLogError("%s", CAPACITY_REACHED);
                return false;
            }
            overlap->m_Entries[overlap->m_Count].m_Object = other;
            overlap->m_Entries[overlap->m_Count].m_Count = 1;
            ++overlap->m_Count;
            return true;
        }

        // A new record for object with its first entry. The table grows before it could fill: past
        // three quarters of its entries, by 16 entries over three quarters as many buckets.
        void AddRecord(OverlapCache* cache, uintptr_t object, void* user_data, uint16_t group, uintptr_t other)
        {
            qvHashTable<uintptr_t, Overlap>& table = cache->m_OverlapCache;
            // With 128 entries, 96 records give 384 > 384, which is false; at 97 the table grows
            // to 144 entries and 108 buckets before the new record goes in.
            if (table.Size() * 4 > table.Capacity() * 3)
            {
                uint32_t capacity = table.Capacity() + GROW_ENTRIES;
                table.SetCapacity(capacity * 3 / 4, capacity);
            }
            Overlap overlap;
            overlap.m_UserData = user_data;
            // Room for the full capacity is taken at once, so later appends never reallocate. The
            // first entry is written without a test, which relies on OverlapCacheAdd turning away
            // a capacity of 0.
            overlap.m_Entries = (OverlapEntry*)malloc(sizeof(OverlapEntry) * cache->m_OverlapCapacity);
            QV_ASSERT(overlap.m_Entries != 0);
            overlap.m_Entries[0].m_Object = other;
            overlap.m_Entries[0].m_Count = 1;
            overlap.m_Count = 1;
            overlap.m_Group = group;
            table.Put(object, overlap);
        }

        // Zeroes the counters but keeps the entries: an entry still at 0 when PruneRecord runs is
        // a pair that has ended.
        void ResetRecord(void* context, const uintptr_t* key, Overlap* overlap)
        {
            (void)context;
            (void)key;
            for (uint32_t i = 0; i < overlap->m_Count; ++i)
                overlap->m_Entries[i].m_Count = 0;
        }

        void FreeRecord(void* context, const uintptr_t* key, Overlap* overlap)
        {
            (void)context;
            (void)key;
            free(overlap->m_Entries);
        }

        struct PruneContext
        {
            OverlapCache* m_Cache;
            TriggerExitCallback m_Callback;
            void* m_UserData;
        };

        // Reports and drops the ended pairs of one record. For entries B:0, C:2, D:0, B goes and D
        // takes slot 0, then D goes and C takes it, and C's count of 2 moves the loop on to its
        // end. Records stay in the table even when empty, so the iteration is not disturbed.
        void PruneRecord(PruneContext* context, const uintptr_t* key, Overlap* overlap)
        {
            uint32_t i = 0;
            while (i < overlap->m_Count)
            {
                // A copy, because the removal below overwrites this slot.
                OverlapEntry entry = overlap->m_Entries[i];
                if (entry.m_Count > 0)
                {
                    ++i;
                    continue;
                }
                // Found as long as pairs stay symmetric: OverlapCacheRemove takes an object out of
                // its partners' records before erasing its own.
                Overlap* other = context->m_Cache->m_OverlapCache.Get(entry.m_Object);
                QV_ASSERT(other != 0);
                if (context->m_Callback)
                {
                    TriggerExit exit;
                    // A is whichever record the iteration reaches first, so A and B may be swapped
                    // compared with the enter callback.
                    exit.m_UserDataA = overlap->m_UserData;
                    exit.m_UserDataB = other->m_UserData;
                    exit.m_GroupA = overlap->m_Group;
                    exit.m_GroupB = other->m_Group;
                    context->m_Callback(exit, context->m_UserData);
                }
                // Dropping the partner's entry now keeps the pair from being reported again when
                // the iteration reaches the other record.
                RemoveEntry(other, *key);
                // The last entry moved here: look at the same place again.
                RemoveEntryAt(overlap, i);
            }
        }
    }

    OverlapCache::OverlapCache(uint32_t capacity) : m_OverlapCapacity(capacity) {}

    OverlapCache::~OverlapCache()
    {
        m_OverlapCache.Iterate(FreeRecord, (void*)0);
    }

    // Has to run before the first OverlapCacheAdd: with a capacity of 0 the growth test in
    // AddRecord is 0 > 0, so the table would not grow.
    void OverlapCacheInit(OverlapCache* cache)
    {
        cache->m_OverlapCache.SetCapacity(INITIAL_BUCKETS, INITIAL_ENTRIES);
    }

    void OverlapCacheReset(OverlapCache* cache)
    {
        cache->m_OverlapCache.Iterate(ResetRecord, (void*)0);
    }

    void OverlapCacheAdd(OverlapCache* cache, const OverlapCacheAddData& data)
    {
        // Without room for a single overlap the cache is full from the start: nothing is stored, so
        // no enter is reported that an exit would never follow.
        if (cache->m_OverlapCapacity == 0)
        {
            qvLogError("%s", CAPACITY_REACHED);
            return;
        }

        qvHashTable<uintptr_t, Overlap>& table = cache->m_OverlapCache;
        bool known = false;
        Overlap* a = table.Get(data.m_ObjectA);
        if (a && !CountOrAppend(cache, a, data.m_ObjectB, &known))
            return;
        Overlap* b = table.Get(data.m_ObjectB);
        // This fails only for a new pair, as a known one is found and counted. If A has no record
        // yet, none has been made, so there is nothing to undo.
        if (b && !CountOrAppend(cache, b, data.m_ObjectA, &known))
        {
            // Symmetry: B could not take A, so A gives B back.
            if (a)
                RemoveEntry(a, data.m_ObjectB);
            return;
        }

        // New records last: growing the table moves the records a and b point at.
        if (!a)
            AddRecord(cache, data.m_ObjectA, data.m_UserDataA, data.m_GroupA, data.m_ObjectB);
        if (!b)
            AddRecord(cache, data.m_ObjectB, data.m_UserDataB, data.m_GroupB, data.m_ObjectA);

        // Two contacts of a new pair in one step give one enter: the first stores the pair with
        // count 1, the second raises both counters to 2 and sets known.
        if (!known && data.m_TriggerEnteredCallback)
        {
            TriggerEnter enter;
            enter.m_UserDataA = data.m_UserDataA;
            enter.m_UserDataB = data.m_UserDataB;
            enter.m_GroupA = data.m_GroupA;
            enter.m_GroupB = data.m_GroupB;
            data.m_TriggerEnteredCallback(enter, data.m_TriggerEnteredUserData);
        }
    }

    void OverlapCachePrune(OverlapCache* cache, TriggerExitCallback callback, void* user_data)
    {
        PruneContext context;
        context.m_Cache = cache;
        context.m_Callback = callback;
        context.m_UserData = user_data;
        cache->m_OverlapCache.Iterate(PruneRecord, &context);
    }

    // Call this when an object goes away. Keys are object addresses, so a later object at the same
    // address would otherwise inherit the old record.
    void OverlapCacheRemove(OverlapCache* cache, uintptr_t object)
    {
        qvHashTable<uintptr_t, Overlap>& table = cache->m_OverlapCache;
        Overlap* overlap = table.Get(object);
        if (!overlap)
            return;
        for (uint32_t i = 0; i < overlap->m_Count; ++i)
        {
            Overlap* other = table.Get(overlap->m_Entries[i].m_Object);
            if (other)
                RemoveEntry(other, object);
        }
        // Freed before Erase, which drops the record holding the only pointer to the array.
        free(overlap->m_Entries);
        table.Erase(object);
    }
}
