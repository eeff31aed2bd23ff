// What a context does when its Lua state runs out of memory.
//
// A failed allocation ends the Lua call that made it with a memory error, which PCall reports.
// What happens next depends on whether the memory can be had again. Every state holds a reserve,
// a block taken from its allocator when the context is made: after a memory error the reserve
// goes back first, so that the report, the collection and whatever runs next have room; then a
// full collection of every state frees what the failed call (or another state) left behind; then
// the state takes its reserve again together with as much room beside it. When both can be had
// the state goes on as before (a script that asked for too much at once gets its error and the
// game runs on). When they cannot, the memory is held by what the scripts keep, and every further
// call would only fail the same way (or, deep in the VM, worse: LuaJIT called again and again
// with no memory at all ends up crashing): the context is marked out of memory, no protected call
// enters its state again, and the engine ends the run. The reserve stays given back, which leaves
// room for the teardown.
//
// The reserve is taken through the state's allocator, whatever that is at the time, and given back
// through the one the state has then; every allocator in front of LuaJIT's own hands frees on to
// it, so the block goes back where it came from.

#include "script_private.h"

#include <qvsdk/qvlib/assert.h>

namespace qvScript
{
    // Large enough that LuaJIT's allocator maps it on its own (and gives it back to the system
    // when freed), and far more than reporting an error and a teardown need.
    static const size_t MEMORY_RESERVE_SIZE = 1024 * 1024;

    __thread int32_t t_OutOfMemoryContexts = 0;

    // Every context that has a state, linked through m_NextContext: the states of a process share
    // its memory, so what one of them left as garbage is room for all. Per thread, like the states,
    // so that a recovery never touches a state another thread runs.
    static __thread Context* t_FirstContext = 0;

    static void* Allocate(lua_State* L, size_t size)
    {
        void* user_data = 0;
        lua_Alloc allocate = lua_getallocf(L, &user_data);
        return allocate(user_data, 0, 0, size);
    }

    static void Free(lua_State* L, void* block, size_t size)
    {
        void* user_data = 0;
        lua_Alloc allocate = lua_getallocf(L, &user_data);
        allocate(user_data, block, size, 0);
    }

    // Takes the reserve when the state has room for it and as much again; false otherwise.
    static bool TakeReserve(HContext context)
    {
        QV_ASSERT(context->m_MemoryReserve == 0);
        lua_State* L = context->m_LuaState;
        void* room = Allocate(L, MEMORY_RESERVE_SIZE);
        if (!room)
            return false;
        context->m_MemoryReserve = Allocate(L, MEMORY_RESERVE_SIZE);
        Free(L, room, MEMORY_RESERVE_SIZE);
        return context->m_MemoryReserve != 0;
    }

    static void ReleaseReserve(HContext context)
    {
        if (!context->m_MemoryReserve)
            return;
        Free(context->m_LuaState, context->m_MemoryReserve, MEMORY_RESERVE_SIZE);
        context->m_MemoryReserve = 0;
    }

    void InitializeMemoryReserve(HContext context)
    {
        context->m_MemoryReserve = 0;
        context->m_OutOfMemory = false;
        context->m_NextContext = t_FirstContext;
        t_FirstContext = context;
        // A state that cannot even hold its reserve starts without one; its first memory error
        // then marks it.
        TakeReserve(context);
    }

    void FinalizeMemoryReserve(HContext context)
    {
        bool linked = false;
        for (HContext* link = &t_FirstContext; *link; link = &(*link)->m_NextContext)
        {
            if (*link == context)
            {
                *link = context->m_NextContext;
                linked = true;
                break;
            }
        }
        QV_ASSERT(linked && "a context is deleted on the thread that made it");
        (void)linked;
        ReleaseReserve(context);
        if (context->m_OutOfMemory)
        {
            context->m_OutOfMemory = false;
            --t_OutOfMemoryContexts;
        }
    }

    static int CollectGarbage(lua_State* L)
    {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    }

    void RecoverFromMemoryError(lua_State* L)
    {
        HContext context = GetScriptContext(L);
        if (!context || context->m_OutOfMemory)
            return;
        ReleaseReserve(context);
        // Every state, since they share the memory. Protected: finalizers run in a collection,
        // and their errors are raised from it.
        for (HContext other = t_FirstContext; other; other = other->m_NextContext)
            lua_cpcall(other->m_LuaState, CollectGarbage, 0);
        if (TakeReserve(context))
            return;
        context->m_OutOfMemory = true;
        ++t_OutOfMemoryContexts;
    }

    bool IsOutOfMemory(HContext context)
    {
        return context && context->m_OutOfMemory;
    }

    bool IsStateOutOfMemory(lua_State* L)
    {
        return IsOutOfMemory(GetScriptContext(L));
    }
}
