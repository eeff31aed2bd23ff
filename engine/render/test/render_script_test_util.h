#ifndef RENDER_SCRIPT_TEST_UTIL_H
#define RENDER_SCRIPT_TEST_UTIL_H

// What the render-script suites share: a real LuaJIT state (the script runtime's context) under a
// render context on the recording adapter, render scripts made from Lua text, and a way to run a
// chunk of Lua inside a running update and read back what it raised.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <render/render_script.h>
#include <script/script.h>

#include "render_test_util.h"
#include "script/proto/lua_source_qdf.h"

namespace qvRenderTest
{
    // A Lua source record over its own copy of the text.
    struct ScriptSource
    {
        ScriptSource(const std::string& text, const std::string& name);
        ScriptSource(const ScriptSource&) = delete;
        ScriptSource& operator=(const ScriptSource&) = delete;

        std::string            m_Text;
        std::string            m_Name;
        qvScriptQDF::LuaSource m_Record;
    };

    class RenderScriptTest : public RenderTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // The render context's parameters, with the script context.
        qvRender::RenderContextParams ScriptParams();
        // The script, deleted with the fixture; null when it does not load.
        qvRender::HRenderScript Load(const std::string& code, const std::string& name = "/test/test.render_script");
        // A new instance of the script, deleted with the fixture.
        qvRender::HRenderScriptInstance Start(qvRender::HRenderScript script);
        // Both; the instance is null when the script does not load.
        qvRender::HRenderScriptInstance Start(const std::string& code);

        // A global of the Lua state, through tostring ("nil" for nil).
        std::string Global(const char* name);
        void SetGlobal(const char* name, const std::string& value);
        // Runs the chunk outside any render script instance, as a game-object script would;
        // the Lua error text, or "" when it ran.
        std::string RunChunk(const std::string& code);

        // Runs code as a chunk named "case" inside update (self is its first argument): the error
        // it raised, or "" when it ran. Needs the instance of UpdateRunner().
        std::string RunInUpdate(const std::string& code);
        qvRender::HRenderScriptInstance UpdateRunner();

        // Posts a qdf record to "@render" (the payload is the record and the bytes after it).
        void PostToRender(const char* message_name, const void* descriptor, const void* payload, uint32_t size);

        qvScript::HContext                           m_ScriptContext = 0;
        lua_State*                                   L = 0;
        std::vector<qvRender::HRenderScript>         m_Scripts;
        std::vector<qvRender::HRenderScriptInstance> m_Instances;
        qvRender::HRenderScriptInstance              m_Runner = 0;
    };
}

#endif
