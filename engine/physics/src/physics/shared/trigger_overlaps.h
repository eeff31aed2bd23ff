#ifndef PHYSICS_TRIGGER_OVERLAPS_H
#define PHYSICS_TRIGGER_OVERLAPS_H

// The trigger overlap cache of one world, 2D and 3D alike. Engines report which sensor contacts
// touch now; games want to hear when a trigger starts and stops touching something. The cache
// remembers, per collision object, the objects it overlapped in the last step, each with a touch
// counter. A step clears the counters, adds every overlap it sees (a pair the cache did not hold is
// an enter) and then reports every remembered pair whose counter stayed 0 (an exit) and forgets it.
//
// The relation is symmetric: when A's record lists B, B's lists A with the same counter, and the two
// entries come and go together, so each pair ends with exactly one exit. Records are made the first
// time an object overlaps something and live until the object is removed; a warm cache (its
// objects all recorded) allocates nothing.

#include <stdint.h>

#include <physics/physics.h>
#include <qvsdk/qvlib/hashtable.h>

namespace qvPhysics
{
    struct OverlapEntry
    {
        // The other object's key.
        uintptr_t m_Object;
        // Times the pair was added since the step began; 0 at the end of a step means it ended.
        uint32_t m_Count;
    };

    // One object's overlaps.
    struct Overlap
    {
        void* m_UserData;
        // Per-object-capacity slots, allocated with the record and freed with it.
        OverlapEntry* m_Entries;
        uint32_t m_Count;
        // The group bits seen when the record was made (2D: of the touching shape child).
        uint16_t m_Group;
    };

    struct OverlapCache
    {
        explicit OverlapCache(uint32_t capacity);
        // Frees every record's entries.
        ~OverlapCache();

        // Keyed by the object (the engine body in 2D, the collision object in 3D) as an integer.
        qvHashTable<uintptr_t, Overlap> m_OverlapCache;
        // Per object, the most overlaps recorded.
        uint32_t m_OverlapCapacity;
    };

    // What one sensor contact adds.
    struct OverlapCacheAddData
    {
        OverlapCacheAddData() { memset((void*)this, 0, sizeof(*this)); }

        TriggerEnterCallback m_TriggerEnteredCallback;
        void* m_TriggerEnteredUserData;
        uintptr_t m_ObjectA;
        void* m_UserDataA;
        uintptr_t m_ObjectB;
        void* m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    // 96 buckets and 128 entries at once, so a world's first triggers do not rehash.
    void OverlapCacheInit(OverlapCache* cache);
    // The start of a step: every counter to 0.
    void OverlapCacheReset(OverlapCache* cache);
    // Adds one overlap; a pair the cache did not hold calls the enter callback (when set). A full
    // record drops the overlap with an ERROR: the pair gets neither enter nor exit, and the next
    // step tries again.
    void OverlapCacheAdd(OverlapCache* cache, const OverlapCacheAddData& data);
    // The end of a step: every pair not added since the reset calls the exit callback (when set)
    // once and is forgotten.
    void OverlapCachePrune(OverlapCache* cache, TriggerExitCallback callback, void* user_data);
    // Forgets the object and every pair that names it, without callbacks; an object without a
    // record is ignored.
    void OverlapCacheRemove(OverlapCache* cache, uintptr_t object);
}

#endif
