// The "spritec" resource type: a sprite description with its texture set and material. A recreate
// gets the new parts into a scratch record first, so that a reload that fails keeps the sprites
// drawing with the old ones.

#include "resources/res_sprite.h"

#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "resources/resources.h"

namespace qvGameSystem
{
    static const qvQDF::Descriptor* SpriteDescDescriptor()
    {
        return qvSpriteQDF::SpriteDesc::m_QDFDescriptor;
    }

    // Releases whatever the record has gathered so far, which makes it fit for a half-filled
    // record as well as a complete one. The record's own memory is left to the caller, since the
    // scratch record of a reload lives on the stack.
    static void ReleaseSpriteParts(qvResource::HFactory factory, SpriteResource* record)
    {
        // Null means that AcquireSprite stopped before getting this part. That holds only because
        // records are zeroed before they are filled.
        if (record->m_TextureSet)
            qvResource::Release(factory, record->m_TextureSet);
        if (record->m_Material)
            qvResource::Release(factory, record->m_Material);
        qvQDF::FreeMessage(record->m_Desc);
        // Clears the pointers just given up, so that the record no longer refers to parts it does
        // not own.
        memset((void*)record, 0, sizeof(*record));
    }

    // Fills the record from its message (already in m_Desc). On failure the caller releases the
    // parts.
    static qvResource::Result AcquireSprite(qvResource::HFactory factory, const char* path, SpriteResource* record)
    {
        // The message belongs to the record and is edited in place, so later readers of m_Desc see
        // the blend mode as changed here.
        qvSpriteQDF::SpriteDesc* desc = record->m_Desc;
        // The renderers treat the two alike.
        if (desc->m_BlendMode == qvSpriteQDF::SpriteDesc::BLEND_MODE_ADD_ALPHA)
            desc->m_BlendMode = qvSpriteQDF::SpriteDesc::BLEND_MODE_ADD;

        void* resource = 0;
        qvResource::Result result = qvResource::GetOfType(factory, desc->m_TileSet, "texturesetc", path, "tile_set", &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        // Stored at once, before the next step can fail, so that the caller's ReleaseSpriteParts
        // finds the reference. The material below is handled the same way.
        record->m_TextureSet = (TextureSetResource*)resource;
        result = GetMaterial(factory, desc->m_Material, path, &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        record->m_Material = (qvRender::HMaterial)resource;

        // Can only be checked once the material is loaded. By then both references are in the
        // record, so returning here leaks neither.
        if (qvRender::GetMaterialVertexSpace(record->m_Material) != qvRender::VERTEX_SPACE_WORLD)
        {
            qvLogError("Failed to create Sprite component. This component only supports materials with the Vertex "
                       "Space property set to 'vertex-space-world'");
            return qvResource::RESULT_NOT_SUPPORTED;
        }

        // An empty name is hashed and looked up like any other; it is told apart only afterwards,
        // to choose the error line.
        record->m_DefaultAnimation = qvHashString64(desc->m_DefaultAnimation);
        uint32_t index = 0;
        // Only the existence of the animation matters here: index is required by the call and then
        // dropped, while the record keeps the hash.
        if (!GetTextureSetAnimation(record->m_TextureSet, record->m_DefaultAnimation, &index))
        {
            if (desc->m_DefaultAnimation[0] != 0)
                qvLogError("Default animation '%s' not found", desc->m_DefaultAnimation);
            else
                qvLogError("No default animation specified");
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSpritePreload(const qvResource::ResourcePreloadParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        SpriteDescDescriptor(), qvResource::RESULT_FORMAT_ERROR,
                                                        &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvSpriteQDF::SpriteDesc* desc = (qvSpriteQDF::SpriteDesc*)message;
        // The two hints name the same parts that AcquireSprite will ask for, so that they can be
        // loading before the create step.
        qvResource::PreloadHint(params->m_HintInfo, desc->m_TileSet);
        PreloadMaterialHint(params->m_HintInfo, desc->m_Material);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    // Takes over the preloaded message by putting it into the record, so from then on
    // ReleaseSpriteParts frees it together with the parts.
    qvResource::Result ResSpriteCreate(const qvResource::ResourceCreateParams* params)
    {
        SpriteResource* record = new SpriteResource();
        // AcquireSprite may stop halfway, and the cleanup tells missing parts by their null
        // pointers, so the record has to start out as zeros.
        memset((void*)record, 0, sizeof(*record));
        record->m_Desc = (qvSpriteQDF::SpriteDesc*)params->m_PreloadData;
        qvResource::Result result = AcquireSprite(params->m_Factory, params->m_Filename, record);
        if (result != qvResource::RESULT_OK)
        {
            // Frees the message too, so nothing from the preload is left over; the record itself
            // still needs its own delete.
            ReleaseSpriteParts(params->m_Factory, record);
            delete record;
            return result;
        }
        params->m_Resource->SetResource(record);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSpriteDestroy(const qvResource::ResourceDestroyParams* params)
    {
        SpriteResource* record = (SpriteResource*)params->m_Resource->GetResource();
        ReleaseSpriteParts(params->m_Factory, record);
        delete record;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSpriteRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        // A reload has no preload step before it, so the message is parsed here. Until the swap at
        // the end, the live record is not touched.
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, params->m_Buffer, params->m_BufferSize,
                                                        SpriteDescDescriptor(), qvResource::RESULT_FORMAT_ERROR,
                                                        &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // Lives on the stack because its contents are either released or copied into the live
        // record before the function returns.
        SpriteResource scratch;
        memset((void*)&scratch, 0, sizeof(scratch));
        scratch.m_Desc = (qvSpriteQDF::SpriteDesc*)message;
        // The new parts are acquired while the old are still held. If both descriptions name the
        // same texture set, its references go from 1 to 2 and back to 1 and never reach 0.
        result = AcquireSprite(params->m_Factory, path, &scratch);
        if (result != qvResource::RESULT_OK)
        {
            // Undoes only what the scratch record gathered; the live record keeps its own
            // references and message.
            ReleaseSpriteParts(params->m_Factory, &scratch);
            return result;
        }
        SpriteResource* record = (SpriteResource*)params->m_Resource->GetResource();
        // Gives up the old parts just before the copy overwrites their pointers, which would
        // otherwise be lost. The record's address does not change, so anyone holding a pointer to
        // it sees the new parts.
        ReleaseSpriteParts(params->m_Factory, record);
        *record = scratch;
        // The scratch record is deliberately not released on this path, as its references and
        // message now belong to the live record.
        return qvResource::RESULT_OK;
    }
}
