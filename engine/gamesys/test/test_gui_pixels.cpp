// A gui scene drawn on OpenGL (Mesa llvmpipe under a private Xvfb) into a 128 x 128 window, read
// back and compared with numpy's image of the same scene (gui_reference.py pixels): a box, a text of
// one solid glyph scaled up, a quarter pie with rectangle bounds, and a stencil clipper whose child
// shows only inside it, over a black background. Edge pixels are left out.

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

#include "suite_display.h"
#include "gui_test_util.h"

namespace
{
    // Window, projection, readback buffer and reference image all take their side from this value,
    // so one gui unit stays one pixel. The coordinates in the scene and in the expected rectangles
    // are plain numbers that must stay below it.
    const uint32_t SIZE = 128;

    class GuiPixelTest : public qvGameSystemTest::GuiTest
    {
    protected:
        // The test framework calls this once before the suite's first test, so the display is
        // already up when a fixture opens its window.
        static void SetUpTestSuite() { qvGameSystemTest::StartSuiteDisplay(); }

        static void TearDownTestSuite() { qvGameSystemTest::StopSuiteDisplay(); }

        void SetUp() override
        {
            // Both sizes are assigned before the base setup runs, so they are in place for
            // whatever it creates. They match the window's size below.
            m_PhysicalWidth = SIZE;
            m_PhysicalHeight = SIZE;
            GuiTest::SetUp();
        }

        bool UseOpenGL() const override { return true; }

        void ConfigureWindow(qvGraphics::WindowParams* params) override
        {
            params->m_Width = SIZE;
            params->m_Height = SIZE;
        }
    };
}

TEST_F(GuiPixelTest, a_box_a_text_a_pie_and_a_clipped_child_draw_the_pixels_numpy_draws)
{
    PutGuiMaterial();
    Put({"gui_text.materialc", "gui_block.fontc"});
    // Nodes with PIVOT_SW are placed by their lower left corner. The pie sets no pivot and is
    // placed by its centre: 40 x 40 around (90, 30) spans 70..110 by 10..50, and a 90 degree fill
    // leaves the upper right quarter, 90..110 by 30..50. The child's position is relative to its
    // parent, so it starts at (60 + 20, 70 + 15) = (80, 85).
    PutScene("/pixels.guic",
             "script: \"\" material: \"/gui.materialc\"\n"
             "fonts { name: \"block\" font: \"/gui_block.fontc\" }\n"
             "nodes { id: \"box\" pivot: PIVOT_SW position { x: 10 y: 10 } size { x: 30 y: 20 } "
             "scale { x: 1 y: 1 z: 1 } color { x: 1 y: 0 z: 0 } }\n"
             "nodes { id: \"text\" type: TYPE_TEXT text: \"X\" font: \"block\" pivot: PIVOT_SW "
             "position { x: 20 y: 80 } scale { x: 3 y: 3 z: 1 } size { x: 12 y: 12 } color { x: 0 y: 0 z: 1 } }\n"
             "nodes { id: \"pie\" type: TYPE_PIE position { x: 90 y: 30 } size { x: 40 y: 40 } pieFillAngle: 90 "
             "scale { x: 1 y: 1 z: 1 } outerBounds: PIEBOUNDS_RECTANGLE color { x: 0 y: 1 z: 0 } }\n"
             "nodes { id: \"clip\" clipping_mode: CLIPPING_MODE_STENCIL pivot: PIVOT_SW position { x: 60 y: 70 } "
             "size { x: 40 y: 30 } scale { x: 1 y: 1 z: 1 } color { x: 0.5 y: 0.5 z: 0.5 } }\n"
             "nodes { id: \"child\" parent: \"clip\" pivot: PIVOT_SW position { x: 20 y: 15 } size { x: 40 y: 40 } "
             "scale { x: 1 y: 1 z: 1 } color { x: 1 y: 1 z: 0 } }\n");
    PutGuiObject("pixels", "/pixels.guic");
    qvGameObject::HCollection collection = NewCollection("gui_pixels");
    ASSERT_NE(SpawnGui(collection, "pixels", "/pixels"), nullptr);

    qvRender::SetViewMatrix(m_RenderContext, qvVMath::Matrix4());
    // The orthographic range puts the origin at the bottom left with y upwards, the same row order
    // in which glReadPixels returns the image.
    qvRender::SetProjectionMatrix(m_RenderContext,
                                  qvVMath::Matrix4Orthographic(0.0f, (float)SIZE, 0.0f, (float)SIZE, -10.0f, 10.0f));
    qvGraphics::EnableState(m_GraphicsContext, qvGraphics::STATE_BLEND);
    // Without the stencil test the child would spill out of its parent, up to (120, 125) instead
    // of stopping at (100, 100).
    qvGraphics::EnableState(m_GraphicsContext, qvGraphics::STATE_STENCIL_TEST);
    // With no depth test, overlapping shapes are settled by draw order alone, so the child covers
    // the grey clipper.
    qvGraphics::DisableState(m_GraphicsContext, qvGraphics::STATE_DEPTH_TEST);
    std::vector<uint8_t> pixels(SIZE * SIZE * 4);
    // The first frame puts the component into the updates and uploads the glyph; the second is
    // read.
    for (int frame = 0; frame < 2; ++frame)
    {
        // Clearing obeys the colour mask, so all channels are enabled first; a channel left masked
        // by the previous frame would keep its old contents.
        qvGraphics::SetColorMask(m_GraphicsContext, true, true, true, true);
        qvGraphics::Clear(m_GraphicsContext,
                          qvGraphics::BUFFER_TYPE_COLOR_BIT | qvGraphics::BUFFER_TYPE_DEPTH_BIT |
                              qvGraphics::BUFFER_TYPE_STENCIL_BIT,
                          0, 0, 0, 0, 1.0f, 0);
        ASSERT_TRUE(Step(collection, 0.0f));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The read comes before the flip because the back buffer's contents are undefined after a
        // swap. Each frame overwrites the same buffer, so the last one is what gets compared.
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        qvGraphics::Flip(m_GraphicsContext);
    }

    // Rectangles are left, bottom, right, top, in the order of the nodes. Half intensity becomes
    // 128, from 0.5 x 255 = 127.5 rounded up. The child keeps its full rectangle and carries the
    // parent's as its clip, leaving 20 x 15 pixels visible.
    const std::string scene = "["
                              "{\"rect\": [10, 10, 40, 30], \"color\": [255, 0, 0]},"
                              "{\"rect\": [20, 80, 32, 92], \"color\": [0, 0, 255]},"
                              "{\"rect\": [90, 30, 110, 50], \"color\": [0, 255, 0]},"
                              "{\"rect\": [60, 70, 100, 100], \"color\": [128, 128, 128]},"
                              "{\"rect\": [80, 85, 120, 125], \"clip\": [60, 70, 100, 100], \"color\": [255, 255, 0]}"
                              "]";
    std::string scene_path = m_Dir + "/scene.json";
    std::string readback_path = m_Dir + "/readback.rgba";
    qvTest::WriteFile(scene_path, std::vector<uint8_t>(scene.begin(), scene.end()));
    qvTest::WriteFile(readback_path, pixels);
    // Error output is merged into the verdict, so a script that fails shows its message in the
    // assertion below.
    std::string verdict = qvTest::CommandOutput(std::string(QV_PYTHON) + " " + GAMESYS_TEST_DIR +
                                                "/scripts/gui_reference.py pixels " + scene_path + " " +
                                                readback_path + " " + std::to_string(SIZE) + " " +
                                                std::to_string(SIZE) + " 2>&1");
    unsigned compared = 0, excluded = 0, drawn = 0;
    ASSERT_EQ(sscanf(verdict.c_str(), "OK %u %u %u", &compared, &excluded, &drawn), 3) << verdict;
    // At least four fifths of the window must take part: 16384 x 8 / 10 is 13107 in integer
    // arithmetic. This keeps a match from passing because too many pixels were excluded.
    EXPECT_GT(compared, SIZE * SIZE * 8 / 10);
    // Every shape's inside was compared: 28 x 18 + 10 x 10 + 18 x 18 + 38 x 28, less the overlap.
    EXPECT_GT(drawn, 1800u);
}
