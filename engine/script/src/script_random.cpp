#include "script_private.h"

#include <math.h>
#include <stdlib.h>

namespace qvScript
{
    // The generator is the engine's own so that a context gives the same sequence on every run
    // and platform until a script seeds it; nothing is taken from the clock.
    static const char RANDOM_SEED_NAME[] = "__random_seed";

    uint32_t RandomStep(uint32_t* seed)
    {
        *seed = *seed * 214013u + 2531011u;
        return (*seed >> 16) & 0x7fff;
    }

    static uint32_t* GetSeed(lua_State* L)
    {
        lua_getglobal(L, RANDOM_SEED_NAME);
        uint32_t* seed = (uint32_t*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        // The cell is gone once the context is finalised.
        if (!seed)
            luaL_error(L, "the random generator of this context has been finalized");
        return seed;
    }

    static int Random(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        uint32_t* seed = GetSeed(L);
        double r = (double)RandomStep(seed) / 32768.0;
        switch (lua_gettop(L))
        {
        case 0:
            lua_pushnumber(L, r);
            break;
        case 1:
        {
            int32_t upper = (int32_t)luaL_checkinteger(L, 1);
            luaL_argcheck(L, 1 <= upper, 1, "interval is empty");
            lua_pushnumber(L, floor(r * upper) + 1);
            break;
        }
        case 2:
        {
            int32_t lower = (int32_t)luaL_checkinteger(L, 1);
            int32_t upper = (int32_t)luaL_checkinteger(L, 2);
            luaL_argcheck(L, lower <= upper, 2, "interval is empty");
            // 32-bit arithmetic, wrapping like the generator it stands for.
            int32_t range = (int32_t)((uint32_t)upper - (uint32_t)lower + 1u);
            lua_pushnumber(L, floor(r * range) + lower);
            break;
        }
        default:
            return QV_LUA_ERROR("wrong number of arguments");
        }
        return 1;
    }

    static int RandomSeed(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        uint32_t* seed = GetSeed(L);
        *seed = (uint32_t)(int32_t)luaL_checkinteger(L, 1);
        RandomStep(seed);
        return 0;
    }

    bool InitializeRandom(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, "math");
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        uint32_t* seed = (uint32_t*)malloc(sizeof(uint32_t));
        *seed = 0;
        lua_pushlightuserdata(L, seed);
        lua_setglobal(L, RANDOM_SEED_NAME);
        RandomStep(seed);

        lua_pushcfunction(L, Random);
        lua_setfield(L, -2, "random");
        lua_pushcfunction(L, RandomSeed);
        lua_setfield(L, -2, "randomseed");
        lua_pop(L, 1);
        return true;
    }

    void FinalizeRandom(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, RANDOM_SEED_NAME);
        free(lua_touserdata(L, -1));
        lua_pop(L, 1);
        // Finalizers may still run Lua code before the state closes: leave no dangling cell.
        lua_pushnil(L);
        lua_setglobal(L, RANDOM_SEED_NAME);
    }
}
