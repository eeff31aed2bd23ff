#ifndef RENDER_RENDER_SCRIPT_PRIVATE_H
#define RENDER_RENDER_SCRIPT_PRIVATE_H

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <render/render_script.h>
#include <script/script.h>

#include "commands/render_command.h"

namespace qvRender
{
    enum RenderScriptFunction
    {
        RENDER_SCRIPT_FUNCTION_INIT      = 0,
        RENDER_SCRIPT_FUNCTION_UPDATE    = 1,
        RENDER_SCRIPT_FUNCTION_ONMESSAGE = 2,
        RENDER_SCRIPT_FUNCTION_ONRELOAD  = 3,
        MAX_RENDER_SCRIPT_FUNCTION_COUNT = 4,
    };

    // Embedded in the render context.
    struct RenderScriptContext
    {
        // The render context's script context's state; null without one and after finalisation.
        lua_State* m_LuaState;
        uint32_t   m_CommandBufferSize;
    };

    // A "RenderScript" userdata.
    struct RenderScript
    {
        // Registry references of init, update, on_message and on_reload; LUA_NOREF when not defined.
        int            m_FunctionReferences[MAX_RENDER_SCRIPT_FUNCTION_COUNT];
        HRenderContext m_RenderContext;
        // Interned for profiler samples while profiling is on, else null.
        const char*    m_SourceFileName;
        // Keeps the userdata alive; LUA_NOREF when not held.
        int            m_InstanceReference;
    };

    // A "RenderScriptInstance" userdata.
    struct RenderScriptInstance
    {
        // What update records; a fixed capacity.
        qvArray<Command>                m_CommandBuffer;
        // The matrices of the recorded SET_VIEW and SET_PROJECTION commands, which point here: as
        // many as the commands at most, so never grown while commands point in; emptied with them.
        qvArray<qvVMath::Matrix4>       m_Matrices;
        qvHashTable<uint64_t, HMaterial> m_Materials;
        HRenderContext                  m_RenderContext;
        RenderScript*                   m_RenderScript;
        qvScript::HScriptWorld          m_ScriptWorld;
        int                             m_InstanceReference;
        // The table of self's own fields.
        int                             m_RenderScriptDataReference;
        // The instance context table of the script-instance protocol.
        int                             m_ContextTableReference;
    };

    // Called by NewRenderContext and DeleteRenderContext.
    void InitializeRenderScriptContext(RenderScriptContext* context, qvScript::HContext script_context,
                                       uint32_t command_buffer_size);
    void FinalizeRenderScriptContext(RenderScriptContext* context);

    // The `render` module and its two value types (render_lua.cpp); the stack is left as it was.
    void InitializeRenderModule(lua_State* L);
    uint32_t GetRenderScriptInstanceTypeHash();
    // Releases what the recorded commands hold: Lua references of draws, matrix copies. Deferred
    // render-target operations that never ran are carried out.
    void ReleaseCommands(HRenderScriptInstance instance);
}

#endif
