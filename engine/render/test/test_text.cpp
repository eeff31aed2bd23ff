// Text layout and vertices on the recording adapter: metrics and every face vertex against the
// Python layout of the same glyph table, the vertex record and its layers, batching, and what
// happens at every capacity.

#include <stdio.h>
#include <string.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include "context/render_private.h"
#include "font/font_private.h"
#include "text_test_util.h"

using namespace qvRender;
using qvRenderTest::FontBuilder;
using qvRenderTest::TextTest;

namespace
{
    // memcpy rather than a pointer cast, because reading an integer object through a float pointer
    // breaks the aliasing rules. The reference file stores floats as hex bits, so no decimal
    // rounding gets between the Python numbers and these.
    float FromBits(uint32_t bits)
    {
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ here though == calls
    // them equal, and a NaN matches the same NaN.
    uint32_t Bits(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // One case of the Python layout.
    struct LayoutCase
    {
        std::string        m_Name;
        uint32_t           m_Font;
        DrawTextParams     m_Params;
        std::string        m_Text;
        uint32_t           m_Width;
        uint32_t           m_Height;
        uint32_t           m_Lines;
        // left, right, bottom, top of each face quad, as float bits.
        std::vector<std::array<uint32_t, 4>> m_Quads;
    };

    // Reads one whitespace-delimited word as base 16. At the end of the stream the word stays
    // empty and the result is 0; the stream's failed state is what reports it, through the check
    // at the end of ReadLayoutCases.
    uint32_t Hex(std::istream& in)
    {
        std::string word;
        in >> word;
        return (uint32_t)strtoul(word.c_str(), 0, 16);
    }

    // Parses a count, then that many cases of whitespace-separated fields in a fixed order. Labels
    // are read into word and dropped without a check, so the order of the extractions here must
    // follow the file's exactly.
    std::vector<LayoutCase> ReadLayoutCases()
    {
        std::ifstream in(std::string(RENDER_TEXT_REFERENCE_DIR) + "/layout_cases.txt");
        EXPECT_TRUE(in.good());
        std::string word;
        uint32_t count = 0;
        in >> word >> count;
        std::vector<LayoutCase> cases(count);
        for (LayoutCase& c : cases)
        {
            uint32_t line_break, align, valign;
            in >> word >> c.m_Name >> word >> c.m_Font >> line_break;
            c.m_Params.m_LineBreak = line_break != 0;
            c.m_Params.m_Width = FromBits(Hex(in));
            c.m_Params.m_Leading = FromBits(Hex(in));
            c.m_Params.m_Tracking = FromBits(Hex(in));
            in >> align >> valign;
            c.m_Params.m_Align = align;
            c.m_Params.m_VAlign = valign;
            c.m_Params.m_Height = FromBits(Hex(in));
            std::string hex;
            in >> word >> hex;
            // The text is in hex so that spaces and line breaks in it survive word-by-word
            // reading. An empty text is written as "-", since >> would skip over an empty field
            // and take the next label instead.
            std::vector<uint8_t> bytes = hex == "-" ? std::vector<uint8_t>() : qvTest::FromHex(hex);
            c.m_Text.assign(bytes.begin(), bytes.end());
            in >> word;
            c.m_Width = Hex(in);
            c.m_Height = Hex(in);
            uint32_t quads;
            in >> c.m_Lines >> word >> quads;
            // The count sizes the vector first, then each quad takes four words in the order left,
            // right, bottom, top, which the corner tables below index.
            c.m_Quads.resize(quads);
            for (auto& quad : c.m_Quads)
                for (uint32_t& edge : quad)
                    edge = Hex(in);
        }
        // good() is false at end of file as well as on a failed read, so the file needs something
        // after its last word, such as a newline.
        EXPECT_TRUE(in.good());
        return cases;
    }

    // Corners of the six vertices of a quad: bottom-left, top-left, bottom-right, bottom-right,
    // top-left, top-right, as (horizontal edge, vertical edge) of left/right/bottom/top.
    const int CORNER_X[6] = {0, 0, 1, 1, 0, 1};
    // The values index the same four-edge array as CORNER_X, so bottom and top are 2 and 3. Vertex
    // 5, for example, takes edges 1 and 3: right and top.
    const int CORNER_Y[6] = {2, 3, 2, 2, 3, 3};

    // Exact float comparison is fine here because the masks are 0 or 1, which a float holds
    // exactly.
    bool SameLayer(const TextVertex& v, float face, float outline, float shadow)
    {
        return v.m_LayerMask[0] == face && v.m_LayerMask[1] == outline && v.m_LayerMask[2] == shadow;
    }

    const char* const MISSING_Z = "Character code 7a not supported by font, nor is fallback '~'";
}

// Each case runs twice with the same parameters, once through GetTextMetrics and once through a
// drawn frame, so measuring and drawing are held to one reference.
TEST_F(TextTest, layout_metrics_and_face_vertices_match_the_python_layout)
{
    HFontMap fonts[2] = {LoadFont("layout_font_10.bin"), LoadFont("layout_font_20.bin")};
    ASSERT_NE(nullptr, fonts[0]);
    ASSERT_NE(nullptr, fonts[1]);
    std::vector<LayoutCase> cases = ReadLayoutCases();
    // Without a minimum count, an empty or unread reference file would leave the loop with nothing
    // to do and the test would pass.
    ASSERT_GE(cases.size(), 10u);
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        HFontMap font_map = fonts[c.m_Font == 10 ? 0 : 1];
        TextMetrics metrics;
        GetTextMetrics(font_map, c.m_Text.c_str(), c.m_Params.m_Width, c.m_Params.m_LineBreak, c.m_Params.m_Leading,
                       c.m_Params.m_Tracking, &metrics);
        EXPECT_EQ(c.m_Width, Bits(metrics.m_Width)) << metrics.m_Width << " wide, not " << FromBits(c.m_Width);
        EXPECT_EQ(c.m_Height, Bits(metrics.m_Height)) << metrics.m_Height << " high, not " << FromBits(c.m_Height);
        EXPECT_EQ(font_map->m_MaxAscent, metrics.m_MaxAscent);
        EXPECT_EQ(font_map->m_MaxDescent, metrics.m_MaxDescent);

        DrawTextParams params = c.m_Params;
        // The parameters hold a pointer into the case's string, which lives until the frame has
        // been drawn.
        params.m_Text = c.m_Text.c_str();
        std::vector<TextVertex> vertices = DrawFrame(font_map, std::vector<DrawTextParams>{params});
        // One layer gives six vertices a quad. This is an ASSERT because the loop below indexes
        // vertices by the reference's quad count and would run past the end of a shorter buffer.
        ASSERT_EQ(c.m_Quads.size() * 6, vertices.size());
        for (size_t q = 0; q < c.m_Quads.size(); ++q)
        {
            for (int i = 0; i < 6; ++i)
            {
                const TextVertex& v = vertices[q * 6 + i];
                EXPECT_EQ(c.m_Quads[q][CORNER_X[i]], Bits(v.m_Position[0])) << "quad " << q << " vertex " << i;
                EXPECT_EQ(c.m_Quads[q][CORNER_Y[i]], Bits(v.m_Position[1])) << "quad " << q << " vertex " << i;
                EXPECT_EQ(0.0f, v.m_Position[2]);
                EXPECT_EQ(1.0f, v.m_Position[3]);
            }
        }
    }
}

TEST_F(TextTest, a_vertex_holds_its_seven_attributes_in_112_bytes)
{
    // The declaration is made with the render context: make the fixture's again.
    DeleteMaterial(m_Context, m_Material);
    // The material goes before the context it was made in. Clearing the recording afterwards
    // leaves just the calls of the new context, which is why exactly one stride call can be
    // expected.
    DeleteRenderContext(m_Context, 0);
    Recording().Clear();
    m_Context = NewRenderContext(m_GraphicsContext, TextParams());
    m_Material = NewMaterial(m_Context, 0, 0);
    std::vector<const qvGraphicsTest::RecordedCall*> strides = Recording().Find("NewVertexDeclarationStride");
    std::vector<const qvGraphicsTest::RecordedCall*> layouts = Recording().Find("NewVertexDeclaration");
    ASSERT_EQ(1u, strides.size());
    EXPECT_EQ(7u, strides[0]->m_Args[1]);
    EXPECT_EQ(112u, strides[0]->m_Args[2]);
    ASSERT_FALSE(layouts.empty());
    // Other declarations may have been recorded before it; the text one is the last.
    EXPECT_EQ("position,texcoord0,face_color,outline_color,shadow_color,sdf_params,layer_mask", layouts.back()->m_Text);

    FontBuilder builder;
    builder.m_Padding = 1;
    builder.Add('a', 4, 6, 1, 5.0f, 1.0f);
    FontMapParams font_params;
    builder.Fill(&font_params);
    // These override the alphas of 1 that Fill sets. Fill leaves the sdf fields alone, so they
    // have to be given here too.
    font_params.m_Alpha = 0.5f;
    font_params.m_OutlineAlpha = 0.25f;
    font_params.m_SdfSpread = 2.0f;
    font_params.m_SdfOutline = 0.3f;
    font_params.m_SdfShadow = 0.6f;
    HFontMap font_map = Keep(NewFontMap(m_GraphicsContext, font_params));
    ASSERT_NE(nullptr, font_map);

    DrawTextParams params;
    params.m_Text = "a";
    // The scale applies first and the translation second, so a layout point (x, y) lands at (10 +
    // 2x, 20 + 2y).
    params.m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(10.0f, 20.0f, 3.0f)) *
                              qvVMath::Matrix4Scale(qvVMath::Vector3(2.0f, 2.0f, 1.0f));
    params.m_FaceColor = qvVMath::Vector4(1.0f, 0.5f, 0.25f, 1.0f);
    params.m_OutlineColor = qvVMath::Vector4(0.0f, 1.0f, 0.0f, 1.0f);
    params.m_ShadowColor = qvVMath::Vector4(0.2f, 0.0f, 1.0f, 1.0f);
    std::vector<TextVertex> vertices = DrawFrame(font_map, std::vector<DrawTextParams>{params});
    ASSERT_EQ(6u, vertices.size());

    // The pen starts at the first baseline, cut to an integer: trunc(0 - 8 + 0.5) = -7. The image
    // sits 20 - 6 texels below its cell's top, inside one texel of padding.
    TextVertex expected;
    // The copies below fill 25 floats, 100 bytes, of a 112-byte stride. The comparison covers
    // whole records, so the bytes that no copy reaches must be zero on both sides.
    memset((void*)&expected, 0, sizeof(expected));
    // Bottom-left corner: the left bearing of 1 to the right of the pen and the descent of 1 below
    // the baseline, which gives x = 12 and y = 4.
    const float position[4] = {10.0f + 2.0f * 1.0f, 20.0f + 2.0f * (-7.0f - 1.0f), 3.0f, 1.0f};
    // The bottom row of the image is at 1 texel of padding + 14 down to the image + its 7 rows
    // (ascent 6, descent 1) = 22, over 256.
    const float uv[2] = {1.0f / 256.0f, (1.0f + 14.0f + 7.0f) / 256.0f};
    // Colours are cut to eight bits, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 =
    // 63.75 gives 63. The font's alpha multiplies the text's, so the face's alpha is 0.5 and the
    // outline's 0.25, while the shadow keeps Fill's 1.
    const float face[4] = {1.0f, 127.0f / 255.0f, 63.0f / 255.0f, 127.0f / 255.0f};
    const float outline[4] = {0.0f, 1.0f, 0.0f, 63.0f / 255.0f};
    const float shadow[4] = {51.0f / 255.0f, 0.0f, 1.0f, 1.0f};
    // The font's outline 0.3 and shadow 0.6 pass through unchanged. The third value comes to 0.25
    // / 4 = 0.0625.
    const float sdf[4] = {0.75f, 0.3f, 0.25f / (2.0f * 2.0f), 0.6f};
    const float layer[3] = {1.0f, 1.0f, 1.0f};
    memcpy(expected.m_Position, position, sizeof(position));
    memcpy(expected.m_UV, uv, sizeof(uv));
    memcpy(expected.m_FaceColor, face, sizeof(face));
    memcpy(expected.m_OutlineColor, outline, sizeof(outline));
    memcpy(expected.m_ShadowColor, shadow, sizeof(shadow));
    memcpy(expected.m_SdfParams, sdf, sizeof(sdf));
    memcpy(expected.m_LayerMask, layer, sizeof(layer));
    EXPECT_EQ(qvTest::ToHex((const uint8_t*)&expected, sizeof(expected)),
              qvTest::ToHex((const uint8_t*)&vertices[0], sizeof(TextVertex)));

    // The top-right corner: the right edge 4 texels on, the top at the baseline + ascent, the
    // image's top row.
    EXPECT_EQ(10.0f + 2.0f * 5.0f, vertices[5].m_Position[0]);
    EXPECT_EQ(20.0f + 2.0f * (-7.0f + 6.0f), vertices[5].m_Position[1]);
    EXPECT_EQ(5.0f / 256.0f, vertices[5].m_UV[0]);
    EXPECT_EQ(15.0f / 256.0f, vertices[5].m_UV[1]);
}

// The layers share one vertex buffer and are drawn in its order, so what comes later covers what
// came before. With two visible glyphs, shadows take vertices 0 to 11, outlines 12 to 23 and faces
// 24 to 35.
TEST_F(TextTest, three_layers_write_shadows_first_and_faces_last)
{
    FontBuilder builder;
    builder.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    builder.m_ShadowX = 2.0f;
    builder.m_ShadowY = -3.0f;
    builder.AddRange('a', 2);
    // A glyph without size moves the pen but writes no vertices, hence 2 * 18 of them for three
    // characters.
    builder.Add(' ', 0, 0, 0, 3.0f);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    std::vector<TextVertex> vertices = DrawFrame(font_map, "a b");
    ASSERT_EQ(2u * 18, vertices.size());
    for (uint32_t glyph = 0; glyph < 2; ++glyph)
    {
        for (uint32_t i = 0; i < 6; ++i)
        {
            const TextVertex& shadow = vertices[glyph * 6 + i];
            const TextVertex& outline = vertices[12 + glyph * 6 + i];
            const TextVertex& face = vertices[24 + glyph * 6 + i];
            EXPECT_TRUE(SameLayer(shadow, 0, 0, 1));
            EXPECT_TRUE(SameLayer(outline, 0, 1, 0));
            EXPECT_TRUE(SameLayer(face, 1, 0, 0));
            EXPECT_EQ(face.m_Position[0], outline.m_Position[0]);
            EXPECT_EQ(face.m_Position[1], outline.m_Position[1]);
            // The shadow offset moves the position alone; the texture coordinates stay those of
            // the face. The numbers are small integers, so exact comparison holds.
            EXPECT_EQ(face.m_Position[0] + 2.0f, shadow.m_Position[0]);
            EXPECT_EQ(face.m_Position[1] - 3.0f, shadow.m_Position[1]);
            EXPECT_EQ(0, memcmp(face.m_UV, shadow.m_UV, sizeof(face.m_UV)));
        }
    }
    // b follows a's advance (5) and the space's (3).
    EXPECT_EQ(8.0f, vertices[24 + 6].m_Position[0]);
}

TEST_F(TextTest, a_glyph_evicted_between_the_passes_leaves_the_layers_packed)
{
    // Two cells. The first frame caches X and W; in the second, the count of "XYZ" sees X still
    // cached, then Y and Z take both cells, and X cannot be drawn after all.
    FontBuilder builder;
    builder.m_CacheWidth = 64;
    builder.m_CacheHeight = 32;
    builder.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE;
    builder.AddRange('W', 4);
    HFontMap font_map = NewFont(builder);
    ASSERT_NE(nullptr, font_map);
    // This frame is needed for its effect on the cache, not just its count: two glyphs in two
    // layers of six vertices.
    ASSERT_EQ(2u * 12, DrawFrame(font_map, "XW").size());

    qvTest::LogCapture log;
    std::vector<TextVertex> vertices = DrawFrame(font_map, "XYZ");
    // Two glyphs remain of the three that were counted. If the layer offsets still came from the
    // count, the faces would start at vertex 18 and leave a hole; packed, they start at 12.
    ASSERT_EQ(2u * 12, vertices.size());
    for (uint32_t glyph = 0; glyph < 2; ++glyph)
    {
        for (uint32_t i = 0; i < 6; ++i)
        {
            const TextVertex& outline = vertices[glyph * 6 + i];
            const TextVertex& face = vertices[12 + glyph * 6 + i];
            EXPECT_TRUE(SameLayer(outline, 0, 1, 0)) << glyph << " " << i;
            EXPECT_TRUE(SameLayer(face, 1, 0, 0)) << glyph << " " << i;
            EXPECT_EQ(face.m_Position[0], outline.m_Position[0]);
        }
    }
    // Y and Z where the pen put them: X still advanced it by 5.
    EXPECT_EQ(5.0f, vertices[12].m_Position[0]);
    EXPECT_EQ(10.0f, vertices[18].m_Position[0]);
}

// Rebuilds the hashed bytes by hand and compares the resulting key with the entry that a flush
// puts in the render list. The order of the parts matters: font, tag, stencil, material.
TEST_F(TextTest, batch_keys_hash_the_font_tag_stencil_and_material)
{
    FontBuilder builder;
    builder.AddRange('a', 1);
    HFontMap font_map = NewFont(builder);
    HMaterial other = NewMaterial(m_Context, 0, 0);

    // A zero m_Material means the font's own material, and a zero m_Key means that the key is to
    // be computed.
    struct Case
    {
        uint16_t  m_Tag;
        bool      m_Stencil;
        HMaterial m_Material;
        uint64_t  m_Key;
    };
    const Case cases[] = {{0, false, 0, 0}, {7, false, 0, 0}, {7, true, 0, 0}, {0, true, other, 0},
                          {3, false, other, 0}, {3, true, other, 0x123456789abcull}};
    for (const Case& c : cases)
    {
        DrawTextParams params;
        params.m_Text = "a";
        params.m_BatchTag = c.m_Tag;
        // The stencil values are filled in for each case, even with the flag off, to show that
        // unset parameters stay out of the hash.
        params.m_StencilTestParamsSet = c.m_Stencil;
        params.m_StencilTestParams.m_Ref = 5;
        params.m_StencilTestParams.m_Front.m_Func = qvGraphics::COMPARE_FUNC_EQUAL;

        // The handle itself is hashed, all 8 bytes of the pointer, so two fonts with the same
        // content still get different keys.
        std::vector<uint8_t> bytes((const uint8_t*)&font_map, (const uint8_t*)&font_map + 8);
        bytes.insert(bytes.end(), (const uint8_t*)&c.m_Tag, (const uint8_t*)&c.m_Tag + 2);
        if (c.m_Stencil)
            bytes.insert(bytes.end(), (const uint8_t*)&params.m_StencilTestParams,
                         (const uint8_t*)&params.m_StencilTestParams + 36);
        // Only a material given with the text is hashed. One that comes from the font is already
        // settled by the font's handle.
        if (c.m_Material)
            bytes.insert(bytes.end(), (const uint8_t*)&c.m_Material, (const uint8_t*)&c.m_Material + 8);
        // A key from the caller replaces the hash altogether.
        const uint64_t expected = c.m_Key ? c.m_Key : qvHashBuffer64(bytes.data(), (uint32_t)bytes.size());

        RenderListBegin(m_Context);
        qvRender::DrawText(m_Context, font_map, c.m_Material, c.m_Key, params);
        FlushTexts(m_Context, RENDER_LIST_MAJOR_ORDER_AFTER, 77, false);
        ASSERT_EQ(1u, m_Context->m_RenderList.Size());
        const RenderListEntry& entry = m_Context->m_RenderList[0];
        // The entry keeps the low 32 bits: 0x123456789abc becomes 0x56789abc.
        EXPECT_EQ((uint32_t)expected, entry.m_BatchKey) << c.m_Tag << " " << c.m_Stencil;
        EXPECT_EQ(77u, entry.m_Order);
        EXPECT_EQ((uint32_t)RENDER_LIST_MAJOR_ORDER_AFTER, entry.m_MajorOrder);
        // The tag list key comes from the material that will be used, so without an override it is
        // that of the fixture's material, which Keep gave to the font.
        EXPECT_EQ(GetMaterialTagListKey(c.m_Material ? c.m_Material : m_Material), entry.m_TagListKey);
        // Empties the list so that the next case again finds its entry at index 0.
        ClearRenderObjects(m_Context);
    }
    DeleteMaterial(m_Context, other);
}

// The four strings hold 3 + 2 + 1 + 2 = 8 glyphs. Their transforms differ yet one draw call is
// enough, because positions are already transformed when they are written to the vertices.
TEST_F(TextTest, texts_that_share_font_material_stencil_and_tag_share_a_render_object)
{
    FontBuilder builder;
    builder.AddRange('a', 3);
    HFontMap font_map = NewFont(builder);
    std::vector<DrawTextParams> texts(4);
    const char* strings[] = {"abc", "ba", "c", "aa"};
    for (uint32_t i = 0; i < 4; ++i)
    {
        texts[i].m_Text = strings[i];
        texts[i].m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(0.0f, 10.0f * i, 0.0f));
    }
    EXPECT_EQ(8u * 6, DrawFrame(font_map, texts).size());
    EXPECT_EQ(1u, DrawCalls());

    // A different tag alone splits the batch: the vertices stay the same in number but take two
    // draw calls.
    texts[3].m_BatchTag = 1;
    EXPECT_EQ(8u * 6, DrawFrame(font_map, texts).size());
    EXPECT_EQ(2u, DrawCalls());
}

// The second A starts at 6 + 1 = 7, its advance plus bearing, so the z between them neither draws
// nor moves the pen.
TEST_F(TextTest, missing_code_points_warn_each_time_and_take_no_room)
{
    FontBuilder builder;
    builder.Add('A', 4, 6, 1, 6.0f, 1.0f);
    HFontMap font_map = NewFont(builder);
    qvTest::LogCapture log;
    std::vector<TextVertex> vertices = DrawFrame(font_map, "AzAz");
    EXPECT_EQ(2u, log.Count(MISSING_Z));
    ASSERT_EQ(2u * 6, vertices.size());
    EXPECT_EQ(1.0f, vertices[0].m_Position[0]);
    EXPECT_EQ(7.0f, vertices[6].m_Position[0]);

    // With '~' in the font, a missing code point is drawn as it.
    builder.Add('~', 2, 2, 0, 3.0f);
    HFontMap with_tilde = NewFont(builder);
    log.Clear();
    EXPECT_EQ(4u * 6, DrawFrame(with_tilde, "AzAz").size());
    EXPECT_EQ(0u, log.Count(MISSING_Z));
}

// Each step goes past one limit while staying inside those checked before it, so the warning can
// be tied to that limit. What fitted must still be drawn.
TEST_F(TextTest, texts_past_a_capacity_are_dropped_with_a_warning_naming_it)
{
    FontBuilder builder;
    builder.AddRange('a', 26);
    HFontMap font_map = NewFont(builder);
    builder.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    HFontMap layered = NewFont(builder);

    // 2048 characters: 256 entries, 2048 bytes of text, 12288 vertices.
    std::vector<DrawTextParams> texts(257);
    for (DrawTextParams& text : texts)
        text.m_Text = "a";
    qvTest::LogCapture log;
    EXPECT_EQ(256u * 6, DrawFrame(font_map, texts).size());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Out of text-render entries: 256"));

    // A text takes its length plus a terminator: 2047 + 1 fills the 2048 bytes exactly and "c"
    // finds no room. The 2047 * 6 = 12282 vertices still fit.
    std::string long_text(2047, 'b');
    texts.assign(2, DrawTextParams());
    texts[0].m_Text = long_text.c_str();
    texts[1].m_Text = "c";
    log.Clear();
    EXPECT_EQ(2047u * 6, DrawFrame(font_map, texts).size());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Out of text-render buffer 2048. Modify the graphics.max_characters in game.project."));

    // Three layers cost 18 vertices a glyph, and 12288 / 18 is 682 whole glyphs. The 1000
    // characters fit the text buffer, so it is the vertices that run out.
    std::string thousand(1000, 'd');
    log.Clear();
    EXPECT_EQ(682u * 18, DrawFrame(layered, thousand.c_str()).size());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Character buffer exceeded (size: 2048), increase the \"graphics.max_characters\" property "
                            "in your game.project file."));

    // A tag of its own keeps each text from joining another's batch, so 129 texts need 129 render
    // objects, one over the limit.
    texts.assign(129, DrawTextParams());
    for (uint32_t i = 0; i < texts.size(); ++i)
    {
        texts[i].m_Text = "e";
        texts[i].m_BatchTag = (uint16_t)i;
    }
    log.Clear();
    EXPECT_EQ(128u * 6, DrawFrame(font_map, texts).size());
    EXPECT_EQ(128u, DrawCalls());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Fontrenderer: Render object count reached limit (128)"));
}

namespace
{
    // Does nothing: the test needs a function to register, not its effect.
    void IgnoreDispatch(RenderListDispatchParams&)
    {
    }
}

TEST_F(TextTest, the_flushes_of_a_frame_share_one_dispatch_and_leave_the_list_room_for_others)
{
    FontBuilder builder;
    builder.AddRange('a', 1);
    HFontMap font_map = NewFont(builder);
    qvTest::LogCapture log;
    // A gui whose texts sit between other nodes flushes after every text: as many flushes as a
    // list has dispatches (and as many texts as this context queues).
    RenderListBegin(m_Context);
    for (uint32_t i = 0; i < 255; ++i)
    {
        DrawTextParams params;
        params.m_Text = "a";
        qvRender::DrawText(m_Context, font_map, 0, 0, params);
        // The order grows with each text, as a gui's would, so the entries keep the sequence in
        // which they were flushed.
        FlushTexts(m_Context, RENDER_LIST_MAJOR_ORDER_AFTER, i, false);
    }
    // One dispatch for 255 flushes is what leaves a slot for the registration on the next line,
    // which would otherwise get RENDER_LIST_NO_DISPATCH.
    EXPECT_EQ(m_Context->m_RenderListDispatch.Size(), 1u);
    EXPECT_LT(RenderListMakeDispatch(m_Context, IgnoreDispatch, 0), RENDER_LIST_NO_DISPATCH);
    RenderListEnd(m_Context);
    Recording().Clear();
    DrawRenderList(m_Context, 0, 0);
    // Later uploads repeat what earlier ones held, so the size of the last one with data is the
    // total for the frame.
    size_t uploaded = 0;
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetVertexBufferData"))
        uploaded = call->m_Data.empty() ? uploaded : call->m_Data.size() / sizeof(TextVertex);
    EXPECT_EQ(uploaded, 255u * 6);
    ClearRenderObjects(m_Context);
    EXPECT_FALSE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Exhausted number of render dispatches. Too many collections?"));

    // The next list registers its own.
    RenderListBegin(m_Context);
    DrawTextParams params;
    params.m_Text = "a";
    qvRender::DrawText(m_Context, font_map, 0, 0, params);
    FlushTexts(m_Context, RENDER_LIST_MAJOR_ORDER_AFTER, 0, false);
    ASSERT_EQ(m_Context->m_RenderListDispatch.Size(), 1u);
    // Index 0 shows that the dispatch was registered anew for this list and not remembered from
    // the one before.
    EXPECT_EQ(m_Context->m_RenderList[0].m_Dispatch, 0u);
    RenderListEnd(m_Context);
    DrawRenderList(m_Context, 0, 0);
    ClearRenderObjects(m_Context);
}

// The outline bit is set, so the mask is not empty; it is the absent face that makes it invalid.
// The frame must end with an error and no upload.
TEST_F(TextTest, a_layer_mask_without_the_face_draws_nothing)
{
    FontBuilder builder;
    builder.m_LayerMask = FONT_LAYER_OUTLINE;
    builder.AddRange('a', 1);
    HFontMap font_map = NewFont(builder);
    qvTest::LogCapture log;
    EXPECT_TRUE(DrawFrame(font_map, "a").empty());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Encountered invalid layer mask when rendering font!"));
}

// The first list holds nine glyphs, flushed but dropped before a draw. Were their 54 vertices
// still counted, the next frame would end at 66 and not at 12.
TEST_F(TextTest, texts_flushed_in_a_frame_that_never_drew_them_do_not_count_in_the_next)
{
    FontBuilder builder;
    builder.AddRange('a', 3);
    HFontMap font_map = NewFont(builder);
    DrawTextParams params;
    params.m_Text = "abc";
    RenderListBegin(m_Context);
    for (int i = 0; i < 3; ++i)
        qvRender::DrawText(m_Context, font_map, 0, 0, params);
    FlushTexts(m_Context, RENDER_LIST_MAJOR_ORDER_AFTER, 0, false);
    ClearRenderObjects(m_Context);

    RenderListBegin(m_Context);
    params.m_Text = "ab";
    qvRender::DrawText(m_Context, font_map, 0, 0, params);
    RenderListEnd(m_Context);
    EXPECT_EQ(1u, m_Context->m_RenderList.Size());
    DrawRenderList(m_Context, 0, 0);
    EXPECT_EQ(2u * 6, Text().m_VertexIndex);
    ClearRenderObjects(m_Context);
}

// Within one list the vertex position carries on from draw to draw, so drawing the same entries
// again writes them again further along.
TEST_F(TextTest, every_draw_that_shows_text_appends_its_vertices_and_uploads_the_whole_range)
{
    FontBuilder builder;
    builder.AddRange('a', 3);
    HFontMap font_map = NewFont(builder);
    HMaterial second = NewMaterial(m_Context, 0, 0);
    qvHashId tag = qvHashString64("second");
    SetMaterialTags(second, 1, &tag);
    HPredicate predicate = NewPredicate();
    AddPredicateTag(predicate, tag);

    DrawTextParams params;
    params.m_Text = "ab";
    RenderListBegin(m_Context);
    qvRender::DrawText(m_Context, font_map, 0, 0, params);
    // The same text with another material makes a second entry. Its material has the tag, so the
    // predicate picks this one and leaves out the first.
    qvRender::DrawText(m_Context, font_map, second, 0, params);
    RenderListEnd(m_Context);
    Recording().Clear();
    DrawRenderList(m_Context, predicate, 0);
    DrawRenderList(m_Context, predicate, 0);
    DrawRenderList(m_Context, 0, 0);
    // The second text twice, then both: each draw writes after what the frame wrote before.
    std::vector<uint64_t> sizes;
    // m_Args[1] is the upload's size in bytes; calls of size zero are skipped. Two glyphs give 12
    // vertices, the repeat makes 24, and drawing both texts adds 24 more for 48.
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetVertexBufferData"))
        if (call->m_Args[1])
            sizes.push_back(call->m_Args[1] / sizeof(TextVertex));
    EXPECT_EQ((std::vector<uint64_t>{12, 24, 48}), sizes);
    ClearRenderObjects(m_Context);
    DeletePredicate(predicate);
    DeleteMaterial(m_Context, second);
}
