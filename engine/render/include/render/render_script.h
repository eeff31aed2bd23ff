#ifndef RENDER_RENDER_SCRIPT_H
#define RENDER_RENDER_SCRIPT_H

// Render scripts: the Lua module that drives each frame's drawing with the `render` module. A
// render script defines up to four global functions, init, update, on_message and on_reload; the
// render functions its update calls record commands, which run once update returns. Messages
// posted to "@render" reach the instance's on_message (draw_text, draw_debug_text, draw_line and
// resize are handled natively). Main thread only.

#include <stdint.h>

#include <render/render.h>

namespace qvScriptQDF
{
    struct LuaSource;
}

namespace qvRender
{
    enum RenderScriptResult
    {
        RENDER_SCRIPT_RESULT_FAILED = -1,
        RENDER_SCRIPT_RESULT_OK     = 1,
    };

    // Both live as userdata in the render context's Lua state.
    typedef struct RenderScript*         HRenderScript;
    typedef struct RenderScriptInstance* HRenderScriptInstance;

    // Compiles and runs the source (the render-script resource's lua_source) and keeps its four
    // functions; null, with the error logged, when it does not load or a global of the four names
    // is not a function. The globals are cleared again either way.
    HRenderScript NewRenderScript(HRenderContext render_context, const qvScriptQDF::LuaSource* source);
    // Loads the new source into the same script, so its instances run the new functions from the
    // next call on. False, with the previous functions kept, when the new source fails to load.
    bool ReloadRenderScript(HRenderContext render_context, HRenderScript script, const qvScriptQDF::LuaSource* source);
    void DeleteRenderScript(HRenderContext render_context, HRenderScript script);

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext render_context, HRenderScript script);
    void DeleteRenderScriptInstance(HRenderScriptInstance instance);
    void SetRenderScriptInstanceRenderScript(HRenderScriptInstance instance, HRenderScript script);
    // The materials render.enable_material may name, by the hash of name.
    void AddRenderScriptInstanceMaterial(HRenderScriptInstance instance, const char* name, HMaterial material);
    void ClearRenderScriptInstanceMaterials(HRenderScriptInstance instance);

    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance);
    RenderScriptResult OnReloadRenderScriptInstance(HRenderScriptInstance instance);
    // Hands every message queued on "@render" to the instance; the last script failure, if any.
    RenderScriptResult DispatchRSI(HRenderScriptInstance instance);
    // Runs update and then the commands it recorded (also after an error in update).
    RenderScriptResult UpdateRSI(HRenderScriptInstance instance, float dt);
}

#endif
