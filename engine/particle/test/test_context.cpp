// Contexts, slots, handles, seeds and the ownership of callback user data.

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;

TEST_F(ParticleTest, a_full_context_refuses_creation_naming_its_setting)
{
    // The fixture's context has 16 slots, so the loop fills it and the creation after it has to
    // fail.
    Prototype* p = Load("one_emitter");
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(0u, Create(p));
    qvTest::LogCapture log;
    EXPECT_EQ(INVALID_INSTANCE, Create(p));
    // SetUp names no setting when it creates the context, so the message falls back to the default
    // name.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Instance could not be created since the buffer is full (16). "
                                                       "Tweak \"particle_fx.max_count\" in the config file."));

    // A GUI context names its own setting.
    Context* gui = CreateContext(1, 10, "gui.max_particlefx_count");
    HInstance first = CreateInstance(gui, p, 0);
    log.Clear();
    EXPECT_EQ(INVALID_INSTANCE, CreateInstance(gui, p, 0));
    EXPECT_TRUE(log.Contains("(1). Tweak \"gui.max_particlefx_count\" in the config file."));
    DestroyInstance(gui, first);
    DestroyContext(gui);
}

TEST(ParticleContext, capacity_above_the_handle_range_is_clamped_with_a_warning)
{
    qvTest::LogCapture log;
    Context* context = CreateContext(70000, 10, "gui.max_particlefx_count");
    // The slot takes 16 bits of a handle, so 70000 slots couldn't all be addressed. The array and
    // the index pool must be cut to the same limit, or the pool could hand out an index past the
    // array.
    EXPECT_EQ(MAX_INSTANCE_COUNT, context->m_Instances.Size());
    EXPECT_EQ(MAX_INSTANCE_COUNT, (uint32_t)context->m_InstanceIndexPool.Remaining());
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "The particle instance count 70000 is above the limit of 65535 and is clamped to it. "
                            "Lower \"gui.max_particlefx_count\" in the config file."));
    DestroyContext(context);
}

TEST_F(ParticleTest, a_destroyed_instance_handle_is_stale_before_and_after_its_slot_is_reused)
{
    Prototype* p = Load("one_emitter");
    HInstance old = Create(p);
    DestroyInstance(m_Context, old);
    qvTest::LogCapture log;
    EXPECT_TRUE(IsSleeping(m_Context, old));
    EXPECT_EQ(1u, log.Count("Stale instance handle"));

    HInstance fresh = Create(p);
    // The freed slot is used again, so the low halves agree and the version in the high half is
    // what tells the handles apart.
    EXPECT_EQ(old & 0xffff, fresh & 0xffff);
    EXPECT_NE(old, fresh);
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, old));
    EXPECT_EQ(1u, GetInstanceEmitterCount(m_Context, fresh));
    // A write through the old handle must not reach the new instance in the same slot.
    SetPosition(m_Context, old, qvVMath::Point3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(0.0f, GetPosition(m_Context, fresh).x);
    // One line for each use of the old handle since the capture began: IsSleeping,
    // GetInstanceEmitterCount and SetPosition.
    EXPECT_EQ(3u, log.Count("Stale instance handle"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Stale instance handle"));

    // Handle 0 is nobody, silently.
    log.Clear();
    EXPECT_TRUE(IsSleeping(m_Context, INVALID_INSTANCE));
    StartInstance(m_Context, INVALID_INSTANCE);
    DestroyInstance(m_Context, INVALID_INSTANCE);
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, INVALID_INSTANCE));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ParticleTest, versions_belong_to_the_context_and_wrap_to_1)
{
    Prototype* p = Load("empty");
    HInstance first = Create(p);
    EXPECT_EQ(0x00010000u, first);
    DestroyInstance(m_Context, first);
    HInstance h = 0;
    // Version 1 is spent above, so the loop uses up 2 to 65535. Destroying each instance at once
    // keeps slot 0 in use throughout. Calling CreateInstance directly keeps 65534 dead handles out
    // of m_Handles.
    for (uint32_t i = 2; i <= 65535; ++i)
    {
        h = CreateInstance(m_Context, p, 0);
        DestroyInstance(m_Context, h);
    }
    EXPECT_EQ(0xffff0000u, h);
    HInstance wrapped = Create(p);
    // The wrap skips version 0, which in slot 0 would give handle 0, the invalid one.
    EXPECT_EQ(0x00010000u, wrapped);
}

TEST_F(ParticleTest, emitter_seeds_are_index_plus_counter_plus_clock)
{
    Prototype* p = Load("keys");
    HInstance a = Create(p);
    HInstance b = Create(p);
    // The counter rises by one per emitter. Instance a gets 0 + 0 and 1 + 1, instance b gets 0 + 2
    // and 1 + 3, hence offsets 0, 2, 2 and 4 from the clock. Two emitters can share a seed.
    const uint32_t expected[2][2] = {{CLOCK_LOW, CLOCK_LOW + 2}, {CLOCK_LOW + 2, CLOCK_LOW + 4}};
    HInstance handles[2] = {a, b};
    for (int i = 0; i < 2; ++i)
        for (int e = 0; e < 2; ++e)
        {
            EXPECT_EQ(expected[i][e], Em(handles[i], e)->m_InitialSeed);
            EXPECT_EQ(expected[i][e], Em(handles[i], e)->m_Seed);
        }
    EXPECT_EQ(4u, m_Context->m_EmitterSeedCounter);

    // Initialisation takes the seed for its spreads but leaves the random state alone.
    Emitter* e = Em(a, 0);
    // A marker that InitEmitter must leave in place while it stores 777 as the initial seed.
    e->m_Seed = 12345;
    InitEmitter(e, p->m_Message->m_Emitters.m_Data[0], 777);
    EXPECT_EQ(12345u, e->m_Seed);
    EXPECT_EQ(777u, e->m_InitialSeed);
}

namespace
{
    int g_Released = 0;
    void CountRelease(void* data)
    {
        ++g_Released;
        // The function set on the context takes the place of the default free, so it has to free
        // the block itself.
        free(data);
    }
}

TEST_F(ParticleTest, callback_user_data_is_released_once_by_its_owner)
{
    Prototype* p = Load("one_emitter");
    Recorder recorder;
    SetContextUserDataRelease(m_Context, CountRelease);
    g_Released = 0;

    EmitterStateChangedData data = recorder.Data();
    HInstance h = Create(p, &data);
    StartInstance(m_Context, h);
    Run(2, 0.1f);
    // Counted just before destruction, so a callback made by it would show as a difference.
    size_t changes = recorder.m_Changes.size();
    DestroyInstance(m_Context, h);
    EXPECT_EQ(1, g_Released);
    // No callback on destruction, even with emitters awake.
    EXPECT_EQ(changes, recorder.m_Changes.size());

    // Context destruction releases what is left, with the leak warning.
    Context* other = CreateContext(4, 10);
    SetContextUserDataRelease(other, CountRelease);
    EmitterStateChangedData more = recorder.Data();
    // Made without Create, because TearDown would look the handle up in m_Context, to which it
    // doesn't belong.
    CreateInstance(other, p, &more);
    CreateInstance(other, p, 0);
    qvTest::LogCapture log;
    DestroyContext(other);
    // Two instances are left but one has user data, so the count rises by one, from 1 to 2, while
    // the warning counts both instances.
    EXPECT_EQ(2, g_Released);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Destroyed 2 instances (this might indicate leakage)."));

    // Without user data there is no callback, even with a function given; the default release is
    // free (the leak checker sees the malloc'd block go).
    SetContextUserDataRelease(m_Context, 0);
    EmitterStateChangedData silent = {Recorder::Callback, 0};
    HInstance quiet = Create(p, &silent);
    StartInstance(m_Context, quiet);
    EXPECT_EQ(changes, recorder.m_Changes.size());
    EmitterStateChangedData freed = recorder.Data();
    // Left alive on purpose: TearDown destroys it, and the default release then frees the block.
    Create(p, &freed);
}

TEST_F(ParticleTest, stats_report_the_budget_and_play_time)
{
    // The 99s are there to be overwritten, so a call that writes nothing can't pass.
    Stats stats = {99, 99, sizeof(Stats)};
    GetStats(m_Context, &stats);
    EXPECT_EQ(0u, stats.m_Particles);
    EXPECT_EQ(1024u, stats.m_MaxParticles);
    EXPECT_EQ(12u, stats.m_StructSize);
    SetContextMaxParticleCount(m_Context, 77);
    EXPECT_EQ(77u, GetContextMaxParticleCount(m_Context));

    HInstance h = Start("one_emitter");
    Run(4, 0.25f);
    InstanceStats is = {-1.0f, sizeof(InstanceStats)};
    GetInstanceStats(m_Context, h, &is);
    // Four steps of 0.25 are exact in binary floating point, so the sum can be compared for
    // equality.
    EXPECT_EQ(1.0f, is.m_Time);
    InstanceStats untouched = {-1.0f, sizeof(InstanceStats)};
    GetInstanceStats(m_Context, INVALID_INSTANCE, &untouched);
    EXPECT_EQ(-1.0f, untouched.m_Time);
}
