// Loading: protocol-buffer wire bytes into one block that holds the record and everything it
// points to.
//
// Two passes over the input. Counting finds how many elements every repeated field of every
// record has, so that each array can be reserved whole when its record starts, and adds up a
// bound of the block size. Filling then writes into the one zeroed block of that size; the block
// size reported is where the fill cursor stops.
//
// The counts form one list in the order the walks meet the records: both walks go depth-first
// through the same input and descend into exactly the same sub-messages, so each record finds
// its counts at the list's read cursor, one per repeated field in field order. That needs no
// hashing and never merges the counts of two records.
//
// The bound covers everything the fill can place: each record's arrays (with up to 15 bytes of
// alignment each), each string (length plus NUL), each bytes value (length plus alignment), and
// the default text of every optional string field of every filled record, embedded records that
// are defaulted included. The fill asserts that it stays inside the block.

#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/memory.h>
#include <qvlib/profile.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        // A block must stay addressable by the u32 sizes and distances of the format.
        const uint64_t MAX_BLOCK_SIZE = 0xfffffff0ull;

        // Small messages keep their counts on the stack; larger ones move them to the heap.
        const uint32_t STACK_COUNTS = 256;

        struct CountPass
        {
            CountList* m_List;
            RecordInfoCache* m_Infos;
            // Upper bound of the block size.
            uint64_t m_Bound;
        };

        inline bool ReadVarint(InputBuffer* in, uint64_t* out)
        {
            const uint8_t* p = in->m_Current;
            const uint8_t* end = in->m_End;
            if (p < end && *p < 0x80)
            {
                *out = *p;
                in->m_Current = p + 1;
                return true;
            }
            uint64_t value = 0;
            for (uint32_t i = 0; i < 10; ++i)
            {
                if (p >= end)
                    return false;
                uint8_t b = *p++;
                value |= (uint64_t)(b & 0x7f) << (7 * i);
                if (b < 0x80)
                {
                    *out = value;
                    in->m_Current = p;
                    return true;
                }
            }
            // A tenth byte with its continuation bit set.
            return false;
        }

        inline bool ReadTag(InputBuffer* in, uint32_t* tag)
        {
            const uint8_t* p = in->m_Current;
            // Tags of fields 1 to 15 take one byte.
            if (p < in->m_End && *p < 0x80 && *p >= 8)
            {
                *tag = *p;
                in->m_Current = p + 1;
                return true;
            }
            uint64_t value;
            if (!ReadVarint(in, &value) || value > 0xffffffffull || value < 8)
                return false;
            *tag = (uint32_t)value;
            return true;
        }

        // Consumes the next tag when it equals tag (at most two bytes long, as for the fields of
        // every engine schema); leaves the reader alone otherwise.
        inline bool NextTagIs(InputBuffer* in, uint32_t tag)
        {
            const uint8_t* p = in->m_Current;
            const uint8_t* end = in->m_End;
            if (tag < 0x80)
            {
                if (p < end && *p == tag)
                {
                    in->m_Current = p + 1;
                    return true;
                }
                return false;
            }
            if (tag < 0x4000 && end - p >= 2 && p[0] == (uint8_t)(tag | 0x80) && p[1] == (uint8_t)(tag >> 7))
            {
                in->m_Current = p + 2;
                return true;
            }
            return false;
        }

        // A length varint that fits in what is left of the reader.
        inline bool ReadLength(InputBuffer* in, uint32_t* length)
        {
            uint64_t value;
            if (!ReadVarint(in, &value))
                return false;
            if (value > (uint64_t)(in->m_End - in->m_Current))
                return false;
            *length = (uint32_t)value;
            return true;
        }

        inline bool ReadFixed(InputBuffer* in, void* out, uint32_t width)
        {
            if ((uint32_t)(in->m_End - in->m_Current) < width)
                return false;
            // The format is little-endian, and so is the only platform the player runs on.
            memcpy(out, in->m_Current, width);
            in->m_Current += width;
            return true;
        }

        inline bool SkipVarint(InputBuffer* in)
        {
            const uint8_t* p = in->m_Current;
            const uint8_t* end = in->m_End;
            for (uint32_t i = 0; i < 10 && p < end; ++i)
            {
                if (*p++ < 0x80)
                {
                    in->m_Current = p;
                    return true;
                }
            }
            return false;
        }

        // Skips one value by its wire type; a length-delimited value's length goes to *length.
        inline bool Skip(InputBuffer* in, uint32_t wire_type, uint32_t* length)
        {
            uint32_t n;
            switch (wire_type)
            {
            case 0:
                return SkipVarint(in);
            case 1:
                n = 8;
                break;
            case 2:
                if (!ReadLength(in, &n))
                    return false;
                *length = n;
                break;
            case 5:
                n = 4;
                break;
            default:
                // Groups (3, 4) and the undefined wire types 6 and 7.
                return false;
            }
            if ((uint32_t)(in->m_End - in->m_Current) < n)
                return false;
            in->m_Current += n;
            return true;
        }

        // The first field with the number, or null.
        inline const FieldDescriptor* Lookup(const RecordInfo* info, const Descriptor* descriptor, uint32_t number)
        {
            if (number < FAST_NUMBERS)
            {
                const uint32_t k = info->m_ByNumber[number];
                return k ? &descriptor->m_Fields[k - 1] : 0;
            }
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
                if (descriptor->m_Fields[i].m_Number == number)
                    return &descriptor->m_Fields[i];
            return 0;
        }

        Result CountRecord(CountPass* __restrict pass, InputBuffer* __restrict in, const Descriptor* descriptor, uint32_t depth)
        {
            if (depth > QDF_MAX_NESTING)
                return RESULT_WIRE_FORMAT_ERROR;
            const RecordInfo* info = GetRecordInfo(pass->m_Infos, descriptor);
            pass->m_Bound += info->m_FixedBound;
            uint32_t first = 0;
            if (info->m_Repeated && !ReserveCounts(pass->m_List, info->m_Repeated, &first))
                return RESULT_WIRE_FORMAT_ERROR;

            while (in->m_Current < in->m_End)
            {
                uint32_t tag;
                if (!ReadTag(in, &tag))
                    return RESULT_WIRE_FORMAT_ERROR;
                const uint32_t wire_type = tag & 7;
                const FieldDescriptor* field = Lookup(info, descriptor, tag >> 3);
                if (!field)
                {
                    uint32_t unused;
                    if (!Skip(in, wire_type, &unused))
                        return RESULT_WIRE_FORMAT_ERROR;
                    continue;
                }
                const uint32_t type = field->m_Type;
                if (field->m_Label == LABEL_REPEATED)
                {
                    // Looked up anew: counting a sub-record may have moved the array.
                    uint32_t* count = &(*pass->m_List->m_Counts)[first + info->m_Slot[field - descriptor->m_Fields]];
                    const uint32_t width = ElementWidth(field);
                    // A run of one repeated scalar: count it without looking the field up again.
                    if (wire_type == 0 || wire_type == 1 || wire_type == 5)
                    {
                        uint32_t n = 0;
                        uint32_t unused;
                        do
                        {
                            if (!Skip(in, wire_type, &unused))
                                return RESULT_WIRE_FORMAT_ERROR;
                            ++n;
                        } while (NextTagIs(in, tag));
                        *count += n;
                        pass->m_Bound += (uint64_t)n * width;
                        continue;
                    }
                    ++*count;
                    pass->m_Bound += width;
                }
                if (type == TYPE_MESSAGE)
                {
                    // The filling pass refuses any other wire type for a sub-message; refusing
                    // here keeps the counting walk from reading a value as a record.
                    uint32_t length;
                    if (wire_type != 2 || !ReadLength(in, &length))
                        return RESULT_WIRE_FORMAT_ERROR;
                    // Its malformations, if any, are the filling pass's to find.
                    const Descriptor* sub_descriptor = field->m_MessageDescriptor;
                    if (!GetRecordInfo(pass->m_Infos, sub_descriptor)->m_NothingToCount)
                    {
                        InputBuffer sub = { in->m_Start, in->m_Current + length, in->m_Current };
                        Result r = CountRecord(pass, &sub, sub_descriptor, depth + 1);
                        if (r != RESULT_OK)
                            return r;
                    }
                    in->m_Current += length;
                    continue;
                }
                uint32_t length = 0;
                if (!Skip(in, wire_type, &length))
                    return RESULT_WIRE_FORMAT_ERROR;
                if (wire_type == 2)
                {
                    if (type == TYPE_STRING)
                        pass->m_Bound += (uint64_t)length + 1;
                    else if (type == TYPE_BYTES)
                        pass->m_Bound += (uint64_t)length + 15;
                }
            }
            return RESULT_OK;
        }

        // Reserves size bytes at the next multiple of align and returns their distance from the
        // block start.
        inline uint64_t Allocate(LoadContext* context, uint64_t size, uint32_t align)
        {
            uint64_t at = (context->m_Current + (align - 1)) & ~(uint64_t)(align - 1);
            context->m_Current = at + size;
            QV_ASSERT(context->m_Current <= (uint64_t)(context->m_End - context->m_Start));
            return at;
        }

        // What a pointer member holds for data at the given distance from the block start.
        inline uintptr_t PointerValue(const LoadContext* context, uint64_t at)
        {
            if (context->m_Options & OPTION_OFFSET_POINTERS)
                return (uintptr_t)at;
            return (uintptr_t)(context->m_Start + at);
        }

        inline uint8_t* PointerTarget(const LoadContext* context, const void* stored)
        {
            if (context->m_Options & OPTION_OFFSET_POINTERS)
                return context->m_Start + (uintptr_t)stored;
            return (uint8_t*)stored;
        }

        inline void StorePointer(uint8_t* slot, uintptr_t value) { memcpy(slot, &value, sizeof(value)); }

        // Copies bytes into the block and answers their distance.
        inline uint64_t CopyIntoBlock(LoadContext* context, const uint8_t* bytes, uint32_t length, bool terminate, uint32_t align)
        {
            uint64_t at = Allocate(context, (uint64_t)length + (terminate ? 1 : 0), align);
            uint8_t* target = context->m_Start + at;
            if (length)
                memcpy(target, bytes, length);
            if (terminate)
                target[length] = 0;
            return at;
        }

        Result FillRecord(LoadContext* context, InputBuffer* in, Message* message, uint32_t depth);

        void DefaultRecord(LoadContext* context, Message* message, uint32_t depth);

        // The member of a non-repeated field, or the next element of a repeated one (whose count
        // is bumped).
        inline uint8_t* ValueSlot(LoadContext* context, Message* message, const FieldDescriptor* field, uint32_t width)
        {
            uint8_t* member = message->m_Start + field->m_Offset;
            if (field->m_Label != LABEL_REPEATED)
            {
                QV_ASSERT(member + width <= message->m_End);
                return member;
            }
            QV_ASSERT(member + sizeof(RepeatedPair) <= message->m_End);
            RepeatedPair* pair = (RepeatedPair*)member;
            uint8_t* slot = PointerTarget(context, pair->m_Data) + (uint64_t)pair->m_Count * width;
            QV_ASSERT(slot + width <= context->m_End);
            ++pair->m_Count;
            return slot;
        }

        Result ReadField(LoadContext* __restrict context, InputBuffer* __restrict in, Message* __restrict message,
                         const FieldDescriptor* field, uint32_t wire_type, uint32_t depth)
        {
            uint64_t value;
            uint32_t length;
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
                if (wire_type != 1 || (uint32_t)(in->m_End - in->m_Current) < 8)
                    return RESULT_WIRE_FORMAT_ERROR;
                ReadFixed(in, ValueSlot(context, message, field, 8), 8);
                return RESULT_OK;
            case TYPE_FLOAT:
                if (wire_type != 5 || (uint32_t)(in->m_End - in->m_Current) < 4)
                    return RESULT_WIRE_FORMAT_ERROR;
                ReadFixed(in, ValueSlot(context, message, field, 4), 4);
                return RESULT_OK;
            case TYPE_INT64:
            case TYPE_UINT64:
                if (wire_type != 0 || !ReadVarint(in, &value))
                    return RESULT_WIRE_FORMAT_ERROR;
                memcpy(ValueSlot(context, message, field, 8), &value, 8);
                return RESULT_OK;
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:
            {
                if (wire_type != 0 || !ReadVarint(in, &value))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint32_t low = (uint32_t)value;
                memcpy(ValueSlot(context, message, field, 4), &low, 4);
                return RESULT_OK;
            }
            case TYPE_BOOL:
                if (wire_type != 0 || !ReadVarint(in, &value))
                    return RESULT_WIRE_FORMAT_ERROR;
                *ValueSlot(context, message, field, 1) = (uint32_t)value != 0 ? 1 : 0;
                return RESULT_OK;
            case TYPE_STRING:
            {
                if (wire_type != 2 || !ReadLength(in, &length))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint64_t at = CopyIntoBlock(context, in->m_Current, length, true, 1);
                in->m_Current += length;
                StorePointer(ValueSlot(context, message, field, sizeof(char*)), PointerValue(context, at));
                return RESULT_OK;
            }
            case TYPE_BYTES:
            {
                if (wire_type != 2 || !ReadLength(in, &length))
                    return RESULT_WIRE_FORMAT_ERROR;
                if (field->m_Label == LABEL_REPEATED)
                {
                    QV_ASSERT(false && "Repeated bytes fields are not supported");
                    return RESULT_INTERNAL_ERROR;
                }
                // A second occurrence takes new space and wins, as for strings.
                uint64_t at = CopyIntoBlock(context, in->m_Current, length, false, 16);
                in->m_Current += length;
                RepeatedPair* pair = (RepeatedPair*)ValueSlot(context, message, field, sizeof(RepeatedPair));
                StorePointer((uint8_t*)&pair->m_Data, PointerValue(context, at));
                pair->m_Count = length;
                return RESULT_OK;
            }
            case TYPE_MESSAGE:
            {
                if (wire_type != 2 || !ReadLength(in, &length))
                    return RESULT_WIRE_FORMAT_ERROR;
                const Descriptor* sub_descriptor = field->m_MessageDescriptor;
                InputBuffer sub_in = { in->m_Start, in->m_Current + length, in->m_Current };
                uint8_t* slot = ValueSlot(context, message, field, sub_descriptor->m_Size);
                Message sub = { sub_descriptor, slot, slot + sub_descriptor->m_Size };
                // A non-repeated sub-message that occurs again is filled into the same embedded
                // record, anew: its arrays are reserved again and its absent fields defaulted.
                Result r = FillRecord(context, &sub_in, &sub, depth + 1);
                in->m_Current += length;
                return r;
            }
            default:
                QV_ASSERT(false && "Unsupported field type");
                return RESULT_INTERNAL_ERROR;
            }
        }

        // A run of elements of one repeated scalar field, read in one loop. The first element's tag
        // is consumed; the run ends at the first other tag. The counting pass sized the array for
        // every element of the input, which the loop asserts.
        template <uint32_t WIDTH, bool FIXED>
        Result ReadRun(LoadContext* __restrict context, InputBuffer* __restrict in, RepeatedPair* __restrict pair, uint32_t tag)
        {
            uint8_t* slot = PointerTarget(context, pair->m_Data) + (uint64_t)pair->m_Count * WIDTH;
            uint32_t count = pair->m_Count;
            Result result = RESULT_OK;
            do
            {
                QV_ASSERT(slot + WIDTH <= context->m_End);
                if (FIXED)
                {
                    if (!ReadFixed(in, slot, WIDTH))
                    {
                        result = RESULT_WIRE_FORMAT_ERROR;
                        break;
                    }
                }
                else
                {
                    uint64_t value;
                    if (!ReadVarint(in, &value))
                    {
                        result = RESULT_WIRE_FORMAT_ERROR;
                        break;
                    }
                    if (WIDTH == 8)
                        memcpy(slot, &value, 8);
                    else if (WIDTH == 4)
                    {
                        uint32_t low = (uint32_t)value;
                        memcpy(slot, &low, 4);
                    }
                    else
                        *slot = (uint32_t)value != 0 ? 1 : 0;
                }
                slot += WIDTH;
                ++count;
            } while (NextTagIs(in, tag));
            pair->m_Count = count;
            return result;
        }

        // A repeated scalar field whose wire type fits: its run, or false (*result untouched) when
        // the field or the wire type calls for the general reader.
        inline bool ReadScalarRun(LoadContext* context, InputBuffer* in, Message* message, const FieldDescriptor* field,
                                  uint32_t tag, Result* result)
        {
            RepeatedPair* pair = (RepeatedPair*)(message->m_Start + field->m_Offset);
            QV_ASSERT((uint8_t*)(pair + 1) <= message->m_End);
            const uint32_t wire_type = tag & 7;
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
                if (wire_type != 1)
                    return false;
                *result = ReadRun<8, true>(context, in, pair, tag);
                return true;
            case TYPE_FLOAT:
                if (wire_type != 5)
                    return false;
                *result = ReadRun<4, true>(context, in, pair, tag);
                return true;
            case TYPE_INT64:
            case TYPE_UINT64:
                if (wire_type != 0)
                    return false;
                *result = ReadRun<8, false>(context, in, pair, tag);
                return true;
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:
                if (wire_type != 0)
                    return false;
                *result = ReadRun<4, false>(context, in, pair, tag);
                return true;
            case TYPE_BOOL:
                if (wire_type != 0)
                    return false;
                *result = ReadRun<1, false>(context, in, pair, tag);
                return true;
            default:
                return false;
            }
        }

        // An absent optional field of the given record takes its schema default.
        void DefaultField(LoadContext* context, Message* message, const FieldDescriptor* field, uint32_t depth)
        {
            uint8_t* member = message->m_Start + field->m_Offset;
            switch (field->m_Type)
            {
            case TYPE_STRING:
                if (field->m_DefaultValue)
                {
                    const char* text = (const char*)field->m_DefaultValue;
                    uint64_t at = CopyIntoBlock(context, (const uint8_t*)text, (uint32_t)strlen(text), true, 1);
                    StorePointer(member, PointerValue(context, at));
                }
                break;
            case TYPE_BYTES:
                if (field->m_DefaultValue)
                    qvLogWarning("Default values for 'bytes' is not supported");
                break;
            case TYPE_MESSAGE:
            {
                Message sub = { field->m_MessageDescriptor, member, member + field->m_MessageDescriptor->m_Size };
                DefaultRecord(context, &sub, depth + 1);
                break;
            }
            default:
            {
                uint32_t width = ElementWidth(field);
                if (field->m_DefaultValue && width)
                {
                    QV_ASSERT(member + width <= message->m_End);
                    memcpy(member, field->m_DefaultValue, width);
                }
                break;
            }
            }
        }

        // Fills an embedded record that did not occur in the input: its optional fields get their
        // defaults, its repeated fields stay empty (null, 0).
        void DefaultRecord(LoadContext* context, Message* message, uint32_t depth)
        {
            // Only a hand-built descriptor can embed itself; stop rather than recurse forever.
            if (depth > QDF_MAX_NESTING)
                return;
            const Descriptor* descriptor = message->m_Descriptor;
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                if (field->m_Label == LABEL_OPTIONAL)
                    DefaultField(context, message, field, depth);
                else if (field->m_Label == LABEL_REQUIRED)
                    qvLogWarning("Invalid message type. Required field (%s) in an optional message.", field->m_Name);
            }
        }

        Result FillRecord(LoadContext* __restrict context, InputBuffer* __restrict in, Message* __restrict message, uint32_t depth)
        {
            if (depth > QDF_MAX_NESTING)
                return RESULT_WIRE_FORMAT_ERROR;
            const Descriptor* descriptor = message->m_Descriptor;
            const uint32_t field_count = descriptor->m_FieldCount;
            const FieldDescriptor* fields = descriptor->m_Fields;
            const RecordInfo* info = GetRecordInfo(context->m_Infos, descriptor);

            // Arrays of every repeated field first, whole, in field order.
            for (uint32_t k = 0; k < info->m_Repeated; ++k)
            {
                const FieldDescriptor* field = &fields[info->m_RepeatedFields[k]];
                const uint32_t count = (*context->m_RepeatedCounts->m_Counts)[context->m_NextCount++];
                uint64_t at = Allocate(context, (uint64_t)count * ElementWidth(field), 16);
                uint8_t* member = message->m_Start + field->m_Offset;
                QV_ASSERT(member + sizeof(RepeatedPair) <= message->m_End);
                RepeatedPair* pair = (RepeatedPair*)member;
                StorePointer((uint8_t*)&pair->m_Data, PointerValue(context, at));
                pair->m_Count = 0;
            }

            uint64_t seen[QDF_MAX_FIELDS / 64] = { 0, 0 };
            uint32_t seen_count = 0;
            while (in->m_Current < in->m_End)
            {
                uint32_t tag;
                if (!ReadTag(in, &tag))
                    return RESULT_WIRE_FORMAT_ERROR;
                const uint32_t wire_type = tag & 7;
                const FieldDescriptor* field = Lookup(info, descriptor, tag >> 3);
                if (!field)
                {
                    uint32_t length;
                    if (!Skip(in, wire_type, &length))
                        return RESULT_WIRE_FORMAT_ERROR;
                    continue;
                }
                uint32_t index = (uint32_t)(field - fields);
                QV_ASSERT(index < QDF_MAX_FIELDS);
                const uint64_t bit = 1ull << (index & 63);
                seen_count += (seen[index >> 6] & bit) == 0;
                seen[index >> 6] |= bit;
                Result r;
                if (field->m_Label != LABEL_REPEATED || !ReadScalarRun(context, in, message, field, tag, &r))
                    r = ReadField(context, in, message, field, wire_type, depth);
                if (r != RESULT_OK)
                    return r;
            }

            // Absent fields: their defaults, or the end of the load for a required one.
            for (uint32_t i = 0; seen_count < field_count && i < field_count; ++i)
            {
                if (seen[i >> 6] & (1ull << (i & 63)))
                    continue;
                const FieldDescriptor* field = &fields[i];
                if (field->m_Label == LABEL_REQUIRED)
                {
                    qvLogWarning("Missing required field %s.%s", descriptor->m_Name, field->m_Name);
                    return RESULT_MISSING_REQUIRED;
                }
                if (field->m_Label == LABEL_OPTIONAL)
                    DefaultField(context, message, field, depth);
            }
            return RESULT_OK;
        }
    }

    bool ReserveCounts(CountList* list, uint32_t n, uint32_t* first)
    {
        qvArray<uint32_t>* counts = list->m_Counts;
        if (counts->Remaining() < n)
        {
            uint64_t capacity = (uint64_t)counts->Capacity() * 2;
            if (capacity < (uint64_t)counts->Size() + n)
                capacity = (uint64_t)counts->Size() + n;
            if (capacity > 0x3fffffffull)
                return false;
            qvArray<uint32_t>* heap = list->m_Heap;
            heap->SetCapacity((uint32_t)capacity);
            if (counts != heap)
            {
                heap->PushArray(counts->Begin(), counts->Size());
                list->m_Counts = counts = heap;
            }
        }
        *first = counts->Size();
        counts->SetSize(*first + n);
        memset(counts->Begin() + *first, 0, n * sizeof(uint32_t));
        return true;
    }

    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* descriptor, void** out_message)
    {
        return LoadMessage(buffer, buffer_size, descriptor, out_message, 0, 0);
    }

    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* descriptor, void** out_message,
                       uint32_t options, uint32_t* out_size)
    {
        QV_PROFILE_SCOPE("QDF", "LoadMessage");
        QV_ASSERT(buffer);
        QV_ASSERT(descriptor);
        QV_ASSERT(out_message);
        if (out_size)
            *out_size = 0;
        if (descriptor->m_MajorVersion != 1)
            return RESULT_VERSION_MISMATCH;
        QV_ASSERT(descriptor->m_FieldCount <= QDF_MAX_FIELDS);

        uint32_t stack_storage[STACK_COUNTS];
        qvArray<uint32_t> stack_counts(stack_storage, 0, STACK_COUNTS);
        qvArray<uint32_t> heap_counts;
        CountList counts = { &stack_counts, &heap_counts };
        // The top record sits at the block start.
        RecordInfoCache infos;
        infos.m_First.m_Next = 0;
        infos.m_First.m_Count = 0;
        infos.m_Last = &infos.m_First;
        CountPass pass = { &counts, &infos, descriptor->m_Size };

        const uint8_t* bytes = (const uint8_t*)buffer;
        InputBuffer in = { bytes, bytes + buffer_size, bytes };
        Result result = CountRecord(&pass, &in, descriptor, 0);
        if (result == RESULT_OK && pass.m_Bound > MAX_BLOCK_SIZE)
        {
            qvLogError("Message '%s' would take more than %llu bytes when loaded", descriptor->m_Name,
                       (unsigned long long)MAX_BLOCK_SIZE);
            result = RESULT_WIRE_FORMAT_ERROR;
        }

        // The bound follows the input, so hostile or damaged data can ask for more memory than
        // there is: a failure to report, not an assertion.
        const uint32_t bound = (uint32_t)pass.m_Bound;
        void* block = 0;
        if (result == RESULT_OK && (qvMemory::AlignedMalloc(&block, 16, bound) != qvMemory::RESULT_OK || block == 0))
        {
            qvLogError("Out of memory loading message '%s' (%u bytes)", descriptor->m_Name, bound);
            result = RESULT_OUT_OF_MEMORY;
        }

        if (result == RESULT_OK)
        {
            memset(block, 0, bound);

            LoadContext context;
            context.m_RepeatedCounts = &counts;
            context.m_NextCount = 0;
            context.m_Start = (uint8_t*)block;
            context.m_End = context.m_Start + bound;
            context.m_Current = 0;
            context.m_Options = options;
            context.m_Infos = &infos;

            uint64_t top = Allocate(&context, descriptor->m_Size, 16);
            Message message = { descriptor, context.m_Start + top, context.m_Start + top + descriptor->m_Size };
            InputBuffer fill_in = { bytes, bytes + buffer_size, bytes };
            result = FillRecord(&context, &fill_in, &message, 0);
            if (result != RESULT_OK)
            {
                qvMemory::AlignedFree(block);
                *out_message = 0;
            }
            else
            {
                *out_message = block;
                if (out_size)
                    *out_size = (uint32_t)context.m_Current;
            }
        }

        FreeRecordInfoCache(&infos);
        return result;
    }

    Result LoadMessageFromFile(const char* path, const Descriptor* descriptor, void** out_message)
    {
        uint32_t size = 0;
        if (qvSys::GetFileSize(path, &size) != qvSys::RESULT_OK)
            return RESULT_IO_ERROR;
        void* buffer = 0;
        // One byte at least, so that an empty file still has a buffer to load from.
        if (qvMemory::AlignedMalloc(&buffer, 16, size > 0 ? size : 1) != qvMemory::RESULT_OK)
        {
            qvLogError("Out of memory reading message file '%s' (%u bytes)", path, size);
            return RESULT_OUT_OF_MEMORY;
        }
        uint32_t read = 0;
        Result result = RESULT_IO_ERROR;
        // A file that changed size since it was measured is not read whole: refused.
        if (qvSys::LoadFile(path, buffer, size, &read) == qvSys::RESULT_OK && read == size)
            result = LoadMessage(buffer, size, descriptor, out_message);
        qvMemory::AlignedFree(buffer);
        return result;
    }

    void FreeMessage(void* message)
    {
        QV_ASSERT(message);
        qvMemory::AlignedFree(message);
    }
}
