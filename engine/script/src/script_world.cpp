/*
 * Gives each script world its own Lua table and forwards world events to the extensions registered
 * with the context. The table lives in the Lua registry from NewScriptWorld until
 * DeleteScriptWorld, and values pass in and out of it over the Lua stack. Worlds made from one
 * context share its extension list, walked in registration order.
 */
#include "script_private.h"

#include <stdlib.h>

#include <qvsdk/qvlib/assert.h>

namespace qvScript
{
    void RegisterScriptExtension(HContext context, ScriptExtension* script_extension)
    {
        QV_ASSERT(context != 0x0);
        // Only the pointer is stored, so the extension must stay alive for as long as worlds of
        // this context are in use.
        if (context->m_ScriptExtensions.Full())
            context->m_ScriptExtensions.OffsetCapacity(8);
        context->m_ScriptExtensions.Push(script_extension);
    }

    HScriptWorld NewScriptWorld(HContext context)
    {
        QV_ASSERT(context != 0x0);
        ScriptWorld* script_world = (ScriptWorld*)malloc(sizeof(ScriptWorld));
        QV_ASSERT(script_world != 0x0);

        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        script_world->m_Context = context;
        lua_newtable(L);
        script_world->m_WorldTableRef = Ref(L, LUA_REGISTRYINDEX);

        // The context and table reference are already set, so a hook can store values in the new
        // world. An extension registered later misses this call but still gets the update and
        // delete calls.
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_NewScriptWorld)
                extension->m_NewScriptWorld(script_world);
        }
        return script_world;
    }

    void DeleteScriptWorld(HScriptWorld script_world)
    {
        QV_ASSERT(script_world != 0x0);
        HContext context = script_world->m_Context;
        // The hooks run before the Unref below, so an extension can still read its world values
        // while cleaning up.
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_DeleteScriptWorld)
                extension->m_DeleteScriptWorld(script_world);
        }
        Unref(context->m_LuaState, LUA_REGISTRYINDEX, script_world->m_WorldTableRef);
        free(script_world);
    }

    void UpdateScriptWorld(HScriptWorld script_world, float dt)
    {
        // A null world is ignored here, while deleting one asserts.
        if (!script_world)
            return;
        HContext context = script_world->m_Context;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_UpdateScriptWorld)
                extension->m_UpdateScriptWorld(script_world, dt);
        }
    }

    void InitializeInstance(HScriptWorld script_world)
    {
        if (!script_world)
            return;
        HContext context = script_world->m_Context;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_InitializeScriptInstance)
                extension->m_InitializeScriptInstance(script_world);
        }
    }

    void FinalizeInstance(HScriptWorld script_world)
    {
        if (!script_world)
            return;
        HContext context = script_world->m_Context;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_FinalizeScriptInstance)
                extension->m_FinalizeScriptInstance(script_world);
        }
    }

    HContext GetScriptWorldContext(HScriptWorld script_world)
    {
        return script_world ? script_world->m_Context : 0;
    }

    void GetScriptWorldValue(HScriptWorld script_world)
    {
        QV_ASSERT(script_world != 0x0);
        lua_State* L = script_world->m_Context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_world->m_WorldTableRef);
        // The stack goes from key, table to table, key. lua_gettable then swaps the key for its
        // value, or nil if absent, and lua_remove drops the table, so the net change is 0.
        lua_insert(L, -2);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }

    void SetScriptWorldValue(HScriptWorld script_world)
    {
        QV_ASSERT(script_world != 0x0);
        lua_State* L = script_world->m_Context->m_LuaState;
        QV_LUA_STACK_CHECK(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_world->m_WorldTableRef);
        // Puts the table below the caller's key and value, as lua_settable expects. That call pops
        // two and lua_pop the table, hence -2. A nil value removes the entry.
        lua_insert(L, -3);
        lua_settable(L, -3);
        lua_pop(L, 1);
    }
}
