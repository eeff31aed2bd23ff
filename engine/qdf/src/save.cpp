// Saving: a record back into the wire encoding the loader reads. Every byte goes through the
// caller's callback, so one walk serves files and byte arrays.
//
// A sub-message is written after its length, so every sub-message's encoded size must be known
// before its first byte. A sizing pass works them all out bottom-up, once each, and keeps them in
// the order the writing pass meets the sub-messages (depth-first, each parent before its
// children), so the writer reads them off one after another. Finding each size by walking
// everything below it again, at every level, would make saving exponential in the nesting.

#include <stdio.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>

#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        // Where encoded bytes go. A failed callback is the writing pass's usual source of
        // RESULT_IO_ERROR, passed up as false through the Write helpers.
        struct OutputStream
        {
            SaveFunction m_Function;
            // Handed back unchanged as the callback's first argument; the writer itself never
            // looks into it.
            void* m_Context;
        };

        // Calls with a size of 0 are passed on too, for instance for an empty bytes field, so a
        // save function has to accept them and answer true.
        inline bool Write(OutputStream* out, const void* data, uint32_t size)
        {
            return out->m_Function(out->m_Context, data, size);
        }

        // Emits seven bits per byte, lowest group first, with the top bit set on every byte but
        // the last. 300 goes out as 0xAC 0x02: the low seven bits with the flag, then 300 >> 7 =
        // 2.
        bool WriteVarint64(OutputStream* out, uint64_t value)
        {
            // A 64-bit value splits into at most ten groups of seven bits, so the buffer cannot
            // overflow.
            uint8_t buffer[10];
            uint32_t n = 0;
            while (value >= 0x80)
            {
                buffer[n++] = (uint8_t)(value | 0x80);
                value >>= 7;
            }
            buffer[n++] = (uint8_t)value;
            // The whole varint goes out in one callback call rather than one call per byte.
            return Write(out, buffer, n);
        }

        inline bool WriteVarint32(OutputStream* out, uint32_t value) { return WriteVarint64(out, value); }

        // The low three bits of a tag hold the wire type, the rest the field number: field 2 with
        // wire type 2 becomes (2 << 3) | 2 = 18, a single byte.
        inline bool WriteTag(OutputStream* out, uint32_t number, uint32_t wire_type)
        {
            return WriteVarint32(out, (number << 3) | wire_type);
        }

        bool WriteString(OutputStream* out, const char* text)
        {
            // A null string is encoded as a string of length 0, exactly like an empty one, so the
            // two cannot be told apart in the output. The sizing pass counts null as length 0 as
            // well.
            if (!text)
            {
                uint8_t empty = 0;
                return Write(out, &empty, 1);
            }
            uint32_t length = (uint32_t)strlen(text);
            return WriteVarint32(out, length) && Write(out, text, length);
        }

        // Small records keep their sub-message sizes on the stack; larger ones move them to the
        // heap.
        const uint32_t STACK_SIZES = 64;

        // The encoded sizes of the sub-messages, in writing order, and the next one to write.
        struct SizeList
        {
            // Filled by the sizing pass through ReserveCounts, which may switch from the stack
            // array to the heap array as it grows; entries are therefore addressed by index
            // through m_Counts, not by a kept pointer.
            CountList m_List;
            // Stays 0 while sizing; the writing pass advances it by one for each sub-message it
            // starts.
            uint32_t m_Next;
        };

        // Has to agree with WriteVarint64 on the byte count for every value, since the lengths
        // written ahead of sub-messages are sums of these. 127 takes one byte, 128 takes two.
        inline uint32_t VarintSize(uint64_t value)
        {
            uint32_t n = 1;
            while (value >= 0x80)
            {
                value >>= 7;
                ++n;
            }
            return n;
        }

        // The wire type can be left out because it fills only the three low bits, which never
        // change the varint's length: field 15 gives at most 127, one byte, and field 16 starts at
        // 128, two bytes.
        inline uint32_t TagSize(uint32_t number) { return VarintSize((uint64_t)number << 3); }

        // The values of a field in a record: its member, or a repeated field's elements.
        struct FieldValues
        {
            const uint8_t* m_Data;
            uint32_t m_Count;
            // Distance in bytes from one element to the next; 0 for a non-repeated field, whose
            // single value is only ever read at index 0.
            uint32_t m_Width;
        };

        // Both passes get their values here, so they agree on how many there are. A non-repeated
        // field always yields one value, which means it is written even when it is zero or equals
        // its default.
        FieldValues ValuesOf(const uint8_t* record, const FieldDescriptor* field)
        {
            const uint8_t* member = record + field->m_Offset;
            if (field->m_Label != LABEL_REPEATED)
                return FieldValues{member, 1, 0};
            const RepeatedPair* pair = (const RepeatedPair*)member;
            QV_ASSERT(pair->m_Data || pair->m_Count == 0);
            return FieldValues{(const uint8_t*)pair->m_Data, pair->m_Count, ElementWidth(field)};
        }

        // The value's encoded size with its tag; a sub-message's size is reserved in the list
        // first and filled in once the records below it are sized.
        Result SizeRecord(const uint8_t* record, const Descriptor* descriptor, SizeList* sizes, uint64_t* out_size);

        // Adds to *size instead of setting it, so SizeRecord can run one total over all its
        // fields. Each case must mirror the same case in SaveValue byte for byte, or the lengths
        // written before enclosing sub-messages would be wrong.
        Result SizeValue(const uint8_t* value, const FieldDescriptor* field, SizeList* sizes, uint64_t* size)
        {
            const uint64_t tag = TagSize(field->m_Number);
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
                *size += tag + 8;
                return RESULT_OK;
            case TYPE_FLOAT:
                *size += tag + 4;
                return RESULT_OK;
            case TYPE_INT32:
            {
                // Sign extension to 64 bits makes any negative value take ten bytes: -1 in field 1
                // counts 1 + 10 = 11, while 5 counts 1 + 1 = 2.
                int32_t v;
                memcpy(&v, value, 4);
                *size += tag + VarintSize((uint64_t)(int64_t)v);
                return RESULT_OK;
            }
            case TYPE_INT64:
            case TYPE_UINT64:
            {
                uint64_t v;
                memcpy(&v, value, 8);
                *size += tag + VarintSize(v);
                return RESULT_OK;
            }
            case TYPE_UINT32:
            case TYPE_ENUM:
            {
                uint32_t v;
                memcpy(&v, value, 4);
                *size += tag + VarintSize(v);
                return RESULT_OK;
            }
            case TYPE_BOOL:
                *size += tag + VarintSize(*value);
                return RESULT_OK;
            case TYPE_STRING:
            {
                const char* text;
                memcpy(&text, value, sizeof(text));
                uint64_t length = text ? strlen(text) : 0;
                *size += tag + VarintSize(length) + length;
                return RESULT_OK;
            }
            case TYPE_BYTES:
            {
                const RepeatedPair* pair = (const RepeatedPair*)value;
                *size += tag + VarintSize(pair->m_Count) + pair->m_Count;
                return RESULT_OK;
            }
            case TYPE_MESSAGE:
            {
                // The slot is taken before descending, so a parent's size precedes those of its
                // children. If A holds B and D, and B holds C, the slots are B = 0, C = 1, D = 2,
                // the order in which SaveValue reads them.
                uint32_t slot;
                if (!ReserveCounts(&sizes->m_List, 1, &slot))
                    return RESULT_IO_ERROR;
                uint64_t sub = 0;
                Result r = SizeRecord(value, field->m_MessageDescriptor, sizes, &sub);
                if (r != RESULT_OK)
                    return r;
                // The list entries and the length prefix are both 32 bits wide, so a larger
                // sub-message is refused here, before anything has been written.
                if (sub > 0xffffffffull)
                    return RESULT_IO_ERROR;
                // The array is looked up again only now because sizing the children may have moved
                // the list to its heap array.
                sizes->m_List.m_Counts->Begin()[slot] = (uint32_t)sub;
                *size += tag + VarintSize(sub) + sub;
                return RESULT_OK;
            }
            default:
                QV_ASSERT(false && "Unsupported field type");
                return RESULT_INTERNAL_ERROR;
            }
        }

        Result SizeRecord(const uint8_t* record, const Descriptor* descriptor, SizeList* sizes, uint64_t* out_size)
        {
            uint64_t size = 0;
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                // SaveRecord skips the same fields, which keeps the sizes and the written bytes in
                // step.
                if (!IsSupportedType(field->m_Type))
                    continue;
                FieldValues values = ValuesOf(record, field);
                for (uint32_t e = 0; e < values.m_Count; ++e)
                {
                    Result r = SizeValue(values.m_Data + (uint64_t)e * values.m_Width, field, sizes, &size);
                    if (r != RESULT_OK)
                        return r;
                }
            }
            *out_size = size;
            return RESULT_OK;
        }

        Result SaveRecord(const uint8_t* record, const Descriptor* descriptor, OutputStream* out, SizeList* sizes);

        Result SaveValue(const uint8_t* value, const FieldDescriptor* field, OutputStream* out, SizeList* sizes)
        {
            const uint32_t number = field->m_Number;
            bool ok = false;
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
                // Fixed-width values are copied as they lie in memory, without conversion; wire
                // type 1 marks eight bytes, 5 marks four.
                ok = WriteTag(out, number, 1) && Write(out, value, 8);
                break;
            case TYPE_FLOAT:
                ok = WriteTag(out, number, 5) && Write(out, value, 4);
                break;
            case TYPE_INT32:
            {
                int32_t v;
                memcpy(&v, value, 4);
                // A negative value is the 64-bit varint of its sign extension, as protobuf has it.
                ok = WriteTag(out, number, 0) && WriteVarint64(out, (uint64_t)(int64_t)v);
                break;
            }
            case TYPE_INT64:
            case TYPE_UINT64:
            {
                uint64_t v;
                memcpy(&v, value, 8);
                ok = WriteTag(out, number, 0) && WriteVarint64(out, v);
                break;
            }
            case TYPE_UINT32:
            case TYPE_ENUM:
            {
                uint32_t v;
                memcpy(&v, value, 4);
                ok = WriteTag(out, number, 0) && WriteVarint32(out, v);
                break;
            }
            case TYPE_BOOL:
                ok = WriteTag(out, number, 0) && WriteVarint32(out, *value);
                break;
            case TYPE_STRING:
            {
                const char* text;
                memcpy(&text, value, sizeof(text));
                ok = WriteTag(out, number, 2) && WriteString(out, text);
                break;
            }
            case TYPE_BYTES:
            {
                const RepeatedPair* pair = (const RepeatedPair*)value;
                QV_ASSERT(pair->m_Data || pair->m_Count == 0);
                ok = WriteTag(out, number, 2) && WriteVarint32(out, pair->m_Count) &&
                     Write(out, pair->m_Data, pair->m_Count);
                break;
            }
            case TYPE_MESSAGE:
            {
                // Running out of sizes would mean that the two passes walked the record
                // differently, for instance because it was changed between them.
                QV_ASSERT(sizes->m_Next < sizes->m_List.m_Counts->Size());
                // The index moves on before the recursion below, so the first child finds its own
                // size next.
                uint32_t size = sizes->m_List.m_Counts->Begin()[sizes->m_Next++];
                if (!WriteTag(out, number, 2) || !WriteVarint32(out, size))
                    return RESULT_IO_ERROR;
                return SaveRecord(value, field->m_MessageDescriptor, out, sizes);
            }
            default:
                QV_ASSERT(false && "Unsupported field type");
                return RESULT_INTERNAL_ERROR;
            }
            return ok ? RESULT_OK : RESULT_IO_ERROR;
        }

        // Must visit fields and elements in the same order as SizeRecord. Each element of a
        // repeated field is written with its own tag, and the first failure ends the walk.
        Result SaveRecord(const uint8_t* record, const Descriptor* descriptor, OutputStream* out, SizeList* sizes)
        {
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                if (!IsSupportedType(field->m_Type))
                {
                    QV_ASSERT(false && "Unsupported field type");
                    continue;
                }
                FieldValues values = ValuesOf(record, field);
                for (uint32_t e = 0; e < values.m_Count; ++e)
                {
                    Result r = SaveValue(values.m_Data + (uint64_t)e * values.m_Width, field, out, sizes);
                    if (r != RESULT_OK)
                        return r;
                }
            }
            return RESULT_OK;
        }

        struct ArrayContext
        {
            qvArray<uint8_t>* m_Array;
        };

        // A SaveFunction that collects the output in a qvArray.
        bool AppendToArray(void* context, const void* data, uint32_t byte_count)
        {
            qvArray<uint8_t>* array = ((ArrayContext*)context)->m_Array;
            if (array->Remaining() < byte_count)
            {
                // The sum is formed in 64 bits so it cannot wrap before the limit is tested. The
                // extra 1024 bytes spare a reallocation for each of the many small writes: from
                // capacity 0, a 5-byte write asks for 1029.
                uint64_t grown = (uint64_t)array->Capacity() + byte_count + 1024;
                if (grown > 0x7fffffffull)
                    return false;
                array->SetCapacity((uint32_t)grown);
            }
            array->PushArray((const uint8_t*)data, byte_count);
            return true;
        }

        bool WriteToFile(void* context, const void* data, uint32_t byte_count)
        {
            // The zero-size test comes first because an empty bytes field may arrive with a null
            // data pointer.
            return byte_count == 0 || fwrite(data, 1, byte_count, (FILE*)context) == byte_count;
        }
    }

    // The sizing pass over a whole message: its size and, in sizes, those of all its sub-messages.
    static Result SizeMessage(const void* message, const Descriptor* descriptor, SizeList* sizes, uint64_t* size)
    {
        QV_ASSERT(message);
        QV_ASSERT(descriptor);
        return SizeRecord((const uint8_t*)message, descriptor, sizes, size);
    }

    // Sizing finishes before the first callback, so a sizing error leaves the output untouched,
    // whereas an error while writing may come after some bytes have gone out. The record must not
    // change between the passes.
    Result SaveMessage(const void* message, const Descriptor* descriptor, void* context, SaveFunction save_function)
    {
        QV_ASSERT(save_function);
        uint32_t stack_storage[STACK_SIZES];
        qvArray<uint32_t> stack_sizes(stack_storage, 0, STACK_SIZES);
        qvArray<uint32_t> heap_sizes;
        SizeList sizes = { { &stack_sizes, &heap_sizes }, 0 };
        uint64_t size = 0;
        // The top-level size itself goes unused, since the outermost record has no length prefix;
        // this call is made for the sub-message sizes it leaves in the list.
        Result r = SizeMessage(message, descriptor, &sizes, &size);
        if (r != RESULT_OK)
            return r;
        OutputStream out = { save_function, context };
        return SaveRecord((const uint8_t*)message, descriptor, &out, &sizes);
    }

    // Runs the sizing pass alone. On any error, including a total that does not fit 32 bits,
    // *out_size is set to 0.
    Result SaveMessageSize(const void* message, const Descriptor* descriptor, uint32_t* out_size)
    {
        QV_ASSERT(out_size);
        uint32_t stack_storage[STACK_SIZES];
        qvArray<uint32_t> stack_sizes(stack_storage, 0, STACK_SIZES);
        qvArray<uint32_t> heap_sizes;
        SizeList sizes = { { &stack_sizes, &heap_sizes }, 0 };
        uint64_t size = 0;
        Result r = SizeMessage(message, descriptor, &sizes, &size);
        if (r == RESULT_OK && size > 0xffffffffull)
            r = RESULT_IO_ERROR;
        *out_size = r == RESULT_OK ? (uint32_t)size : 0;
        return r;
    }

    Result SaveMessageToArray(const void* message, const Descriptor* descriptor, qvArray<uint8_t>& array)
    {
        // Earlier contents are replaced, not appended to.
        array.SetSize(0);
        ArrayContext context = { &array };
        return SaveMessage(message, descriptor, &context, AppendToArray);
    }

    Result SaveMessageToFile(const void* message, const Descriptor* descriptor, const char* path)
    {
        FILE* file = fopen(path, "wb");
        if (!file)
            return RESULT_IO_ERROR;
        Result r = SaveMessage(message, descriptor, file, WriteToFile);
        // fclose comes first in the condition so that the file is closed even after a failed save.
        // It also flushes buffered data, so its failure counts as a failed save, but an earlier
        // error is kept.
        if (fclose(file) != 0 && r == RESULT_OK)
            r = RESULT_IO_ERROR;
        return r;
    }

    // Copies by encoding the record and loading the result into a new record, so the copy holds
    // what survives the wire format. Answers null for a null message and when either step fails.
    void* CopyMessage(const void* message, const Descriptor* descriptor)
    {
        if (!message)
            return 0;
        qvArray<uint8_t> encoded;
        if (SaveMessageToArray(message, descriptor, encoded) != RESULT_OK)
            return 0;
        // A message without fields encodes to nothing; the loader still wants a buffer.
        static const uint8_t empty = 0;
        const void* bytes = encoded.Size() ? (const void*)encoded.Begin() : (const void*)&empty;
        void* copy = 0;
        if (LoadMessage(bytes, encoded.Size(), descriptor, &copy) != RESULT_OK)
            return 0;
        return copy;
    }
}
