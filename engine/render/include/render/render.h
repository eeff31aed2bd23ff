#ifndef RENDER_RENDER_H
#define RENDER_RENDER_H

// Rendering as the rest of the engine sees it: the render context, render objects and the sorted
// per-frame render list with its dispatch callbacks, tag predicates, materials, constants and named
// constant buffers, and the debug renderer. Everything runs on the main thread.
//
// The frame, as the engine and the component worlds drive it:
//   RenderListBegin; in each world's render callback RenderListMakeDispatch, RenderListAlloc, fill,
//   RenderListSubmit; RenderListEnd; any number of DrawRenderList (each hands sorted runs back to
//   the dispatch callbacks, which add render objects with AddToRender, then draws them);
//   ClearRenderObjects after the post-update pass.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/vmath.h>

#include "render/proto/material_qdf.h"

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvRender
{
    enum Result
    {
        RESULT_OK                = 0,
        // A null context handle.
        RESULT_INVALID_CONTEXT   = -1,
        // A fixed capacity is exhausted, or an allocation failed.
        RESULT_OUT_OF_RESOURCES  = -2,
        RESULT_INVALID_PARAMETER = -4,
    };

    // Handles are plain pointers to the module's records.
    typedef struct RenderContext*       HRenderContext;
    typedef struct Material*            HMaterial;
    typedef struct Predicate*           HPredicate;
    typedef struct NamedConstantBuffer* HNamedConstantBuffer;
    typedef struct Constant*            HConstant;
    typedef struct FontMap*             HFontMap;

    static const uint32_t MAX_MATERIAL_TAG_COUNT = 32;
    // Texture units of a render object, and the render context's override slots.
    static const uint32_t MAX_TEXTURE_COUNT = 8;
    // Dispatches one frame can register; RenderListMakeDispatch answers this index once they are
    // used up, and entries carrying it are sorted but never dispatched.
    static const uint32_t MAX_RENDER_LIST_DISPATCH_COUNT = 255;
    static const uint8_t  RENDER_LIST_NO_DISPATCH = 255;

    // Render context -------------------------------------------------------------------------

    // The constructor sets every field to zero or null and the command buffer size to 1024.
    struct RenderContextParams
    {
        RenderContextParams();

        // Where render scripts run; null makes a context without render scripts.
        qvScript::HContext m_ScriptContext;
        // Left null by the engine, which sets the system font later with SetSystemFontMap.
        HFontMap           m_SystemFontMap;
        // The debug programs: qdf "shader_desc" messages. Without all four the context has no
        // debug renderer and the debug functions do nothing.
        const void*        m_VertexProgramData;
        const void*        m_FragmentProgramData;
        // "graphics.max_draw_calls": render objects one draw collects (the engine's default 1024).
        uint32_t           m_MaxRenderObjects;
        uint32_t           m_VertexProgramDataSize;
        uint32_t           m_FragmentProgramDataSize;
        // "graphics.max_characters": text capacity (8192).
        uint32_t           m_MaxCharacters;
        // Commands a render script instance can record per update.
        uint32_t           m_CommandBufferSize;
        // "graphics.max_debug_vertices": vertices per debug primitive kind (10000).
        uint32_t           m_MaxDebugVertexCount;
    };

    HRenderContext NewRenderContext(qvGraphics::HContext graphics_context, const RenderContextParams& params);
    // RESULT_INVALID_CONTEXT for null. The script context argument is not read.
    Result DeleteRenderContext(HRenderContext render_context, qvScript::HContext script_context);

    // The font of the "draw_text" and "draw_debug_text" messages to "@render".
    void SetSystemFontMap(HRenderContext render_context, HFontMap font_map);
    qvGraphics::HContext GetGraphicsContext(HRenderContext render_context);
    qvScript::HContext GetScriptContext(HRenderContext render_context);
    // Always projection × view. Column-major.
    const qvVMath::Matrix4& GetViewProjectionMatrix(HRenderContext render_context);
    void SetViewMatrix(HRenderContext render_context, const qvVMath::Matrix4& view);
    void SetProjectionMatrix(HRenderContext render_context, const qvVMath::Matrix4& projection);

    // Render objects ---------------------------------------------------------------------------

    // A stencil test. Exactly 36 bytes with no unnamed padding: texts hash it into batch keys.
    struct StencilTestParams
    {
        // The defaults of Init.
        StencilTestParams();
        // Both faces compare function 7 (always) with keep, keep, keep; reference 0, reference mask
        // and buffer mask 0xff, all four colour channels, no clear, one state for both faces.
        void Init();

        struct FaceState
        {
            // A qvGraphics::CompareFunc and three qvGraphics::StencilOp.
            uint32_t m_Func;
            uint32_t m_OpSFail;
            uint32_t m_OpDPFail;
            uint32_t m_OpDPPass;
        };

        FaceState m_Front;
        FaceState m_Back;
        uint8_t   m_Ref;
        uint8_t   m_RefMask;
        uint8_t   m_BufferMask;
        // Bit 3 red, bit 2 green, bit 1 blue, bit 0 alpha.
        uint8_t   m_ColorBufferMask    : 4;
        // Clear the stencil buffer before drawing (skipped right after the render script cleared it).
        uint8_t   m_ClearBuffer        : 1;
        // Use m_Back for back faces; otherwise m_Front serves both.
        uint8_t   m_SeparateFaceStates : 1;
        // Always zero.
        uint8_t   m_Padding            : 2;
    };

    // One draw. The component that adds it owns it and keeps it alive until ClearRenderObjects.
    //
    // The three m_Set bits say which render state the draw applies; what it applies stays set on
    // the device for the draws after it. Components that think in flags map them so: 1 "blending
    // on" is m_SetBlendFactors, 2 "render state set" (the stencil test and colour mask) is
    // m_SetStencilTest.
    struct RenderObject
    {
        // Both clear the whole record and set the transforms to identity. The stencil parameters
        // are left all zero: call m_StencilTestParams.Init() when setting a stencil test.
        RenderObject();
        void Init();

        // Per-object constants applied after the material's; null when none.
        HNamedConstantBuffer             m_ConstantBuffer;
        qvVMath::Matrix4                 m_WorldTransform;
        qvVMath::Matrix4                 m_TextureTransform;
        qvGraphics::HVertexBuffer        m_VertexBuffer;
        qvGraphics::HVertexDeclaration   m_VertexDeclaration;
        // Null for a draw without indices.
        qvGraphics::HIndexBuffer         m_IndexBuffer;
        HMaterial                        m_Material;
        // Null units bind nothing (unless the render script overrides the unit).
        qvGraphics::HTexture             m_Textures[MAX_TEXTURE_COUNT];
        // A qvGraphics::PrimitiveType.
        uint32_t                         m_PrimitiveType;
        // A qvGraphics::Type of the indices.
        uint32_t                         m_IndexType;
        uint32_t                         m_SourceBlendFactor;
        uint32_t                         m_DestinationBlendFactor;
        uint32_t                         m_FaceWinding;
        StencilTestParams                m_StencilTestParams;
        // With an index buffer, a byte offset into it (the graphics device's DrawElements takes
        // bytes); without, the first vertex.
        uint32_t                         m_VertexStart;
        // Vertices, or indices with an index buffer; 0 skips the object.
        uint32_t                         m_VertexCount;
        uint8_t                          m_SetBlendFactors : 1;
        uint8_t                          m_SetStencilTest  : 1;
        uint8_t                          m_SetFaceWinding  : 1;
    };

    // Adds the object to the draw in progress (during a dispatch's BATCH). RESULT_OUT_OF_RESOURCES
    // when "graphics.max_draw_calls" objects are collected already: the object is not drawn, and
    // the first time in the context's life a WARNING names the setting.
    Result AddToRender(HRenderContext render_context, RenderObject* render_object);

    // The render list -------------------------------------------------------------------------

    // One sortable item of the frame's render list. RenderListAlloc does not clear it: fill every
    // field.
    struct RenderListEntry
    {
        // Depth-sorted by this when the major order is 1.
        qvVMath::Point3 m_WorldPosition;
        // Sort order for the major orders other than 1; the low 24 bits sort.
        uint32_t        m_Order;
        // Equal keys may be drawn as one batch: the low 24 bits sort, all 32 bits batch.
        uint32_t        m_BatchKey;
        // The tag list key of the material the entry is drawn with (GetMaterialTagListKey).
        uint32_t        m_TagListKey;
        // For the dispatch callback, usually the component's record or render object.
        uint64_t        m_UserData;
        // Bits 0-3: the most significant sort field.
        uint32_t        m_MinorOrder : 4;
        // Bits 4-5: 0 before the world, 1 the world (farthest first), 2 after the world.
        uint32_t        m_MajorOrder : 2;
        // Bits 6-13: the index from RenderListMakeDispatch.
        uint32_t        m_Dispatch   : 8;
    };

    enum RenderListMajorOrder
    {
        RENDER_LIST_MAJOR_ORDER_PRE   = 0,
        RENDER_LIST_MAJOR_ORDER_WORLD = 1,
        RENDER_LIST_MAJOR_ORDER_AFTER = 2,
    };

    // BEGIN and END reach every registered dispatch at every DrawRenderList that has at least one
    // visible entry (so several times a frame with several passes); BATCH comes once per run of
    // sorted entries with equal dispatch, batch key and minor order.
    enum RenderListOperation
    {
        RENDER_LIST_OPERATION_BEGIN = 0,
        RENDER_LIST_OPERATION_BATCH = 1,
        RENDER_LIST_OPERATION_END   = 2,
    };

    struct RenderListDispatchParams
    {
        HRenderContext   m_Context;
        // The pointer given to RenderListMakeDispatch.
        void*            m_UserData;
        // A RenderListOperation.
        uint32_t         m_Operation;
        // The first entry of the render list; null for BEGIN and END.
        RenderListEntry* m_Buf;
        // The run: entries m_Buf[*i] for i in [m_Begin, m_End); both null for BEGIN and END.
        uint32_t*        m_Begin;
        uint32_t*        m_End;
    };

    typedef void (*RenderListDispatchFn)(RenderListDispatchParams& params);

    // Empties the list, the dispatch table and the grouping (capacities stay). Once per frame.
    void RenderListBegin(HRenderContext render_context);
    // The next index (0 to 254), or RENDER_LIST_NO_DISPATCH with an ERROR once 255 are registered
    // this frame.
    uint8_t RenderListMakeDispatch(HRenderContext render_context, RenderListDispatchFn fn, void* user_data);
    // count new consecutive entries at the end of the list. Growing moves the list: pointers to
    // entries stay valid only until the next RenderListAlloc.
    RenderListEntry* RenderListAlloc(HRenderContext render_context, uint32_t count);
    // Submits the entries in [begin, end) (the ones actually written) for sorting.
    void RenderListSubmit(HRenderContext render_context, RenderListEntry* begin, RenderListEntry* end);
    // Closes building: submits the texts queued this frame.
    void RenderListEnd(HRenderContext render_context);
    // Sorts the entries whose material matches the predicate (null: all), hands the runs to the
    // dispatch callbacks and draws the render objects they add, with the constant buffer (may be
    // null) applied last. Nothing visible: no callback runs, RESULT_OK.
    Result DrawRenderList(HRenderContext render_context, HPredicate predicate, HNamedConstantBuffer constant_buffer);
    // Ends the frame: forgets the render objects, the debug primitives and the queued texts.
    Result ClearRenderObjects(HRenderContext render_context);

    // Predicates --------------------------------------------------------------------------------

    // Tags a draw's materials must all carry.
    struct Predicate
    {
        // Ascending.
        uint64_t m_Tags[MAX_MATERIAL_TAG_COUNT];
        uint32_t m_TagCount;
    };

    // No tags.
    HPredicate NewPredicate();
    void DeletePredicate(HPredicate predicate);
    // RESULT_OUT_OF_RESOURCES when the predicate holds 32 tags. The same tag twice is kept twice.
    Result AddPredicateTag(HPredicate predicate, qvHashId tag);
    // Every predicate tag among the material's (both ascending; a tag given twice must be there
    // twice); false for a predicate without tags.
    bool MatchMaterialTags(uint32_t material_tag_count, const uint64_t* material_tags, uint32_t tag_count,
                           const uint64_t* tags);

    // Materials -----------------------------------------------------------------------------------

    enum ConstantType
    {
        CONSTANT_TYPE_USER          = 0,
        CONSTANT_TYPE_VIEWPROJ      = 1,
        CONSTANT_TYPE_WORLD         = 2,
        CONSTANT_TYPE_TEXTURE       = 3,
        CONSTANT_TYPE_VIEW          = 4,
        CONSTANT_TYPE_PROJECTION    = 5,
        CONSTANT_TYPE_NORMAL        = 6,
        CONSTANT_TYPE_WORLDVIEW     = 7,
        CONSTANT_TYPE_WORLDVIEWPROJ = 8,
    };

    enum VertexSpace
    {
        VERTEX_SPACE_WORLD = 0,
        VERTEX_SPACE_LOCAL = 1,
    };

    // A material's tags as its owner gave them; stored once per distinct list in the context and
    // found by key.
    struct MaterialTagList
    {
        uint32_t m_TagCount;
        uint64_t m_Tags[MAX_MATERIAL_TAG_COUNT];
    };

    // Links the two programs (which stay the caller's) and sorts the uniforms into constants and
    // samplers; other uniform types are ignored with a WARNING each.
    HMaterial NewMaterial(HRenderContext render_context, qvGraphics::HVertexProgram vertex_program,
                          qvGraphics::HFragmentProgram fragment_program);
    void DeleteMaterial(HRenderContext render_context, HMaterial material);

    // No constant of that name: nothing happens.
    void SetMaterialProgramConstantType(HMaterial material, qvHashId name_hash, ConstantType type);
    // Copies min(count, the constant's value count) values.
    void SetMaterialProgramConstant(HMaterial material, qvHashId name_hash, const qvVMath::Vector4* values,
                                    uint32_t count);
    // The material's own constant record.
    bool GetMaterialProgramConstant(HMaterial material, qvHashId name_hash, HConstant* out_constant);
    // Finds a constant by its name or by one of its element names (name + ".x" to ".w"). By name:
    // its four element ids and element index -1; by element: the index 0..3 and *out_element_ids
    // left as it was. False when nothing matches.
    bool GetMaterialProgramConstantInfo(HMaterial material, qvHashId name_hash, qvHashId* out_constant_id,
                                        const qvHashId** out_element_ids, int32_t* out_element_index,
                                        uint16_t* out_num_values);
    // Uniform location of a constant or sampler, -1 when the material has no such name.
    int32_t GetMaterialConstantLocation(HMaterial material, qvHashId name_hash);
    // Binds the sampler uniform name to unit with the given graphics wraps and filters; filters 0
    // leave the bound texture's own filtering and wrapping alone. Ignored for a unit at or past
    // the material's sampler count, a name hash 0, or a name without a location.
    void SetMaterialSampler(HMaterial material, qvHashId name_hash, uint32_t unit, uint32_t u_wrap, uint32_t v_wrap,
                            uint32_t min_filter, uint32_t mag_filter);

    // Sampler settings in the graphics device's numbering (qvGraphics::TextureWrap and
    // qvGraphics::TextureFilter), as SetMaterialSampler takes them.
    struct MaterialSamplerParams
    {
        uint32_t m_UWrap;
        uint32_t m_VWrap;
        uint32_t m_MinFilter;
        uint32_t m_MagFilter;
    };
    // Maps a compiled material's sampler modes (material_desc: wraps 0 repeat, 1 mirrored repeat,
    // 2 clamp to edge; min filters 0 nearest, 1 linear, 2 to 5 the four mipmap filters; mag
    // filters 0 nearest, 1 linear) onto the graphics numbering. False when a mode lies outside
    // those ranges: that mode then becomes clamp to edge, or filter 0 (keep the texture's).
    bool GetMaterialDescSamplerParams(const qvRenderQDF::MaterialDesc::Sampler* sampler, MaterialSamplerParams* out_params);

    // Tags in ascending order, at most 32. Registers the list in the context when it is new; a
    // list whose key is taken by different tags is refused with an ERROR and the material keeps
    // its key.
    void SetMaterialTags(HMaterial material, uint32_t tag_count, const qvHashId* tags);
    // Key 0: the empty list.
    void ClearMaterialTags(HMaterial material);
    // The key of the list, registered as SetMaterialTags does; 0 when it is refused.
    uint32_t RegisterMaterialTagList(HRenderContext render_context, uint32_t tag_count, const qvHashId* tags);
    // An unknown key logs an ERROR (once per key) and yields a list without tags.
    void GetMaterialTagList(HRenderContext render_context, uint32_t list_key, MaterialTagList* out_list);

    // The programs the material reports from now on, after its owner relinked the material's
    // program from them (qvGraphics::ReloadProgram); the material's uniforms stay as they were.
    void SetMaterialPrograms(HMaterial material, qvGraphics::HVertexProgram vertex_program,
                             qvGraphics::HFragmentProgram fragment_program);
    qvGraphics::HProgram GetMaterialProgram(HMaterial material);
    qvGraphics::HVertexProgram GetMaterialVertexProgram(HMaterial material);
    qvGraphics::HFragmentProgram GetMaterialFragmentProgram(HMaterial material);
    HRenderContext GetMaterialRenderContext(HMaterial material);
    uint32_t GetMaterialTagListKey(HMaterial material);
    uint64_t GetMaterialUserData1(HMaterial material);
    uint64_t GetMaterialUserData2(HMaterial material);
    void SetMaterialUserData1(HMaterial material, uint64_t user_data);
    void SetMaterialUserData2(HMaterial material, uint64_t user_data);
    // VERTEX_SPACE_LOCAL after creation.
    uint32_t GetMaterialVertexSpace(HMaterial material);
    void SetMaterialVertexSpace(HMaterial material, uint32_t vertex_space);

    // Constants -------------------------------------------------------------------------------

    // One named uniform of a material.
    struct Constant
    {
        // 16-byte aligned, null when empty.
        qvVMath::Vector4* m_Values;
        qvHashId          m_NameHash;
        // A ConstantType.
        uint32_t          m_Type;
        // -1 until a material gives it one.
        int32_t           m_Location;
        uint16_t          m_NumValues;
    };

    // No values, type user, location -1.
    HConstant NewConstant(qvHashId name_hash);
    void DeleteConstant(HConstant constant);
    // A larger count than the current one allocates a new block; RESULT_OUT_OF_RESOURCES when it
    // cannot, with the old values kept.
    Result SetConstantValues(HConstant constant, const qvVMath::Vector4* values, uint32_t count);
    qvVMath::Vector4* GetConstantValues(HConstant constant, uint32_t* out_count);
    qvHashId GetConstantName(HConstant constant);
    void SetConstantName(HConstant constant, qvHashId name_hash);
    int32_t GetConstantLocation(HConstant constant);
    void SetConstantLocation(HConstant constant, int32_t location);
    ConstantType GetConstantType(HConstant constant);
    void SetConstantType(HConstant constant, ConstantType type);

    // Named constant buffers: Vector4 arrays by name, applied to whatever material draws with them.

    HNamedConstantBuffer NewNamedConstantBuffer();
    // Null is ignored.
    void DeleteNamedConstantBuffer(HNamedConstantBuffer buffer);
    // Forgets every name; capacities stay.
    void ClearNamedConstantBuffer(HNamedConstantBuffer buffer);
    void SetNamedConstant(HNamedConstantBuffer buffer, qvHashId name_hash, const qvVMath::Vector4* values,
                          uint32_t count);
    void SetNamedConstants(HNamedConstantBuffer buffer, HConstant* constants, uint32_t count);
    // The values stay valid until the buffer next changes.
    bool GetNamedConstant(HNamedConstantBuffer buffer, qvHashId name_hash, qvVMath::Vector4** out_values,
                          uint32_t* out_count);
    uint32_t GetNamedConstantCount(HNamedConstantBuffer buffer);

    // Debug drawing ---------------------------------------------------------------------------
    //
    // Primitives gathered since the last ClearRenderObjects are drawn by every DrawRenderList whose
    // predicate matches "_debug3d" (3D) or "_debug2d" (2D). A full kind drops primitives with one
    // WARNING per process naming "graphics.max_debug_vertices".

    void Line3D(HRenderContext render_context, const qvVMath::Point3& start, const qvVMath::Point3& end,
                const qvVMath::Vector4& start_color, const qvVMath::Vector4& end_color);
    void Line2D(HRenderContext render_context, float x0, float y0, float x1, float y1,
                const qvVMath::Vector4& start_color, const qvVMath::Vector4& end_color);
    void Square2D(HRenderContext render_context, float x0, float y0, float x1, float y1, const qvVMath::Vector4& color);
    void Triangle3D(HRenderContext render_context, const qvVMath::Point3 vertices[3], const qvVMath::Vector4& color);
    // RESULT_INVALID_CONTEXT without a debug renderer.
    Result DrawDebug3D(HRenderContext render_context);
    Result DrawDebug2D(HRenderContext render_context);
}

#endif
