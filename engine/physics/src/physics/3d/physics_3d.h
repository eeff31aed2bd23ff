#ifndef PHYSICS_3D_H
#define PHYSICS_3D_H

// The 3D layer's records over Bullet. A context holds what every 3D world shares (scale, limits,
// the debug callbacks, the gravity new worlds start with) and the "@physics" socket; a world owns
// its Bullet objects (configuration, dispatcher, axis-sweep broad phase, solver, dynamics world),
// the trigger overlap cache, the ray-cast queue and the debug drawer. Collision objects are never
// owned by the world: their owner deletes them before it.

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <physics/physics.h>
#include <qvsdk/qvlib/array.h>

#include "../shared/trigger_overlaps.h"
#include "debug_draw_3d.h"

namespace qvPhysics
{
    struct Context3D
    {
        Context3D();

        qvArray<HWorld3D> m_Worlds;
        // Every world's debug drawer reads this one record.
        DebugCallbacks m_DebugCallbacks;
        // Physics units; the gravity of the worlds made from now on (each world keeps its own).
        btVector3 m_Gravity;
        // 0 until created.
        qvMessage::HSocket m_Socket;
        float m_Scale;
        float m_InvScale;
        // Already times the scale.
        float m_ContactImpulseLimit;
        float m_TriggerEnterLimit;
        uint32_t m_RayCastLimit;
        uint32_t m_TriggerOverlapCapacity;
        uint8_t m_AllowDynamicTransforms : 1;
    };

    struct CollisionObject3D;

    struct World3D
    {
        World3D(Context3D* context, const NewWorldParams& params);
        ~World3D();

        OverlapCache m_TriggerOverlaps;
        // Empty between steps.
        qvArray<RayCastRequest> m_RayCastRequests;
        DebugDraw3D m_DebugDraw;
        Context3D* m_Context;
        btDefaultCollisionConfiguration* m_CollisionConfiguration;
        btCollisionDispatcher* m_Dispatcher;
        btAxisSweep3* m_Broadphase;
        btSequentialImpulseConstraintSolver* m_Solver;
        btDiscreteDynamicsWorld* m_DynamicsWorld;
        GetWorldTransformCallback m_GetWorldTransform;
        SetWorldTransformCallback m_SetWorldTransform;
        // Every live object of the world, enabled or not, linked through the objects themselves: a
        // reloaded shape must reach disabled objects too, which Bullet does not list.
        CollisionObject3D* m_FirstObject;
        // Objects in the broad phase. Past MAX_COLLISION_OBJECTS_3D the axis sweep would hand out
        // its sentinel handle and corrupt itself, so no object is added beyond it.
        uint32_t m_ObjectCount;
        uint8_t m_AllowDynamicTransforms : 1;
    };

    struct CollisionObject3D
    {
        // A btRigidBody, or a btGhostObject for a trigger.
        btCollisionObject* m_Object;
        // The object's own copies of the shapes it was given (null without copies), freed with it.
        btCollisionShape** m_Copies;
        uint32_t m_CopyCount;
        // The world's list of its objects.
        CollisionObject3D* m_Prev;
        CollisionObject3D* m_Next;
        // What the object enters the world with; Bullet keeps its own copy in the proxy.
        uint16_t m_Group;
        uint16_t m_Mask;
    };

    // Ties a rigid body to its game object: Bullet reads kinematic bodies' poses through it and
    // pushes the simulated poses of dynamic ones.
    class MotionState : public btMotionState
    {
    public:
        MotionState(Context3D* context, void* user_data, GetWorldTransformCallback get_world_transform,
                    SetWorldTransformCallback set_world_transform)
            : m_Context(context), m_UserData(user_data), m_GetWorldTransform(get_world_transform),
              m_SetWorldTransform(set_world_transform)
        {
        }

        void getWorldTransform(btTransform& world_transform) const override;
        void setWorldTransform(const btTransform& world_transform) override;

        Context3D* m_Context;
        void* m_UserData;
        GetWorldTransformCallback m_GetWorldTransform;
        SetWorldTransformCallback m_SetWorldTransform;
    };

    // The all-hits collector is Bullet's own; this one skips the request's ignored object and
    // triggers.
    class RayCastResultAllCallback3D : public btCollisionWorld::AllHitsRayResultCallback
    {
    public:
        RayCastResultAllCallback3D(const btVector3& from, const btVector3& to, uint16_t mask, void* ignored_user_data);
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& ray_result, bool normal_in_world_space) override;

        void* m_IgnoredUserData;
    };

    class RayCastResultClosestCallback3D : public btCollisionWorld::ClosestRayResultCallback
    {
    public:
        RayCastResultClosestCallback3D(const btVector3& from, const btVector3& to, uint16_t mask, void* ignored_user_data);
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& ray_result, bool normal_in_world_space) override;

        void* m_IgnoredUserData;
    };

    inline btVector3 ToBullet(const qvVMath::Vector3& v, float scale)
    {
        return btVector3(v.x * scale, v.y * scale, v.z * scale);
    }
    inline btVector3 ToBullet(const qvVMath::Point3& p, float scale)
    {
        return btVector3(p.x * scale, p.y * scale, p.z * scale);
    }
    inline btQuaternion ToBullet(const qvVMath::Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
    inline qvVMath::Vector3 ToVector(const btVector3& v, float scale)
    {
        return qvVMath::Vector3(v.getX() * scale, v.getY() * scale, v.getZ() * scale);
    }
    inline qvVMath::Point3 ToPoint(const btVector3& v, float scale)
    {
        return qvVMath::Point3(v.getX() * scale, v.getY() * scale, v.getZ() * scale);
    }
    inline qvVMath::Quat ToQuat(const btQuaternion& q) { return qvVMath::Quat(q.getX(), q.getY(), q.getZ(), q.getW()); }

    inline bool IsTrigger(const btCollisionObject* object)
    {
        return (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
    }

    // A rigid body that is neither static nor kinematic.
    inline bool IsMoving(const btCollisionObject* object)
    {
        return btRigidBody::upcast(object) != 0 && !object->isStaticOrKinematicObject();
    }

    // The object's uniform scale from its game object's: the smallest magnitude, never below
    // MIN_OBJECT_SCALE.
    float ObjectScale3D(const qvVMath::Vector3& scale);

    // Adds the object to the world with its handle's group and mask, or takes it out. Adding fails,
    // with the ERROR, when the world is full.
    bool AddToWorld(World3D* world, CollisionObject3D* object);
    void RemoveFromWorld(World3D* world, CollisionObject3D* object);

    // The step's own phases, in their order (phase 2 is Bullet's stepSimulation). Phase 1: kinematic
    // bodies and triggers (and, with dynamic transforms, dynamic bodies) follow their game objects.
    void UpdateTriggers3D(World3D* world);
    // Phase 3: answers the queued requests in order and empties the queue.
    void AnswerRayCasts3D(World3D* world, const StepWorldContext& context);
    // Phase 4: collisions and contact points from the dispatcher's manifolds.
    void ReportCollisions3D(World3D* world, const StepWorldContext& context);
    // Phase 5: the trigger overlap cache fed from the manifolds that involve a trigger.
    void ReportTriggers3D(World3D* world, const StepWorldContext& context);

    qvVMath::Point3 GetWorldPosition3D(HContext3D context, const btCollisionObject* object);
    qvVMath::Quat GetWorldRotation3D(const btCollisionObject* object);
}

#endif
