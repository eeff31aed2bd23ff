// Saving: a record back into the wire encoding the loader reads. Every byte goes through the
// caller's callback, so one walk serves files, byte arrays and size counting.

#include <stdio.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>

#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        struct OutputStream
        {
            SaveFunction m_Function;
            void* m_Context;
        };

        inline bool Write(OutputStream* out, const void* data, uint32_t size)
        {
            return out->m_Function(out->m_Context, data, size);
        }

        bool WriteVarint64(OutputStream* out, uint64_t value)
        {
            uint8_t buffer[10];
            uint32_t n = 0;
            while (value >= 0x80)
            {
                buffer[n++] = (uint8_t)(value | 0x80);
                value >>= 7;
            }
            buffer[n++] = (uint8_t)value;
            return Write(out, buffer, n);
        }

        inline bool WriteVarint32(OutputStream* out, uint32_t value) { return WriteVarint64(out, value); }

        inline bool WriteTag(OutputStream* out, uint32_t number, uint32_t wire_type)
        {
            return WriteVarint32(out, (number << 3) | wire_type);
        }

        bool WriteString(OutputStream* out, const char* text)
        {
            if (!text)
            {
                uint8_t empty = 0;
                return Write(out, &empty, 1);
            }
            uint32_t length = (uint32_t)strlen(text);
            return WriteVarint32(out, length) && Write(out, text, length);
        }

        bool CountBytes(void* context, const void*, uint32_t byte_count)
        {
            *(uint64_t*)context += byte_count;
            return true;
        }

        Result SaveRecord(const uint8_t* record, const Descriptor* descriptor, OutputStream* out);

        Result SaveValue(const uint8_t* value, const FieldDescriptor* field, OutputStream* out)
        {
            const uint32_t number = field->m_Number;
            bool ok = false;
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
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
                uint64_t size = 0;
                OutputStream counter = { CountBytes, &size };
                SaveRecord(value, field->m_MessageDescriptor, &counter);
                if (size > 0xffffffffull)
                    return RESULT_IO_ERROR;
                if (!WriteTag(out, number, 2) || !WriteVarint32(out, (uint32_t)size))
                    return RESULT_IO_ERROR;
                return SaveRecord(value, field->m_MessageDescriptor, out);
            }
            default:
                QV_ASSERT(false && "Unsupported field type");
                return RESULT_INTERNAL_ERROR;
            }
            return ok ? RESULT_OK : RESULT_IO_ERROR;
        }

        Result SaveRecord(const uint8_t* record, const Descriptor* descriptor, OutputStream* out)
        {
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                if (!IsSupportedType(field->m_Type))
                {
                    QV_ASSERT(false && "Unsupported field type");
                    continue;
                }
                const uint8_t* member = record + field->m_Offset;
                const uint8_t* data = member;
                uint32_t count = 1;
                uint32_t width = 0;
                if (field->m_Label == LABEL_REPEATED)
                {
                    const RepeatedPair* pair = (const RepeatedPair*)member;
                    data = (const uint8_t*)pair->m_Data;
                    count = pair->m_Count;
                    width = ElementWidth(field);
                    QV_ASSERT(data || count == 0);
                }
                for (uint32_t e = 0; e < count; ++e)
                {
                    Result r = SaveValue(data + (uint64_t)e * width, field, out);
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

        bool AppendToArray(void* context, const void* data, uint32_t byte_count)
        {
            qvArray<uint8_t>* array = ((ArrayContext*)context)->m_Array;
            if (array->Remaining() < byte_count)
            {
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
            return byte_count == 0 || fwrite(data, 1, byte_count, (FILE*)context) == byte_count;
        }
    }

    Result SaveMessage(const void* message, const Descriptor* descriptor, void* context, SaveFunction save_function)
    {
        QV_ASSERT(message);
        QV_ASSERT(descriptor);
        QV_ASSERT(save_function);
        OutputStream out = { save_function, context };
        return SaveRecord((const uint8_t*)message, descriptor, &out);
    }

    Result SaveMessageSize(const void* message, const Descriptor* descriptor, uint32_t* out_size)
    {
        QV_ASSERT(out_size);
        uint64_t size = 0;
        Result r = SaveMessage(message, descriptor, &size, CountBytes);
        if (r == RESULT_OK && size > 0xffffffffull)
            r = RESULT_IO_ERROR;
        *out_size = r == RESULT_OK ? (uint32_t)size : 0;
        return r;
    }

    Result SaveMessageToArray(const void* message, const Descriptor* descriptor, qvArray<uint8_t>& array)
    {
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
        if (fclose(file) != 0 && r == RESULT_OK)
            r = RESULT_IO_ERROR;
        return r;
    }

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
