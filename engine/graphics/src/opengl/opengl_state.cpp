// OpenGL render state: each operation maps the engine's enumerations through a fixed table and makes
// one GL call. Nothing is cached; callers decide when state changes.

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // Tables, not arithmetic: GL_EQUAL, for one, lies between GL_LESS and GL_LEQUAL.
    static const GLenum g_States[] = {
        GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, 0 /* alpha test */, GL_BLEND, GL_CULL_FACE,
        GL_POLYGON_OFFSET_FILL,
    };
    // Indexed directly by BlendFactor, so the entries must follow that enumeration's order, and a
    // factor added there needs its entry here. The constant-colour and constant-alpha factors read
    // GL's blend colour, which none of the functions registered below sets.
    static const GLenum g_BlendFactors[] = {
        GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,
        GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
    };
    // Indexed by CompareFunc and shared by the depth function and both stencil function setters,
    // so moving an entry changes all three.
    static const GLenum g_CompareFuncs[] = {
        GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS,
    };
    // Indexed by StencilOp. Plain increment and decrement stop at the ends of the stencil range,
    // while the wrapping forms roll over: at 255 in an 8-bit buffer, GL_INCR stays at 255 and
    // GL_INCR_WRAP gives 0.
    static const GLenum g_StencilOps[] = {
        GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT,
    };
    // Indexed by FaceType; used for culling as well as for the separate stencil setters.
    static const GLenum g_FaceTypes[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
    static const GLenum g_FaceWindings[] = {GL_CCW, GL_CW};

    // The core profile has no alpha test; each direction warns once per process.
    static bool g_AlphaTestEnableWarned = false;
    static bool g_AlphaTestDisableWarned = false;

    // The context argument is only asserted, here and in the other setters: the call goes through
    // g_GL and acts on whichever GL context is current on the calling thread.
    static void OpenGLSetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        QV_ASSERT(context);
        g_GL.m_Viewport(x, y, width, height);
        CHECK_GL_ERROR();
    }

    static void OpenGLEnableState(HContext context, State state)
    {
        QV_ASSERT(context);
        // Must return before the table lookup: the alpha test entry is a 0 placeholder, which
        // glEnable would reject as an invalid capability.
        if (state == STATE_ALPHA_TEST)
        {
            if (!g_AlphaTestEnableWarned)
            {
                qvLogWarning("Enabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version.");
                g_AlphaTestEnableWarned = true;
            }
            return;
        }
        g_GL.m_Enable(g_States[state]);
        CHECK_GL_ERROR();
    }

    static void OpenGLDisableState(HContext context, State state)
    {
        QV_ASSERT(context);
        // Same early return as for enabling. Having its own flag, a disable still logs once after
        // an enable has already warned.
        if (state == STATE_ALPHA_TEST)
        {
            if (!g_AlphaTestDisableWarned)
            {
                qvLogWarning("Disabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version.");
                g_AlphaTestDisableWarned = true;
            }
            return;
        }
        g_GL.m_Disable(g_States[state]);
        CHECK_GL_ERROR();
    }

    // The pair applies to colour and alpha alike, and only while blending is enabled. With source
    // alpha 0.25, GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA weigh the source by 0.25 and the
    // destination by 0.75.
    static void OpenGLSetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor)
    {
        QV_ASSERT(context);
        g_GL.m_BlendFunc(g_BlendFactors[source_factor], g_BlendFactors[destination_factor]);
        CHECK_GL_ERROR();
    }

    // The mask also governs colour clears: a channel switched off here keeps its old contents
    // through a glClear.
    static void OpenGLSetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        QV_ASSERT(context);
        g_GL.m_ColorMask(red, green, blue, alpha);
        CHECK_GL_ERROR();
    }

    // Applies to depth clears too, so the mask must be on for a depth clear to have an effect.
    static void OpenGLSetDepthMask(HContext context, bool mask)
    {
        QV_ASSERT(context);
        g_GL.m_DepthMask(mask);
        CHECK_GL_ERROR();
    }

    static void OpenGLSetDepthFunc(HContext context, CompareFunc func)
    {
        QV_ASSERT(context);
        g_GL.m_DepthFunc(g_CompareFuncs[func]);
        CHECK_GL_ERROR();
    }

    // The rectangle is measured from the lower-left corner and matters only while the scissor test
    // is enabled; it then limits clears as well as draws.
    static void OpenGLSetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        QV_ASSERT(context);
        g_GL.m_Scissor(x, y, width, height);
        CHECK_GL_ERROR();
    }

    // Selects the bits that may be written. It is separate from the mask of the stencil function,
    // which only filters the comparison.
    static void OpenGLSetStencilMask(HContext context, uint32_t mask)
    {
        QV_ASSERT(context);
        g_GL.m_StencilMask(mask);
        CHECK_GL_ERROR();
    }

    // GL ANDs both the reference and the stored value with mask before comparing: with mask 0x0F
    // and GL_EQUAL, reference 0x12 matches a stored 0x32, since both reduce to 0x02.
    static void OpenGLSetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        QV_ASSERT(context);
        // GL takes a signed reference and clamps it to the range of the stencil buffer, so 300
        // acts as 255 with 8 bits.
        g_GL.m_StencilFunc(g_CompareFuncs[func], (GLint)ref, mask);
        CHECK_GL_ERROR();
    }

    static void OpenGLSetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref,
                                             uint32_t mask)
    {
        QV_ASSERT(context);
        g_GL.m_StencilFuncSeparate(g_FaceTypes[face_type], g_CompareFuncs[func], (GLint)ref, mask);
        CHECK_GL_ERROR();
    }

    // The arguments follow GL's order: stencil test failed, stencil passed but depth failed, both
    // passed. The last one also applies when the depth test is disabled.
    static void OpenGLSetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        QV_ASSERT(context);
        g_GL.m_StencilOp(g_StencilOps[sfail], g_StencilOps[dpfail], g_StencilOps[dppass]);
        CHECK_GL_ERROR();
    }

    static void OpenGLSetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail,
                                           StencilOp dppass)
    {
        QV_ASSERT(context);
        g_GL.m_StencilOpSeparate(g_FaceTypes[face_type], g_StencilOps[sfail], g_StencilOps[dpfail], g_StencilOps[dppass]);
        CHECK_GL_ERROR();
    }

    // Takes effect only while face culling is enabled. GL_FRONT_AND_BACK drops every triangle but
    // still lets points and lines through.
    static void OpenGLSetCullFace(HContext context, FaceType face_type)
    {
        QV_ASSERT(context);
        g_GL.m_CullFace(g_FaceTypes[face_type]);
        CHECK_GL_ERROR();
    }

    // Not checked, even while verifying.
    static void OpenGLSetFaceWinding(HContext context, FaceWinding face_winding)
    {
        QV_ASSERT(context);
        g_GL.m_FrontFace(g_FaceWindings[face_winding]);
    }

    // Used only while the polygon offset fill state is enabled; factor scales with the polygon's
    // depth slope, units adds a constant step.
    static void OpenGLSetPolygonOffset(HContext context, float factor, float units)
    {
        QV_ASSERT(context);
        g_GL.m_PolygonOffset(factor, units);
        CHECK_GL_ERROR();
    }

    // The setters are static, so this table is how code elsewhere reaches them. Only the state
    // entries are written; the rest of the table is left as it was.
    void OpenGLRegisterStateFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_SetViewport = OpenGLSetViewport;
        table->m_EnableState = OpenGLEnableState;
        table->m_DisableState = OpenGLDisableState;
        table->m_SetBlendFunc = OpenGLSetBlendFunc;
        table->m_SetColorMask = OpenGLSetColorMask;
        table->m_SetDepthMask = OpenGLSetDepthMask;
        table->m_SetDepthFunc = OpenGLSetDepthFunc;
        table->m_SetScissor = OpenGLSetScissor;
        table->m_SetStencilMask = OpenGLSetStencilMask;
        table->m_SetStencilFunc = OpenGLSetStencilFunc;
        table->m_SetStencilFuncSeparate = OpenGLSetStencilFuncSeparate;
        table->m_SetStencilOp = OpenGLSetStencilOp;
        table->m_SetStencilOpSeparate = OpenGLSetStencilOpSeparate;
        table->m_SetCullFace = OpenGLSetCullFace;
        table->m_SetFaceWinding = OpenGLSetFaceWinding;
        table->m_SetPolygonOffset = OpenGLSetPolygonOffset;
    }
}
