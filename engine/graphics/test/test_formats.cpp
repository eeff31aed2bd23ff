// Texture formats: bits per pixel, classes, the choice of a transcoding target on a context's
// format mask, and the universal-texture glue driven through a fake transcoder.

#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <qvgraphicstest/recording_adapter.h>
#include <qvtest/log_capture.h>

#include "formats/transcoder.h"

using namespace qvGraphics;

TEST(TextureFormats, bits_per_pixel_follow_the_format_table)
{
    // Indexed by the enum value, so the rows must stay in enum order. A format added to the enum
    // without a number here would get an expected value of 0 and fail the loop.
    const uint32_t expected[TEXTURE_FORMAT_COUNT] = {
        8, 16, 24, 32, 16, 16, 24, 8,   // LUMINANCE .. STENCIL
        2, 4, 2, 4, 4,                  // PVRTC, ETC1
        8, 8, 8, 8,                     // R_ETC2, RG_ETC2, RGBA_ETC2, ASTC
        4, 4, 8, 8, 8,                  // BC1, BC3, BC4, BC5, BC7
        48, 96, 64, 128, 16, 32, 32, 64 // RGB16F .. RG32F
    };
    for (uint32_t format = 0; format < TEXTURE_FORMAT_COUNT; ++format)
        EXPECT_EQ(GetTextureFormatBPP((TextureFormat)format), expected[format]) << "format " << format;
    // The count itself is the first value past the table and must stop the program.
    EXPECT_DEATH(GetTextureFormatBPP(TEXTURE_FORMAT_COUNT), "Unknown texture format");
}

TEST(TextureFormats, classes_hold_the_listed_formats)
{
    // Pairs a predicate with the enum values it accepts. Formats not listed are checked as well
    // and must be refused.
    struct Class
    {
        const char*              m_Name;
        bool                     (*m_Test)(TextureFormat);
        std::vector<uint32_t>    m_Members;
    };
    // The numbers index the table in the test above: 0 is LUMINANCE and 19 is BC4, for example.
    // The single and two channel ETC2 formats, 13 and 14, are in none of these classes, which
    // agrees with the target test below, where R_ETC2 is kept as requested.
    const Class classes[] = {
        {"R", IsFormatR, {0, 19}},
        {"RG", IsFormatRG, {1, 20}},
        {"RGB", IsFormatRGB, {2, 4, 9, 12, 17}},
        {"RGBA", IsFormatRGBA, {3, 5, 11, 15, 16, 18, 21}},
        {"block aligned", IsTextureFormatBlockAligned, {9, 11, 12, 15, 16, 17, 18, 19, 20, 21}},
    };
    for (const Class& c : classes)
    {
        for (uint32_t format = 0; format < TEXTURE_FORMAT_COUNT; ++format)
        {
            bool member = std::find(c.m_Members.begin(), c.m_Members.end(), format) != c.m_Members.end();
            EXPECT_EQ(c.m_Test((TextureFormat)format), member) << c.m_Name << " " << format;
        }
    }
}

TEST(TextureFormats, only_the_two_universal_kinds_are_transcoded)
{
    // Runs past the two accepted values on both sides, so a range check that is too wide would
    // show.
    for (uint32_t type = 0; type < 8; ++type)
        EXPECT_EQ(IsFormatTranscoded(type), type == 3 || type == 4) << type;
}

TEST(TextureFormats, transcoding_target_follows_the_contexts_format_mask)
{
    qvGraphicsTest::InstallRecordingAdapter();
    ContextParams context_params;
    HContext context = NewContext(&context_params);

    // Bits 0 to 5, value 63: the six uncompressed formats from LUMINANCE to RGBA_16BPP, which
    // every mask in this test includes as the fallback.
    const uint64_t base = (1ull << 6) - 1;
    // Sets bit f for format f on top of the base. With RGB_ETC1, format 12, that gives 63 + 4096 =
    // 4159.
    auto mask = [base](std::initializer_list<TextureFormat> formats) {
        uint64_t bits = base;
        for (TextureFormat f : formats)
            bits |= 1ull << f;
        return bits;
    };
    const uint64_t etc1_pvrtc = mask({TEXTURE_FORMAT_RGB_ETC1, TEXTURE_FORMAT_RGB_PVRTC_2BPPV1,
                                      TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1,
                                      TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1});
    struct Case
    {
        TextureFormat m_Format;
        uint32_t      m_Width;
        uint32_t      m_Height;
        uint64_t      m_Mask;
        TextureFormat m_Expected;
    };
    // Where a mask offers two candidates, the row fixes the order of preference: BC7 before ASTC,
    // ASTC before ETC2, BC1 before ETC1 and BC4 before R_ETC2. Where it offers none, a compressed
    // request falls back to the uncompressed format with the same channels, BC3 to RGBA for
    // example, and the 16 bit formats stay as they are.
    const Case cases[] = {
        // PVRTC only for square sizes.
        {TEXTURE_FORMAT_RGBA, 256, 128, etc1_pvrtc, TEXTURE_FORMAT_RGBA},
        {TEXTURE_FORMAT_RGBA, 128, 128, etc1_pvrtc, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1},
        {TEXTURE_FORMAT_RGBA, 64, 64, mask({TEXTURE_FORMAT_RGBA_BC7, TEXTURE_FORMAT_RGBA_ASTC_4x4}), TEXTURE_FORMAT_RGBA_BC7},
        {TEXTURE_FORMAT_RGBA, 64, 64, mask({TEXTURE_FORMAT_RGBA_ASTC_4x4, TEXTURE_FORMAT_RGBA_ETC2}), TEXTURE_FORMAT_RGBA_ASTC_4x4},
        {TEXTURE_FORMAT_RGBA_BC3, 64, 64, mask({TEXTURE_FORMAT_RGBA_ETC2}), TEXTURE_FORMAT_RGBA_ETC2},
        {TEXTURE_FORMAT_RGBA_BC3, 64, 64, base, TEXTURE_FORMAT_RGBA},
        {TEXTURE_FORMAT_RGBA_16BPP, 64, 64, base, TEXTURE_FORMAT_RGBA_16BPP},
        {TEXTURE_FORMAT_RGB, 64, 32, mask({TEXTURE_FORMAT_RGB_PVRTC_4BPPV1}), TEXTURE_FORMAT_RGB},
        {TEXTURE_FORMAT_RGB, 32, 32, mask({TEXTURE_FORMAT_RGB_PVRTC_4BPPV1}), TEXTURE_FORMAT_RGB_PVRTC_4BPPV1},
        {TEXTURE_FORMAT_RGB, 64, 64, mask({TEXTURE_FORMAT_RGB_BC1, TEXTURE_FORMAT_RGB_ETC1}), TEXTURE_FORMAT_RGB_BC1},
        {TEXTURE_FORMAT_RGB_BC1, 64, 64, mask({TEXTURE_FORMAT_RGB_ETC1}), TEXTURE_FORMAT_RGB_ETC1},
        {TEXTURE_FORMAT_RGB_BC1, 64, 64, base, TEXTURE_FORMAT_RGB},
        {TEXTURE_FORMAT_RGB_16BPP, 64, 64, base, TEXTURE_FORMAT_RGB_16BPP},
        {TEXTURE_FORMAT_LUMINANCE, 64, 64, mask({TEXTURE_FORMAT_R_BC4, TEXTURE_FORMAT_R_ETC2}), TEXTURE_FORMAT_R_BC4},
        {TEXTURE_FORMAT_LUMINANCE, 64, 64, mask({TEXTURE_FORMAT_R_ETC2}), TEXTURE_FORMAT_R_ETC2},
        {TEXTURE_FORMAT_R_BC4, 64, 64, base, TEXTURE_FORMAT_LUMINANCE},
        {TEXTURE_FORMAT_LUMINANCE_ALPHA, 64, 64, mask({TEXTURE_FORMAT_RG_BC5}), TEXTURE_FORMAT_RG_BC5},
        {TEXTURE_FORMAT_LUMINANCE_ALPHA, 64, 64, mask({TEXTURE_FORMAT_RG_ETC2}), TEXTURE_FORMAT_RG_ETC2},
        {TEXTURE_FORMAT_RG_BC5, 64, 64, base, TEXTURE_FORMAT_LUMINANCE_ALPHA},
        // Formats outside the four groups are kept.
        {TEXTURE_FORMAT_RGBA32F, 64, 64, base, TEXTURE_FORMAT_RGBA32F},
        {TEXTURE_FORMAT_R_ETC2, 64, 64, mask({TEXTURE_FORMAT_R_BC4}), TEXTURE_FORMAT_R_ETC2},
    };
    for (const Case& c : cases)
    {
        // The mask changes while the context stays the same, so the choice has to use the mask
        // current at each call and not one remembered from an earlier call.
        qvGraphicsTest::Recording().m_TextureFormatSupport = c.m_Mask;
        EXPECT_EQ(GetSupportedCompressionFormat(context, c.m_Format, c.m_Width, c.m_Height), c.m_Expected)
            << "format " << c.m_Format << " " << c.m_Width << "x" << c.m_Height;
    }
    DeleteContext(context);
    qvGraphicsTest::RestoreBuiltinAdapters();
}

namespace
{
    // A stand-in transcoder. Its "file" is the magic "FAKE", a level count and each level's width
    // and height (one byte each). RGBA32 pixel i of a level decodes as (i, 100 + i, 200, 255);
    // block formats fill their output with the level number.
    struct FakeTranscoder
    {
        uint32_t              m_InitCalls = 0;
        // -1 matches no level, so nothing fails unless a test sets this.
        int32_t               m_FailLevel = -1;
        // Gets one number per FakeTranscode call, so its length is also the number of levels
        // attempted.
        std::vector<uint32_t> m_OutputSizes;
        TranscoderFormat      m_LastFormat = TRANSCODER_FORMAT_NONE;
    };
    FakeTranscoder g_Fake;

    void FakeInit()
    {
        ++g_Fake.m_InitCalls;
    }

    bool FakeValidate(const void* data, uint32_t size)
    {
        // Five bytes are the magic and the level count. The size is tested first so that memcmp
        // does not read past a short file, and FakeLevelCount relies on this check when it reads
        // byte 4.
        return size >= 5 && memcmp(data, "FAKE", 4) == 0;
    }

    bool FakeLevelCount(const void* data, uint32_t, uint32_t image, uint32_t* out_count)
    {
        *out_count = ((const uint8_t*)data)[4];
        // A file holds a single image, number 0.
        return image == 0;
    }

    bool FakeStart(const void*, uint32_t)
    {
        return true;
    }

    bool FakeLevelDesc(const void* data, uint32_t size, uint32_t, uint32_t level, TranscoderLevelDesc* out)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        // Level n uses bytes 5 + 2n and 6 + 2n, and the second must lie inside the file. With two
        // levels the size is 9: level 1 ends at byte 8 and passes, level 2 would end at byte 10
        // and is refused.
        if (5 + level * 2 + 1 >= size)
            return false;
        out->m_OriginalWidth = bytes[5 + level * 2];
        out->m_OriginalHeight = bytes[6 + level * 2];
        // Partial blocks count as whole ones: 6 x 6 gives (9 / 4) * (9 / 4) = 2 * 2 = 4.
        out->m_TotalBlocks = ((out->m_OriginalWidth + 3) / 4) * ((out->m_OriginalHeight + 3) / 4);
        return true;
    }

    // The meaning of output_size depends on the format: pixels for uncompressed formats, blocks
    // for the others. The checks inside hold the calling code to that.
    bool FakeTranscode(const void*, uint32_t, uint32_t, uint32_t level, void* output, uint32_t output_size,
                       TranscoderFormat format, uint32_t row_pitch, uint32_t row_count)
    {
        // Recorded before the failure check, so a level that is made to fail is counted too.
        g_Fake.m_OutputSizes.push_back(output_size);
        g_Fake.m_LastFormat = format;
        if ((int32_t)level == g_Fake.m_FailLevel)
            return false;
        uint8_t* out = (uint8_t*)output;
        if (IsTranscoderFormatUncompressed(format))
        {
            EXPECT_EQ(output_size, row_pitch * row_count);
            for (uint32_t i = 0; i < output_size; ++i)
            {
                if (format == TRANSCODER_FORMAT_RGBA32)
                {
                    const uint8_t pixel[4] = {(uint8_t)i, (uint8_t)(100 + i), 200, 255};
                    memcpy(out + i * 4, pixel, 4);
                }
                else
                {
                    // The remaining uncompressed formats the tests ask for, RGB565 and RGBA4444,
                    // take 2 bytes per pixel.
                    memset(out + i * 2, (int)level, 2);
                }
            }
            return true;
        }
        // Row pitch and row count have no use for block formats, and the caller is expected to
        // pass 0 for both.
        EXPECT_EQ(row_pitch + row_count, 0u);
        // Converts blocks to bytes: 4 blocks of BC1 at 8 bytes each fill 32 bytes, the size the
        // level test below expects for 6 x 6 texels.
        memset(out, (int)level, output_size * GetTranscoderFormatBytes(format));
        return true;
    }

    // Initialised by position, so the order must follow the members of Transcoder.
    const Transcoder g_FakeTranscoder = {FakeInit, FakeValidate, FakeLevelCount, FakeStart, FakeLevelDesc, FakeTranscode};

    class TranscodeTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The init count is carried over the reset because the transcoder is set up once per
            // process, not once per test. Zeroing it would make the last test see 0 whenever an
            // earlier test had already triggered the setup.
            uint32_t init_calls = g_Fake.m_InitCalls;
            g_Fake = FakeTranscoder();
            g_Fake.m_InitCalls = init_calls;
            SetTranscoder(&g_FakeTranscoder);
            memset(m_Data, 0, sizeof(m_Data));
            // A marker that no expected size equals, so a test can tell an untouched entry from
            // one that was written.
            for (uint32_t i = 0; i < MAX_TRANSCODED_MIP_COUNT; ++i)
                m_Sizes[i] = 0xdead;
        }
        void TearDown() override
        {
            // The fixture owns the levels that TranscodeBasis stores and releases them with
            // delete[]. Resetting the pointers matters because some tests call TearDown in a loop
            // and the framework calls it once more at the end; without it the same memory would be
            // freed twice.
            for (uint8_t*& data : m_Data)
            {
                delete[] data;
                data = 0;
            }
            // Takes the fake out again so that it does not stay installed for later tests.
            SetTranscoder(0);
        }

        // A file of the given levels (width, height each).
        qvGraphicsQDF::Image* MakeImage(std::initializer_list<uint8_t> levels)
        {
            // Two bytes make one level, so the list needs an even length: {8, 8, 4, 4} gives a
            // level count of 2.
            m_File.assign({'F', 'A', 'K', 'E', (uint8_t)(levels.size() / 2)});
            m_File.insert(m_File.end(), levels);
            memset(&m_Image, 0, sizeof(m_Image));
            // Points into m_File without copying, so a later edit to m_File is seen through the
            // image, while growing the vector could leave this pointer dangling.
            m_Image.m_Data.m_Data = m_File.data();
            m_Image.m_Data.m_Count = (uint32_t)m_File.size();
            m_Image.m_CompressionType = qvGraphicsQDF::COMPRESSION_TYPE_BASIS_3;
            return &m_Image;
        }

        bool Transcode(TextureFormat format, uint32_t capacity = MAX_TRANSCODED_MIP_COUNT)
        {
            // Goes in as the number of slots available and comes back as the number of levels
            // stored.
            m_Count = capacity;
            return TranscodeBasis("tex.texturec", &m_Image, format, m_Data, m_Sizes, &m_Count);
        }

        std::vector<uint8_t>  m_File;
        qvGraphicsQDF::Image  m_Image;
        uint8_t*              m_Data[MAX_TRANSCODED_MIP_COUNT];
        uint32_t              m_Sizes[MAX_TRANSCODED_MIP_COUNT];
        uint32_t              m_Count = 0;
    };
}

TEST_F(TranscodeTest, without_a_transcoder_universal_data_is_refused_naming_the_texture)
{
    // Undoes what SetUp installed, leaving no transcoder for this call.
    SetTranscoder(0);
    MakeImage({4, 4});
    qvTest::LogCapture log;
    EXPECT_FALSE(Transcode(TEXTURE_FORMAT_RGBA));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].m_Severity, qvLog::LOG_SEVERITY_ERROR);
    // The name is looked for with its quotes, and the count above shows that a single line is
    // logged.
    EXPECT_NE(log.Lines()[0].m_Message.find("'tex.texturec'"), std::string::npos);
    EXPECT_EQ(m_Data[0], nullptr);
}

TEST_F(TranscodeTest, a_damaged_header_fails_and_stores_nothing)
{
    MakeImage({4, 4});
    // Breaks the magic inside the buffer the image already points to, so FakeValidate returns
    // false.
    m_File[1] = 'X';
    qvTest::LogCapture log;
    EXPECT_FALSE(Transcode(TEXTURE_FORMAT_RGBA));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to validate header (Basis) for file 'tex.texturec'"));
    // A failure at the header leaves all the outputs alone: the count still holds the capacity,
    // the size its marker and the pointer null.
    EXPECT_EQ(m_Count, MAX_TRANSCODED_MIP_COUNT);
    EXPECT_EQ(m_Data[0], nullptr);
    EXPECT_EQ(m_Sizes[0], 0xdeadu);
    EXPECT_TRUE(g_Fake.m_OutputSizes.empty());
}

TEST_F(TranscodeTest, level_sizes_follow_the_transcoder_format)
{
    struct Case
    {
        TextureFormat    m_Target;
        uint8_t          m_Width;
        uint8_t          m_Height;
        TranscoderFormat m_Transcoder;
        uint32_t         m_Size;
        // What the transcoder is asked for: blocks, or pixels for uncompressed formats.
        uint32_t         m_OutputSize;
    };
    // BC7 at 8 x 8 is 4 blocks of 16 bytes, 64 in all; RGB565 at 4 x 2 is 8 pixels of 2 bytes, 16
    // in all. In the first PVRTC row the 32 bytes make 4 blocks of 8, although FakeLevelDesc
    // reports 1 block for 4 x 4, so the minimum size has to reach the requested block count as
    // well.
    const Case cases[] = {
        // PVRTC1 levels cover at least 8 x 8 texels: (8 * 8 * 4 + 7) / 8 bytes.
        {TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, 4, 4, TRANSCODER_FORMAT_PVRTC1_4_RGB, 32, 4},
        {TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, 16, 16, TRANSCODER_FORMAT_PVRTC1_4_RGBA, 128, 16},
        {TEXTURE_FORMAT_RGBA_BC7, 8, 8, TRANSCODER_FORMAT_BC7_RGBA, 64, 4},
        {TEXTURE_FORMAT_RGB_BC1, 6, 6, TRANSCODER_FORMAT_BC1_RGB, 32, 4},
        {TEXTURE_FORMAT_R_ETC2, 4, 4, TRANSCODER_FORMAT_ETC2_EAC_R11, 8, 1},
        {TEXTURE_FORMAT_RGB_16BPP, 4, 2, TRANSCODER_FORMAT_RGB565, 16, 8},
        {TEXTURE_FORMAT_RGBA_16BPP, 4, 2, TRANSCODER_FORMAT_RGBA4444, 16, 8},
        {TEXTURE_FORMAT_RGBA, 4, 2, TRANSCODER_FORMAT_RGBA32, 32, 8},
    };
    for (const Case& c : cases)
    {
        // Clears the recorded output sizes and the level pointers, since the checks below look at
        // one case at a time.
        SetUp();
        MakeImage({c.m_Width, c.m_Height});
        ASSERT_TRUE(Transcode(c.m_Target)) << c.m_Target;
        EXPECT_EQ(m_Count, 1u);
        EXPECT_EQ(g_Fake.m_LastFormat, c.m_Transcoder) << c.m_Target;
        EXPECT_EQ(m_Sizes[0], c.m_Size) << c.m_Target;
        EXPECT_EQ(g_Fake.m_OutputSizes, std::vector<uint32_t>{c.m_OutputSize}) << c.m_Target;
        // Frees this case's level before the next SetUp zeroes the pointer to it.
        TearDown();
    }
}

TEST_F(TranscodeTest, one_two_and_three_channel_targets_keep_the_first_bytes_of_each_pixel)
{
    struct Case
    {
        TextureFormat m_Target;
        uint32_t      m_Channels;
    };
    const Case cases[] = {{TEXTURE_FORMAT_LUMINANCE, 1}, {TEXTURE_FORMAT_LUMINANCE_ALPHA, 2}, {TEXTURE_FORMAT_RGB, 3}};
    for (const Case& c : cases)
    {
        SetUp();
        MakeImage({4, 4});
        ASSERT_TRUE(Transcode(c.m_Target));
        // The size stays that of the decoded RGBA32 level.
        EXPECT_EQ(m_Sizes[0], 64u);
        for (uint32_t i = 0; i < 16; ++i)
        {
            // The same pattern FakeTranscode writes. Packing moves pixel i to byte i * channels:
            // for RGB, pixel 1 sits at bytes 3 to 5 as 1, 101, 200.
            const uint8_t pixel[4] = {(uint8_t)i, (uint8_t)(100 + i), 200, 255};
            EXPECT_EQ(memcmp(m_Data[0] + i * c.m_Channels, pixel, c.m_Channels), 0) << c.m_Target << " pixel " << i;
        }
        TearDown();
    }
}

TEST_F(TranscodeTest, logs_the_formats_it_transcodes_between)
{
    MakeImage({4, 4, 2, 2});
    qvTest::LogCapture log;
    ASSERT_TRUE(Transcode(TEXTURE_FORMAT_LUMINANCE));
    // 0 is the value of TEXTURE_FORMAT_LUMINANCE and 13 that of the transcoder's RGBA32, so
    // renumbering either enum changes this text.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO,
                            "Transcoding: tex.texturec from 0 to 13 (TEXTURE_FORMAT_LUMINANCE -> cTFRGBA32)"));
    EXPECT_EQ(m_Count, 2u);
    // The second level is 2 x 2 pixels, counted at the 4 bytes of the decoded format.
    EXPECT_EQ(m_Sizes[1], 16u);
}

TEST_F(TranscodeTest, a_failed_level_fails_and_leaves_the_earlier_levels_to_the_caller)
{
    MakeImage({8, 8, 4, 4, 2, 2});
    // The first level succeeds and the second fails, which leaves one finished level behind.
    g_Fake.m_FailLevel = 1;
    qvTest::LogCapture log;
    EXPECT_FALSE(Transcode(TEXTURE_FORMAT_RGBA_BC7));
    EXPECT_TRUE(log.Contains("Transcoding failed on level 1 for tex.texturec"));
    // Level 0 is neither freed nor taken back, so the caller has to release it even though the
    // call returned false; here TearDown does. The slot of the failed level stays null.
    ASSERT_NE(m_Data[0], nullptr);
    EXPECT_EQ(m_Sizes[0], 64u);
    EXPECT_EQ(m_Data[1], nullptr);
}

TEST_F(TranscodeTest, levels_past_the_capacity_are_dropped_and_freed)
{
    MakeImage({8, 8, 4, 4, 2, 2});
    ASSERT_TRUE(Transcode(TEXTURE_FORMAT_RGBA_BC7, 2));
    EXPECT_EQ(m_Count, 2u);
    // All three levels are still transcoded; the capacity of 2 limits what is stored, not what is
    // decoded.
    EXPECT_EQ(g_Fake.m_OutputSizes.size(), 3u);
    EXPECT_EQ(m_Data[2], nullptr);
}

TEST_F(TranscodeTest, targets_without_a_transcoder_format_fail)
{
    MakeImage({4, 4});
    qvTest::LogCapture log;
    // This target has no counterpart among the transcoder formats, so the call logs one line and
    // fails before any level is transcoded.
    EXPECT_FALSE(Transcode(TEXTURE_FORMAT_RGB_PVRTC_2BPPV1));
    EXPECT_EQ(log.Count("tex.texturec"), 1u);
    EXPECT_TRUE(g_Fake.m_OutputSizes.empty());
}

TEST_F(TranscodeTest, an_image_without_levels_gives_no_levels)
{
    // Leaves the magic and a level count of 0, five bytes in all, which is the shortest file
    // FakeValidate accepts. No levels is a success with a count of 0, not an error.
    MakeImage({});
    EXPECT_TRUE(Transcode(TEXTURE_FORMAT_RGBA));
    EXPECT_EQ(m_Count, 0u);
}

TEST_F(TranscodeTest, the_transcoder_is_set_up_once_whichever_thread_comes_first)
{
    MakeImage({4, 4});
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            // The level count is 0, so the threads go through the setup without reaching
            // FakeTranscode. That keeps them from changing the unguarded vector in g_Fake at the
            // same time, and leaves them no levels to free.
            std::vector<uint8_t> file = {'F', 'A', 'K', 'E', 0};
            qvGraphicsQDF::Image image;
            memset(&image, 0, sizeof(image));
            image.m_Data.m_Data = file.data();
            image.m_Data.m_Count = (uint32_t)file.size();
            uint8_t* data[1] = {0};
            uint32_t sizes[1] = {0};
            uint32_t count = 1;
            TranscodeBasis("t", &image, TEXTURE_FORMAT_RGBA, data, sizes, &count);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Runs after the joins, with a real level, to show that the transcoder is usable from another
    // thread than the one that set it up.
    ASSERT_TRUE(Transcode(TEXTURE_FORMAT_RGBA));
    // Covers the whole run and not just this test, because SetUp preserves the count; it is 1
    // whether or not earlier tests ran.
    EXPECT_EQ(g_Fake.m_InitCalls, 1u);
}
