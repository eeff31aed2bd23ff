#ifndef SCRIPT_SCRIPT_H
#define SCRIPT_SCRIPT_H

#include <stdint.h>

#include <qvlib/configfile.h>

extern "C"
{
#include <lua.h>
#include <lauxlib.h>
}

namespace qvMessage
{
    struct URL;
}

namespace qvScriptQDF
{
    struct LuaSource;
}

// The script runtime: Lua contexts and everything the engine installs into them. All of it runs
// on the main thread.
namespace qvScript
{
    enum Result
    {
        RESULT_OK                = 0,
        RESULT_LUA_ERROR         = -1,
        RESULT_MODULE_NOT_LOADED = -3,
    };

    // Context --------------------------------------------------------------------------------

    // One Lua state with the engine's libraries, modules and globals, the table of module
    // sources that scripts may require, a table for engine bookkeeping and the script extensions.
    typedef struct Context* HContext;

    // Hands a module's resource back to the resource factory that loaded it. A context has one
    // when its owner installs it (SetResourceRelease); without one, module resources are only
    // forgotten.
    typedef void (*FReleaseResource)(void* resource_factory, void* resource);

    // Creates the Lua state; installs nothing yet. resource_factory may be null.
    HContext NewContext(qvConfigFile::HConfig config_file, void* resource_factory, bool enable_extensions);
    void SetResourceRelease(HContext context, FReleaseResource release);
    // Opens the libraries, the engine modules and the globals, registers the built-in script
    // extensions and runs their Initialize hooks.
    void Initialize(HContext context);
    // Runs the extensions' Update hooks.
    void Update(HContext context);
    // Runs the extensions' Finalize hooks and releases the context table; the Lua state stays
    // open until DeleteContext.
    void Finalize(HContext context);
    // Clears the modules, closes the Lua state and frees the context.
    void DeleteContext(HContext context);

    // Both answer null for a null context.
    lua_State* GetLuaState(HContext context);
    qvConfigFile::HConfig GetConfigFile(HContext context);
    HContext GetScriptContext(lua_State* L);
    lua_State* GetMainThread(lua_State* L);
    // The size of the Lua heap in KiB.
    int GetLuaGCCount(lua_State* L);
    // True once a memory error left the context's Lua state without room even after a full
    // collection (what the scripts keep holds it all). From then on no protected call enters the
    // state; its owner ends the run. False for a null context.
    bool IsOutOfMemory(HContext context);

    // The process-wide count of references taken through the counting operations (Ref,
    // CreateCallback, NewScriptWorld, the context table, the native-extension bridge). A
    // diagnostic: nothing depends on it.
    int GetLuaRefCount();
    void ClearLuaRefCount();

    // Pops the top value into globals[name] and globals[id]; returns id = qvHashBuffer32(name).
    uint32_t SetGlobal(lua_State* L, const char* name);
    // Pushes globals[id].
    void GetGlobal(lua_State* L, uint32_t id);

    // Replaces the key on top of the stack by context table[key] (nil without a context table).
    void GetContextValue(HContext context);
    // Pops a key and a value (value on top) into the context table.
    void SetContextValue(HContext context);

    // Instances --------------------------------------------------------------------------------
    //
    // An instance is a userdata whose metatable may hold these functions, each taking the
    // instance first: "__get_instance_context_table_ref" (registry reference of the instance's
    // context table, or LUA_NOREF), "__get_url" (a "url"), "__resolve_path" (instance, path → a
    // "hash"), "__is_valid" (bool), "__get_user_data" (light userdata: the owner's object). While
    // the engine runs code of an instance, it is the current instance: owners save the previous
    // one, set theirs, run the code and restore the previous one.

    // Pops the top value and makes it the current instance (nil clears it).
    void SetInstance(lua_State* L);
    // Pushes the current instance, or nil.
    void GetInstance(lua_State* L);
    bool IsInstanceValid(lua_State* L);
    // Pushes the current instance's context table, or nil.
    void GetInstanceContextTable(lua_State* L);
    // The address of the current instance (full or light userdata), else null.
    void* GetInstancePointer(lua_State* L);
    bool GetUserData(lua_State* L, uintptr_t* user_data, uint32_t user_type_hash);
    bool GetURL(lua_State* L, qvMessage::URL* out_url);
    bool ResolvePath(lua_State* L, const char* path, uint32_t path_size, uint64_t* out_path);

    // What GetInstanceOfType last read about the current instance of a Lua thread. It stays
    // right while no SetInstance ran since (the serial is unchanged): the instance is then the
    // same userdata, which the globals slot keeps alive, so its address and type need not be read
    // again. Per native thread, as each Lua state is used on one thread and tests run several.
    struct CurrentInstanceCache
    {
        // The SetInstance serial and the run position when the record was filled.
        uint64_t   m_Serial;
        int32_t    m_RunPosition;
        lua_State* m_L;
        // The userdata, or null when the instance is not a full userdata.
        void*      m_Pointer;
        // Its user type when it has one and is of the type's registered size; 0 otherwise.
        uint32_t   m_Type;
    };
    // Counts SetInstance calls on this thread.
    extern __thread uint64_t t_InstanceSerial;
    // The step of RunInstanceFunctions that made the current instance (its loop makes instances
    // current without SetInstance and writes this instead).
    extern __thread int32_t t_InstanceRunPosition;
    extern __thread CurrentInstanceCache t_CurrentInstance;
    // GetInstanceOfType when the record is out of date: reads the instance and fills it.
    void* ReadInstanceOfType(lua_State* L, uint32_t user_type_hash);

    // The current instance when it is a full userdata of the user type (and of its registered
    // size, as ToUserType checks), else null. Bindings ask this on every call to learn who calls
    // them: inline, and without a call into Lua while the same instance stays current.
    inline void* GetInstanceOfType(lua_State* L, uint32_t user_type_hash)
    {
        const CurrentInstanceCache& current = t_CurrentInstance;
        if (current.m_Serial != t_InstanceSerial || current.m_RunPosition != t_InstanceRunPosition || current.m_L != L)
            return ReadInstanceOfType(L, user_type_hash);
        return user_type_hash != 0 && current.m_Type == user_type_hash ? current.m_Pointer : 0;
    }

    // Native forms of an instance type's "__get_url" and "__resolve_path". GetURL, ResolvePath
    // and URL resolution call them for a current instance of the type instead of its
    // metamethods, which saves the Lua call and the url or hash value each would make. They get
    // the userdata's address, must answer exactly what the metamethods answer, and must not
    // raise. Registered once per type, process-wide, like the type's size.
    struct NativeInstanceProtocol
    {
        void (*m_GetURL)(void* instance, qvMessage::URL* out_url);
        void (*m_ResolvePath)(void* instance, const char* path, uint32_t path_size, uint64_t* out_path);
    };
    void SetNativeInstanceProtocol(uint32_t user_type_hash, const NativeInstanceProtocol* protocol);

    // Calls functions[i](selves[i], argument) for i = 1 .. count, functions and selves being the
    // tables at the two stack indices, each with selves[i] made current first (as SetInstance makes
    // it) and in a protected call whose failure is reported as PCall reports it; entries whose
    // function is false or nil are skipped, and both arrays are read afresh at every step. The
    // last instance made current stays current. False when any call failed. The loop runs in Lua,
    // where the JIT compiles it with the calls in it (the C loop serves when the context has no
    // ffi library). Runs that need a profiler sample per call keep their own C loop.
    bool RunInstanceFunctions(lua_State* L, int selves_index, int functions_index, uint32_t count, double argument);

    // References -------------------------------------------------------------------------------

    // Pops the top value into the table at table_index; counts the reference.
    int Ref(lua_State* L, int table_index);
    // Nothing for LUA_NOREF.
    void Unref(lua_State* L, int table_index, int reference);
    // Pops the top value into the current instance's context table; LUA_NOREF (value popped)
    // without one. Not counted.
    int RefInInstance(lua_State* L);
    void UnrefInInstance(lua_State* L, int reference);
    // Pushes context table[reference], or nil.
    void ResolveInInstance(lua_State* L, int reference);
    // Replaces the key on top by context table[key].
    void GetInstanceContextValue(lua_State* L);
    // Pops a key and a value (value on top) into the context table; false (both popped) without
    // one.
    bool SetInstanceContextValue(lua_State* L);

    // User types -------------------------------------------------------------------------------
    //
    // An engine userdata type is identified by the 32-bit hash of its name, stored under an
    // integer key of its metatable; the metatable's "__metatable" is the methods table.

    // userdata_size, when not 0, is the size of every userdata of the type: ToUserType and
    // CheckUserType then also compare a value's size with it, so that a userdata a script gave
    // the type's metatable (debug.setmetatable) is refused instead of read past its end. The
    // runtime's own types (hash, url, the vmath types) register theirs.
    uint32_t RegisterUserType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg meta[],
                              uint32_t userdata_size = 0);
    // Stores qvHashBuffer32(name) as the type of the metatable at index; returns the hash.
    uint32_t SetUserType(lua_State* L, int index, const char* name);
    // The type hash of a full userdata with a metatable; 0 otherwise.
    uint32_t GetUserType(lua_State* L, int index);
    void* ToUserType(lua_State* L, int index, uint32_t type_hash);
    // As ToUserType, but a value of another type raises a Lua error: error_message when given,
    // otherwise the standard argument type error.
    void* CheckUserType(lua_State* L, int index, uint32_t type_hash, const char* error_message);

    // Callbacks --------------------------------------------------------------------------------

    // A Lua function captured together with the instance that registered it, to be called later
    // from native code. LUA_NOREF in a field means released.
    struct LuaCallbackInfo
    {
        // The context's main Lua state, not the state that created the callback.
        lua_State* m_L;
        int m_ContextTableRef;
        // Registry reference of this userdata.
        int m_Ref;
        // References in the instance's context table.
        int m_Callback;
        int m_Self;
    };

    typedef void (*LuaCallbackUserFn)(lua_State* L, void* user_context);

    // Binds the function at index to the current instance; null without an instance that has a
    // context table. A non-function raises the standard type error.
    LuaCallbackInfo* CreateCallback(lua_State* L, int index);
    void DestroyCallback(LuaCallbackInfo* callback);
    bool IsCallbackValid(LuaCallbackInfo* callback);
    lua_State* GetCallbackLuaState(LuaCallbackInfo* callback);
    // Pushes the previous instance, the context table, the function and the instance (4 values)
    // and makes the callback's instance current; false with the stack unchanged.
    bool SetupCallback(LuaCallbackInfo* callback);
    // Pops the context table and restores the previous instance.
    void TeardownCallback(LuaCallbackInfo* callback);
    // Calls the function with the instance and the values the pusher pushes; true when it ran
    // without error.
    bool InvokeCallback(LuaCallbackInfo* callback, LuaCallbackUserFn pusher, void* user_context);

    // Stack guard and utilities -------------------------------------------------------------

    // Checks that the guarded scope changes the stack height by exactly m_Diff; an unbalanced
    // stack is a fault in native code and stops the program.
    struct LuaStackCheck
    {
        LuaStackCheck(lua_State* L, int diff, const char* filename, int linenumber);
        ~LuaStackCheck();
        void Verify(int diff);
        // Raises a Lua error with the calling Lua function's position in front; the stack must
        // be back at its height at construction. Does not return.
        int Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

        lua_State* m_L;
        const char* m_Filename;
        int m_Linenumber;
        int m_Top;
        // Once Error has run, a value no real difference takes.
        int m_Diff;
    };

    int GetTableIntValue(lua_State* L, int table_index, const char* key, int default_value);
    const char* GetTableStringValue(lua_State* L, int table_index, const char* key, const char* default_value);
    // True with metatable[field] pushed; false with the stack unchanged.
    bool GetMetaFunction(lua_State* L, int index, const char* meta_table_key, uint32_t meta_table_key_length);

    struct LuaFunctionInfo
    {
        // Source name without its "@" or "=" prefix.
        const char* m_FileName;
        // May be null.
        const char* m_FunctionName;
        int m_LineNumber;
    };
    bool GetLuaFunctionInfo(lua_State* L, int index, LuaFunctionInfo* out_function_info);

    // Protected calls and tracebacks ----------------------------------------------------------

    // lua_pcall with a message handler that captures the traceback; an error is logged with it
    // and handed to the game's error handler (debug.__error_handler). Returns lua_pcall's code.
    // Once IsOutOfMemory holds for the state's context, nothing is called: the function and its
    // arguments are dropped and the code is LUA_ERRMEM.
    int PCall(lua_State* L, int nargs, int nresults);
    int PCallInternal(lua_State* L, int nargs, int nresults, int in_error_handler);
    // For a run of protected calls (one per script instance of a pass): push PCall's message
    // handler once, keep it at its absolute index below every call, and call through
    // PCallWithHandler, which leaves the handler in place and reports errors as PCall does.
    void PushPCallHandler(lua_State* L);
    int PCallWithHandler(lua_State* L, int handler_index, int nargs, int nresults);

    typedef void (*FTracebackLine)(lua_State* L, lua_Debug* ar, void* user_data);
    // Walks the stack (of the thread given as argument 1, else of L) and calls fn for every frame
    // listed: with 12 levels or more, the first 11 and then the last 10.
    void GetLuaTraceback(lua_State* L, const char* what, FTracebackLine fn, void* user_data);
    // One traceback line into buffer; the characters written, 0 when the line did not fit.
    uint32_t FormatTracebackLine(lua_Debug* ar, char* buffer, uint32_t buffer_size);

    // An interned "name@source" for a profiler sample of a script function, or null while the
    // profiler records nothing.
    const char* GetProfilerString(lua_State* L, int optional_callback_index, const char* optional_source,
                                  const char* optional_function_name, const char* optional_message_name,
                                  uint32_t* out_profiler_hash);

    // Script worlds and script extensions -----------------------------------------------------

    // The script-side companion of one world that runs scripts (a collection, a GUI world, the
    // render world); extensions keep per-world values in its world table.
    typedef struct ScriptWorld* HScriptWorld;

    // Eight hooks, any of which may be null. Records are static and not owned by contexts.
    struct ScriptExtension
    {
        void (*m_Initialize)(HContext context);
        void (*m_Update)(HContext context);
        void (*m_Finalize)(HContext context);
        void (*m_NewScriptWorld)(HScriptWorld script_world);
        void (*m_DeleteScriptWorld)(HScriptWorld script_world);
        void (*m_UpdateScriptWorld)(HScriptWorld script_world, float dt);
        void (*m_InitializeScriptInstance)(HScriptWorld script_world);
        void (*m_FinalizeScriptInstance)(HScriptWorld script_world);
    };

    void RegisterScriptExtension(HContext context, ScriptExtension* script_extension);

    HScriptWorld NewScriptWorld(HContext context);
    void DeleteScriptWorld(HScriptWorld script_world);
    // These three do nothing for a null world.
    void UpdateScriptWorld(HScriptWorld script_world, float dt);
    // Called with the new instance current, right after it was created.
    void InitializeInstance(HScriptWorld script_world);
    // Called with the instance current, right before it is destroyed.
    void FinalizeInstance(HScriptWorld script_world);
    HContext GetScriptWorldContext(HScriptWorld script_world);
    // Replaces the key on top of the stack by world table[key].
    void GetScriptWorldValue(HScriptWorld script_world);
    // Pops a key and a value (value on top) into the world table.
    void SetScriptWorldValue(HScriptWorld script_world);

    // The bridge between a context and the native-extension registry.
    struct ExtensionsContext;
    void RegisterNativeExtensionHooks(HContext context);
    ExtensionsContext* GetExtensionsContext(HContext context);

    // Module loader ----------------------------------------------------------------------------

    // Stores the module's code under its name; the context keeps the resource reference (resource
    // may be null). A module of the same name is replaced.
    Result AddModule(HContext context, const qvScriptQDF::LuaSource* source, const char* script_name,
                     void* resource, uint64_t path_hash);
    bool ModuleLoaded(HContext context, uint64_t path_hash);
    bool ModuleExists(HContext context, const char* script_name);
    // Replaces the module's code and runs it again in the same state.
    Result ReloadModule(HContext context, const qvScriptQDF::LuaSource* source, uint64_t path_hash);
    // Loads a script's own source; lua_load's code (0: the function is on the stack, otherwise
    // the error message is). Nothing is logged.
    int LuaLoad(lua_State* L, const qvScriptQDF::LuaSource* source);
    void ClearModules(HContext context);
    void InitializeModuleLoader(lua_State* L);

    // Hash values --------------------------------------------------------------------------------

    void InitializeHash(lua_State* L);
    // Pushes the context's one "hash" object for the value, creating it on first use.
    void PushHash(lua_State* L, uint64_t hash);
    // Forgets the cached object of the value; the next push makes a new one.
    void ReleaseHash(lua_State* L, uint64_t hash);
    uint64_t CheckHash(lua_State* L, int index);
    // A "hash" gives its value, a string the hash of all its bytes.
    uint64_t CheckHashOrString(lua_State* L, int index);
    bool IsHash(lua_State* L, int index);
    // True with the value when the value at index is a "hash"; false otherwise, never raising.
    bool ToHash(lua_State* L, int index, uint64_t* out_hash);
    // The addresses of the hash objects the contexts of this thread keep, with their values and
    // contexts (script_hash.cpp keeps the table). A value a script passes is found here by its
    // address alone, with no call into Lua: the address was a hash object when it was entered, and
    // the object lives, at that address, as long as its context table holds it. Per native
    // thread, like the states.
    struct KnownHash
    {
        // Null in a free slot.
        const void* m_Address;
        uint64_t    m_Hash;
    };
    // The slots are kept to the two fields every lookup reads, and the table at most three
    // quarters full, so that the table of a game's many ids stays in cache as much as it can;
    // what few lookups need sits beside, slot for slot.
    struct KnownHashTable
    {
        KnownHash* m_Slots;
        // Free for the finders of what the value names to note where they last found it (0 when
        // the object is entered). Only a hint: whoever reads it checks what it points at.
        uint32_t*  m_Hints;
        // The context that keeps the object.
        HContext*  m_Contexts;
        // A power of two, or 0 before the first entry.
        uint32_t   m_Capacity;
        uint32_t   m_Count;
    };
    extern __thread KnownHashTable t_KnownHashes;

    // The home slot of an address. Neighbouring addresses get neighbouring slots (a hash object
    // takes more than 16 bytes, so two never share one): values made one after another, as a
    // script's table of ids holds them, are then looked up in the order of the table's memory
    // rather than all over it. The part above 16 MB spreads the windows of address space over the
    // table.
    inline uint32_t KnownHashHome(const void* address, uint32_t capacity)
    {
        uint64_t a = (uint64_t)(uintptr_t)address;
        return (uint32_t)((a >> 4) + (a >> 24) * 0x9e3779b1ull) & (capacity - 1);
    }

    // The entry of the hash object at the address (a userdata's, as lua_touserdata gives it) when
    // it is one the contexts keep; null otherwise, when the value may still be a hash. The entry
    // stays valid until the next hash object is made or let go.
    inline KnownHash* FindKnownHash(const void* address)
    {
        const KnownHashTable& table = t_KnownHashes;
        if (table.m_Count == 0 || address == 0)
            return 0;
        uint32_t mask = table.m_Capacity - 1;
        for (uint32_t i = KnownHashHome(address, table.m_Capacity);; i = (i + 1) & mask)
        {
            KnownHash* slot = &table.m_Slots[i];
            if (slot->m_Address == address)
                return slot;
            if (slot->m_Address == 0)
                return 0;
        }
    }

    // The hint of an entry FindKnownHash gave, valid as long as the entry.
    inline uint32_t* KnownHashHint(const KnownHash* entry)
    {
        return &t_KnownHashes.m_Hints[entry - t_KnownHashes.m_Slots];
    }

    // The value of the hash object at the address when it is one the contexts keep (FindKnownHash).
    inline bool ToKnownHash(const void* address, uint64_t* out_hash)
    {
        const KnownHash* slot = FindKnownHash(address);
        if (slot == 0)
            return false;
        *out_hash = slot->m_Hash;
        return true;
    }

    // The quick first test of ToHash alone: true with the value for a hash object that a context
    // keeps (what hash() and PushHash give), false for anything else, which may still be a hash
    // made otherwise. One call into Lua.
    inline bool ToInternedHash(lua_State* L, int index, uint64_t* out_hash)
    {
        return ToKnownHash(lua_touserdata(L, index), out_hash);
    }
    // The text of a string or a hash (its reverse text, else its number), cut to the buffer.
    const char* GetStringFromHashOrString(lua_State* L, int index, char* buffer, uint32_t buffer_size);
}

// Wraps the rest of the scope in a stack guard expecting the height to change by diff.
#define QV_LUA_STACK_CHECK(L, diff) qvScript::LuaStackCheck _QV_LuaStackCheck(L, diff, __FILE__, __LINE__)
// Raises a positioned Lua error through the scope's guard.
#define QV_LUA_ERROR(format, ...) _QV_LuaStackCheck.Error(format, ##__VA_ARGS__)

#endif
