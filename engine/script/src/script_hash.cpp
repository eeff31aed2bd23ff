#include "script_private.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvlib/crypt.h>
#include <qvlib/qvstring.h>

// Scripts hold engine identifiers as "hash" values. A context keeps one userdata per value,
// anchored in its context table, so that == and table keys work on identity and a hash already
// seen costs no allocation.

namespace qvScript
{
    static const char HASH_TYPE_NAME[] = "hash";
    static uint32_t g_HashTypeHash = 0;

    uint32_t GetHashTypeHash()
    {
        return g_HashTypeHash;
    }
    // Texts made from a hash are formatted into this many bytes.
    static const uint32_t HASH_TEXT_SIZE = 64;

    struct HashValue
    {
        uint64_t m_Hash;
    };

    // The table of the hash objects known by address (script.h): open addressing with linear
    // probing, at most three quarters full, grown (doubled) only when a new hash object is made,
    // which allocates in Lua anyway. An entry goes when its context lets the object go
    // (ReleaseHash), and a context's entries go when it is finalised or deleted.
    __thread KnownHashTable t_KnownHashes = {0, 0, 0, 0, 0};

    // The slots, the contexts and the hints of a table of the capacity, in one zeroed block.
    static bool AllocateKnownHashes(KnownHashTable& table, uint32_t capacity)
    {
        const size_t slot_bytes = sizeof(KnownHash) + sizeof(HContext) + sizeof(uint32_t);
        uint8_t* block = (uint8_t*)calloc(capacity, slot_bytes);
        if (block == 0)
            return false;
        table.m_Slots = (KnownHash*)block;
        table.m_Contexts = (HContext*)(block + sizeof(KnownHash) * capacity);
        table.m_Hints = (uint32_t*)(block + (sizeof(KnownHash) + sizeof(HContext)) * capacity);
        table.m_Capacity = capacity;
        table.m_Count = 0;
        return true;
    }

    // Frees the thread's table when the thread ends; made when the table first takes storage.
    struct KnownHashTableOwner
    {
        ~KnownHashTableOwner()
        {
            free(t_KnownHashes.m_Slots);
            t_KnownHashes = KnownHashTable();
        }
    };
    static thread_local KnownHashTableOwner t_KnownHashesOwner;

    static void PlaceKnownHash(KnownHashTable& table, const KnownHash& entry, HContext context, uint32_t hint)
    {
        uint32_t mask = table.m_Capacity - 1;
        uint32_t i = KnownHashHome(entry.m_Address, table.m_Capacity);
        while (table.m_Slots[i].m_Address != 0 && table.m_Slots[i].m_Address != entry.m_Address)
            i = (i + 1) & mask;
        if (table.m_Slots[i].m_Address == 0)
            ++table.m_Count;
        table.m_Slots[i] = entry;
        table.m_Contexts[i] = context;
        table.m_Hints[i] = hint;
    }

    // Moves the entries of the old storage into the table, but those of the dropped context
    // (none when null).
    static void MoveKnownHashes(KnownHashTable& table, const KnownHashTable& old, HContext dropped)
    {
        for (uint32_t i = 0; i < old.m_Capacity; ++i)
        {
            if (old.m_Slots[i].m_Address != 0 && (dropped == 0 || old.m_Contexts[i] != dropped))
                PlaceKnownHash(table, old.m_Slots[i], old.m_Contexts[i], old.m_Hints[i]);
        }
    }

    static void RememberKnownHash(const void* address, uint64_t hash, HContext context)
    {
        KnownHashTable& table = t_KnownHashes;
        if ((table.m_Count + 1) * 4 > table.m_Capacity * 3)
        {
            // Touched, so that the thread's end frees the storage.
            (void)&t_KnownHashesOwner;
            KnownHashTable old = table;
            // Without room the value is simply not known; ToHash then checks it as any userdata.
            if (!AllocateKnownHashes(table, old.m_Capacity ? old.m_Capacity * 2 : 1024))
                return;
            MoveKnownHashes(table, old, 0);
            free(old.m_Slots);
        }
        KnownHash entry = {address, hash};
        PlaceKnownHash(table, entry, context, 0);
    }

    // Empties slot i and moves the entries after it that probing would no longer reach.
    static void RemoveKnownHashAt(KnownHashTable& table, uint32_t i)
    {
        uint32_t mask = table.m_Capacity - 1;
        table.m_Slots[i].m_Address = 0;
        --table.m_Count;
        for (uint32_t j = (i + 1) & mask; table.m_Slots[j].m_Address != 0; j = (j + 1) & mask)
        {
            KnownHash entry = table.m_Slots[j];
            table.m_Slots[j].m_Address = 0;
            --table.m_Count;
            PlaceKnownHash(table, entry, table.m_Contexts[j], table.m_Hints[j]);
        }
    }

    static void ForgetKnownHash(const void* address)
    {
        KnownHashTable& table = t_KnownHashes;
        if (table.m_Count == 0 || address == 0)
            return;
        uint32_t mask = table.m_Capacity - 1;
        for (uint32_t i = KnownHashHome(address, table.m_Capacity); table.m_Slots[i].m_Address != 0; i = (i + 1) & mask)
        {
            if (table.m_Slots[i].m_Address == address)
            {
                RemoveKnownHashAt(table, i);
                return;
            }
        }
    }

    void ForgetKnownHashes(HContext context)
    {
        KnownHashTable& table = t_KnownHashes;
        if (table.m_Count == 0)
            return;
        KnownHashTable old = table;
        if (AllocateKnownHashes(table, old.m_Capacity))
            MoveKnownHashes(table, old, context);
        else
            table = KnownHashTable();
        free(old.m_Slots);
    }

    // A context that no longer has its context table (finalised) gets uncached values.
    static void PushNewHashValue(lua_State* L, uint64_t hash)
    {
        HashValue* value = (HashValue*)lua_newuserdata(L, sizeof(HashValue));
        value->m_Hash = hash;
        PushMetatable(L, g_HashTypeHash);
        lua_setmetatable(L, -2);
    }

    static void PushContextHash(lua_State* L, HContext context, uint64_t hash)
    {
        int* cached = context->m_HashInstances.Get(hash);
        if (cached)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
            lua_rawgeti(L, -1, *cached);
            lua_replace(L, -2);
            return;
        }

        PushNewHashValue(L, hash);
        if (context->m_ContextTableRef == LUA_NOREF)
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        lua_pushvalue(L, -2);
        int reference = luaL_ref(L, -2);
        lua_pop(L, 1);
        RememberKnownHash(lua_touserdata(L, -1), hash, context);

        qvHashTable<uint64_t, int>& cache = context->m_HashInstances;
        if (cache.Full())
            cache.SetCapacity(cache.Size(), cache.Capacity() + 256);
        cache.Put(hash, reference);
    }

    void PushHash(lua_State* L, uint64_t hash)
    {
        QV_LUA_INLINE_STACK_CHECK(L, 1);
        HContext context = GetScriptContext(L);
        QV_ASSERT(context != 0x0);
        PushContextHash(L, context, hash);
    }

    void ReleaseHash(lua_State* L, uint64_t hash)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HContext context = GetScriptContext(L);
        QV_ASSERT(context != 0x0);
        int* cached = context->m_HashInstances.Get(hash);
        if (!cached)
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        if (lua_istable(L, -1))
        {
            lua_rawgeti(L, -1, *cached);
            ForgetKnownHash(lua_touserdata(L, -1));
            lua_pop(L, 1);
            luaL_unref(L, -1, *cached);
        }
        lua_pop(L, 1);
        context->m_HashInstances.Erase(hash);
    }

    bool IsHash(lua_State* L, int index)
    {
        uint64_t hash = 0;
        return ToHash(L, index, &hash);
    }


    bool ToHash(lua_State* L, int index, uint64_t* out_hash)
    {
        const void* address = lua_touserdata(L, index);
        if (address == 0)
            return false;
        if (ToKnownHash(address, out_hash))
            return true;
        HashValue* value = (HashValue*)ReadUserTypePointer(L, index, g_HashTypeHash, sizeof(HashValue));
        if (!value)
            return false;
        *out_hash = value->m_Hash;
        return true;
    }

    uint64_t CheckHash(lua_State* L, int index)
    {
        uint64_t hash = 0;
        if (!ToHash(L, index, &hash))
            UserTypeError(L, index, g_HashTypeHash, 0);
        return hash;
    }

    uint64_t CheckHashOrString(lua_State* L, int index)
    {
        uint64_t hash = 0;
        if (ToHash(L, index, &hash))
            return hash;
        if (lua_type(L, index) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return qvHashBuffer64(text, (uint32_t)length);
        }
        luaL_typerror(L, index, "hash or string expected");
        return 0;
    }

    const char* GetStringFromHashOrString(lua_State* L, int index, char* buffer, uint32_t buffer_size)
    {
        HashValue* value = (HashValue*)ReadUserTypePointer(L, index, g_HashTypeHash, sizeof(HashValue));
        if (value)
        {
            const char* reverse = (const char*)qvHashReverse64(value->m_Hash, 0);
            if (reverse)
                qvSnPrintf(buffer, buffer_size, "%s", reverse);
            else
                qvSnPrintf(buffer, buffer_size, "%" PRIu64, value->m_Hash);
        }
        else if (lua_type(L, index) == LUA_TSTRING)
        {
            qvStrlCpy(buffer, lua_tostring(L, index), buffer_size);
        }
        else
        {
            qvStrlCpy(buffer, "<unknown>", buffer_size);
        }
        return buffer;
    }

    // The function carries its context as its upvalue (a light userdata), which saves the
    // lookup of the context in the globals on every call; without one it looks the context up.
    static int Hash(lua_State* L)
    {
        QV_LUA_INLINE_STACK_CHECK(L, 1);
        HashValue* value = (HashValue*)ReadUserTypePointer(L, 1, g_HashTypeHash, sizeof(HashValue));
        uint64_t hash = value ? value->m_Hash : qvHashString64(luaL_checkstring(L, 1));
        HContext context = (HContext)lua_touserdata(L, lua_upvalueindex(1));
        if (!context)
            context = GetScriptContext(L);
        QV_ASSERT(context != 0x0);
        PushContextHash(L, context, hash);
        return 1;
    }

    static int HashToHex(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        uint64_t hash = CheckHash(L, 1);
        char text[17];
        qvSnPrintf(text, sizeof(text), "%016" PRIx64, hash);
        lua_pushstring(L, text);
        return 1;
    }

    static int HashMd5(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 1, &length);
        uint8_t d[16];
        qvCrypt::HashMd5((const uint8_t*)data, (uint32_t)length, d);
        char text[33];
        qvSnPrintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                   d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
        lua_pushstring(L, text);
        return 1;
    }

    static int HashEq(lua_State* L)
    {
        lua_pushboolean(L, lua_rawequal(L, 1, 2));
        return 1;
    }

    static int HashToString(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        uint64_t hash = CheckHash(L, 1);
        char text[HASH_TEXT_SIZE];
        const char* reverse = (const char*)qvHashReverse64(hash, 0);
        if (reverse)
            qvSnPrintf(text, sizeof(text), "%s: [%s]", HASH_TYPE_NAME, reverse);
        else
            qvSnPrintf(text, sizeof(text), "%s: [%" PRIu64 " (unknown)]", HASH_TYPE_NAME, hash);
        lua_pushstring(L, text);
        return 1;
    }

    // Pushes the concatenation text of an operand: a hash as its bracketed name, a string or
    // number unchanged.
    static void PushConcatText(lua_State* L, int index)
    {
        HashValue* value = (HashValue*)ReadUserTypePointer(L, index, g_HashTypeHash, sizeof(HashValue));
        if (!value)
        {
            size_t length = 0;
            const char* text = luaL_checklstring(L, index, &length);
            lua_pushlstring(L, text, length);
            return;
        }
        const char* reverse = (const char*)qvHashReverse64(value->m_Hash, 0);
        if (reverse)
        {
            // A known name is never cut.
            lua_pushstring(L, "[");
            lua_pushstring(L, reverse);
            lua_pushstring(L, "]");
            lua_concat(L, 3);
        }
        else
        {
            char text[HASH_TEXT_SIZE];
            qvSnPrintf(text, sizeof(text), "[%" PRIu64 " (unknown)]", value->m_Hash);
            lua_pushstring(L, text);
        }
    }

    static int HashConcat(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        PushConcatText(L, 1);
        PushConcatText(L, 2);
        lua_concat(L, 2);
        return 1;
    }

    void InitializeHash(lua_State* L)
    {
        InitializeHash(L, 0);
    }

    void InitializeHash(lua_State* L, HContext context)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_newmetatable(L, HASH_TYPE_NAME);
        int meta = lua_gettop(L);
        g_HashTypeHash = SetUserType(L, meta, HASH_TYPE_NAME);
        SetUserTypeSize(g_HashTypeHash, sizeof(HashValue));
        StoreMetatable(L, meta, g_HashTypeHash);

        // One function object serves as the metatable entry and as the global.
        lua_pushlightuserdata(L, (void*)context);
        lua_pushcclosure(L, Hash, 1);
        int hash_function = lua_gettop(L);
        lua_pushvalue(L, hash_function);
        lua_setfield(L, meta, "hash");
        lua_pushcfunction(L, HashEq);
        lua_setfield(L, meta, "__eq");
        lua_pushcfunction(L, HashToString);
        lua_setfield(L, meta, "__tostring");
        lua_pushcfunction(L, HashConcat);
        lua_setfield(L, meta, "__concat");

        lua_pushvalue(L, hash_function);
        lua_setglobal(L, "hash");
        lua_pushcfunction(L, HashToHex);
        lua_setglobal(L, "hash_to_hex");
        lua_pushcfunction(L, HashMd5);
        lua_setglobal(L, "hashmd5");

        lua_pop(L, 2);
    }
}
