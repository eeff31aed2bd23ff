#ifndef GAMESYS_COMP_FACTORY_H
#define GAMESYS_COMP_FACTORY_H

// Factories and collection factories: their resource objects, the component record both types
// share, the load on demand (a preloader stepped by the component's Update, then the script's
// completion callback), and the operations their Lua modules call.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvlib/index_pool.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <resource/resource.h>
#include <resource/resource_preloader.h>

struct lua_State;

namespace qvGameSystemQDF
{
    struct FactoryDesc;
}

namespace qvGameObjectQDF
{
    struct CollectionDesc;
}

namespace qvGameSystem
{
    // The object of a "factoryc" resource. A reload swaps both fields in the same record.
    struct FactoryResource
    {
        qvGameSystemQDF::FactoryDesc* m_FactoryDesc;
        // One reference on the prototype ("goc"); null while a dynamic factory has not loaded it.
        void*                         m_Prototype;
    };

    // The object of a "collectionfactoryc" resource. A reload moves a new description, prototype
    // list and flag into the same record.
    struct CollectionFactoryResource
    {
        // The collection named by the factory, parsed; owned.
        qvGameObjectQDF::CollectionDesc* m_CollectionDesc;
        // One reference per instance of the description that names a prototype, in instance
        // order; empty while a dynamic factory is not loaded.
        qvArray<void*>                   m_CollectionResources;
        bool                             m_LoadDynamically;
    };

    // Load status, also the STATUS_ constants of the factory and collectionfactory modules.
    enum FactoryStatus
    {
        STATUS_UNLOADED = 0,
        STATUS_LOADING  = 1,
        STATUS_LOADED   = 2,
    };

    // One factory or collection factory component: a slot of its world, whose address is the
    // component's user data.
    struct FactoryComponent
    {
        // A FactoryResource or a CollectionFactoryResource, by the component's type.
        void*                  m_Resource;
        // The preloader of a pending load, or null.
        qvResource::HPreloader m_Preloader;
        // Registry references (LUA_NOREF for none) of the completion function, the script
        // instance that asked and the factory's url, held from the load request until the
        // callback has run, all in m_LuaState.
        int                    m_Callback;
        int                    m_ScriptInstance;
        int                    m_URL;
        // The main thread of the Lua state the references live in: the callback runs there, and
        // they are released there, whichever script context the type was registered with.
        lua_State*             m_LuaState;
        uint32_t               m_Loading : 1;
        uint32_t               m_AddedToUpdate : 1;
    };

    // The world of either type: one slot per component the collection may hold, all made at
    // NewWorld; a free slot has no resource, no preloader, no references and no flags.
    struct FactoryWorld
    {
        qvArray<FactoryComponent> m_Components;
        qvIndexPool<uint32_t>     m_ComponentIndices;
    };

    // The callbacks both types share. Create logs full_format with the capacity when no slot is
    // free.
    qvGameObject::Result NewFactoryWorld(const qvGameObject::ComponentNewWorldParams* params, uint32_t limit);
    qvGameObject::Result DeleteFactoryWorld(const qvGameObject::ComponentDeleteWorldParams* params);
    qvGameObject::Result CreateFactoryComponent(const qvGameObject::ComponentCreateParams* params,
                                                const char* full_format);
    qvGameObject::Result DestroyFactoryComponent(const qvGameObject::ComponentDestroyParams* params);
    qvGameObject::Result AddFactoryComponentToUpdate(const qvGameObject::ComponentAddToUpdateParams* params);

    // What a preloader's completion function is handed: the type's own completion, which takes
    // what the preloader loaded into the resource and says whether the load succeeded.
    typedef bool (*FFactoryPreloadComplete)(qvResource::HFactory factory, FactoryComponent* component);
    struct FactoryPreloadCompletion
    {
        qvResource::HFactory    m_Factory;
        FactoryComponent*       m_Component;
        FFactoryPreloadComplete m_Complete;
    };
    bool FactoryPreloadComplete(void* user_data);

    // The load driver of Update: every loading slot added to the update, in slot order, steps its
    // preloader (10 ms a frame) and, once that has finished (or at once without one), runs the
    // callback with the outcome and ends the load. deleted_text is logged instead of the call when
    // the script instance that asked is gone.
    void UpdateFactoryLoads(FactoryWorld* world, qvResource::HFactory factory, FFactoryPreloadComplete complete,
                            const char* deleted_text);

    // "factoryc": the operations of the factory module --------------------------------------

    // The record of the create message; a serialised property table may follow it.
    static const uint32_t CREATE_RECORD_SIZE = 80;

    // Spawns one object of the factory's prototype with the id given; an index other than
    // INVALID_INSTANCE_POOL_INDEX is tied to the new object, or given back when spawning failed.
    // The id, or 0 when spawning failed.
    qvHashId SpawnFromFactory(qvGameObject::HCollection collection, FactoryComponent* component, qvHashId id,
                              uint32_t index, const uint8_t* property_buffer, uint32_t property_buffer_size,
                              const qvVMath::Point3& position, const qvVMath::Quat& rotation,
                              const qvVMath::Vector3& scale);

    FactoryStatus CompFactoryGetStatus(FactoryComponent* component);
    // Starts a load: a preloader for a dynamic factory without its prototype, otherwise only the
    // loading state, so the callback runs at the next Update with true. False (logged) while
    // already loading, or when the preloader cannot be made.
    bool CompFactoryLoad(qvGameObject::HCollection collection, FactoryComponent* component);
    // Releases a dynamic factory's prototype. False (logged) while loading.
    bool CompFactoryUnload(qvGameObject::HCollection collection, FactoryComponent* component);
    // The resource's prototype, got now (and kept) when the factory has none; null (logged) when
    // it cannot be got.
    void* CompFactoryGetPrototype(qvGameObject::HCollection collection, FactoryComponent* component);

    // "collectionfactoryc": the operations of the collectionfactory module --------------------

    // Releases the prototypes the resource holds and empties its list.
    void ReleaseCollectionFactoryPrototypes(qvResource::HFactory factory, CollectionFactoryResource* resource);
    // Releases the prototypes the resource holds, then gets every instance prototype of its
    // description again; on the first failure it releases them all and answers that result.
    qvResource::Result GetCollectionFactoryPrototypes(qvResource::HFactory factory, CollectionFactoryResource* resource);

    FactoryStatus CompCollectionFactoryGetStatus(FactoryComponent* component);
    bool CompCollectionFactoryLoad(qvGameObject::HCollection collection, FactoryComponent* component);
    bool CompCollectionFactoryUnload(qvGameObject::HCollection collection, FactoryComponent* component);

    // The load protocol both types share ------------------------------------------------------

    // Takes references to the completion function at function_index, the current script instance
    // and the url into the component, in the main thread of L.
    void SetFactoryLoadCallback(lua_State* L, FactoryComponent* component, int function_index,
                                const qvMessage::URL& url);
    // Ends a load: clears the loading state, releases the three references and deletes the
    // preloader (waiting for one still at work).
    void ResetFactoryLoad(FactoryComponent* component);
}

#endif
