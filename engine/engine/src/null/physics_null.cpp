/*
 * Creates physics contexts that do no more than keep a copy of their parameters, in matching 2D
 * and 3D forms. Both kinds pass the same scale check before memory is allocated, and the getters
 * return a pointer into the context.
 */
#include "physics_null.h"

#include <stdlib.h>

#include <qvsdk/qvlib/log.h>

#include "null_layer.h"

namespace qvPhysics
{
    struct Context2D
    {
        NewContextParams m_Params;
    };

    struct Context3D
    {
        NewContextParams m_Params;
    };

    NewContextParams::NewContextParams()
    : m_WorldCount(4)
    , m_Scale(1.0f)
    , m_ContactImpulseLimit(0.0f)
    , m_VelocityThreshold(1.0f)
    , m_RayCastLimit2D(0)
    , m_RayCastLimit3D(0)
    , m_TriggerOverlapCapacity(0)
    , m_AllowDynamicTransforms(0)
    {
        m_Gravity[0] = 0.0f;
        // Gravity points down the y axis by default.
        m_Gravity[1] = -10.0f;
        m_Gravity[2] = 0.0f;
    }

    static bool ScaleValid(const NewContextParams& params)
    {
        // Both ends are allowed: 0.01 and 1.0 pass, while 0.005 and 1.5 are refused.
        if (params.m_Scale < 0.01f || params.m_Scale > 1.0f)
        {
            qvLogFatal("Physics scale is outside the valid range %.2f - %.2f.", 0.01f, 1.0f);
            return false;
        }
        return true;
    }

    HContext2D NewContext2D(const NewContextParams& params)
    {
        // Traced before the check, so a refused creation also shows up.
        qvEngine::NullLayer::Trace("physics.NewContext2D");
        if (!ScaleValid(params))
            return 0;
        Context2D* context = (Context2D*)calloc(1, sizeof(Context2D));
        context->m_Params = params;
        return context;
    }

    HContext3D NewContext3D(const NewContextParams& params)
    {
        qvEngine::NullLayer::Trace("physics.NewContext3D");
        if (!ScaleValid(params))
            return 0;
        Context3D* context = (Context3D*)calloc(1, sizeof(Context3D));
        context->m_Params = params;
        return context;
    }

    void DeleteContext2D(HContext2D context)
    {
        qvEngine::NullLayer::Trace("physics.DeleteContext2D");
        // Pointers from GetContextParams2D end with the context.
        free(context);
    }

    void DeleteContext3D(HContext3D context)
    {
        qvEngine::NullLayer::Trace("physics.DeleteContext3D");
        free(context);
    }

    const NewContextParams* GetContextParams2D(HContext2D context)
    {
        // Points at the context's own copy, so later changes to the creator's struct do not show
        // here.
        return &context->m_Params;
    }

    const NewContextParams* GetContextParams3D(HContext3D context)
    {
        return &context->m_Params;
    }
}
