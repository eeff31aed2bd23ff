#ifndef QV_GRAPHICS_GRAPHICS_OPENGL_H
#define QV_GRAPHICS_GRAPHICS_OPENGL_H

// The OpenGL adapter's one seam for tests and tools: where it finds GL functions.

namespace qvGraphics
{
    typedef void* (*OpenGLProcAddressLoader)(const char* name);

    // From the next OpenWindow on, entry points are looked up through loader instead of the window
    // layer's glfwGetProcAddress (null restores that). An injected loader is also asked for the
    // GL 1.1 functions the adapter otherwise calls straight from the GL library: a non-null answer
    // replaces the linked function, so a loader can count, fake or fail any GL call the adapter
    // makes. Call it with no window open.
    void OpenGLSetProcAddressLoader(OpenGLProcAddressLoader loader);
}

#endif
