// The passes that drive a collection: initialisation once after loading, then per frame update,
// render and post-update, and finalisation before deletion. Each calls the component types'
// callbacks in update order and dispatches the collection's messages at fixed points.
//
// Instances join updates through the add list (the next update pass calls AddToUpdate for them)
// and leave through the delete list, which the post-update pass works off in rounds: deleting an
// instance can finalise scripts that delete or spawn again.

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Upper bound on the rounds one PostUpdate spends on deletions. In a chain where each final
    // callback deletes the next instance, every link takes a round: of 12 links, ten go in this
    // call and two are left for the next.
    static const uint32_t MAX_DELETE_ROUNDS = 10;

    // The init, final and add-to-update parameters are filled here too, so they must all convert
    // to ComponentDestroyParams. The index selects both the prototype entry and the instance's own
    // user data slot.
    static void FillInstanceParams(Collection* collection, Instance* instance, uint32_t component_index,
                                   ComponentDestroyParams* params)
    {
        const Prototype::Component& component = instance->m_Prototype->m_Components[component_index];
        params->m_Collection = collection->m_HCollection;
        params->m_Instance = instance;
        params->m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
        params->m_Context = component.m_Type->m_Context;
        params->m_UserData = GetUserDataSlot(instance, component_index);
    }

    // Marks the instance, computes its world transform and runs the init callbacks in prototype
    // order. The first failing callback ends the loop, so later components are not initialised,
    // but the instance stays marked and is still finalised later. A null instance counts as
    // success.
    bool InitInstance(Collection* collection, Instance* instance)
    {
        if (instance == 0)
            return true;
        if (instance->m_Initialized)
            qvLogWarning("Instance is initialized twice, this may lead to undefined behaviour.");
        else
            instance->m_Initialized = 1;

        // Written before the callbacks run, so an init function finds its own transform in place.
        // It builds on the parent's stored world matrix, which must be current by then.
        qvVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        Instance* parent = GetInstance(collection, instance->m_Parent);
        if (parent)
            world[instance->m_Index] =
                ComposeWorld(world[parent->m_Index], LocalMatrix(instance), instance->m_ScaleAlongZ != 0);
        else
            world[instance->m_Index] = LocalMatrix(instance);

        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const ComponentType* type = prototype->m_Components[i].m_Type;
            if (type->m_InitFunction == 0)
                continue;
            ComponentInitParams params;
            FillInstanceParams(collection, instance, i, &params);
            if (type->m_InitFunction(&params) != RESULT_OK)
                return false;
        }
        return true;
    }

    // Clears the mark before the callbacks run. Final and PostUpdate both test that mark first, so
    // neither finalises an instance the other has already handled. As with init, the first failure
    // skips the remaining components.
    bool FinalInstance(Collection* collection, Instance* instance)
    {
        if (instance == 0)
            return true;
        if (instance->m_Initialized)
            instance->m_Initialized = 0;
        else
            qvLogWarning("%s", "Instance is finalized without being initialized, this may lead to undefined behaviour.");

        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const ComponentType* type = prototype->m_Components[i].m_Type;
            if (type->m_FinalFunction == 0)
                continue;
            ComponentFinalParams params;
            FillInstanceParams(collection, instance, i, &params);
            if (type->m_FinalFunction(&params) != RESULT_OK)
                return false;
        }
        return true;
    }

    // Appends to a singly linked list threaded through the instances by slot index: queueing slots
    // 4 and then 7 gives head 4, 4 linked to 7, and tail 7. An instance may be queued only once at
    // a time, since a second append would overwrite its link.
    void AddInstanceToUpdateList(Collection* collection, Instance* instance)
    {
        if (instance->m_ToBeDeleted)
            return;
        QV_ASSERT(!instance->m_ToBeAdded);
        instance->m_ToBeAdded = 1;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        if (collection->m_InstancesToAddTail == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToAddHead = instance->m_Index;
        else
            collection->m_Instances[collection->m_InstancesToAddTail]->m_NextToAdd = instance->m_Index;
        collection->m_InstancesToAddTail = instance->m_Index;
    }

    bool AddToUpdate(Collection* collection, Instance* instance)
    {
        if (instance == 0)
            return true;
        // The mark is cleared even for an instance about to be deleted, because it leaves the list
        // either way. Deletion may be requested after queueing, hence the second test here.
        instance->m_ToBeAdded = 0;
        if (instance->m_ToBeDeleted)
            return true;
        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const ComponentType* type = prototype->m_Components[i].m_Type;
            if (type->m_AddToUpdateFunction == 0)
                continue;
            ComponentAddToUpdateParams params;
            FillInstanceParams(collection, instance, i, &params);
            if (type->m_AddToUpdateFunction(&params) != RESULT_OK)
                return false;
        }
        return true;
    }

    static bool DoProcessAddToUpdateList(Collection* collection)
    {
        bool result = true;
        uint16_t index = collection->m_InstancesToAddHead;
        while (index != INVALID_INSTANCE_INDEX)
        {
            Instance* instance = collection->m_Instances[index];
            index = instance->m_NextToAdd;
            instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
            // A failing instance lowers the result but does not hold back the ones queued behind
            // it.
            if (!AddToUpdate(collection, instance))
                result = false;
        }
        collection->m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddTail = INVALID_INSTANCE_INDEX;
        return result;
    }

    // Refuses while m_InUpdate is set, when the component types are having their turns. Update
    // itself calls DoProcessAddToUpdateList before it sets the flag.
    bool ProcessAddToUpdateList(Collection* collection)
    {
        if (collection->m_InUpdate)
        {
            qvLogError("Instances can not be added to update during the update.");
            return false;
        }
        return DoProcessAddToUpdateList(collection);
    }

    // Goes through init for all present instances before adding any of them to update. Failures
    // are collected rather than ending the pass, and the collection is marked initialised even
    // then.
    bool Init(Collection* collection)
    {
        QV_PROFILE_SCOPE("GameObject", "Init");
        QV_ASSERT(!collection->m_InUpdate && "Initializing instances during Update(.) is not permitted");

        // Lets InitInstance rely on a parent's matrix even where the parent sits in a higher slot
        // and has its own init later.
        UpdateTransforms(collection);

        // The instances there are now, from every live slot (after deletions the live indices
        // are not 0..n-1). What their init callbacks spawn is initialised by the spawn and joins
        // the updates through the add list; visiting it here as well would run its init twice
        // and hand its components to their systems twice.
        qvArray<uint16_t> present;
        present.SetCapacity(collection->m_InstanceIndices.Size());
        // With live slots 0, 2 and 5 the list becomes 0, 2, 5, and an instance that an init
        // callback spawns into slot 1 is not in it. The capacity reserved above is the live count,
        // so there is room for one push per instance.
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            if (collection->m_Instances[i])
                present.Push((uint16_t)i);
        }
        bool result = true;
        for (uint32_t i = 0; i < present.Size(); ++i)
        {
            if (!InitInstance(collection, collection->m_Instances[present[i]]))
                result = false;
        }
        for (uint32_t i = 0; i < present.Size(); ++i)
        {
            if (!AddToUpdate(collection, collection->m_Instances[present[i]]))
                result = false;
        }
        if (!DispatchMessages(collection))
            result = false;
        collection->m_Initialized = 1;
        return result;
    }

    // Finalises without deleting: the instances stay in their slots with the mark cleared.
    // Instances that were not initialised are passed over, which also avoids the warning in
    // FinalInstance.
    bool Final(Collection* collection)
    {
        QV_PROFILE_SCOPE("GameObject", "Final");
        QV_ASSERT(!collection->m_InUpdate && "Finalizing instances during Update(.) is not permitted");
        bool result = true;
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance && instance->m_Initialized && !FinalInstance(collection, instance))
                result = false;
        }
        collection->m_Initialized = 0;
        return result;
    }

    bool Init(HCollection collection)
    {
        return Init(GetCollectionRecord(collection));
    }

    bool Final(HCollection collection)
    {
        return Final(GetCollectionRecord(collection));
    }

    // Queued instances join first, then each component type gets its turn, and transforms still
    // out of date are recomputed last. A failing type lowers the result, but the types after it
    // still run.
    bool Update(HCollection hcollection, const UpdateContext* update_context)
    {
        QV_PROFILE_SCOPE("GameObject", "Update");
        Collection* collection = GetCollectionRecord(hcollection);
        Register* regist = collection->m_Register;
        QV_PROFILE_COUNTER("Instances", collection->m_InstanceIndices.Size());

        bool result = true;
        if (collection->m_InUpdate)
        {
            qvLogError("Instances can not be added to update during the update.");
        }
        else if (!DoProcessAddToUpdateList(collection))
        {
            result = false;
        }

        // From here until the loop ends ProcessAddToUpdateList refuses to run and Init and Final
        // assert, so instances queued by a callback wait for a later pass.
        collection->m_InUpdate = 1;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            // The order table holds type indices. Worlds, instance counts and profiler data are
            // stored by type index, so the position i must not be used for them.
            uint16_t type_index = regist->m_ComponentTypesOrder[i];
            const ComponentType* type = &regist->m_ComponentTypes[type_index];
            qvProfile::AddCounterByIndex(regist->m_ComponentNameCounterIndex[type_index],
                                         (int32_t)collection->m_ComponentInstanceCount[type_index]);
            // Transforms are recomputed only ahead of a type that reads them, and only if
            // something changed. Three non-reading types that move instances in a row thus cost
            // one recomputation before the next reader.
            if (type->m_ReadsTransforms && collection->m_LocalTransformsChanged)
                UpdateTransforms(collection);
            if (type->m_UpdateFunction)
            {
                QV_PROFILE_DYN_SCOPE("GameObject", type->m_Name, regist->m_ComponentNameProfileHash[type_index]);
                ComponentsUpdateParams params;
                params.m_Collection = hcollection;
                params.m_UpdateContext = update_context;
                params.m_World = collection->m_ComponentWorlds[type_index];
                params.m_Context = type->m_Context;
                ComponentsUpdateResult update_result;
                update_result.m_TransformsUpdated = false;
                // A type that moved instances did so through the setters, which marked the
                // collection: its m_TransformsUpdated adds nothing to that.
                if (type->m_UpdateFunction(&params, &update_result) != RESULT_OK)
                    result = false;
            }
            // Every type's turn ends with the name socket's messages, with or without an Update:
            // what one type posted is handled before the next type runs.
            if (!DispatchMessages(collection, &collection->m_ComponentSocket, 1))
                result = false;
        }
        collection->m_InUpdate = 0;

        // Covers changes made after the last reading type began its turn, including those from the
        // last message dispatch.
        if (collection->m_LocalTransformsChanged)
            UpdateTransforms(collection);
        return result;
    }

    // Render and PostUpdate: one call per type in update order with the collection's world.
    static bool CallWorldFunctions(HCollection hcollection, FComponentsRender ComponentType::*function)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        Register* regist = collection->m_Register;
        bool result = true;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            uint16_t type_index = regist->m_ComponentTypesOrder[i];
            const ComponentType* type = &regist->m_ComponentTypes[type_index];
            // The member pointer chooses the callback, so post-update functions need the same
            // signature as render functions. Types without the callback are skipped.
            if (type->*function == 0)
                continue;
            QV_PROFILE_DYN_SCOPE("GameObject", type->m_Name, regist->m_ComponentNameProfileHash[type_index]);
            ComponentsRenderParams params;
            params.m_Collection = hcollection;
            params.m_World = collection->m_ComponentWorlds[type_index];
            params.m_Context = type->m_Context;
            if ((type->*function)(&params) != RESULT_OK)
                result = false;
        }
        return result;
    }

    bool Render(HCollection hcollection)
    {
        QV_PROFILE_SCOPE("GameObject", "Render");
        return CallWorldFunctions(hcollection, &ComponentType::m_RenderFunction);
    }

    // Calls the post-update functions first, then works on the delete list. With nothing to
    // delete, messages are dispatched once; otherwise each round dispatches them between
    // finalising and deleting.
    bool PostUpdate(HCollection hcollection)
    {
        QV_PROFILE_SCOPE("GameObject", "PostUpdate");
        Collection* collection = GetCollectionRecord(hcollection);
        bool result = CallWorldFunctions(hcollection, &ComponentType::m_PostUpdateFunction);

        if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
        {
            if (!DispatchMessages(collection))
                result = false;
            return result;
        }

        uint32_t deleted = 0;
        uint32_t round = 0;
        while (collection->m_InstancesToDeleteHead != INVALID_INSTANCE_INDEX && round < MAX_DELETE_ROUNDS)
        {
            ++round;
            // Deletions requested from here on (by final callbacks, or by messages they send)
            // go to a new list, handled by the next round.
            uint16_t head = collection->m_InstancesToDeleteHead;
            collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
            collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;

            // All instances of the round are finalised before the first is deleted, so final
            // callbacks and their messages can still reach the others. Those not initialised go
            // straight to deletion.
            for (uint16_t index = head; index != INVALID_INSTANCE_INDEX;)
            {
                Instance* instance = collection->m_Instances[index];
                index = instance->m_NextToDelete;
                if (instance->m_Initialized && !FinalInstance(collection, instance))
                    result = false;
            }
            // What the final callbacks sent reaches its receivers before the instances go.
            if (!DispatchMessages(collection))
                result = false;
            for (uint16_t index = head; index != INVALID_INSTANCE_INDEX;)
            {
                Instance* instance = collection->m_Instances[index];
                // The link has to be read before DoDeleteInstance, after which the instance must
                // not be touched.
                index = instance->m_NextToDelete;
                DoDeleteInstance(collection, instance);
                ++deleted;
            }
        }
        if (collection->m_InstancesToDeleteHead != INVALID_INSTANCE_INDEX)
            qvLogWarning("Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang.");

        QV_PROFILE_COUNTER("InstancesDeleted", deleted);
        return result;
    }

    bool PostUpdate(HRegister regist)
    {
        QV_PROFILE_SCOPE("GameObject", "PostUpdateRegister");
        uint32_t i = 0;
        while (i < regist->m_Collections.Size())
        {
            Collection* collection = regist->m_Collections[i];
            // The index advances only past a collection that stays. This relies on
            // DeleteCollection taking its collection out of the array: another one may then sit at
            // position i and would otherwise be missed.
            if (collection->m_ToBeDeleted)
                DeleteCollection(collection);
            else
                ++i;
        }
        return true;
    }
}
