// The "texturec" resource on the recording adapter (formats 0 to 5 supported, the default
// linear-mipmap-nearest min filter): which alternative is chosen and how its levels are uploaded,
// the blank texture, the files it refuses, post-create while uploads are in flight, and reloads.
// The pixels themselves are checked under Mesa (test_opengl.cpp).

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/wire.h>

#include "graphics/proto/graphics_qdf.h"
#include "resources/resources.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // SetTextureAsync's recorded arguments.
    enum UploadArg
    {
        // The values index RecordedCall::m_Args from 0, so their order must match the order in
        // which the adapter records the arguments. Moving one makes the checks below read another
        // argument.
        UPLOAD_TEXTURE,
        UPLOAD_FORMAT,
        UPLOAD_MIN_FILTER,
        UPLOAD_MAG_FILTER,
        UPLOAD_U_WRAP,
        UPLOAD_V_WRAP,
        UPLOAD_SIZE,
        UPLOAD_LEVEL,
        UPLOAD_WIDTH,
        UPLOAD_HEIGHT,
    };

    // texture_image fields: alternatives 1, type 2, count 3; image: width 1, height 2,
    // original_width 3, original_height 4, format 5, mip_map_offset 6, mip_map_size 7, data 8.
    struct Level
    {
        // Counted in bytes from the start of the image's data. Offset, size and the data's real
        // length are independent here, so a case can describe a level that its data does not hold.
        uint32_t m_Offset;
        uint32_t m_Size;
    };

    // Writes one alternative by hand, field by field. Width and height are repeated as the
    // original size, and data_size is taken as given rather than worked out from the levels, which
    // is what lets the refused files contradict themselves.
    qvTest::Wire Image(uint32_t format, uint32_t width, uint32_t height, const std::vector<Level>& levels,
                       uint32_t data_size)
    {
        qvTest::Wire image;
        image.Field(1, width).Field(2, height).Field(3, width).Field(4, height).Field(5, format);
        // Offsets and sizes are two separate repeated fields, paired by position: the levels {0,
        // 16} and {16, 4} are written as offsets 0, 16 and then sizes 16, 4.
        for (const Level& level : levels)
            image.Field(6, level.m_Offset);
        for (const Level& level : levels)
            image.Field(7, level.m_Size);
        // The fill is not zero, so an upload of these bytes can be told from the blank texture's
        // zero texel.
        image.Bytes(8, std::vector<uint8_t>(data_size, 0x7f));
        return image;
    }

    // Wraps the alternatives in the order given, which is the order in which they are tried. The
    // type is a parameter so that a case can ask for a cube map (2) or for a number that is no
    // type; the count stays 1.
    std::vector<uint8_t> TextureImage(const std::vector<qvTest::Wire>& images, uint32_t type = 1)
    {
        qvTest::Wire texture;
        for (const qvTest::Wire& image : images)
            texture.Message(1, image);
        texture.Field(2, type).Field(3, 1);
        return texture.m_Bytes;
    }

    // The number the file stores in an image's format field. Uploads are compared with
    // qvGraphics::TEXTURE_FORMAT_RGBA instead, the graphics library's own constant.
    const uint32_t FORMAT_RGBA = 2;

    // The bytes of the first level of a compiled texture's first alternative, as the decoder
    // reads them.
    std::vector<uint8_t> FirstLevel(const std::string& fixture)
    {
        std::vector<uint8_t> bytes = ReadFixture(fixture);
        void* message = 0;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The null check below then ends the helper with an empty vector, and the
        // caller's comparison goes on from there.
        EXPECT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvGraphicsQDF::TextureImage::m_QDFDescriptor,
                                     &message),
                  qvQDF::RESULT_OK);
        if (message == 0)
            return {};
        // Needs a file with at least one alternative and one level: neither count is checked
        // before element 0 is read.
        const qvGraphicsQDF::Image& image = ((qvGraphicsQDF::TextureImage*)message)->m_Alternatives.m_Data[0];
        const uint8_t* level = image.m_Data.m_Data + image.m_MipMapOffset.m_Data[0];
        // Copied out before FreeMessage, since level is a pointer reached through the message.
        std::vector<uint8_t> out(level, level + image.m_MipMapSize.m_Data[0]);
        qvQDF::FreeMessage(message);
        return out;
    }

    class TextureTest : public GameSysTest
    {
    protected:
        // Covers what was recorded since the last Recording().Clear(), so a test that loads or
        // reloads more than once clears in between to count one load's uploads.
        std::vector<const RecordedCall*> Uploads() { return Recording().Find("SetTextureAsync"); }

        // The path starts with a slash because it is appended to m_Dir as it is; the same string
        // then names the resource when it is loaded.
        void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes)
        {
            qvTest::WriteFile(m_Dir + path, bytes);
        }
    };
}

TEST_F(TextureTest, the_first_usable_alternative_is_uploaded_level_by_level)
{
    struct Case
    {
        const char*               m_Fixture;
        qvGraphics::TextureFormat m_Format;
        // Also the expected height: the fixtures listed here are square.
        uint32_t                  m_Width;
        uint32_t                  m_Levels;
        qvGraphics::TextureFilter m_MinFilter;
        // An empty text means that no error at all may be logged. A text can go with a load that
        // succeeds, as for basis_first, where one alternative fails and the next is used.
        const char*               m_Error;
    };
    const Case cases[] = {
        {"rgba4.texturec", qvGraphics::TEXTURE_FORMAT_RGBA, 4, 1, qvGraphics::TEXTURE_FILTER_LINEAR, ""},
        {"rgb8.texturec", qvGraphics::TEXTURE_FORMAT_RGB, 8, 1, qvGraphics::TEXTURE_FILTER_LINEAR, ""},
        // PVRTC is not among the device's formats.
        {"pvrtc_first.texturec", qvGraphics::TEXTURE_FORMAT_RGBA, 8, 1, qvGraphics::TEXTURE_FILTER_LINEAR, ""},
        // No transcoder takes the universal data: the next alternative.
        {"basis_first.texturec", qvGraphics::TEXTURE_FORMAT_RGBA, 8, 1, qvGraphics::TEXTURE_FILTER_LINEAR,
         "Failed to transcode /basis_first.texturec"},
        // Only a texture with mipmaps keeps the mipmapping filter.
        {"mipmapped.texturec", qvGraphics::TEXTURE_FORMAT_RGBA, 64, 7, qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST,
         ""},
    };
    for (const Case& c : cases)
    {
        Put({c.m_Fixture});
        // Recording and log start afresh for each row, so the counts of uploads and textures and
        // the search for errors concern this fixture alone.
        Recording().Clear();
        m_Log.Clear();
        void* texture = Load(std::string("/") + c.m_Fixture);
        ASSERT_NE(texture, nullptr) << c.m_Fixture;
        std::vector<const RecordedCall*> uploads = Uploads();
        // Fatal on a mismatch, because the loop below indexes uploads by level.
        ASSERT_EQ(uploads.size(), c.m_Levels) << c.m_Fixture;
        const uint32_t bytes_per_texel = c.m_Format == qvGraphics::TEXTURE_FORMAT_RGB ? 3 : 4;
        for (uint32_t level = 0; level < c.m_Levels; ++level)
        {
            const std::vector<uint64_t>& args = uploads[level]->m_Args;
            // Each level halves the side: the 64 wide texture goes 64, 32, 16, 8, 4, 2, 1, which
            // is its 7 levels.
            uint32_t size = c.m_Width >> level;
            // The pointer the resource system hands out is the texture handle itself, not a
            // structure around it.
            EXPECT_EQ(args[UPLOAD_TEXTURE], (uint64_t)(uintptr_t)texture);
            EXPECT_EQ(args[UPLOAD_FORMAT], (uint64_t)c.m_Format) << c.m_Fixture;
            EXPECT_EQ(args[UPLOAD_MIN_FILTER], (uint64_t)c.m_MinFilter) << c.m_Fixture;
            EXPECT_EQ(args[UPLOAD_MAG_FILTER], (uint64_t)qvGraphics::TEXTURE_FILTER_LINEAR) << c.m_Fixture;
            EXPECT_EQ(args[UPLOAD_U_WRAP], (uint64_t)qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE);
            EXPECT_EQ(args[UPLOAD_V_WRAP], (uint64_t)qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE);
            EXPECT_EQ(args[UPLOAD_LEVEL], level) << c.m_Fixture;
            EXPECT_EQ(args[UPLOAD_WIDTH], size) << c.m_Fixture << " level " << level;
            EXPECT_EQ(args[UPLOAD_HEIGHT], size) << c.m_Fixture << " level " << level;
            // Level 0 of mipmapped is 64 * 64 * 4 = 16384 bytes and level 6 is 4; rgb8 has three
            // bytes a texel, so 8 * 8 * 3 = 192.
            EXPECT_EQ(args[UPLOAD_SIZE], (uint64_t)size * size * bytes_per_texel) << c.m_Fixture << " level " << level;
        }
        std::vector<const RecordedCall*> created = Recording().Find("NewTexture");
        ASSERT_EQ(created.size(), 1u);
        // Type, width, height, original width and height, levels.
        EXPECT_EQ(created[0]->m_Args[6], c.m_Levels) << c.m_Fixture;
        if (c.m_Error[0])
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << m_Log.All();
        else
            EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_ERROR).empty()) << m_Log.All();
    }
}

TEST_F(TextureTest, nothing_usable_or_too_large_gives_a_blank_texture)
{
    struct Case
    {
        const char* m_Fixture;
        // A mask with one bit for each format number: 0 supports none, and (1ull << 6) - 1 is 63,
        // bits 0 to 5. The second row therefore fails on its size alone, 16 against a limit of 8.
        uint64_t    m_FormatSupport;
        uint32_t    m_MaxSize;
        const char* m_Error;
        // The texture made for the blank image: 1x1 with one level.
        bool        m_BlankTexture;
    };
    const Case cases[] = {
        {"rgba4.texturec", 0, 4096, "No matching texture format found for /rgba4.texturec. Using blank texture.", true},
        {"big16.texturec", (1ull << 6) - 1, 8,
         "Texture size 16x16 exceeds maximum supported texture size (8x8). Using blank texture.", false},
    };
    for (const Case& c : cases)
    {
        Put({c.m_Fixture});
        // Both limits are set before the load that has to obey them, and the Clear that follows
        // must leave them standing.
        Recording().m_TextureFormatSupport = c.m_FormatSupport;
        Recording().m_MaxTextureSize = c.m_MaxSize;
        Recording().Clear();
        m_Log.Clear();
        // A blank texture counts as a successful load: the caller gets a resource, and the log
        // alone tells that the image was not used.
        ASSERT_NE(Load(std::string("/") + c.m_Fixture), nullptr) << c.m_Fixture;
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << m_Log.All();
        std::vector<const RecordedCall*> created = Recording().Find("NewTexture");
        ASSERT_EQ(created.size(), 1u);
        if (c.m_BlankTexture)
        {
            // Arguments 0 and 7 are compared with themselves, which leaves them unchecked; the six
            // between them must be the 2D type, then 1 for width, height, both original sizes and
            // the level count.
            EXPECT_EQ(created[0]->m_Args, (std::vector<uint64_t>{created[0]->m_Args[0], qvGraphics::TEXTURE_TYPE_2D, 1, 1,
                                                                  1, 1, 1, created[0]->m_Args[7]}));
        }
        // One transparent black texel, not mipmapped.
        std::vector<const RecordedCall*> uploads = Uploads();
        ASSERT_EQ(uploads.size(), 1u) << c.m_Fixture;
        EXPECT_EQ(uploads[0]->m_Args[UPLOAD_FORMAT], (uint64_t)qvGraphics::TEXTURE_FORMAT_RGBA);
        EXPECT_EQ(uploads[0]->m_Args[UPLOAD_MIN_FILTER], (uint64_t)qvGraphics::TEXTURE_FILTER_LINEAR);
        EXPECT_EQ(uploads[0]->m_Args[UPLOAD_WIDTH], 1u);
        EXPECT_EQ(uploads[0]->m_Args[UPLOAD_HEIGHT], 1u);
        EXPECT_EQ(uploads[0]->m_Data, std::vector<uint8_t>(4, 0));
    }
}

TEST_F(TextureTest, hostile_files_are_refused_with_a_format_error_naming_the_file)
{
    std::vector<Level> too_many;
    // The 33 levels share the same four bytes, exactly one RGBA texel, so each lies inside the
    // data and the number of levels is what gets the file refused.
    for (uint32_t i = 0; i < 33; ++i)
        too_many.push_back({0, 4});
    std::vector<uint8_t> truncated = ReadFixture("rgba8.texturec");
    truncated.resize(truncated.size() / 2);
    struct Case
    {
        const char*          m_What;
        std::vector<uint8_t> m_Bytes;
        const char*          m_Error;
    };
    // In the second row level 0 takes the 16 bytes of a 2x2 image and level 1 would end at 16 + 4
    // = 20. Offset 0xfffffff0 plus 4 does not wrap in 32 bits but is far past 16. Field 6 added by
    // hand gives one offset with no size. A 4x4 image needs 4 * 4 * 4 = 64 bytes, and a cube map
    // of single texels needs 6 * 4 = 24 where the data has 4.
    const Case cases[] = {
        {"33 levels", TextureImage({Image(FORMAT_RGBA, 1, 1, too_many, 4)}), "has 33 mip levels"},
        {"a level past the data", TextureImage({Image(FORMAT_RGBA, 2, 2, {{0, 16}, {16, 4}}, 16)}),
         "Mip level 1 of alternative 0"},
        {"an offset past the data", TextureImage({Image(FORMAT_RGBA, 1, 1, {{0xfffffff0u, 4}}, 16)}),
         "lies outside its data"},
        {"offsets without sizes", TextureImage({Image(FORMAT_RGBA, 1, 1, {}, 4).Field(6, 0)}), "1 mip offsets but 0"},
        {"a level too small for its size", TextureImage({Image(FORMAT_RGBA, 4, 4, {{0, 16}}, 16)}),
         "its size needs 64"},
        {"type 3", TextureImage({Image(FORMAT_RGBA, 1, 1, {{0, 4}}, 4)}, 3), "unknown type (3)"},
        {"type 0", TextureImage({Image(FORMAT_RGBA, 1, 1, {{0, 4}}, 4)}, 0), "unknown type (0)"},
        {"a cube map with one face of data", TextureImage({Image(FORMAT_RGBA, 1, 1, {{0, 4}}, 4)}, 2),
         "lies outside its data"},
        {"a truncated file", truncated, "could not be loaded"},
    };
    for (const Case& c : cases)
    {
        // The rows share one path, so each file replaces the last one and the log is cleared
        // before the load; otherwise an earlier row's message could satisfy the search for the
        // name.
        PutBytes("/hostile.texturec", c.m_Bytes);
        m_Log.Clear();
        Recording().Clear();
        EXPECT_EQ(TryLoad("/hostile.texturec"), qvResource::RESULT_FORMAT_ERROR) << c.m_What;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_What << "\n" << m_Log.All();
        EXPECT_TRUE(m_Log.Contains("/hostile.texturec")) << c.m_What;
        // The checks have to run before anything is created, so a refused file leaves no texture
        // behind to be deleted.
        EXPECT_EQ(Recording().Count("NewTexture"), 0u) << c.m_What;
    }
}

TEST_F(TextureTest, an_alternative_in_an_unknown_format_is_passed_over)
{
    // The first image has one byte and the second four, so the four 0x7f bytes found in the upload
    // can only come from the second.
    PutBytes("/unknown_first.texturec", TextureImage({Image(99, 1, 1, {{0, 1}}, 1), Image(FORMAT_RGBA, 1, 1, {{0, 4}}, 4)}));
    ASSERT_NE(Load("/unknown_first.texturec"), nullptr);
    std::vector<const RecordedCall*> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->m_Args[UPLOAD_FORMAT], (uint64_t)qvGraphics::TEXTURE_FORMAT_RGBA);
    EXPECT_EQ(uploads[0]->m_Data, std::vector<uint8_t>(4, 0x7f));
}

TEST_F(TextureTest, post_create_is_pending_until_the_uploads_are_done)
{
    // Drives the resource type's create and post-create by hand, so the test decides when each
    // runs and can look at the descriptor in between.
    DirectResource texture(m_Factory, "texturec", "/direct.texturec");
    ASSERT_EQ(texture.Create(ReadFixture("rgba4.texturec")), qvResource::RESULT_OK);
    Recording().m_TexturesPending = true;
    EXPECT_EQ(texture.PostCreate(), qvResource::RESULT_PENDING);
    // Asked a second time because post-create is polled: a pending answer must leave its state fit
    // for another call.
    EXPECT_EQ(texture.PostCreate(), qvResource::RESULT_PENDING);
    EXPECT_EQ(texture.m_Descriptor.m_ResourceSize, 0u);
    Recording().m_TexturesPending = false;
    // The preload data goes now (ASan sees it freed once).
    EXPECT_EQ(texture.PostCreate(), qvResource::RESULT_OK);
    // The 4x4 texture has 4 * 4 * 4 = 64 bytes of texels, a lower bound; the next check ties the
    // size to what the graphics library reports.
    EXPECT_GE(texture.m_Descriptor.m_ResourceSize, 4u * 4u * 4u);
    EXPECT_EQ(texture.m_Descriptor.m_ResourceSize,
              qvGraphics::GetTextureResourceSize((qvGraphics::HTexture)texture.Resource()));
}

TEST_F(TextureTest, a_reload_waits_for_the_uploads_before_and_after_and_keeps_the_texture)
{
    Put({"rgba4.texturec"});
    void* texture = Load("/rgba4.texturec");
    ASSERT_NE(texture, nullptr);
    Recording().Clear();
    ASSERT_EQ(ReloadAs("rgba8.texturec", "/rgba4.texturec"), qvResource::RESULT_OK);
    std::vector<std::string> sequence;
    for (const std::string& name : Recording().Names())
    {
        // Other recorded calls are left out, so the comparison fixes the order of these four names
        // and nothing else. With neither NewTexture nor DeleteTexture in the result, the handle
        // held by users stays valid across the reload.
        if (name == "WaitTextureUploads" || name == "SetTextureAsync" || name == "NewTexture" || name == "DeleteTexture")
            sequence.push_back(name);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"WaitTextureUploads", "SetTextureAsync", "WaitTextureUploads"}));
    for (const RecordedCall* call : Recording().Find("WaitTextureUploads"))
        EXPECT_EQ(call->m_Args[0], (uint64_t)(uintptr_t)texture);
    ASSERT_EQ(Uploads().size(), 1u);
    EXPECT_EQ(Uploads()[0]->m_Args[UPLOAD_WIDTH], 8u);
    // Compared with the bytes decoded from the new fixture, which shows that the upload carries
    // the new content and not the old.
    EXPECT_EQ(Uploads()[0]->m_Data, FirstLevel("rgba8.texturec"));

    // A file that does not load leaves the texture as it was.
    Recording().Clear();
    m_Log.Clear();
    // Written straight over the file that was loaded. Decoding fails, so the reload must stop
    // before any upload.
    qvTest::WriteFile(m_Dir + "/rgba4.texturec", std::vector<uint8_t>{0x0a, 0xff});
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/rgba4.texturec", 0), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(Recording().Count("SetTextureAsync"), 0u);
    EXPECT_TRUE(m_Log.Contains("/rgba4.texturec")) << m_Log.All();
}
