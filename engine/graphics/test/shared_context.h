#ifndef QV_GRAPHICS_SHARED_CONTEXT_H
#define QV_GRAPHICS_SHARED_CONTEXT_H

// The resource suites share one window and GL context for the whole program (a private Xvfb,
// Mesa llvmpipe, verifying every GL call), opened with the counting loader in place so that every
// suite can count calls. Each test ends with the default state restored and no GL error pending.

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <graphics/graphics.h>
#include <qvtest/display.h>

namespace qvGraphicsTest
{
    static const uint32_t WINDOW_SIZE = 128;

    // GL queries the adapter never makes, for checking what it did.
    struct TestGL
    {
        PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC m_GetFramebufferAttachmentParameteriv;
        PFNGLGETRENDERBUFFERPARAMETERIVPROC          m_GetRenderbufferParameteriv;
        PFNGLBINDRENDERBUFFERPROC                    m_BindRenderbuffer;
        PFNGLGETVERTEXATTRIBIVPROC                   m_GetVertexAttribiv;
        PFNGLGETBUFFERPARAMETERIVPROC                m_GetBufferParameteriv;
        PFNGLBINDBUFFERPROC                          m_BindBuffer;
        PFNGLGETUNIFORMFVPROC                        m_GetUniformfv;
        PFNGLGETUNIFORMLOCATIONPROC                  m_GetUniformLocation;
        PFNGLCHECKFRAMEBUFFERSTATUSPROC              m_CheckFramebufferStatus;
        PFNGLBINDFRAMEBUFFERPROC                     m_BindFramebuffer;
        PFNGLISSHADERPROC                            m_IsShader;
    };

    // A compiled and linked program with the shader entries it came from.
    struct TestProgram
    {
        std::string                  m_VertexSource;
        std::string                  m_FragmentSource;
        qvGraphicsQDF::Shader        m_VertexEntry;
        qvGraphicsQDF::Shader        m_FragmentEntry;
        qvGraphics::HVertexProgram   m_VertexProgram = 0;
        qvGraphics::HFragmentProgram m_FragmentProgram = 0;
        qvGraphics::HProgram         m_Program = 0;
    };

    class SharedContextTest : public ::testing::Test
    {
    protected:
        void TearDown() override;

        static qvGraphics::HContext Context();
        static const TestGL& GL();
        static qvTest::TestDisplay& Display();

        // A shader entry over source (which must outlive it).
        static qvGraphicsQDF::Shader Entry(const std::string& source);
        // Compiles and links; the program is 0 when either step failed.
        static void Build(TestProgram* program, const std::string& vertex_source, const std::string& fragment_source);
        static void Destroy(TestProgram* program);

        // The position (3 floats) and colour (4 normalised bytes) program and its declaration.
        static const char* const COLOR_VERTEX_SHADER;
        static const char* const COLOR_FRAGMENT_SHADER;

        // RGBA bytes of the bound framebuffer's lower-left width × height pixels.
        static std::vector<uint8_t> ReadRGBA(uint32_t width, uint32_t height);
        // Runs one of the numpy scripts beside the tests and answers its output.
        static std::string RunScript(const std::string& script, const std::vector<std::string>& args);
    };

    // Restarts the window and context (for the tests that close the window).
    void ReopenSharedWindow();
}

#endif
