#ifndef GAMEOBJECT_PRIVATE_H
#define GAMEOBJECT_PRIVATE_H

#include <stdint.h>

#include <qvlib/index_pool.h>
#include <qvlib/message.h>
#include <qvlib/mutex.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <resource/resource.h>

#include <gameobject/gameobject.h>

namespace qvGameObjectQDF
{
    struct PrototypeDesc;
    struct InstanceDesc;
    struct ComponentPropertyDesc;
}

namespace qvVmathQDF
{
    struct Vector3;
}

// The records behind the handles, and the operations on collection records that the module's
// files share (the public functions take handles; these take the record the cell points at).

namespace qvGameObject
{
    // Register ------------------------------------------------------------------------------

    struct Register
    {
        uint32_t               m_ComponentTypeCount;
        // Copies of the registered records in registration order; a type's position here is its
        // type index everywhere (world slots, per-type counts, prototype components).
        ComponentType          m_ComponentTypes[MAX_COMPONENT_TYPES];
        // Type indices in update order: registration order until SortComponentTypes.
        uint16_t               m_ComponentTypesOrder[MAX_COMPONENT_TYPES];
        // Per type, the profiler counter that receives the collection's component count of the
        // type every update.
        uint32_t               m_ComponentNameCounterIndex[MAX_COMPONENT_TYPES];
        // Per type, the profiler's hash of the type name, which labels the samples of its
        // callbacks.
        uint32_t               m_ComponentNameProfileHash[MAX_COMPONENT_TYPES];

        // Guards m_Collections, which collections join and leave.
        qvMutex::HMutex        m_Mutex;
        qvArray<Collection*>   m_Collections;

        uint32_t               m_DefaultCollectionCapacity;
        uint32_t               m_DefaultInputStackCapacity;
    };

    // Prototype -----------------------------------------------------------------------------

    struct Prototype
    {
        struct Component
        {
            qvHashId                  m_Id;
            // The path hash of the component resource (what hot reload matches).
            uint64_t                  m_ResourceId;
            // Points into the register's type table, which never moves.
            ComponentType*            m_Type;
            uint32_t                  m_TypeIndex;
            void*                     m_Resource;
            qvResource::HResourceType m_ResourceType;
            qvVMath::Point3           m_Position;
            qvVMath::Quat             m_Rotation;
            // The prototype's own values for the component; the prototype owns the user data.
            PropertySet               m_PropertySet;
        };

        Component*     m_Components;
        uint32_t       m_ComponentCount;
        // One reference on each resource that the prototype's property values name.
        qvArray<void*> m_PropertyResources;
    };

    // The prototype of instances made without one: no components, never released.
    Prototype* GetEmptyPrototype();
    // hash("__unnamed__"): the identifier of an instance that has none, never in m_IDToInstance.
    // Made on first use, so that its text reaches the reverse table once that is on.
    inline qvHashId UnnamedId()
    {
        static const qvHashId unnamed = qvHashString64("__unnamed__");
        return unnamed;
    }

    // Instance ------------------------------------------------------------------------------

    // One allocation: the record, then m_ComponentInstanceUserDataCount user-data slots.
    struct Instance
    {
        // Local transform. The rotation is authoritative; the euler angles (degrees) shadow it for
        // property access and animation, which may write m_EulerRotation directly: the next
        // transform pass sees it differ from m_PrevEulerRotation and rebuilds the rotation.
        qvVMath::Quat    m_Rotation;
        qvVMath::Point3  m_Position;
        qvVMath::Vector3 m_Scale;
        qvVMath::Vector3 m_EulerRotation;
        qvVMath::Vector3 m_PrevEulerRotation;

        Collection*      m_Collection;
        Prototype*       m_Prototype;
        // A reserved index of the collection tied to the instance (generated identifiers), or
        // INVALID_INSTANCE_POOL_INDEX.
        uint32_t         m_IdentifierIndex;
        qvHashId         m_Identifier;
        // The instance's path up to and including its last "/"; relative identifiers continue it.
        qvHashState64    m_CollectionPathHashState;

        uint16_t         m_Depth : 8;
        uint16_t         m_Initialized : 1;
        uint16_t         m_ScaleAlongZ : 1;
        uint16_t         m_Bone : 1;
        // The identifier has a reverse-hash entry that deletion removes.
        uint16_t         m_Generated : 1;
        uint16_t         m_Pad1 : 4;

        uint16_t         m_Parent;

        uint16_t         m_Index : 15;
        uint16_t         m_ToBeDeleted : 1;

        // Position in the collection's level array of m_Depth.
        uint16_t         m_LevelIndex : 15;
        uint16_t         m_Pad2 : 1;

        // Links of the collection's delete and add lists.
        uint16_t         m_NextToDelete;
        uint16_t         m_NextToAdd;

        // The next child of the same parent.
        uint16_t         m_SiblingIndex : 15;
        uint16_t         m_ToBeAdded : 1;

        uint16_t         m_FirstChildIndex : 15;
        uint16_t         m_Pad3 : 1;

        uint32_t         m_ComponentInstanceUserDataCount;
        uintptr_t        m_ComponentInstanceUserData[0];
    };

    // Collection ----------------------------------------------------------------------------

    // The life of one reserved index (Collection::m_InstanceIdStates).
    enum InstanceIdState
    {
        INSTANCE_ID_FREE     = 0,
        INSTANCE_ID_RESERVED = 1,
        INSTANCE_ID_ASSIGNED = 2,
    };

    struct Collection
    {
        qvResource::HFactory         m_Factory;
        HRegister                    m_Register;
        HCollection                  m_HCollection;

        // Per type index: the world its NewWorld made (null without one) and its live components.
        void*                        m_ComponentWorlds[MAX_COMPONENT_TYPES];
        uint32_t                     m_ComponentInstanceCount[MAX_COMPONENT_TYPES];

        uint32_t                     m_MaxInstances;
        // Slot i holds the instance with index i, or null. Size m_MaxInstances.
        qvArray<Instance*>           m_Instances;
        qvIndexPool<uint16_t>        m_InstanceIndices;
        // Resources the collection's property overrides name; filled and released by the
        // collection resource.
        qvArray<void*>               m_PropertyResources;
        // Per depth, the indices of the instances of that depth, in no order.
        qvArray<uint16_t>            m_LevelIndices[MAX_HIERARCHICAL_DEPTH];
        // Indexed by instance index; size m_MaxInstances, written before read.
        qvArray<qvVMath::Matrix4>    m_WorldTransforms;
        qvHashTable<qvHashId, Instance*> m_IDToInstance;
        // The top is the last element.
        qvArray<Instance*>           m_InputFocusStack;

        qvHashId                     m_NameHash;
        qvMessage::HSocket           m_ComponentSocket;
        qvMessage::HSocket           m_FrameSocket;

        // Guards the generated-path counter and the reserved-index pool, which factories on any
        // code path (and their scripts) take from.
        qvMutex::HMutex              m_Mutex;
        uint32_t                     m_GenCollectionInstanceCounter;
        qvIndexPool<uint32_t>        m_InstanceIdPool;
        // Per reserved index, INSTANCE_ID_FREE, _RESERVED (taken, tied to no instance yet) or
        // _ASSIGNED; size m_MaxInstances, under m_Mutex like the pool.
        qvArray<uint8_t>             m_InstanceIdStates;

        uint16_t                     m_InstancesToDeleteHead;
        uint16_t                     m_InstancesToDeleteTail;
        uint16_t                     m_InstancesToAddHead;
        uint16_t                     m_InstancesToAddTail;

        // Inside the update pass.
        uint32_t                     m_InUpdate : 1;
        // Being deleted: Delete and Spawn refuse the collection.
        uint32_t                     m_ToBeDeleted : 1;
        uint32_t                     m_ScaleAlongZ : 1;
        uint32_t                     m_Initialized : 1;
        // A local transform or the hierarchy changed since the world matrices were last
        // computed: set by every write of either (the setters, property writes, animations,
        // bones, parenting, instances made and deleted). World matrices follow from those alone,
        // so UpdateTransforms recomputes them only when this is set.
        uint32_t                     m_LocalTransformsChanged : 1;
        uint32_t                     m_Pad : 27;
        // Counts the recomputations of the world matrices, for components that derive transforms
        // of their own from them (GetTransformGeneration).
        uint32_t                     m_TransformGeneration;
    };

    // GetProperty for a reader that does not write through the value pointer it answers, so
    // that reading a transform does not make the next transform pass recompute.
    PropertyResult ReadProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                                const PropertyOptions& options, PropertyDesc* out_value);

    // Notes a change of an instance's local transform or place in the hierarchy: the next check
    // point (a type that reads transforms, a dispatch, input, the end of the update) recomputes.
    static inline void MarkLocalTransformsChanged(Collection* collection)
    {
        collection->m_LocalTransformsChanged = 1;
    }

    static inline Collection* GetCollectionRecord(HCollection collection)
    {
        return collection ? collection->m_Collection : 0;
    }

    // Collections and instances (collection.cpp, instance.cpp) -------------------------------

    // Builds the record and its worlds; null after a logged error.
    Collection* AllocCollection(const char* name, qvResource::HFactory factory, HRegister regist,
                                uint32_t max_instances, const qvGameObjectQDF::CollectionDesc* description);
    // Sockets, reload callback and register entry; on failure nothing of them is left.
    Result RegisterCollection(Collection* collection, const char* name, qvResource::HFactory factory,
                              HRegister regist, HCollection cell);
    void UnregisterCollection(Collection* collection);
    void DeleteCollection(Collection* collection);
    // Frees a collection without touching instances: worlds, storage, the record.
    void DeallocCollection(Collection* collection);

    // Gets the prototype at the path that owner (the collection or whatever names it, for the
    // error) names: RESULT_OK with a reference, the factory's failure, or
    // RESULT_INVALID_FILE_EXTENSION (logged) when the path names a resource of another type.
    qvResource::Result GetPrototypeResource(qvResource::HFactory factory, const char* path, const char* owner,
                                            Prototype** prototype);
    Instance* NewInstance(Collection* collection, Prototype* prototype, const char* prototype_name);
    // An instance record (and its user-data slots) for the prototype, zeroed.
    Instance* AllocInstanceRecord(const Prototype* prototype);
    // Starts the instance's path prefix (from base, or empty) with reverse-hash registration and
    // feeds it the id up to and including its last "/"; false (logged) for an id without one.
    bool InitPathPrefix(Instance* instance, const qvHashState64* base, const char* id);
    // Undoes NewInstance for an instance without components.
    void ReleaseInstance(Collection* collection, Instance* instance);
    void DoDeleteInstance(Collection* collection, Instance* instance);
    void ReleaseIdentifier(Collection* collection, Instance* instance);
    void ConstructCollectionPath(Collection* collection, char* buffer, uint32_t buffer_size);
    static inline Instance* GetInstance(Collection* collection, uint16_t index)
    {
        return index == INVALID_INSTANCE_INDEX ? 0 : collection->m_Instances[index];
    }

    // Components (components.cpp) ------------------------------------------------------------

    bool CreateComponents(Collection* collection, Instance* instance);
    void DestroyComponents(Collection* collection, Instance* instance);
    // The address of the user-data slot of component component_index, or null when its type
    // keeps none.
    uintptr_t* GetUserDataSlot(Instance* instance, uint32_t component_index);

    // Hierarchy (hierarchy.cpp, transforms.cpp) ------------------------------------------------

    void InsertInstanceInLevelIndex(Collection* collection, Instance* instance);
    void EraseInstanceFromLevelIndex(Collection* collection, Instance* instance);
    // Takes the instance out of the hierarchy: its children move to its parent (or become roots)
    // one level up, and it leaves its parent's child list and its level.
    void DetachInstance(Collection* collection, Instance* instance);
    void UpdateTransforms(Collection* collection);
    // The instance's local transform as a matrix, T * R * S.
    qvVMath::Matrix4 LocalMatrix(const Instance* instance);
    // parent * local, with the no-scale-along-Z product unless scale_along_z.
    qvVMath::Matrix4 ComposeWorld(const qvVMath::Matrix4& parent, const qvVMath::Matrix4& local, bool scale_along_z);
    // Rebuilds the rotation from the euler angles when they changed since it was last derived.
    void CheckEuler(Instance* instance);

    // Passes (passes.cpp) ---------------------------------------------------------------------

    bool InitInstance(Collection* collection, Instance* instance);
    bool FinalInstance(Collection* collection, Instance* instance);
    void AddInstanceToUpdateList(Collection* collection, Instance* instance);
    bool AddToUpdate(Collection* collection, Instance* instance);
    bool ProcessAddToUpdateList(Collection* collection);
    bool Init(Collection* collection);
    bool Final(Collection* collection);

    // Messages (dispatch.cpp) -----------------------------------------------------------------

    bool DispatchMessages(Collection* collection, const qvMessage::HSocket* sockets, uint32_t socket_count);
    // The name socket, then the frame socket.
    bool DispatchMessages(Collection* collection);

    // Input (input_focus.cpp) -----------------------------------------------------------------

    void AcquireInputFocus(Collection* collection, Instance* instance);
    void ReleaseInputFocus(Collection* collection, Instance* instance);

    // Resource reload (reload.cpp) ------------------------------------------------------------

    void ResourceReloadedCallback(const qvResource::ResourceReloadedParams* params);
    // Re-creates the instance at index on its reloaded prototype (whose components were just
    // exchanged), in place: same index, identifier, hierarchy, lists and focus. previous holds
    // the old component layout.
    void ReplaceInstance(Collection* collection, uint16_t index, Prototype* previous, Prototype* prototype,
                         const char* prototype_name);

    // Collection descriptions (spawn.cpp), shared by spawning and loading ------------------------

    // An instance description's scale: scale3 unless all three of its values are 0, else the
    // uniform scale.
    qvVMath::Vector3 DescriptionScale(float scale, const qvVmathQDF::Vector3& scale3);
    // The overrides an instance description gives the component with the id (first match), or null.
    const qvGameObjectQDF::ComponentPropertyDesc* FindComponentProperties(const qvGameObjectQDF::InstanceDesc& desc,
                                                                         qvHashId component_id);
    // A property set that reads the container and frees it with the set.
    PropertySet ContainerPropertySet(PropertyContainer* container);

    // Resource types (data/) ------------------------------------------------------------------

    // The "goc" loader: the prototype's property resources and components from the description.
    // On failure what was gathered stays in the prototype for ReleasePrototypeResources.
    qvResource::Result LoadPrototype(qvResource::HFactory factory, HRegister regist,
                                     const qvGameObjectQDF::PrototypeDesc* description, Prototype* prototype,
                                     const char* filename);
    void ReleasePrototypeResources(qvResource::HFactory factory, Prototype* prototype);
    // A running (not yet initialised) collection from a description.
    qvResource::Result AcquireCollectionResources(qvResource::HFactory factory, HRegister regist,
                                                  const qvGameObjectQDF::CollectionDesc* description,
                                                  const char* filename, HCollection* out_collection);
    uint32_t GetCollectionResourceSize(HCollection collection);

    // Property animation (animation/) ------------------------------------------------------------

    // Ends the property animations of an instance before its record goes away (deletion, and the
    // replacement of an instance by hot reload): animations keep pointers into the record's
    // transform and into component properties. Their callbacks hear finished = false. Nothing
    // without an "animc" type.
    void DeleteAnimations(Collection* collection, Instance* instance);
    // The create function of the "animc" component type.
    Result CreateAnimComponentType(const ComponentTypeCreateCtx* ctx, ComponentType* type);
}

#endif
