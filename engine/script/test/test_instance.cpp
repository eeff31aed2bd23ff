/*
 * Checks how the runtime finds the current script instance and what it builds on it: the
 * instance's context table and references, callbacks that remember their instance, typed userdata,
 * native protocols and runs of functions over several instances. InstanceTest creates one instance
 * but leaves it out of use until a test calls MakeCurrent, so the answers without an instance can
 * be checked first. Tests compare the stack top and the reference count around calls, since
 * leaving either off balance would upset later ones. Raised errors are caught with pcall in Lua or
 * read from the captured log.
 */
#include "script_test_util.h"

#include <stdio.h>

#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <script/script_msg.h>

#include "../src/script_private.h"

using namespace scripttest;

namespace
{
    // Owns one instance for the length of a test. It is not current after SetUp.
    class InstanceTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            m_Instance = PushTestInstance(L);
            // luaL_ref pops the userdata and keeps it from being collected. It is called directly,
            // so the runtime's own count of references does not change.
            m_InstanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        void TearDown() override
        {
            // The order matters: the instance stops being current first, then its context table is
            // released while the userdata is still held, and only then may the collector have it.
            // The base fixture comes last because these calls still use L.
            lua_pushnil(L);
            qvScript::SetInstance(L);
            ReleaseTestInstance(L, m_Instance);
            luaL_unref(L, LUA_REGISTRYINDEX, m_InstanceRef);
            ScriptTest::TearDown();
        }
        void MakeCurrent()
        {
            // SetInstance pops what is pushed here, so the stack ends as it began.
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_InstanceRef);
            qvScript::SetInstance(L);
        }
        // Points into the userdata's own memory, so it is good only while m_InstanceRef holds the
        // userdata.
        TestInstance* m_Instance;
        int m_InstanceRef;
    };
}

TEST_F(InstanceTest, current_instance_answers_the_protocol)
{
    // With no current instance the accessors answer nil, false and null; they do not raise.
    qvScript::GetInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_FALSE(qvScript::IsInstanceValid(L));
    EXPECT_EQ(nullptr, qvScript::GetInstancePointer(L));

    // The address is only compared, never read through.
    m_Instance->m_UserData = (void*)0x1234;
    m_Instance->m_URL.m_Path = 77;
    MakeCurrent();
    EXPECT_TRUE(qvScript::IsInstanceValid(L));
    // Validity is asked of the instance at each call, so the change shows at once. The pointer is
    // still answered, so having it does not mean that the instance is valid.
    m_Instance->m_Valid = false;
    EXPECT_FALSE(qvScript::IsInstanceValid(L));
    EXPECT_EQ((void*)m_Instance, qvScript::GetInstancePointer(L));

    uintptr_t user_data = 0;
    EXPECT_TRUE(qvScript::GetUserData(L, &user_data, m_InstanceType));
    EXPECT_EQ((uintptr_t)0x1234, user_data);
    // The user data is handed out only for the matching type hash; one off is refused.
    EXPECT_FALSE(qvScript::GetUserData(L, &user_data, m_InstanceType + 1));

    qvMessage::URL url = {};
    EXPECT_TRUE(qvScript::GetURL(L, &url));
    EXPECT_EQ(77u, url.m_Path);

    m_Instance->m_ShortURL = true;
    // A malformed answer raises a Lua error where a missing one gives false. The call goes through
    // a registered function so that pcall can catch the error; raised straight from the test it
    // would end in Lua's panic handler.
    lua_register(L, "get_url", [](lua_State* L) -> int {
        qvMessage::URL url;
        qvScript::GetURL(L, &url);
        return 0;
    });
    EXPECT_NE(std::string::npos, Eval("local ok, e = pcall(get_url) return e").find("url expected, got userdata"));
    m_Instance->m_ShortURL = false;

    uint64_t path = 0;
    // 5 is the length of "child". The test metatable hashes its prefix and the path together,
    // which gives the hash of "/resolved/child".
    EXPECT_TRUE(qvScript::ResolvePath(L, "child", 5, &path));
    EXPECT_EQ(qvHashString64("/resolved/child"), path);

    qvScript::GetInstanceContextTable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Instance->m_ContextTableRef);
    // Raw equality shows that it is the instance's own table and not a copy.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);

    // An instance without the protocol's fields answers nothing, and nothing is raised.
    PushBareInstance(L);
    qvScript::SetInstance(L);
    EXPECT_FALSE(qvScript::IsInstanceValid(L));
    EXPECT_FALSE(qvScript::GetURL(L, &url));
    EXPECT_FALSE(qvScript::ResolvePath(L, "child", 5, &path));
    EXPECT_FALSE(qvScript::GetUserData(L, &user_data, m_InstanceType));
    qvScript::GetInstanceContextTable(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(InstanceTest, references_in_the_instance_table_need_a_current_instance)
{
    // Without an instance the value is still popped and LUA_NOREF comes back, so callers have no
    // stack to tidy on failure. Setting a context value likewise takes both key and value before
    // it answers false.
    lua_pushstring(L, "lost");
    EXPECT_EQ(LUA_NOREF, qvScript::RefInInstance(L));
    EXPECT_EQ(0, lua_gettop(L));
    lua_pushstring(L, "k");
    lua_pushstring(L, "v");
    EXPECT_FALSE(qvScript::SetInstanceContextValue(L));
    EXPECT_EQ(0, lua_gettop(L));

    MakeCurrent();
    int counter = qvScript::GetLuaRefCount();
    lua_pushstring(L, "kept");
    int reference = qvScript::RefInInstance(L);
    EXPECT_NE(LUA_NOREF, reference);
    // These references live in the instance's table and not in the registry, so the global count
    // stays put.
    EXPECT_EQ(counter, qvScript::GetLuaRefCount());
    qvScript::ResolveInInstance(L, reference);
    EXPECT_STREQ("kept", lua_tostring(L, -1));
    lua_pop(L, 1);
    qvScript::UnrefInInstance(L, reference);
    qvScript::ResolveInInstance(L, reference);
    // lua_isstring accepts numbers too, so the freed slot may hold neither a string nor a number.
    EXPECT_FALSE(lua_isstring(L, -1));
    lua_pop(L, 1);

    lua_pushstring(L, "k");
    lua_pushstring(L, "v");
    EXPECT_TRUE(qvScript::SetInstanceContextValue(L));
    lua_pushstring(L, "k");
    // The key on top is replaced by its value, which leaves one item to pop.
    qvScript::GetInstanceContextValue(L);
    EXPECT_STREQ("v", lua_tostring(L, -1));
    lua_pop(L, 1);
}

TEST_F(ScriptTest, registry_references_are_counted_and_unbalanced_releases_logged)
{
    // The context already holds references of its own. Their number is kept so that the count can
    // be rebuilt at the end.
    int held = qvScript::GetLuaRefCount();
    qvScript::ClearLuaRefCount();
    lua_pushstring(L, "x");
    int reference = qvScript::Ref(L, LUA_REGISTRYINDEX);
    EXPECT_EQ(1, qvScript::GetLuaRefCount());
    // Releasing LUA_NOREF is a no-op and must not count down.
    qvScript::Unref(L, LUA_REGISTRYINDEX, LUA_NOREF);
    EXPECT_EQ(1, qvScript::GetLuaRefCount());
    qvScript::Unref(L, LUA_REGISTRYINDEX, reference);
    EXPECT_EQ(0, qvScript::GetLuaRefCount());
    EXPECT_TRUE(Texts(qvLog::LOG_SEVERITY_ERROR).empty());

    lua_pushstring(L, "y");
    // luaL_ref bypasses the counter, so the Unref that follows takes it from 0 to -1, the state
    // that a double release would leave.
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
    qvScript::Unref(L, LUA_REGISTRYINDEX, reference);
    EXPECT_EQ(-1, qvScript::GetLuaRefCount());
    EXPECT_EQ(std::vector<std::string>{"Unbalanced number of Lua refs - possibly double calls to qvScript::Unref"},
              Texts(qvLog::LOG_SEVERITY_ERROR));

    // Back to what the context holds, so that its finalisation balances (a reference to nil
    // stores nothing).
    qvScript::ClearLuaRefCount();
    for (int i = 0; i < held; ++i)
    {
        lua_pushnil(L);
        qvScript::Ref(L, LUA_REGISTRYINDEX);
    }
}

// A type check knows a registered type by its metatable's address alone; every type a thread's
// contexts register stays known, however many there are and wherever their tables lie.
TEST_F(ScriptTest, every_registered_type_stays_known_by_its_metatable)
{
    // Only the terminating entry: the types need a metatable, not methods.
    const luaL_Reg none[] = {{0, 0}};
    std::vector<std::pair<const void*, uint32_t>> types;
    for (int i = 0; i < 100; ++i)
    {
        char name[32];
        snprintf(name, sizeof(name), "many_type_%d", i);
        uint32_t type = qvScript::RegisterUserType(L, name, none, none);
        luaL_getmetatable(L, name);
        // The address stays good after the pop because the registry keeps the metatable under its
        // name.
        types.push_back({lua_topointer(L, -1), type});
        lua_pop(L, 1);
    }
    // These types are already registered by the context; their type is the 32-bit hash of the
    // name, as for the ones made above.
    for (const char* name : {"hash", "url", "vector3", "vector4", "quat", "matrix4"})
    {
        luaL_getmetatable(L, name);
        ASSERT_TRUE(lua_istable(L, -1)) << name;
        types.push_back({lua_topointer(L, -1), qvHashString32(name)});
        lua_pop(L, 1);
    }
    // The lookups start only once everything is registered, so an early entry lost while the later
    // ones were added would show here.
    for (size_t i = 0; i < types.size(); ++i)
    {
        const qvScript::KnownMetatable* known = qvScript::FindKnownMetatable(types[i].first);
        ASSERT_NE(known, nullptr) << i;
        EXPECT_EQ(known->m_Type, types[i].second) << i;
    }
    EXPECT_EQ(0, lua_gettop(L));
}

namespace
{
    int MethodAnswer(lua_State* L)
    {
        lua_pushstring(L, "method");
        return 1;
    }
    int MetaToString(lua_State* L)
    {
        lua_pushstring(L, "a widget");
        return 1;
    }
    const luaL_Reg WIDGET_METHODS[] = {{"answer", MethodAnswer}, {0, 0}};
    const luaL_Reg WIDGET_META[] = {{"__tostring", MetaToString}, {0, 0}};

    // The type must be registered first: luaL_getmetatable pushes nil for an unknown name, and the
    // userdata would be left without a metatable. The 16 bytes are never read, so they stay unset.
    void* PushWidget(lua_State* L)
    {
        void* widget = lua_newuserdata(L, 16);
        luaL_getmetatable(L, "widget");
        lua_setmetatable(L, -2);
        return widget;
    }

    // A text given by the caller becomes the whole error message, with no argument number in
    // front.
    int CheckWidgetWithText(lua_State* L)
    {
        qvScript::CheckUserType(L, 1, qvHashString32("widget"), "not a widget at all");
        return 0;
    }
    // With no text the message is built from the argument number, the type's name and the type
    // that was passed.
    int CheckWidget(lua_State* L)
    {
        qvScript::CheckUserType(L, 1, qvHashString32("widget"), 0);
        return 0;
    }
}

TEST_F(ScriptTest, user_types_are_told_apart_by_their_type_hash)
{
    // The reverse table turns the type hash back into "widget" for the error text, so it is on
    // before the type is registered.
    qvHashEnableReverseHash(true);
    uint32_t type = qvScript::RegisterUserType(L, "widget", WIDGET_METHODS, WIDGET_META);
    EXPECT_EQ(qvHashString32("widget"), type);
    luaL_getmetatable(L, "widget");
    lua_getglobal(L, "widget");
    const void* metatable = lua_topointer(L, -2);
    const void* methods = lua_topointer(L, -1);
    lua_pop(L, 2);
    // Registering the same name again must keep both tables. Userdata made earlier carry the old
    // metatable and would no longer be recognised if a new one took its place.
    EXPECT_EQ(type, qvScript::RegisterUserType(L, "widget", WIDGET_METHODS, WIDGET_META));
    luaL_getmetatable(L, "widget");
    lua_getglobal(L, "widget");
    EXPECT_EQ(metatable, lua_topointer(L, -2));
    EXPECT_EQ(methods, lua_topointer(L, -1));
    lua_pop(L, 2);
    EXPECT_EQ(0, lua_gettop(L));

    void* widget = PushWidget(L);
    EXPECT_EQ(type, qvScript::GetUserType(L, -1));
    EXPECT_EQ(widget, qvScript::ToUserType(L, -1, type));
    EXPECT_EQ(nullptr, qvScript::ToUserType(L, -1, m_InstanceType));
    // The global also keeps the widget alive, as its raw address is used again below.
    lua_setglobal(L, "w");
    EXPECT_EQ("method a widget", Eval("return getmetatable(w).answer() .. ' ' .. tostring(w)"));
    // Lua code that asks for the metatable gets the table that the global names, which is how
    // answer() was reached above.
    EXPECT_EQ("true", Eval("return tostring(getmetatable(w) == widget)"));

    // Four values that have no type: a table, a string, a light userdata and a full userdata
    // without a metatable. The light one carries the widget's own address, so an address alone
    // must not make a value a widget.
    lua_newtable(L);
    lua_pushstring(L, "text");
    lua_pushlightuserdata(L, widget);
    lua_newuserdata(L, 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(0u, qvScript::GetUserType(L, i)) << "value " << i;
    lua_pop(L, 4);

    lua_register(L, "check_widget_text", CheckWidgetWithText);
    lua_register(L, "check_widget", CheckWidget);
    EXPECT_EQ("not a widget at all", Eval("local ok, e = pcall(check_widget_text, {}) return e"));
    EXPECT_EQ("bad argument #1 to '?' (widget expected, got table)", Eval("local ok, e = pcall(check_widget, {}) return e"));
    EXPECT_EQ("true", Eval("return tostring(pcall(check_widget, w))"));
    // Without the reverse table the type's name is unknown.
    qvHashEnableReverseHash(false);
    EXPECT_EQ("bad argument #1 to '?' ( expected, got table)", Eval("local ok, e = pcall(check_widget, {}) return e"));
}

namespace
{
    // A plain C function has no other way to report to the test. It is reset before the first
    // invocation.
    int g_CallbackRuns = 0;
    int RecordCallback(lua_State* L)
    {
        ++g_CallbackRuns;
        // self is the instance; the pushed argument follows.
        EXPECT_TRUE(lua_isuserdata(L, 1));
        EXPECT_EQ(42, lua_tointeger(L, 2));
        return 0;
    }
    // InvokeCallback calls this to push the arguments that follow self; the second parameter is
    // the pointer given to InvokeCallback, 0 here.
    void PushFortyTwo(lua_State* L, void*)
    {
        lua_pushinteger(L, 42);
    }
}

TEST_F(InstanceTest, callback_runs_with_its_instance_and_restores_the_previous_one)
{
    int held = qvScript::GetLuaRefCount();
    lua_pushcfunction(L, RecordCallback);
    // A callback needs a current instance that has a context table. With none, or with the bare
    // one below, the answer is null, nothing is raised and the function stays on the stack.
    EXPECT_EQ(nullptr, qvScript::CreateCallback(L, -1));
    PushBareInstance(L);
    qvScript::SetInstance(L);
    EXPECT_EQ(nullptr, qvScript::CreateCallback(L, -1));
    EXPECT_EQ(1, lua_gettop(L));

    MakeCurrent();
    qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(nullptr, callback);
    // One counted reference is held for as long as the callback exists.
    EXPECT_EQ(held + 1, qvScript::GetLuaRefCount());
    EXPECT_TRUE(qvScript::IsCallbackValid(callback));
    EXPECT_EQ(L, qvScript::GetCallbackLuaState(callback));

    // Another instance is current when the callback runs later; it must come back.
    PushBareInstance(L);
    qvScript::SetInstance(L);
    qvScript::GetInstance(L);
    // The address is enough to recognise the instance later, as being current keeps it alive.
    const void* other = lua_topointer(L, -1);
    lua_pop(L, 1);

    g_CallbackRuns = 0;
    // The callback's own instance is made current for the call and passed as self, then the other
    // one is put back.
    EXPECT_TRUE(qvScript::InvokeCallback(callback, PushFortyTwo, 0));
    EXPECT_EQ(1, g_CallbackRuns);
    qvScript::GetInstance(L);
    EXPECT_EQ(other, lua_topointer(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(0, lua_gettop(L));

    // An instance whose owner is gone: nothing runs, nothing is logged.
    m_Instance->m_Valid = false;
    EXPECT_FALSE(qvScript::InvokeCallback(callback, PushFortyTwo, 0));
    EXPECT_EQ(1, g_CallbackRuns);
    EXPECT_TRUE(m_Log.Lines().empty());
    qvScript::GetInstance(L);
    EXPECT_EQ(other, lua_topointer(L, -1));
    lua_pop(L, 1);

    // Destroying gives back the counted reference. The old handle may still be passed in: it reads
    // as not valid, and invoking or destroying it again does nothing but log a warning.
    qvScript::DestroyCallback(callback);
    EXPECT_EQ(held, qvScript::GetLuaRefCount());
    EXPECT_FALSE(qvScript::IsCallbackValid(callback));
    EXPECT_FALSE(qvScript::InvokeCallback(callback, 0, 0));
    qvScript::DestroyCallback(callback);
    EXPECT_EQ((std::vector<std::string>{"Failed to invoke callback (it was not registered)",
                                        "Failed to unregister callback (it was not registered)"}),
              Texts(qvLog::LOG_SEVERITY_WARNING));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(InstanceTest, callback_that_raises_reports_and_leaves_stack_and_instance)
{
    MakeCurrent();
    const char code[] = "return function(self) error('callback failed') end";
    // A chunk name that starts with "=" is used as it stands, hence "cb:1:" in the traceback.
    // Calling the chunk yields the function to register.
    ASSERT_EQ(0, luaL_loadbuffer(L, code, sizeof(code) - 1, "=cb"));
    lua_call(L, 0, 1);
    qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(nullptr, callback);
    // No instance is current when the callback fails, so nil is what must be restored.
    lua_pushnil(L);
    qvScript::SetInstance(L);

    EXPECT_FALSE(qvScript::InvokeCallback(callback, 0, 0));
    // Neither the error text nor the traceback may be left on the stack.
    EXPECT_EQ(0, lua_gettop(L));
    qvScript::GetInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(1u, errors.size());
    // error is a C function and has no line, which Lua's debug information gives as -1.
    EXPECT_EQ("cb:1: callback failed\nstack traceback:\n  [C]:-1: in function error\n  cb:1: in function <cb:1>\n", errors[0]);
    qvScript::DestroyCallback(callback);
}

TEST_F(InstanceTest, create_callback_of_a_non_function_raises_the_type_error)
{
    // An instance is current here, so the bad argument is all that is wrong, and that raises where
    // a missing instance gives null.
    MakeCurrent();
    lua_register(L, "make_callback", [](lua_State* L) -> int {
        qvScript::CreateCallback(L, 1);
        return 0;
    });
    EXPECT_EQ("bad argument #1 to '?' (function expected, got number)",
              Eval("local ok, e = pcall(make_callback, 5) return e"));
}

TEST_F(ScriptTest, table_values_with_defaults_and_logged_mismatches)
{
    ASSERT_EQ(0, luaL_loadstring(L, "return {n = 5, s = 'text', wrong = {}}"));
    lua_call(L, 0, 1);
    EXPECT_EQ(5, qvScript::GetTableIntValue(L, 1, "n", -1));
    // A missing key gives the default silently. A value of the wrong type gives it too, but logs
    // an error, so the list below has two entries for three defaults.
    EXPECT_EQ(-1, qvScript::GetTableIntValue(L, 1, "missing", -1));
    EXPECT_EQ(-1, qvScript::GetTableIntValue(L, 1, "s", -1));
    EXPECT_STREQ("text", qvScript::GetTableStringValue(L, 1, "s", "d"));
    EXPECT_STREQ("d", qvScript::GetTableStringValue(L, 1, "wrong", "d"));
    EXPECT_EQ(1, lua_gettop(L));
    lua_pop(L, 1);
    EXPECT_EQ((std::vector<std::string>{"Lua conversion expected table key 's' to be a number but got string",
                                        "Lua conversion expected table key 'wrong' to be a string but got table"}),
              Texts(qvLog::LOG_SEVERITY_ERROR));
}

TEST_F(ScriptTest, function_info_names_source_and_line)
{
    const char code[] = "\n\nfunction named() end\nreturn named";
    ASSERT_EQ(0, luaL_loadbuffer(L, code, sizeof(code) - 1, "@/main/file.script"));
    lua_call(L, 0, 1);
    qvScript::LuaFunctionInfo info;
    ASSERT_TRUE(qvScript::GetLuaFunctionInfo(L, -1, &info));
    EXPECT_STREQ("/main/file.script", info.m_FileName);
    EXPECT_EQ(3, info.m_LineNumber);
    EXPECT_EQ(1, lua_gettop(L));
    lua_pop(L, 1);
}

namespace
{
    // The guard's number is the net change of the stack that the function promises. The error
    // leaves through the guard's own macro with its message formatted.
    int RaiseThroughGuard(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        return QV_LUA_ERROR("guarded failure %u", 42u);
    }
    // Promises to remove one value but removes none. With one value on the stack the check at the
    // end of the scope fails (expected 0, actual 1); with an empty stack the promise itself is
    // impossible and fails on entry.
    int PopNothing(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, -1);
        return 0;
    }
    // The runtime's inline guard must fail with the same texts.
    int PopNothingInline(lua_State* L)
    {
        QV_LUA_INLINE_STACK_CHECK(L, -1);
        return 0;
    }
}

// A strict-mode script guards its globals with a metatable; the current instance is still set and
// read with ordinary table operations, so the metatable sees what it would see from Lua.
TEST_F(InstanceTest, current_instance_goes_through_a_metatable_on_the_globals)
{
    // The counters are set before the metatable, so updating them touches present keys and does
    // not count itself. __index and __newindex run only for absent keys.
    ASSERT_TRUE(Run("reads, writes = 0, 0\n"
                    "setmetatable(_G, {__index = function(t, k) reads = reads + 1 end,\n"
                    "                  __newindex = function(t, k, v) writes = writes + 1 rawset(t, k, v) end})"));
    qvScript::GetInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // One read of an absent key was counted. The probe adds nothing, since _G and rawget are
    // present.
    EXPECT_EQ("1 0", Eval("return rawget(_G, 'reads') .. ' ' .. rawget(_G, 'writes')"));

    // The first write finds no key and goes through __newindex, whose rawset stores the instance;
    // the read after it finds the key.
    MakeCurrent();
    qvScript::GetInstance(L);
    EXPECT_EQ((void*)m_Instance, lua_touserdata(L, -1));
    lua_pop(L, 1);
    // Present keys are written and read without the metatable.
    MakeCurrent();
    EXPECT_EQ("1 1", Eval("return rawget(_G, 'reads') .. ' ' .. rawget(_G, 'writes')"));

    // The key is still present when nil is assigned, so the write is not counted; the read that
    // follows finds it absent and is.
    lua_pushnil(L);
    qvScript::SetInstance(L);
    qvScript::GetInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ("2 1", Eval("return rawget(_G, 'reads') .. ' ' .. rawget(_G, 'writes')"));
    // Takes the hook off before TearDown sets the current instance again.
    ASSERT_TRUE(Run("setmetatable(_G, nil)"));
}

TEST_F(ScriptTest, guard_error_carries_the_position_of_the_lua_caller)
{
    lua_register(L, "raise", RaiseThroughGuard);
    EXPECT_EQ("test:2: guarded failure 42", Eval("local ok, e = pcall(function()\nraise()\nend)\nreturn e"));
}

TEST(ScriptStackCheckDeathTest, unbalanced_stack_is_logged_and_asserted)
{
    // In this style each death statement runs in a fresh process that replays the test up to it,
    // so the failing guard never stops this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The guards work on a bare Lua state, without a script context.
    lua_State* L = luaL_newstate();
    for (lua_CFunction pop_nothing : {PopNothing, PopNothingInline})
    {
        lua_pushnil(L);
        EXPECT_DEATH(pop_nothing(L), "LuaStackCheck: Unbalanced Lua stack, expected \\(0\\), actual \\(1\\)(.|\n)*"
                                     "Assertion failed: expected == actual");
        // The call above ran in the child process, so the nil is still on this stack and must go
        // before the empty case.
        lua_settop(L, 0);
        EXPECT_DEATH(pop_nothing(L), "LuaStackCheck: m_Diff >= -m_Top == false \\(m_Diff: -1, m_Top: 0\\)(.|\n)*"
                                     "Assertion failed: m_Diff >= -m_Top");
    }
    lua_close(L);
}

namespace
{
    // An instance type whose metamethods must not be called: its native protocol answers.
    const qvMessage::URL NATIVE_URL = {11, 0, 22, 33};
    // Turns any use of the metamethods into an error that the test would notice.
    int RaiseFromMetamethod(lua_State* L)
    {
        return luaL_error(L, "metamethod called");
    }
    void NativeGetURL(void*, qvMessage::URL* out_url)
    {
        *out_url = NATIVE_URL;
    }
    // Adding 1 keeps the answer apart from a plain hash of the path, so the result shows who
    // resolved it.
    void NativeResolvePath(void*, const char* path, uint32_t path_size, uint64_t* out_path)
    {
        *out_path = qvHashBuffer64(path, path_size) + 1;
    }
}

TEST_F(InstanceTest, a_native_instance_protocol_answers_instead_of_the_metamethods)
{
    static const luaL_Reg meta[] = {{"__get_url", RaiseFromMetamethod}, {"__resolve_path", RaiseFromMetamethod}, {0, 0}};
    uint32_t type = qvScript::RegisterUserType(L, "NativeInstance", 0, meta, 16);
    // Static, so that the address given to the runtime stays good after the test returns. It is
    // set for a type hash and not for a Lua state.
    static const qvScript::NativeInstanceProtocol native = {NativeGetURL, NativeResolvePath};
    qvScript::SetNativeInstanceProtocol(type, &native);
    // The same 16 bytes that the type was registered with.
    lua_newuserdata(L, 16);
    luaL_getmetatable(L, "NativeInstance");
    lua_setmetatable(L, -2);
    qvScript::SetInstance(L);

    qvMessage::URL url = {};
    EXPECT_TRUE(qvScript::GetURL(L, &url));
    EXPECT_EQ(22u, url.m_Path);
    uint64_t path = 0;
    EXPECT_TRUE(qvScript::ResolvePath(L, "child", 5, &path));
    EXPECT_EQ(qvHashString64("child") + 1, path);
    // URL resolution takes its base and its relative paths from the native protocol too.
    lua_pushnil(L);
    // Nil stands for the instance's own address, so socket 11 and fragment 33 come straight from
    // NATIVE_URL.
    ASSERT_EQ(0, qvScript::ResolveURL(L, -1, &url, 0));
    EXPECT_EQ(11u, url.m_Socket);
    EXPECT_EQ(33u, url.m_Fragment);
    lua_pushstring(L, "child#part");
    // The text is split at "#": the path goes through the native resolver, the fragment is hashed
    // as it is, and the socket, which the text does not name, comes from the base.
    ASSERT_EQ(0, qvScript::ResolveURL(L, -1, &url, 0));
    EXPECT_EQ(11u, url.m_Socket);
    EXPECT_EQ(qvHashString64("child") + 1, url.m_Path);
    EXPECT_EQ(qvHashString64("part"), url.m_Fragment);
    lua_pop(L, 2);
    // Called from Lua with no argument; had a metamethod been used, the chunk would fail and Eval
    // would answer "".
    EXPECT_EQ("true", Eval("return tostring(msg.url().fragment ~= nil)"));

    // An instance of a type without one still answers through its metamethods.
    MakeCurrent();
    m_Instance->m_URL.m_Path = 5;
    EXPECT_TRUE(qvScript::GetURL(L, &url));
    EXPECT_EQ(5u, url.m_Path);
}

TEST_F(InstanceTest, the_instance_of_a_type_is_the_current_one_of_that_type_and_size)
{
    EXPECT_EQ(nullptr, qvScript::GetInstanceOfType(L, m_InstanceType));
    MakeCurrent();
    EXPECT_EQ((void*)m_Instance, qvScript::GetInstanceOfType(L, m_InstanceType));
    EXPECT_EQ(nullptr, qvScript::GetInstanceOfType(L, m_InstanceType + 1));
    // 0 is the type given to values without one, so it must not match either.
    EXPECT_EQ(nullptr, qvScript::GetInstanceOfType(L, 0));
    PushBareInstance(L);
    qvScript::SetInstance(L);
    EXPECT_EQ(nullptr, qvScript::GetInstanceOfType(L, m_InstanceType));
    // The answer follows each change of instance and does not stick to an earlier result.
    MakeCurrent();
    EXPECT_EQ((void*)m_Instance, qvScript::GetInstanceOfType(L, m_InstanceType));

    // A type registered with a size refuses a userdata a script gave its metatable.
    uint32_t sized = qvScript::RegisterUserType(L, "SizedInstance", 0, 0, 24);
    void* real = lua_newuserdata(L, 24);
    luaL_getmetatable(L, "SizedInstance");
    lua_setmetatable(L, -2);
    qvScript::SetInstance(L);
    EXPECT_EQ(real, qvScript::GetInstanceOfType(L, sized));
    lua_register(L, "set_current", [](lua_State* L) -> int {
        // SetInstance pops its value, so a copy is pushed. This lets a chunk make whatever it
        // passes current.
        lua_pushvalue(L, 1);
        qvScript::SetInstance(L);
        return 0;
    });
    // newproxy(false) makes a userdata with no bytes, and the debug library gives it the real
    // metatable. The type alone would match, but using it as 24 bytes would read past its end, so
    // the size is compared too.
    ASSERT_TRUE(Run("local fake = newproxy(false)\n"
                    "debug.setmetatable(fake, debug.getregistry().SizedInstance)\n"
                    "set_current(fake)"));
    EXPECT_EQ(nullptr, qvScript::GetInstanceOfType(L, sized));
}

namespace
{
    // The current instance as the bindings see it, and a value's own address, for comparing.
    int CurrentOfTestType(lua_State* L)
    {
        // With no matching instance this pushes a null address, which compares unequal to that of
        // a real one.
        lua_pushlightuserdata(L, qvScript::GetInstanceOfType(L, qvHashString32("TestInstance")));
        return 1;
    }
    int AddressOf(lua_State* L)
    {
        // A full userdata never equals a light one in Lua, so self is turned into its address
        // before the comparison.
        lua_pushlightuserdata(L, lua_touserdata(L, 1));
        return 1;
    }
}

TEST_F(InstanceTest, a_run_of_instance_calls_makes_each_instance_current_in_its_turn)
{
    lua_register(L, "current_of_test_type", CurrentOfTestType);
    lua_register(L, "address_of", AddressOf);
    lua_newtable(L);
    // Storing them in a table that becomes a global keeps all four alive until they are released
    // at the end.
    for (int i = 1; i <= 4; ++i)
    {
        PushTestInstance(L);
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "selves");
    // The first entry drops the fourth; the second has no function; the third fails; each that
    // runs records whether the bindings saw it as the current instance, and its argument.
    ASSERT_TRUE(Run("seen = {}\n"
                    "local function record(self, dt)\n"
                    "  seen[#seen + 1] = tostring(current_of_test_type() == address_of(self)) .. ' ' .. dt\n"
                    "end\n"
                    "functions = {\n"
                    "  function(self, dt) record(self, dt) functions[4] = nil end,\n"
                    "  false,\n"
                    "  function(self, dt) record(self, dt) error('third') end,\n"
                    "  record,\n"
                    "}\n"));
    lua_getglobal(L, "selves");
    lua_getglobal(L, "functions");
    // Takes the instances, the functions, how many to go through and the number passed as dt. One
    // failing function makes the whole run answer false.
    EXPECT_FALSE(qvScript::RunInstanceFunctions(L, -2, -1, 4, 0.25));
    lua_pop(L, 2);
    // Only the first and third ran. The fourth was removed by the first during the run, so
    // functions are looked up when their turn comes and not gathered beforehand; the false entry
    // is skipped without an error.
    EXPECT_EQ("true 0.25,true 0.25", Eval("return table.concat(seen, ',')"));
    EXPECT_EQ(1u, Texts(qvLog::LOG_SEVERITY_ERROR).size());
    // The last instance made current stays current.
    EXPECT_EQ("true", Eval("return tostring(current_of_test_type() == address_of(selves[3]))"));
    // Without failures the run answers true.
    ASSERT_TRUE(Run("functions = {record_ok or function() end}"));
    lua_getglobal(L, "selves");
    lua_getglobal(L, "functions");
    EXPECT_TRUE(qvScript::RunInstanceFunctions(L, -2, -1, 1, 0.25));
    lua_pop(L, 2);
    // Each instance has a context table of its own to release, including the fourth, which never
    // ran. The table is looked up again each time, so two values are popped.
    for (int i = 1; i <= 4; ++i)
    {
        lua_getglobal(L, "selves");
        lua_rawgeti(L, -1, i);
        ReleaseTestInstance(L, (TestInstance*)lua_touserdata(L, -1));
        lua_pop(L, 2);
    }
}
