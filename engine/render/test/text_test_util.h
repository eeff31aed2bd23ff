#ifndef RENDER_TEXT_TEST_UTIL_H
#define RENDER_TEXT_TEST_UTIL_H

// What the font and text suites share: fonts built glyph by glyph (raw or zlib-compressed
// images, zlib's own encoder), and a render context that draws texts frame by frame on the
// recording adapter, answering the vertices it uploaded.

#include <stdint.h>

#include <string>
#include <vector>

#include <render/font_renderer.h>

#include "render_test_util.h"
#include "text/text_private.h"

namespace qvRenderTest
{
    // A font map's parameters, glyph by glyph. Each image is (width + 2 padding) by (ascent +
    // descent + 2 padding) texels, texel i holding (i × 7 + character) & 0xff in every channel.
    struct FontBuilder
    {
        uint32_t m_CacheWidth = 256;
        uint32_t m_CacheHeight = 256;
        uint32_t m_CellWidth = 32;
        uint32_t m_CellHeight = 32;
        uint32_t m_CellMaxAscent = 20;
        uint8_t  m_Padding = 0;
        uint32_t m_Channels = 1;
        uint8_t  m_LayerMask = qvRender::FONT_LAYER_FACE;
        uint32_t m_ImageFormat = qvRender::TYPE_BITMAP;
        float    m_MaxAscent = 8.0f;
        float    m_MaxDescent = 2.0f;
        float    m_ShadowX = 0.0f;
        float    m_ShadowY = 0.0f;

        std::vector<qvRender::Glyph> m_Glyphs;
        std::vector<uint8_t>         m_Data;

        // Appends the glyph and its image record; compressed records are zlib streams of the
        // delta-encoded texels.
        qvRender::Glyph& Add(uint32_t character, uint32_t width, uint32_t ascent, uint32_t descent, float advance,
                             float left_bearing = 0.0f, bool compressed = false);
        // count glyphs from first on, each width × (ascent + descent) with advance width + 1.
        void AddRange(uint32_t first, uint32_t count, uint32_t width = 4, uint32_t ascent = 6, uint32_t descent = 1);
        // The texels Add stores for the glyph.
        std::vector<uint8_t> Texels(const qvRender::Glyph& glyph) const;
        // A fresh heap copy of the data goes with each call.
        void Fill(qvRender::FontMapParams* params) const;
    };

    // zlib's encoding of the bytes, at its default level.
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& bytes);

    // A render context with room for 2048 characters and 256 render objects, and one material that every font map made
    // through the fixture is drawn with.
    class TextTest : public RenderTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // The parameters of the fixture's render context.
        qvRender::RenderContextParams TextParams();
        // The font map, deleted with the fixture; null is passed on.
        qvRender::HFontMap Keep(qvRender::HFontMap font_map);
        qvRender::HFontMap NewFont(const FontBuilder& builder);
        qvRender::HFontMap LoadFont(const std::string& fixture);

        // One frame: the texts queued, flushed by RenderListEnd, the whole list drawn, the frame
        // ended. Answers the vertices uploaded at the draw's end (none when nothing was).
        std::vector<qvRender::TextVertex> DrawFrame(qvRender::HFontMap font_map,
                                                   const std::vector<qvRender::DrawTextParams>& texts);
        std::vector<qvRender::TextVertex> DrawFrame(qvRender::HFontMap font_map, const char* text);
        // Draws recorded by the last DrawFrame (one per render object).
        uint32_t DrawCalls() const { return m_DrawCalls; }

        qvRender::TextContext& Text();

        qvRender::HMaterial             m_Material = 0;
        std::vector<qvRender::HFontMap> m_Fonts;
        uint32_t                        m_DrawCalls = 0;
    };
}

#endif
