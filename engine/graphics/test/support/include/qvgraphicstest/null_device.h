#ifndef QVGRAPHICSTEST_NULL_DEVICE_H
#define QVGRAPHICSTEST_NULL_DEVICE_H

// The null adapter's operations beside whatever adapter the front end has installed, for tests
// that compare the two or look at the null device alone, and shader entries over GLSL texts.
// Link qv_graphics_test_support.

#include <string>

#include <graphics/graphics_adapter.h>

namespace qvGraphicsTest
{
    // The null adapter's table with its one context made; the context goes with the object.
    struct NullDevice
    {
        NullDevice();
        ~NullDevice();
        NullDevice(const NullDevice&) = delete;
        NullDevice& operator=(const NullDevice&) = delete;

        qvGraphics::GraphicsAdapterFunctionTable m_Table;
        // Null when another null context is open in the process.
        qvGraphics::HContext                     m_Context;
    };

    // A GLSL entry of a shader description over source (which must outlive it).
    qvGraphicsQDF::Shader GlslEntry(const std::string& source);
}

#endif
