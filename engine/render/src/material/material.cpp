/*
 * Builds materials from linked shader programs and applies them when render objects are drawn.
 * Creation reflects the program's uniforms into constants, samplers and a table from name hash to
 * location; the setters then look things up by name hash and ignore names the program lacks. Tag
 * lists live in the render context, shared between materials, and a material holds only the hash
 * key of its list, which is how the render list groups and filters entries. At draw time the
 * caller enables the program first, then applies the constants and the sampler of each textured
 * unit.
 */
#include <stdio.h>
#include <string.h>

#include <qvlib/memory.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "context/render_private.h"
#include "material/material_private.h"

namespace qvRender
{
    // Size of the buffer that receives a uniform's name, terminator included.
    static const uint32_t UNIFORM_NAME_BUFFER_SIZE = 128;
    // Language whose clip-space depth runs from 0 to 1 (qvGraphicsQDF::LANGUAGE_5).
    static const uint32_t SHADER_LANGUAGE_DEPTH_ZERO_TO_ONE = 5;

    // Returns zeroed storage aligned to 16 bytes for vector use, or null when count is 0 or the
    // allocation fails. The memory belongs to the constant that receives it, and DeleteMaterial
    // gives it back with AlignedFree, the counterpart of this allocator.
    static const qvVMath::Vector4* AllocateZeroValues(uint32_t count)
    {
        if (count == 0)
            return 0;
        void* values = 0;
        if (qvMemory::AlignedMalloc(&values, 16, count * (uint32_t)sizeof(qvVMath::Vector4)) != qvMemory::RESULT_OK)
            return 0;
        memset(values, 0, count * sizeof(qvVMath::Vector4));
        return (const qvVMath::Vector4*)values;
    }

    // NewMaterial uses this test and the next one in both of its passes. The count that sizes the
    // arrays and the fill that pushes into them must agree on what a constant is, so a new type
    // has to be added here and not in one of the passes.
    static bool IsConstantType(qvGraphics::Type type)
    {
        return type == qvGraphics::TYPE_FLOAT_VEC4 || type == qvGraphics::TYPE_FLOAT_MAT4;
    }

    static bool IsSamplerType(qvGraphics::Type type)
    {
        return type == qvGraphics::TYPE_SAMPLER_2D || type == qvGraphics::TYPE_SAMPLER_CUBE;
    }

    // Links the two shaders and reads the uniforms in two passes: the first counts constants and
    // samplers so that the arrays get their capacity once, the second looks up locations and fills
    // them in. The material owns the linked program, while the two shaders stay with the caller.
    HMaterial NewMaterial(HRenderContext render_context, qvGraphics::HVertexProgram vertex_program,
                          qvGraphics::HFragmentProgram fragment_program)
    {
        Material* material = new Material();
        material->m_RenderContext = render_context;
        material->m_VertexProgram = vertex_program;
        material->m_FragmentProgram = fragment_program;
        material->m_VertexSpace = VERTEX_SPACE_LOCAL;

        qvGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        qvGraphics::HProgram program = qvGraphics::NewProgram(graphics_context, vertex_program, fragment_program);
        material->m_Program = program;

        char name[UNIFORM_NAME_BUFFER_SIZE];
        const uint32_t uniform_count = qvGraphics::GetUniformCount(program);
        uint32_t constant_count = 0;
        uint32_t sampler_count = 0;
        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            qvGraphics::Type type;
            int32_t size;
            qvGraphics::GetUniformName(program, i, name, sizeof(name), &type, &size);
            // A uniform of another type is reported here, once, and then passed over without a
            // message in the second pass.
            if (IsConstantType(type))
                ++constant_count;
            else if (IsSamplerType(type))
                ++sampler_count;
            else
                qvLogWarning("Type for uniform %s is not supported (%d)", name, (int32_t)type);
        }

        // The table holds the locations of constants and samplers alike, so its size comes from
        // both counts. A program with no usable uniforms needs neither the table nor the constant
        // array.
        if (constant_count + sampler_count > 0)
        {
            material->m_NameHashToLocation.SetCapacity(constant_count + sampler_count,
                                                       (constant_count + sampler_count) * 2);
            material->m_Constants.SetCapacity(constant_count);
        }
        if (sampler_count > 0)
        {
            material->m_Samplers.SetCapacity(sampler_count);
            // One sampler per sampler uniform, with its array position as texture unit. None has a
            // location yet, so ApplyMaterialSampler passes over a unit until SetMaterialSampler
            // ties it to a uniform name.
            for (uint32_t i = 0; i < sampler_count; ++i)
            {
                Sampler sampler;
                sampler.m_NameHash = 0;
                sampler.m_Location = SAMPLER_NO_LOCATION;
                sampler.m_Unit = i;
                sampler.m_MinFilter = qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
                sampler.m_MagFilter = qvGraphics::TEXTURE_FILTER_LINEAR;
                sampler.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
                sampler.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
                material->m_Samplers.Push(sampler);
            }
        }

        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            qvGraphics::Type type;
            int32_t size;
            qvGraphics::GetUniformName(program, i, name, sizeof(name), &type, &size);
            if (!IsConstantType(type) && !IsSamplerType(type))
                continue;
            // The location is asked for with the name as reported, before the array suffix is cut
            // off below. A uniform without a location cannot be set, so it gets no constant and
            // its name stays unknown to the setters.
            int32_t location = qvGraphics::GetUniformLocation(program, name);
            if (location == -1)
                continue;

            // Arrays are reported as "name[0]"; the material knows them by the bare name.
            char* bracket = strchr(name, '[');
            if (bracket)
                *bracket = 0;
            QV_ASSERT(name[0] != 0);
            const qvHashId name_hash = qvHashString64(name);
            material->m_NameHashToLocation.Put(name_hash, location);
            if (!IsConstantType(type))
                continue;

            MaterialConstant constant;
            // Clearing the whole constant leaves the element ids at 0 for matrix constants, which
            // get no component names below.
            memset((void*)&constant, 0, sizeof(constant));
            constant.m_Constant.m_NameHash = name_hash;
            constant.m_Constant.m_Type = CONSTANT_TYPE_USER;
            constant.m_Constant.m_Location = location;
            // For an array the reported size is its element count, so a four-element vector array
            // gets four values. A size of 0 or less counts as one.
            const uint32_t value_count = size > 0 ? (uint32_t)size : 1;
            constant.m_Constant.m_Values = (qvVMath::Vector4*)AllocateZeroValues(value_count);
            // If the allocation failed the count is 0 too, so SetMaterialProgramConstant copies
            // nothing into the null pointer.
            constant.m_Constant.m_NumValues = constant.m_Constant.m_Values ? (uint16_t)value_count : 0;
            if (type == qvGraphics::TYPE_FLOAT_VEC4)
            {
                // Hashes the component names as well, so that for a vector named tint the name
                // tint.y leads GetMaterialProgramConstantInfo to element 1.
                static const char* const suffixes[4] = {".x", ".y", ".z", ".w"};
                // Two characters more than the name buffer: a name of 127 characters, a suffix of
                // two and the terminator just fit.
                char element[UNIFORM_NAME_BUFFER_SIZE + 2];
                for (uint32_t e = 0; e < 4; ++e)
                {
                    snprintf(element, sizeof(element), "%s%s", name, suffixes[e]);
                    constant.m_ElementIds[e] = qvHashString64(element);
                }
            }
            material->m_Constants.Push(constant);
        }
        return material;
    }

    // Releases the linked program and the value arrays, which the constants hold as raw pointers
    // and do not free themselves. The tag list stays registered in the render context, because
    // other materials and render list entries may use the same key.
    void DeleteMaterial(HRenderContext render_context, HMaterial material)
    {
        qvGraphics::DeleteProgram(render_context->m_GraphicsContext, material->m_Program);
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
            qvMemory::AlignedFree(material->m_Constants[i].m_Constant.m_Values);
        delete material;
    }

    // Linear search by the hash of the full, bare name; component names such as tint.x are not
    // found here. The result points into the material's array and is null for an unknown name.
    static MaterialConstant* FindConstant(HMaterial material, qvHashId name_hash)
    {
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
        {
            if (material->m_Constants[i].m_Constant.m_NameHash == name_hash)
                return &material->m_Constants[i];
        }
        return 0;
    }

    // Selects where ApplyMaterialConstants takes the value from: the stored values for the user
    // type, or a matrix of the context or the render object for the others. Constants start as
    // user constants, and the stored values survive a change of type.
    void SetMaterialProgramConstantType(HMaterial material, qvHashId name_hash, ConstantType type)
    {
        MaterialConstant* constant = FindConstant(material, name_hash);
        if (constant)
            constant->m_Constant.m_Type = type;
    }

    void SetMaterialProgramConstant(HMaterial material, qvHashId name_hash, const qvVMath::Vector4* values,
                                    uint32_t count)
    {
        MaterialConstant* constant = FindConstant(material, name_hash);
        if (!constant)
            return;
        // Copies no more than the constant holds. For a constant of four values, a count of 2
        // replaces the first two and keeps the rest, while a count of 6 writes four.
        uint32_t n = count < constant->m_Constant.m_NumValues ? count : constant->m_Constant.m_NumValues;
        if (n > 0)
            memcpy((void*)constant->m_Constant.m_Values, (const void*)values, n * sizeof(qvVMath::Vector4));
    }

    // Hands out a pointer to the material's own constant, not a copy, so it must not be used after
    // DeleteMaterial. The output is left untouched when the name is unknown.
    bool GetMaterialProgramConstant(HMaterial material, qvHashId name_hash, HConstant* out_constant)
    {
        MaterialConstant* constant = FindConstant(material, name_hash);
        if (!constant)
            return false;
        *out_constant = &constant->m_Constant;
        return true;
    }

    // Accepts the name of a constant or of one component. A constant's name gives element index -1
    // and the element ids; a component's name gives the owning constant and an index from 0 to 3
    // but leaves out_element_ids untouched, so check the index before using the ids. When nothing
    // matches, only the index is written.
    bool GetMaterialProgramConstantInfo(HMaterial material, qvHashId name_hash, qvHashId* out_constant_id,
                                        const qvHashId** out_element_ids, int32_t* out_element_index,
                                        uint16_t* out_num_values)
    {
        *out_element_index = -1;
        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
        {
            const MaterialConstant& constant = material->m_Constants[i];
            if (constant.m_Constant.m_NameHash == name_hash)
            {
                *out_constant_id = constant.m_Constant.m_NameHash;
                *out_element_ids = constant.m_ElementIds;
                *out_num_values = constant.m_Constant.m_NumValues;
                return true;
            }
            for (int32_t e = 0; e < 4; ++e)
            {
                if (constant.m_ElementIds[e] == name_hash)
                {
                    *out_constant_id = constant.m_Constant.m_NameHash;
                    *out_element_index = e;
                    *out_num_values = constant.m_Constant.m_NumValues;
                    return true;
                }
            }
        }
        return false;
    }

    // Covers samplers as well as constants, since both are in the table. The answer for an unknown
    // name is -1, the same value the graphics layer uses for a uniform without a location.
    int32_t GetMaterialConstantLocation(HMaterial material, qvHashId name_hash)
    {
        const int32_t* location = material->m_NameHashToLocation.Get(name_hash);
        return location ? *location : -1;
    }

    // Ties a texture unit to a sampler uniform and sets its wrapping and filters. The unit doubles
    // as the index into the sampler array, so it must be below the number of sampler uniforms; a
    // larger unit, a zero hash or an unknown name changes nothing. Either filter may be 0, which
    // ApplyMaterialSampler takes as leaving the texture's own parameters alone.
    void SetMaterialSampler(HMaterial material, qvHashId name_hash, uint32_t unit, uint32_t u_wrap, uint32_t v_wrap,
                            uint32_t min_filter, uint32_t mag_filter)
    {
        if (unit >= material->m_Samplers.Size() || name_hash == 0)
            return;
        const int32_t* location = material->m_NameHashToLocation.Get(name_hash);
        if (!location)
            return;
        Sampler& sampler = material->m_Samplers[unit];
        sampler.m_NameHash = name_hash;
        // The same constant is the mask here and the mark for no location elsewhere, so the stored
        // location stays within the bits that the mark covers.
        sampler.m_Location = (uint32_t)*location & SAMPLER_NO_LOCATION;
        sampler.m_Unit = unit;
        sampler.m_MinFilter = min_filter;
        sampler.m_MagFilter = mag_filter;
        sampler.m_UWrap = u_wrap;
        sampler.m_VWrap = v_wrap;
    }

    // Translates the modes of a material description into graphics constants by table lookup, so
    // the order of each table has to follow the numbering in the description. Wrap mode 1 gives
    // mirrored repeat; wrap mode 3 is outside the table, gives clamp to edge and makes the result
    // false. The output is filled in completely either way.
    bool GetMaterialDescSamplerParams(const qvRenderQDF::MaterialDesc::Sampler* sampler, MaterialSamplerParams* out_params)
    {
        static const uint32_t wraps[] = {qvGraphics::TEXTURE_WRAP_REPEAT, qvGraphics::TEXTURE_WRAP_MIRRORED_REPEAT,
                                         qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE};
        static const uint32_t min_filters[] = {qvGraphics::TEXTURE_FILTER_NEAREST,
                                               qvGraphics::TEXTURE_FILTER_LINEAR,
                                               qvGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST,
                                               qvGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR,
                                               qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST,
                                               qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR};
        static const uint32_t mag_filters[] = {qvGraphics::TEXTURE_FILTER_NEAREST, qvGraphics::TEXTURE_FILTER_LINEAR};
        const uint32_t wrap_count = sizeof(wraps) / sizeof(wraps[0]);
        const uint32_t min_count = sizeof(min_filters) / sizeof(min_filters[0]);
        const uint32_t mag_count = sizeof(mag_filters) / sizeof(mag_filters[0]);

        // Data files are not trusted: a mode outside the table becomes the neutral setting.
        const uint32_t u = (uint32_t)sampler->m_WrapU;
        const uint32_t v = (uint32_t)sampler->m_WrapV;
        const uint32_t min = (uint32_t)sampler->m_FilterMin;
        const uint32_t mag = (uint32_t)sampler->m_FilterMag;
        out_params->m_UWrap = u < wrap_count ? wraps[u] : (uint32_t)qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        out_params->m_VWrap = v < wrap_count ? wraps[v] : (uint32_t)qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        // The neutral filter is 0, with which ApplyMaterialSampler leaves the texture's own
        // parameters as they are.
        out_params->m_MinFilter = min < min_count ? min_filters[min] : 0;
        out_params->m_MagFilter = mag < mag_count ? mag_filters[mag] : 0;
        return u < wrap_count && v < wrap_count && min < min_count && mag < mag_count;
    }

    // Tag lists ---------------------------------------------------------------------------------

    static const uint32_t TAG_LIST_INITIAL_BUCKETS = 16;
    // GrowTagTable adds to this when more distinct lists are registered.
    static const uint32_t TAG_LIST_INITIAL_CAPACITY = 8;

    // Call this right before a Put, because it makes room only when the table is full. From a
    // capacity of 8 it goes to 32 buckets and 16 slots, and from 0 to 16 buckets and 8 slots.
    // Pointers obtained from the table earlier must not be used after it has grown.
    template <typename T>
    static void GrowTagTable(qvHashTable<uint32_t, T>& table)
    {
        if (table.Full())
            table.SetCapacity(table.Capacity() * 2 + 16, table.Capacity() + 8);
    }

    // Has to run before tag lists are registered or drawn with: it gives the table its first
    // capacity and enters the empty list.
    void InitializeMaterialTagLists(HRenderContext render_context)
    {
        render_context->m_MaterialTagLists.SetCapacity(TAG_LIST_INITIAL_BUCKETS, TAG_LIST_INITIAL_CAPACITY);
        MaterialTagList empty;
        memset(&empty, 0, sizeof(empty));
        // The empty list's key is the hash of no bytes, 0: materials without tags are found.
        render_context->m_MaterialTagLists.Put(qvHashBuffer32(0, 0), empty);
    }

    // A key already in the table must hold the same tags: two lists that hash alike would
    // otherwise share one entry and draw in each other's passes.
    static bool RegisterTagList(HRenderContext render_context, uint32_t tag_count, const qvHashId* tags,
                                uint32_t* out_key)
    {
        QV_ASSERT(tag_count <= MAX_MATERIAL_TAG_COUNT);
        // The hash runs over the tags' bytes in the given order, so the same tags in another order
        // make a different list with its own key.
        const uint32_t key = qvHashBuffer32(tags, tag_count * (uint32_t)sizeof(qvHashId));
        qvHashTable<uint32_t, MaterialTagList>& table = render_context->m_MaterialTagLists;
        const MaterialTagList* stored = table.Get(key);
        if (stored)
        {
            // The lengths are compared first, so the memcmp covers only tags that both lists have.
            if (stored->m_TagCount == tag_count && memcmp(stored->m_Tags, tags, tag_count * sizeof(qvHashId)) == 0)
            {
                *out_key = key;
                return true;
            }
            qvLogError("The material tag list with hash 0x%08x is already registered with other tags; the tags are "
                       "not set",
                       key);
            return false;
        }
        MaterialTagList list;
        // Clears the slots beyond tag_count, so that the stored copy has no undefined contents.
        memset(&list, 0, sizeof(list));
        list.m_TagCount = tag_count;
        if (tag_count > 0)
            memcpy(list.m_Tags, tags, tag_count * sizeof(qvHashId));
        GrowTagTable(table);
        table.Put(key, list);
        *out_key = key;
        return true;
    }

    // Pass the tags in ascending order: they are stored as given, and MatchMaterialTags walks them
    // against a predicate's sorted tags. If the list is refused because of a hash collision, the
    // material keeps the key it had.
    void SetMaterialTags(HMaterial material, uint32_t tag_count, const qvHashId* tags)
    {
        uint32_t key;
        if (RegisterTagList(material->m_RenderContext, tag_count, tags, &key))
            material->m_TagListKey = key;
    }

    void ClearMaterialTags(HMaterial material)
    {
        // Key 0 is the empty list entered by InitializeMaterialTagLists. The old list stays in the
        // table for others that share it.
        material->m_TagListKey = 0;
    }

    // For users that need a tag list key without a material. The tags must be ascending here too.
    // A refused list gives 0, the key of the empty list, so what is drawn with it matches no
    // predicate.
    uint32_t RegisterMaterialTagList(HRenderContext render_context, uint32_t tag_count, const qvHashId* tags)
    {
        uint32_t key;
        return RegisterTagList(render_context, tag_count, tags, &key) ? key : 0;
    }

    // The result is never null, and the draw code relies on that by using it unchecked. It can
    // point into the table, so do not keep it across the registration of another list, which may
    // grow the table.
    const MaterialTagList* FindMaterialTagList(HRenderContext render_context, uint32_t list_key)
    {
        const MaterialTagList* list = render_context->m_MaterialTagLists.Get(list_key);
        if (list)
            return list;
        // Every draw looks keys up: an unknown one is reported once, not every frame.
        qvHashTable<uint32_t, uint8_t>& reported = render_context->m_ReportedTagListKeys;
        // The key goes into a second table after the first report. That table is separate from the
        // tag lists, so the key can still be registered later and is then found by the lookup
        // above.
        if (!reported.Get(list_key))
        {
            qvLogError("Failed to get material tag list with hash 0x%08x", list_key);
            GrowTagTable(reported);
            reported.Put(list_key, 1);
        }
        // One shared empty list stands in for all unknown keys. With a tag count of 0 it fails any
        // predicate and passes when there is none.
        static const MaterialTagList no_tags = {};
        return &no_tags;
    }

    // Copies the list out, so the caller's copy stays good when the table grows later.
    void GetMaterialTagList(HRenderContext render_context, uint32_t list_key, MaterialTagList* out_list)
    {
        *out_list = *FindMaterialTagList(render_context, list_key);
    }

    // Accessors -----------------------------------------------------------------------------------

    qvGraphics::HProgram GetMaterialProgram(HMaterial material)
    {
        return material->m_Program;
    }

    // Replaces the two stored handles and nothing else: m_Program, the constants and the samplers
    // stay as NewMaterial made them.
    void SetMaterialPrograms(HMaterial material, qvGraphics::HVertexProgram vertex_program,
                             qvGraphics::HFragmentProgram fragment_program)
    {
        material->m_VertexProgram = vertex_program;
        material->m_FragmentProgram = fragment_program;
    }

    qvGraphics::HVertexProgram GetMaterialVertexProgram(HMaterial material)
    {
        return material->m_VertexProgram;
    }

    qvGraphics::HFragmentProgram GetMaterialFragmentProgram(HMaterial material)
    {
        return material->m_FragmentProgram;
    }

    HRenderContext GetMaterialRenderContext(HMaterial material)
    {
        return material->m_RenderContext;
    }

    // This is the key that Draw looks up to test a render object against the predicate.
    uint32_t GetMaterialTagListKey(HMaterial material)
    {
        return material->m_TagListKey;
    }

    uint64_t GetMaterialUserData1(HMaterial material)
    {
        return material->m_UserData1;
    }

    uint64_t GetMaterialUserData2(HMaterial material)
    {
        return material->m_UserData2;
    }

    void SetMaterialUserData1(HMaterial material, uint64_t user_data)
    {
        material->m_UserData1 = user_data;
    }

    void SetMaterialUserData2(HMaterial material, uint64_t user_data)
    {
        material->m_UserData2 = user_data;
    }

    // The value is only stored and returned here; NewMaterial starts it as local space, and
    // applying the constants does not look at it.
    uint32_t GetMaterialVertexSpace(HMaterial material)
    {
        return material->m_VertexSpace;
    }

    void SetMaterialVertexSpace(HMaterial material, uint32_t vertex_space)
    {
        material->m_VertexSpace = vertex_space;
    }

    // Drawing ---------------------------------------------------------------------------------------

    void ApplyMaterialConstants(HRenderContext render_context, HMaterial material, const RenderObject* render_object)
    {
        // The constants are set through the graphics context without naming a program, so the
        // material's program must be enabled before this call, as Draw does. The render object
        // supplies the world and texture transforms.
        qvGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        const bool depth_zero_to_one =
            qvGraphics::GetShaderProgramLanguage(graphics_context) == SHADER_LANGUAGE_DEPTH_ZERO_TO_ONE;
        // Maps clip-space depth from [-1, 1] to [0, 1] for languages that expect the latter.
        static const qvVMath::Matrix4 depth_fix(qvVMath::Vector4(1.0f, 0.0f, 0.0f, 0.0f),
                                                qvVMath::Vector4(0.0f, 1.0f, 0.0f, 0.0f),
                                                qvVMath::Vector4(0.0f, 0.0f, 0.5f, 0.0f),
                                                qvVMath::Vector4(0.0f, 0.0f, 0.5f, 1.0f));

        for (uint32_t i = 0; i < material->m_Constants.Size(); ++i)
        {
            const Constant& constant = material->m_Constants[i].m_Constant;
            const int32_t location = constant.m_Location;
            qvVMath::Matrix4 matrix;
            switch (constant.m_Type)
            {
            case CONSTANT_TYPE_USER:
                // User constants are arrays of vectors and are uploaded directly; the continue
                // skips the matrix upload after the switch, for which no matrix was chosen.
                qvGraphics::SetConstantV4(graphics_context, (const float*)constant.m_Values, constant.m_NumValues,
                                          location);
                continue;
            case CONSTANT_TYPE_VIEWPROJ:
                matrix = render_context->m_ViewProj;
                // The fix stands on the left so that it acts after the projection, replacing z by
                // 0.5z + 0.5w. With w = 2, z = -2 becomes 0 and z = 2 stays 2, which is 0 and 1
                // after the divide. Only the matrices that end in clip space need it.
                if (depth_zero_to_one)
                    matrix = depth_fix * matrix;
                break;
            case CONSTANT_TYPE_WORLD:
                matrix = render_object->m_WorldTransform;
                break;
            case CONSTANT_TYPE_TEXTURE:
                matrix = render_object->m_TextureTransform;
                break;
            case CONSTANT_TYPE_VIEW:
                matrix = render_context->m_View;
                break;
            case CONSTANT_TYPE_PROJECTION:
                matrix = render_context->m_Projection;
                if (depth_zero_to_one)
                    matrix = depth_fix * matrix;
                break;
            case CONSTANT_TYPE_NORMAL:
                // The inverse transpose keeps normals perpendicular to their surface under uneven
                // scaling: where x is stretched by 2, the normal's x is multiplied by 0.5.
                // AffineInverse needs a matrix without projection, which is why view and world are
                // used and not m_ViewProj.
                matrix = qvVMath::Transpose(
                    qvVMath::AffineInverse(render_context->m_View * render_object->m_WorldTransform));
                break;
            case CONSTANT_TYPE_WORLDVIEW:
                matrix = render_context->m_View * render_object->m_WorldTransform;
                break;
            case CONSTANT_TYPE_WORLDVIEWPROJ:
                // Starts from the context's plain m_ViewProj, so the depth fix is applied exactly
                // once.
                matrix = render_context->m_ViewProj * render_object->m_WorldTransform;
                if (depth_zero_to_one)
                    matrix = depth_fix * matrix;
                break;
            default:
                // A type not listed above uploads nothing, so the uniform keeps the value it had.
                continue;
            }
            qvGraphics::SetConstantM4(graphics_context, (const float*)&matrix, location);
        }
    }

    // Draw calls this for each unit that has a texture, after enabling both the program and the
    // texture. Units beyond the material's samplers, and samplers not yet given a name, are left
    // alone.
    void ApplyMaterialSampler(HRenderContext render_context, HMaterial material, uint32_t unit,
                              qvGraphics::HTexture texture)
    {
        if (unit >= material->m_Samplers.Size())
            return;
        const Sampler& sampler = material->m_Samplers[unit];
        if (sampler.m_Location == SAMPLER_NO_LOCATION)
            return;
        qvGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        // Points the shader's sampler uniform at the texture unit.
        qvGraphics::SetSampler(graphics_context, (int32_t)sampler.m_Location, sampler.m_Unit);
        // Both filters have to be set; with either at 0 the wrap modes are not applied either. The
        // parameters go to the texture itself, so a texture shared by several materials carries
        // those of the last one applied until another sets its own.
        if (sampler.m_MinFilter != 0 && sampler.m_MagFilter != 0)
            qvGraphics::SetTextureParams(texture, (qvGraphics::TextureFilter)sampler.m_MinFilter,
                                         (qvGraphics::TextureFilter)sampler.m_MagFilter,
                                         (qvGraphics::TextureWrap)sampler.m_UWrap,
                                         (qvGraphics::TextureWrap)sampler.m_VWrap);
    }
}
