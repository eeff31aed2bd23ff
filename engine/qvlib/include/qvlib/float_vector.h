#ifndef QVLIB_FLOAT_VECTOR_H
#define QVLIB_FLOAT_VECTOR_H

#include <stdint.h>

namespace qvVMath
{
    // A run of floats whose length is fixed when it is made (a script's vmath.vector). A count of
    // 0 has no array.
    struct FloatVector
    {
        int32_t m_Count;
        float*  m_Values;
    };
}

#endif
