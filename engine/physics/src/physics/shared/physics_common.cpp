#include "physics_common.h"

#include <stdlib.h>

#include <qvsdk/qvlib/log.h>

namespace qvPhysics
{
    namespace
    {
        int CompareFractions(const void* a, const void* b)
        {
            float fa = ((const RayCastResponse*)a)->m_Fraction;
            float fb = ((const RayCastResponse*)b)->m_Fraction;
            bool nan_a = isnan(fa) != 0;
            bool nan_b = isnan(fb) != 0;
            if (nan_a || nan_b)
                return (int)nan_a - (int)nan_b;
            if (fa < fb)
                return -1;
            return fa > fb ? 1 : 0;
        }
    }

    bool CheckCollisionObjectData(const CollisionObjectData& data)
    {
        bool finite = IsFinite(data.m_Mass) && IsFinite(data.m_Friction) && IsFinite(data.m_Restitution) &&
                      IsFinite(data.m_LinearDamping) && IsFinite(data.m_AngularDamping);
        if (!finite || data.m_LinearDamping < 0.0f || data.m_AngularDamping < 0.0f)
        {
            qvLogError("Collision objects need a finite mass, friction, restitution and damping, and no negative "
                       "damping (mass %f, friction %f, restitution %f, damping %f, %f).",
                       data.m_Mass, data.m_Friction, data.m_Restitution, data.m_LinearDamping, data.m_AngularDamping);
            return false;
        }
        return true;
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

    bool CheckRayPoints(const RayCastRequest& request)
    {
        if (IsFinite(request.m_From) && IsFinite(request.m_To))
            return true;
        qvLogError("Ray cast from (%f, %f, %f) to (%f, %f, %f) is not finite, ignoring request.", request.m_From.x,
                   request.m_From.y, request.m_From.z, request.m_To.x, request.m_To.y, request.m_To.z);
        return false;
    }

    void SortByFraction(RayCastResponse* responses, uint32_t count)
    {
        if (count > 1)
            qsort(responses, count, sizeof(RayCastResponse), CompareFractions);
    }
}
