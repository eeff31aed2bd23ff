// Emitter states, the callback and its awake count, spawn timing and start offsets.

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;
using qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME;
using qvParticleQDF::EMITTER_KEY_SPAWN_RATE;

namespace
{
    // The id that the emitter of the "one_emitter" fixture carries in its reports; the recorded
    // state changes are compared with it.
    const qvHashId BOX = qvHashString64("box");

    // With a life of 100 s no particle dies within the few seconds a test runs, so the size of the
    // particle array equals the number spawned so far.
    void LongLife(Fx* fx) { SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME, 100.0f); }
}

TEST_F(ParticleTest, looping_emitter_spawns_its_rate_steadily)
{
    // 10 a second at dt 0.05: half a particle per update, the fraction carried over.
    HInstance h = Start("one_emitter", LongLife);
    // Indexed by the update number, so entry 0 is not read. The sum runs 0.5, 1.0, 1.5, 2.0, 2.5
    // and the count is its whole part.
    const uint32_t expected[] = {0, 0, 1, 1, 2, 2};
    for (uint32_t i = 1; i < 6; ++i)
    {
        Run(1, 0.05f);
        EXPECT_EQ(expected[i], Em(h)->m_Particles.Size()) << "update " << i;
    }
    // With the five updates above this makes 60, or 3 s, which at 10 a second is 30 particles.
    Run(55, 0.05f);
    EXPECT_EQ(30u, Em(h)->m_Particles.Size());
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Em(h)->m_State);
}

TEST_F(ParticleTest, once_emitter_spawns_for_its_duration_then_sleeps_with_callbacks)
{
    Recorder recorder;
    EmitterStateChangedData data = recorder.Data();
    Prototype* p = Load("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_Mode = qvParticleQDF::PLAY_MODE_ONCE;
        // A life of 0.5 s is shorter than the second batch of updates (1 s), so the particles left
        // at POSTSPAWN expire and the emitter can go to sleep.
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME, 0.5f);
    });
    HInstance h = Create(p, &data);
    StartInstance(m_Context, h);
    Run(10, 0.1f);
    EXPECT_EQ(EMITTER_STATE_POSTSPAWN, Em(h)->m_State);
    uint32_t spawned = Em(h)->m_Particles.Size();
    EXPECT_GT(spawned, 0u);
    Run(10, 0.1f);
    EXPECT_TRUE(IsSleeping(m_Context, h));
    // The whole list is compared, so an extra or repeated report fails as well as a wrong one. The
    // count belongs to the new state: it is 1 from PRESPAWN on and already 0 in the SLEEPING
    // report itself.
    const std::vector<StateChange> expected = {
        {1, BOX, EMITTER_STATE_PRESPAWN},
        {1, BOX, EMITTER_STATE_SPAWNING},
        {1, BOX, EMITTER_STATE_POSTSPAWN},
        {0, BOX, EMITTER_STATE_SLEEPING},
    };
    EXPECT_EQ(expected, recorder.m_Changes);
}

TEST_F(ParticleTest, once_emitter_without_particles_passes_postspawn_to_sleep_in_one_update)
{
    Recorder recorder;
    EmitterStateChangedData data = recorder.Data();
    HInstance h = Create(Load("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_Mode = qvParticleQDF::PLAY_MODE_ONCE;
        // With no duration and no spawn rate there is nothing to wait for, so one update has to
        // run through SPAWNING and POSTSPAWN to SLEEPING and still report each state.
        fx->m_Emitters.m_Data[0].m_Duration = 0.0f;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SPAWN_RATE, 0.0f);
    }), &data);
    StartInstance(m_Context, h);
    Run(1, 0.1f);
    ASSERT_EQ(4u, recorder.m_Changes.size());
    EXPECT_EQ((StateChange{1, BOX, EMITTER_STATE_POSTSPAWN}), recorder.m_Changes[2]);
    EXPECT_EQ((StateChange{0, BOX, EMITTER_STATE_SLEEPING}), recorder.m_Changes[3]);
}

TEST_F(ParticleTest, awake_count_counts_transitions_out_of_and_into_sleep)
{
    // Two starts and a stop in mid cycle: one PRESPAWN report per real change, and the count is
    // back at 0 with the SLEEPING report the game systems wait for.
    Recorder recorder;
    EmitterStateChangedData data = recorder.Data();
    HInstance h = Create(Load("keys"), &data);
    StartInstance(m_Context, h);
    StartInstance(m_Context, h);
    Run(3, 0.1f);
    StartInstance(m_Context, h);
    StopInstance(m_Context, h);
    Run(40, 0.1f);
    ASSERT_TRUE(IsSleeping(m_Context, h));
    ASSERT_FALSE(recorder.m_Changes.empty());
    // The second emitter to leave sleep is already counted in its own report.
    EXPECT_EQ(2u, recorder.m_Changes[1].m_Awake);
    EXPECT_EQ((StateChange{0, qvHashString64("emitter"), EMITTER_STATE_SLEEPING}), recorder.m_Changes.back());
    uint32_t prespawn = 0;
    for (const StateChange& c : recorder.m_Changes)
    {
        // Starting an emitter that is already awake must not raise the count past the two emitters
        // of the effect.
        EXPECT_LE(c.m_Awake, 2u);
        prespawn += c.m_State == EMITTER_STATE_PRESPAWN;
    }
    // Two emitters out of sleep, and the looping one again from SPAWNING.
    EXPECT_EQ(4u, prespawn);
    EXPECT_EQ(0u, Inst(h)->m_NumAwakeEmitters);
}

TEST_F(ParticleTest, start_delay_holds_spawning_and_keeps_the_excess_time)
{
    HInstance h = Start("one_emitter", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_StartDelay = 0.5f; });
    Emitter* e = Em(h);
    float timer = 0.0f;
    while (e->m_State == EMITTER_STATE_PRESPAWN)
    {
        // Read before the update, so after the loop it holds the timer with which the update that
        // left PRESPAWN began.
        timer = e->m_Timer;
        Run(1, 0.125f);
        // The update that leaves the delay may spawn at once, so the check for no particles
        // applies only to updates that stay in PRESPAWN.
        if (e->m_State != EMITTER_STATE_PRESPAWN)
            break;
        EXPECT_EQ(0u, e->m_Particles.Size());
    }
    // The update that began at or past the delay entered SPAWNING and added its own dt.
    EXPECT_GE(timer, 0.5f);
    // Steps of 0.125 add up exactly in binary, which allows the exact comparison. The timer
    // reaches 0.5 after four updates; the fifth takes off the delay and adds its step, giving
    // 0.125.
    EXPECT_EQ(timer - 0.5f + 0.125f, e->m_Timer);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, e->m_State);
}

TEST_F(ParticleTest, retired_loop_finishes_its_cycle_and_stops)
{
    HInstance h = Start("one_emitter");
    // 1.5 s into a loop of 1 s puts the emitter about half way through its second cycle.
    Run(15, 0.1f);
    Emitter* e = Em(h);
    ASSERT_EQ(EMITTER_STATE_SPAWNING, e->m_State);
    float timer = e->m_Timer;
    RetireInstance(m_Context, h);
    uint32_t updates = 0;
    while (e->m_State == EMITTER_STATE_SPAWNING)
    {
        Run(1, 0.1f);
        ++updates;
        EXPECT_GE(e->m_Timer, timer) << "the cycle must not wrap";
    }
    EXPECT_EQ(EMITTER_STATE_POSTSPAWN, e->m_State);
    // The timer is clamped to the duration when the cycle ends, so it is exactly 1 and not the
    // last sum of steps.
    EXPECT_EQ(1.0f, e->m_Timer);
    EXPECT_EQ(0u, (uint32_t)e->m_Retire);
    // About 0.5 s of the cycle is left, which is five updates of 0.1 s; the sixth allows for
    // rounding in the sum.
    EXPECT_LE(updates, 6u);
    Run(20, 0.1f);
    EXPECT_TRUE(IsSleeping(m_Context, h));
}

TEST_F(ParticleTest, full_emitter_drops_the_excess_and_keeps_the_fraction)
{
    HInstance h = Start("one_emitter", [](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_MaxParticleCount = 3;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SPAWN_RATE, 25.0f);
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME, 100.0f);
    });
    Run(1, 0.1f);
    EXPECT_EQ(2u, Em(h)->m_Particles.Size());
    EXPECT_EQ(0.5f, Em(h)->m_SpawnAccumulator);
    // The accumulator goes from 0.5 to 3.0 and asks for three particles, but there is room for
    // one. The two that do not fit are taken off the accumulator too, so they do not turn up later
    // when room appears.
    Run(1, 0.1f);
    EXPECT_EQ(3u, Em(h)->m_Particles.Size());
    EXPECT_EQ(0.0f, Em(h)->m_SpawnAccumulator);
}

TEST_F(ParticleTest, start_offset_presimulates_up_to_the_life_bound)
{
    // Offset 2, life 1.5: steps of 1/60 s while the float sum is below 1.5, which takes 91.
    float t = 0.0f;
    uint32_t steps = 0;
    while (1.5f > t)
    {
        t += PRESIMULATION_STEP;
        ++steps;
    }
    // Ninety exact steps would make 1.5, but the float sum is still just below it then, so one
    // more step is taken.
    ASSERT_EQ(91u, steps);
    HInstance h = Start("one_emitter", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_StartOffset = 2.0f; });
    Emitter* e = Em(h);
    // Loop of 1 s: the timer is the sum of 91 steps less one wrapped cycle.
    float timer = 0.0f;
    for (uint32_t i = 0; i < steps; ++i)
    {
        timer += PRESIMULATION_STEP;
        // Clamping before the wrap drops the overshoot, so the new cycle starts at exactly 0. The
        // same operations in the same order are needed for the exact comparison below.
        if (timer > 1.0f)
            timer = 1.0f;
        if (timer >= 1.0f)
            timer -= 1.0f;
    }
    EXPECT_EQ(timer, e->m_Timer);
    // 91 steps are about 1.517 s, or 15.17 particles at 10 a second. The oldest was spawned near
    // 0.1 s and lives 1.5 s, so none has died yet.
    EXPECT_EQ(15u, e->m_Particles.Size());
    // Play time and velocity tracking take no part.
    EXPECT_EQ(0.0f, Inst(h)->m_PlayTime);
    EXPECT_EQ(0u, (uint32_t)e->m_HasLastPosition);
}

TEST_F(ParticleTest, presimulation_stops_after_ten_minutes_with_one_warning)
{
    qvTest::LogCapture log;
    HInstance h = Start("one_emitter", [](Fx* fx) {
        // Offset and life are both huge, so neither ends the pre-simulation and only the step
        // limit can: 36000 steps of 1/60 s are 600 s.
        fx->m_Emitters.m_Data[0].m_StartOffset = 1e30f;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME, 1e30f);
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SPAWN_RATE, 0.0f);
    });
    EXPECT_EQ(1u, log.Count("Pre-simulation of emitter 0 stopped after 36000 steps (600 of 1e+30 seconds)."));
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Em(h)->m_State);
}

TEST_F(ParticleTest, zero_or_negative_dt_advances_nothing)
{
    HInstance h = Start("one_emitter");
    Run(1, 0.0f);
    // A positive step would take this emitter out of PRESPAWN at once, so the state shows that
    // zero and negative steps are both ignored.
    Run(1, -1.0f);
    EXPECT_EQ(EMITTER_STATE_PRESPAWN, Em(h)->m_State);
    EXPECT_EQ(0.0f, Em(h)->m_Timer);
}
