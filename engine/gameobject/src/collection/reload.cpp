// Hot reload as a collection sees it. The factory calls back for every reloaded resource: an
// instance whose prototype was reloaded is re-created in place on the new component layout, and
// an instance whose components use a reloaded resource hears of it through the type's OnReload.
//
// A reloaded prototype keeps its address but already lists the new components when this runs
// (the "goc" type exchanged the arrays); the previous record, which the factory destroys right
// after the callbacks, still lists the components the live instances were made with.

#include <new>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Everything that places the instance: in its collection, in the hierarchy, on the lists.
    static void CopyPlacement(Instance* to, const Instance* from)
    {
        to->m_Rotation = from->m_Rotation;
        to->m_Position = from->m_Position;
        to->m_Scale = from->m_Scale;
        to->m_EulerRotation = from->m_EulerRotation;
        to->m_PrevEulerRotation = from->m_PrevEulerRotation;
        to->m_Collection = from->m_Collection;
        to->m_IdentifierIndex = from->m_IdentifierIndex;
        to->m_Identifier = from->m_Identifier;
        qvHashClone64(&to->m_CollectionPathHashState, &from->m_CollectionPathHashState, true);
        to->m_Depth = from->m_Depth;
        to->m_ScaleAlongZ = from->m_ScaleAlongZ;
        to->m_Bone = from->m_Bone;
        to->m_Generated = from->m_Generated;
        to->m_Parent = from->m_Parent;
        to->m_Index = from->m_Index;
        to->m_LevelIndex = from->m_LevelIndex;
        to->m_FirstChildIndex = from->m_FirstChildIndex;
        to->m_SiblingIndex = from->m_SiblingIndex;
        // The add and delete lists link indices, so carrying the links over keeps the membership:
        // an instance waiting to join the updates, or to be deleted, still does.
        to->m_ToBeDeleted = from->m_ToBeDeleted;
        to->m_NextToDelete = from->m_NextToDelete;
        to->m_ToBeAdded = from->m_ToBeAdded;
        to->m_NextToAdd = from->m_NextToAdd;
    }

    // The old components go; the old record stays where it is, now an instance of nothing.
    static void StripInstance(Collection* collection, Instance* instance, Prototype* previous)
    {
        instance->m_Prototype = previous;
        if (instance->m_Initialized)
            FinalInstance(collection, instance);
        DestroyComponents(collection, instance);
        instance->m_Prototype = GetEmptyPrototype();
    }

    void ReplaceInstance(Collection* collection, uint16_t index, Prototype* previous, Prototype* prototype,
                         const char* prototype_name)
    {
        Instance* old_instance = collection->m_Instances[index];
        MarkLocalTransformsChanged(collection);
        // Property animations point into the old record.
        DeleteAnimations(collection, old_instance);

        Instance* instance = AllocInstanceRecord(prototype);
        instance->m_Prototype = prototype;
        CopyPlacement(instance, old_instance);
        collection->m_Instances[index] = instance;

        if (!CreateComponents(collection, instance))
        {
            // The old components cannot stay: the layout they were made with goes away with the
            // previous prototype record. The instance keeps its place without components and
            // gives back its reference on the prototype.
            collection->m_Instances[index] = old_instance;
            qvHashRelease64(&instance->m_CollectionPathHashState);
            free(instance);
            qvLogError("The game object '%s' could not be re-created from the reloaded prototype %s; it is left without components.",
                       qvHashReverseSafe64(old_instance->m_Identifier), prototype_name ? prototype_name : "");
            StripInstance(collection, old_instance, previous);
            if (collection->m_Factory)
                qvResource::Release(collection->m_Factory, prototype);
            return;
        }
        if (old_instance->m_Initialized)
            InitInstance(collection, instance);

        collection->m_Instances[index] = old_instance;
        StripInstance(collection, old_instance, previous);
        qvHashRelease64(&old_instance->m_CollectionPathHashState);
        collection->m_Instances[index] = instance;

        Instance** entry = collection->m_IDToInstance.Get(instance->m_Identifier);
        if (entry && *entry == old_instance)
            *entry = instance;
        qvArray<Instance*>& stack = collection->m_InputFocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
            if (stack[i] == old_instance)
                stack[i] = instance;
        free(old_instance);

        if (!instance->m_ToBeAdded)
            AddToUpdate(collection, instance);
    }

    void ResourceReloadedCallback(const qvResource::ResourceReloadedParams* params)
    {
        Collection* collection = (Collection*)params->m_UserData;
        const qvResource::ResourceDescriptor* descriptor = params->m_Resource;
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const qvArray<uint16_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                Instance* instance = collection->m_Instances[indices[i]];
                if (instance->m_Prototype == descriptor->m_Resource && descriptor->m_PrevResource != 0)
                {
                    ReplaceInstance(collection, instance->m_Index, (Prototype*)descriptor->m_PrevResource,
                                    (Prototype*)descriptor->m_Resource, params->m_Name);
                    continue;
                }
                const Prototype* prototype = instance->m_Prototype;
                for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
                {
                    const Prototype::Component& component = prototype->m_Components[c];
                    if (component.m_ResourceId != descriptor->m_NameHash || component.m_Type->m_OnReloadFunction == 0)
                        continue;
                    ComponentOnReloadParams reload;
                    reload.m_Instance = instance;
                    reload.m_Resource = descriptor->m_Resource;
                    reload.m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
                    reload.m_Context = component.m_Type->m_Context;
                    reload.m_UserData = GetUserDataSlot(instance, c);
                    component.m_Type->m_OnReloadFunction(&reload);
                }
            }
        }
    }
}
