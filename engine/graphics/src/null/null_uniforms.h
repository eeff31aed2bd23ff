#ifndef QV_GRAPHICS_NULL_UNIFORMS_H
#define QV_GRAPHICS_NULL_UNIFORMS_H

// The uniforms a GLSL program has, read from its sources, so that the null adapter answers a
// program's uniform queries as the OpenGL adapter does and a game sees the same material
// constants (and with them the same properties) without a display as with one.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/array.h>

namespace qvGraphics
{
    // Room for a name as the GL reports it, "[0]" of an array included.
    static const uint32_t NULL_UNIFORM_NAME_SIZE = 128;

    struct NullUniform
    {
        // An array is named "name[0]", as GL names it.
        char    m_Name[NULL_UNIFORM_NAME_SIZE];
        // What the OpenGL adapter reports for the GL type: one of Type, or -1 for a type it has
        // no value for (vec3, mat3, ...).
        Type    m_Type;
        // Elements: the declared size of an array, else 1.
        int32_t m_Size;
    };

    // Appends the uniforms of one shader source: the declarations at global scope outside uniform
    // blocks whose name the source uses again, which is what a GL linker keeps active in the
    // common case. Uniforms of a struct type are left out (GL reports their members). Comments
    // and preprocessor lines are skipped.
    void ScanUniforms(const uint8_t* source, uint32_t size, qvArray<NullUniform>* uniforms);

    // Appends the uniforms of from that to does not have yet, by name: a uniform declared in both
    // stages of a program is one uniform.
    void MergeUniforms(const qvArray<NullUniform>& from, qvArray<NullUniform>* to);
}

#endif
