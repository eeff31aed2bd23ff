#ifndef RENDER_FONT_RENDERER_H
#define RENDER_FONT_RENDERER_H

// Fonts and text: font maps with their glyph caches, texts queued for drawing through the render
// list, and text metrics. Main thread only.
//
// A font map holds a compiled font's glyph metrics and compressed glyph images; glyphs are
// uploaded into the map's cache texture the first time they are drawn, and a glyph drawn in the
// current frame is never evicted. Texts are queued with DrawText, turned into render list entries
// by FlushTexts (RenderListEnd flushes what is left), and laid out and written into the text
// vertex buffer when a draw dispatches them.

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/vmath.h>

#include <render/render.h>

namespace qvRender
{
    // Font maps ------------------------------------------------------------------------------------

    // How glyph images are stored (the font_map message's image_format).
    enum FontTextureFormat
    {
        TYPE_BITMAP         = 0,
        TYPE_DISTANCE_FIELD = 1,
    };

    // Layers a font map draws: the face always, an outline and a shadow when its mask has them.
    enum FontLayer
    {
        FONT_LAYER_FACE    = 1,
        FONT_LAYER_OUTLINE = 2,
        FONT_LAYER_SHADOW  = 4,
    };

    // One glyph; 64 bytes.
    struct Glyph
    {
        // Unicode code point.
        uint32_t m_Character;
        // Image width in texels without padding (low 16 bits used).
        uint32_t m_Width;
        // Pen advance after the glyph.
        float    m_Advance;
        // Offset of the image's left edge from the pen.
        float    m_LeftBearing;
        // Texels above and below the baseline (low 16 bits used).
        uint32_t m_Ascent;
        uint32_t m_Descent;
        // Top-left texel of the glyph's cache cell; valid while m_InCache.
        uint32_t m_X;
        uint32_t m_Y;
        uint8_t  m_InCache;
        // The glyph's image record in the font map's glyph data: one flag byte, then the raw
        // texels (flag 0) or a zlib stream of the delta-encoded texels.
        uint64_t m_GlyphDataOffset;
        uint64_t m_GlyphDataSize;
        // Text-context frame in which the glyph was last drawn or cached.
        uint32_t m_Frame;
    };

    // The input of NewFontMap and SetFontMap. The constructor zeroes everything but m_SdfSpread 1,
    // m_GlyphChannels 1 and m_LayerMask 1 (the face).
    struct FontMapParams
    {
        FontMapParams();

        // m_InCache false for each; a later glyph with the code point of an earlier one replaces it.
        qvArray<Glyph> m_Glyphs;
        float          m_ShadowX;
        float          m_ShadowY;
        float          m_MaxAscent;
        float          m_MaxDescent;
        float          m_SdfSpread;
        float          m_SdfOffset;
        float          m_SdfOutline;
        float          m_SdfShadow;
        float          m_Alpha;
        float          m_OutlineAlpha;
        float          m_ShadowAlpha;
        // The cache texture.
        uint32_t       m_CacheWidth;
        uint32_t       m_CacheHeight;
        // Bytes per texel of the glyph images: 1, 3 or 4.
        uint32_t       m_GlyphChannels;
        // A malloc'ed copy of the glyph data. The font map owns it from the call on, also when the
        // call fails (it is then freed).
        void*          m_GlyphData;
        uint32_t       m_CacheCellWidth;
        uint32_t       m_CacheCellHeight;
        // The ascent every cell is laid out for: each glyph sits m_CacheCellMaxAscent - ascent
        // texels below its cell's top, so that all baselines line up.
        uint32_t       m_CacheCellMaxAscent;
        // Empty texels around each glyph image.
        uint8_t        m_GlyphPadding;
        // FontLayer bits.
        uint8_t        m_LayerMask;
        // A FontTextureFormat.
        uint32_t       m_ImageFormat;
        // Bytes of m_GlyphData, which every glyph record must lie within.
        uint32_t       m_GlyphDataSize;
    };

    // Null, with an ERROR naming the problem, when the parameters do not describe a usable font:
    // a channel count other than 1, 3 or 4, cell or cache sizes that hold no cell, a glyph image
    // that does not fit its cell (padding and the cell ascent included), or an image record that
    // lies outside the glyph data or does not hold (or inflate to) exactly the glyph's texels.
    HFontMap NewFontMap(qvGraphics::HContext graphics_context, const FontMapParams& params);
    // Reloads in place, keeping the handle, material and texture; every glyph becomes uncached.
    // False, with the font map as it was, for parameters NewFontMap refuses.
    bool SetFontMap(HFontMap font_map, const FontMapParams& params);
    // Null does nothing.
    void DeleteFontMap(HFontMap font_map);
    void SetFontMapMaterial(HFontMap font_map, HMaterial material);
    HMaterial GetFontMapMaterial(HFontMap font_map);
    uint32_t GetFontMapResourceSize(HFontMap font_map);
    // The glyph of the code point, else of '~'; null with a WARNING when neither exists.
    const Glyph* GetGlyph(HFontMap font_map, uint32_t code_point);

    // Text -----------------------------------------------------------------------------------------

    static const uint32_t MAX_FONT_RENDER_CONSTANTS = 16;

    enum TextAlign
    {
        TEXT_ALIGN_LEFT   = 0,
        TEXT_ALIGN_CENTER = 1,
        TEXT_ALIGN_RIGHT  = 2,
    };

    enum TextVAlign
    {
        TEXT_VALIGN_TOP    = 0,
        TEXT_VALIGN_MIDDLE = 1,
        TEXT_VALIGN_BOTTOM = 2,
    };

    // One text to draw. The constructor gives the defaults noted per field.
    struct DrawTextParams
    {
        DrawTextParams();

        // Text space to world; text space has y up and the text box's bottom-left at the origin.
        // Identity.
        qvVMath::Matrix4  m_WorldTransform;
        // (0, 0, 0, 1) each.
        qvVMath::Vector4  m_FaceColor;
        qvVMath::Vector4  m_OutlineColor;
        qvVMath::Vector4  m_ShadowColor;
        // UTF-8, NUL-terminated; must be set. Copied by DrawText.
        const char*       m_Text;
        // Named constants for the material, m_NumRenderConstants of them.
        HConstant         m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        // BLEND_ONE and BLEND_ONE_MINUS_SRC_ALPHA.
        uint32_t          m_SourceBlendFactor;
        uint32_t          m_DestinationBlendFactor;
        // The caller's render order (a GUI scene's, a label's). Not used for sorting: the orders of
        // the list entries come from FlushTexts.
        uint32_t          m_RenderOrder;
        // Mixed into the computed batch key. 0.
        uint16_t          m_BatchTag;
        uint8_t           m_NumRenderConstants;
        // The line-break width and the reference of horizontal alignment. 3.4028235e38.
        float             m_Width;
        // The reference of vertical alignment. 0.
        float             m_Height;
        // Line spacing as a multiple of the line height (max ascent + max descent). 1.
        float             m_Leading;
        // Letter spacing as a multiple of the line height. 0.
        float             m_Tracking;
        bool              m_LineBreak;
        // A TextAlign and a TextVAlign. Left, top.
        uint32_t          m_Align;
        uint32_t          m_VAlign;
        // Applied when m_StencilTestParamsSet. StencilTestParams::Init defaults.
        StencilTestParams m_StencilTestParams;
        uint8_t           m_StencilTestParamsSet : 1;
    };

    struct TextMetrics
    {
        float m_Width;
        float m_Height;
        float m_MaxAscent;
        float m_MaxDescent;
    };

    // Queues one text for the next FlushTexts. material null: the font map's. batch_key 0: one
    // computed from the font map, the batch tag, the stencil state (when set) and the material
    // (when given), so texts that can share a draw do. Texts over the context's capacities are
    // dropped with a WARNING naming the limit.
    void DrawText(HRenderContext render_context, HFontMap font_map, HMaterial material, uint64_t batch_key,
                  const DrawTextParams& params);
    // Submits the texts queued since the last flush as render list entries with the given major
    // order and order. The last argument has no effect.
    void FlushTexts(HRenderContext render_context, uint32_t major_order, uint32_t render_order, bool final);
    // The size of the laid-out text, as drawing lays it out (width limit used with line_break).
    void GetTextMetrics(HFontMap font_map, const char* text, float width, bool line_break, float leading,
                        float tracking, TextMetrics* metrics);
}

#endif
