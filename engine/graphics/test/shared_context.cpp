/*
 * Keeps one display, one graphics context and one window alive for the whole test program and
 * gives the tests helpers to build shader programs, read pixels and run scripts on them. A global
 * test environment creates these before the first test and destroys them after the last, and the
 * fixture reaches them through file-level statics. Since the tests share GL state, the fixture's
 * TearDown puts that state back after each one. The display must start first and the fake loader
 * must be in place before the window opens.
 */
#include "shared_context.h"

#include <stdlib.h>
#include <string.h>

#include <glfw/glfw.h>
#include <qvgraphicstest/fake_gl.h>
#include <qvgraphicstest/null_device.h>
#include <qvgraphicstest/recording_adapter.h>

using namespace qvGraphics;

namespace qvGraphicsTest
{
    static qvTest::TestDisplay* g_Display = nullptr;
    static HContext             g_Context = 0;
    static TestGL               g_TestGL;

    static void OpenSharedWindow()
    {
        WindowParams params;
        params.m_Width = WINDOW_SIZE;
        params.m_Height = WINDOW_SIZE;
        // A multisample configuration leaks llvmpipe's sample buffers when the window closes.
        params.m_Samples = 0;
        params.m_Title = "graphics resources";
        params.m_BackgroundColor = 0;
        ASSERT_EQ(OpenWindow(g_Context, &params), OPEN_WINDOW_OK);
        // With interval 0 a buffer swap does not wait for the display's refresh.
        SetSwapInterval(g_Context, 0);

// The lookups follow OpenWindow because glfwGetProcAddress needs a current GL context. The
// decltype cast gives each pointer the signature its member declares, so another query takes one
// TestGL member and one line here.
#define QV_TEST_GL(member, name) g_TestGL.member = (decltype(g_TestGL.member))glfwGetProcAddress(name)
        QV_TEST_GL(m_GetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv");
        QV_TEST_GL(m_GetRenderbufferParameteriv, "glGetRenderbufferParameteriv");
        QV_TEST_GL(m_BindRenderbuffer, "glBindRenderbuffer");
        QV_TEST_GL(m_GetVertexAttribiv, "glGetVertexAttribiv");
        QV_TEST_GL(m_GetBufferParameteriv, "glGetBufferParameteriv");
        QV_TEST_GL(m_BindBuffer, "glBindBuffer");
        QV_TEST_GL(m_GetUniformfv, "glGetUniformfv");
        QV_TEST_GL(m_GetUniformLocation, "glGetUniformLocation");
        QV_TEST_GL(m_CheckFramebufferStatus, "glCheckFramebufferStatus");
        QV_TEST_GL(m_BindFramebuffer, "glBindFramebuffer");
        QV_TEST_GL(m_IsShader, "glIsShader");
#undef QV_TEST_GL
    }

    // The handle in g_Context does not change, so a value a test got from Context() earlier still
    // matches. OpenSharedWindow also fetches the g_TestGL pointers again, as function addresses
    // are tied to the GL context they were looked up in.
    void ReopenSharedWindow()
    {
        CloseWindow(g_Context);
        OpenSharedWindow();
    }

    class SharedContextEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // llvmpipe rasterizes on the calling thread: its rasterizer threads, still winding down at
            // exit, now and then crash LeakSanitizer's walk over the threads.
            setenv("LP_NUM_THREADS", "0", 0);
            g_Display = new qvTest::TestDisplay();
            ASSERT_TRUE(g_Display->Start()) << g_Display->Error();
            // Before the first open: the discard function is looked up once for the process.
            InstallFakeGL();
            RestoreBuiltinAdapters();
            ASSERT_TRUE(Initialize());
            ContextParams params;
            params.m_VerifyGraphicsCalls = 1;
            g_Context = NewContext(&params);
            ASSERT_NE(g_Context, nullptr);
            OpenSharedWindow();
        }

        void TearDown() override
        {
            // Undoes SetUp in reverse: the window and context go while the front end is still
            // initialised, and the display they run on goes last.
            CloseWindow(g_Context);
            DeleteContext(g_Context);
            Finalize();
            RemoveFakeGL();
            delete g_Display;
            g_Display = nullptr;
        }
    };

    // Registration happens during static initialisation, before the tests run, so no main function
    // has to name this environment. GoogleTest owns the object and deletes it; the pointer exists
    // only to give the call an initialiser to run in.
    static ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new SharedContextEnvironment());

    HContext SharedContextTest::Context()
    {
        return g_Context;
    }

    const TestGL& SharedContextTest::GL()
    {
        return g_TestGL;
    }

    qvTest::TestDisplay& SharedContextTest::Display()
    {
        return *g_Display;
    }

    // Restores by setting fixed values, not by saving and reloading, so it works whatever the test
    // changed. A test that alters state not listed here has to put it back itself.
    void SharedContextTest::TearDown()
    {
        HContext context = g_Context;
        DisableProgram(context);
        SetRenderTarget(context, 0, 0);
        SetViewport(context, 0, 0, WINDOW_SIZE, WINDOW_SIZE);
        for (State state : {STATE_DEPTH_TEST, STATE_SCISSOR_TEST, STATE_STENCIL_TEST, STATE_BLEND, STATE_CULL_FACE,
                            STATE_POLYGON_OFFSET_FILL})
            DisableState(context, state);
        SetColorMask(context, true, true, true, true);
        SetDepthMask(context, true);
        SetDepthFunc(context, COMPARE_FUNC_LESS);
        SetBlendFunc(context, BLEND_ONE, BLEND_ZERO);
        SetStencilMask(context, 0xffffffff);
        SetStencilFunc(context, COMPARE_FUNC_ALWAYS, 0, 0xffffffff);
        SetStencilOp(context, STENCIL_OP_KEEP, STENCIL_OP_KEEP, STENCIL_OP_KEEP);
        SetCullFace(context, FACE_BACK);
        SetFaceWinding(context, FACE_WINDING_CCW);
        SetPolygonOffset(context, 0.0f, 0.0f);
        // These two go straight to GL; 4 is GL's own initial unpack alignment.
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        // Last, so that the GL calls made by the restoring above do not show up in the next test's
        // counts.
        Fake().ClearCounts();
    }

    qvGraphicsQDF::Shader SharedContextTest::Entry(const std::string& source)
    {
        return GlslEntry(source);
    }

    void SharedContextTest::Build(TestProgram* program, const std::string& vertex_source,
                                  const std::string& fragment_source)
    {
        // The sources are copied into the program first because the entries refer to their text
        // and must not outlive it. Passing the parameters to Entry would tie the entries to
        // strings that may be temporaries of the caller.
        program->m_VertexSource = vertex_source;
        program->m_FragmentSource = fragment_source;
        program->m_VertexEntry = Entry(program->m_VertexSource);
        program->m_FragmentEntry = Entry(program->m_FragmentSource);
        program->m_VertexProgram = NewVertexProgram(g_Context, &program->m_VertexEntry);
        program->m_FragmentProgram = NewFragmentProgram(g_Context, &program->m_FragmentEntry);
        // If one stage fails to compile, the other keeps its handle and m_Program stays 0, so
        // Destroy is still needed after a failed Build.
        if (program->m_VertexProgram && program->m_FragmentProgram)
            program->m_Program = NewProgram(g_Context, program->m_VertexProgram, program->m_FragmentProgram);
    }

    // Each handle is checked, so a partly built program can be destroyed too. The final reset
    // zeroes the handles, which makes a second Destroy do nothing.
    void SharedContextTest::Destroy(TestProgram* program)
    {
        if (program->m_Program)
            DeleteProgram(g_Context, program->m_Program);
        if (program->m_VertexProgram)
            DeleteVertexProgram(program->m_VertexProgram);
        if (program->m_FragmentProgram)
            DeleteFragmentProgram(program->m_FragmentProgram);
        *program = TestProgram();
    }

    const char* const SharedContextTest::COLOR_VERTEX_SHADER =
        "#version 330 core\n"
        "in vec3 position;\n"
        "in vec4 color;\n"
        "out vec4 v_color;\n"
        "void main() { gl_Position = vec4(position, 1.0); v_color = color; }\n";

    const char* const SharedContextTest::COLOR_FRAGMENT_SHADER =
        "#version 330 core\n"
        "in vec4 v_color;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = v_color; }\n";

    std::vector<uint8_t> SharedContextTest::ReadRGBA(uint32_t width, uint32_t height)
    {
        // Four bytes a pixel, rows from the bottom up: pixel (x, y) starts at (y * width + x) * 4.
        // At width 128, pixel (2, 1) starts at byte 520.
        std::vector<uint8_t> pixels((size_t)width * height * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    std::string SharedContextTest::RunScript(const std::string& script, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/engine/graphics/test/scripts/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        // A non-zero exit is recorded as a failure without stopping the test, so the caller still
        // gets the output.
        EXPECT_EQ(g_Display->Run(argv, &output), 0) << script;
        return output;
    }
}
