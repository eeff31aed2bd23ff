/*
 * Builds and tears down everything a benchmark needs around a scene, so one local object is the
 * whole setup. The constructor goes from script context to gui context to scene to script, since
 * later ones take earlier ones as arguments, and the destructor releases them in an order that
 * respects this. The script's init is not called, so bench scripts set up their state in update.
 */
#ifndef GUI_BENCH_UTIL_H
#define GUI_BENCH_UTIL_H

// What the gui benchmarks share: a script context, a gui context on a 1920 x 1080 window, one
// scene and, when given code, a gui script set on it.

#include <string.h>

#include <qvlib/lib.h>

#include "gui_private.h"
#include "script/proto/lua_source_qdf.h"

struct GuiBenchFixture
{
    qvScript::HContext m_ScriptContext;
    qvGui::HContext m_Context;
    qvGui::HScene m_Scene;
    qvGui::HScript m_Script;

    GuiBenchFixture(uint32_t max_nodes, uint32_t max_animations, const char* code = 0)
    {
        // Debug mode would add a flipbook refresh to each UpdateScene.
        qvLib::SetDebugMode(false);
        m_ScriptContext = qvScript::NewContext(0, 0, false);
        qvScript::Initialize(m_ScriptContext);
        qvGui::NewContextParams context_params;
        context_params.m_ScriptContext = m_ScriptContext;
        context_params.m_PhysicalWidth = 1920;
        context_params.m_PhysicalHeight = 1080;
        context_params.m_DefaultProjectWidth = 960;
        context_params.m_DefaultProjectHeight = 640;
        m_Context = qvGui::NewContext(context_params);
        qvGui::NewSceneParams params;
        params.m_MaxNodes = max_nodes;
        params.m_MaxAnimations = max_animations;
        m_Scene = qvGui::NewScene(m_Context, params);
        // 0 tells the destructor that there is no script to delete.
        m_Script = 0;
        if (code)
        {
            m_Script = qvGui::NewScript(m_Context);
            qvScriptQDF::LuaSource source;
            memset(&source, 0, sizeof(source));
            source.m_Filename = "/bench.gui_script";
            source.m_Script.m_Data = (uint8_t*)code;
            source.m_Script.m_Count = (uint32_t)strlen(code);
            qvGui::SetScript(m_Script, &source);
            qvGui::SetSceneScript(m_Scene, m_Script);
        }
    }

    ~GuiBenchFixture()
    {
        // DeleteContext does not delete scenes, so the scene goes first. The script context goes
        // last because deleting the gui context still takes it.
        qvGui::DeleteScene(m_Scene);
        if (m_Script)
            qvGui::DeleteScript(m_Script);
        qvGui::DeleteContext(m_Context, m_ScriptContext);
        qvScript::Finalize(m_ScriptContext);
        qvScript::DeleteContext(m_ScriptContext);
    }

    qvGui::HNode Node(float x, float y)
    {
        return qvGui::NewNode(m_Scene, qvVMath::Point3(x, y, 0.0f), qvVMath::Vector3(20.0f, 10.0f, 0.0f),
                              qvGui::NODE_TYPE_BOX, 0);
    }
};

#endif
