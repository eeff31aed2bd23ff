// Stencil clipping on a real 8-bit stencil buffer: Mesa under a private Xvfb, in a GL context of the
// test's own. Each render entry's unit square is drawn through its transform, in order, with its
// stencil state exactly as the GUI component draws it (compare EQUAL, fail KEEP, depth-fail and
// pass REPLACE, the write and colour masks), and the read-back is compared with numpy's image of
// the intended clipping: each node inside every non-inverted clipper above it and outside every
// inverted one. Edge pixels are left out.

#include <string.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <glfw/glfw.h>
#include <qvlib/lib.h>
#include <qvtest/display.h>

#include <gui/gui.h>
#include <script/script.h>

#include "gui_render_model_reference.h"

namespace
{
    // Side of the window, the projection and the GUI resolutions alike, so one scene unit is one
    // pixel and pixel p of the read-back lies at (p % SIZE, p / SIZE).
    const uint32_t SIZE = gui_render_model::PIXEL_SIZE;

    struct Palette
    {
        // Filled before RenderScene and handed through it as the context pointer. The colour bytes
        // (red, green, blue) are borrowed from the model's nodes.
        std::map<qvGui::HNode, const uint8_t*> m_Colours;
    };

    // Called back by RenderScene. The order of the entries matters: a clipper's stencil value must
    // be written before the nodes that test it are drawn.
    void DrawEntries(qvGui::HScene, const qvGui::RenderEntry* entries, const qvVMath::Matrix4* transforms,
                     const float*, const qvGui::StencilScope** stencils, uint32_t count, void* context)
    {
        Palette* palette = (Palette*)context;
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, SIZE, 0, SIZE, -1, 1);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        bool cleared = false;
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvGui::StencilScope* stencil = stencils[i];
            if (stencil)
            {
                // Cleared at most once per call, since later entries test what earlier ones wrote.
                // glClear honours the stencil mask, so the mask is opened first; a narrower one
                // left by an earlier draw would keep old bits alive.
                if (!cleared)
                {
                    glStencilMask(0xff);
                    glClearStencil(0);
                    glClear(GL_STENCIL_BUFFER_BIT);
                    cleared = true;
                }
                glEnable(GL_STENCIL_TEST);
                // A fragment passes when the reference and the stored value agree in the bits of
                // the test mask: with reference 5 and mask 3, a stored 1 or 9 passes and a 2
                // fails.
                glStencilFunc(GL_EQUAL, stencil->m_RefVal, stencil->m_TestMask);
                // The depth test is off, so a fragment that passes takes the third operation: the
                // reference replaces the stored value in the bits of the write mask, and a write
                // mask of 0 leaves the stencil as it was.
                glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
                glStencilMask(stencil->m_WriteMask);
                // Bits 0 to 3 are red, green, blue and alpha. With a mask of 0 a node still writes
                // its stencil value but is not seen.
                glColorMask((stencil->m_ColorMask & 1) != 0, (stencil->m_ColorMask & 2) != 0,
                            (stencil->m_ColorMask & 4) != 0, (stencil->m_ColorMask & 8) != 0);
            }
            else
            {
                glDisable(GL_STENCIL_TEST);
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            }
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(&transforms[i].col[0].x);
            // operator[] inserts a null pointer for an unknown node and the next line would read
            // through it, so the palette must hold every node drawn.
            const uint8_t* colour = palette->m_Colours[entries[i].m_Node];
            glColor3ub(colour[0], colour[1], colour[2]);
            glBegin(GL_QUADS);
            glVertex2f(0, 0);
            glVertex2f(1, 0);
            glVertex2f(1, 1);
            glVertex2f(0, 1);
            glEnd();
        }
        // glClear honours the colour mask too: a mask left closed here would keep the next scene's
        // clear from wiping this picture.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_STENCIL_TEST);
    }

    class StencilPixelTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            s_Display = new qvTest::TestDisplay();
            if (!s_Display->Start())
                FAIL() << "no test display: " << s_Display->Error();
        }

        static void TearDownTestSuite()
        {
            delete s_Display;
            s_Display = 0;
        }

        void SetUp() override
        {
            qvLib::SetDebugMode(false);
            ASSERT_EQ(1, glfwInit());
            glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
            ASSERT_EQ(1, glfwOpenWindow(SIZE, SIZE, 8, 8, 8, 8, 0, 8, GLFW_WINDOW));
            // The bit depths given to glfwOpenWindow are requests, so the granted stencil depth is
            // checked.
            ASSERT_EQ(8, glfwGetWindowParam(GLFW_STENCIL_BITS));
            m_ScriptContext = qvScript::NewContext(0, 0, false);
            qvScript::Initialize(m_ScriptContext);
            qvGui::NewContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_PhysicalWidth = SIZE;
            params.m_PhysicalHeight = SIZE;
            params.m_DefaultProjectWidth = SIZE;
            params.m_DefaultProjectHeight = SIZE;
            m_Context = qvGui::NewContext(params);
        }

        void TearDown() override
        {
            // The GUI context goes first because its deletion still takes the script context.
            qvGui::DeleteContext(m_Context, m_ScriptContext);
            qvScript::Finalize(m_ScriptContext);
            qvScript::DeleteContext(m_ScriptContext);
            glfwTerminate();
            qvLib::SetDebugMode(true);
        }

        static qvTest::TestDisplay* s_Display;
        qvScript::HContext m_ScriptContext;
        qvGui::HContext m_Context;
    };

    qvTest::TestDisplay* StencilPixelTest::s_Display = 0;
}

TEST_F(StencilPixelTest, clipped_scenes_draw_what_the_model_shows)
{
    uint32_t index = 0;
    for (const gui_render_model::PixelScene& s : gui_render_model::PIXEL_SCENES)
    {
        SCOPED_TRACE(testing::Message() << "pixel scene " << index);
        qvGui::NewSceneParams params;
        params.m_AdjustReference = qvGui::ADJUST_REFERENCE_DISABLED;
        qvGui::HScene scene = qvGui::NewScene(m_Context, params);
        Palette palette;
        std::vector<qvGui::HNode> nodes;
        for (uint32_t i = 0; i < s.m_NodeCount; ++i)
        {
            const gui_render_model::PixelNode& p = gui_render_model::PIXEL_NODES[s.m_FirstNode + i];
            // Positions are relative to the parent's corner.
            float x = p.m_X, y = p.m_Y;
            // The table holds corners in scene pixels: a child at 30 under a parent at 10 gets 20.
            // A negative m_Parent marks a root.
            if (p.m_Parent >= 0)
            {
                const gui_render_model::PixelNode& parent = gui_render_model::PIXEL_NODES[s.m_FirstNode + p.m_Parent];
                x -= parent.m_X;
                y -= parent.m_Y;
            }
            qvGui::HNode node = qvGui::NewNode(scene, qvVMath::Point3(x, y, 0.0f),
                                               qvVMath::Vector3(p.m_Width, p.m_Height, 0.0f), qvGui::NODE_TYPE_BOX, 0);
            // Makes a node's position its lower left corner, as the subtraction above assumes.
            qvGui::SetNodePivot(scene, node, qvGui::PIVOT_SW);
            qvGui::SetNodeClippingMode(scene, node, (qvGui::ClippingMode)p.m_Clipping);
            qvGui::SetNodeClippingInverted(scene, node, p.m_Inverted != 0);
            qvGui::SetNodeClippingVisible(scene, node, p.m_Visible != 0);
            if (p.m_Parent >= 0)
            {
                // nodes holds the handles made so far, so a parent must come before its children
                // in the table.
                ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, node, nodes[p.m_Parent], false));
            }
            palette.m_Colours[node] = p.m_Colour;
            nodes.push_back(node);
        }

        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        qvGui::RenderSceneParams render;
        render.m_RenderNodes = DrawEntries;
        qvGui::RenderScene(scene, render, &palette);
        glFinish();
        std::vector<uint8_t> pixels(SIZE * SIZE * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

        uint32_t compared = 0, wrong = 0;
        for (uint32_t p = 0; p < SIZE * SIZE; ++p)
        {
            // A colour fills bits 0 to 23, so 1 << 24 cannot be one and marks a pixel left out.
            uint32_t expected = gui_render_model::EXPECTED_PIXELS[index][p];
            if (expected == (1u << 24))
                continue;
            ++compared;
            // Red is the lowest byte: (16, 32, 48) becomes 0x302010. Alpha is not compared.
            uint32_t actual = pixels[p * 4] | pixels[p * 4 + 1] << 8 | pixels[p * 4 + 2] << 16;
            // wrong is stepped on a mismatch alone, because && stops early. The first five are
            // printed, the rest just counted.
            if (actual != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << p % SIZE << ", " << p / SIZE << "): expected " << std::hex << expected
                              << ", drawn " << actual;
        }
        EXPECT_EQ(0u, wrong);
        // Keeps the scene from passing with most of its pixels left out.
        EXPECT_GT(compared, SIZE * SIZE / 2);
        qvGui::DeleteScene(scene);
        ++index;
    }
}
