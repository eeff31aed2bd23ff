// Font maps on the recording adapter: what a compiled font must hold to be accepted, reloads, and
// the glyph cache (cells, eviction, uploads, decoding of compressed images).

#include <string.h>

#include <functional>
#include <set>
#include <string>

#include <qvtest/log_capture.h>

#include "context/render_private.h"
#include "font/font_private.h"
#include "text_test_util.h"

using namespace qvRender;
using qvRenderTest::FontBuilder;
using qvRenderTest::TextTest;

namespace
{
    // Sub-image uploads into the font map's cache texture, oldest first.
    std::vector<const qvGraphicsTest::RecordedCall*> GlyphUploads(qvGraphicsTest::RecordingAdapter& recording)
    {
        // The pointers refer to calls held by the recording, so they are to be used before it is
        // cleared again.
        std::vector<const qvGraphicsTest::RecordedCall*> uploads;
        for (const qvGraphicsTest::RecordedCall* call : recording.Find("SetTexture"))
        {
            // Arguments: texture, format, min, mag, u wrap, v wrap, size, mip, width, height, sub, x, y.
            if (call->m_Args[10])
                uploads.push_back(call);
        }
        return uploads;
    }

    // Covers one to three bytes, so code points must stay below 0x10000. For example 0x140 takes
    // the two-byte branch: 0xc0 | 5 and 0x80 | 0 give the bytes c5 80.
    std::string Utf8(uint32_t code_point)
    {
        std::string out;
        if (code_point < 0x80)
            out += (char)code_point;
        else if (code_point < 0x800)
        {
            out += (char)(0xc0 | (code_point >> 6));
            out += (char)(0x80 | (code_point & 0x3f));
        }
        else
        {
            out += (char)(0xe0 | (code_point >> 12));
            out += (char)(0x80 | ((code_point >> 6) & 0x3f));
            out += (char)(0x80 | (code_point & 0x3f));
        }
        return out;
    }

    const char* const OUT_OF_CELLS =
        "Out of available cache cells! Consider increasing cache_width or cache_height for the font.";
}

TEST_F(TextTest, font_maps_refuse_data_that_cannot_be_drawn_safely)
{
    struct Case
    {
        const char*                          m_Name;
        // Spoils one thing in an otherwise valid font, so the refusal can be traced to that change
        // alone.
        std::function<void(FontBuilder&)>    m_Break;
        // A part of the expected log text; the numbers in it pin down which size was computed.
        const char*                          m_Error;
    };
    // The sizes in the messages follow from the glyphs added below. Glyph a is 4 wide and 6 + 1
    // high, so its image needs 28 bytes. Glyph b is 9 by 3 + 1, so 36 bytes; a width of 10 asks
    // for 40 and a width of 8 for 32. The wrapping offset sits just under 2 to the power 64, where
    // offset plus size overflows to a small number, so a bounds check that simply adds the two
    // would accept it.
    const Case cases[] = {
        {"two channels", [](FontBuilder& b) { b.m_Channels = 2; }, "Invalid channel count for glyph data!"},
        {"no cell width", [](FontBuilder& b) { b.m_CellWidth = 0; }, "do not fit its cache"},
        {"no cell height", [](FontBuilder& b) { b.m_CellHeight = 0; }, "do not fit its cache"},
        {"cache narrower than a cell", [](FontBuilder& b) { b.m_CacheWidth = 16; }, "do not fit its cache"},
        {"cache beyond 16 bits", [](FontBuilder& b) { b.m_CacheHeight = 65536 + 256; }, "do not fit its cache"},
        {"record past the data", [](FontBuilder& b) { b.m_Glyphs[1].m_GlyphDataOffset = b.m_Data.size(); },
         "lies outside the font map's glyph data"},
        {"record size past the data",
         [](FontBuilder& b) { b.m_Glyphs[1].m_GlyphDataSize = b.m_Data.size() - b.m_Glyphs[1].m_GlyphDataOffset + 1; },
         "lies outside the font map's glyph data"},
        {"offset that wraps", [](FontBuilder& b) { b.m_Glyphs[1].m_GlyphDataOffset = ~0ull - 2; },
         "lies outside the font map's glyph data"},
        {"empty record", [](FontBuilder& b) { b.m_Glyphs[1].m_GlyphDataSize = 0; },
         "lies outside the font map's glyph data"},
        {"raw record one texel short", [](FontBuilder& b) { b.m_Glyphs[0].m_GlyphDataSize -= 1; }, "holds 27 bytes"},
        {"image taller than its record", [](FontBuilder& b) { b.m_Glyphs[0].m_Descent += 1; }, "holds 28 bytes"},
        {"compressed record short of the image", [](FontBuilder& b) { b.m_Glyphs[1].m_Width += 1; },
         "holds 36 bytes, not the 40"},
        {"compressed record past the image", [](FontBuilder& b) { b.m_Glyphs[1].m_Width -= 1; },
         "does not inflate to the 32 bytes of its image"},
        {"damaged zlib stream",
         [](FontBuilder& b) { b.m_Data[b.m_Glyphs[1].m_GlyphDataOffset + 3] ^= 0x5a; },
         "does not inflate to the 36 bytes of its image"},
        {"glyph wider than its cell", [](FontBuilder& b) { b.m_CellWidth = 8; b.m_CacheWidth = 64; },
         "does not fit a cache cell"},
        {"glyph above the cell ascent", [](FontBuilder& b) { b.m_CellMaxAscent = 5; }, "does not fit a cache cell"},
        {"glyph below the cell's bottom", [](FontBuilder& b) { b.m_CellHeight = 20; }, "does not fit a cache cell"},
        {"padding past the cell", [](FontBuilder& b) { b.m_Padding = 12; }, "does not fit a cache cell"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A new builder per case keeps one case's damage out of the next.
        FontBuilder builder;
        builder.Add('a', 4, 6, 1, 5.0f);
        builder.Add('b', 9, 3, 1, 10.0f, 0.0f, true);
        builder.Add(' ', 0, 0, 0, 4.0f);
        // The damage is done after the glyphs were added, because several cases edit finished
        // records or the bytes behind them.
        c.m_Break(builder);
        qvTest::LogCapture log;
        FontMapParams params;
        builder.Fill(&params);
        EXPECT_EQ(nullptr, NewFontMap(m_GraphicsContext, params));
        EXPECT_TRUE(log.Contains(c.m_Error)) << log.All();
    }

    // Zero-width glyphs are never uploaded, whatever their records say, and a font without glyphs
    // is usable too.
    FontBuilder spaces;
    // Offset 1000 lies far past the data of this font, yet the font must load because the record
    // of a glyph without width is not read.
    spaces.Add(' ', 0, 0, 0, 4.0f).m_GlyphDataOffset = 1000;
    HFontMap font_map = NewFont(spaces);
    ASSERT_NE(nullptr, font_map);
    HFontMap empty = NewFont(FontBuilder());
    ASSERT_NE(nullptr, empty);
    qvTest::LogCapture log;
    EXPECT_EQ(nullptr, GetGlyph(empty, 'a'));
    // The code is printed in hexadecimal: 61 is 'a'.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Character code 61 not supported by font, nor is fallback '~'"));
    EXPECT_TRUE(DrawFrame(empty, "abc").empty());
}

TEST_F(TextTest, a_refused_reload_leaves_the_font_map_drawing_as_before)
{
    FontBuilder builder;
    builder.AddRange('a', 8);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    // Each visible glyph is two triangles, so six vertices.
    EXPECT_EQ(8u * 6, DrawFrame(font_map, "abcdefgh").size());

    // The refused font differs in its glyphs as well as its channel count. Had the reload replaced
    // anything before failing, 'a' would be gone and the lookup and drawing below would fail.
    FontBuilder bad = builder;
    bad.m_Channels = 2;
    bad.m_Glyphs.clear();
    bad.AddRange('x', 2);
    FontMapParams params;
    bad.Fill(&params);
    qvTest::LogCapture log;
    EXPECT_FALSE(SetFontMap(font_map, params));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Invalid channel count for glyph data!"));
    EXPECT_NE(nullptr, FindGlyph(font_map, 'a'));
    EXPECT_EQ(3u * 6, DrawFrame(font_map, "abc").size());

    // A reload to fewer cells, with the cursor past them, starts the ring within the new cells.
    font_map->m_CacheCursor = 40;
    FontBuilder small = builder;
    small.m_CacheWidth = 64;
    small.m_CacheHeight = 64;
    small.Fill(&params);
    EXPECT_TRUE(SetFontMap(font_map, params));
    EXPECT_LT(font_map->m_CacheCursor, 4u);
    EXPECT_EQ(3u * 6, DrawFrame(font_map, "abc").size());
}

TEST_F(TextTest, a_frame_caches_as_many_glyphs_as_cells_and_the_next_frame_takes_the_rest)
{
    FontBuilder builder;
    // The characters are 0x100 to 0x140, one more than the 64 cells.
    builder.AddRange(0x100, 65);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    EXPECT_EQ(64u, font_map->m_CacheColumns * font_map->m_CacheRows);

    std::string text;
    for (uint32_t i = 0; i < 65; ++i)
        text += Utf8(0x100 + i);
    qvTest::LogCapture log;
    // The glyph without a cell is left out and the other 64 are still drawn. A cell used in the
    // current frame is not taken over, since quads already made for that frame refer to its
    // contents.
    EXPECT_EQ(64u * 6, DrawFrame(font_map, text.c_str()).size());
    // One glyph went without a cell, and it is reported once.
    EXPECT_EQ(1u, log.Count(OUT_OF_CELLS));
    EXPECT_FALSE(FindGlyph(font_map, 0x140)->m_InCache);

    log.Clear();
    // In a new frame the cells of the previous one may be reused, so the glyph that was left out
    // now gets a place.
    std::vector<TextVertex> vertices = DrawFrame(font_map, Utf8(0x140).c_str());
    EXPECT_EQ(6u, vertices.size());
    EXPECT_EQ(0u, log.Count(OUT_OF_CELLS));
    EXPECT_TRUE(FindGlyph(font_map, 0x140)->m_InCache);
    EXPECT_FALSE(FindGlyph(font_map, 0x100)->m_InCache) << "the oldest cell is the one reused";
}

TEST_F(TextTest, a_glyph_drawn_every_frame_keeps_its_cell)
{
    FontBuilder builder;
    // This size leaves 4 cells, exactly as many as the glyphs in each frame's text. Every frame
    // therefore needs the whole cache, and the three new letters must push out the three old ones
    // without touching the cell of 'A'.
    builder.m_CacheWidth = 64;
    builder.m_CacheHeight = 64;
    builder.AddRange('A', 1);
    builder.AddRange('a', 26);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    // The glyph record is updated in place, so this one pointer shows its cache state after every
    // frame.
    const Glyph* kept = FindGlyph(font_map, 'A');

    uint32_t first_x = 0, first_y = 0;
    for (uint32_t frame = 0; frame < 20; ++frame)
    {
        std::string text = "A";
        // Each frame takes the next three letters, wrapping after z: frame 0 draws abc, frame 1
        // def and frame 8 yza. Consecutive frames thus share no letter except 'A'.
        for (uint32_t k = 0; k < 3; ++k)
            text += (char)('a' + (frame * 3 + k) % 26);
        qvTest::LogCapture log;
        ASSERT_EQ(4u * 6, DrawFrame(font_map, text.c_str()).size()) << "frame " << frame;
        ASSERT_TRUE(kept->m_InCache);
        if (frame == 0)
        {
            // The cell from the first frame is the reference. Staying in the cache is not enough,
            // as a glyph evicted and cached again could pass that test from another cell.
            first_x = kept->m_X;
            first_y = kept->m_Y;
        }
        EXPECT_EQ(first_x, kept->m_X);
        EXPECT_EQ(first_y, kept->m_Y);
        // Every other glyph in the cache lies in a cell of its own.
        std::set<std::pair<uint32_t, uint32_t>> cells;
        for (uint32_t c = 'A'; c <= 'z'; ++c)
        {
            const Glyph* glyph = FindGlyph(font_map, c);
            // The range also runs over codes between 'Z' and 'a' that the font lacks, so a glyph
            // counts only if it exists and its own character is the one asked for.
            if (glyph && glyph->m_Character == c && glyph->m_InCache)
            {
                // The insert fails when another cached glyph already claimed the same position.
                EXPECT_TRUE(cells.insert({glyph->m_X, glyph->m_Y}).second) << (char)c;
            }
        }
    }
}

TEST_F(TextTest, compressed_glyphs_are_uploaded_as_their_decoded_texels)
{
    // The record was made by Python's zlib from the bytes 10, 5, 251.
    HFontMap font_map = LoadFont("inflate_font.bin");
    ASSERT_NE(nullptr, font_map);
    Recording().Clear();
    DrawFrame(font_map, "x");
    std::vector<const qvGraphicsTest::RecordedCall*> uploads = GlyphUploads(Recording());
    ASSERT_EQ(1u, uploads.size());
    // The stored bytes are differences, added up modulo 256: 10, then 10 + 5 = 15, then 15 + 251 =
    // 266, which wraps to 10.
    EXPECT_EQ((std::vector<uint8_t>{10, 15, 10}), uploads[0]->m_Data);
    EXPECT_EQ(3u, uploads[0]->m_Args[8]);
    EXPECT_EQ(1u, uploads[0]->m_Args[9]);

    // Images built here, with padding and three channels, raw and compressed alike.
    FontBuilder builder;
    builder.m_Padding = 2;
    builder.m_Channels = 3;
    builder.m_CellMaxAscent = 10;
    // The glyph is copied, so it stays usable after the next Add changes the builder.
    const Glyph raw = builder.Add('r', 3, 4, 2, 5.0f);
    const Glyph packed = builder.Add('p', 5, 6, 1, 7.0f, 0.0f, true);
    HFontMap rgb = NewFont(builder);
    ASSERT_NE(nullptr, rgb);
    Recording().Clear();
    DrawFrame(rgb, "rp");
    uploads = GlyphUploads(Recording());
    // Uploads come in the order of the text, so the first is the raw glyph and the second the
    // compressed one.
    ASSERT_EQ(2u, uploads.size());
    EXPECT_EQ(builder.Texels(raw), uploads[0]->m_Data);
    EXPECT_EQ(builder.Texels(packed), uploads[1]->m_Data);
    EXPECT_EQ((uint64_t)qvGraphics::TEXTURE_FORMAT_RGB, uploads[1]->m_Args[1]);
    // Each image sits below its cell's top by the cell ascent less the glyph's own.
    EXPECT_EQ(FindGlyph(rgb, 'p')->m_Y + 10 - 6, uploads[1]->m_Args[12]);
    // Padding is added on both sides: 5 + 2 * 2 = 9 texels wide and 6 + 1 + 2 * 2 = 11 high.
    EXPECT_EQ(9u, uploads[1]->m_Args[8]);
    EXPECT_EQ(11u, uploads[1]->m_Args[9]);
}

TEST_F(TextTest, a_glyph_that_fails_to_inflate_gives_its_cell_back)
{
    FontBuilder builder;
    builder.Add('x', 4, 6, 1, 5.0f, 0.0f, true);
    builder.Add('y', 4, 6, 1, 5.0f);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    // Damaged after loading (the loader would have refused it).
    font_map->m_GlyphData[builder.m_Glyphs[0].m_GlyphDataOffset + 3] ^= 0x5a;

    qvTest::LogCapture log;
    // Only 'y' yields vertices: the failed glyph is skipped and the rest of the text is still
    // drawn.
    EXPECT_EQ(6u, DrawFrame(font_map, "xy").size());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to decompress glyph (x)"));
    EXPECT_FALSE(FindGlyph(font_map, 'x')->m_InCache);
    const uint32_t cells = font_map->m_CacheColumns * font_map->m_CacheRows;
    // The flag alone is not enough. A cell that still pointed to the failed glyph would stay
    // occupied by something without an image, so each cell is searched for it.
    for (uint32_t i = 0; i < cells; ++i)
        EXPECT_NE(FindGlyph(font_map, 'x'), font_map->m_CacheCells[i]) << "cell " << i;
}

TEST(FontMapFilters, glyph_uploads_use_the_cache_filters)
{
    // The context's default filters and the font's image format go in; the last two fields are the
    // filters expected on the upload.
    struct Case
    {
        uint32_t m_DefaultMin;
        uint32_t m_DefaultMag;
        uint32_t m_ImageFormat;
        uint32_t m_Min;
        uint32_t m_Mag;
    };
    // The cache filters are the context's defaults with the mipmap part removed from the minifying
    // one, so LINEAR_MIPMAP_NEAREST becomes LINEAR. A distance field font gets linear filtering
    // both ways even where the defaults ask for nearest, since its texels are distances that have
    // to be interpolated.
    const Case cases[] = {
        {qvGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, qvGraphics::TEXTURE_FILTER_NEAREST, TYPE_BITMAP,
         qvGraphics::TEXTURE_FILTER_LINEAR, qvGraphics::TEXTURE_FILTER_NEAREST},
        {qvGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST, qvGraphics::TEXTURE_FILTER_LINEAR, TYPE_BITMAP,
         qvGraphics::TEXTURE_FILTER_NEAREST, qvGraphics::TEXTURE_FILTER_LINEAR},
        {qvGraphics::TEXTURE_FILTER_NEAREST, qvGraphics::TEXTURE_FILTER_NEAREST, TYPE_DISTANCE_FIELD,
         qvGraphics::TEXTURE_FILTER_LINEAR, qvGraphics::TEXTURE_FILTER_LINEAR},
    };
    // This test uses no fixture, so it installs the recording adapter itself, before the first
    // context is created, and restores the built-in ones at the end.
    qvGraphicsTest::InstallRecordingAdapter();
    for (const Case& c : cases)
    {
        qvGraphics::ContextParams context_params;
        context_params.m_DefaultTextureMinFilter = c.m_DefaultMin;
        context_params.m_DefaultTextureMagFilter = c.m_DefaultMag;
        qvGraphics::HContext graphics_context = qvGraphics::NewContext(&context_params);
        ASSERT_NE(nullptr, graphics_context);
        FontBuilder builder;
        builder.m_ImageFormat = c.m_ImageFormat;
        builder.AddRange('a', 1);
        FontMapParams params;
        builder.Fill(&params);
        HFontMap font_map = NewFontMap(graphics_context, params);
        ASSERT_NE(nullptr, font_map);
        // Creating the font map makes calls of its own, which are dropped so that only the glyph's
        // upload is left to find.
        qvGraphicsTest::Recording().Clear();
        // The glyph is put into the cache directly, so no text has to be laid out or drawn to
        // cause the upload.
        AddGlyphToCache(font_map, 1, FindGlyph(font_map, 'a'), 0);
        std::vector<const qvGraphicsTest::RecordedCall*> uploads = GlyphUploads(qvGraphicsTest::Recording());
        ASSERT_EQ(1u, uploads.size());
        EXPECT_EQ(c.m_Min, uploads[0]->m_Args[2]);
        EXPECT_EQ(c.m_Mag, uploads[0]->m_Args[3]);
        // The font map goes first, because its cache texture was created from this context.
        DeleteFontMap(font_map);
        qvGraphics::DeleteContext(graphics_context);
    }
    qvGraphicsTest::RestoreBuiltinAdapters();
}
