#ifndef SCRIPT_PRIVATE_H
#define SCRIPT_PRIVATE_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <script/script.h>

namespace qvScript
{
    // A module that scripts may require, as the context keeps it.
    struct Module
    {
        // The context's own copy of the code (text or bytecode), system allocator.
        char* m_Script;
        uint32_t m_ScriptSize;
        // The code came from the source's text field: it loads in text mode only.
        bool m_IsText;
        char* m_Name;
        // The resource whose reference the context holds; may be null.
        void* m_Resource;
    };

    struct Context
    {
        qvConfigFile::HConfig m_ConfigFile;
        // Module resources go back through m_ReleaseResource; either may be null.
        void* m_ResourceFactory;
        FReleaseResource m_ReleaseResource;
        // qvHashString64(module name) -> module.
        qvHashTable<uint64_t, Module> m_Modules;
        // Resource path hash -> module-name hash: a key stays valid when m_Modules is rebuilt.
        qvHashTable<uint64_t, uint64_t> m_PathToModule;
        // 64-bit hash -> reference of its "hash" object in the context table.
        qvHashTable<uint64_t, int> m_HashInstances;
        // Registration order; the records are static and not owned.
        qvArray<ScriptExtension*> m_ScriptExtensions;
        lua_State* m_LuaState;
        int m_ContextTableRef;
        // Registry reference of the Lua loop of RunInstanceFunctions, LUA_NOREF without one, and
        // the thread cell it writes (the calling thread's t_InstanceRunPosition when it was made).
        int m_InstanceRunnerRef;
        int32_t* m_InstanceRunnerCell;
        // A block of the state's allocator held back for what follows a memory error (see
        // script_memory.cpp); null while it is given back.
        void* m_MemoryReserve;
        bool m_EnableExtensions;
        // A memory error left the state without room even after a full collection: no protected
        // call enters it again.
        bool m_OutOfMemory;
        // The next context of the process's list of them (script_memory.cpp).
        Context* m_NextContext;
    };

    struct ScriptWorld
    {
        HContext m_Context;
        int m_WorldTableRef;
    };

    // The native-extension bridge's state for one context; a Lua userdata kept alive by m_Ref and
    // stored in the context table under "__extensions_context__".
    struct ExtensionsContext
    {
        HContext m_Context;
        // Bit i: the i-th extension of the registry's list initialised for this context.
        uint64_t m_InitializedExtensions;
        int m_Ref;
    };
    static const uint32_t MAX_NATIVE_EXTENSIONS = 64;

    // The failures of InlineStackCheck, reported by a LuaStackCheck with its own texts and
    // assertions (script_stack_check.cpp).
    void ReportStackUnderflow(lua_State* L, int diff, const char* filename, int linenumber);
    void ReportUnbalancedStack(lua_State* L, int expected, const char* filename, int linenumber);

    // LuaStackCheck for the runtime's hottest operations (the current instance, URL resolution,
    // hash pushes): the same checks and texts, with the balanced case inline, so the guard costs
    // one lua_gettop at each end and nothing more.
    struct InlineStackCheck
    {
        InlineStackCheck(lua_State* L, int diff, const char* filename, int linenumber)
        : m_L(L)
        , m_Filename(filename)
        , m_Linenumber(linenumber)
        , m_Expected(lua_gettop(L) + diff)
        {
            if (m_Expected < 0)
                ReportStackUnderflow(L, diff, filename, linenumber);
        }

        ~InlineStackCheck()
        {
            if (lua_gettop(m_L) != m_Expected)
                ReportUnbalancedStack(m_L, m_Expected, m_Filename, m_Linenumber);
        }

        lua_State* m_L;
        const char* m_Filename;
        int m_Linenumber;
        // The height the scope must end at.
        int m_Expected;
    };

// Wraps the rest of the scope in an InlineStackCheck.
#define QV_LUA_INLINE_STACK_CHECK(L, diff) \
    qvScript::InlineStackCheck _QV_InlineStackCheck(L, diff, __FILE__, __LINE__)

    // Drops what GetInstanceOfType keeps about the current instance (of the calling thread).
    void ForgetCurrentInstance();
    // Drops the addresses of the context's hash objects (those the calling thread entered).
    void ForgetKnownHashes(HContext context);
    uint32_t GetHashTypeHash();

    // Integer keys computed once at static initialisation.
    extern const uint32_t INSTANCE_KEY;
    extern const uint32_t TYPE_KEY;

    // The metatables RegisterUserType made, by address, with their type hashes: a type check
    // compares the address of a value's metatable instead of reading the type key out of it,
    // which takes two calls into Lua fewer. Only those metatables are entered, and they live as
    // long as their state, in its registry; DeleteContext empties the table. Open addressing with
    // linear probing, kept at most three quarters full (a metatable that finds no room is simply
    // read as before), so that the types of every context of a thread fit without evicting each
    // other. Per native thread, like the states.
    struct KnownMetatable
    {
        const void* m_Metatable;
        uint32_t    m_Type;
    };
    static const uint32_t KNOWN_METATABLE_SLOTS = 256;
    extern __thread KnownMetatable t_KnownMetatables[KNOWN_METATABLE_SLOTS];

    inline uint32_t KnownMetatableSlot(const void* metatable)
    {
        uintptr_t address = (uintptr_t)metatable;
        return (uint32_t)((address >> 4) ^ (address >> 12)) & (KNOWN_METATABLE_SLOTS - 1);
    }

    // The entry of the metatable, or null when it is not known.
    inline const KnownMetatable* FindKnownMetatable(const void* metatable)
    {
        for (uint32_t i = KnownMetatableSlot(metatable);; i = (i + 1) & (KNOWN_METATABLE_SLOTS - 1))
        {
            const KnownMetatable& known = t_KnownMetatables[i];
            if (known.m_Metatable == metatable)
                return &known;
            if (known.m_Metatable == 0)
                return 0;
        }
    }

    void RememberMetatable(const void* metatable, uint32_t type_hash);
    void ForgetMetatables();

    // The type hash of the value at index: what GetUserType answers. Inline because every Check
    // and To of a value type runs it; the fewest calls into Lua that still identify the
    // metatable.
    // The type hash of the metatable on top of the stack, which it pops.
    inline uint32_t ReadMetatableType(lua_State* L)
    {
        const void* metatable = lua_topointer(L, -1);
        if (const KnownMetatable* known = FindKnownMetatable(metatable))
        {
            lua_pop(L, 1);
            return known->m_Type;
        }
        lua_rawgeti(L, -1, (int)TYPE_KEY);
        uint32_t type_hash = (uint32_t)lua_tointeger(L, -1);
        lua_pop(L, 2);
        return type_hash;
    }

    inline uint32_t ReadUserType(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
            return 0;
        return ReadMetatableType(L);
    }

    // The userdata's pointer when its metatable carries the type hash and, with a size other
    // than 0, the userdata is exactly that large; else null. The size test is what keeps a
    // userdata that a script gave another type's metatable (debug.setmetatable) from being read
    // as that type: its own bytes may be fewer.
    inline void* ReadUserTypePointer(lua_State* L, int index, uint32_t type_hash, uint32_t size)
    {
        if (type_hash == 0)
            return 0;
        if (size == 0)
            return ReadUserType(L, index) == type_hash ? lua_touserdata(L, index) : 0;
        // A light userdata has an address too but no length, so the size test turns it away.
        void* pointer = lua_touserdata(L, index);
        if (pointer == 0 || !lua_getmetatable(L, index) || ReadMetatableType(L) != type_hash ||
            lua_objlen(L, index) != size)
            return 0;
        return pointer;
    }

    // The failure of CheckUserType for the value at index; does not return.
    void UserTypeError(lua_State* L, int index, uint32_t type_hash, const char* error_message);

    inline void* CheckUserTypeInline(lua_State* L, int index, uint32_t type_hash, uint32_t size, const char* error_message)
    {
        void* result = ReadUserTypePointer(L, index, type_hash, size);
        if (!result)
            UserTypeError(L, index, type_hash, error_message);
        return result;
    }

    // The userdata size a type was registered with (RegisterUserType, or SetUserTypeSize for a
    // type set up by hand), 0 when none was given.
    uint32_t GetUserTypeSize(uint32_t type_hash);
    void SetUserTypeSize(uint32_t type_hash, uint32_t size);

    // The runtime's own value types (hash, url and the vmath types) also keep their metatable in
    // the registry under an integer key made from the type hash, so that a push costs one raw
    // integer read: a name or a light-userdata key is interned first on every lookup. The key is
    // negative, where luaL_ref never puts a reference.
    inline int MetatableKey(uint32_t type_hash)
    {
        return (int)(type_hash | 0x80000000u);
    }

    // Stores the metatable at index under the key of its type hash; stack unchanged.
    void StoreMetatable(lua_State* L, int index, uint32_t type_hash);

    inline void PushMetatable(lua_State* L, uint32_t type_hash)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, MetatableKey(type_hash));
    }

    // One entry of the tables of built-in modules and extensions (script_builtins.cpp).
    struct BuiltinModule
    {
        const char* m_Name;
        void (*m_Initialize)(HContext context);
    };
    struct BuiltinExtension
    {
        const char* m_Name;
        void (*m_Register)(HContext context);
    };
    // Both end with an entry whose function is null.
    extern const BuiltinModule BUILTIN_MODULES[];
    extern const BuiltinExtension BUILTIN_EXTENSIONS[];

    // With a key below a table on the top of the stack, replaces both with table[key] (metamethods
    // included); when the top is not a table, with nil.
    void GetFromTableOnTop(lua_State* L);

    // The registry reference of the current instance's context table, read through the
    // instance's metatable; LUA_NOREF when there is no instance, metatable or field.
    int GetInstanceContextTableRef(lua_State* L);

    // Counting of references taken through the counting operations.
    void IncreaseRefCount();
    void DecreaseRefCount();

    // Keeps the protected call's message handler in the state (script_pcall.cpp).
    void InitializePCall(lua_State* L);
    // The failure half of the protected calls: logs the error value on top of the stack (as PCall
    // does for the lua_pcall code given), hands it to the game's handler and pops it.
    int ReportPCallError(lua_State* L, int result, int in_error_handler);
    // Pushes the message handler of the update loop's calls: PCall's, with the traceback ending
    // above the loop's xpcall, below which only the loop itself lies.
    void PushLoopHandler(lua_State* L);
    // The memory reserve of a context's state and the recovery from memory errors
    // (script_memory.cpp). RecoverFromMemoryError runs after a protected call of the state ended
    // with a memory error; it marks the context out of memory when the state has no room left.
    void InitializeMemoryReserve(HContext context);
    void FinalizeMemoryReserve(HContext context);
    void RecoverFromMemoryError(lua_State* L);
    // The number of the calling thread's contexts marked out of memory, so that a protected call
    // asks no more than this while there are none.
    extern __thread int32_t t_OutOfMemoryContexts;
    bool IsStateOutOfMemory(lua_State* L);
    inline bool RefusesCalls(lua_State* L)
    {
        return __builtin_expect(t_OutOfMemoryContexts != 0, 0) && IsStateOutOfMemory(L);
    }

    // Makes the context's Lua loop of RunInstanceFunctions (script_instance_run.cpp).
    void InitializeInstanceRunner(HContext context);

    // InitializeHash for a context that Initialize is setting up: `hash` keeps the context as
    // its upvalue instead of looking it up on each call.
    void InitializeHash(lua_State* L, HContext context);

    // The bound on the C stack that calls back into Lua from C may use (script_cstack.cpp).
    // CheckCStack raises "C stack overflow" once the calling thread's stack is used down to the
    // bound; InitializeCStackGuards puts guards over the library functions that can nest without
    // meeting LuaJIT's own bound.
    void CheckCStack(lua_State* L);
    void InitializeCStackGuards(lua_State* L);

    // Print, pprint and the random generator (script_print.cpp, script_random.cpp).
    void InitializePrint(lua_State* L);
    // False when the math library is missing (then nothing is replaced).
    bool InitializeRandom(lua_State* L);
    void FinalizeRandom(lua_State* L);
    // One step of the generator; returns the 15-bit output.
    uint32_t RandomStep(uint32_t* seed);

    // The profiler-sample text that GetProfilerString interns, written into buffer (at most
    // buffer_size - 1 characters). Exposed for tests.
    void BuildProfilerName(lua_State* L, int optional_callback_index, const char* optional_source,
                           const char* optional_function_name, const char* optional_message_name,
                           char* buffer, uint32_t buffer_size);
    // Profiler sample names keep 127 characters.
    static const uint32_t PROFILER_NAME_SIZE = 128;

    // The chunk name of a script or module name: "=" and at most its last 59 characters; "?"
    // without a name.
    void MakeChunkName(const char* name, char* buffer, uint32_t buffer_size);
    static const uint32_t CHUNK_NAME_SIZE = 64;
}

#endif
