/*
 * Builds fonts in memory and draws frames of text with them, handing back the vertices that
 * reached the graphics adapter. A builder gathers glyph records and one block of image data, and
 * Fill copies both into the parameters that a font map is made from. Fonts pass through Keep,
 * which gives them the fixture's material and lists them for TearDown. DrawFrame then takes texts
 * through a whole render list, from begin to clear, and reads the result from the recorded
 * uploads. SetUp must have run first, as it makes the context and the material that the rest
 * share.
 */
#include "text_test_util.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "context/render_private.h"

using namespace qvRender;

namespace qvRenderTest
{
    // compressBound gives the worst case for the buffer; compress then writes the real length into
    // size, and the resize cuts off the unused tail.
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& bytes)
    {
        uLongf size = compressBound((uLong)bytes.size());
        std::vector<uint8_t> out(size);
        EXPECT_EQ(Z_OK, compress(out.data(), &size, bytes.data(), (uLong)bytes.size()));
        out.resize(size);
        return out;
    }

    // The image includes the padding on all four sides. Values step by 7 from the character code
    // and wrap at 256, with equal channels, so glyphs can be told apart: for 'a' (97), texel 30 is
    // 210 + 97 = 307, stored as 51.
    std::vector<uint8_t> FontBuilder::Texels(const Glyph& glyph) const
    {
        const uint32_t width = glyph.m_Width + 2 * m_Padding;
        const uint32_t height = glyph.m_Ascent + glyph.m_Descent + 2 * m_Padding;
        std::vector<uint8_t> texels(width * height * m_Channels);
        for (uint32_t i = 0; i < width * height; ++i)
            for (uint32_t c = 0; c < m_Channels; ++c)
                texels[i * m_Channels + c] = (uint8_t)(i * 7 + glyph.m_Character);
        return texels;
    }

    // Padding and channels are read here, so they must be set on the builder before the first
    // glyph. The returned reference points into a vector and may dangle after the next Add.
    Glyph& FontBuilder::Add(uint32_t character, uint32_t width, uint32_t ascent, uint32_t descent, float advance,
                            float left_bearing, bool compressed)
    {
        Glyph glyph;
        memset(&glyph, 0, sizeof(glyph));
        glyph.m_Character = character;
        glyph.m_Width = width;
        glyph.m_Ascent = ascent;
        glyph.m_Descent = descent;
        glyph.m_Advance = advance;
        glyph.m_LeftBearing = left_bearing;
        glyph.m_GlyphDataOffset = m_Data.size();

        std::vector<uint8_t> texels = Texels(glyph);
        // A flag byte comes before the image and tells whether what follows is compressed.
        m_Data.push_back(compressed ? 1 : 0);
        if (compressed)
        {
            // Compressed images store each byte's difference from the one before, modulo 256, so a
            // running sum restores them. With one channel, 97, 104, 111 becomes 97, 7, 7; the
            // first byte is kept as it is.
            std::vector<uint8_t> deltas(texels.size());
            for (size_t i = 0; i < texels.size(); ++i)
                deltas[i] = (uint8_t)(texels[i] - (i ? texels[i - 1] : 0));
            texels = Compress(deltas);
        }
        m_Data.insert(m_Data.end(), texels.begin(), texels.end());
        // The size counts the flag byte too: a raw 4 by 7 glyph without padding, in one channel,
        // takes 29 bytes.
        glyph.m_GlyphDataSize = m_Data.size() - glyph.m_GlyphDataOffset;
        m_Glyphs.push_back(glyph);
        return m_Glyphs.back();
    }

    // The advance is one more than the width, so the default glyphs of width 4 move the pen by 5.
    void FontBuilder::AddRange(uint32_t first, uint32_t count, uint32_t width, uint32_t ascent, uint32_t descent)
    {
        for (uint32_t i = 0; i < count; ++i)
            Add(first + i, width, ascent, descent, (float)(width + 1));
    }

    void FontBuilder::Fill(FontMapParams* params) const
    {
        params->m_Glyphs.SetCapacity((uint32_t)m_Glyphs.size());
        params->m_Glyphs.SetSize(0);
        for (const Glyph& glyph : m_Glyphs)
            params->m_Glyphs.Push(glyph);
        params->m_ShadowX = m_ShadowX;
        params->m_ShadowY = m_ShadowY;
        params->m_MaxAscent = m_MaxAscent;
        params->m_MaxDescent = m_MaxDescent;
        params->m_Alpha = 1.0f;
        params->m_OutlineAlpha = 1.0f;
        params->m_ShadowAlpha = 1.0f;
        params->m_CacheWidth = m_CacheWidth;
        params->m_CacheHeight = m_CacheHeight;
        params->m_GlyphChannels = m_Channels;
        params->m_GlyphDataSize = (uint32_t)m_Data.size();
        // At least one byte is asked for, because malloc(0) may return null. The block is not
        // freed here: it goes out with the parameters.
        params->m_GlyphData = malloc(m_Data.size() ? m_Data.size() : 1);
        if (!m_Data.empty())
            memcpy(params->m_GlyphData, m_Data.data(), m_Data.size());
        params->m_CacheCellWidth = m_CellWidth;
        params->m_CacheCellHeight = m_CellHeight;
        params->m_CacheCellMaxAscent = m_CellMaxAscent;
        params->m_GlyphPadding = m_Padding;
        params->m_LayerMask = m_LayerMask;
        params->m_ImageFormat = m_ImageFormat;
    }

    // Limits low enough for a test to pass them: 2048 characters at six vertices each is 12288
    // vertices.
    RenderContextParams TextTest::TextParams()
    {
        RenderContextParams params = DefaultParams();
        params.m_MaxCharacters = 2048;
        params.m_MaxRenderObjects = 256;
        return params;
    }

    // The material is made after Remake because it belongs to the context that the tests will use.
    // The recording is cleared last, so a test starts without the calls of the setup.
    void TextTest::SetUp()
    {
        RenderTest::SetUp();
        Remake(TextParams());
        m_Material = NewMaterial(m_Context, 0, 0);
        Recording().Clear();
    }

    // Fonts refer to the material and the material to the context, so they are deleted in that
    // order, before the base class tears down the rest.
    void TextTest::TearDown()
    {
        for (HFontMap font_map : m_Fonts)
            DeleteFontMap(font_map);
        m_Fonts.clear();
        if (m_Material)
            DeleteMaterial(m_Context, m_Material);
        RenderTest::TearDown();
    }

    // A null font passes straight through, so a failed load reaches the test's own check.
    HFontMap TextTest::Keep(HFontMap font_map)
    {
        if (font_map)
        {
            SetFontMapMaterial(font_map, m_Material);
            m_Fonts.push_back(font_map);
        }
        return font_map;
    }

    HFontMap TextTest::NewFont(const FontBuilder& builder)
    {
        FontMapParams params;
        builder.Fill(&params);
        return Keep(NewFontMap(m_GraphicsContext, params));
    }

    HFontMap TextTest::LoadFont(const std::string& fixture)
    {
        return Keep(LoadFontMap(m_GraphicsContext, fixture));
    }

    TextContext& TextTest::Text()
    {
        return m_Context->m_TextContext;
    }

    std::vector<TextVertex> TextTest::DrawFrame(HFontMap font_map, const std::vector<DrawTextParams>& texts)
    {
        RenderListBegin(m_Context);
        for (const DrawTextParams& params : texts)
            qvRender::DrawText(m_Context, font_map, 0, 0, params);
        RenderListEnd(m_Context);
        // Cleared after the list has ended, so what is counted and read below comes from drawing
        // alone.
        Recording().Clear();
        DrawRenderList(m_Context, 0, 0);
        m_DrawCalls = Recording().Count("Draw");
        std::vector<TextVertex> vertices;
        for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetVertexBufferData"))
        {
            // An upload without data would otherwise shrink the result to nothing. Of those with
            // data the last one wins, since each holds the range written so far; with none, the
            // result is empty.
            if (call->m_Data.empty())
                continue;
            vertices.resize(call->m_Data.size() / sizeof(TextVertex));
            memcpy((void*)vertices.data(), call->m_Data.data(), vertices.size() * sizeof(TextVertex));
        }
        // Leaves no entries behind, so a test can draw several frames in a row.
        ClearRenderObjects(m_Context);
        return vertices;
    }

    std::vector<TextVertex> TextTest::DrawFrame(HFontMap font_map, const char* text)
    {
        DrawTextParams params;
        params.m_Text = text;
        return DrawFrame(font_map, std::vector<DrawTextParams>{params});
    }
}
