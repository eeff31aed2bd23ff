// The render-side resources on OpenGL (Mesa llvmpipe under a private Xvfb), with the upload worker
// running: the texels a texture holds against its PNG (PIL and numpy), the filter a texture
// without mipmaps is sampled with, uploads still in flight when a texture is replaced, shaders the
// driver refuses, material links and relinks, and the window module hearing a real resize.

#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

#include "suite_display.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Checks resources against a real GL context, asking the driver itself for what ended up there
    // instead of trusting the engine's own records. One display serves the whole suite, and the
    // fixture switches its base to OpenGL and routes window resizes to the window module. Tests
    // load or reload fixture files, then turn the engine's handle into a GL name and read back
    // texels, filter, link status or attached shaders. The texture helpers bind to GL_TEXTURE_2D
    // and leave 0 bound, so no test may count on a texture binding surviving them.
    class OpenGLResourceTest : public GameSysTest
    {
    protected:
        // GoogleTest calls this once, before the first fixture object of the suite is built, so
        // the display is already up when a test opens its window.
        static void SetUpTestSuite() { qvGameSystemTest::StartSuiteDisplay(); }

        static void TearDownTestSuite() { qvGameSystemTest::StopSuiteDisplay(); }

        bool UseOpenGL() const override { return true; }

        void ConfigureWindow(qvGraphics::WindowParams* params) override
        {
            // The lambda captures nothing, so it can convert to a plain function pointer; the
            // user-data argument is ignored.
            params->m_ResizeCallback = [](void*, uint32_t width, uint32_t height) {
                qvGameSystem::OnWindowResized(width, height);
            };
        }

        // The GL name behind an engine handle. A failed lookup is recorded as a test failure and
        // gives 0, so callers then bind no texture instead of reading through a null pointer.
        // EXPECT is used because ASSERT cannot return from a function with a value.
        static GLuint Name(void* texture)
        {
            void* handle = 0;
            EXPECT_EQ(qvGraphics::GetTextureHandle((qvGraphics::HTexture)texture, &handle), qvGraphics::HANDLE_RESULT_OK);
            return handle ? *(GLuint*)handle : 0;
        }

        // The verdict of check_texels.py on one level of the texture.
        std::string CheckTexels(void* texture, const char* image, uint32_t level, bool rgb)
        {
            glBindTexture(GL_TEXTURE_2D, Name(texture));
            GLint width = 0, height = 0;
            // The size comes from the driver for this very level, so the buffer below fits what
            // glGetTexImage writes.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, (GLint)level, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, (GLint)level, GL_TEXTURE_HEIGHT, &height);
            const uint32_t channels = rgb ? 3 : 4;
            std::vector<uint8_t> texels((size_t)width * height * channels);
            // Rows are packed without padding. At the default alignment of 4, a 2 x 2 RGB level
            // would have its 6-byte first row padded to 8 and take 14 bytes, past the end of the
            // 12 allocated above.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, (GLint)level, rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            std::string path = m_Dir + "/texels.bin";
            // The same file is overwritten on each call, so the script must run before the next
            // read-back.
            qvTest::WriteFile(path, texels);
            // Standard error is joined to the output, so a Python traceback shows up in the failed
            // comparison. A match answers "OK" with its newline.
            return qvTest::CommandOutput(std::string(QV_PYTHON) + " " + GAMESYS_TEST_DIR + "/scripts/check_texels.py " +
                                         GAMESYS_IMAGE_DIR + "/" + image + ".png " + path + " " +
                                         std::to_string(level) + (rgb ? " RGB" : " RGBA") + " 2>&1");
        }

        static GLint MinFilter(void* texture)
        {
            glBindTexture(GL_TEXTURE_2D, Name(texture));
            GLint filter = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
            glBindTexture(GL_TEXTURE_2D, 0);
            return filter;
        }
    };
}

TEST_F(OpenGLResourceTest, textures_hold_the_texels_of_their_image)
{
    struct Case
    {
        const char* m_Fixture;
        const char* m_Image;
        bool        m_RGB;
        // Levels compared, from 0 up to one less than this. Seven make a full chain for a side of
        // 64: 64, 32, 16, 8, 4, 2, 1.
        uint32_t    m_Levels;
        GLint       m_MinFilter;
    };
    const Case cases[] = {
        {"rgba4.texturec", "rgba4", false, 1, GL_LINEAR},
        {"rgb8.texturec", "rgb8", true, 1, GL_LINEAR},
        // Mesa has no PVRTC: the RGBA alternative.
        {"pvrtc_first.texturec", "rgba8", false, 1, GL_LINEAR},
        {"basis_first.texturec", "rgba8", false, 1, GL_LINEAR},
        // One level with the default linear-mipmap-nearest filter is sampled linearly; a full chain
        // keeps the filter.
        {"single.texturec", "noise64", false, 1, GL_LINEAR},
        {"mipmapped.texturec", "noise64", false, 7, GL_LINEAR_MIPMAP_NEAREST},
    };
    for (const Case& c : cases)
    {
        Put({c.m_Fixture});
        void* texture = Load(std::string("/") + c.m_Fixture);
        ASSERT_NE(texture, nullptr) << c.m_Fixture;
        // Loaded means uploaded: post-create waited for the worker.
        EXPECT_EQ(qvGraphics::GetTextureStatusFlags((qvGraphics::HTexture)texture) &
                      qvGraphics::TEXTURE_STATUS_DATA_PENDING,
                  0u);
        for (uint32_t level = 0; level < c.m_Levels; ++level)
            EXPECT_EQ(CheckTexels(texture, c.m_Image, level, c.m_RGB), "OK\n") << c.m_Fixture << " level " << level;
        EXPECT_EQ(MinFilter(texture), c.m_MinFilter) << c.m_Fixture;
    }
}

TEST_F(OpenGLResourceTest, replacing_a_texture_waits_for_the_uploads_in_flight)
{
    const std::vector<uint8_t> first = ReadFixture("mipmapped.texturec");
    const std::vector<uint8_t> second = ReadFixture("rgba8.texturec");
    // Whether an upload is still running when the recreate arrives depends on timing, so the
    // sequence is repeated with a new resource each round.
    for (int round = 0; round < 8; ++round)
    {
        DirectResource texture(m_Factory, "texturec", "/direct.texturec");
        // Create queues seven levels; the recreate comes at once, while they are in flight.
        ASSERT_EQ(texture.Create(first), qvResource::RESULT_OK);
        // No post-create comes between the two calls, so the recreate itself has to do the
        // waiting.
        ASSERT_EQ(texture.Recreate(second), qvResource::RESULT_OK);
        // Checked before PostCreate, which could otherwise hide a recreate that returned with data
        // still pending.
        EXPECT_EQ(qvGraphics::GetTextureStatusFlags((qvGraphics::HTexture)texture.Resource()) &
                      qvGraphics::TEXTURE_STATUS_DATA_PENDING,
                  0u);
        EXPECT_EQ(texture.PostCreate(), qvResource::RESULT_OK);
        // A late upload of the first image would overwrite the second one's texels and show here.
        EXPECT_EQ(CheckTexels(texture.Resource(), "rgba8", 0, false), "OK\n") << "round " << round;
    }

    // Through the factory: a reload is done when it returns.
    Put({"rgba4.texturec"});
    void* texture = Load("/rgba4.texturec");
    ASSERT_NE(texture, nullptr);
    // The bytes of rgba8 are served under the path of rgba4, and the pointer taken before the
    // reload must then show the new image.
    ASSERT_EQ(ReloadAs("rgba8.texturec", "/rgba4.texturec"), qvResource::RESULT_OK);
    EXPECT_EQ(CheckTexels(texture, "rgba8", 0, false), "OK\n");
}

TEST_F(OpenGLResourceTest, shaders_the_driver_refuses_fail_with_a_format_error)
{
    PutShaders();
    m_Log.Clear();
    EXPECT_EQ(TryLoad("/shaders/bad.fpc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.Contains("The fragment program /shaders/bad.fpc could not be compiled.")) << m_Log.All();

    // A reload to broken code keeps the program that works, and its materials keep linking.
    qvRender::HMaterial material = LoadMaterial("test.materialc");
    ASSERT_NE(material, nullptr);
    // Only the contents under the path are broken; the material loaded above still refers to that
    // fragment program.
    EXPECT_EQ(ReloadAs("bad.fpc", "/shaders/test.fpc"), qvResource::RESULT_FORMAT_ERROR);
    m_Log.Clear();
    // The vertex program's source is unchanged. Reloading it makes the material link again, which
    // works only if the earlier fragment program survived the refused reload.
    ASSERT_EQ(ReloadAs("test.vpc", "/shaders/test.vpc"), qvResource::RESULT_OK);
    EXPECT_FALSE(m_Log.Contains("Reloading the material failed")) << m_Log.All();
}

TEST_F(OpenGLResourceTest, materials_link_and_relink_their_programs_on_the_driver)
{
    qvRender::HMaterial material = LoadMaterial("test.materialc");
    ASSERT_NE(material, nullptr);
    // 0 is a valid location, hence "at least 0" and not "greater".
    EXPECT_GE(qvRender::GetMaterialConstantLocation(material, qvHashString64("tint")), 0);
    EXPECT_GE(qvRender::GetMaterialConstantLocation(material, qvHashString64("texture_sampler")), 0);
    // Kept to show that every relink below happens in the same program object.
    const uint64_t program = qvRender::GetMaterialProgram(material);

    struct Case
    {
        const char* m_Fixture;
        const char* m_Path;
        // The programs the material's program is linked from afterwards.
        const char* m_Vertex;
        const char* m_Fragment;
    };
    // The order matters, as each case starts from the state the last one left: the third goes back
    // to the test programs after the second has moved to the others.
    const Case cases[] = {
        // A fragment program reloaded in place relinks the material.
        {"other.fpc", "/shaders/test.fpc", "/shaders/test.vpc", "/shaders/test.fpc"},
        // A recreate naming other programs relinks the same program object from them.
        {"other.materialc", "/test.materialc", "/shaders/other.vpc", "/shaders/other.fpc"},
        {"test.materialc", "/test.materialc", "/shaders/test.vpc", "/shaders/test.fpc"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        ASSERT_EQ(ReloadAs(c.m_Fixture, c.m_Path), qvResource::RESULT_OK) << c.m_Path;
        EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_WARNING).empty()) << m_Log.All();
        EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_ERROR).empty()) << m_Log.All();
        EXPECT_EQ(qvRender::GetMaterialProgram(material), program);
        GLint linked = 0;
        glGetProgramiv((GLuint)program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << c.m_Fixture;
        void* vertex = 0;
        void* fragment = 0;
        // Each Get takes a reference, given back at the end of the round.
        ASSERT_EQ(qvResource::Get(m_Factory, c.m_Vertex, &vertex), qvResource::RESULT_OK);
        ASSERT_EQ(qvResource::Get(m_Factory, c.m_Fragment, &fragment), qvResource::RESULT_OK);
        // Room for more than the two expected, so a shader left attached from an earlier link
        // makes the count 3 and fails the comparison.
        GLuint attached[4] = {0};
        GLsizei count = 0;
        glGetAttachedShaders((GLuint)program, 4, &count, attached);
        std::vector<GLuint> shaders(attached, attached + count);
        // GL promises no order for attached shaders, so both lists are sorted before they are
        // compared.
        std::sort(shaders.begin(), shaders.end());
        // The resource pointer of a vertex or fragment program is the GL shader name itself, cast
        // to a pointer.
        std::vector<GLuint> expected = {(GLuint)(uintptr_t)vertex, (GLuint)(uintptr_t)fragment};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shaders, expected) << c.m_Fixture;
        qvResource::Release(m_Factory, vertex);
        qvResource::Release(m_Factory, fragment);
    }
}

TEST_F(OpenGLResourceTest, the_window_listener_hears_a_real_resize)
{
    // The resize callback reports changes, so the starting size is handed to the module by hand.
    qvGameSystem::OnWindowCreated(qvGraphics::GetWindowWidth(m_GraphicsContext),
                                  qvGraphics::GetWindowHeight(m_GraphicsContext));
    Put({"window.goc", "window.scriptc"});
    qvGameObject::HCollection collection = NewCollection("own", 4);
    ASSERT_NE(SpawnInto(collection, "/window.goc", "/listener"), nullptr);
    EXPECT_EQ(Eval("local w, h = window.get_size() return w .. 'x' .. h"), "64x64");
    // Drains what was noted so far, so that the loop below starts empty and stops at the resize.
    Events();

    // Width and height differ, so swapped values would be noticed. The resize arrives through the
    // window system some time later, hence the wait of up to 200 flips.
    qvGraphics::ResizeWindow(m_GraphicsContext, 96, 80);
    std::vector<std::string> events;
    for (int i = 0; i < 200 && events.empty(); ++i)
    {
        qvGraphics::Flip(m_GraphicsContext);
        events = Events();
    }
    EXPECT_EQ(events, std::vector<std::string>{"first 2 96 80"});
    EXPECT_EQ(Eval("local w, h = window.get_size() return w .. 'x' .. h"), "96x80");
}
