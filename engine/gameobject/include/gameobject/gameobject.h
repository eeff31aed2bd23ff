#ifndef GAMEOBJECT_GAMEOBJECT_H
#define GAMEOBJECT_GAMEOBJECT_H

#include <stdint.h>

#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/transform.h>
#include <resource/resource.h>

#include <gameobject/component.h>
#include <gameobject/gameobject_types.h>
#include <gameobject/input.h>
#include <gameobject/properties.h>
#include <gameobject/property_container.h>

// Game objects: collections of instances, each instance a transform in a hierarchy plus the
// components its prototype lists. A collection owns its instances, one world per component type,
// the world-transform array, an input focus stack and two message sockets: the one named after
// the collection, which scripts and components address, and its "_frame" twin. Everything here
// runs on the main thread; only posting to the sockets may happen anywhere.
//
// Deferred work: deleting an instance only marks it, and the next post-update pass finalises and
// deletes it; new instances join the updates at the next update pass.
namespace qvGameObjectQDF
{
    struct CollectionDesc;
}

namespace qvGameObject
{
    // Collections -----------------------------------------------------------------------------

    // A collection of at most max_instances (32767) instances, with one world per registered
    // type. The sockets are named name and name + "_frame". description (the collection_desc
    // message or null) gives per-type component counts to the worlds. Null after a logged error.
    HCollection NewCollection(const char* name, qvResource::HFactory factory, HRegister regist,
                              uint32_t max_instances, const qvGameObjectQDF::CollectionDesc* description);
    // Finalises the collection, deletes every instance and frees it (and the handle).
    void DeleteCollection(HCollection collection);
    // The register's post-update pass deletes it.
    void MarkCollectionForDeletion(HCollection collection);

    // Null for a null handle or an emptied cell.
    qvResource::HFactory GetFactory(HCollection collection);
    HRegister GetRegister(HCollection collection);
    qvMessage::HSocket GetMessageSocket(HCollection collection);
    qvMessage::HSocket GetFrameMessageSocket(HCollection collection);
    // The registered collection whose name socket or "_frame" socket is the one given, or null:
    // how a message's sender socket is turned back into its collection.
    HCollection GetCollectionFromSocket(HRegister regist, qvMessage::HSocket socket);
    // The type's world, or null when the index is not below the type count or the type made none.
    void* GetWorld(HCollection collection, uint32_t type_index);
    bool GetScaleAlongZ(HCollection collection);
    void SetScaleAlongZ(HCollection collection, bool scale_along_z);
    bool IsCollectionInitialized(HCollection collection);
    // Instances waiting to join the updates, and instances marked for deletion.
    uint32_t GetAddToUpdateCount(HCollection collection);
    uint32_t GetRemoveFromUpdateCount(HCollection collection);

    // Instances -------------------------------------------------------------------------------

    // An instance of the prototype at the path (got from the factory; the instance keeps that
    // reference), or of the empty prototype when the path is null. Neither initialised nor
    // added to updates. Null on failure, with nothing left behind.
    HInstance New(HCollection collection, const char* prototype_name);
    // Marks for deletion; recursive marks the whole subtree, children before their parent.
    // Nothing for an instance already marked or in a collection being deleted.
    void Delete(HCollection collection, HInstance instance, bool recursive);
    void DeleteAll(HCollection collection);

    // RESULT_IDENTIFIER_IN_USE when another instance has the identifier,
    // RESULT_IDENTIFIER_ALREADY_SET when this one has one already.
    Result SetIdentifier(HCollection collection, HInstance instance, qvHashId identifier);
    // The whole text is hashed.
    Result SetIdentifier(HCollection collection, HInstance instance, const char* identifier);
    qvHashId GetIdentifier(HInstance instance);
    HInstance GetInstanceFromIdentifier(HCollection collection, qvHashId identifier);
    // A text starting with "/" is absolute; any other is continued from the instance's path
    // prefix (the instance's path up to and including its last "/").
    qvHashId GetAbsoluteIdentifier(HInstance instance, const char* identifier, uint32_t length);
    // The identifier of a spawned instance with a reserved index: hash("/instance<index>").
    qvHashId ConstructInstanceId(uint32_t index);

    // Reserved indices for generated identifiers, taken and returned under the collection's lock.
    // INVALID_INSTANCE_POOL_INDEX when the pool is exhausted.
    uint32_t AcquireInstanceIndex(HCollection collection);
    // Whether the index was acquired and is neither tied to an instance nor released yet: what a
    // message that hands an index over must hold before the index is used.
    bool IsInstanceIndexReserved(HCollection collection, uint32_t index);
    // Ties the index to the instance, which returns it when deleted. Nothing for a null instance.
    void AssignInstanceIndex(uint32_t index, HInstance instance);
    void ReleaseInstanceIndex(uint32_t index, HCollection collection);

    HCollection GetCollection(HInstance instance);
    qvResource::HFactory GetFactory(HInstance instance);
    HRegister GetRegister(HInstance instance);
    // Null for the empty prototype.
    HPrototype GetPrototype(HInstance instance);
    uint32_t GetDepth(HInstance instance);
    // Null for a root.
    HInstance GetParent(HInstance instance);
    uint32_t GetChildCount(HInstance instance);
    // Whether child is among parent's direct children.
    bool IsChildOf(HInstance child, HInstance parent);
    // RESULT_COMPONENT_NOT_FOUND when the index is not below the prototype's component count.
    Result GetComponentId(HInstance instance, uint16_t component_index, qvHashId* component_id);
    Result GetComponentIndex(HInstance instance, qvHashId component_id, uint16_t* component_index);
    // The user data kept for the component with the id (0 when its type keeps none), and its
    // type; RESULT_COMPONENT_NOT_FOUND when the instance has no such component.
    Result GetComponentUserData(HInstance instance, qvHashId component_id, uint32_t* type_index,
                                uintptr_t* user_data);

    // Spawning ----------------------------------------------------------------------------------

    // A serialised Lua table of script properties (the script runtime's table image).
    struct InstancePropertyBuffer
    {
        const uint8_t* m_PropertyBuffer;
        uint32_t       m_PropertyBufferSize;
    };
    // Per instance of a collection description (hash of the description's id), its script
    // properties.
    typedef qvHashTable<qvHashId, InstancePropertyBuffer> InstancePropertyBuffers;
    // Per instance of a collection description (hash of the description's id), the identifier
    // the spawned instance received.
    typedef qvHashTable<qvHashId, qvHashId> InstanceIdMap;

    // One live instance of the prototype (components created and initialised; it joins the
    // updates at the next update pass), with the identifier given. Script components receive the
    // properties of the buffer (may be null). Null after logged errors; a failure after the
    // components exist leaves the instance marked for deletion, its identifier already free.
    HInstance Spawn(HCollection collection, HPrototype prototype, const char* prototype_name, qvHashId id,
                    const uint8_t* property_buffer, uint32_t property_buffer_size, const qvVMath::Point3& position,
                    const qvVMath::Quat& rotation, const qvVMath::Vector3& scale);
    // Every instance of the description with its hierarchy, under the new prefix
    // "/collection<N>" (N counting the collection's spawns); root instances are placed by the
    // transform given. id_map receives each description id's new identifier. False after logged
    // errors, with nothing left behind before components exist, and everything marked for
    // deletion after.
    bool SpawnFromCollection(HCollection collection, const qvGameObjectQDF::CollectionDesc* description,
                             InstancePropertyBuffers* property_buffers, const qvVMath::Point3& position,
                             const qvVMath::Quat& rotation, const qvVMath::Vector3& scale, InstanceIdMap* id_map);
    // Whether every instance of the description has a finite position, rotation and scale;
    // false after the logged error naming the first that has not ("The transform of the game
    // object '%s' in collection %s is not finite."). Compiled collections are checked with it
    // where they are loaded, so that no infinity or NaN reaches a physics world.
    bool CheckInstanceTransforms(const qvGameObjectQDF::CollectionDesc* description, const char* filename);
    // The script properties of a buffer, given to the instance's script components.
    bool SetScriptProperties(HInstance instance, const char* prototype_name, const uint8_t* property_buffer,
                             uint32_t property_buffer_size);

    // Hierarchy and transforms ------------------------------------------------------------------

    // Makes parent (or nothing) the child's parent; the child becomes the parent's first child
    // and its subtree moves with it. The local transform is not changed.
    // RESULT_MAXIMUM_HIERARCHICAL_DEPTH when the subtree would pass depth 127,
    // RESULT_INVALID_OPERATION when parent is the child or lies below it, or the two are in
    // different collections. Failures leave the hierarchy unchanged.
    Result SetParent(HInstance child, HInstance parent);

    // Local transform. Writes mark the collection's world transforms out of date (a flag, no
    // work): they are recomputed before the next reader (a message dispatch, a type that reads
    // transforms, the end of the update pass).
    void SetPosition(HInstance instance, const qvVMath::Point3& position);
    qvVMath::Point3 GetPosition(HInstance instance);
    // The euler angles are not touched.
    void SetRotation(HInstance instance, const qvVMath::Quat& rotation);
    qvVMath::Quat GetRotation(HInstance instance);
    void SetScale(HInstance instance, float scale);
    void SetScale(HInstance instance, const qvVMath::Vector3& scale);
    qvVMath::Vector3 GetScale(HInstance instance);
    // The smallest of the three components.
    float GetUniformScale(HInstance instance);

    // World transform, as the last recomputation left it.
    const qvVMath::Matrix4& GetWorldMatrix(HInstance instance);
    qvVMath::Point3 GetWorldPosition(HInstance instance);
    // The rotation of the matrix's upper 3x3 with its scale divided out.
    qvVMath::Quat GetWorldRotation(HInstance instance);
    // The lengths of the matrix's columns 0, 1, 2, and the largest of them.
    qvVMath::Vector3 GetWorldScale(HInstance instance);
    float GetWorldUniformScale(HInstance instance);
    qvTransform::Transform GetWorldTransform(HInstance instance);
    bool GetScaleAlongZ(HInstance instance);
    // Recomputes every world matrix of the collection, level by level, when a local transform or
    // the hierarchy changed since the last time (the matrices are as they would be made
    // otherwise).
    void UpdateTransforms(HCollection collection);
    // Changes whenever UpdateTransforms recomputes the world matrices: a component that derives
    // transforms of its own from them need not derive them again while it stays the same.
    uint32_t GetTransformGeneration(HCollection collection);

    // Bones: instances whose local transforms come from a skeleton.
    void SetBone(HInstance instance, bool bone);
    bool IsBone(HInstance instance);
    // Depth first from the first bone and its following siblings, parent before children: each
    // bone takes the next transform; the very first is premultiplied by component_transform
    // when given. Non-bone instances are skipped with their subtrees. Returns the number used.
    uint32_t SetBoneTransforms(HInstance first_bone, qvTransform::Transform* component_transform,
                               const qvTransform::Transform* transforms, uint32_t transform_count);
    // Marks every bone instance below the instance for deletion.
    void DeleteBones(HInstance instance);

    // Passes ------------------------------------------------------------------------------------

    // Computes world transforms, initialises every instance and adds it to the updates, then
    // dispatches the collection's messages. False when any step failed.
    bool Init(HCollection collection);
    bool Final(HCollection collection);
    // Joins the waiting instances to the updates, runs every type's Update in update order with a
    // message dispatch after each, and brings world transforms up to date.
    bool Update(HCollection collection, const UpdateContext* update_context);
    bool Render(HCollection collection);
    // Every type's PostUpdate, then the deferred deletions (up to ten rounds) with message
    // dispatch.
    bool PostUpdate(HCollection collection);
    // Deletes every collection marked for deletion. Always true.
    bool PostUpdate(HRegister regist);

    // Properties of an instance: component_id 0 addresses the instance's own transform
    // properties ("position", "rotation", "scale", "euler" and their elements), any other id the
    // component's GetProperty or SetProperty.
    PropertyResult GetProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                               const PropertyOptions& options, PropertyDesc* out_value);
    PropertyResult SetProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                               const PropertyOptions& options, const PropertyVar& value);

    // Input -----------------------------------------------------------------------------------

    // Puts the instance on top of the focus stack (moving it there when it is on it already).
    void AcquireInputFocus(HCollection collection, HInstance instance);
    void ReleaseInputFocus(HCollection collection, HInstance instance);
    // Offers each action to the focus stack from the top down; an instance whose components
    // consume it ends its way (the record is zeroed but for m_Consumed). RESULT_UNKNOWN_ERROR
    // when a component answered INPUT_RESULT_UNKNOWN_ERROR, which ends the dispatch at once.
    Result DispatchInput(HCollection collection, InputAction* input_actions, uint32_t input_action_count);
}

#endif
