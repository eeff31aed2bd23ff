// 2D ray casts: queued requests answered during the next step, and synchronous casts into the
// caller's array, both through one callback that filters fixtures and records hits.

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_2d.h"

namespace qvPhysics
{
    namespace
    {
        // Slots an all-results array grows by when a hit does not fit.
        const int32_t RESULT_GROWTH = 32;

        // The ray in physics units; false, with the ERROR or WARNING of CheckRay, when it is not
        // finite or has no length there (z is ignored). Measured after scaling: the engine needs
        // two different points.
        bool ScaledRay(Context2D* context, const RayCastRequest& request, b2Vec2* from, b2Vec2* to)
        {
            float scale = context->m_Scale;
            from->Set(request.m_From.x * scale, request.m_From.y * scale);
            to->Set(request.m_To.x * scale, request.m_To.y * scale);
            return CheckRay(request, (*to - *from).LengthSquared());
        }
    }

    float32 ProcessRayCastResultCallback2D::ReportFixture(b2Fixture* fixture, int32 childIndex, const b2Vec2& point,
                                                          const b2Vec2& normal, float32 fraction)
    {
        if (fixture->IsSensor() || fixture->GetBody()->GetUserData() == m_IgnoredUserData)
            return -1.0f;
        const b2Filter& filter = fixture->GetFilterData(childIndex);
        if ((filter.categoryBits & m_CollisionMask) == 0 || (filter.maskBits & m_CollisionGroup) == 0)
            return -1.0f;

        float inv_scale = m_Context->m_InvScale;
        m_Response.m_Hit = 1;
        m_Response.m_Fraction = fraction;
        m_Response.m_Position = qvVMath::Point3(point.x * inv_scale, point.y * inv_scale, 0.0f);
        m_Response.m_Normal = qvVMath::Vector3(normal.x, normal.y, 0.0f);
        m_Response.m_CollisionObjectUserData = fixture->GetBody()->GetUserData();
        m_Response.m_CollisionObjectGroup = filter.categoryBits;
        // Clipping the ray at each hit leaves the closest one recorded last.
        if (!m_ReturnAllResults)
            return fraction;

        if (m_Results->Full())
            m_Results->OffsetCapacity(RESULT_GROWTH);
        m_Results->Push(m_Response);
        return 1.0f;
    }

    void RequestRayCast2D(HWorld2D world, const RayCastRequest& request)
    {
        qvArray<RayCastRequest>& queue = world->m_RayCastRequests;
        if (!CheckRayQueue(queue))
            return;
        b2Vec2 from, to;
        if (!ScaledRay(world->m_Context, request, &from, &to))
            return;
        queue.Push(request);
    }

    void AnswerRayCasts2D(World2D* world, const StepWorldContext& context)
    {
        QV_PROFILE_SCOPE("Physics", "RayCasts");
        Context2D* physics_context = world->m_Context;
        ProcessRayCastResultCallback2D callback;
        callback.m_Context = physics_context;
        qvArray<RayCastRequest>& queue = world->m_RayCastRequests;
        for (uint32_t i = 0; i < queue.Size(); ++i)
        {
            const RayCastRequest& request = queue[i];
            float scale = physics_context->m_Scale;
            b2Vec2 from(request.m_From.x * scale, request.m_From.y * scale);
            b2Vec2 to(request.m_To.x * scale, request.m_To.y * scale);
            callback.m_IgnoredUserData = request.m_IgnoredUserData;
            callback.m_CollisionMask = request.m_Mask;
            // Each request starts from a miss: an earlier request's hit must not show through.
            callback.m_Response = RayCastResponse();
            world->m_World.RayCast(&callback, from, to);
            if (context.m_RayCastCallback)
                context.m_RayCastCallback(callback.m_Response, request, context.m_RayCastUserData);
        }
        queue.SetSize(0);
    }

    void RayCast2D(HWorld2D world, const RayCastRequest& request, qvArray<RayCastResponse>& results)
    {
        QV_PROFILE_SCOPE("Physics", "RayCasts");
        b2Vec2 from, to;
        if (!ScaledRay(world->m_Context, request, &from, &to))
            return;

        ProcessRayCastResultCallback2D callback;
        callback.m_Context = world->m_Context;
        callback.m_Request = &request;
        callback.m_Results = &results;
        callback.m_IgnoredUserData = request.m_IgnoredUserData;
        callback.m_CollisionMask = request.m_Mask;
        callback.m_ReturnAllResults = request.m_ReturnAllResults;
        if (request.m_ReturnAllResults)
        {
            // The hits of this cast only, as in 3D.
            results.SetSize(0);
            world->m_World.RayCast(&callback, from, to);
            SortByFraction(results.Begin(), results.Size());
            return;
        }

        world->m_World.RayCast(&callback, from, to);
        if (callback.m_Response.m_Hit)
        {
            if (results.Capacity() == 0)
                results.SetCapacity(1);
            results.SetSize(1);
            results[0] = callback.m_Response;
        }
    }
}
