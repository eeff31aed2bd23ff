// The null adapter: every slot of the table filled, nothing drawn. The engine gets it when no
// display can be reached, so the player runs headless with the same calls it makes on a screen.
//
// It keeps what callers read back: the window and back-buffer size, texture sizes, levels and
// formats, buffer contents (the map slots hand them out), vertex layouts and their hashes, render
// target sizes, and the colour of the last clear, which ReadPixels returns. Programs compile from
// any source; their uniforms are read from the GLSL sources (null_uniforms.h) and reported as the
// OpenGL adapter reports a linked program's, so materials get the same constants and samplers
// without a display. Uploads happen at once, so nothing is ever pending.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>

#include <glfw/glfw.h>
#include <graphics/graphics_adapter.h>

#include "device/buffer_types.h"
#include "device/vertex_layout.h"
#include "formats/texture_size.h"
#include "null/null_adapter.h"
#include "null/null_uniforms.h"

namespace qvGraphics
{
    // Implements the adapter as small functions over plain heap records. Handles are the records'
    // addresses, which helpers such as Null and NullTex check and cast back. A context comes
    // first, then a window gives it a size; setters leave values that later getters, ReadPixels
    // and the layout hash return. Calls whose effect would show only on a screen check their
    // handles and do nothing more. The shared state is the one context pointer and the next
    // texture name, both used without locks. NullRegisterFunctionTable connects the functions to
    // the engine.
    static const uint32_t NULL_MAX_TEXTURE_SIZE = 4096;
    static const uint32_t NULL_MAX_ELEMENTS = 65536;
    static const uint32_t NULL_REFRESH_RATE = 60;
    // What the null device accepts: the uncompressed formats every context has.
    static const uint64_t NULL_TEXTURE_FORMAT_SUPPORT = (1ull << (TEXTURE_FORMAT_RGBA_16BPP + 1)) - 1;

    // NullNewContext makes this record zeroed, so until a window opens the size is 0 x 0 and the
    // clear colour is all zero bytes.
    struct NullContext
    {
        // A copy of the parameters the window was opened with. Only the resize callback and its
        // user data are read again.
        WindowParams m_WindowParams;
        // Window and back buffer share this one size, and closing the window sets it back to 0.
        uint32_t     m_Width;
        uint32_t     m_Height;
        uint32_t     m_DefaultTextureMinFilter;
        uint32_t     m_DefaultTextureMagFilter;
        // The last clear colour as BGRA bytes.
        uint8_t      m_ClearColor[4];
        bool         m_WindowOpened;
    };

    // Serves vertex and index buffers alike. The record owns m_Data, a heap block of m_Size bytes,
    // which is null for size 0.
    struct NullBuffer
    {
        uint8_t* m_Data;
        uint32_t m_Size;
        // Lets unmap tell whether there was a map to end. Setting data does not look at it.
        bool     m_Mapped;
    };

    // Describes a texture by its sizes, levels and parameters; the pixels themselves are not
    // copied into it.
    struct NullTexture
    {
        TextureParams m_Params;
        TextureType   m_Type;
        // Bytes of level 0 as last uploaded in full. The other levels are derived from it when the
        // resource size is asked for.
        uint32_t      m_DataSize;
        uint16_t      m_Width;
        uint16_t      m_Height;
        // Fixed at creation; uploads and render target resizes change only m_Width and m_Height.
        uint16_t      m_OriginalWidth;
        uint16_t      m_OriginalHeight;
        // The highest level given so far plus one: 0 before the first upload, and it does not go
        // down again.
        uint16_t      m_MipMapCount;
        // GetTextureHandle points here.
        uint32_t      m_Name;
    };

    struct NullVertexDeclaration
    {
        VertexLayout m_Layout;
    };

    // Only colour gets a texture. Depth and stencil exist as parameters, which is enough to answer
    // size queries.
    struct NullRenderTarget
    {
        TextureParams m_BufferTextureParams[MAX_BUFFER_TYPE_COUNT];
        // Owned by the target and deleted with it; 0 when the target was made without a colour
        // buffer.
        HTexture      m_ColorTexture;
        uint32_t      m_BufferTypeFlags;
    };

    // Non-null while a context exists, which is what limits the process to one at a time.
    static NullContext* g_NullContext = 0;
    // Names of textures; 0 is never handed out.
    static uint32_t     g_NullNextName = 1;

    // Neither a display nor a driver is needed, so there is nothing to probe.
    bool NullIsSupported()
    {
        return true;
    }

    // Checks the handle and casts it back. Functions that ignore the result call this for the
    // check alone.
    static NullContext* Null(HContext context)
    {
        QV_ASSERT(context);
        return (NullContext*)context;
    }

    // Context and window -------------------------------------------------------------------------

    static HContext NullNewContext(const ContextParams* params)
    {
        // A second context is refused with 0 until the first one is deleted.
        if (g_NullContext)
            return 0;
        // The parentheses zero the record, and the other functions count on that: the window
        // starts closed and the size is 0 x 0.
        NullContext* context = new NullContext();
        context->m_DefaultTextureMinFilter = params->m_DefaultTextureMinFilter;
        context->m_DefaultTextureMagFilter = params->m_DefaultTextureMagFilter;
        g_NullContext = context;
        return (HContext)context;
    }

    static void NullDeleteContext(HContext context)
    {
        // A null handle returns here, before the global is cleared, so it leaves an existing
        // context in place.
        if (context == 0)
            return;
        delete (NullContext*)context;
        // Clearing the pointer is what lets NullNewContext succeed again.
        g_NullContext = 0;
    }

    static bool NullInitialize()
    {
        return true;
    }

    static void NullFinalize()
    {
    }

    static uint32_t NullGetWindowRefreshRate(HContext context)
    {
        return Null(context)->m_WindowOpened ? NULL_REFRESH_RATE : 0;
    }

    // An open window is left as it is, size and callback included. To open with other parameters,
    // close it first.
    static int32_t NullOpenWindow(HContext context, WindowParams* params)
    {
        NullContext* c = Null(context);
        if (c->m_WindowOpened)
            return OPEN_WINDOW_ALREADY_OPEN;
        c->m_WindowParams = *params;
        c->m_Width = params->m_Width;
        c->m_Height = params->m_Height;
        c->m_WindowOpened = true;
        return OPEN_WINDOW_OK;
    }

    // Ends the window but not the context, which can open another one afterwards. The clear colour
    // survives; with the size at 0, NullReadPixels has no pixels to write.
    static void NullCloseWindow(HContext context)
    {
        NullContext* c = Null(context);
        c->m_WindowOpened = false;
        c->m_Width = 0;
        c->m_Height = 0;
        // The callback goes with its window, so resizing a later window calls only what that
        // window's own parameters name.
        c->m_WindowParams.m_ResizeCallback = 0;
    }

    static void NullIconifyWindow(HContext context)
    {
        Null(context);
    }

    // Without a window each state reads 0. An open window counts as active the whole time, and a
    // state without a case, such as being iconified, reads 0.
    static uint32_t NullGetWindowState(HContext context, uint32_t state)
    {
        NullContext* c = Null(context);
        if (!c->m_WindowOpened)
            return 0;
        switch (state)
        {
        case GLFW_OPENED:       return 1;
        case GLFW_ACTIVE:       return 1;
        case GLFW_REFRESH_RATE: return NULL_REFRESH_RATE;
        default:                return 0;
        }
    }

    static uint32_t NullGetDisplayDpi(HContext context)
    {
        Null(context);
        return 0;
    }

    static uint32_t NullGetWidth(HContext context)
    {
        return Null(context)->m_Width;
    }

    static uint32_t NullGetHeight(HContext context)
    {
        return Null(context)->m_Height;
    }

    // Does nothing without an open window. The new size is stored before the callback runs, so a
    // callback that asks for the width or height already gets the new values.
    static void NullSetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        NullContext* c = Null(context);
        if (!c->m_WindowOpened)
            return;
        c->m_Width = width;
        c->m_Height = height;
        if (c->m_WindowParams.m_ResizeCallback)
            c->m_WindowParams.m_ResizeCallback(c->m_WindowParams.m_ResizeCallbackUserData, width, height);
    }

    // With one size for window and back buffer, resizing either is the same operation, callback
    // included.
    static void NullResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        NullSetWindowSize(context, width, height);
    }

    static void NullGetDefaultTextureFilters(HContext context, TextureFilter* out_min_filter, TextureFilter* out_mag_filter)
    {
        *out_min_filter = (TextureFilter)Null(context)->m_DefaultTextureMinFilter;
        *out_mag_filter = (TextureFilter)Null(context)->m_DefaultTextureMagFilter;
    }

    static void NullBeginFrame(HContext context)
    {
        Null(context);
    }

    static void NullFlip(HContext context)
    {
        Null(context);
    }

    static void NullSetSwapInterval(HContext context, uint32_t)
    {
        Null(context);
    }

    // Only the colour bit has an effect; the depth and stencil values are dropped, and a clear
    // without that bit keeps the earlier colour.
    static void NullClear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                          float, uint32_t)
    {
        NullContext* c = Null(context);
        if (flags & BUFFER_TYPE_COLOR_BIT)
        {
            // Stored in the order NullReadPixels hands out: red 10, green 20, blue 30, alpha 255
            // becomes the bytes 30, 20, 10, 255.
            c->m_ClearColor[0] = blue;
            c->m_ClearColor[1] = green;
            c->m_ClearColor[2] = red;
            c->m_ClearColor[3] = alpha;
        }
    }

    // Repeats the last clear colour for each pixel of the current size. 640 x 480 needs 640 * 480
    // * 4 = 1228800 bytes; with no window open nothing is written.
    static void NullReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        NullContext* c = Null(context);
        const uint32_t w = c->m_Width;
        const uint32_t h = c->m_Height;
        // The check uses the size now in force, so a buffer allocated before a window grew has to
        // be allocated again.
        QV_ASSERT(buffer_size >= w * h * 4);
        uint8_t* out = (uint8_t*)buffer;
        for (uint32_t i = 0; i < w * h; ++i)
            memcpy(out + i * 4, c->m_ClearColor, 4);
    }

    // Runs on the calling thread and returns when is_running says no. The question comes before
    // each step, so it is possible that no step runs at all.
    static void NullRunApplicationLoop(void* user_data, void (*step_method)(void*), bool (*is_running)(void*))
    {
        while (is_running(user_data))
            step_method(user_data);
    }

    // Buffers ------------------------------------------------------------------------------------

    static void NullSetBufferData(uint64_t buffer, uint32_t size, const void* data)
    {
        NullBuffer* b = (NullBuffer*)buffer;
        QV_ASSERT(b);
        // The old store goes first, so a pointer from an earlier map is invalid from here on, and
        // data must not point into the old store.
        free(b->m_Data);
        // Size 0 leaves a null store instead of an empty allocation.
        b->m_Data = size ? (uint8_t*)malloc(size) : 0;
        b->m_Size = size;
        // Without source data the new store is zeroed, so a map reads defined bytes: size 16 with
        // null data gives 16 zero bytes.
        if (data && size)
            memcpy(b->m_Data, data, size);
        else if (size)
            memset(b->m_Data, 0, size);
    }

    static void NullSetBufferSubData(uint64_t buffer, uint32_t offset, uint32_t size, const void* data)
    {
        NullBuffer* b = (NullBuffer*)buffer;
        QV_ASSERT(b);
        // The range has to lie inside the store, which does not grow here: in a 64-byte buffer,
        // offset 48 takes 16 bytes but not 17.
        QV_ASSERT(offset + size <= b->m_Size);
        memcpy(b->m_Data + offset, data, size);
    }

    static uint64_t NullNewBuffer(uint32_t size, const void* data)
    {
        // The zeroed record matters: NullSetBufferData frees m_Data before filling it, and freeing
        // null does nothing.
        NullBuffer* b = (NullBuffer*)calloc(1, sizeof(NullBuffer));
        NullSetBufferData((uint64_t)b, size, data);
        return (uint64_t)b;
    }

    // Handle 0 is ignored. Store and record are separate allocations, and the store goes first
    // because its pointer lives in the record.
    static void NullDeleteBuffer(uint64_t buffer)
    {
        NullBuffer* b = (NullBuffer*)buffer;
        if (b == 0)
            return;
        free(b->m_Data);
        free(b);
    }

    // Hands out the store itself, so writes take effect at once and unmapping has nothing to copy.
    // The pointer lasts until the data is set anew or the buffer is deleted. A buffer of size 0
    // gives null.
    static void* NullMapBuffer(uint64_t buffer)
    {
        NullBuffer* b = (NullBuffer*)buffer;
        QV_ASSERT(b);
        b->m_Mapped = true;
        return b->m_Data;
    }

    // True only if a map was open, so a second unmap in a row returns false. The store stays where
    // it is.
    static bool NullUnmapBuffer(uint64_t buffer)
    {
        NullBuffer* b = (NullBuffer*)buffer;
        QV_ASSERT(b);
        bool was_mapped = b->m_Mapped;
        b->m_Mapped = false;
        return was_mapped;
    }

    // The usage hint makes no difference to heap memory; size and data alone decide what is made.
    static HVertexBuffer NullNewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage)
    {
        Null(context);
        return NullNewBuffer(size, data);
    }

    static void NullDeleteVertexBuffer(HVertexBuffer buffer)
    {
        NullDeleteBuffer(buffer);
    }

    // Size 0 keeps the store, as on the OpenGL adapter.
    static void NullSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage)
    {
        if (size != 0)
            NullSetBufferData(buffer, size, data);
    }

    static void NullSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        NullSetBufferSubData(buffer, offset, size, data);
    }

    static void* NullMapVertexBuffer(HVertexBuffer buffer, BufferAccess)
    {
        return NullMapBuffer(buffer);
    }

    static bool NullUnmapVertexBuffer(HVertexBuffer buffer)
    {
        return NullUnmapBuffer(buffer);
    }

    static uint32_t NullGetMaxElements(HContext context)
    {
        Null(context);
        return NULL_MAX_ELEMENTS;
    }

    static HIndexBuffer NullNewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage)
    {
        Null(context);
        return NullNewBuffer(size, data);
    }

    static void NullDeleteIndexBuffer(HIndexBuffer buffer)
    {
        NullDeleteBuffer(buffer);
    }

    // Unlike the vertex version, size 0 is passed on here and empties the store.
    static void NullSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage)
    {
        NullSetBufferData(buffer, size, data);
    }

    static void NullSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        NullSetBufferSubData(buffer, offset, size, data);
    }

    static void* NullMapIndexBuffer(HIndexBuffer buffer, BufferAccess)
    {
        return NullMapBuffer(buffer);
    }

    static bool NullUnmapIndexBuffer(HIndexBuffer buffer)
    {
        return NullUnmapBuffer(buffer);
    }

    static bool NullIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        Null(context);
        return format == INDEXBUFFER_FORMAT_16 || format == INDEXBUFFER_FORMAT_32;
    }

    // Vertex declarations and drawing ------------------------------------------------------------

    static HVertexDeclaration NullNewVertexDeclaration(HContext context, const VertexElement* element, uint32_t count)
    {
        Null(context);
        NullVertexDeclaration* declaration = new NullVertexDeclaration();
        // BuildVertexLayout refuses more than eight streams. The record is then deleted and 0
        // returned, so callers have to check the handle.
        if (!BuildVertexLayout(element, count, &declaration->m_Layout))
        {
            delete declaration;
            return 0;
        }
        return (HVertexDeclaration)declaration;
    }

    static HVertexDeclaration NullNewVertexDeclarationStride(HContext context, const VertexElement* element,
                                                             uint32_t count, uint32_t stride)
    {
        // Packs as usual, then replaces only the stride: a 16-byte layout with a stride of 32
        // leaves 16 bytes unused after each vertex. A refused declaration stays 0.
        HVertexDeclaration declaration = NewVertexDeclaration(context, element, count);
        if (declaration)
            ((NullVertexDeclaration*)declaration)->m_Layout.m_Stride = (uint16_t)stride;
        return declaration;
    }

    static bool NullSetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset)
    {
        QV_ASSERT(vertex_declaration);
        return SetVertexLayoutOffset(&((NullVertexDeclaration*)vertex_declaration)->m_Layout, stream_index, offset);
    }

    static void NullDeleteVertexDeclaration(HVertexDeclaration vertex_declaration)
    {
        // Deleting null does nothing, so handle 0 is accepted here, while the enable, disable and
        // hash calls assert on it.
        delete (NullVertexDeclaration*)vertex_declaration;
    }

    // No binding is remembered. The declaration is checked, and the vertex buffer is not looked
    // at.
    static void NullEnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration, HVertexBuffer)
    {
        Null(context);
        QV_ASSERT(vertex_declaration);
    }

    static void NullEnableVertexDeclarationProgram(HContext context, HVertexDeclaration vertex_declaration,
                                                   HVertexBuffer, HProgram)
    {
        Null(context);
        QV_ASSERT(vertex_declaration);
    }

    static void NullDisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration)
    {
        Null(context);
        QV_ASSERT(vertex_declaration);
    }

    static void NullHashVertexDeclaration(qvHashState32* state, HVertexDeclaration vertex_declaration)
    {
        QV_ASSERT(vertex_declaration);
        HashVertexLayout(state, &((NullVertexDeclaration*)vertex_declaration)->m_Layout);
    }

    // The index buffer is required, but the range and index type are not checked against its
    // contents.
    static void NullDrawElements(HContext context, PrimitiveType, uint32_t, uint32_t, Type, HIndexBuffer index_buffer)
    {
        Null(context);
        QV_ASSERT(index_buffer);
    }

    static void NullDraw(HContext context, PrimitiveType, uint32_t, uint32_t)
    {
        Null(context);
    }

    // Shaders and programs -------------------------------------------------------------------------

    // A vertex or fragment program: the uniforms its source uses.
    struct NullShader
    {
        qvArray<NullUniform> m_Uniforms;
    };

    // A linked program: the uniforms of its two shaders as of the last link, each once.
    struct NullProgram
    {
        qvArray<NullUniform> m_Uniforms;
    };

    // One record type stands for vertex and fragment shaders, so the handle does not tell which it
    // is. The step through uintptr_t keeps the cast valid where pointers are narrower than 64
    // bits.
    static NullShader* Shader(uint64_t shader)
    {
        QV_ASSERT(shader);
        return (NullShader*)(uintptr_t)shader;
    }

    static NullProgram* Program(HProgram program)
    {
        QV_ASSERT(program);
        return (NullProgram*)(uintptr_t)program;
    }

    static uint64_t NullNewShader(HContext context, const qvGraphicsQDF::Shader* source)
    {
        Null(context);
        QV_ASSERT(source);
        NullShader* shader = new NullShader();
        // This scan is all there is to compiling. A source without uniforms still gives a handle,
        // only with an empty list.
        ScanUniforms(source->m_Source.m_Data, source->m_Source.m_Count, &shader->m_Uniforms);
        return (uint64_t)(uintptr_t)shader;
    }

    static HVertexProgram NullNewVertexProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return NullNewShader(context, shader);
    }

    static HFragmentProgram NullNewFragmentProgram(HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return NullNewShader(context, shader);
    }

    // A missing shader (0) adds nothing: the null device links whatever it is given, as it always
    // has, and callers that only need a program handle pass none.
    static void LinkProgram(NullProgram* program, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        // A program can be linked again in place, so the list is emptied first and nothing of the
        // previous link remains.
        program->m_Uniforms.SetSize(0);
        if (vertex_program)
            MergeUniforms(Shader(vertex_program)->m_Uniforms, &program->m_Uniforms);
        if (fragment_program)
            MergeUniforms(Shader(fragment_program)->m_Uniforms, &program->m_Uniforms);
    }

    // There is no failure path: even two zero shader handles give a program, which then reports no
    // uniforms.
    static HProgram NullNewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        Null(context);
        NullProgram* program = new NullProgram();
        LinkProgram(program, vertex_program, fragment_program);
        return (HProgram)(uintptr_t)program;
    }

    // Deletes the program alone; its shaders have their own delete calls. Program asserts on
    // handle 0.
    static void NullDeleteProgram(HContext context, HProgram program)
    {
        Null(context);
        delete Program(program);
    }

    // Programs linked from the shader keep their uniforms until they are linked again, as in GL.
    static bool NullReloadShader(uint64_t shader, const qvGraphicsQDF::Shader* source)
    {
        QV_ASSERT(source);
        NullShader* null_shader = Shader(shader);
        // Emptying the list before the scan means nothing of the old source can remain. The record
        // is reused, so the shader's handle stays valid.
        null_shader->m_Uniforms.SetSize(0);
        ScanUniforms(source->m_Source.m_Data, source->m_Source.m_Count, &null_shader->m_Uniforms);
        return true;
    }

    static void NullDeleteShader(uint64_t shader)
    {
        delete Shader(shader);
    }

    // The language GLSL variants carry, so that shader resources find their entry.
    static uint32_t NullGetShaderProgramLanguage(HContext context)
    {
        Null(context);
        return qvGraphicsQDF::LANGUAGE_GLSL;
    }

    static void NullEnableProgram(HContext context, HProgram)
    {
        Null(context);
    }

    static void NullDisableProgram(HContext context)
    {
        Null(context);
    }

    // Links again into the same record, so the program handle stays valid. Locations come from the
    // uniform list, so those looked up earlier may have moved and have to be asked for again.
    static bool NullReloadProgram(HContext context, HProgram program, HVertexProgram vertex_program,
                                  HFragmentProgram fragment_program)
    {
        Null(context);
        LinkProgram(Program(program), vertex_program, fragment_program);
        return true;
    }

    // As glGetActiveUniform: the name cut to the buffer, its length without the NUL; an index
    // past the last uniform gives an empty name.
    static uint32_t NullGetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size,
                                       Type* type, int32_t* size)
    {
        const qvArray<NullUniform>& uniforms = Program(program)->m_Uniforms;
        // The buffer is ended before the index is checked, so an index past the end still leaves a
        // valid string. Type and size are then left untouched.
        if (buffer_size > 0)
            buffer[0] = 0;
        if (index >= uniforms.Size())
            return 0;
        const NullUniform& uniform = uniforms[index];
        *type = uniform.m_Type;
        *size = uniform.m_Size;
        // Type and size are already delivered at this point, even without a buffer. Returning here
        // also keeps buffer_size - 1 below from wrapping round at 0.
        if (buffer_size == 0)
            return 0;
        uint32_t length = (uint32_t)strlen(uniform.m_Name);
        // One byte is kept for the terminator: "view_proj" in a 5-byte buffer becomes "view", and
        // 4 is returned.
        if (length > buffer_size - 1)
            length = buffer_size - 1;
        memcpy(buffer, uniform.m_Name, length);
        buffer[length] = 0;
        return length;
    }

    // The bound for the index given to NullGetUniformName. An array is one entry here, whatever
    // its element count.
    static uint32_t NullGetUniformCount(HProgram program)
    {
        return Program(program)->m_Uniforms.Size();
    }

    // Locations as a GL hands them out: one per element, so an array's elements follow its first.
    // An array answers to its bare name as well as to "name[0]".
    static int32_t NullGetUniformLocation(HProgram program, const char* name)
    {
        const qvArray<NullUniform>& uniforms = Program(program)->m_Uniforms;
        // The location is the sum of the sizes before the match: tint (size 1), bones[0] (size 4)
        // and fog (size 1) get 0, 1 and 5.
        int32_t location = 0;
        size_t length = strlen(name);
        for (uint32_t i = 0; i < uniforms.Size(); ++i)
        {
            const NullUniform& uniform = uniforms[i];
            const char* bracket = strchr(uniform.m_Name, '[');
            // For "bones" the length is 5 and the bracket of "bones[0]" stands at 5, so the five
            // characters are compared. Testing the length first rules out "bone" and keeps the
            // comparison inside the stored name.
            bool bare = bracket && (size_t)(bracket - uniform.m_Name) == length &&
                        memcmp(uniform.m_Name, name, length) == 0;
            if (bare || strcmp(uniform.m_Name, name) == 0)
                return location;
            location += uniform.m_Size;
        }
        // Reached when no entry matches, which includes a later array element: bones[2] is not
        // found by name, though its place follows from the location of bones[0].
        return -1;
    }

    // Constants are dropped, not stored, so their values cannot be read back.
    static void NullSetConstantV4(HContext context, const float*, uint32_t, int32_t)
    {
        Null(context);
    }

    static void NullSetConstantM4(HContext context, const float*, int32_t)
    {
        Null(context);
    }

    static void NullSetSampler(HContext context, int32_t, uint32_t)
    {
        Null(context);
    }

    // Render state ---------------------------------------------------------------------------------

    static void NullSetRectangle(HContext context, int32_t, int32_t, int32_t, int32_t)
    {
        Null(context);
    }

    static void NullSetState(HContext context, State)
    {
        Null(context);
    }

    static void NullSetBlendFunc(HContext context, BlendFactor, BlendFactor)
    {
        Null(context);
    }

    static void NullSetColorMask(HContext context, bool, bool, bool, bool)
    {
        Null(context);
    }

    static void NullSetDepthMask(HContext context, bool)
    {
        Null(context);
    }

    static void NullSetCompareFunc(HContext context, CompareFunc)
    {
        Null(context);
    }

    static void NullSetStencilMask(HContext context, uint32_t)
    {
        Null(context);
    }

    static void NullSetStencilFunc(HContext context, CompareFunc, uint32_t, uint32_t)
    {
        Null(context);
    }

    static void NullSetStencilFuncSeparate(HContext context, FaceType, CompareFunc, uint32_t, uint32_t)
    {
        Null(context);
    }

    static void NullSetStencilOp(HContext context, StencilOp, StencilOp, StencilOp)
    {
        Null(context);
    }

    static void NullSetStencilOpSeparate(HContext context, FaceType, StencilOp, StencilOp, StencilOp)
    {
        Null(context);
    }

    static void NullSetCullFace(HContext context, FaceType)
    {
        Null(context);
    }

    static void NullSetFaceWinding(HContext context, FaceWinding)
    {
        Null(context);
    }

    static void NullSetPolygonOffset(HContext context, float, float)
    {
        Null(context);
    }

    // Textures ---------------------------------------------------------------------------------------

    static NullTexture* NullTex(HTexture texture)
    {
        // Calls that need a texture assert on null here. NullGetTextureHandle is the exception and
        // answers null with a result code.
        QV_ASSERT(texture);
        return (NullTexture*)texture;
    }

    static bool NullIsTextureFormatSupported(HContext context, TextureFormat format)
    {
        Null(context);
        // One bit per format: with RGBA_16BPP at 5, as the bits-per-pixel table orders it, the
        // mask is (1 << 6) - 1 = 63, so formats 0 to 5 answer true. For a BC7 request
        // GetSupportedCompressionFormat therefore ends at plain RGBA.
        return (NULL_TEXTURE_FORMAT_SUPPORT >> (uint32_t)format) & 1;
    }

    static HTexture NullNewTexture(HContext context, const TextureCreationParams* params)
    {
        Null(context);
        // The record starts zeroed, so level count and data size stay 0 until NullSetTexture takes
        // an upload.
        NullTexture* texture = new NullTexture();
        texture->m_Type = params->m_Type;
        texture->m_Width = params->m_Width;
        texture->m_Height = params->m_Height;
        // The original width decides for both sides: if it is 0, the original size is the
        // texture's own, whatever original height was given. An image of 100 x 60 stored as 128 x
        // 64 reports 100 x 60.
        texture->m_OriginalWidth = params->m_OriginalWidth ? params->m_OriginalWidth : params->m_Width;
        texture->m_OriginalHeight = params->m_OriginalWidth ? params->m_OriginalHeight : params->m_Height;
        // Names count up and are not given back when a texture is deleted.
        texture->m_Name = g_NullNextName++;
        return (HTexture)texture;
    }

    static void NullDeleteTexture(HTexture texture)
    {
        delete NullTex(texture);
    }

    static void NullSetTexture(HTexture texture, const TextureParams* params)
    {
        NullTexture* t = NullTex(texture);
        // Depth and stencil uploads leave the record as it was, size and level count included.
        if (params->m_Format == TEXTURE_FORMAT_DEPTH || params->m_Format == TEXTURE_FORMAT_STENCIL)
            return;
        // The same level bound as the OpenGL adapter, so resource sizes agree.
        if (params->m_MipMap >= 16)
            return;
        // Levels may arrive in any order: level 3 first sets the count to 4, and level 0 after it
        // leaves the count at 4.
        if (params->m_MipMap + 1 > t->m_MipMapCount)
            t->m_MipMapCount = (uint16_t)(params->m_MipMap + 1);
        t->m_Params = *params;
        // Only a full upload of level 0 describes the whole texture. A sub-update covers a part of
        // it, and a higher level has smaller dimensions.
        if (!params->m_SubUpdate && params->m_MipMap == 0)
        {
            t->m_Width = params->m_Width;
            t->m_Height = params->m_Height;
            t->m_DataSize = params->m_DataSize;
        }
    }

    // Filters and wrap modes are not kept; the call only checks the handle.
    static void NullSetTextureParams(HTexture texture, TextureFilter, TextureFilter, TextureWrap, TextureWrap)
    {
        NullTex(texture);
    }

    static uint32_t NullGetTextureResourceSize(HTexture texture)
    {
        const NullTexture* t = NullTex(texture);
        // Level 0's byte count is enough for the sum: 64 x 64 RGBA is 16384 bytes, and 3 levels
        // give 16384 + 4096 + 1024 = 21504, plus the record itself.
        return GetTextureDataSize(t->m_DataSize, t->m_MipMapCount, t->m_Type) + (uint32_t)sizeof(NullTexture);
    }

    static uint16_t NullGetTextureWidth(HTexture texture)
    {
        return NullTex(texture)->m_Width;
    }

    static uint16_t NullGetTextureHeight(HTexture texture)
    {
        return NullTex(texture)->m_Height;
    }

    static uint16_t NullGetOriginalTextureWidth(HTexture texture)
    {
        return NullTex(texture)->m_OriginalWidth;
    }

    static uint16_t NullGetOriginalTextureHeight(HTexture texture)
    {
        return NullTex(texture)->m_OriginalHeight;
    }

    static void NullEnableTexture(HContext context, uint32_t, HTexture texture)
    {
        Null(context);
        NullTex(texture);
    }

    static uint32_t NullGetMaxTextureSize(HContext context)
    {
        Null(context);
        return NULL_MAX_TEXTURE_SIZE;
    }

    static uint32_t NullGetTextureStatusFlags(HTexture texture)
    {
        NullTex(texture);
        return TEXTURE_STATUS_OK;
    }

    static void NullWaitTextureUploads(HTexture texture)
    {
        NullTex(texture);
    }

    // On success the pointer leads into the texture record, so it is valid only as long as the
    // texture lives. For a null texture the out value is 0.
    static int32_t NullGetTextureHandle(HTexture texture, void** out_handle)
    {
        *out_handle = 0;
        if (texture == 0)
            return HANDLE_RESULT_NO_TEXTURE;
        *out_handle = &((NullTexture*)texture)->m_Name;
        return HANDLE_RESULT_OK;
    }

    // Render targets ---------------------------------------------------------------------------------

    static HRenderTarget NullNewRenderTarget(HContext context, uint32_t buffer_type_flags,
                                             const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                             const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        // Zeroed, so m_ColorTexture stays 0 unless the colour flag is set, and the delete and
        // resize functions can test it.
        NullRenderTarget* target = new NullRenderTarget();
        target->m_BufferTypeFlags = buffer_type_flags;
        // The parameters are copied for each buffer type whether or not its flag is set, so a size
        // query finds an entry for all of them.
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            target->m_BufferTextureParams[i] = params[i];
            // The target keeps these parameters for its whole life, so the caller's pixel pointer
            // is dropped. With a data size of 0, the colour texture's resource size is just its
            // record.
            target->m_BufferTextureParams[i].m_Data = 0;
            target->m_BufferTextureParams[i].m_DataSize = 0;
        }
        if (buffer_type_flags & BUFFER_TYPE_COLOR_BIT)
        {
            // Slot 0 belongs to colour in both parameter arrays. The texture is then set from the
            // target's own copy, so it sees the cleared data fields.
            target->m_ColorTexture = NullNewTexture(context, &creation_params[0]);
            NullSetTexture(target->m_ColorTexture, &target->m_BufferTextureParams[0]);
        }
        return (HRenderTarget)target;
    }

    static void NullDeleteRenderTarget(HRenderTarget render_target)
    {
        NullRenderTarget* target = (NullRenderTarget*)render_target;
        QV_ASSERT(target);
        // The colour texture belongs to the target, so a handle taken from
        // NullGetRenderTargetTexture ends here too.
        if (target->m_ColorTexture)
            NullDeleteTexture(target->m_ColorTexture);
        delete target;
    }

    static void NullSetRenderTarget(HContext context, HRenderTarget, uint32_t)
    {
        Null(context);
    }

    // Lends out the colour texture, which callers must not delete because the target does. Depth,
    // stencil and targets without colour give 0.
    static HTexture NullGetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        QV_ASSERT(render_target);
        if (buffer_type != BUFFER_TYPE_COLOR_BIT)
            return 0;
        return ((NullRenderTarget*)render_target)->m_ColorTexture;
    }

    static void NullGetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t* out_width,
                                        uint32_t* out_height)
    {
        QV_ASSERT(render_target);
        // The buffer type is a bit flag, so it has to be turned into an array index before the
        // lookup.
        uint32_t i = GetBufferTypeIndex(buffer_type);
        QV_ASSERT(i < MAX_BUFFER_TYPE_COUNT);
        *out_width = ((NullRenderTarget*)render_target)->m_BufferTextureParams[i].m_Width;
        *out_height = ((NullRenderTarget*)render_target)->m_BufferTextureParams[i].m_Height;
    }

    // Resizes the entries of all buffer types together, so they keep one common size. The values
    // are stored in 16 bits and must not exceed 65535.
    static void NullSetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        NullRenderTarget* target = (NullRenderTarget*)render_target;
        QV_ASSERT(target);
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            target->m_BufferTextureParams[i].m_Width = (uint16_t)width;
            target->m_BufferTextureParams[i].m_Height = (uint16_t)height;
        }
        // Going through NullSetTexture updates the existing texture's width and height, so its
        // handle stays valid. The original size remains the one given at creation.
        if (target->m_ColorTexture)
            NullSetTexture(target->m_ColorTexture, &target->m_BufferTextureParams[0]);
    }

    // The table ----------------------------------------------------------------------------------------

    GraphicsAdapterFunctionTable* NullRegisterFunctionTable(GraphicsAdapterFunctionTable* table)
    {
        // Fills the caller's table and returns the same pointer. A slot not assigned here keeps
        // whatever the table held before, so a slot added to the table needs a line here as well.
        table->m_NewContext = NullNewContext;
        table->m_DeleteContext = NullDeleteContext;
        table->m_Initialize = NullInitialize;
        table->m_Finalize = NullFinalize;
        table->m_GetWindowRefreshRate = NullGetWindowRefreshRate;
        table->m_OpenWindow = NullOpenWindow;
        table->m_CloseWindow = NullCloseWindow;
        table->m_IconifyWindow = NullIconifyWindow;
        table->m_GetWindowState = NullGetWindowState;
        table->m_GetDisplayDpi = NullGetDisplayDpi;
        table->m_GetWidth = NullGetWidth;
        table->m_GetHeight = NullGetHeight;
        // With one size for window and back buffer, the window getters are the same functions.
        table->m_GetWindowWidth = NullGetWidth;
        table->m_GetWindowHeight = NullGetHeight;
        table->m_SetWindowSize = NullSetWindowSize;
        table->m_ResizeWindow = NullResizeWindow;
        table->m_GetDefaultTextureFilters = NullGetDefaultTextureFilters;
        table->m_BeginFrame = NullBeginFrame;
        table->m_Flip = NullFlip;
        table->m_SetSwapInterval = NullSetSwapInterval;
        table->m_Clear = NullClear;
        table->m_NewVertexBuffer = NullNewVertexBuffer;
        table->m_DeleteVertexBuffer = NullDeleteVertexBuffer;
        table->m_SetVertexBufferData = NullSetVertexBufferData;
        table->m_SetVertexBufferSubData = NullSetVertexBufferSubData;
        table->m_MapVertexBuffer = NullMapVertexBuffer;
        table->m_UnmapVertexBuffer = NullUnmapVertexBuffer;
        // One element limit serves vertices here and indices further down.
        table->m_GetMaxElementsVertices = NullGetMaxElements;
        table->m_NewIndexBuffer = NullNewIndexBuffer;
        table->m_DeleteIndexBuffer = NullDeleteIndexBuffer;
        table->m_SetIndexBufferData = NullSetIndexBufferData;
        table->m_SetIndexBufferSubData = NullSetIndexBufferSubData;
        table->m_MapIndexBuffer = NullMapIndexBuffer;
        table->m_UnmapIndexBuffer = NullUnmapIndexBuffer;
        table->m_IsIndexBufferFormatSupported = NullIsIndexBufferFormatSupported;
        table->m_GetMaxElementsIndices = NullGetMaxElements;
        table->m_NewVertexDeclaration = NullNewVertexDeclaration;
        table->m_NewVertexDeclarationStride = NullNewVertexDeclarationStride;
        table->m_SetStreamOffset = NullSetStreamOffset;
        table->m_DeleteVertexDeclaration = NullDeleteVertexDeclaration;
        table->m_EnableVertexDeclaration = NullEnableVertexDeclaration;
        table->m_EnableVertexDeclarationProgram = NullEnableVertexDeclarationProgram;
        table->m_DisableVertexDeclaration = NullDisableVertexDeclaration;
        table->m_HashVertexDeclaration = NullHashVertexDeclaration;
        table->m_DrawElements = NullDrawElements;
        table->m_Draw = NullDraw;
        table->m_NewVertexProgram = NullNewVertexProgram;
        table->m_NewFragmentProgram = NullNewFragmentProgram;
        table->m_NewProgram = NullNewProgram;
        table->m_DeleteProgram = NullDeleteProgram;
        // Vertex and fragment shaders share one record type, so one function reloads either kind
        // and one deletes either kind.
        table->m_ReloadVertexProgram = NullReloadShader;
        table->m_ReloadFragmentProgram = NullReloadShader;
        table->m_DeleteVertexProgram = NullDeleteShader;
        table->m_DeleteFragmentProgram = NullDeleteShader;
        table->m_GetShaderProgramLanguage = NullGetShaderProgramLanguage;
        table->m_EnableProgram = NullEnableProgram;
        table->m_DisableProgram = NullDisableProgram;
        table->m_ReloadProgram = NullReloadProgram;
        table->m_GetUniformName = NullGetUniformName;
        table->m_GetUniformCount = NullGetUniformCount;
        table->m_GetUniformLocation = NullGetUniformLocation;
        table->m_SetConstantV4 = NullSetConstantV4;
        table->m_SetConstantM4 = NullSetConstantM4;
        table->m_SetSampler = NullSetSampler;
        // Viewport and scissor take the same arguments and neither is stored, so one function
        // fills both slots.
        table->m_SetViewport = NullSetRectangle;
        // States are not recorded, so enabling and disabling come down to the same context check.
        table->m_EnableState = NullSetState;
        table->m_DisableState = NullSetState;
        table->m_SetBlendFunc = NullSetBlendFunc;
        table->m_SetColorMask = NullSetColorMask;
        table->m_SetDepthMask = NullSetDepthMask;
        table->m_SetDepthFunc = NullSetCompareFunc;
        table->m_SetScissor = NullSetRectangle;
        table->m_SetStencilMask = NullSetStencilMask;
        table->m_SetStencilFunc = NullSetStencilFunc;
        table->m_SetStencilFuncSeparate = NullSetStencilFuncSeparate;
        table->m_SetStencilOp = NullSetStencilOp;
        table->m_SetStencilOpSeparate = NullSetStencilOpSeparate;
        table->m_SetCullFace = NullSetCullFace;
        table->m_SetFaceWinding = NullSetFaceWinding;
        table->m_SetPolygonOffset = NullSetPolygonOffset;
        table->m_NewRenderTarget = NullNewRenderTarget;
        table->m_DeleteRenderTarget = NullDeleteRenderTarget;
        table->m_SetRenderTarget = NullSetRenderTarget;
        table->m_GetRenderTargetTexture = NullGetRenderTargetTexture;
        table->m_GetRenderTargetSize = NullGetRenderTargetSize;
        table->m_SetRenderTargetSize = NullSetRenderTargetSize;
        table->m_IsTextureFormatSupported = NullIsTextureFormatSupported;
        table->m_NewTexture = NullNewTexture;
        table->m_DeleteTexture = NullDeleteTexture;
        table->m_SetTexture = NullSetTexture;
        // The asynchronous slot takes the plain upload, which is finished on return.
        // NullGetTextureStatusFlags can therefore report OK at any time.
        table->m_SetTextureAsync = NullSetTexture;
        table->m_SetTextureParams = NullSetTextureParams;
        table->m_GetTextureResourceSize = NullGetTextureResourceSize;
        table->m_GetTextureWidth = NullGetTextureWidth;
        table->m_GetTextureHeight = NullGetTextureHeight;
        table->m_GetOriginalTextureWidth = NullGetOriginalTextureWidth;
        table->m_GetOriginalTextureHeight = NullGetOriginalTextureHeight;
        table->m_EnableTexture = NullEnableTexture;
        // No texture unit remembers its texture, so disabling has nothing to release and repeats
        // the checks of enabling.
        table->m_DisableTexture = NullEnableTexture;
        table->m_GetMaxTextureSize = NullGetMaxTextureSize;
        table->m_GetTextureStatusFlags = NullGetTextureStatusFlags;
        table->m_WaitTextureUploads = NullWaitTextureUploads;
        table->m_ReadPixels = NullReadPixels;
        table->m_RunApplicationLoop = NullRunApplicationLoop;
        table->m_GetTextureHandle = NullGetTextureHandle;
        return table;
    }
}
