// The glue between texture resources and a universal (Basis) transcoder: map the target format,
// size each level's buffer, transcode straight into it and, for the one-, two- and three-channel
// targets decoded as RGBA32, pack the pixels in place. One buffer per level, nothing copied.

#include <string.h>

#include <mutex>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/profile.h>

#include <graphics/graphics.h>

#include "formats/transcoder.h"

namespace qvGraphics
{
    // Decodes each mip level of a Basis image into its own heap buffer, through whichever
    // transcoder SetTranscoder installed. TranscodeBasis drives the run: tables set up once,
    // header checked, level count read, target format mapped, transcoding started, then one pass
    // per level that sizes, decodes, packs and stores. The shared state is the installed
    // transcoder and the once flag. SetTranscoder has to come first, because a call without a
    // transcoder fails at once.
    static const Transcoder* g_Transcoder = 0;
    // Texture resources may load on more than one thread, so the one-time set-up must not race.
    static std::once_flag g_TranscoderInitOnce;

    void SetTranscoder(const Transcoder* transcoder)
    {
        // The pointer is stored, not the table behind it, so the table must stay alive while
        // installed. The write takes no lock; install before any thread starts to transcode.
        g_Transcoder = transcoder;
    }

    // The first four targets share RGBA32, and TranscodeBasis afterwards drops the channels that
    // the first three do not need. A format without a case becomes TRANSCODER_FORMAT_NONE, which
    // TranscodeBasis reports as an error.
    TranscoderFormat GetTranscoderFormat(uint32_t texture_format)
    {
        switch (texture_format)
        {
        case TEXTURE_FORMAT_LUMINANCE:
        case TEXTURE_FORMAT_LUMINANCE_ALPHA:
        case TEXTURE_FORMAT_RGB:
        case TEXTURE_FORMAT_RGBA:              return TRANSCODER_FORMAT_RGBA32;
        case TEXTURE_FORMAT_RGB_16BPP:         return TRANSCODER_FORMAT_RGB565;
        case TEXTURE_FORMAT_RGBA_16BPP:        return TRANSCODER_FORMAT_RGBA4444;
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:  return TRANSCODER_FORMAT_PVRTC1_4_RGB;
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: return TRANSCODER_FORMAT_PVRTC1_4_RGBA;
        case TEXTURE_FORMAT_RGB_ETC1:          return TRANSCODER_FORMAT_ETC1_RGB;
        case TEXTURE_FORMAT_R_ETC2:            return TRANSCODER_FORMAT_ETC2_EAC_R11;
        case TEXTURE_FORMAT_RG_ETC2:           return TRANSCODER_FORMAT_ETC2_EAC_RG11;
        case TEXTURE_FORMAT_RGBA_ETC2:         return TRANSCODER_FORMAT_ETC2_RGBA;
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:     return TRANSCODER_FORMAT_ASTC_4x4_RGBA;
        case TEXTURE_FORMAT_RGB_BC1:           return TRANSCODER_FORMAT_BC1_RGB;
        case TEXTURE_FORMAT_RGBA_BC3:          return TRANSCODER_FORMAT_BC3_RGBA;
        case TEXTURE_FORMAT_R_BC4:             return TRANSCODER_FORMAT_BC4_R;
        case TEXTURE_FORMAT_RG_BC5:            return TRANSCODER_FORMAT_BC5_RG;
        case TEXTURE_FORMAT_RGBA_BC7:          return TRANSCODER_FORMAT_BC7_RGBA;
        default:                               return TRANSCODER_FORMAT_NONE;
        }
    }

    const char* GetTranscoderFormatLiteral(TranscoderFormat format)
    {
        switch (format)
        {
        case TRANSCODER_FORMAT_ETC1_RGB:      return "cTFETC1_RGB";
        case TRANSCODER_FORMAT_ETC2_RGBA:     return "cTFETC2_RGBA";
        case TRANSCODER_FORMAT_BC1_RGB:       return "cTFBC1_RGB";
        case TRANSCODER_FORMAT_BC3_RGBA:      return "cTFBC3_RGBA";
        case TRANSCODER_FORMAT_BC4_R:         return "cTFBC4_R";
        case TRANSCODER_FORMAT_BC5_RG:        return "cTFBC5_RG";
        case TRANSCODER_FORMAT_BC7_RGBA:      return "cTFBC7_RGBA";
        case TRANSCODER_FORMAT_PVRTC1_4_RGB:  return "cTFPVRTC1_4_RGB";
        case TRANSCODER_FORMAT_PVRTC1_4_RGBA: return "cTFPVRTC1_4_RGBA";
        case TRANSCODER_FORMAT_ASTC_4x4_RGBA: return "cTFASTC_4x4_RGBA";
        case TRANSCODER_FORMAT_RGBA32:        return "cTFRGBA32";
        case TRANSCODER_FORMAT_RGB565:        return "cTFRGB565";
        case TRANSCODER_FORMAT_RGBA4444:      return "cTFRGBA4444";
        case TRANSCODER_FORMAT_ETC2_EAC_R11:  return "cTFETC2_EAC_R11";
        case TRANSCODER_FORMAT_ETC2_EAC_RG11: return "cTFETC2_EAC_RG11";
        default:                              return "";
        }
    }

    // The unit differs by format, so the result has to be paired with
    // IsTranscoderFormatUncompressed: 4 blocks of BC1 are 32 bytes, 4 pixels of RGBA32 are 16. An
    // unknown format gives 0.
    uint32_t GetTranscoderFormatBytes(TranscoderFormat format)
    {
        switch (format)
        {
        case TRANSCODER_FORMAT_ETC1_RGB:
        case TRANSCODER_FORMAT_BC1_RGB:
        case TRANSCODER_FORMAT_BC4_R:
        case TRANSCODER_FORMAT_PVRTC1_4_RGB:
        case TRANSCODER_FORMAT_PVRTC1_4_RGBA:
        case TRANSCODER_FORMAT_ETC2_EAC_R11:  return 8;
        case TRANSCODER_FORMAT_ETC2_RGBA:
        case TRANSCODER_FORMAT_BC3_RGBA:
        case TRANSCODER_FORMAT_BC5_RG:
        case TRANSCODER_FORMAT_BC7_RGBA:
        case TRANSCODER_FORMAT_ASTC_4x4_RGBA:
        case TRANSCODER_FORMAT_ETC2_EAC_RG11: return 16;
        case TRANSCODER_FORMAT_RGBA32:        return 4;
        case TRANSCODER_FORMAT_RGB565:
        case TRANSCODER_FORMAT_RGBA4444:      return 2;
        default:                              return 0;
        }
    }

    // Decides whether TranscodeBasis counts pixels or blocks, so it has to agree with the unit
    // GetTranscoderFormatBytes uses for the same format.
    bool IsTranscoderFormatUncompressed(TranscoderFormat format)
    {
        return format == TRANSCODER_FORMAT_RGBA32 || format == TRANSCODER_FORMAT_RGB565 ||
               format == TRANSCODER_FORMAT_RGBA4444;
    }

    // Adding 3 and clearing the low two bits gives the next multiple of 4: 5 becomes 8, while 8
    // and 0 stay as they are.
    static uint32_t RoundUp4(uint32_t value)
    {
        return (value + 3) & ~3u;
    }

    // Keeps the first channel_count bytes of every RGBA32 pixel, front to back, so each write lands
    // at or before the pixel it came from.
    static void PackPixels(uint8_t* pixels, uint32_t pixel_count, uint32_t channel_count)
    {
        // With 3 channels, pixel 1 is read from byte 4 and written at byte 3, and pixel 2 goes
        // from byte 8 to byte 6. Working back to front would overwrite pixels not yet read.
        uint8_t* out = pixels;
        for (uint32_t i = 0; i < pixel_count; ++i)
        {
            const uint8_t* in = pixels + i * 4;
            for (uint32_t c = 0; c < channel_count; ++c)
                *out++ = in[c];
        }
    }

    // 4 means there is nothing to drop. Formats not decoded as RGBA32 get it too, so
    // TranscodeBasis tests the transcoder format as well.
    static uint32_t PackedChannelCount(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_LUMINANCE:       return 1;
        case TEXTURE_FORMAT_LUMINANCE_ALPHA: return 2;
        case TEXTURE_FORMAT_RGB:             return 3;
        default:                             return 4;
        }
    }

    // Reads the global, so it may run only after TranscodeBasis has found a transcoder.
    static void InitTranscoder()
    {
        g_Transcoder->m_InitGlobalTables();
    }

    // On entry in_out_mip_count is the number of slots in both output arrays; on success it
    // becomes the number filled, and a false return leaves it unchanged. Each stored buffer comes
    // from new[] and passes to the caller.
    bool TranscodeBasis(const char* path, const qvGraphicsQDF::Image* image, TextureFormat format, uint8_t** out_mip_data,
                        uint32_t* out_mip_sizes, uint32_t* in_out_mip_count)
    {
        QV_PROFILE_SCOPE("Graphics", "TranscodeBasis");

        const Transcoder* transcoder = g_Transcoder;
        if (transcoder == 0)
        {
            qvLogError("Universal (Basis) textures are not supported on this platform: no transcoder for '%s'", path);
            return false;
        }
        // The first call to get here runs the set-up, and threads arriving meanwhile wait until it
        // is done. The flag is per process, so the set-up does not run again for a transcoder
        // installed later.
        std::call_once(g_TranscoderInitOnce, InitTranscoder);

        const void* data = image->m_Data.m_Data;
        const uint32_t data_size = image->m_Data.m_Count;
        if (!transcoder->m_ValidateHeader(data, data_size))
        {
            qvLogError("Failed to validate header (Basis) for file '%s'", path);
            return false;
        }

        uint32_t level_count = 0;
        if (!transcoder->m_GetImageLevelCount(data, data_size, 0, &level_count))
        {
            qvLogError("Failed to read the first image (Basis) of file '%s'", path);
            return false;
        }

        // Mapping comes before any level is decoded, so an unusable target fails without a buffer
        // having been allocated.
        TranscoderFormat transcoder_format = GetTranscoderFormat(format);
        if (transcoder_format == TRANSCODER_FORMAT_NONE)
        {
            qvLogError("Texture format %d has no transcoding target, for file '%s'", (int)format, path);
            return false;
        }

        qvLogInfo("Transcoding: %s from %d to %d (%s -> %s)", path, (int)format, (int)transcoder_format,
                  GetTextureFormatLiteral(format), GetTranscoderFormatLiteral(transcoder_format));

        if (!transcoder->m_StartTranscoding(data, data_size))
        {
            qvLogError("Failed to start transcoding file '%s'", path);
            return false;
        }
        // An image without levels counts as a success, so callers have to look at the count and
        // not only at the result.
        if (level_count == 0)
        {
            *in_out_mip_count = 0;
            return true;
        }

        // The slot count is read once here, because the same variable carries the stored count
        // back at the end.
        const uint32_t capacity = *in_out_mip_count;
        const uint32_t bytes = GetTranscoderFormatBytes(transcoder_format);
        const bool uncompressed = IsTranscoderFormatUncompressed(transcoder_format);
        const bool pvrtc = transcoder_format == TRANSCODER_FORMAT_PVRTC1_4_RGB ||
                           transcoder_format == TRANSCODER_FORMAT_PVRTC1_4_RGBA;
        uint32_t stored = 0;
        for (uint32_t level = 0; level < level_count; ++level)
        {
            TranscoderLevelDesc desc;
            if (!transcoder->m_GetImageLevelDesc(data, data_size, 0, level, &desc))
                return false;

            uint32_t size;
            if (uncompressed)
            {
                // Whole pixels with no rounding to blocks: an RGBA32 level of 5 x 3 takes 5 * 3 *
                // 4 = 60 bytes.
                size = desc.m_OriginalWidth * desc.m_OriginalHeight * bytes;
            }
            else if (pvrtc)
            {
                // PVRTC1 needs at least 8 × 8 texels of blocks whatever the level's size.
                uint32_t width = RoundUp4(desc.m_OriginalWidth);
                uint32_t height = RoundUp4(desc.m_OriginalHeight);
                // Four bits per texel, rounded up to bytes: a 4 x 4 level counts as 8 x 8 and
                // takes (8 * 8 * 4 + 7) / 8 = 32 bytes, and a 16 x 8 level takes 64.
                size = ((height > 8 ? height : 8) * (width > 8 ? width : 8) * 4 + 7) / 8;
                const uint32_t required_size = size;
                const uint32_t total_blocks = desc.m_TotalBlocks;
                const uint32_t bytes_per_block = bytes;
                // The buffer has to hold at least the blocks the transcoder reports for the level.
                // For the 4 x 4 case, 32 bytes cover its one block of 8.
                QV_ASSERT(required_size >= total_blocks * bytes_per_block);
            }
            else
            {
                // The transcoder's own block count already includes partly filled edge blocks: a
                // 10 x 10 BC1 level has 3 x 3 blocks, so 9 * 8 = 72 bytes.
                size = desc.m_TotalBlocks * bytes;
            }

            uint8_t* buffer = new uint8_t[size];
            // The two calls below count the output in different units: the 60-byte RGBA32 level is
            // passed as 15 pixels, the 32-byte PVRTC level as 32 / 8 = 4 blocks.
            bool transcoded;
            if (uncompressed)
                transcoded = transcoder->m_TranscodeImageLevel(data, data_size, 0, level, buffer,
                                                               desc.m_OriginalWidth * desc.m_OriginalHeight,
                                                               transcoder_format, desc.m_OriginalWidth,
                                                               desc.m_OriginalHeight);
            else
                transcoded = transcoder->m_TranscodeImageLevel(data, data_size, 0, level, buffer, size / bytes,
                                                               transcoder_format, 0, 0);
            // The buffer of this level is not in the output arrays yet, so it has to be freed
            // here.
            if (!transcoded)
            {
                qvLogError("Transcoding failed on level %d for %s\n", (int)level, path);
                delete[] buffer;
                return false;
            }

            // The texture format decides, not the transcoder format, since RGBA32 alone does not
            // tell whether one, two, three or four channels are wanted.
            uint32_t channels = PackedChannelCount(format);
            if (transcoder_format == TRANSCODER_FORMAT_RGBA32 && channels < 4)
                PackPixels(buffer, desc.m_OriginalWidth * desc.m_OriginalHeight, channels);

            // Levels beyond the caller's slots are still decoded, so a failure in one of them
            // fails the whole call. With 2 slots and 5 levels, the first 2 are kept and the count
            // comes back as 2.
            if (level < capacity)
            {
                out_mip_data[level] = buffer;
                out_mip_sizes[level] = size;
                ++stored;
            }
            else
            {
                // The caller has no slot for this level, so nobody else would free it.
                delete[] buffer;
            }
        }
        *in_out_mip_count = stored;
        return true;
    }
}
