#ifndef GAMESYS_SPRITE_TEST_UTIL_H
#define GAMESYS_SPRITE_TEST_UTIL_H

// What the sprite, tile-map and label suites share: the vertices of the last vertex-buffer upload
// on the recording adapter, the vertices and indices the draws read, and the places where a
// wire-format message may be cut and stay whole.

#include <string.h>

#include <vector>

#include <qvgraphicstest/recording_adapter.h>

namespace qvGameSystemTest
{
    struct WorldVertex
    {
        float x, y, z, u, v;
    };

    // The offsets at which the top-level fields of an encoded message end. A message cut at one of
    // them is a whole message when the fields after the cut are all optional, so a truncation test
    // passes them over.
    inline std::vector<size_t> FieldBoundaries(const std::vector<uint8_t>& bytes)
    {
        std::vector<size_t> boundaries;
        size_t i = 0;
        auto varint = [&]() {
            uint64_t value = 0;
            for (int shift = 0; i < bytes.size(); shift += 7)
            {
                uint8_t b = bytes[i++];
                value |= (uint64_t)(b & 0x7f) << shift;
                if (!(b & 0x80))
                    break;
            }
            return value;
        };
        while (i < bytes.size())
        {
            uint64_t tag = varint();
            switch (tag & 7)
            {
            case 0:
                varint();
                break;
            case 1:
                i += 8;
                break;
            case 2:
                i += (size_t)varint();
                break;
            default:
                i += 4;
                break;
            }
            boundaries.push_back(i);
        }
        return boundaries;
    }

    inline bool IsFieldBoundary(const std::vector<uint8_t>& bytes, size_t size)
    {
        std::vector<size_t> boundaries = FieldBoundaries(bytes);
        for (size_t boundary : boundaries)
            if (boundary == size)
                return true;
        return false;
    }

    inline std::vector<WorldVertex> LastUploadedVertices(const qvGraphicsTest::RecordingAdapter& recording)
    {
        std::vector<const qvGraphicsTest::RecordedCall*> uploads = recording.Find("SetVertexBufferData");
        std::vector<WorldVertex> vertices;
        if (uploads.empty())
            return vertices;
        const std::vector<uint8_t>& data = uploads.back()->m_Data;
        vertices.resize(data.size() / sizeof(WorldVertex));
        memcpy(vertices.data(), data.data(), vertices.size() * sizeof(WorldVertex));
        return vertices;
    }

    // The indices the indexed draws since the recording was cleared read, in draw order.
    inline std::vector<uint32_t> DrawnIndices(const qvGraphicsTest::RecordingAdapter& recording)
    {
        std::vector<uint32_t> indices;
        for (const qvGraphicsTest::RecordedCall* draw : recording.Find("DrawElements"))
        {
            uint32_t first = (uint32_t)draw->m_Args[2];
            uint32_t count = (uint32_t)draw->m_Args[3];
            uint32_t size = draw->m_Args[4] == qvGraphics::TYPE_UNSIGNED_SHORT ? 2 : 4;
            std::vector<uint8_t> bytes = recording.BufferContents(draw->m_Args[5]);
            for (uint32_t k = 0; k < count && first + (k + 1) * size <= bytes.size(); ++k)
            {
                uint32_t index = 0;
                memcpy(&index, bytes.data() + first + k * size, size);
                indices.push_back(index);
            }
        }
        return indices;
    }

    // The vertices those draws read: the start of the vertex buffer they were bound to, up to the
    // highest vertex their indices name.
    inline std::vector<WorldVertex> DrawnVertices(const qvGraphicsTest::RecordingAdapter& recording)
    {
        std::vector<WorldVertex> vertices;
        std::vector<const qvGraphicsTest::RecordedCall*> binds = recording.Find("EnableVertexDeclarationProgram");
        std::vector<uint32_t> indices = DrawnIndices(recording);
        if (binds.empty() || indices.empty())
            return vertices;
        uint32_t count = 0;
        for (uint32_t index : indices)
            count = index + 1 > count ? index + 1 : count;
        std::vector<uint8_t> bytes = recording.BufferContents(binds.back()->m_Args[2]);
        if (bytes.size() < count * sizeof(WorldVertex))
            return vertices;
        vertices.resize(count);
        memcpy(vertices.data(), bytes.data(), count * sizeof(WorldVertex));
        return vertices;
    }
}

#endif
