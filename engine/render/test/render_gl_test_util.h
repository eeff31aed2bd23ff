#ifndef RENDER_GL_TEST_UTIL_H
#define RENDER_GL_TEST_UTIL_H

// The render suites that draw: one private Xvfb (Mesa llvmpipe) and one 128 x 128 window with the
// OpenGL adapter, verifying every GL call, for the whole program; each test gets a fresh render
// context with the debug programs and reads back what was drawn.

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include <render/render.h>

namespace qvRenderTest
{
    static const uint32_t GL_WINDOW_SIZE = 128;

    class RenderGLTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // RGBA bytes of the window, bottom row first.
        std::vector<uint8_t> ReadRGBA();
        // The RGB of one window pixel (bottom-left origin) in the last read.
        static uint32_t Pixel(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y);

        static qvGraphics::HContext GraphicsContext();

        // A material of the text programs (the cache sampled with nearest filtering, coverage
        // times the face colour, opaque) carrying the tag; deleted with the fixture.
        qvRender::HMaterial NewTextMaterial(const char* tag);

        qvRender::HRenderContext          m_Context = 0;
        std::vector<uint8_t>              m_VertexProgram;
        std::vector<uint8_t>              m_FragmentProgram;
        std::vector<qvRender::HMaterial>  m_Materials;
        qvGraphics::HVertexProgram        m_TextVertexProgram = 0;
        qvGraphics::HFragmentProgram      m_TextFragmentProgram = 0;
    };
}

#endif
