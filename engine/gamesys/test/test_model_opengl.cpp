// Models and textures on OpenGL (Mesa llvmpipe under a private Xvfb): the texels resource.set_texture
// leaves in a texture, read back from the driver, and the pixels a skinned and a static model
// cover, against the corners numpy projects (pixel centres well inside must be drawn, those well
// outside must not).

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <qvtest/files.h>

#include "suite_display.h"
#include "gamesys_test_util.h"
#include "model_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    class ModelOpenGLTest : public qvModelTest::ModelTest
    {
    protected:
        static void SetUpTestSuite() { qvGameSystemTest::StartSuiteDisplay(); }

        static void TearDownTestSuite() { qvGameSystemTest::StopSuiteDisplay(); }

        bool UseOpenGL() const override { return true; }

        void SetUp() override
        {
            ModelTest::SetUp();
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"red.materialc", "model_world_red.materialc", "test.materialc", "rgba4.texturec", "model_arm.skeletonc",
                 "model_skin.meshsetc", "model_wave.animationsetc", "model_skinned.rigscenec", "model_quad.meshsetc",
                 "model_static.rigscenec", "model_red_skinned.modelc", "model_red_static.modelc",
                 "model_red_skinned.goc", "model_red_static.goc", "model_driver.goc", "model_driver.scriptc",
                 "model_skinned.modelc"});
            m_Collection = NewCollection("models", 64);
            ASSERT_NE(SpawnInto(m_Collection, "/model_driver.goc", "/driver"), nullptr);
        }

        // The window's pixels after one frame, as BGRA rows from the bottom up.
        std::vector<uint8_t> DrawFrame()
        {
            qvGraphics::Clear(m_GraphicsContext, qvGraphics::BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            EXPECT_TRUE(Step(m_Collection));
            uint32_t width = qvGraphics::GetWidth(m_GraphicsContext);
            uint32_t height = qvGraphics::GetHeight(m_GraphicsContext);
            std::vector<uint8_t> pixels((size_t)width * height * 4);
            qvGraphics::ReadPixels(m_GraphicsContext, pixels.data(), (uint32_t)pixels.size());
            return pixels;
        }

        // numpy's verdict on the red pixels: the quad's corners (clip space) give the polygon;
        // centres 1.5 pixels inside it must be red, centres 1.5 pixels outside must be black.
        std::string CheckCoverage(const std::vector<uint8_t>& pixels, const std::string& corners)
        {
            std::string path = m_Dir + "/pixels.bin";
            qvTest::WriteFile(path, pixels);
            std::ostringstream program;
            program << "import numpy as np\n"
                       "size = 64\n"
                       "px = np.fromfile('"
                    << path
                    << "', dtype=np.uint8).reshape(size, size, 4)\n"
                       "red = (px[:, :, 2] > 200) & (px[:, :, 1] < 50) & (px[:, :, 0] < 50)\n"
                       "clip = np.array("
                    << corners
                    << ", dtype=float)\n"
                       "poly = (clip + 1) / 2 * size\n"
                       "area = sum(poly[i, 0] * poly[(i + 1) % 4, 1] - poly[(i + 1) % 4, 0] * poly[i, 1] for i in range(4))\n"
                       "sign = 1 if area > 0 else -1\n"
                       "bad = []\n"
                       "inside_count = 0\n"
                       "for y in range(size):\n"
                       "    for x in range(size):\n"
                       "        c = np.array([x + 0.5, y + 0.5])\n"
                       "        d = []\n"
                       "        for i in range(4):\n"
                       "            a, b = poly[i], poly[(i + 1) % 4]\n"
                       "            e = b - a\n"
                       "            d.append(sign * (e[0] * (c[1] - a[1]) - e[1] * (c[0] - a[0])) / np.linalg.norm(e))\n"
                       "        if min(d) > 1.5:\n"
                       "            inside_count += 1\n"
                       "            if not red[y, x]: bad.append(('missing', x, y))\n"
                       "        elif min(d) < -1.5 and red[y, x]:\n"
                       "            bad.append(('extra', x, y))\n"
                       "print('OK' if not bad and inside_count > 20 else 'differ %d %s' % (inside_count, bad[:5]))\n";
            return qvModelTest::Python(program.str());
        }

        qvGameObject::HCollection m_Collection = 0;
    };

    GLuint Name(void* texture)
    {
        void* handle = 0;
        qvGraphics::GetTextureHandle((qvGraphics::HTexture)texture, &handle);
        return handle ? *(GLuint*)handle : 0;
    }
}

TEST_F(ModelOpenGLTest, set_texture_leaves_the_buffer_s_bytes_in_the_texture)
{
    void* texture = Load("/rgba4.texturec");
    ASSERT_NE(texture, nullptr);
    struct Case
    {
        const char* m_Format;
        uint32_t    m_Channels;
        GLenum      m_Read;
    };
    // Rows of three texels: 9 bytes per RGB row, which no 4-byte row alignment fits.
    const Case cases[] = {
        {"TEXTURE_FORMAT_RGBA", 4, GL_RGBA},
        {"TEXTURE_FORMAT_RGB", 3, GL_RGB},
    };
    for (const Case& c : cases)
    {
        std::string channels = std::to_string(c.m_Channels);
        std::string code = "local b = buffer.create(6, { {name = 'texel', type = buffer.VALUE_TYPE_UINT8, count = " +
                           channels + "} }) local s = buffer.get_stream(b, 'texel') for i = 1, #s do s[i] = (i * 37) % 256 end "
                           "resource.set_texture('/rgba4.texturec', { type = resource.TEXTURE_TYPE_2D, width = 3, "
                           "height = 2, format = resource." +
                           c.m_Format + " }, b)";
        ASSERT_TRUE(RunAs(m_Collection, "/driver", code)) << m_Log.All();
        glBindTexture(GL_TEXTURE_2D, Name(texture));
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        std::vector<uint8_t> texels(6 * c.m_Channels);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.m_Read, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (uint32_t i = 0; i < texels.size(); ++i)
            EXPECT_EQ(texels[i], (uint8_t)(((i + 1) * 37) % 256)) << c.m_Format << " byte " << i;
    }
}

TEST_F(ModelOpenGLTest, a_skinned_model_covers_the_pixels_numpy_projects)
{
    // The waving quad covers [0, 1] x [1, 2] before the object's matrix, which scales by 0.8 and
    // moves it to about the middle of the window.
    qvGameObject::HInstance instance = SpawnInto(m_Collection, "/model_red_skinned.goc", "/m");
    ASSERT_NE(instance, nullptr);
    qvGameObject::SetPosition(instance, qvVMath::Point3(-0.3f, -1.3f, 0));
    qvGameObject::SetScale(instance, 0.8f);
    std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(CheckCoverage(pixels, "[(0.5, -0.5), (0.5, 0.3), (-0.3, 0.3), (-0.3, -0.5)]"), "OK\n");
}

TEST_F(ModelOpenGLTest, a_static_model_covers_the_pixels_numpy_projects)
{
    // The quad [0, 1] x [0, 1] in local space, at the world matrix of its object: turned a
    // quarter about z, scaled by 0.5, moved by (0.2, -0.1).
    qvGameObject::HInstance instance = SpawnInto(m_Collection, "/model_red_static.goc", "/m");
    ASSERT_NE(instance, nullptr);
    qvGameObject::SetPosition(instance, qvVMath::Point3(0.2f, -0.1f, 0));
    qvGameObject::SetRotation(instance, qvVMath::Quat(0, 0, 0.70710678f, 0.70710678f));
    qvGameObject::SetScale(instance, 0.5f);
    std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(CheckCoverage(pixels, "[(0.2, -0.1), (0.2, 0.4), (-0.3, 0.4), (-0.3, -0.1)]"), "OK\n");
}
