#ifndef QV_GRAPHICS_GRAPHICS_ADAPTER_H
#define QV_GRAPHICS_GRAPHICS_ADAPTER_H

// What an adapter (a graphics backend) gives the front end: a table of 105 operations in a fixed
// slot order, and a registration entry with a priority and two callbacks.
//
// Adapters register from static initialisers, each pushing its entry on the head of one list, so
// the last registered is the head. The first Initialize or InstallAdapter picks one: the head is
// the candidate without its is-supported callback being asked; walking the list from the head,
// every entry whose priority is strictly lower (lower is preferred) than the candidate's is asked,
// and becomes the candidate when it answers true. The candidate's table is copied into the front
// end's own storage and never changes again.
//
// This platform registers two adapters, the null adapter last: OpenGL with priority 1 and the null
// adapter with priority 2, so OpenGL is installed when its is-supported test finds a display and
// the null adapter (every operation harmless, nothing drawn) otherwise. A test double registers
// with a priority below both and is then installed whatever the machine has.

#include <stdint.h>

#include "graphics/graphics.h"

namespace qvGraphics
{
    // The operations of an adapter, slot by slot (the comment is the slot number). A slot the
    // adapter leaves empty holds null; its front-end function must then not be called.
    struct GraphicsAdapterFunctionTable
    {
        /*   0 */ HContext (*m_NewContext)(const ContextParams* params);
        /*   1 */ void (*m_DeleteContext)(HContext context);
        /*   2 */ bool (*m_Initialize)();
        /*   3 */ void (*m_Finalize)();
        /*   4 */ uint32_t (*m_GetWindowRefreshRate)(HContext context);
        /*   5 */ int32_t (*m_OpenWindow)(HContext context, WindowParams* params);
        /*   6 */ void (*m_CloseWindow)(HContext context);
        /*   7 */ void (*m_IconifyWindow)(HContext context);
        /*   8 */ uint32_t (*m_GetWindowState)(HContext context, uint32_t state);
        /*   9 */ uint32_t (*m_GetDisplayDpi)(HContext context);
        /*  10 */ uint32_t (*m_GetWidth)(HContext context);
        /*  11 */ uint32_t (*m_GetHeight)(HContext context);
        /*  12 */ uint32_t (*m_GetWindowWidth)(HContext context);
        /*  13 */ uint32_t (*m_GetWindowHeight)(HContext context);
        /*  14 */ void (*m_SetWindowSize)(HContext context, uint32_t width, uint32_t height);
        /*  15 */ void (*m_ResizeWindow)(HContext context, uint32_t width, uint32_t height);
        /*  16 */ void (*m_GetDefaultTextureFilters)(HContext context, TextureFilter* out_min_filter,
                                                     TextureFilter* out_mag_filter);
        /*  17 */ void (*m_BeginFrame)(HContext context);
        /*  18 */ void (*m_Flip)(HContext context);
        /*  19 */ void (*m_SetSwapInterval)(HContext context, uint32_t swap_interval);
        /*  20 */ void (*m_Clear)(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue,
                                  uint8_t alpha, float depth, uint32_t stencil);
        /*  21 */ HVertexBuffer (*m_NewVertexBuffer)(HContext context, uint32_t size, const void* data,
                                                     BufferUsage buffer_usage);
        /*  22 */ void (*m_DeleteVertexBuffer)(HVertexBuffer buffer);
        /*  23 */ void (*m_SetVertexBufferData)(HVertexBuffer buffer, uint32_t size, const void* data,
                                                BufferUsage buffer_usage);
        /*  24 */ void (*m_SetVertexBufferSubData)(HVertexBuffer buffer, uint32_t offset, uint32_t size,
                                                   const void* data);
        /*  25 */ void* (*m_MapVertexBuffer)(HVertexBuffer buffer, BufferAccess access);
        /*  26 */ bool (*m_UnmapVertexBuffer)(HVertexBuffer buffer);
        /*  27 */ uint32_t (*m_GetMaxElementsVertices)(HContext context);
        /*  28 */ HIndexBuffer (*m_NewIndexBuffer)(HContext context, uint32_t size, const void* data,
                                                   BufferUsage buffer_usage);
        /*  29 */ void (*m_DeleteIndexBuffer)(HIndexBuffer buffer);
        /*  30 */ void (*m_SetIndexBufferData)(HIndexBuffer buffer, uint32_t size, const void* data,
                                               BufferUsage buffer_usage);
        /*  31 */ void (*m_SetIndexBufferSubData)(HIndexBuffer buffer, uint32_t offset, uint32_t size,
                                                  const void* data);
        /*  32 */ void* (*m_MapIndexBuffer)(HIndexBuffer buffer, BufferAccess access);
        /*  33 */ bool (*m_UnmapIndexBuffer)(HIndexBuffer buffer);
        /*  34 */ bool (*m_IsIndexBufferFormatSupported)(HContext context, IndexBufferFormat format);
        /*  35 */ uint32_t (*m_GetMaxElementsIndices)(HContext context);
        /*  36 */ HVertexDeclaration (*m_NewVertexDeclaration)(HContext context, const VertexElement* element,
                                                               uint32_t count);
        /*  37 */ HVertexDeclaration (*m_NewVertexDeclarationStride)(HContext context, const VertexElement* element,
                                                                     uint32_t count, uint32_t stride);
        /*  38 */ bool (*m_SetStreamOffset)(HVertexDeclaration vertex_declaration, uint32_t stream_index,
                                            uint16_t offset);
        /*  39 */ void (*m_DeleteVertexDeclaration)(HVertexDeclaration vertex_declaration);
        /*  40 */ void (*m_EnableVertexDeclaration)(HContext context, HVertexDeclaration vertex_declaration,
                                                    HVertexBuffer vertex_buffer);
        /*  41 */ void (*m_EnableVertexDeclarationProgram)(HContext context, HVertexDeclaration vertex_declaration,
                                                           HVertexBuffer vertex_buffer, HProgram program);
        /*  42 */ void (*m_DisableVertexDeclaration)(HContext context, HVertexDeclaration vertex_declaration);
        /*  43 */ void (*m_HashVertexDeclaration)(qvHashState32* state, HVertexDeclaration vertex_declaration);
        /*  44 */ void (*m_DrawElements)(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count,
                                         Type type, HIndexBuffer index_buffer);
        /*  45 */ void (*m_Draw)(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count);
        /*  46 */ HVertexProgram (*m_NewVertexProgram)(HContext context, const qvGraphicsQDF::Shader* shader);
        /*  47 */ HFragmentProgram (*m_NewFragmentProgram)(HContext context, const qvGraphicsQDF::Shader* shader);
        /*  48 */ HProgram (*m_NewProgram)(HContext context, HVertexProgram vertex_program,
                                           HFragmentProgram fragment_program);
        /*  49 */ void (*m_DeleteProgram)(HContext context, HProgram program);
        /*  50 */ bool (*m_ReloadVertexProgram)(HVertexProgram prog, const qvGraphicsQDF::Shader* shader);
        /*  51 */ bool (*m_ReloadFragmentProgram)(HFragmentProgram prog, const qvGraphicsQDF::Shader* shader);
        /*  52 */ void (*m_DeleteVertexProgram)(HVertexProgram prog);
        /*  53 */ void (*m_DeleteFragmentProgram)(HFragmentProgram prog);
        /*  54 */ uint32_t (*m_GetShaderProgramLanguage)(HContext context);
        /*  55 */ void (*m_EnableProgram)(HContext context, HProgram program);
        /*  56 */ void (*m_DisableProgram)(HContext context);
        /*  57 */ bool (*m_ReloadProgram)(HContext context, HProgram program, HVertexProgram vert_program,
                                          HFragmentProgram frag_program);
        /*  58 */ uint32_t (*m_GetUniformName)(HProgram prog, uint32_t index, char* buffer, uint32_t buffer_size,
                                               Type* type, int32_t* size);
        /*  59 */ uint32_t (*m_GetUniformCount)(HProgram prog);
        /*  60 */ int32_t (*m_GetUniformLocation)(HProgram prog, const char* name);
        /*  61 */ void (*m_SetConstantV4)(HContext context, const float* data, uint32_t count, int32_t base_register);
        /*  62 */ void (*m_SetConstantM4)(HContext context, const float* data, int32_t base_register);
        /*  63 */ void (*m_SetSampler)(HContext context, int32_t location, uint32_t unit);
        /*  64 */ void (*m_SetViewport)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
        /*  65 */ void (*m_EnableState)(HContext context, State state);
        /*  66 */ void (*m_DisableState)(HContext context, State state);
        /*  67 */ void (*m_SetBlendFunc)(HContext context, BlendFactor source_factor, BlendFactor destinaton_factor);
        /*  68 */ void (*m_SetColorMask)(HContext context, bool red, bool green, bool blue, bool alpha);
        /*  69 */ void (*m_SetDepthMask)(HContext context, bool mask);
        /*  70 */ void (*m_SetDepthFunc)(HContext context, CompareFunc func);
        /*  71 */ void (*m_SetScissor)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
        /*  72 */ void (*m_SetStencilMask)(HContext context, uint32_t mask);
        /*  73 */ void (*m_SetStencilFunc)(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
        /*  74 */ void (*m_SetStencilFuncSeparate)(HContext context, FaceType face_type, CompareFunc func, uint32_t ref,
                                                   uint32_t mask);
        /*  75 */ void (*m_SetStencilOp)(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
        /*  76 */ void (*m_SetStencilOpSeparate)(HContext context, FaceType face_type, StencilOp sfail,
                                                 StencilOp dpfail, StencilOp dppass);
        /*  77 */ void (*m_SetCullFace)(HContext context, FaceType face_type);
        /*  78 */ void (*m_SetFaceWinding)(HContext context, FaceWinding face_winding);
        /*  79 */ void (*m_SetPolygonOffset)(HContext context, float factor, float units);
        /*  80 */ HRenderTarget (*m_NewRenderTarget)(HContext context, uint32_t buffer_type_flags,
                                                     const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                                     const TextureParams params[MAX_BUFFER_TYPE_COUNT]);
        /*  81 */ void (*m_DeleteRenderTarget)(HRenderTarget render_target);
        /*  82 */ void (*m_SetRenderTarget)(HContext context, HRenderTarget render_target,
                                            uint32_t transient_buffer_types);
        /*  83 */ HTexture (*m_GetRenderTargetTexture)(HRenderTarget render_target, BufferType buffer_type);
        /*  84 */ void (*m_GetRenderTargetSize)(HRenderTarget render_target, BufferType buffer_type,
                                                uint32_t* out_width, uint32_t* out_height);
        /*  85 */ void (*m_SetRenderTargetSize)(HRenderTarget render_target, uint32_t width, uint32_t height);
        /*  86 */ bool (*m_IsTextureFormatSupported)(HContext context, TextureFormat format);
        /*  87 */ HTexture (*m_NewTexture)(HContext context, const TextureCreationParams* params);
        /*  88 */ void (*m_DeleteTexture)(HTexture t);
        /*  89 */ void (*m_SetTexture)(HTexture texture, const TextureParams* params);
        /*  90 */ void (*m_SetTextureAsync)(HTexture texture, const TextureParams* params);
        /*  91 */ void (*m_SetTextureParams)(HTexture texture, TextureFilter minfilter, TextureFilter magfilter,
                                             TextureWrap uwrap, TextureWrap vwrap);
        /*  92 */ uint32_t (*m_GetTextureResourceSize)(HTexture texture);
        /*  93 */ uint16_t (*m_GetTextureWidth)(HTexture texture);
        /*  94 */ uint16_t (*m_GetTextureHeight)(HTexture texture);
        /*  95 */ uint16_t (*m_GetOriginalTextureWidth)(HTexture texture);
        /*  96 */ uint16_t (*m_GetOriginalTextureHeight)(HTexture texture);
        /*  97 */ void (*m_EnableTexture)(HContext context, uint32_t unit, HTexture texture);
        /*  98 */ void (*m_DisableTexture)(HContext context, uint32_t unit, HTexture texture);
        /*  99 */ uint32_t (*m_GetMaxTextureSize)(HContext context);
        /* 100 */ uint32_t (*m_GetTextureStatusFlags)(HTexture texture);
        /* 101 */ void (*m_ReadPixels)(HContext context, void* buffer, uint32_t buffer_size);
        /* 102 */ void (*m_RunApplicationLoop)(void* user_data, void (*step_method)(void*), bool (*is_running)(void*));
        /* 103 */ int32_t (*m_GetTextureHandle)(HTexture texture, void** out_handle);
        /* 104 */ void (*m_WaitTextureUploads)(HTexture texture);
    };

    static const uint32_t GRAPHICS_ADAPTER_SLOT_COUNT = 105;
    static_assert(sizeof(GraphicsAdapterFunctionTable) == GRAPHICS_ADAPTER_SLOT_COUNT * sizeof(void*),
                  "the adapter table has one pointer per slot");

    // Fills the scratch table it is given (zeroed by the caller) and answers the table to copy.
    typedef GraphicsAdapterFunctionTable* (*GraphicsAdapterRegisterCallback)(GraphicsAdapterFunctionTable* table);
    typedef bool (*GraphicsAdapterIsSupportedCallback)();

    // One entry of the adapter list, a static record of the adapter's module.
    struct GraphicsAdapter
    {
        GraphicsAdapter*                   m_Next;
        GraphicsAdapterRegisterCallback    m_RegisterCallback;
        GraphicsAdapterIsSupportedCallback m_IsSupportedCallback;
        // Lower is preferred.
        int8_t                             m_Priority;
    };

    // Fills the entry and pushes it on the head of the list. An entry may be registered once.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCallback is_supported,
                                 GraphicsAdapterRegisterCallback register_callback, int8_t priority);

    // The priorities of this platform's adapters.
    static const int8_t OPENGL_ADAPTER_PRIORITY = 1;
    static const int8_t NULL_ADAPTER_PRIORITY   = 2;

    // The table fillers of this platform's adapters, for tools and tests that call an adapter
    // without the front end.
    GraphicsAdapterFunctionTable* OpenGLRegisterFunctionTable(GraphicsAdapterFunctionTable* table);
    GraphicsAdapterFunctionTable* NullRegisterFunctionTable(GraphicsAdapterFunctionTable* table);
}

#endif
