#ifndef GAMESYS_RES_DEPENDENCIES_H
#define GAMESYS_RES_DEPENDENCIES_H

// What the model, mesh and rig-scene resources share: getting a dependency that must be of one
// resource type, and the eight texture slots filled from a message's texture paths.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

namespace qvGameSystem
{
    static const uint32_t MAX_TEXTURE_COUNT = 8;

    // Gets the resource at the path and checks that it is of the type registered for the
    // extension: a path in a message that names a resource of another type would otherwise be
    // read as the wrong record. RESULT_FORMAT_ERROR (logged, nothing held) for another type.
    qvResource::Result GetTypedResource(qvResource::HFactory factory, const char* path, const char* extension,
                                        void** out_resource);

    // Gets the texture ("texturec") of each of the first 8 paths (an empty path leaves its slot empty) and
    // stores its path hash. On the first failure the textures this call got are released, every
    // slot is left empty, and the failing result is returned.
    qvResource::Result AcquireTextures(qvResource::HFactory factory, const char* const* paths, uint32_t path_count,
                                       qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                                       qvHashId path_hashes[MAX_TEXTURE_COUNT]);
    // Releases the slots' textures and empties the slots.
    void ReleaseTextures(qvResource::HFactory factory, qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                         qvHashId path_hashes[MAX_TEXTURE_COUNT]);
}

#endif
