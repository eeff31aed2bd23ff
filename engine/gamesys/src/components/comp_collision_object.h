#ifndef GAMESYS_COMP_COLLISION_OBJECT_H
#define GAMESYS_COMP_COLLISION_OBJECT_H

// The collision object component ("collisionobjectc"): one collision world per collection that
// holds collision objects, owning one physics world of the program's kind (2D or 3D, chosen once
// by the physics context), and one physics collision object per component.
//
// What the rest of the game systems use of it: the records, the step callbacks that turn physics
// reports into messages (comp_collision_object_events.cpp), and the group, mask, joint, gravity,
// flip and ray-cast operations of the physics Lua module. Everything runs on the main thread.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <physics/physics.h>
#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>

#include <gamesys/gamesys.h>

namespace qvGameSystem
{
    struct CollisionObjectResource;

    // Each world maps up to this many group names to the bits of its 16-bit group and mask words.
    static const uint32_t COLLISION_GROUP_COUNT = 16;

    struct CollisionComponent;

    struct CollisionWorld
    {
        // Entry i holds the name hash of the group that owns bit 1 << i; claimed in order of first
        // use and kept while the world lives. 0: free.
        qvHashId                     m_Groups[COLLISION_GROUP_COUNT];
        union
        {
            qvPhysics::HWorld2D      m_World2D;
            qvPhysics::HWorld3D      m_World3D;
        };
        // The dt of the most recent Update, 0 before the first; joint reaction force and torque
        // are computed with its inverse.
        float                        m_LastDT;
        // The collision object type's index in the register.
        uint8_t                      m_ComponentIndex;
        uint8_t                      m_3D : 1;
        // Components added to update; capacity from the collection's declared count.
        qvArray<CollisionComponent*> m_Components;
    };

    struct JointEndPoint;

    // A joint a component created (component A's side). m_Joint is null once the joint is gone:
    // its other component was destroyed, or the physics layer made none. Such an entry answers
    // JOINT_RESULT_NOT_CONNECTED until DestroyJoint or its owner's Destroy frees it.
    struct JointEntry
    {
        qvHashId              m_Id;
        qvPhysics::JointType  m_Type;
        qvPhysics::HJoint     m_Joint;
        JointEntry*           m_Next;
        // The record in component B's list while the joint exists, else null.
        JointEndPoint*        m_EndPoint;
    };

    // A joint of another component that ends on this one (component B's side).
    struct JointEndPoint
    {
        JointEndPoint*      m_Next;
        CollisionComponent* m_Owner;
        JointEntry*         m_JointEntry;
    };

    struct CollisionComponent
    {
        CollisionObjectResource* m_Resource;
        qvGameObject::HInstance  m_Instance;
        union
        {
            qvPhysics::HCollisionObject2D m_Object2D;
            qvPhysics::HCollisionObject3D m_Object3D;
        };
        JointEntry*              m_Joints;
        JointEndPoint*           m_JointEndPoints;
        // The mask of the last creation of the physics object (tile-grid cells take it).
        uint16_t                 m_Mask;
        // The component's index in its game object's prototype.
        uint16_t                 m_ComponentIndex;
        uint8_t                  m_3D : 1;
        uint8_t                  m_AddedToUpdate : 1;
        // Applied by AddToUpdate: "enable" and "disable" before then only record it.
        uint8_t                  m_StartAsEnabled : 1;
        uint8_t                  m_FlippedX : 1;
        uint8_t                  m_FlippedY : 1;
    };

    // Group bits ---------------------------------------------------------------------------------

    // The bit of the group name in the world's table, or 0 without a log line for hash 0. With
    // allocate, a name not in the table claims the first free entry; when none is free, and
    // without allocate when all 16 hold other names, WARNING "The collision group '%s' could not
    // be used since the maximum group count has been reached (16)." and 0.
    uint16_t GetGroupBit(CollisionWorld* world, qvHashId group_hash, bool allocate);
    // The name of the lowest set bit; 0 when no bit is set.
    qvHashId GetGroupHash(const CollisionWorld* world, uint16_t group_bits);

    // Step callbacks (comp_collision_object_events.cpp) ----------------------------------------

    // The collision and contact reports of one step of one world: the limit, the reports made and
    // whether one was refused.
    struct CollisionUserData
    {
        CollisionWorld*       m_World;
        const PhysicsContext* m_Context;
        uint32_t              m_Count;
        bool                  m_Refused;
    };

    // The ray-cast answers of one step: the world and the collection it belongs to, in which the
    // requesters are looked up again by identifier.
    struct RayCastUserData
    {
        CollisionWorld*           m_World;
        qvGameObject::HCollection m_Collection;
    };

    bool CollisionCallback(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data);
    bool ContactPointCallback(const qvPhysics::ContactPoint& contact_point, void* user_data);
    void RayCastCallback(const qvPhysics::RayCastResponse& response, const qvPhysics::RayCastRequest& request,
                         void* user_data);
    void TriggerEnteredCallback(const qvPhysics::TriggerEnter& trigger_enter, void* user_data);
    void TriggerExitedCallback(const qvPhysics::TriggerExit& trigger_exit, void* user_data);

    // Dispatches the "@physics" socket: every "request_ray_cast" is queued in the world of the
    // collection its sender belongs to. False when a requester's component could not be found.
    bool DispatchPhysicsMessages(const PhysicsContext* context, qvGameObject::HCollection collection,
                                 CollisionWorld* world);

    // Operations of the physics Lua module --------------------------------------------------------

    enum JointResult
    {
        JOINT_RESULT_OK            = 0,
        JOINT_RESULT_NOT_SUPPORTED = 1,
        JOINT_RESULT_ID_EXISTS     = 2,
        JOINT_RESULT_ID_NOT_FOUND  = 3,
        JOINT_RESULT_NOT_CONNECTED = 4,
        JOINT_RESULT_UNKNOWN_ERROR = 5,
    };

    JointResult CreateJoint(CollisionWorld* world, CollisionComponent* component_a, qvHashId id,
                            const qvVMath::Point3& anchor_a, CollisionComponent* component_b,
                            const qvVMath::Point3& anchor_b, qvPhysics::JointType type,
                            const qvPhysics::ConnectJointParams& params);
    JointResult DestroyJoint(CollisionWorld* world, CollisionComponent* component, qvHashId id);
    JointResult GetJointType(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                             qvPhysics::JointType* out_type);
    JointResult GetJointProperties(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                   qvPhysics::JointType* out_type, qvPhysics::ConnectJointParams* out_params);
    JointResult SetJointProperties(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                   const qvPhysics::ConnectJointParams& params);
    // Before the world's first step (no time step yet) the force and torque are zero.
    JointResult GetJointReactionForce(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                      qvVMath::Vector3* out_force);
    JointResult GetJointReactionTorque(CollisionWorld* world, CollisionComponent* component, qvHashId id,
                                       float* out_torque);

    // Lookup form of the group bits: false for a name the world has not given a bit.
    bool SetCollisionGroup(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash);
    qvHashId GetCollisionGroup(CollisionWorld* world, CollisionComponent* component);
    bool SetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash, bool value);
    bool GetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, qvHashId group_hash,
                             bool* out_value);
    void SetWorldGravity(CollisionWorld* world, const qvVMath::Vector3& gravity);
    qvVMath::Vector3 GetWorldGravity(CollisionWorld* world);
    void WakeupCollisionObject(CollisionWorld* world, CollisionComponent* component);
    void SetCollisionFlipH(CollisionComponent* component, bool flip);
    void SetCollisionFlipV(CollisionComponent* component, bool flip);
    // The immediate ray cast of the world's kind into responses.
    void CollisionRayCast(CollisionWorld* world, const qvPhysics::RayCastRequest& request,
                          qvArray<qvPhysics::RayCastResponse>& responses);
    bool IsCollision2D(const CollisionWorld* world);

    // "collisionobjectc": NewWorld, DeleteWorld, Create, Destroy, Final, AddToUpdate, Update,
    // PostUpdate, OnMessage, OnReload, GetProperty, SetProperty, property iterator.
    void CompCollisionObjectSetCallbacks(qvGameObject::ComponentType* type);
}

#endif
