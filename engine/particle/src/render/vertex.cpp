// Vertex generation: each live particle as a camera-independent quad, six vertices (two
// triangles) of position, colour and flipbook texture coordinates, written in the sorted order of
// the particles into a buffer the user owns. Each call appends at the caller's byte offset, so
// many emitters fill one buffer in sequence; the range written is kept in the emitter's render
// record for batching.
//
// The flipbook frame is worked out per particle from its age, so particles of one emitter show
// different frames without any state of their own.

#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        // Turns the live particles of one emitter into quads in a caller's buffer.
        // GenerateVertexData resolves the handle, converts the caller's byte offset into a vertex
        // index and passes control to UpdateRenderData, which picks a flipbook tile, places the
        // four corners and writes one quad per particle. The offset is then moved past what was
        // written, so the next call continues there. The size functions at the end tell a caller
        // how much room to provide, and have to agree with the vertex layout used by WriteVertex.
        const uint32_t FLOATS_PER_VERTEX = VERTEX_SIZE / sizeof(float);

        // Corner of the frame's four (u, v) pairs that each of the six vertices takes, by flips
        // (none, horizontal, vertical, both). The vertices themselves run c0 c1 c3 c3 c2 c0.
        const uint8_t CORNERS[4][PARTICLE_VERTEX_COUNT] = {
            {0, 1, 2, 2, 3, 0},
            {3, 2, 1, 1, 0, 3},
            {1, 0, 3, 3, 2, 1},
            {2, 3, 0, 0, 1, 2},
        };

        // Used without texture coordinates: corner 0 = (0, 1), 1 = (0, 0), 2 = (1, 0), 3 = (1, 1).
        const float BUILTIN_FRAME[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};

        // In these modes UpdateRenderData divides the age by the particle's own lifetime instead
        // of using m_FPS, so the sequence is stretched over one life.
        bool IsOnce(uint32_t playback)
        {
            return playback == PLAYBACK_ONCE_FORWARD || playback == PLAYBACK_ONCE_BACKWARD ||
                   playback == PLAYBACK_ONCE_PINGPONG;
        }

        // Neither ping-pong mode is listed, so a reversed sequence has a cycle equal to its frame
        // count. The reversal in UpdateRenderData depends on that.
        bool IsBackward(uint32_t playback)
        {
            return playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
        }

        // Ping-pong shows the end frames once per cycle: four frames run 0 1 2 3 2 1, a cycle of 2
        // * 4 - 2 = 6.
        bool IsPingPong(uint32_t playback)
        {
            return playback == PLAYBACK_LOOP_PINGPONG || playback == PLAYBACK_ONCE_PINGPONG;
        }

        // Fills nine floats at v. Position comes first in both layouts; colour and texture
        // coordinates swap places. The else branch takes whatever format is not POS_COLOR_UV, so
        // the caller checks the format beforehand.
        inline void WriteVertex(float* v, const qvVMath::Point3& p, const qvVMath::Vector4& color, const float* uv,
                                ParticleVertexFormat format)
        {
            v[0] = p.x;
            v[1] = p.y;
            v[2] = p.z;
            if (format == PARTICLE_VERTEX_FORMAT_POS_COLOR_UV)
            {
                v[3] = color.x;
                v[4] = color.y;
                v[5] = color.z;
                v[6] = color.w;
                v[7] = uv[0];
                v[8] = uv[1];
            }
            else
            {
                v[3] = uv[0];
                v[4] = uv[1];
                v[5] = color.x;
                v[6] = color.y;
                v[7] = color.z;
                v[8] = color.w;
            }
        }
    }

    // Returns the number of vertices written from first_vertex on, and records the same range in
    // the emitter. first_vertex and the limit are both counted in vertices from the start of the
    // buffer, not from this emitter's share.
    uint32_t UpdateRenderData(Context* context, Instance* instance, Emitter* emitter, const EmitterMessage& message,
                              const qvVMath::Vector4& tint, uint32_t first_vertex, void* buffer, uint32_t buffer_size,
                              float dt, ParticleVertexFormat format)
    {
        QV_PROFILE_SCOPE("Particle", "UpdateRenderData");
        EmitterRenderData& rd = emitter->m_RenderData;
        rd.m_VertexIndex = first_vertex;
        rd.m_VertexCount = 0;

        const AnimationData& data = emitter->m_AnimationData;
        // A range running backwards has no frames (rather than four billion of them).
        uint32_t frames = data.m_EndTile > data.m_StartTile ? data.m_EndTile - data.m_StartTile : 0;
        // The end tile is exclusive: start 3 and end 7 give four frames, tiles 3 to 6. A single
        // frame needs no age computation and stays on the start tile.
        bool animated = data.m_Playback != PLAYBACK_NONE && frames >= 2;
        bool once = IsOnce(data.m_Playback);
        bool backward = IsBackward(data.m_Playback);
        uint32_t cycle = frames;
        if (IsPingPong(data.m_Playback))
        {
            cycle = 2 * frames - 2;
            if (cycle == 0)
                cycle = 1;
        }
        // Cycles per second. The frame computation multiplies by cycle again, so a looping
        // particle advances m_FPS frames per second whatever the cycle length.
        float rate = cycle != 0 ? (float)data.m_FPS / (float)cycle : 0.0f;
        bool auto_size = message.m_SizeMode == qvParticleQDF::SIZE_MODE_AUTO && data.m_TexDims && animated;

        const float* tex_coords = data.m_TexCoords;
        uint32_t start_tile = data.m_StartTile;
        if (!tex_coords)
        {
            // With a cycle of 1 the modulo below gives frame 0, and the backward case gives 1 - 0
            // - 1 = 0. The tile stays 0 and the reads stay within the eight floats of
            // BUILTIN_FRAME.
            tex_coords = BUILTIN_FRAME;
            start_tile = 0;
            cycle = 1;
        }

        // Particles of emitter space live in the instance's frame; world-space ones are placed.
        UniformTransform space;
        if (message.m_Space == qvParticleQDF::EMISSION_SPACE_EMITTER)
        {
            space = instance->m_Transform;
        }
        else
        {
            // The identity transform lets the placement code below run unchanged for world-space
            // particles.
            space.m_Translation = qvVMath::Point3(0.0f, 0.0f, 0.0f);
            space.m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
            space.m_Scale = 1.0f;
        }

        // Rounded down, so a trailing part of a vertex is not used.
        uint32_t limit = buffer_size / VERTEX_SIZE;

        // The longer side of the tile takes the full size.
        float width_factor = 0.5f;
        float height_factor = 0.5f;
        // The factors are half extents, measured from the centre. A 64 by 32 tile gives 0.5 and
        // 0.5 * 32 / 64 = 0.25. A tile of size 0 by 0 takes neither branch and stays square.
        if (data.m_TileHeight < data.m_TileWidth)
            height_factor = 0.5f * (float)data.m_TileHeight / (float)data.m_TileWidth;
        else if (data.m_TileHeight != 0)
            width_factor = 0.5f * (float)data.m_TileWidth / (float)data.m_TileHeight;

        const uint8_t* corners = CORNERS[(data.m_HFlip != 0 ? 1 : 0) + (data.m_VFlip != 0 ? 2 : 0)];
        float half_dt = dt * 0.5f;
        uint8_t* out = (uint8_t*)buffer;
        uint32_t vertex = first_vertex;
        const Particle* particles = emitter->m_Particles.Begin();
        uint32_t count = emitter->m_Particles.Size();
        for (uint32_t j = 0; j < count; ++j)
        {
            const Particle& p = particles[j];
            // A quad is written whole or not at all: with a limit of 10, the quad at vertex 0 fits
            // and the one at 6 does not. The second test catches 32-bit wrap-around, where
            // 4294967294 + 6 becomes 4 and would pass the first.
            if (vertex + PARTICLE_VERTEX_COUNT > limit || vertex + PARTICLE_VERTEX_COUNT < vertex)
            {
                // The flag is kept in the emitter, so a buffer that stays too small does not log
                // on each frame.
                if (!emitter->m_ParticleLimitWarned)
                {
                    emitter->m_ParticleLimitWarned = 1;
                    qvLogWarning("Maximum number of particles (%d) exceeded, particles will not be rendered. Change \"%s\" "
                                 "in the config file.",
                                 (int)context->m_MaxParticleCount,
                                 format == PARTICLE_VERTEX_FORMAT_POS_UV_COLOR ? "gui.max_particle_count"
                                                                               : "particle_fx.max_particle_count");
                }
                break;
            }

            uint32_t frame = 0;
            if (animated)
            {
                // The age less half of this update: the frame shown over the update's middle.
                float k = once ? p.m_OneOverMaxLifeTime : rate;
                // Once, with a cycle of 8, a life of 2 s and an adjusted age of 0.5 s: 0.5 * 0.5 *
                // 8 = 2, so frame 2. A newborn particle can give a value slightly below 0, which
                // truncates to 0.
                float t = ((p.m_MaxLifeTime - p.m_TimeLeft) - half_dt) * k * (float)cycle;
                // Out of the 32-bit range (or NaN) the conversion would be undefined.
                uint32_t units = t > -2147483648.0f && t < 2147483648.0f ? (uint32_t)(int32_t)t : 0;
                frame = units % cycle;
                // Reached in the descending half of a ping-pong, as otherwise cycle equals frames.
                // With four frames, 4 becomes 8 - 4 - 2 = 2 and 5 becomes 1.
                if (frame >= frames)
                    frame = 2 * frames - frame - 2;
                if (backward)
                    frame = cycle - frame - 1;
            }
            uint32_t tile = start_tile + frame;

            float size_x, size_y, wf = width_factor, hf = height_factor;
            if (auto_size)
            {
                // Here the size comes from the tile's own dimensions, two floats per tile, and
                // m_SourceSize plays no part.
                size_x = p.m_Scale.x;
                size_y = p.m_Scale.y;
                wf = data.m_TexDims[2 * tile] * 0.5f;
                hf = data.m_TexDims[2 * tile + 1] * 0.5f;
            }
            else
            {
                size_x = p.m_Scale.x * p.m_SourceSize;
                size_y = p.m_Scale.y * p.m_SourceSize;
            }

            qvVMath::Quat rotation = space.m_Rotation * p.m_Rotation;
            // Scale, then rotate, then translate; another order would swing or scale the
            // instance's translation as well.
            qvVMath::Point3 centre =
                space.m_Translation + qvVMath::Rotate(space.m_Rotation, qvVMath::Vector3(p.m_Position) * space.m_Scale);
            // Half-width and half-height vectors: size 10, scale 2 and factor 0.25 give a
            // half-width of 5.
            qvVMath::Vector3 a = qvVMath::Rotate(rotation, qvVMath::Vector3(size_x * space.m_Scale * wf, 0.0f, 0.0f));
            qvVMath::Vector3 b = qvVMath::Rotate(rotation, qvVMath::Vector3(0.0f, size_y * space.m_Scale * hf, 0.0f));
            // Index bit 1 selects the +a side and bit 0 the +b side. POSITIONS and CORNERS rely on
            // this order.
            qvVMath::Point3 c[4] = {centre - a - b, centre - a + b, centre + a - b, centre + a + b};
            qvVMath::Vector4 color = qvVMath::MulPerElem(tint, p.m_Color);

            if (format == PARTICLE_VERTEX_FORMAT_POS_COLOR_UV || format == PARTICLE_VERTEX_FORMAT_POS_UV_COLOR)
            {
                static const uint8_t POSITIONS[PARTICLE_VERTEX_COUNT] = {0, 1, 3, 3, 2, 0};
                // A tile has four pairs, eight floats, so tile 3 starts at float 24.
                const float* uv = tex_coords + 8 * tile;
                float quad[PARTICLE_VERTEX_COUNT * FLOATS_PER_VERTEX];
                for (uint32_t v = 0; v < PARTICLE_VERTEX_COUNT; ++v)
                    WriteVertex(quad + v * FLOATS_PER_VERTEX, c[POSITIONS[v]], color, uv + 2 * corners[v], format);
                // The caller's buffer may sit at any byte position.
                memcpy(out + (size_t)vertex * VERTEX_SIZE, quad, sizeof(quad));
            }
            vertex += PARTICLE_VERTEX_COUNT;
        }
        rd.m_VertexCount = vertex - first_vertex;
        return rd.m_VertexCount;
    }

    // byte_offset is read and written back. An invalid handle, a bad emitter index or a fully
    // sleeping instance leaves it unchanged.
    void GenerateVertexData(Context* context, float dt, HInstance handle, uint32_t emitter_index,
                            const qvVMath::Vector4& tint, void* buffer, uint32_t buffer_size, uint32_t* byte_offset,
                            ParticleVertexFormat format)
    {
        QV_PROFILE_SCOPE("Particle", "GenerateVertexData");
        Instance* instance = GetInstance(context, handle);
        if (!instance || emitter_index >= instance->m_Emitters.Size())
            return;
        // The whole instance is tested, not just the requested emitter. For an instance at rest,
        // Update has already set the recorded vertex counts to 0.
        bool sleeping = true;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            if (instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING)
            {
                sleeping = false;
                break;
            }
        }
        if (sleeping)
            return;
        uint32_t vertex = *byte_offset / VERTEX_SIZE;
        if (buffer && buffer_size != 0)
        {
            const EmitterMessage& message = instance->m_Prototype->m_Message->m_Emitters.m_Data[emitter_index];
            vertex += UpdateRenderData(context, instance, &instance->m_Emitters[emitter_index], message, tint, vertex,
                                       buffer, buffer_size, dt, format);
        }
        *byte_offset = vertex * VERTEX_SIZE;
        // The vertex index counts from the buffer's start, so this is a running total: emitters of
        // 10 and 5 particles written from offset 0 end at vertex 90, giving 15.
        context->m_Stats.m_Particles = vertex / PARTICLE_VERTEX_COUNT;
    }

    uint32_t GetVertexBufferSize(uint32_t particle_count, ParticleVertexFormat format)
    {
        (void)format;
        // Both formats hold the same nine floats in a different order, so the format does not
        // affect the size.
        return particle_count * PARTICLE_VERTEX_COUNT * VERTEX_SIZE;
    }

    uint32_t GetMaxVertexBufferSize(Context* context, ParticleVertexFormat format)
    {
        return GetVertexBufferSize(context->m_MaxParticleCount, format);
    }

    // Counts live particles, including those UpdateRenderData had no room for, so it can exceed
    // the recorded vertex count.
    uint32_t GetEmitterVertexCount(Context* context, HInstance handle, uint32_t emitter_index)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance || emitter_index >= instance->m_Emitters.Size())
            return 0;
        return instance->m_Emitters[emitter_index].m_Particles.Size() * PARTICLE_VERTEX_COUNT;
    }
}
