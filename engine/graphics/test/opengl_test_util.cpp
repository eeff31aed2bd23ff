/*
 * Gives each test a fresh graphics context on a virtual display that the whole suite shares. Suite
 * setup starts the display before it initialises the front end, and suite teardown finalises the
 * front end before it deletes the display. In between, each test gets its own context and reset
 * window parameters. SetUp opens no window, so a test can adjust m_WindowParams before it calls
 * Open.
 */
#include "opengl_test_util.h"

#include <stdlib.h>

#include <glfw/glfw.h>
#include <graphics/graphics_opengl.h>
#include <qvgraphicstest/fake_gl.h>
#include <qvgraphicstest/recording_adapter.h>

namespace qvGraphicsTest
{
    qvTest::TestDisplay* OpenGLTest::s_Display = nullptr;

    void OpenGLTest::SetUpTestSuite()
    {
        // llvmpipe rasterizes on the calling thread: its rasterizer threads, still winding down at
        // exit, now and then crash LeakSanitizer's walk over the threads.
        setenv("LP_NUM_THREADS", "0", 0);
        s_Display = new qvTest::TestDisplay();
        if (!s_Display->Start())
            FAIL() << "no test display: " << s_Display->Error();
        RestoreBuiltinAdapters();
        ASSERT_TRUE(qvGraphics::Initialize());
    }

    void OpenGLTest::TearDownTestSuite()
    {
        qvGraphics::Finalize();
        delete s_Display;
        s_Display = nullptr;
    }

    void OpenGLTest::SetUp()
    {
        ASSERT_FALSE(s_Display->Name().empty());
        qvGraphics::ContextParams params;
        m_Context = qvGraphics::NewContext(&params);
        ASSERT_NE(m_Context, nullptr);
        m_WindowParams = qvGraphics::WindowParams();
        m_WindowParams.m_Title = "graphics test";
        m_WindowParams.m_BackgroundColor = 0;
        // A multisample configuration leaks llvmpipe's sample buffers when the window closes.
        m_WindowParams.m_Samples = 0;
    }

    void OpenGLTest::TearDown()
    {
        if (m_Context)
        {
            qvGraphics::CloseWindow(m_Context);
            qvGraphics::DeleteContext(m_Context);
            m_Context = 0;
        }
        // Comes after the window has closed. A test that installed the fake loader would otherwise
        // leave it, with its settings and counts, to the next test's window.
        RemoveFakeGL();
    }

    int32_t OpenGLTest::Open(uint32_t width, uint32_t height)
    {
        m_WindowParams.m_Width = width;
        m_WindowParams.m_Height = height;
        return qvGraphics::OpenWindow(m_Context, &m_WindowParams);
    }

    // Leaves no window open, so the test has to call Open again; m_WindowParams keeps whatever the
    // test put there.
    void OpenGLTest::Reset(bool verify_graphics_calls)
    {
        qvGraphics::CloseWindow(m_Context);
        qvGraphics::DeleteContext(m_Context);
        qvGraphics::ContextParams params;
        params.m_VerifyGraphicsCalls = verify_graphics_calls;
        m_Context = qvGraphics::NewContext(&params);
    }
}
