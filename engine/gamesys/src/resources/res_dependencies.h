#ifndef GAMESYS_RES_DEPENDENCIES_H
#define GAMESYS_RES_DEPENDENCIES_H

// What the model and mesh resources share: the eight texture slots filled from a message's
// texture paths.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

namespace qvGameSystem
{
    static const uint32_t MAX_TEXTURE_COUNT = 8;

    // Gets the texture ("texturec") of each of the first 8 paths that owner names (an empty path
    // leaves its slot empty) and stores its path hash. On the first failure the textures this call
    // got are released, every slot is left empty, and the failing result is returned.
    qvResource::Result AcquireTextures(qvResource::HFactory factory, const char* owner, const char* const* paths,
                                       uint32_t path_count,
                                       qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                                       qvHashId path_hashes[MAX_TEXTURE_COUNT]);
    // Releases the slots' textures and empties the slots.
    void ReleaseTextures(qvResource::HFactory factory, qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                         qvHashId path_hashes[MAX_TEXTURE_COUNT]);
}

#endif
