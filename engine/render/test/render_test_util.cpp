/*
 * Gives the render suites a render context whose graphics calls are recorded, with helpers for
 * fonts, list entries and dispatches. The recording adapter has to be installed before the
 * graphics context is made, and the graphics context before the render context; TearDown goes the
 * other way. SetUp and Remake both end by clearing the recording, so a test sees only the calls
 * made after them. DispatchLog stores the render list's callbacks, and its query methods read them
 * back.
 */
#include "render_test_util.h"

#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvtest/files.h>

#include "render/proto/font_qdf.h"

namespace qvRenderTest
{
    std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return qvTest::ReadFile(std::string(RENDER_FIXTURE_DIR) + "/" + name);
    }

    qvRender::HFontMap LoadFontMap(qvGraphics::HContext graphics_context, const std::string& fixture)
    {
        qvQDF::RegisterAllTypes();
        std::vector<uint8_t> bytes = ReadFixture(fixture);
        void* message = 0;
        if (qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvRenderQDF::FontMap::m_QDFDescriptor, &message) !=
            qvQDF::RESULT_OK)
            return 0;
        const qvRenderQDF::FontMap* desc = (const qvRenderQDF::FontMap*)message;
        qvRender::FontMapParams params;
        // Room for every glyph is reserved up front, so the pushes below fit exactly.
        params.m_Glyphs.SetCapacity(desc->m_Glyphs.m_Count);
        for (uint32_t i = 0; i < desc->m_Glyphs.m_Count; ++i)
        {
            const qvRenderQDF::Glyph& g = desc->m_Glyphs.m_Data[i];
            qvRender::Glyph glyph;
            // Cleared first so that a glyph field the loop does not copy has a defined value.
            memset(&glyph, 0, sizeof(glyph));
            glyph.m_Character = g.m_Character;
            glyph.m_Width = g.m_Width;
            glyph.m_Advance = g.m_Advance;
            glyph.m_LeftBearing = g.m_LeftBearing;
            glyph.m_Ascent = g.m_Ascent;
            glyph.m_Descent = g.m_Descent;
            glyph.m_GlyphDataOffset = g.m_GlyphDataOffset;
            glyph.m_GlyphDataSize = g.m_GlyphDataSize;
            params.m_Glyphs.Push(glyph);
        }
        params.m_ShadowX = desc->m_ShadowX;
        params.m_ShadowY = desc->m_ShadowY;
        params.m_MaxAscent = desc->m_MaxAscent;
        params.m_MaxDescent = desc->m_MaxDescent;
        params.m_SdfSpread = desc->m_SdfSpread;
        params.m_SdfOffset = desc->m_SdfOffset;
        params.m_SdfOutline = desc->m_SdfOutline;
        params.m_SdfShadow = desc->m_SdfShadow;
        params.m_Alpha = desc->m_Alpha;
        params.m_OutlineAlpha = desc->m_OutlineAlpha;
        params.m_ShadowAlpha = desc->m_ShadowAlpha;
        params.m_CacheWidth = desc->m_CacheWidth;
        params.m_CacheHeight = desc->m_CacheHeight;
        params.m_GlyphChannels = desc->m_GlyphChannels;
        params.m_GlyphDataSize = desc->m_GlyphData.m_Count;
        // The data needs its own buffer because the message is freed before NewFontMap runs. At
        // least one byte is requested, since malloc(0) may return null. The buffer is passed on in
        // params and not freed here.
        params.m_GlyphData = malloc(desc->m_GlyphData.m_Count ? desc->m_GlyphData.m_Count : 1);
        memcpy(params.m_GlyphData, desc->m_GlyphData.m_Data, desc->m_GlyphData.m_Count);
        params.m_CacheCellWidth = desc->m_CacheCellWidth;
        params.m_CacheCellHeight = desc->m_CacheCellHeight;
        params.m_CacheCellMaxAscent = desc->m_CacheCellMaxAscent;
        params.m_GlyphPadding = (uint8_t)desc->m_GlyphPadding;
        params.m_LayerMask = (uint8_t)desc->m_LayerMask;
        params.m_ImageFormat = (uint32_t)desc->m_ImageFormat;
        qvQDF::FreeMessage(message);
        return qvRender::NewFontMap(graphics_context, params);
    }

    // The result points into m_VertexProgram and m_FragmentProgram, so both must be loaded before
    // the call and left unchanged while the parameters are in use.
    qvRender::RenderContextParams RenderTest::DefaultParams()
    {
        qvRender::RenderContextParams params;
        params.m_MaxRenderObjects = 64;
        params.m_MaxCharacters = 256;
        params.m_MaxDebugVertexCount = 10000;
        params.m_VertexProgramData = m_VertexProgram.data();
        params.m_VertexProgramDataSize = (uint32_t)m_VertexProgram.size();
        params.m_FragmentProgramData = m_FragmentProgram.data();
        params.m_FragmentProgramDataSize = (uint32_t)m_FragmentProgram.size();
        return params;
    }

    void RenderTest::SetUp()
    {
        qvGraphicsTest::InstallRecordingAdapter();
        // Set before NewRenderContext, which is handed the debug programs.
        Recording().m_ProgramUniforms = {{"view_proj", qvGraphics::TYPE_FLOAT_MAT4, 1}};
        qvGraphics::ContextParams context_params;
        m_GraphicsContext = qvGraphics::NewContext(&context_params);
        ASSERT_NE(m_GraphicsContext, nullptr);
        m_VertexProgram = ReadFixture("debug_vp.bin");
        m_FragmentProgram = ReadFixture("debug_fp.bin");
        m_Context = qvRender::NewRenderContext(m_GraphicsContext, DefaultParams());
        ASSERT_NE(m_Context, nullptr);
        Recording().Clear();
    }

    void RenderTest::TearDown()
    {
        // googletest runs TearDown even after a fatal failure in SetUp, and RenderScriptTest
        // deletes and zeroes m_Context itself, so either handle can be null here.
        if (m_Context)
            qvRender::DeleteRenderContext(m_Context, 0);
        m_Context = 0;
        if (m_GraphicsContext)
            qvGraphics::DeleteContext(m_GraphicsContext);
        m_GraphicsContext = 0;
        // Without this, later tests in the same program would still find the recording adapter
        // installed.
        qvGraphicsTest::RestoreBuiltinAdapters();
    }

    void RenderTest::Remake(const qvRender::RenderContextParams& params)
    {
        // Handles made from the old context are dead after this, so tests call Remake before they
        // create anything.
        qvRender::DeleteRenderContext(m_Context, 0);
        m_Context = qvRender::NewRenderContext(m_GraphicsContext, params);
        Recording().Clear();
    }

    void DispatchLog::Dispatch(qvRender::RenderListDispatchParams& params)
    {
        // The callback is static, so the log arrives as user data: whoever registers Dispatch must
        // pass a DispatchLog that outlives the dispatch.
        DispatchLog* log = (DispatchLog*)params.m_UserData;
        Call call;
        call.m_Operation = params.m_Operation;
        if (params.m_Operation == qvRender::RENDER_LIST_OPERATION_BATCH)
        {
            // The range holds indices into m_Buf, not entries, and m_End is exclusive. With
            // indices 4, 1 the call records {4, 1}; if entry 4 has user data 2, object 2 is added.
            for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            {
                call.m_Indices.push_back(*i);
                if (log->m_Objects)
                {
                    // The user data must be a valid index into m_Objects. AddToRender gets the
                    // element's address, and resizing the vector would move the objects.
                    uint64_t object = params.m_Buf[*i].m_UserData;
                    qvRender::AddToRender(params.m_Context, &(*log->m_Objects)[object]);
                }
            }
        }
        // Other operations are logged too, with no indices.
        log->m_Calls.push_back(call);
    }

    std::vector<uint32_t> DispatchLog::Operations() const
    {
        std::vector<uint32_t> operations;
        for (const Call& call : m_Calls)
            operations.push_back(call.m_Operation);
        return operations;
    }

    std::vector<uint32_t> DispatchLog::BatchedEntries() const
    {
        std::vector<uint32_t> entries;
        // No filter on the operation is needed, since only BATCH calls carry indices: batches {2,
        // 0} and {1} give {2, 0, 1}.
        for (const Call& call : m_Calls)
            entries.insert(entries.end(), call.m_Indices.begin(), call.m_Indices.end());
        return entries;
    }

    uint32_t DispatchLog::BatchCount() const
    {
        uint32_t count = 0;
        for (const Call& call : m_Calls)
            count += call.m_Operation == qvRender::RENDER_LIST_OPERATION_BATCH ? 1 : 0;
        return count;
    }

    // The order values and keys are neighbouring uint32_t parameters, major before minor, so
    // swapped arguments still compile.
    void SetEntry(qvRender::RenderListEntry* entry, uint8_t dispatch, uint32_t major, uint32_t minor, uint32_t order,
                  uint32_t batch_key, uint32_t tag_list_key, uint64_t user_data, const qvVMath::Point3& position)
    {
        // The cast to void* marks the bytewise clearing of a class type as intended. It has to
        // come before the assignments, which it would otherwise wipe.
        memset((void*)entry, 0, sizeof(*entry));
        entry->m_WorldPosition = position;
        entry->m_Order = order;
        entry->m_BatchKey = batch_key;
        entry->m_TagListKey = tag_list_key;
        entry->m_UserData = user_data;
        entry->m_MinorOrder = minor;
        entry->m_MajorOrder = major;
        entry->m_Dispatch = dispatch;
    }
}
