// The device's pixel formats: bits per pixel, the format classes, and the choice of the format that
// universal (Basis) data is transcoded to on a given context.

#include <qvsdk/qvlib/assert.h>

#include <graphics/graphics.h>

#include "formats/texture_size.h"

namespace qvGraphics
{
    // Bits per pixel by format. Only uploads use it, to pick the row alignment of formats outside
    // the block-aligned class, which is why the single-channel block formats say 8.
    static const uint8_t g_FormatBitsPerPixel[TEXTURE_FORMAT_COUNT] = {
        8,   // LUMINANCE
        16,  // LUMINANCE_ALPHA
        24,  // RGB
        32,  // RGBA
        16,  // RGB_16BPP
        16,  // RGBA_16BPP
        24,  // DEPTH
        8,   // STENCIL
        2,   // RGB_PVRTC_2BPPV1
        4,   // RGB_PVRTC_4BPPV1
        2,   // RGBA_PVRTC_2BPPV1
        4,   // RGBA_PVRTC_4BPPV1
        4,   // RGB_ETC1
        8,   // R_ETC2
        8,   // RG_ETC2
        8,   // RGBA_ETC2
        8,   // RGBA_ASTC_4x4
        4,   // RGB_BC1
        4,   // RGBA_BC3
        8,   // R_BC4
        8,   // RG_BC5
        8,   // RGBA_BC7
        48,  // RGB16F
        96,  // RGB32F
        64,  // RGBA16F
        128, // RGBA32F
        16,  // R16F
        32,  // RG16F
        32,  // R32F
        64,  // RG32F
    };

    // The format indexes the table directly, so the table must keep the enum's order and a new
    // format needs its entry at its own place.
    uint32_t GetTextureFormatBPP(TextureFormat format)
    {
        QV_ASSERT((uint32_t)format < TEXTURE_FORMAT_COUNT && "Unknown texture format");
        return g_FormatBitsPerPixel[format];
    }

    // A format not listed, such as R_ETC2, RG_ETC2 or a 2BPP PVRTC one, is outside the class, and
    // uploads then take its row alignment from the table above.
    bool IsTextureFormatBlockAligned(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGB_ETC1:
        case TEXTURE_FORMAT_RGBA_ETC2:
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:
        case TEXTURE_FORMAT_RGB_BC1:
        case TEXTURE_FORMAT_RGBA_BC3:
        case TEXTURE_FORMAT_R_BC4:
        case TEXTURE_FORMAT_RG_BC5:
        case TEXTURE_FORMAT_RGBA_BC7:
            return true;
        default:
            return false;
        }
    }

    // This test and the three after it sort formats into groups for GetSupportedCompressionFormat.
    // No format is in two of them; depth, stencil, float, 2BPP PVRTC and the R and RG ETC2 formats
    // are in none.
    bool IsFormatR(TextureFormat format)
    {
        return format == TEXTURE_FORMAT_LUMINANCE || format == TEXTURE_FORMAT_R_BC4;
    }

    bool IsFormatRG(TextureFormat format)
    {
        return format == TEXTURE_FORMAT_LUMINANCE_ALPHA || format == TEXTURE_FORMAT_RG_BC5;
    }

    bool IsFormatRGB(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGB:
        case TEXTURE_FORMAT_RGB_16BPP:
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGB_ETC1:
        case TEXTURE_FORMAT_RGB_BC1:
            return true;
        default:
            return false;
        }
    }

    bool IsFormatRGBA(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGBA:
        case TEXTURE_FORMAT_RGBA_16BPP:
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGBA_ETC2:
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:
        case TEXTURE_FORMAT_RGBA_BC3:
        case TEXTURE_FORMAT_RGBA_BC7:
            return true;
        default:
            return false;
        }
    }

    // True for either of the two Basis types, whose data has to go through a transcoder before it
    // can be uploaded.
    bool IsFormatTranscoded(uint32_t compression_type)
    {
        return compression_type == qvGraphicsQDF::COMPRESSION_TYPE_BASIS_3 ||
               compression_type == qvGraphicsQDF::COMPRESSION_TYPE_BASIS_4;
    }

    // The four groups of the target choice are the classes above.
    TextureFormat GetSupportedCompressionFormat(HContext context, TextureFormat format, uint32_t width, uint32_t height)
    {
        // The search stays within the group of the requested format, so the channels asked for are
        // kept. Each group tries its compressed targets in a fixed order and the first one the
        // context supports wins, so the order of the tests is the order of preference.
        const bool square = width == height;
        if (IsFormatRGBA(format))
        {
            // A context with ASTC and ETC2 but no BC7 gets ASTC for every format of this group,
            // even for a supported BC3, because the request itself is looked at only after the
            // whole list has failed.
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RGBA_BC7))
                return TEXTURE_FORMAT_RGBA_BC7;
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RGBA_ASTC_4x4))
                return TEXTURE_FORMAT_RGBA_ASTC_4x4;
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RGBA_ETC2))
                return TEXTURE_FORMAT_RGBA_ETC2;
            // PVRTC is tried only for square textures: 256 x 256 qualifies, 256 x 128 goes on to
            // the fallback.
            if (square && IsTextureFormatSupported(context, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1))
                return TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1;
            // With no compressed target the request itself is kept if the context supports it.
            // Otherwise plain RGBA is returned without asking the context.
            return IsTextureFormatSupported(context, format) ? format : TEXTURE_FORMAT_RGBA;
        }
        if (IsFormatRGB(format))
        {
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RGB_BC1))
                return TEXTURE_FORMAT_RGB_BC1;
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RGB_ETC1))
                return TEXTURE_FORMAT_RGB_ETC1;
            if (square && IsTextureFormatSupported(context, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1))
                return TEXTURE_FORMAT_RGB_PVRTC_4BPPV1;
            return IsTextureFormatSupported(context, format) ? format : TEXTURE_FORMAT_RGB;
        }
        if (IsFormatR(format))
        {
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_R_BC4))
                return TEXTURE_FORMAT_R_BC4;
            // R_ETC2 can be the answer here although IsFormatR does not list it. Passed in as the
            // request, it would skip all four groups and come back unchanged.
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_R_ETC2))
                return TEXTURE_FORMAT_R_ETC2;
            return IsTextureFormatSupported(context, format) ? format : TEXTURE_FORMAT_LUMINANCE;
        }
        if (IsFormatRG(format))
        {
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RG_BC5))
                return TEXTURE_FORMAT_RG_BC5;
            if (IsTextureFormatSupported(context, TEXTURE_FORMAT_RG_ETC2))
                return TEXTURE_FORMAT_RG_ETC2;
            return IsTextureFormatSupported(context, format) ? format : TEXTURE_FORMAT_LUMINANCE_ALPHA;
        }
        // Formats outside the four groups, such as depth or float ones, come back as they are,
        // without a support check.
        return format;
    }

    // Shifts two more bits for each level: 1024 bytes and 3 levels give 1024 + 256 + 64 = 1344, or
    // 8064 for a cube map, whose level0_size therefore stands for one face. A level whose share
    // shifts down to 0 adds nothing, and a mip count of 0 gives 0.
    uint32_t GetTextureDataSize(uint32_t level0_size, uint32_t mip_count, TextureType type)
    {
        uint32_t size = 0;
        // No adapter uploads level 16 or above; stopping there also keeps the shift in range.
        for (uint32_t level = 0; level < mip_count && level < 16; ++level)
            size += level0_size >> (2 * level);
        return type == TEXTURE_TYPE_CUBE_MAP ? size * 6 : size;
    }

    // Gives names for log lines such as the one in TranscodeBasis. A format without a case gives
    // empty text, not null, so the result can go straight into a %s.
    const char* GetTextureFormatLiteral(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_LUMINANCE:         return "TEXTURE_FORMAT_LUMINANCE";
        case TEXTURE_FORMAT_LUMINANCE_ALPHA:   return "TEXTURE_FORMAT_LUMINANCE_ALPHA";
        case TEXTURE_FORMAT_RGB:               return "TEXTURE_FORMAT_RGB";
        case TEXTURE_FORMAT_RGBA:              return "TEXTURE_FORMAT_RGBA";
        case TEXTURE_FORMAT_RGB_16BPP:         return "TEXTURE_FORMAT_RGB_16BPP";
        case TEXTURE_FORMAT_RGBA_16BPP:        return "TEXTURE_FORMAT_RGBA_16BPP";
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:  return "TEXTURE_FORMAT_RGB_PVRTC_4BPPV1";
        case TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1: return "TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1";
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: return "TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1";
        case TEXTURE_FORMAT_RGB_ETC1:          return "TEXTURE_FORMAT_RGB_ETC1";
        case TEXTURE_FORMAT_R_ETC2:            return "TEXTURE_FORMAT_R_ETC2";
        case TEXTURE_FORMAT_RG_ETC2:           return "TEXTURE_FORMAT_RG_ETC2";
        case TEXTURE_FORMAT_RGBA_ETC2:         return "TEXTURE_FORMAT_RGBA_ETC2";
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:     return "TEXTURE_FORMAT_RGBA_ASTC_4x4";
        case TEXTURE_FORMAT_RGB_BC1:           return "TEXTURE_FORMAT_RGB_BC1";
        case TEXTURE_FORMAT_RGBA_BC3:          return "TEXTURE_FORMAT_RGBA_BC3";
        case TEXTURE_FORMAT_R_BC4:             return "TEXTURE_FORMAT_R_BC4";
        case TEXTURE_FORMAT_RG_BC5:            return "TEXTURE_FORMAT_RG_BC5";
        case TEXTURE_FORMAT_RGBA_BC7:          return "TEXTURE_FORMAT_RGBA_BC7";
        default:                               return "";
        }
    }
}
