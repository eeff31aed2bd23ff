#ifndef RENDER_TEXT_PRIVATE_H
#define RENDER_TEXT_PRIVATE_H

#include <qvsdk/qvlib/array.h>

#include <render/font_renderer.h>

namespace qvRender
{
    // Render objects (and their constant buffers) the texts of one frame can use.
    static const uint32_t MAX_TEXT_RENDER_OBJECTS = 128;
    // Lines a layout stores; further lines are scanned, not stored.
    static const uint32_t MAX_TEXT_LINES = 128;
    static const uint32_t TEXT_VERTICES_PER_CHARACTER = 6;

    // One vertex of the text vertex buffer; the last 12 bytes are padding.
    struct TextVertex
    {
        float   m_Position[4];
        float   m_UV[2];
        float   m_FaceColor[4];
        float   m_OutlineColor[4];
        float   m_ShadowColor[4];
        float   m_SdfParams[4];
        float   m_LayerMask[3];
        uint8_t m_Unused[12];
    };

    // One queued text.
    struct TextEntry
    {
        StencilTestParams m_StencilTestParams;
        qvVMath::Matrix4  m_Transform;
        HConstant         m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        HFontMap          m_FontMap;
        HMaterial         m_Material;
        uint32_t          m_SourceBlendFactor;
        uint32_t          m_DestinationBlendFactor;
        uint64_t          m_BatchKey;
        // Packed colours: red in the low byte, then green, blue, alpha.
        uint32_t          m_FaceColor;
        // Offset of the text in the context's text buffer.
        uint32_t          m_StringOffset;
        uint32_t          m_OutlineColor;
        uint32_t          m_ShadowColor;
        uint16_t          m_BatchTag;
        uint8_t           m_NumRenderConstants;
        bool              m_LineBreak;
        float             m_Width;
        float             m_Height;
        float             m_Leading;
        float             m_Tracking;
        uint32_t          m_Align                : 2;
        uint32_t          m_VAlign               : 2;
        uint32_t          m_StencilTestParamsSet : 1;
    };

    // One laid-out line: its width, and its characters as a byte offset from the text's start
    // and a count of code points.
    struct TextLine
    {
        float    m_Width;
        uint32_t m_Index;
        uint32_t m_Count;
    };

    // Embedded in the render context.
    struct TextContext
    {
        RenderObject*                  m_RenderObjects;
        HNamedConstantBuffer           m_ConstantBuffers[MAX_TEXT_RENDER_OBJECTS];
        qvGraphics::HVertexBuffer      m_VertexBuffer;
        // The vertices in memory, uploaded whole once per draw that added vertices.
        TextVertex*                    m_ClientBuffer;
        qvGraphics::HVertexDeclaration m_VertexDecl;
        // Render objects and vertices used, and vertices uploaded, this frame.
        uint32_t                       m_RenderObjectIndex;
        uint32_t                       m_VertexIndex;
        uint32_t                       m_MaxVertexCount;
        uint32_t                       m_VerticesFlushed;
        // Every queued text followed by a NUL.
        qvArray<char>                  m_TextBuffer;
        qvArray<TextEntry>             m_TextEntries;
        // Entries already handed to the render list; emptied with the entries every frame.
        uint32_t                       m_TextEntriesFlushed;
        // The render-list dispatch the flushes of the current list share (see FlushTexts).
        uint8_t                        m_Dispatch;
        // Advanced every frame; glyphs stamped with it stay in their font's cache.
        uint32_t                       m_Frame;
        // The frame the per-frame counters belong to.
        uint32_t                       m_PreviousFrame;
    };

    // Called by NewRenderContext and DeleteRenderContext.
    void InitializeTextContext(HRenderContext render_context, uint32_t max_characters);
    void FinalizeTextContext(HRenderContext render_context);
    // Called by ClearRenderObjects: forgets the frame's texts and ages the glyph caches.
    void ClearTexts(HRenderContext render_context);

    // Lays the text out into at most max_lines lines (a width limit of 3.4028235e38 breaks only at
    // newlines); measure_trailing_space keeps the spaces at the end of a line in its width, as
    // when line breaking is off. Returns the lines stored; *out_width is the widest.
    uint32_t LayoutText(HFontMap font_map, const char* text, float width, float tracking, bool measure_trailing_space,
                        TextLine* lines, uint32_t max_lines, float* out_width);
}

#endif
