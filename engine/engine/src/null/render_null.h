#ifndef ENGINE_NULL_RENDER_NULL_H
#define ENGINE_NULL_RENDER_NULL_H

#include <stdint.h>

#include <script/script.h>

#include <graphics/graphics.h>

// Stand-in for the render context: the render list, render objects, the render script instance and
// the system font, with the names the engine calls. Nothing is drawn.
namespace qvRender
{
    enum Result
    {
        RESULT_OK                = 0,
        RESULT_INVALID_CONTEXT   = -1,
        RESULT_OUT_OF_RESOURCES  = -2,
        RESULT_INVALID_PARAMETER = -4,
    };

    enum RenderScriptResult
    {
        RENDER_SCRIPT_RESULT_FAILED      = -1,
        RENDER_SCRIPT_RESULT_NO_FUNCTION = 0,
        RENDER_SCRIPT_RESULT_OK          = 1,
    };

    typedef struct RenderContext* HRenderContext;
    typedef struct FontMap* HFontMap;
    typedef struct DisplayProfiles* HDisplayProfiles;
    typedef struct RenderScriptInstance* HRenderScriptInstance;
    typedef struct Predicate* HPredicate;
    typedef struct NamedConstantBuffer* HNamedConstantBuffer;

    struct RenderContextParams
    {
        RenderContextParams();

        qvScript::HContext m_ScriptContext;
        HFontMap           m_SystemFontMap;
        const void*        m_VertexProgramData;
        const void*        m_FragmentProgramData;
        uint32_t           m_MaxRenderObjects;
        uint32_t           m_VertexProgramDataSize;
        uint32_t           m_FragmentProgramDataSize;
        uint32_t           m_MaxCharacters;
        uint32_t           m_CommandBufferSize;
        uint32_t           m_MaxDebugVertexCount;
    };

    // The "window_resized" message the engine posts to "@render" (an 8-byte payload). The
    // stand-in has no schema for it, so no descriptor travels with it.
    struct WindowResized
    {
        uint32_t m_Width;
        uint32_t m_Height;
    };
    static const uintptr_t WINDOW_RESIZED_DESCRIPTOR = 0;

    HRenderContext NewRenderContext(qvGraphics::HContext graphics_context, const RenderContextParams& params);
    Result DeleteRenderContext(HRenderContext context, qvScript::HContext script_context);
    void SetSystemFontMap(HRenderContext context, HFontMap font_map);

    void RenderListBegin(HRenderContext context);
    void RenderListEnd(HRenderContext context);
    Result DrawRenderList(HRenderContext context, HPredicate predicate, HNamedConstantBuffer constant_buffer);
    Result ClearRenderObjects(HRenderContext context);

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext context);
    void DeleteRenderScriptInstance(HRenderScriptInstance instance);
    // The stand-in's render script instances run no script: init answers OK, the frame calls
    // only trace.
    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance);
    void DispatchRSI(HRenderScriptInstance instance);
    RenderScriptResult UpdateRSI(HRenderScriptInstance instance, float dt);
}

#endif
