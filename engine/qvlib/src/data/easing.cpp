#include <qvlib/easing.h>

#include "easing_table.h"

namespace qvEasing
{
    // Linear interpolation between n samples spread evenly over [0, 1], in single precision and in
    // this order, so that values match the table's own spacing.
    static float Interpolate(const float* samples, uint32_t n, float t)
    {
        if (n == 0)
            return 0.0f;
        if (n == 1)
            return samples[0];
        // Written so that NaN lands on 0 instead of reaching the integer conversion.
        if (!(t > 0.0f))
            t = 0.0f;
        // The end is the last sample exactly; the general formula can be an ulp off for some n.
        if (t >= 1.0f)
            return samples[n - 1];

        const float m = (float)(n - 1);
        uint32_t i = (uint32_t)(t * m);
        float f = (t - (1.0f / m) * (float)i) * m;
        uint32_t next = i + 1 < n - 1 ? i + 1 : n - 1;
        if (i > n - 1)
            i = n - 1;
        return (1.0f - f) * samples[i] + f * samples[next];
    }

    float GetValue(Type type, float t)
    {
        if ((uint32_t)type == TYPE_FLOAT_VECTOR)
            return 0.0f;
        uint32_t row = (uint32_t)type < TABLE_ROWS ? (uint32_t)type : (uint32_t)TYPE_LINEAR;
        return Interpolate(g_EasingTable[row], TABLE_SAMPLES, t);
    }

    float GetValue(Curve curve, float t)
    {
        if ((uint32_t)curve.m_Type != TYPE_FLOAT_VECTOR)
            return GetValue(curve.m_Type, t);
        const qvVMath::FloatVector* vector = curve.m_Vector;
        if (vector == 0 || vector->m_Count <= 0 || vector->m_Values == 0)
            return 0.0f;
        return Interpolate(vector->m_Values, (uint32_t)vector->m_Count, t);
    }
}
