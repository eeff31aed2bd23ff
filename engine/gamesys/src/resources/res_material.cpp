// The "materialc" resource: one vertex and one fragment program resource combined into a render
// material, which is the resource object itself, configured from the render module's
// material_desc (tags, vertex space, constants, texture units and samplers).
//
// The material holds one reference on each of its program resources; their path hashes sit in
// the material's two user-data words, which is how the reload callback tells that a reloaded
// resource is one of this material's programs and relinks. A recreate naming other programs
// relinks the material's program from the new pair before the old pair is let go, so the material
// never points at a program it no longer holds.

#include <stdlib.h>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "render/proto/material_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Loads and checks a message for both preload and recreate. Data that does not parse is given
    // RESULT_QDF_ERROR, while a message that parses but has a missing name or a bad sampler gives
    // RESULT_FORMAT_ERROR. On success the caller owns the message.
    static qvResource::Result LoadMaterialDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                               qvRenderQDF::MaterialDesc** out_desc)
    {
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvRenderQDF::MaterialDesc::m_QDFDescriptor,
                                                        qvResource::RESULT_QDF_ERROR, (void**)out_desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvRenderQDF::MaterialDesc* desc = *out_desc;
        bool valid = desc->m_Name && desc->m_Name[0] != 0;
        if (!valid)
            qvLogError("The material %s has no name.", path);
        // Stops at the first fault, so one call logs at most one error here: a missing name skips
        // the samplers, and a bad sampler 1 hides a bad sampler 3.
        for (uint32_t i = 0; valid && i < desc->m_Samplers.m_Count; ++i)
        {
            qvRender::MaterialSamplerParams sampler;
            if (!qvRender::GetMaterialDescSamplerParams(&desc->m_Samplers.m_Data[i], &sampler))
            {
                qvLogError("The sampler %u of the material %s has a wrap or filter mode outside the known ones.", i, path);
                valid = false;
            }
        }
        if (!valid)
        {
            // Frees the message and clears the caller's pointer together, so that no one is left
            // with a pointer to freed memory.
            qvQDF::FreeMessage(desc);
            *out_desc = 0;
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    // Compares rather than subtracts, because the difference of two 64-bit hashes does not fit the
    // int that qsort expects: 0x100000000 minus 0 would be cut to 0 and read as equal.
    static int CompareTags(const void* a, const void* b)
    {
        qvHashId x = *(const qvHashId*)a;
        qvHashId y = *(const qvHashId*)b;
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    // The value's count is in vectors, not floats: a constant with 4 entries passes 4, covering 16
    // floats.
    static void ApplyConstants(qvRender::HMaterial material, const qvRenderQDF::MaterialDesc::Constant* constants,
                               uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvRenderQDF::MaterialDesc::Constant& constant = constants[i];
            qvHashId name_hash = qvHashString64(constant.m_Name);
            qvRender::SetMaterialProgramConstantType(material, name_hash, (qvRender::ConstantType)constant.m_Type);
            // The message's vector4 record is four floats, laid out as a qvVMath::Vector4.
            qvRender::SetMaterialProgramConstant(material, name_hash, (const qvVMath::Vector4*)constant.m_Value.m_Data,
                                                 constant.m_Value.m_Count);
        }
    }

    // Copies the message's settings onto the material and takes no ownership of the message, which
    // its callers free afterwards. It touches neither the programs nor the user data, so create
    // and recreate deal with those first.
    void ApplyMaterialDesc(qvRender::HMaterial material, const qvRenderQDF::MaterialDesc* desc, const char* path)
    {
        uint32_t tag_count = desc->m_Tags.m_Count;
        // The limit is also the size of the array below, so the count has to be cut before the
        // loop writes to it. The cut comes before sorting, so which tags survive depends on their
        // order in the message.
        if (tag_count > qvRender::MAX_MATERIAL_TAG_COUNT)
        {
            qvLogError("The maximum number of tags per material is %d. Skipping the last ones for %s",
                       (int)qvRender::MAX_MATERIAL_TAG_COUNT, path);
            tag_count = qvRender::MAX_MATERIAL_TAG_COUNT;
        }
        // The set of tags decides the material's tag list, not their order.
        qvHashId tags[qvRender::MAX_MATERIAL_TAG_COUNT];
        for (uint32_t i = 0; i < tag_count; ++i)
            tags[i] = qvHashString64(desc->m_Tags.m_Data[i]);
        // Sorting gives two materials with the same tags the same list: "a, b" and "b, a" end up
        // identical.
        qsort(tags, tag_count, sizeof(tags[0]), CompareTags);
        qvRender::SetMaterialTags(material, tag_count, tags);

        qvRender::SetMaterialVertexSpace(material, (uint32_t)desc->m_VertexSpace);

        // A name in both lists ends with the vertex list's values.
        ApplyConstants(material, desc->m_FragmentConstants.m_Data, desc->m_FragmentConstants.m_Count);
        ApplyConstants(material, desc->m_VertexConstants.m_Data, desc->m_VertexConstants.m_Count);

        // Units with filter 0 leave the bound texture's own filtering and wrapping alone.
        for (uint32_t i = 0; i < desc->m_Textures.m_Count; ++i)
            qvRender::SetMaterialSampler(material, qvHashString64(desc->m_Textures.m_Data[i]), i,
                                         qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, 0, 0);

        // Sampler units count from 0 again rather than going on after the textures, so sampler 0
        // is set on the same unit number as texture 0, and later.
        for (uint32_t i = 0; i < desc->m_Samplers.m_Count; ++i)
        {
            const qvRenderQDF::MaterialDesc::Sampler& sampler = desc->m_Samplers.m_Data[i];
            qvRender::MaterialSamplerParams params;
            // The result is not tested because LoadMaterialDesc has already turned away messages
            // for which this call fails. A message from elsewhere needs the same check first.
            qvRender::GetMaterialDescSamplerParams(&sampler, &params);
            qvRender::SetMaterialSampler(material, qvHashString64(sampler.m_Name), i, params.m_UWrap, params.m_VWrap,
                                         params.m_MinFilter, params.m_MagFilter);
        }
    }

    // The two program resources of a message, each with one reference; on failure neither is
    // held and the factory's result is returned.
    struct MaterialPrograms
    {
        qvGraphics::HVertexProgram   m_VertexProgram;
        qvGraphics::HFragmentProgram m_FragmentProgram;
        uint64_t                     m_VertexPathHash;
        uint64_t                     m_FragmentPathHash;
    };

    // Turns a graphics handle back into the pointer the factory knows, undoing the cast in
    // GetPrograms. Nothing is lost on the way, since the handle was made from a pointer.
    static void* ProgramResource(uint64_t program)
    {
        return (void*)(uintptr_t)program;
    }

    static qvResource::Result GetPrograms(qvResource::HFactory factory, const qvRenderQDF::MaterialDesc* desc,
                                          const char* path, MaterialPrograms* out)
    {
        void* vertex_program = 0;
        void* fragment_program = 0;
        qvResource::Result result =
            qvResource::GetOfType(factory, desc->m_VertexProgram, "vpc", path, "vertex_program", &vertex_program);
        if (result != qvResource::RESULT_OK)
            return result;
        result = qvResource::GetOfType(factory, desc->m_FragmentProgram, "fpc", path, "fragment_program",
                                       &fragment_program);
        if (result != qvResource::RESULT_OK)
        {
            // The vertex program is already held at this point and has to be given back, or its
            // reference would leak.
            qvResource::Release(factory, vertex_program);
            return result;
        }
        out->m_VertexProgram = (uintptr_t)vertex_program;
        out->m_FragmentProgram = (uintptr_t)fragment_program;
        // These hashes are what ResMaterialOnResourceReloaded later compares with the reloaded
        // resource's name hash.
        qvResource::GetPath(factory, vertex_program, &out->m_VertexPathHash);
        qvResource::GetPath(factory, fragment_program, &out->m_FragmentPathHash);
        return qvResource::RESULT_OK;
    }

    static void ReleasePrograms(qvResource::HFactory factory, qvGraphics::HVertexProgram vertex_program,
                                qvGraphics::HFragmentProgram fragment_program)
    {
        qvResource::Release(factory, ProgramResource(fragment_program));
        qvResource::Release(factory, ProgramResource(vertex_program));
    }

    // Each material registers this with itself as user data, so a reload of an unrelated resource
    // also arrives here and is dropped by the hash test. A match on either program relinks the
    // same pair of handles; tags, constants and samplers are left alone. A failed link is only
    // logged, as there is no result to return.
    static void ResMaterialOnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        qvRender::HMaterial material = (qvRender::HMaterial)params->m_UserData;
        if (params->m_NameHash != qvRender::GetMaterialUserData1(material) &&
            params->m_NameHash != qvRender::GetMaterialUserData2(material))
            return;
        qvGraphics::HContext context = qvRender::GetGraphicsContext(qvRender::GetMaterialRenderContext(material));
        if (!qvGraphics::ReloadProgram(context, qvRender::GetMaterialProgram(material),
                                       qvRender::GetMaterialVertexProgram(material),
                                       qvRender::GetMaterialFragmentProgram(material)))
            qvLogWarning("Reloading the material failed, some shaders might not have been correctly linked.");
    }

    // Runs the message checks here, so create can rely on a valid message in the preload data. The
    // hints name the two programs that GetPrograms will fetch.
    qvResource::Result ResMaterialPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvRenderQDF::MaterialDesc* desc = 0;
        qvResource::Result result = LoadMaterialDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvResource::PreloadHint(params->m_HintInfo, desc->m_VertexProgram);
        qvResource::PreloadHint(params->m_HintInfo, desc->m_FragmentProgram);
        *params->m_PreloadData = desc;
        return qvResource::RESULT_OK;
    }

    // Takes over the preloaded message and frees it on every path. The programs' references pass
    // to the material on success and are given back if linking fails.
    qvResource::Result ResMaterialCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)params->m_Context;
        qvRenderQDF::MaterialDesc* desc = (qvRenderQDF::MaterialDesc*)params->m_PreloadData;
        MaterialPrograms programs;
        qvResource::Result result = GetPrograms(params->m_Factory, desc, params->m_Filename, &programs);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        qvRender::HMaterial material =
            qvRender::NewMaterial(render_context, programs.m_VertexProgram, programs.m_FragmentProgram);
        // A program handle of 0 means the pair did not link. The material is deleted before its
        // programs are released, so it never outlives what it refers to.
        if (qvRender::GetMaterialProgram(material) == 0)
        {
            qvLogError("The programs of the material %s could not be linked.", params->m_Filename);
            qvRender::DeleteMaterial(render_context, material);
            ReleasePrograms(params->m_Factory, programs.m_VertexProgram, programs.m_FragmentProgram);
            qvQDF::FreeMessage(desc);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        qvRender::SetMaterialUserData1(material, programs.m_VertexPathHash);
        qvRender::SetMaterialUserData2(material, programs.m_FragmentPathHash);
        // Registered only once linking has succeeded and both hashes are set, so the failure paths
        // above have nothing to unregister and the callback has hashes to compare.
        qvResource::RegisterResourceReloadedCallback(params->m_Factory, ResMaterialOnResourceReloaded, material);
        ApplyMaterialDesc(material, desc, params->m_Filename);
        qvQDF::FreeMessage(desc);
        params->m_Resource->SetResource(material);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResMaterialDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvRender::HMaterial material = (qvRender::HMaterial)params->m_Resource->GetResource();
        // Needs the same function and user data as the registration, and must come before the
        // delete, or a later reload would call back with a dead material.
        qvResource::UnregisterResourceReloadedCallback(params->m_Factory, ResMaterialOnResourceReloaded, material);
        // The material is the only place that records which programs are held, so they are read
        // from it before it is deleted.
        ReleasePrograms(params->m_Factory, qvRender::GetMaterialVertexProgram(material),
                        qvRender::GetMaterialFragmentProgram(material));
        qvRender::DeleteMaterial((qvRender::HRenderContext)params->m_Context, material);
        return qvResource::RESULT_OK;
    }

    // Loading, fetching and linking all come before any setting is changed, and each failure among
    // them returns with the material still on its old programs and settings. The material handle
    // itself stays the same, so holders need not fetch it again.
    qvResource::Result ResMaterialRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvRenderQDF::MaterialDesc* desc = 0;
        qvResource::Result result = LoadMaterialDesc(path, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        MaterialPrograms programs;
        result = GetPrograms(params->m_Factory, desc, path, &programs);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }

        qvRender::HMaterial material = (qvRender::HMaterial)params->m_Resource->GetResource();
        qvGraphics::HVertexProgram old_vertex = qvRender::GetMaterialVertexProgram(material);
        qvGraphics::HFragmentProgram old_fragment = qvRender::GetMaterialFragmentProgram(material);
        // The references taken by GetPrograms are extra ones at this point, even when both handles
        // are unchanged. An unchanged pair needs no relinking here.
        if (programs.m_VertexProgram != old_vertex || programs.m_FragmentProgram != old_fragment)
        {
            qvGraphics::HContext context = qvRender::GetGraphicsContext(qvRender::GetMaterialRenderContext(material));
            if (!qvGraphics::ReloadProgram(context, qvRender::GetMaterialProgram(material), programs.m_VertexProgram,
                                           programs.m_FragmentProgram))
            {
                qvLogError("The programs of the material %s could not be linked; it keeps its old ones.", path);
                // Gives back only the new references; the old pair is still held and still
                // recorded in the material.
                ReleasePrograms(params->m_Factory, programs.m_VertexProgram, programs.m_FragmentProgram);
                qvQDF::FreeMessage(desc);
                return qvResource::RESULT_FORMAT_ERROR;
            }
            qvRender::SetMaterialPrograms(material, programs.m_VertexProgram, programs.m_FragmentProgram);
            // The hashes must follow the programs, or the reload callback would go on answering to
            // the old files and miss the new ones.
            qvRender::SetMaterialUserData1(material, programs.m_VertexPathHash);
            qvRender::SetMaterialUserData2(material, programs.m_FragmentPathHash);
        }
        // Runs whether or not the programs changed, and leaves one reference on each current
        // program. If only the vertex program changed, the old one loses the material's reference,
        // the new one keeps the one just taken, and the fragment program goes from two back to
        // one.
        ReleasePrograms(params->m_Factory, old_vertex, old_fragment);

        // Old tags go before the new message is applied, so the tag list comes from the new file
        // alone.
        qvRender::ClearMaterialTags(material);
        ApplyMaterialDesc(material, desc, path);
        qvQDF::FreeMessage(desc);
        return qvResource::RESULT_OK;
    }
}
