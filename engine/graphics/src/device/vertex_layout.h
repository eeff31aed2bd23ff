#ifndef QV_GRAPHICS_VERTEX_LAYOUT_H
#define QV_GRAPHICS_VERTEX_LAYOUT_H

// The adapter-independent half of a vertex declaration: streams packed in element order, their
// offsets and the stride, and the layout hash that batching keys use. Every adapter's declaration
// record holds one, so all adapters agree on offsets and hashes.

#include <stdint.h>

#include <graphics/graphics.h>

namespace qvGraphics
{
    // A declaration holds at most this many streams.
    static const uint32_t MAX_VERTEX_STREAM_COUNT = 8;

    struct VertexLayoutStream
    {
        // The element's text, not a copy.
        const char* m_Name;
        // Position in the declaration, 0 to 7.
        uint16_t    m_LogicalIndex;
        // Component count.
        uint16_t    m_Size;
        // Byte offset within a vertex.
        uint16_t    m_Offset;
        Type        m_Type;
        bool        m_Normalize;
    };

    struct VertexLayout
    {
        VertexLayoutStream m_Streams[MAX_VERTEX_STREAM_COUNT];
        uint16_t           m_StreamCount;
        uint16_t           m_Stride;
    };

    // Bytes of one component of a vertex-stream type (TYPE_BYTE to TYPE_FLOAT); another type is an
    // assertion and counts 0.
    uint32_t GetVertexTypeSize(Type type);
    // Packs the elements. More than MAX_VERTEX_STREAM_COUNT is refused with an ERROR and false.
    bool BuildVertexLayout(const VertexElement* elements, uint32_t count, VertexLayout* out_layout);
    // False, and nothing changed, for an index at or past the stream count.
    bool SetVertexLayoutOffset(VertexLayout* layout, uint32_t stream_index, uint16_t offset);
    // Feeds each stream's name, then its position, size and offset (LE u16), type (LE u32) and
    // normalise flag (u8). The stride is left out.
    void HashVertexLayout(qvHashState32* state, const VertexLayout* layout);
}

#endif
