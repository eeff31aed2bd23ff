#ifndef GUI_LUA_TEST_UTIL_H
#define GUI_LUA_TEST_UTIL_H

// What the gui module's suites share: real gui scripts on the fixture's scene, run through the
// scene's callbacks, and a way to run code as some other kind of instance.
//
// Run(body) runs body as a function of init and answers what it returned, as text ("a, b"), or
// "error: <message>" when it raised an error that carries the script's position, or
// "unpositioned: <message>" when the position is missing (never right).

#include <string.h>

#include <string>

#include "script/proto/lua_source_qdf.h"

#include <gui/gui_script.h>

#include "gui_test_util.h"

namespace gui_test
{
    static const char* const SCRIPT_NAME = "/gui/test.gui_script";

    // Defined in every script the suites load, ahead of the test's own code.
    static const char* const OUTCOME_LUA =
        "local function __outcome(ok, ...) "
        "  if ok then "
        "    local parts = {} "
        "    for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end "
        "    return table.concat(parts, ', ') "
        "  end "
        "  local message = tostring((...)) "
        "  local stripped = string.match(message, '^/gui/test%.gui_script:%d+: (.*)$') "
        "  return stripped and ('error: ' .. stripped) or ('unpositioned: ' .. message) "
        "end "
        "function __run(f, ...) return __outcome(pcall(f, ...)) end ";

    // The values the scene keeps for scripts in its instance context table (the reference free
    // list's links, numbers, aside).
    inline int CountContextEntries(lua_State* L, qvGui::HScene scene)
    {
        int count = 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            count += lua_type(L, -1) != LUA_TNUMBER ? 1 : 0;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return count;
    }

    // One row of a table: code run as init, and its outcome as Run gives it.
    struct LuaCase
    {
        const char* m_Code;
        const char* m_Expected;
    };

    class LuaTest : public GuiTest
    {
    public:
        void SetUp() override
        {
            GuiTest::SetUp();
            m_Script = NewScript(m_Scene);
        }

        void TearDown() override
        {
            for (qvGui::HScript script : m_Scripts)
                qvGui::DeleteScript(script);
            GuiTest::TearDown();
        }

        // A script set on the scene, deleted with the fixture.
        qvGui::HScript NewScript(qvGui::HScene scene)
        {
            qvGui::HScript script = qvGui::NewScript(m_Context);
            qvGui::SetSceneScript(scene, script);
            m_Scripts.push_back(script);
            return script;
        }

        // Loads the code, with __run defined, as the script's chunk.
        qvGui::Result Load(qvGui::HScript script, const std::string& code)
        {
            std::string text = std::string(OUTCOME_LUA) + code;
            qvScriptQDF::LuaSource source;
            memset(&source, 0, sizeof(source));
            source.m_Filename = SCRIPT_NAME;
            source.m_Script.m_Data = (uint8_t*)text.data();
            source.m_Script.m_Count = (uint32_t)text.size();
            return qvGui::SetScript(script, &source);
        }

        qvGui::Result Load(const std::string& code) { return Load(m_Script, code); }

        // Runs body in the scene's init and answers its outcome.
        std::string Run(qvGui::HScene scene, qvGui::HScript script, const std::string& body)
        {
            EXPECT_EQ(qvGui::RESULT_OK,
                      Load(script, "function init(self) __result = __run(function(self) " + body + "\nend, self) end"));
            EXPECT_EQ(qvGui::RESULT_OK, qvGui::InitScene(scene));
            return Global("__result");
        }

        std::string Run(const std::string& body) { return Run(m_Scene, m_Script, body); }

        // Each row run with prefix in front of its code.
        void RunCases(qvGui::HScene scene, qvGui::HScript script, const std::string& prefix, const LuaCase* cases,
                      size_t count)
        {
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(cases[i].m_Expected, Run(scene, script, prefix + cases[i].m_Code)) << cases[i].m_Code;
        }

        template <size_t N>
        void RunCases(const LuaCase (&cases)[N], const std::string& prefix = "")
        {
            RunCases(m_Scene, m_Script, prefix, cases, N);
        }

        // Runs body with the value under the registry reference as the current instance (LUA_NOREF:
        // none), the way a game-object script or any other instance would call.
        std::string RunAs(int instance_reference, const std::string& body)
        {
            std::string text = std::string(OUTCOME_LUA) + "return __run(function() " + body + "\nend)";
            EXPECT_EQ(0, luaL_loadbuffer(L, text.data(), text.size(), "=/gui/test.gui_script"));
            qvScript::GetInstance(L);
            if (instance_reference == LUA_NOREF)
                lua_pushnil(L);
            else
                lua_rawgeti(L, LUA_REGISTRYINDEX, instance_reference);
            qvScript::SetInstance(L);
            lua_insert(L, -2);
            EXPECT_EQ(0, lua_pcall(L, 0, 1, 0));
            std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
            lua_pop(L, 1);
            qvScript::SetInstance(L);
            return result;
        }

        // A global of the Lua state as text.
        std::string Global(const char* name)
        {
            lua_getglobal(L, name);
            std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_isnil(L, -1) ? "nil" : "<value>";
            lua_pop(L, 1);
            return value;
        }

        // A box node with an id, made from C++.
        qvGui::HNode NewBox(qvGui::HScene scene, const char* id, float x = 0.0f, float y = 0.0f)
        {
            qvGui::HNode node = GuiTest::NewBox(scene, x, y);
            qvGui::SetNodeId(scene, node, id);
            return node;
        }

        qvGui::HNode NewBox(const char* id, float x = 0.0f, float y = 0.0f) { return NewBox(m_Scene, id, x, y); }

        int ContextEntries(qvGui::HScene scene) { return CountContextEntries(L, scene); }

        const qvVMath::Vector4& Property(qvGui::HNode node, qvGui::Property property)
        {
            return qvGui::GetNode(m_Scene, node)->m_Properties[property];
        }

        qvGui::HScript m_Script;
        std::vector<qvGui::HScript> m_Scripts;
    };
}

#endif
