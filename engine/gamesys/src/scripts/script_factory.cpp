// The Lua module "factory": spawning game objects from a factory component, and loading,
// unloading and querying a dynamic factory's prototype. Also the parts the collectionfactory
// module shares: the spawn transform, property tables, and load, unload and status.
//
// A game-object script spawns at once: the object exists when factory.create returns, and its
// properties are serialised into a 512-byte buffer on the stack. Any other caller (a gui script)
// posts create to the factory, which spawns at its collection's next dispatch; the record and the
// properties then share one 512-byte block, leaving 432 bytes for the properties.

#include <string.h>

#include <lua.hpp>

#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_table.h>
#include <script/script_vmath.h>

#include <gameobject/script.h>

#include "gamesys/proto/factory_qdf.h"
#include "components/comp_factory.h"
#include "scripts/script_factory.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    static const uint32_t FACTORY_BUFFER_SIZE = 512;
    // Room for serialising again a table that did not fit its buffer, growing fourfold: a table
    // that fits one of these was only too large; past the last, the serialiser's own error stands.
    static const uint32_t PROPERTY_SCRATCH_FIRST = 64 * 1024;
    static const uint32_t PROPERTY_SCRATCH_LAST = 16 * 1024 * 1024;

    static const char FACTORY_TOO_MANY[] = "the properties supplied to factory.create are too many.";

    // Shared with collectionfactory -----------------------------------------------------------

    void CheckSpawnTransform(lua_State* L, qvGameObject::HInstance caller, SpawnTransform* out_transform)
    {
        int top = lua_gettop(L);
        if (top >= 2 && !lua_isnil(L, 2))
            out_transform->m_Position = qvVMath::Point3(*qvScript::CheckFiniteVector3(L, 2));
        else
            out_transform->m_Position = qvGameObject::GetWorldPosition(caller);
        if (top >= 3 && !lua_isnil(L, 3))
            out_transform->m_Rotation = *qvScript::CheckFiniteQuat(L, 3);
        else
            out_transform->m_Rotation = qvGameObject::GetWorldRotation(caller);
        if (top >= 5 && !lua_isnil(L, 5))
        {
            if (qvScript::IsVector3(L, 5))
                out_transform->m_Scale = *qvScript::CheckFiniteVector3(L, 5);
            else
                out_transform->m_Scale = qvVMath::Vector3(qvScript::CheckFiniteFloat(L, 5));
        }
        else
        {
            out_transform->m_Scale = qvGameObject::GetWorldScale(caller);
        }
    }

    struct SerializeArgs
    {
        uint8_t* m_Buffer;
        uint32_t m_BufferSize;
        uint32_t m_Size;
    };

    // (args, table): the serialiser under a protected call, so that a table too large for the
    // buffer can be told from one the serialiser refuses.
    static int SerializeProtected(lua_State* L)
    {
        SerializeArgs* args = (SerializeArgs*)lua_touserdata(L, 1);
        args->m_Size = qvScript::CheckTable(L, args->m_Buffer, args->m_BufferSize, 2);
        return 0;
    }

    static bool TrySerialize(lua_State* L, int index, SerializeArgs* args)
    {
        lua_pushcfunction(L, SerializeProtected);
        lua_pushlightuserdata(L, args);
        lua_pushvalue(L, index);
        return lua_pcall(L, 2, 0, 0) == 0;
    }

    uint32_t CheckPropertyTable(lua_State* L, int index, uint8_t* buffer, uint32_t buffer_size,
                                const char* too_many_text)
    {
        if (index < 0)
            index = lua_gettop(L) + index + 1;
        luaL_checktype(L, index, LUA_TTABLE);
        SerializeArgs args = {buffer, buffer_size, 0};
        if (TrySerialize(L, index, &args))
            return args.m_Size;
        lua_pop(L, 1);
        // Again with more room: if the table serialises there, it was only too large for the
        // buffer. The scratch is a userdata, so an error leaves nothing behind.
        for (uint32_t size = PROPERTY_SCRATCH_FIRST;; size *= 4)
        {
            args.m_Buffer = (uint8_t*)lua_newuserdata(L, size);
            args.m_BufferSize = size;
            if (TrySerialize(L, index, &args))
            {
                lua_pop(L, 1);
                return (uint32_t)luaL_error(L, "%s", too_many_text);
            }
            if (size >= PROPERTY_SCRATCH_LAST)
                break;
            lua_pop(L, 2);
        }
        // The serialiser's own error, without the scratch.
        lua_remove(L, -2);
        return (uint32_t)lua_error(L);
    }

    FactoryComponent* CheckFactoryComponent(lua_State* L, const char* extension, qvGameObject::HInstance* out_caller,
                                            qvMessage::URL* out_url)
    {
        qvGameObject::HInstance caller = CheckGoInstance(L);
        uintptr_t user_data = 0;
        qvGameObject::GetComponentFromLua(L, 1, qvGameObject::GetCollection(caller), extension, &user_data, out_url, 0);
        if (out_caller)
            *out_caller = caller;
        return (FactoryComponent*)user_data;
    }

    int FactoryModuleLoad(lua_State* L, const FactoryModuleType& type)
    {
        QV_LUA_STACK_CHECK(L, 0);
        if (!lua_isfunction(L, 2))
            return luaL_error(L, "Argument #2 is expected to be completion function.");
        qvGameObject::HInstance caller = 0;
        qvMessage::URL url;
        FactoryComponent* component = CheckFactoryComponent(L, type.m_Extension, &caller, &url);
        if (component->m_Loading)
        {
            qvLogError("%s", type.m_AlreadyLoadingText);
            return luaL_error(L, "%s", type.m_LoadErrorText);
        }
        SetFactoryLoadCallback(L, component, 2, url);
        if (!type.m_Load(qvGameObject::GetCollection(caller), component))
        {
            ResetFactoryLoad(component);
            return luaL_error(L, "%s", type.m_LoadErrorText);
        }
        return 0;
    }

    int FactoryModuleUnload(lua_State* L, const FactoryModuleType& type)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvGameObject::HInstance caller = 0;
        FactoryComponent* component = CheckFactoryComponent(L, type.m_Extension, &caller, 0);
        if (!type.m_Unload(qvGameObject::GetCollection(caller), component))
            return luaL_error(L, "%s", type.m_UnloadErrorText);
        return 0;
    }

    int FactoryModuleGetStatus(lua_State* L, const FactoryModuleType& type)
    {
        QV_LUA_STACK_CHECK(L, 1);
        FactoryComponent* component = CheckFactoryComponent(L, type.m_Extension, 0, 0);
        lua_pushinteger(L, type.m_GetStatus(component));
        return 1;
    }

    void SetFactoryStatusConstants(lua_State* L)
    {
        static const struct
        {
            const char*   m_Name;
            FactoryStatus m_Value;
        } CONSTANTS[] = {
            {"STATUS_UNLOADED", STATUS_UNLOADED},
            {"STATUS_LOADING", STATUS_LOADING},
            {"STATUS_LOADED", STATUS_LOADED},
        };
        for (const auto& constant : CONSTANTS)
        {
            lua_pushinteger(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
    }

    // "factory" ----------------------------------------------------------------------------------

    static const FactoryModuleType FACTORY_TYPE = {
        "factoryc",
        CompFactoryGetStatus,
        CompFactoryLoad,
        CompFactoryUnload,
        "Trying to load factory prototype resource when already loading.",
        "Error loading factory resources",
        "Error unloading factory resources",
    };

    void FillCreateRecord(uint8_t* buffer, const SpawnTransform& transform, qvHashId id, uint32_t index)
    {
        qvGameSystemQDF::Create record;
        memset((void*)&record, 0, sizeof(record));
        record.m_Position.m_X = transform.m_Position.x;
        record.m_Position.m_Y = transform.m_Position.y;
        record.m_Position.m_Z = transform.m_Position.z;
        record.m_Rotation.m_X = transform.m_Rotation.x;
        record.m_Rotation.m_Y = transform.m_Rotation.y;
        record.m_Rotation.m_Z = transform.m_Rotation.z;
        record.m_Rotation.m_W = transform.m_Rotation.w;
        record.m_Id = id;
        record.m_Scale3.m_X = transform.m_Scale.x;
        record.m_Scale3.m_Y = transform.m_Scale.y;
        record.m_Scale3.m_Z = transform.m_Scale.z;
        // The scalar too: a zero scale3 makes the receiver fall back to it, which must then give
        // the same zero scale the direct road spawns with.
        record.m_Scale = transform.m_Scale.x;
        record.m_Index = index;
        memcpy(buffer, &record, sizeof(record));
    }

    static int Factory_Create(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvGameObject::HInstance caller = 0;
        qvMessage::URL receiver;
        FactoryComponent* component = CheckFactoryComponent(L, "factoryc", &caller, &receiver);
        qvGameObject::HCollection collection = qvGameObject::GetCollection(caller);

        SpawnTransform transform;
        CheckSpawnTransform(L, caller, &transform);
        bool direct = qvGameObject::GetInstanceFromLua(L) != 0;

        // Property images are read from 4-byte boundaries; the record needs 16.
        alignas(16) uint8_t buffer[FACTORY_BUFFER_SIZE];
        uint32_t property_offset = direct ? 0 : CREATE_RECORD_SIZE;
        uint32_t property_size = 0;
        if (lua_gettop(L) >= 4 && !lua_isnil(L, 4))
            property_size = CheckPropertyTable(L, 4, buffer + property_offset, FACTORY_BUFFER_SIZE - property_offset,
                                               FACTORY_TOO_MANY);

        uint32_t index = qvGameObject::AcquireInstanceIndex(collection);
        if (index == qvGameObject::INVALID_INSTANCE_POOL_INDEX)
        {
            qvLogError("factory.create can not create gameobject since the buffer is full.");
            lua_pushnil(L);
            return 1;
        }
        qvHashId id = qvGameObject::ConstructInstanceId(index);

        if (!direct)
        {
            qvMessage::URL sender;
            if (!qvScript::GetURL(L, &sender))
            {
                qvGameObject::ReleaseInstanceIndex(index, collection);
                return luaL_error(L, "factory.create can not be called from this script type");
            }
            FillCreateRecord(buffer, transform, id, index);
            const qvQDF::Descriptor* descriptor = qvGameSystemQDF::Create::m_QDFDescriptor;
            qvMessage::Result result =
                qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, (uint64_t)(uintptr_t)caller,
                                (uintptr_t)descriptor, buffer, CREATE_RECORD_SIZE + property_size, 0);
            if (result != qvMessage::RESULT_OK)
            {
                // Nothing will spawn: the id would name no object, and the index would be lost.
                qvGameObject::ReleaseInstanceIndex(index, collection);
                qvLogError("factory.create could not post the create message (%d).", (int)result);
                lua_pushnil(L);
                return 1;
            }
            qvScript::PushHash(L, id);
            return 1;
        }

        // Spawning runs the new object's scripts, which make their own instances current.
        qvScript::GetInstance(L);
        int caller_instance = qvScript::Ref(L, LUA_REGISTRYINDEX);
        qvHashId spawned = SpawnFromFactory(collection, component, id, index, property_size ? buffer : 0,
                                            property_size, transform.m_Position, transform.m_Rotation,
                                            transform.m_Scale);
        lua_rawgeti(L, LUA_REGISTRYINDEX, caller_instance);
        qvScript::SetInstance(L);
        qvScript::Unref(L, LUA_REGISTRYINDEX, caller_instance);
        if (spawned)
            qvScript::PushHash(L, spawned);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Factory_Load(lua_State* L)
    {
        return FactoryModuleLoad(L, FACTORY_TYPE);
    }

    static int Factory_Unload(lua_State* L)
    {
        return FactoryModuleUnload(L, FACTORY_TYPE);
    }

    static int Factory_GetStatus(lua_State* L)
    {
        return FactoryModuleGetStatus(L, FACTORY_TYPE);
    }

    static const luaL_Reg FACTORY_FUNCTIONS[] = {
        {"create", Factory_Create},
        {"load", Factory_Load},
        {"unload", Factory_Unload},
        {"get_status", Factory_GetStatus},
        {0, 0},
    };

    void ScriptFactoryRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "factory", FACTORY_FUNCTIONS);
        SetFactoryStatusConstants(L);
        lua_pop(L, 1);
    }
}
