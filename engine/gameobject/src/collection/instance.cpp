// Instances: creation and release of the records, deferred and immediate deletion, identifiers,
// the reserved indices behind generated identifiers, and the instance accessors.

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Manages instance records from allocation to release and keeps the collection's tables in
    // step with them. Creation takes a free index, fills the record, links it into the hierarchy
    // levels and then creates its components; deletion first only queues the instance on a list
    // linked by indices, and DoDeleteInstance later takes it apart. Identifiers live both in the
    // record and in a hash table on the collection, so they are set and released through the
    // functions here. A separate pool of indices for generated identifiers is guarded by the
    // collection's mutex, while the instance tables and lists are used without it. This shared
    // prototype stands in for instances made without one, so m_Prototype can be read without a
    // null check.
    static Prototype g_EmptyPrototype;

    Prototype* GetEmptyPrototype()
    {
        return &g_EmptyPrototype;
    }

    // The empty prototype is a static object that the factory never handed out, so it must not be
    // released there. A collection without a factory has nothing to release to either.
    static void ReleasePrototype(Collection* collection, Prototype* prototype)
    {
        if (prototype != &g_EmptyPrototype && collection->m_Factory)
            qvResource::Release(collection->m_Factory, prototype);
    }

    qvResource::Result GetPrototypeResource(qvResource::HFactory factory, const char* path, const char* owner,
                                            Prototype** prototype)
    {
        return qvResource::GetOfType(factory, path, "goc", owner, "prototype", (void**)prototype);
    }

    // The user data slots lie directly behind the record in the same block, so one free releases
    // both. A prototype with three components, two of them with user data, gets sizeof(Instance)
    // plus two uintptr_t. The caller sets m_Prototype and the placement, and must keep to a
    // prototype with the same slot layout.
    Instance* AllocInstanceRecord(const Prototype* prototype)
    {
        uint32_t user_data_count = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Type->m_InstanceHasUserData)
                ++user_data_count;
        }
        size_t size = sizeof(Instance) + sizeof(uintptr_t) * user_data_count;
        void* memory = malloc(size);
        QV_ASSERT(memory != 0);
        memset(memory, 0, size);
        Instance* instance = new (memory) Instance;
        instance->m_ComponentInstanceUserDataCount = user_data_count;
        return instance;
    }

    // Feeds the path of id, up to and including its last slash, into the instance's hash state,
    // after the state of base when one is given. For "/level/door" that is "/level/", which
    // GetAbsoluteIdentifier later extends with relative ids. When id has no slash the state is
    // already initialised although false is returned, so it still has to be released with the
    // instance.
    bool InitPathPrefix(Instance* instance, const qvHashState64* base, const char* id)
    {
        if (base)
            qvHashClone64(&instance->m_CollectionPathHashState, base, true);
        else
            qvHashInit64(&instance->m_CollectionPathHashState, true);
        const char* last_slash = strrchr(id, '/');
        if (last_slash == 0)
        {
            qvLogError("The id of %s has an incorrect format, missing path specifier.", id);
            return false;
        }
        qvHashUpdateBuffer64(&instance->m_CollectionPathHashState, id, (uint32_t)(last_slash - id + 1));
        return true;
    }

    // On success the instance takes over the caller's reference on the prototype, which
    // ReleaseInstance or DoDeleteInstance gives back. On failure the reference stays with the
    // caller. No components are created here.
    Instance* NewInstance(Collection* collection, Prototype* prototype, const char* prototype_name)
    {
        (void)prototype_name;
        // Checked before anything is allocated, so the Pop further down always finds an index and
        // this failure leaves nothing to undo.
        if (collection->m_InstanceIndices.Remaining() == 0)
        {
            qvLogError("The game object instance could not be created since the buffer is full (%d).",
                       (int)collection->m_InstanceIndices.Capacity());
            return 0;
        }
        if (prototype == 0)
            prototype = &g_EmptyPrototype;

        Instance* instance = AllocInstanceRecord(prototype);
        instance->m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
        instance->m_Position = qvVMath::Point3(0.0f, 0.0f, 0.0f);
        instance->m_Scale = qvVMath::Vector3(1.0f, 1.0f, 1.0f);
        instance->m_EulerRotation = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
        instance->m_PrevEulerRotation = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
        instance->m_Collection = collection;
        instance->m_Prototype = prototype;
        // Marks the instance as holding no index from the identifier pool, so its deletion returns
        // none.
        instance->m_IdentifierIndex = INVALID_INSTANCE_POOL_INDEX;
        instance->m_Identifier = UnnamedId();
        qvHashInit64(&instance->m_CollectionPathHashState, false);
        instance->m_Depth = 0;
        instance->m_ScaleAlongZ = collection->m_ScaleAlongZ;
        instance->m_Parent = INVALID_INSTANCE_INDEX;
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
        instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        instance->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;

        uint16_t index = collection->m_InstanceIndices.Pop();
        instance->m_Index = index;
        collection->m_Instances[index] = instance;
        // Comes last because the level lists hold instance indices: the depth, the index and the
        // entry in m_Instances must be in place first.
        InsertInstanceInLevelIndex(collection, instance);
        return instance;
    }

    static void FreeInstanceRecord(Collection* collection, Instance* instance)
    {
        // Gives the index back for reuse and empties its entry, which is how DeleteAll recognises
        // a vacant place. Whatever else refers to the index or the record must be unlinked before
        // this call.
        uint16_t index = instance->m_Index;
        collection->m_InstanceIndices.Push(index);
        collection->m_Instances[index] = 0;
        free(instance);
    }

    // Takes back an instance whose components were not created or are already undone: it calls no
    // destroy callbacks. It also leaves the identifier table alone, so callers release the
    // identifier first.
    void ReleaseInstance(Collection* collection, Instance* instance)
    {
        ReleasePrototype(collection, instance->m_Prototype);
        // Children (made parents before the release, as a failed collection spawn does) move up
        // to the released instance's parent instead of keeping a dead parent index.
        DetachInstance(collection, instance);
        qvHashRelease64(&instance->m_CollectionPathHashState);
        FreeInstanceRecord(collection, instance);
    }

    // A null prototype_name gives an instance on the empty prototype, without components. Each
    // failure path gives back what was acquired up to that point, so a result of 0 leaves no
    // instance behind.
    HInstance New(HCollection hcollection, const char* prototype_name)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        Prototype* prototype = &g_EmptyPrototype;
        if (prototype_name != 0 &&
            GetPrototypeResource(collection->m_Factory, prototype_name, "a new game object", &prototype) !=
                qvResource::RESULT_OK)
            return 0;

        Instance* instance = NewInstance(collection, prototype, prototype_name);
        if (instance == 0)
        {
            // NewInstance did not take over the reference, so it is given back here; once it
            // succeeds, ReleaseInstance does that instead.
            ReleasePrototype(collection, prototype);
            return 0;
        }
        if (!CreateComponents(collection, instance))
        {
            // Must come before ReleaseInstance, which frees the record; an entry left in the
            // identifier table would point to freed memory.
            ReleaseIdentifier(collection, instance);
            ReleaseInstance(collection, instance);
            return 0;
        }
        return instance;
    }

    // Only marks and queues; the record stays valid until DoDeleteInstance runs. With recursive
    // set, children are queued before their parent: A with children B and C gives the order B, C,
    // A.
    void Delete(HCollection hcollection, HInstance instance, bool recursive)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        // An instance can be on the delete list only once, since it has a single m_NextToDelete
        // link. Queuing it again would cut off the entries behind it.
        if (instance->m_ToBeDeleted || collection->m_ToBeDeleted)
            return;

        if (recursive)
        {
            uint16_t child_index = instance->m_FirstChildIndex;
            while (child_index != INVALID_INSTANCE_INDEX)
            {
                Instance* child = collection->m_Instances[child_index];
                Delete(hcollection, child, true);
                // Reading the sibling after the call works because Delete frees nothing and leaves
                // the hierarchy links as they are.
                child_index = child->m_SiblingIndex;
            }
        }

        instance->m_ToBeDeleted = 1;
        instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
        if (collection->m_InstancesToDeleteTail == INVALID_INSTANCE_INDEX)
        {
            collection->m_InstancesToDeleteHead = instance->m_Index;
        }
        else
        {
            collection->m_Instances[collection->m_InstancesToDeleteTail]->m_NextToDelete = instance->m_Index;
        }
        collection->m_InstancesToDeleteTail = instance->m_Index;
    }

    // Visits every occupied index, so children are reached on their own and no recursion is
    // needed. Instances already queued are skipped by Delete.
    void DeleteAll(HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance)
                Delete(hcollection, instance, false);
        }
    }

    // The list is linked in one direction, so the predecessor is found by walking from the head.
    // Removing 5 from 3, 5, 9 links 3 to 9; removing 9 instead moves the tail back to 5. When the
    // only entry goes, head and tail both become INVALID_INSTANCE_INDEX. The instance must be on
    // the list.
    static void UnlinkFromAddList(Collection* collection, Instance* instance)
    {
        uint16_t previous = INVALID_INSTANCE_INDEX;
        uint16_t index = collection->m_InstancesToAddHead;
        while (index != INVALID_INSTANCE_INDEX && index != instance->m_Index)
        {
            previous = index;
            index = collection->m_Instances[index]->m_NextToAdd;
        }
        QV_ASSERT(index == instance->m_Index);
        if (previous == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToAddHead = instance->m_NextToAdd;
        else
            collection->m_Instances[previous]->m_NextToAdd = instance->m_NextToAdd;
        if (collection->m_InstancesToAddTail == instance->m_Index)
            collection->m_InstancesToAddTail = previous;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        instance->m_ToBeAdded = 0;
    }

    // Takes the instance apart while the parts that later steps need still exist: components go
    // before the prototype that describes them, and the record is freed last. Finalising the
    // instance and taking it off the delete list are not done here.
    void DoDeleteInstance(Collection* collection, Instance* instance)
    {
        QV_PROFILE_SCOPE("GameObject", "DoDeleteInstance");
        DeleteAnimations(collection, instance);
        // The add list links by index, so an instance still waiting there has to leave before its
        // index can be reused.
        if (instance->m_ToBeAdded)
            UnlinkFromAddList(collection, instance);

        DestroyComponents(collection, instance);

        qvHashRelease64(&instance->m_CollectionPathHashState);
        // Needs m_Identifier, so it must run before ReleaseIdentifier resets that field.
        if (instance->m_Generated)
            qvHashReverseErase64(instance->m_Identifier);

        // Only an index below m_MaxInstances belongs to the pool. The push and the state change
        // share one lock, so other threads never see one without the other.
        if (instance->m_IdentifierIndex < collection->m_MaxInstances)
        {
            qvMutex::ScopedLock lock(collection->m_Mutex);
            collection->m_InstanceIdPool.Push(instance->m_IdentifierIndex);
            collection->m_InstanceIdStates[instance->m_IdentifierIndex] = INSTANCE_ID_FREE;
        }

        ReleaseIdentifier(collection, instance);
        DetachInstance(collection, instance);
        ReleasePrototype(collection, instance->m_Prototype);
        ReleaseInputFocus(collection, instance);
        FreeInstanceRecord(collection, instance);
    }

    // Identifiers ---------------------------------------------------------------------------

    Result SetIdentifier(HCollection hcollection, HInstance instance, qvHashId identifier)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        Instance** existing = collection->m_IDToInstance.Get(identifier);
        if (existing != 0 && *existing != instance)
            return RESULT_IDENTIFIER_IN_USE;
        if (instance->m_Identifier != UnnamedId())
            return RESULT_IDENTIFIER_ALREADY_SET;
        instance->m_Identifier = identifier;
        // Every instance holds at most one identifier, so the table (sized to the maximum number
        // of instances) is never full here.
        collection->m_IDToInstance.Put(identifier, instance);
        return RESULT_OK;
    }

    // Hashes the string as given, without the instance's path prefix, so a relative id must first
    // go through GetAbsoluteIdentifier.
    Result SetIdentifier(HCollection collection, HInstance instance, const char* identifier)
    {
        return SetIdentifier(collection, instance, qvHashString64(identifier));
    }

    qvHashId GetIdentifier(HInstance instance)
    {
        return instance->m_Identifier;
    }

    HInstance GetInstanceFromIdentifier(HCollection hcollection, qvHashId identifier)
    {
        Instance** instance = GetCollectionRecord(hcollection)->m_IDToInstance.Get(identifier);
        return instance ? *instance : 0;
    }

    // Does nothing on an unnamed instance, so calling it twice does no harm.
    void ReleaseIdentifier(Collection* collection, Instance* instance)
    {
        if (instance->m_Identifier == UnnamedId())
            return;
        Instance** existing = collection->m_IDToInstance.Get(instance->m_Identifier);
        // The entry is erased only when it points to this instance, so another instance's entry
        // under the same identifier survives.
        if (existing != 0 && *existing == instance)
            collection->m_IDToInstance.Erase(instance->m_Identifier);
        instance->m_Identifier = UnnamedId();
    }

    // An id with a leading slash is absolute and hashed alone; any other continues the instance's
    // path prefix. With the prefix "/level/", "door" names "/level/door". The length test comes
    // first so that an empty id is not read.
    qvHashId GetAbsoluteIdentifier(HInstance instance, const char* identifier, uint32_t length)
    {
        if (length > 0 && identifier[0] == '/')
            return qvHashBuffer64(identifier, length);
        qvHashState64 state;
        // Works on a copy, because adding the id to the instance's own state would change the
        // prefix for later lookups.
        qvHashClone64(&state, &instance->m_CollectionPathHashState, true);
        qvHashUpdateBuffer64(&state, identifier, length);
        return qvHashFinal64(&state);
    }

    // The same index always gives the same identifier, 7 giving the hash of "/instance7", so
    // uniqueness rests on the pool handing out an index to one holder at a time.
    qvHashId ConstructInstanceId(uint32_t index)
    {
        char buffer[16];
        snprintf(buffer, sizeof(buffer), "%sinstance%d", "/", (int)index);
        return qvHashString64(buffer);
    }

    // Moves an index from free to reserved; AssignInstanceIndex then ties it to an instance, and
    // it becomes free again through ReleaseInstanceIndex or the instance's deletion. An exhausted
    // pool answers INVALID_INSTANCE_POOL_INDEX, which callers must check.
    uint32_t AcquireInstanceIndex(HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        qvMutex::ScopedLock lock(collection->m_Mutex);
        if (collection->m_InstanceIdPool.Remaining() == 0)
            return INVALID_INSTANCE_POOL_INDEX;
        uint32_t index = collection->m_InstanceIdPool.Pop();
        collection->m_InstanceIdStates[index] = INSTANCE_ID_RESERVED;
        return index;
    }

    bool IsInstanceIndexReserved(HCollection hcollection, uint32_t index)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        // Keeps an index outside the pool from reading past the state array.
        if (index >= collection->m_MaxInstances)
            return false;
        qvMutex::ScopedLock lock(collection->m_Mutex);
        return collection->m_InstanceIdStates[index] == INSTANCE_ID_RESERVED;
    }

    // Once assigned, the index is returned by DoDeleteInstance. A null instance leaves the index
    // reserved, so the caller still has to release it.
    void AssignInstanceIndex(uint32_t index, HInstance instance)
    {
        if (instance == 0)
            return;
        instance->m_IdentifierIndex = index;
        Collection* collection = instance->m_Collection;
        if (index < collection->m_MaxInstances)
        {
            qvMutex::ScopedLock lock(collection->m_Mutex);
            collection->m_InstanceIdStates[index] = INSTANCE_ID_ASSIGNED;
        }
    }

    // Meant for an index that no instance holds. Releasing one that an instance still carries
    // would put it in the pool twice, here and again at deletion.
    void ReleaseInstanceIndex(uint32_t index, HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        // The index a failed acquisition answered is not the pool's to take back.
        if (index >= collection->m_MaxInstances)
            return;
        qvMutex::ScopedLock lock(collection->m_Mutex);
        collection->m_InstanceIdPool.Push(index);
        collection->m_InstanceIdStates[index] = INSTANCE_ID_FREE;
    }

    void ConstructCollectionPath(Collection* collection, char* buffer, uint32_t buffer_size)
    {
        uint32_t counter;
        {
            // Only the counter needs the lock: each caller takes its own number and formats it
            // outside. A counter at 3 gives "/collection3" and moves on to 4.
            qvMutex::ScopedLock lock(collection->m_Mutex);
            counter = collection->m_GenCollectionInstanceCounter++;
        }
        snprintf(buffer, buffer_size, "%scollection%d", "/", (int)counter);
    }

    // Counts by walking the list, so the cost grows with the number of waiting instances.
    uint32_t GetAddToUpdateCount(HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        uint32_t count = 0;
        for (uint16_t index = collection->m_InstancesToAddHead; index != INVALID_INSTANCE_INDEX;
             index = collection->m_Instances[index]->m_NextToAdd)
            ++count;
        return count;
    }

    uint32_t GetRemoveFromUpdateCount(HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        uint32_t count = 0;
        for (uint16_t index = collection->m_InstancesToDeleteHead; index != INVALID_INSTANCE_INDEX;
             index = collection->m_Instances[index]->m_NextToDelete)
            ++count;
        return count;
    }

    // Accessors -------------------------------------------------------------------------------

    HCollection GetCollection(HInstance instance)
    {
        return instance->m_Collection->m_HCollection;
    }

    qvResource::HFactory GetFactory(HInstance instance)
    {
        return instance->m_Collection->m_Factory;
    }

    HRegister GetRegister(HInstance instance)
    {
        return instance->m_Collection->m_Register;
    }

    HPrototype GetPrototype(HInstance instance)
    {
        return instance->m_Prototype == &g_EmptyPrototype ? 0 : instance->m_Prototype;
    }

    Result GetComponentId(HInstance instance, uint16_t component_index, qvHashId* component_id)
    {
        if (component_index >= instance->m_Prototype->m_ComponentCount)
            return RESULT_COMPONENT_NOT_FOUND;
        *component_id = instance->m_Prototype->m_Components[component_index].m_Id;
        return RESULT_OK;
    }

    // Searches in prototype order and answers the first match. When nothing matches,
    // component_index is left untouched, so check the result before using it.
    Result GetComponentIndex(HInstance instance, qvHashId component_id, uint16_t* component_index)
    {
        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Id == component_id)
            {
                *component_index = (uint16_t)i;
                return RESULT_OK;
            }
        }
        return RESULT_COMPONENT_NOT_FOUND;
    }

    // Copies the value out of the slot and not its address. A component whose type keeps no user
    // data still succeeds, with 0 as the value; for an unknown id neither output is written.
    Result GetComponentUserData(HInstance instance, qvHashId component_id, uint32_t* type_index, uintptr_t* user_data)
    {
        uint16_t index;
        if (GetComponentIndex(instance, component_id, &index) != RESULT_OK)
            return RESULT_COMPONENT_NOT_FOUND;
        uintptr_t* slot = GetUserDataSlot(instance, index);
        *type_index = instance->m_Prototype->m_Components[index].m_TypeIndex;
        *user_data = slot ? *slot : 0;
        return RESULT_OK;
    }
}
