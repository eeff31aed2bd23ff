// Collections: the record with its fixed-size storage, its worlds, its two sockets, and its
// membership of the register.
//
// Everything that depends on the number of instances is allocated here, once, from the
// collection's maximum: instance slots, world matrices, the identifier table and both index
// pools. Only the per-depth level arrays grow later, in steps.

#include <stdio.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_desc_qdf.h"

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Longest frame-socket name, terminator included; a longer one is cut.
    static const uint32_t FRAME_SOCKET_NAME_SIZE = 128;

    // Gives the instance limit for one component type, which AllocCollection passes to that type's
    // NewWorld. With no description, or one that lists no types, the answer is the "not counted"
    // marker. Once a list exists it is taken as complete, so a type absent from it gets 0. For a
    // list holding a single entry with m_MaxCount 10, the type with that hash gets 10 and the
    // others get 0.
    static uint32_t MaxComponentInstances(const ComponentType* type, const qvGameObjectQDF::CollectionDesc* description)
    {
        if (description == 0 || description->m_ComponentTypes.m_Count == 0)
            return MAX_COMPONENT_INSTANCES_NOT_COUNTED;
        for (uint32_t i = 0; i < description->m_ComponentTypes.m_Count; ++i)
        {
            const qvGameObjectQDF::ComponenTypeDesc& entry = description->m_ComponentTypes.m_Data[i];
            // Types are matched by name hash, and the first match ends the search, so a duplicate
            // entry further down has no effect.
            if (entry.m_NameHash == type->m_NameHash)
                return entry.m_MaxCount;
        }
        return 0;
    }

    // Builds a record that is not yet visible to anyone: it has storage and component worlds, but
    // no handle cell, no sockets and no place in the register. RegisterCollection supplies those.
    // A caller that gives up before then must release the record with DeallocCollection, since the
    // worlds already exist.
    Collection* AllocCollection(const char* name, qvResource::HFactory factory, HRegister regist,
                                uint32_t max_instances, const qvGameObjectQDF::CollectionDesc* description)
    {
        // Tested before anything is allocated, so the null return leaves nothing to undo. A count
        // equal to the maximum is accepted.
        if (max_instances > MAX_INSTANCES_PER_COLLECTION)
        {
            qvLogError("max_instances must be less or equal to %d", (int)MAX_INSTANCES_PER_COLLECTION);
            return 0;
        }

        Collection* collection = new Collection;
        collection->m_Factory = factory;
        collection->m_Register = regist;
        collection->m_HCollection = 0;
        // Cleared up front because a type without a NewWorld function is skipped below, and its
        // entry must then read as null, which is what GetWorld hands out for it.
        memset(collection->m_ComponentWorlds, 0, sizeof(collection->m_ComponentWorlds));
        memset(collection->m_ComponentInstanceCount, 0, sizeof(collection->m_ComponentInstanceCount));

        collection->m_MaxInstances = max_instances;
        // The array is sized to the maximum at once and a null entry means a free slot.
        // DeleteCollection relies on this when it walks the slots and skips the nulls.
        collection->m_Instances.SetCapacity(max_instances);
        collection->m_Instances.SetSize(max_instances);
        if (max_instances > 0)
            memset(collection->m_Instances.Begin(), 0, sizeof(Instance*) * max_instances);
        collection->m_InstanceIndices.SetCapacity((uint16_t)max_instances);
        collection->m_WorldTransforms.SetCapacity(max_instances);
        collection->m_WorldTransforms.SetSize(max_instances);
        // The identifier table gets about one bucket per three instances: 100 instances give 33
        // buckets. For 0, 1 or 2 instances the division gives 0, so the bucket count is raised to
        // 1.
        uint32_t table_size = max_instances / 3;
        collection->m_IDToInstance.SetCapacity(table_size == 0 ? 1 : table_size, max_instances);
        collection->m_InputFocusStack.SetCapacity(regist->m_DefaultInputStackCapacity);

        collection->m_NameHash = qvHashString64(name);
        // Zero stands for "no socket" here; UnregisterCollection and GetCollectionFromSocket both
        // test for it.
        collection->m_ComponentSocket = 0;
        collection->m_FrameSocket = 0;

        collection->m_Mutex = qvMutex::New();
        collection->m_GenCollectionInstanceCounter = 0;
        collection->m_InstanceIdPool.SetCapacity(max_instances);
        collection->m_InstanceIdStates.SetCapacity(max_instances);
        collection->m_InstanceIdStates.SetSize(max_instances);
        memset(collection->m_InstanceIdStates.Begin(), INSTANCE_ID_FREE, max_instances);

        // Both pending lists start empty. Emptiness needs the invalid index rather than 0, because
        // 0 is a real slot in m_Instances.
        collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddTail = INVALID_INSTANCE_INDEX;

        collection->m_InUpdate = 0;
        collection->m_ToBeDeleted = 0;
        collection->m_ScaleAlongZ = 0;
        collection->m_Initialized = 0;
        collection->m_LocalTransformsChanged = 1;
        collection->m_Pad = 0;
        collection->m_TransformGeneration = 0;

        // Worlds are made in registration order; a type's NewWorld result is not checked here:
        // a type without a world fails its own Create.
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            const ComponentType* type = &regist->m_ComponentTypes[i];
            if (type->m_NewWorldFunction == 0)
                continue;
            ComponentNewWorldParams params;
            params.m_Context = type->m_Context;
            params.m_ComponentIndex = (uint8_t)i;
            params.m_MaxInstances = max_instances;
            // The type writes its world straight into the slot for its own index, so the
            // register's type order and m_ComponentWorlds must stay aligned for GetWorld and
            // DeallocCollection.
            params.m_World = &collection->m_ComponentWorlds[i];
            params.m_MaxComponentInstances = MaxComponentInstances(type, description);
            type->m_NewWorldFunction(&params);
        }
        return collection;
    }

    // Logs why a socket of the collection could not be made.
    static void LogSocketError(qvMessage::Result result, const char* socket_name)
    {
        if (result == qvMessage::RESULT_SOCKET_EXISTS)
            qvLogError("The collection '%s' could not be created since there is already a socket with the same name.",
                       socket_name);
        else if (result == qvMessage::RESULT_INVALID_SOCKET_NAME)
            qvLogError("The collection '%s' could not be created since the name is invalid for sockets.", socket_name);
        else
            qvLogError("The collection '%s' could not be created since no socket was free (%d).", socket_name,
                       (int)result);
    }

    // Makes an allocated record reachable: it links record and cell, opens the two sockets, hooks
    // resource reloads and enters the register's list. The steps that can fail come first, so on
    // an error the record is in no list and has no reload callback. The caller still owns both the
    // record and the cell and must free them, as NewCollection does.
    Result RegisterCollection(Collection* collection, const char* name, qvResource::HFactory factory,
                              HRegister regist, HCollection cell)
    {
        // The link goes both ways: the cell leads to the record, and the record leads back so that
        // a socket lookup can return the handle.
        collection->m_HCollection = cell;
        cell->m_Collection = collection;
        collection->m_Factory = factory;
        collection->m_Register = regist;

        qvMessage::Result result = qvMessage::NewSocket(name, &collection->m_ComponentSocket);
        if (result != qvMessage::RESULT_OK)
        {
            collection->m_ComponentSocket = 0;
            LogSocketError(result, name);
            return RESULT_UNKNOWN_ERROR;
        }

        char frame_name[FRAME_SOCKET_NAME_SIZE];
        // The second socket's name is derived from the first, so a collection called "level" takes
        // both "level" and "level_frame". Either name being in use already makes the registration
        // fail.
        snprintf(frame_name, sizeof(frame_name), "%s_frame", name);
        result = qvMessage::NewSocket(frame_name, &collection->m_FrameSocket);
        if (result != qvMessage::RESULT_OK)
        {
            // The name socket goes too, or the name would stay taken for the next try.
            qvMessage::DeleteSocket(collection->m_ComponentSocket);
            collection->m_ComponentSocket = 0;
            collection->m_FrameSocket = 0;
            LogSocketError(result, frame_name);
            return RESULT_UNKNOWN_ERROR;
        }

        // The record itself is the callback's user data, so UnregisterCollection has to remove the
        // callback with the same pointer before the record is freed.
        if (factory)
            qvResource::RegisterResourceReloadedCallback(factory, ResourceReloadedCallback, collection);

        // The list is shared by the register's collections, so the lock is held for both the
        // growth and the push. Capacity rises by four only when the list is full.
        qvMutex::ScopedLock lock(regist->m_Mutex);
        if (regist->m_Collections.Full())
            regist->m_Collections.OffsetCapacity(4);
        regist->m_Collections.Push(collection);
        return RESULT_OK;
    }

    // Undoes RegisterCollection but leaves the record allocated. The record leaves the list before
    // its sockets are deleted, so GetCollectionFromSocket, which searches under the same lock,
    // cannot return a collection whose sockets are already gone.
    void UnregisterCollection(Collection* collection)
    {
        Register* regist = collection->m_Register;
        {
            // Removed in place, keeping creation order, so that the register's post-update walk
            // can stay at the same position after a deletion.
            qvMutex::ScopedLock lock(regist->m_Mutex);
            uint32_t count = regist->m_Collections.Size();
            for (uint32_t i = 0; i < count; ++i)
            {
                if (regist->m_Collections[i] == collection)
                {
                    // Later entries move down by one. With five collections and index 1 removed,
                    // entries 2, 3 and 4 land in 1, 2 and 3, and the size becomes 4.
                    for (uint32_t j = i + 1; j < count; ++j)
                        regist->m_Collections[j - 1] = regist->m_Collections[j];
                    regist->m_Collections.SetSize(count - 1);
                    break;
                }
            }
        }

        if (collection->m_Factory)
            qvResource::UnregisterResourceReloadedCallback(collection->m_Factory, ResourceReloadedCallback, collection);
        if (collection->m_ComponentSocket)
            qvMessage::DeleteSocket(collection->m_ComponentSocket);
        if (collection->m_FrameSocket)
            qvMessage::DeleteSocket(collection->m_FrameSocket);
        collection->m_ComponentSocket = 0;
        collection->m_FrameSocket = 0;
        // Emptying the cell stops the handle from leading to a record that is about to be freed.
        if (collection->m_HCollection)
            collection->m_HCollection->m_Collection = 0;
    }

    // Full teardown, in an order that matters: Final runs while the instances still exist, the
    // instances go while their component worlds still exist, and the record is freed last. The
    // cell is deleted too, so the caller's handle is dead afterwards.
    void DeleteCollection(Collection* collection)
    {
        QV_PROFILE_SCOPE("GameObject", "DeleteCollection");
        collection->m_ToBeDeleted = 1;
        Final(collection);
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            // The slot is read afresh on each pass, so one that has been emptied by an earlier
            // deletion is skipped.
            Instance* instance = collection->m_Instances[i];
            if (instance)
                DoDeleteInstance(collection, instance);
        }
        // Saved now because DeallocCollection frees the record that holds this pointer, while the
        // cell itself must outlive UnregisterCollection, which writes to it.
        HCollection cell = collection->m_HCollection;
        UnregisterCollection(collection);
        DeallocCollection(collection);
        delete cell;
    }

    // Frees the worlds, the mutex and the record, and nothing else: instances, sockets and the
    // register entry must already be gone or never have been made. The register must still be
    // alive, as its type list says which worlds to delete.
    void DeallocCollection(Collection* collection)
    {
        QV_PROFILE_SCOPE("GameObject", "DeallocCollection");
        Register* regist = collection->m_Register;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            const ComponentType* type = &regist->m_ComponentTypes[i];
            if (type->m_DeleteWorldFunction == 0)
                continue;
            QV_PROFILE_DYN_SCOPE("GameObjectDeleteWorld", type->m_Name, regist->m_ComponentNameProfileHash[i]);
            ComponentDeleteWorldParams params;
            params.m_Context = type->m_Context;
            params.m_World = collection->m_ComponentWorlds[i];
            type->m_DeleteWorldFunction(&params);
        }
        qvMutex::Delete(collection->m_Mutex);
        delete collection;
    }

    // Public ------------------------------------------------------------------------------------

    HCollection NewCollection(const char* name, qvResource::HFactory factory, HRegister regist,
                              uint32_t max_instances, const qvGameObjectQDF::CollectionDesc* description)
    {
        Collection* collection = AllocCollection(name, factory, regist, max_instances, description);
        if (collection == 0)
            return 0;
        HCollection cell = new CollectionHandle;
        cell->m_Collection = 0;
        // On failure RegisterCollection has already released any socket it opened, so only the
        // record and the cell remain to be freed.
        if (RegisterCollection(collection, name, factory, regist, cell) != RESULT_OK)
        {
            DeallocCollection(collection);
            delete cell;
            return 0;
        }
        return cell;
    }

    void DeleteCollection(HCollection collection)
    {
        DeleteCollection(GetCollectionRecord(collection));
    }

    // Only raises the flag; nothing is freed here and the handle stays usable. DeleteCollection
    // does the actual teardown.
    void MarkCollectionForDeletion(HCollection collection)
    {
        GetCollectionRecord(collection)->m_ToBeDeleted = 1;
    }

    // A handle that no longer leads to a record yields 0 instead of a crash. The register and
    // socket getters below follow the same rule.
    qvResource::HFactory GetFactory(HCollection collection)
    {
        Collection* record = GetCollectionRecord(collection);
        return record ? record->m_Factory : 0;
    }

    HRegister GetRegister(HCollection collection)
    {
        Collection* record = GetCollectionRecord(collection);
        return record ? record->m_Register : 0;
    }

    qvMessage::HSocket GetMessageSocket(HCollection collection)
    {
        Collection* record = GetCollectionRecord(collection);
        return record ? record->m_ComponentSocket : 0;
    }

    qvMessage::HSocket GetFrameMessageSocket(HCollection collection)
    {
        Collection* record = GetCollectionRecord(collection);
        return record ? record->m_FrameSocket : 0;
    }

    HCollection GetCollectionFromSocket(HRegister regist, qvMessage::HSocket socket)
    {
        // Without this test, 0 could match a record whose socket field holds the "no socket"
        // value.
        if (socket == 0)
            return 0;
        qvMutex::ScopedLock lock(regist->m_Mutex);
        for (uint32_t i = 0; i < regist->m_Collections.Size(); ++i)
        {
            Collection* collection = regist->m_Collections[i];
            // Either socket identifies the collection, so a receiver need not know whether a
            // message came through the ordinary or the frame socket.
            if (collection->m_ComponentSocket == socket || collection->m_FrameSocket == socket)
                return collection->m_HCollection;
        }
        return 0;
    }

    void* GetWorld(HCollection collection, uint32_t type_index)
    {
        Collection* record = GetCollectionRecord(collection);
        // Entries at or past the registered type count were never given a world. A null result can
        // therefore mean either an unknown index or a type that made no world.
        if (type_index >= record->m_Register->m_ComponentTypeCount)
            return 0;
        return record->m_ComponentWorlds[type_index];
    }

    bool GetScaleAlongZ(HCollection collection)
    {
        return GetCollectionRecord(collection)->m_ScaleAlongZ != 0;
    }

    void SetScaleAlongZ(HCollection collection, bool scale_along_z)
    {
        GetCollectionRecord(collection)->m_ScaleAlongZ = scale_along_z;
    }

    bool IsCollectionInitialized(HCollection collection)
    {
        return GetCollectionRecord(collection)->m_Initialized != 0;
    }
}
