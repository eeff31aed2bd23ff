// The Lua module "collectionfactory": spawning a collection factory's collection into the caller's
// collection, with per-object property tables, and the load protocol of the factory module.
//
// The property tables of one call share a 4096-byte buffer on the stack, each starting on a
// 16-byte boundary, and a fixed table of 32 entries maps description ids to them: nothing is
// allocated per table.

#include <lua.hpp>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <script/script.h>

#include <gameobject/script.h>

#include "components/comp_factory.h"
#include "scripts/script_factory.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    static const uint32_t PROPERTY_BUFFER_SIZE = 4096;
    static const uint32_t PROPERTY_TABLE_BUCKETS = 8;
    static const uint32_t MAX_PROPERTY_TABLES = 32;

    static const char TOO_MANY[] = "the properties supplied to collectionfactory.create are too many.";
    // The registry name of the metatable of spawn results.
    static const char IDS_METATABLE[] = "collectionfactory.ids";

    static const FactoryModuleType COLLECTION_FACTORY_TYPE = {
        "collectionfactoryc",
        CompCollectionFactoryGetStatus,
        CompCollectionFactoryLoad,
        CompCollectionFactoryUnload,
        "Trying to load collection factory resource when already loading.",
        "Error loading collection factory resources",
        "Error unloading collection factory resources",
    };

    // (ids, key): a text is looked up by its hash, anything else as it is.
    static int Ids_Index(lua_State* L)
    {
        if (lua_type(L, 2) == LUA_TSTRING)
            qvScript::PushHash(L, qvHashString64(lua_tostring(L, 2)));
        else
            lua_pushvalue(L, 2);
        lua_rawget(L, 1);
        return 1;
    }

    struct PushIdsContext
    {
        lua_State* m_L;
    };

    static void PushIdPair(PushIdsContext* context, const qvHashId* key, qvHashId* value)
    {
        lua_State* L = context->m_L;
        qvScript::PushHash(L, *key);
        qvScript::PushHash(L, *value);
        lua_rawset(L, -3);
    }

    // Fills the container from the table at index 4: hash keys, table values.
    static void CheckPropertyTables(lua_State* L, uint8_t* buffer, qvGameObject::InstancePropertyBuffers* tables)
    {
        if (!lua_istable(L, 4))
            luaL_error(L, "expected table at argument #4 to collectionfactory.create");
        uint32_t offset = 0;
        lua_pushnil(L);
        while (lua_next(L, 4))
        {
            qvHashId id = qvScript::CheckHash(L, -2);
            // The container has room for 32 objects' tables; more than that is too many.
            if (tables->Full())
                luaL_error(L, "%s", TOO_MANY);
            uint32_t room = offset < PROPERTY_BUFFER_SIZE ? PROPERTY_BUFFER_SIZE - offset : 0;
            uint32_t size = CheckPropertyTable(L, -1, buffer + offset, room, TOO_MANY);
            qvGameObject::InstancePropertyBuffer entry;
            entry.m_PropertyBuffer = buffer + offset;
            entry.m_PropertyBufferSize = size;
            tables->Put(id, entry);
            offset = (offset + size + 15) & ~15u;
            lua_pop(L, 1);
        }
    }

    static int CollectionFactory_Create(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvGameObject::HInstance caller = 0;
        FactoryComponent* component = CheckFactoryComponent(L, "collectionfactoryc", &caller, 0);
        qvGameObject::HCollection collection = qvGameObject::GetCollection(caller);
        SpawnTransform transform;
        CheckSpawnTransform(L, caller, &transform);

        alignas(16) uint8_t buffer[PROPERTY_BUFFER_SIZE];
        alignas(8) uint8_t
            table_storage[qvGameObject::InstancePropertyBuffers::StorageSize(PROPERTY_TABLE_BUCKETS, MAX_PROPERTY_TABLES)];
        qvGameObject::InstancePropertyBuffers tables(table_storage, PROPERTY_TABLE_BUCKETS, MAX_PROPERTY_TABLES);
        if (lua_gettop(L) >= 4 && !lua_isnil(L, 4))
            CheckPropertyTables(L, buffer, &tables);

        // Spawning runs the new objects' scripts, which make their own instances current.
        qvScript::GetInstance(L);
        int caller_instance = qvScript::Ref(L, LUA_REGISTRYINDEX);
        qvGameObject::InstanceIdMap ids;
        bool spawned = qvGameObject::SpawnFromCollection(collection, ((CollectionFactoryResource*)component->m_Resource)
                                                                         ->m_CollectionDesc,
                                                         &tables, transform.m_Position, transform.m_Rotation,
                                                         transform.m_Scale, &ids);
        lua_rawgeti(L, LUA_REGISTRYINDEX, caller_instance);
        qvScript::SetInstance(L);
        qvScript::Unref(L, LUA_REGISTRYINDEX, caller_instance);

        lua_newtable(L);
        if (spawned)
        {
            luaL_getmetatable(L, IDS_METATABLE);
            lua_setmetatable(L, -2);
            PushIdsContext context = {L};
            ids.Iterate(PushIdPair, &context);
        }
        return 1;
    }

    static int CollectionFactory_Load(lua_State* L)
    {
        return FactoryModuleLoad(L, COLLECTION_FACTORY_TYPE);
    }

    static int CollectionFactory_Unload(lua_State* L)
    {
        return FactoryModuleUnload(L, COLLECTION_FACTORY_TYPE);
    }

    static int CollectionFactory_GetStatus(lua_State* L)
    {
        return FactoryModuleGetStatus(L, COLLECTION_FACTORY_TYPE);
    }

    static const luaL_Reg COLLECTION_FACTORY_FUNCTIONS[] = {
        {"create", CollectionFactory_Create},
        {"load", CollectionFactory_Load},
        {"unload", CollectionFactory_Unload},
        {"get_status", CollectionFactory_GetStatus},
        {0, 0},
    };

    void ScriptCollectionFactoryRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_newmetatable(L, IDS_METATABLE);
        lua_pushcfunction(L, Ids_Index);
        lua_setfield(L, -2, "__index");
        lua_pop(L, 1);
        luaL_register(L, "collectionfactory", COLLECTION_FACTORY_FUNCTIONS);
        SetFactoryStatusConstants(L);
        lua_pop(L, 1);
    }
}
