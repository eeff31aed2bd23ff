/*
 * Creates and tears down the render context, the shared state that the rest of the renderer works
 * on, and keeps its matrices consistent. Creation always sets up text, tag lists and the message
 * socket, while scripting and debug drawing are set up only when the parameters supply what they
 * need. Deletion finalizes the parts while the context is still alive and frees it last. The view
 * and projection setters both refresh the combined matrix, so readers never have to multiply.
 */
#include <string.h>

#include <new>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <script/script.h>

#include "context/render_private.h"
#include "debug/debug_renderer.h"

namespace qvRender
{
    static const uint32_t DEFAULT_COMMAND_BUFFER_SIZE = 1024;

    RenderContextParams::RenderContextParams()
    {
        // The clear must come before the default below, or it would wipe it. Parameters the caller
        // leaves alone are therefore zero or null, which leaves scripting and debug drawing off.
        memset((void*)this, 0, sizeof(*this));
        m_CommandBufferSize = DEFAULT_COMMAND_BUFFER_SIZE;
    }

    HRenderContext NewRenderContext(qvGraphics::HContext graphics_context, const RenderContextParams& params)
    {
        // Value-initialised: every field zero, the containers empty.
        RenderContext* context = new RenderContext();
        context->m_RenderObjects.SetCapacity(params.m_MaxRenderObjects);
        // Has to be set before InitDebugRenderer, which reads it from the context to create its
        // buffer and programs.
        context->m_GraphicsContext = graphics_context;
        context->m_SystemFontMap = params.m_SystemFontMap;
        context->m_Material = 0;

        context->m_View = qvVMath::Matrix4();
        context->m_Projection = qvVMath::Matrix4();
        context->m_ViewProj = context->m_Projection * context->m_View;

        context->m_ScriptContext = params.m_ScriptContext;
        // Without a script context m_ScriptWorld stays null, which DeleteRenderContext checks
        // before deleting it.
        if (params.m_ScriptContext)
        {
            InitializeRenderScriptContext(&context->m_RenderScriptContext, params.m_ScriptContext,
                                          params.m_CommandBufferSize);
            context->m_ScriptWorld = qvScript::NewScriptWorld(params.m_ScriptContext);
        }

        // Both programs must be present with non-zero sizes. Otherwise the debug renderer keeps
        // its null m_RenderContext, and its functions do nothing or return RESULT_INVALID_CONTEXT.
        if (params.m_VertexProgramData && params.m_VertexProgramDataSize && params.m_FragmentProgramData &&
            params.m_FragmentProgramDataSize)
        {
            InitDebugRenderer(context, params.m_MaxDebugVertexCount, params.m_VertexProgramData,
                              params.m_VertexProgramDataSize, params.m_FragmentProgramData,
                              params.m_FragmentProgramDataSize);
        }

        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
            context->m_Textures[i] = 0;

        InitializeTextContext(context, params.m_MaxCharacters);

        context->m_OutOfResources = 0;
        context->m_StencilBufferCleared = 0;
        context->m_RenderListDispatch.SetCapacity(MAX_RENDER_LIST_DISPATCH_COUNT);
        InitializeMaterialTagLists(context);

        qvMessage::Result socket_result = qvMessage::NewSocket("@render", &context->m_Socket);
        QV_ASSERT(socket_result == qvMessage::RESULT_OK);
        (void)socket_result;
        return context;
    }

    Result DeleteRenderContext(HRenderContext render_context, qvScript::HContext script_context)
    {
        (void)script_context;
        // Checked before anything is touched, so a null context is reported rather than
        // dereferenced.
        if (render_context == 0)
            return RESULT_INVALID_CONTEXT;

        FinalizeRenderScriptContext(&render_context->m_RenderScriptContext);
        if (render_context->m_ScriptWorld)
            qvScript::DeleteScriptWorld(render_context->m_ScriptWorld);
        // The render targets the scripts made and never deleted go with them.
        for (uint32_t i = 0; i < render_context->m_RenderTargets.Size(); ++i)
            qvGraphics::DeleteRenderTarget(render_context->m_RenderTargets[i]);
        // Needs the live context, because it deletes its materials through it; it returns at once
        // if debug drawing was never set up.
        FinalizeDebugRenderer(render_context);
        FinalizeTextContext(render_context);
        qvMessage::DeleteSocket(render_context->m_Socket);
        delete render_context;
        return RESULT_OK;
    }

    void SetSystemFontMap(HRenderContext render_context, HFontMap font_map)
    {
        // Only the handle is replaced; the previous font map is not released here.
        render_context->m_SystemFontMap = font_map;
    }

    qvGraphics::HContext GetGraphicsContext(HRenderContext render_context)
    {
        return render_context->m_GraphicsContext;
    }

    qvScript::HContext GetScriptContext(HRenderContext render_context)
    {
        return render_context->m_ScriptContext;
    }

    const qvVMath::Matrix4& GetViewProjectionMatrix(HRenderContext render_context)
    {
        // A reference to the context's own field: it shows later changes by the setters and is
        // valid only as long as the context.
        return render_context->m_ViewProj;
    }

    void SetViewMatrix(HRenderContext render_context, const qvVMath::Matrix4& view)
    {
        render_context->m_View = view;
        // The view is applied first and the projection second, so the factors must keep this
        // order.
        render_context->m_ViewProj = render_context->m_Projection * view;
    }

    void SetProjectionMatrix(HRenderContext render_context, const qvVMath::Matrix4& projection)
    {
        render_context->m_Projection = projection;
        render_context->m_ViewProj = projection * render_context->m_View;
    }
}
