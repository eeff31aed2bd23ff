// The auxiliary context: current on its own 1x1 surface on a second thread, it shares textures with
// the main context both ways; a driver that refuses sharing leaves the window without one.

#include "glfw_test_x11.h"

#include <thread>
#include <vector>

#include <GL/gl.h>
#include <GL/glx.h>

#include "../src/internal.h"

using namespace qvGlfwTest;

namespace
{
    class AuxContextTest : public DisplayTest
    {
    };

    GLuint MakeTexture(uint8_t seed)
    {
        std::vector<uint8_t> pixels(2 * 2 * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (uint8_t)(seed + i);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glFlush();
        return texture;
    }

    // Whether the texture exists in the current context with the pixels MakeTexture gave it.
    bool HasTexture(GLuint texture, uint8_t seed)
    {
        if (!glIsTexture(texture))
            return false;
        std::vector<uint8_t> pixels(2 * 2 * 4, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            if (pixels[i] != (uint8_t)(seed + i))
                return false;
        }
        return glGetError() == GL_NO_ERROR;
    }
}

TEST_F(AuxContextTest, aux_context_on_a_second_thread_shares_textures_with_the_main_context)
{
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenGLWindow(128, 128));
    ASSERT_EQ(glfwQueryAuxContext(), 1);
    GLXDrawable window_drawable = glXGetCurrentDrawable();

    GLuint from_main = MakeTexture(10);
    GLuint from_worker = 0;
    bool acquired = false;
    bool worker_sees_main = false;
    GLXDrawable worker_drawable = 0;
    std::thread worker([&] {
        acquired = glfwAcquireAuxContext() != nullptr;
        if (!acquired)
            return;
        worker_drawable = glXGetCurrentDrawable();
        worker_sees_main = HasTexture(from_main, 10);
        from_worker = MakeTexture(100);
        glfwUnacquireAuxContext();
    });
    worker.join();

    ASSERT_TRUE(acquired);
    EXPECT_TRUE(worker_sees_main);
    EXPECT_TRUE(HasTexture(from_worker, 100));
    // The worker draws on a surface of its own, never on the window.
    EXPECT_NE(worker_drawable, 0u);
    EXPECT_NE(worker_drawable, window_drawable);
    EXPECT_NE(worker_drawable, (GLXDrawable)LayerWindow());
    EXPECT_EQ(glXGetCurrentDrawable(), window_drawable);

    // A pass of frames on the main thread while the worker uploads.
    GLuint uploaded = 0;
    std::thread uploader([&] {
        if (glfwAcquireAuxContext() == nullptr)
            return;
        uploaded = MakeTexture(50);
        glfwUnacquireAuxContext();
    });
    for (int frame = 0; frame < 5; ++frame)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers();
    }
    uploader.join();
    EXPECT_TRUE(HasTexture(uploaded, 50));
}

TEST_F(AuxContextTest, refused_sharing_opens_the_window_without_an_aux_context)
{
    qvGlfw::g_TestHooks.m_RefuseAuxContext = true;
    ASSERT_EQ(glfwInit(), 1);
    ASSERT_TRUE(OpenGLWindow(128, 128));
    EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 1);
    EXPECT_EQ(glfwQueryAuxContext(), 0);

    testing::internal::CaptureStderr();
    void* context = nullptr;
    std::thread worker([&] { context = glfwAcquireAuxContext(); });
    worker.join();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(errors, "Unable to make OpenGL aux context current, is NULL\n");
}
