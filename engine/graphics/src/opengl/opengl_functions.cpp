// Where the OpenGL adapter's GL functions come from: the window layer's loader for the entry points
// past GL 1.1, the GL library for the rest, and an injected loader in place of both when a test
// asks for one.

#include <stdio.h>

#include <qvsdk/qvlib/log.h>

#include <glfw/glfw.h>
#include <graphics/graphics_opengl.h>

#include "opengl/opengl_private.h"

namespace qvGraphics
{
    GLFunctions g_GL = {
#define QV_GL_CORE_DEFAULT(member, name) &::name,
        QV_GL_CORE_FUNCTIONS(QV_GL_CORE_DEFAULT)
#undef QV_GL_CORE_DEFAULT
#define QV_GL_ENTRY_DEFAULT(type, member, name) 0,
        QV_GL_ENTRY_POINTS(QV_GL_ENTRY_DEFAULT)
#undef QV_GL_ENTRY_DEFAULT
    };

    PFNGLINVALIDATEFRAMEBUFFERPROC g_DiscardFramebuffer = 0;

    static OpenGLProcAddressLoader g_InjectedLoader = 0;

    void OpenGLSetProcAddressLoader(OpenGLProcAddressLoader loader)
    {
        g_InjectedLoader = loader;
    }

    void* GetGLProcAddress(const char* name)
    {
        if (g_InjectedLoader)
            return g_InjectedLoader(name);
        return glfwGetProcAddress(name);
    }

    // The plain name, then the ARB and EXT forms.
    static void* GetEntryPoint(const char* name)
    {
        void* function = GetGLProcAddress(name);
        if (function)
            return function;
        char suffixed[128];
        snprintf(suffixed, sizeof(suffixed), "%sARB", name);
        function = GetGLProcAddress(suffixed);
        if (function)
            return function;
        snprintf(suffixed, sizeof(suffixed), "%sEXT", name);
        return GetGLProcAddress(suffixed);
    }

    bool LoadGLFunctions()
    {
#define QV_GL_CORE_LOAD(member, name)                                   \
        {                                                               \
            void* function = g_InjectedLoader ? g_InjectedLoader(#name) : 0; \
            g_GL.m_##member = function ? (decltype(&::name))function : &::name; \
        }
        QV_GL_CORE_FUNCTIONS(QV_GL_CORE_LOAD)
#undef QV_GL_CORE_LOAD

#define QV_GL_ENTRY_LOAD(type, member, name)                            \
        g_GL.m_##member = (type)GetEntryPoint(name);                    \
        if (g_GL.m_##member == 0)                                       \
        {                                                               \
            qvLogError("Could not find gl function '%s'.", name);       \
            return false;                                               \
        }
        QV_GL_ENTRY_POINTS(QV_GL_ENTRY_LOAD)
#undef QV_GL_ENTRY_LOAD
        return true;
    }
}
