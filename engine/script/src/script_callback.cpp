/*
 * Lets C++ code keep a Lua function together with the script instance that was current when it was
 * registered, and call it later as that instance. The record is a Lua userdata held by a registry
 * reference, while the function and the instance are referenced from the instance's context table.
 * InvokeCallback runs SetupCallback, the argument pusher, a protected call and TeardownCallback.
 * Between setup and teardown the previous instance waits on the Lua stack, so each successful
 * setup needs its teardown.
 */
#include "script_private.h"

#include <qvsdk/qvlib/log.h>

namespace qvScript
{
    // Raises a Lua error when the value is not a function, and returns 0 when the current instance
    // has no context table.
    LuaCallbackInfo* CreateCallback(lua_State* L, int index)
    {
        luaL_checktype(L, index, LUA_TFUNCTION);
        // Values pushed below would shift a relative index, so it is made absolute: with 3 values
        // on the stack, -1 becomes 3. Pseudo-indices stay as they are.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        QV_LUA_STACK_CHECK(L, 0);

        int context_table_ref = GetInstanceContextTableRef(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, context_table_ref);
        if (context_table_ref == LUA_NOREF || !lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return 0;
        }

        LuaCallbackInfo* callback = (LuaCallbackInfo*)lua_newuserdata(L, sizeof(LuaCallbackInfo));
        // The calling coroutine may be finished or collected by the time the callback runs, so the
        // main thread is kept instead.
        callback->m_L = GetMainThread(L);
        callback->m_ContextTableRef = context_table_ref;
        callback->m_Ref = Ref(L, LUA_REGISTRYINDEX);

        lua_pushvalue(L, index);
        callback->m_Callback = luaL_ref(L, -2);
        GetInstance(L);
        callback->m_Self = luaL_ref(L, -2);

        lua_pop(L, 1);
        return callback;
    }

    // The caller must not use the pointer after this, as the record's memory belongs to Lua's
    // collector.
    void DestroyCallback(LuaCallbackInfo* callback)
    {
        if (callback->m_ContextTableRef == LUA_NOREF)
        {
            qvLogWarning("Failed to unregister callback (it was not registered)");
            return;
        }
        lua_State* L = callback->m_L;
        QV_LUA_STACK_CHECK(L, 0);

        // The fields are cleared first: once its registry reference is gone the userdata may be
        // collected by any later allocation.
        int context_table_ref = callback->m_ContextTableRef;
        int self_ref = callback->m_Self;
        int callback_ref = callback->m_Callback;
        int userdata_ref = callback->m_Ref;
        callback->m_ContextTableRef = LUA_NOREF;
        callback->m_Ref = LUA_NOREF;
        callback->m_Callback = LUA_NOREF;
        callback->m_Self = LUA_NOREF;

        lua_rawgeti(L, LUA_REGISTRYINDEX, context_table_ref);
        if (lua_istable(L, -1))
        {
            luaL_unref(L, -1, self_ref);
            luaL_unref(L, -1, callback_ref);
            Unref(L, LUA_REGISTRYINDEX, userdata_ref);
        }
        lua_pop(L, 1);
    }

    // Looks only at the record's own fields; whether the instance still lives is tested in
    // SetupCallback.
    bool IsCallbackValid(LuaCallbackInfo* callback)
    {
        return callback && callback->m_L && callback->m_ContextTableRef != LUA_NOREF &&
               callback->m_Ref != LUA_NOREF && callback->m_Callback != LUA_NOREF && callback->m_Self != LUA_NOREF;
    }

    lua_State* GetCallbackLuaState(LuaCallbackInfo* callback)
    {
        return callback ? callback->m_L : 0;
    }

    // On success the stack holds, from the bottom, the previous instance, the context table, the
    // function and the instance as its first argument. On failure the stack and the current
    // instance are as before.
    bool SetupCallback(LuaCallbackInfo* callback)
    {
        if (callback->m_Ref == LUA_NOREF)
        {
            qvLogWarning("Failed to invoke callback (it was not registered)");
            return false;
        }
        lua_State* L = callback->m_L;
        int top = lua_gettop(L);

        GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_ContextTableRef);
        if (!lua_istable(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        lua_rawgeti(L, -1, callback->m_Callback);
        if (!lua_isfunction(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        lua_rawgeti(L, -2, callback->m_Self);
        if (lua_isnil(L, -1))
        {
            lua_settop(L, top);
            return false;
        }

        lua_pushvalue(L, -1);
        SetInstance(L);
        // The test looks at the current instance, so the callback's own has to be set first and
        // the previous one put back if it fails.
        if (!IsInstanceValid(L))
        {
            lua_pop(L, 3);
            SetInstance(L);
            return false;
        }
        return true;
    }

    // Expects only the previous instance and the context table left above the caller's values, so
    // the call must have consumed the function and its arguments and left no result.
    void TeardownCallback(LuaCallbackInfo* callback)
    {
        lua_State* L = callback->m_L;
        lua_pop(L, 1);
        SetInstance(L);
    }

    bool InvokeCallback(LuaCallbackInfo* callback, LuaCallbackUserFn pusher, void* user_context)
    {
        if (!SetupCallback(callback))
            return false;
        lua_State* L = callback->m_L;
        int top = lua_gettop(L);
        if (pusher)
            pusher(L, user_context);
        // Two values from the pusher give 2 here and 3 in the call, the extra one being the
        // instance pushed by SetupCallback.
        int argument_count = lua_gettop(L) - top;

        int result = PCall(L, argument_count + 1, 0);

        TeardownCallback(callback);
        return result == 0;
    }
}
