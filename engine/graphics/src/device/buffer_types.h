#ifndef QV_GRAPHICS_BUFFER_TYPES_H
#define QV_GRAPHICS_BUFFER_TYPES_H

#include <stdint.h>

#include <graphics/graphics.h>

namespace qvGraphics
{
    // The index of a render-target buffer type (colour 0, depth 1, stencil 2), or
    // MAX_BUFFER_TYPE_COUNT for a value that is not one type bit.
    inline uint32_t GetBufferTypeIndex(BufferType buffer_type)
    {
        switch (buffer_type)
        {
        case BUFFER_TYPE_COLOR_BIT:   return 0;
        case BUFFER_TYPE_DEPTH_BIT:   return 1;
        case BUFFER_TYPE_STENCIL_BIT: return 2;
        default:                      return MAX_BUFFER_TYPE_COUNT;
        }
    }
}

#endif
