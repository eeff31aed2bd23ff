/*
 * Keeps a small heap record for a render context and for a render script instance, and answers the
 * drawing calls without touching the graphics context it was given. The context is made first and
 * remembers the graphics context and the system font map; a script instance then points back at it
 * without owning it. The drawing, script and context lifetime calls leave their name in the null
 * layer's trace, so the order in which the renderer was driven can be read from there.
 */
#include "render_null.h"

#include <stdlib.h>
#include <string.h>

#include "null_layer.h"

namespace qvRender
{
    struct RenderContext
    {
        qvGraphics::HContext m_GraphicsContext;
        HFontMap             m_SystemFontMap;
    };

    RenderContextParams::RenderContextParams()
    {
        // The command buffer size is set after this call because the memset would wipe it; a
        // caller that fills in only some fields passes null or zero for the rest.
        memset((void*)this, 0, sizeof(*this));
        m_CommandBufferSize = 1024;
    }

    HRenderContext NewRenderContext(qvGraphics::HContext graphics_context, const RenderContextParams& params)
    {
        qvEngine::NullLayer::Trace("render.NewRenderContext");
        RenderContext* context = (RenderContext*)calloc(1, sizeof(RenderContext));
        context->m_GraphicsContext = graphics_context;
        // The font map is the one value taken from the parameters; the other fields are ignored
        // here.
        context->m_SystemFontMap = params.m_SystemFontMap;
        return context;
    }

    Result DeleteRenderContext(HRenderContext context, qvScript::HContext script_context)
    {
        (void)script_context;
        // Traced before the null check, so a call with a null context shows in the trace too.
        qvEngine::NullLayer::Trace("render.DeleteRenderContext");
        if (!context)
            return RESULT_INVALID_CONTEXT;
        free(context);
        return RESULT_OK;
    }

    void SetSystemFontMap(HRenderContext context, HFontMap font_map)
    {
        context->m_SystemFontMap = font_map;
    }

    void RenderListBegin(HRenderContext context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("render.RenderListBegin");
    }

    void RenderListEnd(HRenderContext context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("render.RenderListEnd");
    }

    Result DrawRenderList(HRenderContext context, HPredicate predicate, HNamedConstantBuffer constant_buffer)
    {
        (void)context;
        (void)predicate;
        (void)constant_buffer;
        qvEngine::NullLayer::Trace("render.DrawRenderList");
        return RESULT_OK;
    }

    Result ClearRenderObjects(HRenderContext context)
    {
        (void)context;
        qvEngine::NullLayer::Trace("render.ClearRenderObjects");
        return RESULT_OK;
    }

    struct RenderScriptInstance
    {
        HRenderContext m_RenderContext;
    };

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext context)
    {
        RenderScriptInstance* instance = (RenderScriptInstance*)calloc(1, sizeof(RenderScriptInstance));
        // The pointer is borrowed: deleting the instance leaves the context alone.
        instance->m_RenderContext = context;
        return instance;
    }

    void DeleteRenderScriptInstance(HRenderScriptInstance instance)
    {
        free(instance);
    }

    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance)
    {
        (void)instance;
        qvEngine::NullLayer::Trace("render.InitRenderScriptInstance");
        // The trace entry is already written here, so a start that is told to fail by this name is
        // still recorded.
        if (qvEngine::NullLayer::Fails("render.InitRenderScriptInstance"))
            return RENDER_SCRIPT_RESULT_FAILED;
        return RENDER_SCRIPT_RESULT_OK;
    }

    void DispatchRSI(HRenderScriptInstance instance)
    {
        (void)instance;
        qvEngine::NullLayer::Trace("render.DispatchRSI");
    }

    RenderScriptResult UpdateRSI(HRenderScriptInstance instance, float dt)
    {
        (void)instance;
        (void)dt;
        qvEngine::NullLayer::Trace("render.UpdateRSI");
        return RENDER_SCRIPT_RESULT_OK;
    }
}
