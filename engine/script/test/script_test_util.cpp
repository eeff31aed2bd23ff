/*
 * Supplies the fixture and fake script instances for the script tests. SetUp builds a fresh
 * context and registers the instance types, which must happen before an instance is pushed, since
 * pushing looks up the metatable by name. Run and Eval then execute Lua source in that context,
 * and TearDown checks the stack and destroys it.
 */
#include "script_test_util.h"

#include <qvsdk/qvlib/hash.h>

namespace scripttest
{
    std::vector<std::string> TextsOf(const qvTest::LogCapture& log, qvLog::Severity severity)
    {
        std::vector<std::string> texts;
        for (const qvTest::LogLine& line : log.Lines())
            if (line.m_Severity == severity)
                texts.push_back(line.m_Message);
        return texts;
    }

    static TestInstance* CheckTestInstance(lua_State* L)
    {
        // Raises a Lua error if argument 1 is not a TestInstance, so the metamethods below can use
        // the result without a null check.
        return (TestInstance*)luaL_checkudata(L, 1, "TestInstance");
    }

    static int GetContextTableRef(lua_State* L)
    {
        lua_pushnumber(L, CheckTestInstance(L)->m_ContextTableRef);
        return 1;
    }

    static int IsValid(lua_State* L)
    {
        lua_pushboolean(L, CheckTestInstance(L)->m_Valid);
        return 1;
    }

    static int GetUserData(lua_State* L)
    {
        lua_pushlightuserdata(L, CheckTestInstance(L)->m_UserData);
        return 1;
    }

    static int GetURL(lua_State* L)
    {
        // With m_ShortURL set, the caller gets an 8-byte userdata with unset contents in place of
        // a full URL.
        if (CheckTestInstance(L)->m_ShortURL)
        {
            lua_newuserdata(L, 8);
            return 1;
        }
        qvMessage::URL* url = (qvMessage::URL*)lua_newuserdata(L, sizeof(qvMessage::URL));
        *url = CheckTestInstance(L)->m_URL;
        return 1;
    }

    static int ResolvePath(lua_State* L)
    {
        CheckTestInstance(L);
        std::string path = std::string(RESOLVE_PREFIX) + luaL_checkstring(L, 2);
        // The prefix makes the result differ from a plain hash of the path, so a test can tell
        // that this metamethod was used.
        qvScript::PushHash(L, qvHashString64(path.c_str()));
        return 1;
    }

    uint32_t RegisterTestInstanceTypes(lua_State* L)
    {
        static const luaL_Reg meta[] = {
            {"__get_instance_context_table_ref", GetContextTableRef},
            {"__is_valid", IsValid},
            {"__get_user_data", GetUserData},
            {"__get_url", GetURL},
            {"__resolve_path", ResolvePath},
            {0, 0},
        };
        uint32_t type = qvScript::RegisterUserType(L, "TestInstance", 0, meta);
        // BareInstance gets no metamethods from here, and its type is not returned.
        qvScript::RegisterUserType(L, "BareInstance", 0, 0);
        return type;
    }

    TestInstance* PushTestInstance(lua_State* L)
    {
        TestInstance* instance = (TestInstance*)lua_newuserdata(L, sizeof(TestInstance));
        memset(instance, 0, sizeof(*instance));
        instance->m_Valid = true;
        lua_newtable(L);
        // luaL_ref pops the new table, which leaves the userdata on top for lua_setmetatable. The
        // registry keeps the table alive until ReleaseTestInstance.
        instance->m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
        luaL_getmetatable(L, "TestInstance");
        lua_setmetatable(L, -2);
        // Lua owns this memory, so the pointer is valid only while the userdata is reachable.
        return instance;
    }

    void PushBareInstance(lua_State* L)
    {
        lua_newuserdata(L, 8);
        luaL_getmetatable(L, "BareInstance");
        lua_setmetatable(L, -2);
    }

    void ReleaseTestInstance(lua_State* L, TestInstance* instance)
    {
        luaL_unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableRef);
        // luaL_unref ignores LUA_NOREF, so releasing the same instance twice does no harm.
        instance->m_ContextTableRef = LUA_NOREF;
    }

    void ScriptTest::SetUp()
    {
        qvLib::SetDebugMode(false);
        m_Log.Clear();
        m_Context = qvScript::NewContext(0, 0, true);
        qvScript::Initialize(m_Context);
        L = qvScript::GetLuaState(m_Context);
        m_InstanceType = RegisterTestInstanceTypes(L);
    }

    void ScriptTest::TearDown()
    {
        // Fails a test that leaves values on the stack; Run and Eval pop their own.
        EXPECT_EQ(0, lua_gettop(L));
        qvScript::Finalize(m_Context);
        qvScript::DeleteContext(m_Context);
        qvLib::SetDebugMode(true);
    }

    bool ScriptTest::Run(const char* code)
    {
        if (luaL_loadbuffer(L, code, strlen(code), "=test") != 0)
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return false;
        }
        // A compile error is reported as a test failure above, but a runtime error only makes this
        // return false, so tests can provoke one.
        return qvScript::PCall(L, 0, 0) == 0;
    }

    std::string ScriptTest::Eval(const char* code)
    {
        if (luaL_loadbuffer(L, code, strlen(code), "=test") != 0)
        {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return "";
        }
        if (qvScript::PCall(L, 0, 1) != 0)
            return "";
        // lua_isstring also accepts numbers, so "return 1 + 2" gives "3", while nil, booleans and
        // tables give an empty string, as errors do. The text is copied before the pop because Lua
        // may free it afterwards.
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return result;
    }
}
