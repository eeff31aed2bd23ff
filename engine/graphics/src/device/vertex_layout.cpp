// Vertex layouts shared by the adapters: packing, offsets and the layout hash.

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "device/vertex_layout.h"

namespace qvGraphics
{
    // Turns a list of vertex elements into a tightly packed layout that can be adjusted and
    // hashed. BuildVertexLayout fills the record, taking each component's byte count from
    // GetVertexTypeSize. SetVertexLayoutOffset may then move single streams, and HashVertexLayout
    // reads the result, so offsets have to be final before hashing.
    uint32_t GetVertexTypeSize(Type type)
    {
        switch (type)
        {
        case TYPE_BYTE:
        case TYPE_UNSIGNED_BYTE:  return 1;
        case TYPE_SHORT:
        case TYPE_UNSIGNED_SHORT: return 2;
        case TYPE_INT:
        case TYPE_UNSIGNED_INT:
        case TYPE_FLOAT:          return 4;
        default:
            QV_ASSERT(false && "Unsupported vertex stream type");
            return 0;
        }
    }

    bool BuildVertexLayout(const VertexElement* elements, uint32_t count, VertexLayout* out_layout)
    {
        // The record has room for eight streams; a longer list would write past it.
        if (count > MAX_VERTEX_STREAM_COUNT)
        {
            qvLogError("A vertex declaration holds at most %u streams, %u elements given", MAX_VERTEX_STREAM_COUNT,
                       count);
            return false;
        }
        // Clearing first leaves the unused streams zeroed. A refused list returns above this, so
        // its record is untouched.
        memset(out_layout, 0, sizeof(*out_layout));
        uint32_t stride = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            VertexLayoutStream& stream = out_layout->m_Streams[i];
            // HashVertexLayout reads this text later, so the caller's string must outlive the
            // layout.
            stream.m_Name = elements[i].m_Name;
            stream.m_LogicalIndex = (uint16_t)i;
            stream.m_Size = (uint16_t)elements[i].m_Size;
            stream.m_Type = elements[i].m_Type;
            stream.m_Normalize = elements[i].m_Normalize;
            // The offset is the stride so far: three floats, then four unsigned bytes, give
            // offsets 0 and 12 and a final stride of 16.
            stream.m_Offset = (uint16_t)stride;
            stride += elements[i].m_Size * GetVertexTypeSize(elements[i].m_Type);
        }
        out_layout->m_StreamCount = (uint16_t)count;
        out_layout->m_Stride = (uint16_t)stride;
        return true;
    }

    bool SetVertexLayoutOffset(VertexLayout* layout, uint32_t stream_index, uint16_t offset)
    {
        if (stream_index >= layout->m_StreamCount)
            return false;
        layout->m_Streams[stream_index].m_Offset = offset;
        return true;
    }

    // Writes the low bytes of value, lowest first, and returns the position after them so that
    // calls can be chained; 0x0102 in two bytes gives 02 01.
    static uint8_t* PutLE(uint8_t* out, uint32_t value, uint32_t bytes)
    {
        for (uint32_t i = 0; i < bytes; ++i)
            *out++ = (uint8_t)(value >> (8 * i));
        return out;
    }

    void HashVertexLayout(qvHashState32* state, const VertexLayout* layout)
    {
        for (uint32_t i = 0; i < layout->m_StreamCount; ++i)
        {
            const VertexLayoutStream& stream = layout->m_Streams[i];
            // The characters are hashed, not the pointer, so equal names at different addresses
            // hash alike.
            qvHashUpdateBuffer32(state, stream.m_Name, (uint32_t)strlen(stream.m_Name));
            // 2 + 2 + 2 + 4 + 1 = 11 bytes. Writing the fields one by one keeps struct padding and
            // the host's byte order out of the hash.
            uint8_t bytes[11];
            uint8_t* out = PutLE(bytes, stream.m_LogicalIndex, 2);
            out = PutLE(out, stream.m_Size, 2);
            out = PutLE(out, stream.m_Offset, 2);
            out = PutLE(out, (uint32_t)stream.m_Type, 4);
            *out++ = stream.m_Normalize ? 1 : 0;
            qvHashUpdateBuffer32(state, bytes, (uint32_t)(out - bytes));
        }
    }
}
