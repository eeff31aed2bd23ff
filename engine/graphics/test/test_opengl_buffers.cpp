// Vertex and index buffers, vertex declarations and drawing on Mesa, with the pixels read back
// against numpy's pixel-centre coverage and the attribute lookups counted by the fake loader.

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <qvgraphicstest/fake_gl.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/log_capture.h>

#include "opengl/opengl_private.h"
#include "shared_context.h"

using namespace qvGraphics;
using qvGraphicsTest::Fake;

namespace
{
    // Three floats and four bytes fill 16 bytes without padding. The member order must match
    // g_ColorElements, whose packed offsets come out as 0 and 12.
    struct Vertex
    {
        float   m_Position[3];
        uint8_t m_Color[4];
    };

    // The names are matched to the shader's attributes. Colour is normalised, so a byte of 255
    // arrives in the shader as 1.0 and can be read back as 255.
    const VertexElement g_ColorElements[] = {
        {"position", 0, 3, TYPE_FLOAT, false},
        {"color", 0, 4, TYPE_UNSIGNED_BYTE, true},
    };

    class OpenGLBufferTest : public qvGraphicsTest::SharedContextTest
    {
    protected:
        // A 64 x 64 colour target, bound, cleared to black.
        HRenderTarget BindTarget()
        {
            TextureCreationParams creation[MAX_BUFFER_TYPE_COUNT];
            TextureParams params[MAX_BUFFER_TYPE_COUNT];
            // Both arrays have an entry for each buffer type and all are filled alike, although
            // only the colour buffer is requested.
            for (TextureCreationParams& c : creation)
            {
                c.m_Width = 64;
                c.m_Height = 64;
            }
            for (TextureParams& p : params)
            {
                p.m_Width = 64;
                p.m_Height = 64;
                p.m_MinFilter = TEXTURE_FILTER_NEAREST;
                p.m_MagFilter = TEXTURE_FILTER_NEAREST;
            }
            HRenderTarget target = NewRenderTarget(Context(), BUFFER_TYPE_COLOR_BIT, creation, params);
            SetRenderTarget(Context(), target, 0);
            SetViewport(Context(), 0, 0, 64, 64);
            // Clearing follows the binding, so it reaches the new target. Alpha is cleared to 0 as
            // well, which makes an untouched pixel read back as four zero bytes. The caller
            // deletes the target.
            Clear(Context(), BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
            return target;
        }

        // Builds all that one draw needs, draws into the target the caller has bound, and deletes
        // it again. With indices, first is a byte offset into the index buffer; without them it is
        // the number of the first vertex.
        void DrawColorTriangles(const std::vector<Vertex>& vertices, const std::vector<uint16_t>* indices,
                                uint32_t first, uint32_t count)
        {
            qvGraphicsTest::TestProgram program;
            Build(&program, COLOR_VERTEX_SHADER, COLOR_FRAGMENT_SHADER);
            ASSERT_NE(program.m_Program, 0u);
            HVertexDeclaration declaration = NewVertexDeclaration(Context(), g_ColorElements, 2);
            HVertexBuffer buffer = NewVertexBuffer(Context(), (uint32_t)(vertices.size() * sizeof(Vertex)),
                                                   vertices.data(), BUFFER_USAGE_STATIC_DRAW);
            EnableProgram(Context(), program.m_Program);
            // Passing the program lets the declaration find its attribute locations by name
            // instead of using the stream positions.
            EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
            if (indices)
            {
                // Each index is 16 bits wide, hence two bytes per entry; this must agree with
                // TYPE_UNSIGNED_SHORT in the draw.
                HIndexBuffer index_buffer = NewIndexBuffer(Context(), (uint32_t)(indices->size() * 2), indices->data(),
                                                           BUFFER_USAGE_STATIC_DRAW);
                DrawElements(Context(), PRIMITIVE_TRIANGLES, first, count, TYPE_UNSIGNED_SHORT, index_buffer);
                DisableVertexDeclaration(Context(), declaration);
                DeleteIndexBuffer(index_buffer);
            }
            else
            {
                Draw(Context(), PRIMITIVE_TRIANGLES, first, count);
                DisableVertexDeclaration(Context(), declaration);
            }
            DeleteVertexBuffer(buffer);
            DeleteVertexDeclaration(declaration);
            Destroy(&program);
        }
    };

    // Looks behind the handle at the adapter's own record. The reference is valid only until the
    // declaration is deleted.
    const VertexLayout& Layout(HVertexDeclaration declaration)
    {
        return ((OpenGLVertexDeclaration*)declaration)->m_Layout;
    }

    // Starts from a fresh state each time, so two results differ only through what the
    // declarations feed into the hash.
    uint32_t Hash(HVertexDeclaration declaration)
    {
        qvHashState32 state;
        qvHashInit32(&state, false);
        HashVertexDeclaration(&state, declaration);
        return qvHashFinal32(&state);
    }
}

TEST_F(OpenGLBufferTest, streams_are_packed_in_element_order)
{
    const VertexElement elements[] = {
        {"position", 0, 3, TYPE_FLOAT, false},
        {"texcoord0", 0, 2, TYPE_FLOAT, false},
        {"color", 0, 4, TYPE_UNSIGNED_BYTE, true},
    };
    HVertexDeclaration declaration = NewVertexDeclaration(Context(), elements, 3);
    // Each offset is the sum of the sizes before it: three floats take 12 bytes, two more floats
    // bring it to 20, and four colour bytes end at the stride of 24.
    EXPECT_EQ(Layout(declaration).m_Streams[0].m_Offset, 0);
    EXPECT_EQ(Layout(declaration).m_Streams[1].m_Offset, 12);
    EXPECT_EQ(Layout(declaration).m_Streams[2].m_Offset, 20);
    EXPECT_EQ(Layout(declaration).m_Stride, 24);

    // A given stride replaces the computed 24 but does not spread the streams, which stay packed.
    HVertexDeclaration strided = NewVertexDeclarationStride(Context(), elements, 3, 32);
    EXPECT_EQ(Layout(strided).m_Stride, 32);
    EXPECT_EQ(Layout(strided).m_Streams[2].m_Offset, 20);

    // Three streams have the indices 0 to 2, so index 3 is refused and the existing offsets stay
    // as they were.
    EXPECT_FALSE(SetStreamOffset(declaration, 3, 4));
    EXPECT_EQ(Layout(declaration).m_Streams[2].m_Offset, 20);
    // The offset is taken as given, even though 28 lies beyond the 24 bytes the packed elements
    // fill.
    EXPECT_TRUE(SetStreamOffset(declaration, 2, 28));
    EXPECT_EQ(Layout(declaration).m_Streams[2].m_Offset, 28);
    DeleteVertexDeclaration(declaration);
    DeleteVertexDeclaration(strided);
}

TEST_F(OpenGLBufferTest, the_layout_hash_covers_names_positions_sizes_offsets_and_types_but_not_the_stride)
{
    const VertexElement elements[] = {
        {"position", 0, 3, TYPE_FLOAT, false},
        {"color", 0, 4, TYPE_UNSIGNED_BYTE, true},
    };
    // Per stream: the name's bytes, then little-endian u16 position, size and offset, u32 type and
    // a u8 normalise flag.
    std::vector<uint8_t> bytes;
    // Appends the lowest byte first, so put(12, 2) adds 0x0C and then 0x00.
    auto put = [&bytes](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back((uint8_t)(value >> (8 * i)));
    };
    // The name goes in without a terminating zero, so the position field follows directly after
    // the last letter.
    bytes.insert(bytes.end(), {'p', 'o', 's', 'i', 't', 'i', 'o', 'n'});
    put(0, 2), put(3, 2), put(0, 2), put(TYPE_FLOAT, 4), put(0, 1);
    bytes.insert(bytes.end(), {'c', 'o', 'l', 'o', 'r'});
    // Colour is stream 1 with four components, and starts at byte 12 behind the three position
    // floats.
    put(1, 2), put(4, 2), put(12, 2), put(TYPE_UNSIGNED_BYTE, 4), put(1, 1);

    HVertexDeclaration declaration = NewVertexDeclaration(Context(), elements, 2);
    EXPECT_EQ(Hash(declaration), qvHashBuffer32(bytes.data(), (uint32_t)bytes.size()));

    HVertexDeclaration strided = NewVertexDeclarationStride(Context(), elements, 2, 64);
    // The strides are 64 and 16, yet the hashes agree, so a hash alone does not tell two such
    // layouts apart.
    EXPECT_EQ(Hash(strided), Hash(declaration));
    // Moving the colour from byte 12 to 16 is the only further change, so it must be the offset
    // that alters the hash.
    SetStreamOffset(strided, 1, 16);
    EXPECT_NE(Hash(strided), Hash(declaration));

    const VertexElement renamed[] = {
        {"position", 0, 3, TYPE_FLOAT, false},
        {"colour", 0, 4, TYPE_UNSIGNED_BYTE, true},
    };
    HVertexDeclaration other = NewVertexDeclaration(Context(), renamed, 2);
    EXPECT_NE(Hash(other), Hash(declaration));
    DeleteVertexDeclaration(declaration);
    DeleteVertexDeclaration(strided);
    DeleteVertexDeclaration(other);
}

TEST_F(OpenGLBufferTest, more_than_eight_elements_are_refused)
{
    // The elements all share one name, which is accepted: the same array passes below when only
    // eight of them are used.
    std::vector<VertexElement> elements(9, VertexElement{"a", 0, 1, TYPE_FLOAT, false});
    qvTest::LogCapture log;
    EXPECT_EQ(NewVertexDeclaration(Context(), elements.data(), 9), nullptr);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "A vertex declaration holds at most 8 streams, 9 elements given"));
    HVertexDeclaration eight = NewVertexDeclaration(Context(), elements.data(), 8);
    EXPECT_NE(eight, nullptr);
    DeleteVertexDeclaration(eight);
}

TEST_F(OpenGLBufferTest, a_triangle_covers_the_pixels_numpy_finds)
{
    // Three x, y pairs in clip space, where -1 to 1 spans the 64 pixels of each axis.
    const float corners[6] = {-0.8f, -0.7f, 0.9f, -0.3f, -0.2f, 0.85f};
    std::vector<Vertex> vertices;
    for (int i = 0; i < 3; ++i)
        vertices.push_back({{corners[i * 2], corners[i * 2 + 1], 0.0f}, {255, 128, 0, 255}});
    HRenderTarget target = BindTarget();
    DrawColorTriangles(vertices, nullptr, 0, 3);
    std::vector<uint8_t> pixels = ReadRGBA(64, 64);
    DeleteRenderTarget(target);

    // The script gets the width, the height and the six coordinates. It works from the same
    // corners as the draw, to the six decimals std::to_string prints.
    std::vector<std::string> args = {"64", "64"};
    for (float v : corners)
        args.push_back(std::to_string(v));
    std::istringstream expected(RunScript("triangle_coverage.py", args));
    std::string row;
    uint32_t covered = 0;
    // Row y of the script is compared with row y of the pixels read back. Missing output ends the
    // loop early, and the count after it catches a script that printed nothing.
    for (uint32_t y = 0; y < 64 && std::getline(expected, row); ++y)
    {
        ASSERT_EQ(row.size(), 64u);
        for (uint32_t x = 0; x < 64; ++x)
        {
            // Pixels the script marks this way are not compared at all, so either colour is
            // accepted there.
            if (row[x] == '?')
                continue;
            const uint8_t* pixel = &pixels[(y * 64 + x) * 4];
            const bool inside = row[x] == '1';
            covered += inside ? 1 : 0;
            // Inside is the vertex colour, equal at all three corners and so constant across the
            // triangle. Outside is the cleared target, including its zero alpha.
            const uint8_t want[4] = {(uint8_t)(inside ? 255 : 0), (uint8_t)(inside ? 128 : 0), 0,
                                     (uint8_t)(inside ? 255 : 0)};
            ASSERT_EQ(memcmp(pixel, want, 4), 0) << "pixel " << x << ", " << y;
        }
    }
    // The triangle's area is about 1.2 of the 4 units in clip space, or roughly 1200 of 4096
    // pixels, so 500 leaves ample room for skipped ones.
    EXPECT_GT(covered, 500u);
}

TEST_F(OpenGLBufferTest, draw_elements_first_is_a_byte_offset)
{
    // Vertices 0 to 2 make a triangle on the right, 3 to 5 one on the left.
    std::vector<Vertex> vertices = {
        {{0.2f, -0.9f, 0.0f}, {0, 255, 0, 255}},  {{0.9f, -0.9f, 0.0f}, {0, 255, 0, 255}},
        {{0.9f, 0.9f, 0.0f}, {0, 255, 0, 255}},   {{-0.9f, -0.9f, 0.0f}, {255, 0, 0, 255}},
        {{-0.2f, -0.9f, 0.0f}, {255, 0, 0, 255}}, {{-0.9f, 0.9f, 0.0f}, {255, 0, 0, 255}},
    };
    // Byte 6 is index 3, which selects 0, 1, 2 and the green triangle. Were the 6 taken as a count
    // of indices, or ignored, the draw would pick 3, 4, 5 and show the red one instead.
    std::vector<uint16_t> indices = {3, 4, 5, 0, 1, 2, 3, 4, 5};
    HRenderTarget target = BindTarget();
    // Six bytes of 16-bit indices: the draw starts at the fourth index.
    DrawColorTriangles(vertices, &indices, 6, 3);
    std::vector<uint8_t> pixels = ReadRGBA(64, 64);
    DeleteRenderTarget(target);
    // Pixel 56, 20 lies well within the right triangle and 8, 20 within the left one, so each
    // tells whether its triangle was drawn.
    const uint8_t* right = &pixels[(20 * 64 + 56) * 4];
    const uint8_t* left = &pixels[(20 * 64 + 8) * 4];
    EXPECT_EQ(right[1], 255);
    EXPECT_EQ(left[0], 0);
}

TEST_F(OpenGLBufferTest, a_program_lacking_an_attribute_draws_with_the_others_and_locations_are_looked_up_once)
{
    const VertexElement elements[] = {
        {"position", 0, 3, TYPE_FLOAT, false},
        {"unused", 0, 2, TYPE_FLOAT, false},
        {"color", 0, 4, TYPE_UNSIGNED_BYTE, true},
    };
    // Matches the packed layout of the three elements: colour starts at byte 20, behind the stream
    // the program does not use, and the stride is 24.
    struct Wide
    {
        float   m_Position[3];
        float   m_Unused[2];
        uint8_t m_Color[4];
    };
    // One oversized triangle covers the whole viewport: its long edge passes through the corner at
    // 1, 1, so the first and the last pixel are both inside.
    const Wide vertices[3] = {
        {{-1.0f, -1.0f, 0.0f}, {0, 0}, {0, 0, 255, 255}},
        {{3.0f, -1.0f, 0.0f}, {0, 0}, {0, 0, 255, 255}},
        {{-1.0f, 3.0f, 0.0f}, {0, 0}, {0, 0, 255, 255}},
    };
    qvGraphicsTest::TestProgram program;
    Build(&program, COLOR_VERTEX_SHADER, COLOR_FRAGMENT_SHADER);
    HVertexDeclaration declaration = NewVertexDeclaration(Context(), elements, 3);
    HVertexBuffer buffer = NewVertexBuffer(Context(), sizeof(vertices), vertices, BUFFER_USAGE_STATIC_DRAW);
    HRenderTarget target = BindTarget();
    EnableProgram(Context(), program.m_Program);

    Fake().ClearCounts();
    for (int i = 0; i < 1000; ++i)
    {
        EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
        DisableVertexDeclaration(Context(), declaration);
    }
    // One lookup for each element over 1000 binds. The failed lookup of the missing attribute is
    // remembered too; repeating it on each bind would give 1002.
    EXPECT_EQ(Fake().Calls("glGetAttribLocation"), 3u);
    EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
    Draw(Context(), PRIMITIVE_TRIANGLES, 0, 3);
    DisableVertexDeclaration(Context(), declaration);
    std::vector<uint8_t> pixels = ReadRGBA(64, 64);
    // Byte 2 of an RGBA pixel is blue. A colour read from the wrong offset, such as 12, would find
    // the zeros of the unused stream.
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[(63 * 64 + 63) * 4 + 2], 255);

    // Any new program makes the next bind look again, even of an old program.
    qvGraphicsTest::TestProgram other;
    Build(&other, COLOR_VERTEX_SHADER, COLOR_FRAGMENT_SHADER);
    Fake().ClearCounts();
    EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
    DisableVertexDeclaration(Context(), declaration);
    EXPECT_EQ(Fake().Calls("glGetAttribLocation"), 3u);

    Destroy(&other);
    Destroy(&program);
    DeleteRenderTarget(target);
    DeleteVertexBuffer(buffer);
    DeleteVertexDeclaration(declaration);
}

TEST_F(OpenGLBufferTest, disabling_turns_off_the_locations_that_were_enabled)
{
    qvGraphicsTest::TestProgram program;
    // The locations 5 and 7 differ from the stream positions 0 and 1, so disabling by position
    // would leave the real ones switched on.
    Build(&program,
          "#version 330 core\n"
          "layout(location = 5) in vec3 position;\n"
          "layout(location = 7) in vec4 color;\n"
          "out vec4 v_color;\n"
          "void main() { gl_Position = vec4(position, 1.0); v_color = color; }\n",
          COLOR_FRAGMENT_SHADER);
    ASSERT_NE(program.m_Program, 0u);
    HVertexDeclaration declaration = NewVertexDeclaration(Context(), g_ColorElements, 2);
    const Vertex vertex = {{0, 0, 0}, {0, 0, 0, 0}};
    HVertexBuffer buffer = NewVertexBuffer(Context(), sizeof(vertex), &vertex, BUFFER_USAGE_STATIC_DRAW);

    // Asks the driver for the state of the attribute array, not the adapter for what it believes
    // it has set.
    auto enabled = [](GLuint location) {
        GLint value = 0;
        GL().m_GetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        return value != 0;
    };
    EnableVertexDeclarationProgram(Context(), declaration, buffer, program.m_Program);
    EXPECT_TRUE(enabled(5) && enabled(7));
    DisableVertexDeclaration(Context(), declaration);
    EXPECT_FALSE(enabled(5));
    EXPECT_FALSE(enabled(7));

    // Without a program the streams' positions are the locations.
    EnableVertexDeclaration(Context(), declaration, buffer);
    EXPECT_TRUE(enabled(0) && enabled(1));
    DisableVertexDeclaration(Context(), declaration);
    EXPECT_FALSE(enabled(0) || enabled(1));

    Destroy(&program);
    DeleteVertexBuffer(buffer);
    DeleteVertexDeclaration(declaration);
}

TEST_F(OpenGLBufferTest, an_empty_upload_keeps_a_vertex_store_and_empties_an_index_store)
{
    // Starts from -1 so that a rejected query cannot pass for an empty store. The target is
    // unbound again before the next check.
    auto size_of = [](GLenum target, uint64_t buffer) {
        GLint size = -1;
        GL().m_BindBuffer(target, (GLuint)buffer);
        GL().m_GetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        GL().m_BindBuffer(target, 0);
        return size;
    };
    const uint8_t data[16] = {1};
    HVertexBuffer vertices = NewVertexBuffer(Context(), sizeof(data), data, BUFFER_USAGE_DYNAMIC_DRAW);
    // Size 0 with no data leaves the 16 bytes of the vertex buffer in place, whereas the same call
    // on the index buffer below shrinks its store to 0.
    SetVertexBufferData(vertices, 0, 0, BUFFER_USAGE_DYNAMIC_DRAW);
    EXPECT_EQ(size_of(GL_ARRAY_BUFFER, vertices), 16);
    HIndexBuffer indices = NewIndexBuffer(Context(), sizeof(data), data, BUFFER_USAGE_STREAM_DRAW);
    SetIndexBufferData(indices, 0, 0, BUFFER_USAGE_STREAM_DRAW);
    EXPECT_EQ(size_of(GL_ELEMENT_ARRAY_BUFFER, indices), 0);
    DeleteVertexBuffer(vertices);
    DeleteIndexBuffer(indices);
    // Deleting no buffer is harmless.
    DeleteVertexBuffer(0);
    DeleteIndexBuffer(0);
}
