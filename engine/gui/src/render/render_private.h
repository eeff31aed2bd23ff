#ifndef GUI_RENDER_PRIVATE_H
#define GUI_RENDER_PRIVATE_H

// What the render pass's two halves share: the clipping scopes are collected first, then the
// render entries, whose keys and stencil states refer to them.

#include <string.h>

#include "../gui_private.h"

namespace qvGui
{
    // The number of binary digits of n: bits(1) = 1, bits(2) = bits(3) = 2, bits(4) = 3.
    uint32_t BitCount(uint32_t n);

    // Collects the stencil clippers of the sibling list starting at first, and below them, into
    // scopes; each enabled node gets the index of the scope it is drawn in (or is).
    void CollectClippingScopes(HScene scene, uint16_t first, uint32_t bit_offset, uint32_t inverted_count,
                               qvArray<ClippingScope>& scopes, uint16_t parent_scope);
}

#endif
