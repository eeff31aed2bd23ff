/*
 * Runs Lua text through real render scripts, so that tests can check what a script does and what
 * it raises. SetUp places a script context under a remade render context; Load and Start turn text
 * into scripts and instances and note them for TearDown. RunInUpdate passes data through two Lua
 * globals: the code goes in as __case_code, the runner's update executes it, and the error comes
 * back in __case_error. RunChunk needs no instance and runs its code directly on L.
 */
#include "render_script_test_util.h"

#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/log.h>

#include "context/render_private.h"

using namespace qvRender;

namespace qvRenderTest
{
    // The runner's update runs the chunk in __case_code and keeps what it raised in __case_error.
    static const char* const RUNNER =
        "function update(self)\n"
        "    local f, message = loadstring(__case_code, '=case')\n"
        "    if not f then __case_error = message return end\n"
        "    local ok, err = pcall(f, self)\n"
        "    __case_error = ok and '' or tostring(err)\n"
        "end\n";

    // The record points into m_Text and m_Name, so it is valid only while this object lives; a
    // copied record would still point at the first object's strings.
    ScriptSource::ScriptSource(const std::string& text, const std::string& name)
    : m_Text(text)
    , m_Name(name)
    {
        memset(&m_Record, 0, sizeof(m_Record));
        m_Record.m_Filename = m_Name.c_str();
        m_Record.m_Script.m_Data = (uint8_t*)m_Text.data();
        m_Record.m_Script.m_Count = (uint32_t)m_Text.size();
    }

    RenderContextParams RenderScriptTest::ScriptParams()
    {
        RenderContextParams params = DefaultParams();
        params.m_ScriptContext = m_ScriptContext;
        params.m_MaxCharacters = 1024;
        return params;
    }

    void RenderScriptTest::SetUp()
    {
        RenderTest::SetUp();
        qvQDF::RegisterAllTypes();
        m_ScriptContext = qvScript::NewContext(0, 0, true);
        qvScript::Initialize(m_ScriptContext);
        L = qvScript::GetLuaState(m_ScriptContext);
        // The base SetUp made a context without scripting; it is replaced now that m_ScriptContext
        // exists.
        Remake(ScriptParams());
    }

    void RenderScriptTest::TearDown()
    {
        // Instances go before their scripts, and scripts before the render context. The runner is
        // among the instances.
        for (HRenderScriptInstance instance : m_Instances)
            DeleteRenderScriptInstance(instance);
        for (HRenderScript script : m_Scripts)
            DeleteRenderScript(m_Context, script);
        m_Instances.clear();
        m_Scripts.clear();
        // A test or helper that leaves a value on the Lua stack fails here.
        EXPECT_EQ(0, lua_gettop(L));
        DeleteRenderContext(m_Context, m_ScriptContext);
        // Zeroed so that RenderTest::TearDown does not delete the context a second time.
        m_Context = 0;
        qvScript::Finalize(m_ScriptContext);
        qvScript::DeleteContext(m_ScriptContext);
        RenderTest::TearDown();
    }

    HRenderScript RenderScriptTest::Load(const std::string& code, const std::string& name)
    {
        ScriptSource source(code, name);
        HRenderScript script = NewRenderScript(m_Context, &source.m_Record);
        if (script)
            m_Scripts.push_back(script);
        return script;
    }

    HRenderScriptInstance RenderScriptTest::Start(HRenderScript script)
    {
        HRenderScriptInstance instance = NewRenderScriptInstance(m_Context, script);
        m_Instances.push_back(instance);
        return instance;
    }

    HRenderScriptInstance RenderScriptTest::Start(const std::string& code)
    {
        HRenderScript script = Load(code);
        return script ? Start(script) : 0;
    }

    std::string RenderScriptTest::Global(const char* name)
    {
        lua_getglobal(L, "tostring");
        lua_getglobal(L, name);
        lua_call(L, 1, 1);
        // The string is copied before the pop, after which Lua may collect its own.
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    void RenderScriptTest::SetGlobal(const char* name, const std::string& value)
    {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    std::string RenderScriptTest::RunChunk(const std::string& code)
    {
        // A failed load and a failed call both leave one message on the stack, so one branch
        // serves both.
        if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    HRenderScriptInstance RenderScriptTest::UpdateRunner()
    {
        if (!m_Runner)
            m_Runner = Start(RUNNER);
        return m_Runner;
    }

    std::string RenderScriptTest::RunInUpdate(const std::string& code)
    {
        // Errors are caught by the runner's pcall, so the update still returns OK: error('x')
        // yields "case:1: x" in __case_error.
        SetGlobal("__case_code", code);
        EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(UpdateRunner(), 0.0f));
        return Global("__case_error");
    }

    void RenderScriptTest::PostToRender(const char* message_name, const void* descriptor, const void* payload,
                                        uint32_t size)
    {
        qvMessage::URL sender, receiver;
        qvMessage::ResetURL(&sender);
        qvMessage::ResetURL(&receiver);
        // Only the socket is filled in; the rest of the address stays as reset.
        receiver.m_Socket = m_Context->m_Socket;
        ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::Post(&sender, &receiver, qvHashString64(message_name), 0,
                                                        (uintptr_t)descriptor, payload, size, 0));
    }
}
