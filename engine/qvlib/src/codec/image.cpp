#include <qvlib/image.h>

#include <qvsdk/qvlib/log.h>

#include <limits.h>
#include <stdlib.h>

#include <stb/stb_image.h>

namespace qvImage
{
    static void LogLoadFailure(const char* reason)
    {
        qvLogError("Failed to load image: '%s'", reason ? reason : "");
    }

    static const uint8_t JPEG_SOI = 0xD8;
    static const uint8_t JPEG_EOI = 0xD9;
    static const uint8_t JPEG_DHT = 0xC4;
    // Every Huffman code is at least one bit and every 8x8 block of the most subsampled component
    // (at most 4 x 4) needs one, so a JPEG codes at most 64 * 16 pixels per bit of its data.
    static const uint64_t JPEG_MAX_PIXELS_PER_BYTE = 64 * 16 * 8;

    // Walks the marker segments of a JPEG stream the way the decoder reads them and refuses two
    // kinds of stream that are corrupt but that the decoder does not catch in time: a Huffman
    // table of more than 256 codes, which it would write past its tables, and a frame of more
    // pixels than the data could code, which it would spend seconds decoding from nothing.
    static bool JpegStreamIsPlausible(const uint8_t* p, uint32_t size)
    {
        // The decoder skips fill bytes before the start marker too.
        if (size < 2 || p[0] != 0xFF)
            return true;
        uint32_t i = 1;
        while (i < size && p[i] == 0xFF)
            ++i;
        if (i == size || p[i] != JPEG_SOI)
            return true;
        ++i;
        while (i + 1 < size)
        {
            // Entropy-coded data and stray bytes between segments are stepped over byte by byte.
            if (p[i] != 0xFF || p[i + 1] == 0xFF)
            {
                ++i;
                continue;
            }
            uint8_t marker = p[i + 1];
            // Stuffed zero, restart markers, TEM and SOI stand alone without a length.
            if (marker == 0x00 || marker == 0x01 || marker == JPEG_SOI || (marker >= 0xD0 && marker <= 0xD7))
            {
                i += 2;
                continue;
            }
            if (marker == JPEG_EOI || i + 4 > size)
                return true;
            uint32_t length = (uint32_t)p[i + 2] << 8 | p[i + 3];
            if (length < 2)
                return true;
            uint32_t body = i + 4;
            if (marker == JPEG_DHT)
            {
                // The decoder reads tables while the segment has bytes left, however they add up,
                // and reads zeros past the end of the data.
                int32_t left = (int32_t)length - 2;
                uint32_t table = body;
                while (left > 0 && table < size)
                {
                    uint32_t codes = 0;
                    for (uint32_t k = 1; k <= 16 && table + k < size; ++k)
                        codes += p[table + k];
                    if (codes > 256)
                        return false;
                    table += 17 + codes;
                    left -= (int32_t)(17 + codes);
                }
            }
            else if (marker >= 0xC0 && marker <= 0xC2 && body + 5 <= size)
            {
                uint64_t height = (uint64_t)p[body + 1] << 8 | p[body + 2];
                uint64_t width = (uint64_t)p[body + 3] << 8 | p[body + 4];
                if (width * height > JPEG_MAX_PIXELS_PER_BYTE * size)
                    return false;
            }
            i += 2 + length;
        }
        return true;
    }

    Result Load(const void* buffer, uint32_t size, bool premultiply_alpha, Image* image)
    {
        // The decoder measures its input in int.
        if (size > INT_MAX)
        {
            LogLoadFailure("Image too large");
            return RESULT_IMAGE_ERROR;
        }
        if (!JpegStreamIsPlausible((const uint8_t*)buffer, size))
        {
            LogLoadFailure("Corrupt JPEG");
            return RESULT_IMAGE_ERROR;
        }
        int width = 0;
        int height = 0;
        int components = 0;
        // No conversion is asked of the decoder; 16-bit channels come back as their high bytes.
        stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)buffer, (int)size, &width, &height, &components, 0);
        if (pixels == 0)
        {
            LogLoadFailure(stbi_failure_reason());
            return RESULT_IMAGE_ERROR;
        }

        Type type;
        switch (components)
        {
            case 1:
                type = TYPE_LUMINANCE;
                break;
            case 2:
            {
                // Grey and alpha: the alpha is dropped and the grey kept as luminance.
                size_t count = (size_t)width * (size_t)height;
                stbi_uc* grey = (stbi_uc*)malloc(count);
                if (grey == 0)
                {
                    stbi_image_free(pixels);
                    LogLoadFailure("Out of memory");
                    return RESULT_IMAGE_ERROR;
                }
                for (size_t i = 0; i < count; ++i)
                    grey[i] = pixels[i * 2];
                stbi_image_free(pixels);
                pixels = grey;
                type = TYPE_LUMINANCE;
                break;
            }
            case 3:
                type = TYPE_RGB;
                break;
            case 4:
                type = TYPE_RGBA;
                if (premultiply_alpha)
                    Premultiply(pixels, width, height);
                break;
            default:
                qvLogError("Unexpected number of components in image (%d)", components);
                stbi_image_free(pixels);
                return RESULT_IMAGE_ERROR;
        }

        image->m_Width = (uint32_t)width;
        image->m_Height = (uint32_t)height;
        image->m_Type = type;
        image->m_Buffer = pixels;
        return RESULT_OK;
    }

    void Free(Image* image)
    {
        // The grey-only array is allocated with malloc, like the decoder's own arrays.
        stbi_image_free(image->m_Buffer);
        image->m_Width = 0;
        image->m_Height = 0;
        image->m_Buffer = 0;
    }

    uint32_t BytesPerPixel(Type type)
    {
        switch (type)
        {
            case TYPE_RGB:       return 3;
            case TYPE_RGBA:      return 4;
            case TYPE_LUMINANCE: return 1;
            default:             return 0;
        }
    }

    void Premultiply(uint8_t* rgba, int32_t width, int32_t height)
    {
        if (width <= 0 || height <= 0)
            return;
        size_t count = (size_t)width * (size_t)height;
        for (size_t i = 0; i < count; ++i)
        {
            uint8_t* p = rgba + i * 4;
            uint32_t a = p[3];
            p[0] = (uint8_t)((p[0] * a + 255) >> 8);
            p[1] = (uint8_t)((p[1] * a + 255) >> 8);
            p[2] = (uint8_t)((p[2] * a + 255) >> 8);
        }
    }
}
