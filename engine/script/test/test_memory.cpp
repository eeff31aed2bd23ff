// Lua states that run out of memory: the state's allocator is wrapped by one that refuses growth
// past a bound (as a machine out of memory would) or every growth at all, so that a script can
// fill the heap and the protected calls meet real memory errors of LuaJIT.

#include "script_test_util.h"

using namespace scripttest;

namespace
{
    struct LimitedHeap
    {
        lua_Alloc m_Allocate;
        void*     m_UserData;
        // Bytes taken since the heap was wrapped, less those given back.
        int64_t   m_Used;
        int64_t   m_Limit;
        // Every growth fails while set.
        bool      m_Starved;
    };

    void* LimitedAllocate(void* user_data, void* pointer, size_t old_size, size_t new_size)
    {
        LimitedHeap* heap = (LimitedHeap*)user_data;
        size_t had = pointer ? old_size : 0;
        if (new_size > had && (heap->m_Starved || heap->m_Used + (int64_t)(new_size - had) > heap->m_Limit))
            return 0;
        void* result = heap->m_Allocate(heap->m_UserData, pointer, old_size, new_size);
        if (result != 0 || new_size == 0)
            heap->m_Used += (int64_t)new_size - (int64_t)had;
        return result;
    }

    // Fills the heap with a chain of small blocks, so that the allocation that fails is a small
    // one and no room is left: into a local (garbage once the call has failed) or into the global
    // `kept`.
    const char FILL_GARBAGE[] =
        "local chain = {} local s = string.rep('x', 1000)\n"
        "for i = 1, 1e9 do chain = {chain, s .. i} end";
    const char FILL_KEPT[] =
        "kept = {} local s = string.rep('x', 1000)\n"
        "for i = 1, 1e9 do kept = {kept, s .. i} end";

    const char MEMORY_ERROR[] = "Lua memory allocation error.";

    class ScriptMemoryTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            m_Heap.m_Allocate = lua_getallocf(L, &m_Heap.m_UserData);
            m_Heap.m_Used = 0;
            m_Heap.m_Limit = 32 << 20;
            m_Heap.m_Starved = false;
            lua_setallocf(L, LimitedAllocate, &m_Heap);
            lua_pushlightuserdata(L, &m_Heap);
            lua_pushcclosure(L, Starve, 1);
            lua_setglobal(L, "starve");
        }

        // starve(): every allocation of the state fails from now on, until the test feeds it.
        static int Starve(lua_State* L)
        {
            ((LimitedHeap*)lua_touserdata(L, lua_upvalueindex(1)))->m_Starved = true;
            return 0;
        }

        // Calls the global function through PCall; its code.
        int CallGlobal(const char* name)
        {
            lua_getglobal(L, name);
            return qvScript::PCall(L, 0, 0);
        }

        bool GlobalSet(const char* name)
        {
            lua_getglobal(L, name);
            bool set = !lua_isnil(L, -1);
            lua_pop(L, 1);
            return set;
        }

        // Runs functions[i](selves[i], 0) for the globals named, as the update pass does.
        bool RunInstances(const std::vector<const char*>& functions)
        {
            lua_createtable(L, (int)functions.size(), 0);
            lua_createtable(L, (int)functions.size(), 0);
            for (size_t i = 0; i < functions.size(); ++i)
            {
                lua_pushboolean(L, 1);
                lua_rawseti(L, -3, (int)i + 1);
                lua_getglobal(L, functions[i]);
                lua_rawseti(L, -2, (int)i + 1);
            }
            bool ran = qvScript::RunInstanceFunctions(L, -2, -1, (uint32_t)functions.size(), 0.0);
            lua_pop(L, 2);
            lua_pushnil(L);
            qvScript::SetInstance(L);
            return ran;
        }

        LimitedHeap m_Heap;
    };
}

TEST_F(ScriptMemoryTest, each_memory_error_is_logged_once_and_the_state_goes_on_when_a_collection_frees_room)
{
    for (int i = 0; i < 3; ++i)
    {
        m_Log.Clear();
        ASSERT_EQ(0, luaL_loadstring(L, FILL_GARBAGE));
        EXPECT_EQ(LUA_ERRMEM, qvScript::PCall(L, 0, 0));
        EXPECT_EQ(0, lua_gettop(L));
        EXPECT_EQ((std::vector<std::string>{MEMORY_ERROR}), Texts(qvLog::LOG_SEVERITY_ERROR));
        EXPECT_FALSE(qvScript::IsOutOfMemory(m_Context));
        // The state runs scripts as before, their errors with tracebacks.
        EXPECT_EQ("8 done", Eval("local t = {} for i = 1, 8 do t[i] = {i} end return #t .. ' done'"));
        EXPECT_FALSE(Run("error('after')"));
        ASSERT_EQ(2u, Texts(qvLog::LOG_SEVERITY_ERROR).size());
        EXPECT_EQ(0u, Texts(qvLog::LOG_SEVERITY_ERROR)[1].find("test:1: after\nstack traceback:\n"));
    }
    // Inside a pcall of the script the failure is the script's own to handle, and nothing is
    // logged.
    m_Log.Clear();
    EXPECT_EQ("false not enough memory",
              Eval((std::string("local ok, e = pcall(function() ") + FILL_GARBAGE + " end) return tostring(ok) .. ' ' .. e").c_str()));
    EXPECT_TRUE(Texts(qvLog::LOG_SEVERITY_ERROR).empty());
}

TEST_F(ScriptMemoryTest, a_state_whose_scripts_hold_all_its_memory_runs_nothing_more)
{
    ASSERT_TRUE(Run("function probe() probed = true end"));
    ASSERT_EQ(0, luaL_loadstring(L, FILL_KEPT));
    EXPECT_EQ(LUA_ERRMEM, qvScript::PCall(L, 0, 0));
    EXPECT_EQ((std::vector<std::string>{MEMORY_ERROR}), Texts(qvLog::LOG_SEVERITY_ERROR));
    EXPECT_TRUE(qvScript::IsOutOfMemory(m_Context));

    // Every way in is refused without a call and without a line: PCall, the held handler and a
    // run of instance calls.
    EXPECT_EQ(LUA_ERRMEM, CallGlobal("probe"));
    qvScript::PushPCallHandler(L);
    lua_getglobal(L, "probe");
    lua_pushinteger(L, 1);
    EXPECT_EQ(LUA_ERRMEM, qvScript::PCallWithHandler(L, 1, 1, 0));
    EXPECT_EQ(1, lua_gettop(L));
    lua_pop(L, 1);
    EXPECT_FALSE(RunInstances({"probe"}));
    EXPECT_FALSE(GlobalSet("probed"));
    EXPECT_EQ(1u, Texts(qvLog::LOG_SEVERITY_ERROR).size());
    EXPECT_EQ(0, lua_gettop(L));
    // Closing the state (TearDown) still frees everything.
}

TEST_F(ScriptMemoryTest, the_update_loop_goes_on_past_a_memory_error_only_while_the_state_has_room)
{
    ASSERT_TRUE(Run("function count(self) counted = (counted or 0) + 1 end\n"
                    "function fill_garbage() " "local chain = {} local s = string.rep('x', 1000) "
                    "for i = 1, 1e9 do chain = {chain, s .. i} end end\n"
                    "function fill_kept() kept = {} local s = string.rep('x', 1000) "
                    "for i = 1, 1e9 do kept = {kept, s .. i} end end"));
    // Garbage: the other instances run.
    EXPECT_FALSE(RunInstances({"count", "fill_garbage", "count"}));
    EXPECT_EQ("2", Eval("return tostring(counted)"));
    EXPECT_EQ((std::vector<std::string>{MEMORY_ERROR}), Texts(qvLog::LOG_SEVERITY_ERROR));

    // Memory held: the loop stops at the failed call.
    m_Log.Clear();
    EXPECT_FALSE(RunInstances({"count", "fill_kept", "count", "count"}));
    EXPECT_TRUE(qvScript::IsOutOfMemory(m_Context));
    EXPECT_EQ((std::vector<std::string>{MEMORY_ERROR}), Texts(qvLog::LOG_SEVERITY_ERROR));
    lua_getglobal(L, "counted");
    EXPECT_EQ(3, lua_tointeger(L, -1));
    lua_pop(L, 1);
}

// The message handler builds its report (a table and the traceback text) in a protected call of
// its own: with no memory for it the error keeps its own text, without a traceback, and the
// state is as usable afterwards as before.
TEST_F(ScriptMemoryTest, an_error_raised_without_memory_for_its_traceback_keeps_its_text)
{
    // Room on the Lua stack for the handler's calls, which would otherwise grow it, and level 0:
    // error() adds no position, which would allocate before the handler runs.
    ASSERT_TRUE(lua_checkstack(L, 200));
    EXPECT_FALSE(Run("starve() error('went wrong', 0)"));
    m_Heap.m_Starved = false;
    EXPECT_EQ((std::vector<std::string>{"went wrong"}), Texts(qvLog::LOG_SEVERITY_ERROR));
    EXPECT_FALSE(Run("local t = {} starve() error(t, 0)"));
    m_Heap.m_Starved = false;
    ASSERT_EQ(2u, Texts(qvLog::LOG_SEVERITY_ERROR).size());
    EXPECT_EQ("(error object is a table value)", Texts(qvLog::LOG_SEVERITY_ERROR)[1]);

    m_Log.Clear();
    EXPECT_FALSE(Run("error('after')"));
    ASSERT_EQ(1u, Texts(qvLog::LOG_SEVERITY_ERROR).size());
    EXPECT_EQ(0u, Texts(qvLog::LOG_SEVERITY_ERROR)[0].find("test:1: after\nstack traceback:\n"));
    EXPECT_FALSE(qvScript::IsOutOfMemory(m_Context));
}
