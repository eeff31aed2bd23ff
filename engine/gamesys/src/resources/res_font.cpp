// The "fontc" resource: a compiled font_map turned into a font map of the font renderer, which is
// the resource object itself, drawn with the material the file names. The font map holds one
// reference on that material.
//
// A reload builds the new parameters and gets the new material first, then refills the same font
// map in place; the font renderer refuses parameters that do not describe a usable font, and the
// old font (its material included) then stays as it was.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <render/font_renderer.h>
#include <resource/resource_preloader.h>

#include "render/proto/font_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Shared by preload and reload. On success the message belongs to the caller, and both callers
    // end up giving it to ResFontAcquire, which frees it on every path.
    static qvResource::Result LoadFontMap(const char* path, const void* buffer, uint32_t buffer_size,
                                          qvRenderQDF::FontMap** out_message)
    {
        return LoadResourceMessage(path, buffer, buffer_size, qvRenderQDF::FontMap::m_QDFDescriptor,
                                   qvResource::RESULT_FORMAT_ERROR, (void**)out_message);
    }

    // The font renderer's parameters from the message; the glyph data is a heap copy the font map
    // takes over. False, with an ERROR, for values its narrower fields cannot hold.
    static bool FillFontMapParams(const qvRenderQDF::FontMap* message, const char* path, qvRender::FontMapParams* params)
    {
        // Checked before the cast to uint8_t further down, where 256 would silently become 0. It
        // also comes before the glyph data is allocated, so returning false leaves no heap copy
        // behind.
        if (message->m_GlyphPadding > 0xff)
        {
            qvLogError("The font %s has a glyph padding of %llu texels (at most 255).", path,
                       (unsigned long long)message->m_GlyphPadding);
            return false;
        }
        // Reserved once for the whole list, since the loop pushes exactly one glyph per message
        // entry.
        params->m_Glyphs.SetCapacity(message->m_Glyphs.m_Count);
        for (uint32_t i = 0; i < message->m_Glyphs.m_Count; ++i)
        {
            const qvRenderQDF::Glyph& source = message->m_Glyphs.m_Data[i];
            qvRender::Glyph glyph;
            // Zeroed first so that a field of the renderer's glyph that is not assigned below has
            // a defined value.
            memset((void*)&glyph, 0, sizeof(glyph));
            glyph.m_Character = source.m_Character;
            glyph.m_Width = source.m_Width;
            glyph.m_Advance = source.m_Advance;
            glyph.m_LeftBearing = source.m_LeftBearing;
            glyph.m_Ascent = source.m_Ascent;
            glyph.m_Descent = source.m_Descent;
            // Offset and size are carried over unchanged, so the glyph data copied below has to
            // keep the layout it has in the message.
            glyph.m_GlyphDataOffset = source.m_GlyphDataOffset;
            glyph.m_GlyphDataSize = source.m_GlyphDataSize;
            params->m_Glyphs.Push(glyph);
        }
        params->m_ShadowX = message->m_ShadowX;
        params->m_ShadowY = message->m_ShadowY;
        params->m_MaxAscent = message->m_MaxAscent;
        params->m_MaxDescent = message->m_MaxDescent;
        params->m_SdfSpread = message->m_SdfSpread;
        params->m_SdfOffset = message->m_SdfOffset;
        params->m_SdfOutline = message->m_SdfOutline;
        params->m_SdfShadow = message->m_SdfShadow;
        params->m_Alpha = message->m_Alpha;
        params->m_OutlineAlpha = message->m_OutlineAlpha;
        params->m_ShadowAlpha = message->m_ShadowAlpha;
        params->m_CacheWidth = message->m_CacheWidth;
        params->m_CacheHeight = message->m_CacheHeight;
        params->m_GlyphChannels = message->m_GlyphChannels;
        params->m_CacheCellWidth = message->m_CacheCellWidth;
        params->m_CacheCellHeight = message->m_CacheCellHeight;
        params->m_CacheCellMaxAscent = message->m_CacheCellMaxAscent;
        params->m_GlyphPadding = (uint8_t)message->m_GlyphPadding;
        params->m_LayerMask = (uint8_t)message->m_LayerMask;
        params->m_ImageFormat = (uint32_t)message->m_ImageFormat;
        params->m_GlyphDataSize = message->m_GlyphData.m_Count;
        // At least one byte is requested because malloc(0) may return null. A font without glyph
        // data thus gets a real pointer with a size of 0, and the memcpy is skipped for it.
        params->m_GlyphData = malloc(message->m_GlyphData.m_Count > 0 ? message->m_GlyphData.m_Count : 1);
        if (message->m_GlyphData.m_Count > 0)
            memcpy(params->m_GlyphData, message->m_GlyphData.m_Data, message->m_GlyphData.m_Count);
        return true;
    }

    // Builds a new font map (font_map null) or refills an existing one from the message, which it
    // frees. On failure nothing is held and an existing font map is as it was.
    static qvResource::Result ResFontAcquire(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                             qvRenderQDF::FontMap* message, qvRender::HFontMap font_map,
                                             const char* path, qvRender::HFontMap* out_font_map)
    {
        // The material comes first because it is the step that can fail with the least to undo: at
        // this point only the message has to be freed.
        void* material = 0;
        qvResource::Result result = qvResource::GetOfType(factory, message->m_Material, "materialc", path, "material", &material);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(message);
            return result;
        }
        qvRender::FontMapParams params;
        bool filled = FillFontMapParams(message, path, &params);
        // The message can go this early, whether or not the fill succeeded: the glyphs were pushed
        // by value and the glyph data was copied, so params does not point into it.
        qvQDF::FreeMessage(message);
        if (!filled)
        {
            qvResource::Release(factory, material);
            return qvResource::RESULT_FORMAT_ERROR;
        }

        if (font_map)
        {
            // Remembered before the refill, because its reference is given back only after
            // SetFontMap has accepted the new parameters. On refusal the font map still names this
            // material, and it is the new one that is released.
            qvRender::HMaterial previous = qvRender::GetFontMapMaterial(font_map);
            if (!qvRender::SetFontMap(font_map, params))
            {
                qvLogError("The font %s could not be reloaded; it keeps its old glyphs.", path);
                qvResource::Release(factory, material);
                return qvResource::RESULT_FORMAT_ERROR;
            }
            // The new material is already held, so a reload that names the same material takes its
            // count from 1 to 2 and back to 1 when this font is the only holder, without unloading
            // it.
            if (previous)
                qvResource::Release(factory, previous);
        }
        else
        {
            font_map = qvRender::NewFontMap(qvRender::GetGraphicsContext(render_context), params);
            if (font_map == 0)
            {
                qvLogError("The font %s could not be made.", path);
                qvResource::Release(factory, material);
                return qvResource::RESULT_FORMAT_ERROR;
            }
        }
        // The reference taken at the top passes to the font map here. It is given back by
        // ResFontDestroy or by the next successful reload, both of which find it through
        // GetFontMapMaterial.
        qvRender::SetFontMapMaterial(font_map, (qvRender::HMaterial)material);
        *out_font_map = font_map;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFontPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvRenderQDF::FontMap* message = 0;
        qvResource::Result result = LoadFontMap(params->m_Filename, params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // The hint names the same material that ResFontAcquire will ask for during create.
        qvResource::PreloadHint(params->m_HintInfo, message->m_Material);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFontCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRender::HFontMap font_map = 0;
        // The null font map selects the branch that makes a new one. ResFontAcquire frees the
        // preloaded message whatever the result, so a failure needs no cleanup here.
        qvResource::Result result =
            ResFontAcquire(params->m_Factory, (qvRender::HRenderContext)params->m_Context,
                           (qvRenderQDF::FontMap*)params->m_PreloadData, 0, params->m_Filename, &font_map);
        if (result != qvResource::RESULT_OK)
            return result;
        params->m_Resource->SetResource(font_map);
        params->m_Resource->SetResourceSize(qvRender::GetFontMapResourceSize(font_map));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFontDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvRender::HFontMap font_map = (qvRender::HFontMap)params->m_Resource->GetResource();
        // Read before DeleteFontMap, since the font map is the only place this code keeps the
        // material.
        qvRender::HMaterial material = qvRender::GetFontMapMaterial(font_map);
        if (material)
            qvResource::Release(params->m_Factory, material);
        qvRender::DeleteFontMap(font_map);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFontRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvRenderQDF::FontMap* message = 0;
        qvResource::Result result = LoadFontMap(path, params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvRender::HFontMap font_map = (qvRender::HFontMap)params->m_Resource->GetResource();
        // The same handle goes in as the font map to refill and comes back as the output, so the
        // resource object does not have to be set again.
        result = ResFontAcquire(params->m_Factory, (qvRender::HRenderContext)params->m_Context, message, font_map, path,
                                &font_map);
        // Only a successful refill changes the size; after a failure the old font is still in
        // place and its recorded size still applies.
        if (result == qvResource::RESULT_OK)
            params->m_Resource->SetResourceSize(qvRender::GetFontMapResourceSize(font_map));
        return result;
    }
}
