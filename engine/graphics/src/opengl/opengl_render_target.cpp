// OpenGL render targets: one framebuffer object with an optional colour texture and depth and
// stencil renderbuffers (one packed depth-stencil buffer where the driver has them). Binding
// another framebuffer first discards the previous one's transient attachments, when the driver
// offers a discard function. Completeness is checked whatever the verify flag says.

#include <stdlib.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <glfw/glfw.h>

#include "device/buffer_types.h"
#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // Returns a string literal that needs no freeing, or null for a status it does not list.
    static const char* FramebufferStatusName(GLenum status)
    {
        switch (status)
        {
        case 0x8219: return "GL_FRAMEBUFFER_UNDEFINED";
        case 0x8CD6: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
        case 0x8CD7: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
        case 0x8CDB: return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
        case 0x8CDC: return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
        case 0x8CDD: return "GL_FRAMEBUFFER_UNSUPPORTED";
        case 0x8D56: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
        case 0x8DA8: return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS_EXT";
        default:     return 0;
        }
    }

    // Logs and returns, so the caller carries on with the incomplete framebuffer. An unlisted
    // status is printed in both bases: 0x8CD9 appears as 36057 and as 0x8cd9.
    void LogFrameBufferError(GLenum status)
    {
        const char* name = FramebufferStatusName(status);
        if (name)
            qvLogError("gl error %d: %s", (int)status, name);
        else
            qvLogError("gl error %d: unknown framebuffer status 0x%x", (int)status, (unsigned)status);
    }

    // Tests whichever framebuffer is bound at the moment, so the one of interest must be bound
    // first. The result goes to the log and not to the caller.
    static void CheckFramebufferComplete()
    {
        GLenum status = g_GL.m_CheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            LogFrameBufferError(status);
    }

    // Gives the target's renderbuffers storage of the recorded size, for both creation and
    // resizing. With update_only false it also attaches them to the bound framebuffer, which must
    // then be the target's own. With true the attachments are left alone: they refer to
    // renderbuffer names, which survive new storage. A target without renderbuffers passes through
    // unchanged.
    static void OpenGLSetDepthStencilRenderBuffer(OpenGLRenderTarget* target, bool update_only)
    {
        // Slot 0 describes colour, 1 depth and 2 stencil. When both depth and stencil are present,
        // the depth slot's size is used for both; a stencil-only target takes its size from slot
        // 2.
        const uint32_t index = (target->m_BufferTypeFlags & BUFFER_TYPE_DEPTH_BIT) ? 1 : 2;
        const GLsizei width = target->m_BufferTextureParams[index].m_Width;
        const GLsizei height = target->m_BufferTextureParams[index].m_Height;

        // A packed buffer covers both roles through the combined attachment point, so the separate
        // buffers below are not considered.
        if (target->m_DepthStencilBuffer)
        {
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, target->m_DepthStencilBuffer);
            g_GL.m_RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            CHECK_GL_ERROR();
            if (!update_only)
            {
                g_GL.m_FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                               target->m_DepthStencilBuffer);
                CHECK_GL_ERROR();
            }
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, 0);
            return;
        }
        if (target->m_DepthBuffer)
        {
            // A depth of 16 asks for that exact format. Any other value, such as 24, uses the
            // unsized format and lets the driver pick the precision.
            GLenum format = target->m_DepthBufferBits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT;
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, target->m_DepthBuffer);
            g_GL.m_RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
            CHECK_GL_ERROR();
            if (!update_only)
            {
                g_GL.m_FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target->m_DepthBuffer);
                CHECK_GL_ERROR();
            }
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, 0);
        }
        // Tested independently of the depth buffer, because without packed storage a target can
        // own both.
        if (target->m_StencilBuffer)
        {
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, target->m_StencilBuffer);
            g_GL.m_RenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
            CHECK_GL_ERROR();
            if (!update_only)
            {
                g_GL.m_FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                               target->m_StencilBuffer);
                CHECK_GL_ERROR();
            }
            g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, 0);
        }
    }

    // Limits the colour texture to level 0, once: the default min filter samples mipmaps, which a
    // render target never has, and a texture missing the levels its filter needs samples as black.
    // The limit is texture state, so redefining level 0 on a resize keeps it.
    static void LimitColorTextureToLevel0(OpenGLRenderTarget* target)
    {
        // Binds the texture just long enough to set the parameter and leaves the active unit with
        // no 2D texture.
        g_GL.m_BindTexture(GL_TEXTURE_2D, GetTexture(target->m_ColorBufferTexture)->m_Texture);
        g_GL.m_TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        CHECK_GL_ERROR();
        g_GL.m_BindTexture(GL_TEXTURE_2D, 0);
    }

    // Creates the framebuffer, binds it, and attaches what the flags ask for while it stays bound.
    // The handle is the address of the new object, which belongs to the caller until
    // OpenGLDeleteRenderTarget. An incomplete framebuffer is logged, and the handle is returned
    // all the same.
    static HRenderTarget OpenGLNewRenderTarget(HContext context, uint32_t buffer_type_flags,
                                               const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                               const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        QV_ASSERT(context);
        OpenGLContext* c = GetContext(context);
        // The object names in it must start out as 0, since resizing and deletion take a non-zero
        // name to mean that the buffer exists.
        OpenGLRenderTarget* target = new OpenGLRenderTarget();
        target->m_BufferTypeFlags = buffer_type_flags;
        // Kept in the target because a resize receives no context, yet must request the same depth
        // format again.
        target->m_DepthBufferBits = c->m_DepthBufferBits;

        g_GL.m_GenFramebuffers(1, &target->m_Id);
        CHECK_GL_ERROR();
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, target->m_Id);
        CHECK_GL_ERROR();

        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            // The parameters are stored for later resizes and size queries, but without the pixel
            // pointer. The caller's memory may be gone by the time OpenGLSetRenderTargetSize
            // passes these same parameters to SetTexture.
            target->m_BufferTextureParams[i] = params[i];
            target->m_BufferTextureParams[i].m_Data = 0;
            target->m_BufferTextureParams[i].m_DataSize = 0;
        }

        if (buffer_type_flags & BUFFER_TYPE_COLOR_BIT)
        {
            target->m_ColorBufferTexture = NewTexture(context, &creation_params[0]);
            SetTexture(target->m_ColorBufferTexture, &target->m_BufferTextureParams[0]);
            LimitColorTextureToLevel0(target);
            g_GL.m_FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                        GetTexture(target->m_ColorBufferTexture)->m_Texture, 0);
            CHECK_GL_ERROR();
        }

        if (buffer_type_flags & (BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT))
        {
            // The stencil bit picks the layout. Depth alone gets a plain depth buffer; a request
            // with stencil gets one packed buffer where the context supports it, and separate
            // buffers otherwise.
            if (!(buffer_type_flags & BUFFER_TYPE_STENCIL_BIT))
            {
                g_GL.m_GenRenderbuffers(1, &target->m_DepthBuffer);
                CHECK_GL_ERROR();
            }
            else if (c->m_PackedDepthStencil)
            {
                g_GL.m_GenRenderbuffers(1, &target->m_DepthStencilBuffer);
                CHECK_GL_ERROR();
            }
            else
            {
                g_GL.m_GenRenderbuffers(1, &target->m_DepthBuffer);
                CHECK_GL_ERROR();
                g_GL.m_GenRenderbuffers(1, &target->m_StencilBuffer);
                CHECK_GL_ERROR();
            }
            // The new framebuffer is still bound from above, which the attaching variant of this
            // call needs.
            OpenGLSetDepthStencilRenderBuffer(target, false);
            CheckFramebufferComplete();
        }

        // Without a colour attachment, desktop OpenGL can treat a framebuffer as incomplete while
        // its draw or read buffer still names one. Both settings belong to this framebuffer
        // object, so others keep theirs. They have to be in place before the final check.
        if (!(buffer_type_flags & BUFFER_TYPE_COLOR_BIT))
        {
            g_GL.m_DrawBuffer(GL_NONE);
            CHECK_GL_ERROR();
            g_GL.m_ReadBuffer(GL_NONE);
            CHECK_GL_ERROR();
        }

        CheckFramebufferComplete();
        // Ends on the default framebuffer, whatever was bound on entry, so a caller in the middle
        // of rendering must set its target again.
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, glfwGetDefaultFramebuffer());
        CHECK_GL_ERROR();
        return (HRenderTarget)target;
    }

    // Frees the framebuffer, its attachments and the object itself. The colour texture goes too,
    // so a handle obtained from OpenGLGetRenderTargetTexture must not be used afterwards.
    static void OpenGLDeleteRenderTarget(HRenderTarget render_target)
    {
        OpenGLRenderTarget* target = GetRenderTarget(render_target);
        QV_ASSERT(target);
        g_GL.m_DeleteFramebuffers(1, &target->m_Id);
        if (target->m_ColorBufferTexture)
            DeleteTexture(target->m_ColorBufferTexture);
        if (target->m_DepthStencilBuffer)
            g_GL.m_DeleteRenderbuffers(1, &target->m_DepthStencilBuffer);
        if (target->m_DepthBuffer)
            g_GL.m_DeleteRenderbuffers(1, &target->m_DepthBuffer);
        if (target->m_StencilBuffer)
            g_GL.m_DeleteRenderbuffers(1, &target->m_StencilBuffer);
        delete target;
    }

    // Discards the attachments of the framebuffer being left that were bound as transient.
    static void DiscardTransientBuffers(OpenGLContext* context)
    {
        // Needs a non-null g_DiscardFramebuffer, and must run before the next bind because the
        // discard acts on the framebuffer bound now. The types are those recorded by the previous
        // OpenGLSetRenderTarget call.
        uint32_t types = context->m_TransientBufferTypes;
        if (types == 0)
            return;
        // Depth and stencil share the packed buffer, which is then kept.
        if ((types & (BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT)) && context->m_PackedDepthStencil)
            types &= ~(uint32_t)(BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT);

        // OpenGL names the buffers of the default framebuffer differently from the attachment
        // points of a framebuffer object, and rejects one set of names where it expects the other.
        const bool target = context->m_RenderTargetBound;
        GLenum attachments[MAX_BUFFER_TYPE_COUNT];
        GLsizei count = 0;
        if (types & BUFFER_TYPE_COLOR_BIT)
            attachments[count++] = target ? GL_COLOR_ATTACHMENT0 : GL_COLOR;
        if (types & BUFFER_TYPE_DEPTH_BIT)
            attachments[count++] = target ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
        if (types & BUFFER_TYPE_STENCIL_BIT)
            attachments[count++] = target ? GL_STENCIL_ATTACHMENT : GL_STENCIL;
        // Colour and depth on an unpacked render target give two attachments, GL_COLOR_ATTACHMENT0
        // and GL_DEPTH_ATTACHMENT. With packed storage depth is dropped and the count is 1. If
        // nothing remains the count is 0 and the call discards nothing.
        g_DiscardFramebuffer(GL_FRAMEBUFFER, count, attachments);
    }

    // A null render target selects the default framebuffer. The transient types describe the
    // framebuffer being bound now, and take effect when the following call leaves it.
    static void OpenGLSetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types)
    {
        QV_ASSERT(context);
        OpenGLContext* c = GetContext(context);
        // The order matters: the discard reads the state recorded for the old framebuffer, which
        // the next two assignments replace. If a target was bound with transient depth and the
        // default is set next, that depth is discarded first and the new state is stored
        // afterwards.
        if (g_DiscardFramebuffer)
        {
            DiscardTransientBuffers(c);
            c->m_RenderTargetBound = render_target != 0;
            c->m_TransientBufferTypes = transient_buffer_types;
        }
        GLuint framebuffer = render_target ? GetRenderTarget(render_target)->m_Id : glfwGetDefaultFramebuffer();
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        CHECK_GL_ERROR();
        CheckFramebufferComplete();
    }

    // Depth and stencil live in renderbuffers, which cannot be sampled, so asking for them gives
    // 0. The returned colour texture still belongs to the render target and must not be deleted
    // separately.
    static HTexture OpenGLGetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        QV_ASSERT(render_target);
        if (buffer_type != BUFFER_TYPE_COLOR_BIT)
            return 0;
        return GetRenderTarget(render_target)->m_ColorBufferTexture;
    }

    // Answers from the stored parameters without asking OpenGL. The type must be one that
    // GetBufferTypeIndex maps to a slot, so pass a single buffer bit. A slot whose buffer was not
    // created still reports the size it was given.
    static void OpenGLGetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t* out_width,
                                          uint32_t* out_height)
    {
        QV_ASSERT(render_target);
        const uint32_t i = GetBufferTypeIndex(buffer_type);
        QV_ASSERT(i < MAX_BUFFER_TYPE_COUNT);
        *out_width = GetRenderTarget(render_target)->m_BufferTextureParams[i].m_Width;
        *out_height = GetRenderTarget(render_target)->m_BufferTextureParams[i].m_Height;
    }

    // Reuses the framebuffer and renderbuffer names; the contents become undefined.
    static void OpenGLSetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        QV_ASSERT(render_target);
        OpenGLRenderTarget* target = GetRenderTarget(render_target);
        // Each slot is updated, whether its buffer exists or not, so later size queries agree for
        // all types.
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            // Sizes are stored in 16 bits and must not exceed 65535; 65536 would wrap to 0.
            target->m_BufferTextureParams[i].m_Width = (uint16_t)width;
            target->m_BufferTextureParams[i].m_Height = (uint16_t)height;
        }
        // The stored data pointer is null, so the texture is given a new size and no pixels. Its
        // handle, and any copy a caller holds, stays the same.
        if (target->m_ColorBufferTexture)
            SetTexture(target->m_ColorBufferTexture, &target->m_BufferTextureParams[0]);
        // Storage alone is replaced, so a resize does not depend on which framebuffer is bound.
        OpenGLSetDepthStencilRenderBuffer(target, true);
    }

    // The functions above are static, so other code reaches them through these slots. A new render
    // target operation has to be added here as well.
    void OpenGLRegisterRenderTargetFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_NewRenderTarget = OpenGLNewRenderTarget;
        table->m_DeleteRenderTarget = OpenGLDeleteRenderTarget;
        table->m_SetRenderTarget = OpenGLSetRenderTarget;
        table->m_GetRenderTargetTexture = OpenGLGetRenderTargetTexture;
        table->m_GetRenderTargetSize = OpenGLGetRenderTargetSize;
        table->m_SetRenderTargetSize = OpenGLSetRenderTargetSize;
    }
}
