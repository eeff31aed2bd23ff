// What the loader needs to know of a record type (field lookup by number, the slots of the
// repeated fields, the fixed part of the block-size bound), worked out once per descriptor.
//
// The results live in a process-wide table keyed by descriptor address, so that a small message
// does not pay for them at every load. Loads run on several threads: readers find entries without
// a lock (an entry is published with a release store of its key after it is complete), writers
// take a spin lock, which only the first load of each type ever meets. An entry is used only
// while its descriptor still has the fields it was made from; a descriptor that is not static
// data (or a full table) is served from the load's own cache instead.

#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>

#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        // Far more than the message types of the whole program.
        const uint32_t TABLE_SIZE = 1024;

        struct Slot
        {
            // Written once, with release order, after m_Info is complete; read with acquire.
            const Descriptor* m_Key;
            RecordInfo* m_Info;
        };

        Slot g_Table[TABLE_SIZE];
        bool g_Lock = false;

        uint64_t TextBound(const void* text)
        {
            const char* t = (const char*)text;
            return t[0] ? strlen(t) + 1 : 1;
        }

        // What defaulting an embedded record that did not occur can place: its optional strings'
        // default texts, and those of its optional embedded records.
        uint64_t DefaultBound(const Descriptor* descriptor, uint32_t depth)
        {
            // Only a hand-built descriptor can embed itself; DefaultRecord stops at the same depth.
            if (depth > QDF_MAX_NESTING)
                return 0;
            uint64_t bound = 0;
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                if (field->m_Label != LABEL_OPTIONAL)
                    continue;
                if (field->m_Type == TYPE_STRING && field->m_DefaultValue)
                    bound += TextBound(field->m_DefaultValue);
                else if (field->m_Type == TYPE_MESSAGE)
                    bound += DefaultBound(field->m_MessageDescriptor, depth + 1);
            }
            return bound;
        }

        void FillRecordInfo(RecordInfo* info, const Descriptor* descriptor)
        {
            // The tables below, and the loader's per-record field bits, hold that many fields.
            QV_ASSERT(descriptor->m_FieldCount <= QDF_MAX_FIELDS);
            info->m_Descriptor = descriptor;
            info->m_Fields = descriptor->m_Fields;
            info->m_FieldCount = descriptor->m_FieldCount;
            info->m_FixedBound = 0;
            info->m_Repeated = 0;
            info->m_NothingToCount = true;
            memset(info->m_ByNumber, 0, sizeof(info->m_ByNumber));
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                const uint32_t number = field->m_Number;
                const uint32_t label = field->m_Label;
                const uint32_t type = field->m_Type;
                if (number < FAST_NUMBERS && info->m_ByNumber[number] == 0)
                    info->m_ByNumber[number] = (uint8_t)(i + 1);
                if (label == LABEL_REPEATED || type == TYPE_STRING || type == TYPE_BYTES || type == TYPE_MESSAGE)
                    info->m_NothingToCount = false;
                if (label == LABEL_REPEATED)
                {
                    info->m_RepeatedFields[info->m_Repeated] = (uint8_t)i;
                    info->m_Slot[i] = (uint8_t)info->m_Repeated++;
                    // The alignment the array may need.
                    info->m_FixedBound += 15;
                    continue;
                }
                info->m_Slot[i] = 0xff;
                // Any optional field may turn out absent and take its default.
                if (label == LABEL_OPTIONAL)
                {
                    if (type == TYPE_STRING && field->m_DefaultValue)
                        info->m_FixedBound += TextBound(field->m_DefaultValue);
                    else if (type == TYPE_MESSAGE)
                        // Counted from the shallowest depth a sub-record can have, so that the
                        // bound holds wherever the record sits.
                        info->m_FixedBound += DefaultBound(field->m_MessageDescriptor, 1);
                }
            }
        }

        inline bool StillDescribes(const RecordInfo* info, const Descriptor* descriptor)
        {
            return info->m_Fields == descriptor->m_Fields && info->m_FieldCount == descriptor->m_FieldCount;
        }

        inline uint32_t Home(const Descriptor* descriptor)
        {
            return (uint32_t)(((uint64_t)(uintptr_t)descriptor >> 4) * 0x9e3779b97f4a7c15ull >> 54) % TABLE_SIZE;
        }

        void Lock()
        {
            while (__atomic_test_and_set(&g_Lock, __ATOMIC_ACQUIRE))
            {
            }
        }

        void Unlock() { __atomic_clear(&g_Lock, __ATOMIC_RELEASE); }

        // The table's entry for the descriptor, made when missing; null when the table is full,
        // memory is out, or the entry no longer matches the descriptor.
        const RecordInfo* FromTable(const Descriptor* descriptor)
        {
            const uint32_t home = Home(descriptor);
            for (uint32_t n = 0; n < TABLE_SIZE; ++n)
            {
                Slot* slot = &g_Table[(home + n) % TABLE_SIZE];
                const Descriptor* key = __atomic_load_n(&slot->m_Key, __ATOMIC_ACQUIRE);
                if (key == descriptor)
                    return StillDescribes(slot->m_Info, descriptor) ? slot->m_Info : 0;
                if (key)
                    continue;

                // An empty slot ends the probe: the descriptor is new. Another thread may be
                // adding it (or another one here) right now, so look again under the lock.
                Lock();
                const RecordInfo* found = 0;
                for (; n < TABLE_SIZE; ++n)
                {
                    slot = &g_Table[(home + n) % TABLE_SIZE];
                    key = __atomic_load_n(&slot->m_Key, __ATOMIC_RELAXED);
                    if (key == descriptor)
                    {
                        found = StillDescribes(slot->m_Info, descriptor) ? slot->m_Info : 0;
                        break;
                    }
                    if (key)
                        continue;
                    RecordInfo* info = (RecordInfo*)malloc(sizeof(RecordInfo));
                    if (info)
                    {
                        FillRecordInfo(info, descriptor);
                        slot->m_Info = info;
                        __atomic_store_n(&slot->m_Key, descriptor, __ATOMIC_RELEASE);
                    }
                    found = info;
                    break;
                }
                Unlock();
                return found;
            }
            return 0;
        }
    }

    const RecordInfo* GetRecordInfo(RecordInfoCache* cache, const Descriptor* descriptor)
    {
        if (const RecordInfo* info = FromTable(descriptor))
            return info;

        for (RecordInfoChunk* chunk = &cache->m_First; chunk; chunk = chunk->m_Next)
            for (uint32_t i = 0; i < chunk->m_Count; ++i)
                if (chunk->m_Entries[i].m_Descriptor == descriptor)
                    return &chunk->m_Entries[i];
        RecordInfoChunk* last = cache->m_Last;
        if (last->m_Count == RecordInfoChunk::SIZE)
        {
            RecordInfoChunk* chunk = (RecordInfoChunk*)malloc(sizeof(RecordInfoChunk));
            QV_ASSERT(chunk && "Out of memory for the loader's record types");
            chunk->m_Next = 0;
            chunk->m_Count = 0;
            last->m_Next = chunk;
            cache->m_Last = last = chunk;
        }
        RecordInfo* info = &last->m_Entries[last->m_Count++];
        FillRecordInfo(info, descriptor);
        return info;
    }

    void FreeRecordInfoCache(RecordInfoCache* cache)
    {
        for (RecordInfoChunk* chunk = cache->m_First.m_Next; chunk;)
        {
            RecordInfoChunk* next = chunk->m_Next;
            free(chunk);
            chunk = next;
        }
    }
}
