// Helpers the resource types share.

#include "resources/resources.h"

#include <stdio.h>
#include <string.h>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

namespace qvGameSystem
{
    qvResource::Result LoadResourceMessage(const char* path, const void* buffer, uint32_t buffer_size,
                                           const qvQDF::Descriptor* descriptor, qvResource::Result failure,
                                           void** out_message)
    {
        *out_message = 0;
        // On failure the output is set to null again, whatever the decoder left in it, so callers
        // can depend on the result alone.
        qvQDF::Result result = qvQDF::LoadMessage(buffer, buffer_size, descriptor, out_message);
        if (result != qvQDF::RESULT_OK)
        {
            *out_message = 0;
            qvLogError("The %s message of %s could not be loaded (%d).", descriptor->m_Name, path, (int)result);
            return failure;
        }
        return qvResource::RESULT_OK;
    }

    const char* GetRecreatePath(const qvResource::ResourceRecreateParams* params)
    {
        return params->m_Filename ? params->m_Filename : qvHashReverseSafe64(params->m_NameHash);
    }

    // The compiled path of a material path in the buffer (MAX_PATH_LENGTH + 1 bytes), or the path
    // itself. A source path too long for the buffer stays as it is and is not found.
    static const char* CompiledMaterialPath(const char* path, char* buffer)
    {
        static const char SOURCE_EXTENSION[] = ".material";
        size_t length = strlen(path);
        // The terminator is not counted, which leaves 9 characters.
        size_t extension_length = sizeof(SOURCE_EXTENSION) - 1;
        // The length is tested first, since a shorter path would make the comparison start before
        // the string. The last test leaves room for the added letter and the terminator: the
        // longest path converted has MAX_PATH_LENGTH - 1 characters and fills the buffer exactly.
        if (length < extension_length || strcmp(path + length - extension_length, SOURCE_EXTENSION) != 0 ||
            length + 1 > qvResource::MAX_PATH_LENGTH)
            return path;
        // "/main/tile.material" becomes "/main/tile.materialc". A path already ending in
        // ".materialc" fails the comparison above and is returned unchanged.
        snprintf(buffer, qvResource::MAX_PATH_LENGTH + 1, "%sc", path);
        return buffer;
    }

    qvResource::Result GetMaterial(qvResource::HFactory factory, const char* path, const char* owner,
                                   void** out_material)
    {
        // The path passed on may point into this buffer, so it has to live until the call returns.
        char buffer[qvResource::MAX_PATH_LENGTH + 1];
        return qvResource::GetOfType(factory, CompiledMaterialPath(path, buffer), "materialc", owner, "material",
                                     out_material);
    }

    // Uses the same path conversion as GetMaterial; if the two differed, the hint would name a
    // file that is not the one fetched later.
    void PreloadMaterialHint(qvResource::PreloadHintInfo* hint_info, const char* path)
    {
        char buffer[qvResource::MAX_PATH_LENGTH + 1];
        qvResource::PreloadHint(hint_info, CompiledMaterialPath(path, buffer));
    }
}
