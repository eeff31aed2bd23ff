/*
 * Starts one display, graphics context and window for the whole test program and gives each test
 * its own render context on top of them. The environment registered near the top fills g_Display
 * and g_Context before the first test runs; the fixture code below reads g_Context and cannot work
 * earlier. SetUp builds the render context, NewTextMaterial adds materials on demand, and TearDown
 * deletes both and resets device state that would otherwise reach the next test. ReadRGBA copies
 * the window into bytes, from which Pixel picks one colour.
 */
#include "render_gl_test_util.h"

#include <stdlib.h>

#include <graphics/graphics.h>
#include <qdf/qdf.h>
#include <qvgraphicstest/recording_adapter.h>
#include <qvtest/display.h>

#include "render_test_util.h"

namespace qvRenderTest
{
    static qvTest::TestDisplay* g_Display = nullptr;
    static qvGraphics::HContext g_Context = 0;

    class RenderGLEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // llvmpipe rasterizes on the calling thread: its rasterizer threads, still winding down at
            // exit, now and then crash LeakSanitizer's walk over the threads.
            setenv("LP_NUM_THREADS", "0", 0);
            // The display starts before graphics is initialised and is deleted after graphics is
            // finalised, so the window's whole life falls inside the display's.
            g_Display = new qvTest::TestDisplay();
            ASSERT_TRUE(g_Display->Start()) << g_Display->Error();
            qvGraphicsTest::RestoreBuiltinAdapters();
            ASSERT_TRUE(qvGraphics::Initialize());
            qvGraphics::ContextParams params;
            params.m_VerifyGraphicsCalls = 1;
            g_Context = qvGraphics::NewContext(&params);
            // A fatal assertion returns from SetUp at once, so no window is opened on a null
            // context.
            ASSERT_NE(g_Context, nullptr);
            qvGraphics::WindowParams window;
            window.m_Width = GL_WINDOW_SIZE;
            window.m_Height = GL_WINDOW_SIZE;
            // A multisample configuration leaks llvmpipe's sample buffers when the window closes.
            window.m_Samples = 0;
            window.m_Title = "render test";
            window.m_BackgroundColor = 0;
            ASSERT_EQ(qvGraphics::OpenWindow(g_Context, &window), qvGraphics::OPEN_WINDOW_OK);
            // Interval 0 keeps buffer swaps from waiting for a vertical blank.
            qvGraphics::SetSwapInterval(g_Context, 0);
        }

        // Undoes SetUp in reverse order: window, context, graphics, display. g_Context is not
        // reset, so nothing may use it after this.
        void TearDown() override
        {
            qvGraphics::CloseWindow(g_Context);
            qvGraphics::DeleteContext(g_Context);
            qvGraphics::Finalize();
            delete g_Display;
            g_Display = nullptr;
        }
    };

    // The initialiser does the work: it registers the environment before main runs. googletest
    // takes ownership of the object, so it must not be deleted here.
    static ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new RenderGLEnvironment());

    qvGraphics::HContext RenderGLTest::GraphicsContext()
    {
        return g_Context;
    }

    void RenderGLTest::SetUp()
    {
        ASSERT_NE(g_Context, nullptr);
        m_VertexProgram = ReadFixture("debug_vp.bin");
        m_FragmentProgram = ReadFixture("debug_fp.bin");
        qvRender::RenderContextParams params;
        params.m_MaxRenderObjects = 64;
        params.m_MaxCharacters = 1024;
        params.m_MaxDebugVertexCount = 1000;
        // The parameters only point at the bytes, which is why the programs are kept in members
        // that live as long as the test and not in locals.
        params.m_VertexProgramData = m_VertexProgram.data();
        params.m_VertexProgramDataSize = (uint32_t)m_VertexProgram.size();
        params.m_FragmentProgramData = m_FragmentProgram.data();
        params.m_FragmentProgramDataSize = (uint32_t)m_FragmentProgram.size();
        m_Context = qvRender::NewRenderContext(g_Context, params);
        qvGraphics::SetViewport(g_Context, 0, 0, GL_WINDOW_SIZE, GL_WINDOW_SIZE);
    }

    // A program of a shader_desc fixture.
    static uint64_t LoadProgram(const char* fixture, bool vertex)
    {
        std::vector<uint8_t> bytes = ReadFixture(fixture);
        void* message = 0;
        // EXPECT and not ASSERT, because googletest's fatal assertions only compile in functions
        // that return void.
        EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(),
                                                       qvGraphicsQDF::ShaderDesc::m_QDFDescriptor, &message));
        const qvGraphicsQDF::Shader* shader =
            qvGraphics::GetShaderProgram(g_Context, (const qvGraphicsQDF::ShaderDesc*)message);
        uint64_t program = vertex ? qvGraphics::NewVertexProgram(g_Context, shader)
                                  : qvGraphics::NewFragmentProgram(g_Context, shader);
        // The shader was taken from the message, so the message is freed only once the program has
        // been made.
        qvQDF::FreeMessage(message);
        EXPECT_NE(0u, program) << fixture;
        return program;
    }

    qvRender::HMaterial RenderGLTest::NewTextMaterial(const char* tag)
    {
        // Both programs load on the first call in a test and are shared by later materials, so
        // checking one handle is enough.
        if (!m_TextVertexProgram)
        {
            m_TextVertexProgram = LoadProgram("text_vp.bin", true);
            m_TextFragmentProgram = LoadProgram("text_fp.bin", false);
        }
        qvRender::HMaterial material = qvRender::NewMaterial(m_Context, m_TextVertexProgram, m_TextFragmentProgram);
        qvRender::SetMaterialProgramConstantType(material, qvHashString64("view_proj"), qvRender::CONSTANT_TYPE_VIEWPROJ);
        // Nearest filtering takes each sample from a single texel, so colours read back are not
        // blends of neighbours.
        qvRender::SetMaterialSampler(material, qvHashString64("texture_sampler"), 0,
                                     qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                     qvGraphics::TEXTURE_FILTER_NEAREST, qvGraphics::TEXTURE_FILTER_NEAREST);
        qvHashId tag_hash = qvHashString64(tag);
        qvRender::SetMaterialTags(material, 1, &tag_hash);
        m_Materials.push_back(material);
        return material;
    }

    void RenderGLTest::TearDown()
    {
        // Materials go first, since they refer to the programs and are deleted through the render
        // context.
        for (qvRender::HMaterial material : m_Materials)
            qvRender::DeleteMaterial(m_Context, material);
        m_Materials.clear();
        if (m_TextVertexProgram)
            qvGraphics::DeleteVertexProgram(m_TextVertexProgram);
        if (m_TextFragmentProgram)
            qvGraphics::DeleteFragmentProgram(m_TextFragmentProgram);
        m_TextVertexProgram = 0;
        m_TextFragmentProgram = 0;
        qvRender::DeleteRenderContext(m_Context, 0);
        m_Context = 0;
        // The graphics context outlives the test, so the program, target, tests, masks and
        // blending are put back here by hand.
        qvGraphics::DisableProgram(g_Context);
        qvGraphics::SetRenderTarget(g_Context, 0, 0);
        for (qvGraphics::State state : {qvGraphics::STATE_DEPTH_TEST, qvGraphics::STATE_STENCIL_TEST,
                                        qvGraphics::STATE_BLEND, qvGraphics::STATE_CULL_FACE})
            qvGraphics::DisableState(g_Context, state);
        qvGraphics::SetColorMask(g_Context, true, true, true, true);
        // ONE, ZERO means the source colour replaces what is in the target.
        qvGraphics::SetBlendFunc(g_Context, qvGraphics::BLEND_ONE, qvGraphics::BLEND_ZERO);
    }

    std::vector<uint8_t> RenderGLTest::ReadRGBA()
    {
        std::vector<uint8_t> bgra(GL_WINDOW_SIZE * GL_WINDOW_SIZE * 4);
        qvGraphics::ReadPixels(g_Context, bgra.data(), (uint32_t)bgra.size());
        // Swaps blue and red in place: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        for (size_t i = 0; i < bgra.size(); i += 4)
            std::swap(bgra[i], bgra[i + 2]);
        return bgra;
    }

    uint32_t RenderGLTest::Pixel(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y)
    {
        // Rows follow each other without padding: x 3, y 2 gives (2 * 128 + 3) * 4 = 1036. Both
        // coordinates must be below GL_WINDOW_SIZE, as the index is not checked. Alpha is dropped,
        // so 255, 128, 0 packs to 0xFF8000.
        const uint8_t* p = &rgba[(y * GL_WINDOW_SIZE + x) * 4];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
}
