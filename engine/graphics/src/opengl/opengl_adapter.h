#ifndef QV_GRAPHICS_OPENGL_ADAPTER_H
#define QV_GRAPHICS_OPENGL_ADAPTER_H

namespace qvGraphics
{
    // Whether a display can be reached: the window layer initialises (it stays initialised for
    // the adapter, which is installed next).
    bool OpenGLIsSupported();
}

#endif
