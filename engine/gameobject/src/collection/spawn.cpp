// Spawning: one instance from a prototype (what a factory component does), and a whole collection
// description into a running collection (what a collection factory does).
//
// A collection spawn runs in phases so that a failure can be undone cleanly: instances and
// identifiers first, then the hierarchy, then placement; up to here nothing has components and a
// failure releases everything at once. Components and their property overrides come next, and
// from then on a failure marks the spawned instances for deletion, since their components may
// already have handed themselves to other systems.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_desc_qdf.h"

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Creates game object instances at run time. A single spawn takes one instance through
    // transform, identifier, components, properties and init, and puts it on the update list only
    // when all of that succeeded. A collection spawn does the same work stage by stage over all
    // its descriptions, with two arrays indexed like the descriptions recording which instances
    // exist and which have components, so that each stage and each undo knows what to touch. The
    // helpers that read scales and property overrides from a description also serve the collection
    // loader, so both treat a description alike.
    static const uint32_t COLLECTION_PATH_SIZE = 32;

    // The type is recognised by its registered name, and the comparison is exact. Callers rely on
    // a match before they cast the type's context to a script context, so a second type under this
    // name would need the same kind of context.
    static bool IsScriptType(const ComponentType* type)
    {
        return strcmp(type->m_Name, "scriptc") == 0;
    }

    // Gives a name for log messages. The component socket's name is preferred; when the socket has
    // none, the text is looked up from the collection's name hash instead.
    static const char* CollectionName(Collection* collection)
    {
        const char* name = qvMessage::GetSocketName(collection->m_ComponentSocket);
        return name ? name : qvHashReverseSafe64(collection->m_NameHash);
    }

    // Changes only the local values and flags the collection's transforms as changed. The world
    // matrix is not written here, so callers that need it before the next transform update store
    // it in m_WorldTransforms themselves.
    static void SetLocalTransform(Instance* instance, const qvVMath::Point3& position, const qvVMath::Quat& rotation,
                                  const qvVMath::Vector3& scale)
    {
        instance->m_Position = position;
        instance->m_Rotation = rotation;
        instance->m_Scale = qvVMath::Vector3(scale.x, scale.y, scale.z);
        MarkLocalTransformsChanged(instance->m_Collection);
    }

    // Chooses between the uniform and the per-axis scale of a description. A per-axis scale of
    // exactly (0, 0, 0) counts as not set: scale 2 with (0, 0, 0) gives (2, 2, 2). One non-zero
    // axis is enough to select the per-axis value, so scale 2 with (1, 0, 3) gives (1, 0, 3) and
    // the 2 is ignored.
    qvVMath::Vector3 DescriptionScale(float scale, const qvVmathQDF::Vector3& scale3)
    {
        if (scale3.m_X == 0.0f && scale3.m_Y == 0.0f && scale3.m_Z == 0.0f)
            return qvVMath::Vector3(scale, scale, scale);
        return qvVMath::Vector3(scale3.m_X, scale3.m_Y, scale3.m_Z);
    }

    // Rejects NaN and both infinities, stopping at the first one found. An empty range counts as
    // finite.
    static bool IsFinite(const float* values, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (!isfinite(values[i]))
                return false;
        return true;
    }

    // The loader runs this before it creates a collection, so a rejected description leaves
    // nothing to undo. It stops at the first bad instance, and only that one is logged.
    bool CheckInstanceTransforms(const qvGameObjectQDF::CollectionDesc* description, const char* filename)
    {
        for (uint32_t i = 0; i < description->m_Instances.m_Count; ++i)
        {
            const qvGameObjectQDF::InstanceDesc& desc = description->m_Instances.m_Data[i];
            // The check covers the scale that will really be used. A non-finite uniform scale
            // therefore goes unnoticed when the per-axis scale overrides it.
            qvVMath::Vector3 scale = DescriptionScale(desc.m_Scale, desc.m_Scale3);
            const float values[] = {desc.m_Position.m_X, desc.m_Position.m_Y, desc.m_Position.m_Z,
                                    desc.m_Rotation.m_X, desc.m_Rotation.m_Y, desc.m_Rotation.m_Z,
                                    desc.m_Rotation.m_W, scale.x, scale.y, scale.z};
            // The count follows from the array, here 3 position, 4 rotation and 3 scale values, 10
            // in all, so adding a value above needs no change on this line.
            if (!IsFinite(values, sizeof(values) / sizeof(values[0])))
            {
                qvLogError("The transform of the game object '%s' in collection %s is not finite.",
                           desc.m_Id ? desc.m_Id : "", filename);
                return false;
            }
        }
        return true;
    }

    // Scans the entries in order and hashes each id for the comparison. With duplicate ids the
    // first entry wins, and entries without an id are passed over. Null means the component has no
    // overrides, which is not an error. The result points into the description, so it must not be
    // used after the description is freed.
    const qvGameObjectQDF::ComponentPropertyDesc* FindComponentProperties(const qvGameObjectQDF::InstanceDesc& desc,
                                                                         qvHashId component_id)
    {
        for (uint32_t i = 0; i < desc.m_ComponentProperties.m_Count; ++i)
        {
            const qvGameObjectQDF::ComponentPropertyDesc& entry = desc.m_ComponentProperties.m_Data[i];
            if (entry.m_Id && qvHashString64(entry.m_Id) == component_id)
                return &entry;
        }
        return 0;
    }

    // The script-property step of Spawn: every "scriptc" component with SetProperties receives
    // the buffer's values. false after the logged errors.
    static bool DoSetScriptProperties(Instance* instance, const char* prototype_name, const uint8_t* buffer,
                                      uint32_t buffer_size)
    {
        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const ComponentType* type = prototype->m_Components[i].m_Type;
            // Other component types are skipped silently, so one buffer can be offered to a
            // prototype that mixes scripts with other components, or has no script at all.
            if (!IsScriptType(type) || type->m_SetPropertiesFunction == 0)
                continue;
            // A fresh container is built from the buffer for each script component, so no two
            // components share one.
            PropertyContainer* container =
                CreatePropertyContainerFromLua((qvScript::HContext)type->m_Context, buffer, buffer_size);
            if (container == 0)
            {
                qvLogError("Could not load properties parameters when spawning '%s'.", prototype_name);
                return false;
            }
            ComponentSetPropertiesParams params;
            params.m_Instance = instance;
            params.m_PropertySet = ContainerPropertySet(container);
            // The index counts all components of the prototype, including the skipped ones,
            // because the slot belongs to the component's position in the prototype and not to its
            // rank among the scripts.
            params.m_UserData = GetUserDataSlot(instance, i);
            // The container is destroyed here only when the component refuses it. After RESULT_OK
            // this code does not touch it again.
            if (type->m_SetPropertiesFunction(&params) != RESULT_OK)
            {
                DestroyPropertyContainer(container);
                qvLogError("Could not load properties when spawning '%s'.", prototype_name);
                return false;
            }
        }
        return true;
    }

    // Runs the property step of Spawn on an instance that already exists. Unlike Spawn, a failure
    // does not mark the instance for deletion; script components handled before the failing one
    // keep the values they received, and the caller decides what becomes of the instance.
    bool SetScriptProperties(HInstance instance, const char* prototype_name, const uint8_t* property_buffer,
                             uint32_t property_buffer_size)
    {
        return DoSetScriptProperties(instance, prototype_name, property_buffer, property_buffer_size);
    }

    // The instance is marked for deletion after its components exist; its identifier goes back at
    // once, so that the next spawn of the frame (which may reuse the same reserved index, and so
    // the same generated identifier) does not collide with an instance that is already leaving.
    static void AbandonInstance(HCollection hcollection, Instance* instance)
    {
        // Delete only marks the instance, which is why it can still be used on the next line to
        // give its identifier back.
        Delete(hcollection, instance, false);
        ReleaseIdentifier(instance->m_Collection, instance);
    }

    // Returns the new instance, or null after logging. How much is undone depends on how far the
    // spawn got: before the components exist the instance is released at once, afterwards it goes
    // through AbandonInstance. A new step must use the cleanup that matches its place in this
    // order.
    HInstance Spawn(HCollection hcollection, HPrototype prototype, const char* prototype_name, qvHashId id,
                    const uint8_t* property_buffer, uint32_t property_buffer_size, const qvVMath::Point3& position,
                    const qvVMath::Quat& rotation, const qvVMath::Vector3& scale)
    {
        if (prototype == 0)
        {
            qvLogError("No prototype to spawn from.");
            return 0;
        }
        Collection* collection = GetCollectionRecord(hcollection);
        Instance* instance = 0;
        if (collection->m_ToBeDeleted)
        {
            qvLogWarning("Spawning is not allowed when the collection is being deleted.");
        }
        else
        {
            instance = NewInstance(collection, prototype, prototype_name);
        }
        // Reached both when the collection is being deleted and when NewInstance fails. The
        // prototype's reference count has not been raised yet, so there is nothing to give back.
        if (instance == 0)
        {
            qvLogError("Could not spawn an instance of prototype %s.", prototype_name);
            return 0;
        }
        // The instance's own reference; the caller keeps its own.
        if (collection->m_Factory)
            qvResource::IncRef(collection->m_Factory, prototype);

        SetLocalTransform(instance, position, rotation, scale);
        // The instance has no parent at this point, so its local matrix is also its world matrix.
        // Storing it now lets the component creation and init that follow see the spawn placement
        // without waiting for a transform update.
        collection->m_WorldTransforms[instance->m_Index] = LocalMatrix(instance);
        // A single spawn belongs to no collection path, so its path prefix is just the root "/".
        qvHashInit64(&instance->m_CollectionPathHashState, true);
        qvHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/", 1);

        // On a clash the instance never got the identifier, so only the instance is released. The
        // next failure branch has to release both.
        if (SetIdentifier(hcollection, instance, id) != RESULT_OK)
        {
            qvLogError("The identifier '%s' is already in use.", qvHashReverseSafe64(id));
            ReleaseInstance(collection, instance);
            qvLogError("Could not spawn an instance of prototype %s.", prototype_name);
            return 0;
        }
        if (!CreateComponents(collection, instance))
        {
            ReleaseIdentifier(collection, instance);
            ReleaseInstance(collection, instance);
            qvLogError("Could not spawn an instance of prototype %s.", prototype_name);
            return 0;
        }
        if (!DoSetScriptProperties(instance, prototype_name, property_buffer, property_buffer_size))
        {
            AbandonInstance(hcollection, instance);
            qvLogError("Could not spawn an instance of prototype %s.", prototype_name);
            return 0;
        }
        // Init comes after the properties, so that a component already has its spawn values when
        // it starts.
        if (!InitInstance(collection, instance))
        {
            qvLogError("Could not initialize when spawning %s.", prototype_name);
            AbandonInstance(hcollection, instance);
            qvLogError("Could not spawn an instance of prototype %s.", prototype_name);
            return 0;
        }
        // Last on purpose: an instance that failed any step above never enters the update list.
        AddInstanceToUpdateList(collection, instance);
        return instance;
    }

    // Collection spawns ---------------------------------------------------------------------

    namespace
    {
        // The property overrides of every component of a spawned instance; false after a logged
        // error (the remaining components of the instance are skipped).
        bool SetSpawnProperties(Collection* collection, Instance* instance, const qvGameObjectQDF::InstanceDesc& desc,
                                InstancePropertyBuffers* property_buffers)
        {
            const Prototype* prototype = instance->m_Prototype;
            const char* collection_name = CollectionName(collection);
            for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
            {
                const Prototype::Component& component = prototype->m_Components[i];
                const ComponentType* type = component.m_Type;
                if (type->m_SetPropertiesFunction == 0)
                    continue;
                const char* component_name = qvHashReverseSafe64(component.m_Id);
                // This is checked before any override is looked up, so a component type that
                // accepts properties but has no per-instance storage fails the spawn even when the
                // description overrides nothing.
                if (!type->m_InstanceHasUserData)
                {
                    qvLogError("Unable to set properties for the component '%s' in game object '%s' in collection '%s' since it has no ability to store them.",
                               component_name, desc.m_Id, collection_name);
                    return false;
                }

                PropertyContainer* from_description = 0;
                const qvGameObjectQDF::ComponentPropertyDesc* overrides = FindComponentProperties(desc, component.m_Id);
                if (overrides)
                {
                    from_description = CreatePropertyContainerFromQDF(&overrides->m_PropertyDecls);
                    if (from_description == 0)
                    {
                        qvLogError("Could not read properties parameters for the component '%s' in game object '%s' in collection '%s'.",
                                   component_name, desc.m_Id, collection_name);
                        return false;
                    }
                }

                PropertyContainer* from_script = 0;
                // The buffers are keyed by the hash of the id as written in the description,
                // without the spawn's prefix. One buffer belongs to a whole instance, so every
                // script component of that instance receives the same values.
                const InstancePropertyBuffer* buffer =
                    property_buffers ? property_buffers->Get(qvHashString64(desc.m_Id)) : 0;
                if (buffer && IsScriptType(type))
                {
                    from_script = CreatePropertyContainerFromLua((qvScript::HContext)type->m_Context,
                                                                 buffer->m_PropertyBuffer, buffer->m_PropertyBufferSize);
                    if (from_script == 0)
                    {
                        // The description's container is already built at this point and nothing
                        // else holds it yet, so it has to go before returning.
                        DestroyPropertyContainer(from_description);
                        qvLogError("Could not read script properties parameters for the component '%s' in game object '%s' in collection '%s'",
                                   component_name, desc.m_Id, collection_name);
                        return false;
                    }
                }

                // With at most one source present, that container is used as it is; with neither,
                // this stays null.
                PropertyContainer* container = from_description ? from_description : from_script;
                if (from_description && from_script)
                {
                    // Script values win over the description's.
                    container = MergePropertyContainers(from_description, from_script);
                    // Both sources are destroyed whether or not the merge worked, which leaves the
                    // merged container as the only one to look after from here on.
                    DestroyPropertyContainer(from_description);
                    DestroyPropertyContainer(from_script);
                    if (container == 0)
                    {
                        qvLogError("Could not merge properties parameters for the component '%s' in game object '%s' in collection '%s'",
                                   component_name, desc.m_Id, collection_name);
                        return false;
                    }
                }

                ComponentSetPropertiesParams params;
                params.m_Instance = instance;
                // Without overrides the component is still called, with the property set as the
                // params object was constructed, so it gets its properties step in every case.
                if (container)
                    params.m_PropertySet = ContainerPropertySet(container);
                params.m_UserData = GetUserDataSlot(instance, i);
                if (type->m_SetPropertiesFunction(&params) != RESULT_OK)
                {
                    DestroyPropertyContainer(container);
                    qvLogError("Could not load properties for component '%s' when spawning '%s' in collection '%s'.",
                               component_name, desc.m_Id, collection_name);
                    return false;
                }
            }
            return true;
        }
    }

    // On success id_map leads from the hash of each spawned description's id to the new
    // identifier. Once the spawn has begun, a failure leaves the map empty; the early return for a
    // collection being deleted does not touch it. Descriptions that are skipped do not count as
    // failures, and an empty description succeeds with an empty map.
    bool SpawnFromCollection(HCollection hcollection, const qvGameObjectQDF::CollectionDesc* description,
                             InstancePropertyBuffers* property_buffers, const qvVMath::Point3& position,
                             const qvVMath::Quat& rotation, const qvVMath::Vector3& scale, InstanceIdMap* id_map)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        if (collection->m_ToBeDeleted)
        {
            qvLogWarning("Spawning is not allowed when the collection is being deleted.");
            return false;
        }

        char prefix[COLLECTION_PATH_SIZE];
        // All instances of this spawn share this prefix. The buffer holds 32 bytes, so at most 31
        // characters and the terminator.
        ConstructCollectionPath(collection, prefix, sizeof(prefix));
        uint32_t prefix_length = (uint32_t)strlen(prefix);
        qvHashState64 prefix_state;
        qvHashInit64(&prefix_state, true);
        qvHashUpdateBuffer64(&prefix_state, prefix, prefix_length);

        // The map describes this spawn alone.
        QV_ASSERT(id_map != 0);
        uint32_t count = description->m_Instances.m_Count;
        id_map->Clear();
        // One entry per description is enough, since a repeated id overwrites its entry instead of
        // adding another.
        if (id_map->Capacity() < count)
            id_map->SetCapacity(32, count);

        // Per description, its spawned instance (null when skipped or released), and whether its
        // components were created.
        qvArray<Instance*> instances;
        qvArray<uint8_t> created;
        instances.SetCapacity(count);
        instances.SetSize(count);
        created.SetCapacity(count);
        created.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            instances[i] = 0;
            created[i] = 0;
        }

        bool failed = false;
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvGameObjectQDF::InstanceDesc& desc = description->m_Instances.m_Data[i];
            // Entries without a prototype or an id are skipped, and their slot stays null. Every
            // later loop has to allow for such gaps.
            if (desc.m_Prototype == 0 || desc.m_Prototype[0] == 0 || desc.m_Id == 0)
                continue;
            Prototype* resource = 0;
            // A prototype that cannot be loaded skips its instance and does not fail the spawn by
            // itself. A parent that lists the missing instance as a child can still fail it in the
            // hierarchy stage.
            if (GetPrototypeResource(collection->m_Factory, desc.m_Prototype, "a spawned collection", &resource) !=
                qvResource::RESULT_OK)
                continue;
            Instance* instance = NewInstance(collection, resource, desc.m_Prototype);
            if (instance == 0)
            {
                // GetPrototypeResource already handed over a reference, and no instance exists to
                // take charge of it, so it is given back here. Spawn differs: there the reference
                // is added only after the instance exists.
                qvResource::Release(collection->m_Factory, resource);
                failed = true;
                break;
            }
            instances[i] = instance;
            // The flag comes from the spawned description, not from the collection the instance
            // lands in, since the two may differ.
            instance->m_ScaleAlongZ = description->m_ScaleAlongZ != 0;
            instance->m_Generated = 1;
            SetLocalTransform(instance, qvVMath::Point3(desc.m_Position.m_X, desc.m_Position.m_Y, desc.m_Position.m_Z),
                              qvVMath::Quat(desc.m_Rotation.m_X, desc.m_Rotation.m_Y, desc.m_Rotation.m_Z,
                                            desc.m_Rotation.m_W),
                              DescriptionScale(desc.m_Scale, desc.m_Scale3));

            // A failure here or at the identifier does not end the loop, so the remaining problems
            // are logged too before everything is released.
            if (!InitPathPrefix(instance, &prefix_state, desc.m_Id))
                failed = true;

            qvHashState64 id_state;
            // Hashing continues from a copy, which keeps the prefix state usable for the next
            // description. With a prefix of "/c0" and an id of "/enemy" the result is the hash of
            // "/c0/enemy".
            qvHashClone64(&id_state, &prefix_state, true);
            qvHashUpdateBuffer64(&id_state, desc.m_Id, (uint32_t)strlen(desc.m_Id));
            qvHashId new_id = qvHashFinal64(&id_state);
            // Two descriptions with one id: the later one's identifier is kept (and clashes below).
            qvHashId desc_id = qvHashString64(desc.m_Id);
            qvHashId* mapped = id_map->Get(desc_id);
            if (mapped)
                *mapped = new_id;
            else
                id_map->Put(desc_id, new_id);
            if (SetIdentifier(hcollection, instance, new_id) != RESULT_OK)
            {
                qvLogError("Unable to set identifier for %s%s. Name clash?", prefix, desc.m_Id);
                failed = true;
            }
        }
        qvHashRelease64(&prefix_state);

        if (!failed)
        {
            // Parents: children named relative to their parent, or absolutely, which in a
            // spawned description means relative to the new prefix.
            for (uint32_t i = 0; i < count; ++i)
            {
                Instance* parent = instances[i];
                if (parent == 0)
                    continue;
                const qvGameObjectQDF::InstanceDesc& desc = description->m_Instances.m_Data[i];
                for (uint32_t c = 0; c < desc.m_Children.m_Count; ++c)
                {
                    const char* child_text = desc.m_Children.m_Data[c] ? desc.m_Children.m_Data[c] : "";
                    qvHashId child_id;
                    if (child_text[0] == '/')
                    {
                        child_id = qvHashString64(child_text);
                        // The map turns the id from the description into the spawned one: with
                        // prefix "/c0", "/enemy" becomes the identifier of "/c0/enemy". An id that
                        // is not in the map is looked up unchanged, so it can name an instance
                        // that was already in the running collection.
                        const qvHashId* mapped = id_map->Get(child_id);
                        if (mapped)
                            child_id = *mapped;
                    }
                    else
                    {
                        // A relative name is resolved against the parent's own path, which
                        // InitPathPrefix set up with the spawn prefix included, so it needs no
                        // mapping.
                        child_id = GetAbsoluteIdentifier(parent, child_text, (uint32_t)strlen(child_text));
                    }
                    HInstance child = GetInstanceFromIdentifier(hcollection, child_id);
                    if (child == 0)
                    {
                        qvLogError("Child not found: %s", child_text);
                        failed = true;
                        continue;
                    }
                    Result result = SetParent(child, parent);
                    if (result != RESULT_OK)
                    {
                        qvLogError("Unable to set %s as parent to %s (%d)", desc.m_Id, child_text, (int)result);
                        failed = true;
                    }
                }
            }
        }

        if (failed)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (instances[i] == 0)
                    continue;
                ReleaseIdentifier(collection, instances[i]);
                ReleaseInstance(collection, instances[i]);
            }
            id_map->Clear();
            return false;
        }

        // Placement: the spawn transform moves the roots; children keep their local transform.
        for (uint32_t i = 0; i < count; ++i)
        {
            Instance* instance = instances[i];
            if (instance == 0)
                continue;
            // Has to run after the hierarchy stage, since only then is it known which instances
            // are roots. Moving a child as well would apply the spawn transform twice, once
            // directly and once through its parent.
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            {
                qvVMath::Vector3 local_position(instance->m_Position);
                instance->m_Rotation = rotation * instance->m_Rotation;
                // Scale is applied first, then rotation, then translation. With position (10, 0,
                // 0), a quarter turn about z and scale 2, a root at (1, 0, 0) goes to (2, 0, 0),
                // then (0, 2, 0), and ends at (10, 2, 0).
                instance->m_Position = position + qvVMath::Rotate(rotation, qvVMath::MulPerElem(scale, local_position));
                instance->m_Scale = qvVMath::MulPerElem(scale, instance->m_Scale);
                MarkLocalTransformsChanged(collection);
            }
            collection->m_WorldTransforms[instance->m_Index] = LocalMatrix(instance);
        }

        for (uint32_t i = 0; i < count; ++i)
        {
            Instance* instance = instances[i];
            if (instance == 0)
                continue;
            if (!CreateComponents(collection, instance))
            {
                ReleaseIdentifier(collection, instance);
                ReleaseInstance(collection, instance);
                // The slot is cleared because the instance is gone; its created flag is still 0,
                // so the later stages pass it by.
                instances[i] = 0;
                failed = true;
                continue;
            }
            created[i] = 1;
            // The loop goes on after a failure. Each remaining instance is thus either released on
            // the spot or marked as created, and the cleanup below can handle all of them the same
            // way.
            if (!SetSpawnProperties(collection, instance, description->m_Instances.m_Data[i], property_buffers))
                failed = true;
        }

        if (!failed)
        {
            // Init starts only when every instance has its components and properties, so an init
            // that reaches for another instance of the spawn finds it complete. The first failure
            // stops the loop.
            for (uint32_t i = 0; i < count && !failed; ++i)
            {
                if (created[i] && !InitInstance(collection, instances[i]))
                    failed = true;
            }
        }

        if (failed)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                // Instances with components are marked for deletion whether or not their init ran.
                if (created[i])
                    Delete(hcollection, instances[i], false);
            }
            id_map->Clear();
            return false;
        }

        // Waits until every init has succeeded, so no instance of a failed spawn reaches the
        // update list.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (created[i])
                AddInstanceToUpdateList(collection, instances[i]);
        }
        return true;
    }
}
