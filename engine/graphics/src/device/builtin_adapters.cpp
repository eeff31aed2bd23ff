// Registration of this platform's adapters before main. This object is compiled into every
// program that links the graphics module (an interface source of the module), since a static
// library would drop an object that nothing refers to, and with it the registration.

#include <graphics/graphics_adapter.h>

#include "device/device_private.h"
#include "null/null_adapter.h"
#include "opengl/opengl_adapter.h"

namespace qvGraphics
{
    static GraphicsAdapter g_OpenGLAdapter;
    static GraphicsAdapter g_NullAdapter;

    void RegisterBuiltinAdapters()
    {
        RegisterGraphicsAdapter(&g_OpenGLAdapter, OpenGLIsSupported, OpenGLRegisterFunctionTable,
                                OPENGL_ADAPTER_PRIORITY);
        // Registered last, so it is the head: installed only when OpenGL finds no display.
        RegisterGraphicsAdapter(&g_NullAdapter, NullIsSupported, NullRegisterFunctionTable, NULL_ADAPTER_PRIORITY);
    }

    struct BuiltinAdapterRegistrar
    {
        BuiltinAdapterRegistrar() { RegisterBuiltinAdapters(); }
    };
    static BuiltinAdapterRegistrar g_BuiltinAdapterRegistrar;
}
