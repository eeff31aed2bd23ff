/*
 * Implements a graphics adapter that draws nothing: its functions append a named record with
 * arguments to one shared log, and those that need to answer do so from small in-memory objects or
 * from settings on the shared recorder. InstallRecordingAdapter starts a fresh log and registers
 * the function table; a test then drives the graphics API and reads the log through the query
 * methods. Buffers, textures, declarations and render targets are heap objects whose addresses
 * serve as handles, while shaders and programs are plain numbers from a counter. Settings must be
 * changed after installing, because installing resets the recorder.
 */
#include <qvgraphicstest/recording_adapter.h>

#include <string.h>

#include <map>

#include "device/buffer_types.h"
#include "device/device_private.h"
#include "device/vertex_layout.h"
#include "formats/texture_size.h"

using namespace qvGraphics;

namespace qvGraphicsTest
{
    // The one recorder that the adapter functions write to. They are plain function pointers with
    // no object to carry state, so the log and the settings have to be reachable from file scope.
    static RecordingAdapter g_Recording;

    RecordingAdapter& Recording()
    {
        return g_Recording;
    }

    // Compares whole names, so counting "Draw" does not pick up "DrawElements". A name that was
    // not recorded gives 0.
    uint32_t RecordingAdapter::Count(const std::string& name) const
    {
        uint32_t count = 0;
        for (const RecordedCall& call : m_Calls)
            count += call.m_Name == name ? 1 : 0;
        return count;
    }

    // Returns matches in call order as pointers into m_Calls. They point at the log's own records,
    // so use them before recording further calls or installing again, either of which can move or
    // destroy those records.
    std::vector<const RecordedCall*> RecordingAdapter::Find(const std::string& name) const
    {
        std::vector<const RecordedCall*> calls;
        for (const RecordedCall& call : m_Calls)
        {
            if (call.m_Name == name)
                calls.push_back(&call);
        }
        return calls;
    }

    // Copies the names in call order, duplicates included, which lets a test compare a whole
    // sequence at once. The copies stay valid after the log changes.
    std::vector<std::string> RecordingAdapter::Names() const
    {
        std::vector<std::string> names;
        for (const RecordedCall& call : m_Calls)
            names.push_back(call.m_Name);
        return names;
    }

    namespace
    {
        // Backing store of both vertex and index buffers. The handle is the address of this
        // object, so the vector inside can be resized or reallocated while the handle stays the
        // same.
        struct RecBuffer
        {
            std::vector<uint8_t> m_Data;
        };
    }

    // Returns a copy of the bytes as they stand now, after any updates or writes through a mapped
    // pointer. Handle 0 gives an empty vector; any other value is cast directly, so it must be a
    // buffer of this adapter that has not been deleted yet.
    std::vector<uint8_t> RecordingAdapter::BufferContents(uint64_t buffer) const
    {
        return buffer ? ((const RecBuffer*)buffer)->m_Data : std::vector<uint8_t>();
    }

    namespace
    {
        // State behind the context handle. Width and height are nonzero only through opening or
        // resizing the window, and m_ContextParams keeps the creation parameters so that later
        // queries can answer from them.
        struct RecContext
        {
            WindowParams m_WindowParams;
            ContextParams m_ContextParams;
            uint32_t     m_Width = 0;
            uint32_t     m_Height = 0;
            bool         m_Opened = false;
        };

        // Metadata of a texture; the pixels themselves are kept only in the call records. The
        // current size and the original size are separate because uploads change the first and
        // leave the second as set at creation.
        struct RecTexture
        {
            TextureType   m_Type = TEXTURE_TYPE_2D;
            uint16_t      m_Width = 0;
            uint16_t      m_Height = 0;
            uint16_t      m_OriginalWidth = 0;
            uint16_t      m_OriginalHeight = 0;
            // Highest mip level uploaded so far plus one, so it is 0 until the first upload. The
            // count requested at creation is recorded in the log but not stored here.
            uint16_t      m_MipMapCount = 0;
            uint32_t      m_DataSize = 0;
            // Number from the shared counter. RecGetTextureHandle hands out the address of this
            // field, so it must stay a member of the heap object.
            uint32_t      m_Name = 0;
            TextureParams m_Params;
        };

        struct RecDeclaration
        {
            VertexLayout m_Layout;
        };

        // Holds one set of parameters per buffer type, but a texture only for colour. The target
        // owns m_ColorTexture, which stays 0 when the colour bit was not requested.
        struct RecRenderTarget
        {
            TextureParams m_Params[MAX_BUFFER_TYPE_COUNT];
            HTexture      m_ColorTexture = 0;
            uint32_t      m_Flags = 0;
        };
    }

    // Marks whether a context exists, which limits the adapter to one at a time. Installing the
    // adapter does not clear it, so a test has to delete its context before another one can be
    // created.
    static RecContext* g_RecContext = 0;
    // Shared by shaders, programs and textures, so their numbers do not collide. It starts at 1
    // because 0 stands for failure, and it keeps counting across installs, so tests should not
    // expect fixed values.
    static uint64_t    g_NextName = 1;
    // Uniform list of each linked program, keyed by program handle. An entry is added on a
    // successful link and removed when the program is deleted.
    static std::map<uint64_t, std::vector<RecordedUniform>> g_ProgramUniforms;

    // Appends the record and returns it so that callers can add text, floats, bytes or a result
    // handle. Finish with the reference before anything else is recorded, since growing the log
    // may move its elements.
    static RecordedCall& Rec(const char* name, std::initializer_list<uint64_t> args)
    {
        g_Recording.m_Calls.emplace_back();
        RecordedCall& call = g_Recording.m_Calls.back();
        call.m_Name = name;
        call.m_Args.assign(args.begin(), args.end());
        return call;
    }

    // Turns a pointer into the integer form used in the argument list. A null pointer becomes 0,
    // and tests can match an object by comparing this value with its handle.
    static uint64_t H(const void* pointer)
    {
        return (uint64_t)(uintptr_t)pointer;
    }

    // Copies the bytes into the record, because the caller's memory may be reused or freed before
    // the test looks. Null data or size 0 leaves m_Data empty, so the size has to be read from the
    // arguments.
    static void SetBytes(RecordedCall& call, const void* data, size_t size)
    {
        if (data && size)
            call.m_Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
    }

    static RecContext* Ctx(HContext context)
    {
        return (RecContext*)context;
    }

    // Context and window ----------------------------------------------------------------------

    static HContext RecNewContext(const ContextParams* params)
    {
        // Recorded before the check below, so a refused second attempt shows up in the log too. On
        // success the parameters are copied, and the caller's struct need not outlive the call.
        Rec("NewContext", {});
        if (g_RecContext)
            return 0;
        g_RecContext = new RecContext();
        g_RecContext->m_ContextParams = *params;
        return (HContext)g_RecContext;
    }

    // Deleting handle 0 is recorded and otherwise ignored. Clearing g_RecContext afterwards is
    // what allows the next NewContext to succeed.
    static void RecDeleteContext(HContext context)
    {
        Rec("DeleteContext", {H(context)});
        if (context == 0)
            return;
        delete Ctx(context);
        g_RecContext = 0;
    }

    static bool RecInitialize()
    {
        Rec("Initialize", {});
        return true;
    }

    static void RecFinalize()
    {
        Rec("Finalize", {});
    }

    // Reports the configured rate only while a window is open, and 0 otherwise. The context is
    // dereferenced, so it must be a live one.
    static uint32_t RecGetWindowRefreshRate(HContext context)
    {
        Rec("GetWindowRefreshRate", {H(context)});
        return Ctx(context)->m_Opened ? g_Recording.m_RefreshRate : 0;
    }

    // Stores the window parameters and size on the first open. A second open without a close in
    // between is still logged but returns OPEN_WINDOW_ALREADY_OPEN and keeps the first window's
    // parameters and size.
    static int32_t RecOpenWindow(HContext context, WindowParams* params)
    {
        // Arguments are context, width and height in that order. A null title is logged as empty
        // text, since assigning a null pointer to a string is undefined.
        Rec("OpenWindow", {H(context), params->m_Width, params->m_Height}).m_Text = params->m_Title ? params->m_Title : "";
        RecContext* c = Ctx(context);
        if (c->m_Opened)
            return OPEN_WINDOW_ALREADY_OPEN;
        c->m_WindowParams = *params;
        c->m_Width = params->m_Width;
        c->m_Height = params->m_Height;
        c->m_Opened = true;
        return OPEN_WINDOW_OK;
    }

    // Zeroes the size, so the width and height queries return 0 until the window is opened or
    // sized again.
    static void RecCloseWindow(HContext context)
    {
        Rec("CloseWindow", {H(context)});
        RecContext* c = Ctx(context);
        c->m_Opened = false;
        c->m_Width = 0;
        c->m_Height = 0;
    }

    static void RecIconifyWindow(HContext context)
    {
        Rec("IconifyWindow", {H(context)});
    }

    // Returns 1 for a single state value, and only while the window is open; all other states read
    // as 0.
    static uint32_t RecGetWindowState(HContext context, uint32_t state)
    {
        Rec("GetWindowState", {H(context), state});
        return Ctx(context)->m_Opened && state == 0x20001 ? 1 : 0;
    }

    static uint32_t RecGetDisplayDpi(HContext context)
    {
        Rec("GetDisplayDpi", {H(context)});
        return 0;
    }

    static uint32_t RecGetWidth(HContext context)
    {
        Rec("GetWidth", {H(context)});
        return Ctx(context)->m_Width;
    }

    static uint32_t RecGetHeight(HContext context)
    {
        Rec("GetHeight", {H(context)});
        return Ctx(context)->m_Height;
    }

    // Reads the same field as RecGetWidth: window size and drawing size do not differ in this
    // adapter.
    static uint32_t RecGetWindowWidth(HContext context)
    {
        Rec("GetWindowWidth", {H(context)});
        return Ctx(context)->m_Width;
    }

    static uint32_t RecGetWindowHeight(HContext context)
    {
        Rec("GetWindowHeight", {H(context)});
        return Ctx(context)->m_Height;
    }

    // Updates the stored size first and then calls the resize callback, so a callback that queries
    // the width already sees the new value. The callback runs synchronously, and the calls it
    // makes are logged after SetWindowSize.
    static void RecSetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        Rec("SetWindowSize", {H(context), width, height});
        RecContext* c = Ctx(context);
        c->m_Width = width;
        c->m_Height = height;
        if (c->m_WindowParams.m_ResizeCallback)
            c->m_WindowParams.m_ResizeCallback(c->m_WindowParams.m_ResizeCallbackUserData, width, height);
    }

    // Logs the request only. Unlike RecSetWindowSize, it leaves the stored size as it is and runs
    // no callback.
    static void RecResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        Rec("ResizeWindow", {H(context), width, height});
    }

    // Both filters come from the parameters that were given to NewContext, not from the recorder's
    // settings.
    static void RecGetDefaultTextureFilters(HContext context, TextureFilter* out_min_filter, TextureFilter* out_mag_filter)
    {
        Rec("GetDefaultTextureFilters", {H(context)});
        *out_min_filter = (TextureFilter)Ctx(context)->m_ContextParams.m_DefaultTextureMinFilter;
        *out_mag_filter = (TextureFilter)Ctx(context)->m_ContextParams.m_DefaultTextureMagFilter;
    }

    static void RecBeginFrame(HContext context)
    {
        Rec("BeginFrame", {H(context)});
    }

    static void RecFlip(HContext context)
    {
        Rec("Flip", {H(context)});
    }

    static void RecSetSwapInterval(HContext context, uint32_t swap_interval)
    {
        Rec("SetSwapInterval", {H(context), swap_interval});
    }

    static void RecClear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                         float depth, uint32_t stencil)
    {
        // Depth goes to m_Floats because the arguments are integers. That puts stencil right after
        // alpha, at index 6: context, flags, four colour values, stencil.
        Rec("Clear", {H(context), flags, red, green, blue, alpha, stencil}).m_Floats = {depth};
    }

    // Buffers -------------------------------------------------------------------------------------

    static uint64_t NewBuffer(const void* data, uint32_t size)
    {
        // Null data gives size zero bytes rather than undefined content, so BufferContents has a
        // predictable result. The caller owns the object through the returned handle and releases
        // it with the matching delete function.
        RecBuffer* buffer = new RecBuffer();
        if (data)
            buffer->m_Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
        else
            buffer->m_Data.assign(size, 0);
        return H(buffer);
    }

    // Shared by vertex and index buffers. A write that does not fit is dropped whole, not clipped:
    // with 16 bytes stored, offset 12 and size 8 give 20, which is above 16, so the contents stay
    // as they were. The caller has logged the attempt already.
    static void SetBufferSubData(uint64_t buffer, uint32_t offset, uint32_t size, const void* data)
    {
        RecBuffer* b = (RecBuffer*)buffer;
        if (b && data && offset + size <= b->m_Data.size())
            memcpy(b->m_Data.data() + offset, data, size);
    }

    // The new handle is appended as the last argument, at index 3 after context, size and usage. A
    // test can therefore read it from the log without having seen the return value. NewBuffer
    // records nothing, so the reference to the record is still good at that point.
    static HVertexBuffer RecNewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage)
    {
        RecordedCall& call = Rec("NewVertexBuffer", {H(context), size, (uint64_t)usage});
        SetBytes(call, data, size);
        uint64_t buffer = NewBuffer(data, size);
        call.m_Args.push_back(buffer);
        return buffer;
    }

    // The handle must not be used afterwards. Deleting handle 0 is harmless, since deleting a null
    // pointer does nothing.
    static void RecDeleteVertexBuffer(HVertexBuffer buffer)
    {
        Rec("DeleteVertexBuffer", {buffer});
        delete (RecBuffer*)buffer;
    }

    static void RecSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        SetBytes(Rec("SetVertexBufferData", {buffer, size, (uint64_t)usage}), data, size);
        RecBuffer* b = (RecBuffer*)buffer;
        // Size 0 keeps the old contents, unlike the index buffer version, which empties the
        // buffer. Any other size replaces the contents and the length together, with zeros when
        // data is null.
        if (size != 0)
        {
            if (data)
                b->m_Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
            else
                b->m_Data.assign(size, 0);
        }
    }

    static void RecSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        SetBytes(Rec("SetVertexBufferSubData", {buffer, offset, size}), data, size);
        SetBufferSubData(buffer, offset, size, data);
    }

    // Returns the live storage, so writes are visible through BufferContents at once, without
    // waiting for the unmap. These bytes do not appear in any call record. Setting the buffer's
    // data anew may reallocate the storage and leave the pointer dangling.
    static void* RecMapVertexBuffer(HVertexBuffer buffer, BufferAccess access)
    {
        Rec("MapVertexBuffer", {buffer, (uint64_t)access});
        return ((RecBuffer*)buffer)->m_Data.data();
    }

    static bool RecUnmapVertexBuffer(HVertexBuffer buffer)
    {
        Rec("UnmapVertexBuffer", {buffer});
        return true;
    }

    static uint32_t RecGetMaxElementsVertices(HContext context)
    {
        Rec("GetMaxElementsVertices", {H(context)});
        return g_Recording.m_MaxElementsVertices;
    }

    static HIndexBuffer RecNewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage)
    {
        RecordedCall& call = Rec("NewIndexBuffer", {H(context), size, (uint64_t)usage});
        SetBytes(call, data, size);
        uint64_t buffer = NewBuffer(data, size);
        call.m_Args.push_back(buffer);
        return buffer;
    }

    static void RecDeleteIndexBuffer(HIndexBuffer buffer)
    {
        Rec("DeleteIndexBuffer", {buffer});
        delete (RecBuffer*)buffer;
    }

    // Replaces contents and length on each call. With null data and size 6 the buffer becomes six
    // zero bytes, and with size 0 it becomes empty.
    static void RecSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        SetBytes(Rec("SetIndexBufferData", {buffer, size, (uint64_t)usage}), data, size);
        RecBuffer* b = (RecBuffer*)buffer;
        if (data)
            b->m_Data.assign((const uint8_t*)data, (const uint8_t*)data + size);
        else
            b->m_Data.assign(size, 0);
    }

    static void RecSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        SetBytes(Rec("SetIndexBufferSubData", {buffer, offset, size}), data, size);
        SetBufferSubData(buffer, offset, size, data);
    }

    static void* RecMapIndexBuffer(HIndexBuffer buffer, BufferAccess access)
    {
        Rec("MapIndexBuffer", {buffer, (uint64_t)access});
        return ((RecBuffer*)buffer)->m_Data.data();
    }

    static bool RecUnmapIndexBuffer(HIndexBuffer buffer)
    {
        Rec("UnmapIndexBuffer", {buffer});
        return true;
    }

    // The setting is a bit mask indexed by the format's enum value. With a mask of 2, format 1
    // gives (2 >> 1) & 1 = 1 and is supported, while format 0 gives 2 & 1 = 0 and is not.
    static bool RecIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        Rec("IsIndexBufferFormatSupported", {H(context), (uint64_t)format});
        return (g_Recording.m_IndexBufferFormatSupport >> (uint32_t)format) & 1;
    }

    static uint32_t RecGetMaxElementsIndices(HContext context)
    {
        Rec("GetMaxElementsIndices", {H(context)});
        return g_Recording.m_MaxElementsIndices;
    }

    // Vertex declarations and drawing ------------------------------------------------------------

    static HVertexDeclaration RecNewVertexDeclaration(HContext context, const VertexElement* element, uint32_t count)
    {
        // Element names are joined with commas, so elements "a" and "b" are logged as "a,b". This
        // happens before the layout is built, which means a rejected declaration still shows what
        // was asked for.
        RecordedCall& call = Rec("NewVertexDeclaration", {H(context), count});
        for (uint32_t i = 0; i < count; ++i)
            call.m_Text += std::string(i ? "," : "") + element[i].m_Name;
        RecDeclaration* declaration = new RecDeclaration();
        if (!BuildVertexLayout(element, count, &declaration->m_Layout))
        {
            // Returns 0 when the layout cannot be built, and frees the half-made object because no
            // handle to it will exist.
            delete declaration;
            return 0;
        }
        return (HVertexDeclaration)declaration;
    }

    static HVertexDeclaration RecNewVertexDeclarationStride(HContext context, const VertexElement* element,
                                                            uint32_t count, uint32_t stride)
    {
        // Goes through the public NewVertexDeclaration and then overwrites the stride in the
        // result. The cast to RecDeclaration holds only if that call ends up in this adapter, so
        // it has to be the installed one. The stride is stored in 16 bits.
        Rec("NewVertexDeclarationStride", {H(context), count, stride});
        HVertexDeclaration declaration = NewVertexDeclaration(context, element, count);
        if (declaration)
            ((RecDeclaration*)declaration)->m_Layout.m_Stride = (uint16_t)stride;
        return declaration;
    }

    // Edits the layout in place, so the change applies to later hashes of the same declaration.
    // The result of SetVertexLayoutOffset is passed back unchanged.
    static bool RecSetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint16_t offset)
    {
        Rec("SetStreamOffset", {H(declaration), stream_index, offset});
        return SetVertexLayoutOffset(&((RecDeclaration*)declaration)->m_Layout, stream_index, offset);
    }

    static void RecDeleteVertexDeclaration(HVertexDeclaration declaration)
    {
        Rec("DeleteVertexDeclaration", {H(declaration)});
        delete (RecDeclaration*)declaration;
    }

    // Enabling and disabling are logged without being tracked, so a test checks the pairing of the
    // calls from the log.
    static void RecEnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer)
    {
        Rec("EnableVertexDeclaration", {H(context), H(declaration), buffer});
    }

    static void RecEnableVertexDeclarationProgram(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer,
                                                  HProgram program)
    {
        Rec("EnableVertexDeclarationProgram", {H(context), H(declaration), buffer, program});
    }

    static void RecDisableVertexDeclaration(HContext context, HVertexDeclaration declaration)
    {
        Rec("DisableVertexDeclaration", {H(context), H(declaration)});
    }

    // Hashes the stored layout rather than the handle, so the result does not depend on where the
    // declaration was allocated.
    static void RecHashVertexDeclaration(qvHashState32* state, HVertexDeclaration declaration)
    {
        Rec("HashVertexDeclaration", {H(state), H(declaration)});
        HashVertexLayout(state, &((RecDeclaration*)declaration)->m_Layout);
    }

    // Keeps the arguments in parameter order, with the index buffer handle at index 5. The buffer
    // is not read, so first and count are not checked against its size.
    static void RecDrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type,
                                HIndexBuffer index_buffer)
    {
        Rec("DrawElements", {H(context), (uint64_t)prim_type, first, count, (uint64_t)type, index_buffer});
    }

    static void RecDraw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count)
    {
        Rec("Draw", {H(context), (uint64_t)prim_type, first, count});
    }

    // Shaders and programs ---------------------------------------------------------------------

    static std::string ShaderSource(const qvGraphicsQDF::Shader* shader)
    {
        // A missing shader or missing source yields empty text. The explicit length matters
        // because the source is a counted byte range and need not end in a zero byte.
        if (shader == 0 || shader->m_Source.m_Data == 0)
            return std::string();
        return std::string((const char*)shader->m_Source.m_Data, shader->m_Source.m_Count);
    }

    // Copies the source text into the record, because the shader struct belongs to the caller. Its
    // logged address is useful for comparing identity but should not be followed later.
    static HVertexProgram RecNewVertexProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        RecordedCall& call = Rec("NewVertexProgram", {H(context), H(shader)});
        call.m_Text = ShaderSource(shader);
        // A simulated compile failure yields 0 and does not advance the counter. The result is
        // logged either way as the last argument, at index 2.
        uint64_t name = g_Recording.m_FailCompiles ? 0 : g_NextName++;
        call.m_Args.push_back(name);
        return name;
    }

    static HFragmentProgram RecNewFragmentProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        RecordedCall& call = Rec("NewFragmentProgram", {H(context), H(shader)});
        call.m_Text = ShaderSource(shader);
        uint64_t name = g_Recording.m_FailCompiles ? 0 : g_NextName++;
        call.m_Args.push_back(name);
        return name;
    }

    // The shader handles are logged but not checked, so linking succeeds with any values unless
    // m_FailLinks is set. A failed link logs 0 as the result at index 3 and creates no uniform
    // entry.
    static HProgram RecNewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        RecordedCall& call = Rec("NewProgram", {H(context), vertex_program, fragment_program});
        if (g_Recording.m_FailLinks)
        {
            call.m_Args.push_back(0);
            return 0;
        }
        uint64_t name = g_NextName++;
        // Copies the configured uniforms at link time. Changing g_Recording.m_ProgramUniforms
        // afterwards affects only programs linked later, which is how two programs in one test can
        // have different uniforms.
        g_ProgramUniforms[name] = g_Recording.m_ProgramUniforms;
        call.m_Args.push_back(name);
        return name;
    }

    // Once the entry is gone, uniform queries on this handle behave as for an unknown program:
    // count 0 and location -1. Erasing an unknown handle does nothing.
    static void RecDeleteProgram(HContext context, HProgram program)
    {
        Rec("DeleteProgram", {H(context), program});
        g_ProgramUniforms.erase(program);
    }

    // Succeeds or fails purely by the m_FailCompiles setting. The handle keeps its number in both
    // cases, and the new source is found in the record's text.
    static bool RecReloadVertexProgram(HVertexProgram program, const qvGraphicsQDF::Shader* shader)
    {
        Rec("ReloadVertexProgram", {program, H(shader)}).m_Text = ShaderSource(shader);
        return !g_Recording.m_FailCompiles;
    }

    static bool RecReloadFragmentProgram(HFragmentProgram program, const qvGraphicsQDF::Shader* shader)
    {
        Rec("ReloadFragmentProgram", {program, H(shader)}).m_Text = ShaderSource(shader);
        return !g_Recording.m_FailCompiles;
    }

    static void RecDeleteVertexProgram(HVertexProgram program)
    {
        Rec("DeleteVertexProgram", {program});
    }

    static void RecDeleteFragmentProgram(HFragmentProgram program)
    {
        Rec("DeleteFragmentProgram", {program});
    }

    static uint32_t RecGetShaderProgramLanguage(HContext context)
    {
        Rec("GetShaderProgramLanguage", {H(context)});
        return g_Recording.m_ShaderLanguage;
    }

    static void RecEnableProgram(HContext context, HProgram program)
    {
        Rec("EnableProgram", {H(context), program});
    }

    static void RecDisableProgram(HContext context)
    {
        Rec("DisableProgram", {H(context)});
    }

    // Reports success unless m_FailLinks is set. The uniforms captured when the program was first
    // linked are kept.
    static bool RecReloadProgram(HContext context, HProgram program, HVertexProgram vertex_program,
                                 HFragmentProgram fragment_program)
    {
        Rec("ReloadProgram", {H(context), program, vertex_program, fragment_program});
        return !g_Recording.m_FailLinks;
    }

    // Uses find rather than the map's index operator, which would insert an empty entry for an
    // unknown program. The returned pointer is good until that program is deleted.
    static const std::vector<RecordedUniform>* Uniforms(HProgram program)
    {
        auto it = g_ProgramUniforms.find(program);
        return it == g_ProgramUniforms.end() ? 0 : &it->second;
    }

    // Copies the name with a terminating zero and returns the length written, excluding the zero.
    // An unknown program or an index past the end returns 0 with an empty string, and then type
    // and size are left untouched. The buffer size of 0 is caught first because the subtraction
    // below would wrap around.
    static uint32_t RecGetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type,
                                      int32_t* size)
    {
        Rec("GetUniformName", {program, index, buffer_size});
        const std::vector<RecordedUniform>* uniforms = Uniforms(program);
        if (uniforms == 0 || index >= uniforms->size() || buffer_size == 0)
        {
            if (buffer_size)
                buffer[0] = 0;
            return 0;
        }
        const RecordedUniform& uniform = (*uniforms)[index];
        uint32_t length = (uint32_t)uniform.m_Name.size();
        // Keeps one byte for the terminator. With a buffer of 4, the name "color" is cut to 3
        // characters, stored as "col", and 3 is returned.
        if (length > buffer_size - 1)
            length = buffer_size - 1;
        memcpy(buffer, uniform.m_Name.data(), length);
        buffer[length] = 0;
        *type = uniform.m_Type;
        *size = uniform.m_Size;
        return length;
    }

    static uint32_t RecGetUniformCount(HProgram program)
    {
        Rec("GetUniformCount", {program});
        const std::vector<RecordedUniform>* uniforms = Uniforms(program);
        return uniforms ? (uint32_t)uniforms->size() : 0;
    }

    // A location is the uniform's index in the program's list, so the second uniform has location
    // 1. If a name occurs twice the first one wins; an unknown name or program gives -1. The name
    // must not be null, as it is also stored as text.
    static int32_t RecGetUniformLocation(HProgram program, const char* name)
    {
        Rec("GetUniformLocation", {program}).m_Text = name;
        const std::vector<RecordedUniform>* uniforms = Uniforms(program);
        if (uniforms == 0)
            return -1;
        for (size_t i = 0; i < uniforms->size(); ++i)
        {
            if ((*uniforms)[i].m_Name == name)
                return (int32_t)i;
        }
        return -1;
    }

    static void RecSetConstantV4(HContext context, const float* data, uint32_t count, int32_t base_register)
    {
        // The register is widened through a signed type, so -1 is logged with all 64 bits set and
        // converts back to -1.
        RecordedCall& call = Rec("SetConstantV4", {H(context), count, (uint64_t)(int64_t)base_register});
        // One vector is four floats, or 16 bytes. A count of 2 therefore logs 32 bytes here and 8
        // values in m_Floats, and tests can compare whichever form suits them.
        SetBytes(call, data, count * 16);
        if (data)
            call.m_Floats.assign(data, data + count * 4);
    }

    static void RecSetConstantM4(HContext context, const float* data, int32_t base_register)
    {
        // A matrix is 16 floats, so 64 bytes are copied from data, which must point to at least
        // that many unless it is null.
        RecordedCall& call = Rec("SetConstantM4", {H(context), (uint64_t)(int64_t)base_register});
        SetBytes(call, data, 64);
        if (data)
            call.m_Floats.assign(data, data + 16);
    }

    // The unit is logged but not stored, so a test learns which sampler uses which unit from the
    // last matching record.
    static void RecSetSampler(HContext context, int32_t location, uint32_t unit)
    {
        Rec("SetSampler", {H(context), (uint64_t)(int64_t)location, unit});
    }

    // Render state --------------------------------------------------------------------------------

    static void RecSetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        // Positions and sizes are signed, so they are widened through int64_t. To check a negative
        // origin, cast the logged value back to a signed type before comparing.
        Rec("SetViewport", {H(context), (uint64_t)(int64_t)x, (uint64_t)(int64_t)y, (uint64_t)(int64_t)width,
                            (uint64_t)(int64_t)height});
    }

    // Render state is logged but not kept: no current state exists to query, and enabling the same
    // state twice gives two records. This makes redundant calls visible to a test.
    static void RecEnableState(HContext context, State state)
    {
        Rec("EnableState", {H(context), (uint64_t)state});
    }

    static void RecDisableState(HContext context, State state)
    {
        Rec("DisableState", {H(context), (uint64_t)state});
    }

    static void RecSetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor)
    {
        Rec("SetBlendFunc", {H(context), (uint64_t)source_factor, (uint64_t)destination_factor});
    }

    static void RecSetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        // The four flags are logged as 0 or 1 at indices 1 to 4, after the context.
        Rec("SetColorMask", {H(context), red, green, blue, alpha});
    }

    static void RecSetDepthMask(HContext context, bool mask)
    {
        Rec("SetDepthMask", {H(context), mask});
    }

    static void RecSetDepthFunc(HContext context, CompareFunc func)
    {
        Rec("SetDepthFunc", {H(context), (uint64_t)func});
    }

    static void RecSetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        Rec("SetScissor", {H(context), (uint64_t)(int64_t)x, (uint64_t)(int64_t)y, (uint64_t)(int64_t)width,
                           (uint64_t)(int64_t)height});
    }

    static void RecSetStencilMask(HContext context, uint32_t mask)
    {
        Rec("SetStencilMask", {H(context), mask});
    }

    static void RecSetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        Rec("SetStencilFunc", {H(context), (uint64_t)func, ref, mask});
    }

    static void RecSetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref,
                                          uint32_t mask)
    {
        // The face comes right after the context, which shifts the other values by one compared
        // with SetStencilFunc: the compare function is at index 2 here and at index 1 there.
        Rec("SetStencilFuncSeparate", {H(context), (uint64_t)face_type, (uint64_t)func, ref, mask});
    }

    static void RecSetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        Rec("SetStencilOp", {H(context), (uint64_t)sfail, (uint64_t)dpfail, (uint64_t)dppass});
    }

    static void RecSetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail,
                                        StencilOp dppass)
    {
        Rec("SetStencilOpSeparate", {H(context), (uint64_t)face_type, (uint64_t)sfail, (uint64_t)dpfail, (uint64_t)dppass});
    }

    static void RecSetCullFace(HContext context, FaceType face_type)
    {
        Rec("SetCullFace", {H(context), (uint64_t)face_type});
    }

    static void RecSetFaceWinding(HContext context, FaceWinding face_winding)
    {
        Rec("SetFaceWinding", {H(context), (uint64_t)face_winding});
    }

    static void RecSetPolygonOffset(HContext context, float factor, float units)
    {
        // Both values go to m_Floats, factor first, since converting them to integer arguments
        // would lose their fractions.
        Rec("SetPolygonOffset", {H(context)}).m_Floats = {factor, units};
    }

    // Textures --------------------------------------------------------------------------------------

    static RecTexture* Tex(HTexture texture)
    {
        return (RecTexture*)texture;
    }

    // Shared by NewTexture and render target creation, and records nothing itself, so callers can
    // hold on to their record while using it. The caller owns the result.
    static HTexture MakeTexture(const TextureCreationParams* params)
    {
        RecTexture* texture = new RecTexture();
        texture->m_Type = params->m_Type;
        texture->m_Width = params->m_Width;
        texture->m_Height = params->m_Height;
        // An original width of 0 means it was not given, and the actual width stands in: with
        // m_Width 64 and no original width, the stored original is 64.
        texture->m_OriginalWidth = params->m_OriginalWidth ? params->m_OriginalWidth : params->m_Width;
        texture->m_OriginalHeight = params->m_OriginalWidth ? params->m_OriginalHeight : params->m_Height;
        texture->m_Name = (uint32_t)g_NextName++;
        return (HTexture)texture;
    }

    // Brings the metadata in line with an upload. m_Params keeps the caller's m_Data pointer
    // without copying the pixels, so that pointer must not be read after the call.
    static void ApplyTexture(RecTexture* t, const TextureParams* params)
    {
        // The count only grows. Uploading levels 0, 1 and 2 gives 1, 2 and then 3, and a later
        // upload to level 0 leaves it at 3.
        if (params->m_MipMap + 1 > t->m_MipMapCount)
            t->m_MipMapCount = (uint16_t)(params->m_MipMap + 1);
        t->m_Params = *params;
        // Only a full upload of level 0 defines the size. After a 64x64 level 0, a 32x32 level 1
        // leaves the width at 64, and so does a sub-update of a small region.
        if (!params->m_SubUpdate && params->m_MipMap == 0)
        {
            t->m_Width = params->m_Width;
            t->m_Height = params->m_Height;
            t->m_DataSize = params->m_DataSize;
        }
    }

    // Bit mask indexed by the format's enum value. A mask of 5, binary 101, supports formats 0 and
    // 2: for format 1 the shift gives 2, whose lowest bit is 0.
    static bool RecIsTextureFormatSupported(HContext context, TextureFormat format)
    {
        Rec("IsTextureFormatSupported", {H(context), (uint64_t)format});
        return (g_Recording.m_TextureFormatSupport >> (uint32_t)format) & 1;
    }

    // Logs the sizes as the caller passed them, so an original size of 0 stays 0 in the record
    // even though the texture gets a substitute. The new handle follows the mip count, at index 7.
    static HTexture RecNewTexture(HContext context, const TextureCreationParams* params)
    {
        RecordedCall& call = Rec("NewTexture", {H(context), (uint64_t)params->m_Type, params->m_Width, params->m_Height,
                                                params->m_OriginalWidth, params->m_OriginalHeight, params->m_MipMapCount});
        HTexture texture = MakeTexture(params);
        call.m_Args.push_back(H(texture));
        return texture;
    }

    // Frees the object, after which its handle and any pointer obtained from RecGetTextureHandle
    // are invalid. Colour textures of render targets must not be passed here, because their target
    // deletes them.
    static void RecDeleteTexture(HTexture texture)
    {
        Rec("DeleteTexture", {H(texture)});
        delete Tex(texture);
    }

    // Gives both upload functions the same argument layout, so tests can read them alike: texture
    // 0, format 1, filters 2 and 3, wraps 4 and 5, data size 6, mip level 7, width 8, height 9,
    // sub-update flag 10, x 11 and y 12. The pixels are copied into m_Data.
    static RecordedCall& RecordTextureParams(const char* name, HTexture texture, const TextureParams* params)
    {
        RecordedCall& call = Rec(name, {H(texture), (uint64_t)params->m_Format, (uint64_t)params->m_MinFilter,
                                        (uint64_t)params->m_MagFilter, (uint64_t)params->m_UWrap,
                                        (uint64_t)params->m_VWrap, params->m_DataSize, params->m_MipMap,
                                        params->m_Width, params->m_Height, params->m_SubUpdate, params->m_X,
                                        params->m_Y});
        SetBytes(call, params->m_Data, params->m_DataSize);
        return call;
    }

    static void RecSetTexture(HTexture texture, const TextureParams* params)
    {
        RecordTextureParams("SetTexture", texture, params);
        ApplyTexture(Tex(texture), params);
    }

    // Applies the upload at once, just like RecSetTexture; only the logged name differs. The new
    // size can be queried as soon as the call returns, even while m_TexturesPending makes the
    // status report pending data.
    static void RecSetTextureAsync(HTexture texture, const TextureParams* params)
    {
        RecordTextureParams("SetTextureAsync", texture, params);
        ApplyTexture(Tex(texture), params);
    }

    // The filters and wraps are only logged. The parameters stored with the texture are those of
    // its last upload.
    static void RecSetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter,
                                    TextureWrap uwrap, TextureWrap vwrap)
    {
        Rec("SetTextureParams", {H(texture), (uint64_t)min_filter, (uint64_t)mag_filter, (uint64_t)uwrap,
                                 (uint64_t)vwrap});
    }

    // Combines the level 0 data size, the mip count and the texture type, then adds the size of
    // the bookkeeping object. Before any upload, both the data size and the mip count passed on
    // are 0.
    static uint32_t RecGetTextureResourceSize(HTexture texture)
    {
        Rec("GetTextureResourceSize", {H(texture)});
        const RecTexture* t = Tex(texture);
        return GetTextureDataSize(t->m_DataSize, t->m_MipMapCount, t->m_Type) + (uint32_t)sizeof(RecTexture);
    }

    static uint16_t RecGetTextureWidth(HTexture texture)
    {
        Rec("GetTextureWidth", {H(texture)});
        return Tex(texture)->m_Width;
    }

    static uint16_t RecGetTextureHeight(HTexture texture)
    {
        Rec("GetTextureHeight", {H(texture)});
        return Tex(texture)->m_Height;
    }

    // Stays at the value chosen on creation, whatever uploads have done to the current width.
    static uint16_t RecGetOriginalTextureWidth(HTexture texture)
    {
        Rec("GetOriginalTextureWidth", {H(texture)});
        return Tex(texture)->m_OriginalWidth;
    }

    static uint16_t RecGetOriginalTextureHeight(HTexture texture)
    {
        Rec("GetOriginalTextureHeight", {H(texture)});
        return Tex(texture)->m_OriginalHeight;
    }

    static void RecEnableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        Rec("EnableTexture", {H(context), unit, H(texture)});
    }

    static void RecDisableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        Rec("DisableTexture", {H(context), unit, H(texture)});
    }

    static uint32_t RecGetMaxTextureSize(HContext context)
    {
        Rec("GetMaxTextureSize", {H(context)});
        return g_Recording.m_MaxTextureSize;
    }

    // One setting answers for all textures, so a test can hold uploads pending and release them by
    // clearing the flag. The adapter does not clear it by itself.
    static uint32_t RecGetTextureStatusFlags(HTexture texture)
    {
        Rec("GetTextureStatusFlags", {H(texture)});
        return g_Recording.m_TexturesPending ? TEXTURE_STATUS_DATA_PENDING : TEXTURE_STATUS_OK;
    }

    // Uploads are never pending for real here: a test that holds textures pending sees the call.
    static void RecWaitTextureUploads(HTexture texture)
    {
        Rec("WaitTextureUploads", {H(texture)});
    }

    static void RecReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        Rec("ReadPixels", {H(context), buffer_size});
        // Fills the buffer with zeros, so code that reads the pixels back gets a defined result
        // whatever was cleared or drawn before.
        memset(buffer, 0, buffer_size);
    }

    // Runs the loop on the calling thread and returns when is_running says no. The condition is
    // tested before each step, so a loop that is not running at the start makes no steps. Only the
    // loop itself is logged here; calls made by the steps follow as their own records.
    static void RecRunApplicationLoop(void* user_data, void (*step_method)(void*), bool (*is_running)(void*))
    {
        Rec("RunApplicationLoop", {H(user_data)});
        while (is_running(user_data))
            step_method(user_data);
    }

    // Hands out the address of the texture's number, valid until the texture is deleted. A null
    // texture sets the handle to 0 and returns HANDLE_RESULT_NO_TEXTURE, so the handle is written
    // in both cases.
    static int32_t RecGetTextureHandle(HTexture texture, void** out_handle)
    {
        Rec("GetTextureHandle", {H(texture)});
        *out_handle = texture ? &Tex(texture)->m_Name : 0;
        return texture ? HANDLE_RESULT_OK : HANDLE_RESULT_NO_TEXTURE;
    }

    // Render targets ---------------------------------------------------------------------------------

    static HRenderTarget RecNewRenderTarget(HContext context, uint32_t buffer_type_flags,
                                            const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                            const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        // The reference stays usable to the end of the function because MakeTexture and
        // ApplyTexture log nothing. The target's handle is then appended at index 2.
        RecordedCall& call = Rec("NewRenderTarget", {H(context), buffer_type_flags});
        RecRenderTarget* target = new RecRenderTarget();
        target->m_Flags = buffer_type_flags;
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            // Parameters are copied for all buffer types, requested or not, so size queries have
            // values to return. The data pointer and data size are cleared, since the target
            // outlives the call and must not hold on to the caller's pixels.
            target->m_Params[i] = params[i];
            target->m_Params[i].m_Data = 0;
            target->m_Params[i].m_DataSize = 0;
        }
        // Only colour gets a texture, built from entry 0 of both arrays. Applying the stored
        // parameters gives it its size and a mip count, as a real upload would.
        if (buffer_type_flags & BUFFER_TYPE_COLOR_BIT)
        {
            target->m_ColorTexture = MakeTexture(&creation_params[0]);
            ApplyTexture(Tex(target->m_ColorTexture), &target->m_Params[0]);
        }
        call.m_Args.push_back(H(target));
        return (HRenderTarget)target;
    }

    // Deletes the colour texture along with the target, so a texture handle obtained from
    // RecGetRenderTargetTexture dies here too. The target must not be null, because it is read
    // before being freed.
    static void RecDeleteRenderTarget(HRenderTarget render_target)
    {
        Rec("DeleteRenderTarget", {H(render_target)});
        RecRenderTarget* target = (RecRenderTarget*)render_target;
        delete Tex(target->m_ColorTexture);
        delete target;
    }

    static void RecSetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types)
    {
        Rec("SetRenderTarget", {H(context), H(render_target), transient_buffer_types});
    }

    // Returns a handle that the target still owns. Buffer types other than colour give 0, and so
    // does colour if the target was created without it.
    static HTexture RecGetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        Rec("GetRenderTargetTexture", {H(render_target), (uint64_t)buffer_type});
        if (buffer_type != BUFFER_TYPE_COLOR_BIT)
            return 0;
        return ((RecRenderTarget*)render_target)->m_ColorTexture;
    }

    static void RecGetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t* out_width,
                                       uint32_t* out_height)
    {
        Rec("GetRenderTargetSize", {H(render_target), (uint64_t)buffer_type});
        // Maps the buffer type to its array position. A type without a valid position falls back
        // to entry 0, which keeps the reads below inside the array.
        uint32_t i = GetBufferTypeIndex(buffer_type);
        if (i >= MAX_BUFFER_TYPE_COUNT)
            i = 0;
        *out_width = ((RecRenderTarget*)render_target)->m_Params[i].m_Width;
        *out_height = ((RecRenderTarget*)render_target)->m_Params[i].m_Height;
    }

    // Resizes the entries of all buffer types together. Sizes are stored in 16 bits, so width and
    // height have to be at most 65535.
    static void RecSetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        Rec("SetRenderTargetSize", {H(render_target), width, height});
        RecRenderTarget* target = (RecRenderTarget*)render_target;
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            target->m_Params[i].m_Width = (uint16_t)width;
            target->m_Params[i].m_Height = (uint16_t)height;
        }
        // Updates the existing texture object instead of making a new one, so handles that a test
        // or the engine already holds stay valid after the resize.
        if (target->m_ColorTexture)
            ApplyTexture(Tex(target->m_ColorTexture), &target->m_Params[0]);
    }

    // The table --------------------------------------------------------------------------------------

    GraphicsAdapterFunctionTable* RecordingRegisterFunctionTable(GraphicsAdapterFunctionTable* table)
    {
        // Each entry must be set here to reach this adapter; an entry without an assignment keeps
        // whatever the caller's table held before. Adding a function therefore takes both its
        // implementation above and a line here. The same table is returned.
        table->m_NewContext = RecNewContext;
        table->m_DeleteContext = RecDeleteContext;
        table->m_Initialize = RecInitialize;
        table->m_Finalize = RecFinalize;
        table->m_GetWindowRefreshRate = RecGetWindowRefreshRate;
        table->m_OpenWindow = RecOpenWindow;
        table->m_CloseWindow = RecCloseWindow;
        table->m_IconifyWindow = RecIconifyWindow;
        table->m_GetWindowState = RecGetWindowState;
        table->m_GetDisplayDpi = RecGetDisplayDpi;
        table->m_GetWidth = RecGetWidth;
        table->m_GetHeight = RecGetHeight;
        table->m_GetWindowWidth = RecGetWindowWidth;
        table->m_GetWindowHeight = RecGetWindowHeight;
        table->m_SetWindowSize = RecSetWindowSize;
        table->m_ResizeWindow = RecResizeWindow;
        table->m_GetDefaultTextureFilters = RecGetDefaultTextureFilters;
        table->m_BeginFrame = RecBeginFrame;
        table->m_Flip = RecFlip;
        table->m_SetSwapInterval = RecSetSwapInterval;
        table->m_Clear = RecClear;
        table->m_NewVertexBuffer = RecNewVertexBuffer;
        table->m_DeleteVertexBuffer = RecDeleteVertexBuffer;
        table->m_SetVertexBufferData = RecSetVertexBufferData;
        table->m_SetVertexBufferSubData = RecSetVertexBufferSubData;
        table->m_MapVertexBuffer = RecMapVertexBuffer;
        table->m_UnmapVertexBuffer = RecUnmapVertexBuffer;
        table->m_GetMaxElementsVertices = RecGetMaxElementsVertices;
        table->m_NewIndexBuffer = RecNewIndexBuffer;
        table->m_DeleteIndexBuffer = RecDeleteIndexBuffer;
        table->m_SetIndexBufferData = RecSetIndexBufferData;
        table->m_SetIndexBufferSubData = RecSetIndexBufferSubData;
        table->m_MapIndexBuffer = RecMapIndexBuffer;
        table->m_UnmapIndexBuffer = RecUnmapIndexBuffer;
        table->m_IsIndexBufferFormatSupported = RecIsIndexBufferFormatSupported;
        table->m_GetMaxElementsIndices = RecGetMaxElementsIndices;
        table->m_NewVertexDeclaration = RecNewVertexDeclaration;
        table->m_NewVertexDeclarationStride = RecNewVertexDeclarationStride;
        table->m_SetStreamOffset = RecSetStreamOffset;
        table->m_DeleteVertexDeclaration = RecDeleteVertexDeclaration;
        table->m_EnableVertexDeclaration = RecEnableVertexDeclaration;
        table->m_EnableVertexDeclarationProgram = RecEnableVertexDeclarationProgram;
        table->m_DisableVertexDeclaration = RecDisableVertexDeclaration;
        table->m_HashVertexDeclaration = RecHashVertexDeclaration;
        table->m_DrawElements = RecDrawElements;
        table->m_Draw = RecDraw;
        table->m_NewVertexProgram = RecNewVertexProgram;
        table->m_NewFragmentProgram = RecNewFragmentProgram;
        table->m_NewProgram = RecNewProgram;
        table->m_DeleteProgram = RecDeleteProgram;
        table->m_ReloadVertexProgram = RecReloadVertexProgram;
        table->m_ReloadFragmentProgram = RecReloadFragmentProgram;
        table->m_DeleteVertexProgram = RecDeleteVertexProgram;
        table->m_DeleteFragmentProgram = RecDeleteFragmentProgram;
        table->m_GetShaderProgramLanguage = RecGetShaderProgramLanguage;
        table->m_EnableProgram = RecEnableProgram;
        table->m_DisableProgram = RecDisableProgram;
        table->m_ReloadProgram = RecReloadProgram;
        table->m_GetUniformName = RecGetUniformName;
        table->m_GetUniformCount = RecGetUniformCount;
        table->m_GetUniformLocation = RecGetUniformLocation;
        table->m_SetConstantV4 = RecSetConstantV4;
        table->m_SetConstantM4 = RecSetConstantM4;
        table->m_SetSampler = RecSetSampler;
        table->m_SetViewport = RecSetViewport;
        table->m_EnableState = RecEnableState;
        table->m_DisableState = RecDisableState;
        table->m_SetBlendFunc = RecSetBlendFunc;
        table->m_SetColorMask = RecSetColorMask;
        table->m_SetDepthMask = RecSetDepthMask;
        table->m_SetDepthFunc = RecSetDepthFunc;
        table->m_SetScissor = RecSetScissor;
        table->m_SetStencilMask = RecSetStencilMask;
        table->m_SetStencilFunc = RecSetStencilFunc;
        table->m_SetStencilFuncSeparate = RecSetStencilFuncSeparate;
        table->m_SetStencilOp = RecSetStencilOp;
        table->m_SetStencilOpSeparate = RecSetStencilOpSeparate;
        table->m_SetCullFace = RecSetCullFace;
        table->m_SetFaceWinding = RecSetFaceWinding;
        table->m_SetPolygonOffset = RecSetPolygonOffset;
        table->m_NewRenderTarget = RecNewRenderTarget;
        table->m_DeleteRenderTarget = RecDeleteRenderTarget;
        table->m_SetRenderTarget = RecSetRenderTarget;
        table->m_GetRenderTargetTexture = RecGetRenderTargetTexture;
        table->m_GetRenderTargetSize = RecGetRenderTargetSize;
        table->m_SetRenderTargetSize = RecSetRenderTargetSize;
        table->m_IsTextureFormatSupported = RecIsTextureFormatSupported;
        table->m_NewTexture = RecNewTexture;
        table->m_DeleteTexture = RecDeleteTexture;
        table->m_SetTexture = RecSetTexture;
        table->m_SetTextureAsync = RecSetTextureAsync;
        table->m_SetTextureParams = RecSetTextureParams;
        table->m_GetTextureResourceSize = RecGetTextureResourceSize;
        table->m_GetTextureWidth = RecGetTextureWidth;
        table->m_GetTextureHeight = RecGetTextureHeight;
        table->m_GetOriginalTextureWidth = RecGetOriginalTextureWidth;
        table->m_GetOriginalTextureHeight = RecGetOriginalTextureHeight;
        table->m_EnableTexture = RecEnableTexture;
        table->m_DisableTexture = RecDisableTexture;
        table->m_GetMaxTextureSize = RecGetMaxTextureSize;
        table->m_GetTextureStatusFlags = RecGetTextureStatusFlags;
        table->m_ReadPixels = RecReadPixels;
        table->m_RunApplicationLoop = RecRunApplicationLoop;
        table->m_GetTextureHandle = RecGetTextureHandle;
        table->m_WaitTextureUploads = RecWaitTextureUploads;
        return table;
    }

    // Reports support unconditionally, as the adapter needs no graphics driver or device.
    static bool RecIsSupported()
    {
        return true;
    }

    // Has static storage because its address is handed over at registration and has to remain
    // valid after InstallRecordingAdapter returns.
    static GraphicsAdapter g_RecordingAdapterEntry;

    // Call this at the start of a test and set limits, failure switches and uniforms afterwards.
    // The reset comes first because the same static entry is registered again on each install.
    void InstallRecordingAdapter()
    {
        ResetAdaptersForTests();
        // Assigning a new object drops the old log and puts the settings back to their defaults.
        // Pointers obtained earlier from Find are invalid from here on. The context marker, the
        // name counter and the program uniforms live outside this object and are kept.
        g_Recording = RecordingAdapter();
        RegisterGraphicsAdapter(&g_RecordingAdapterEntry, RecIsSupported, RecordingRegisterFunctionTable, -128);
        InstallAdapter();
    }

    // Undoes the registration at the end of a test. The log is not cleared here, so its records
    // can still be read afterwards. Unlike InstallRecordingAdapter, this registers adapters
    // without calling InstallAdapter itself.
    void RestoreBuiltinAdapters()
    {
        ResetAdaptersForTests();
        RegisterBuiltinAdapters();
    }
}
