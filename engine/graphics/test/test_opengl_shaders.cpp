// Shaders, programs and uniforms on Mesa: compile and link failures, reloads that keep the old code
// drawing, uniform types and vec4 arrays, and the null adapter's uniforms against Mesa's.

#include <string.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <graphics/graphics_adapter.h>

#include <qvgraphicstest/fake_gl.h>
#include <qvgraphicstest/null_device.h>
#include <qvtest/log_capture.h>

#include "device/device_private.h"
#include "opengl/opengl_private.h"
#include "shared_context.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    // It has no uniforms and one attribute, position, which matches the vertex element that
    // DrawFullscreen declares.
    const char* const FULLSCREEN_VERTEX_SHADER =
        "#version 330 core\n"
        "in vec2 position;\n"
        "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

    // The argument is pasted into the source as the inside of a vec4, so it must be four GLSL
    // values separated by commas: "1.0, 0.0, 0.0, 1.0" gives opaque red.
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
            // The long edge runs from (3,-1) to (-1,3) and passes through (1,1), the window's top
            // right corner, so three vertices cover every pixel.
            const float corners[6] = {-1, -1, 3, -1, -1, 3};
            HVertexDeclaration declaration = NewVertexDeclaration(Context(), &element, 1);
            HVertexBuffer buffer = NewVertexBuffer(Context(), sizeof(corners), corners, BUFFER_USAGE_STATIC_DRAW);
            // Clearing to zeros keeps an earlier draw from passing for this one: a draw that
            // produces nothing reads back as 0, 0, 0, 0.
            Clear(Context(), BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            EnableProgram(Context(), program);
            EnableVertexDeclarationProgram(Context(), declaration, buffer, program);
            Draw(Context(), PRIMITIVE_TRIANGLES, 0, 3);
            DisableVertexDeclaration(Context(), declaration);
            DisableProgram(Context());
            // The draw has already been issued, so deleting its vertex data before the pixels are
            // read does not change them.
            DeleteVertexBuffer(buffer);
            DeleteVertexDeclaration(declaration);
            std::vector<uint8_t> pixels = ReadRGBA(qvGraphicsTest::WINDOW_SIZE, qvGraphicsTest::WINDOW_SIZE);
            // The byte offset of the middle pixel: half the rows, plus half a row, at four bytes a
            // pixel. For a window 128 wide that is (64 * 128 + 64) * 4 = 33024.
            const uint32_t centre = (qvGraphicsTest::WINDOW_SIZE / 2 * qvGraphicsTest::WINDOW_SIZE + qvGraphicsTest::WINDOW_SIZE / 2) * 4;
            return std::vector<uint8_t>(pixels.begin() + centre, pixels.begin() + centre + 4);
        }
    };
}

TEST_F(OpenGLShaderTest, a_shader_that_does_not_compile_logs_the_compiler_and_leaves_nothing)
{
    // The vec4 call lacks its closing bracket, so the fragment shader fails at the compile and
    // never reaches a link.
    const std::string broken = "#version 330 core\nout vec4 out_color;\nvoid main() { out_color = vec4(1.0 }\n";
    qvGraphicsQDF::Shader entry = Entry(broken);
    // The counts are cleared just before the call, so the creations and deletions checked below
    // belong to this one shader.
    Fake().ClearCounts();
    qvTest::LogCapture log;
    EXPECT_EQ(NewFragmentProgram(Context(), &entry), 0u);
    std::vector<qvTest::LogLine> lines = log.Lines();
    // This stops the test on failure because the next lines index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].m_Severity, qvLog::LOG_SEVERITY_ERROR);
    // The text comes from the driver's compiler and its wording is not fixed, so only the word
    // "error" is looked for.
    EXPECT_NE(lines[0].m_Message.find("error"), std::string::npos) << lines[0].m_Message;
    EXPECT_EQ(Fake().Calls("glCreateShader"), 1u);
    // One creation matched by one deletion shows that the failed shader object was released. The
    // caller gets 0 and could not delete it.
    EXPECT_EQ(Fake().Calls("glDeleteShader"), 1u);
}

TEST_F(OpenGLShaderTest, a_bad_reload_keeps_the_old_program_and_a_good_one_draws_after_relinking)
{
    qvGraphicsTest::TestProgram program;
    // Red is the old code and green, further down, the new one, so the pixel tells which version
    // of the fragment shader is drawing.
    Build(&program, FULLSCREEN_VERTEX_SHADER, SolidFragmentShader("1.0, 0.0, 0.0, 1.0"));
    ASSERT_NE(program.m_Program, 0u);
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{255, 0, 0, 255}));

    const std::string broken = "#version 330 core\nvoid main() { nonsense; }\n";
    qvGraphicsQDF::Shader broken_entry = Entry(broken);
    {
        // The inner scope ends the capture after the failed reload, so the single expected line is
        // counted for that call alone.
        qvTest::LogCapture log;
        EXPECT_FALSE(ReloadFragmentProgram(program.m_FragmentProgram, &broken_entry));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    // A linked program keeps the executable from its last successful link, so a shader that fails
    // to compile does not disturb what it draws.
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{255, 0, 0, 255}));

    const std::string green = SolidFragmentShader("0.0, 1.0, 0.0, 1.0");
    qvGraphicsQDF::Shader green_entry = Entry(green);
    // The version is read before the reload to show that relinking an existing program leaves it
    // alone. The next test shows that NewProgram's path moves it by one.
    const uint32_t version = ((OpenGLContext*)Context())->m_ModificationVersion;
    EXPECT_TRUE(ReloadFragmentProgram(program.m_FragmentProgram, &green_entry));
    // Both steps are needed, in this order: the first compiles the new source into the shader, and
    // the second relinks so that the program picks it up. Until then the program would go on
    // drawing red.
    EXPECT_TRUE(ReloadProgram(Context(), program.m_Program, program.m_VertexProgram, program.m_FragmentProgram));
    EXPECT_EQ(((OpenGLContext*)Context())->m_ModificationVersion, version);
    // The same program handle now draws green, so callers that hold the handle need not fetch a
    // new one.
    EXPECT_EQ(DrawFullscreen(program.m_Program), (std::vector<uint8_t>{0, 255, 0, 255}));
    Destroy(&program);
}

TEST_F(OpenGLShaderTest, a_program_that_does_not_link_warns_and_still_advances_the_version)
{
    qvGraphicsTest::TestProgram program;
    // This is read before Build, because the program creation inside it is what advances the
    // version.
    const uint32_t version = ((OpenGLContext*)Context())->m_ModificationVersion;
    qvTest::LogCapture log;
    // Both compile; the fragment shader has no main, which only the link notices.
    Build(&program, FULLSCREEN_VERTEX_SHADER, "#version 330 core\nout vec4 out_color;\nvoid helper() { out_color = vec4(1.0); }\n");
    // A non-zero fragment program next to a zero program places the failure at the link, not at
    // the compile.
    EXPECT_NE(program.m_FragmentProgram, 0u);
    EXPECT_EQ(program.m_Program, 0u);
    EXPECT_EQ(((OpenGLContext*)Context())->m_ModificationVersion, version + 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    // A failed link is logged as a warning, whereas a failed compile is logged as an error.
    EXPECT_EQ(log.Lines()[0].m_Severity, qvLog::LOG_SEVERITY_WARNING);
    Destroy(&program);
}

TEST_F(OpenGLShaderTest, uniforms_report_their_types_and_vec4_arrays_take_every_element)
{
    qvGraphicsTest::TestProgram program;
    // Each uniform feeds into out_color because a linker may drop those that do not affect the
    // output, and the count of 6 below needs them all. Using all three elements of u_colors also
    // keeps its reported size at 3.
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

    // What the program should report for one uniform. The type is a plain integer, not a Type, so
    // that it can also hold -1.
    struct Expected
    {
        const char* m_Name;
        int32_t     m_Type;
        int32_t     m_Size;
    };
    // An array is listed once, under the name of its first element and with its length as size.
    // The mat3 is expected to be listed with type -1 instead of being left out.
    const Expected expected[] = {
        {"u_colors[0]", TYPE_FLOAT_VEC4, 3}, {"u_matrix", TYPE_FLOAT_MAT4, 1}, {"u_normal", -1, 1},
        {"u_texture", TYPE_SAMPLER_2D, 1},   {"u_cube", TYPE_SAMPLER_CUBE, 1}, {"u_scale", TYPE_FLOAT, 1},
    };
    ASSERT_EQ(GetUniformCount(program.m_Program), 6u);
    // The linker chooses the order of the uniforms, so each one is searched for by name, not by
    // index.
    for (const Expected& e : expected)
    {
        bool found = false;
        for (uint32_t i = 0; i < 6; ++i)
        {
            char name[64];
            Type type;
            int32_t size;
            uint32_t length = GetUniformName(program.m_Program, i, name, sizeof(name), &type, &size);
            // The name is built from the returned length, so the comparison does not rely on a
            // terminator in the buffer.
            if (std::string(name, length) != e.m_Name)
                continue;
            found = true;
            EXPECT_EQ((int32_t)type, e.m_Type) << e.m_Name;
            EXPECT_EQ(size, e.m_Size) << e.m_Name;
        }
        EXPECT_TRUE(found) << e.m_Name;
    }
    EXPECT_EQ(GetUniformLocation(program.m_Program, "u_missing"), -1);

    // Twelve different values, four for each element, so an element that was skipped or written to
    // the wrong place is noticed. Element 1, for instance, must read back 0.5 to 0.8.
    const float colors[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
    EnableProgram(Context(), program.m_Program);
    // The bare name "u_colors" finds the first element, and the count of 3 is in vec4s, not
    // floats.
    SetConstantV4(Context(), colors, 3, GetUniformLocation(program.m_Program, "u_colors"));
    for (int i = 0; i < 3; ++i)
    {
        float value[4] = {0, 0, 0, 0};
        std::string name = "u_colors[" + std::to_string(i) + "]";
        // The elements are read back one at a time straight from GL, each through its own
        // location, so the check does not go through the adapter code that wrote them.
        GL().m_GetUniformfv((GLuint)program.m_Program, GL().m_GetUniformLocation((GLuint)program.m_Program, name.c_str()),
                            value);
        // An exact byte comparison works here because the floats are stored and returned without
        // any arithmetic.
        EXPECT_EQ(memcmp(value, colors + i * 4, sizeof(value)), 0) << name;
    }
    float matrix[16];
    // With 0 to 15 as entries, no two are alike, so a matrix that was transposed on the way would
    // read back in another order.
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

namespace
{
    // Name, type and size of each uniform a program reports with a location, and whether each
    // name (and an array's bare name) finds one.
    typedef std::set<std::tuple<std::string, int32_t, int32_t>> UniformSet;

    // The function table is a parameter so that the same walk can run over the OpenGL adapter and
    // the null one. The result is a set, so the order in which each adapter lists its uniforms
    // does not matter.
    UniformSet Uniforms(const GraphicsAdapterFunctionTable& table, HProgram program)
    {
        UniformSet uniforms;
        uint32_t count = table.m_GetUniformCount(program);
        for (uint32_t i = 0; i < count; ++i)
        {
            char name[128];
            Type type = (Type)0;
            int32_t size = 0;
            uint32_t length = table.m_GetUniformName(program, i, name, sizeof(name), &type, &size);
            std::string text(name, length);
            // A member of a uniform block is listed as active but has no location, so it is
            // dropped here.
            if (table.m_GetUniformLocation(program, text.c_str()) == -1)
                continue;
            // For "u_colors[0]" the bracket is at 8, so the bare name "u_colors" is looked up and
            // must have a location as well. The check does not end the walk, because an assertion
            // that returns early cannot be used in a function with a result.
            size_t bracket = text.find('[');
            if (bracket != std::string::npos)
                EXPECT_NE(table.m_GetUniformLocation(program, text.substr(0, bracket).c_str()), -1) << text;
            uniforms.insert(std::make_tuple(text, (int32_t)type, size));
        }
        return uniforms;
    }
}

// Without a display the null adapter reads uniforms from the sources: it reports what Mesa's
// linker reports for the same program, so a material gets the same constants either way. Uniform
// blocks, whose members have no location, are left out of both sides.
TEST_F(OpenGLShaderTest, the_null_adapter_reports_the_uniforms_mesa_reports_for_the_same_program)
{
    // One vertex and fragment pair that both adapters are given. The name goes into the trace, so
    // a failure tells which pair it came from.
    struct Case
    {
        const char* m_Name;
        const char* m_Vertex;
        const char* m_Fragment;
    };
    // The sources use each element of their arrays, since a linker may report a shorter array
    // otherwise. In the second case shared_tint is in both stages and must be reported once. In
    // the third, the set should hold a, b[0] with size 2, c and typed_array[0] with size 2. The
    // commented names, declared_only and the block's member must stay out.
    const Case cases[] = {
        {"a sprite's: view_proj in one stage, a sampler and a tint in the other",
         "#version 140\nin vec4 position;\nin vec2 texcoord0;\nuniform mat4 view_proj;\nout vec2 var_texcoord0;\n"
         "void main()\n{\n    var_texcoord0 = texcoord0;\n    gl_Position = view_proj * vec4(position.xyz, 1.0);\n}\n",
         "#version 140\nin vec2 var_texcoord0;\nuniform sampler2D texture_sampler;\nuniform vec4 tint;\nout vec4 out_color;\n"
         "void main()\n{\n    vec4 texel = texture(texture_sampler, var_texcoord0);\n"
         "    out_color = vec4(texel.rgb * texel.a, texel.a) * tint;\n}\n"},
        {"every type, arrays, and a uniform both stages declare",
         "#version 330 core\nin vec2 position;\nuniform vec4 shared_tint;\nuniform mat3 u_normal;\nuniform float u_scales[2];\n"
         "void main() { gl_Position = vec4(position * u_scales[0] * u_scales[1], 0.0, 1.0) * shared_tint.x\n"
         "    + vec4(u_normal[0], 0.0); }\n",
         "#version 330 core\nuniform vec4 u_colors[3];\nuniform mat4 u_matrix;\nuniform sampler2D u_texture;\n"
         "uniform samplerCube u_cube;\nuniform int u_mode;\nuniform vec4 shared_tint;\nout vec4 out_color;\n"
         "void main() {\n  out_color = (u_colors[0] + u_colors[1] + u_colors[2]) * u_matrix[0].x * float(u_mode)\n"
         "            + texture(u_texture, vec2(0.5)) + texture(u_cube, vec3(1.0)) + shared_tint;\n}\n"},
        {"comments, the preprocessor, qualifiers, lists, initialisers, blocks and unused declarations",
         "#version 330 core\nin vec2 position;\n// uniform vec4 in_a_line_comment;\n"
         "/* uniform vec4 in_a_block_comment;\n   uniform vec4 on_its_second_line; */\n"
         "#define SCALE 2.0\nuniform vec4 declared_only;\nuniform highp vec4 a, b[2], c = vec4(1.0, 2.0, 3.0, 4.0);\n"
         "layout(std140) uniform Block { vec4 in_block; };\n"
         "void main() { gl_Position = vec4(position, 0.0, SCALE) + a + b[0] + b[1] + c + in_block; }\n",
         "#version 330 core\nuniform vec4[2] typed_array;\nout vec4 out_color;\n"
         "void main() { out_color = typed_array[0] + typed_array[1]; }\n"},
    };

    // The null device is used through its own table and context, next to the installed OpenGL one,
    // so both adapters can be asked within one test.
    qvGraphicsTest::NullDevice null_device;
    const GraphicsAdapterFunctionTable& null_table = null_device.m_Table;
    HContext null_context = null_device.m_Context;
    ASSERT_NE(null_context, nullptr);
    const GraphicsAdapterFunctionTable& gl_table = *GetInstalledFunctionTable();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        qvGraphicsTest::TestProgram program;
        Build(&program, c.m_Vertex, c.m_Fragment);
        ASSERT_NE(program.m_Program, 0u);
        // The null adapter gets the very shader entries that Build used for the OpenGL program, so
        // a difference in the result cannot come from the sources.
        HVertexProgram vertex = null_table.m_NewVertexProgram(null_context, &program.m_VertexEntry);
        HFragmentProgram fragment = null_table.m_NewFragmentProgram(null_context, &program.m_FragmentEntry);
        HProgram null_program = null_table.m_NewProgram(null_context, vertex, fragment);

        UniformSet expected = Uniforms(gl_table, program.m_Program);
        // Two empty sets would be equal, so this guards against a comparison that passes without
        // comparing anything.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Uniforms(null_table, null_program), expected);
        // Uniforms() skips entries without a location, so the sets alone would not show such an
        // extra entry. The raw count does, and it also catches a uniform listed twice, which the
        // set would merge.
        EXPECT_EQ(null_table.m_GetUniformCount(null_program), (uint32_t)expected.size());
        // This matters for the third case, whose vertex shader declares the uniform without using
        // it. The other two never mention the name, so -1 is simply the answer for an unknown one.
        EXPECT_EQ(null_table.m_GetUniformLocation(null_program, "declared_only"), -1);

        // The program goes first, then the two shaders it was made from, all through the null
        // table that created them.
        null_table.m_DeleteProgram(null_context, null_program);
        null_table.m_DeleteVertexProgram(vertex);
        null_table.m_DeleteFragmentProgram(fragment);
        Destroy(&program);
    }
}

TEST_F(OpenGLShaderTest, the_context_asks_for_desktop_glsl)
{
    // The sources in these tests begin with #version 140 or 330 core, which are desktop versions,
    // so they rely on the context asking for this language.
    EXPECT_EQ(GetShaderProgramLanguage(Context()), (uint32_t)qvGraphicsQDF::LANGUAGE_GLSL);
}
