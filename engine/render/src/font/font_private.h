#ifndef RENDER_FONT_PRIVATE_H
#define RENDER_FONT_PRIVATE_H

#include <qvsdk/qvlib/hashtable.h>

#include <render/font_renderer.h>

namespace qvRender
{
    struct FontMap
    {
        qvGraphics::HContext           m_GraphicsContext;
        qvGraphics::HTexture           m_Texture;
        HMaterial                      m_Material;
        // By code point. Cache cells point into its entries, so it is sized once per load.
        qvHashTable<uint32_t, Glyph>   m_Glyphs;
        float                          m_ShadowX;
        float                          m_ShadowY;
        float                          m_MaxAscent;
        float                          m_MaxDescent;
        float                          m_SdfSpread;
        float                          m_SdfOffset;
        float                          m_SdfOutline;
        float                          m_SdfShadow;
        float                          m_Alpha;
        float                          m_OutlineAlpha;
        float                          m_ShadowAlpha;
        uint32_t                       m_CacheWidth;
        uint32_t                       m_CacheHeight;
        uint8_t*                       m_GlyphData;
        uint32_t                       m_GlyphDataSize;
        // One glyph per cell (columns × rows), null for a free cell.
        Glyph**                        m_CacheCells;
        // The next cell the cache looks at; always below the cell count.
        uint32_t                       m_CacheCursor;
        qvGraphics::TextureFormat      m_CacheFormat;
        uint32_t                       m_CacheMinFilter;
        uint32_t                       m_CacheMagFilter;
        uint32_t                       m_CacheColumns;
        uint32_t                       m_CacheRows;
        // Inflated glyph images, cell width × cell height × 4 bytes.
        uint8_t*                       m_CellTempData;
        uint32_t                       m_CacheCellWidth;
        uint32_t                       m_CacheCellHeight;
        uint32_t                       m_CacheCellMaxAscent;
        uint32_t                       m_GlyphChannels;
        uint32_t                       m_ImageFormat;
        uint8_t                        m_GlyphPadding;
        uint8_t                        m_LayerMask;
    };

    // The glyph of the code point, else of '~'; null without a word.
    Glyph* FindGlyph(HFontMap font_map, uint32_t code_point);
    // Places the glyph's image in a cell not used in this frame and uploads it; on success the
    // glyph is m_InCache. vertical_offset places the image below the cell's top.
    void AddGlyphToCache(HFontMap font_map, uint32_t frame, Glyph* glyph, int16_t vertical_offset);
}

#endif
