#ifndef PHYSICS_2D_H
#define PHYSICS_2D_H

// The 2D layer's records. A context holds what every 2D world shares (scale, gravity, limits, the
// debug callbacks) and the "@physics" socket; a world wraps one engine world with what the layer
// adds around it: the trigger overlap cache, the ray-cast queue, the debug drawer, the contact
// listener that reports solid contacts, and the two callbacks that tie bodies to game objects.

#include <Box2D/Box2D.h>

#include <physics/physics.h>
#include <qvsdk/qvlib/array.h>

#include "../shared/trigger_overlaps.h"
#include "debug_draw_2d.h"

namespace qvPhysics
{
    struct World2D;

    // Reports solid contacts from inside the engine's step (PostSolve); the other slots do nothing.
    class ContactListener : public b2ContactListener
    {
    public:
        explicit ContactListener(World2D* world) : m_World(world), m_StepWorldContext(0) {}

        void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

        World2D* m_World;
        // Valid only during the step that set it.
        const StepWorldContext* m_StepWorldContext;
    };

    // Filters the fixtures a ray meets and records the hits, for queued and synchronous casts alike.
    class ProcessRayCastResultCallback2D : public b2RayCastCallback
    {
    public:
        ProcessRayCastResultCallback2D()
            : m_Context(0), m_Request(0), m_Results(0), m_IgnoredUserData(0), m_CollisionGroup(0xffff),
              m_CollisionMask(0xffff), m_ReturnAllResults(0)
        {
        }

        float32 ReportFixture(b2Fixture* fixture, int32 childIndex, const b2Vec2& point, const b2Vec2& normal,
                              float32 fraction) override;

        Context2D* m_Context;
        // The latest recorded hit.
        RayCastResponse m_Response;
        // Synchronous casts only.
        const RayCastRequest* m_Request;
        qvArray<RayCastResponse>* m_Results;
        void* m_IgnoredUserData;
        // The ray belongs to every group.
        uint16_t m_CollisionGroup;
        uint16_t m_CollisionMask;
        // Always clear for queued casts.
        uint16_t m_ReturnAllResults : 1;
    };

    struct Context2D
    {
        Context2D();

        qvArray<HWorld2D> m_Worlds;
        // Every world's debug drawer reads this one record, so a change reaches them all at once.
        DebugCallbacks m_DebugCallbacks;
        // Physics units.
        b2Vec2 m_Gravity;
        // 0 until created.
        qvMessage::HSocket m_Socket;
        float m_Scale;
        float m_InvScale;
        // Already times the scale.
        float m_ContactImpulseLimit;
        float m_TriggerEnterLimit;
        // Not scaled.
        float m_VelocityThreshold;
        uint32_t m_RayCastLimit;
        uint32_t m_TriggerOverlapCapacity;
        uint8_t m_AllowDynamicTransforms : 1;
    };

    struct World2D
    {
        World2D(Context2D* context, const NewWorldParams& params);

        OverlapCache m_TriggerOverlaps;
        Context2D* m_Context;
        b2World m_World;
        // Empty between steps.
        qvArray<RayCastRequest> m_RayCastRequests;
        DebugDraw2D m_DebugDraw;
        ContactListener m_ContactListener;
        GetWorldTransformCallback m_GetWorldTransform;
        SetWorldTransformCallback m_SetWorldTransform;
        uint8_t m_AllowDynamicTransforms : 1;
    };

    // The angle about z of a rotation.
    inline float32 AngleFromQuat(const qvVMath::Quat& q)
    {
        return atan2f(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    }

    inline qvVMath::Quat QuatFromAngle(float32 angle)
    {
        return qvVMath::Quat(0.0f, 0.0f, sinf(0.5f * angle), cosf(0.5f * angle));
    }

    inline b2Body* ToBody(HCollisionObject2D collision_object) { return (b2Body*)collision_object; }

    // The fixture at shape index i of the body's list; asserts when there is none.
    b2Fixture* GetFixture(b2Body* body, uint32_t index);

    // A placed copy of a shape template for one object: moved by translation (game units; x, y),
    // turned by the rotation about z and scaled by the object scale. Null, with an ERROR, when a
    // polygon's placed vertices fail the engine's checks.
    b2Shape* TransformCopyShape2D(Context2D* context, const b2Shape* shape, const qvVMath::Vector3& translation,
                                  const qvVMath::Quat& rotation, float scale);
    // Frees a shape made by the layer (template or placed copy).
    void FreeShape2D(b2Shape* shape);

    // The step's "RayCasts" stage: answers the queued requests in order and empties the queue.
    void AnswerRayCasts2D(World2D* world, const StepWorldContext& context);
}

#endif
