// The collision object component: the component type's callbacks, the group table, the messages
// a collision object handles, its properties, and the joint, group, gravity and ray-cast
// operations the physics Lua module calls. The step's reports and the "@physics" dispatch live in
// comp_collision_object_events.cpp.
//
// Lifecycle of the physics object: Create makes it disabled and records the wish to enable it;
// AddToUpdate applies the wish, and from then on "enable" and "disable" act at once. Final and a
// reload clear the mark again, so later messages only record the wish.
//
// Joints are kept on both ends: the creating component (A) lists a JointEntry per joint, the
// other component (B) a JointEndPoint pointing back at it. Whichever end goes first deletes the
// physics joint; an entry whose far end went stays in A's list, not connected, until A destroys
// it. The physics layer also deletes a body's joints with the body, so every path that deletes or
// replaces a physics object tears the component's joints down first and never leaves a pointer
// to a joint the layer freed.

#include "components/comp_collision_object.h"

#include <stdlib.h>
#include <string.h>

#include <qvlib/lib.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/physics_qdf.h"
#include "components/comp_private.h"
#include "gamesys_private.h"
#include "resources/res_collision_object.h"
#include "resources/res_tilegrid.h"

namespace qvGameSystem
{
    // Used twice: as the starting capacity of a world whose component count is not known in
    // advance, and as the growth step when AddToUpdate finds the list full.
    static const uint32_t COMPONENT_CAPACITY_STEP = 32;

    // Game objects moved by the step currently running; reset before each world's step and read
    // right after it, so that a world's answer covers its own step only.
    static uint32_t g_TransformsUpdated = 0;

    // These hashes are compared with the property id of a get or set request. Mass can be read but
    // has no case in CompCollisionObjectSetProperty, so writing it returns NOT_FOUND; bullet is
    // answered in 2D only.
    static const qvHashId PROP_LINEAR_VELOCITY = qvHashString64("linear_velocity");
    static const qvHashId PROP_ANGULAR_VELOCITY = qvHashString64("angular_velocity");
    static const qvHashId PROP_MASS = qvHashString64("mass");
    static const qvHashId PROP_LINEAR_DAMPING = qvHashString64("linear_damping");
    static const qvHashId PROP_ANGULAR_DAMPING = qvHashString64("angular_damping");
    static const qvHashId PROP_BULLET = qvHashString64("bullet");
    // Served by the scene inspection iterator alone. The get and set property callbacks have no
    // case for it and return NOT_FOUND.
    static const qvHashId PROP_ENABLED = qvHashString64("enabled");

    // Group bits ---------------------------------------------------------------------------------

    uint16_t GetGroupBit(CollisionWorld* world, qvHashId group_hash, bool allocate)
    {
        // A zero hash marks a free slot in the table, so it can not be a group of its own; it maps
        // to no bit, which callers read as "no group".
        if (group_hash == 0)
            return 0;
        // Slots fill from the front and are not released in this function, so a group keeps its
        // bit once it has one. In a fresh world the third distinct group lands in slot 2 and gets
        // bit 1 << 2 = 4.
        for (uint32_t i = 0; i < COLLISION_GROUP_COUNT; ++i)
        {
            if (world->m_Groups[i] == group_hash)
                return (uint16_t)(1 << i);
            // The first free slot ends the search: no used slot lies behind it, so the group is
            // known not to be in the table.
            if (world->m_Groups[i] == 0)
            {
                // Lookups made for a script pass allocate as false, so a misspelled group name
                // does not use up one of the 16 slots.
                if (!allocate)
                    return 0;
                world->m_Groups[i] = group_hash;
                return (uint16_t)(1 << i);
            }
        }
        // Reached when every slot holds some other group. The result is 0, so the object or mask
        // goes on without that group instead of failing to be made.
        qvLogWarning("The collision group '%s' could not be used since the maximum group count has been reached (16).",
                     qvHashReverseSafe64(group_hash));
        return 0;
    }

    // The inverse of GetGroupBit. It answers with the slot of the lowest bit set: bits 4 gives
    // m_Groups[2], and bits 6 gives m_Groups[1] because bit 1 is met before bit 2. No bits, or a
    // bit whose slot is still free, gives 0.
    qvHashId GetGroupHash(const CollisionWorld* world, uint16_t group_bits)
    {
        for (uint32_t i = 0; i < COLLISION_GROUP_COUNT; ++i)
        {
            if (group_bits & (1 << i))
                return world->m_Groups[i];
        }
        return 0;
    }

    // World transforms -------------------------------------------------------------------------------

    static void GetWorldTransformCallback(void* user_data, qvTransform::Transform& world_transform)
    {
        // The user data is the CollisionComponent stored by FillCollisionObjectData. Without one
        // there is no game object to ask, and the caller's transform is left as it was.
        if (user_data == 0)
            return;
        CollisionComponent* component = (CollisionComponent*)user_data;
        world_transform = qvGameObject::GetWorldTransform(component->m_Instance);
    }

    // The physics world calls this to move a game object to where its body is. Together with
    // GetWorldTransformCallback it is the link between bodies and game objects, registered once
    // per world in CompCollisionObjectNewWorld.
    static void SetWorldTransformCallback(void* user_data, const qvVMath::Point3& position,
                                          const qvVMath::Quat& rotation)
    {
        if (user_data == 0)
            return;
        CollisionComponent* component = (CollisionComponent*)user_data;
        qvVMath::Point3 new_position = position;
        // A 2D body knows nothing of z: the game object keeps its own.
        if (!component->m_3D)
            new_position.z = qvGameObject::GetPosition(component->m_Instance).z;
        qvGameObject::SetPosition(component->m_Instance, new_position);
        qvGameObject::SetRotation(component->m_Instance, rotation);
        // Counted per call, not per distinct object; CompCollisionObjectUpdate only asks whether
        // the count is above zero.
        ++g_TransformsUpdated;
    }

    // Joints -------------------------------------------------------------------------------------------

    static void DeletePhysicsJoint(CollisionWorld* world, qvPhysics::HJoint joint)
    {
        // In a 3D world there is nothing to delete, because CreateJoint refuses to make a joint
        // there. The check keeps the teardown code usable for both kinds of world.
        if (!world->m_3D)
            qvPhysics::DeleteJoint2D(world->m_World2D, joint);
    }

    // Deletes the joint of an entry and unlinks its end point from the far component.
    static void TearDownJoint(CollisionWorld* world, JointEntry* joint_entry)
    {
        // The entry must be connected: m_Joint and m_EndPoint are set together in CreateJoint and
        // cleared together here and in DisconnectJoints. An entry that has lost its joint must not
        // be passed in, so callers test m_Joint first.
        QV_ASSERT(joint_entry);
        QV_ASSERT(joint_entry->m_Joint);
        QV_ASSERT(joint_entry->m_EndPoint);
        DeletePhysicsJoint(world, joint_entry->m_Joint);
        joint_entry->m_Joint = 0;

        JointEndPoint* end_point = joint_entry->m_EndPoint;
        // The end point sits in the list of the other component, B, and not in that of the
        // component that owns the entry. Its m_Owner is what leads there.
        CollisionComponent* owner = end_point->m_Owner;
        bool removed = false;
        // The walk holds the address of the pointer that leads to the current node, so removing
        // the first node of the list and removing a later one are the same assignment.
        JointEndPoint** link = &owner->m_JointEndPoints;
        while (*link)
        {
            if (*link == end_point)
            {
                *link = end_point->m_Next;
                removed = true;
                break;
            }
            link = &(*link)->m_Next;
        }
        // An end point missing from its owner's list means the two sides have come apart; freeing
        // it then would leave some other list pointing at freed memory.
        QV_ASSERT(removed);
        (void)removed;
        // The entry itself is kept. DestroyJoint frees it right after this call, while
        // DisconnectJoints leaves it in the list so that its id stays taken.
        delete end_point;
        joint_entry->m_EndPoint = 0;
    }

    // Every joint that touches the component goes; the entries of its own list stay, not
    // connected, and so do the entries of other components whose joints ended here.
    static void DisconnectJoints(CollisionWorld* world, CollisionComponent* component)
    {
        // First the joints made by other components that end here. The whole list is going away,
        // so each end point is freed without being unlinked, and the creator's entry is marked as
        // not connected.
        JointEndPoint* end_point = component->m_JointEndPoints;
        while (end_point)
        {
            // Read before the node is deleted at the end of the loop body.
            JointEndPoint* next = end_point->m_Next;
            JointEntry* joint_entry = end_point->m_JointEntry;
            QV_ASSERT(joint_entry->m_Joint);
            DeletePhysicsJoint(world, joint_entry->m_Joint);
            // Clearing both fields is what tells the creator that its joint is gone:
            // FindConnectedJoint then answers NOT_CONNECTED for the id, and a later teardown of
            // the creator skips the entry.
            joint_entry->m_Joint = 0;
            joint_entry->m_EndPoint = 0;
            delete end_point;
            end_point = next;
        }
        // The nodes are freed by now. Clearing the head before the second loop matters, since
        // TearDownJoint walks such lists.
        component->m_JointEndPoints = 0;

        for (JointEntry* entry = component->m_Joints; entry; entry = entry->m_Next)
        {
            // Then the joints this component made. Entries that lost their joint earlier are
            // skipped; this includes a joint from the component to itself, whose end point was in
            // its own list and was handled by the loop above.
            if (entry->m_Joint)
                TearDownJoint(world, entry);
        }
    }

    // Ids are unique within one component's list, since CreateJoint refuses a second entry with
    // the same id. Two components may each use the same id for different joints. An entry that is
    // not connected is found too.
    static JointEntry* FindJoint(CollisionComponent* component, qvHashId id)
    {
        for (JointEntry* entry = component->m_Joints; entry; entry = entry->m_Next)
        {
            if (entry->m_Id == id)
                return entry;
        }
        return 0;
    }

    // The connected entry of the id, or the result that refuses the operation.
    static JointResult FindConnectedJoint(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                          JointEntry** out_entry)
    {
        if (world->m_3D)
        {
            qvLogError("joints are currently only available in 2D physics");
            return JOINT_RESULT_NOT_SUPPORTED;
        }
        // The two refusals differ for the caller: ID_NOT_FOUND means the id is free for a new
        // joint, while NOT_CONNECTED means the id is still taken until DestroyJoint is called. The
        // out_entry pointer is written only when the result is OK.
        JointEntry* entry = FindJoint(component, id);
        if (entry == 0)
            return JOINT_RESULT_ID_NOT_FOUND;
        if (entry->m_Joint == 0)
            return JOINT_RESULT_NOT_CONNECTED;
        *out_entry = entry;
        return JOINT_RESULT_OK;
    }

    // Component A owns the entry and its id; B only gets an end point that refers back to the
    // entry. Every later operation on the joint therefore has to name A, since FindJoint does not
    // look at end points.
    JointResult CreateJoint(CollisionWorld* world, CollisionComponent* component_a, qvHashId id,
                            const qvVMath::Point3& anchor_a, CollisionComponent* component_b,
                            const qvVMath::Point3& anchor_b, qvPhysics::JointType type,
                            const qvPhysics::ConnectJointParams& params)
    {
        if (world->m_3D)
        {
            qvLogError("joints are currently only available in 2D physics");
            return JOINT_RESULT_NOT_SUPPORTED;
        }
        // Tested before the physics joint is made, so a refused id leaves nothing to undo. An
        // entry that is no longer connected also counts as existing.
        if (FindJoint(component_a, id))
            return JOINT_RESULT_ID_EXISTS;
        qvPhysics::HJoint joint = qvPhysics::CreateJoint2D(world->m_World2D, component_a->m_Object2D, anchor_a,
                                                           component_b->m_Object2D, anchor_b, type, params);
        JointEntry* entry = new JointEntry();
        entry->m_Id = id;
        entry->m_Type = type;
        entry->m_Joint = joint;
        // Entries and end points are pushed at the front of their lists, so the newest joint comes
        // first.
        entry->m_Next = component_a->m_Joints;
        entry->m_EndPoint = 0;
        component_a->m_Joints = entry;
        // A joint the layer refused is recorded, not connected; no end point points at nothing.
        if (joint)
        {
            // From here on the joint can be taken down from either side: A reaches the end point
            // through the entry, and B reaches the entry through its end point. Both links are
            // needed by TearDownJoint and DisconnectJoints.
            JointEndPoint* end_point = new JointEndPoint();
            end_point->m_Owner = component_b;
            end_point->m_JointEntry = entry;
            end_point->m_Next = component_b->m_JointEndPoints;
            component_b->m_JointEndPoints = end_point;
            entry->m_EndPoint = end_point;
        }
        // The result is OK as well when the layer returned no joint. The caller learns of it at
        // the next query, which answers NOT_CONNECTED.
        return JOINT_RESULT_OK;
    }

    JointResult DestroyJoint(CollisionWorld* world, CollisionComponent* component, qvHashId id)
    {
        if (world->m_3D)
        {
            qvLogError("joints are currently only available in 2D physics");
            return JOINT_RESULT_NOT_SUPPORTED;
        }
        // The address of the link is kept instead of the entry's predecessor, so the entry can be
        // cut out of the list below without a special case for the head.
        JointEntry** link = &component->m_Joints;
        while (*link && (*link)->m_Id != id)
            link = &(*link)->m_Next;
        // The loop stops at the matching entry or at the end of the list, where the link holds
        // null.
        JointEntry* entry = *link;
        if (entry == 0)
            return JOINT_RESULT_ID_NOT_FOUND;
        // A joint that is no longer connected is freed with its id, which becomes free again.
        if (entry->m_Joint)
            TearDownJoint(world, entry);
        *link = entry->m_Next;
        // Freed only after the teardown, because the end point in the far component refers to this
        // entry until TearDownJoint removes it.
        delete entry;
        return JOINT_RESULT_OK;
    }

    // The type comes from the entry, as recorded by CreateJoint, not from the physics layer. It is
    // still refused for an entry that is not connected, and out_type is then left alone.
    JointResult GetJointType(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                             qvPhysics::JointType* out_type)
    {
        JointEntry* entry = 0;
        JointResult result = FindConnectedJoint(world, component, id, &entry);
        if (result == JOINT_RESULT_OK)
            *out_type = entry->m_Type;
        return result;
    }

    JointResult GetJointProperties(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                   qvPhysics::JointType* out_type, qvPhysics::ConnectJointParams* out_params)
    {
        JointEntry* entry = 0;
        JointResult result = FindConnectedJoint(world, component, id, &entry);
        if (result != JOINT_RESULT_OK)
            return result;
        *out_type = entry->m_Type;
        // The recorded type is passed along with the joint handle, so the layer is told which set
        // of parameters to fill. On failure here out_type has already been written, so a caller
        // should go by the result and not by the outputs.
        if (!qvPhysics::GetJointParams2D(world->m_World2D, entry->m_Joint, entry->m_Type, *out_params))
            return JOINT_RESULT_UNKNOWN_ERROR;
        return JOINT_RESULT_OK;
    }

    // Parameters of a live joint can be changed, but not its type: the type given to the layer is
    // the one stored when the joint was made.
    JointResult SetJointProperties(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                   const qvPhysics::ConnectJointParams& params)
    {
        JointEntry* entry = 0;
        JointResult result = FindConnectedJoint(world, component, id, &entry);
        if (result != JOINT_RESULT_OK)
            return result;
        if (!qvPhysics::SetJointParams2D(world->m_World2D, entry->m_Joint, entry->m_Type, params))
            return JOINT_RESULT_UNKNOWN_ERROR;
        return JOINT_RESULT_OK;
    }

    // The physics layer wants the inverse of the time step to turn what the joint applied during
    // the last step into a force. With a step of 0.02 s the factor is 1 / 0.02 = 50.
    JointResult GetJointReactionForce(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                      qvVMath::Vector3* out_force)
    {
        JointEntry* entry = 0;
        JointResult result = FindConnectedJoint(world, component, id, &entry);
        if (result != JOINT_RESULT_OK)
            return result;
        // Nothing has acted on a joint before the world's first step; the inverse of a zero time
        // step would turn that into infinities.
        if (world->m_LastDT <= 0.0f)
        {
            *out_force = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
            // Reported as OK with a zero force, so a script can ask for the force in the same
            // frame it makes the joint. The branch is also taken when the last step itself had a
            // time step of zero.
            return JOINT_RESULT_OK;
        }
        if (!qvPhysics::GetJointReactionForce2D(world->m_World2D, entry->m_Joint, *out_force, 1.0f / world->m_LastDT))
            return JOINT_RESULT_UNKNOWN_ERROR;
        return JOINT_RESULT_OK;
    }

    // The same scheme as GetJointReactionForce, with a single number as the result.
    JointResult GetJointReactionTorque(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                       float* out_torque)
    {
        JointEntry* entry = 0;
        JointResult result = FindConnectedJoint(world, component, id, &entry);
        if (result != JOINT_RESULT_OK)
            return result;
        // Guards the division below; see GetJointReactionForce for why zero is the right answer.
        if (world->m_LastDT <= 0.0f)
        {
            *out_torque = 0.0f;
            return JOINT_RESULT_OK;
        }
        if (!qvPhysics::GetJointReactionTorque2D(world->m_World2D, entry->m_Joint, *out_torque, 1.0f / world->m_LastDT))
            return JOINT_RESULT_UNKNOWN_ERROR;
        return JOINT_RESULT_OK;
    }

    // Groups, gravity, flips, ray casts ------------------------------------------------------------

    bool SetCollisionGroup(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash)
    {
        // Looked up without allocating: an object can move only to a group that some object, mask
        // or tile hull of this world has already brought into the table. Otherwise the call
        // returns false and the object keeps its group.
        uint16_t bit = GetGroupBit(world, group_hash, false);
        if (bit == 0)
            return false;
        if (world->m_3D)
            qvPhysics::SetGroup3D(world->m_World3D, component->m_Object3D, bit);
        else
            qvPhysics::SetGroup2D(world->m_World2D, component->m_Object2D, bit);
        return true;
    }

    // Translates the bit held by the physics object back to a name hash, so it reflects changes
    // made by SetCollisionGroup and not just the group in the resource. An object without a group
    // bit gives 0.
    qvHashId GetCollisionGroup(CollisionWorld* world, CollisionComponent* component)
    {
        uint16_t bits = 0;
        if (world->m_3D)
            bits = qvPhysics::GetGroup3D(component->m_Object3D);
        else
            bits = qvPhysics::GetGroup2D(component->m_Object2D);
        return GetGroupHash(world, bits);
    }

    // Changes a single group of the mask on the physics object and leaves the other groups alone.
    // An unknown group gives false, with nothing changed.
    bool SetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash, bool value)
    {
        uint16_t bit = GetGroupBit(world, group_hash, false);
        if (bit == 0)
            return false;
        if (world->m_3D)
            qvPhysics::SetMaskBit3D(world->m_World3D, component->m_Object3D, bit, value);
        else
            qvPhysics::SetMaskBit2D(world->m_World2D, component->m_Object2D, bit, value);
        return true;
    }

    // False as the return value means the group is unknown in this world, and out_value is not
    // written. Whether the object collides with the group is in out_value and has to be read
    // separately.
    bool GetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash,
                             bool* out_value)
    {
        uint16_t bit = GetGroupBit(world, group_hash, false);
        if (bit == 0)
            return false;
        if (world->m_3D)
            *out_value = qvPhysics::GetMaskBit3D(component->m_Object3D, bit);
        else
            *out_value = qvPhysics::GetMaskBit2D(component->m_Object2D, bit);
        return true;
    }

    // Gravity belongs to the whole physics world, so this affects the bodies of one collection and
    // not of others, which have worlds of their own.
    void SetWorldGravity(CollisionWorld* world, const qvVMath::Vector3& gravity)
    {
        if (world->m_3D)
            qvPhysics::SetGravity3D(world->m_World3D, gravity);
        else
            qvPhysics::SetGravity2D(world->m_World2D, gravity);
    }

    qvVMath::Vector3 GetWorldGravity(CollisionWorld* world)
    {
        if (world->m_3D)
            return qvPhysics::GetGravity3D(world->m_World3D);
        return qvPhysics::GetGravity2D(world->m_World2D);
    }

    void WakeupCollisionObject(CollisionWorld* world, CollisionComponent* component)
    {
        if (world->m_3D)
            qvPhysics::Wakeup3D(component->m_Object3D);
        else
            qvPhysics::Wakeup2D(component->m_Object2D);
    }

    // The layer's flip call takes no target state: it mirrors the shapes as they are now. The
    // component therefore remembers the state, and asking for the same flip twice calls the layer
    // once. The 2D handle is used without a test, so the component must belong to a 2D world.
    void SetCollisionFlipH(CollisionComponent* component, bool flip)
    {
        if (component->m_FlippedX != (uint8_t)flip)
            qvPhysics::FlipH2D(component->m_Object2D);
        component->m_FlippedX = flip;
    }

    // Works as SetCollisionFlipH does, with a state of its own, so the two axes can be flipped
    // independently.
    void SetCollisionFlipV(CollisionComponent* component, bool flip)
    {
        if (component->m_FlippedY != (uint8_t)flip)
            qvPhysics::FlipV2D(component->m_Object2D);
        component->m_FlippedY = flip;
    }

    // Cast directly against the world, with the responses written into the caller's array before
    // returning. This path is separate from the RayCastCallback that is registered for the world
    // step.
    void CollisionRayCast(CollisionWorld* world, const qvPhysics::RayCastRequest& request,
                          qvArray<qvPhysics::RayCastResponse>& responses)
    {
        if (world->m_3D)
            qvPhysics::RayCast3D(world->m_World3D, request, responses);
        else
            qvPhysics::RayCast2D(world->m_World2D, request, responses);
    }

    // Joints, flips and grid shapes exist only in 2D worlds, so this is the test to make before
    // using them.
    bool IsCollision2D(const CollisionWorld* world)
    {
        return !world->m_3D;
    }

    // The physics object ----------------------------------------------------------------------------

    static void FillCollisionObjectData(CollisionWorld* world, CollisionComponent* component, bool enabled,
                                        qvPhysics::CollisionObjectData* data)
    {
        // Gathers what the physics layer needs to make a body from the resource. It is not a pure
        // read: the group and mask may take new slots in the world's group table, and the
        // component's mask is rewritten at the end.
        const CollisionObjectResource* resource = component->m_Resource;
        const qvPhysicsQDF::CollisionObjectDesc* desc = resource->m_Desc;
        // This is the pointer the transform callbacks get back as user_data, so the component must
        // stay at the same address for as long as its physics object lives. That is why components
        // are allocated one by one and the world keeps pointers to them.
        data->m_UserData = component;
        data->m_Type = (qvPhysics::CollisionObjectType)desc->m_Type;
        data->m_Mass = desc->m_Mass;
        data->m_Friction = desc->m_Friction;
        data->m_Restitution = desc->m_Restitution;
        // The group first: in a fresh world the first object's group owns bit 0.
        data->m_Group = GetGroupBit(world, resource->m_Group, true);
        // The list ends at its first zero hash or at its full length. In a fresh world an object
        // of group A with the mask B, A gets group bit 1; B then takes bit 2 and A is found again
        // as 1, so the mask is 2 | 1 = 3.
        uint16_t mask = 0;
        for (uint32_t i = 0; i < COLLISION_OBJECT_MAX_MASK_GROUPS && resource->m_Mask[i] != 0; ++i)
            mask |= GetGroupBit(world, resource->m_Mask[i], true);
        data->m_Mask = mask;
        data->m_LinearDamping = desc->m_LinearDamping;
        data->m_AngularDamping = desc->m_AngularDamping;
        data->m_LockedRotation = desc->m_LockedRotation;
        data->m_Bullet = desc->m_Bullet;
        // Create passes false, because the object must not take part in the simulation before
        // AddToUpdate; the reload paths pass true.
        data->m_Enabled = enabled;
        // Kept on the component because tile cells are filtered one by one later, in
        // ApplyTileMapHulls and in SetGridShapeHullCell, where this record is no longer at hand.
        component->m_Mask = mask;
    }

    // Clears the handle after deletion, so a second call does nothing. It does not look at joints:
    // in a 2D world DisconnectJoints has to run first, since the layer frees a body's joints along
    // with the body and the entries would keep pointing at them.
    static void DeletePhysicsObject(CollisionWorld* world, CollisionComponent* component)
    {
        if (world->m_3D)
        {
            if (component->m_Object3D)
                qvPhysics::DeleteCollisionObject3D(world->m_World3D, component->m_Object3D);
            component->m_Object3D = 0;
        }
        else
        {
            if (component->m_Object2D)
                qvPhysics::DeleteCollisionObject2D(world->m_World2D, component->m_Object2D);
            component->m_Object2D = 0;
        }
    }

    // Tile-map hulls ------------------------------------------------------------------------------

    // The cells of every layer of the tile map as grid hulls of the object's grid shapes (layer L is
    // shape L), each cell filtered by its hull's collision group and the component's mask, and
    // each grid shape shown or hidden as its layer.
    static void ApplyTileMapHulls(CollisionWorld* world, CollisionComponent* component)
    {
        // Needs m_Object2D and m_Mask to be set already, so CreateCollisionObject calls it last.
        const TileGridResource* tile_grid = component->m_Resource->m_TileGridResource;
        const TextureSetResource* texture_set = tile_grid->m_TextureSet;
        const qvTileQDF::TileGrid* message = tile_grid->m_TileGrid;
        qvPhysics::HCollisionObject2D object = component->m_Object2D;
        // Hulls are indexed by tile: tile number n uses convex hull n of the texture set and entry
        // n of its collision groups.
        uint32_t hull_count = texture_set->m_TextureSet->m_ConvexHulls.m_Count;
        // The smaller of the two counts is used, so that neither the object's grid shapes nor the
        // message's layers are indexed past their end.
        uint32_t layer_count = tile_grid->m_GridShapes.Size();
        if (layer_count > message->m_Layers.m_Count)
            layer_count = message->m_Layers.m_Count;
        for (uint32_t layer_index = 0; layer_index < layer_count; ++layer_index)
        {
            const qvTileQDF::TileLayer& layer = message->m_Layers.m_Data[layer_index];
            for (uint32_t i = 0; i < layer.m_Cell.m_Count; ++i)
            {
                const qvTileQDF::TileCell& cell = layer.m_Cell.m_Data[i];
                // A tile without a hull, or with a hull of no points, is not solid. Its cell stays
                // empty, as the clearing of the hulls before this call left it.
                if (cell.m_Tile >= hull_count || texture_set->m_TextureSet->m_ConvexHulls.m_Data[cell.m_Tile].m_Count == 0)
                    continue;
                // Cell coordinates can be negative, while the physics grid counts from zero at the
                // map's lowest cell. With a lowest cell of x = -4, y = -2, the cell at x = -1, y =
                // 0 becomes column 3, row 2; in a map of 10 columns its index below is 2 * 10 + 3
                // = 23.
                uint32_t row = (uint32_t)(cell.m_Y - tile_grid->m_MinCellY);
                uint32_t column = (uint32_t)(cell.m_X - tile_grid->m_MinCellX);
                qvPhysics::SetGridShapeHull(object, layer_index, row, column, cell.m_Tile, 0);
                // Tile groups are allocated here, after the object's own group and mask, so they
                // come later in the table when they are new.
                uint16_t group = GetGroupBit(world, texture_set->m_HullCollisionGroups[cell.m_Tile], true);
                qvPhysics::SetCollisionObjectFilter(object, layer_index, row * tile_grid->m_ColumnCount + column, group,
                                                    component->m_Mask);
            }
            // Done for each layer even if it has no solid cells, so that the visibility of the
            // layer and of its grid shape agree from the start.
            qvPhysics::SetGridShapeEnable(object, layer_index, layer.m_IsVisible != 0);
        }
    }

    // Makes the component's physics object, or a new one in place of the old. A failure keeps the
    // old object.
    static bool CreateCollisionObject(const PhysicsContext* context, CollisionWorld* world,
                                      CollisionComponent* component, bool enabled)
    {
        (void)context;
        // A collection can be without a physics world, as CompCollisionObjectNewWorld allows;
        // there is nothing to make the object in.
        if (world == 0)
            return false;
        qvPhysics::CollisionObjectData data;
        FillCollisionObjectData(world, component, enabled, &data);
        CollisionObjectResource* resource = component->m_Resource;
        if (world->m_3D)
        {
            if (resource->m_TileGrid)
            {
                qvLogError("Collision objects in 3D can not have a tile grid as shape.");
                return false;
            }
            // The new object is made before the old one is deleted. If the layer refuses, the
            // component still holds a working object, and false tells the caller that nothing was
            // replaced.
            qvPhysics::HCollisionObject3D object =
                qvPhysics::NewCollisionObject3D(world->m_World3D, data, resource->m_Shapes3D,
                                                resource->m_ShapeTranslation, resource->m_ShapeRotation,
                                                resource->m_ShapeCount);
            if (object == 0)
                return false;
            // No joints need to be taken down first, since a 3D world has none.
            if (component->m_Object3D)
                DeletePhysicsObject(world, component);
            component->m_Object3D = object;
            return true;
        }
        if (resource->m_TileGrid)
        {
            // The grid shapes are the tile map's own and a reload of the map replaces them: take
            // the current ones rather than the ones the record was built with.
            const TileGridResource* tile_grid = resource->m_TileGridResource;
            // The shape arrays of the record were sized for the old number of grid shapes, with
            // any embedded shapes behind them. A map that gained or lost a layer no longer fits
            // that layout, so the old object is kept instead.
            if (tile_grid->m_GridShapes.Size() != resource->m_TileGridShapeCount)
            {
                qvLogError("The tile map of the collision object has %u grid shapes now instead of %u; the collision "
                           "object must be reloaded too.",
                           tile_grid->m_GridShapes.Size(), resource->m_TileGridShapeCount);
                return false;
            }
            // Only the leading entries are refreshed; shapes after m_TileGridShapeCount belong to
            // the collision object itself and do not change with the map.
            for (uint32_t i = 0; i < resource->m_TileGridShapeCount; ++i)
                resource->m_Shapes2D[i] = tile_grid->m_GridShapes[i];
        }
        qvPhysics::HCollisionObject2D object =
            qvPhysics::NewCollisionObject2D(world->m_World2D, data, resource->m_Shapes2D, resource->m_ShapeTranslation,
                                            resource->m_ShapeRotation, resource->m_ShapeCount);
        if (object == 0)
            return false;
        if (component->m_Object2D)
        {
            // The joints are tied to the old body and are not carried over to the new one. Their
            // entries stay in the lists with their ids, so scripts see them as not connected and
            // have to destroy and create them again.
            DisconnectJoints(world, component);
            DeletePhysicsObject(world, component);
        }
        // Stored before the tile map is applied, because ApplyTileMapHulls takes the object from
        // the component.
        component->m_Object2D = object;
        if (resource->m_TileGrid)
        {
            // The grid starts out without hulls, so cells that the map does not mention, or whose
            // tile has no hull, stay empty.
            qvPhysics::ClearGridShapeHulls(object);
            ApplyTileMapHulls(world, component);
        }
        return true;
    }

    // Component type callbacks ---------------------------------------------------------------------

    static qvGameObject::Result CompCollisionObjectNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        *params->m_World = 0;
        // No physics context (one that failed at start-up, or a program without physics): no
        // world, and the collection's collision objects are refused when they are made.
        if (params->m_MaxComponentInstances == 0 || context->m_Context2D == 0)
            return qvGameObject::RESULT_OK;
        // The callbacks belong to the world and not to each body, so they tell the bodies apart by
        // the user data alone.
        qvPhysics::NewWorldParams world_params;
        world_params.m_GetWorldTransformCallback = GetWorldTransformCallback;
        world_params.m_SetWorldTransformCallback = SetWorldTransformCallback;
        void* physics_world = 0;
        if (context->m_3D)
            physics_world = qvPhysics::NewWorld3D(context->m_Context3D, world_params);
        else
            physics_world = qvPhysics::NewWorld2D(context->m_Context2D, world_params);
        // Nothing has been allocated on this side yet, so there is nothing to free;
        // params->m_World already holds null.
        if (physics_world == 0)
            return qvGameObject::RESULT_UNKNOWN_ERROR;

        CollisionWorld* world = new CollisionWorld();
        // A zero hash means a free slot, so the whole table has to be zero before GetGroupBit
        // searches it for the first time.
        memset(world->m_Groups, 0, sizeof(world->m_Groups));
        if (context->m_3D)
            world->m_World3D = (qvPhysics::HWorld3D)physics_world;
        else
            world->m_World2D = (qvPhysics::HWorld2D)physics_world;
        // Zero means that no step has been taken yet; the joint reaction queries test for it
        // before they divide.
        world->m_LastDT = 0.0f;
        world->m_ComponentIndex = params->m_ComponentIndex;
        world->m_3D = context->m_3D;
        // A known maximum is reserved in full, so the list does not need to grow. When the
        // instances are not counted, the list starts at 32 and AddToUpdate extends it.
        uint32_t capacity = params->m_MaxComponentInstances == qvGameObject::MAX_COMPONENT_INSTANCES_NOT_COUNTED
                                ? COMPONENT_CAPACITY_STEP
                                : params->m_MaxComponentInstances;
        world->m_Components.SetCapacity(capacity);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // Frees the physics world and the list of component pointers, not the components. Those must
    // have been destroyed before, because their Destroy still uses the world.
    static qvGameObject::Result CompCollisionObjectDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (world == 0)
            return qvGameObject::RESULT_OK;
        if (world->m_3D)
            qvPhysics::DeleteWorld3D(context->m_Context3D, world->m_World3D);
        else
            qvPhysics::DeleteWorld2D(context->m_Context2D, world->m_World2D);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollisionObjectCreate(const qvGameObject::ComponentCreateParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource;
        const qvPhysicsQDF::CollisionObjectDesc* desc = resource->m_Desc;
        bool dynamic = desc->m_Type == qvPhysicsQDF::COLLISION_OBJECT_TYPE_DYNAMIC;
        // Mass and type must agree: a dynamic object needs a mass, and the other types must have
        // none. So dynamic with mass 0 is refused, static with mass 1 is refused, and static with
        // mass 0 passes.
        if ((desc->m_Mass == 0.0f && dynamic) || (desc->m_Mass > 0.0f && !dynamic))
        {
            qvLogError("Invalid mass %f for shape type %d", desc->m_Mass, (int)desc->m_Type);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Tested here to report the reason; CreateCollisionObject would return false for it as
        // well, but without a message. Since no component exists without a world, the later
        // per-component callbacks can use theirs.
        if (params->m_World == 0)
        {
            qvLogError("The collision object can not be made: the collection has no physics world.");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        CollisionComponent* component = new CollisionComponent();
        // All handles, joint lists and flags start at zero. CreateCollisionObject depends on this:
        // a null object handle tells it that there is no old object to delete.
        memset((void*)component, 0, sizeof(*component));
        component->m_Resource = resource;
        component->m_Instance = params->m_Instance;
        component->m_ComponentIndex = params->m_ComponentIndex;
        // A copy of the mode, for the code that gets a component but no world: the transform
        // callback, the property callbacks and IsEnabled.
        component->m_3D = context->m_3D;
        // The wish starts as enabled, so an object that gets no message before AddToUpdate is
        // switched on there. A "disable" that arrives earlier clears it.
        component->m_StartAsEnabled = 1;
        if (!CreateCollisionObject(context, (CollisionWorld*)params->m_World, component, false))
        {
            // The user data has not been set yet, so no one else holds the component.
            delete component;
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)component;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollisionObjectDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;

        // Must come before the physics object is deleted, and also before the entries are freed:
        // the end points in other components refer to those entries.
        DisconnectJoints(world, component);
        // What is left are entries without a joint, both those just disconnected and those that
        // lost their far end earlier. Nothing points at them any more, so they can simply be
        // freed.
        JointEntry* entry = component->m_Joints;
        while (entry)
        {
            JointEntry* next = entry->m_Next;
            delete entry;
            entry = next;
        }
        component->m_Joints = 0;

        DeletePhysicsObject(world, component);
        // A component that did not reach AddToUpdate is not in the list, and the loop then ends
        // without a match.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == component)
            {
                // The last component moves into the gap, so the order of the list is not kept and
                // must not be relied on.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        delete component;
        *params->m_UserData = 0;
        return qvGameObject::RESULT_OK;
    }

    // Changes the flags only; the physics object is left as it is. With the mark cleared,
    // AddToUpdate passes its assert and decides whether the object is enabled.
    static qvGameObject::Result CompCollisionObjectFinal(const qvGameObject::ComponentFinalParams* params)
    {
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        component->m_AddedToUpdate = 0;
        component->m_StartAsEnabled = 1;
        return qvGameObject::RESULT_OK;
    }

    static void SetEnabled(CollisionWorld* world, CollisionComponent* component, bool enabled)
    {
        if (world->m_3D)
            qvPhysics::SetEnabled3D(world->m_World3D, component->m_Object3D, enabled);
        else
            qvPhysics::SetEnabled2D(world->m_World2D, component->m_Object2D, enabled);
    }

    // Asks the physics layer instead of reading the component's flags: m_StartAsEnabled is only
    // the wish recorded before AddToUpdate and does not follow later enable and disable messages.
    static bool IsEnabled(const CollisionComponent* component)
    {
        if (component->m_3D)
            return qvPhysics::IsEnabled3D(component->m_Object3D);
        return qvPhysics::IsEnabled2D(component->m_Object2D);
    }

    static qvGameObject::Result CompCollisionObjectAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (world == 0)
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        QV_ASSERT(!component->m_AddedToUpdate);
        // The moment at which a recorded wish takes effect. With the mark set after it, OnMessage
        // passes "enable" and "disable" straight on to the physics layer.
        SetEnabled(world, component, component->m_StartAsEnabled);
        component->m_AddedToUpdate = 1;
        // The array does not grow by itself on Push. A list that started at 32 is extended to 64
        // when the 33rd component arrives.
        if (world->m_Components.Full())
            world->m_Components.OffsetCapacity(COMPONENT_CAPACITY_STEP);
        world->m_Components.Push(component);
        return qvGameObject::RESULT_OK;
    }

    // Overflow warnings are shared by every world: one line for a run of frames that lose
    // reports, until a frame stays below the limit.
    static bool g_CollisionOverflowWarning = false;
    static bool g_ContactOverflowWarning = false;

    // Warns once per run of overflowing frames. With a limit of 64, a frame that refuses reports
    // logs the line and sets the flag; a frame with exactly 64 and none refused changes nothing; a
    // frame with 63 clears the flag, so the next overflow is logged again. Without the middle
    // case, a count that hovers at the limit would log over and over.
    static void CheckOverflow(const CollisionUserData& reports, uint32_t limit, bool* warned, const char* format,
                              const char* setting)
    {
        if (reports.m_Refused)
        {
            if (!*warned)
            {
                qvLogWarning(format, (int)limit, setting);
                *warned = true;
            }
        }
        else if (reports.m_Count < limit)
        {
            *warned = false;
        }
    }

    static qvGameObject::Result CompCollisionObjectUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                          qvGameObject::ComponentsUpdateResult* result)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (world == 0)
            return qvGameObject::RESULT_OK;
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        // Messages waiting on the physics socket are handled before the step. A failure does not
        // stop the step: it is kept and returned at the end.
        bool ok = DispatchPhysicsMessages(context, params->m_Collection, world);

        // During development a reloaded tile map replaces its grid shapes: every collision object
        // of the world built on it is made again (enabled) before the step, then the map's flag is
        // cleared.
        if (qvLib::IsDebugMode() && !world->m_3D)
        {
            // Set even if making the object failed, so that the map's flag is cleared and the same
            // error is not logged again every frame.
            bool refreshed = false;
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
            {
                CollisionComponent* component = world->m_Components[i];
                CollisionObjectResource* resource = component->m_Resource;
                // Objects with embedded shapes only are left alone, and so are those whose map has
                // not been reloaded.
                if (!resource->m_TileGrid || !resource->m_TileGridResource->m_Reloaded)
                    continue;
                if (!CreateCollisionObject(context, world, component, true))
                    qvLogError("%s", "Could not recreate collision object component, not reloaded.");
                refreshed = true;
            }
            if (refreshed)
            {
                // The flags are cleared in a second pass because several components can share one
                // tile map. If the first component cleared the flag, the others would be skipped
                // and would keep the replaced grid shapes.
                for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                {
                    CollisionObjectResource* resource = world->m_Components[i]->m_Resource;
                    if (resource->m_TileGrid)
                        resource->m_TileGridResource->m_Reloaded = 0;
                }
            }
        }

        float dt = params->m_UpdateContext->m_DT;
        // Collisions and contact points have a record each, since they are counted against
        // different limits. The records live on the stack and are used only while the step runs;
        // their counts start at zero for each world and frame.
        CollisionUserData collisions = {world, context, 0, false};
        CollisionUserData contacts = {world, context, 0, false};
        RayCastUserData ray_casts = {world, params->m_Collection};
        qvPhysics::StepWorldContext step;
        step.m_DT = dt;
        step.m_CollisionCallback = CollisionCallback;
        step.m_CollisionUserData = &collisions;
        step.m_ContactPointCallback = ContactPointCallback;
        step.m_ContactPointUserData = &contacts;
        step.m_RayCastCallback = RayCastCallback;
        step.m_RayCastUserData = &ray_casts;
        step.m_TriggerEnteredCallback = TriggerEnteredCallback;
        // Trigger reports carry the world alone: they have no count and no limit checked below.
        step.m_TriggerEnteredUserData = world;
        step.m_TriggerExitedCallback = TriggerExitedCallback;
        step.m_TriggerExitedUserData = world;
        // Recorded for the joint reaction queries, which need the time step that the world's
        // latest step was taken with.
        world->m_LastDT = dt;
        g_TransformsUpdated = 0;
        if (world->m_3D)
            qvPhysics::StepWorld3D(world->m_World3D, step);
        else
            qvPhysics::StepWorld2D(world->m_World2D, step);
        // Tells the game object system whether the step moved anything, so that it knows if
        // transforms have changed since it last worked them out.
        result->m_TransformsUpdated = g_TransformsUpdated > 0;

        CheckOverflow(collisions, context->m_MaxCollisionCount, &g_CollisionOverflowWarning,
                      "Maximum number of collisions (%d) reached, messages have been lost. Tweak \"%s\" in the "
                      "config file.",
                      "physics.max_collisions");
        CheckOverflow(contacts, context->m_MaxContactPointCount, &g_ContactOverflowWarning,
                      "Maximum number of contacts (%d) reached, messages have been lost. Tweak \"%s\" in the "
                      "config file.",
                      "physics.max_contacts");

        // Set on every update, so a change of the debug flag in the context reaches each world
        // without the worlds being told of it.
        if (world->m_3D)
            qvPhysics::SetDrawDebug3D(world->m_World3D, context->m_Debug);
        else
            qvPhysics::SetDrawDebug2D(world->m_World2D, context->m_Debug);
        return ok ? qvGameObject::RESULT_OK : qvGameObject::RESULT_UNKNOWN_ERROR;
    }

    // A second dispatch after the components' updates, so that messages posted since the one at
    // the start of Update need not wait for the next frame.
    static qvGameObject::Result CompCollisionObjectPostUpdate(const qvGameObject::ComponentsPostUpdateParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (world == 0)
            return qvGameObject::RESULT_OK;
        bool ok = DispatchPhysicsMessages((const PhysicsContext*)params->m_Context, params->m_Collection, world);
        return ok ? qvGameObject::RESULT_OK : qvGameObject::RESULT_UNKNOWN_ERROR;
    }

    // Messages ---------------------------------------------------------------------------------

    static qvVMath::Vector3 ToVector3(const qvVmathQDF::Vector3& v)
    {
        return qvVMath::Vector3(v.m_X, v.m_Y, v.m_Z);
    }

    static qvVMath::Point3 ToPoint3(const qvVmathQDF::Point3& p)
    {
        return qvVMath::Point3(p.m_X, p.m_Y, p.m_Z);
    }

    // Answers a request_velocity. Velocities are read at the moment the request is handled, so
    // they are those of the latest step plus any change made since.
    static qvGameObject::Result SendVelocityResponse(CollisionWorld* world, const PhysicsContext* context,
                                                     CollisionComponent* component, const qvMessage::Message* request)
    {
        qvPhysicsQDF::VelocityResponse response;
        // The record is posted as raw bytes with its full size, so padding and fields that are not
        // filled in are zeroed first.
        memset(&response, 0, sizeof(response));
        qvVMath::Vector3 linear(0.0f, 0.0f, 0.0f);
        qvVMath::Vector3 angular(0.0f, 0.0f, 0.0f);
        if (world->m_3D)
        {
            linear = qvPhysics::GetLinearVelocity3D(context->m_Context3D, component->m_Object3D);
            angular = qvPhysics::GetAngularVelocity3D(context->m_Context3D, component->m_Object3D);
        }
        else
        {
            linear = qvPhysics::GetLinearVelocity2D(context->m_Context2D, component->m_Object2D);
            angular = qvPhysics::GetAngularVelocity2D(context->m_Context2D, component->m_Object2D);
        }
        response.m_LinearVelocity.m_X = linear.x;
        response.m_LinearVelocity.m_Y = linear.y;
        response.m_LinearVelocity.m_Z = linear.z;
        response.m_AngularVelocity.m_X = angular.x;
        response.m_AngularVelocity.m_Y = angular.y;
        response.m_AngularVelocity.m_Z = angular.z;
        const qvQDF::Descriptor* descriptor = qvPhysicsQDF::VelocityResponse::m_QDFDescriptor;
        // The two addresses change places: the component that received the request is the sender
        // of the reply, and the reply goes to whoever asked.
        qvMessage::Result result = qvMessage::Post(&request->m_Receiver, &request->m_Sender, descriptor->m_NameHash, 0,
                                                   (uintptr_t)descriptor, &response, sizeof(response), 0);
        if (result != qvMessage::RESULT_OK)
        {
            qvLogError("Could not send %s to component, result: %d.", "velocity_response", (int)result);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return qvGameObject::RESULT_OK;
    }

    // Whether the message carries a whole record of the descriptor's type: one posted by id
    // alone, or with another payload, is not read.
    static bool HasRecord(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor)
    {
        // Both tests are needed: the descriptor says which type the bytes are, and the size that
        // all of its fields are there. The callers cast the data to the record right after this.
        if (message->m_Descriptor == (uintptr_t)descriptor && message->m_DataSize >= descriptor->m_Size)
            return true;
        LogMessageError(message, "The collision object could not read the message: it carries no %s record.",
                        descriptor->m_Name);
        return false;
    }

    // Grid operations need a grid shape at the index: the tile map's shapes are the object's
    // first, one per layer; an index past them names an embedded shape or nothing.
    static bool IsGridShape(const CollisionComponent* component, uint32_t shape, const char* message_name)
    {
        // With a tile map of 3 layers the valid indices are 0 to 2. Without a tile map the count
        // is the bound all the same, so an index that passes is one of the map's grid shapes.
        if (shape < component->m_Resource->m_TileGridShapeCount)
            return true;
        qvLogError("The grid shape %u of '%s' is out of bounds: the collision object has %u grid shapes.", shape,
                   message_name, component->m_Resource->m_TileGridShapeCount);
        return false;
    }

    static qvGameObject::Result SetGridShapeHullCell(CollisionWorld* world, CollisionComponent* component,
                                                     const qvPhysicsQDF::SetGridShapeHull* cell)
    {
        if (!IsGridShape(component, cell->m_Shape, "set_grid_shape_hull"))
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        const TileGridResource* tile_grid = component->m_Resource->m_TileGridResource;
        // Row and column count from zero at the map's lowest cell, like those worked out in
        // ApplyTileMapHulls, and not in the map's own cell coordinates, which can be negative.
        if (cell->m_Row >= tile_grid->m_RowCount || cell->m_Column >= tile_grid->m_ColumnCount)
        {
            qvLogError("SetGridShapeHull: <row,column> out of bounds");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        const TextureSetResource* texture_set = tile_grid->m_TextureSet;
        uint32_t hull_count = texture_set->m_TextureSet->m_ConvexHulls.m_Count;
        // 0xffffffff is let through as a value of its own; any other number must be a hull of the
        // texture set, because it also indexes m_HullCollisionGroups below.
        if (cell->m_Hull != 0xffffffff && cell->m_Hull >= hull_count)
        {
            qvLogError("SetGridShapHull: specified hull index is out of bounds.");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Packs the three switches into one number: horizontal flip in bit 0, vertical flip in bit
        // 1, rotation in bit 2. A cell flipped horizontally and rotated gives 1 | 0 | 4 = 5. Each
        // field is cut down to its lowest bit, so a stray value can not spill into its neighbours.
        uint32_t flags = (cell->m_FlipHorizontal & 1) | (cell->m_FlipVertical & 1) << 1 | (cell->m_Rotate90 & 1) << 2;
        qvPhysics::SetGridShapeHull(component->m_Object2D, cell->m_Shape, cell->m_Row, cell->m_Column, cell->m_Hull,
                                    flags);
        // The filter has to follow the hull. A cell given 0xffffffff keeps group 0 and mask 0, so
        // that it belongs to no group and matches none; a cell with a hull takes the group of that
        // hull.
        uint16_t group = 0;
        uint16_t mask = 0;
        if (cell->m_Hull != 0xffffffff)
        {
            group = GetGroupBit(world, texture_set->m_HullCollisionGroups[cell->m_Hull], true);
            mask = component->m_Mask;
        }
        // The whole cell index: a 16-bit one would name the wrong cell in a map past 65,535 cells.
        qvPhysics::SetCollisionObjectFilter(component->m_Object2D, cell->m_Shape,
                                            cell->m_Row * tile_grid->m_ColumnCount + cell->m_Column, group, mask);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompCollisionObjectOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        const qvMessage::Message* message = params->m_Message;
        const uint64_t id = message->m_Id;
        const void* data = message->m_Data;

        // These two are recognised by id alone and need no record, since they have nothing to read
        // from the data.
        if (id == qvGameObjectQDF::Enable::m_QDFDescriptor->m_NameHash ||
            id == qvGameObjectQDF::Disable::m_QDFDescriptor->m_NameHash)
        {
            bool enable = id == qvGameObjectQDF::Enable::m_QDFDescriptor->m_NameHash;
            if (component->m_AddedToUpdate)
                SetEnabled(world, component, enable);
            else
                component->m_StartAsEnabled = enable;
        }
        else if (id == qvPhysicsQDF::ApplyForce::m_QDFDescriptor->m_NameHash)
        {
            // Checked before the cast. A message with the right id but no payload, as a script can
            // post, returns an error and leaves the body alone.
            if (!HasRecord(message, qvPhysicsQDF::ApplyForce::m_QDFDescriptor))
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            const qvPhysicsQDF::ApplyForce* force = (const qvPhysicsQDF::ApplyForce*)data;
            if (world->m_3D)
                qvPhysics::ApplyForce3D(context->m_Context3D, component->m_Object3D, ToVector3(force->m_Force),
                                        ToPoint3(force->m_Position));
            else
                qvPhysics::ApplyForce2D(context->m_Context2D, component->m_Object2D, ToVector3(force->m_Force),
                                        ToPoint3(force->m_Position));
        }
        else if (id == qvPhysicsQDF::RequestVelocity::m_QDFDescriptor->m_NameHash)
        {
            // Reads nothing from the request except its addresses, so no record is asked for.
            return SendVelocityResponse(world, context, component, message);
        }
        else if (id == qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor->m_NameHash)
        {
            if (world->m_3D)
            {
                qvLogError("Grid shape hulls can only be set for 2D physics.");
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
            // The index check in SetGridShapeHullCell would refuse this too, but the test here
            // gives a clearer message and comes before m_TileGridResource is used.
            if (!component->m_Resource->m_TileGrid)
            {
                qvLogError("Hulls can only be set for collision objects with tile grids as shape.");
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
            if (!HasRecord(message, qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor))
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            return SetGridShapeHullCell(world, component, (const qvPhysicsQDF::SetGridShapeHull*)data);
        }
        else if (id == qvPhysicsQDF::EnableGridShapeLayer::m_QDFDescriptor->m_NameHash)
        {
            if (!component->m_Resource->m_TileGrid || world->m_3D)
            {
                qvLogError("Layer visibility can only be set on tile grids");
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
            if (!HasRecord(message, qvPhysicsQDF::EnableGridShapeLayer::m_QDFDescriptor))
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            const qvPhysicsQDF::EnableGridShapeLayer* layer = (const qvPhysicsQDF::EnableGridShapeLayer*)data;
            if (!IsGridShape(component, layer->m_Shape, "enable_grid_shape_layer"))
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            // Switches the whole layer on or off in the physics object; the hulls and filters of
            // its cells are not touched by this function.
            qvPhysics::SetGridShapeEnable(component->m_Object2D, layer->m_Shape, layer->m_Enable != 0);
        }
        // Messages with other ids end up here as well and are ignored without an error.
        return qvGameObject::RESULT_OK;
    }

    static void CompCollisionObjectOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        // Has to be set before the object is made again, because CreateCollisionObject takes the
        // description and shapes from the component's resource.
        component->m_Resource = (CollisionObjectResource*)params->m_Resource;
        component->m_AddedToUpdate = 0;
        component->m_StartAsEnabled = 1;
        if (!CreateCollisionObject((const PhysicsContext*)params->m_Context, world, component, true))
            qvLogError("%s", "Could not recreate collision object component, not reloaded.");
    }

    // Properties ---------------------------------------------------------------------------------

    static qvGameObject::PropertyResult CompCollisionObjectGetProperty(
        const qvGameObject::ComponentGetPropertyParams* params, qvGameObject::PropertyDesc* out_value)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        qvHashId id = params->m_PropertyId;
        // Chosen by the component's own flag, since this callback does not use the world. An
        // unknown id returns NOT_FOUND in both branches, with out_value unwritten.
        if (component->m_3D)
        {
            qvPhysics::HContext3D physics = context->m_Context3D;
            qvPhysics::HCollisionObject3D object = component->m_Object3D;
            if (id == PROP_LINEAR_VELOCITY)
                out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetLinearVelocity3D(physics, object));
            else if (id == PROP_ANGULAR_VELOCITY)
                out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetAngularVelocity3D(physics, object));
            else if (id == PROP_MASS)
                out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetMass3D(object));
            else if (id == PROP_LINEAR_DAMPING)
                out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetLinearDamping3D(object));
            else if (id == PROP_ANGULAR_DAMPING)
                out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetAngularDamping3D(object));
            else if (id == PROP_BULLET)
            {
                qvLogWarning("'bullet' property not supported in 3d physics mode");
                return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
            }
            else
                return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        // All values are read from the live physics object, so they include what the simulation
        // and scripts have changed since the object was made.
        qvPhysics::HContext2D physics = context->m_Context2D;
        qvPhysics::HCollisionObject2D object = component->m_Object2D;
        if (id == PROP_LINEAR_VELOCITY)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetLinearVelocity2D(physics, object));
        else if (id == PROP_ANGULAR_VELOCITY)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetAngularVelocity2D(physics, object));
        else if (id == PROP_MASS)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetMass2D(object));
        else if (id == PROP_LINEAR_DAMPING)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetLinearDamping2D(object));
        else if (id == PROP_ANGULAR_DAMPING)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::GetAngularDamping2D(object));
        else if (id == PROP_BULLET)
            out_value->m_Variant = qvGameObject::PropertyVar(qvPhysics::IsBullet2D(object));
        else
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    static qvGameObject::PropertyResult CompCollisionObjectSetProperty(
        const qvGameObject::ComponentSetPropertyParams* params)
    {
        const PhysicsContext* context = (const PhysicsContext*)params->m_Context;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        qvHashId id = params->m_PropertyId;
        const qvGameObject::PropertyVar& value = params->m_Value;

        // The expected type of each writable property; the type test comes first, in 3D too.
        qvGameObject::PropertyType expected;
        // Properties missing from this chain, mass among them, are rejected here. The branches
        // below therefore see just the five ids listed.
        if (id == PROP_LINEAR_VELOCITY || id == PROP_ANGULAR_VELOCITY)
            expected = qvGameObject::PROPERTY_TYPE_VECTOR3;
        else if (id == PROP_LINEAR_DAMPING || id == PROP_ANGULAR_DAMPING)
            expected = qvGameObject::PROPERTY_TYPE_NUMBER;
        else if (id == PROP_BULLET)
            expected = qvGameObject::PROPERTY_TYPE_BOOLEAN;
        else
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        // Because this comes first, "bullet" in 3D gives TYPE_MISMATCH for a number and NOT_FOUND
        // with a warning for a boolean.
        if (value.m_Type != expected)
            return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;

        // Built for every property but used by the two velocity branches only; the damping and
        // bullet branches read their own field of the value.
        qvVMath::Vector3 vector(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
        if (component->m_3D)
        {
            qvPhysics::HContext3D physics = context->m_Context3D;
            qvPhysics::HCollisionObject3D object = component->m_Object3D;
            if (id == PROP_LINEAR_VELOCITY)
                qvPhysics::SetLinearVelocity3D(physics, object, vector);
            else if (id == PROP_ANGULAR_VELOCITY)
                qvPhysics::SetAngularVelocity3D(physics, object, vector);
            else if (id == PROP_LINEAR_DAMPING)
                qvPhysics::SetLinearDamping3D(object, (float)value.m_Number);
            else if (id == PROP_ANGULAR_DAMPING)
                qvPhysics::SetAngularDamping3D(object, (float)value.m_Number);
            else
            {
                qvLogWarning("'bullet' property not supported in 3d physics mode");
                return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
            }
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        qvPhysics::HContext2D physics = context->m_Context2D;
        qvPhysics::HCollisionObject2D object = component->m_Object2D;
        if (id == PROP_LINEAR_VELOCITY)
            qvPhysics::SetLinearVelocity2D(physics, object, vector);
        else if (id == PROP_ANGULAR_VELOCITY)
            qvPhysics::SetAngularVelocity2D(physics, object, vector);
        else if (id == PROP_LINEAR_DAMPING)
            qvPhysics::SetLinearDamping2D(object, (float)value.m_Number);
        else if (id == PROP_ANGULAR_DAMPING)
            qvPhysics::SetAngularDamping2D(object, (float)value.m_Number);
        else
            qvPhysics::SetBullet2D(object, value.m_Bool);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Scene inspection: one property, "enabled".
    static bool IteratePropertiesNext(qvGameObject::SceneNodePropertyIterator* it)
    {
        // m_Next counts the properties handed out so far. The first call finds 0, fills in
        // "enabled" and raises it to 1; the second call finds 1 and ends the iteration.
        if (it->m_Next != 0)
            return false;
        const CollisionComponent* component = (const CollisionComponent*)it->m_Node->m_Component;
        it->m_Property.m_NameHash = PROP_ENABLED;
        it->m_Property.m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        it->m_Property.m_Value.m_Bool = IsEnabled(component);
        ++it->m_Next;
        return true;
    }

    // Prepares the iterator and returns no property itself; the values are read when
    // m_FnIterateNext is called. The component type must be set, since IteratePropertiesNext casts
    // the node's component to a CollisionComponent without further tests.
    static void CompCollisionObjectIterProperties(qvGameObject::SceneNodePropertyIterator* it,
                                                  qvGameObject::SceneNode* node)
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = IteratePropertiesNext;
    }

    // The callbacks are static, so the game object system reaches them through these pointers. A
    // new callback has no effect until it is entered here.
    void CompCollisionObjectSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollisionObjectNewWorld;
        type->m_DeleteWorldFunction = CompCollisionObjectDeleteWorld;
        type->m_CreateFunction = CompCollisionObjectCreate;
        type->m_DestroyFunction = CompCollisionObjectDestroy;
        type->m_FinalFunction = CompCollisionObjectFinal;
        type->m_AddToUpdateFunction = CompCollisionObjectAddToUpdate;
        type->m_UpdateFunction = CompCollisionObjectUpdate;
        type->m_PostUpdateFunction = CompCollisionObjectPostUpdate;
        type->m_OnMessageFunction = CompCollisionObjectOnMessage;
        type->m_OnReloadFunction = CompCollisionObjectOnReload;
        type->m_GetPropertyFunction = CompCollisionObjectGetProperty;
        type->m_SetPropertyFunction = CompCollisionObjectSetProperty;
        type->m_IterProperties = CompCollisionObjectIterProperties;
    }
}
