#ifndef GAMESYS_SPRITE_TEST_UTIL_H
#define GAMESYS_SPRITE_TEST_UTIL_H

// What the sprite, tile-map and label suites share: the vertices of the last vertex-buffer upload
// on the recording adapter, and the places where a wire-format message may be cut and stay whole.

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
}

#endif
