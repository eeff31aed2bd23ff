// The rig update of 1,000 instances of a 50-bone rig in a running cross-fade, against a plain loop
// over flat float arrays that does the same sampling, blending and bind composition, in one run.
// Prints the time per bone of both, their ratio, and the heap calls of 1,000 updates after the
// first (which must be 0).

#include <math.h>
#include <stdio.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <qvtest/heap_count.h>
#include <rig/rig.h>

#include "../../qvlib/bench/rate_reporter.h"

namespace
{
    // The two counts multiply into the item count of both benchmarks: 50 bones x 1,000 instances
    // make 50,000 items per iteration, so one item is one bone of one instance.
    const uint32_t BONE_COUNT = 50;
    const uint32_t INSTANCE_COUNT = 1000;
    const float DT = 1.0f / 60.0f;

    // One animation with a position, rotation and scale track for every bone, built in memory the
    // way the loader lays records out.
    struct Clip
    {
        float m_Duration;
        float m_SampleRate;
        // Samples per track, two above the truncated duration times rate, because the flat loop
        // reads sample s and s + 1 without a bounds check.
        uint32_t m_Samples;
        // Per bone: samples x 3, samples x 4, samples x 3 floats.
        std::vector<std::vector<float>> m_Positions, m_Rotations, m_Scales;
        std::vector<qvRigQDF::AnimationTrack> m_Tracks;
    };

    // The rig data both benchmarks read. Its records hold raw pointers into its own vectors and
    // members, so it must stay where it was built, and no vector may grow once its data() has been
    // taken.
    struct BenchRig
    {
        std::vector<qvRigQDF::Bone> m_Bones;
        qvRigQDF::Skeleton m_Skeleton = {};
        Clip m_Clips[2];
        std::vector<qvRigQDF::RigAnimation> m_Animations;
        qvRigQDF::AnimationSet m_AnimationSet = {};
        qvRigQDF::MeshEntry m_Skin = {};
        qvRigQDF::MeshSet m_MeshSet = {};
        qvArray<qvRig::RigBone> m_BindPose;
        qvArray<uint32_t> m_TrackToPose;
        qvArray<uint32_t> m_PoseToInfluence;

        BenchRig()
        {
            // The fixed seed repeats the same random sequence on each run, so results from
            // separate runs are over the same rig.
            std::mt19937 rng(50);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            for (uint32_t i = 0; i < BONE_COUNT; ++i)
            {
                qvRigQDF::Bone bone = {};
                // rng() % i lies in 0 to i - 1, so a parent always comes before its child, as
                // ValidateSkeleton demands; bone 1 always hangs from bone 0.
                bone.m_Parent = i == 0 ? 0xFFFF : (uint32_t)(rng() % i);
                bone.m_Id = i + 1;
                bone.m_Position = {unit(rng), unit(rng), unit(rng), 0.0f};
                // With w at 1 before normalising, the length is at least 1, so the division can't
                // hit zero.
                qvVMath::Quat q = qvVMath::Normalize(qvVMath::Quat(unit(rng), unit(rng), unit(rng), 1.0f));
                bone.m_Rotation = {q.x, q.y, q.z, q.w};
                bone.m_Scale = {1.0f, 1.0f, 1.0f, 0.0f};
                bone.m_InheritScale = true;
                m_Bones.push_back(bone);
            }
            m_Skeleton.m_Bones.m_Data = m_Bones.data();
            m_Skeleton.m_Bones.m_Count = BONE_COUNT;

            const float durations[2] = {1.5f, 0.8f};
            for (int c = 0; c < 2; ++c)
            {
                Clip& clip = m_Clips[c];
                clip.m_Duration = durations[c];
                clip.m_SampleRate = 30.0f;
                // 1.5 s at 30 samples per second gives 45 + 2 = 47 samples, and 0.8 s gives 24 + 2
                // = 26. A cursor just below 1.5 s that rounds up to sample 45 still finds its
                // neighbour at index 46.
                clip.m_Samples = (uint32_t)(clip.m_Duration * clip.m_SampleRate) + 2;
                // The outer vectors get their full size up front; the inner ones are filled in
                // place and don't move while tracks point into them.
                clip.m_Positions.resize(BONE_COUNT);
                clip.m_Rotations.resize(BONE_COUNT);
                clip.m_Scales.resize(BONE_COUNT);
                for (uint32_t b = 0; b < BONE_COUNT; ++b)
                {
                    for (uint32_t s = 0; s < clip.m_Samples; ++s)
                    {
                        for (int k = 0; k < 3; ++k)
                        {
                            clip.m_Positions[b].push_back(unit(rng));
                            clip.m_Scales[b].push_back(1.0f + 0.2f * unit(rng));
                        }
                        // Parts of at most 0.3 against a w of 1 keep each sampled rotation within
                        // about 55 degrees of the identity.
                        qvVMath::Quat q = qvVMath::Normalize(qvVMath::Quat(0.3f * unit(rng), 0.3f * unit(rng), 0.3f * unit(rng), 1.0f));
                        for (int k = 0; k < 4; ++k)
                            clip.m_Rotations[b].push_back(q[k]);
                    }
                    qvRigQDF::AnimationTrack track = {};
                    track.m_BoneIndex = b;
                    // Taken after the sample loop has filled this bone's vectors; a later
                    // push_back could reallocate them and leave the track dangling. Counts are in
                    // floats, not samples.
                    track.m_Positions.m_Data = clip.m_Positions[b].data();
                    track.m_Positions.m_Count = (uint32_t)clip.m_Positions[b].size();
                    track.m_Rotations.m_Data = clip.m_Rotations[b].data();
                    track.m_Rotations.m_Count = (uint32_t)clip.m_Rotations[b].size();
                    track.m_Scale.m_Data = clip.m_Scales[b].data();
                    track.m_Scale.m_Count = (uint32_t)clip.m_Scales[b].size();
                    clip.m_Tracks.push_back(track);
                }
                qvRigQDF::RigAnimation animation = {};
                // Ids are 1 and 2, one above the index in m_Clips; RigContextSetup starts the
                // animations by these ids.
                animation.m_Id = (uint64_t)c + 1;
                animation.m_Duration = clip.m_Duration;
                animation.m_SampleRate = clip.m_SampleRate;
                animation.m_Tracks.m_Data = clip.m_Tracks.data();
                animation.m_Tracks.m_Count = BONE_COUNT;
                m_Animations.push_back(animation);
            }
            // Waits until both animations are pushed, since the second push may move the array.
            m_AnimationSet.m_Animations.m_Data = m_Animations.data();
            m_AnimationSet.m_Animations.m_Count = 2;
            // One zeroed skin without slots is enough here, because the benchmark runs Update and
            // generates no vertices.
            m_MeshSet.m_MeshEntries.m_Data = &m_Skin;
            m_MeshSet.m_MeshEntries.m_Count = 1;

            // Both calls read the records through the pointers set above, so they come last. The
            // bone lists are left empty, which makes the maps go by skeleton bone index.
            qvRig::CreateBindPose(&m_Skeleton, &m_BindPose);
            qvRig::FillBoneListArrays(&m_MeshSet, &m_AnimationSet, &m_Skeleton, &m_TrackToPose, &m_PoseToInfluence);
        }
    };

    BenchRig& GetRig()
    {
        // Built on the first call and then shared; it outlives each RigContextSetup, whose
        // instances keep using its records.
        static BenchRig rig;
        return rig;
    }

    // 1,000 instances that play clip 1 and cross-fade into clip 2 for far longer than the run.
    struct RigContextSetup
    {
        qvRig::HRigContext m_Context = 0;
        std::vector<qvRig::HRigInstance> m_Instances;

        RigContextSetup()
        {
            BenchRig& rig = GetRig();
            // The capacity equals the number of instances created below, so the context is exactly
            // full afterwards.
            qvRig::NewContextParams context_params = {&m_Context, INSTANCE_COUNT};
            qvRig::NewContext(context_params);
            for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            {
                qvRig::HRigInstance instance = 0;
                // Zeroing leaves both callbacks null, so the timed update spends nothing on user
                // code.
                qvRig::InstanceCreateParams params = {};
                params.m_Context = m_Context;
                params.m_Instance = &instance;
                params.m_DefaultAnimation = 1;
                params.m_BindPose = &rig.m_BindPose;
                params.m_Skeleton = &rig.m_Skeleton;
                params.m_MeshSet = &rig.m_MeshSet;
                params.m_AnimationSet = &rig.m_AnimationSet;
                params.m_PoseToInfluence = &rig.m_PoseToInfluence;
                params.m_TrackToPose = &rig.m_TrackToPose;
                qvRig::InstanceCreate(params);
                // A fade of 1,000,000 s would need 60 million updates of DT to finish, so both
                // players stay active throughout. The offset i % 7 / 7 spreads the instances over
                // seven starting points of the animation.
                qvRig::PlayAnimation(instance, 2, qvRig::PLAYBACK_LOOP_FORWARD, 1.0e6f, (float)(i % 7) / 7.0f, 1.0f);
                m_Instances.push_back(instance);
            }
        }
        ~RigContextSetup()
        {
            // DeleteContext doesn't destroy remaining instances, so they have to go first.
            for (qvRig::HRigInstance instance : m_Instances)
                qvRig::InstanceDestroy({m_Context, instance});
            qvRig::DeleteContext(m_Context);
        }
    };

    // All ones means not measured; main then skips the heap line, for instance when a filter
    // leaves BM_RigUpdate out.
    uint64_t g_HeapCalls = ~0ull;

    void BM_RigUpdate(benchmark::State& state)
    {
        RigContextSetup setup;
        // Runs outside the heap scope, so allocations made by the first update aren't counted.
        qvRig::Update(setup.m_Context, DT);
        {
            qvTest::HeapCallScope heap;
            for (int i = 0; i < 1000; ++i)
                qvRig::Update(setup.m_Context, DT);
            // Read before the timed loop starts, so the count covers just the 1,000 updates. A
            // repeated call of the benchmark overwrites it.
            g_HeapCalls = heap.Calls();
        }
        for (auto _ : state)
            benchmark::DoNotOptimize(qvRig::Update(setup.m_Context, DT));
        state.SetItemsProcessed(state.iterations() * INSTANCE_COUNT * BONE_COUNT);
    }
    BENCHMARK(BM_RigUpdate)->Unit(benchmark::kMillisecond);

    // The same work over flat arrays: per instance two cursors; per bone two samples of each
    // channel, the blend by the fade weight, normalisation, and the bind transform on top.
    struct FlatInstance
    {
        // Seconds into each clip, kept in the range from 0 up to but not including the clip's
        // duration.
        float m_Cursor[2];
        // Seconds since the fade began; divided by the fade length it gives the weight of the
        // incoming clip.
        float m_Timer;
    };

    // Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc; both must be unit
    // quaternions. For d = 0.5 and t = 0.5 the angle is 60 degrees and both weights are sin 30 /
    // sin 60 = 0.577.
    inline void Slerp(float t, const float* a, const float* b, float* out)
    {
        float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        float sign = 1.0f;
        if (d < 0.0f)
        {
            d = -d;
            sign = -1.0f;
        }
        float wa, wb;
        // Near-parallel inputs take linear weights: sinf(angle) would approach zero, and a dot
        // product rounded above 1 would make acosf return NaN. That branch's result is slightly
        // shorter than unit length.
        if (d < 0.999f)
        {
            float angle = acosf(d);
            float recip_sin = 1.0f / sinf(angle);
            wa = sinf((1.0f - t) * angle) * recip_sin;
            wb = sinf(t * angle) * recip_sin;
        }
        else
        {
            wa = 1.0f - t;
            wb = t;
        }
        // q and -q are the same rotation, so negating a's weight picks the shorter arc without
        // changing either end.
        wa *= sign;
        for (int k = 0; k < 4; ++k)
            out[k] = a[k] * wa + b[k] * wb;
    }

    void BM_FlatLoop(benchmark::State& state)
    {
        BenchRig& rig = GetRig();
        std::vector<FlatInstance> instances(INSTANCE_COUNT);
        // Clip 1 starts at 0 and clip 2 at the same sevenths PlayAnimation gets as offset;
        // instance 3 starts at 0.8 x 3 / 7 = 0.34 s.
        for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            instances[i] = {{0.0f, rig.m_Clips[1].m_Duration * (float)(i % 7) / 7.0f}, 0.0f};
        // Per instance and bone: translation 3, rotation 4, scale 3.
        std::vector<float> pose(INSTANCE_COUNT * BONE_COUNT * 10);
        // Must match the blend duration passed to PlayAnimation, or the two loops blend with
        // different weights.
        const float fade = 1.0e6f;

        for (auto _ : state)
        {
            for (uint32_t i = 0; i < INSTANCE_COUNT; ++i)
            {
                FlatInstance& instance = instances[i];
                instance.m_Timer += DT;
                float w = instance.m_Timer / fade;
                uint32_t s[2];
                float f[2];
                for (int c = 0; c < 2; ++c)
                {
                    const Clip& clip = rig.m_Clips[c];
                    float cursor = instance.m_Cursor[c] + DT;
                    // One subtraction is enough, because DT is far shorter than either clip.
                    if (cursor >= clip.m_Duration)
                        cursor -= clip.m_Duration;
                    instance.m_Cursor[c] = cursor;
                    float x = cursor * clip.m_SampleRate;
                    // Truncation gives the left sample and the remainder the fraction: a cursor of
                    // 0.35 s is x = 10.5, so s = 10 and f = 0.5.
                    s[c] = (uint32_t)x;
                    f[c] = x - (float)s[c];
                }
                float* out = &pose[i * BONE_COUNT * 10];
                for (uint32_t b = 0; b < BONE_COUNT; ++b, out += 10)
                {
                    float t[2][3], q[2][4], sc[2][3];
                    for (int c = 0; c < 2; ++c)
                    {
                        const Clip& clip = rig.m_Clips[c];
                        // The stride is 3 floats per sample for positions and scales and 4 for
                        // rotations; the next sample follows directly.
                        const float* p = &clip.m_Positions[b][s[c] * 3];
                        const float* r = &clip.m_Rotations[b][s[c] * 4];
                        const float* z = &clip.m_Scales[b][s[c] * 3];
                        for (int k = 0; k < 3; ++k)
                        {
                            t[c][k] = p[k] + (p[k + 3] - p[k]) * f[c];
                            sc[c][k] = z[k] + (z[k + 3] - z[k]) * f[c];
                        }
                        Slerp(f[c], r, r + 4, q[c]);
                    }
                    // Clip 2 is the incoming one: clip 1 pulls with 1 - w.
                    float blended[4];
                    Slerp(1.0f - w, q[1], q[0], blended);
                    // Makes up for the length lost in Slerp's linear branch, in the sampling as
                    // well as the blend.
                    float length = sqrtf(blended[0] * blended[0] + blended[1] * blended[1] + blended[2] * blended[2] +
                                         blended[3] * blended[3]);
                    for (int k = 0; k < 4; ++k)
                        blended[k] /= length;
                    const qvTransform::Transform& bind = rig.m_BindPose[b].m_Local;
                    for (int k = 0; k < 3; ++k)
                    {
                        // Translation adds to the bind value, while scale multiplies it. At w = 0
                        // both expressions reduce to clip 1's sample.
                        out[k] = bind.m_Translation[k] + t[1][k] + (t[0][k] - t[1][k]) * (1.0f - w);
                        out[7 + k] = bind.m_Scale[k] * (sc[1][k] + (sc[0][k] - sc[1][k]) * (1.0f - w));
                    }
                    // Quaternion products don't commute: the bind rotation belongs on the left,
                    // with the animated one applied within it.
                    qvVMath::Quat r = bind.m_Rotation * qvVMath::Quat(blended[0], blended[1], blended[2], blended[3]);
                    for (int k = 0; k < 4; ++k)
                        out[3 + k] = r[k];
                }
            }
            // Together with ClobberMemory this makes the writes to pose count as observed, so the
            // compiler can't drop the loop.
            benchmark::DoNotOptimize(pose.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * INSTANCE_COUNT * BONE_COUNT);
    }
    BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;
    // The names must match the functions registered with BENCHMARK, since results are looked up by
    // that string.
    double ours = reporter.ItemRate("BM_RigUpdate");
    double peer = reporter.ItemRate("BM_FlatLoop");
    if (ours > 0.0 && peer > 0.0)
    {
        // Turns bones per second into nanoseconds per bone: 50,000,000 per second becomes 20 ns. A
        // ratio above 1 means the rig update is slower than the flat loop.
        ours = 1.0e9 / ours;
        peer = 1.0e9 / peer;
        printf("rig update: %.2f ns per bone, flat loop %.2f ns per bone, time ratio %.2f\n", ours, peer, ours / peer);
    }
    if (g_HeapCalls != ~0ull)
        printf("rig update: %llu heap calls over 1,000 updates after the first\n", (unsigned long long)g_HeapCalls);
    return 0;
}
