/*
 * Checks the decoding of PNG and JPEG files into 8-bit pixels, along with premultiplied alpha and
 * the refusal of damaged or unknown files. Fixtures are read from disk, passed to the loader, and
 * the resulting pixels compared with stored bytes or with a reference image. PNG results must
 * match exactly, while JPEG results may differ by a small rounding error. A successful load has to
 * be followed by a free; a failed one leaves the caller's image as it was and needs none.
 */
#include <qvlib/image.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>
#include <string.h>

#include "codec_test_util.h"

using namespace codec_test;

namespace
{
    // Copies the pixels, so the result stays usable after the image is freed. Rows are taken as
    // tightly packed: a 5 by 3 RGB image gives 45 bytes.
    std::vector<uint8_t> Pixels(const qvImage::Image& image)
    {
        const uint8_t* p = (const uint8_t*)image.m_Buffer;
        return std::vector<uint8_t>(p, p + image.m_Width * image.m_Height * qvImage::BytesPerPixel(image.m_Type));
    }

    // Pixels of a binary PPM (P6) or PGM (P5) file as written by djpeg.
    std::vector<uint8_t> NetpbmPixels(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height)
    {
        // The header is short, so 64 bytes hold it; copying them to a string also gives sscanf the
        // terminating zero that the file lacks.
        std::string header(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
        int w = 0, h = 0, max = 0, offset = 0;
        char kind = 0;
        // Four matches are expected because %n stores a position without being counted. A maximum
        // of 255 means one byte per sample, the only layout that can be compared directly.
        if (sscanf(header.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &max, &offset) != 4 || max != 255)
        {
            ADD_FAILURE() << "not a netpbm file";
            // The failure is recorded but does not end the test. Width and height are not written
            // here, so the caller has to initialise them.
            return {};
        }
        *width = w;
        *height = h;
        // One whitespace byte separates the header from the pixels. For "P6 5 3 255" followed by a
        // newline the offset is 10 and the pixels start at 11.
        return std::vector<uint8_t>(file.begin() + offset + 1, file.end());
    }
}

TEST(Image, pngs_decode_to_8_bit_pixels_of_their_own_type)
{
    struct Case
    {
        const char*     m_Name;
        uint32_t        m_Width;
        uint32_t        m_Height;
        qvImage::Type   m_Type;
    } cases[] = {
        { "rgb8", 5, 3, qvImage::TYPE_RGB },
        { "rgba8", 4, 4, qvImage::TYPE_RGBA },
        { "rgba16", 3, 2, qvImage::TYPE_RGBA },          // high bytes kept
        { "grey_alpha", 4, 2, qvImage::TYPE_LUMINANCE }, // alpha dropped
        { "grey8", 3, 3, qvImage::TYPE_LUMINANCE },
        { "empty_idat", 5, 3, qvImage::TYPE_RGB },       // a legal zero-length chunk first
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> file = ReadFixture(std::string("png_") + c.m_Name + ".png");
        qvImage::Image image;
        ASSERT_EQ(qvImage::RESULT_OK, qvImage::Load(file.data(), (uint32_t)file.size(), false, &image));
        EXPECT_EQ(c.m_Width, image.m_Width);
        EXPECT_EQ(c.m_Height, image.m_Height);
        EXPECT_EQ(c.m_Type, image.m_Type);
        EXPECT_EQ(ReadFixture(std::string("png_") + c.m_Name + ".expected"), Pixels(image));
        qvImage::Free(&image);
        // Free also clears the fields, so a freed image does not keep a pointer to released
        // memory.
        EXPECT_EQ(0u, image.m_Width);
        EXPECT_EQ(0u, image.m_Height);
        EXPECT_EQ(0, image.m_Buffer);
    }
}

TEST(Image, premultiplying_scales_colours_by_alpha)
{
    // (c * a + 255) >> 8 on (200, 100, 50, 128), (255, 255, 255, 255), (10, 20, 30, 0), (255, 0, 128, 1)
    const std::vector<uint8_t> premultiplied = { 100, 50, 25, 128, 255, 255, 255, 255, 0, 0, 0, 0, 1, 0, 1, 1 };
    std::vector<uint8_t> file = ReadFixture("png_premultiply.png");

    qvImage::Image image;
    // For the first pixel, (200 * 128 + 255) >> 8 is 25855 >> 8, or 100. Adding 255 keeps opaque
    // colours exact: 255 * 255 + 255 is 65280, which gives 255 again. Alpha itself is unchanged.
    ASSERT_EQ(qvImage::RESULT_OK, qvImage::Load(file.data(), (uint32_t)file.size(), true, &image));
    EXPECT_EQ(premultiplied, Pixels(image));
    qvImage::Free(&image);

    ASSERT_EQ(qvImage::RESULT_OK, qvImage::Load(file.data(), (uint32_t)file.size(), false, &image));
    std::vector<uint8_t> straight = Pixels(image);
    EXPECT_EQ(ReadFixture("png_premultiply.expected"), straight);
    qvImage::Free(&image);

    // Works in place on four pixels in one row, and must agree with what Load does when asked to
    // premultiply.
    qvImage::Premultiply(straight.data(), 4, 1);
    EXPECT_EQ(premultiplied, straight);
}

TEST(Image, jpegs_decode_like_libjpeg)
{
    struct Case
    {
        const char*   m_File;
        const char*   m_Reference;
        qvImage::Type m_Type;
    } cases[] = {
        { "jpeg_rgb.jpg", "jpeg_rgb.reference.ppm", qvImage::TYPE_RGB },
        { "jpeg_grey.jpg", "jpeg_grey.reference.pgm", qvImage::TYPE_LUMINANCE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        std::vector<uint8_t> file = ReadFixture(c.m_File);
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> reference = NetpbmPixels(ReadFixture(c.m_Reference), &width, &height);
        qvImage::Image image;
        // Premultiplying is requested on purpose: these types have no alpha, so it must leave the
        // pixels alone.
        ASSERT_EQ(qvImage::RESULT_OK, qvImage::Load(file.data(), (uint32_t)file.size(), true, &image));
        EXPECT_EQ(width, image.m_Width);
        EXPECT_EQ(height, image.m_Height);
        EXPECT_EQ(c.m_Type, image.m_Type);
        std::vector<uint8_t> pixels = Pixels(image);
        // Has to be fatal, because the loop below indexes both arrays by the length of one.
        ASSERT_EQ(reference.size(), pixels.size());
        // The two decoders' inverse transforms round differently.
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            worst = std::max(worst, abs((int)pixels[i] - (int)reference[i]));
        EXPECT_LE(worst, 3);
        qvImage::Free(&image);
    }
}

TEST(Image, flat_jpeg_with_few_bytes_per_pixel_still_loads)
{
    std::vector<uint8_t> file = ReadFixture("jpeg_flat.jpg");
    // 1024 by 512 is 524288 pixels, so the file must be at most 10485 bytes. A check that refuses
    // frames too large for their file must still let this one through.
    ASSERT_LT(file.size() * 50, 1024u * 512u) << "the fixture should be cheaply coded";
    qvImage::Image image;
    ASSERT_EQ(qvImage::RESULT_OK, qvImage::Load(file.data(), (uint32_t)file.size(), false, &image));
    EXPECT_EQ(1024u, image.m_Width);
    EXPECT_EQ(512u, image.m_Height);
    EXPECT_EQ(qvImage::TYPE_LUMINANCE, image.m_Type);
    std::vector<uint8_t> pixels = Pixels(image);
    // The smallest and largest values together bound every pixel to within 2 of the grey level 90.
    EXPECT_LE(abs((int)*std::min_element(pixels.begin(), pixels.end()) - 90), 2);
    EXPECT_LE(abs((int)*std::max_element(pixels.begin(), pixels.end()) - 90), 2);
    qvImage::Free(&image);
}

TEST(Image, files_that_are_not_png_or_jpeg_fail_with_the_decoder_reason)
{
    struct Case
    {
        const char* m_File;
        const char* m_Line;
    } cases[] = {
        { "image.gif", "QVLIB|ERROR:QVLIB: Failed to load image: 'Image not of any known type, or corrupt'\n" },
        { "image.bmp", "QVLIB|ERROR:QVLIB: Failed to load image: 'Image not of any known type, or corrupt'\n" },
        { "png_truncated.png", "QVLIB|ERROR:QVLIB: Failed to load image: '" },
        { "zlib_plain.bin", "QVLIB|ERROR:QVLIB: Failed to load image: 'Image not of any known type, or corrupt'\n" },
        // Caught before decoding: the decoder would write past its Huffman tables, or decode
        // 115 million pixels from under a kilobyte.
        { "jpeg_bad_huffman.jpg", "QVLIB|ERROR:QVLIB: Failed to load image: 'Corrupt JPEG'\n" },
        { "jpeg_huge_frame.jpg", "QVLIB|ERROR:QVLIB: Failed to load image: 'Corrupt JPEG'\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        ErrorLines errors;
        std::vector<uint8_t> file = ReadFixture(c.m_File);
        qvImage::Image image;
        // Fills the image with a recognisable pattern, so that the comparison after the failed
        // load reveals any field that was written.
        memset(&image, 0x5A, sizeof(image));
        qvImage::Image untouched = image;
        EXPECT_EQ(qvImage::RESULT_IMAGE_ERROR, qvImage::Load(file.data(), (uint32_t)file.size(), false, &image));
        EXPECT_EQ(0, memcmp(&untouched, &image, sizeof(image)));
        ASSERT_EQ(1u, errors.Get().size());
        // A position of 0 means that the line starts with the expected text. This lets the
        // truncated PNG leave out the decoder's reason.
        EXPECT_EQ(0u, errors.Get()[0].find(c.m_Line)) << errors.Get()[0];
    }
}

TEST(Image, bytes_per_pixel_of_each_type)
{
    EXPECT_EQ(3u, qvImage::BytesPerPixel(qvImage::TYPE_RGB));
    EXPECT_EQ(4u, qvImage::BytesPerPixel(qvImage::TYPE_RGBA));
    EXPECT_EQ(1u, qvImage::BytesPerPixel(qvImage::TYPE_LUMINANCE));
    // An unknown type has no pixel size and gives 0, so a size computed from it is zero too.
    EXPECT_EQ(0u, qvImage::BytesPerPixel((qvImage::Type)3));
}

TEST(Image, jpegs_found_by_the_fuzzer_load_or_fail_cleanly)
{
    // Inputs fuzz_image_load found, kept byte for byte. One makes the decoder shift by more than
    // 31 bits on corrupt entropy data (harmless here, left out of the sanitizer's checks); the
    // other uses a Huffman table it never defines, which the decoder reads uninitialised unless
    // its blocks start zeroed.
    for (const char* name : { "jpeg_bit_reader_underrun.jpg", "jpeg_undefined_huffman_table.jpg" })
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = ReadFile(std::string(QV_CODEC_SOURCE_FIXTURES) + "/fuzz/" + name);
        // An unreadable fixture would be refused by the loader and look like a clean failure, so
        // it is ruled out first.
        ASSERT_FALSE(file.empty());
        qvImage::Image image;
        // Either outcome is accepted; the point is that decoding returns at all. The image is
        // uninitialised, so it may be freed only after a successful load.
        if (qvImage::Load(file.data(), (uint32_t)file.size(), false, &image) == qvImage::RESULT_OK)
            qvImage::Free(&image);
    }
}
