#ifndef QV_GRAPHICS_OPENGL_TEST_UTIL_H
#define QV_GRAPHICS_OPENGL_TEST_UTIL_H

// What the OpenGL adapter's suites share: a private Xvfb (Mesa llvmpipe) per suite, the front end
// with this platform's adapters (so OpenGL is selected, as in the player), and a context whose
// window each test opens with the window parameters it needs.

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <qvtest/display.h>

namespace qvGraphicsTest
{
    class OpenGLTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite();
        static void TearDownTestSuite();
        void SetUp() override;
        void TearDown() override;

        // Opens the window (width × height) with the parameters below; OPEN_WINDOW_* result.
        int32_t Open(uint32_t width = 64, uint32_t height = 64);
        // Closes the window and makes a new context (with verify as asked).
        void Reset(bool verify_graphics_calls);

        static qvTest::TestDisplay* s_Display;
        qvGraphics::HContext        m_Context = 0;
        qvGraphics::WindowParams    m_WindowParams;
    };
}

#endif
