// Shaders, programs and uniforms on Mesa: compile and link failures, reloads that keep the old code
// drawing, uniform types and vec4 arrays.

#include <string.h>

#include <string>
#include <vector>

#include <qvgraphicstest/fake_gl.h>
#include <qvtest/log_capture.h>

#include "opengl/opengl_private.h"
#include "shared_context.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    const char* const FULLSCREEN_VERTEX_SHADER =
        "#version 330 core\n"
        "in vec2 position;\n"
        "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

    std::string SolidFragmentShader(const char* color)
    {
        return std::string("#version 330 core\nout vec4 out_color;\nvoid main() { out_color = vec4(") + color + "); }\n";
    }

    class OpenGLShaderTest : public qvGraphicsTest::SharedContextTest
    {
    protected:
        // Draws a triangle over the whole window with the program and answers the centre pixel.
        std::vector<uint8_t> DrawFullscreen(HProgram program)
        {
            static const VertexElement element = {"position", 0, 2, TYPE_FLOAT, false};
            const float corners[6] = {-1, -1, 3, -1, -1, 3};
            HVertexDeclaration declaration = NewVertexDeclaration(Context(), &element, 1);
            HVertexBuffer buffer = NewVertexBuffer(Context(), sizeof(corners), corners, BUFFER_USAGE_STATIC_DRAW);
            Clear(Context(), BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            EnableProgram(Context(), program);
            EnableVertexDeclarationProgram(Context(), declaration, buffer, program);
            Draw(Context(), PRIMITIVE_TRIANGLES, 0, 3);
            DisableVertexDeclaration(Context(), declaration);
            DisableProgram(Context());
            DeleteVertexBuffer(buffer);
            DeleteVertexDeclaration(declaration);
            std::vector<uint8_t> pixels = ReadRGBA(qvGraphicsTest::WINDOW_SIZE, qvGraphicsTest::WINDOW_SIZE);
            const uint32_t centre = (qvGraphicsTest::WINDOW_SIZE / 2 * qvGraphicsTest::WINDOW_SIZE + qvGraphicsTest::WINDOW_SIZE / 2) * 4;
            return std::vector<uint8_t>(pixels.begin() + centre, pixels.begin() + centre + 4);
        }
    };
}

TEST_F(OpenGLShaderTest, a_shader_that_does_not_compile_logs_the_compiler_and_leaves_nothing)
{
    const std::string broken = "#version 330 core\nout vec4 out_color;\nvoid main() { out_color = vec4(1.0 }\n";
    qvGraphicsQDF::Shader entry = Entry(broken);
    Fake().ClearCounts();
    qvTest::LogCapture log;
    EXPECT_EQ(NewFragmentProgram(Context(), &entry), 0u);
    std::vector<qvTest::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].m_Severity, qvLog::LOG_SEVERITY_ERROR);
    EXPECT_NE(lines[0].m_Message.find("error"), std::string::npos) << lines[0].m_Message;
    EXPECT_EQ(Fake().Calls("glCreateShader"), 1u);
    EXPECT_EQ(Fake().Calls("glDeleteShader"), 1u);
}

TEST_F(OpenGLShaderTest, a_bad_reload_keeps_the_old_program_and_a_good_one_draws_after_relinking)
{
    qvGraphicsTest::TestProgram program;
    Build(&program, FULLSCREEN_VERTEX_SHADER, SolidFragmentShader("1.0, 0.0, 0.0, 1.0"));
    ASSERT_NE(program.m_Program, 0u);
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{255, 0, 0, 255}));

    const std::string broken = "#version 330 core\nvoid main() { nonsense; }\n";
    qvGraphicsQDF::Shader broken_entry = Entry(broken);
    {
        qvTest::LogCapture log;
        EXPECT_FALSE(ReloadFragmentProgram(program.m_FragmentProgram, &broken_entry));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{255, 0, 0, 255}));

    const std::string green = SolidFragmentShader("0.0, 1.0, 0.0, 1.0");
    qvGraphicsQDF::Shader green_entry = Entry(green);
    const uint32_t version = ((OpenGLContext*)Context())->m_ModificationVersion;
    EXPECT_TRUE(ReloadFragmentProgram(program.m_FragmentProgram, &green_entry));
    EXPECT_TRUE(ReloadProgram(Context(), program.m_Program, program.m_VertexProgram, program.m_FragmentProgram));
    EXPECT_EQ(((OpenGLContext*)Context())->m_ModificationVersion, version);
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{0, 255, 0, 255}));
    Destroy(&program);
}

TEST_F(OpenGLShaderTest, a_program_that_does_not_link_warns_and_still_advances_the_version)
{
    qvGraphicsTest::TestProgram program;
    const uint32_t version = ((OpenGLContext*)Context())->m_ModificationVersion;
    qvTest::LogCapture log;
    // Both compile; the fragment shader has no main, which only the link notices.
    Build(&program, FULLSCREEN_VERTEX_SHADER, "#version 330 core\nout vec4 out_color;\nvoid helper() { out_color = vec4(1.0); }\n");
    EXPECT_NE(program.m_FragmentProgram, 0u);
    EXPECT_EQ(program.m_Program, 0u);
    EXPECT_EQ(((OpenGLContext*)Context())->m_ModificationVersion, version + 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].m_Severity, qvLog::LOG_SEVERITY_WARNING);
    Destroy(&program);
}

TEST_F(OpenGLShaderTest, uniforms_report_their_types_and_vec4_arrays_take_every_element)
{
    qvGraphicsTest::TestProgram program;
    Build(&program, FULLSCREEN_VERTEX_SHADER,
          "#version 330 core\n"
          "uniform vec4 u_colors[3];\n"
          "uniform mat4 u_matrix;\n"
          "uniform mat3 u_normal;\n"
          "uniform sampler2D u_texture;\n"
          "uniform samplerCube u_cube;\n"
          "uniform float u_scale;\n"
          "out vec4 out_color;\n"
          "void main() {\n"
          "  out_color = (u_colors[0] + u_colors[1] + u_colors[2]) * u_matrix[0].x * u_normal[0].x * u_scale\n"
          "            + texture(u_texture, vec2(0.5)) + texture(u_cube, vec3(1.0));\n"
          "}\n");
    ASSERT_NE(program.m_Program, 0u);

    struct Expected
    {
        const char* m_Name;
        int32_t     m_Type;
        int32_t     m_Size;
    };
    const Expected expected[] = {
        {"u_colors[0]", TYPE_FLOAT_VEC4, 3}, {"u_matrix", TYPE_FLOAT_MAT4, 1}, {"u_normal", -1, 1},
        {"u_texture", TYPE_SAMPLER_2D, 1},   {"u_cube", TYPE_SAMPLER_CUBE, 1}, {"u_scale", TYPE_FLOAT, 1},
    };
    ASSERT_EQ(GetUniformCount(program.m_Program), 6u);
    for (const Expected& e : expected)
    {
        bool found = false;
        for (uint32_t i = 0; i < 6; ++i)
        {
            char name[64];
            Type type;
            int32_t size;
            uint32_t length = GetUniformName(program.m_Program, i, name, sizeof(name), &type, &size);
            if (std::string(name, length) != e.m_Name)
                continue;
            found = true;
            EXPECT_EQ((int32_t)type, e.m_Type) << e.m_Name;
            EXPECT_EQ(size, e.m_Size) << e.m_Name;
        }
        EXPECT_TRUE(found) << e.m_Name;
    }
    EXPECT_EQ(GetUniformLocation(program.m_Program, "u_missing"), -1);

    const float colors[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
    EnableProgram(Context(), program.m_Program);
    SetConstantV4(Context(), colors, 3, GetUniformLocation(program.m_Program, "u_colors"));
    for (int i = 0; i < 3; ++i)
    {
        float value[4] = {0, 0, 0, 0};
        std::string name = "u_colors[" + std::to_string(i) + "]";
        GL().m_GetUniformfv((GLuint)program.m_Program, GL().m_GetUniformLocation((GLuint)program.m_Program, name.c_str()),
                            value);
        EXPECT_EQ(memcmp(value, colors + i * 4, sizeof(value)), 0) << name;
    }
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = (float)i;
    SetConstantM4(Context(), matrix, GetUniformLocation(program.m_Program, "u_matrix"));
    float read_matrix[16] = {0};
    GL().m_GetUniformfv((GLuint)program.m_Program, GetUniformLocation(program.m_Program, "u_matrix"), read_matrix);
    EXPECT_EQ(memcmp(read_matrix, matrix, sizeof(matrix)), 0);
    SetSampler(Context(), GetUniformLocation(program.m_Program, "u_texture"), 3);
    DisableProgram(Context());
    Destroy(&program);
}

TEST_F(OpenGLShaderTest, the_context_asks_for_desktop_glsl)
{
    EXPECT_EQ(GetShaderProgramLanguage(Context()), (uint32_t)qvGraphicsQDF::LANGUAGE_GLSL);
}
