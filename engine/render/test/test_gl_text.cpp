// Text under Xvfb: a bitmap font made by Python from synthetic glyphs, drawn with nearest
// filtering, covers exactly the pixels, with exactly the values, of the image Python composes at
// its own layout's positions.

#include <string>
#include <vector>

#include <qvtest/files.h>

#include "commands/render_command.h"
#include "render_gl_test_util.h"
#include "render_test_util.h"

using namespace qvRender;
using qvRenderTest::GL_WINDOW_SIZE;
using qvRenderTest::RenderGLTest;

TEST_F(RenderGLTest, a_bitmap_font_draws_the_image_python_composes)
{
    std::vector<uint8_t> expected =
        qvTest::ReadFile(std::string(RENDER_TEXT_REFERENCE_DIR) + "/pixel_expected.bin");
    ASSERT_EQ(GL_WINDOW_SIZE * GL_WINDOW_SIZE, expected.size());
    HFontMap font_map = qvRenderTest::LoadFontMap(GraphicsContext(), "pixel_font.bin");
    ASSERT_NE(nullptr, font_map);
    SetFontMapMaterial(font_map, NewTextMaterial("text"));
    SetProjectionMatrix(m_Context, qvVMath::Matrix4Orthographic(0.0f, (float)GL_WINDOW_SIZE, 0.0f,
                                                                (float)GL_WINDOW_SIZE, -1.0f, 1.0f));

    // Twice: the second frame draws from what the first left in the cache.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        DrawTextParams params;
        params.m_Text = "AB CA";
        params.m_FaceColor = qvVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f);
        params.m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(10.0f, 60.0f, 0.0f));
        RenderListBegin(m_Context);
        qvRender::DrawText(m_Context, font_map, 0, 0, params);
        RenderListEnd(m_Context);
        Command clear(COMMAND_TYPE_CLEAR, qvGraphics::BUFFER_TYPE_COLOR_BIT, PackColor(qvVMath::Vector4(0, 0, 0, 1)),
                      FloatOperand(1.0f), 0);
        ParseCommands(m_Context, &clear, 1);
        ASSERT_EQ(RESULT_OK, DrawRenderList(m_Context, 0, 0));
        std::vector<uint8_t> rgba = ReadRGBA();
        ClearRenderObjects(m_Context);

        uint32_t covered = 0, wrong = 0;
        for (uint32_t y = 0; y < GL_WINDOW_SIZE; ++y)
        {
            for (uint32_t x = 0; x < GL_WINDOW_SIZE; ++x)
            {
                const uint32_t want = expected[y * GL_WINDOW_SIZE + x];
                const uint32_t got = rgba[(y * GL_WINDOW_SIZE + x) * 4];
                covered += want != 0;
                if (want != got && wrong++ < 10)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got << ", not " << want;
            }
        }
        EXPECT_EQ(0u, wrong);
        EXPECT_GT(covered, 100u);
    }
    DeleteFontMap(font_map);
}
