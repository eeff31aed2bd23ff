// The collection proxy component: loads another collection (at once, or through a preloader
// finished in Update), and runs it inside the frame of the collection that holds the proxy, with
// a time step of its own. Scripts drive it with payload-less messages known by the hashes of
// their names, and hear proxy_loaded and proxy_unloaded.
//
// Enabling and disabling take effect at the proxy world's next Update, so that a collection is
// never switched in the middle of its holder's passes.

#include <string.h>

#include <qvlib/index_pool.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/collection_proxy_qdf.h"
#include "gamesys_private.h"
#include "components/comp_collection_proxy.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Keeps one slot per proxy in a fixed array and drives each proxied collection from the
    // callbacks of the holding collection. Messages change the state: a load fills m_Collection
    // directly or starts m_Preloader, and enable or disable only sets m_EnableRequested. Update
    // then finishes preloads, copies the request into m_Enabled, steps the collection and reports
    // an unload. Render, PostUpdate and input go by m_Enabled, so they follow what the last Update
    // decided. A collection has to be loaded before it can be initialized or enabled, and enabling
    // initializes it if that has not been done.
    static const uint32_t PRELOADER_TIME_LIMIT_US = 10000;

    // Message ids are compared with these hashes. The set_time_step message is not among them
    // because it carries a record and is recognized by its descriptor instead.
    static const qvHashId LOAD_HASH = qvHashString64("load");
    static const qvHashId ASYNC_LOAD_HASH = qvHashString64("async_load");
    static const qvHashId UNLOAD_HASH = qvHashString64("unload");
    static const qvHashId INIT_HASH = qvHashString64("init");
    static const qvHashId FINAL_HASH = qvHashString64("final");
    static const qvHashId ENABLE_HASH = qvHashString64("enable");
    static const qvHashId DISABLE_HASH = qvHashString64("disable");
    static const qvHashId RESET_TIME_STEP_HASH = qvHashString64("reset_time_step");
    static const qvHashId PROXY_LOADED_HASH = qvHashString64("proxy_loaded");
    static const qvHashId PROXY_UNLOADED_HASH = qvHashString64("proxy_unloaded");

    // The array gets its full size when the world is made and is not resized afterwards, because
    // each component's user data is a pointer into it. The index pool hands out the free slots. A
    // free slot is all zero, which is how the loops over every slot know to pass it by.
    struct CollectionProxyWorld
    {
        qvArray<CollectionProxyComponent> m_Components;
        qvIndexPool<uint32_t>             m_ComponentIndices;
    };

    static const char* CollectionPath(const CollectionProxyComponent* proxy)
    {
        return proxy->m_Resource->m_Desc->m_Collection;
    }

    // Goes through the instance, so it works only while the game object exists. Deleting the world
    // takes the factory from the context for that reason.
    static qvResource::HFactory FactoryOf(const CollectionProxyComponent* proxy)
    {
        return qvGameObject::GetFactory(qvGameObject::GetCollection(proxy->m_Instance));
    }

    // May be called with nothing loaded. Clearing the pointer keeps the same reference from being
    // released again by Destroy or by the deletion of the world.
    static void ReleaseCollection(CollectionProxyComponent* proxy)
    {
        if (proxy->m_Collection)
            qvResource::Release(FactoryOf(proxy), proxy->m_Collection);
        proxy->m_Collection = 0;
    }

    // Gets the proxy's collection, which must be one: data may name any resource.
    static bool GetCollection(CollectionProxyComponent* proxy)
    {
        qvResource::HFactory factory = FactoryOf(proxy);
        void* collection = 0;
        if (qvResource::GetOfType(factory, CollectionPath(proxy), "collectionc", "a collection proxy", "collection",
                                  &collection) != qvResource::RESULT_OK)
        {
            qvLogError("The collection %s could not be loaded.", CollectionPath(proxy));
            return false;
        }
        // Written only on success, so a non-zero m_Collection means that the proxy holds a
        // reference it must release.
        proxy->m_Collection = (qvGameObject::HCollection)collection;
        return true;
    }

    static void PostProxyLoaded(CollectionProxyComponent* proxy)
    {
        // A load sent without a valid sender socket has nobody to answer, which is not an error.
        if (!qvMessage::IsSocketValid(proxy->m_LoadSender.m_Socket))
            return;
        // The stored addresses swap roles: the receiver of the load request becomes the sender of
        // the reply, and the one who asked receives it.
        qvMessage::Result result =
            qvMessage::Post(&proxy->m_LoadReceiver, &proxy->m_LoadSender, PROXY_LOADED_HASH, 0, 0, 0, 0, 0);
        if (result != qvMessage::RESULT_OK)
            qvLogWarning("proxy_loaded could not be posted: %d", (int)result);
    }

    static void PostProxyUnloaded(CollectionProxyComponent* proxy)
    {
        if (!qvMessage::IsSocketValid(proxy->m_Unloader.m_Socket))
            return;
        // Only the sender of the unload was kept, so the proxy's own address is put together here
        // from its collection's socket, its object's identifier and its component id.
        qvMessage::URL sender;
        qvMessage::ResetURL(&sender);
        sender.m_Socket = qvGameObject::GetMessageSocket(qvGameObject::GetCollection(proxy->m_Instance));
        sender.m_Path = qvGameObject::GetIdentifier(proxy->m_Instance);
        qvGameObject::GetComponentId(proxy->m_Instance, (uint16_t)proxy->m_ComponentIndex, &sender.m_Fragment);
        qvMessage::Result result = qvMessage::Post(&sender, &proxy->m_Unloader, PROXY_UNLOADED_HASH, 0, 0, 0, 0, 0);
        if (result != qvMessage::RESULT_OK)
            qvLogWarning("proxy_unloaded could not be posted: %d", (int)result);
    }

    // World and components -----------------------------------------------------------------------

    static qvGameObject::Result CompCollectionProxyNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        CollectionProxyContext* context = (CollectionProxyContext*)params->m_Context;
        uint32_t capacity = GetWorldCapacity(context->m_MaxCollectionProxyCount, params);
        CollectionProxyWorld* world = new CollectionProxyWorld();
        world->m_Components.SetCapacity(capacity);
        // Size equals capacity from the start, so any index popped from the pool is a valid
        // element.
        world->m_Components.SetSize(capacity);
        // Zeroed slots read as not added to update and without a collection, so the passes skip
        // them before any component is created.
        if (capacity > 0)
            memset((void*)world->m_Components.Begin(), 0, sizeof(CollectionProxyComponent) * capacity);
        world->m_ComponentIndices.SetCapacity(capacity);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollectionProxyDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        // Destroy lets go of every proxy's collection first; what is left is released with the
        // context's factory, the game objects being gone.
        qvResource::HFactory factory = ((CollectionProxyContext*)params->m_Context)->m_Factory;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* proxy = &world->m_Components[i];
            if (proxy->m_Collection == 0)
                continue;
            // Finalizing needs a live collection, so it comes before the reference is given up.
            if (proxy->m_Initialized)
                qvGameObject::Final(proxy->m_Collection);
            qvResource::Release(factory, proxy->m_Collection);
            proxy->m_Collection = 0;
        }
        delete world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollectionProxyCreate(const qvGameObject::ComponentCreateParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        // Pop needs a free index, so a full world refuses the component and leaves the existing
        // ones untouched.
        if (world->m_ComponentIndices.Remaining() == 0)
        {
            qvLogError("Collection proxy could not be created since the buffer is full (%d), tweak \"%s\" in the config "
                       "file.",
                       (int)world->m_ComponentIndices.Capacity(), "collection_proxy.max_count");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        CollectionProxyComponent* proxy = &world->m_Components[world->m_ComponentIndices.Pop()];
        // Clears the whole slot, so a new proxy starts unloaded, uninitialized and disabled.
        memset((void*)proxy, 0, sizeof(*proxy));
        // The zeroed value would freeze the proxied collection, as its time step is this factor
        // times the frame's.
        proxy->m_TimeStepFactor = 1.0f;
        proxy->m_Resource = (CollectionProxyResource*)params->m_Resource;
        proxy->m_Instance = params->m_Instance;
        proxy->m_ComponentIndex = params->m_ComponentIndex;
        *params->m_UserData = (uintptr_t)proxy;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollectionProxyDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)*params->m_UserData;
        // Deleting the preloader abandons a load still in flight, which would otherwise complete
        // into a slot that is being given up.
        if (proxy->m_Preloader)
            qvResource::DeletePreloader(proxy->m_Preloader);
        // Must come before the slot is cleared, since the release finds the factory through
        // m_Instance.
        ReleaseCollection(proxy);
        // The slot's index is its distance from the start of the array: the proxy at element 3
        // gives back index 3.
        world->m_ComponentIndices.Push((uint32_t)(proxy - world->m_Components.Begin()));
        // Clears m_AddedToUpdate, m_Enabled and m_Collection with the rest, so the loops pass over
        // the slot until it is handed out again.
        memset((void*)proxy, 0, sizeof(*proxy));
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollectionProxyFinal(const qvGameObject::ComponentFinalParams* params)
    {
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)*params->m_UserData;
        // Finalizes a collection that scripts left initialized. With the flag cleared, neither a
        // later final message nor the deletion of the world finalizes it a second time. The
        // reference itself stays until Destroy.
        if (proxy->m_Initialized && proxy->m_Collection)
        {
            proxy->m_Initialized = 0;
            qvGameObject::Final(proxy->m_Collection);
        }
        return qvGameObject::RESULT_OK;
    }

    // Update ignores a proxy until this flag is set. As m_Enabled is turned on only in Update,
    // rendering, post-update and input leave it out as well.
    static qvGameObject::Result CompCollectionProxyAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        ((CollectionProxyComponent*)*params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // Passes ---------------------------------------------------------------------------------------

    static bool CompleteProxyPreload(void* user_data)
    {
        // Called from within UpdatePreloader, so the proxy takes its own reference to the
        // collection while the preloader still exists.
        return GetCollection((CollectionProxyComponent*)user_data);
    }

    // The sub-collection's time step for a frame of dt seconds.
    static float SubCollectionDT(CollectionProxyComponent* proxy, float dt)
    {
        // With a factor of 0.5 and frames of 0.5 seconds, continuous mode returns 0.25 every
        // frame. Discrete mode adds up 0.25 and returns 0, then reaches 0.5, returns a whole step
        // of 0.5 and keeps 0.
        float scaled = proxy->m_TimeStepFactor * dt;
        // Every mode other than discrete is treated as continuous. Time saved up in discrete mode
        // is dropped, so it does not resurface if the mode is switched back.
        if (proxy->m_TimeStepMode != qvGameSystemQDF::TIME_STEP_MODE_DISCRETE)
        {
            proxy->m_AccumulatedTime = 0.0f;
            return scaled;
        }
        // Discrete mode hands out either one whole frame step or zero, and carries the remainder
        // over to the next frame.
        proxy->m_AccumulatedTime += scaled;
        if (proxy->m_AccumulatedTime >= dt)
        {
            proxy->m_AccumulatedTime -= dt;
            return dt;
        }
        return 0.0f;
    }

    // For each proxy the preload is finished first, then the enable request is applied and the
    // collection stepped, and an unload is reported last. One failing collection changes the
    // result, but the remaining proxies are still updated.
    static qvGameObject::Result CompCollectionProxyUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                          qvGameObject::ComponentsUpdateResult* update_result)
    {
        (void)update_result;
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        qvGameObject::Result result = qvGameObject::RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* proxy = &world->m_Components[i];
            if (!proxy->m_AddedToUpdate)
                continue;
            if (proxy->m_Preloader)
            {
                // The limit applies to each call, so a long load is spread over several frames.
                // While the result is pending the preloader is kept and continued at the next
                // Update.
                qvResource::Result loaded = qvResource::UpdatePreloader(proxy->m_Preloader, CompleteProxyPreload, proxy,
                                                                        PRELOADER_TIME_LIMIT_US);
                if (loaded != qvResource::RESULT_PENDING)
                {
                    qvResource::DeletePreloader(proxy->m_Preloader);
                    proxy->m_Preloader = 0;
                    if (loaded == qvResource::RESULT_OK)
                        PostProxyLoaded(proxy);
                    // The preloader calls the completion only for a root it could make; a root
                    // that failed is reported here, as a synchronous load reports it.
                    else if (proxy->m_Collection == 0)
                        qvLogError("The collection %s could not be loaded.", CollectionPath(proxy));
                }
            }
            // A collection whose preload has just completed goes on through here in the same
            // Update.
            if (proxy->m_Collection)
            {
                // The only place where a request takes effect. Render and PostUpdate test
                // m_Enabled, so an enable or disable arriving after this point changes nothing for
                // them until the next Update.
                proxy->m_Enabled = proxy->m_EnableRequested;
                if (proxy->m_Enabled)
                {
                    qvGameObject::UpdateContext context;
                    context.m_DT = SubCollectionDT(proxy, params->m_UpdateContext->m_DT);
                    // Also runs when the step is zero, so a collection in discrete mode is updated
                    // in the frames between its whole steps too.
                    if (!qvGameObject::Update(proxy->m_Collection, &context))
                        result = qvGameObject::RESULT_UNKNOWN_ERROR;
                }
                else
                {
                    // A disabled collection forgets its partial step, so it starts counting from
                    // zero when it is enabled again.
                    proxy->m_AccumulatedTime = 0.0f;
                }
            }
            // The flag is cleared before posting, so each unload is reported once, even if the
            // post fails.
            if (proxy->m_Unloaded)
            {
                proxy->m_Unloaded = 0;
                PostProxyUnloaded(proxy);
            }
        }
        return result;
    }

    // Render and PostUpdate: the collection pass of every loaded, enabled proxy; a failure makes
    // the result -1000, and the others still run.
    static qvGameObject::Result RunEnabledCollections(void* proxy_world, bool (*pass)(qvGameObject::HCollection))
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)proxy_world;
        qvGameObject::Result result = qvGameObject::RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* proxy = &world->m_Components[i];
            // The pass is not called for a proxy without a collection, and such a proxy does not
            // count as a failure.
            if (proxy->m_Collection && proxy->m_Enabled && !pass(proxy->m_Collection))
                result = qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return result;
    }

    static qvGameObject::Result CompCollectionProxyRender(const qvGameObject::ComponentsRenderParams* params)
    {
        return RunEnabledCollections(params->m_World, qvGameObject::Render);
    }

    static bool PostUpdateCollection(qvGameObject::HCollection collection)
    {
        return qvGameObject::PostUpdate(collection);
    }

    static qvGameObject::Result CompCollectionProxyPostUpdate(const qvGameObject::ComponentsPostUpdateParams* params)
    {
        return RunEnabledCollections(params->m_World, PostUpdateCollection);
    }

    // Messages -------------------------------------------------------------------------------------

    static qvGameObject::Result OnLoad(CollectionProxyComponent* proxy, const qvMessage::Message* message)
    {
        // The refused loads here are logged and return RESULT_OK, so a script's mistake does not
        // count as a failure of the component. Only a load that was tried and failed returns an
        // error.
        if (proxy->m_Collection)
        {
            LogMessageError(message, "The collection %s could not be loaded since it was already.", CollectionPath(proxy));
            return qvGameObject::RESULT_OK;
        }
        if (proxy->m_Preloader)
        {
            qvLogWarning("The collection %s is already being loaded.", CollectionPath(proxy));
            return qvGameObject::RESULT_OK;
        }
        // A collection resource is shared by its path: loading one that is already live (the main
        // collection, or one another proxy holds) would drive that same collection from here too,
        // and a collection that proxies itself would update itself without end.
        qvResource::ResourceDescriptor loaded;
        // All three conditions must hold to refuse the load. A live resource of another type gets
        // past this test and is left to the type check in GetCollection.
        if (qvResource::GetDescriptor(FactoryOf(proxy), CollectionPath(proxy), &loaded) == qvResource::RESULT_OK &&
            loaded.m_ReferenceCount > 0 && strcmp(loaded.m_ResourceType->m_Extension, "collectionc") == 0)
        {
            LogMessageError(message,
                            "The collection %s could not be loaded since it is already loaded elsewhere (as the main "
                            "collection or by another proxy).",
                            CollectionPath(proxy));
            return qvGameObject::RESULT_OK;
        }
        // A load accepted before the next Update withdraws the report of the previous unload, so
        // proxy_unloaded is not sent for it.
        proxy->m_Unloaded = 0;
        // Both addresses are copied because an asynchronous load answers from a later Update, long
        // after this message has been handled.
        proxy->m_LoadSender = message->m_Sender;
        proxy->m_LoadReceiver = message->m_Receiver;
        // The asynchronous path only starts the preloader. Success or failure is found out and
        // reported in Update.
        if (message->m_Id == ASYNC_LOAD_HASH)
        {
            proxy->m_Preloader = qvResource::NewPreloader(FactoryOf(proxy), CollectionPath(proxy));
            if (proxy->m_Preloader == 0)
            {
                qvLogError("The collection %s could not be loaded.", CollectionPath(proxy));
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
            return qvGameObject::RESULT_OK;
        }
        if (!GetCollection(proxy))
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        // On the synchronous path the reply is posted from within the message handler, without
        // waiting for Update.
        PostProxyLoaded(proxy);
        return qvGameObject::RESULT_OK;
    }

    static void OnUnload(CollectionProxyComponent* proxy, const qvMessage::Message* message)
    {
        // An unload cancels an async_load in flight.
        if (proxy->m_Preloader)
        {
            qvResource::DeletePreloader(proxy->m_Preloader);
            proxy->m_Preloader = 0;
        }
        // An unload that only cancelled an async_load ends here as well, so it gets this message
        // and no proxy_unloaded.
        if (proxy->m_Collection == 0)
        {
            LogMessageError(message, "The collection %s could not be unloaded since it was never loaded.",
                            CollectionPath(proxy));
            return;
        }
        ReleaseCollection(proxy);
        // The flags describe the collection just released. Were m_EnableRequested left set, the
        // next collection loaded would be enabled at its first Update without anyone asking.
        proxy->m_Initialized = 0;
        proxy->m_Enabled = 0;
        proxy->m_EnableRequested = 0;
        // Only noted here. Update posts proxy_unloaded to the sender kept below.
        proxy->m_Unloaded = 1;
        proxy->m_Unloader = message->m_Sender;
    }

    static void OnSetTimeStep(CollectionProxyComponent* proxy, const qvMessage::Message* message)
    {
        // Guards the copy below from reading past the payload. A longer message is accepted, and
        // only the record's own bytes are used.
        if (message->m_DataSize < sizeof(qvGameSystemQDF::SetTimeStep))
        {
            LogMessageError(message, "The set_time_step message holds %u bytes, fewer than its record.",
                            message->m_DataSize);
            return;
        }
        qvGameSystemQDF::SetTimeStep record;
        memcpy((void*)&record, message->m_Data, sizeof(record));
        proxy->m_TimeStepFactor = record.m_Factor;
        // The mode is stored unchecked, and SubCollectionDT takes any value but discrete as
        // continuous.
        proxy->m_TimeStepMode = (uint32_t)record.m_Mode;
    }

    // Acts on the message at once, except that enabling and disabling wait for Update. Messages it
    // does not know are ignored without an error. Only a failed load returns anything but
    // RESULT_OK.
    static qvGameObject::Result CompCollectionProxyOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)*params->m_UserData;
        const qvMessage::Message* message = params->m_Message;
        qvHashId id = message->m_Id;
        if (id == LOAD_HASH || id == ASYNC_LOAD_HASH)
            return OnLoad(proxy, message);
        if (id == UNLOAD_HASH)
        {
            OnUnload(proxy, message);
        }
        else if (id == INIT_HASH)
        {
            if (proxy->m_Collection == 0)
                LogMessageError(message, "The collection %s could not be initialized since it has not been loaded.",
                                CollectionPath(proxy));
            else if (proxy->m_Initialized)
                LogMessageError(message, "The collection %s could not be initialized since it has been already.",
                                CollectionPath(proxy));
            else
            {
                // Initializing does not enable: the collection exists and is set up, but is
                // neither updated nor rendered until an enable message comes.
                qvGameObject::Init(proxy->m_Collection);
                proxy->m_Initialized = 1;
            }
        }
        else if (id == FINAL_HASH)
        {
            // Leaves the collection loaded, and its enabled state as it is. After this an init
            // message is accepted again.
            if (proxy->m_Initialized && proxy->m_Collection)
            {
                qvGameObject::Final(proxy->m_Collection);
                proxy->m_Initialized = 0;
            }
            else
            {
                LogMessageError(message, "The collection %s could not be finalized since it was never initialized.",
                                CollectionPath(proxy));
            }
        }
        else if (id == ENABLE_HASH)
        {
            if (proxy->m_Collection == 0)
                LogMessageError(message, "The collection %s could not be initialized since it has not been loaded.",
                                CollectionPath(proxy));
            else if (proxy->m_Enabled || proxy->m_EnableRequested)
                LogMessageError(message, "The collection %s could not be enabled since it is already.",
                                CollectionPath(proxy));
            else
            {
                // The request waits for Update, but initialization happens right away, so the
                // collection is set up before its first step. One initialized earlier by an init
                // message is not initialized twice.
                proxy->m_EnableRequested = 1;
                if (!proxy->m_Initialized)
                {
                    qvGameObject::Init(proxy->m_Collection);
                    proxy->m_Initialized = 1;
                }
            }
        }
        else if (id == DISABLE_HASH)
        {
            // Both flags must be set, so disabling works only once an Update has applied the
            // enable. An enable followed by a disable before that Update has m_Enabled at 0, and
            // the disable is refused. In the same way, an enable sent right after a disable is
            // refused until Update has turned m_Enabled off.
            if (proxy->m_Enabled && proxy->m_EnableRequested)
                proxy->m_EnableRequested = 0;
            else
                LogMessageError(message, "The collection %s could not be disabled since it is not enabled.",
                                CollectionPath(proxy));
        }
        else if (message->m_Descriptor == (uintptr_t)qvGameSystemQDF::SetTimeStep::m_QDFDescriptor)
        {
            // Recognized by the type of its record and not by its id, and the payload size is
            // still checked in the handler.
            OnSetTimeStep(proxy, message);
        }
        else if (id == RESET_TIME_STEP_HASH)
        {
            // Any partial step left over from discrete mode is dropped when the next time step is
            // computed in continuous mode.
            proxy->m_TimeStepFactor = 1.0f;
            proxy->m_TimeStepMode = qvGameSystemQDF::TIME_STEP_MODE_CONTINUOUS;
        }
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::InputResult CompCollectionProxyOnInput(const qvGameObject::ComponentOnInputParams* params)
    {
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)*params->m_UserData;
        // Input goes by m_Enabled as the passes do, so a collection with a disable pending still
        // receives actions until the next Update.
        if (!proxy->m_Enabled || proxy->m_Collection == 0)
            return qvGameObject::INPUT_RESULT_IGNORED;
        // The nested dispatch blanks the record it is given when an object there consumes the
        // action; the proxy object's other components are still to see it as it was sent.
        qvGameObject::InputAction action = *params->m_InputAction;
        // Sends the single copied action. Whether it was consumed is read back from the copy and
        // passed on as this component's own answer.
        qvGameObject::DispatchInput(proxy->m_Collection, &action, 1);
        return action.m_Consumed ? qvGameObject::INPUT_RESULT_CONSUMED : qvGameObject::INPUT_RESULT_IGNORED;
    }

    // Scene inspection -----------------------------------------------------------------------------

    static bool IterateProxyChild(qvGameObject::SceneNodeIterator* it)
    {
        // There is at most one child. The first call hands it out and clears m_NextChild, so the
        // second call finds no collection and ends the iteration.
        if (it->m_NextChild.m_Collection == 0)
            return false;
        it->m_Node = it->m_NextChild;
        memset((void*)&it->m_NextChild, 0, sizeof(it->m_NextChild));
        return true;
    }

    static void CompCollectionProxyIterChildren(qvGameObject::SceneNodeIterator* it, qvGameObject::SceneNode* node)
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        memset((void*)it, 0, sizeof(*it));
        it->m_Parent = *node;
        it->m_FnIterateNext = IterateProxyChild;
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)node->m_Component;
        // Without a loaded collection m_NextChild stays zeroed, and the proxy shows up with no
        // children.
        if (proxy->m_Collection)
        {
            it->m_NextChild.m_Type = qvGameObject::SCENE_NODE_TYPE_COLLECTION;
            it->m_NextChild.m_Collection = proxy->m_Collection;
        }
    }

    // Nothing is registered for the initialization of the holding object: a proxied collection is
    // initialized only by an init or enable message. The final callback is registered, so it is
    // finalized along with its holder.
    void CompCollectionProxySetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionProxyNewWorld;
        type->m_DeleteWorldFunction = CompCollectionProxyDeleteWorld;
        type->m_CreateFunction = CompCollectionProxyCreate;
        type->m_DestroyFunction = CompCollectionProxyDestroy;
        type->m_FinalFunction = CompCollectionProxyFinal;
        type->m_AddToUpdateFunction = CompCollectionProxyAddToUpdate;
        type->m_UpdateFunction = CompCollectionProxyUpdate;
        type->m_RenderFunction = CompCollectionProxyRender;
        type->m_PostUpdateFunction = CompCollectionProxyPostUpdate;
        type->m_OnMessageFunction = CompCollectionProxyOnMessage;
        type->m_OnInputFunction = CompCollectionProxyOnInput;
        type->m_IterChildren = CompCollectionProxyIterChildren;
    }
}
