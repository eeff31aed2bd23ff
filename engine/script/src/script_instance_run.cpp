#include "script_private.h"

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

extern "C"
{
#include <lualib.h>
}

// Runs of instance calls: the update pass calls one function per script instance, each instance
// current and each call protected. Made from C, every call costs a table write for the current
// instance and a lua_pcall, which together cost more than an empty update itself. Made from a
// Lua loop instead, the JIT compiles the loop, the write and the protected call (xpcall) into one
// trace and inlines the functions it meets, so the pass costs what the scripts do.
//
// The loop behaves as the C loop would: the current instance is written to the globals as an
// ordinary table write (what SetInstance does); each failure is reported as PCall reports one,
// its traceback cut where the loop's own frames begin, so that it reads as from a call made from
// C; and the arrays are read afresh on every step, so entries the calls change are seen as the C
// loop would see them. Since the loop makes instances current without SetInstance, it writes the
// step's position into the thread's cell that GetInstanceOfType keys its record on.

namespace qvScript
{
    __thread int32_t t_InstanceRunPosition = 0;

    // Arguments: the globals, the instance key, xpcall, the message handler, the failure report,
    // the ffi library and the cell's address. Answers the loop: (selves, functions, count,
    // argument) -> true when a call failed.
    static const char RUNNER_SOURCE[] =
        "local globals, key, xpcall, handler, report, ffi, cell = ...\n"
        "local position = ffi.cast('int32_t*', cell)\n"
        "return function(selves, functions, count, argument)\n"
        "  local failed = false\n"
        "  for i = 1, count do\n"
        "    local f = functions[i]\n"
        "    if f then\n"
        "      local self = selves[i]\n"
        "      globals[key] = self\n"
        "      position[0] = i\n"
        "      local ok, e = xpcall(f, handler, self, argument)\n"
        "      if not ok then\n"
        "        failed = true\n"
        "        if report(e) then return true end\n"
        "      end\n"
        "    end\n"
        "  end\n"
        "  return failed\n"
        "end\n";

    // The failure of one call, with its error value: logged as PCall logs it. Memory errors reach
    // xpcall without the handler, as Lua's own text. Answers true when the loop must stop: the
    // state is out of memory, and no further call may enter it.
    static int RunnerReport(lua_State* L)
    {
        lua_settop(L, 1);
        bool memory = lua_type(L, 1) == LUA_TSTRING && strcmp(lua_tostring(L, 1), "not enough memory") == 0;
        ReportPCallError(L, memory ? LUA_ERRMEM : LUA_ERRRUN, 0);
        lua_pushboolean(L, RefusesCalls(L));
        return 1;
    }

    // Returns package.preload.ffi, a function that answers the already opened library.
    static int AnswerFFILibrary(lua_State* L)
    {
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }

    // Pushes the ffi library for the loop (true), or nothing when the state has none. The library
    // opens by its preload function, which also enters it in package.loaded; it is taken out again,
    // since scripts get from require only the game's own modules. Opening it a second time would
    // make its type state anew and leave the loop's cell a cdata of some other type, so the preload
    // function is replaced by one that answers the library already open.
    static bool TakeFFILibrary(lua_State* L)
    {
        int top = lua_gettop(L);
        lua_getglobal(L, "package");
        if (!lua_istable(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        int package = lua_gettop(L);
        lua_getfield(L, package, "preload");
        int preload = lua_gettop(L);
        if (!lua_istable(L, preload))
        {
            lua_settop(L, top);
            return false;
        }
        lua_getfield(L, preload, LUA_FFILIBNAME);
        lua_pushstring(L, LUA_FFILIBNAME);
        if (!lua_isfunction(L, -2) || lua_pcall(L, 1, 1, 0) != 0 || !lua_istable(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        int ffi = lua_gettop(L);
        lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
        if (lua_istable(L, -1))
        {
            lua_pushnil(L);
            lua_setfield(L, -2, LUA_FFILIBNAME);
        }
        lua_pop(L, 1);
        lua_pushvalue(L, ffi);
        lua_pushcclosure(L, AnswerFFILibrary, 1);
        lua_setfield(L, preload, LUA_FFILIBNAME);
        lua_replace(L, top + 1);
        lua_settop(L, top + 1);
        return true;
    }

    void InitializeInstanceRunner(HContext context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        context->m_InstanceRunnerRef = LUA_NOREF;
        context->m_InstanceRunnerCell = &t_InstanceRunPosition;
        // Without the ffi library the C loop serves.
        if (!TakeFFILibrary(L))
            return;
        int ffi = lua_gettop(L);
        if (luaL_loadbuffer(L, RUNNER_SOURCE, sizeof(RUNNER_SOURCE) - 1, "=instance runner") != 0)
        {
            qvLogError("The script runner could not be made: %s", lua_tostring(L, -1));
            lua_settop(L, ffi - 1);
            return;
        }
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        lua_pushinteger(L, (int)INSTANCE_KEY);
        lua_getglobal(L, "xpcall");
        PushLoopHandler(L);
        lua_pushcfunction(L, RunnerReport);
        lua_pushvalue(L, ffi);
        lua_pushlightuserdata(L, &t_InstanceRunPosition);
        if (lua_pcall(L, 7, 1, 0) != 0 || !lua_isfunction(L, -1))
        {
            qvLogError("The script runner could not be made: %s", lua_tostring(L, -1));
            lua_settop(L, ffi - 1);
            return;
        }
        context->m_InstanceRunnerRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_settop(L, ffi - 1);
    }

    bool RunInstanceFunctions(lua_State* L, int selves_index, int functions_index, uint32_t count, double argument)
    {
        QV_LUA_STACK_CHECK(L, 0);
        selves_index = selves_index < 0 && selves_index > LUA_REGISTRYINDEX ? lua_gettop(L) + selves_index + 1
                                                                             : selves_index;
        functions_index = functions_index < 0 && functions_index > LUA_REGISTRYINDEX
                              ? lua_gettop(L) + functions_index + 1
                              : functions_index;
        // A run never shares the record of the current instance with what came before it.
        ForgetCurrentInstance();
        if (RefusesCalls(L))
            return false;
        HContext context = GetScriptContext(L);
        // The loop writes the cell of the thread that made it: elsewhere the C loop serves.
        if (context && context->m_InstanceRunnerRef != LUA_NOREF &&
            context->m_InstanceRunnerCell == &t_InstanceRunPosition)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_InstanceRunnerRef);
            lua_pushvalue(L, selves_index);
            lua_pushvalue(L, functions_index);
            lua_pushinteger(L, (lua_Integer)count);
            lua_pushnumber(L, argument);
            // The calls are protected inside; this one fails only when the loop itself cannot run.
            if (PCall(L, 4, 1) != 0)
                return false;
            bool failed = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            return !failed;
        }

        PushPCallHandler(L);
        int handler = lua_gettop(L);
        bool ok = true;
        for (uint32_t i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, functions_index, (int)i);
            if (!lua_toboolean(L, -1))
            {
                lua_pop(L, 1);
                continue;
            }
            lua_rawgeti(L, selves_index, (int)i);
            lua_pushvalue(L, -1);
            SetInstance(L);
            lua_pushnumber(L, argument);
            if (PCallWithHandler(L, handler, 2, 0) != 0)
            {
                ok = false;
                if (RefusesCalls(L))
                    break;
            }
        }
        lua_pop(L, 1);
        return ok;
    }
}
