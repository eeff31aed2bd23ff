#ifndef QDF_PRIVATE_H
#define QDF_PRIVATE_H

#include <stdint.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/array.h>

namespace qvQDF
{
    // Pointer and count of a repeated field or a bytes field, as every record lays them out.
    struct RepeatedPair
    {
        void* m_Data;
        uint32_t m_Count;
    };

    // Deepest nesting of sub-messages the loader follows. Only a schema whose message refers to
    // itself through a repeated field can nest without bound; this keeps hostile input from
    // exhausting the stack.
    static const uint32_t QDF_MAX_NESTING = 100;

    // A bounded reader over the wire bytes. Sub-readers share m_Start with the top-level reader,
    // so m_Current - m_Start is an absolute position in the whole input.
    struct InputBuffer
    {
        const uint8_t* m_Start;
        const uint8_t* m_End;
        const uint8_t* m_Current;
    };

    // Field numbers below this are found through a table; larger ones by a search.
    const uint32_t FAST_NUMBERS = 64;

    // What both walks need to know of a record type, worked out once per load.
    struct RecordInfo
    {
        const Descriptor* m_Descriptor;
        // The fields the entry was made from; an entry whose descriptor has other fields now is
        // not used.
        const FieldDescriptor* m_Fields;
        uint32_t m_FieldCount;
        // Added to the bound by every record of the type, whatever its contents: alignment of
        // its arrays and the defaults it may take.
        uint64_t m_FixedBound;
        uint32_t m_Repeated;
        // No repeated field, string, bytes or sub-message: the counting walk steps over such
        // records.
        bool m_NothingToCount;
        // 1 + the index of the first field with each number below FAST_NUMBERS; 0 for none.
        uint8_t m_ByNumber[FAST_NUMBERS];
        // The count slot of each repeated field by field index; 0xff for the others.
        uint8_t m_Slot[QDF_MAX_FIELDS];
        // The indices of the repeated fields, in field order.
        uint8_t m_RepeatedFields[QDF_MAX_FIELDS];
    };

    // Record types a load could not take from the process-wide table. Entries never move, so a
    // record holds on to its own while sub-records add theirs; the first chunk lives on the
    // stack, more come from the heap.
    struct RecordInfoChunk
    {
        static const uint32_t SIZE = 8;
        RecordInfoChunk* m_Next;
        uint32_t m_Count;
        RecordInfo m_Entries[SIZE];
    };

    struct RecordInfoCache
    {
        RecordInfoChunk m_First;
        RecordInfoChunk* m_Last;
    };

    // The facts of a record type: from the process-wide table, or made in the load's cache.
    const RecordInfo* GetRecordInfo(RecordInfoCache* cache, const Descriptor* descriptor);
    void FreeRecordInfoCache(RecordInfoCache* cache);

    // Element counts of the repeated fields of every record, in the order in which the depth-first
    // walks meet the records, and within a record in field order.
    struct CountList
    {
        // The array in use: first one over the loader's stack storage, then m_Heap once that is
        // full.
        qvArray<uint32_t>* m_Counts;
        qvArray<uint32_t>* m_Heap;
    };

    // Appends n zero entries to the list and answers the index of the first; the list moves to
    // its heap array once its first one is full. False when the list cannot grow further.
    bool ReserveCounts(CountList* list, uint32_t n, uint32_t* first);

    struct LoadContext
    {
        CountList* m_RepeatedCounts;
        // The next count a record that starts reads.
        uint32_t m_NextCount;
        // The output block, sized by the counting pass's bound.
        uint8_t* m_Start;
        uint8_t* m_End;
        // Allocation cursor as a distance from m_Start; where it stops is the block size.
        uint64_t m_Current;
        uint32_t m_Options;
        // The record types met so far.
        RecordInfoCache* m_Infos;
    };

    // The loader's view of one record being filled.
    struct Message
    {
        const Descriptor* m_Descriptor;
        uint8_t* m_Start;
        uint8_t* m_End;
    };

    // Bytes one value of the field occupies: the member of a non-repeated field, one element of
    // a repeated one. 0 for the types qdf does not support.
    inline uint32_t ElementWidth(const FieldDescriptor* field)
    {
        switch (field->m_Type)
        {
        case TYPE_DOUBLE:
        case TYPE_INT64:
        case TYPE_UINT64:
            return 8;
        case TYPE_FLOAT:
        case TYPE_INT32:
        case TYPE_UINT32:
        case TYPE_ENUM:
            return 4;
        case TYPE_BOOL:
            return 1;
        case TYPE_STRING:
            return sizeof(const char*);
        case TYPE_BYTES:
            return sizeof(RepeatedPair);
        case TYPE_MESSAGE:
            return field->m_MessageDescriptor->m_Size;
        default:
            return 0;
        }
    }

    bool IsSupportedType(uint32_t type);
}

#endif
