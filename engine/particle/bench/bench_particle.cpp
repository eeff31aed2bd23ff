// The particle simulation's hot paths, each against a floor measured in the same run:
//   Update of 10,000 particles with 4 modifiers   vs a plain structure-of-arrays loop doing the
//                                                 same arithmetic, with std::sort of the keys
//   One frame: update and vertices in both        vs the same plain loop writing the same bytes,
//   layouts (10,000 particles, 120,000 vertices)  and a memcpy of those bytes (the floor)
//   Spawning by shape                             (particles per ms)
//   SampleProperty of a 2-point and a 50-point curve (equal by construction: both are tables)
//   QuatFromAngle                                 vs sinf + cosf
// Heap calls per steady update and frame are counted (they must be 0). The closing table prints
// the ratios.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include <qdf/qdf.h>
#include <qvlib/sys.h>
#include <qvtest/heap_count.h>

#include "particle_private.h"
#include "rate_reporter.h"

using namespace qvParticle;

namespace
{
    // Must stay at or below 65,536, because the plain loop packs the particle's index into the low
    // 16 bits of its sort key.
    const uint32_t PARTICLES = 10000;
    const float DT = 1.0f / 60.0f;

    // Returns an empty vector when the file is missing, empty or unreadable. Effect::Make turns
    // that into false, and the benchmark is then skipped with an error instead of timing an empty
    // effect.
    std::vector<uint8_t> ReadFixture()
    {
        uint32_t size = 0;
        std::vector<uint8_t> bytes;
        if (qvSys::GetFileSize(PARTICLE_BENCH_FIXTURE, &size) != qvSys::RESULT_OK || size == 0)
            return bytes;
        bytes.resize(size);
        if (qvSys::LoadFile(PARTICLE_BENCH_FIXTURE, bytes.data(), size, &size) != qvSys::RESULT_OK)
            bytes.clear();
        return bytes;
    }

    // A constant clock, so whatever the context derives from the time is the same in every run and
    // the runs stay comparable.
    uint64_t FixedClock() { return 42; }

    // One instance of the benchmark effect with a given shape, filled with particles.
    struct Effect
    {
        Context* m_Context = 0;
        Prototype* m_Prototype = 0;
        HInstance m_Handle = 0;
        Emitter* m_Emitter = 0;
        // Emitter property values sampled once at time 0. Spawn hands them to SpawnParticles on
        // every call, so sampling the emitter's curves is not part of the spawn timing.
        float m_Values[EMITTER_KEY_COUNT];
        UniformTransform m_Frame;

        // Builds the whole chain from the fixture's bytes to a started instance, then adds the
        // requested number of particles. On false the effect must not be used, but it can still be
        // destroyed.
        bool Make(int type, uint32_t fill)
        {
            std::vector<uint8_t> bytes = ReadFixture();
            void* message = 0;
            if (bytes.empty() || qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(),
                                                    &qvParticleQDF::ParticleFx_DESCRIPTOR, &message) != qvQDF::RESULT_OK)
                return false;
            ParticleFxMessage* fx = (ParticleFxMessage*)message;
            // The shape is patched in the loaded message before the prototype is built from it, so
            // one fixture serves all five shapes.
            fx->m_Emitters.m_Data[0].m_Type = (qvParticleQDF::EmitterType)type;
            m_Prototype = NewPrototypeFromQDF(fx);
            m_Context = CreateContext(4, PARTICLES);
            SetContextClock(m_Context, FixedClock);
            m_Handle = CreateInstance(m_Context, m_Prototype, 0);
            StartInstance(m_Context, m_Handle);
            Update(m_Context, DT, 0);
            // Points into the instance, so it is valid only as long as that instance lives. The
            // destructor is what ends it.
            m_Emitter = &GetInstance(m_Context, m_Handle)->m_Emitters[0];
            for (uint32_t k = 0; k < EMITTER_KEY_COUNT; ++k)
                m_Values[k] = SampleProperty(m_Prototype->m_Emitters[0].m_Properties[k], 0.0f);
            m_Frame = EmitterFrame(m_Prototype->m_Message->m_Emitters.m_Data[0]);
            Spawn(fill);
            return true;
        }

        // Calls the spawning code directly and bypasses the emitter's own timing, so a benchmark
        // gets the count it asks for at once. It relies on the values and the frame that Make
        // stored.
        void Spawn(uint32_t count)
        {
            const EmitterMessage& em = m_Prototype->m_Message->m_Emitters.m_Data[0];
            SpawnParticles(m_Emitter, m_Prototype->m_Emitters[0], em, m_Values, m_Frame, qvVMath::Vector3(), DT, count);
        }

        // The instance goes before the context that holds it, and the prototype comes last because
        // the instance was made from it. The context is tested because Make may have failed before
        // creating it.
        ~Effect()
        {
            if (m_Context)
            {
                DestroyInstance(m_Context, m_Handle);
                DestroyContext(m_Context);
            }
            DeletePrototype(m_Prototype);
        }
    };

    void BM_Update(benchmark::State& state)
    {
        Effect effect;
        if (!effect.Make(qvParticleQDF::EMITTER_TYPE_BOX, PARTICLES))
        {
            state.SkipWithError("no benchmark fixture");
            return;
        }
        // Warm: the first update after a fill sorts from scratch.
        Update(effect.m_Context, DT, 0);
        // The counter is read just before and just after the loop, so the allocations made while
        // setting up and warming are not charged to the updates.
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            Update(effect.m_Context, DT, 0);
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_update"] = (double)heap / (double)state.iterations();
        // The particle count is read once, after the loop, and multiplied by the iterations. The
        // rate is right only if no particle dies during the run.
        state.SetItemsProcessed(state.iterations() * (int64_t)effect.m_Emitter->m_Particles.Size());
    }

    // A looping four-frame flipbook on 64 x 32 tiles, as a tile source hands it out.
    float g_TexCoords[8 * 4];
    // Only the addresses of these two variables are used, as handles for the texture and the tile
    // source; their values are not read here.
    int g_Texture;
    int g_TileSource;

    // Gives the same animation for any tile source and any name. Returning 0 reports success.
    int FetchBenchAnimation(void*, qvHashId, AnimationData* data)
    {
        data->m_Texture = &g_Texture;
        data->m_TexCoords = g_TexCoords;
        data->m_Playback = PLAYBACK_LOOP_FORWARD;
        data->m_TileWidth = 64;
        data->m_TileHeight = 32;
        data->m_StartTile = 0;
        // The end tile is exclusive: 0 to 4 is four frames, matching the 8 * 4 texture
        // coordinates, eight floats for each frame.
        data->m_EndTile = 4;
        data->m_FPS = 12;
        data->m_StructSize = sizeof(AnimationData);
        return 0;
    }

    // Size of one layout's output. The plain loop writes 10,000 x 6 vertices of nine floats,
    // 2,160,000 bytes, into buffers of this size, so it must not come out smaller.
    const uint32_t FRAME_BYTES = PARTICLES * PARTICLE_VERTEX_COUNT * VERTEX_SIZE;

    void BM_Frame(benchmark::State& state)
    {
        Effect effect;
        if (!effect.Make(qvParticleQDF::EMITTER_TYPE_BOX, PARTICLES))
        {
            state.SkipWithError("no benchmark fixture");
            return;
        }
        // The tile source has to be set before the warming update, so that this update already
        // fetches the animation and the timed ones find a steady state.
        SetTileSource(effect.m_Prototype, 0, &g_TileSource);
        std::vector<uint8_t> format0(FRAME_BYTES), format1(FRAME_BYTES);
        const qvVMath::Vector4 tint(1.0f, 0.5f, 0.5f, 1.0f);
        Update(effect.m_Context, DT, FetchBenchAnimation);
        uint64_t heap = qvTest::ThreadHeapCalls();
        uint64_t vertices = 0;
        for (auto _ : state)
        {
            Update(effect.m_Context, DT, FetchBenchAnimation);
            uint32_t offset = 0;
            GenerateVertexData(effect.m_Context, DT, effect.m_Handle, 0, tint, format0.data(), FRAME_BYTES, &offset,
                               PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
            vertices += offset / VERTEX_SIZE;
            // GenerateVertexData advances the offset by the bytes it wrote. It is reset so that
            // the second layout starts at the beginning of its own buffer and its vertices are
            // counted separately.
            offset = 0;
            GenerateVertexData(effect.m_Context, DT, effect.m_Handle, 0, tint, format1.data(), FRAME_BYTES, &offset,
                               PARTICLE_VERTEX_FORMAT_POS_UV_COLOR);
            vertices += offset / VERTEX_SIZE;
            benchmark::DoNotOptimize(format0.data());
            benchmark::DoNotOptimize(format1.data());
        }
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_frame"] = (double)heap / (double)state.iterations();
        state.counters["vertices"] = benchmark::Counter((double)vertices, benchmark::Counter::kIsRate);
        state.SetItemsProcessed(state.iterations() * (int64_t)effect.m_Emitter->m_Particles.Size());
    }

    // The floor: the same per-particle arithmetic over plain arrays (one per component), the keys
    // sorted with std::sort on their own, no records moved.
    struct SoA
    {
        // px to vz hold position and velocity. The sx to sw and scr to sca arrays, like ssx and
        // ssy further on, keep the starting values; Step derives the current rotation, colour and
        // stretch from them afresh, so these don't drift from one step to the next.
        std::vector<float> px, py, pz, vx, vy, vz, rx, ry, rz, rw, sx, sy, sz, sw;
        std::vector<float> cr, cg, cb, ca, scr, scg, scb, sca, kx, ky, kz, left, inv, spread, ssx, ssy, fx, fy;
        std::vector<uint32_t> keys;
        SampledProperty curve;
        SampledProperty magnitude;

        explicit SoA(uint32_t n)
        {
            // Goes through all the float arrays by pointer, so a new array has to be added to this
            // list too, or it stays empty and Step indexes past its end.
            for (std::vector<float>* v : {&px, &py, &pz, &vx, &vy, &vz, &rx, &ry, &rz, &rw, &sx, &sy, &sz, &sw, &cr, &cg,
                                          &cb, &ca, &scr, &scg, &scb, &sca, &kx, &ky, &kz, &left, &inv, &spread, &ssx,
                                          &ssy, &fx, &fy})
                v->assign(n, 0.0f);
            keys.assign(n, 0);
            // A fixed seed gives the same particles in every run. Positions vary in x and y, while
            // z starts at 0.
            uint32_t seed = 1;
            for (uint32_t i = 0; i < n; ++i)
            {
                seed = RandomStep(seed);
                px[i] = RandomSigned(seed);
                seed = RandomStep(seed);
                py[i] = RandomSigned(seed);
                vy[i] = 2.0f;
                sw[i] = 1.0f;
                scr[i] = scg[i] = scb[i] = sca[i] = 1.0f;
                // Lifetimes of nearly a million seconds keep the particles alive for the whole
                // run. They differ by one from particle to particle, so the sort keys are spread
                // out and not all equal.
                left[i] = 1e6f - (float)i;
                inv[i] = 1e-6f;
                spread[i] = RandomSigned(seed);
            }
            // curve is built from both points and falls from 1 to 0.5; magnitude is built from the
            // first point alone.
            qvParticleQDF::SplinePoint points[2] = {{0.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.5f, 1.0f, 0.0f}};
            memset(&curve, 0, sizeof(curve));
            SampleCurve(points, 2, &curve);
            memset(&magnitude, 0, sizeof(magnitude));
            SampleCurve(points, 1, &magnitude);
        }

        // One simulation step in fixed order: age, sort keys, curves over age, the four modifiers
        // on the velocity, then the position. The modifiers need the velocity the previous one
        // left, so their order affects the result.
        void Step(float dt)
        {
            uint32_t n = (uint32_t)px.size();
            for (uint32_t i = 0; i < n; ++i)
                left[i] -= dt;
            float c = 1e-6f;
            for (uint32_t i = 0; i < n; ++i)
            {
                // The share of life used up, scaled to 16 bits and clamped, forms the high half of
                // the key, and the index forms the low half. With 995,000 left, the share is about
                // 327.7, so particle 5000 gets 327 << 16 | 5000. The index also keeps keys with an
                // equal share distinct.
                float share = (1.0f - c * left[i]) * 65535.0f;
                uint32_t k = share >= 65535.0f ? 65535 : share > 0.0f ? (uint32_t)share : 0;
                keys[i] = k << 16 | (i & 0xffff);
            }
            // Only the keys are sorted. They are written again in index order at every step, so
            // each sort starts from the same kind of input and doesn't profit from the previous
            // result.
            std::sort(keys.begin(), keys.end());
            for (uint32_t i = 0; i < n; ++i)
            {
                // Age runs from 0 at birth to 1 at the end of life, the range over which the
                // curves are sampled.
                float age = 1.0f - left[i] * inv[i];
                float s = SampleProperty(curve, age);
                kx[i] = ky[i] = kz[i] = s;
                // The curve is sampled again for every channel, though it is the same one, because
                // separate properties would cost one lookup each. Sharing the result would make
                // this floor too cheap.
                cr[i] = fminf(fmaxf(scr[i] * SampleProperty(curve, age), 0.0f), 1.0f);
                cg[i] = fminf(fmaxf(scg[i] * SampleProperty(curve, age), 0.0f), 1.0f);
                cb[i] = fminf(fmaxf(scb[i] * SampleProperty(curve, age), 0.0f), 1.0f);
                ca[i] = fminf(fmaxf(sca[i] * SampleProperty(curve, age), 0.0f), 1.0f);
                fx[i] = SampleProperty(curve, age) + ssx[i];
                fy[i] = SampleProperty(curve, age) + ssy[i];
                // Turns the starting rotation about the Z axis by the sampled angle; 0.017453292
                // is pi / 180, from degrees to radians.
                qvVMath::Quat q = qvVMath::Quat(sx[i], sy[i], sz[i], sw[i]) *
                                  qvVMath::QuatFromAngle(2, SampleProperty(curve, age) * 0.017453292f);
                rx[i] = q.x;
                ry[i] = q.y;
                rz[i] = q.z;
                rw[i] = q.w;
            }
            float base = SampleProperty(magnitude, 0.5f);
            // Acceleration along +Y.
            for (uint32_t i = 0; i < n; ++i)
                vy[i] += (base + 0.1f * spread[i]) * dt;
            // Drag.
            for (uint32_t i = 0; i < n; ++i)
            {
                // The factor is capped at 1, where drag stops the particle. A larger factor would
                // turn its velocity round.
                float f = fminf((base + 0.1f * spread[i]) * dt, 1.0f);
                vx[i] -= vx[i] * f;
                vy[i] -= vy[i] * f;
                vz[i] -= vz[i] * f;
            }
            // Radial from (1, 0, 0), range 100.
            for (uint32_t i = 0; i < n; ++i)
            {
                float ex = px[i] - 1.0f, ey = py[i], ez = pz[i];
                float e2 = ex * ex + ey * ey + ez * ez;
                // Compares squared distances, 10000 being 100 squared, so the range check needs no
                // square root. Outside the range the strength is 0 and the particle keeps its
                // velocity.
                float strength = 10000.0f - e2 >= 0.0f ? base + 0.1f * spread[i] : 0.0f;
                // Dividing by the length here makes ex * scale a unit direction times strength and
                // dt, so the push doesn't grow with distance. A positive strength pushes away from
                // the centre.
                float scale = strength * dt / sqrtf(e2);
                vx[i] += ex * scale;
                vy[i] += ey * scale;
                vz[i] += ez * scale;
            }
            // Vortex about Z through the origin, range 100.
            for (uint32_t i = 0; i < n; ++i)
            {
                // The position turned by 90 degrees about Z: for a particle at (3, 0) this is (0,
                // 3), so a positive strength drives it anticlockwise. The z velocity is left
                // alone.
                float tx = -py[i], ty = px[i];
                float p2 = px[i] * px[i] + py[i] * py[i];
                float strength = 10000.0f - p2 >= 0.0f ? base + 0.1f * spread[i] : 0.0f;
                float scale = strength * dt / sqrtf(tx * tx + ty * ty);
                vx[i] += tx * scale;
                vy[i] += ty * scale;
            }
            // Positions move with the velocity the modifiers have just changed. The size was set
            // again from the curve earlier in this step, so multiplying the stretch in here
            // doesn't build up over the steps.
            for (uint32_t i = 0; i < n; ++i)
            {
                px[i] += vx[i] * dt;
                py[i] += vy[i] * dt;
                pz[i] += vz[i] * dt;
                kx[i] *= 1.0f + fx[i];
                ky[i] *= 1.0f + fy[i];
            }
        }
    };

    // The plain loop's vertices: a frame from the age, the quad from the rotation and size, the
    // tinted colour, six vertices of each layout.
    void WriteSoAVertices(const SoA& soa, uint8_t* format0, uint8_t* format1, float dt)
    {
        // Two tables for the same six vertices, because the points in c are stored side by side
        // while the texture coordinates run round the quad. The point p + a + b is number 3 in c
        // but corner 2 in the coordinates, and p + a - b is number 2 in c but corner 3.
        static const uint8_t positions[6] = {0, 1, 3, 3, 2, 0};
        static const uint8_t corners[6] = {0, 1, 2, 2, 3, 0};
        const float tint[4] = {1.0f, 0.5f, 0.5f, 1.0f};
        uint32_t n = (uint32_t)soa.px.size();
        float* out0 = (float*)format0;
        float* out1 = (float*)format1;
        for (uint32_t i = 0; i < n; ++i)
        {
            float age = 1e6f - soa.left[i];
            // Twelve frames per second, written as three loops of four, taken half a step back. At
            // age 0.5 with dt 1/60 this is 0.4917 * 12 = 5.9, cut to 5, and 5 % 4 picks frame 1.
            uint32_t frame = (uint32_t)(int32_t)((age - dt * 0.5f) * 3.0f * 4.0f) % 4;
            const float* uv = g_TexCoords + 8 * frame;
            qvVMath::Quat r(soa.rx[i], soa.ry[i], soa.rz[i], soa.rw[i]);
            // a and b reach from the centre to the edges, so a full width of kx gives 0.5. The
            // height uses 0.25 because the tile is 64 x 32, half as high as it is wide.
            qvVMath::Vector3 a = qvVMath::Rotate(r, qvVMath::Vector3(soa.kx[i] * 0.5f, 0.0f, 0.0f));
            qvVMath::Vector3 b = qvVMath::Rotate(r, qvVMath::Vector3(0.0f, soa.ky[i] * 0.25f, 0.0f));
            qvVMath::Point3 p(soa.px[i], soa.py[i], soa.pz[i]);
            qvVMath::Point3 c[4] = {p - a - b, p - a + b, p + a - b, p + a + b};
            float color[4] = {tint[0] * soa.cr[i], tint[1] * soa.cg[i], tint[2] * soa.cb[i], tint[3] * soa.ca[i]};
            for (uint32_t v = 0; v < 6; ++v, out0 += 9, out1 += 9)
            {
                const qvVMath::Point3& q = c[positions[v]];
                const float* t = uv + 2 * corners[v];
                // Both layouts hold the same nine floats; they differ in whether the colour or the
                // texture coordinates come first after the position.
                float v0[9] = {q.x, q.y, q.z, color[0], color[1], color[2], color[3], t[0], t[1]};
                float v1[9] = {q.x, q.y, q.z, t[0], t[1], color[0], color[1], color[2], color[3]};
                memcpy(out0, v0, sizeof(v0));
                memcpy(out1, v1, sizeof(v1));
            }
        }
    }

    void BM_PlainSoAFrame(benchmark::State& state)
    {
        SoA soa(PARTICLES);
        std::vector<uint8_t> format0(FRAME_BYTES), format1(FRAME_BYTES);
        for (auto _ : state)
        {
            soa.Step(DT);
            WriteSoAVertices(soa, format0.data(), format1.data(), DT);
            benchmark::DoNotOptimize(format0.data());
            benchmark::DoNotOptimize(format1.data());
        }
        // Two layouts of 10,000 particles with six vertices each make 120,000 vertices per
        // iteration.
        state.counters["vertices"] =
            benchmark::Counter((double)state.iterations() * 2.0 * PARTICLES * 6.0, benchmark::Counter::kIsRate);
        state.SetItemsProcessed(state.iterations() * (int64_t)PARTICLES);
    }

    // The floor of the vertex output: copying a frame's bytes of both layouts.
    void BM_MemcpyFrame(benchmark::State& state)
    {
        std::vector<uint8_t> source(2 * FRAME_BYTES, 1), target(2 * FRAME_BYTES);
        for (auto _ : state)
        {
            // One copy covers both layouts, as the source is two frames' worth of bytes.
            memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
        }
        state.counters["vertices"] =
            benchmark::Counter((double)state.iterations() * 2.0 * PARTICLES * 6.0, benchmark::Counter::kIsRate);
        // Counted in particles, not bytes, so that main can divide the rate of BM_Frame by this
        // one.
        state.SetItemsProcessed(state.iterations() * (int64_t)PARTICLES);
    }

    void BM_PlainSoALoop(benchmark::State& state)
    {
        SoA soa(PARTICLES);
        for (auto _ : state)
        {
            soa.Step(DT);
            benchmark::DoNotOptimize(soa.px.data());
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)PARTICLES);
    }

    // The order must follow the emitter type values 0 to 4, because the benchmark argument serves
    // both as the type and as the index into this array.
    const char* SHAPE_NAMES[] = {"circle", "2dcone", "box", "sphere", "cone"};

    void BM_Spawn(benchmark::State& state)
    {
        const uint32_t batch = 1000;
        Effect effect;
        if (!effect.Make((int)state.range(0), 0))
        {
            state.SkipWithError("no benchmark fixture");
            return;
        }
        for (auto _ : state)
        {
            // Empties the emitter before each batch; otherwise the particles would pile up towards
            // its limit and later batches could not spawn in full.
            effect.m_Emitter->m_Particles.SetSize(0);
            effect.Spawn(batch);
            benchmark::DoNotOptimize(effect.m_Emitter->m_Particles.Begin());
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)batch);
        state.SetLabel(SHAPE_NAMES[state.range(0)]);
    }

    std::vector<float> Times()
    {
        std::vector<float> t(1024);
        // 1024 even steps from 0 to exactly 1, so both ends of the curve are sampled.
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = (float)i / 1023.0f;
        return t;
    }

    void BM_SampleProperty(benchmark::State& state)
    {
        uint32_t count = (uint32_t)state.range(0);
        std::vector<qvParticleQDF::SplinePoint> points(count);
        // Points on a sine with its cosine as the slope, spread evenly over 0 to 1. The count must
        // be at least 2, since the spacing divides by count - 1.
        for (uint32_t i = 0; i < count; ++i)
            points[i] = {(float)i / (float)(count - 1), sinf((float)i), 1.0f, cosf((float)i)};
        SampledProperty property;
        memset(&property, 0, sizeof(property));
        SampleCurve(points.data(), count, &property);
        std::vector<float> times = Times();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (float t : times)
                sum += SampleProperty(property, t);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)times.size());
    }

    std::vector<float> Angles()
    {
        std::vector<float> a(1024);
        // Runs from -7 to about 7.02, a little more than a full turn in both directions, so the
        // angles are not confined to one period.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = (float)i * 0.0137f - 7.0f;
        return a;
    }

    void BM_QuatFromAngle(benchmark::State& state)
    {
        std::vector<float> angles = Angles();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (float a : angles)
            {
                qvVMath::Quat q = qvVMath::QuatFromAngle(2, a);
                sum += q.z + q.w;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)angles.size());
    }

    void BM_SinfCosf(benchmark::State& state)
    {
        std::vector<float> angles = Angles();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (float a : angles)
            {
                // A quaternion for a turn by a holds the sine and cosine of half that angle. The
                // sum takes the same two components as in BM_QuatFromAngle, so the two loops
                // differ only in how they are computed.
                float h = a * 0.5f;
                qvVMath::Quat q(0.0f, 0.0f, sinf(h), cosf(h));
                sum += q.z + q.w;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)angles.size());
    }
}

BENCHMARK(BM_Update);
BENCHMARK(BM_PlainSoALoop);
BENCHMARK(BM_Frame);
BENCHMARK(BM_PlainSoAFrame);
BENCHMARK(BM_MemcpyFrame);
// Both ends of the range are included, giving BM_Spawn/0 to BM_Spawn/4. The table in main looks
// the results up under these names.
BENCHMARK(BM_Spawn)->DenseRange(0, 4);
BENCHMARK(BM_SampleProperty)->Arg(2)->Arg(50);
BENCHMARK(BM_QuatFromAngle);
BENCHMARK(BM_SinfCosf);

int main(int argc, char** argv)
{
    // Collects the rates as the benchmarks run, since the closing table needs several of them
    // together.
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;
    auto per_ms = [&](const char* name) { return reporter.ItemRate(name) / 1000.0; };
    // Above 1 means that a is the faster one. A benchmark without a rate, for example one that was
    // filtered out, gives 0 instead of a division by zero.
    auto ratio = [&](const char* a, const char* b) {
        double rb = reporter.ItemRate(b);
        return rb > 0.0 ? reporter.ItemRate(a) / rb : 0.0;
    };
    printf("\nparticles simulated per ms: update %.0f, plain SoA loop %.0f, ratio %.2f\n", per_ms("BM_Update"),
           per_ms("BM_PlainSoALoop"), ratio("BM_Update", "BM_PlainSoALoop"));
    printf("one frame, particles per ms (x12 for vertices): update + both layouts %.0f, plain SoA loop %.0f, memcpy "
           "of the bytes %.0f; ratios %.2f and %.2f\n",
           per_ms("BM_Frame"), per_ms("BM_PlainSoAFrame"), per_ms("BM_MemcpyFrame"), ratio("BM_Frame", "BM_PlainSoAFrame"),
           ratio("BM_Frame", "BM_MemcpyFrame"));
    printf("spawns per ms:");
    for (int s = 0; s < 5; ++s)
    {
        char name[64];
        // Rebuilds the name under which the library reports a benchmark with an argument, so it
        // has to change together with the registration above.
        snprintf(name, sizeof(name), "BM_Spawn/%d", s);
        printf(" %s %.0f", SHAPE_NAMES[s], per_ms(name));
    }
    printf("\nSampleProperty per ms: 2 points %.0f, 50 points %.0f, ratio %.2f\n", per_ms("BM_SampleProperty/2"),
           per_ms("BM_SampleProperty/50"), ratio("BM_SampleProperty/50", "BM_SampleProperty/2"));
    printf("QuatFromAngle per ms %.0f, sinf + cosf %.0f, ratio %.2f\n", per_ms("BM_QuatFromAngle"),
           per_ms("BM_SinfCosf"), ratio("BM_QuatFromAngle", "BM_SinfCosf"));
    return 0;
}
