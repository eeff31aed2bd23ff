#ifndef QV_GRAPHICS_DEVICE_PRIVATE_H
#define QV_GRAPHICS_DEVICE_PRIVATE_H

// The front end's seams for tests and the test-support adapters: the installed table is otherwise
// written once per process and never undone.

#include <graphics/graphics_adapter.h>

namespace qvGraphics
{
    // Registers this platform's adapters, OpenGL first and the null adapter last (the head). A
    // static initialiser calls it before main; tests call it again after a reset.
    void RegisterBuiltinAdapters();

    // Empties the adapter list and forgets the installed table, so that the next Initialize or
    // InstallAdapter selects again. Only for tests.
    void ResetAdaptersForTests();
    bool IsAdapterInstalled();
    // The front end's copy of the installed table, null before installation.
    const GraphicsAdapterFunctionTable* GetInstalledFunctionTable();
}

#endif
