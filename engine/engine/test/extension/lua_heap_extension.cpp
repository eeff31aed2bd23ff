// A second native extension of the test player: "test.lua_heap_limit = N" (bytes) bounds what all
// the player's Lua states together may allocate after they are set up, as a machine out of memory
// would. Each state's allocator is wrapped by one that refuses every growth past the bound and
// hands everything else to the allocator the state had; frees and shrinks always pass, so what the
// states give back can be taken again. An address-space limit (ulimit -v) does the same to a
// release build, but not under AddressSanitizer, which needs its large shadow space.

#include <stddef.h>
#include <stdint.h>

#include <qvlib/configfile.h>
#include <qvsdk/extension/extension.h>

extern "C"
{
#include <lua.h>
}

namespace
{
    struct WrappedAllocator
    {
        lua_State* m_L;
        lua_Alloc  m_Allocate;
        void*      m_UserData;
    };

    // The player makes one state per kind of script (three) at most.
    const uint32_t MAX_STATES = 8;
    WrappedAllocator g_States[MAX_STATES];
    uint32_t g_StateCount = 0;

    int64_t g_Limit = 0;
    // Bytes taken since the states were wrapped, less those given back (blocks made before may
    // take it below 0).
    int64_t g_Used = 0;

    void* LimitedAllocate(void* user_data, void* pointer, size_t old_size, size_t new_size)
    {
        WrappedAllocator* wrapped = (WrappedAllocator*)user_data;
        // A new block's old size is no size at all.
        size_t had = pointer ? old_size : 0;
        if (new_size > had && g_Used + (int64_t)(new_size - had) > g_Limit)
            return 0;
        void* result = wrapped->m_Allocate(wrapped->m_UserData, pointer, old_size, new_size);
        if (result != 0 || new_size == 0)
            g_Used += (int64_t)new_size - (int64_t)had;
        return result;
    }

    int32_t Initialize(qvExtension::Params* params)
    {
        g_Limit = qvConfigFile::GetInt(params->m_ConfigFile, "test.lua_heap_limit", 0);
        if (g_Limit <= 0 || g_StateCount == MAX_STATES)
            return 0;
        WrappedAllocator* wrapped = &g_States[g_StateCount++];
        wrapped->m_L = params->m_L;
        wrapped->m_Allocate = lua_getallocf(params->m_L, &wrapped->m_UserData);
        lua_setallocf(params->m_L, LimitedAllocate, wrapped);
        return 0;
    }

    qvExtension::Desc g_LuaHeapExtension;

    struct Registrar
    {
        Registrar()
        {
            qvExtension::Register(&g_LuaHeapExtension, sizeof(g_LuaHeapExtension), "TestLuaHeap", 0, 0, Initialize, 0,
                                  0, 0);
        }
    } g_Registrar;
}
