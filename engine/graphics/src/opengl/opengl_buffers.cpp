// OpenGL vertex and index buffers, vertex declarations and drawing. Buffers are GL names with no
// record of their own. A declaration binds its streams either to attribute indices by position or,
// given a program, to the program's locations of the attribute names, which it caches until the
// program or the context's modification version changes. Everything runs inside the one vertex
// array object OpenWindow binds.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/profile.h>

#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // An unlisted value asserts, and where the assert lets execution go on it is treated as
    // static. The result is only a hint to the driver about where to keep the store, so the
    // fallback cannot change what is drawn.
    static GLenum GLUsage(BufferUsage usage)
    {
        switch (usage)
        {
        case BUFFER_USAGE_STREAM_DRAW:  return GL_STREAM_DRAW;
        case BUFFER_USAGE_STATIC_DRAW:  return GL_STATIC_DRAW;
        case BUFFER_USAGE_DYNAMIC_DRAW: return GL_DYNAMIC_DRAW;
        default:
            QV_ASSERT(false && "Unknown buffer usage");
            return GL_STATIC_DRAW;
        }
    }

    // The table is indexed by the value of Type itself, so its order has to follow that enum, with
    // GL_FLOAT at TYPE_FLOAT. The cast to unsigned lets one comparison reject negative values too:
    // -1 becomes 4294967295, far above TYPE_FLOAT.
    static GLenum GLType(Type type)
    {
        static const GLenum gl_types[] = {
            GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT,
        };
        QV_ASSERT((uint32_t)type <= TYPE_FLOAT);
        return gl_types[type];
    }

    // Shared by both draw functions. An unlisted value asserts and otherwise falls back to
    // separate triangles.
    static GLenum GLPrimitive(PrimitiveType primitive)
    {
        switch (primitive)
        {
        case PRIMITIVE_LINES:          return GL_LINES;
        case PRIMITIVE_TRIANGLES:      return GL_TRIANGLES;
        case PRIMITIVE_TRIANGLE_STRIP: return GL_TRIANGLE_STRIP;
        default:
            QV_ASSERT(false && "Unknown primitive type");
            return GL_TRIANGLES;
        }
    }

    // Buffers -----------------------------------------------------------------------------------
    // Vertex buffers live on GL_ARRAY_BUFFER, index buffers on GL_ELEMENT_ARRAY_BUFFER; the checks
    // name the operation each helper works for.

    static void SetBufferData(const char* function, GLenum target, uint64_t buffer, uint32_t size, const void* data,
                              BufferUsage buffer_usage)
    {
        // Binds, uploads and unbinds, so whatever was bound to target before is lost and 0 is left
        // there. glBufferData replaces the whole store, so a buffer may change size here; with
        // null data the new store has undefined contents.
        g_GL.m_BindBuffer(target, (GLuint)buffer);
        CHECK_GL_ERROR_IN(function);
        g_GL.m_BufferData(target, size, data, GLUsage(buffer_usage));
        CHECK_GL_ERROR_IN(function);
        g_GL.m_BindBuffer(target, 0);
        CHECK_GL_ERROR_IN(function);
    }

    // Overwrites part of a store that SetBufferData has already allocated. GL rejects a range that
    // runs past the end: in a 64-byte store, offset 48 with size 16 fits and size 20 does not.
    static void SetBufferSubData(const char* function, GLenum target, uint64_t buffer, uint32_t offset, uint32_t size,
                                 const void* data)
    {
        g_GL.m_BindBuffer(target, (GLuint)buffer);
        CHECK_GL_ERROR_IN(function);
        g_GL.m_BufferSubData(target, offset, size, data);
        CHECK_GL_ERROR_IN(function);
        g_GL.m_BindBuffer(target, 0);
        CHECK_GL_ERROR_IN(function);
    }

    // Reserves a name only; the buffer has no store until SetBufferData runs on it. The caller's
    // __func__ is passed in so that a GL error is reported under the operation that failed, not
    // under this helper.
    static GLuint GenBuffer(const char* function)
    {
        GLuint buffer = 0;
        g_GL.m_GenBuffers(1, &buffer);
        CHECK_GL_ERROR_IN(function);
        return buffer;
    }

    // Handle 0 stands for no buffer and returns before any GL call. The handle is wider than a GL
    // name, but the values come from GenBuffer, so narrowing it back loses nothing.
    static void DeleteBuffer(const char* function, uint64_t buffer)
    {
        if (buffer == 0)
            return;
        GLuint name = (GLuint)buffer;
        g_GL.m_DeleteBuffers(1, &name);
        CHECK_GL_ERROR_IN(function);
    }

    static void OpenGLSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        QV_PROFILE_SCOPE("Graphics", "SetVertexBufferData");
        // Size 0 keeps the store: callers that orphan a buffer this way upload it in full next.
        if (size != 0)
            SetBufferData(__func__, GL_ARRAY_BUFFER, buffer, size, data, buffer_usage);
    }

    // Unlike the full upload, size 0 is not filtered out here. The buffer needs a store from an
    // earlier upload of nonzero size.
    static void OpenGLSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        QV_PROFILE_SCOPE("Graphics", "SetVertexBufferSubData");
        SetBufferSubData(__func__, GL_ARRAY_BUFFER, buffer, offset, size, data);
    }

    // The handle is the GL name itself. Creating with size 0 yields a name without a store, since
    // the upload skips that size; a full upload must then come before any partial one.
    static HVertexBuffer OpenGLNewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        QV_ASSERT(context);
        HVertexBuffer buffer = GenBuffer(__func__);
        SetVertexBufferData(buffer, size, data, buffer_usage);
        return buffer;
    }

    static void OpenGLDeleteVertexBuffer(HVertexBuffer buffer)
    {
        DeleteBuffer(__func__, buffer);
    }

    // Size 0 gives the buffer an empty store.
    static void OpenGLSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        QV_PROFILE_SCOPE("Graphics", "SetIndexBufferData");
        SetBufferData(__func__, GL_ELEMENT_ARRAY_BUFFER, buffer, size, data, buffer_usage);
    }

    // The store must already cover offset + size. On return GL_ELEMENT_ARRAY_BUFFER is unbound,
    // which also changes the bound vertex array object, because that object records the index
    // buffer binding.
    static void OpenGLSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        QV_PROFILE_SCOPE("Graphics", "SetIndexBufferSubData");
        SetBufferSubData(__func__, GL_ELEMENT_ARRAY_BUFFER, buffer, offset, size, data);
    }

    // Differs from the vertex version for size 0: the index upload is not skipped, so the new
    // buffer gets an empty store at once.
    static HIndexBuffer OpenGLNewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        QV_ASSERT(context);
        HIndexBuffer buffer = GenBuffer(__func__);
        SetIndexBufferData(buffer, size, data, buffer_usage);
        return buffer;
    }

    static void OpenGLDeleteIndexBuffer(HIndexBuffer buffer)
    {
        DeleteBuffer(__func__, buffer);
    }

    // Read from the context record without a GL call. OpenGLNewContext does not set the value, so
    // it is 0 on a context that has just been created.
    static uint32_t OpenGLGetMaxElementsVertices(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_MaxElementsVertices;
    }

    static uint32_t OpenGLGetMaxElementsIndices(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_MaxElementsIndices;
    }

    // The format's enum value is its bit number in the mask. A fresh context has only the bit of
    // INDEXBUFFER_FORMAT_16 set, so shifting by that format leaves 1 and any other format gives 0.
    static bool OpenGLIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        QV_ASSERT(context);
        return (GetContext(context)->m_IndexBufferFormatSupport >> (uint32_t)format) & 1;
    }

    // Vertex declarations ---------------------------------------------------------------------------

    static HVertexDeclaration OpenGLNewVertexDeclaration(HContext context, const VertexElement* element, uint32_t count)
    {
        QV_ASSERT(context);
        // The zeroed record matters for the location cache: m_ModificationVersion is 0 here while
        // a context starts at 1, so the first enable with a program looks the locations up instead
        // of using the placeholders below.
        OpenGLVertexDeclaration* declaration = (OpenGLVertexDeclaration*)calloc(1, sizeof(OpenGLVertexDeclaration));
        // A layout that cannot be built gives the caller handle 0 and nothing to free.
        if (!BuildVertexLayout(element, count, &declaration->m_Layout))
        {
            free(declaration);
            return 0;
        }
        // Fills all slots, also those past the stream count, with the value that
        // glGetAttribLocation uses for an attribute it does not find.
        for (uint32_t i = 0; i < MAX_VERTEX_STREAM_COUNT; ++i)
            declaration->m_Locations[i] = -1;
        return (HVertexDeclaration)declaration;
    }

    // Builds the declaration as usual and then overrides the distance between vertices, for data
    // that carries more per vertex than the declared streams. The stream offsets stay as built.
    // The stride is kept in 16 bits, so it must not exceed 65535.
    static HVertexDeclaration OpenGLNewVertexDeclarationStride(HContext context, const VertexElement* element,
                                                               uint32_t count, uint32_t stride)
    {
        HVertexDeclaration declaration = NewVertexDeclaration(context, element, count);
        if (declaration)
            GetVertexDeclaration(declaration)->m_Layout.m_Stride = (uint16_t)stride;
        return declaration;
    }

    // Changes the layout alone. EnableStream reads the offset each time it sets a pointer, so the
    // new value counts from the next enable. The cached locations depend on names, not offsets,
    // and remain valid.
    static bool OpenGLSetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset)
    {
        QV_ASSERT(vertex_declaration);
        return SetVertexLayoutOffset(&GetVertexDeclaration(vertex_declaration)->m_Layout, stream_index, offset);
    }

    // The record owns no GL object, so freeing it is enough. Disable the declaration first, since
    // the list of arrays to turn off is kept in this record.
    static void OpenGLDeleteVertexDeclaration(HVertexDeclaration vertex_declaration)
    {
        free(GetVertexDeclaration(vertex_declaration));
    }

    // Points attribute array location at stream i and remembers it for DisableVertexDeclaration.
    static void EnableStream(const char* function, OpenGLVertexDeclaration* declaration, uint32_t i, GLuint location)
    {
        const VertexLayoutStream& stream = declaration->m_Layout.m_Streams[i];
        g_GL.m_EnableVertexAttribArray(location);
        CHECK_GL_ERROR_IN(function);
        // GL ties the attribute to the buffer bound to GL_ARRAY_BUFFER at this moment, so the
        // caller must have bound the vertex buffer already. The last argument is then a byte
        // offset into that buffer, not an address. With m_Normalize set, integers are scaled on
        // the way to the shader: an unsigned byte of 255 arrives as 1.0.
        g_GL.m_VertexAttribPointer(location, stream.m_Size, GLType(stream.m_Type), stream.m_Normalize,
                                   declaration->m_Layout.m_Stride, (const void*)(uintptr_t)stream.m_Offset);
        CHECK_GL_ERROR_IN(function);
        // Appends in the order the streams are enabled: streams placed at locations 3 and 1 leave
        // {3, 1} with a count of 2. The callers reset the count before their loop.
        declaration->m_Enabled[declaration->m_EnabledCount++] = location;
    }

    // Uses each stream's m_LogicalIndex as the attribute location, so the shader in use has to
    // have its attributes at those same indices. The variant below asks the program instead.
    static void OpenGLEnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration,
                                              HVertexBuffer vertex_buffer)
    {
        QV_ASSERT(context);
        QV_ASSERT(vertex_declaration);
        QV_ASSERT(vertex_buffer);
        OpenGLVertexDeclaration* declaration = GetVertexDeclaration(vertex_declaration);
        g_GL.m_BindBuffer(GL_ARRAY_BUFFER, (GLuint)vertex_buffer);
        CHECK_GL_ERROR();
        // Restarting the list forgets arrays that an earlier enable left on, so each enable should
        // be followed by its disable before the next one.
        declaration->m_EnabledCount = 0;
        for (uint32_t i = 0; i < declaration->m_Layout.m_StreamCount; ++i)
            EnableStream(__func__, declaration, i, declaration->m_Layout.m_Streams[i].m_LogicalIndex);
    }

    static void OpenGLEnableVertexDeclarationProgram(HContext context, HVertexDeclaration vertex_declaration,
                                                     HVertexBuffer vertex_buffer, HProgram program)
    {
        QV_ASSERT(context);
        QV_ASSERT(vertex_declaration);
        QV_ASSERT(vertex_buffer);
        OpenGLContext* c = GetContext(context);
        OpenGLVertexDeclaration* declaration = GetVertexDeclaration(vertex_declaration);

        // A new program may reuse an old program's GL name; the version tells them apart.
        if (declaration->m_ModificationVersion != c->m_ModificationVersion || declaration->m_BoundForProgram != program)
        {
            for (uint32_t i = 0; i < declaration->m_Layout.m_StreamCount; ++i)
            {
                GLint location = g_GL.m_GetAttribLocation((GLuint)program, declaration->m_Layout.m_Streams[i].m_Name);
                // A program that is not linked answers -1 and also raises a GL error. Draining it
                // here keeps the check after the next bind from reporting it as a failure of that
                // bind.
                if (location == -1)
                    DRAIN_GL_ERRORS();
                // The narrowing keeps -1 as -1, so the test in the loop below still recognises a
                // missing attribute.
                declaration->m_Locations[i] = (int16_t)location;
            }
            // One program is remembered per declaration. Using the same declaration with two
            // programs in turn repeats the lookup of every stream at each switch.
            declaration->m_BoundForProgram = program;
            declaration->m_ModificationVersion = c->m_ModificationVersion;
        }

        g_GL.m_BindBuffer(GL_ARRAY_BUFFER, (GLuint)vertex_buffer);
        CHECK_GL_ERROR();
        declaration->m_EnabledCount = 0;
        for (uint32_t i = 0; i < declaration->m_Layout.m_StreamCount; ++i)
        {
            // Streams the program does not use are skipped.
            if (declaration->m_Locations[i] != -1)
                EnableStream(__func__, declaration, i, (GLuint)declaration->m_Locations[i]);
        }
    }

    // Turns off the arrays the last Enable turned on: with a program those are its attribute
    // locations, which need not be 0 to the stream count, and an array left on past its buffer
    // would be read out of bounds by a later draw.
    static void OpenGLDisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration)
    {
        QV_ASSERT(context);
        QV_ASSERT(vertex_declaration);
        OpenGLVertexDeclaration* declaration = GetVertexDeclaration(vertex_declaration);
        for (uint32_t i = 0; i < declaration->m_EnabledCount; ++i)
        {
            g_GL.m_DisableVertexAttribArray(declaration->m_Enabled[i]);
            CHECK_GL_ERROR();
        }
        // With the count back at 0, a second disable turns off no arrays and only repeats the
        // unbinding.
        declaration->m_EnabledCount = 0;
        g_GL.m_BindBuffer(GL_ARRAY_BUFFER, 0);
        CHECK_GL_ERROR();
        // Indexed draws are not harmed by this, because OpenGLDrawElements binds its index buffer
        // itself.
        g_GL.m_BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        CHECK_GL_ERROR();
    }

    // Only the layout is hashed. The cached program, its locations and the enabled list are left
    // out, so using a declaration does not change its hash.
    static void OpenGLHashVertexDeclaration(qvHashState32* state, HVertexDeclaration vertex_declaration)
    {
        QV_ASSERT(vertex_declaration);
        HashVertexLayout(state, &GetVertexDeclaration(vertex_declaration)->m_Layout);
    }

    // Drawing -------------------------------------------------------------------------------------

    static void OpenGLDrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type,
                                   HIndexBuffer index_buffer)
    {
        // The vertex declaration has to be enabled already. count is in indices while first is in
        // bytes: to start at index 6 of a 16-bit buffer, pass 12. GL accepts only the unsigned
        // integer types for type, although GLType maps the others as well.
        QV_ASSERT(context);
        QV_ASSERT(index_buffer);
        QV_PROFILE_SCOPE("Graphics", "DrawElements");
        QV_PROFILE_COUNTER("DrawCalls", 1);
        // Needed for each draw, since uploading index data and disabling a declaration both leave
        // this target at 0.
        g_GL.m_BindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)index_buffer);
        CHECK_GL_ERROR();
        // first is a byte offset into the index buffer.
        g_GL.m_DrawElements(GLPrimitive(prim_type), (GLsizei)count, GLType(type), (const void*)(uintptr_t)first);
        CHECK_GL_ERROR();
    }

    // Here first counts vertices, not bytes as in the indexed draw: 6 skips six vertices whatever
    // the stride.
    static void OpenGLDraw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count)
    {
        QV_ASSERT(context);
        QV_PROFILE_SCOPE("Graphics", "Draw");
        QV_PROFILE_COUNTER("DrawCalls", 1);
        g_GL.m_DrawArrays(GLPrimitive(prim_type), (GLint)first, (GLsizei)count);
        CHECK_GL_ERROR();
    }

    // The functions above are static, so the table is how code outside reaches them; a new
    // operation has to be added here as well.
    void OpenGLRegisterBufferFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_NewVertexBuffer = OpenGLNewVertexBuffer;
        table->m_DeleteVertexBuffer = OpenGLDeleteVertexBuffer;
        table->m_SetVertexBufferData = OpenGLSetVertexBufferData;
        table->m_SetVertexBufferSubData = OpenGLSetVertexBufferSubData;
        table->m_GetMaxElementsVertices = OpenGLGetMaxElementsVertices;
        table->m_NewIndexBuffer = OpenGLNewIndexBuffer;
        table->m_DeleteIndexBuffer = OpenGLDeleteIndexBuffer;
        table->m_SetIndexBufferData = OpenGLSetIndexBufferData;
        table->m_SetIndexBufferSubData = OpenGLSetIndexBufferSubData;
        table->m_IsIndexBufferFormatSupported = OpenGLIsIndexBufferFormatSupported;
        table->m_GetMaxElementsIndices = OpenGLGetMaxElementsIndices;
        table->m_NewVertexDeclaration = OpenGLNewVertexDeclaration;
        table->m_NewVertexDeclarationStride = OpenGLNewVertexDeclarationStride;
        table->m_SetStreamOffset = OpenGLSetStreamOffset;
        table->m_DeleteVertexDeclaration = OpenGLDeleteVertexDeclaration;
        table->m_EnableVertexDeclaration = OpenGLEnableVertexDeclaration;
        table->m_EnableVertexDeclarationProgram = OpenGLEnableVertexDeclarationProgram;
        table->m_DisableVertexDeclaration = OpenGLDisableVertexDeclaration;
        table->m_HashVertexDeclaration = OpenGLHashVertexDeclaration;
        table->m_DrawElements = OpenGLDrawElements;
        table->m_Draw = OpenGLDraw;
    }
}
