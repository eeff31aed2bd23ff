/*
 * Refuses bad numbers before they reach a physics engine and puts ray-cast responses in order. The
 * checks share one pattern: true for a usable value, otherwise a log line and false, with the
 * caller left to drop the operation. They change nothing and keep no state, so they can be called
 * in whatever order suits the caller. ClampWorldCount differs in that it corrects the value
 * instead of refusing it.
 */
#include "physics_common.h"

#include <stdlib.h>

#include <qvsdk/qvlib/log.h>

namespace qvPhysics
{
    namespace
    {
        // NaN needs its own branch because it compares false with everything: it would count as
        // equal to both 0.2 and 0.7, and qsort needs a consistent order. NaN against 0.5 gives 1 -
        // 0 = 1, so NaN goes last; two NaNs give 0.
        int CompareFractions(const void* a, const void* b)
        {
            float fa = ((const RayCastResponse*)a)->m_Fraction;
            float fb = ((const RayCastResponse*)b)->m_Fraction;
            bool nan_a = isnan(fa) != 0;
            bool nan_b = isnan(fb) != 0;
            if (nan_a || nan_b)
                return (int)nan_a - (int)nan_b;
            // Compared rather than subtracted, since a difference such as 0.7 - 0.2 would become 0
            // as an int.
            if (fa < fb)
                return -1;
            return fa > fb ? 1 : 0;
        }
    }

    uint32_t ClampWorldCount(uint32_t count)
    {
        if (count <= MAX_WORLD_COUNT)
            return count;
        qvLogWarning("Physics world count %u is more than the limit of %u worlds and has been clamped.", count,
                     MAX_WORLD_COUNT);
        return MAX_WORLD_COUNT;
    }

    bool CheckCollisionObjectData(const CollisionObjectData& data)
    {
        bool finite = IsFinite(data.m_Mass) && IsFinite(data.m_Friction) && IsFinite(data.m_Restitution) &&
                      IsFinite(data.m_LinearDamping) && IsFinite(data.m_AngularDamping);
        // The finite test is needed besides the sign tests, because a NaN damping is not below 0
        // and would pass them.
        if (!finite || data.m_LinearDamping < 0.0f || data.m_AngularDamping < 0.0f)
        {
            qvLogError("Collision objects need a finite mass, friction, restitution and damping, and no negative "
                       "damping (mass %f, friction %f, restitution %f, damping %f, %f).",
                       data.m_Mass, data.m_Friction, data.m_Restitution, data.m_LinearDamping, data.m_AngularDamping);
            return false;
        }
        return true;
    }

    bool CheckNewCollisionObject(const CollisionObjectData& data, uint32_t shape_count)
    {
        if (shape_count == 0)
        {
            qvLogError("Collision objects must have a shape.");
            return false;
        }
        if (data.m_Type != COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass > 0.0f)
        {
            qvLogError("Only dynamic collision objects can have a positive mass.");
            return false;
        }
        // A NaN mass gets past this test and the one above, as both comparisons are false for it;
        // the final CheckCollisionObjectData refuses it.
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass == 0.0f)
        {
            qvLogError("Collision objects can not be dynamic and have zero mass.");
            return false;
        }
        return CheckCollisionObjectData(data);
    }

    bool CheckFinite(const char* function, const char* what, const qvVMath::Vector3& value)
    {
        if (IsFinite(value))
            return true;
        qvLogError("%s: %s (%f, %f, %f) is not finite, ignored.", function, what, value.x, value.y, value.z);
        return false;
    }

    bool CheckFinite(const char* function, const char* what, const qvVMath::Point3& value)
    {
        return CheckFinite(function, what, qvVMath::Vector3(value));
    }

    bool CheckFinite(const char* function, const char* what, float value)
    {
        if (IsFinite(value))
            return true;
        qvLogError("%s: %s %f is not finite, ignored.", function, what, value);
        return false;
    }

    bool CheckRay(const RayCastRequest& request, float length_sqr)
    {
        // Must come before the length test: a ray to infinity has an infinite length, which is
        // greater than 0 and would pass.
        if (!IsFinite(request.m_From) || !IsFinite(request.m_To))
        {
            qvLogError("Ray cast from (%f, %f, %f) to (%f, %f, %f) is not finite, ignoring request.", request.m_From.x,
                       request.m_From.y, request.m_From.z, request.m_To.x, request.m_To.y, request.m_To.z);
            return false;
        }
        // Written as a negated comparison so that a NaN length is refused along with 0.
        if (!(length_sqr > 0.0f))
        {
            qvLogWarning("Ray had 0 length when ray casting, ignoring request.");
            return false;
        }
        return true;
    }

    bool CheckRayQueue(const qvArray<RayCastRequest>& queue)
    {
        if (!queue.Full())
            return true;
        qvLogWarning("Ray cast query buffer is full (%d), ignoring request.", (int)queue.Capacity());
        return false;
    }

    void SortByFraction(RayCastResponse* responses, uint32_t count)
    {
        // With 0 or 1 responses qsort is not called, so responses is not touched when there are
        // none. Equal fractions come out in no particular order.
        if (count > 1)
            qsort(responses, count, sizeof(RayCastResponse), CompareFractions);
    }
}
