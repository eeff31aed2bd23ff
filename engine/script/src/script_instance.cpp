/*
 * Tracks the script instance that is current in a Lua state and answers for it: URL, resolved
 * paths, validity, user data and context table. SetInstance stores the instance in the globals and
 * raises a per-thread serial; ReadCurrentInstance caches what it finds until serial, run position
 * or state differ. GetURL and ResolvePath use a type's native functions when it has them and
 * otherwise call functions in the instance's metatable. User types are identified by a name hash
 * in their metatable, while sizes and native functions sit in a process-wide table that
 * registration must fill first.
 */
#include "script_private.h"

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/message.h>

namespace qvScript
{
    static uint32_t HashName32(const char* name)
    {
        return qvHashBuffer32(name, (uint32_t)strlen(name));
    }

    static uint32_t HashNameNoReverse32(const char* name)
    {
        return qvHashBufferNoReverse32(name, (uint32_t)strlen(name));
    }

    // The current instance lives in the globals under this integer key.
    const uint32_t INSTANCE_KEY = HashName32("__qv_script_instance__");
    // Engine user types keep their type hash in their metatable under this integer key.
    const uint32_t TYPE_KEY = HashNameNoReverse32("__qvengine_type");

    // Each names a metatable function that takes the instance as its first argument. They are
    // arrays, not pointers, so that sizeof less one gives the length without a strlen.
    static const char META_CONTEXT_TABLE_REF[] = "__get_instance_context_table_ref";
    static const char META_GET_URL[] = "__get_url";
    static const char META_RESOLVE_PATH[] = "__resolve_path";
    static const char META_IS_VALID[] = "__is_valid";
    static const char META_GET_USER_DATA[] = "__get_user_data";

    // Current instance ---------------------------------------------------------------------------

    // Starts above the empty record's serial, so that nothing matches before the first fill.
    __thread uint64_t t_InstanceSerial = 1;
    __thread CurrentInstanceCache t_CurrentInstance = {0, 0, 0, 0, 0};

    // What is known of a user type beyond its metatable, by type hash and the same in every
    // context: the size every userdata of the type has (0 when not given) and its native
    // instance protocol. Written when a type is registered, at context initialisation on the main
    // thread.
    struct TypeRecord
    {
        uint32_t               m_Type;
        uint32_t               m_Size;
        bool                   m_HasProtocol;
        NativeInstanceProtocol m_Protocol;
    };
    static const uint32_t MAX_TYPE_RECORDS = 64;
    static TypeRecord g_TypeRecords[MAX_TYPE_RECORDS];
    static uint32_t g_TypeRecordCount = 0;
    // Types with a native protocol among them: without any, nothing is looked up.
    static uint32_t g_NativeProtocolCount = 0;

    // A linear search over at most 64 records. Records are not moved or removed, so a returned
    // pointer stays good.
    static TypeRecord* FindTypeRecord(uint32_t type_hash)
    {
        for (uint32_t i = 0; i < g_TypeRecordCount; ++i)
        {
            if (g_TypeRecords[i].m_Type == type_hash)
                return &g_TypeRecords[i];
        }
        return 0;
    }

    // The type's record, made when it has none; null when the table is full.
    static TypeRecord* AddTypeRecord(uint32_t type_hash)
    {
        TypeRecord* record = FindTypeRecord(type_hash);
        if (record)
            return record;
        QV_ASSERT(g_TypeRecordCount < MAX_TYPE_RECORDS && "Too many user types with a size or a native protocol");
        if (g_TypeRecordCount == MAX_TYPE_RECORDS)
            return 0;
        record = &g_TypeRecords[g_TypeRecordCount++];
        // Zero stands for no size given and no native protocol, so a record made for one of the
        // two leaves the other unset.
        memset((void*)record, 0, sizeof(*record));
        record->m_Type = type_hash;
        return record;
    }

    // The protocol is copied, so the caller's struct need not live on. Setting it again replaces
    // the functions but counts the type once.
    void SetNativeInstanceProtocol(uint32_t user_type_hash, const NativeInstanceProtocol* protocol)
    {
        TypeRecord* record = AddTypeRecord(user_type_hash);
        if (record == 0)
            return;
        if (!record->m_HasProtocol)
            ++g_NativeProtocolCount;
        record->m_HasProtocol = true;
        record->m_Protocol = *protocol;
    }

    // Refills the record unless serial, run position and state all match. A coroutine has its own
    // lua_State, so switching between it and its parent also refills it.
    static const CurrentInstanceCache& ReadCurrentInstance(lua_State* L)
    {
        CurrentInstanceCache& cache = t_CurrentInstance;
        if (cache.m_Serial == t_InstanceSerial && cache.m_RunPosition == t_InstanceRunPosition && cache.m_L == L)
            return cache;
        QV_LUA_INLINE_STACK_CHECK(L, 0);
        GetInstance(L);
        cache.m_Pointer = lua_type(L, -1) == LUA_TUSERDATA ? lua_touserdata(L, -1) : 0;
        cache.m_Type = ReadUserType(L, -1);
        uint32_t size = cache.m_Type ? GetUserTypeSize(cache.m_Type) : 0;
        // A block whose size differs from the registered one loses its type: with 48 registered
        // and 32 found, the type becomes 0, so no native function receives the block and the
        // metatable functions are used.
        if (size != 0 && lua_objlen(L, -1) != size)
            cache.m_Type = 0;
        lua_pop(L, 1);
        // The stamps follow the values they vouch for, so an error raised during the lookup leaves
        // a record that still fails the test above.
        cache.m_Serial = t_InstanceSerial;
        cache.m_RunPosition = t_InstanceRunPosition;
        cache.m_L = L;
        return cache;
    }

    // Makes the cached record stale without touching the globals, so the next read looks there
    // again. Only the calling thread's serial moves.
    void ForgetCurrentInstance()
    {
        ++t_InstanceSerial;
    }

    void* ReadInstanceOfType(lua_State* L, uint32_t user_type_hash)
    {
        const CurrentInstanceCache& current = ReadCurrentInstance(L);
        // The cached type is also 0 for an unknown type or a wrong size, so without the first test
        // a hash of 0 would match such an instance.
        return user_type_hash != 0 && current.m_Type == user_type_hash ? current.m_Pointer : 0;
    }

    // The native protocol of the current instance's type, with the instance; null when it has
    // none (its metamethods are then called).
    static const NativeInstanceProtocol* GetNativeProtocol(lua_State* L, void** out_instance)
    {
        if (g_NativeProtocolCount == 0)
            return 0;
        const CurrentInstanceCache& current = ReadCurrentInstance(L);
        if (current.m_Type == 0)
            return 0;
        const TypeRecord* record = FindTypeRecord(current.m_Type);
        if (record == 0 || !record->m_HasProtocol)
            return 0;
        *out_instance = current.m_Pointer;
        return &record->m_Protocol;
    }

    // Both are ordinary table operations on the globals. Without a metatable on the globals (a
    // strict-mode script may give them one) an ordinary write is a raw one, and a present value is
    // what an ordinary read finds too; so the raw forms serve, and the metatable is consulted only
    // where it could change the outcome.
    void SetInstance(lua_State* L)
    {
        QV_LUA_INLINE_STACK_CHECK(L, -1);
        // Raised before the write, so that even a write that raises an error leaves no old record
        // in use.
        ++t_InstanceSerial;
        if (!lua_getmetatable(L, LUA_GLOBALSINDEX))
        {
            // The branch below pushes the key with the same cast to int, so both ways reach one
            // slot.
            lua_rawseti(L, LUA_GLOBALSINDEX, (int)INSTANCE_KEY);
            return;
        }
        lua_pop(L, 1);
        lua_pushinteger(L, (int)INSTANCE_KEY);
        lua_insert(L, -2);
        lua_settable(L, LUA_GLOBALSINDEX);
    }

    void GetInstance(lua_State* L)
    {
        QV_LUA_INLINE_STACK_CHECK(L, 1);
        lua_rawgeti(L, LUA_GLOBALSINDEX, (int)INSTANCE_KEY);
        // A value found raw is final, and so is nil when the globals have no metatable. Only nil
        // with a metatable goes on to the ordinary read, which may run __index.
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, LUA_GLOBALSINDEX))
            return;
        lua_pop(L, 2);
        lua_pushinteger(L, (int)INSTANCE_KEY);
        lua_gettable(L, LUA_GLOBALSINDEX);
    }

    // Pushes metatable[field] of the value at index with a raw read; false with nothing pushed
    // when the value has no metatable or the field is nil.
    static bool PushRawMetaField(lua_State* L, int index, const char* field, size_t field_length)
    {
        if (!lua_getmetatable(L, index))
            return false;
        lua_pushlstring(L, field, field_length);
        // A raw read does not follow __index, so the function must sit in the metatable itself.
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        return true;
    }

    // Without the function in the instance's metatable the answer is false. An error raised inside
    // that function passes on to the caller, since lua_call does not catch it.
    bool IsInstanceValid(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        bool valid = false;
        if (PushRawMetaField(L, -1, META_IS_VALID, sizeof(META_IS_VALID) - 1))
        {
            lua_pushvalue(L, -2);
            lua_call(L, 1, 1);
            valid = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return valid;
    }

    // The result is a registry reference, or LUA_NOREF when the instance's metatable has no such
    // function.
    int GetInstanceContextTableRef(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int reference = LUA_NOREF;
        GetInstance(L);
        if (PushRawMetaField(L, -1, META_CONTEXT_TABLE_REF, sizeof(META_CONTEXT_TABLE_REF) - 1))
        {
            lua_pushvalue(L, -2);
            lua_call(L, 1, 1);
            QV_ASSERT(lua_type(L, -1) == LUA_TNUMBER);
            reference = (int)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return reference;
    }

    // Pushes one value in either case, so callers test it with lua_istable and pop the same
    // amount.
    void GetInstanceContextTable(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        int reference = GetInstanceContextTableRef(L);
        if (reference == LUA_NOREF)
            lua_pushnil(L);
        else
            lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    }

    void* GetInstancePointer(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        // lua_isuserdata also accepts a light userdata, for which the cached record holds null. No
        // type is checked here.
        void* pointer = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return pointer;
    }

    bool GetUserData(lua_State* L, uintptr_t* user_data, uint32_t user_type_hash)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        // The type must match, and 0 matches nothing. Here and when the function is missing,
        // user_data is left untouched.
        if (GetUserType(L, -1) != user_type_hash || user_type_hash == 0)
        {
            lua_pop(L, 1);
            return false;
        }
        if (!PushRawMetaField(L, -1, META_GET_USER_DATA, sizeof(META_GET_USER_DATA) - 1))
        {
            lua_pop(L, 1);
            return false;
        }
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        *user_data = (uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 2);
        return true;
    }

    // A native function fills the URL without going through Lua. Otherwise the metatable function
    // supplies it: false means there is no such function, while a result that is no URL raises an
    // error.
    bool GetURL(lua_State* L, qvMessage::URL* out_url)
    {
        void* instance = 0;
        const NativeInstanceProtocol* native = GetNativeProtocol(L, &instance);
        if (native && native->m_GetURL)
        {
            native->m_GetURL(instance, out_url);
            return true;
        }
        QV_LUA_INLINE_STACK_CHECK(L, 0);
        GetInstance(L);
        if (!luaL_callmeta(L, -1, META_GET_URL))
        {
            lua_pop(L, 1);
            return false;
        }
        // Only a full userdata the size of a URL is read: 32 bytes copied from anything smaller
        // (or from a light userdata's address) would read foreign memory.
        if (lua_type(L, -1) != LUA_TUSERDATA || lua_objlen(L, -1) < sizeof(qvMessage::URL))
        {
            // The same complaint CheckURL makes about a value that is not a url.
            luaL_typerror(L, lua_gettop(L), "url");
        }
        // Copied before the pop, after which nothing here keeps the userdata from being collected.
        memcpy((void*)out_url, lua_touserdata(L, -1), sizeof(qvMessage::URL));
        lua_pop(L, 2);
        return true;
    }

    bool ResolvePath(lua_State* L, const char* path, uint32_t path_size, uint64_t* out_path)
    {
        void* instance = 0;
        const NativeInstanceProtocol* native = GetNativeProtocol(L, &instance);
        if (native && native->m_ResolvePath)
        {
            native->m_ResolvePath(instance, path, path_size, out_path);
            return true;
        }
        QV_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        if (!PushRawMetaField(L, -1, META_RESOLVE_PATH, sizeof(META_RESOLVE_PATH) - 1))
        {
            lua_pop(L, 1);
            return false;
        }
        lua_pushvalue(L, -2);
        // Pushed with its length, so this branch needs no terminator after path.
        lua_pushlstring(L, path, path_size);
        lua_call(L, 2, 1);
        *out_path = CheckHash(L, -1);
        lua_pop(L, 2);
        return true;
    }

    // References ---------------------------------------------------------------------------------

    int Ref(lua_State* L, int table_index)
    {
        // Counted, so each Ref needs one Unref. A nil on top gives LUA_REFNIL, which takes no slot
        // but is counted here and counted down again in Unref.
        IncreaseRefCount();
        return luaL_ref(L, table_index);
    }

    void Unref(lua_State* L, int table_index, int reference)
    {
        // Leaves before the count changes, so a reference that was not made may be passed in.
        // Passing a real one twice would count down twice.
        if (reference == LUA_NOREF)
            return;
        DecreaseRefCount();
        luaL_unref(L, table_index, reference);
    }

    // Consumes the value on top in both outcomes and, unlike Ref, leaves the reference count
    // alone.
    int RefInInstance(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, -1);
        GetInstanceContextTable(L);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 2);
            return LUA_NOREF;
        }
        lua_insert(L, -2);
        int reference = luaL_ref(L, -2);
        lua_pop(L, 1);
        return reference;
    }

    // The table is found through the current instance, so the one that made the reference must be
    // current. luaL_unref ignores negative references such as LUA_NOREF.
    void UnrefInInstance(lua_State* L, int reference)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetInstanceContextTable(L);
        if (lua_istable(L, -1))
            luaL_unref(L, -1, reference);
        lua_pop(L, 1);
    }

    void ResolveInInstance(lua_State* L, int reference)
    {
        QV_LUA_STACK_CHECK(L, 1);
        GetInstanceContextTable(L);
        if (lua_istable(L, -1))
        {
            // luaL_unref reuses a released slot for its free list, which holds numbers, so a
            // reference must not be resolved after its release.
            lua_rawgeti(L, -1, reference);
            lua_remove(L, -2);
        }
        else
        {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }

    void GetInstanceContextValue(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        GetInstanceContextTable(L);
        GetFromTableOnTop(L);
    }

    // Takes the key and the table above it and leaves one value. When the top is not a table, both
    // go and nil takes their place.
    void GetFromTableOnTop(lua_State* L)
    {
        if (lua_istable(L, -1))
        {
            lua_insert(L, -2);
            lua_gettable(L, -2);
            lua_remove(L, -2);
        }
        else
        {
            lua_pop(L, 2);
            lua_pushnil(L);
        }
    }

    // Expects the key with the value above it and removes both, even when there is no context
    // table to store them in.
    bool SetInstanceContextValue(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, -2);
        GetInstanceContextTable(L);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 3);
            return false;
        }
        lua_insert(L, -3);
        lua_settable(L, -3);
        lua_pop(L, 1);
        return true;
    }

    // User types ---------------------------------------------------------------------------------

    uint32_t GetUserTypeSize(uint32_t type_hash)
    {
        const TypeRecord* record = FindTypeRecord(type_hash);
        return record ? record->m_Size : 0;
    }

    // A type may be registered again with the same size. Another size would make the checks wrong
    // for userdata that already exist.
    void SetUserTypeSize(uint32_t type_hash, uint32_t size)
    {
        TypeRecord* record = AddTypeRecord(type_hash);
        if (record == 0)
            return;
        QV_ASSERT((record->m_Size == 0 || record->m_Size == size) && "A user type registered again with another size");
        record->m_Size = size;
    }

    uint32_t RegisterUserType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg meta[],
                              uint32_t userdata_size)
    {
        static const luaL_Reg NO_FUNCTIONS[] = {{0, 0}};
        // luaL_register reads its list up to a null entry, so a null list is replaced by an empty
        // one.
        methods = methods ? methods : NO_FUNCTIONS;
        meta = meta ? meta : NO_FUNCTIONS;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, name, methods);
        luaL_newmetatable(L, name);
        uint32_t type_hash = SetUserType(L, -1, name);
        // The registry keeps it under the name for the state's life.
        RememberMetatable(lua_topointer(L, -1), type_hash);
        luaL_register(L, 0, meta);
        // With __metatable set, getmetatable in a script returns the methods table rather than the
        // metatable itself.
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 2);
        // Size 0 means not given and uses up none of the 64 records.
        if (userdata_size != 0)
            SetUserTypeSize(type_hash, userdata_size);
        return type_hash;
    }

    uint32_t SetUserType(lua_State* L, int index, const char* name)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // The pushes below would shift a relative index, so it is made absolute: with 5 values on
        // the stack, -1 becomes 5. Pseudo-indices, at LUA_REGISTRYINDEX and below, stay as they
        // are.
        index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
        uint32_t type_hash = HashName32(name);
        lua_pushinteger(L, (int)TYPE_KEY);
        lua_pushinteger(L, (lua_Integer)type_hash);
        lua_settable(L, index);
        return type_hash;
    }

    uint32_t GetUserType(lua_State* L, int index)
    {
        return ReadUserType(L, index);
    }

    void* ToUserType(lua_State* L, int index, uint32_t type_hash)
    {
        return ReadUserTypePointer(L, index, type_hash, GetUserTypeSize(type_hash));
    }

    void* CheckUserType(lua_State* L, int index, uint32_t type_hash, const char* error_message)
    {
        return CheckUserTypeInline(L, index, type_hash, GetUserTypeSize(type_hash), error_message);
    }

    void UserTypeError(lua_State* L, int index, uint32_t type_hash, const char* error_message)
    {
        if (error_message)
            luaL_error(L, "%s", error_message);
        // The type's name is known only while the reverse table records names.
        const char* type_name = (const char*)qvHashReverse32(type_hash, 0);
        luaL_typerror(L, index, type_name ? type_name : "");
    }

    // An open-addressed table from metatable address to type hash, one per thread; a null address
    // marks a free slot.
    __thread KnownMetatable t_KnownMetatables[KNOWN_METATABLE_SLOTS];

    static __thread uint32_t t_KnownMetatableCount;

    void RememberMetatable(const void* metatable, uint32_t type_hash)
    {
        if (metatable == 0)
            return;
        uint32_t i = KnownMetatableSlot(metatable);
        // Probes onward to the same metatable or a free slot. The mask wraps correctly only if the
        // slot count is a power of two, and the load limit below keeps a slot free, without which
        // the loop might not end.
        while (t_KnownMetatables[i].m_Metatable != 0 && t_KnownMetatables[i].m_Metatable != metatable)
            i = (i + 1) & (KNOWN_METATABLE_SLOTS - 1);
        KnownMetatable& known = t_KnownMetatables[i];
        if (known.m_Metatable == 0)
        {
            // At most three quarters are filled. With 64 slots, say, the 48th entry passes (192
            // against 192) and the 49th is not remembered (196 against 192).
            if ((t_KnownMetatableCount + 1) * 4 > KNOWN_METATABLE_SLOTS * 3)
                return;
            ++t_KnownMetatableCount;
        }
        known.m_Metatable = metatable;
        known.m_Type = type_hash;
    }

    // Entries are keyed by address alone, so one left from a closed state could give a new
    // metatable at that address the wrong type. Clears only the calling thread's table.
    void ForgetMetatables()
    {
        memset((void*)t_KnownMetatables, 0, sizeof(t_KnownMetatables));
        t_KnownMetatableCount = 0;
    }

    void StoreMetatable(lua_State* L, int index, uint32_t type_hash)
    {
        QV_LUA_STACK_CHECK(L, 0);
        index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
        // Two of the runtime's type names whose hashes share the low 31 bits would share a key.
        PushMetatable(L, type_hash);
        // A free key is accepted, and so is the same metatable stored again.
        QV_ASSERT((lua_isnil(L, -1) || lua_rawequal(L, -1, index)) && "Metatable key taken by another type");
        lua_pop(L, 1);
        lua_pushvalue(L, index);
        lua_rawseti(L, LUA_REGISTRYINDEX, MetatableKey(type_hash));
        RememberMetatable(lua_topointer(L, index), type_hash);
    }

    // Utilities ----------------------------------------------------------------------------------

    int GetTableIntValue(lua_State* L, int table_index, const char* key, int default_value)
    {
        // Only a true number counts: the string "5" is logged as an error and gives the default,
        // while an absent key gives the default silently.
        QV_LUA_STACK_CHECK(L, 0);
        int result = default_value;
        lua_getfield(L, table_index, key);
        int type = lua_type(L, -1);
        if (type == LUA_TNUMBER)
            result = (int)lua_tointeger(L, -1);
        else if (type != LUA_TNIL)
            qvLogError("Lua conversion expected table key '%s' to be a number but got %s", key, lua_typename(L, type));
        lua_pop(L, 1);
        return result;
    }

    // The returned pointer belongs to Lua and lasts only while the table keeps that string. A
    // number is not converted but logged, and the default is returned.
    const char* GetTableStringValue(lua_State* L, int table_index, const char* key, const char* default_value)
    {
        QV_LUA_STACK_CHECK(L, 0);
        const char* result = default_value;
        lua_getfield(L, table_index, key);
        int type = lua_type(L, -1);
        if (type == LUA_TSTRING)
            result = lua_tostring(L, -1);
        else if (type != LUA_TNIL)
            qvLogError("Lua conversion expected table key '%s' to be a string but got %s", key, lua_typename(L, type));
        lua_pop(L, 1);
        return result;
    }

    bool GetMetaFunction(lua_State* L, int index, const char* meta_table_key, uint32_t meta_table_key_length)
    {
        return PushRawMetaField(L, index, meta_table_key, meta_table_key_length);
    }

    bool GetLuaFunctionInfo(lua_State* L, int index, LuaFunctionInfo* out_function_info)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_Debug ar;
        lua_pushvalue(L, index);
        // The > form takes the function from the top of the stack, so the call uses up the copy
        // and the stack stays balanced.
        if (!lua_getinfo(L, ">Sn", &ar))
            return false;
        // Lua marks a file name with a leading @, which is skipped: "@main/a.lua" gives
        // "main/a.lua". An empty source stays empty. The result points into Lua's own string.
        out_function_info->m_FileName = ar.source ? ar.source + (ar.source[0] ? 1 : 0) : "";
        out_function_info->m_FunctionName = ar.name;
        out_function_info->m_LineNumber = ar.linedefined;
        return true;
    }
}
