#ifndef QVLIB_IMAGE_H
#define QVLIB_IMAGE_H

#include <stdint.h>

// Decoding of PNG and JPEG files held in memory into 8-bit pixel arrays (for the script image
// module). Only these two formats are known to the decoder.

namespace qvImage
{
    enum Result
    {
        RESULT_OK            = 0,
        RESULT_IMAGE_ERROR   = -2,
    };

    enum Type
    {
        TYPE_RGB       = 0,
        TYPE_RGBA      = 1,
        TYPE_LUMINANCE = 2,
    };

    struct Image
    {
        uint32_t m_Width;
        uint32_t m_Height;
        Type     m_Type;
        // m_Width * m_Height * BytesPerPixel(m_Type) bytes, rows top to bottom without padding;
        // owned by the image until Free.
        void*    m_Buffer;
    };

    // Decodes at the file's own channel count: grey becomes TYPE_LUMINANCE (grey with alpha
    // keeps only the grey), 16-bit channels keep their high byte. On failure logs the decoder's
    // reason and returns RESULT_IMAGE_ERROR with image untouched.
    Result Load(const void* buffer, uint32_t size, bool premultiply_alpha, Image* image);
    // Releases the pixels and zeroes width, height and buffer.
    void Free(Image* image);

    // 3, 4 or 1 for the known types, 0 for any other value.
    uint32_t BytesPerPixel(Type type);

    // Premultiplies RGBA pixels in place: each colour c becomes (c * a + 255) >> 8.
    void Premultiply(uint8_t* rgba, int32_t width, int32_t height);
}

#endif
