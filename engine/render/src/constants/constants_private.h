#ifndef RENDER_CONSTANTS_PRIVATE_H
#define RENDER_CONSTANTS_PRIVATE_H

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <render/render.h>

namespace qvRender
{
    struct NamedConstantValue
    {
        qvHashId m_NameHash;
        // First value in the buffer's m_Values; names' runs are packed back to back.
        uint32_t m_ValueIndex;
        uint32_t m_NumValues;
    };

    struct NamedConstantBuffer
    {
        qvHashTable<uint64_t, NamedConstantValue> m_Constants;
        qvArray<qvVMath::Vector4>                 m_Values;
    };

    // Sets each name the material has a location for; the others are skipped.
    void ApplyNamedConstantBuffer(HRenderContext render_context, HMaterial material, HNamedConstantBuffer buffer);
}

#endif
