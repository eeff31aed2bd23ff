// Text against HarfBuzz, on 8,192 characters of words with line breaks, in DejaVu Sans at 16 px:
// - a text frame: the characters queued as 16 texts, flushed, laid out into lines of 400 px,
//   glyphs looked up and their vertices written, the vertex range uploaded (to the null device),
//   the frame ended; ns per character and heap calls per steady frame;
// - the layout alone (GetTextMetrics of the same texts);
// - the floor of the upload: the frame's vertex bytes handed to the same null device (which
//   allocates a store and copies them), the device's share of a frame;
// - HarfBuzz shaping the same texts with the same font file (hb_shape, OpenType functions), which
//   also shapes and does no line breaking: a ceiling, not a twin.
// The font map is built from HarfBuzz's own metrics of DejaVu Sans (advances, bearings, extents of
// printable ASCII), so both sides place the same glyphs. HarfBuzz runs only here, in this program.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hb-ot.h>
#include <hb.h>

#include <graphics/graphics.h>
#include <qvtest/heap_count.h>
#include <render/font_renderer.h>
#include <render/render.h>

#include "text/text_private.h"

using namespace qvRender;

namespace
{
    const char* const FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const uint32_t PIXEL_SIZE = 16;
    const uint32_t TEXT_COUNT = 16;
    const uint32_t TEXT_LENGTH = 512;
    const uint32_t CHARACTERS = TEXT_COUNT * TEXT_LENGTH;
    const float LINE_WIDTH = 400.0f;

    struct Bench
    {
        qvGraphics::HContext     m_Graphics = 0;
        HRenderContext           m_Context = 0;
        HMaterial                m_Material = 0;
        HFontMap                 m_FontMap = 0;
        hb_blob_t*               m_Blob = 0;
        hb_face_t*               m_Face = 0;
        hb_font_t*               m_Font = 0;
        hb_buffer_t*             m_Buffer = 0;
        std::vector<std::string> m_Texts;
        // Characters that draw (not spaces or newlines): six vertices each.
        uint32_t                 m_DrawnCharacters = 0;
    };

    Bench g_Bench;

    double g_FrameNs = 0, g_LayoutNs = 0, g_FloorNs = 0, g_HarfBuzzNs = 0, g_HeapCallsPerFrame = -1;

    // Words of English prose, a newline after about every 70 characters.
    void MakeTexts()
    {
        static const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                            "render", "script", "glyph", "cache", "layout", "with", "lines",
                                            "of", "text", "Sphinx", "quartz", "judge", "my", "vow", "42,", "(ok)"};
        uint32_t seed = 12345;
        for (uint32_t t = 0; t < TEXT_COUNT; ++t)
        {
            std::string text;
            uint32_t since_newline = 0;
            while (text.size() < TEXT_LENGTH)
            {
                seed = seed * 1103515245u + 12345u;
                std::string word = words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
                text += word;
                since_newline += (uint32_t)word.size();
                if (since_newline > 70)
                {
                    text += '\n';
                    since_newline = 0;
                }
                else
                    text += ' ';
            }
            text.resize(TEXT_LENGTH);
            for (char c : text)
                g_Bench.m_DrawnCharacters += c != ' ' && c != '\n';
            g_Bench.m_Texts.push_back(text);
        }
    }

    bool OpenHarfBuzz()
    {
        g_Bench.m_Blob = hb_blob_create_from_file_or_fail(FONT_FILE);
        if (!g_Bench.m_Blob)
            return false;
        g_Bench.m_Face = hb_face_create(g_Bench.m_Blob, 0);
        g_Bench.m_Font = hb_font_create(g_Bench.m_Face);
        hb_ot_font_set_funcs(g_Bench.m_Font);
        hb_font_set_scale(g_Bench.m_Font, PIXEL_SIZE * 64, PIXEL_SIZE * 64);
        g_Bench.m_Buffer = hb_buffer_create();
        return true;
    }

    // Printable ASCII with DejaVu's metrics at the pixel size; blank images (nothing is drawn).
    HFontMap NewDejaVuFontMap()
    {
        hb_font_extents_t font_extents;
        hb_font_get_h_extents(g_Bench.m_Font, &font_extents);
        FontMapParams params;
        params.m_MaxAscent = ceilf(font_extents.ascender / 64.0f);
        params.m_MaxDescent = ceilf(-font_extents.descender / 64.0f);
        params.m_CacheWidth = 512;
        params.m_CacheHeight = 512;
        params.m_CacheCellWidth = 32;
        params.m_CacheCellHeight = 32;
        params.m_CacheCellMaxAscent = (uint32_t)params.m_MaxAscent;
        params.m_Alpha = params.m_OutlineAlpha = params.m_ShadowAlpha = 1.0f;
        std::vector<uint8_t> data;
        params.m_Glyphs.SetCapacity(95);
        for (uint32_t c = 32; c < 127; ++c)
        {
            hb_codepoint_t id = 0;
            hb_font_get_nominal_glyph(g_Bench.m_Font, c, &id);
            hb_glyph_extents_t extents;
            memset(&extents, 0, sizeof(extents));
            hb_font_get_glyph_extents(g_Bench.m_Font, id, &extents);
            Glyph glyph;
            memset(&glyph, 0, sizeof(glyph));
            glyph.m_Character = c;
            glyph.m_Advance = hb_font_get_glyph_h_advance(g_Bench.m_Font, id) / 64.0f;
            glyph.m_LeftBearing = extents.x_bearing / 64.0f;
            glyph.m_Width = c == ' ' ? 0 : (uint32_t)ceilf(extents.width / 64.0f);
            const float top = extents.y_bearing / 64.0f, bottom = (extents.y_bearing + extents.height) / 64.0f;
            glyph.m_Ascent = top > 0 ? (uint32_t)ceilf(top) : 0;
            glyph.m_Descent = bottom < 0 ? (uint32_t)ceilf(-bottom) : 0;
            if (glyph.m_Ascent > params.m_CacheCellMaxAscent)
                glyph.m_Ascent = params.m_CacheCellMaxAscent;
            glyph.m_GlyphDataOffset = data.size();
            data.push_back(0);
            data.resize(data.size() + glyph.m_Width * (glyph.m_Ascent + glyph.m_Descent));
            glyph.m_GlyphDataSize = data.size() - glyph.m_GlyphDataOffset;
            params.m_Glyphs.Push(glyph);
        }
        params.m_GlyphDataSize = (uint32_t)data.size();
        params.m_GlyphData = malloc(data.size());
        memcpy(params.m_GlyphData, data.data(), data.size());
        return NewFontMap(g_Bench.m_Graphics, params);
    }

    bool Open()
    {
        // The null device: what is measured is the text renderer, not a driver.
        unsetenv("DISPLAY");
        if (!qvGraphics::Initialize())
            return false;
        qvGraphics::ContextParams context_params;
        g_Bench.m_Graphics = qvGraphics::NewContext(&context_params);
        if (!g_Bench.m_Graphics || !OpenHarfBuzz())
            return false;
        RenderContextParams params;
        params.m_MaxRenderObjects = 256;
        params.m_MaxCharacters = 2 * CHARACTERS;
        g_Bench.m_Context = NewRenderContext(g_Bench.m_Graphics, params);
        g_Bench.m_Material = NewMaterial(g_Bench.m_Context, 0, 0);
        g_Bench.m_FontMap = NewDejaVuFontMap();
        if (!g_Bench.m_FontMap)
            return false;
        SetFontMapMaterial(g_Bench.m_FontMap, g_Bench.m_Material);
        MakeTexts();
        return true;
    }

    void Close()
    {
        hb_buffer_destroy(g_Bench.m_Buffer);
        hb_font_destroy(g_Bench.m_Font);
        hb_face_destroy(g_Bench.m_Face);
        hb_blob_destroy(g_Bench.m_Blob);
        DeleteFontMap(g_Bench.m_FontMap);
        DeleteMaterial(g_Bench.m_Context, g_Bench.m_Material);
        DeleteRenderContext(g_Bench.m_Context, 0);
        qvGraphics::DeleteContext(g_Bench.m_Graphics);
    }

    void TextFrame()
    {
        HRenderContext context = g_Bench.m_Context;
        RenderListBegin(context);
        for (uint32_t t = 0; t < TEXT_COUNT; ++t)
        {
            DrawTextParams params;
            params.m_Text = g_Bench.m_Texts[t].c_str();
            params.m_LineBreak = true;
            params.m_Width = LINE_WIDTH;
            params.m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(0.0f, 20.0f * t, 0.0f));
            qvRender::DrawText(context, g_Bench.m_FontMap, 0, 0, params);
        }
        RenderListEnd(context);
        DrawRenderList(context, 0, 0);
        ClearRenderObjects(context);
    }

    void BM_TextFrame(benchmark::State& state)
    {
        // Warm: every glyph cached.
        TextFrame();
        uint64_t calls = 0, frames = 0;
        for (auto _ : state)
        {
            qvTest::HeapCallScope scope;
            TextFrame();
            calls += scope.Calls();
            ++frames;
        }
        g_HeapCallsPerFrame = (double)calls / (double)frames;
        state.counters["heap_calls_per_frame"] = g_HeapCallsPerFrame;
        state.SetItemsProcessed(state.iterations() * CHARACTERS);
    }

    void BM_TextLayout(benchmark::State& state)
    {
        float sum = 0.0f;
        for (auto _ : state)
        {
            for (uint32_t t = 0; t < TEXT_COUNT; ++t)
            {
                TextMetrics metrics;
                GetTextMetrics(g_Bench.m_FontMap, g_Bench.m_Texts[t].c_str(), LINE_WIDTH, true, 1.0f, 0.0f, &metrics);
                sum += metrics.m_Height;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * CHARACTERS);
    }

    void BM_DeviceUploadFloor(benchmark::State& state)
    {
        const uint32_t size = g_Bench.m_DrawnCharacters * 6 * (uint32_t)sizeof(TextVertex);
        std::vector<uint8_t> vertices(size, 1);
        qvGraphics::HVertexBuffer buffer =
            qvGraphics::NewVertexBuffer(g_Bench.m_Graphics, size, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        for (auto _ : state)
        {
            // As the text renderer uploads: orphan, then the whole range.
            qvGraphics::SetVertexBufferData(buffer, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            qvGraphics::SetVertexBufferData(buffer, size, vertices.data(), qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            benchmark::ClobberMemory();
        }
        qvGraphics::DeleteVertexBuffer(buffer);
        state.SetItemsProcessed(state.iterations() * CHARACTERS);
    }

    void BM_HarfBuzzShape(benchmark::State& state)
    {
        hb_buffer_t* buffer = g_Bench.m_Buffer;
        int64_t sum = 0;
        for (auto _ : state)
        {
            for (uint32_t t = 0; t < TEXT_COUNT; ++t)
            {
                hb_buffer_clear_contents(buffer);
                hb_buffer_add_utf8(buffer, g_Bench.m_Texts[t].c_str(), (int)TEXT_LENGTH, 0, (int)TEXT_LENGTH);
                hb_buffer_guess_segment_properties(buffer);
                hb_shape(g_Bench.m_Font, buffer, 0, 0);
                unsigned int count = 0;
                hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
                for (unsigned int i = 0; i < count; ++i)
                    sum += positions[i].x_advance;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * CHARACTERS);
    }

    BENCHMARK(BM_TextFrame)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_TextLayout)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_DeviceUploadFloor)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_HarfBuzzShape)->Unit(benchmark::kMicrosecond);

    void PrintRow(const char* what, double ours, double peer)
    {
        if (ours <= 0 || peer <= 0)
        {
            printf("%-52s %10s %10s  -\n", what, "-", "-");
            return;
        }
        printf("%-52s %10.2f %10.2f  %.3f\n", what, ours, peer, ours / peer);
    }
}

// Keeps the mean time per character of each run for the table.
class TextReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const double ns = run.GetAdjustedRealTime() * 1000.0 / CHARACTERS;
            const std::string name = run.benchmark_name();
            if (name == "BM_TextFrame")
                g_FrameNs = ns;
            else if (name == "BM_TextLayout")
                g_LayoutNs = ns;
            else if (name == "BM_DeviceUploadFloor")
                g_FloorNs = ns;
            else if (name == "BM_HarfBuzzShape")
                g_HarfBuzzNs = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    if (!Open())
    {
        fprintf(stderr, "could not open the null device, %s or the font map\n", FONT_FILE);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    TextReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Close();

    printf("\n%u characters, %u drawn, in %u texts broken at %.0f px\n", CHARACTERS, g_Bench.m_DrawnCharacters,
           TEXT_COUNT, LINE_WIDTH);
    printf("%-52s %10s %10s  %s\n", "ns per character", "render", "peer", "ratio (render / peer, time)");
    PrintRow("text frame vs HarfBuzz shaping", g_FrameNs, g_HarfBuzzNs);
    PrintRow("text frame less the device's upload vs HarfBuzz", g_FrameNs - g_FloorNs, g_HarfBuzzNs);
    PrintRow("layout alone (GetTextMetrics) vs HarfBuzz shaping", g_LayoutNs, g_HarfBuzzNs);
    PrintRow("text frame vs the device's upload alone (floor)", g_FrameNs, g_FloorNs);
    // The null device re-creates its buffer store at each upload (one malloc); the text renderer
    // itself makes none (render_alloc_test).
    printf("%-52s %10.1f\n", "heap calls per steady text frame (device included)", g_HeapCallsPerFrame);
    return 0;
}
