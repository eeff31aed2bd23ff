#include "render_test_util.h"

#include <string.h>

#include <qvtest/files.h>

namespace qvRenderTest
{
    std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return qvTest::ReadFile(std::string(RENDER_FIXTURE_DIR) + "/" + name);
    }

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
        if (m_Context)
            qvRender::DeleteRenderContext(m_Context, 0);
        m_Context = 0;
        if (m_GraphicsContext)
            qvGraphics::DeleteContext(m_GraphicsContext);
        m_GraphicsContext = 0;
        qvGraphicsTest::RestoreBuiltinAdapters();
    }

    void RenderTest::Remake(const qvRender::RenderContextParams& params)
    {
        qvRender::DeleteRenderContext(m_Context, 0);
        m_Context = qvRender::NewRenderContext(m_GraphicsContext, params);
        Recording().Clear();
    }

    void DispatchLog::Dispatch(qvRender::RenderListDispatchParams& params)
    {
        DispatchLog* log = (DispatchLog*)params.m_UserData;
        Call call;
        call.m_Operation = params.m_Operation;
        if (params.m_Operation == qvRender::RENDER_LIST_OPERATION_BATCH)
        {
            for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            {
                call.m_Indices.push_back(*i);
                if (log->m_Objects)
                {
                    uint64_t object = params.m_Buf[*i].m_UserData;
                    qvRender::AddToRender(params.m_Context, &(*log->m_Objects)[object]);
                }
            }
        }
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

    void SetEntry(qvRender::RenderListEntry* entry, uint8_t dispatch, uint32_t major, uint32_t minor, uint32_t order,
                  uint32_t batch_key, uint32_t tag_list_key, uint64_t user_data, const qvVMath::Point3& position)
    {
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
