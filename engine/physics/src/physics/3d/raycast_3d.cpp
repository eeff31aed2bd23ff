// 3D ray casts: queued requests answered during the next step, and synchronous casts into the
// caller's array, through two collectors that skip triggers and the request's ignored object.

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_3d.h"

namespace qvPhysics
{
    namespace
    {
        // The ray belongs to every group.
        const int RAY_GROUP = 0xffff;

        // Both collectors ask this before a hit is recorded. When ignored_user_data is null,
        // objects whose user pointer is null match it and are passed over too.
        bool IsIgnored(const btCollisionObject* object, void* ignored_user_data)
        {
            return object->getUserPointer() == ignored_user_data || IsTrigger(object);
        }

        // The ray in physics units; false, with the ERROR or WARNING of CheckRay, when it is not
        // finite or has no length there.
        bool ScaledRay(Context3D* context, const RayCastRequest& request, btVector3* from, btVector3* to)
        {
            *from = ToBullet(request.m_From, context->m_Scale);
            *to = ToBullet(request.m_To, context->m_Scale);
            // The length is taken after scaling, because two close points can end up so near in
            // physics units that the square underflows to 0.
            return CheckRay(request, (*to - *from).length2());
        }

        // Turns an engine hit into a response for the queued and the synchronous path alike. The
        // fraction is a ratio along the ray, 0 at from and 1 at to, so it needs no scaling, while
        // the point goes back through m_InvScale.
        RayCastResponse Hit(Context3D* context, const btCollisionObject* object, btScalar fraction,
                            const btVector3& point, const btVector3& normal)
        {
            RayCastResponse response;
            response.m_Hit = 1;
            response.m_Fraction = fraction;
            response.m_Position = ToPoint(point, context->m_InvScale);
            // A normal is a direction: scaling it by m_InvScale as well would change its length.
            response.m_Normal = ToVector(normal, 1.0f);
            if (object)
            {
                response.m_CollisionObjectUserData = object->getUserPointer();
                response.m_CollisionObjectGroup = (uint16_t)object->getBroadphaseHandle()->m_collisionFilterGroup;
            }
            return response;
        }
    }

    RayCastResultAllCallback3D::RayCastResultAllCallback3D(const btVector3& from, const btVector3& to, uint16_t mask,
                                                           void* ignored_user_data)
        : btCollisionWorld::AllHitsRayResultCallback(from, to), m_IgnoredUserData(ignored_user_data)
    {
        // Bullet filters both ways, the object's group against the ray's mask and the ray's group
        // against the object's mask. With all 16 group bits set, the request's mask decides,
        // except that an object whose own mask is 0 is not hit.
        m_collisionFilterGroup = RAY_GROUP;
        m_collisionFilterMask = mask;
    }

    btScalar RayCastResultAllCallback3D::addSingleResult(btCollisionWorld::LocalRayResult& ray_result,
                                                         bool normal_in_world_space)
    {
        // Returning 1 without the base call records nothing and keeps the ray at full length, so
        // objects behind the ignored one are still collected.
        if (IsIgnored(ray_result.m_collisionObject, m_IgnoredUserData))
            return 1.0f;
        return btCollisionWorld::AllHitsRayResultCallback::addSingleResult(ray_result, normal_in_world_space);
    }

    RayCastResultClosestCallback3D::RayCastResultClosestCallback3D(const btVector3& from, const btVector3& to,
                                                                   uint16_t mask, void* ignored_user_data)
        : btCollisionWorld::ClosestRayResultCallback(from, to), m_IgnoredUserData(ignored_user_data)
    {
        m_collisionFilterGroup = RAY_GROUP;
        m_collisionFilterMask = mask;
    }

    btScalar RayCastResultClosestCallback3D::addSingleResult(btCollisionWorld::LocalRayResult& ray_result,
                                                             bool normal_in_world_space)
    {
        // The skip has to come before the base call, which shortens the ray to the hit it records:
        // a trigger at fraction 0.3 would otherwise hide a wall at 0.6.
        if (IsIgnored(ray_result.m_collisionObject, m_IgnoredUserData))
            return 1.0f;
        return btCollisionWorld::ClosestRayResultCallback::addSingleResult(ray_result, normal_in_world_space);
    }

    void AnswerRayCasts3D(World3D* world, const StepWorldContext& context)
    {
        QV_PROFILE_SCOPE("Physics", "RayCasts");
        Context3D* physics_context = world->m_Context;
        qvArray<RayCastRequest>& queue = world->m_RayCastRequests;
        // The size is read again each turn, so a request the callback adds through
        // RequestRayCast3D is answered in this same pass. Entries stay until the loop ends, so the
        // queue's capacity bounds the pass.
        for (uint32_t i = 0; i < queue.Size(); ++i)
        {
            const RayCastRequest& request = queue[i];
            if (!context.m_RayCastCallback)
            {
                qvLogWarning("Ray cast requested without any response callback, skipped.");
                continue;
            }
            // The ray is not checked again, since RequestRayCast3D queues only rays that passed
            // ScaledRay. The closest hit is all a queued request gets: m_ReturnAllResults is not
            // read here.
            btVector3 from = ToBullet(request.m_From, physics_context->m_Scale);
            btVector3 to = ToBullet(request.m_To, physics_context->m_Scale);
            RayCastResultClosestCallback3D callback(from, to, request.m_Mask, request.m_IgnoredUserData);
            world->m_DynamicsWorld->rayTest(from, to, callback);
            RayCastResponse response;
            if (callback.hasHit())
                response = Hit(physics_context, callback.m_collisionObject, callback.m_closestHitFraction,
                               callback.m_hitPointWorld, callback.m_hitNormalWorld);
            // Runs for a miss too, with the response as constructed, so the requester hears back
            // either way.
            context.m_RayCastCallback(response, request, context.m_RayCastUserData);
        }
        queue.SetSize(0);
    }

    void RayCast3D(HWorld3D world, const RayCastRequest& request, qvArray<RayCastResponse>& results)
    {
        QV_PROFILE_SCOPE("Physics", "RayCasts");
        Context3D* context = world->m_Context;
        btVector3 from, to;
        if (!ScaledRay(context, request, &from, &to))
            return;

        if (request.m_ReturnAllResults)
        {
            RayCastResultAllCallback3D callback(from, to, request.m_Mask, request.m_IgnoredUserData);
            world->m_DynamicsWorld->rayTest(from, to, callback);
            uint32_t count = (uint32_t)callback.m_hitFractions.size();
            if (results.Capacity() < count)
                results.SetCapacity(count);
            // Sets the size to the hit count, so a ray without hits leaves the array empty in this
            // mode.
            results.SetSize(count);
            for (uint32_t i = 0; i < count; ++i)
                results[i] = Hit(context, callback.m_collisionObjects[(int)i], callback.m_hitFractions[(int)i],
                                 callback.m_hitPointWorld[(int)i], callback.m_hitNormalWorld[(int)i]);
            // Bullet reports hits in the order it visits the objects, not by distance.
            SortByFraction(results.Begin(), count);
            return;
        }

        RayCastResultClosestCallback3D callback(from, to, request.m_Mask, request.m_IgnoredUserData);
        world->m_DynamicsWorld->rayTest(from, to, callback);
        // Unlike the all-results mode, a miss here leaves the caller's array as it was passed in.
        if (!callback.hasHit())
            return;
        if (results.Full())
            results.SetCapacity(results.Size() + 1);
        results.SetSize(1);
        results[0] = Hit(context, callback.m_collisionObject, callback.m_closestHitFraction, callback.m_hitPointWorld,
                         callback.m_hitNormalWorld);
    }

    void RequestRayCast3D(HWorld3D world, const RayCastRequest& request)
    {
        qvArray<RayCastRequest>& queue = world->m_RayCastRequests;
        if (!CheckRayQueue(queue))
            return;
        btVector3 from, to;
        if (!ScaledRay(world->m_Context, request, &from, &to))
            return;
        // The request is stored in game units; the scaled points above served the check only and
        // are worked out again when it is answered.
        queue.Push(request);
    }
}
