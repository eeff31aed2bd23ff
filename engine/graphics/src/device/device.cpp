// The graphics front end: the adapter list, the selection of one adapter, the copy of its table,
// and one forwarding function per slot.
//
// The table is copied into this file's storage once and never changes, so every forwarding
// function is a single load and indirect tail jump: no checks, no state, no lock. Selection runs on
// the main thread before any other graphics call, which is what makes reading the table without a
// lock safe.

#include <string.h>

#include <qvsdk/qvlib/assert.h>

#include <graphics/graphics_adapter.h>

#include "device/device_private.h"

namespace qvGraphics
{
    // Written by static initialisers before main; both start as zero without any constructor, so
    // the order in which adapters' initialisers run does not matter.
    static GraphicsAdapter*             g_AdapterListHead = 0;
    // Set once the table copy is complete and cleared only by ResetAdaptersForTests.
    // InstallAdapter and Initialize both test it, so whichever runs first does the selection and
    // the other reuses the result.
    static bool                         g_AdapterInstalled = false;
    // Static storage, so each slot is null until an adapter is installed. The forwarding functions
    // below do not test for that, so InstallAdapter or Initialize has to come before the first of
    // them.
    static GraphicsAdapterFunctionTable g_Functions;

    // Pushes the entry on the front of an intrusive list, so a walk meets adapters in reverse
    // order of registration: OpenGL then null gives null, then OpenGL. The entry is linked in
    // place rather than copied, so the caller keeps ownership and it must outlive the list. The
    // callbacks are only stored here. An adapter registered after installation is not considered
    // until the installed flag has been reset.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCallback is_supported,
                                 GraphicsAdapterRegisterCallback register_callback, int8_t priority)
    {
        // A second registration of one entry would link the list into a loop.
        for (GraphicsAdapter* entry = g_AdapterListHead; entry != 0; entry = entry->m_Next)
            QV_ASSERT(entry != adapter && "adapter registered twice");
        // The old head has to be saved before g_AdapterListHead moves below. In the other order
        // the entry would point at itself and the rest of the list would be lost.
        adapter->m_Next = g_AdapterListHead;
        adapter->m_RegisterCallback = register_callback;
        adapter->m_IsSupportedCallback = is_supported;
        // A lower number is preferred: selection replaces its candidate only with a smaller value.
        adapter->m_Priority = priority;
        g_AdapterListHead = adapter;
    }

    // The head is the first candidate and is never asked; a later entry replaces the candidate only
    // when it is strictly preferred and says it can run here.
    static void SelectAndInstallAdapter()
    {
        // The fallback when no other entry wins, so whichever adapter was registered last must be
        // able to run without being asked.
        GraphicsAdapter* selected = g_AdapterListHead;
        // An empty list leaves no candidate to fall back on, so at least one adapter must be
        // registered before the first install.
        QV_ASSERT(selected);
        // The walk starts at the head itself, which is harmless because its priority is not less
        // than its own. With priorities 10, 1, 5 from the head, 1 replaces 10 if supported and 5
        // is then passed over; if 1 is unsupported, 5 is compared with 10 and gets its chance. On
        // equal priorities the entry nearer the head, the later registration, stays.
        for (GraphicsAdapter* next = g_AdapterListHead; next != 0; next = next->m_Next)
        {
            // The priority test comes first so that the support callback, which may probe the
            // system, runs only for an entry that would win. Swapping the two operands would also
            // start asking the head.
            if (next->m_Priority < selected->m_Priority && next->m_IsSupportedCallback())
                selected = next;
        }

        // Working space for the register callback. It lives on this stack frame, so whatever is
        // kept from it has to be copied out before returning.
        GraphicsAdapterFunctionTable scratch;
        // Clears the slots so that one the callback leaves unfilled reads as null instead of stack
        // garbage.
        memset(&scratch, 0, sizeof(scratch));
        // The callback's return value, not scratch, names the table to install. It may be scratch
        // or a table of the adapter's own, but it must not be null since it is copied without a
        // check.
        GraphicsAdapterFunctionTable* table = selected->m_RegisterCallback(&scratch);
        // Copies the whole structure by value, so later changes to the adapter's own table do not
        // reach the front end.
        memcpy(&g_Functions, table, sizeof(g_Functions));
        // Set last, so that GetInstalledFunctionTable does not hand out the table before it has
        // been filled.
        g_AdapterInstalled = true;
    }

    // Selects an adapter without initialising it: the adapter's m_Initialize slot is left to
    // Initialize. This makes the forwarding functions callable, and a second call changes nothing.
    bool InstallAdapter()
    {
        if (!g_AdapterInstalled)
            SelectAndInstallAdapter();
        // True on both paths, whether the table was installed just now or by an earlier call.
        return true;
    }

    // Installs an adapter if InstallAdapter has not already done so, then runs that adapter's own
    // initialisation. Only the selection happens once: each call here reaches m_Initialize again,
    // and the result returned is the adapter's.
    bool Initialize()
    {
        if (!g_AdapterInstalled)
            SelectAndInstallAdapter();
        return g_Functions.m_Initialize();
    }

    // Forgets the selection without calling the adapter's m_Finalize, so a test that needs the
    // adapter shut down must do that first, while the table is still filled.
    void ResetAdaptersForTests()
    {
        // Only the head is dropped; the entries keep their old links. That does no harm because
        // registering an entry again overwrites its m_Next, and the duplicate check, which starts
        // from the head, no longer finds it.
        g_AdapterListHead = 0;
        g_AdapterInstalled = false;
        // A forwarding call made between the reset and the next install then meets a null slot
        // instead of quietly reaching the previous adapter.
        memset(&g_Functions, 0, sizeof(g_Functions));
    }

    // Tells whether a table has been copied in, not whether the adapter's m_Initialize has run or
    // succeeded.
    bool IsAdapterInstalled()
    {
        return g_AdapterInstalled;
    }

    // Hands out the live table, not a snapshot. The address stays valid for the life of the
    // process, but a reset zeroes what it points to, so a test comparing adapters should copy the
    // slots it needs.
    const GraphicsAdapterFunctionTable* GetInstalledFunctionTable()
    {
        // The flag decides, because the address of g_Functions is never null even while its slots
        // are.
        return g_AdapterInstalled ? &g_Functions : 0;
    }

    // Forwarding, slot by slot ------------------------------------------------------------------

    HContext NewContext(const ContextParams* params)
    {
        // The params pointer is passed on as it is, and the adapter's return value goes back
        // unexamined, so a failed creation has to be detected by the caller.
        return g_Functions.m_NewContext(params);
    }

    void DeleteContext(HContext context)
    {
        g_Functions.m_DeleteContext(context);
    }

    // Shuts down the adapter but leaves it installed: the flag and the table stay as they are. A
    // later Initialize therefore skips selection and calls the same adapter's m_Initialize again.
    void Finalize()
    {
        g_Functions.m_Finalize();
    }

    uint32_t GetWindowRefreshRate(HContext context)
    {
        return g_Functions.m_GetWindowRefreshRate(context);
    }

    // params is not const, so the adapter receives the caller's own record and is able to write to
    // it. The status code is returned untranslated.
    int32_t OpenWindow(HContext context, WindowParams* params)
    {
        return g_Functions.m_OpenWindow(context, params);
    }

    void CloseWindow(HContext context)
    {
        g_Functions.m_CloseWindow(context);
    }

    void IconifyWindow(HContext context)
    {
        g_Functions.m_IconifyWindow(context);
    }

    uint32_t GetWindowState(HContext context, uint32_t state)
    {
        return g_Functions.m_GetWindowState(context, state);
    }

    uint32_t GetDisplayDpi(HContext context)
    {
        return g_Functions.m_GetDisplayDpi(context);
    }

    uint32_t GetWidth(HContext context)
    {
        return g_Functions.m_GetWidth(context);
    }

    uint32_t GetHeight(HContext context)
    {
        return g_Functions.m_GetHeight(context);
    }

    uint32_t GetWindowWidth(HContext context)
    {
        return g_Functions.m_GetWindowWidth(context);
    }

    uint32_t GetWindowHeight(HContext context)
    {
        return g_Functions.m_GetWindowHeight(context);
    }

    // Has a slot of its own, separate from ResizeWindow below. The two share a signature, so a
    // mix-up when filling the table would compile without complaint.
    void SetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        g_Functions.m_SetWindowSize(context, width, height);
    }

    void ResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        g_Functions.m_ResizeWindow(context, width, height);
    }

    // The answers come back through the two out pointers, which are neither checked nor given a
    // fallback value here.
    void GetDefaultTextureFilters(HContext context, TextureFilter* out_min_filter, TextureFilter* out_mag_filter)
    {
        g_Functions.m_GetDefaultTextureFilters(context, out_min_filter, out_mag_filter);
    }

    void BeginFrame(HContext context)
    {
        g_Functions.m_BeginFrame(context);
    }

    void Flip(HContext context)
    {
        g_Functions.m_Flip(context);
    }

    void SetSwapInterval(HContext context, uint32_t swap_interval)
    {
        g_Functions.m_SetSwapInterval(context, swap_interval);
    }

    // All the clear values travel with each call, whichever buffers flags selects; the front end
    // does not filter them.
    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
               float depth, uint32_t stencil)
    {
        g_Functions.m_Clear(context, flags, red, green, blue, alpha, depth, stencil);
    }

    // The context is needed only to create the buffer. The later calls on it, such as
    // SetVertexBufferData and DeleteVertexBuffer, take the handle alone, so an adapter must be
    // able to work from the handle.
    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        return g_Functions.m_NewVertexBuffer(context, size, data, buffer_usage);
    }

    void DeleteVertexBuffer(HVertexBuffer buffer)
    {
        g_Functions.m_DeleteVertexBuffer(buffer);
    }

    void SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        g_Functions.m_SetVertexBufferData(buffer, size, data, buffer_usage);
    }

    // offset comes before size here and in the index buffer counterpart. Both are uint32_t, so
    // swapping them would compile, and the range is not checked against the buffer at this level.
    void SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_Functions.m_SetVertexBufferSubData(buffer, offset, size, data);
    }

    // The pointer is the adapter's, returned unchecked. UnmapVertexBuffer is its counterpart and
    // reports a bool that callers receive unchanged.
    void* MapVertexBuffer(HVertexBuffer buffer, BufferAccess access)
    {
        return g_Functions.m_MapVertexBuffer(buffer, access);
    }

    bool UnmapVertexBuffer(HVertexBuffer buffer)
    {
        return g_Functions.m_UnmapVertexBuffer(buffer);
    }

    uint32_t GetMaxElementsVertices(HContext context)
    {
        return g_Functions.m_GetMaxElementsVertices(context);
    }

    // Index buffers mirror the vertex buffer functions but use separate slots throughout, so a
    // change to one family has to be repeated in the other.
    HIndexBuffer NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        return g_Functions.m_NewIndexBuffer(context, size, data, buffer_usage);
    }

    void DeleteIndexBuffer(HIndexBuffer buffer)
    {
        g_Functions.m_DeleteIndexBuffer(buffer);
    }

    void SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        g_Functions.m_SetIndexBufferData(buffer, size, data, buffer_usage);
    }

    void SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_Functions.m_SetIndexBufferSubData(buffer, offset, size, data);
    }

    void* MapIndexBuffer(HIndexBuffer buffer, BufferAccess access)
    {
        return g_Functions.m_MapIndexBuffer(buffer, access);
    }

    bool UnmapIndexBuffer(HIndexBuffer buffer)
    {
        return g_Functions.m_UnmapIndexBuffer(buffer);
    }

    bool IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        return g_Functions.m_IsIndexBufferFormatSupported(context, format);
    }

    uint32_t GetMaxElementsIndices(HContext context)
    {
        return g_Functions.m_GetMaxElementsIndices(context);
    }

    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* element, uint32_t count)
    {
        return g_Functions.m_NewVertexDeclaration(context, element, count);
    }

    // Goes to its own slot rather than through NewVertexDeclaration, so an adapter has to fill
    // both.
    HVertexDeclaration NewVertexDeclarationStride(HContext context, const VertexElement* element,
                                                  uint32_t count, uint32_t stride)
    {
        return g_Functions.m_NewVertexDeclarationStride(context, element, count, stride);
    }

    // offset is 16 bits wide, so 65535 is the largest value that can be passed; a larger one is
    // cut down by the conversion at the call, before it gets here.
    bool SetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset)
    {
        return g_Functions.m_SetStreamOffset(vertex_declaration, stream_index, offset);
    }

    void DeleteVertexDeclaration(HVertexDeclaration vertex_declaration)
    {
        g_Functions.m_DeleteVertexDeclaration(vertex_declaration);
    }

    void EnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration, HVertexBuffer vertex_buffer)
    {
        g_Functions.m_EnableVertexDeclaration(context, vertex_declaration, vertex_buffer);
    }

    // The variant that also names a program. It is a separate slot, and the front end does not
    // call EnableVertexDeclaration on its behalf.
    void EnableVertexDeclarationProgram(HContext context, HVertexDeclaration vertex_declaration,
                                        HVertexBuffer vertex_buffer, HProgram program)
    {
        g_Functions.m_EnableVertexDeclarationProgram(context, vertex_declaration, vertex_buffer, program);
    }

    void DisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration)
    {
        g_Functions.m_DisableVertexDeclaration(context, vertex_declaration);
    }

    // Takes no context and returns nothing: the result is whatever the adapter adds to the
    // caller's hash state.
    void HashVertexDeclaration(qvHashState32* state, HVertexDeclaration vertex_declaration)
    {
        g_Functions.m_HashVertexDeclaration(state, vertex_declaration);
    }

    // Unlike Draw, this takes an index type and an index buffer. first is forwarded in whatever
    // unit the adapter defines; no scaling by type is done here.
    void DrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type,
                      HIndexBuffer index_buffer)
    {
        g_Functions.m_DrawElements(context, prim_type, first, count, type, index_buffer);
    }

    void Draw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count)
    {
        g_Functions.m_Draw(context, prim_type, first, count);
    }

    HVertexProgram NewVertexProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return g_Functions.m_NewVertexProgram(context, shader);
    }

    HFragmentProgram NewFragmentProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return g_Functions.m_NewFragmentProgram(context, shader);
    }

    // Combines two shader handles made by the functions above. The front end keeps no record of
    // which program uses which shader, so it cannot enforce an order of deletion.
    HProgram NewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        return g_Functions.m_NewProgram(context, vertex_program, fragment_program);
    }

    void DeleteProgram(HContext context, HProgram program)
    {
        g_Functions.m_DeleteProgram(context, program);
    }

    bool ReloadVertexProgram(HVertexProgram prog, const qvGraphicsQDF::Shader* shader)
    {
        return g_Functions.m_ReloadVertexProgram(prog, shader);
    }

    bool ReloadFragmentProgram(HFragmentProgram prog, const qvGraphicsQDF::Shader* shader)
    {
        return g_Functions.m_ReloadFragmentProgram(prog, shader);
    }

    void DeleteVertexProgram(HVertexProgram prog)
    {
        g_Functions.m_DeleteVertexProgram(prog);
    }

    void DeleteFragmentProgram(HFragmentProgram prog)
    {
        g_Functions.m_DeleteFragmentProgram(prog);
    }

    // GetShaderProgram relies on this value to pick a shader variant, comparing it with each
    // variant's m_Language as a uint32_t.
    uint32_t GetShaderProgramLanguage(HContext context)
    {
        return g_Functions.m_GetShaderProgramLanguage(context);
    }

    void EnableProgram(HContext context, HProgram program)
    {
        g_Functions.m_EnableProgram(context, program);
    }

    void DisableProgram(HContext context)
    {
        g_Functions.m_DisableProgram(context);
    }

    bool ReloadProgram(HContext context, HProgram program, HVertexProgram vert_program, HFragmentProgram frag_program)
    {
        return g_Functions.m_ReloadProgram(context, program, vert_program, frag_program);
    }

    // One call with several results: the return value plus buffer, type and size. buffer_size must
    // be the real capacity of buffer, as it is the only bound the adapter is given.
    uint32_t GetUniformName(HProgram prog, uint32_t index, char* buffer, uint32_t buffer_size, Type* type,
                            int32_t* size)
    {
        return g_Functions.m_GetUniformName(prog, index, buffer, buffer_size, type, size);
    }

    uint32_t GetUniformCount(HProgram prog)
    {
        return g_Functions.m_GetUniformCount(prog);
    }

    int32_t GetUniformLocation(HProgram prog, const char* name)
    {
        return g_Functions.m_GetUniformLocation(prog, name);
    }

    // count precedes base_register here, while SetConstantM4 has no count at all. Both numbers are
    // integers, so a swapped pair would convert silently.
    void SetConstantV4(HContext context, const float* data, uint32_t count, int32_t base_register)
    {
        g_Functions.m_SetConstantV4(context, data, count, base_register);
    }

    void SetConstantM4(HContext context, const float* data, int32_t base_register)
    {
        g_Functions.m_SetConstantM4(context, data, base_register);
    }

    void SetSampler(HContext context, int32_t location, uint32_t unit)
    {
        g_Functions.m_SetSampler(context, location, unit);
    }

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_Functions.m_SetViewport(context, x, y, width, height);
    }

    void EnableState(HContext context, State state)
    {
        g_Functions.m_EnableState(context, state);
    }

    void DisableState(HContext context, State state)
    {
        g_Functions.m_DisableState(context, state);
    }

    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destinaton_factor)
    {
        g_Functions.m_SetBlendFunc(context, source_factor, destinaton_factor);
    }

    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        g_Functions.m_SetColorMask(context, red, green, blue, alpha);
    }

    void SetDepthMask(HContext context, bool mask)
    {
        g_Functions.m_SetDepthMask(context, mask);
    }

    void SetDepthFunc(HContext context, CompareFunc func)
    {
        g_Functions.m_SetDepthFunc(context, func);
    }

    void SetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_Functions.m_SetScissor(context, x, y, width, height);
    }

    void SetStencilMask(HContext context, uint32_t mask)
    {
        g_Functions.m_SetStencilMask(context, mask);
    }

    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_Functions.m_SetStencilFunc(context, func, ref, mask);
    }

    // The per-face form puts face_type ahead of the arguments it shares with SetStencilFunc.
    // SetStencilOpSeparate follows the same pattern.
    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_Functions.m_SetStencilFuncSeparate(context, face_type, func, ref, mask);
    }

    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_Functions.m_SetStencilOp(context, sfail, dpfail, dppass);
    }

    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_Functions.m_SetStencilOpSeparate(context, face_type, sfail, dpfail, dppass);
    }

    void SetCullFace(HContext context, FaceType face_type)
    {
        g_Functions.m_SetCullFace(context, face_type);
    }

    void SetFaceWinding(HContext context, FaceWinding face_winding)
    {
        g_Functions.m_SetFaceWinding(context, face_winding);
    }

    void SetPolygonOffset(HContext context, float factor, float units)
    {
        g_Functions.m_SetPolygonOffset(context, factor, units);
    }

    // The array parameters are really pointers, so the stated length is not enforced by the
    // language. Callers should supply MAX_BUFFER_TYPE_COUNT entries in each, whichever types
    // buffer_type_flags names.
    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags,
                                  const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                  const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        return g_Functions.m_NewRenderTarget(context, buffer_type_flags, creation_params, params);
    }

    void DeleteRenderTarget(HRenderTarget render_target)
    {
        g_Functions.m_DeleteRenderTarget(render_target);
    }

    void SetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types)
    {
        g_Functions.m_SetRenderTarget(context, render_target, transient_buffer_types);
    }

    // GetRenderTargetAttachment ends up here after turning its attachment index into a buffer type
    // bit.
    HTexture GetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        return g_Functions.m_GetRenderTargetTexture(render_target, buffer_type);
    }

    void GetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t* out_width,
                             uint32_t* out_height)
    {
        g_Functions.m_GetRenderTargetSize(render_target, buffer_type, out_width, out_height);
    }

    void SetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        g_Functions.m_SetRenderTargetSize(render_target, width, height);
    }

    bool IsTextureFormatSupported(HContext context, TextureFormat format)
    {
        return g_Functions.m_IsTextureFormatSupported(context, format);
    }

    HTexture NewTexture(HContext context, const TextureCreationParams* params)
    {
        return g_Functions.m_NewTexture(context, params);
    }

    void DeleteTexture(HTexture t)
    {
        g_Functions.m_DeleteTexture(t);
    }

    void SetTexture(HTexture texture, const TextureParams* params)
    {
        g_Functions.m_SetTexture(texture, params);
    }

    // Same arguments as SetTexture but another slot. Neither the record nor the data it points to
    // is copied here, so how long they must stay alive is decided by the adapter.
    void SetTextureAsync(HTexture texture, const TextureParams* params)
    {
        g_Functions.m_SetTextureAsync(texture, params);
    }

    void SetTextureParams(HTexture texture, TextureFilter minfilter, TextureFilter magfilter, TextureWrap uwrap,
                          TextureWrap vwrap)
    {
        g_Functions.m_SetTextureParams(texture, minfilter, magfilter, uwrap, vwrap);
    }

    uint32_t GetTextureResourceSize(HTexture texture)
    {
        return g_Functions.m_GetTextureResourceSize(texture);
    }

    // The four size getters return 16 bits, so sizes above 65535 cannot be expressed.
    uint16_t GetTextureWidth(HTexture texture)
    {
        return g_Functions.m_GetTextureWidth(texture);
    }

    uint16_t GetTextureHeight(HTexture texture)
    {
        return g_Functions.m_GetTextureHeight(texture);
    }

    uint16_t GetOriginalTextureWidth(HTexture texture)
    {
        return g_Functions.m_GetOriginalTextureWidth(texture);
    }

    uint16_t GetOriginalTextureHeight(HTexture texture)
    {
        return g_Functions.m_GetOriginalTextureHeight(texture);
    }

    void EnableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        g_Functions.m_EnableTexture(context, unit, texture);
    }

    void DisableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        g_Functions.m_DisableTexture(context, unit, texture);
    }

    uint32_t GetMaxTextureSize(HContext context)
    {
        return g_Functions.m_GetMaxTextureSize(context);
    }

    uint32_t GetTextureStatusFlags(HTexture texture)
    {
        return g_Functions.m_GetTextureStatusFlags(texture);
    }

    void WaitTextureUploads(HTexture texture)
    {
        g_Functions.m_WaitTextureUploads(texture);
    }

    void ReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        g_Functions.m_ReadPixels(context, buffer, buffer_size);
    }

    // Both callbacks and user_data are handed over uncalled, so the adapter owns the loop and
    // decides when is_running is consulted.
    void RunApplicationLoop(void* user_data, void (*step_method)(void*), bool (*is_running)(void*))
    {
        g_Functions.m_RunApplicationLoop(user_data, step_method, is_running);
    }

    // Two results: the status is returned and the handle goes through out_handle, which this
    // function does not set itself if the adapter leaves it alone.
    int32_t GetTextureHandle(HTexture texture, void** out_handle)
    {
        return g_Functions.m_GetTextureHandle(texture, out_handle);
    }
}
