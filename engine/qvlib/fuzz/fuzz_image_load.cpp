// Decodes arbitrary bytes as an image, as the script image module does with game data.
#include <qvlib/image.h>
#include <qvlib/lib.h>

#include <stddef.h>
#include <stdint.h>

// Where the pixel sum goes, so the reads are not optimised away.
static volatile uint8_t g_Sink;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvImage::Image image;
    bool premultiply = size > 0 && (data[size - 1] & 1) != 0;
    if (qvImage::Load(data, (uint32_t)size, premultiply, &image) == qvImage::RESULT_OK)
    {
        // Touch every pixel so a short buffer shows.
        const uint8_t* p = (const uint8_t*)image.m_Buffer;
        size_t bytes = (size_t)image.m_Width * image.m_Height * qvImage::BytesPerPixel(image.m_Type);
        uint8_t sum = 0;
        for (size_t i = 0; i < bytes; ++i)
            sum += p[i];
        g_Sink = sum;
        qvImage::Free(&image);
    }
    return 0;
}
