#ifndef RENDER_DEBUG_RENDERER_H
#define RENDER_DEBUG_RENDERER_H

#include <render/render.h>

namespace qvRender
{
    // The primitive kinds, in the order their vertices share the vertex buffer.
    enum DebugKind
    {
        DEBUG_KIND_FACES_3D = 0,
        DEBUG_KIND_LINES_3D = 1,
        DEBUG_KIND_FACES_2D = 2,
        DEBUG_KIND_LINES_2D = 3,
        DEBUG_KIND_COUNT    = 4,
    };

    // Position (w = 1 in 3D; z = 0 and w = 0 in 2D), then colour.
    struct DebugVertex
    {
        float m_Position[4];
        float m_Color[4];
    };

    // Embedded in the render context. Primitives accumulate in client arrays for the whole frame;
    // every DrawRenderList uploads them and submits one entry per non-empty kind, so each draw
    // whose predicate matches shows everything gathered so far once.
    struct DebugRenderer
    {
        struct Kind
        {
            // m_VertexCount is the vertices gathered this frame; m_VertexStart is set by each flush.
            RenderObject m_RenderObject;
            DebugVertex* m_Vertices;
        };

        Kind                           m_Kinds[DEBUG_KIND_COUNT];
        Predicate                      m_3dPredicate;
        Predicate                      m_2dPredicate;
        // Null when the context has no debug renderer: every function then returns at once.
        HRenderContext                 m_RenderContext;
        qvGraphics::HVertexBuffer      m_VertexBuffer;
        qvGraphics::HVertexDeclaration m_VertexDeclaration;
        qvGraphics::HVertexProgram     m_VertexProgram;
        qvGraphics::HFragmentProgram   m_FragmentProgram;
        HMaterial                      m_3dMaterial;
        HMaterial                      m_2dMaterial;
        // Vertices per kind.
        uint32_t                       m_MaxVertexCount;
        // Flushes this frame: the batch key of the newest entries, so older ones are ignored.
        uint32_t                       m_FlushCounter;
    };

    // Called by NewRenderContext only when all four program arguments are non-zero.
    void InitDebugRenderer(HRenderContext render_context, uint32_t max_vertex_count, const void* vertex_program_data,
                           uint32_t vertex_program_data_size, const void* fragment_program_data,
                           uint32_t fragment_program_data_size);
    void FinalizeDebugRenderer(HRenderContext render_context);
    // At the start of every DrawRenderList.
    void FlushDebug(HRenderContext render_context, uint32_t order);
    // At the end of every frame.
    void ClearDebugRenderer(HRenderContext render_context);
}

#endif
