/*
 * Follows a script context from creation to deletion: what initialising puts into its Lua state,
 * how globals and context values are stored and read back, and what finalising gives up. The
 * fixture tests use a ready context, while the plain ones build their own to control the order
 * NewContext, Initialize, Finalize, DeleteContext. The count of Lua references is read without
 * naming a context, so the tests that assert on it clear it before they make theirs.
 */
#include "script_test_util.h"

#include <fstream>

#include <qvsdk/qvlib/hash.h>
#include <qvlib/configfile.h>

#include "script/proto/lua_source_qdf.h"

using namespace scripttest;

TEST_F(ScriptTest, initialize_installs_libraries_and_globals)
{
    EXPECT_EQ(m_Context, qvScript::GetScriptContext(L));
    EXPECT_EQ(L, qvScript::GetMainThread(L));

    // The context is stored under two keys: its name, and the 32-bit hash of those 16 characters
    // as an integer. The cast to int makes hashes from 2^31 up negative keys, so both sides must
    // use the same cast.
    lua_getglobal(L, "__script_context");
    EXPECT_EQ((void*)m_Context, lua_touserdata(L, -1));
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_GLOBALSINDEX, (int)qvHashBuffer32("__script_context", 16));
    EXPECT_EQ((void*)m_Context, lua_touserdata(L, -1));
    lua_pop(L, 1);

    // The global holds the address of the seed, not its value; the ASSERT stops the test before a
    // missing global is dereferenced.
    lua_getglobal(L, "__random_seed");
    ASSERT_TRUE(lua_islightuserdata(L, -1));
    EXPECT_EQ(2531011u, *(uint32_t*)lua_touserdata(L, -1));
    lua_pop(L, 1);

    // A failing assert raises, Eval then answers "" and the comparison fails. The -7 case tells
    // fmod, which keeps the dividend's sign (-1), from the % operator (2).
    EXPECT_EQ("ok", Eval("assert(math.mod(7, 3) == math.fmod(7, 3) and math.mod(-7, 3) == math.fmod(-7, 3))\n"
                         "assert(#package.loaders == 1 and package.loaders[2] == nil)\n"
                         "assert(type(socket) == 'table' and type(socket.gettime) == 'function' and socket.tcp)\n"
                         "assert(bit.band(12, 10) == 8 and jit.version and string and table and io and os and debug)\n"
                         "assert(type(hash) == 'function' and type(hash_to_hex) == 'function' and type(hashmd5) == 'function')\n"
                         "assert(type(print) == 'function' and type(pprint) == 'function')\n"
                         "return 'ok'"));
}

// LuaSocket's core is linked statically against LuaJIT's 5.1 API: no other Lua runtime may come
// into the process with it.
TEST(ScriptContext, luajit_is_the_only_lua_runtime_loaded)
{
    // Each mapped library shows up here by its path. "libluajit-5.1" does not contain "liblua5.",
    // and the flag checked at the end keeps an unreadable file from passing.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool luajit = false;
    while (std::getline(maps, line))
    {
        EXPECT_EQ(std::string::npos, line.find("liblua5.")) << line;
        luajit = luajit || line.find("libluajit-5.1") != std::string::npos;
    }
    EXPECT_TRUE(luajit);
}

TEST(ScriptContext, accessors_of_a_null_context_answer_null)
{
    EXPECT_EQ(nullptr, qvScript::GetLuaState(0));
    EXPECT_EQ(nullptr, qvScript::GetConfigFile(0));
}

TEST(ScriptContext, config_file_is_kept_for_extensions)
{
    const char text[] = "[script]\nshared_state = 1\n";
    qvConfigFile::HConfig config = 0;
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(text, sizeof(text) - 1, 0, 0, &config));
    qvScript::HContext context = qvScript::NewContext(config, 0, false);
    EXPECT_EQ(config, qvScript::GetConfigFile(context));
    qvScript::Initialize(context);
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    // The context answers the very handle it was given, so the config is deleted only after the
    // context.
    qvConfigFile::Delete(config);
}

// The engine makes one shared context or one per kind of script; separate contexts share
// nothing, so a module added to two of them runs in each.
TEST(ScriptContext, separate_contexts_share_no_state)
{
    // The global counts the runs of the chunk within one Lua state.
    static const char code[] = "counter = (counter or 0) + 1\nreturn {runs = counter}";
    qvScriptQDF::LuaSource source = {};
    source.m_Script.m_Data = (uint8_t*)code;
    source.m_Script.m_Count = sizeof(code) - 1;
    source.m_Filename = "/shared/counter.luac";

    // The third context gets no module, so its require must fail.
    qvScript::HContext contexts[3];
    for (qvScript::HContext& context : contexts)
    {
        context = qvScript::NewContext(0, 0, false);
        qvScript::Initialize(context);
    }
    for (int i = 0; i < 2; ++i)
        qvScript::AddModule(contexts[i], &source, "shared.counter", 0, qvHashString64("/shared/counter.luac"));

    for (int i = 0; i < 3; ++i)
    {
        lua_State* L = qvScript::GetLuaState(contexts[i]);
        // "1 1" means the chunk ran once and sees only its own counter; with common globals a
        // second run would give 2. Where require fails, both parts read "false nil".
        const char* probe = "local ok, m = pcall(require, 'shared.counter')\n"
                            "return tostring(ok and m.runs) .. ' ' .. tostring(counter)";
        ASSERT_EQ(0, luaL_loadstring(L, probe));
        ASSERT_EQ(0, qvScript::PCall(L, 0, 1));
        EXPECT_STREQ(i < 2 ? "1 1" : "false nil", lua_tostring(L, -1)) << "context " << i;
        lua_pop(L, 1);
    }
    for (qvScript::HContext context : contexts)
    {
        qvScript::Finalize(context);
        qvScript::DeleteContext(context);
    }
}

TEST_F(ScriptTest, globals_by_name_and_by_id)
{
    // SetGlobal pops the value and returns the hash of the name, which GetGlobal takes in its
    // place.
    lua_pushstring(L, "value");
    uint32_t id = qvScript::SetGlobal(L, "my_global");
    EXPECT_EQ(qvHashBuffer32("my_global", 9), id);
    EXPECT_EQ(0, lua_gettop(L));
    qvScript::GetGlobal(L, id);
    EXPECT_STREQ("value", lua_tostring(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ("value", Eval("return my_global"));
}

TEST_F(ScriptTest, context_values_live_in_the_context_table)
{
    lua_pushstring(L, "key");
    lua_pushnumber(L, 42);
    qvScript::SetContextValue(m_Context);
    EXPECT_EQ(0, lua_gettop(L));

    lua_pushstring(L, "key");
    qvScript::GetContextValue(m_Context);
    EXPECT_EQ(42, lua_tointeger(L, -1));
    // Each get replaces the key with its value, so two values are left to pop.
    lua_pushstring(L, "missing");
    qvScript::GetContextValue(m_Context);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
}

TEST(ScriptContext, context_value_after_finalize_is_nil_and_no_reference_is_left)
{
    qvScript::ClearLuaRefCount();
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    int after_initialize = qvScript::GetLuaRefCount();
    // The context table and the native-extension bridge.
    EXPECT_EQ(2, after_initialize);
    qvScript::Finalize(context);
    EXPECT_EQ(0, qvScript::GetLuaRefCount());

    // The Lua state outlives Finalize and goes with DeleteContext, so a late read must still take
    // the key and push nil.
    lua_State* L = qvScript::GetLuaState(context);
    lua_pushstring(L, "key");
    qvScript::GetContextValue(context);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    qvScript::DeleteContext(context);
}

TEST(ScriptContext, finalize_without_initialize_releases_nothing)
{
    qvLib::SetDebugMode(false);
    qvTest::LogCapture log;
    qvScript::ClearLuaRefCount();
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    // Releasing references never taken would bring the count below zero and log an error.
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    EXPECT_EQ(0, qvScript::GetLuaRefCount());
    EXPECT_TRUE(log.Lines().empty());
    qvLib::SetDebugMode(true);
}
