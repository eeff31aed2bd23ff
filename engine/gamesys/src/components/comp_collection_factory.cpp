// The collection factory component: the factory's world and load protocol over a collection
// description, whose game-object prototypes a dynamic factory loads with one preloader for all
// of them. Spawning itself is the collectionfactory module's; the component takes no messages.

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gamesys_private.h"
#include "components/comp_factory.h"
#include "components/components.h"

namespace qvGameSystem
{
    // Runs the load protocol of a collection factory on top of the shared factory component code.
    // CompCollectionFactoryLoad collects the prototype paths from the collection description into
    // one preloader and marks the component as loading. Each world update then hands
    // CompleteCollectionFactoryPreload to UpdateFactoryLoads, which is how the prototypes end up
    // in the resource's m_CollectionResources. The status and CompCollectionFactoryUnload read
    // that same list, so what counts as loaded belongs to the resource, while m_Loading and
    // m_Preloader belong to the component.
    static CollectionFactoryResource* ResourceOf(FactoryComponent* component)
    {
        return (CollectionFactoryResource*)component->m_Resource;
    }

    // The component's own loading flag comes first, so a load in progress reports STATUS_LOADING
    // even when the resource already holds prototypes.
    FactoryStatus CompCollectionFactoryGetStatus(FactoryComponent* component)
    {
        if (component->m_Loading)
            return STATUS_LOADING;
        return ResourceOf(component)->m_CollectionResources.Empty() ? STATUS_UNLOADED : STATUS_LOADED;
    }

    // True means only that the load was started, and the prototypes may still be missing. On false
    // m_Loading is as it was before the call.
    bool CompCollectionFactoryLoad(qvGameObject::HCollection collection, FactoryComponent* component)
    {
        CollectionFactoryResource* resource = ResourceOf(component);
        if (resource->m_LoadDynamically)
        {
            if (component->m_Loading)
            {
                qvLogError("Trying to load factory prototype resources when already loading.");
                return false;
            }
            const qvGameObjectQDF::CollectionDesc* desc = resource->m_CollectionDesc;
            // When the prototypes are already held, or the description has no instances, no
            // preloader is made, yet the load is still marked as running below and completes like
            // the others.
            if (resource->m_CollectionResources.Empty() && desc->m_Instances.m_Count > 0)
            {
                qvArray<const char*> paths;
                paths.SetCapacity(desc->m_Instances.m_Count);
                // Instances without a prototype path are skipped, so 5 instances of which 2 have
                // none give 3 paths. The capacity is the instance count, so Push cannot overflow
                // it.
                for (uint32_t i = 0; i < desc->m_Instances.m_Count; ++i)
                {
                    const char* path = desc->m_Instances.m_Data[i].m_Prototype;
                    if (path && path[0])
                        paths.Push(path);
                }
                // Without a prototype to load the load completes at once, as for a static factory.
                if (!paths.Empty())
                {
                    component->m_Preloader = qvResource::NewPreloaderFromPaths(qvGameObject::GetFactory(collection),
                                                                               paths.Begin(), paths.Size());
                    if (component->m_Preloader == 0)
                        return false;
                }
            }
        }
        // Set only after the failure exits above, since a flag left behind by a failed load would
        // make the next dynamic load and unload refuse to run.
        component->m_Loading = 1;
        return true;
    }

    // A static factory reports success and keeps its prototypes. A dynamic one must finish loading
    // first.
    bool CompCollectionFactoryUnload(qvGameObject::HCollection collection, FactoryComponent* component)
    {
        CollectionFactoryResource* resource = ResourceOf(component);
        if (!resource->m_LoadDynamically)
            return true;
        if (component->m_Loading)
        {
            qvLogError("Trying to unload factory prototype resources while loading.");
            return false;
        }
        ReleaseCollectionFactoryPrototypes(qvGameObject::GetFactory(collection), resource);
        return true;
    }

    // Completion step passed to UpdateFactoryLoads. A static factory has nothing to fetch, and a
    // dynamic one succeeds only if GetCollectionFactoryPrototypes does.
    static bool CompleteCollectionFactoryPreload(qvResource::HFactory factory, FactoryComponent* component)
    {
        CollectionFactoryResource* resource = ResourceOf(component);
        if (!resource->m_LoadDynamically)
            return true;
        return GetCollectionFactoryPrototypes(factory, resource) == qvResource::RESULT_OK;
    }

    static qvGameObject::Result CompCollectionFactoryNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        return NewFactoryWorld(params, ((CollectionFactoryContext*)params->m_Context)->m_MaxCollectionFactoryCount);
    }

    static qvGameObject::Result CompCollectionFactoryCreate(const qvGameObject::ComponentCreateParams* params)
    {
        return CreateFactoryComponent(params,
                                      "Can not create more collection factory components since the buffer is full (%d).");
    }

    static qvGameObject::Result CompCollectionFactoryUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                            qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        UpdateFactoryLoads((FactoryWorld*)params->m_World, qvGameObject::GetFactory(params->m_Collection),
                           CompleteCollectionFactoryPreload,
                           "Could not run collectionfactory.load complete callback because the instance has been deleted.");
        return qvGameObject::RESULT_OK;
    }

    void CompCollectionFactorySetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionFactoryNewWorld;
        type->m_DeleteWorldFunction = DeleteFactoryWorld;
        type->m_CreateFunction = CompCollectionFactoryCreate;
        type->m_DestroyFunction = DestroyFactoryComponent;
        type->m_AddToUpdateFunction = AddFactoryComponentToUpdate;
        type->m_UpdateFunction = CompCollectionFactoryUpdate;
    }
}
