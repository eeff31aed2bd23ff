// Reset and reload: replays from the kept seeds, emitter counts following the prototype, the end of
// callbacks and the bounded replay.

#include <math.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

namespace
{
    // Copies the live particles out as raw bytes, so a snapshot outlives a reset that empties and
    // refills the buffer, and two runs compare bit for bit. An emitter without particles gives an
    // empty vector, so a caller must check the size first or two empty runs would count as equal.
    std::vector<uint8_t> Bytes(const qvParticle::Emitter* e)
    {
        const uint8_t* p = (const uint8_t*)e->m_Particles.Begin();
        return std::vector<uint8_t>(p, p + sizeof(Particle) * e->m_Particles.Size());
    }

    // Global because the release callback receives nothing but the data pointer. A test that
    // counts releases has to set it back to 0 itself.
    int g_Released = 0;
    // Takes ownership of the user data: the block is freed here, so it has to come from malloc and
    // must not be touched after the release.
    void CountRelease(void* data)
    {
        ++g_Released;
        free(data);
    }

    // The spreads on speed and life time make the particles depend on the random draws, so a
    // replay from another seed would give different bytes.
    void Sphere(Fx* fx)
    {
        fx->m_Emitters.m_Data[0].m_Type = qvParticleQDF::EMITTER_TYPE_SPHERE;
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_SPEED, 3.0f, 1.0f);
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 1.5f, 0.5f);
    }
}

TEST_F(ParticleTest, reset_then_start_replays_the_same_particles)
{
    HInstance h = Start("one_emitter", Sphere);
    // Gives the reset a render constant to clear; the size check after the reset would prove
    // nothing without it.
    SetRenderConstant(m_Context, h, qvHashString64("box"), 1, qvVMath::Vector4(1.0f));
    Run(120, 1.0f / 60.0f);
    std::vector<uint8_t> first = Bytes(Em(h));
    ASSERT_GT(first.size(), 0u);

    ResetInstance(m_Context, h);
    EXPECT_TRUE(IsSleeping(m_Context, h));
    EXPECT_EQ(0u, Em(h)->m_Particles.Size());
    // Reset empties the particle array but keeps its storage, so the capacity is still 64.
    EXPECT_EQ(64u, Em(h)->m_Particles.Capacity());
    EXPECT_EQ(0u, Em(h)->m_RenderConstants.Size());
    EXPECT_EQ(0u, Em(h)->m_RenderData.m_VertexCount);
    // The rewound seed is what lets the second run repeat the draws of the first.
    EXPECT_EQ(Em(h)->m_InitialSeed, Em(h)->m_Seed);
    // Starting from -1 shows that the call wrote the time, since 0 is the expected answer. The
    // second field tells the call the size of the struct.
    InstanceStats stats = {-1.0f, sizeof(InstanceStats)};
    GetInstanceStats(m_Context, h, &stats);
    EXPECT_EQ(0.0f, stats.m_Time);

    StartInstance(m_Context, h);
    // Same number of steps and same step length as the first run; a different division of the 2
    // seconds would not have to give equal bytes.
    Run(120, 1.0f / 60.0f);
    EXPECT_EQ(first, Bytes(Em(h)));
}

TEST_F(ParticleTest, reset_and_start_bring_the_awake_count_back_to_0)
{
    Recorder recorder;
    EmitterStateChangedData data = recorder.Data();
    // Played once with lives of 0.2 s, the emitter falls asleep by itself within the 20 steps
    // after the second start.
    HInstance h = Create(Load("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_Mode = qvParticleQDF::PLAY_MODE_ONCE;
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 0.2f);
    }), &data);
    StartInstance(m_Context, h);
    Run(3, 0.1f);
    // Back to sleep without a report, then a start that counts from 0 again.
    ResetInstance(m_Context, h);
    StartInstance(m_Context, h);
    Run(20, 0.1f);
    ASSERT_TRUE(IsSleeping(m_Context, h));
    // With a single emitter the awake count can reach 1 at most. A reset that left the old 1
    // standing would make the next start report 2.
    for (const StateChange& c : recorder.m_Changes)
        EXPECT_LE(c.m_Awake, 1u);
    EXPECT_EQ((StateChange{0, qvHashString64("box"), EMITTER_STATE_SLEEPING}), recorder.m_Changes.back());
}

TEST_F(ParticleTest, reload_follows_the_rebuilt_prototype_and_ends_callbacks)
{
    SetContextUserDataRelease(m_Context, CountRelease);
    g_Released = 0;
    Prototype* p = Load("one_emitter");
    Recorder recorder;
    EmitterStateChangedData data = recorder.Data();
    HInstance h = Create(p, &data);
    StartInstance(m_Context, h);
    Run(10, 0.1f);
    // Seed and counter are read before the reload: the first must survive it, the second is needed
    // to predict the seed of the added emitter.
    uint32_t first_seed = Em(h, 0)->m_InitialSeed;
    uint32_t counter = m_Context->m_EmitterSeedCounter;

    // The effect gains an emitter: it starts asleep with a fresh seed; the old one keeps its state.
    std::vector<uint8_t> two = FixtureBytes("keys");
    ASSERT_TRUE(ReloadPrototype(p, two.data(), (uint32_t)two.size()));
    // The number of reports so far is the baseline. Further steps and a stop must not add to it
    // once the reload has ended the callbacks.
    size_t changes = recorder.m_Changes.size();
    ReloadInstance(m_Context, h, false);
    EXPECT_EQ(1, g_Released);
    // The awake count drops to 0 even though emitter 0 keeps its spawning state, as checked below.
    EXPECT_EQ(0u, Inst(h)->m_NumAwakeEmitters);
    EXPECT_EQ(nullptr, Inst(h)->m_EmitterStateChangedData.m_UserData);
    ASSERT_EQ(2u, GetInstanceEmitterCount(m_Context, h));
    EXPECT_EQ(first_seed, Em(h, 0)->m_InitialSeed);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Em(h, 0)->m_State);
    // The id comes from the rebuilt prototype: "box" has become "emitter", while seed and state
    // stay those of the old emitter.
    EXPECT_EQ(qvHashString64("emitter"), Em(h, 0)->m_Id);
    EXPECT_EQ(1u + counter + CLOCK_LOW, Em(h, 1)->m_InitialSeed);
    EXPECT_EQ(Em(h, 1)->m_InitialSeed, Em(h, 1)->m_Seed);
    EXPECT_EQ(EMITTER_STATE_SLEEPING, Em(h, 1)->m_State);
    // The new capacity of 8 drops the extra particles at once.
    EXPECT_EQ(8u, Em(h, 0)->m_Particles.Size());
    Run(30, 0.1f);
    StopInstance(m_Context, h);
    Run(30, 0.1f);
    EXPECT_EQ(changes, recorder.m_Changes.size());
    // Still 1 after more steps and a stop: the user data is released once, at the reload, and not
    // a second time.
    EXPECT_EQ(1, g_Released);

    // Back to one emitter: the second goes with its storage (the leak checker sees to that).
    std::vector<uint8_t> one = FixtureBytes("one_emitter");
    ASSERT_TRUE(ReloadPrototype(p, one.data(), (uint32_t)one.size()));
    ReloadInstance(m_Context, h, false);
    EXPECT_EQ(1u, GetInstanceEmitterCount(m_Context, h));
    EXPECT_EQ(qvHashString64("box"), Em(h, 0)->m_Id);
}

TEST_F(ParticleTest, reload_with_replay_restarts_and_presimulates_every_emitter)
{
    Prototype* p = Load("one_emitter");
    HInstance h = Create(p);
    StartInstance(m_Context, h);
    Run(55, 0.1f);
    // Kept in a local because the replay overwrites the instance's play time. The 55 additions of
    // 0.1 round, hence the tolerance in the next check.
    float played = Inst(h)->m_PlayTime;
    EXPECT_NEAR(5.5f, played, 1e-4f);
    // Only the address matters: it is compared with the pointer in the render record.
    int material = 0;
    std::vector<uint8_t> two = FixtureBytes("keys");
    ASSERT_TRUE(ReloadPrototype(p, two.data(), (uint32_t)two.size()));
    SetMaterial(p, 0, &material);
    ReloadInstance(m_Context, h, true);
    // 5.5 s exceed a cycle of 1 s plus the life bound of 1 s: half a cycle and two whole ones.
    float expected = GetReplayTime(Em(h, 0)->m_Duration, Em(h, 0)->m_StartDelay,
                                   p->m_Emitters[0].m_MaxParticleLifeTime, played);
    // Exact equality is possible because the expectation uses the rebuilt prototype's values and
    // the same play time; the next check pins the actual number.
    EXPECT_EQ(expected, Inst(h)->m_PlayTime);
    EXPECT_NEAR(2.5f, expected, 1e-4f);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Em(h, 0)->m_State);
    EXPECT_GT(Em(h, 0)->m_Particles.Size(), 0u);
    // The once emitter without particles ran its cycle and sleeps again.
    EXPECT_EQ(EMITTER_STATE_SLEEPING, Em(h, 1)->m_State);
    // The render record carries the new material at once.
    EmitterRenderData* rd = 0;
    GetEmitterRenderData(m_Context, h, 0, &rd);
    EXPECT_EQ(&material, rd->m_Material);
    EXPECT_EQ(1u, (uint32_t)Em(h, 0)->m_RenderHashDirty);
}

TEST(ParticleReplay, replay_time_folds_long_play_times_into_a_few_cycles)
{
    struct Case
    {
        float m_Duration, m_Delay, m_Life, m_PlayTime, m_Expected;
    };
    // Fourth row traced: 101.5 less the delay of 0.5 leaves 101, which is 1 s into a 2 s cycle.
    // Two whole cycles (4 s) cover the life of 3 s, so the result is 0.5 + 4 + 1 = 5.5. The second
    // and third rows sit exactly at delay + cycle + life and stay unfolded.
    const Case cases[] = {
        {2.0f, 0.0f, 3.0f, 100.0f, 4.0f},
        {2.0f, 0.0f, 3.0f, 5.0f, 5.0f},
        {2.0f, 0.5f, 3.0f, 5.5f, 5.5f},
        {2.0f, 0.5f, 3.0f, 101.5f, 5.5f},
        {2.0f, 0.0f, 3.0f, 0.0f, 0.0f},
        // No cycle: the delay and the longest life at most.
        {0.0f, 0.5f, 3.0f, 100.0f, 3.5f},
        {0.0f, 0.5f, 3.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.m_Expected, GetReplayTime(c.m_Duration, c.m_Delay, c.m_Life, c.m_PlayTime))
            << c.m_Duration << " " << c.m_Delay << " " << c.m_Life << " " << c.m_PlayTime;
}

// A life bound of 1e30 keeps the play time from being folded, so replaying 1e20 s step by step
// would practically not end. The step limit has to stop it and leave a finite play time.
TEST_F(ParticleTest, a_hostile_life_bound_cannot_hang_a_replay)
{
    Prototype* p = Load("one_emitter", [](Fx* fx) {
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 1e30f);
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_SPAWN_RATE, 0.0f);
    });
    HInstance h = Create(p);
    StartInstance(m_Context, h);
    // Written directly, since no test could step that far.
    Inst(h)->m_PlayTime = 1e20f;
    // Has to exist before the reload to catch its message.
    qvTest::LogCapture log;
    ReloadInstance(m_Context, h, true);
    EXPECT_EQ(1u, log.Count("Pre-simulation of emitter 0 stopped after 36000 steps"));
    EXPECT_TRUE(isfinite(Inst(h)->m_PlayTime));
}
