#ifndef ENGINE_NULL_PHYSICS_NULL_H
#define ENGINE_NULL_PHYSICS_NULL_H

#include <stdint.h>

// Stand-in for the physics layer's contexts: they keep their parameters and hold no worlds.
namespace qvPhysics
{
    typedef struct Context2D* HContext2D;
    typedef struct Context3D* HContext3D;

    struct NewContextParams
    {
        NewContextParams();

        float    m_Gravity[3];
        uint32_t m_WorldCount;
        float    m_Scale;
        float    m_ContactImpulseLimit;
        float    m_VelocityThreshold;
        uint32_t m_RayCastLimit2D;
        uint32_t m_RayCastLimit3D;
        uint32_t m_TriggerOverlapCapacity;
        uint32_t m_AllowDynamicTransforms : 1;
    };

    // Null, with a FATAL line, for a scale outside 0.01 to 1.
    HContext2D NewContext2D(const NewContextParams& params);
    HContext3D NewContext3D(const NewContextParams& params);
    void DeleteContext2D(HContext2D context);
    void DeleteContext3D(HContext3D context);
    // The parameters the context was made with.
    const NewContextParams* GetContextParams2D(HContext2D context);
    const NewContextParams* GetContextParams3D(HContext3D context);
}

#endif
