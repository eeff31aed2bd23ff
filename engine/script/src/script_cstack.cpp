// A bound on the C stack that scripts can make the VM use.
//
// LuaJIT bounds its Lua stack ("stack overflow") but not the C stack: a library function that
// calls back into Lua from C nests one C frame (and whatever that function keeps on the stack)
// per level, and a script can nest it until the process dies. string.gsub takes some 8 KiB of C
// stack per level, so a callback that calls gsub again ends the process within a thousand levels;
// every coroutine resumed from inside another nests the VM again, on a fresh Lua stack each time.
// Nesting that also grows one Lua stack (table.sort comparators, load readers, require loaders,
// string.format of a __tostring) meets LuaJIT's own bound first; what does not is bounded here:
// string.gsub, coroutine.resume and the functions coroutine.wrap makes are replaced by guards, and
// the runtime's own print and pprint check too.
//
// The bound is on the thread's stack itself, not on a count of levels: a count would have to be
// put back when an error unwinds past a guard, which only a protected call in every guard could
// do. A frame address needs no such care. What is left below the bound covers the deepest level
// (the function the guard calls, the Lua it runs before the next guard) and the error handling
// that runs there: the message handler's traceback and the game's error handler.

#include "script_private.h"

#include <pthread.h>
#include <stdint.h>

namespace qvScript
{
    static const char CSTACK_ERROR[] = "C stack overflow";
    // When the thread cannot tell its stack, this much is assumed below the first check.
    static const uintptr_t FALLBACK_STACK_SIZE = 512 * 1024;

    // The lowest frame address guarded calls may start at on this thread; 0 until the thread's
    // first check.
    static thread_local uintptr_t t_CStackLimit = 0;

    static uintptr_t FindCStackLimit(uintptr_t here)
    {
        uintptr_t low = 0;
        uintptr_t size = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0)
        {
            void* address = 0;
            size_t stack_size = 0;
            if (pthread_attr_getstack(&attr, &address, &stack_size) == 0)
            {
                low = (uintptr_t)address;
                size = (uintptr_t)stack_size;
            }
            pthread_attr_destroy(&attr);
        }
        if (size == 0 || here < low || here - low > size)
        {
            // Measured from the first check, which is near the top of the stack in practice.
            size = FALLBACK_STACK_SIZE;
            low = here > size ? here - size : 0;
        }
        // A quarter of the stack stays free, and at least half of a small stack (up to 1 MiB).
        uintptr_t reserve = size / 4;
        uintptr_t floor = size / 2 < 1024 * 1024 ? size / 2 : 1024 * 1024;
        if (reserve < floor)
            reserve = floor;
        return low + reserve;
    }

    static bool CStackExhausted()
    {
        uintptr_t here = (uintptr_t)__builtin_frame_address(0);
        uintptr_t limit = t_CStackLimit;
        if (limit == 0)
        {
            limit = FindCStackLimit(here);
            t_CStackLimit = limit;
        }
        return here < limit;
    }

    void CheckCStack(lua_State* L)
    {
        if (CStackExhausted())
            luaL_error(L, "%s", CSTACK_ERROR);
    }

    // Calls the function in upvalue 1 with the guard's arguments and returns all its results.
    // A library C function is called directly, in the guard's own frame, so that its argument
    // errors and messages name the function and the script position as before.
    static int CallGuarded(lua_State* L)
    {
        lua_CFunction function = lua_tocfunction(L, lua_upvalueindex(1));
        if (function != 0)
            return function(L);
        int arguments = lua_gettop(L);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, arguments, LUA_MULTRET);
        return lua_gettop(L);
    }

    static int GuardedCall(lua_State* L)
    {
        CheckCStack(L);
        return CallGuarded(L);
    }

    static int GuardedResume(lua_State* L)
    {
        CheckCStack(L);
        // The original is a fast function, called through lua_call: its own check would name
        // no function.
        luaL_argcheck(L, lua_type(L, 1) == LUA_TTHREAD, 1, "coroutine expected");
        return CallGuarded(L);
    }

    // A function made by coroutine.wrap, in upvalue 1. The original adds the caller's position
    // to a text error of the coroutine; called from here it sees no Lua caller, so the guard
    // adds it.
    static int GuardedWrapped(lua_State* L)
    {
        CheckCStack(L);
        int arguments = lua_gettop(L);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        if (lua_pcall(L, arguments, LUA_MULTRET, 0) != 0)
        {
            if (lua_type(L, -1) == LUA_TSTRING)
            {
                luaL_where(L, 1);
                lua_insert(L, -2);
                lua_concat(L, 2);
            }
            return lua_error(L);
        }
        return lua_gettop(L);
    }

    static int GuardedWrap(lua_State* L)
    {
        CallGuarded(L);
        lua_pushcclosure(L, GuardedWrapped, 1);
        return 1;
    }

    // Replaces table[name] (table at the top of the stack) by a closure of guard over it.
    static void Guard(lua_State* L, const char* name, lua_CFunction guard)
    {
        lua_getfield(L, -1, name);
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            return;
        }
        lua_pushcclosure(L, guard, 1);
        lua_setfield(L, -2, name);
    }

    void InitializeCStackGuards(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, "string");
        if (lua_istable(L, -1))
            Guard(L, "gsub", GuardedCall);
        lua_pop(L, 1);
        lua_getglobal(L, "coroutine");
        if (lua_istable(L, -1))
        {
            Guard(L, "resume", GuardedResume);
            Guard(L, "wrap", GuardedWrap);
        }
        lua_pop(L, 1);
    }
}
