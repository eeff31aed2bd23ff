// Text: queued with DrawText, submitted to the render list by FlushTexts, laid out into lines and
// written as six vertices per glyph and layer when a draw dispatches it.
//
// Every text of a frame goes into one client vertex buffer, uploaded whole once per draw that
// added vertices; all memory is allocated with the render context, so a frame allocates nothing.
// Pen positions are 16-bit integers, as the font data is laid out for them: every advance and
// every line start is cut to its integer part.

#include <float.h>
#include <math.h>
#include <string.h>

#include <qvlib/memory.h>
#include <qvlib/profile.h>
#include <qvlib/utf8.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "commands/render_command.h"
#include "constants/constants_private.h"
#include "context/render_private.h"
#include "font/font_private.h"
#include "material/material_private.h"
#include "text/text_private.h"

namespace qvRender
{
    // The seven vertex streams add up to 4+2+4+4+4+4+3 = 25 floats, or 100 bytes; the remaining 12
    // bytes of the 112 are padding. A new member in TextVertex must keep this size or change the
    // declaration along with it.
    static_assert(sizeof(TextVertex) == 112, "the text vertex declaration has a stride of 112 bytes");

    // The largest finite float. Passed as the width limit it lets every finite line width fit, so
    // that lines end only at a newline or at the end of the text.
    static const float MAX_TEXT_WIDTH = 3.4028235e38f;
    // A place where a line may break without a visible space. It is still counted as a code point
    // in line lengths.
    static const uint32_t ZERO_WIDTH_SPACE = 0x200b;
    static const qvHashId TEXTURE_SIZE_RECIP_HASH = qvHashString64("texture_size_recip");

    // m_Text starts as null and DrawText runs strlen on it, so a caller has to set it. With these
    // defaults a text is one unwrapped line per newline, aligned left and top.
    DrawTextParams::DrawTextParams()
    : m_FaceColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_OutlineColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_ShadowColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_Text(0)
    , m_SourceBlendFactor(qvGraphics::BLEND_ONE)
    , m_DestinationBlendFactor(qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA)
    , m_RenderOrder(0)
    , m_BatchTag(0)
    , m_NumRenderConstants(0)
    , m_Width(MAX_TEXT_WIDTH)
    , m_Height(0.0f)
    , m_Leading(1.0f)
    , m_Tracking(0.0f)
    , m_LineBreak(false)
    , m_Align(TEXT_ALIGN_LEFT)
    , m_VAlign(TEXT_VALIGN_TOP)
    , m_StencilTestParamsSet(0)
    {
        memset(m_RenderConstants, 0, sizeof(m_RenderConstants));
    }

    // The integer part as a 16-bit pen position. Values no 32-bit integer holds (a huge tracking,
    // NaN) would make the cut undefined: they count as 0.
    static int16_t Trunc16(float value)
    {
        // Written as a negated range test because every comparison with NaN is false, which makes
        // the negation true and sends NaN into the return as well.
        if (!(value > -2147483648.0f && value < 2147483647.0f))
            return 0;
        // The cut goes towards zero: 7.9 gives 7 and -7.9 gives -7. The step through 32 bits keeps
        // the float conversion defined; a value beyond 16 bits then wraps, so 40000.0 becomes
        // -25536.
        return (int16_t)(int32_t)value;
    }

    // Context ---------------------------------------------------------------------------------------

    void InitializeTextContext(HRenderContext render_context, uint32_t max_characters)
    {
        TextContext& text = render_context->m_TextContext;
        qvGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        // Differs from m_Frame, which starts at 0, so that the first dispatch ever made sees a new
        // frame and resets the vertex counters.
        text.m_PreviousFrame = 0xffffffff;
        text.m_Frame = 0;
        text.m_RenderObjectIndex = 0;
        text.m_VertexIndex = 0;
        text.m_VerticesFlushed = 0;
        text.m_TextEntriesFlushed = 0;
        text.m_Dispatch = RENDER_LIST_NO_DISPATCH;
        // The budget is in vertices shared by all layers: a glyph with face, outline and shadow
        // takes 18 of them, so a fully layered font reaches the limit at a third of
        // max_characters.
        text.m_MaxVertexCount = max_characters * TEXT_VERTICES_PER_CHARACTER;

        const uint32_t size = text.m_MaxVertexCount * (uint32_t)sizeof(TextVertex);
        void* client = 0;
        // A size of zero still allocates 16 bytes, because a non-null client buffer is what tells
        // FinalizeTextContext that there is something to release.
        qvMemory::Result result = qvMemory::AlignedMalloc(&client, 16, size > 0 ? size : 16);
        if (result != qvMemory::RESULT_OK)
        {
            // On failure neither m_ClientBuffer nor the arrays, render objects and graphics
            // objects below are set up, and the vertex budget is zero.
            qvLogError("Could not allocate text vertex buffer of size %u (%d).", size, (int32_t)result);
            text.m_MaxVertexCount = 0;
            return;
        }
        // The padding of every vertex is uploaded too: keep it defined.
        memset(client, 0, size > 0 ? size : 16);
        text.m_ClientBuffer = (TextVertex*)client;

        // The shader inputs of one vertex: name, location, component count, type and
        // normalisation. The stride is passed explicitly below because the elements cover only 100
        // of the 112 bytes.
        const qvGraphics::VertexElement elements[] = {
            {"position", 0, 4, qvGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, qvGraphics::TYPE_FLOAT, false},
            {"face_color", 2, 4, qvGraphics::TYPE_FLOAT, true},
            {"outline_color", 3, 4, qvGraphics::TYPE_FLOAT, true},
            {"shadow_color", 4, 4, qvGraphics::TYPE_FLOAT, true},
            {"sdf_params", 5, 4, qvGraphics::TYPE_FLOAT, false},
            {"layer_mask", 6, 3, qvGraphics::TYPE_FLOAT, false},
        };
        text.m_VertexDecl = qvGraphics::NewVertexDeclarationStride(graphics_context, elements, 7, sizeof(TextVertex));
        text.m_VertexBuffer = qvGraphics::NewVertexBuffer(graphics_context, size, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        // Counted in bytes, not characters: each queued text takes its UTF-8 length plus one for
        // the terminator. With max_characters at 8192 there is room for 8192 bytes here and for
        // 1024 texts in the entry array.
        text.m_TextBuffer.SetCapacity(max_characters);
        text.m_TextEntries.SetCapacity(max_characters / 8);

        // One render object per text batch, reused from frame to frame. The array is never
        // resized, since AddToRender is handed pointers into it.
        text.m_RenderObjects = new RenderObject[MAX_TEXT_RENDER_OBJECTS];
        for (uint32_t i = 0; i < MAX_TEXT_RENDER_OBJECTS; ++i)
        {
            RenderObject& ro = text.m_RenderObjects[i];
            ro.m_VertexBuffer = text.m_VertexBuffer;
            ro.m_VertexDeclaration = text.m_VertexDecl;
            ro.m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
            // Only starting values: CreateFontRenderBatch replaces both blend factors with those
            // of the batch's first text.
            ro.m_SourceBlendFactor = qvGraphics::BLEND_SRC_ALPHA;
            ro.m_DestinationBlendFactor = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            ro.m_SetBlendFactors = 1;
            // Each render object has a constant buffer of its own, so that a later batch in the
            // same frame does not overwrite the constants of an earlier one.
            text.m_ConstantBuffers[i] = NewNamedConstantBuffer();
        }
    }

    void FinalizeTextContext(HRenderContext render_context)
    {
        TextContext& text = render_context->m_TextContext;
        // The client buffer doubles as the mark of a completed initialisation. It is set to null
        // at the end, which makes a second call return here.
        if (!text.m_ClientBuffer)
            return;
        for (uint32_t i = 0; i < MAX_TEXT_RENDER_OBJECTS; ++i)
            DeleteNamedConstantBuffer(text.m_ConstantBuffers[i]);
        delete[] text.m_RenderObjects;
        qvMemory::AlignedFree(text.m_ClientBuffer);
        qvGraphics::DeleteVertexBuffer(text.m_VertexBuffer);
        qvGraphics::DeleteVertexDeclaration(text.m_VertexDecl);
        text.m_ClientBuffer = 0;
    }

    void ClearTexts(HRenderContext render_context)
    {
        // Render list entries made by FlushTexts hold the addresses of the text entries dropped
        // here, so a list flushed before this call must not be dispatched after it.
        TextContext& text = render_context->m_TextContext;
        text.m_TextBuffer.SetSize(0);
        text.m_TextEntries.SetSize(0);
        // The entries are gone, so none of them is flushed: a frame whose texts were flushed but
        // never dispatched must not leave a count the next frame's entries would be measured by.
        text.m_TextEntriesFlushed = 0;
        // DispatchTexts compares this number with the last one it saw and starts the vertex buffer
        // over when they differ. Without the step, vertices and render objects would keep adding
        // up until their limits were hit.
        ++text.m_Frame;
    }

    // Queueing --------------------------------------------------------------------------------------

    void DrawText(HRenderContext render_context, HFontMap font_map, HMaterial material, uint64_t batch_key,
                  const DrawTextParams& params)
    {
        QV_PROFILE_SCOPE("Render", "DrawText");
        TextContext& text = render_context->m_TextContext;
        // All the checks that can reject a text come before anything is stored, so a rejected text
        // leaves no stray string or entry behind. This one also ensures that the Push at the end
        // has room and that the array never moves.
        if (text.m_TextEntries.Full())
        {
            qvLogWarning("Out of text-render entries: %u", text.m_TextEntries.Capacity());
            return;
        }
        // A material passed by the caller wins over the font's own.
        HMaterial draw_material = material ? material : font_map->m_Material;
        if (!draw_material)
        {
            qvLogWarning("The text can not be rendered since its font has no material.");
            return;
        }

        // Zero asks for a key derived from the state a batch shares. Colours and transforms are
        // left out, as they end up in the vertices and may differ within one batch. Texts that
        // differ in something else not hashed here, such as blend factors or constants, are kept
        // apart by m_BatchTag or by a key of the caller's own.
        if (batch_key == 0)
        {
            qvHashState64 state;
            qvHashInit64(&state, false);
            qvHashUpdateBuffer64(&state, &font_map, sizeof(font_map));
            qvHashUpdateBuffer64(&state, &params.m_BatchTag, sizeof(params.m_BatchTag));
            if (params.m_StencilTestParamsSet)
                qvHashUpdateBuffer64(&state, &params.m_StencilTestParams, sizeof(params.m_StencilTestParams));
            // Hashes the caller's override, not the resolved material. A text that names the
            // font's own material explicitly therefore gets another key than one that passes null.
            if (material)
                qvHashUpdateBuffer64(&state, &material, sizeof(material));
            batch_key = qvHashFinal64(&state);
        }

        // A length in bytes. The terminator is stored too, since LayoutText reads until it meets a
        // zero: "abc" takes four bytes. A text that does not fit is dropped whole, not shortened.
        const uint32_t length = (uint32_t)strlen(params.m_Text);
        if (length + 1 > text.m_TextBuffer.Remaining())
        {
            qvLogWarning("Out of text-render buffer %u. Modify the graphics.max_characters in game.project.",
                         text.m_TextBuffer.Capacity());
            return;
        }
        // Has to be read before the push, while the size still points at the first byte of the new
        // string.
        const uint32_t offset = text.m_TextBuffer.Size();
        text.m_TextBuffer.PushArray(params.m_Text, length + 1);

        // Guards the memcpy of the constants below, which fills a fixed array in the entry.
        QV_ASSERT(params.m_NumRenderConstants <= qvRender::MAX_FONT_RENDER_CONSTANTS &&
                  "params.m_NumRenderConstants <= qvRender::MAX_FONT_RENDER_CONSTANTS");
        TextEntry entry;
        // Must precede the assignments. It leaves the constant slots beyond m_NumRenderConstants
        // at zero.
        memset((void*)&entry, 0, sizeof(entry));
        entry.m_StencilTestParams = params.m_StencilTestParams;
        entry.m_Transform = params.m_WorldTransform;
        entry.m_FontMap = font_map;
        entry.m_Material = draw_material;
        entry.m_SourceBlendFactor = params.m_SourceBlendFactor;
        entry.m_DestinationBlendFactor = params.m_DestinationBlendFactor;
        entry.m_BatchKey = batch_key;
        qvVMath::Vector4 face = params.m_FaceColor, outline = params.m_OutlineColor, shadow = params.m_ShadowColor;
        // The alphas multiply: a face alpha of 0.5 on a font with alpha 0.5 is drawn at 0.25. This
        // has to happen before packing, which leaves eight bits per component for UnpackColor to
        // read.
        face.w *= font_map->m_Alpha;
        outline.w *= font_map->m_OutlineAlpha;
        shadow.w *= font_map->m_ShadowAlpha;
        entry.m_FaceColor = PackColor(face);
        entry.m_OutlineColor = PackColor(outline);
        entry.m_ShadowColor = PackColor(shadow);
        entry.m_StringOffset = offset;
        entry.m_Width = params.m_Width;
        entry.m_Height = params.m_Height;
        entry.m_Leading = params.m_Leading;
        entry.m_Tracking = params.m_Tracking;
        entry.m_LineBreak = params.m_LineBreak;
        entry.m_BatchTag = params.m_BatchTag;
        entry.m_Align = params.m_Align & 3;
        entry.m_VAlign = params.m_VAlign & 3;
        entry.m_StencilTestParamsSet = params.m_StencilTestParamsSet;
        entry.m_NumRenderConstants = params.m_NumRenderConstants;
        // Copies the handles of the constants, not their values, and only as many as were given.
        memcpy(entry.m_RenderConstants, params.m_RenderConstants, sizeof(HConstant) * params.m_NumRenderConstants);
        text.m_TextEntries.Push(entry);
    }

    static void DispatchTexts(RenderListDispatchParams& params);

    void FlushTexts(HRenderContext render_context, uint32_t major_order, uint32_t render_order, bool final)
    {
        (void)final;
        QV_PROFILE_SCOPE("Render", "FlushTexts");
        TextContext& text = render_context->m_TextContext;
        const uint32_t count = text.m_TextEntries.Size();
        // Entries below this mark were submitted by an earlier flush in the same frame. With five
        // entries queued and three flushed, only the last two go into the list, so no text is
        // submitted twice.
        const uint32_t flushed = text.m_TextEntriesFlushed;
        if (count > flushed)
        {
            RenderListEntry* entries = RenderListAlloc(render_context, count - flushed);
            // One dispatch serves every flush of the list: a dispatch per flush would use up the
            // list's 255 with a few hundred text batches (a gui whose texts sit between other
            // nodes flushes after each), and every dispatch after those, texts or not, would
            // never be drawn. A registered one is recognised by its function and user data.
            const qvArray<RenderListDispatch>& dispatches = render_context->m_RenderListDispatch;
            uint8_t dispatch = text.m_Dispatch;
            // The remembered index may predate the present dispatch table, which can since have
            // become shorter or been filled by others. The bounds test therefore comes first,
            // before the index is used.
            if (dispatch >= dispatches.Size() || dispatches[dispatch].m_DispatchFn != DispatchTexts ||
                dispatches[dispatch].m_UserData != (void*)render_context)
            {
                dispatch = RenderListMakeDispatch(render_context, DispatchTexts, render_context);
                text.m_Dispatch = dispatch;
            }
            for (uint32_t k = 0; k < count - flushed; ++k)
            {
                TextEntry& te = text.m_TextEntries[flushed + k];
                RenderListEntry& entry = entries[k];
                // The translation of the text's transform stands for the whole text; its extent
                // plays no part in the position given to the list.
                entry.m_WorldPosition = qvVMath::Point3(qvVMath::GetTranslation(te.m_Transform));
                entry.m_Order = render_order;
                // The list's key has 32 bits, so only the lower half of the 64-bit key is passed
                // on.
                entry.m_BatchKey = (uint32_t)te.m_BatchKey;
                entry.m_TagListKey = GetMaterialTagListKey(te.m_Material);
                // The address stays valid until ClearTexts because DrawText never pushes beyond
                // the array's fixed capacity. CreateFontRenderBatch casts it back to a TextEntry.
                entry.m_UserData = (uint64_t)(uintptr_t)&te;
                entry.m_MinorOrder = 0;
                // Only the low two bits are kept, giving major orders from 0 to 3.
                entry.m_MajorOrder = major_order & 3;
                entry.m_Dispatch = dispatch;
            }
            RenderListSubmit(render_context, entries, entries + (count - flushed));
        }
        text.m_TextEntriesFlushed = count;
    }

    // Layout ----------------------------------------------------------------------------------------

    static bool IsBreak(uint32_t c)
    {
        return c == ' ' || c == '\n' || c == ZERO_WIDTH_SPACE;
    }

    // The width of the first n code points of a line: the integer advances, with the last glyph's
    // overhang (advance past its right edge) taken back. Missing glyphs (no '~' either) add nothing.
    //
    // A line is measured again after every word it grows by, always from its start; the sum of
    // the advances is kept from one measure to the next instead, so a line costs one pass. The
    // advances are integers, so the running sum is the very sum a fresh pass would add up.
    struct LineMeasure
    {
        // The next code point to read, which is always the one after the m_Count already added up.
        const char*  m_Cursor;
        uint32_t     m_Count;
        float        m_Advances;
        // The last code point that had a glyph; null until one is found. Its right edge decides
        // where the line ends.
        const Glyph* m_Last;

        // Has to be called for each new line, as the running sum belongs to one starting point
        // only.
        void Start(const char* line)
        {
            m_Cursor = line;
            m_Count = 0;
            m_Advances = 0.0f;
            m_Last = 0;
        }

        float Measure(HFontMap font_map, uint32_t n, float tracking, bool measure_trailing_space)
        {
            // The sum can only grow: between two calls of Start, n may stay the same or rise but
            // not fall.
            QV_ASSERT(n >= m_Count);
            for (; m_Count < n; ++m_Count)
            {
                const Glyph* glyph = FindGlyph(font_map, qvUtf8::NextChar(&m_Cursor));
                if (!glyph)
                    continue;
                // Tracking is added before the cut, so an advance of 10.6 with a tracking of 0.5
                // counts as 11. WriteTextVertices cuts the same sum in the same way; if the two
                // differed, centred and right-aligned lines would be drawn off their measured
                // place.
                m_Advances += (float)Trunc16(glyph->m_Advance + tracking);
                m_Last = glyph;
            }
            if (!m_Last)
                return 0.0f;
            float right = (float)(m_Last->m_Width & 0xffff);
            // A space has little or no drawn width, so a line ending in one would lose it. When
            // trailing spaces count, its advance stands in for its right edge.
            if (measure_trailing_space && m_Last->m_Character == ' ')
                right = truncf(m_Last->m_Advance);
            // Replaces the last glyph's advance by its right edge and takes back its tracking,
            // which has nothing after it to separate. One glyph with advance 10, left bearing 1,
            // width 7 and tracking 2 sums to 12, then 12 - (10 - 8) - 2 = 8, which is bearing plus
            // width.
            return m_Advances - (m_Last->m_Advance - (right + m_Last->m_LeftBearing)) - tracking;
        }
    };

    // Greedy line breaking: words are added while the line fits, then the cursor returns to the
    // last fitting break. For "aa bb cc" with room for "aa bb", the first line gets index 0 and
    // count 5 and the second index 6 and count 2. Indices are byte offsets while counts are code
    // points. The text is read to its end even when max_lines is reached, but further lines are
    // neither stored nor measured.
    uint32_t LayoutText(HFontMap font_map, const char* text, float width_limit, float tracking, bool measure_trailing_space,
                        TextLine* lines, uint32_t max_lines, float* out_width)
    {
        const char* cursor = text;
        uint32_t stored = 0;
        float text_width = 0.0f;
        uint32_t last;
        do
        {
            const char* line_start = cursor;
            uint32_t count = 0;
            uint32_t n = 0;
            uint32_t fit = 0;
            const char* break_cursor = line_start;
            float width = 0.0f;
            float line_width = 0.0f;
            LineMeasure measure;
            measure.Start(line_start);
            do
            {
                // One word and the break after it.
                do
                {
                    // Reads one code point at a time and leaves the cursor after the break. The
                    // terminator leaves the loop before count is raised, so it is never part of a
                    // line.
                    last = qvUtf8::NextChar(&cursor);
                    if (last == 0)
                        break;
                    ++count;
                } while (!IsBreak(last));

                // Zero only when the line starts at the end of the text; its width then stays 0.
                if (count != 0)
                {
                    // Leaves the break itself out of the measured length. In "ab cd" the first
                    // word gives count 3 and n 2; at the end of the text there is no break to
                    // subtract, so count 5 gives n 5.
                    n = last != 0 ? count - 1 : count;
                    width = measure.Measure(font_map, n, tracking, measure_trailing_space);
                }
                if (width <= width_limit)
                {
                    // The break position is remembered before the loop below moves the cursor on,
                    // as this is where the next line starts if the following word does not fit.
                    fit = n;
                    break_cursor = cursor;
                    line_width = width;
                    // Spaces after a word that fits begin no word of their own.
                    if (last != '\n' && last != 0 && !measure_trailing_space)
                    {
                        // The character that ends this loop is already consumed and counted. If it
                        // starts a word, the word loop continues with that word's second
                        // character; if it is a newline or the terminator, the line ends without
                        // the skipped spaces.
                        for (;;)
                        {
                            last = qvUtf8::NextChar(&cursor);
                            if (last == 0)
                                break;
                            ++count;
                            if (last != ' ' && last != ZERO_WIDTH_SPACE)
                                break;
                        }
                    }
                }
                else if (fit > 0)
                {
                    // Back to the end of the last word that fitted; what follows only says whether
                    // there is more text.
                    cursor = break_cursor;
                    // The word that did not fit may have ended at the terminator, leaving last at
                    // 0, and the outer loop would then stop and lose that word. Reading again from
                    // the break sets last to what really follows, while the separate pointer keeps
                    // the cursor at the start of the next line.
                    const char* peek = cursor;
                    last = qvUtf8::NextChar(&peek);
                }
            } while (width <= width_limit && last != 0 && last != '\n');

            // A word wider than the limit makes a line of its own.
            if (width > width_limit && fit == 0)
            {
                // Words are not split. With a limit of 20, a word 50 wide is stored with its width
                // of 50, and the cursor already stands after its break, ready for the next line.
                fit = n;
                line_width = width;
            }
            // An empty line counts only if a newline ended it: "a\n\nb" gives three lines, the
            // middle one with count 0, but "a\n" gives one and an empty text none.
            if (!(last == 0 && fit == 0) && stored < max_lines)
            {
                lines[stored].m_Width = line_width;
                lines[stored].m_Index = (uint32_t)(line_start - text);
                lines[stored].m_Count = fit;
                if (line_width > text_width)
                    text_width = line_width;
                ++stored;
            }
        } while (last != 0);
        *out_width = text_width;
        return stored;
    }

    // Lays the text out with the same arguments as WriteTextVertices, so the metrics match what is
    // drawn. Tracking is a fraction of the line height: 0.1 at a line height of 20 adds 2 units
    // per glyph.
    void GetTextMetrics(HFontMap font_map, const char* text, float width, bool line_break, float leading,
                        float tracking, TextMetrics* metrics)
    {
        metrics->m_MaxAscent = font_map->m_MaxAscent;
        metrics->m_MaxDescent = font_map->m_MaxDescent;
        const float line_height = font_map->m_MaxAscent + font_map->m_MaxDescent;
        // A fixed array on the stack: lines after the first MAX_TEXT_LINES add neither width nor
        // height.
        TextLine lines[MAX_TEXT_LINES];
        float text_width = 0.0f;
        const uint32_t count = LayoutText(font_map, text, line_break ? width : MAX_TEXT_WIDTH, line_height * tracking,
                                          !line_break, lines, MAX_TEXT_LINES, &text_width);
        metrics->m_Width = text_width;
        // Leading stretches the gaps between lines but not the last line. Three lines of height 20
        // with leading 1.5 give 90 - 10 = 80, that is 20 + 2 * 30.
        metrics->m_Height = line_height * leading * count - (leading - 1.0f) * line_height;
    }

    // Vertices --------------------------------------------------------------------------------------

    // What every vertex of one text shares, set up once per text: a vertex with the colours, the
    // distance-field parameters and the face's layer mask (its padding zero), which each quad
    // starts from.
    struct VertexSetup
    {
        // Points into the text entry, which has to outlive the setup.
        const qvVMath::Matrix4* m_Transform;
        TextVertex              m_Template;
        // One divided by the texture's size in texels; multiplying by it turns glyph cache
        // positions into texture coordinates.
        float                   m_TexelWidth;
        float                   m_TexelHeight;
    };

    // The lowest byte becomes the first component, so 0xff000000 gives (0, 0, 0, 1). A byte of 128
    // gives about 0.502.
    static void UnpackColor(uint32_t color, float* out)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = (float)((color >> (i * 8)) & 0xff) / 255.0f;
    }

    // The six vertices of a quad take its four corners (bottom-left, top-left, bottom-right,
    // top-right) in the order bottom-left, top-left, bottom-right, bottom-right, top-left, top-right.
    static const uint8_t QUAD_CORNER[6] = {0, 1, 2, 2, 1, 3};

    // The corners of the text-space rectangle in world space, each transformed once.
    static void SetQuadPositions(TextVertex* quad, const qvVMath::Matrix4& m, float left, float right, float bottom,
                                 float top)
    {
        // The corner order has to match QUAD_CORNER and the u and v tables in WriteFace: an odd
        // index is a top corner, and indices 2 and 3 are right corners.
        const qvVMath::Vector4 corners[4] = {
            m * qvVMath::Vector4(left, bottom, 0.0f, 1.0f), m * qvVMath::Vector4(left, top, 0.0f, 1.0f),
            m * qvVMath::Vector4(right, bottom, 0.0f, 1.0f), m * qvVMath::Vector4(right, top, 0.0f, 1.0f)};
        for (int i = 0; i < 6; ++i)
        {
            const qvVMath::Vector4& p = corners[QUAD_CORNER[i]];
            quad[i].m_Position[0] = p.x;
            quad[i].m_Position[1] = p.y;
            quad[i].m_Position[2] = p.z;
            quad[i].m_Position[3] = p.w;
        }
    }

    // Changes the mask alone, so a quad copied from the face keeps its positions, texture
    // coordinates and colours.
    static void SetQuadLayer(TextVertex* quad, float face, float outline, float shadow)
    {
        for (int i = 0; i < 6; ++i)
        {
            quad[i].m_LayerMask[0] = face;
            quad[i].m_LayerMask[1] = outline;
            quad[i].m_LayerMask[2] = shadow;
        }
    }

    // Here x and y are the pen position on the baseline, with y growing upwards: the quad reaches
    // from y minus the descent to y plus the ascent, and starts at x plus the left bearing.
    static void WriteFace(TextVertex* quad, const VertexSetup& setup, const FontMap* font_map, const Glyph* glyph,
                          int16_t x, int16_t y, uint32_t vertical_offset)
    {
        const float left = (float)x + glyph->m_LeftBearing;
        const float right = left + (float)(glyph->m_Width & 0xffff);
        const float bottom = (float)y - (float)(glyph->m_Descent & 0xffff);
        const float top = (float)y + (float)(glyph->m_Ascent & 0xffff);
        const float padding = font_map->m_GlyphPadding;
        // With padding 1, a glyph at column 32, width 10 and a texture 256 wide, u runs from
        // 33/256 to 43/256.
        const float u0 = (padding + (float)glyph->m_X) * setup.m_TexelWidth;
        const float u1 = (padding + (float)glyph->m_X + (float)(glyph->m_Width & 0xffff)) * setup.m_TexelWidth;
        const float v0 = (padding + (float)glyph->m_Y + (float)vertical_offset) * setup.m_TexelHeight;
        const float v1 = (padding + (float)glyph->m_Y + (float)vertical_offset + (float)(glyph->m_Ascent & 0xffff) +
                          (float)(glyph->m_Descent & 0xffff)) *
                         setup.m_TexelHeight;
        // Overwrites whole vertices, so it has to come before the positions and texture
        // coordinates are filled in.
        for (int i = 0; i < 6; ++i)
            memcpy((void*)&quad[i], (const void*)&setup.m_Template, sizeof(TextVertex));
        SetQuadPositions(quad, *setup.m_Transform, left, right, bottom, top);
        // Left and right edges to u0 and u1, the top to the smaller v.
        const float u[4] = {u0, u0, u1, u1};
        const float v[4] = {v1, v0, v1, v0};
        for (int i = 0; i < 6; ++i)
        {
            quad[i].m_UV[0] = u[QUAD_CORNER[i]];
            quad[i].m_UV[1] = v[QUAD_CORNER[i]];
        }
    }

    // How far below the top of its cache cell a glyph starts, so that baselines line up across
    // cells: a cell ascent of 20 and a glyph ascent of 14 give 6. The cache and WriteFace must be
    // given the same offset, or the quad would sample the wrong rows.
    static uint32_t VerticalOffset(const FontMap* font_map, const Glyph* glyph)
    {
        return font_map->m_CacheCellMaxAscent - (glyph->m_Ascent & 0xffff);
    }

    // Writes one text's vertices at out, within room vertices: for L layers, all shadow quads,
    // then all outline quads, then all face quads. Returns the vertices written.
    static uint32_t WriteTextVertices(TextContext& context, const TextEntry& entry, const char* text, TextVertex* out,
                                      uint32_t room)
    {
        FontMap* font_map = entry.m_FontMap;
        const uint32_t frame = context.m_Frame;
        const float line_height = font_map->m_MaxAscent + font_map->m_MaxDescent;
        const float tracking = line_height * entry.m_Tracking;
        const float line_step = line_height * entry.m_Leading;
        TextLine lines[MAX_TEXT_LINES];
        float text_width = 0.0f;
        const uint32_t line_count = LayoutText(font_map, text, entry.m_LineBreak ? entry.m_Width : MAX_TEXT_WIDTH,
                                               tracking, !entry.m_LineBreak, lines, MAX_TEXT_LINES, &text_width);

        // Each line starts at reference_x minus align times its own width. In a box 200 wide, a
        // line of width 50 starts at 0 for left, 75 for centre and 150 for right.
        float reference_x = 0.0f;
        float align = 0.0f;
        if (entry.m_Align == TEXT_ALIGN_CENTER)
        {
            reference_x = entry.m_Width * 0.5f;
            align = 0.5f;
        }
        else if (entry.m_Align == TEXT_ALIGN_RIGHT)
        {
            reference_x = entry.m_Width;
            align = 1.0f;
        }
        const float ascent = font_map->m_MaxAscent;
        const float descent = font_map->m_MaxDescent;
        // The baseline of the first line in a box from 0 up to m_Height. With ascent 15, descent
        // 5, height 100, leading 1 and two lines, top gives 85, middle 20 + 50 - 15 = 55 and
        // bottom 20 + 5 = 25, which puts the last descent on 0. With no lines the value goes
        // unused.
        float y0 = entry.m_Height - ascent;
        if (entry.m_VAlign == TEXT_VALIGN_MIDDLE)
            y0 = (line_height * entry.m_Leading * line_count - (entry.m_Leading - 1.0f) * line_height) * 0.5f +
                 entry.m_Height * 0.5f - ascent;
        else if (entry.m_VAlign == TEXT_VALIGN_BOTTOM)
            y0 = line_height * entry.m_Leading * (float)(line_count - 1) + descent;

        // The other layers are copies of the face quad, and the block arithmetic below reserves
        // the last block for it, so a font without a face layer draws nothing.
        if (!(font_map->m_LayerMask & FONT_LAYER_FACE))
        {
            qvLogError("Encountered invalid layer mask when rendering font!");
            return 0;
        }
        const bool outline = (font_map->m_LayerMask & FONT_LAYER_OUTLINE) != 0;
        const bool shadow = (font_map->m_LayerMask & FONT_LAYER_SHADOW) != 0;
        const uint32_t layers = 1 + (outline ? 1 : 0) + (shadow ? 1 : 0);

        // With several layers, each layer's quads go in a block of their own, sized by a first
        // count of the glyphs that will be drawn (placing them in the cache on the way).
        uint32_t counted = 0;
        // A face quad's place depends on how many glyphs the blocks before it hold, which has to
        // be known before the first write. A single layer needs no count: counted and block stay
        // 0.
        if (layers > 1)
        {
            bool full = false;
            for (uint32_t l = 0; l < line_count && !full; ++l)
            {
                const char* cursor = text + lines[l].m_Index;
                for (uint32_t c = 0; c < lines[l].m_Count; ++c)
                {
                    Glyph* glyph = FindGlyph(font_map, qvUtf8::NextChar(&cursor));
                    // Glyphs without width, such as spaces, get no quads; the drawing pass leaves
                    // them out by the same test.
                    if (!glyph || (glyph->m_Width & 0xffff) == 0)
                        continue;
                    // With three layers a glyph takes 18 vertices, so a room of 100 stops the
                    // count at five glyphs, since a sixth would need 108.
                    if (layers * TEXT_VERTICES_PER_CHARACTER * (counted + 1) > room)
                    {
                        full = true;
                        break;
                    }
                    if (!glyph->m_InCache)
                        AddGlyphToCache(font_map, frame, glyph, (int16_t)VerticalOffset(font_map, glyph));
                    // Tested again because the cache may have found no cell for the glyph; such a
                    // glyph is not counted.
                    if (glyph->m_InCache)
                        ++counted;
                }
            }
        }

        VertexSetup setup;
        setup.m_Transform = &entry.m_Transform;
        TextVertex& base_vertex = setup.m_Template;
        memset((void*)&base_vertex, 0, sizeof(base_vertex));
        UnpackColor(entry.m_FaceColor, base_vertex.m_FaceColor);
        UnpackColor(entry.m_OutlineColor, base_vertex.m_OutlineColor);
        UnpackColor(entry.m_ShadowColor, base_vertex.m_ShadowColor);
        const qvVMath::Matrix4& m = entry.m_Transform;
        // The length of the transformed x axis in x and y, used to fit the distance-field
        // smoothing to the drawn size.
        const float scale = sqrtf(m.Elem(0, 0) * m.Elem(0, 0) + m.Elem(0, 1) * m.Elem(0, 1));
        base_vertex.m_SdfParams[0] = 0.75f;
        base_vertex.m_SdfParams[1] = font_map->m_SdfOutline;
        // Falls as the text grows, which keeps edges equally sharp: a scale of 2 and a spread of 4
        // give 0.25 / 8 = 0.03125.
        base_vertex.m_SdfParams[2] = 0.25f / (scale * font_map->m_SdfSpread);
        base_vertex.m_SdfParams[3] = font_map->m_SdfShadow;
        // A single layer draws the face whatever the shader reads; with more, each layer its own.
        const float face_other = layers == 1 ? 1.0f : 0.0f;
        base_vertex.m_LayerMask[0] = 1.0f;
        base_vertex.m_LayerMask[1] = face_other;
        base_vertex.m_LayerMask[2] = face_other;
        const uint16_t texture_width = qvGraphics::GetTextureWidth(font_map->m_Texture);
        const uint16_t texture_height = qvGraphics::GetTextureHeight(font_map->m_Texture);
        // A texture size of zero falls back to 1 instead of dividing by it.
        setup.m_TexelWidth = texture_width ? 1.0f / (float)texture_width : 1.0f;
        setup.m_TexelHeight = texture_height ? 1.0f / (float)texture_height : 1.0f;

        // The length of one layer's block in vertices.
        const uint32_t block = TEXT_VERTICES_PER_CHARACTER * counted;
        uint32_t written = 0;
        bool stop = false;
        for (uint32_t l = 0; l < line_count && !stop; ++l)
        {
            // Adding one half before the cut rounds a non-negative position to the nearest
            // integer: 74.6 becomes 75.
            int16_t x = Trunc16(reference_x - align * lines[l].m_Width + 0.5f);
            // Computed from the line number instead of being stepped down, so rounding does not
            // pile up. From 100 with a step of 18.4 the baselines are 100, 82 and 63.
            const int16_t y = Trunc16(y0 - (float)l * line_step + 0.5f);
            const char* cursor = text + lines[l].m_Index;
            for (uint32_t c = 0; c < lines[l].m_Count; ++c)
            {
                const uint32_t code_point = qvUtf8::NextChar(&cursor);
                Glyph* glyph = FindGlyph(font_map, code_point);
                if (!glyph)
                {
                    qvLogWarning("Character code %x not supported by font, nor is fallback '~'", code_point);
                    // The pen does not move for a missing glyph, just as LineMeasure adds nothing
                    // for one.
                    continue;
                }
                // Counts the glyphs drawn so far, not the characters, so skipped glyphs leave no
                // holes in the blocks.
                const uint32_t k = written;
                if (layers * (TEXT_VERTICES_PER_CHARACTER * k + TEXT_VERTICES_PER_CHARACTER) > room)
                {
                    qvLogWarning("Character buffer exceeded (size: %d), increase the \"graphics.max_characters\" "
                                 "property in your game.project file.",
                                 (int32_t)(room / TEXT_VERTICES_PER_CHARACTER));
                    // Ends the remaining lines too; what has been written up to here is still
                    // drawn.
                    stop = true;
                    break;
                }
                const int16_t advance = Trunc16(glyph->m_Advance + tracking);
                if ((glyph->m_Width & 0xffff) != 0)
                {
                    if (!glyph->m_InCache)
                        AddGlyphToCache(font_map, frame, glyph, (int16_t)VerticalOffset(font_map, glyph));
                    // The layer blocks hold the glyphs counted first; a glyph that was not counted
                    // (its cell was taken since) is not drawn, so every write stays inside them.
                    if (glyph->m_InCache && (layers == 1 || k < counted))
                    {
                        // Stamps the glyph as used in this frame, with the same number that
                        // AddGlyphToCache receives.
                        glyph->m_Frame = frame;
                        const uint32_t base = TEXT_VERTICES_PER_CHARACTER * k;
                        // Blocks lie in the order shadow, outline, face, so that later quads of
                        // the same draw cover earlier ones. With three layers and ten counted
                        // glyphs a block is 60 vertices, and glyph 2 has its shadow at 12, its
                        // outline at 72 and its face at 132.
                        TextVertex* face = out + base + (layers - 1) * block;
                        WriteFace(face, setup, font_map, glyph, x, y, VerticalOffset(font_map, glyph));
                        if (outline)
                        {
                            // The block just before the face: block 1 when there is a shadow,
                            // block 0 when there is none.
                            TextVertex* quad = out + base + (layers - 2) * block;
                            memcpy((void*)quad, (const void*)face, sizeof(TextVertex) * TEXT_VERTICES_PER_CHARACTER);
                            SetQuadLayer(quad, 0.0f, 1.0f, 0.0f);
                        }
                        if (shadow)
                        {
                            TextVertex* quad = out + base;
                            memcpy((void*)quad, (const void*)face, sizeof(TextVertex) * TEXT_VERTICES_PER_CHARACTER);
                            // The shadow's offset is added in text space, before the transform, so
                            // it turns and scales with the text. The texture coordinates remain
                            // those of the face.
                            const float left = (float)x + font_map->m_ShadowX + glyph->m_LeftBearing;
                            const float right = left + (float)(glyph->m_Width & 0xffff);
                            const float bottom = (float)y + font_map->m_ShadowY - (float)(glyph->m_Descent & 0xffff);
                            const float top = (float)y + font_map->m_ShadowY + (float)(glyph->m_Ascent & 0xffff);
                            SetQuadPositions(quad, m, left, right, bottom, top);
                            SetQuadLayer(quad, 0.0f, 0.0f, 1.0f);
                        }
                        ++written;
                    }
                }
                // Moves for glyphs without width and for those the cache had no room for as well,
                // so the glyphs after them keep their places.
                x = (int16_t)(x + advance);
            }
        }

        // Fewer glyphs than counted: close the gaps between the layer blocks.
        if (layers > 1 && written < counted)
        {
            const uint32_t used = TEXT_VERTICES_PER_CHARACTER * written;
            // The blocks have to move in ascending order. With three layers, ten counted and eight
            // written, block 1 goes from 60 to 48 and block 2 from 120 to 96; block 2's new range
            // overlaps the old range of block 1, which must have moved by then. Source and target
            // can overlap too, hence memmove.
            for (uint32_t b = 1; b < layers; ++b)
                memmove((void*)(out + b * used), (const void*)(out + b * block), sizeof(TextVertex) * used);
        }
        return layers * TEXT_VERTICES_PER_CHARACTER * written;
    }

    // Dispatch --------------------------------------------------------------------------------------

    static void CreateFontRenderBatch(HRenderContext render_context, RenderListDispatchParams& params)
    {
        QV_PROFILE_SCOPE("Render", "CreateFontRenderBatch");
        TextContext& text = render_context->m_TextContext;
        // The range from m_Begin to m_End holds indices into m_Buf and has at least one element.
        // The first text supplies the font, material, blending, stencil state and constants for
        // the whole batch.
        const TextEntry* first = (const TextEntry*)(uintptr_t)params.m_Buf[*params.m_Begin].m_UserData;
        FontMap* font_map = first->m_FontMap;

        // Without a usable texture the constant set below gets a texel size of 1 and a cell size
        // of 0.
        float texel_width = 1.0f, texel_height = 1.0f, cell_width = 0.0f, cell_height = 0.0f;
        if (font_map->m_Texture)
        {
            const float w = (float)qvGraphics::GetTextureWidth(font_map->m_Texture);
            const float h = (float)qvGraphics::GetTextureHeight(font_map->m_Texture);
            if (w > 0.0f && h > 0.0f)
            {
                texel_width = 1.0f / w;
                texel_height = 1.0f / h;
                cell_width = (float)font_map->m_CacheCellWidth / w;
                cell_height = (float)font_map->m_CacheCellHeight / h;
            }
        }

        // A batch beyond the limit is dropped before any vertices are written, so it takes nothing
        // from the vertex budget. The index returns to 0 with the next frame's first dispatch.
        if (text.m_RenderObjectIndex >= MAX_TEXT_RENDER_OBJECTS)
        {
            qvLogWarning("Fontrenderer: Render object count reached limit (%d)", (int32_t)MAX_TEXT_RENDER_OBJECTS);
            return;
        }
        RenderObject& ro = text.m_RenderObjects[text.m_RenderObjectIndex];
        HNamedConstantBuffer constants = text.m_ConstantBuffers[text.m_RenderObjectIndex];
        ++text.m_RenderObjectIndex;

        ro.m_SourceBlendFactor = first->m_SourceBlendFactor;
        ro.m_DestinationBlendFactor = first->m_DestinationBlendFactor;
        ro.m_SetBlendFactors = 1;
        ro.m_Material = first->m_Material;
        ro.m_Textures[0] = font_map->m_Texture;
        ro.m_VertexStart = text.m_VertexIndex;
        ro.m_StencilTestParams = first->m_StencilTestParams;
        ro.m_SetStencilTest = first->m_StencilTestParamsSet;
        // The buffer still holds the constants of the batch that used it last.
        ClearNamedConstantBuffer(constants);
        SetNamedConstants(constants, (HConstant*)first->m_RenderConstants, first->m_NumRenderConstants);
        const qvVMath::Vector4 recip(texel_width, texel_height, cell_width, cell_height);
        // Set after the text's own constants, so this value wins if one of them has the same name.
        SetNamedConstant(constants, TEXTURE_SIZE_RECIP_HASH, &recip, 1);
        ro.m_ConstantBuffer = constants;

        for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const TextEntry* entry = (const TextEntry*)(uintptr_t)params.m_Buf[*i].m_UserData;
            const char* string = text.m_TextBuffer.Begin() + entry->m_StringOffset;
            // Each text gets the space the earlier ones left, which keeps every write inside the
            // client buffer. Once it is used up, further texts write nothing.
            text.m_VertexIndex += WriteTextVertices(text, *entry, string, text.m_ClientBuffer + text.m_VertexIndex,
                                                    text.m_MaxVertexCount - text.m_VertexIndex);
        }
        ro.m_VertexCount = text.m_VertexIndex - ro.m_VertexStart;
        // The render object is passed by address and keeps its vertex range for the rest of the
        // frame.
        AddToRender(render_context, &ro);
    }

    static void DispatchTexts(RenderListDispatchParams& params)
    {
        HRenderContext render_context = (HRenderContext)params.m_UserData;
        TextContext& text = render_context->m_TextContext;
        // The first text draw of a frame starts the vertex buffer afresh.
        if (text.m_Frame != text.m_PreviousFrame)
        {
            text.m_PreviousFrame = text.m_Frame;
            text.m_RenderObjectIndex = 0;
            text.m_VertexIndex = 0;
            text.m_VerticesFlushed = 0;
        }
        if (params.m_Operation == RENDER_LIST_OPERATION_BATCH)
            CreateFontRenderBatch(render_context, params);
        else if (params.m_Operation == RENDER_LIST_OPERATION_END && text.m_VertexIndex != text.m_VerticesFlushed)
        {
            // Setting an empty buffer first drops the old contents, a common streaming idiom that
            // spares the new data from waiting for draws still using the old storage.
            qvGraphics::SetVertexBufferData(text.m_VertexBuffer, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            // Uploads from the start and not just the new part, as the earlier vertices were
            // dropped with the old contents. If a first draw wrote 600 vertices and a second adds
            // 300, the second uploads 900 but reports 300 as added.
            qvGraphics::SetVertexBufferData(text.m_VertexBuffer, text.m_VertexIndex * (uint32_t)sizeof(TextVertex),
                                            text.m_ClientBuffer, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            const uint32_t added = text.m_VertexIndex - text.m_VerticesFlushed;
            // Counts quads, so a glyph drawn with three layers adds three.
            QV_PROFILE_COUNTER("FontCharacterCount", added / TEXT_VERTICES_PER_CHARACTER);
            QV_PROFILE_COUNTER("FontVertexBuffer", added * sizeof(TextVertex));
            text.m_VerticesFlushed = text.m_VertexIndex;
        }
    }
}
