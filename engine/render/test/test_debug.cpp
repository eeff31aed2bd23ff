// The debug renderer: vertex capacity and its one warning, the kinds sharing one vertex buffer,
// and every draw of a frame showing each primitive once.

#include <algorithm>

#include <qvtest/log_capture.h>

#include "context/render_private.h"
#include "debug/debug_renderer.h"
#include "render_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderTest;

namespace
{
    const qvVMath::Vector4 RED(1, 0, 0, 1);

    // The draws of the last DrawRenderList: (primitive type, first vertex, count).
    std::vector<std::vector<uint64_t>> Draws(qvGraphicsTest::RecordingAdapter& recording)
    {
        std::vector<std::vector<uint64_t>> draws;
        for (const qvGraphicsTest::RecordedCall* call : recording.Find("Draw"))
            draws.push_back({call->m_Args[1], call->m_Args[2], call->m_Args[3]});
        return draws;
    }
}

TEST_F(RenderTest, a_full_debug_kind_drops_primitives_and_warns_once_per_process)
{
    RenderContextParams params = DefaultParams();
    params.m_MaxDebugVertexCount = 10;
    Remake(params);
    qvTest::LogCapture log;
    RenderListBegin(m_Context);
    for (int i = 0; i < 5; ++i)
        Line3D(m_Context, qvVMath::Point3(0, 0, 0), qvVMath::Point3(1, 0, 0), RED, RED);
    EXPECT_EQ(m_Context->m_DebugRenderer.m_Kinds[DEBUG_KIND_LINES_3D].m_RenderObject.m_VertexCount, 8u);
    const char* warning = "Out of debug vertex data (10). Increase graphics.max_debug_vertices to avoid this warning.";
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, warning));

    // Other kinds, later frames and other contexts stay silent.
    for (int i = 0; i < 2; ++i)
        Square2D(m_Context, 0, 0, 1, 1, RED);
    ClearRenderObjects(m_Context);
    Remake(params);
    for (int i = 0; i < 6; ++i)
        Line3D(m_Context, qvVMath::Point3(0, 0, 0), qvVMath::Point3(1, 0, 0), RED, RED);
    EXPECT_EQ(log.Count("Out of debug vertex data"), 1u);
}

TEST_F(RenderTest, debug_kinds_share_one_buffer_in_kind_order)
{
    RenderListBegin(m_Context);
    Line3D(m_Context, qvVMath::Point3(1, 2, 3), qvVMath::Point3(4, 5, 6), RED, qvVMath::Vector4(0, 1, 0, 1));
    Square2D(m_Context, 10, 20, 30, 40, RED);

    ASSERT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    // Lines (primitive 0) at 0 and faces (primitive 1) after them; the two tag lists decide which
    // is drawn first.
    std::vector<std::vector<uint64_t>> draws = Draws(Recording());
    std::sort(draws.begin(), draws.end());
    EXPECT_EQ(draws, (std::vector<std::vector<uint64_t>>{{0, 0, 2}, {1, 2, 6}}));

    // The store is orphaned, re-created for the 8 vertices, then filled kind by kind.
    std::vector<const qvGraphicsTest::RecordedCall*> stores = Recording().Find("SetVertexBufferData");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]->m_Args[1], 0u);
    EXPECT_EQ(stores[1]->m_Args[1], 8u * 32u);
    std::vector<const qvGraphicsTest::RecordedCall*> uploads = Recording().Find("SetVertexBufferSubData");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]->m_Args[1], 0u);
    EXPECT_EQ(uploads[0]->m_Args[2], 64u);
    EXPECT_EQ(uploads[1]->m_Args[1], 64u);
    EXPECT_EQ(uploads[1]->m_Args[2], 192u);
    const float* line = (const float*)uploads[0]->m_Data.data();
    EXPECT_EQ(std::vector<float>(line, line + 16),
              (std::vector<float>{1, 2, 3, 1, 1, 0, 0, 1, 4, 5, 6, 1, 0, 1, 0, 1}));
    const float* square = (const float*)uploads[1]->m_Data.data();
    const float corners[6][2] = {{10, 20}, {10, 40}, {30, 20}, {30, 20}, {10, 40}, {30, 40}};
    for (int v = 0; v < 6; ++v)
    {
        EXPECT_EQ(square[v * 8 + 0], corners[v][0]);
        EXPECT_EQ(square[v * 8 + 1], corners[v][1]);
        EXPECT_EQ(square[v * 8 + 2], 0.0f);
        EXPECT_EQ(square[v * 8 + 3], 0.0f);
    }
}

TEST_F(RenderTest, every_3d_debug_draw_of_a_frame_shows_the_lines_gathered_so_far_once)
{
    RenderListBegin(m_Context);
    Line3D(m_Context, qvVMath::Point3(), qvVMath::Point3(1, 1, 1), RED, RED);
    ASSERT_EQ(DrawDebug3D(m_Context), RESULT_OK);
    EXPECT_EQ(Draws(Recording()), (std::vector<std::vector<uint64_t>>{{0, 0, 2}}));

    Recording().Clear();
    Line3D(m_Context, qvVMath::Point3(), qvVMath::Point3(2, 2, 2), RED, RED);
    ASSERT_EQ(DrawDebug3D(m_Context), RESULT_OK);
    EXPECT_EQ(Draws(Recording()), (std::vector<std::vector<uint64_t>>{{0, 0, 4}}));
    // The 2D pass has nothing to draw.
    Recording().Clear();
    ASSERT_EQ(DrawDebug2D(m_Context), RESULT_OK);
    EXPECT_TRUE(Draws(Recording()).empty());

    // Every flush takes one of the frame's dispatches, with or without primitives.
    EXPECT_EQ(m_Context->m_RenderListDispatch.Size(), 3u);
    ClearRenderObjects(m_Context);
    RenderListBegin(m_Context);
    const uint32_t ranges_before = m_Context->m_RenderListRanges.Size();
    Recording().Clear();
    ASSERT_EQ(DrawDebug3D(m_Context), RESULT_OK);
    EXPECT_TRUE(Draws(Recording()).empty());
    EXPECT_EQ(m_Context->m_RenderList.Size(), 0u);
    EXPECT_EQ(m_Context->m_RenderListRanges.Size(), ranges_before);
}
