// OpenGL vertex and index buffers, vertex declarations and drawing.

#include <qvsdk/qvlib/assert.h>

#include "opengl/opengl_private.h"

namespace qvGraphics
{
    static uint32_t OpenGLGetMaxElementsVertices(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_MaxElementsVertices;
    }

    static uint32_t OpenGLGetMaxElementsIndices(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_MaxElementsIndices;
    }

    static bool OpenGLIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        QV_ASSERT(context);
        return (GetContext(context)->m_IndexBufferFormatSupport >> (uint32_t)format) & 1;
    }

    void OpenGLRegisterBufferFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_GetMaxElementsVertices = OpenGLGetMaxElementsVertices;
        table->m_GetMaxElementsIndices = OpenGLGetMaxElementsIndices;
        table->m_IsIndexBufferFormatSupported = OpenGLIsIndexBufferFormatSupported;
    }
}
