/*
 * Builds a scripting context around one Lua state, runs its extension hooks, and tears it down
 * again. The calls go in the order NewContext, Initialize, Update as often as wanted, Finalize and
 * DeleteContext. Initialize leaves the context pointer in the Lua globals and a context table in
 * the registry; the lookup functions and the context-value functions rely on these, so they are of
 * use only after it. Extensions take part through hook records in the context's array, which
 * Initialize, Update and Finalize walk from first to last.
 */
#include "script_private.h"

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

extern "C"
{
#include <lualib.h>
// LuaSocket's core, linked from its static library.
int luaopen_socket_core(lua_State* L);
}

namespace qvScript
{
    // Every context stores itself in its globals under this integer key.
    static uint32_t g_ContextKey = 0;
    // One count for all contexts in the process, not one per context.
    static int32_t g_LuaRefCount = 0;

    static const char SCRIPT_CONTEXT_NAME[] = "__script_context";
    static const char MAIN_THREAD_NAME[] = "__script_main_thread";

    // Only sets up the C++ side and an empty Lua state: no library is open and no global is set
    // until Initialize. The caller owns the result and gives it up through DeleteContext.
    HContext NewContext(qvConfigFile::HConfig config_file, void* resource_factory, bool enable_extensions)
    {
        Context* context = new Context();
        context->m_Modules.SetCapacity(127, 256);
        context->m_PathToModule.SetCapacity(127, 256);
        context->m_HashInstances.SetCapacity(443, 256);
        context->m_ScriptExtensions.SetCapacity(8);
        context->m_ConfigFile = config_file;
        context->m_ResourceFactory = resource_factory;
        context->m_ReleaseResource = 0;
        context->m_LuaState = luaL_newstate();
        QV_ASSERT(context->m_LuaState != 0 && "Could not create a Lua state");
        // LUA_NOREF means there is no context table; Finalize tests for it before releasing, and
        // the hash cache tests it before storing a value.
        context->m_ContextTableRef = LUA_NOREF;
        context->m_InstanceRunnerRef = LUA_NOREF;
        context->m_InstanceRunnerCell = 0;
        context->m_EnableExtensions = enable_extensions;
        InitializeMemoryReserve(context);
        return context;
    }

    void SetResourceRelease(HContext context, FReleaseResource release)
    {
        QV_ASSERT(context != 0x0);
        context->m_ReleaseResource = release;
    }

    // Runs a library opener as Lua's own library loader does: as a function called with the
    // library's name, whose results are dropped.
    static void OpenLibrary(lua_State* L, lua_CFunction opener, const char* name, bool keep_result)
    {
        lua_pushcfunction(L, opener);
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (!keep_result)
            lua_pop(L, 1);
    }

    // The order matters. The standard libraries come first because the guards and the math alias
    // change their tables, and the context table must exist before the extension hooks run, since
    // they may store values in it.
    void Initialize(HContext context)
    {
        QV_ASSERT(context != 0x0);
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);

        luaL_openlibs(L);
        InitializeCStackGuards(L);
        InitializePCall(L);
        InitializeInstanceRunner(context);

        lua_getglobal(L, "math");
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, "fmod");
            lua_setfield(L, -2, "mod");
        }
        lua_pop(L, 1);

        // The table ends at the entry whose m_Initialize is 0. GetScriptContext still gives null
        // while these run, because the context global is set further down; a module that needs the
        // context must use the one passed to it.
        for (const BuiltinModule* module = BUILTIN_MODULES; module->m_Initialize; ++module)
            module->m_Initialize(context);

        // Platform-specific modules would be opened here; this platform has none.

        // This LuaSocket opener leaves its table without naming it, so the global is set here;
        // scripts know the library as "socket".
        OpenLibrary(L, luaopen_socket_core, "socket", true);
        // This pushes a second value above the opener's table, so two values are popped at the end
        // whether or not the global had to be set.
        lua_getglobal(L, "socket");
        if (lua_isnil(L, -1))
        {
            lua_pushvalue(L, -2);
            lua_setglobal(L, "socket");
        }
        lua_pop(L, 2);

        {
            int top = lua_gettop(L);
            OpenLibrary(L, luaopen_bit, LUA_BITLIBNAME, false);
            lua_settop(L, top);
        }

        InitializePrint(L);

        if (!InitializeRandom(L))
            qvLogWarning("math library not loaded");

        // The 32-bit hash is cast to int, so 0x80000000 becomes a negative key. GetScriptContext
        // uses the same cast and so finds the same slot.
        g_ContextKey = qvHashBuffer32(SCRIPT_CONTEXT_NAME, (uint32_t)strlen(SCRIPT_CONTEXT_NAME));
        lua_pushlightuserdata(L, (void*)context);
        lua_pushvalue(L, -1);
        lua_setglobal(L, SCRIPT_CONTEXT_NAME);
        lua_rawseti(L, LUA_GLOBALSINDEX, (int)g_ContextKey);

        // L is the state luaL_newstate made, hence the main thread. The Lua 5.1 API has no call
        // that finds it from a coroutine, so it is stored for GetMainThread.
        lua_pushlightuserdata(L, (void*)L);
        lua_setglobal(L, MAIN_THREAD_NAME);

        lua_newtable(L);
        // luaL_ref knows nothing of the engine's counter, so this reference is counted by hand;
        // Finalize gives it up through Unref.
        IncreaseRefCount();
        context->m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);

        for (const BuiltinExtension* extension = BUILTIN_EXTENSIONS; extension->m_Register; ++extension)
            extension->m_Register(context);
        if (context->m_EnableExtensions)
            RegisterNativeExtensionHooks(context);

        // A separate pass after all the registering above, so no initialise hook runs before the
        // built-in extensions and the native bridge have been registered.
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_Initialize)
                extension->m_Initialize(context);
        }
    }

    void Update(HContext context)
    {
        QV_ASSERT(context != 0x0);
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_Update)
                extension->m_Update(context);
        }
    }

    // The hooks run first, while the context table still exists: the native-extension bridge reads
    // its record from it. The Lua state stays open until DeleteContext.
    void Finalize(HContext context)
    {
        QV_ASSERT(context != 0x0);
        lua_State* L = context->m_LuaState;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->m_Finalize)
                extension->m_Finalize(context);
        }

        FinalizeRandom(L);

        if (context->m_ContextTableRef != LUA_NOREF)
        {
            Unref(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
            context->m_ContextTableRef = LUA_NOREF;
        }
        // The cached hash objects lived in the context table.
        context->m_HashInstances.Clear();
        // Known hashes are found by userdata address. Once the objects can be collected, an
        // address may be used again, and a stale entry would make another userdata pass for a
        // hash.
        ForgetKnownHashes(context);
    }

    // Does not run the extensions' finalise hooks; Finalize has to be called before this for that.
    void DeleteContext(HContext context)
    {
        QV_ASSERT(context != 0x0);
        ClearModules(context);
        FinalizeMemoryReserve(context);
        lua_close(context->m_LuaState);
        // A state made later may get the same address; what was read about this one's current
        // instance must not carry over.
        ForgetCurrentInstance();
        ForgetMetatables();
        ForgetKnownHashes(context);
        delete context;
    }

    lua_State* GetLuaState(HContext context)
    {
        return context ? context->m_LuaState : 0;
    }

    qvConfigFile::HConfig GetConfigFile(HContext context)
    {
        return context ? context->m_ConfigFile : 0;
    }

    // Gives null when Initialize has not stored the context yet, since lua_touserdata returns null
    // for nil.
    HContext GetScriptContext(lua_State* L)
    {
        lua_rawgeti(L, LUA_GLOBALSINDEX, (int)g_ContextKey);
        HContext context = (HContext)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return context;
    }

    lua_State* GetMainThread(lua_State* L)
    {
        lua_getglobal(L, MAIN_THREAD_NAME);
        lua_State* main_thread = (lua_State*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return main_thread;
    }

    // In whole kilobytes, rounded down: 2560 bytes in use give 2.
    int GetLuaGCCount(lua_State* L)
    {
        return lua_gc(L, LUA_GCCOUNT, 0);
    }

    int GetLuaRefCount()
    {
        return g_LuaRefCount;
    }

    void ClearLuaRefCount()
    {
        g_LuaRefCount = 0;
    }

    void IncreaseRefCount()
    {
        ++g_LuaRefCount;
    }

    void DecreaseRefCount()
    {
        // Logged, not stopped: the counter is a diagnostic and the release still happens.
        if (g_LuaRefCount <= 0)
            qvLogError("Unbalanced number of Lua refs - possibly double calls to qvScript::Unref");
        // Goes down even after the error, so 0 becomes -1 and further calls keep logging until the
        // count is above 0 again.
        --g_LuaRefCount;
    }

    // Pops the value on top and stores it under both its name and the name's hash, so that
    // GetGlobal needs no string. The two entries are separate: a script that later assigns to the
    // name does not change what the id gives.
    uint32_t SetGlobal(lua_State* L, const char* name)
    {
        QV_LUA_STACK_CHECK(L, -1);
        uint32_t id = qvHashBuffer32(name, (uint32_t)strlen(name));
        lua_pushvalue(L, -1);
        lua_setglobal(L, name);
        lua_rawseti(L, LUA_GLOBALSINDEX, (int)id);
        return id;
    }

    void GetGlobal(lua_State* L, uint32_t id)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_rawgeti(L, LUA_GLOBALSINDEX, (int)id);
    }

    // Expects the key on top of the stack and leaves the value in its place, hence a stack change
    // of 0.
    void GetContextValue(HContext context)
    {
        QV_ASSERT(context != 0x0);
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        GetFromTableOnTop(L);
    }

    // Expects the key below the value on top of the stack and pops both.
    void SetContextValue(HContext context)
    {
        QV_ASSERT(context != 0x0);
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        QV_ASSERT(lua_type(L, -1) == LUA_TTABLE);
        // Turns key, value, table into table, key, value, the order lua_settable needs.
        lua_insert(L, -3);
        lua_settable(L, -3);
        lua_pop(L, 1);
    }
}
