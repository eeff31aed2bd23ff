// The simulation against the numpy model of its formulas (scripts/particle_model.py, run at build
// time on the model fixture with a fixed clock): 120 frames of a box and a circle emitter. Counts,
// random states and emitter states must agree exactly; the box particles' floats to within 4 ulp,
// the circle's (whose cosine and sine come from numpy) to within 1e-5. The box emitter's vertex
// streams in both layouts, through a ping-pong flipbook with every flip, to within 4 ulp at their
// exact byte places.

#include <stdlib.h>
#include <string.h>

#include "particle_model_reference.h"
#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

namespace
{
    // Returns the constant the reference data was made with, so that whatever the context takes
    // from its clock is the same on every run.
    uint64_t ModelClock() { return MODEL_CLOCK; }

    // The fetch callback is not told the frame, so the test loop leaves the number here before
    // each update.
    uint32_t g_Frame = 0;
    int g_Texture = 0;

    int FetchModelAnimation(void* tile_source, qvHashId animation, AnimationData* data)
    {
        (void)tile_source;
        (void)animation;
        data->m_Texture = &g_Texture;
        data->m_TexCoords = MODEL_TEX_COORDS;
        data->m_TexDims = MODEL_TEX_DIMS;
        data->m_Playback = MODEL_PLAYBACK;
        data->m_TileWidth = MODEL_TILE_WIDTH;
        data->m_TileHeight = MODEL_TILE_HEIGHT;
        data->m_StartTile = MODEL_START_TILE;
        data->m_EndTile = MODEL_END_TILE;
        data->m_FPS = MODEL_FPS;
        // The two low bits of the frame number are the flips: frame 1 is horizontal only, 2
        // vertical only, 3 both and 4 neither, so every combination comes round in four frames.
        data->m_HFlip = g_Frame % 4 & 1;
        data->m_VFlip = g_Frame % 4 >> 1;
        data->m_StructSize = sizeof(AnimationData);
        return 0;
    }

    // Maps a float to an integer such that neighbouring floats differ by 1, and the difference of
    // two results is their distance in ulp. Negative floats have their bit patterns in reverse
    // order and are mirrored below zero: -0.0 gives 0 like +0.0, and the next float below it gives
    // -1. The 64-bit result keeps the distance between values of opposite sign from overflowing.
    int64_t Ordered(float f)
    {
        int32_t i;
        memcpy(&i, &f, sizeof(i));
        return i < 0 ? (int64_t)INT32_MIN - i : i;
    }

    // The particle's float fields in record order, as the model lists them.
    std::vector<float> Fields(const Particle& p)
    {
        std::vector<float> v;
        // Reads n floats on from the given address, so the components of a vector, and the
        // trailing fields of the particle, have to lie side by side.
        auto add = [&v](const float* f, int n) { v.insert(v.end(), f, f + n); };
        add(&p.m_Position.x, 3);
        add(&p.m_SourceRotation.x, 4);
        add(&p.m_Rotation.x, 4);
        add(&p.m_Velocity.x, 3);
        add(&p.m_SourceColor.x, 4);
        add(&p.m_Color.x, 4);
        add(&p.m_Scale.x, 3);
        // Starts at the time left and runs through the nine floats after it; the static_assert in
        // the test guards this layout. The list comes to 35 values in all.
        add(&p.m_TimeLeft, 10);
        return v;
    }
}

TEST(ParticleModel, simulation_matches_the_numpy_model)
{
    // The tenth float starts nine floats after the first. A field added, removed or resized
    // between the two stops the build here, before Fields can read the wrong data.
    static_assert(offsetof(Particle, m_SourceAngularVelocity) - offsetof(Particle, m_TimeLeft) == 9 * sizeof(float),
                  "the ten trailing floats are contiguous");
    Context* context = CreateContext(4, 1024);
    // Set before the instance is created, so that no state of the instance can come from another
    // clock.
    SetContextClock(context, ModelClock);
    Prototype* prototype = NewPrototypeFromQDF(LoadFixture("model"));
    ASSERT_NE(nullptr, prototype);
    int tile_source = 0;
    // Only emitter 0, the box, gets a tile source, and its address is all that counts: without one
    // the fetch callback is not called for an emitter.
    SetTileSource(prototype, 0, &tile_source);
    HInstance h = CreateInstance(context, prototype, 0);
    SetPosition(context, h, qvVMath::Point3(MODEL_INSTANCE_POSITION[0], MODEL_INSTANCE_POSITION[1],
                                            MODEL_INSTANCE_POSITION[2]));
    SetRotation(context, h, qvVMath::Quat(MODEL_INSTANCE_ROTATION[0], MODEL_INSTANCE_ROTATION[1],
                                          MODEL_INSTANCE_ROTATION[2], MODEL_INSTANCE_ROTATION[3]));
    SetScale(context, h, MODEL_INSTANCE_SCALE);
    StartInstance(context, h);
    Instance* instance = GetInstance(context, h);
    ASSERT_EQ(MODEL_EMITTERS, instance->m_Emitters.Size());

    const float dt = 1.0f / 60.0f;
    // A cursor into the particle rows, which are sorted by frame. It is not reset between frames,
    // and neither is the stream cursor below.
    size_t next = 0;
    const size_t particle_rows = sizeof(MODEL_PARTICLES) / sizeof(MODEL_PARTICLES[0]);
    int64_t worst_ulp = 0;
    float worst_circle = 0.0f;
    size_t next_stream = 0;
    const size_t stream_count = sizeof(MODEL_STREAMS) / sizeof(MODEL_STREAMS[0]);
    const qvVMath::Vector4 tint(MODEL_TINT[0], MODEL_TINT[1], MODEL_TINT[2], MODEL_TINT[3]);
    for (uint32_t frame = 1; frame <= MODEL_FRAMES; ++frame)
    {
        // Has to come before the update, in which the callback reads it to choose the flips.
        g_Frame = frame;
        Update(context, dt, FetchModelAnimation);
        for (; next_stream < stream_count && MODEL_STREAMS[next_stream].m_Frame == frame; ++next_stream)
        {
            const ModelStream& stream = MODEL_STREAMS[next_stream];
            // Written after a 72-byte prefix that must stay as it was, and followed by a guard.
            const uint32_t prefix = 72;
            std::vector<uint8_t> buffer(prefix + stream.m_Count * sizeof(float) + 64, 0xa5);
            // Passed in as the place to start writing and handed back as the end of what was
            // written, which is how several emitters can share one buffer.
            uint32_t offset = prefix;
            GenerateVertexData(context, dt, h, 0, tint, buffer.data(), (uint32_t)buffer.size(), &offset,
                               (ParticleVertexFormat)stream.m_Format);
            ASSERT_EQ(prefix + stream.m_Count * sizeof(float), offset) << "frame " << frame;
            for (uint32_t i = 0; i < prefix; ++i)
                ASSERT_EQ(0xa5, buffer[i]);
            // The offset was just checked, so these are exactly the 64 guard bytes; a changed one
            // means a write past the reported end.
            for (size_t i = offset; i < buffer.size(); ++i)
                ASSERT_EQ(0xa5, buffer[i]);
            for (uint32_t i = 0; i < stream.m_Count; ++i)
            {
                float v;
                memcpy(&v, buffer.data() + prefix + i * sizeof(float), sizeof(v));
                float expected = MODEL_VERTEX_FLOATS[stream.m_First + i];
                int64_t ulp = llabs(Ordered(v) - Ordered(expected));
                worst_ulp = ulp > worst_ulp ? ulp : worst_ulp;
                ASSERT_LE(ulp, 4) << "frame " << frame << " format " << stream.m_Format << " vertex " << i / 9
                                  << " float " << i % 9 << ": " << v << " vs model " << expected;
            }
            EmitterRenderData* rd = 0;
            GetEmitterRenderData(context, h, 0, &rd);
            // A vertex is nine floats, or 36 bytes, so the prefix of 72 bytes counts as two
            // earlier vertices and the range starts at index 2.
            EXPECT_EQ(prefix / VERTEX_SIZE, rd->m_VertexIndex);
            EXPECT_EQ(stream.m_Count / 9, rd->m_VertexCount);
        }
        for (uint32_t e = 0; e < MODEL_EMITTERS; ++e)
        {
            const Emitter& emitter = instance->m_Emitters[e];
            // A row holds the particle count, the random state and the emitter state, in that
            // order. Frames count from 1 and the table from 0.
            const uint32_t* step = MODEL_STEPS[frame - 1][e];
            ASSERT_EQ(step[0], emitter.m_Particles.Size()) << "frame " << frame << " emitter " << e;
            ASSERT_EQ(step[1], emitter.m_Seed) << "frame " << frame << " emitter " << e;
            ASSERT_EQ(step[2], (uint32_t)emitter.m_State) << "frame " << frame << " emitter " << e;
        }
        for (; next < particle_rows && MODEL_PARTICLES[next].m_Frame == frame; ++next)
        {
            const ModelParticle& row = MODEL_PARTICLES[next];
            const Emitter& emitter = instance->m_Emitters[row.m_Emitter];
            // Rows of one emitter come in array order.
            uint32_t index = 0;
            // The rows hold no particle index, so it is found by counting back over the rows of
            // the same frame and emitter. If rows 10 to 12 belong together, row 12 counts two back
            // and is particle 2. The first condition stops the count at the start of the table.
            while (next - index > 0 && MODEL_PARTICLES[next - index - 1].m_Frame == frame &&
                   MODEL_PARTICLES[next - index - 1].m_Emitter == row.m_Emitter)
                ++index;
            // Fatal, because the next line indexes the array with it.
            ASSERT_LT(index, emitter.m_Particles.Size());
            const Particle& p = emitter.m_Particles[index];
            EXPECT_EQ(row.m_SortKey, p.m_SortKey) << "frame " << frame << " particle " << index;
            std::vector<float> fields = Fields(p);
            ASSERT_EQ(sizeof(row.m_Values) / sizeof(float), fields.size());
            for (size_t f = 0; f < fields.size(); ++f)
            {
                float expected = row.m_Values[f];
                if (row.m_Emitter == 0)
                {
                    int64_t ulp = llabs(Ordered(fields[f]) - Ordered(expected));
                    worst_ulp = ulp > worst_ulp ? ulp : worst_ulp;
                    EXPECT_LE(ulp, 4) << "frame " << frame << " box particle " << index << " field " << f << ": "
                                      << fields[f] << " vs model " << expected;
                }
                else
                {
                    // The error is relative for values above 1 and absolute below: an expected 200
                    // may be off by 0.002, an expected 0.01 by 0.00001. A purely relative limit
                    // would be too strict near zero.
                    float scale = fabsf(expected) > 1.0f ? fabsf(expected) : 1.0f;
                    float error = fabsf(fields[f] - expected) / scale;
                    worst_circle = error > worst_circle ? error : worst_circle;
                    EXPECT_LE(error, 1e-5f) << "frame " << frame << " circle particle " << index << " field " << f
                                            << ": " << fields[f] << " vs model " << expected;
                }
            }
        }
    }
    // Both cursors must have reached the end. A row out of frame order, or past the last frame,
    // would stop its cursor and leave the rest uncompared, which the loops alone would not show.
    EXPECT_EQ(particle_rows, next);
    EXPECT_EQ(stream_count, next_stream);
    RecordProperty("worst_box_ulp", (int)worst_ulp);
    RecordProperty("worst_circle_error", std::to_string(worst_circle));
    DestroyInstance(context, h);
    DestroyContext(context);
    // Deleted last, since the instance holds a pointer to its prototype.
    DeletePrototype(prototype);
}
