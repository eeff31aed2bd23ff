// Vertex generation: corners and flips, flipbook frames, quad sizes, layouts, offsets and the
// overflow warning.

#include <string.h>

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

namespace
{
    // Nine tightly packed floats, 36 bytes, in the order position, colour, UV. Generate copies raw
    // bytes into it, so the fields must keep the order of PARTICLE_VERTEX_FORMAT_POS_COLOR_UV and
    // the size must equal VERTEX_SIZE.
    struct Vertex
    {
        float m_Position[3];
        float m_Color[4];
        float m_UV[2];
    };

    // Tests call Make first, then Flipbook if they need animation, then Add for each particle, and
    // last Generate or Frames. Make has to come first because it sets m_Emitter, which the others
    // write through, and clears the animation data that Flipbook fills.
    class VertexTest : public ParticleTest
    {
    protected:
        // An emitter-space instance of the base effect holding the particles the test places.
        void Make(const Tweak& tweak = Tweak())
        {
            m_Handle = Create(Load("one_emitter", [&](Fx* fx) {
                fx->m_Emitters.m_Data[0].m_Space = qvParticleQDF::EMISSION_SPACE_EMITTER;
                if (tweak)
                    tweak(fx);
            }));
            StartInstance(m_Context, m_Handle);
            m_Emitter = Em(m_Handle);
            // Zeroed data means no texture coordinates, no tile size and no flips, so a test
            // starts from the built-in frame and a square quad and sets only what it checks.
            memset(&m_Emitter->m_AnimationData, 0, sizeof(AnimationData));
        }

        // Places a particle directly in the emitter's list, bypassing emission. The returned
        // reference is to the stored particle, so a test can still move or scale it before
        // generating.
        Particle& Add(float age, float life = 1.0f)
        {
            Particle p;
            memset((void*)&p, 0, sizeof(p));
            p.m_Rotation = qvVMath::Quat();
            p.m_Color = qvVMath::Vector4(1.0f, 0.5f, 0.25f, 1.0f);
            p.m_Scale = qvVMath::Vector3(1.0f, 1.0f, 1.0f);
            p.m_SourceSize = 2.0f;
            p.m_MaxLifeTime = life;
            p.m_OneOverMaxLifeTime = 1.0f / life;
            // Age isn't stored; it follows from the life and the time left. An age of 0.5 in a
            // life of 2 leaves 1.5.
            p.m_TimeLeft = life - age;
            m_Emitter->m_Particles.Push(p);
            return m_Emitter->m_Particles.Back();
        }

        // Generates into a fresh buffer of the given particle room; returns the vertices as format 0.
        std::vector<Vertex> Generate(float dt = 0.1f, uint32_t room = 16,
                                     ParticleVertexFormat format = PARTICLE_VERTEX_FORMAT_POS_COLOR_UV)
        {
            std::vector<uint8_t> buffer(GetVertexBufferSize(room, format));
            uint32_t offset = 0;
            GenerateVertexData(m_Context, dt, m_Handle, 0, qvVMath::Vector4(1.0f), buffer.data(),
                               (uint32_t)buffer.size(), &offset, format);
            // The offset counts bytes: one particle advances it by 216, which gives 6 vertices.
            std::vector<Vertex> v(offset / VERTEX_SIZE);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!v.empty())
                memcpy(v.data(), buffer.data(), offset);
            return v;
        }

        // The flipbook frame each particle shows (u of its first vertex is the frame number).
        std::vector<int> Frames(float dt)
        {
            std::vector<Vertex> v = Generate(dt);
            std::vector<int> frames;
            // Six vertices make one quad, so each step lands on the next particle. The result
            // follows the order in which the particles were written.
            for (size_t i = 0; i < v.size(); i += 6)
                frames.push_back((int)v[i].m_UV[0]);
            return frames;
        }

        // Sets up tiles 1 to frames, with the end tile exclusive: 4 frames give start 1 and end 5.
        // The table has 16 tiles, so frames can be at most 15.
        void Flipbook(uint32_t playback, uint32_t frames, uint32_t fps)
        {
            AnimationData& d = m_Emitter->m_AnimationData;
            d.m_Playback = playback;
            d.m_StartTile = 1;
            d.m_EndTile = 1 + frames;
            d.m_FPS = fps;
            d.m_TexCoords = m_TexCoords;
            d.m_StructSize = sizeof(AnimationData);
            // Frame g has all u = g - 1, so the frame shown is readable from any vertex.
            for (uint32_t g = 0; g < 16; ++g)
                for (uint32_t k = 0; k < 8; ++k)
                    m_TexCoords[8 * g + k] = k % 2 == 0 ? (float)g - 1.0f : 0.0f;
        }

        HInstance m_Handle = 0;
        qvParticle::Emitter* m_Emitter = 0;
        // Four (u, v) pairs for each of 16 tiles. The animation data points here instead of
        // holding a copy, so the array lives in the fixture; it has no contents until Flipbook
        // runs.
        float m_TexCoords[8 * 16];
    };
}

TEST_F(VertexTest, quads_take_their_corners_and_uvs_by_flips)
{
    Make();
    Add(0.5f);
    // Without texture coordinates: the built-in frame.
    std::vector<Vertex> v = Generate();
    ASSERT_EQ(6u, v.size());
    const float builtin[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    // Indices into the four pairs for two triangles sharing the diagonal 0-2. Vertex 0, at (-1,
    // -1), takes (0, 1) and vertex 2, at (1, 1), takes (1, 0), so v runs downwards while y runs
    // upwards.
    const int no_flip[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(builtin[no_flip[i]][0], v[i].m_UV[0]) << i;
        EXPECT_EQ(builtin[no_flip[i]][1], v[i].m_UV[1]) << i;
    }
    // Size 2 at a square tile: corners at +-1, in the order c0 c1 c3 c3 c2 c0.
    const float corner_xy[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(corner_xy[i][0], v[i].m_Position[0]) << i;
        EXPECT_EQ(corner_xy[i][1], v[i].m_Position[1]) << i;
    }

    // Every flip row picks its corners from the frame's four (u, v) pairs.
    float frame[8] = {10, 11, 20, 21, 30, 31, 40, 41};
    AnimationData& d = m_Emitter->m_AnimationData;
    d.m_TexCoords = frame;
    // The start tile is still 0 from Make, so this leaves exactly one tile, read from the start of
    // frame.
    d.m_EndTile = 1;
    // Bit 0 of the row is the horizontal flip, bit 1 the vertical. Row 1 swaps pairs 0 with 3 and
    // 1 with 2, which mirrors u; row 2 swaps 0 with 1 and 2 with 3, which mirrors v; row 3 does
    // both.
    const int rows[4][6] = {{0, 1, 2, 2, 3, 0}, {3, 2, 1, 1, 0, 3}, {1, 0, 3, 3, 2, 1}, {2, 3, 0, 0, 1, 2}};
    for (int r = 0; r < 4; ++r)
    {
        // 7 rather than 1 checks that any non-zero value counts as a flip and isn't used directly
        // as part of the row index.
        d.m_HFlip = r & 1 ? 7 : 0;
        d.m_VFlip = r & 2 ? 1 : 0;
        v = Generate();
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(frame[2 * rows[r][i]], v[i].m_UV[0]) << "row " << r << " vertex " << i;
            EXPECT_EQ(frame[2 * rows[r][i] + 1], v[i].m_UV[1]) << "row " << r << " vertex " << i;
        }
    }
}

TEST_F(VertexTest, flipbook_frames_follow_age_playback_and_rate)
{
    struct Case
    {
        const char* m_Name;
        uint32_t m_Playback, m_Frames, m_FPS;
        float m_Life, m_Dt;
        std::vector<float> m_Ages;
        std::vector<int> m_Expected;
    };
    // In the first case age 0.2 becomes 0.15, times 10 is 1.5, frame 1; age 0.3 gives 2.5, which
    // wraps to frame 0. Ping-pong over 4 frames repeats after 6 steps, showing the end frames once
    // per turn. The once modes ignore the rate: age 1.4 of 2 is 0.7 of 4 frames, frame 2.
    const Case cases[] = {
        // 2 frames at 10 fps, dt 0.1: the age less half of dt picks the frame.
        {"loop forward", PLAYBACK_LOOP_FORWARD, 2, 10, 10.0f, 0.1f, {0.2f, 0.3f}, {1, 0}},
        {"loop ping-pong", PLAYBACK_LOOP_PINGPONG, 4, 1, 100.0f, 0.0f,
         {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}, {0, 1, 2, 3, 2, 1, 0}},
        {"loop backward", PLAYBACK_LOOP_BACKWARD, 4, 1, 100.0f, 0.0f, {0.5f, 1.5f, 3.5f, 4.5f}, {3, 2, 0, 3}},
        // Once: over the life, the last quarter shows the last frame.
        {"once forward", PLAYBACK_ONCE_FORWARD, 4, 30, 2.0f, 0.0f, {0.1f, 0.6f, 1.4f, 1.6f, 1.99f}, {0, 1, 2, 3, 3}},
        {"once backward", PLAYBACK_ONCE_BACKWARD, 4, 30, 2.0f, 0.0f, {0.1f, 1.6f}, {3, 0}},
        {"none", PLAYBACK_NONE, 4, 10, 10.0f, 0.0f, {2.3f}, {0}},
        {"a single frame", PLAYBACK_LOOP_FORWARD, 1, 10, 10.0f, 0.0f, {2.3f}, {0}},
    };
    for (const Case& c : cases)
    {
        // A new instance for each case keeps the particles of earlier cases out of the result.
        Make();
        Flipbook(c.m_Playback, c.m_Frames, c.m_FPS);
        for (float age : c.m_Ages)
            Add(age, c.m_Life);
        EXPECT_EQ(c.m_Expected, Frames(c.m_Dt)) << c.m_Name;
    }
}

TEST_F(VertexTest, quad_size_follows_the_tile_shape_or_the_frame_pixels)
{
    struct Case
    {
        const char* m_Name;
        uint32_t m_SizeMode, m_TileWidth, m_TileHeight;
        float m_Width, m_Height;
    };
    // The particle has size 10 (source size 2, scale 5); the auto frames are 20 x 40 pixels.
    const Case cases[] = {
        {"wide tile", qvParticleQDF::SIZE_MODE_MANUAL, 64, 32, 10.0f, 5.0f},
        {"tall tile", qvParticleQDF::SIZE_MODE_MANUAL, 32, 64, 5.0f, 10.0f},
        {"no tile", qvParticleQDF::SIZE_MODE_MANUAL, 0, 0, 10.0f, 10.0f},
        {"automatic", qvParticleQDF::SIZE_MODE_AUTO, 64, 32, 20.0f, 40.0f},
    };
    // Width and height for each of the 16 tiles. Declared outside the loop because the animation
    // data keeps a pointer to it.
    float dims[2 * 16];
    for (int i = 0; i < 16; ++i)
    {
        dims[2 * i] = 20.0f;
        dims[2 * i + 1] = 40.0f;
    }
    for (const Case& c : cases)
    {
        // The size mode belongs to the effect, so it is changed while loading, before the instance
        // is created.
        Make([&](Fx* fx) { fx->m_Emitters.m_Data[0].m_SizeMode = (qvParticleQDF::SizeMode)c.m_SizeMode; });
        Flipbook(PLAYBACK_LOOP_FORWARD, 2, 10);
        m_Emitter->m_AnimationData.m_TileWidth = c.m_TileWidth;
        m_Emitter->m_AnimationData.m_TileHeight = c.m_TileHeight;
        m_Emitter->m_AnimationData.m_TexDims = dims;
        Particle& p = Add(0.1f);
        // In automatic mode the frame's pixels replace the source size, so scale 1 must give 20 x
        // 40 and not 2 x 2.
        p.m_Scale = qvVMath::Vector3(c.m_SizeMode == qvParticleQDF::SIZE_MODE_AUTO ? 1.0f : 5.0f);
        std::vector<Vertex> v = Generate();
        ASSERT_EQ(6u, v.size());
        // c3 - c0.
        EXPECT_FLOAT_EQ(c.m_Width, v[2].m_Position[0] - v[0].m_Position[0]) << c.m_Name;
        // Vertices 0 and 2 are opposite corners, so one difference gives the full extent on both
        // axes.
        EXPECT_FLOAT_EQ(c.m_Height, v[2].m_Position[1] - v[0].m_Position[1]) << c.m_Name;
    }
}

TEST_F(VertexTest, emitter_space_quads_are_placed_by_the_instance_and_tinted)
{
    Make();
    SetPosition(m_Context, m_Handle, qvVMath::Point3(10.0f, 0.0f, 0.0f));
    // A quarter turn about z, which takes (x, y) to (-y, x). The particle at (1, 0, 0) is scaled
    // to (2, 0, 0), turned to (0, 2, 0) and moved to (10, 2, 0). Corner offset (-2, -2) becomes
    // (2, -2).
    SetRotation(m_Context, m_Handle, qvVMath::Quat(0.0f, 0.0f, 0.70710677f, 0.70710677f));
    SetScale(m_Context, m_Handle, 2.0f);
    Particle& p = Add(0.5f);
    p.m_Position = qvVMath::Point3(1.0f, 0.0f, 0.0f);
    std::vector<uint8_t> buffer(216 + 36);
    // Starting one vertex in shows that generation appends at the cursor: 36 + 216 = 252.
    uint32_t offset = 36;
    GenerateVertexData(m_Context, 0.1f, m_Handle, 0, qvVMath::Vector4(0.5f, 0.5f, 2.0f, 0.5f), buffer.data(),
                       (uint32_t)buffer.size(), &offset, PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
    ASSERT_EQ(252u, offset);
    float v[9];
    memcpy(v, buffer.data() + 36, sizeof(v));
    // Centre (10, 2, 0); c0 is half the scaled quad (2 x 2, scale 2) off along the turned axes.
    EXPECT_NEAR(10.0f + 2.0f, v[0], 1e-5f);
    EXPECT_NEAR(2.0f - 2.0f, v[1], 1e-5f);
    // Layout 1: u, v, then the tinted colour.
    EXPECT_EQ(0.0f, v[3]);
    EXPECT_EQ(1.0f, v[4]);
    // Particle colour (1, 0.5, 0.25, 1) times tint (0.5, 0.5, 2, 0.5), component by component.
    // These values are exact in binary, so plain equality holds.
    EXPECT_EQ(0.5f, v[5]);
    EXPECT_EQ(0.25f, v[6]);
    EXPECT_EQ(0.5f, v[7]);
    EXPECT_EQ(0.5f, v[8]);
    EmitterRenderData* rd = 0;
    GetEmitterRenderData(m_Context, m_Handle, 0, &rd);
    // The index counts vertices, not bytes: 36 bytes in is vertex 1.
    EXPECT_EQ(1u, rd->m_VertexIndex);
    EXPECT_EQ(6u, rd->m_VertexCount);
    EXPECT_EQ(6u, GetEmitterVertexCount(m_Context, m_Handle, 0));

    // Another format writes nothing but moves the cursor.
    std::vector<uint8_t> untouched(216, 0x5a);
    offset = 0;
    GenerateVertexData(m_Context, 0.1f, m_Handle, 0, qvVMath::Vector4(1.0f), untouched.data(), 216, &offset,
                       (ParticleVertexFormat)7);
    EXPECT_EQ(216u, offset);
    // The fill pattern is non-zero so that even written zeros would show.
    EXPECT_EQ(std::vector<uint8_t>(216, 0x5a), untouched);
}

TEST_F(VertexTest, a_full_buffer_warns_once_naming_the_setting_of_the_format)
{
    Make();
    for (int i = 0; i < 12; ++i)
        Add(0.1f * (float)i);
    qvTest::LogCapture log;
    // Room for 10 of the 12 particles, so two are dropped and 60 vertices come back.
    std::vector<Vertex> v = Generate(0.1f, 10);
    EXPECT_EQ(60u, v.size());
    EmitterRenderData* rd = 0;
    GetEmitterRenderData(m_Context, m_Handle, 0, &rd);
    EXPECT_EQ(60u, rd->m_VertexCount);
    Stats stats = {0, 0, sizeof(Stats)};
    GetStats(m_Context, &stats);
    // The statistics count the particles written, not the 12 alive.
    EXPECT_EQ(10u, stats.m_Particles);
    // The number in the text is the context's limit, not this buffer's room of 10.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Maximum number of particles (1024) exceeded, particles will not be rendered. Change "
                            "\"particle_fx.max_particle_count\" in the config file."));
    Generate(0.1f, 10);
    EXPECT_EQ(1u, log.Count("Maximum number of particles"));

    // A GUI emitter names the GUI setting.
    Make();
    Add(0.1f);
    Add(0.2f);
    // Two particles with room for one overflow again. The vertex format alone selects the setting
    // named, and the earlier warning must not silence this one.
    Generate(0.1f, 1, PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
    EXPECT_TRUE(log.Contains("Change \"gui.max_particle_count\" in the config file."));
}

TEST_F(VertexTest, nothing_is_written_for_sleeping_missing_or_unknown_emitters)
{
    Make();
    Add(0.1f);
    std::vector<uint8_t> buffer(216);
    uint32_t offset = 0;
    qvTest::LogCapture log;
    GenerateVertexData(m_Context, 0.1f, INVALID_INSTANCE, 0, qvVMath::Vector4(1.0f), buffer.data(), 216, &offset,
                       PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
    // The effect has a single emitter, so index 1 doesn't exist.
    GenerateVertexData(m_Context, 0.1f, m_Handle, 1, qvVMath::Vector4(1.0f), buffer.data(), 216, &offset,
                       PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(0u, GetEmitterVertexCount(m_Context, m_Handle, 1));
    EXPECT_EQ(0u, GetEmitterVertexCount(m_Context, INVALID_INSTANCE, 0));
    EXPECT_TRUE(log.Lines().empty());
    // No buffer: the offset keeps its place.
    offset = 72;
    GenerateVertexData(m_Context, 0.1f, m_Handle, 0, qvVMath::Vector4(1.0f), 0, 0, &offset,
                       PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
    EXPECT_EQ(72u, offset);
    StopInstance(m_Context, m_Handle);
    Run(20, 0.1f);
    // Asserted because the check below would prove nothing about sleeping if the instance were
    // still awake.
    ASSERT_TRUE(IsSleeping(m_Context, m_Handle));
    offset = 0;
    GenerateVertexData(m_Context, 0.1f, m_Handle, 0, qvVMath::Vector4(1.0f), buffer.data(), 216, &offset,
                       PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
    EXPECT_EQ(0u, offset);

    EXPECT_EQ(0u, GetVertexBufferSize(0, PARTICLE_VERTEX_FORMAT_POS_COLOR_UV));
    // 6 vertices of 36 bytes; both formats hold the same nine floats in a different order, so
    // their sizes agree.
    EXPECT_EQ(216u, GetVertexBufferSize(1, PARTICLE_VERTEX_FORMAT_POS_UV_COLOR));
    EXPECT_EQ(1024u * 216u, GetMaxVertexBufferSize(m_Context, PARTICLE_VERTEX_FORMAT_POS_COLOR_UV));
}
