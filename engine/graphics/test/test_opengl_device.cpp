// The OpenGL adapter's window, frame and probing under a private Xvfb with Mesa llvmpipe, through
// the front end as the engine calls it. The counting, fault-injecting loader stands in for what
// Mesa cannot be made to do: refuse an entry point, report other extensions or limits, reject a
// query, or hide the worker's uploads from the main context.

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <glfw/glfw.h>
#include <graphics/graphics.h>
#include <qvgraphicstest/fake_gl.h>
#include <qvtest/log_capture.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"
#include "opengl_test_util.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    // Adds to the shared window fixture two independent views of the driver: the extensions an
    // outside tool lists, and the texture formats the adapter reports. Tests compare one with the
    // other, and look into the adapter's context where no public getter is used. m_Context is
    // dereferenced without a check.
    class OpenGLDeviceTest : public qvGraphicsTest::OpenGLTest
    {
    protected:
        // The extensions glxinfo lists for a core profile context.
        std::set<std::string> GlxinfoCoreExtensions()
        {
            std::string output;
            EXPECT_EQ(s_Display->Run({"glxinfo"}, &output), 0);
            std::set<std::string> names;
            std::istringstream lines(output);
            std::string line;
            bool in_list = false;
            while (std::getline(lines, line))
            {
                // The test for position 0 accepts the heading only at the start of a line.
                if (line.rfind("OpenGL core profile extensions:", 0) == 0)
                {
                    in_list = true;
                    continue;
                }
                // The names are indented below their heading, so an empty line or one that does
                // not start with a space ends the section.
                if (in_list && (line.empty() || line[0] != ' '))
                    break;
                if (!in_list)
                    continue;
                std::string name;
                // The added comma flushes the last name of the line. Commas and spaces both
                // separate, and the empty pieces between them are dropped: "  GL_A, GL_B" gives
                // two names.
                for (char c : line + ",")
                {
                    if (c == ',' || c == ' ')
                    {
                        if (!name.empty())
                            names.insert(name);
                        name.clear();
                    }
                    else
                    {
                        name += c;
                    }
                }
            }
            return names;
        }

        // Packs the answers into one number with bit n for format n, so a single comparison covers
        // all formats. The shifts use 1ull because an int would be too narrow for formats beyond
        // bit 30.
        uint64_t FormatMask()
        {
            uint64_t mask = 0;
            for (uint32_t format = 0; format < TEXTURE_FORMAT_COUNT; ++format)
            {
                if (IsTextureFormatSupported(m_Context, (TextureFormat)format))
                    mask |= 1ull << format;
            }
            return mask;
        }

        OpenGLContext* Record() { return (OpenGLContext*)m_Context; }
    };

    // Nothing in the fixture resets these, so a test that uses them sets the count to 0 first.
    uint32_t g_ResizeCalls = 0;
    uint32_t g_ResizeWidth = 0;
    void OnResize(void*, uint32_t width, uint32_t height)
    {
        ++g_ResizeCalls;
        g_ResizeWidth = width;
        (void)height;
    }
}

TEST_F(OpenGLDeviceTest, opening_the_window_logs_the_device_when_asked)
{
    qvTest::LogCapture log;
    m_WindowParams.m_PrintDeviceInfo = true;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    // A second open is told apart from a failure and leaves the first window usable, as the
    // queries below rely on its context.
    EXPECT_EQ(Open(), OPEN_WINDOW_ALREADY_OPEN);

    const std::string renderer = (const char*)glGetString(GL_RENDERER);
    // The expectations about texture formats elsewhere are written for this renderer, so another
    // driver shows up here by name.
    EXPECT_NE(renderer.find("llvmpipe"), std::string::npos);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "Device: OpenGL"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "Renderer: " + renderer));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, std::string("Version: ") + (const char*)glGetString(GL_VERSION)));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, std::string("Vendor: ") + (const char*)glGetString(GL_VENDOR)));
    std::vector<std::string> messages = log.Messages();
    auto extensions = std::find_if(messages.begin(), messages.end(),
                                   [](const std::string& m) { return m.rfind("Extensions: ", 0) == 0; });
    ASSERT_NE(extensions, messages.end());
    // The space on each side makes this a whole entry, not part of a longer name.
    EXPECT_NE(extensions->find(" GL_ARB_ES3_compatibility "), std::string::npos);
    // The list ends in a name, not a space.
    EXPECT_NE(extensions->back(), ' ');
}

TEST_F(OpenGLDeviceTest, nothing_is_logged_without_print_device_info)
{
    qvTest::LogCapture log;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
    EXPECT_EQ(GetWindowState(m_Context, GLFW_OPENED), 1u);
}

TEST_F(OpenGLDeviceTest, the_format_mask_is_what_the_driver_lists)
{
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    // The list comes from a separate process, so the adapter's parsing of extensions is not
    // checked against itself.
    const std::set<std::string> listed = GlxinfoCoreExtensions();
    ASSERT_FALSE(listed.empty());
    GLint count = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
    // The driver gives the count first, and the array must hold that many values before the second
    // query fills it.
    std::vector<GLint> compressed((size_t)count);
    glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, compressed.data());
    auto has = [&listed](const char* name) { return listed.count(name) != 0; };
    auto lists = [&compressed](GLint format) {
        return std::find(compressed.begin(), compressed.end(), format) != compressed.end();
    };

    // Mesa's llvmpipe: S3TC, RGTC, BPTC, ETC2 and ASTC, no PVRTC or ETC1.
    ASSERT_TRUE(has("GL_EXT_texture_compression_s3tc") && has("GL_ARB_texture_compression_rgtc") &&
                has("GL_ARB_texture_compression_bptc") && has("GL_ARB_ES3_compatibility") &&
                has("GL_KHR_texture_compression_astc_ldr"));
    // The formats expected below are written out by hand for a driver with exactly these
    // abilities, so a different driver stops here and not at a puzzling mask.
    ASSERT_FALSE(has("GL_IMG_texture_compression_pvrtc") || has("GL_OES_compressed_ETC1_RGB8_texture"));
    // Sets bits 0 to 5, or 63: the first six formats are expected whatever the driver lists.
    uint64_t expected = (1ull << 6) - 1;
    for (TextureFormat format : {TEXTURE_FORMAT_RGB_BC1, TEXTURE_FORMAT_RGBA_BC3, TEXTURE_FORMAT_R_BC4,
                                 TEXTURE_FORMAT_RG_BC5, TEXTURE_FORMAT_RGBA_BC7, TEXTURE_FORMAT_RGBA_ETC2,
                                 TEXTURE_FORMAT_RGBA_ASTC_4x4})
        expected |= 1ull << format;
    // No extension is consulted for this format or the next; they are expected only if their
    // values appear among the driver's compressed formats.
    if (lists(0x9270))
        expected |= 1ull << TEXTURE_FORMAT_R_ETC2;
    if (lists(0x9272))
        expected |= 1ull << TEXTURE_FORMAT_RG_ETC2;
    EXPECT_EQ(FormatMask(), expected);

    // So universal data lands on the BC formats.
    EXPECT_EQ(GetSupportedCompressionFormat(m_Context, TEXTURE_FORMAT_RGBA, 64, 64), TEXTURE_FORMAT_RGBA_BC7);
    // The choice depends on the channels of the source: BC7 is kept for RGBA, and RGB takes BC1
    // although both are supported.
    EXPECT_EQ(GetSupportedCompressionFormat(m_Context, TEXTURE_FORMAT_RGB, 64, 64), TEXTURE_FORMAT_RGB_BC1);
    EXPECT_EQ(GetSupportedCompressionFormat(m_Context, TEXTURE_FORMAT_LUMINANCE, 64, 64), TEXTURE_FORMAT_R_BC4);
    EXPECT_EQ(GetSupportedCompressionFormat(m_Context, TEXTURE_FORMAT_LUMINANCE_ALPHA, 64, 64), TEXTURE_FORMAT_RG_BC5);

    EXPECT_TRUE(IsIndexBufferFormatSupported(m_Context, INDEXBUFFER_FORMAT_16));
    EXPECT_TRUE(IsIndexBufferFormatSupported(m_Context, INDEXBUFFER_FORMAT_32));
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    EXPECT_EQ(GetMaxTextureSize(m_Context), (uint32_t)max_texture_size);
    // The real driver reports this, in contrast to the faked extension lists further down, where
    // it must be false.
    EXPECT_TRUE(Record()->m_PackedDepthStencil);
}

TEST(ExtensionList, names_match_as_whole_words)
{
    // Built to tempt a plain substring search: the first name extends a shorter one, GL_B appears
    // only inside GL_B_long, and the last name has no space behind it.
    const char* list = "GL_EXT_texture_compression_s3tc_srgb GL_A GL_B_long GL_last";
    struct Case
    {
        const char* m_Name;
        const char* m_List;
        bool        m_Supported;
    };
    // Besides partial names, a name with a space in it is refused though the list contains that
    // very text, and so are an empty name and a null list. A list of a single name has no
    // separator at all and still matches.
    const Case cases[] = {
        {"GL_EXT_texture_compression_s3tc", list, false},
        {"GL_EXT_texture_compression_s3tc_srgb", list, true},
        {"GL_A", list, true},
        {"GL_B", list, false},
        {"GL_last", list, true},
        {"last", list, false},
        {"GL_A GL_B_long", list, false},
        {"", list, false},
        {"GL_A", nullptr, false},
        {"GL_only", "GL_only", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExtensionSupported(c.m_Name, c.m_List), c.m_Supported) << "'" << c.m_Name << "'";
}

TEST_F(OpenGLDeviceTest, extension_bits_come_from_whole_names_on_a_faked_list)
{
    // The loader is replaced before the window opens, because opening is when the adapter probes
    // the driver.
    qvGraphicsTest::InstallFakeGL();
    Fake().m_FakeExtensions = true;
    Fake().m_FakeCompressedFormats = true;
    struct Case
    {
        std::vector<std::string> m_Extensions;
        std::vector<GLint>       m_Compressed;
        uint64_t                 m_Added;
    };
    // A single extension stands for both formats.
    const uint64_t s3tc = (1ull << TEXTURE_FORMAT_RGB_BC1) | (1ull << TEXTURE_FORMAT_RGBA_BC3);
    // The unknown value 0x1234 among the compressed formats must add no bit. One PVRTC extension
    // adds four consecutive formats, hence the 0xf shifted to the first of them.
    const Case cases[] = {
        // A prefix of a longer name does not count; the first and the last names do.
        {{"GL_EXT_texture_compression_s3tc_srgb", "GL_KHR_debug"}, {}, 0},
        {{"GL_EXT_texture_compression_s3tc", "GL_KHR_debug"}, {}, s3tc},
        {{"GL_KHR_debug", "GL_EXT_texture_compression_s3tc"}, {}, s3tc},
        // ETC2 and ASTC from the compressed-format list alone.
        {{"GL_KHR_debug"}, {0x9278, 0x9270, 0x9272, 0x93B0, 0x1234},
         (1ull << TEXTURE_FORMAT_RGBA_ETC2) | (1ull << TEXTURE_FORMAT_R_ETC2) | (1ull << TEXTURE_FORMAT_RG_ETC2) |
             (1ull << TEXTURE_FORMAT_RGBA_ASTC_4x4)},
        {{"GL_OES_compressed_ETC1_RGB8_texture", "GL_IMG_texture_compression_pvrtc"}, {},
         (1ull << TEXTURE_FORMAT_RGB_ETC1) | (0xfull << TEXTURE_FORMAT_RGB_PVRTC_2BPPV1)},
        {{}, {}, 0},
    };
    for (const Case& c : cases)
    {
        // Each case needs a new open, since an open window would answer OPEN_WINDOW_ALREADY_OPEN
        // and keep the formats probed before.
        Reset(false);
        Fake().m_Extensions = c.m_Extensions;
        Fake().m_CompressedFormats = c.m_Compressed;
        ASSERT_EQ(Open(), OPEN_WINDOW_OK);
        // Comparing the whole mask also catches formats that were added without being listed.
        EXPECT_EQ(FormatMask(), ((1ull << 6) - 1) | c.m_Added) << ::testing::PrintToString(c.m_Extensions);
        EXPECT_FALSE(Record()->m_PackedDepthStencil);
    }
}

TEST_F(OpenGLDeviceTest, limits_are_never_below_65536)
{
    qvGraphicsTest::InstallFakeGL();
    // A driver value below the floor is raised and one above it is kept: 3000 becomes 65536, and
    // 100000 stays.
    Fake().m_Integers[GL_MAX_ELEMENTS_VERTICES] = 3000;
    Fake().m_Integers[GL_MAX_ELEMENTS_INDICES] = 100000;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(GetMaxElementsVertices(m_Context), 65536u);
    EXPECT_EQ(GetMaxElementsIndices(m_Context), 100000u);
}

TEST_F(OpenGLDeviceTest, without_a_discard_extension_framebuffers_are_invalidated)
{
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    ASSERT_NE(g_DiscardFramebuffer, nullptr);
    // Compares addresses, which shows which entry point was chosen without calling it.
    EXPECT_EQ((void*)g_DiscardFramebuffer, glfwGetProcAddress("glInvalidateFramebuffer"));
}

TEST_F(OpenGLDeviceTest, vendor_entry_points_are_asked_for_only_when_their_extension_is_listed)
{
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    struct Case
    {
        const char* m_List;
        const char* m_Fallback;
        const char* m_Expected;
    };
    // A listed extension wins over the fallback, and its suffix is appended to the base name. With
    // OES and ARB both listed, the ARB function is returned. A longer name does not count as the
    // extension, so the fallback is used; without a fallback the result is null.
    const Case cases[] = {
        {"GL_KHR_debug GL_EXT_discard_framebuffer", "glInvalidateFramebuffer", "glDiscardFramebufferEXT"},
        {"GL_OES_discard_framebuffer GL_ARB_discard_framebuffer", 0, "glDiscardFramebufferARB"},
        {"GL_EXT_discard_framebuffer_x", "glInvalidateFramebuffer", "glInvalidateFramebuffer"},
        {"GL_KHR_debug", 0, 0},
    };
    for (const Case& c : cases)
    {
        // The lookup by name may yield a pointer even for a function the driver does not support.
        // That is why the extension list, and not a pointer that is not null, has to decide.
        void* expected = c.m_Expected ? glfwGetProcAddress(c.m_Expected) : nullptr;
        EXPECT_EQ(GetProcAddressExt("glDiscardFramebuffer", "discard_framebuffer", c.m_Fallback, c.m_List), expected)
            << c.m_List;
    }
}

TEST_F(OpenGLDeviceTest, depth_bits_are_what_the_driver_answers_or_24_when_the_query_is_rejected)
{
    // Mesa answers the query, also in a core profile: the depth of the configuration it chose.
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(Record()->m_DepthBufferBits, (uint32_t)glfwGetWindowParam(GLFW_DEPTH_BITS));

    Reset(false);
    qvGraphicsTest::InstallFakeGL();
    // The faked answer shows that the value stored comes from the GL query and not from the
    // window's parameters.
    Fake().m_Integers[GL_DEPTH_BITS] = 16;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(Record()->m_DepthBufferBits, 16u);

    Reset(false);
    qvGraphicsTest::InstallFakeGL();
    // A rejected query writes no answer, so the adapter has to supply its default of 24.
    Fake().m_RejectedQueries.insert(GL_DEPTH_BITS);
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(Record()->m_DepthBufferBits, 24u);
}

TEST_F(OpenGLDeviceTest, the_upload_worker_passes_its_check_and_uploads_asynchronously)
{
    // The level is lowered before the open because the worker starts and is checked during it, and
    // those messages have debug severity.
    qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
    qvTest::LogCapture log;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
    EXPECT_TRUE(IsAsyncJobQueueRunning());
    // The check logs only when it fails, so no mention of it together with a running worker means
    // it passed.
    EXPECT_EQ(log.Count("ValidateAsyncJobProcessing"), 0u) << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_DEBUG, "AsyncInitialize: Auxillary context enabled"));

    CloseWindow(m_Context);
    EXPECT_FALSE(IsAsyncJobQueueRunning());
}

TEST_F(OpenGLDeviceTest, a_worker_whose_uploads_the_main_context_cannot_see_falls_back_to_synchronous_uploads)
{
    qvGraphicsTest::InstallFakeGL();
    // Uploads from the worker's thread arrive blank, so the check made during the open reads back
    // something other than what was sent.
    Fake().m_BlankUploadsOffMainThread = true;
    qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
    qvTest::LogCapture log;
    // Losing the worker does not fail the open; it only changes how later uploads are made.
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_DEBUG, "ValidateAsyncJobProcessing cpu<->gpu data check failed. Unable "
                                                       "to verify async texture access integrity."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_DEBUG, "AsyncInitialize: Failed to verify async job processing. "
                                                       "Fallback to single thread processing."));
    EXPECT_FALSE(IsAsyncJobQueueRunning());

    TextureCreationParams creation;
    creation.m_Width = 2;
    creation.m_Height = 2;
    HTexture texture = NewTexture(m_Context, &creation);
    const uint32_t pixels[4] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff};
    TextureParams params;
    params.m_Width = 2;
    params.m_Height = 2;
    params.m_Data = pixels;
    params.m_DataSize = sizeof(pixels);
    // Forgets what was recorded during the open and the texture's creation, so the one image found
    // below belongs to this upload.
    Fake().ClearCounts();
    SetTextureAsync(texture, &params);
    // No waiting is needed: without a worker the job has run by the time the call returns, and the
    // texture is no longer pending.
    EXPECT_EQ(GetTextureStatusFlags(texture), (uint32_t)TEXTURE_STATUS_OK);
    ASSERT_EQ(Fake().TexImages().size(), 1u);
    EXPECT_TRUE(Fake().TexImages()[0].m_MainThread);
    DeleteTexture(texture);
}

TEST_F(OpenGLDeviceTest, clear_then_read_pixels_gives_bgra_bytes)
{
    ASSERT_EQ(Open(16, 8), OPEN_WINDOW_OK);
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, 255, 0, 0, 255, 1.0f, 0);
    // Filled with 7, a value the clear does not produce, so bytes that ReadPixels leaves unwritten
    // are noticed.
    std::vector<uint8_t> pixels(16 * 8 * 4, 7);
    ReadPixels(m_Context, pixels.data(), (uint32_t)pixels.size());
    // Opaque red in BGRA order is 0, 0, 255, 255.
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_EQ(pixels[i + 0], 0) << i;
        ASSERT_EQ(pixels[i + 1], 0) << i;
        ASSERT_EQ(pixels[i + 2], 255) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
    // Four different values expose any swapped pair of channels: red 10, green 20, blue 30 and
    // alpha 40 must read back as 30, 20, 10, 40.
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 10, 20, 30, 40, 1.0f, 0);
    ReadPixels(m_Context, pixels.data(), (uint32_t)pixels.size());
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
    Flip(m_Context);
}

TEST_F(OpenGLDeviceTest, the_initial_size_reaches_the_size_fields_but_not_the_resize_callback)
{
    // The counter is a global and may hold calls from an earlier run of this test.
    g_ResizeCalls = 0;
    m_WindowParams.m_ResizeCallback = OnResize;
    ASSERT_EQ(Open(96, 48), OPEN_WINDOW_OK);
    EXPECT_EQ(GetWidth(m_Context), 96u);
    EXPECT_EQ(GetHeight(m_Context), 48u);
    EXPECT_EQ(GetWindowWidth(m_Context), 96u);
    EXPECT_EQ(GetWindowHeight(m_Context), 48u);
    EXPECT_EQ(g_ResizeCalls, 0u);

    // Called with what the window reports (the window layer's size notification may call it too).
    SetWindowSize(m_Context, 80, 40);
    EXPECT_GE(g_ResizeCalls, 1u);
    // Compared with the size the window reports and not with 80, as the callback passes on the
    // reported one.
    EXPECT_EQ(g_ResizeWidth, GetWindowWidth(m_Context));
    EXPECT_EQ(GetWidth(m_Context), 80u);
}

TEST_F(OpenGLDeviceTest, closing_the_window_twice_is_harmless_and_a_new_open_probes_again)
{
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    CloseWindow(m_Context);
    // The second call finds no window and must leave the context usable for the getters and the
    // new open below.
    CloseWindow(m_Context);
    // The getters answer 0 for a closed window instead of its last size.
    EXPECT_EQ(GetWidth(m_Context), 0u);
    EXPECT_EQ(GetWindowWidth(m_Context), 0u);
    EXPECT_EQ(GetWindowState(m_Context, GLFW_OPENED), 0u);
    EXPECT_EQ(GetWindowRefreshRate(m_Context), 0u);
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(GetWindowState(m_Context, GLFW_OPENED), 1u);
}

TEST_F(OpenGLDeviceTest, a_missing_entry_point_fails_the_open_and_closes_its_window)
{
    qvGraphicsTest::InstallFakeGL();
    // The lookup of this one function finds nothing, so loading fails at a point where the window
    // already exists.
    Fake().m_Hidden.insert("glBindBuffer");
    qvTest::LogCapture log;
    EXPECT_EQ(Open(), OPEN_WINDOW_FAILED);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not find gl function 'glBindBuffer'."));
    // Asks the window layer as well as the adapter: the window itself must be gone, not merely
    // marked closed in the context.
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
    EXPECT_EQ(GetWindowState(m_Context, GLFW_OPENED), 0u);

    // With the real loader back, the same context opens normally, so the failed attempt left
    // nothing behind that blocks a retry.
    qvGraphicsTest::RemoveFakeGL();
    EXPECT_EQ(Open(), OPEN_WINDOW_OK);
}

TEST_F(OpenGLDeviceTest, without_verifying_a_frame_makes_no_error_queries)
{
    qvGraphicsTest::InstallFakeGL();
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    // Opening the window may query errors itself, so only the calls of the three frames are
    // counted.
    Fake().ClearCounts();
    for (int frame = 0; frame < 3; ++frame)
    {
        Clear(m_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT, 0, 0, 0, 0, 1.0f, 0);
        Flip(m_Context);
    }
    EXPECT_EQ(Fake().Calls("glGetError"), 0u);

    // While verifying: one query per call that can fail, four in Clear and one in Flip. (The
    // upload worker may still be deleting the validation texture, so count this thread only.)
    Reset(true);
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    Fake().ClearCounts();
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
    Flip(m_Context);
    // Five queries for a clear of the colour buffer alone; clearing more buffers adds none of its
    // own to the count given above.
    EXPECT_EQ(Fake().MainThreadCalls("glGetError"), 5u);
}

namespace
{
    // A death test matches only what the child writes to stderr, so the log has to be sent there.
    void WriteLineToStderr(qvLog::Severity, const char*, const char* line)
    {
        fputs(line, stderr);
    }
}

TEST_F(OpenGLDeviceTest, a_gl_error_while_verifying_is_logged_and_stops_the_program)
{
    // The child is forked with the window and context as they are: a re-executed child would
    // start an X server of its own, which keeps the death test's pipe open after the child dies.
    GTEST_FLAG_SET(death_test_style, "fast");
    Reset(true);
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    // No worker thread to fork past.
    AsyncFinalize();
    // The expected text comes from GLU, as its wording is not fixed here. GL_INVALID_ENUM is
    // 0x0500, which is the 1280 in the pattern.
    const std::string text = (const char*)gluErrorString(GL_INVALID_ENUM);
    // The bad glEnable only sets GL's error flag; the next verified call finds it, so the message
    // names OpenGLClear. The listener is registered inside the child and does not affect the
    // parent. The pattern accepts any line number.
    EXPECT_DEATH(
        {
            qvLog::RegisterLogListener(WriteLineToStderr);
            glEnable(0xFFFF);
            Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
        },
        "ERROR:GRAPHICS: qvGraphics::OpenGLClear\\([0-9]+\\): gl error 1280: " + text);
}

TEST(OpenGLContext, without_a_display_no_context_is_made)
{
    const char* display = getenv("DISPLAY");
    // A copy is needed because the pointer from getenv may no longer be valid once the environment
    // changes.
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    GraphicsAdapterFunctionTable table;
    // Entries that registration does not fill stay null instead of holding random addresses.
    memset(&table, 0, sizeof(table));
    OpenGLRegisterFunctionTable(&table);
    EXPECT_FALSE(OpenGLIsSupported());
    qvTest::LogCapture log;
    ContextParams params;
    EXPECT_EQ(table.m_NewContext(&params), nullptr);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not initialize glfw."));
    // Later tests in this process need the display again. The checks above are all EXPECT, so a
    // failure does not return before this point.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}
