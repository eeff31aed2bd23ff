#ifndef QV_GRAPHICS_GRAPHICS_H
#define QV_GRAPHICS_GRAPHICS_H

// The graphics device as the rest of the engine sees it: free functions that each forward, through
// one indirect jump, to the slot of the same name in the installed adapter's table (see
// graphics/graphics_adapter.h), plus a few adapter-independent helpers: default window and context
// parameters, the shader-variant pick, render-target attachment lookups and the texture formats
// with their classes, target choice and universal (Basis) transcoding.
//
// The forwarding functions check nothing and keep no state: arguments and results pass through to
// the adapter unchanged, and each operation's rules (which handles it needs, what it logs) are the
// adapter's. Everything runs on the thread that opened the window, except what an adapter runs on
// its upload worker.

#include <stdint.h>

#include <qvsdk/qvlib/hash.h>

#include "graphics/proto/graphics_qdf.h"

namespace qvGraphics
{
    // Handles. The context, textures, vertex declarations and render targets point to records the
    // adapter owns (never defined here: each adapter has its own); buffers, shaders and programs
    // are the adapter's object names widened to 64 bits, 0 meaning none.
    struct Context;
    struct Texture;
    struct VertexDeclaration;
    struct RenderTarget;
    typedef Context*           HContext;
    typedef Texture*           HTexture;
    typedef VertexDeclaration* HVertexDeclaration;
    typedef RenderTarget*      HRenderTarget;
    typedef uint64_t           HVertexBuffer;
    typedef uint64_t           HIndexBuffer;
    typedef uint64_t           HVertexProgram;
    typedef uint64_t           HFragmentProgram;
    typedef uint64_t           HProgram;

    // Results of OpenWindow.
    enum OpenWindowResult
    {
        OPEN_WINDOW_OK           = 0,
        OPEN_WINDOW_ALREADY_OPEN = 1,
        OPEN_WINDOW_FAILED       = -2,
    };

    // Results of GetTextureHandle.
    enum HandleResult
    {
        HANDLE_RESULT_OK         = 0,
        HANDLE_RESULT_NO_TEXTURE = -2,
    };

    // Render-target buffers, as bits and as attachment indices (0 colour, 1 depth, 2 stencil).
    enum BufferType
    {
        BUFFER_TYPE_COLOR_BIT   = 1,
        BUFFER_TYPE_DEPTH_BIT   = 2,
        BUFFER_TYPE_STENCIL_BIT = 4,
    };
    static const int32_t  MAX_ATTACHMENT_COUNT  = 3;
    static const uint32_t MAX_BUFFER_TYPE_COUNT = 3;

    // Usage hints of buffer data.
    enum BufferUsage
    {
        BUFFER_USAGE_STREAM_DRAW  = 0,
        BUFFER_USAGE_STATIC_DRAW  = 1,
        BUFFER_USAGE_DYNAMIC_DRAW = 2,
    };

    // Access of the map operations, which the OpenGL adapter leaves empty.
    enum BufferAccess
    {
        BUFFER_ACCESS_READ_ONLY  = 0,
        BUFFER_ACCESS_WRITE_ONLY = 1,
        BUFFER_ACCESS_READ_WRITE = 2,
    };

    enum IndexBufferFormat
    {
        INDEXBUFFER_FORMAT_16 = 0,
        INDEXBUFFER_FORMAT_32 = 1,
    };

    // Element types of vertex streams (0 to 6), index types (3 and 5) and uniform types (6 to 10;
    // GetUniformName reports -1 for a uniform of any other type, hence the signed width).
    enum Type : int32_t
    {
        TYPE_BYTE           = 0,
        TYPE_UNSIGNED_BYTE  = 1,
        TYPE_SHORT          = 2,
        TYPE_UNSIGNED_SHORT = 3,
        TYPE_INT            = 4,
        TYPE_UNSIGNED_INT   = 5,
        TYPE_FLOAT          = 6,
        TYPE_FLOAT_VEC4     = 7,
        TYPE_FLOAT_MAT4     = 8,
        TYPE_SAMPLER_2D     = 9,
        TYPE_SAMPLER_CUBE   = 10,
    };

    enum PrimitiveType
    {
        PRIMITIVE_LINES          = 0,
        PRIMITIVE_TRIANGLES      = 1,
        PRIMITIVE_TRIANGLE_STRIP = 2,
    };

    // Pipeline states of EnableState and DisableState. The alpha test does not exist in the GL
    // core profile: the OpenGL adapter only warns about it, once per direction.
    enum State
    {
        STATE_DEPTH_TEST          = 0,
        STATE_SCISSOR_TEST        = 1,
        STATE_STENCIL_TEST        = 2,
        STATE_ALPHA_TEST          = 3,
        STATE_BLEND               = 4,
        STATE_CULL_FACE           = 5,
        STATE_POLYGON_OFFSET_FILL = 6,
    };

    enum BlendFactor
    {
        BLEND_ZERO                     = 0,
        BLEND_ONE                      = 1,
        BLEND_SRC_COLOR                = 2,
        BLEND_ONE_MINUS_SRC_COLOR      = 3,
        BLEND_DST_COLOR                = 4,
        BLEND_ONE_MINUS_DST_COLOR      = 5,
        BLEND_SRC_ALPHA                = 6,
        BLEND_ONE_MINUS_SRC_ALPHA      = 7,
        BLEND_DST_ALPHA                = 8,
        BLEND_ONE_MINUS_DST_ALPHA      = 9,
        BLEND_SRC_ALPHA_SATURATE       = 10,
        BLEND_CONSTANT_COLOR           = 11,
        BLEND_ONE_MINUS_CONSTANT_COLOR = 12,
        BLEND_CONSTANT_ALPHA           = 13,
        BLEND_ONE_MINUS_CONSTANT_ALPHA = 14,
    };

    enum CompareFunc
    {
        COMPARE_FUNC_NEVER    = 0,
        COMPARE_FUNC_LESS     = 1,
        COMPARE_FUNC_LEQUAL   = 2,
        COMPARE_FUNC_GREATER  = 3,
        COMPARE_FUNC_GEQUAL   = 4,
        COMPARE_FUNC_EQUAL    = 5,
        COMPARE_FUNC_NOTEQUAL = 6,
        COMPARE_FUNC_ALWAYS   = 7,
    };

    enum StencilOp
    {
        STENCIL_OP_KEEP      = 0,
        STENCIL_OP_ZERO      = 1,
        STENCIL_OP_REPLACE   = 2,
        STENCIL_OP_INCR      = 3,
        STENCIL_OP_INCR_WRAP = 4,
        STENCIL_OP_DECR      = 5,
        STENCIL_OP_DECR_WRAP = 6,
        STENCIL_OP_INVERT    = 7,
    };

    enum FaceType
    {
        FACE_FRONT          = 0,
        FACE_BACK           = 1,
        FACE_FRONT_AND_BACK = 2,
    };

    enum FaceWinding
    {
        FACE_WINDING_CCW = 0,
        FACE_WINDING_CW  = 1,
    };

    enum TextureType
    {
        TEXTURE_TYPE_2D       = 0,
        TEXTURE_TYPE_CUBE_MAP = 1,
    };

    // 0 is no filter: materials pass it to keep a texture's own filtering, the adapter never sees it.
    enum TextureFilter
    {
        TEXTURE_FILTER_NEAREST                = 1,
        TEXTURE_FILTER_LINEAR                 = 2,
        TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST = 3,
        TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR  = 4,
        TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST  = 5,
        TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR   = 6,
    };

    enum TextureWrap
    {
        TEXTURE_WRAP_CLAMP_TO_BORDER = 0,
        TEXTURE_WRAP_CLAMP_TO_EDGE   = 1,
        TEXTURE_WRAP_MIRRORED_REPEAT = 2,
        TEXTURE_WRAP_REPEAT          = 3,
    };

    // Bits of GetTextureStatusFlags.
    enum TextureStatus
    {
        TEXTURE_STATUS_OK           = 0,
        TEXTURE_STATUS_DATA_PENDING = 1,
    };

    // Pixel formats. Bit n of an adapter's format mask says whether format n can be uploaded.
    enum TextureFormat
    {
        TEXTURE_FORMAT_LUMINANCE         = 0,
        TEXTURE_FORMAT_LUMINANCE_ALPHA   = 1,
        TEXTURE_FORMAT_RGB               = 2,
        TEXTURE_FORMAT_RGBA              = 3,
        TEXTURE_FORMAT_RGB_16BPP         = 4,
        TEXTURE_FORMAT_RGBA_16BPP        = 5,
        TEXTURE_FORMAT_DEPTH             = 6,
        TEXTURE_FORMAT_STENCIL           = 7,
        TEXTURE_FORMAT_RGB_PVRTC_2BPPV1  = 8,
        TEXTURE_FORMAT_RGB_PVRTC_4BPPV1  = 9,
        TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1 = 10,
        TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1 = 11,
        TEXTURE_FORMAT_RGB_ETC1          = 12,
        TEXTURE_FORMAT_R_ETC2            = 13,
        TEXTURE_FORMAT_RG_ETC2           = 14,
        TEXTURE_FORMAT_RGBA_ETC2         = 15,
        TEXTURE_FORMAT_RGBA_ASTC_4x4     = 16,
        TEXTURE_FORMAT_RGB_BC1           = 17,
        TEXTURE_FORMAT_RGBA_BC3          = 18,
        TEXTURE_FORMAT_R_BC4             = 19,
        TEXTURE_FORMAT_RG_BC5            = 20,
        TEXTURE_FORMAT_RGBA_BC7          = 21,
        TEXTURE_FORMAT_RGB16F            = 22,
        TEXTURE_FORMAT_RGB32F            = 23,
        TEXTURE_FORMAT_RGBA16F           = 24,
        TEXTURE_FORMAT_RGBA32F           = 25,
        TEXTURE_FORMAT_R16F              = 26,
        TEXTURE_FORMAT_RG16F             = 27,
        TEXTURE_FORMAT_R32F              = 28,
        TEXTURE_FORMAT_RG32F             = 29,
        TEXTURE_FORMAT_COUNT             = 30,
    };

    // Callbacks of the window; each gets the user data given with it in WindowParams.
    typedef void (*WindowResizeCallback)(void* user_data, uint32_t width, uint32_t height);
    // True lets the window close.
    typedef bool (*WindowCloseCallback)(void* user_data);
    typedef void (*WindowFocusCallback)(void* user_data, uint32_t focused);
    typedef void (*WindowIconifyCallback)(void* user_data, uint32_t iconified);

    // What OpenWindow opens. The engine sets every field from the project settings.
    struct WindowParams
    {
        WindowParams();

        WindowResizeCallback  m_ResizeCallback;
        void*                 m_ResizeCallbackUserData;
        WindowCloseCallback   m_CloseCallback;
        void*                 m_CloseCallbackUserData;
        WindowFocusCallback   m_FocusCallback;
        void*                 m_FocusCallbackUserData;
        WindowIconifyCallback m_IconifyCallback;
        void*                 m_IconifyCallbackUserData;
        // The requested back-buffer size.
        uint32_t              m_Width;
        uint32_t              m_Height;
        uint32_t              m_Samples;
        // UTF-8.
        const char*           m_Title;
        bool                  m_Fullscreen;
        // Log the renderer, version, vendor and extensions when the window opens.
        bool                  m_PrintDeviceInfo;
        bool                  m_HighDPI;
        // Red in the low byte, then green, then blue. Not set by the constructor: callers always
        // set it.
        uint32_t              m_BackgroundColor;
    };

    // What NewContext makes. The constructor gives min filter 5 (linear, mipmap nearest) and mag
    // filter 2 (linear), no memory size and no flags.
    struct ContextParams
    {
        ContextParams();

        uint32_t m_DefaultTextureMinFilter;
        uint32_t m_DefaultTextureMagFilter;
        // Bytes; unused by the adapters of this platform.
        uint32_t m_GraphicsMemorySize;
        // Read the GL error after each call and stop at the first one.
        uint32_t m_VerifyGraphicsCalls : 1;
        uint32_t m_RenderDocRequested  : 1;
        uint32_t m_UseValidationLayers : 1;
    };

    // One input element of NewVertexDeclaration. The declaration keeps m_Name, not a copy: the
    // text must live as long as the declaration.
    struct VertexElement
    {
        const char* m_Name;
        // Not used by the adapters of this platform.
        uint32_t    m_Stream;
        // Component count.
        uint32_t    m_Size;
        // TYPE_BYTE to TYPE_FLOAT.
        Type        m_Type;
        // Integer components are normalised to [0, 1] or [-1, 1].
        bool        m_Normalize;
    };

    // What NewTexture makes; zero means default (2D, original size = size).
    struct TextureCreationParams
    {
        TextureCreationParams();

        TextureType m_Type;
        uint16_t    m_Width;
        uint16_t    m_Height;
        // 0: the same as m_Width and m_Height.
        uint16_t    m_OriginalWidth;
        uint16_t    m_OriginalHeight;
        // Not used by the adapters of this platform.
        uint8_t     m_MipMapCount;
    };

    // One upload of SetTexture or SetTextureAsync. The constructor gives RGBA, min filter 5, mag
    // filter 2, clamp to edge both ways and zero for the rest.
    struct TextureParams
    {
        TextureParams();

        TextureFormat m_Format;
        TextureFilter m_MinFilter;
        TextureFilter m_MagFilter;
        TextureWrap   m_UWrap;
        TextureWrap   m_VWrap;
        // The pixels of this level; for a cube map the six faces one after the other (+X, -X, +Y,
        // -Y, -Z, +Z). An asynchronous upload reads them later: they must stay valid until the
        // texture no longer reports TEXTURE_STATUS_DATA_PENDING.
        const void*   m_Data;
        // Bytes of one face of this level (for compressed formats the image size).
        uint32_t      m_DataSize;
        uint16_t      m_MipMap;
        // Size of this level, or of the sub-rectangle.
        uint16_t      m_Width;
        uint16_t      m_Height;
        // Update the rectangle at (m_X, m_Y) instead of defining the level.
        bool          m_SubUpdate;
        uint32_t      m_X;
        uint32_t      m_Y;
    };

    // Adapter selection and the adapter's own initialisation --------------------------------------

    // Selects and installs an adapter when none is installed yet, then runs the adapter's own
    // initialisation (every call does) and answers its result.
    bool Initialize();
    // The same selection without the adapter's initialisation; true at once when one is installed.
    bool InstallAdapter();

    // Forwarded operations, in the adapter table's slot order ------------------------------------

    HContext NewContext(const ContextParams* params);
    void DeleteContext(HContext context);
    void Finalize();
    // Hz, 0 when unknown or without a window.
    uint32_t GetWindowRefreshRate(HContext context);
    // An OpenWindowResult.
    int32_t OpenWindow(HContext context, WindowParams* params);
    void CloseWindow(HContext context);
    void IconifyWindow(HContext context);
    // A window-layer parameter (GLFW_OPENED, GLFW_ICONIFIED, ...), 0 without a window.
    uint32_t GetWindowState(HContext context, uint32_t state);
    uint32_t GetDisplayDpi(HContext context);
    // The requested back-buffer size.
    uint32_t GetWidth(HContext context);
    uint32_t GetHeight(HContext context);
    // The window's client size as the window layer reports it (0 without a window).
    uint32_t GetWindowWidth(HContext context);
    uint32_t GetWindowHeight(HContext context);
    // Asks for a new back-buffer size and calls the resize callback with what the window reports.
    void SetWindowSize(HContext context, uint32_t width, uint32_t height);
    // Resizes the window only; the size callback reports the outcome.
    void ResizeWindow(HContext context, uint32_t width, uint32_t height);
    void GetDefaultTextureFilters(HContext context, TextureFilter* out_min_filter, TextureFilter* out_mag_filter);
    void BeginFrame(HContext context);
    void Flip(HContext context);
    void SetSwapInterval(HContext context, uint32_t swap_interval);
    // flags: BufferType bits.
    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
               float depth, uint32_t stencil);

    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    void DeleteVertexBuffer(HVertexBuffer buffer);
    // Replaces the whole store. Size 0 keeps the store as it is (the OpenGL adapter does nothing);
    // callers that "orphan" a buffer with size 0 follow it with a full upload anyway.
    void SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    void SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    // Empty in the OpenGL adapter: must not be called while it is installed.
    void* MapVertexBuffer(HVertexBuffer buffer, BufferAccess access);
    bool UnmapVertexBuffer(HVertexBuffer buffer);
    // The most vertices one draw should use; at least 65536.
    uint32_t GetMaxElementsVertices(HContext context);

    HIndexBuffer NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    void DeleteIndexBuffer(HIndexBuffer buffer);
    // Replaces the whole store; size 0 leaves the buffer empty.
    void SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    void SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    // Empty in the OpenGL adapter: must not be called while it is installed.
    void* MapIndexBuffer(HIndexBuffer buffer, BufferAccess access);
    bool UnmapIndexBuffer(HIndexBuffer buffer);
    bool IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format);
    uint32_t GetMaxElementsIndices(HContext context);

    // Streams are packed in element order. More than 8 elements are refused: null, with an ERROR.
    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* element, uint32_t count);
    // The same, then the stride is replaced (the offsets stay packed).
    HVertexDeclaration NewVertexDeclarationStride(HContext context, const VertexElement* element, uint32_t count,
                                                  uint32_t stride);
    // False, and nothing changed, for an index at or past the stream count.
    bool SetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset);
    void DeleteVertexDeclaration(HVertexDeclaration vertex_declaration);
    void EnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration, HVertexBuffer vertex_buffer);
    void EnableVertexDeclarationProgram(HContext context, HVertexDeclaration vertex_declaration,
                                        HVertexBuffer vertex_buffer, HProgram program);
    void DisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration);
    // Feeds the declaration's layout into a 32-bit hash: per stream its name, position, size,
    // offset, type and normalise flag. The stride is left out: two declarations that differ only in
    // stride hash alike.
    void HashVertexDeclaration(qvHashState32* state, HVertexDeclaration vertex_declaration);
    // first is a byte offset into the index buffer (callers counting in indices multiply by the
    // index size).
    void DrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type,
                      HIndexBuffer index_buffer);
    void Draw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count);

    // 0 when the shader does not compile (the compiler's text is logged).
    HVertexProgram NewVertexProgram(HContext context, const qvGraphicsQDF::Shader* shader);
    HFragmentProgram NewFragmentProgram(HContext context, const qvGraphicsQDF::Shader* shader);
    // 0 when the program does not link.
    HProgram NewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program);
    void DeleteProgram(HContext context, HProgram program);
    // Recompile in place; false, with the old shader kept, when the new source does not compile.
    bool ReloadVertexProgram(HVertexProgram prog, const qvGraphicsQDF::Shader* shader);
    bool ReloadFragmentProgram(HFragmentProgram prog, const qvGraphicsQDF::Shader* shader);
    void DeleteVertexProgram(HVertexProgram prog);
    void DeleteFragmentProgram(HFragmentProgram prog);
    // The shader language the context asks for (qvGraphicsQDF::ShaderLanguage numbering).
    uint32_t GetShaderProgramLanguage(HContext context);
    void EnableProgram(HContext context, HProgram program);
    void DisableProgram(HContext context);
    // Relink after a shader reload; false, with the old program kept, when it does not link.
    bool ReloadProgram(HContext context, HProgram program, HVertexProgram vert_program, HFragmentProgram frag_program);
    // Writes the name of the index-th active uniform (NUL-terminated within buffer_size) and answers
    // its length; *type is a Type, or -1 for a type outside the table.
    uint32_t GetUniformName(HProgram prog, uint32_t index, char* buffer, uint32_t buffer_size, Type* type, int32_t* size);
    uint32_t GetUniformCount(HProgram prog);
    // -1 when the program has no such uniform.
    int32_t GetUniformLocation(HProgram prog, const char* name);
    // count vec4 values (count × 4 floats) at the location of the current program.
    void SetConstantV4(HContext context, const float* data, uint32_t count, int32_t base_register);
    // One 4 × 4 matrix (16 floats, column-major, not transposed).
    void SetConstantM4(HContext context, const float* data, int32_t base_register);
    void SetSampler(HContext context, int32_t location, uint32_t unit);

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void EnableState(HContext context, State state);
    void DisableState(HContext context, State state);
    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destinaton_factor);
    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha);
    void SetDepthMask(HContext context, bool mask);
    void SetDepthFunc(HContext context, CompareFunc func);
    void SetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void SetStencilMask(HContext context, uint32_t mask);
    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetCullFace(HContext context, FaceType face_type);
    void SetFaceWinding(HContext context, FaceWinding face_winding);
    void SetPolygonOffset(HContext context, float factor, float units);

    // buffer_type_flags: BufferType bits; the three creation and upload records are for colour,
    // depth and stencil in that order.
    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags,
                                  const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                  const TextureParams params[MAX_BUFFER_TYPE_COUNT]);
    void DeleteRenderTarget(HRenderTarget render_target);
    // Null binds the window's framebuffer. transient_buffer_types (BufferType bits) name the
    // buffers of this target whose contents may be discarded when it is unbound again.
    void SetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types);
    // The colour texture for BUFFER_TYPE_COLOR_BIT, null for the other types and without colour.
    HTexture GetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type);
    void GetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t* out_width, uint32_t* out_height);
    void SetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height);

    bool IsTextureFormatSupported(HContext context, TextureFormat format);
    // Never null; the texture has no storage until its first upload.
    HTexture NewTexture(HContext context, const TextureCreationParams* params);
    // Deferred while an upload of the texture is pending; the owner must not use it again.
    void DeleteTexture(HTexture t);
    void SetTexture(HTexture texture, const TextureParams* params);
    // Uploads one level on the upload worker (at once without one) and marks the texture pending
    // until it is done.
    void SetTextureAsync(HTexture texture, const TextureParams* params);
    void SetTextureParams(HTexture texture, TextureFilter minfilter, TextureFilter magfilter, TextureWrap uwrap,
                          TextureWrap vwrap);
    // Bytes of all uploaded levels (six faces for a cube map) plus the adapter's record.
    uint32_t GetTextureResourceSize(HTexture texture);
    uint16_t GetTextureWidth(HTexture texture);
    uint16_t GetTextureHeight(HTexture texture);
    // The size given at creation, before any resizing.
    uint16_t GetOriginalTextureWidth(HTexture texture);
    uint16_t GetOriginalTextureHeight(HTexture texture);
    void EnableTexture(HContext context, uint32_t unit, HTexture texture);
    void DisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t GetMaxTextureSize(HContext context);
    // TextureStatus bits.
    uint32_t GetTextureStatusFlags(HTexture texture);
    // Blocks until no upload of the texture is queued or running; woken by the end of each upload.
    void WaitTextureUploads(HTexture texture);
    // Reads the requested back-buffer size (GetWidth × GetHeight) of the bound framebuffer as BGRA
    // bytes into buffer, which holds at least width × height × 4 bytes.
    void ReadPixels(HContext context, void* buffer, uint32_t buffer_size);
    // Calls step while is_running answers true.
    void RunApplicationLoop(void* user_data, void (*step_method)(void*), bool (*is_running)(void*));
    // A HandleResult; *out_handle points to the adapter's native texture name (null without texture).
    int32_t GetTextureHandle(HTexture texture, void** out_handle);

    // Adapter-independent helpers ------------------------------------------------------------------

    // The first variant of the description in the context's shader language, or null.
    const qvGraphicsQDF::Shader* GetShaderProgram(HContext context, const qvGraphicsQDF::ShaderDesc* shader_desc);
    // Attachment 0, 1, 2 → colour, depth, stencil bit.
    BufferType GetAttachmentBufferType(int32_t attachment);
    HTexture GetRenderTargetAttachment(HRenderTarget render_target, int32_t attachment);

    // Texture formats: bits per pixel, classes and the choice of a transcoding target.
    uint32_t GetTextureFormatBPP(TextureFormat format);
    // Compressed formats whose uploads keep a row alignment of 4.
    bool IsTextureFormatBlockAligned(TextureFormat format);
    bool IsFormatR(TextureFormat format);
    bool IsFormatRG(TextureFormat format);
    bool IsFormatRGB(TextureFormat format);
    bool IsFormatRGBA(TextureFormat format);
    // Whether an image's compression type marks universal (Basis) data.
    bool IsFormatTranscoded(uint32_t compression_type);
    // The device format universal data of this format and size is best transcoded to.
    TextureFormat GetSupportedCompressionFormat(HContext context, TextureFormat format, uint32_t width,
                                                uint32_t height);
    // The TEXTURE_FORMAT_ name of formats 0 to 5 and 9 to 21 (the transcoding targets), empty text
    // for the others.
    const char* GetTextureFormatLiteral(TextureFormat format);

    // The capacity of the level arrays that texture resources pass to TranscodeBasis.
    static const uint32_t MAX_TRANSCODED_MIP_COUNT = 32;

    // Transcodes the universal (Basis) file in image's data into target format, one heap buffer per
    // level (the caller frees each with delete[]). *in_out_mip_count holds the capacity of the two
    // arrays on entry and the number of levels stored on success. False logs its reason (naming the
    // path) and stores nothing the caller must free beyond what the arrays already report.
    bool TranscodeBasis(const char* path, const qvGraphicsQDF::Image* image, TextureFormat format, uint8_t** out_mip_data,
                        uint32_t* out_mip_sizes, uint32_t* in_out_mip_count);
}

#endif
