/*
 * Collects debug lines, squares and triangles in CPU arrays, one for each mix of shape and 2D or
 * 3D, and draws them through the ordinary render list. The drawing functions reserve vertices and
 * fill them in; FlushDebug then uploads what has gathered and submits one list entry per non-empty
 * kind. DrawDebug3D and DrawDebug2D pick out those entries by material tag, so they show only what
 * was flushed before. Vertices pile up across flushes until ClearDebugRenderer empties the arrays.
 * A non-null m_RenderContext marks the renderer as set up, and the public functions test it
 * directly or through Reserve.
 */
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "context/render_private.h"
#include "debug/debug_renderer.h"
#include "material/material_private.h"

namespace qvRender
{
    // What an invalid program handle looks like: all bits one in the low 32 bits.
    static const uint64_t INVALID_PROGRAM = 0xffffffffull;

    // Indexed by DebugKind, so the order here must follow that enum.
    static const uint32_t PRIMITIVE_OF_KIND[DEBUG_KIND_COUNT] = {
        qvGraphics::PRIMITIVE_TRIANGLES,
        qvGraphics::PRIMITIVE_LINES,
        qvGraphics::PRIMITIVE_TRIANGLES,
        qvGraphics::PRIMITIVE_LINES,
    };

    // Warned once per process, whichever context or kind overflows.
    static bool g_OutOfVerticesWarned = false;

    // Unpacks a shader description and creates a vertex or fragment program from it. A message
    // that cannot be loaded is logged, while a description that yields no shader for this graphics
    // context gives INVALID_PROGRAM without a log line.
    static uint64_t LoadProgram(qvGraphics::HContext graphics_context, const void* data, uint32_t size, bool vertex)
    {
        void* message = 0;
        qvQDF::Result result =
            qvQDF::LoadMessage(data, size, qvGraphicsQDF::ShaderDesc::m_QDFDescriptor, &message);
        if (result != qvQDF::RESULT_OK)
        {
            if (vertex)
                qvLogWarning("Failed to create DebugRenderer vertex shader (%d)", (int32_t)result);
            else
                qvLogWarning("Failed to create DebugRenderer fragment shader (%d)", (int32_t)result);
            return INVALID_PROGRAM;
        }
        const qvGraphicsQDF::Shader* shader =
            qvGraphics::GetShaderProgram(graphics_context, (const qvGraphicsQDF::ShaderDesc*)message);
        uint64_t program = INVALID_PROGRAM;
        if (shader)
        {
            program = vertex ? qvGraphics::NewVertexProgram(graphics_context, shader)
                             : qvGraphics::NewFragmentProgram(graphics_context, shader);
        }
        // Released only after the program is created, because the shader was looked up through
        // this message.
        qvQDF::FreeMessage(message);
        return program;
    }

    // Both debug materials share the same two programs and differ only in their tag. That tag has
    // to match the one InitDebugRenderer puts in the predicate, or the draw would not select the
    // material's entries.
    static HMaterial NewDebugMaterial(HRenderContext render_context, DebugRenderer* debug, const char* tag)
    {
        HMaterial material = NewMaterial(render_context, debug->m_VertexProgram, debug->m_FragmentProgram);
        SetMaterialProgramConstantType(material, qvHashString64("view_proj"), CONSTANT_TYPE_VIEWPROJ);
        qvHashId tag_hash = qvHashString64(tag);
        SetMaterialTags(material, 1, &tag_hash);
        return material;
    }

    void InitDebugRenderer(HRenderContext render_context, uint32_t max_vertex_count, const void* vertex_program_data,
                           uint32_t vertex_program_data_size, const void* fragment_program_data,
                           uint32_t fragment_program_data_size)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        qvGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        debug->m_MaxVertexCount = max_vertex_count;
        // From here on the renderer counts as set up; the other functions test this pointer.
        debug->m_RenderContext = render_context;

        // Sized for every kind being full at once: with a maximum of 1000 vertices, room for
        // DEBUG_KIND_COUNT times 1000. FlushDebug later resizes it to what is really used.
        debug->m_VertexBuffer = qvGraphics::NewVertexBuffer(
            graphics_context, DEBUG_KIND_COUNT * max_vertex_count * (uint32_t)sizeof(DebugVertex), 0,
            qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        // Must mirror DebugVertex: four position floats followed by four color floats.
        const qvGraphics::VertexElement elements[] = {
            {"position", 0, 4, qvGraphics::TYPE_FLOAT, false},
            {"color", 1, 4, qvGraphics::TYPE_FLOAT, false},
        };
        debug->m_VertexDeclaration = qvGraphics::NewVertexDeclaration(graphics_context, elements, 2);

        debug->m_VertexProgram = LoadProgram(graphics_context, vertex_program_data, vertex_program_data_size, true);
        debug->m_FragmentProgram = INVALID_PROGRAM;
        // The fragment program is not loaded when the vertex program failed, so one bad setup does
        // not log two warnings.
        if (debug->m_VertexProgram != INVALID_PROGRAM)
            debug->m_FragmentProgram =
                LoadProgram(graphics_context, fragment_program_data, fragment_program_data_size, false);

        debug->m_3dMaterial = NewDebugMaterial(render_context, debug, "_debug3d");
        debug->m_2dMaterial = NewDebugMaterial(render_context, debug, "_debug2d");

        for (uint32_t kind = 0; kind < DEBUG_KIND_COUNT; ++kind)
        {
            DebugRenderer::Kind& k = debug->m_Kinds[kind];
            k.m_RenderObject.Init();
            k.m_RenderObject.m_VertexBuffer = debug->m_VertexBuffer;
            k.m_RenderObject.m_VertexDeclaration = debug->m_VertexDeclaration;
            // Relies on the 3D kinds coming before DEBUG_KIND_FACES_2D in the enum.
            k.m_RenderObject.m_Material = kind < DEBUG_KIND_FACES_2D ? debug->m_3dMaterial : debug->m_2dMaterial;
            k.m_RenderObject.m_PrimitiveType = PRIMITIVE_OF_KIND[kind];
            // The array is left uninitialised; only the first m_VertexCount vertices are ever
            // uploaded, and those were reserved for a caller to fill.
            k.m_Vertices = (DebugVertex*)malloc(max_vertex_count * sizeof(DebugVertex));
            // A null result is accepted for a size of zero, where malloc may return null; Reserve
            // then refuses every request.
            QV_ASSERT(k.m_Vertices != 0 || max_vertex_count == 0);
        }

        // Cleared first so that each predicate holds just the one tag added below.
        memset(&debug->m_3dPredicate, 0, sizeof(debug->m_3dPredicate));
        memset(&debug->m_2dPredicate, 0, sizeof(debug->m_2dPredicate));
        AddPredicateTag(&debug->m_3dPredicate, qvHashString64("_debug3d"));
        AddPredicateTag(&debug->m_2dPredicate, qvHashString64("_debug2d"));
        debug->m_FlushCounter = 0;
    }

    void FinalizeDebugRenderer(HRenderContext render_context)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        // Covers a context made without debug programs as well as a second call, since the pointer
        // is reset at the end.
        if (!debug->m_RenderContext)
            return;
        // The materials share these programs, so they are deleted once here, and only if loading
        // succeeded.
        if (debug->m_VertexProgram != INVALID_PROGRAM)
            qvGraphics::DeleteVertexProgram(debug->m_VertexProgram);
        if (debug->m_FragmentProgram != INVALID_PROGRAM)
            qvGraphics::DeleteFragmentProgram(debug->m_FragmentProgram);
        DeleteMaterial(render_context, debug->m_3dMaterial);
        DeleteMaterial(render_context, debug->m_2dMaterial);
        for (uint32_t kind = 0; kind < DEBUG_KIND_COUNT; ++kind)
            free(debug->m_Kinds[kind].m_Vertices);
        qvGraphics::DeleteVertexBuffer(debug->m_VertexBuffer);
        qvGraphics::DeleteVertexDeclaration(debug->m_VertexDeclaration);
        debug->m_RenderContext = 0;
    }

    // Room for count more vertices of the kind; the last slot of each array always stays empty.
    static DebugVertex* Reserve(HRenderContext render_context, DebugKind kind, uint32_t count)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        if (!debug->m_RenderContext)
            return 0;
        RenderObject& ro = debug->m_Kinds[kind].m_RenderObject;
        // Reaching the maximum is already a refusal. With a maximum of 8, three lines use 6
        // vertices and a fourth is turned away because 6 + 2 = 8. Nothing is reserved on refusal,
        // so a primitive is stored whole or dropped whole.
        if (ro.m_VertexCount + count >= debug->m_MaxVertexCount)
        {
            if (!g_OutOfVerticesWarned)
            {
                qvLogWarning("Out of debug vertex data (%u). Increase graphics.max_debug_vertices to avoid this warning.",
                             debug->m_MaxVertexCount);
                g_OutOfVerticesWarned = true;
            }
            return 0;
        }
        DebugVertex* vertices = debug->m_Kinds[kind].m_Vertices + ro.m_VertexCount;
        // The vertices count as used from here on, so the caller has to fill all of them before
        // the next flush.
        ro.m_VertexCount += count;
        return vertices;
    }

    // The 3D callers pass w as 1, while the 2D callers pass 0 for both z and w.
    static void SetVertex(DebugVertex* vertex, float x, float y, float z, float w, const qvVMath::Vector4& color)
    {
        vertex->m_Position[0] = x;
        vertex->m_Position[1] = y;
        vertex->m_Position[2] = z;
        vertex->m_Position[3] = w;
        vertex->m_Color[0] = color.x;
        vertex->m_Color[1] = color.y;
        vertex->m_Color[2] = color.z;
        vertex->m_Color[3] = color.w;
    }

    void Line3D(HRenderContext render_context, const qvVMath::Point3& start, const qvVMath::Point3& end,
                const qvVMath::Vector4& start_color, const qvVMath::Vector4& end_color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_KIND_LINES_3D, 2);
        if (!v)
            return;
        SetVertex(&v[0], start.x, start.y, start.z, 1.0f, start_color);
        SetVertex(&v[1], end.x, end.y, end.z, 1.0f, end_color);
    }

    void Line2D(HRenderContext render_context, float x0, float y0, float x1, float y1,
                const qvVMath::Vector4& start_color, const qvVMath::Vector4& end_color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_KIND_LINES_2D, 2);
        if (!v)
            return;
        SetVertex(&v[0], x0, y0, 0.0f, 0.0f, start_color);
        SetVertex(&v[1], x1, y1, 0.0f, 0.0f, end_color);
    }

    void Square2D(HRenderContext render_context, float x0, float y0, float x1, float y1, const qvVMath::Vector4& color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_KIND_FACES_2D, 6);
        if (!v)
            return;
        // Two triangles that share the diagonal from (x0, y1) to (x1, y0). Both list their corners
        // in the same turning direction, so they face the same way.
        SetVertex(&v[0], x0, y0, 0.0f, 0.0f, color);
        SetVertex(&v[1], x0, y1, 0.0f, 0.0f, color);
        SetVertex(&v[2], x1, y0, 0.0f, 0.0f, color);
        SetVertex(&v[3], x1, y0, 0.0f, 0.0f, color);
        SetVertex(&v[4], x0, y1, 0.0f, 0.0f, color);
        SetVertex(&v[5], x1, y1, 0.0f, 0.0f, color);
    }

    void Triangle3D(HRenderContext render_context, const qvVMath::Point3 vertices[3], const qvVMath::Vector4& color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_KIND_FACES_3D, 3);
        if (!v)
            return;
        for (uint32_t i = 0; i < 3; ++i)
            SetVertex(&v[i], vertices[i].x, vertices[i].y, vertices[i].z, 1.0f, color);
    }

    // Each flush's entries carry the flush's number as batch key; entries of earlier flushes of
    // the frame stay in the list but are ignored, so every draw shows each primitive once.
    static void DispatchDebug(RenderListDispatchParams& params)
    {
        // The work is done per batch; the other operations need no setup or cleanup here.
        if (params.m_Operation != RENDER_LIST_OPERATION_BATCH)
            return;
        DebugRenderer* debug = (DebugRenderer*)params.m_UserData;
        for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            // The range holds indices into m_Buf rather than entries, hence the double lookup.
            const RenderListEntry& entry = params.m_Buf[*i];
            if (entry.m_BatchKey == debug->m_FlushCounter)
                AddToRender(params.m_Context, (RenderObject*)(uintptr_t)entry.m_UserData);
        }
    }

    // Uploads everything gathered since the last clear, including vertices that an earlier flush
    // already sent. If 6 line vertices are flushed and 2 more are added, the next flush sends all
    // 8. The old and new entries point at the same render object, and DispatchDebug uses only the
    // one with the newest flush number.
    void FlushDebug(HRenderContext render_context, uint32_t order)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        if (!debug->m_RenderContext)
            return;

        // Drops the previous contents before the buffer is given its new size below.
        qvGraphics::SetVertexBufferData(debug->m_VertexBuffer, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);

        // First pass: lays the kinds out back to back and counts the entries needed. Vertex counts
        // of 3, 0, 6 and 2 give starts 0, 3 and 9 for the non-empty kinds, a total of 11 and three
        // entries.
        uint32_t total = 0;
        uint32_t used_kinds = 0;
        for (uint32_t kind = 0; kind < DEBUG_KIND_COUNT; ++kind)
        {
            RenderObject& ro = debug->m_Kinds[kind].m_RenderObject;
            if (ro.m_VertexCount == 0)
                continue;
            ro.m_VertexStart = total;
            total += ro.m_VertexCount;
            ++used_kinds;
        }
        qvGraphics::SetVertexBufferData(debug->m_VertexBuffer, total * (uint32_t)sizeof(DebugVertex), 0,
                                        qvGraphics::BUFFER_USAGE_STREAM_DRAW);

        RenderListEntry* entries = RenderListAlloc(render_context, used_kinds);
        const uint8_t dispatch = RenderListMakeDispatch(render_context, DispatchDebug, debug);
        // Raised before the entries are written, so they carry the new number and those of earlier
        // flushes stop matching.
        ++debug->m_FlushCounter;

        RenderListEntry* entry = entries;
        // Second pass: must skip the same kinds as the first one, or more entries would be written
        // than were allocated.
        for (uint32_t kind = 0; kind < DEBUG_KIND_COUNT; ++kind)
        {
            DebugRenderer::Kind& k = debug->m_Kinds[kind];
            RenderObject& ro = k.m_RenderObject;
            if (ro.m_VertexCount == 0)
                continue;
            // Start and count are in vertices, while the buffer calls take bytes.
            qvGraphics::SetVertexBufferSubData(debug->m_VertexBuffer, ro.m_VertexStart * (uint32_t)sizeof(DebugVertex),
                                               ro.m_VertexCount * (uint32_t)sizeof(DebugVertex), k.m_Vertices);
            // Clears the fields that are not assigned below, so no stale data reaches the sort or
            // the dispatch.
            memset((void*)entry, 0, sizeof(*entry));
            entry->m_MinorOrder = 0;
            entry->m_MajorOrder = RENDER_LIST_MAJOR_ORDER_AFTER;
            entry->m_Order = order;
            entry->m_BatchKey = debug->m_FlushCounter;
            // The key comes from the material's tags, which is how the 3D and 2D draws tell the
            // entries apart.
            entry->m_TagListKey = GetMaterialTagListKey(ro.m_Material);
            // Points into the context itself, so the entry sees vertex counts and starts as they
            // are at draw time, not at submission.
            entry->m_UserData = (uint64_t)(uintptr_t)&ro;
            entry->m_Dispatch = dispatch;
            ++entry;
        }
        RenderListSubmit(render_context, entries, entries + used_kinds);
    }

    void ClearDebugRenderer(HRenderContext render_context)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        if (!debug->m_RenderContext)
            return;
        for (uint32_t kind = 0; kind < DEBUG_KIND_COUNT; ++kind)
            debug->m_Kinds[kind].m_RenderObject.m_VertexCount = 0;
        // Numbering starts over, so the next flush is number 1 again. The render list must be
        // emptied before that flush, or old entries numbered 1 would match and draw their object a
        // second time.
        debug->m_FlushCounter = 0;
    }

    Result DrawDebug3D(HRenderContext render_context)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        if (!debug->m_RenderContext)
            return RESULT_INVALID_CONTEXT;
        // Selects the entries FlushDebug submitted for the 3D material; primitives added since the
        // last flush are not included.
        return DrawRenderList(render_context, &debug->m_3dPredicate, 0);
    }

    Result DrawDebug2D(HRenderContext render_context)
    {
        DebugRenderer* debug = &render_context->m_DebugRenderer;
        // Unlike the drawing functions, which silently skip their work, the draw calls report a
        // renderer that was not set up.
        if (!debug->m_RenderContext)
            return RESULT_INVALID_CONTEXT;
        return DrawRenderList(render_context, &debug->m_2dPredicate, 0);
    }
}
