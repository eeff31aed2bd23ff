// One frame end to end under Xvfb, driven by a render script on LuaJIT as the engine drives it: the
// "@render" messages dispatched while the list is open (a debug line and a text in the system
// font), the list closed, then update clears, sets the view and projection, draws the world's
// quad by its predicate, the debug primitives and the texts. Chosen pixels show each.

#include <string.h>

#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <script/script.h>

#include "context/render_private.h"
#include "render/proto/render_qdf.h"
#include "render_gl_test_util.h"
#include "render_test_util.h"
#include "script/proto/lua_source_qdf.h"

using namespace qvRender;
using qvRenderTest::GL_WINDOW_SIZE;
using qvRenderTest::RenderGLTest;

namespace
{
    // The predicate tags must match those given to the materials in the test, or the draws select
    // nothing. The projection spans 128 units each way, so world coordinates read directly as
    // pixel coordinates in the checks. Text is drawn last.
    const char* const FRAME_SCRIPT =
        "function init(self)\n"
        "    self.tiles = render.predicate({'tile'})\n"
        "    self.texts = render.predicate({'text'})\n"
        "end\n"
        "function update(self)\n"
        "    render.set_viewport(0, 0, render.get_window_width(), render.get_window_height())\n"
        "    render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0.2, 0, 0, 1), [render.BUFFER_DEPTH_BIT] = 1})\n"
        "    render.set_view(vmath.matrix4())\n"
        "    render.set_projection(vmath.matrix4_orthographic(0, 128, 0, 128, -1, 1))\n"
        "    render.draw(self.tiles)\n"
        "    render.draw_debug3d()\n"
        "    render.draw(self.texts)\n"
        "end\n";

    // One green square from (20, 20) to (60, 60), in the debug renderer's vertex format.
    struct World
    {
        RenderObject m_Object;
    };

    // The user data is the World passed to RenderListMakeDispatch. The object is added by address
    // on the batch operation alone; other operations do nothing here.
    void DispatchWorld(RenderListDispatchParams& params)
    {
        if (params.m_Operation == RENDER_LIST_OPERATION_BATCH)
            AddToRender(params.m_Context, &((World*)params.m_UserData)->m_Object);
    }

    // Swaps the base fixture's render context for one tied to a script context, and holds the
    // handles a test creates so that TearDown can release them even after a failed assertion.
    class RenderGLFrameTest : public RenderGLTest
    {
    protected:
        void SetUp() override
        {
            RenderGLTest::SetUp();
            qvQDF::RegisterAllTypes();
            m_ScriptContext = qvScript::NewContext(0, 0, true);
            qvScript::Initialize(m_ScriptContext);
            // The script context is a creation parameter, so the base's render context is
            // replaced, not changed. RenderGLTest::SetUp has to run first, since its context is
            // deleted here.
            qvRender::DeleteRenderContext(m_Context, 0);
            RenderContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_MaxRenderObjects = 64;
            params.m_MaxCharacters = 256;
            params.m_MaxDebugVertexCount = 1000;
            params.m_VertexProgramData = m_VertexProgram.data();
            params.m_VertexProgramDataSize = (uint32_t)m_VertexProgram.size();
            params.m_FragmentProgramData = m_FragmentProgram.data();
            params.m_FragmentProgramDataSize = (uint32_t)m_FragmentProgram.size();
            m_Context = NewRenderContext(GraphicsContext(), params);
        }

        // The instance goes before the script it was made from. The script context goes last,
        // because the render context was created with it. The checks for 0 matter when an
        // assertion ends the test before a handle is set.
        void TearDown() override
        {
            if (m_Instance)
                DeleteRenderScriptInstance(m_Instance);
            if (m_Script)
                DeleteRenderScript(m_Context, m_Script);
            if (m_FontMap)
                DeleteFontMap(m_FontMap);
            if (m_QuadBuffer)
                qvGraphics::DeleteVertexBuffer(m_QuadBuffer);
            RenderGLTest::TearDown();
            qvScript::Finalize(m_ScriptContext);
            qvScript::DeleteContext(m_ScriptContext);
        }

        // Posts to the render context's own socket with an empty sender; the message waits there
        // until DispatchRSI. A failing ASSERT_EQ returns from this helper only, so the calling
        // test would carry on.
        void Post(const char* name, const void* descriptor, const void* payload, uint32_t size)
        {
            qvMessage::URL sender, receiver;
            qvMessage::ResetURL(&sender);
            qvMessage::ResetURL(&receiver);
            receiver.m_Socket = m_Context->m_Socket;
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::Post(&sender, &receiver, qvHashString64(name), 0,
                                                            (uintptr_t)descriptor, payload, size, 0));
        }

        qvScript::HContext        m_ScriptContext = 0;
        HRenderScript             m_Script = 0;
        HRenderScriptInstance     m_Instance = 0;
        HFontMap                  m_FontMap = 0;
        qvGraphics::HVertexBuffer m_QuadBuffer = 0;
    };
}

TEST_F(RenderGLFrameTest, a_render_script_frame_shows_clear_world_debug_lines_and_text)
{
    // The system font: the Python bitmap font, drawn by a material tagged "text".
    m_FontMap = qvRenderTest::LoadFontMap(GraphicsContext(), "pixel_font.bin");
    ASSERT_NE(nullptr, m_FontMap);
    SetFontMapMaterial(m_FontMap, NewTextMaterial("text"));
    SetSystemFontMap(m_Context, m_FontMap);

    // The world: one quad drawn with the debug programs by a material tagged "tile".
    const DebugRenderer& debug = m_Context->m_DebugRenderer;
    HMaterial tile = NewMaterial(m_Context, debug.m_VertexProgram, debug.m_FragmentProgram);
    m_Materials.push_back(tile);
    // The quad's shader constant gets the view and projection alone, so the corners below are
    // already world coordinates.
    SetMaterialProgramConstantType(tile, qvHashString64("view_proj"), CONSTANT_TYPE_VIEWPROJ);
    qvHashId tile_tag = qvHashString64("tile");
    SetMaterialTags(tile, 1, &tile_tag);
    // Two triangles that share the diagonal from (20, 60) to (60, 20).
    const float corners[6][2] = {{20, 20}, {20, 60}, {60, 20}, {60, 20}, {20, 60}, {60, 60}};
    DebugVertex quad[6];
    for (int i = 0; i < 6; ++i)
    {
        const DebugVertex v = {{corners[i][0], corners[i][1], 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}};
        quad[i] = v;
    }
    m_QuadBuffer = qvGraphics::NewVertexBuffer(GraphicsContext(), sizeof(quad), quad, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
    World world;
    world.m_Object.m_VertexBuffer = m_QuadBuffer;
    world.m_Object.m_VertexDeclaration = debug.m_VertexDeclaration;
    world.m_Object.m_Material = tile;
    world.m_Object.m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
    world.m_Object.m_VertexCount = 6;

    qvScriptQDF::LuaSource source;
    memset(&source, 0, sizeof(source));
    // The source points into this string, so it has to outlive NewRenderScript. The size passed
    // leaves out the terminating zero.
    std::string text = FRAME_SCRIPT;
    source.m_Filename = "/test/frame.render_script";
    source.m_Script.m_Data = (uint8_t*)text.data();
    source.m_Script.m_Count = (uint32_t)text.size();
    m_Script = NewRenderScript(m_Context, &source);
    ASSERT_NE(nullptr, m_Script);
    m_Instance = NewRenderScriptInstance(m_Context, m_Script);
    ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(m_Instance));

    // A red line along y = 100 and "AB" at (70, 20).
    qvRenderQDF::DrawLine line;
    // Fields not set below stay 0, so the colour comes out as (1, 0, 0, 1), opaque red.
    memset(&line, 0, sizeof(line));
    line.m_StartPoint.m_X = 70.0f;
    // The half puts the line through the centres of pixel row 100. At 100.0 it would run along the
    // border between two rows.
    line.m_StartPoint.m_Y = 100.5f;
    line.m_EndPoint.m_X = 120.0f;
    line.m_EndPoint.m_Y = 100.5f;
    line.m_Color.m_X = 1.0f;
    line.m_Color.m_W = 1.0f;
    qvRenderQDF::DrawText draw_text;
    memset(&draw_text, 0, sizeof(draw_text));
    draw_text.m_Position.m_X = 70.0f;
    draw_text.m_Position.m_Y = 20.0f;
    // Holds an offset, not a pointer: the characters follow the struct directly, at byte
    // sizeof(draw_text) of the payload.
    draw_text.m_Text = (const char*)(uintptr_t)sizeof(draw_text);
    std::vector<uint8_t> payload((const uint8_t*)&draw_text, (const uint8_t*)&draw_text + sizeof(draw_text));
    // The zero ends the string, so the payload is three bytes longer than the struct.
    payload.insert(payload.end(), {'A', 'B', 0});

    qvTest::LogCapture log;
    RenderListBegin(m_Context);
    // The dispatch keeps the address of world, which therefore has to live until the frame is
    // drawn.
    const uint8_t dispatch = RenderListMakeDispatch(m_Context, DispatchWorld, &world);
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    // The tag list key is what lets the script's "tile" predicate pick this entry.
    qvRenderTest::SetEntry(entry, dispatch, RENDER_LIST_MAJOR_ORDER_WORLD, 0, 0, 1, GetMaterialTagListKey(tile), 0,
                           qvVMath::Point3(40.0f, 40.0f, 0.0f));
    // The range is half open: entry + 1 is one past the single entry.
    RenderListSubmit(m_Context, entry, entry + 1);
    Post("draw_line", qvRenderQDF::DrawLine::m_QDFDescriptor, &line, sizeof(line));
    Post("draw_text", qvRenderQDF::DrawText::m_QDFDescriptor, payload.data(), (uint32_t)payload.size());
    ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, DispatchRSI(m_Instance));
    RenderListEnd(m_Context);
    // Runs the script's update, which draws from the list, so the list has to be closed by now.
    ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(m_Instance, 1.0f / 60.0f));
    std::vector<uint8_t> rgba = ReadRGBA();
    ClearRenderObjects(m_Context);
    // A Lua error or a failed lookup would leave a line here, even if the pixels happened to
    // match.
    EXPECT_EQ(0u, log.Lines().size()) << log.All();

    // The clear colour 0.2 × 255 = 51, cut.
    for (uint32_t xy : {2u, 64u, 125u})
        EXPECT_EQ(0x330000u, Pixel(rgba, xy, 127 - xy)) << xy;
    // 21 and 59 lie just inside the edges at 20 and 60, and (61, 61) below lies just outside, so a
    // quad of the wrong size or place shows.
    for (uint32_t xy : {21u, 40u, 59u})
        EXPECT_EQ(0x00ff00u, Pixel(rgba, xy, xy)) << xy;
    EXPECT_EQ(0x330000u, Pixel(rgba, 61, 61));
    for (uint32_t x : {75u, 95u, 115u})
        EXPECT_EQ(0xff0000u, Pixel(rgba, x, 100)) << x;
    // Two rows above the line the clear colour is back, so the line is thin.
    EXPECT_EQ(0x330000u, Pixel(rgba, 95, 102));

    // The text: "AB" at (70, 20) lies where Python put the start of "AB CA" at (10, 60), in the
    // face colour of the message, (0, 0, 1).
    std::vector<uint8_t> expected =
        qvTest::ReadFile(std::string(RENDER_TEXT_REFERENCE_DIR) + "/pixel_expected.bin");
    // One coverage byte per pixel, row by row. The size check also guards the indexing below.
    ASSERT_EQ(GL_WINDOW_SIZE * GL_WINDOW_SIZE, expected.size());
    uint32_t text_pixels = 0;
    // This window holds the "AB" of the reference and stops before the "C". Moving from (10, 60)
    // to (70, 20) adds 60 to x and takes 40 from y, so reference pixel (12, 62) is looked up at
    // (72, 22).
    for (uint32_t y = 40; y < 80; ++y)
    {
        for (uint32_t x = 10; x < 24; ++x)
        {
            const uint32_t coverage = expected[y * GL_WINDOW_SIZE + x];
            if (!coverage)
                continue;
            ++text_pixels;
            // Blue is the low byte of Pixel's value, so a coverage of 255 must read 0x0000ff, with
            // nothing left of the clear's 0x330000.
            EXPECT_EQ(coverage, Pixel(rgba, x + 60, y - 40)) << x << ", " << y;
        }
    }
    // Without this, an empty window in the reference would pass, since uncovered pixels are
    // skipped.
    EXPECT_GT(text_pixels, 50u);
}
