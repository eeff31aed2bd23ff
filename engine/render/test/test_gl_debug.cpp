// Debug lines drawn by render commands, under Xvfb: they land on the pixels numpy projects them to.

#include <stdlib.h>

#include <fstream>
#include <string>

#include "commands/render_command.h"
#include "render_gl_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderGLTest;

namespace
{
    // Takes one label word without checking it, then sixteen floats in the order Matrix4 keeps
    // them in memory. The stream moves on with each call, so calls must follow the order of the
    // file.
    qvVMath::Matrix4 ReadMatrix(std::ifstream& in)
    {
        std::string word;
        in >> word;
        qvVMath::Matrix4 m;
        float* f = (float*)&m;
        for (int i = 0; i < 16; ++i)
            in >> f[i];
        return m;
    }
}

TEST_F(RenderGLTest, debug_lines_drawn_by_commands_land_on_the_projected_pixels)
{
    std::ifstream in(RENDER_DEBUG_LINES_REFERENCE_FILE);
    ASSERT_TRUE(in.good());
    const qvVMath::Matrix4 view = ReadMatrix(in);
    const qvVMath::Matrix4 projection = ReadMatrix(in);
    std::string word;
    uint32_t line_count;
    in >> word >> line_count;
    // Indexed by line number: the samples further down name their line by its place here.
    std::vector<uint32_t> colors;
    RenderListBegin(m_Context);
    for (uint32_t i = 0; i < line_count; ++i)
    {
        float a[3], b[3];
        uint32_t r, g, bl;
        in >> a[0] >> a[1] >> a[2] >> b[0] >> b[1] >> b[2] >> r >> g >> bl;
        qvVMath::Vector4 color(r / 255.0f, g / 255.0f, bl / 255.0f, 1.0f);
        Line3D(m_Context, qvVMath::Point3(a[0], a[1], a[2]), qvVMath::Point3(b[0], b[1], b[2]), color, color);
        // Packed as Pixel returns it, red highest: 255, 128, 0 becomes 0xff8000.
        colors.push_back(r << 16 | g << 8 | bl);
    }
    RenderListEnd(m_Context);

    // The two matrix commands carry addresses, so view and projection must stay alive until
    // ParseCommands returns.
    Command commands[] = {
        Command(COMMAND_TYPE_CLEAR, qvGraphics::BUFFER_TYPE_COLOR_BIT, PackColor(qvVMath::Vector4(0, 0, 0, 1)),
                FloatOperand(1.0f), 0),
        Command(COMMAND_TYPE_SET_VIEW, (uint64_t)(uintptr_t)&view),
        Command(COMMAND_TYPE_SET_PROJECTION, (uint64_t)(uintptr_t)&projection),
        Command(COMMAND_TYPE_DRAW_DEBUG3D),
    };
    ParseCommands(m_Context, commands, 4);
    std::vector<uint8_t> rgba = ReadRGBA();
    ClearRenderObjects(m_Context);

    uint32_t sample_count;
    in >> word >> sample_count;
    // Keeps a nearly empty sample list from passing the loop unnoticed.
    ASSERT_GT(sample_count, 8u);
    for (uint32_t i = 0; i < sample_count; ++i)
    {
        int x, y, line;
        in >> x >> y >> line;
        bool found = false;
        // A sample at (10, 20) may match anywhere in x 9 to 11 and y 19 to 21, which leaves room
        // for rounding in line rasterization.
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = Pixel(rgba, x + dx, y + dy) == colors[line];
        EXPECT_TRUE(found) << "line " << line << " near " << x << ", " << y;
    }
    uint32_t background_count;
    in >> word >> background_count;
    for (uint32_t i = 0; i < background_count; ++i)
    {
        int x, y;
        in >> x >> y;
        EXPECT_EQ(Pixel(rgba, x, y), 0u) << x << ", " << y;
    }
    // A failed read stays set on the stream, so this one check covers each read above. The file
    // needs whitespace after its last number, or reaching the end would fail it too.
    ASSERT_TRUE(in.good());
}
