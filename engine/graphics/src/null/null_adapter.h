#ifndef QV_GRAPHICS_NULL_ADAPTER_H
#define QV_GRAPHICS_NULL_ADAPTER_H

namespace qvGraphics
{
    // Always true: the null adapter runs anywhere.
    bool NullIsSupported();
}

#endif
