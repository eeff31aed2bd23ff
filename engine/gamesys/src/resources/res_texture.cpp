// The "texturec" resource: a compiled texture_image turned into a graphics texture, which is the
// resource object itself.
//
// A file holds alternative encodings of one image; the first one the device can use wins,
// universal (Basis) data being transcoded to the device's best format first. The levels go to
// the upload worker straight from the message's own bytes, so the message (and any transcoded
// levels) lives in the preload data until post-create sees the uploads finished.
//
// The file is checked once, where it enters: its type, every level's place inside its data and,
// for plain formats, that a level holds the texels its size asks for (the device reads that many
// bytes from the level's start, whatever the file claims). After that the loader trusts it.

#include <string.h>

#include <graphics/graphics.h>
#include <qdf/qdf.h>
#include <qvsdk/qvlib/log.h>

#include "graphics/proto/graphics_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The most mip levels an image may list.
    static const uint32_t MAX_MIPMAP_COUNT = 32;

    // The preload data of one load, freed once its uploads are done.
    struct ImageDesc
    {
        // The parsed file, whose bytes the uploads of untranscoded levels point into. It is
        // normally freed together with the desc; only a recreate that was handed somebody else's
        // message leaves it alone.
        qvGraphicsQDF::TextureImage* m_ImageMessage;
        // Per level, transcoded data (delete[]) or null.
        uint8_t*                     m_DecompressedData[MAX_MIPMAP_COUNT];
        // Byte counts that go index by index with m_DecompressedData; both arrays start zeroed and
        // are reset together in FreeDecompressedData.
        uint32_t                     m_DecompressedDataSize[MAX_MIPMAP_COUNT];
    };

    // Image formats of the data files (0 to 17) by the device's texture formats.
    static const qvGraphics::TextureFormat IMAGE_FORMATS[] = {
        qvGraphics::TEXTURE_FORMAT_LUMINANCE,         qvGraphics::TEXTURE_FORMAT_RGB,
        qvGraphics::TEXTURE_FORMAT_RGBA,              qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1,
        qvGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1,  qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1,
        qvGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, qvGraphics::TEXTURE_FORMAT_RGB_ETC1,
        qvGraphics::TEXTURE_FORMAT_RGB_16BPP,         qvGraphics::TEXTURE_FORMAT_RGBA_16BPP,
        qvGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA,   qvGraphics::TEXTURE_FORMAT_RGBA_ETC2,
        qvGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4,     qvGraphics::TEXTURE_FORMAT_RGB_BC1,
        qvGraphics::TEXTURE_FORMAT_RGBA_BC3,          qvGraphics::TEXTURE_FORMAT_R_BC4,
        qvGraphics::TEXTURE_FORMAT_RG_BC5,            qvGraphics::TEXTURE_FORMAT_RGBA_BC7,
    };
    // Taken from the table, so it follows when a format is appended. An entry's position is its
    // number in the data files, so existing entries must keep their places.
    static const uint32_t IMAGE_FORMAT_COUNT = sizeof(IMAGE_FORMATS) / sizeof(IMAGE_FORMATS[0]);

    // One transparent black texel per cube face: a blank cube map reads six faces.
    static const uint8_t BLANK_TEXELS[6 * 4] = {0};

    // Callers cast the message's enum to unsigned, so a negative number turns into a huge one and
    // fails the same range test: -1 becomes 4294967295. With 18 entries, 17 gives
    // TEXTURE_FORMAT_RGBA_BC7 and 18 gives false. On false out_format keeps its old value, so the
    // result has to be tested before the format is used.
    bool GetTextureFormat(uint32_t image_format, qvGraphics::TextureFormat* out_format)
    {
        if (image_format >= IMAGE_FORMAT_COUNT)
            return false;
        *out_format = IMAGE_FORMATS[image_format];
        return true;
    }

    // A single comparison, so it depends on the order of the device's enum: each value up to
    // TEXTURE_FORMAT_RGBA_16BPP counts as plain. A format inserted before that one would get the
    // texel count check of ValidateTextureImage as well.
    static bool IsPlainFormat(qvGraphics::TextureFormat format)
    {
        return format <= qvGraphics::TEXTURE_FORMAT_RGBA_16BPP;
    }

    // Halves a side once per level, rounding down, and stops at one texel: 20 gives 20, 10, 5, 2,
    // 1 and then stays at 1. The shift is defined only for levels below 32, which holds because
    // ValidateTextureImage turns away longer level lists before it calls this.
    static uint32_t LevelSize(uint32_t size, uint32_t level)
    {
        size >>= level;
        return size > 0 ? size : 1;
    }

    // Checks every alternative and not just the one the device will take, because that choice is
    // made later, in ResTextureLoad. One bad alternative therefore rejects the whole file. A
    // message with no alternatives passes and ends up as the blank texture. The message is only
    // read, so the caller still owns it after a failure.
    bool ValidateTextureImage(const char* path, const qvGraphicsQDF::TextureImage* message)
    {
        if (message->m_Type != qvGraphicsQDF::TEXTURE_IMAGE_TYPE_2D &&
            message->m_Type != qvGraphicsQDF::TEXTURE_IMAGE_TYPE_CUBEMAP)
        {
            qvLogError("The texture %s has an unknown type (%d).", path, (int)message->m_Type);
            return false;
        }
        // A level's listed size covers one face, so a level of a cube map takes six times that: 64
        // bytes a face occupy 384 bytes from the level's offset.
        const uint64_t faces = message->m_Type == qvGraphicsQDF::TEXTURE_IMAGE_TYPE_CUBEMAP ? 6 : 1;
        for (uint32_t i = 0; i < message->m_Alternatives.m_Count; ++i)
        {
            const qvGraphicsQDF::Image& image = message->m_Alternatives.m_Data[i];
            uint32_t levels = image.m_MipMapOffset.m_Count;
            // This has to come before anything is indexed by level: the arrays of ImageDesc have
            // MAX_MIPMAP_COUNT entries, and LevelSize shifts by the level.
            if (levels > MAX_MIPMAP_COUNT)
            {
                qvLogError("The texture %s has %u mip levels in alternative %u (at most %u).", path, levels, i,
                           MAX_MIPMAP_COUNT);
                return false;
            }
            // Offsets and sizes are parallel arrays read with one index, here and in
            // ResTextureLoad, so a shorter size array would be read past its end.
            if (image.m_MipMapSize.m_Count != levels)
            {
                qvLogError("The texture %s has %u mip offsets but %u mip sizes in alternative %u.", path, levels,
                           image.m_MipMapSize.m_Count, i);
                return false;
            }
            qvGraphics::TextureFormat format = qvGraphics::TEXTURE_FORMAT_RGBA;
            // A format number missing from the table makes the image not plain but does not fail
            // the file, since ResTextureLoad passes over such an alternative. Transcoded data is
            // left out because its stored size says nothing about the texels the device will read.
            // Levels that are not plain are checked only for their place inside the data.
            bool plain = GetTextureFormat((uint32_t)image.m_Format, &format) && IsPlainFormat(format) &&
                         !qvGraphics::IsFormatTranscoded((uint32_t)image.m_CompressionType);
            for (uint32_t level = 0; level < levels; ++level)
            {
                uint64_t offset = image.m_MipMapOffset.m_Data[level];
                uint64_t size = image.m_MipMapSize.m_Data[level];
                // The sum is made in 64 bits: an offset of 4294967295 and a size of 2 give
                // 4294967297, where 32 bits would wrap to 1 and pass. A level that ends exactly at
                // the end of the data is accepted.
                if (offset + size * faces > image.m_Data.m_Count)
                {
                    qvLogError("Mip level %u of alternative %u of the texture %s lies outside its data (%llu + %llu "
                               "bytes of %u).",
                               level, i, path, (unsigned long long)offset, (unsigned long long)(size * faces),
                               image.m_Data.m_Count);
                    return false;
                }
                if (plain)
                {
                    uint64_t texels = (uint64_t)LevelSize(image.m_Width, level) * LevelSize(image.m_Height, level);
                    // Counts one face, as the listed size does. A 5 by 3 image has a level 1 of 2
                    // by 1 texels; at 32 bits a texel that is 2 * 32 / 8 = 8 bytes. A level may
                    // hold more than it needs, but not less.
                    uint64_t needed = texels * qvGraphics::GetTextureFormatBPP(format) / 8;
                    if (size < needed)
                    {
                        qvLogError("Mip level %u of alternative %u of the texture %s holds %llu bytes, its size needs "
                                   "%llu.",
                                   level, i, path, (unsigned long long)size, (unsigned long long)needed);
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Parsing and checking go together, so a caller that gets RESULT_OK owns a checked message. If
    // the check fails, the message is freed here and the caller's pointer is nulled. Preload and a
    // recreate from a file come through here; a recreate from a message calls ValidateTextureImage
    // itself.
    static qvResource::Result LoadTextureImage(const char* path, const void* buffer, uint32_t size,
                                               qvGraphicsQDF::TextureImage** out_message)
    {
        qvResource::Result result = LoadResourceMessage(path, buffer, size, qvGraphicsQDF::TextureImage::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, (void**)out_message);
        if (result != qvResource::RESULT_OK)
            return result;
        if (!ValidateTextureImage(path, *out_message))
        {
            qvQDF::FreeMessage(*out_message);
            *out_message = 0;
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    // Takes the message without copying it. Whoever deletes the desc decides through free_message
    // whether the message goes with it.
    static ImageDesc* NewImageDesc(qvGraphicsQDF::TextureImage* message)
    {
        ImageDesc* desc = new ImageDesc();
        // A null slot in m_DecompressedData means that the level is read from the message, and
        // FreeDecompressedData calls delete[] on every slot, so all of them must start out null.
        memset((void*)desc, 0, sizeof(*desc));
        desc->m_ImageMessage = message;
        return desc;
    }

    // Goes through all MAX_MIPMAP_COUNT slots because the desc does not record how many levels
    // were transcoded; delete[] on a null slot does nothing. Clearing the slots makes a second
    // call harmless.
    static void FreeDecompressedData(ImageDesc* desc)
    {
        for (uint32_t i = 0; i < MAX_MIPMAP_COUNT; ++i)
        {
            delete[] desc->m_DecompressedData[i];
            desc->m_DecompressedData[i] = 0;
            desc->m_DecompressedDataSize[i] = 0;
        }
    }

    // Call this only when no upload is still reading: queued levels point into the transcoded
    // arrays and into the message. The caller passes false for free_message when the message
    // belongs to someone else.
    static void DeleteImageDesc(ImageDesc* desc, bool free_message)
    {
        FreeDecompressedData(desc);
        if (free_message && desc->m_ImageMessage)
            qvQDF::FreeMessage(desc->m_ImageMessage);
        delete desc;
    }

    // A texture with a single level has no mipmaps to filter between.
    static qvGraphics::TextureFilter WithoutMipmaps(qvGraphics::TextureFilter filter)
    {
        // Only the choice between levels is dropped; filtering within the level stays linear or
        // nearest as it was. Filters other than these two come back unchanged.
        if (filter == qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
            return qvGraphics::TEXTURE_FILTER_LINEAR;
        if (filter == qvGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
            return qvGraphics::TEXTURE_FILTER_NEAREST;
        return filter;
    }

    // The blank image is one level too: with the mipmapping default it would be incomplete and
    // sample opaque black instead of transparent.
    static void UploadBlank(qvGraphics::HContext context, qvGraphics::HTexture texture)
    {
        qvGraphics::TextureFilter min_filter, mag_filter;
        qvGraphics::GetDefaultTextureFilters(context, &min_filter, &mag_filter);
        qvGraphics::TextureParams params;
        params.m_Format = qvGraphics::TEXTURE_FORMAT_RGBA;
        params.m_MinFilter = WithoutMipmaps(min_filter);
        params.m_MagFilter = mag_filter;
        params.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        // The array is static, so an asynchronous upload can still read it after this function has
        // returned and the ImageDesc is gone.
        params.m_Data = BLANK_TEXELS;
        // The bytes of one face, a single RGBA texel, even though the array holds enough for six.
        params.m_DataSize = 4;
        params.m_MipMap = 0;
        params.m_Width = 1;
        params.m_Height = 1;
        qvGraphics::SetTextureAsync(texture, &params);
    }

    // Picks an alternative, creates a texture if the caller passes 0, and queues the levels. A
    // recreate passes its existing texture, so the handle its users hold stays the same. Uploads
    // may still be running on return, so desc must outlive them. The only error returned is for a
    // blank texture that cannot be created; an image without a usable format or with too large a
    // side still gives RESULT_OK, with blank content.
    qvResource::Result ResTextureLoad(const char* path, qvGraphics::HContext context, ImageDesc* desc,
                                      qvGraphics::HTexture texture, qvGraphics::HTexture* out_texture)
    {
        const qvGraphicsQDF::TextureImage* message = desc->m_ImageMessage;
        const qvGraphicsQDF::Image* chosen = 0;
        qvGraphics::TextureFormat format = qvGraphics::TEXTURE_FORMAT_RGBA;
        // Stays 0 when the image is used as stored; the level count then comes from the message.
        uint32_t transcoded_levels = 0;
        for (uint32_t i = 0; i < message->m_Alternatives.m_Count && chosen == 0; ++i)
        {
            const qvGraphicsQDF::Image* image = &message->m_Alternatives.m_Data[i];
            qvGraphics::TextureFormat image_format;
            // A number outside the table is no error here, so a file can carry an encoding this
            // loader does not know beside one that it does.
            if (!GetTextureFormat((uint32_t)image->m_Format, &image_format))
                continue;
            if (qvGraphics::IsFormatTranscoded((uint32_t)image->m_CompressionType))
            {
                // The format in the file is only the starting point. What the device answers for
                // it and for this image size is what gets uploaded, so format takes target and not
                // image_format.
                qvGraphics::TextureFormat target =
                    qvGraphics::GetSupportedCompressionFormat(context, image_format, image->m_Width, image->m_Height);
                // Goes in as the room in the desc's two arrays and is read back as the number of
                // levels transcoded.
                uint32_t levels = MAX_MIPMAP_COUNT;
                if (qvGraphics::TranscodeBasis(path, image, target, desc->m_DecompressedData,
                                               desc->m_DecompressedDataSize, &levels))
                {
                    chosen = image;
                    format = target;
                    transcoded_levels = levels;
                }
                else
                {
                    qvLogError("Failed to transcode %s", path);
                }
            }
            else if (qvGraphics::IsTextureFormatSupported(context, image_format))
            {
                chosen = image;
                format = image_format;
            }
        }

        if (chosen == 0)
        {
            qvLogError("No matching texture format found for %s. Using blank texture.", path);
            // A recreate comes with its texture and only has its content replaced by the blank; a
            // first load needs a texture made, so that the resource exists at all.
            if (texture == 0)
            {
                qvGraphics::TextureCreationParams creation;
                creation.m_Type = qvGraphics::TEXTURE_TYPE_2D;
                creation.m_Width = 1;
                creation.m_Height = 1;
                creation.m_OriginalWidth = 1;
                creation.m_OriginalHeight = 1;
                creation.m_MipMapCount = 1;
                texture = qvGraphics::NewTexture(context, &creation);
                if (texture == 0)
                    return qvResource::RESULT_FORMAT_ERROR;
            }
            UploadBlank(context, texture);
            *out_texture = texture;
            return qvResource::RESULT_OK;
        }

        if (texture == 0)
        {
            qvGraphics::TextureCreationParams creation;
            creation.m_Type = message->m_Type == qvGraphicsQDF::TEXTURE_IMAGE_TYPE_CUBEMAP ? qvGraphics::TEXTURE_TYPE_CUBE_MAP
                                                                                        : qvGraphics::TEXTURE_TYPE_2D;
            creation.m_Width = (uint16_t)chosen->m_Width;
            creation.m_Height = (uint16_t)chosen->m_Height;
            creation.m_OriginalWidth = (uint16_t)chosen->m_OriginalWidth;
            creation.m_OriginalHeight = (uint16_t)chosen->m_OriginalHeight;
            // Fits 8 bits, since validation allows at most 32 levels.
            creation.m_MipMapCount = (uint8_t)chosen->m_MipMapOffset.m_Count;
            texture = qvGraphics::NewTexture(context, &creation);
        }
        *out_texture = texture;

        // The count has to come from the same place as the bytes: transcoded levels are counted by
        // the transcoder, stored ones by the message.
        uint32_t levels = transcoded_levels ? transcoded_levels : chosen->m_MipMapOffset.m_Count;
        qvGraphics::TextureFilter min_filter, mag_filter;
        qvGraphics::GetDefaultTextureFilters(context, &min_filter, &mag_filter);
        if (levels <= 1)
            min_filter = WithoutMipmaps(min_filter);

        uint32_t max_size = qvGraphics::GetMaxTextureSize(context);
        // The texture exists and out_texture is set by now, so the blank has somewhere to go and
        // the load still succeeds. One side above the limit is enough; a side equal to it passes.
        if (chosen->m_Width > max_size || chosen->m_Height > max_size)
        {
            qvLogError("Texture size %ux%u exceeds maximum supported texture size (%ux%u). Using blank texture.",
                       chosen->m_Width, chosen->m_Height, max_size, max_size);
            UploadBlank(context, texture);
            return qvResource::RESULT_OK;
        }

        qvGraphics::TextureParams params;
        params.m_Format = format;
        params.m_MinFilter = min_filter;
        params.m_MagFilter = mag_filter;
        params.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        uint32_t width = chosen->m_Width;
        uint32_t height = chosen->m_Height;
        for (uint32_t level = 0; level < levels; ++level)
        {
            if (desc->m_DecompressedData[level])
            {
                params.m_Data = desc->m_DecompressedData[level];
                params.m_DataSize = desc->m_DecompressedDataSize[level];
            }
            else
            {
                // Needs no range test, because ValidateTextureImage has checked offset and size
                // against m_Data for each level. The size is that of one face for a cube map too.
                params.m_Data = chosen->m_Data.m_Data + chosen->m_MipMapOffset.m_Data[level];
                params.m_DataSize = chosen->m_MipMapSize.m_Data[level];
            }
            params.m_MipMap = (uint16_t)level;
            params.m_Width = (uint16_t)width;
            params.m_Height = (uint16_t)height;
            qvGraphics::SetTextureAsync(texture, &params);
            // The sides shrink separately and stop at 1, so an 8 by 2 image goes through 8 by 2, 4
            // by 1, 2 by 1 and 1 by 1.
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
        }
        return qvResource::RESULT_OK;
    }

    // Makes no graphics call; the texture comes into being in ResTextureCreate. On success the
    // ImageDesc belongs to the preload data, and either a failed create or post-create deletes it.
    qvResource::Result ResTexturePreload(const qvResource::ResourcePreloadParams* params)
    {
        qvGraphicsQDF::TextureImage* message = 0;
        qvResource::Result result = LoadTextureImage(params->m_Filename, params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        *params->m_PreloadData = NewImageDesc(message);
        return qvResource::RESULT_OK;
    }

    // Passes 0 as the texture so that ResTextureLoad makes a new one. After success the desc is
    // deliberately left alive, since the queued uploads read from it.
    qvResource::Result ResTextureCreate(const qvResource::ResourceCreateParams* params)
    {
        ImageDesc* desc = (ImageDesc*)params->m_PreloadData;
        qvGraphics::HTexture texture = 0;
        qvResource::Result result =
            ResTextureLoad(params->m_Filename, (qvGraphics::HContext)params->m_Context, desc, 0, &texture);
        if (result != qvResource::RESULT_OK)
        {
            // Post-create only runs for a created resource: the preload data goes here.
            DeleteImageDesc(desc, true);
            return result;
        }
        params->m_Resource->SetResource(texture);
        return qvResource::RESULT_OK;
    }

    // Can run several times for one load: while the pending flag is set it changes nothing and
    // answers RESULT_PENDING. The desc is deleted only on the call that finds the flag clear, just
    // before RESULT_OK ends the sequence.
    qvResource::Result ResTexturePostCreate(const qvResource::ResourcePostCreateParams* params)
    {
        qvGraphics::HTexture texture = (qvGraphics::HTexture)params->m_Resource->GetResource();
        if (qvGraphics::GetTextureStatusFlags(texture) & qvGraphics::TEXTURE_STATUS_DATA_PENDING)
            return qvResource::RESULT_PENDING;
        DeleteImageDesc((ImageDesc*)params->m_PreloadData, true);
        params->m_Resource->SetResourceSize(qvGraphics::GetTextureResourceSize(texture));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResTextureDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvGraphics::DeleteTexture((qvGraphics::HTexture)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Puts new content into the existing texture from either a ready message or a file buffer. A
    // message or file that fails its check returns before the texture is touched. Unlike create,
    // which leaves the waiting to post-create, this blocks until the uploads are done and then
    // cleans up itself.
    qvResource::Result ResTextureRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvGraphicsQDF::TextureImage* message = (qvGraphicsQDF::TextureImage*)params->m_Message;
        // Remembered for the end, where DeleteImageDesc may free only a message that was parsed
        // here.
        bool own_message = message == 0;
        if (own_message)
        {
            qvResource::Result result = LoadTextureImage(path, params->m_Buffer, params->m_BufferSize, &message);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        else if (!ValidateTextureImage(path, message))
        {
            return qvResource::RESULT_FORMAT_ERROR;
        }

        qvGraphics::HContext context = (qvGraphics::HContext)params->m_Context;
        qvGraphics::HTexture texture = (qvGraphics::HTexture)params->m_Resource->GetResource();
        ImageDesc* desc = NewImageDesc(message);
        // The previous upload may still read its message; the new levels go in only after it.
        qvGraphics::WaitTextureUploads(texture);
        // Comes back equal to texture, because ResTextureLoad creates one only when it is given 0.
        qvGraphics::HTexture loaded = 0;
        qvResource::Result result = ResTextureLoad(path, context, desc, texture, &loaded);
        // The new levels are read from desc and the message: both stay until the upload is done.
        qvGraphics::WaitTextureUploads(texture);
        DeleteImageDesc(desc, own_message);
        if (result == qvResource::RESULT_OK)
            params->m_Resource->SetResourceSize(qvGraphics::GetTextureResourceSize(texture));
        return result;
    }
}
