// The offset form of a record: every pointer member (string, bytes, the array of a repeated
// field, each element of a repeated string) holds its distance from the start of the outermost
// record. Writers of posted payloads produce it and the receiver resolves it in place before it
// reads the payload. One base everywhere: embedded records and repeated sub-message elements count
// from the outermost record too, so a record can be moved whole without touching its members.

#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>

#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        inline uintptr_t LoadWord(const uint8_t* slot)
        {
            uintptr_t value;
            memcpy(&value, slot, sizeof(value));
            return value;
        }

        inline void StoreWord(uint8_t* slot, uintptr_t value) { memcpy(slot, &value, sizeof(value)); }

        // Data is never placed inside the outermost record, so a distance below its size can only
        // mean "no data".
        inline void ResolveOptional(uint8_t* slot, uint8_t* base, uint32_t threshold)
        {
            uintptr_t distance = LoadWord(slot);
            StoreWord(slot, distance < threshold ? 0 : (uintptr_t)(base + distance));
        }

        void ResolveRecord(const Descriptor* descriptor, uint8_t* record, uint8_t* base, uint32_t threshold, uint32_t depth)
        {
            // Only a hand-built descriptor can embed itself; a chain this deep is not data.
            QV_ASSERT(depth <= QDF_MAX_NESTING);
            for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
            {
                const FieldDescriptor* field = &descriptor->m_Fields[i];
                uint8_t* member = record + field->m_Offset;
                if (field->m_Label == LABEL_REPEATED)
                {
                    RepeatedPair* pair = (RepeatedPair*)member;
                    uint8_t* array = base + LoadWord((uint8_t*)&pair->m_Data);
                    StoreWord((uint8_t*)&pair->m_Data, (uintptr_t)array);
                    if (field->m_Type == TYPE_STRING)
                    {
                        for (uint32_t e = 0; e < pair->m_Count; ++e)
                            ResolveOptional(array + e * sizeof(char*), base, threshold);
                    }
                    else if (field->m_Type == TYPE_MESSAGE)
                    {
                        const Descriptor* sub = field->m_MessageDescriptor;
                        for (uint32_t e = 0; e < pair->m_Count; ++e)
                            ResolveRecord(sub, array + (uint64_t)e * sub->m_Size, base, threshold, depth + 1);
                    }
                    continue;
                }
                switch (field->m_Type)
                {
                case TYPE_STRING:
                case TYPE_BYTES:
                    ResolveOptional(member, base, threshold);
                    break;
                case TYPE_MESSAGE:
                    ResolveRecord(field->m_MessageDescriptor, member, base, threshold, depth + 1);
                    break;
                default:
                    break;
                }
            }
        }
    }

    Result ResolvePointers(const Descriptor* descriptor, void* message)
    {
        QV_ASSERT(descriptor);
        QV_ASSERT(message);
        uint8_t* base = (uint8_t*)message;
        ResolveRecord(descriptor, base, base, descriptor->m_Size, 0);
        return RESULT_OK;
    }

    Result Descriptor::ResolvePointers(const Descriptor* descriptor, void* message)
    {
        return qvQDF::ResolvePointers(descriptor, message);
    }
}
