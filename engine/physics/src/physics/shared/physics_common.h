#ifndef PHYSICS_COMMON_H
#define PHYSICS_COMMON_H

// What the 2D and 3D layers share besides the trigger overlap cache: the checks of values that come
// from resources and scripts, and the order of all-results ray casts.

#include <math.h>
#include <stdint.h>

#include <physics/physics.h>

namespace qvPhysics
{
    // The context scale's valid range; outside it no context is made.
    const float MIN_SCALE = 0.01f;
    const float MAX_SCALE = 1.0f;
    // The smallest object scale: a game object scaled to 0 (or flipped by a negative scale) still
    // gets shapes of positive size.
    const float MIN_OBJECT_SCALE = 0.001f;

    // The most worlds a context holds. Its world list is allocated whole at creation, and the
    // setting comes straight from the project file (a negative value reads as four billion).
    const uint32_t MAX_WORLD_COUNT = 1024;

    // The world count of a context's parameters, at most MAX_WORLD_COUNT (a WARNING names the limit).
    uint32_t ClampWorldCount(uint32_t count);

    // NaN fails as well: the range is tested the way round that refuses it.
    inline bool IsScaleValid(float scale) { return scale >= MIN_SCALE && scale <= MAX_SCALE; }

    inline bool IsFinite(float value) { return isfinite(value) != 0; }
    inline bool IsFinite(const qvVMath::Vector3& v) { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }
    inline bool IsFinite(const qvVMath::Point3& p) { return IsFinite(p.x) && IsFinite(p.y) && IsFinite(p.z); }

    // The uniform scale of an object from its game object's scale: the smaller of the magnitudes
    // of the axes given, never below MIN_OBJECT_SCALE.
    inline float ObjectScale(float a, float b)
    {
        float s = fminf(fabsf(a), fabsf(b));
        // fmaxf takes the bound for a NaN scale too.
        return fmaxf(s, MIN_OBJECT_SCALE);
    }

    // Finite mass, friction, restitution and damping, the damping not negative; an ERROR otherwise.
    bool CheckCollisionObjectData(const CollisionObjectData& data);
    // What both variants ask of a new collision object, with their ERROR lines: a shape, a positive
    // mass for dynamic objects only, no zero mass for them, and CheckCollisionObjectData. A negative
    // dynamic mass is the variant's to judge.
    bool CheckNewCollisionObject(const CollisionObjectData& data, uint32_t shape_count);

    // Logs "<function>: <what> is not finite, ignored." when the value is not finite. Setters that
    // take script values call it first and change nothing on false.
    bool CheckFinite(const char* function, const char* what, const qvVMath::Vector3& value);
    bool CheckFinite(const char* function, const char* what, const qvVMath::Point3& value);
    bool CheckFinite(const char* function, const char* what, float value);

    // A ray cast's end points must be finite (an infinite ray gives the engines no direction: ERROR)
    // and apart once scaled (the engines need two points: WARNING); length_sqr is the ray's squared
    // length in physics units, in the variant's dimensions.
    bool CheckRay(const RayCastRequest& request, float length_sqr);
    // False, with the WARNING, when a world's ray-cast queue holds its limit already.
    bool CheckRayQueue(const qvArray<RayCastRequest>& queue);

    // Sorts all-results responses by fraction, ascending; NaN fractions go last, so the order is
    // a strict one whatever the engine reports.
    void SortByFraction(RayCastResponse* responses, uint32_t count);
}

#endif
