#ifndef GAMESYS_RESOURCES_H
#define GAMESYS_RESOURCES_H

// The game systems' resource types: the functions the registration table names, and the helpers
// their sources share.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qdf/qdf.h>
#include <render/render.h>
#include <resource/resource.h>

namespace qvGraphicsQDF
{
    struct TextureImage;
}

namespace qvRenderQDF
{
    struct MaterialDesc;
}

namespace qvGameSystem
{
    // Shared helpers -----------------------------------------------------------------------------

    // Loads a qdf message of the descriptor's type from a resource file's bytes. A message that
    // does not decode logs an ERROR naming the message type and the path and answers failure
    // (the type's FORMAT_ERROR or QDF_ERROR), with *out_message null.
    qvResource::Result LoadResourceMessage(const char* path, const void* buffer, uint32_t buffer_size,
                                           const qvQDF::Descriptor* descriptor, qvResource::Result failure,
                                           void** out_message);
    // The path of a recreate for messages: the file name, or the reverse of the path hash when the
    // replacement came without one.
    const char* GetRecreatePath(const qvResource::ResourceRecreateParams* params);

    // The material a sprite, tile map or gui scene names. Their descriptions' defaults name the
    // built-in materials by their source paths ("/builtins/materials/sprite.material"); a path that
    // ends in ".material" is taken for its compiled file (".materialc"), any other path as it is.
    // The preload hint names the same file. owner is the resource that names it, for the error of
    // a path of another type.
    qvResource::Result GetMaterial(qvResource::HFactory factory, const char* path, const char* owner,
                                   void** out_material);
    void PreloadMaterialHint(qvResource::PreloadHintInfo* hint_info, const char* path);

    // Resources whose object is a record holding the loaded message (m_Desc), so that a reload
    // swaps the message while its users keep the record. A message that does not decode is
    // FORMAT_ERROR, and a reload then keeps the old one.
    template <typename RECORD>
    qvResource::Result CreateMessageRecord(const qvResource::ResourceCreateParams* params,
                                           const qvQDF::Descriptor* descriptor)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        descriptor, qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        RECORD* record = new RECORD();
        record->m_Desc = (decltype(record->m_Desc))message;
        params->m_Resource->SetResource(record);
        return qvResource::RESULT_OK;
    }

    template <typename RECORD>
    qvResource::Result DestroyMessageRecord(const qvResource::ResourceDestroyParams* params)
    {
        RECORD* record = (RECORD*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(record->m_Desc);
        delete record;
        return qvResource::RESULT_OK;
    }

    template <typename RECORD>
    qvResource::Result RecreateMessageRecord(const qvResource::ResourceRecreateParams* params,
                                             const qvQDF::Descriptor* descriptor)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(GetRecreatePath(params), params->m_Buffer, params->m_BufferSize,
                                                        descriptor, qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        RECORD* record = (RECORD*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(record->m_Desc);
        record->m_Desc = (decltype(record->m_Desc))message;
        return qvResource::RESULT_OK;
    }

    // "texturec" ---------------------------------------------------------------------------------

    struct ImageDesc;
    // The device format of a data file's image format (0 to 17); false outside.
    bool GetTextureFormat(uint32_t image_format, qvGraphics::TextureFormat* out_format);
    // False, with an ERROR naming the path, for a type other than 2D or cube map, more than 32 mip
    // levels, a level outside the image's data, or a level of a plain format too small for its
    // size.
    bool ValidateTextureImage(const char* path, const qvGraphicsQDF::TextureImage* message);
    // Uploads the first usable alternative of the preload data's message into texture (a new one
    // when null), or a blank 1x1 image when none is usable or it is too large.
    qvResource::Result ResTextureLoad(const char* path, qvGraphics::HContext context, ImageDesc* desc,
                                      qvGraphics::HTexture texture, qvGraphics::HTexture* out_texture);
    qvResource::Result ResTexturePreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResTextureCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResTexturePostCreate(const qvResource::ResourcePostCreateParams* params);
    qvResource::Result ResTextureDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResTextureRecreate(const qvResource::ResourceRecreateParams* params);

    // "vpc", "fpc" -------------------------------------------------------------------------------

    qvResource::Result ResVertexProgramPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResVertexProgramCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResVertexProgramDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResVertexProgramRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResFragmentProgramPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResFragmentProgramCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResFragmentProgramDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResFragmentProgramRecreate(const qvResource::ResourceRecreateParams* params);

    // "materialc" ----------------------------------------------------------------------------------

    // Configures the material from the message: tags, vertex space, constants, texture units and
    // samplers. The message's sampler modes must have been validated.
    void ApplyMaterialDesc(qvRender::HMaterial material, const qvRenderQDF::MaterialDesc* desc, const char* path);
    qvResource::Result ResMaterialPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResMaterialCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResMaterialDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResMaterialRecreate(const qvResource::ResourceRecreateParams* params);

    // "fontc" ------------------------------------------------------------------------------------

    qvResource::Result ResFontPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResFontCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResFontDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResFontRecreate(const qvResource::ResourceRecreateParams* params);

    // "render_scriptc", "renderc" ------------------------------------------------------------------

    qvResource::Result ResRenderScriptCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResRenderScriptDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResRenderScriptRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResRenderCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResRenderDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResRenderRecreate(const qvResource::ResourceRecreateParams* params);

    // "display_profilesc" ------------------------------------------------------------------------

    qvResource::Result ResDisplayProfilesCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResDisplayProfilesDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResDisplayProfilesRecreate(const qvResource::ResourceRecreateParams* params);

    // "input_bindingc", "gamepadsc" --------------------------------------------------------------

    qvResource::Result ResInputBindingCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResInputBindingDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResInputBindingRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResGamepadsCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResGamepadsDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResGamepadsRecreate(const qvResource::ResourceRecreateParams* params);

    // "collectionproxyc" -----------------------------------------------------------------------------

    qvResource::Result ResCollectionProxyCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResCollectionProxyDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResCollectionProxyRecreate(const qvResource::ResourceRecreateParams* params);

    // "particlefxc", "emitterc" ------------------------------------------------------------------------

    qvResource::Result ResParticleFXPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResParticleFXCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResParticleFXDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResParticleFXRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResEmitterCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResEmitterDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResEmitterRecreate(const qvResource::ResourceRecreateParams* params);

    // "wavc", "oggc", "soundc" ---------------------------------------------------------------------

    qvResource::Result ResSoundDataCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResSoundDataDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResSoundDataRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResSoundPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResSoundCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResSoundDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResSoundRecreate(const qvResource::ResourceRecreateParams* params);

    // "factoryc", "collectionfactoryc" ------------------------------------------------------------

    qvResource::Result ResFactoryPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResFactoryCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResFactoryDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResFactoryRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResCollectionFactoryPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResCollectionFactoryCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResCollectionFactoryDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResCollectionFactoryRecreate(const qvResource::ResourceRecreateParams* params);

    // "camerac", "lightc" --------------------------------------------------------------------------

    qvResource::Result ResCameraCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResCameraDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResCameraRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResLightCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResLightDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResLightRecreate(const qvResource::ResourceRecreateParams* params);

    // "spritec", "texturesetc" (the records: resources/res_sprite.h, resources/res_textureset.h) --

    qvResource::Result ResSpritePreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResSpriteCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResSpriteDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResSpriteRecreate(const qvResource::ResourceRecreateParams* params);
    qvResource::Result ResTextureSetPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResTextureSetCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResTextureSetDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResTextureSetRecreate(const qvResource::ResourceRecreateParams* params);

    // "tilemapc" (the record: resources/res_tilegrid.h) -----------------------------------------

    qvResource::Result ResTileGridPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResTileGridCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResTileGridDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResTileGridRecreate(const qvResource::ResourceRecreateParams* params);

    // "labelc" (the record: resources/res_label.h) -----------------------------------------------

    qvResource::Result ResLabelPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResLabelCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResLabelDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResLabelRecreate(const qvResource::ResourceRecreateParams* params);
}

#endif
