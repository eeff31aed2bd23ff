// The factory component: spawns game objects of one prototype from the create message, and loads
// a dynamic factory's prototype on demand. The world and the load protocol (a preloader stepped in
// Update, then the script's completion callback) serve the collection factory too.
//
// The completion callback and the references behind it live in the Lua state that asked for the
// load, which is remembered with them: with separate Lua states a gui script's factory.load takes
// its references in the gui state, and running or releasing them in the factory context's state
// would touch the wrong registry.

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <lua.hpp>

#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>

#include "gamesys/proto/factory_qdf.h"
#include "gamesys_private.h"
#include "components/comp_factory.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Each pending preloader gets this much work per frame.
    static const uint32_t PRELOADER_TIME_LIMIT_US = 10000;

    // A spawn message is this record with the property bytes right behind it, so its size is also
    // the offset where the properties begin.
    static_assert(sizeof(qvGameSystemQDF::Create) == CREATE_RECORD_SIZE, "create's record is 80 bytes");
    // The position takes the first 16 bytes and the rotation the next 16. The id follows at 32 and
    // the uniform scale at 40, then padding up to the 16-byte boundary at 48 for the vector scale.
    // The index at 64 is padded to the full 80 bytes. A sender and a reader that disagreed on this
    // would mix up the fields.
    static_assert(offsetof(qvGameSystemQDF::Create, m_Rotation) == 16 && offsetof(qvGameSystemQDF::Create, m_Id) == 32 &&
                      offsetof(qvGameSystemQDF::Create, m_Scale) == 40 &&
                      offsetof(qvGameSystemQDF::Create, m_Scale3) == 48 &&
                      offsetof(qvGameSystemQDF::Create, m_Index) == 64,
                  "create keeps the layout of 16-byte vectors");

    // The world both factory types share ----------------------------------------------------

    qvGameObject::Result NewFactoryWorld(const qvGameObject::ComponentNewWorldParams* params, uint32_t limit)
    {
        // Both arrays get their full size here and the components are not moved afterwards. That
        // matters because a component's address is handed out as its user data, and its distance
        // from the start of the array is its slot number.
        uint32_t capacity = GetWorldCapacity(limit, params);
        FactoryWorld* world = new FactoryWorld();
        world->m_Components.SetCapacity(capacity);
        world->m_Components.SetSize(capacity);
        for (uint32_t i = 0; i < capacity; ++i)
        {
            FactoryComponent& component = world->m_Components[i];
            memset((void*)&component, 0, sizeof(component));
            // Zero does not mean "no reference" in Lua, LUA_NOREF (-2) does, so the cleared
            // references have to be overwritten. RunFactoryLoadCallback compares against this
            // value.
            component.m_Callback = LUA_NOREF;
            component.m_ScriptInstance = LUA_NOREF;
            component.m_URL = LUA_NOREF;
        }
        world->m_ComponentIndices.SetCapacity(capacity);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // Lua references and preloaders are given back for each component in DestroyFactoryComponent,
    // so the components have to be destroyed before their world.
    qvGameObject::Result DeleteFactoryWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        delete (FactoryWorld*)params->m_World;
        return qvGameObject::RESULT_OK;
    }

    // Takes a free slot and sets nothing but the resource. The other fields are expected in their
    // initial state, which NewFactoryWorld sets up and DestroyFactoryComponent restores. The
    // format must hold exactly one %d, for the capacity.
    qvGameObject::Result CreateFactoryComponent(const qvGameObject::ComponentCreateParams* params,
                                                const char* full_format)
    {
        FactoryWorld* world = (FactoryWorld*)params->m_World;
        if (world->m_ComponentIndices.Remaining() == 0)
        {
            qvLogError(full_format, (int)world->m_ComponentIndices.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint32_t index = world->m_ComponentIndices.Pop();
        FactoryComponent* component = &world->m_Components[index];
        component->m_Resource = params->m_Resource;
        *params->m_UserData = (uintptr_t)component;
        return qvGameObject::RESULT_OK;
    }

    qvGameObject::Result DestroyFactoryComponent(const qvGameObject::ComponentDestroyParams* params)
    {
        FactoryWorld* world = (FactoryWorld*)params->m_World;
        FactoryComponent* component = (FactoryComponent*)*params->m_UserData;
        // A pending callback is dropped unheard.
        ResetFactoryLoad(component);
        // The slot will be reused, and a new component must not be updated before it has been
        // added itself.
        component->m_AddedToUpdate = 0;
        component->m_Resource = 0;
        // The slot number comes from the address: the component at the start of the array plus 3
        // gives back index 3. It is pushed last, when the slot is clean again.
        world->m_ComponentIndices.Push((uint32_t)(component - world->m_Components.Begin()));
        return qvGameObject::RESULT_OK;
    }

    // UpdateFactoryLoads skips components without this flag, so a load started earlier waits and
    // is finished once the component has been added.
    qvGameObject::Result AddFactoryComponentToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        ((FactoryComponent*)*params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // The load protocol -------------------------------------------------------------------------

    void SetFactoryLoadCallback(lua_State* L, FactoryComponent* component, int function_index,
                                const qvMessage::URL& url)
    {
        // Each value pushed below is taken off again by its Ref, which keeps the stack level.
        QV_LUA_STACK_CHECK(L, 0);
        // The caller may be a coroutine that is collected before the load is done. The main thread
        // lives as long as the state and shares its registry, so the references can be used from
        // there.
        lua_State* main_thread = qvScript::GetMainThread(L);
        // Pushed before anything else, so a function_index relative to the top of the stack still
        // points to the function.
        lua_pushvalue(L, function_index);
        component->m_Callback = qvScript::Ref(L, LUA_REGISTRYINDEX);
        // The script instance is kept next to the function because the callback runs later, from
        // Update, when another instance or none may be current.
        qvScript::GetInstance(L);
        component->m_ScriptInstance = qvScript::Ref(L, LUA_REGISTRYINDEX);
        qvScript::PushURL(L, url);
        component->m_URL = qvScript::Ref(L, LUA_REGISTRYINDEX);
        component->m_LuaState = main_thread;
    }

    // Returns the load state to that of a fresh slot. It can be called when nothing is pending, or
    // twice in a row: without a Lua state there are no references to release, and without a
    // preloader there is nothing to delete.
    void ResetFactoryLoad(FactoryComponent* component)
    {
        component->m_Loading = 0;
        if (component->m_LuaState)
        {
            lua_State* L = component->m_LuaState;
            // The references have to be released in the state that took them, so this comes before
            // m_LuaState is cleared.
            qvScript::Unref(L, LUA_REGISTRYINDEX, component->m_Callback);
            qvScript::Unref(L, LUA_REGISTRYINDEX, component->m_ScriptInstance);
            qvScript::Unref(L, LUA_REGISTRYINDEX, component->m_URL);
        }
        component->m_Callback = LUA_NOREF;
        component->m_ScriptInstance = LUA_NOREF;
        component->m_URL = LUA_NOREF;
        component->m_LuaState = 0;
        if (component->m_Preloader)
        {
            qvResource::DeletePreloader(component->m_Preloader);
            component->m_Preloader = 0;
        }
    }

    // Calls function(self, url, result) as the script instance that asked, which is current for
    // the call; the instance current before is current again afterwards.
    static void RunFactoryLoadCallback(FactoryComponent* component, bool result, const char* deleted_text)
    {
        lua_State* L = component->m_LuaState;
        // No callback was registered through SetFactoryLoadCallback, so there is no state to call
        // into. The load itself is still finished by the caller.
        if (L == 0)
        {
            qvLogError("No callback set");
            return;
        }
        QV_LUA_STACK_CHECK(L, 0);
        // The instance that is current now goes to the bottom and stays there through all
        // branches, until the last line restores it. The function and the asking instance are
        // pushed on top of it.
        qvScript::GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, component->m_Callback);
        lua_rawgeti(L, LUA_REGISTRYINDEX, component->m_ScriptInstance);
        // SetInstance takes its argument off the stack, so the instance is doubled: one copy
        // becomes current, the other stays as the callback's self argument.
        lua_pushvalue(L, -1);
        qvScript::SetInstance(L);
        // The validity test looks at the current instance, so it can only come after SetInstance.
        // The script may have been deleted while the load was running.
        if (!qvScript::IsInstanceValid(L))
        {
            // Drops the function and the instance, which leaves only the earlier instance for the
            // restoring call at the end.
            lua_pop(L, 2);
            qvLogError("%s", deleted_text);
        }
        else if (component->m_Callback == LUA_NOREF)
        {
            lua_pop(L, 2);
            qvLogError("No callback set");
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, component->m_URL);
            lua_pushboolean(L, result);
            // The three arguments are self, url and result. The function and its arguments are
            // used up, so the earlier instance is on top again.
            qvScript::PCall(L, 3, 0);
        }
        qvScript::SetInstance(L);
    }

    // Steps every pending load of a world and finishes those that are done. A finished load goes
    // through a fixed order: loading flag off, callback, then release of the references and the
    // preloader. The complete function is what differs between the factory types.
    void UpdateFactoryLoads(FactoryWorld* world, qvResource::HFactory factory, FFactoryPreloadComplete complete,
                            const char* deleted_text)
    {
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            FactoryComponent* component = &world->m_Components[i];
            // The loop also passes over free slots, and their cleared loading flag skips them
            // here.
            if (!component->m_Loading || !component->m_AddedToUpdate)
                continue;
            // There is no preloader when the prototype was already there or is not loaded
            // dynamically. Such a load succeeds at once, but its callback still runs from here and
            // not from within the load call.
            bool success = true;
            if (component->m_Preloader)
            {
                // Lives on the stack of this call and is passed anew each frame, so the preloader
                // must not use it after UpdatePreloader returns.
                FactoryPreloadCompletion completion;
                completion.m_Factory = factory;
                completion.m_Component = component;
                completion.m_Complete = complete;
                // The time limit applies to each preloader and not to the frame: three pending
                // loads may take up to 3 x 10 ms together.
                qvResource::Result result =
                    qvResource::UpdatePreloader(component->m_Preloader, FactoryPreloadComplete, &completion,
                                                PRELOADER_TIME_LIMIT_US);
                // Not done yet, so the callback, the references and the preloader stay as they are
                // until the next frame.
                if (result == qvResource::RESULT_PENDING)
                    continue;
                success = result == qvResource::RESULT_OK;
            }
            // Cleared before the callback, so a script that asks for the status inside it sees the
            // outcome and not "loading".
            component->m_Loading = 0;
            RunFactoryLoadCallback(component, success, deleted_text);
            // Comes after the callback, which still needs the references. It also deletes the
            // preloader, by which time a successful load has stored its prototype through the
            // complete function.
            ResetFactoryLoad(component);
        }
    }

    // The preloader knows only a function and one pointer. This adapter unpacks the pointer and
    // calls the complete function of the factory type, whose result goes back to the preloader.
    bool FactoryPreloadComplete(void* user_data)
    {
        FactoryPreloadCompletion* completion = (FactoryPreloadCompletion*)user_data;
        return completion->m_Complete(completion->m_Factory, completion->m_Component);
    }

    // "factoryc" ---------------------------------------------------------------------------------

    static FactoryResource* ResourceOf(FactoryComponent* component)
    {
        return (FactoryResource*)component->m_Resource;
    }

    // Makes sure that the resource holds its prototype. The pointer is kept in the resource, so
    // repeated calls take only one reference, which CompFactoryUnload gives back. On failure
    // m_Prototype stays null and a later call tries again.
    static bool GetPrototype(qvResource::HFactory factory, FactoryResource* resource)
    {
        if (resource->m_Prototype)
            return true;
        const char* path = resource->m_FactoryDesc->m_Prototype;
        // Spawning reads it as a game object (the resource checked the path when it was made).
        void* prototype = 0;
        if (qvResource::GetOfType(factory, path, "goc", "a dynamic factory", "prototype", &prototype) !=
            qvResource::RESULT_OK)
        {
            qvLogError("Failed to get factory prototype resource: %s", path);
            return false;
        }
        resource->m_Prototype = prototype;
        return true;
    }

    // Loading is tested first, so a factory whose prototype is already there still reports
    // STATUS_LOADING between the load call and the update that finishes it.
    FactoryStatus CompFactoryGetStatus(FactoryComponent* component)
    {
        if (component->m_Loading)
            return STATUS_LOADING;
        return ResourceOf(component)->m_Prototype ? STATUS_LOADED : STATUS_UNLOADED;
    }

    // Starts a load and leaves its end to UpdateFactoryLoads. Only a dynamic factory without a
    // prototype gets a preloader. In the other cases the flag alone is set, so the script gets its
    // callback in the same way.
    bool CompFactoryLoad(qvGameObject::HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = ResourceOf(component);
        if (resource->m_FactoryDesc->m_LoadDynamically)
        {
            if (component->m_Loading)
            {
                qvLogError("Trying to load factory prototype resource when already loading.");
                return false;
            }
            if (resource->m_Prototype == 0)
            {
                component->m_Preloader =
                    qvResource::NewPreloader(qvGameObject::GetFactory(collection), resource->m_FactoryDesc->m_Prototype);
                // Nothing is marked as loading yet, so the component stays unloaded and no
                // callback will follow.
                if (component->m_Preloader == 0)
                    return false;
            }
        }
        component->m_Loading = 1;
        return true;
    }

    // A prototype that is not loaded dynamically is left alone, and the call still counts as a
    // success. Unloading a dynamic factory that holds no prototype is also fine.
    bool CompFactoryUnload(qvGameObject::HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = ResourceOf(component);
        if (!resource->m_FactoryDesc->m_LoadDynamically)
            return true;
        // A running preloader would fetch the prototype again when it completes, so the script has
        // to wait for its callback.
        if (component->m_Loading)
        {
            qvLogError("Trying to unload factory prototype resource while loading.");
            return false;
        }
        if (resource->m_Prototype)
        {
            qvResource::Release(qvGameObject::GetFactory(collection), resource->m_Prototype);
            // Null marks the factory as unloaded: the next load creates a preloader again, and a
            // spawn fetches the prototype anew instead of using the released one.
            resource->m_Prototype = 0;
        }
        return true;
    }

    // Fetches a missing prototype on the spot, so spawning from a dynamic factory works without an
    // earlier load, at the price of loading within the call. The result is null when that fails.
    void* CompFactoryGetPrototype(qvGameObject::HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = ResourceOf(component);
        GetPrototype(qvGameObject::GetFactory(collection), resource);
        return resource->m_Prototype;
    }

    static bool CompleteFactoryPreload(qvResource::HFactory factory, FactoryComponent* component)
    {
        // Runs while the preloader still exists, so the resource takes its own reference to the
        // prototype before the preloader is deleted.
        return GetPrototype(factory, ResourceOf(component));
    }

    // Creates one game object and settles the fate of its instance index. The return value is the
    // id that was passed in, or 0 when the spawn failed.
    qvHashId SpawnFromFactory(qvGameObject::HCollection collection, FactoryComponent* component, qvHashId id,
                              uint32_t index, const uint8_t* property_buffer, uint32_t property_buffer_size,
                              const qvVMath::Point3& position, const qvVMath::Quat& rotation,
                              const qvVMath::Vector3& scale)
    {
        void* prototype = CompFactoryGetPrototype(collection, component);
        qvGameObject::HInstance instance =
            qvGameObject::Spawn(collection, (qvGameObject::HPrototype)prototype,
                                ResourceOf(component)->m_FactoryDesc->m_Prototype, id, property_buffer,
                                property_buffer_size, position, rotation, scale);
        // From here on a valid index has exactly one owner. A new instance takes it over, and
        // after a failed spawn it goes back to the pool, since it would otherwise stay reserved
        // with no object using it. An object that was given an explicit id may have no index at
        // all.
        if (index != qvGameObject::INVALID_INSTANCE_POOL_INDEX)
        {
            if (instance)
                qvGameObject::AssignInstanceIndex(index, instance);
            else
                qvGameObject::ReleaseInstanceIndex(index, collection);
        }
        return instance ? id : 0;
    }

    static qvGameObject::Result CompFactoryNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        return NewFactoryWorld(params, ((FactoryContext*)params->m_Context)->m_MaxFactoryCount);
    }

    static qvGameObject::Result CompFactoryCreate(const qvGameObject::ComponentCreateParams* params)
    {
        return CreateFactoryComponent(params, "Can not create more factory components since the buffer is full (%d).");
    }

    static qvGameObject::Result CompFactoryUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                  qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        // The text is passed in because the loop is shared, and the message should name the script
        // function that started the load.
        UpdateFactoryLoads((FactoryWorld*)params->m_World, qvGameObject::GetFactory(params->m_Collection),
                           CompleteFactoryPreload,
                           "Could not run factory.load complete callback because the instance has been deleted.");
        return qvGameObject::RESULT_OK;
    }

    // The create message: the 80-byte record, then (optionally) a serialised property table.
    static void SpawnFromMessage(qvGameObject::HInstance factory_instance, FactoryComponent* component,
                                 const qvMessage::Message* message)
    {
        // Has to come before the copy, which reads the full record, and before the subtraction
        // further down, which would wrap around for a shorter message.
        if (message->m_DataSize < CREATE_RECORD_SIZE)
        {
            LogMessageError(message, "The create message holds %u bytes, fewer than its %u-byte record.",
                            message->m_DataSize, CREATE_RECORD_SIZE);
            return;
        }
        qvGameSystemQDF::Create record;
        // Copied out, so the fields are read from a properly aligned record wherever the payload
        // lies in the message.
        memcpy((void*)&record, message->m_Data, sizeof(record));
        qvGameObject::HCollection collection = qvGameObject::GetCollection(factory_instance);

        uint32_t index = record.m_Index;
        // An index the sender hands over must be one it reserved and has not used: any other would
        // be given back to the pool twice, or tie two objects to one index.
        if (index != qvGameObject::INVALID_INSTANCE_POOL_INDEX &&
            !qvGameObject::IsInstanceIndexReserved(collection, index))
        {
            LogMessageError(message, "The create message names the instance index %u, which is not reserved.", index);
            return;
        }
        // A message posted from a script may carry anything; the new object's physics body starts
        // where it says.
        const float transform[] = {record.m_Position.m_X, record.m_Position.m_Y, record.m_Position.m_Z,
                                   record.m_Rotation.m_X, record.m_Rotation.m_Y, record.m_Rotation.m_Z,
                                   record.m_Rotation.m_W, record.m_Scale, record.m_Scale3.m_X,
                                   record.m_Scale3.m_Y, record.m_Scale3.m_Z};
        // Both scales are tested, although only one of them is used below, so one bad value among
        // the 11 refuses the message.
        for (float value : transform)
        {
            if (!isfinite(value))
            {
                LogMessageError(message, "The create message holds a transform that is not finite.");
                // The index was reserved by the sender and passed the test above, so it now has to
                // be given back here. A message without an index has nothing to return.
                if (index != qvGameObject::INVALID_INSTANCE_POOL_INDEX)
                    qvGameObject::ReleaseInstanceIndex(index, collection);
                return;
            }
        }
        qvHashId id = record.m_Id;
        // An id of 0 asks for a generated one, built from the index. The sender's index is used if
        // there is one, and otherwise one is taken from the pool. With an explicit id no index is
        // acquired.
        if (id == 0)
        {
            if (index == qvGameObject::INVALID_INSTANCE_POOL_INDEX)
            {
                index = qvGameObject::AcquireInstanceIndex(collection);
                // The pool is empty. Nothing has been reserved at this point, so there is nothing
                // to give back.
                if (index == qvGameObject::INVALID_INSTANCE_POOL_INDEX)
                {
                    qvLogError("Can not create gameobject since the buffer is full.");
                    return;
                }
            }
            id = qvGameObject::ConstructInstanceId(index);
        }

        qvVMath::Vector3 scale(record.m_Scale3.m_X, record.m_Scale3.m_Y, record.m_Scale3.m_Z);
        // An all-zero vector means that the uniform scale applies: a scale of 2 becomes (2, 2, 2).
        // A vector such as (1, 0, 0) counts as given and is used as it is.
        if (scale.x == 0.0f && scale.y == 0.0f && scale.z == 0.0f)
            scale = qvVMath::Vector3(record.m_Scale, record.m_Scale, record.m_Scale);

        const uint8_t* properties = 0;
        // Whatever follows the record is property data: a message of 96 bytes carries 16 bytes of
        // it, and one of exactly 80 bytes carries none and leaves the pointer null.
        uint32_t property_size = message->m_DataSize - CREATE_RECORD_SIZE;
        if (property_size > 0)
            properties = message->m_Data + CREATE_RECORD_SIZE;
        qvVMath::Point3 position(record.m_Position.m_X, record.m_Position.m_Y, record.m_Position.m_Z);
        qvVMath::Quat rotation(record.m_Rotation.m_X, record.m_Rotation.m_Y, record.m_Rotation.m_Z,
                               record.m_Rotation.m_W);
        // The properties point into the message and are not a copy, so they are good only while it
        // is being handled. The index is passed on with its ownership: SpawnFromFactory assigns or
        // releases it.
        SpawnFromFactory(collection, component, id, index, properties, property_size, position, rotation, scale);
    }

    static qvGameObject::Result CompFactoryOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        const qvMessage::Message* message = params->m_Message;
        // Other messages are ignored, and a refused create message is only logged, so the result
        // is RESULT_OK in every case.
        if (message->m_Descriptor == (uintptr_t)qvGameSystemQDF::Create::m_QDFDescriptor)
            SpawnFromMessage(params->m_Instance, (FactoryComponent*)*params->m_UserData, message);
        return qvGameObject::RESULT_OK;
    }

    void CompFactorySetCallbacks(qvGameObject::ComponentType* type)
    {
        // Creation, world setup and update have wrappers of their own, which supply this type's
        // limit, texts and complete function. Deleting a world, destroying a component and adding
        // it to the update need nothing of the kind and use the shared functions directly.
        type->m_NewWorldFunction = CompFactoryNewWorld;
        type->m_DeleteWorldFunction = DeleteFactoryWorld;
        type->m_CreateFunction = CompFactoryCreate;
        type->m_DestroyFunction = DestroyFactoryComponent;
        type->m_AddToUpdateFunction = AddFactoryComponentToUpdate;
        type->m_UpdateFunction = CompFactoryUpdate;
        type->m_OnMessageFunction = CompFactoryOnMessage;
    }
}
