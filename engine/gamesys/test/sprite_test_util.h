#ifndef GAMESYS_SPRITE_TEST_UTIL_H
#define GAMESYS_SPRITE_TEST_UTIL_H

// What the sprite and tile-map suites on the recording adapter read back: the vertices of the last
// vertex-buffer upload.

#include <string.h>

#include <vector>

#include <qvgraphicstest/recording_adapter.h>

namespace qvGameSystemTest
{
    struct WorldVertex
    {
        float x, y, z, u, v;
    };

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
