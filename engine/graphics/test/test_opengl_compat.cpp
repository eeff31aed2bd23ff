// A driver that refuses the 3.3 core context: Mesa capped at GL 3.1 (MESA_GL_VERSION_OVERRIDE,
// set before the driver starts), so the adapter's second request is the one that opens.

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <glfw/glfw.h>
#include <graphics/graphics.h>
#include <qvtest/log_capture.h>

#include "opengl/opengl_private.h"
#include "opengl_test_util.h"

using namespace qvGraphics;

namespace
{
    class OpenGLCompatTest : public qvGraphicsTest::OpenGLTest
    {
    protected:
        static void SetUpTestSuite()
        {
            setenv("MESA_GL_VERSION_OVERRIDE", "3.1", 1);
            OpenGLTest::SetUpTestSuite();
        }
    };
}

TEST_F(OpenGLCompatTest, a_refused_3_3_context_falls_back_to_3_1)
{
    qvTest::LogCapture log;
    ASSERT_EQ(Open(), OPEN_WINDOW_OK);
    EXPECT_EQ(log.Count("Trying OpenGL 3.1 compat mode"), 1u);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Trying OpenGL 3.1 compat mode"));
    EXPECT_EQ(std::string((const char*)glGetString(GL_VERSION)).rfind("3.1", 0), 0u);
    EXPECT_EQ(GetShaderProgramLanguage(m_Context), 2u);

    // Everything else is probed as on a 3.3 context.
    EXPECT_EQ(((OpenGLContext*)m_Context)->m_DepthBufferBits, (uint32_t)glfwGetWindowParam(GLFW_DEPTH_BITS));
    EXPECT_TRUE(IsTextureFormatSupported(m_Context, TEXTURE_FORMAT_RGBA_BC7));
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 255, 0, 255, 1.0f, 0);
    uint8_t pixels[64 * 64 * 4];
    ReadPixels(m_Context, pixels, sizeof(pixels));
    EXPECT_EQ(pixels[1], 255);
}
