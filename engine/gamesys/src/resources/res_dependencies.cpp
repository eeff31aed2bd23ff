// Dependencies of the model and mesh resources.

#include "resources/res_dependencies.h"

#include <qvsdk/qvlib/log.h>

namespace qvGameSystem
{
    qvResource::Result AcquireTextures(qvResource::HFactory factory, const char* owner, const char* const* paths,
                                       uint32_t path_count,
                                       qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                                       qvHashId path_hashes[MAX_TEXTURE_COUNT])
    {
        // Emptying all eight slots first lets ReleaseTextures run over the whole arrays, however
        // few were filled.
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            textures[i] = 0;
            path_hashes[i] = 0;
        }
        // With 10 paths the last two are ignored; with 3 paths slots 3 to 7 stay empty.
        uint32_t count = path_count < MAX_TEXTURE_COUNT ? path_count : MAX_TEXTURE_COUNT;
        qvResource::Result first_failure = qvResource::RESULT_OK;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Slots are not packed: texture i belongs to path i, even after an empty path.
            if (paths[i] == 0 || paths[i][0] == 0)
                continue;
            void* texture = 0;
            qvResource::Result result = qvResource::GetOfType(factory, paths[i], "texturec", owner, "textures", &texture);
            if (result != qvResource::RESULT_OK)
            {
                // The loop goes on after a failure, so the remaining paths are still requested,
                // but only the first failing result is returned.
                if (first_failure == qvResource::RESULT_OK)
                    first_failure = result;
                continue;
            }
            // Stored before the path hash is asked for, so that a failing GetPath still leaves the
            // texture where ReleaseTextures finds it.
            textures[i] = (qvGraphics::HTexture)texture;
            uint64_t hash = 0;
            result = qvResource::GetPath(factory, texture, &hash);
            path_hashes[i] = hash;
            if (result != qvResource::RESULT_OK && first_failure == qvResource::RESULT_OK)
                first_failure = result;
        }
        if (first_failure != qvResource::RESULT_OK)
            ReleaseTextures(factory, textures, path_hashes);
        return first_failure;
    }

    // Clearing each slot after its release makes a second call on the same arrays release nothing.
    void ReleaseTextures(qvResource::HFactory factory, qvGraphics::HTexture textures[MAX_TEXTURE_COUNT],
                         qvHashId path_hashes[MAX_TEXTURE_COUNT])
    {
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (textures[i])
                qvResource::Release(factory, textures[i]);
            textures[i] = 0;
            path_hashes[i] = 0;
        }
    }
}
