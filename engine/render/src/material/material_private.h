#ifndef RENDER_MATERIAL_PRIVATE_H
#define RENDER_MATERIAL_PRIVATE_H

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <render/render.h>

namespace qvRender
{
    struct MaterialConstant
    {
        Constant m_Constant;
        // The hashes of the name followed by ".x", ".y", ".z", ".w" for a vec4; zero for a mat4.
        qvHashId m_ElementIds[4];
    };

    static const uint32_t SAMPLER_NO_LOCATION = 0xffffff;

    // Sampler i serves texture unit i. Wraps and filters in the graphics numbering; a filter 0
    // leaves the bound texture's parameters alone.
    struct Sampler
    {
        qvHashId m_NameHash;
        // SAMPLER_NO_LOCATION until SetMaterialSampler binds a name.
        uint32_t m_Location : 24;
        uint32_t m_Unit     : 8;
        uint32_t m_MinFilter;
        uint32_t m_MagFilter;
        uint32_t m_UWrap;
        uint32_t m_VWrap;
    };

    struct Material
    {
        HRenderContext                   m_RenderContext;
        qvGraphics::HProgram             m_Program;
        // The creator's; not owned.
        qvGraphics::HVertexProgram       m_VertexProgram;
        qvGraphics::HFragmentProgram     m_FragmentProgram;
        // Every vec4, mat4 and sampler uniform's location by name hash.
        qvHashTable<uint64_t, int32_t>   m_NameHashToLocation;
        // vec4 and mat4 uniforms in the program's uniform order.
        qvArray<MaterialConstant>        m_Constants;
        qvArray<Sampler>                 m_Samplers;
        uint32_t                         m_TagListKey;
        uint64_t                         m_UserData1;
        uint64_t                         m_UserData2;
        uint32_t                         m_VertexSpace;
    };

    // Sets every constant of the material at its location for one draw: user values, or the
    // transform its type names from the context's matrices and the object's transforms.
    void ApplyMaterialConstants(HRenderContext render_context, HMaterial material, const RenderObject* render_object);
    // Points the unit's sampler uniform at the unit and, unless its filters are 0, sets the
    // texture's filtering and wrapping.
    void ApplyMaterialSampler(HRenderContext render_context, HMaterial material, uint32_t unit,
                              qvGraphics::HTexture texture);
}

#endif
