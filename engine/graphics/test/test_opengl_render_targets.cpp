// Render targets on Mesa: the attachments each buffer combination gets, depth formats, transient
// buffers discarded on the next bind (counted by the fake loader), resizing, sampling a target's
// texture, and the completeness report.

#include <string.h>

#include <string>
#include <vector>

#include <qvgraphicstest/fake_gl.h>
#include <qvtest/log_capture.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"
#include "shared_context.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    // Some cases fake the context's probed capabilities, which the upload worker reads: they are
    // changed with the worker stopped, as OpenWindow changes them.
    class OpenGLRenderTargetTest : public qvGraphicsTest::SharedContextTest
    {
    protected:
        // The worker has to be stopped before a test body writes to the context's record, because
        // the two would otherwise use the same fields at once.
        void SetUp() override { AsyncFinalize(); }
        void TearDown() override
        {
            // Both fields are put back while the worker is still stopped. Restarting it first
            // would let it read a value that a test had faked.
            Record()->m_PackedDepthStencil = m_PackedDepthStencil;
            Record()->m_DepthBufferBits = m_DepthBufferBits;
            AsyncInitialize();
            SharedContextTest::TearDown();
        }

        // Colour, depth and stencil buffers of width × height (the stencil ones stencil_width wide).
        HRenderTarget Make(uint32_t flags, uint16_t width, uint16_t height, uint16_t stencil_width = 0)
        {
            // The arrays are indexed by buffer type: 0 is colour and 2 is stencil, which leaves 1
            // for depth. Only the sizes are filled in, so formats and filters keep their defaults.
            // Entries for buffers missing from flags are filled in too.
            TextureCreationParams creation[MAX_BUFFER_TYPE_COUNT];
            TextureParams params[MAX_BUFFER_TYPE_COUNT];
            for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
            {
                creation[i].m_Width = width;
                creation[i].m_Height = height;
                params[i].m_Width = width;
                params[i].m_Height = height;
            }
            // Only the stencil's params change; its creation size stays at width. A stencil_width
            // of 0 means the same width as the others.
            if (stencil_width)
                params[2].m_Width = stencil_width;
            return NewRenderTarget(Context(), flags, creation, params);
        }

        // Context() is an opaque handle. The cast gives tests the OpenGL record behind it, so they
        // can overwrite probed values and not just read them.
        OpenGLContext* Record() { return (OpenGLContext*)Context(); }

        // What is attached at the attachment point of the bound framebuffer.
        GLint Attached(GLenum attachment, GLenum what)
        {
            // GL_NONE is 0, so starting from -1 keeps a query that failed without writing anything
            // from passing as "nothing attached". The query reads whichever framebuffer is bound,
            // so the caller must bind the target with SetRenderTarget first.
            GLint value = -1;
            GL().m_GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, what, &value);
            return value;
        }

        GLint RenderbufferParameter(GLuint renderbuffer, GLenum what)
        {
            // Renderbuffer queries work on the bound object, not on a name, so the buffer is bound
            // for the query. Afterwards binding 0 is left, not whatever was bound before.
            GLint value = -1;
            GL().m_BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
            GL().m_GetRenderbufferParameteriv(GL_RENDERBUFFER, what, &value);
            GL().m_BindRenderbuffer(GL_RENDERBUFFER, 0);
            return value;
        }

        // These initialisers run when the fixture is constructed, before SetUp and the test body,
        // so they hold the values from before the test changed them. TearDown writes them back.
        const bool     m_PackedDepthStencil = ((OpenGLContext*)Context())->m_PackedDepthStencil;
        const uint32_t m_DepthBufferBits = ((OpenGLContext*)Context())->m_DepthBufferBits;
    };
}

// The target's record shows which buffers were made; the bound framebuffer then shows that they
// were really attached, and with which kind of object.
TEST_F(OpenGLRenderTargetTest, colour_and_depth_get_a_texture_and_a_renderbuffer)
{
    HRenderTarget target = Make(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT, 32, 16);
    const OpenGLRenderTarget* record = (const OpenGLRenderTarget*)target;
    EXPECT_NE(GetRenderTargetTexture(target, BUFFER_TYPE_COLOR_BIT), nullptr);
    EXPECT_EQ(GetRenderTargetAttachment(target, 0), GetRenderTargetTexture(target, BUFFER_TYPE_COLOR_BIT));
    EXPECT_EQ(GetRenderTargetTexture(target, BUFFER_TYPE_DEPTH_BIT), nullptr);
    EXPECT_NE(record->m_DepthBuffer, 0u);
    // Names are unsigned, so a sum of 0 means that neither the stencil buffer nor the packed one
    // was made.
    EXPECT_EQ(record->m_StencilBuffer + record->m_DepthStencilBuffer, 0u);

    SetRenderTarget(Context(), target, 0);
    EXPECT_EQ(Attached(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_TEXTURE);
    EXPECT_EQ(Attached(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_RENDERBUFFER);
    EXPECT_EQ(Attached(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
    // The buffer's own width shows that storage of the requested size was allocated; a non-zero
    // name alone would not.
    EXPECT_EQ(RenderbufferParameter(record->m_DepthBuffer, GL_RENDERBUFFER_WIDTH), 32);
    EXPECT_EQ(GL().m_CheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    // The window's framebuffer is bound again first, so the target is not the current one when it
    // is deleted.
    SetRenderTarget(Context(), 0, 0);
    DeleteRenderTarget(target);
}

TEST_F(OpenGLRenderTargetTest, stencil_without_packed_buffers_gets_depth_and_stencil_renderbuffers)
{
    // Mesa itself has packed buffers and reports the separate pair as an unsupported combination
    // (logged); what is checked here is which buffers are made and how large.
    Record()->m_PackedDepthStencil = 0;
    // The differing widths show where the size comes from: colour is 32 wide and stencil 8. A
    // depth buffer sized from the colour params would report 32 below.
    HRenderTarget target = Make(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_STENCIL_BIT, 32, 16, 8);
    const OpenGLRenderTarget* record = (const OpenGLRenderTarget*)target;
    // These two stop the test on failure, since the queries below would otherwise bind name 0,
    // which has no parameters to read.
    ASSERT_NE(record->m_DepthBuffer, 0u);
    ASSERT_NE(record->m_StencilBuffer, 0u);
    EXPECT_EQ(record->m_DepthStencilBuffer, 0u);
    // Sized by the stencil params, as depth was not asked for.
    EXPECT_EQ(RenderbufferParameter(record->m_DepthBuffer, GL_RENDERBUFFER_WIDTH), 8);
    EXPECT_EQ(RenderbufferParameter(record->m_StencilBuffer, GL_RENDERBUFFER_WIDTH), 8);
    EXPECT_EQ(RenderbufferParameter(record->m_StencilBuffer, GL_RENDERBUFFER_INTERNAL_FORMAT), GL_STENCIL_INDEX8);
    DeleteRenderTarget(target);

    // The same context now claims packed support. Depth and stencil together should then give one
    // shared renderbuffer and neither of the separate ones. The record pointer is fetched again
    // because it belonged to the deleted target.
    Record()->m_PackedDepthStencil = 1;
    target = Make(BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, 16, 16);
    record = (const OpenGLRenderTarget*)target;
    EXPECT_NE(record->m_DepthStencilBuffer, 0u);
    EXPECT_EQ(record->m_DepthBuffer + record->m_StencilBuffer, 0u);
    EXPECT_EQ(RenderbufferParameter(record->m_DepthStencilBuffer, GL_RENDERBUFFER_INTERNAL_FORMAT), GL_DEPTH24_STENCIL8);
    DeleteRenderTarget(target);
}

TEST_F(OpenGLRenderTargetTest, depth_only_targets_draw_and_read_nothing_and_are_complete)
{
    // The capture starts before the target exists and is read after it is deleted, so a message
    // from creating, binding or deleting it fails the test.
    qvTest::LogCapture log;
    HRenderTarget target = Make(BUFFER_TYPE_DEPTH_BIT, 16, 16);
    SetRenderTarget(Context(), target, 0);
    // Draw and read buffers are state of the bound framebuffer, so they are queried while the
    // target is bound. Without a colour attachment both must be GL_NONE; -1 would mean that the
    // query wrote nothing.
    GLint draw_buffer = -1, read_buffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    EXPECT_EQ(draw_buffer, GL_NONE);
    EXPECT_EQ(read_buffer, GL_NONE);
    EXPECT_EQ(GL().m_CheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    EXPECT_EQ(GetRenderTargetTexture(target, BUFFER_TYPE_COLOR_BIT), nullptr);
    SetRenderTarget(Context(), 0, 0);
    DeleteRenderTarget(target);
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
}

TEST_F(OpenGLRenderTargetTest, depth_buffers_follow_the_contexts_depth_bits)
{
    // One depth setting of the context, and the internal format that the renderbuffer should
    // report for it: 16 bits asks for a sized format, 24 for the unsized one.
    struct Case
    {
        uint32_t m_Bits;
        GLint    m_Format;
    };
    for (const Case& c : {Case{16, GL_DEPTH_COMPONENT16}, Case{24, GL_DEPTH_COMPONENT}})
    {
        // This is set before Make because a target takes its depth bits from the context at
        // creation and keeps them in its own record. TearDown restores the context's value.
        Record()->m_DepthBufferBits = c.m_Bits;
        HRenderTarget target = Make(BUFFER_TYPE_DEPTH_BIT, 16, 16);
        EXPECT_EQ(((OpenGLRenderTarget*)target)->m_DepthBufferBits, c.m_Bits);
        EXPECT_EQ(RenderbufferParameter(((OpenGLRenderTarget*)target)->m_DepthBuffer, GL_RENDERBUFFER_INTERNAL_FORMAT),
                  c.m_Format);
        DeleteRenderTarget(target);
    }
}

TEST_F(OpenGLRenderTargetTest, transient_buffers_are_discarded_when_the_next_framebuffer_is_bound)
{
    // The expected counts depend on depth and stencil sharing one buffer. With separate buffers,
    // the transient depth could be discarded on its own.
    ASSERT_TRUE(Record()->m_PackedDepthStencil);
    HRenderTarget a = Make(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, 16, 16);
    HRenderTarget b = Make(BUFFER_TYPE_COLOR_BIT, 16, 16);
    // Binding the window with no transient flags first means that nothing is pending from earlier
    // work when the counts are cleared.
    SetRenderTarget(Context(), 0, 0);
    Fake().ClearCounts();

    // A's packed depth buffer is kept: only its colour goes.
    SetRenderTarget(Context(), a, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT);
    // The flags passed with a bind describe the framebuffer being bound and take effect when it is
    // left. The window was bound with 0, so nothing is discarded yet.
    EXPECT_EQ(Fake().Calls("glInvalidateFramebuffer"), 0u);
    // This bind leaves a, whose flags were colour and depth. Depth shares its buffer with stencil,
    // which was not marked transient, so discarding it would lose the stencil too. The colour flag
    // given here is for the window and waits for the next bind.
    SetRenderTarget(Context(), 0, BUFFER_TYPE_COLOR_BIT);
    EXPECT_EQ(Fake().Calls("glInvalidateFramebuffer"), 1u);
    EXPECT_EQ(Fake().Calls("glInvalidateFramebuffer:" + std::to_string(GL_COLOR_ATTACHMENT0) + ","), 1u);

    // Leaving the window's framebuffer names its buffers, not attachments.
    SetRenderTarget(Context(), b, 0);
    EXPECT_EQ(Fake().Calls("glInvalidateFramebuffer:" + std::to_string(GL_COLOR) + ","), 1u);
    // b was bound with 0, so leaving it discards nothing. The total stays at 2: one call for a and
    // one for the window.
    SetRenderTarget(Context(), 0, 0);
    EXPECT_EQ(Fake().Calls("glInvalidateFramebuffer"), 2u);

    DeleteRenderTarget(a);
    DeleteRenderTarget(b);
}

TEST_F(OpenGLRenderTargetTest, resizing_applies_to_every_buffer_and_keeps_the_names)
{
    HRenderTarget target = Make(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, 16, 16);
    const OpenGLRenderTarget* record = (const OpenGLRenderTarget*)target;
    // The names are copied before the resize, because record points at the live target and would
    // show any new names afterwards.
    const GLuint framebuffer = record->m_Id;
    const GLuint depth_stencil = record->m_DepthStencilBuffer;
    SetRenderTargetSize(target, 256, 128);
    for (BufferType type : {BUFFER_TYPE_COLOR_BIT, BUFFER_TYPE_DEPTH_BIT, BUFFER_TYPE_STENCIL_BIT})
    {
        uint32_t width = 0, height = 0;
        GetRenderTargetSize(target, type, &width, &height);
        EXPECT_EQ(width, 256u) << type;
        EXPECT_EQ(height, 128u) << type;
    }
    EXPECT_EQ(record->m_Id, framebuffer);
    EXPECT_EQ(record->m_DepthStencilBuffer, depth_stencil);
    // Reading the old name back at the new height shows that its storage was allocated again in
    // place, which lets the framebuffer keep its attachments.
    EXPECT_EQ(RenderbufferParameter(depth_stencil, GL_RENDERBUFFER_HEIGHT), 128);
    EXPECT_EQ(GetTextureWidth(GetRenderTargetTexture(target, BUFFER_TYPE_COLOR_BIT)), 256);
    // Completeness is checked again because the storage under the attachments was replaced after
    // the target was created.
    SetRenderTarget(Context(), target, 0);
    EXPECT_EQ(GL().m_CheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    SetRenderTarget(Context(), 0, 0);
    DeleteRenderTarget(target);
}

TEST_F(OpenGLRenderTargetTest, a_targets_texture_sampled_with_the_default_filter_shows_what_was_drawn)
{
    // The render module samples with the context's default min filter, which uses mipmaps.
    HRenderTarget target = Make(BUFFER_TYPE_COLOR_BIT, 32, 32);
    // Make leaves the filters at their defaults, and this default object shows what those are. If
    // the default stopped using mipmaps, the test would no longer cover its case, so the assertion
    // stops it. A texture sampled with a mipmap filter but lacking the levels it needs is
    // incomplete and does not return its contents.
    TextureParams color_params;
    color_params.m_Width = 32;
    color_params.m_Height = 32;
    ASSERT_EQ(color_params.m_MinFilter, TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST);
    SetRenderTarget(Context(), target, 0);
    SetViewport(Context(), 0, 0, 32, 32);
    // The target is filled by a clear with one flat colour, so neither orientation nor the exact
    // sample position can change the result.
    Clear(Context(), BUFFER_TYPE_COLOR_BIT, 0, 200, 100, 255, 1.0f, 0);
    SetRenderTarget(Context(), 0, 0);
    // The viewport belongs to the context, not to the framebuffer, so it would stay at 32 × 32
    // after the switch. The window is cleared to zeros so that the expected colour can only come
    // from the draw.
    SetViewport(Context(), 0, 0, qvGraphicsTest::WINDOW_SIZE, qvGraphicsTest::WINDOW_SIZE);
    Clear(Context(), BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);

    qvGraphicsTest::TestProgram program;
    Build(&program,
          "#version 330 core\n"
          "in vec2 position;\n"
          "out vec2 v_uv;\n"
          "void main() { gl_Position = vec4(position, 0.0, 1.0); v_uv = position * 0.5 + 0.5; }\n",
          "#version 330 core\n"
          "uniform sampler2D u_texture;\n"
          "in vec2 v_uv;\n"
          "out vec4 out_color;\n"
          "void main() { out_color = texture(u_texture, v_uv); }\n");
    ASSERT_NE(program.m_Program, 0u);
    static const VertexElement element = {"position", 0, 2, TYPE_FLOAT, false};
    // One triangle larger than the window covers it whole. The vertex shader turns the corners
    // into texture coordinates (0,0), (2,0) and (0,2), so the visible part runs from 0 to 1 on
    // both axes.
    const float corners[6] = {-1, -1, 3, -1, -1, 3};
    HVertexDeclaration declaration = NewVertexDeclaration(Context(), &element, 1);
    HVertexBuffer buffer = NewVertexBuffer(Context(), sizeof(corners), corners, BUFFER_USAGE_STATIC_DRAW);
    // The texture belongs to the target. It is only borrowed here, and the cleanup deletes the
    // target alone.
    HTexture texture = GetRenderTargetTexture(target, BUFFER_TYPE_COLOR_BIT);
    EnableProgram(Context(), program.m_Program);
    EnableTexture(Context(), 0, texture);
    // The 0 is the texture unit and must match the unit given to EnableTexture. The program is
    // enabled first, because uniforms are set on the current program.
    SetSampler(Context(), GetUniformLocation(program.m_Program, "u_texture"), 0);
    EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
    Draw(Context(), PRIMITIVE_TRIANGLES, 0, 3);
    DisableVertexDeclaration(Context(), declaration);
    DisableTexture(Context(), 0, texture);

    std::vector<uint8_t> pixels = ReadRGBA(qvGraphicsTest::WINDOW_SIZE, qvGraphicsTest::WINDOW_SIZE);
    // The pixel at row 64, column 64, at four bytes a pixel.
    const uint8_t* centre = &pixels[(64 * qvGraphicsTest::WINDOW_SIZE + 64) * 4];
    EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{0, 200, 100, 255}));

    Destroy(&program);
    DeleteVertexBuffer(buffer);
    DeleteVertexDeclaration(declaration);
    DeleteRenderTarget(target);
}

TEST_F(OpenGLRenderTargetTest, an_incomplete_framebuffer_is_logged_with_its_status)
{
    // Make offers no way to change a format, so the parameters are built by hand here, at 16 × 16
    // for each buffer type.
    TextureCreationParams creation[MAX_BUFFER_TYPE_COUNT];
    TextureParams params[MAX_BUFFER_TYPE_COUNT];
    for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
    {
        creation[i].m_Width = params[i].m_Width = 16;
        creation[i].m_Height = params[i].m_Height = 16;
    }
    // A colour format SetTexture refuses leaves the texture without storage.
    params[0].m_Format = TEXTURE_FORMAT_DEPTH;
    // Both errors come from the creation itself, so the capture has to be running before it: first
    // the refused format, then the completeness check that finds colour attached without storage.
    qvTest::LogCapture log;
    HRenderTarget target = NewRenderTarget(Context(), BUFFER_TYPE_COLOR_BIT, creation, params);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "TEXTURE_FORMAT_DEPTH is not a valid argument for SetTexture"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "gl error 36054: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"))
        << log.All();
    DeleteRenderTarget(target);

    log.Clear();
    // A status that matches no known name still has to be reported with its number. 0x1234 is 4660
    // in decimal, and the message carries both forms.
    LogFrameBufferError(0x1234);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "gl error 4660: unknown framebuffer status 0x1234"));
}
