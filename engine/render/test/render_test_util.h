#ifndef RENDER_TEST_UTIL_H
#define RENDER_TEST_UTIL_H

// What the render suites share: a render context on the recording adapter (every graphics call
// recorded, nothing drawn), the debug programs from the fixtures, and small helpers for render
// list entries and dispatches.

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvgraphicstest/recording_adapter.h>
#include <render/font_renderer.h>
#include <render/render.h>

namespace qvRenderTest
{
    // The bytes of a fixture built into RENDER_FIXTURE_DIR.
    std::vector<uint8_t> ReadFixture(const std::string& name);

    // A render context over the recording adapter. SetUp makes one with the debug programs, 64
    // render objects and 10000 debug vertices; tests that need other parameters call Remake.
    class RenderTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // Deletes the render context and makes one with the given parameters (the graphics
        // context stays).
        void Remake(const qvRender::RenderContextParams& params);
        // The default parameters, debug programs included.
        qvRender::RenderContextParams DefaultParams();

        qvGraphicsTest::RecordingAdapter& Recording() { return qvGraphicsTest::Recording(); }

        qvGraphics::HContext     m_GraphicsContext = 0;
        qvRender::HRenderContext m_Context = 0;
        std::vector<uint8_t>     m_VertexProgram;
        std::vector<uint8_t>     m_FragmentProgram;
    };

    // A dispatch that records what it receives.
    struct DispatchLog
    {
        struct Call
        {
            uint32_t              m_Operation;
            std::vector<uint32_t> m_Indices;
        };
        std::vector<Call> m_Calls;
        // Render objects to add for each BATCH entry (indexed by entry m_UserData), when set.
        std::vector<qvRender::RenderObject>* m_Objects = nullptr;

        static void Dispatch(qvRender::RenderListDispatchParams& params);
        std::vector<uint32_t> Operations() const;
        // The entries of all BATCH calls, in order.
        std::vector<uint32_t> BatchedEntries() const;
        uint32_t BatchCount() const;
    };

    // A font map from a compiled font_map fixture, converted as the font resource does (the glyph
    // data copied, the message freed). Null when the fixture or the font map is refused.
    qvRender::HFontMap LoadFontMap(qvGraphics::HContext graphics_context, const std::string& fixture);

    // Fills one entry with everything zero but what is given.
    void SetEntry(qvRender::RenderListEntry* entry, uint8_t dispatch, uint32_t major, uint32_t minor, uint32_t order,
                  uint32_t batch_key, uint32_t tag_list_key, uint64_t user_data,
                  const qvVMath::Point3& position = qvVMath::Point3());
}

#endif
