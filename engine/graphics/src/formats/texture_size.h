#ifndef QV_GRAPHICS_TEXTURE_SIZE_H
#define QV_GRAPHICS_TEXTURE_SIZE_H

#include <stdint.h>

#include <graphics/graphics.h>

namespace qvGraphics
{
    // Bytes of levels 0 to mip_count - 1 of a texture whose level 0 holds level0_size bytes, each
    // level a quarter of the one before, six times that for a cube map. What every adapter's
    // GetTextureResourceSize adds its own record to.
    uint32_t GetTextureDataSize(uint32_t level0_size, uint32_t mip_count, TextureType type);
}

#endif
