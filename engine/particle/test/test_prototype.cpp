// Prototypes: decoding, key checks, curve tables and the data the module refuses.

#include <math.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;
using qvParticleQDF::SplinePoint;

TEST(ParticleRandom, generator_draws_the_documented_sequence)
{
    // The caller keeps the generator's state. RandomStep gives the next state and RandomBits the
    // draw from a state, so a state can be read several times without moving on.
    uint32_t x = 0;
    const uint32_t expected[] = {38, 7719, 21238, 2437, 8855};
    for (uint32_t e : expected)
    {
        x = RandomStep(x);
        EXPECT_EQ(e, RandomBits(x));
    }
    // Advancing by n at once must give the same state as n single steps; the spawn-rate spread
    // test below relies on it to reach a later draw.
    EXPECT_EQ(RandomAdvance(0, 5), x);

    // The closed draw reaches 1, the open one folds 32767 to 0.
    uint32_t top = 0x7fff0000u;
    // This state yields 32767, the largest draw, where the closed and the open range differ.
    EXPECT_EQ(1.0f, Random01(top));
    EXPECT_EQ(0.0f, Random01Open(top));
    EXPECT_EQ(1.0f, RandomSigned(top));
    // The signed draw includes both ends: the smallest draw gives -1 and the largest gives 1.
    EXPECT_EQ(-1.0f, RandomSigned(0));
}

namespace
{
    // One reading of a curve: the points it is built from, the time it is read at and the value
    // expected there.
    struct CurveCase
    {
        const char* m_Name;
        std::vector<SplinePoint> m_Points;
        float m_T;
        float m_Expected;
    };

    SampledProperty Sample(const std::vector<SplinePoint>& points)
    {
        SampledProperty p;
        // Filled with a pattern first, so that a segment SampleCurve fails to write shows up as a
        // wrong value and not as a plausible zero. The spread is then cleared separately, as only
        // the points are passed on for sampling.
        memset(&p, 0x55, sizeof(p));
        p.m_Spread = 0.0f;
        SampleCurve(points.data(), (uint32_t)points.size(), &p);
        return p;
    }
}

TEST(ParticleCurve, sampled_tables_match_the_spline)
{
    // A point is time, value and the two parts of its tangent, so the slope is the fourth number
    // over the third. A single point is continued along its tangent: value 2 with slope 1 gives
    // 2.25 at 0.25.
    const std::vector<SplinePoint> flat = {{0.0f, 2.0f, 1.0f, 0.0f}};
    const std::vector<SplinePoint> rising = {{0.0f, 2.0f, 1.0f, 1.0f}};
    const std::vector<SplinePoint> smooth = {{0.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    // The time part of this tangent is 0, so the slope would be a division by zero; the curve is
    // expected to stay at the point's value of 3.
    const std::vector<SplinePoint> vertical = {{0.0f, 3.0f, 0.0f, 1.0f}};
    // Times before the first point extrapolate the only segment.
    const std::vector<SplinePoint> late = {{0.5f, 1.0f, 1.0f, 2.0f}, {1.0f, 2.0f, 1.0f, 2.0f}};
    // The quarter of the smooth step is 3 * 0.0625 - 2 * 0.015625 = 0.15625. The late curve is a
    // line of slope 2 through 1 at time 0.5, so it reaches 0 at time 0. A curve without points
    // reads as 0.
    const CurveCase cases[] = {
        {"one flat point", flat, 0.0f, 2.0f},
        {"one flat point", flat, 0.7f, 2.0f},
        {"one flat point", flat, 1.0f, 2.0f},
        {"one point with slope 1", rising, 0.25f, 2.25f},
        {"one point with slope 1", rising, 1.0f, 3.0f},
        {"smooth step at its middle", smooth, 0.5f, 0.5f},
        {"smooth step at a quarter", smooth, 0.25f, 0.15625f},
        {"no points", {}, 0.5f, 0.0f},
        {"vertical tangent", vertical, 0.9f, 3.0f},
        {"before the first point", late, 0.0f, 0.0f},
    };
    for (const CurveCase& c : cases)
    {
        SampledProperty p = Sample(c.m_Points);
        EXPECT_NEAR(c.m_Expected, SampleProperty(p, c.m_T), 1e-5f) << c.m_Name << " at " << c.m_T;
    }

    // The smooth step 3t^2 - 2t^3: segment 32 starts at exactly 0.5.
    SampledProperty s = Sample(smooth);
    // A segment holds its start time, its value there and its slope. With 64 segments over the
    // unit interval, segment 32 starts at 32/64.
    EXPECT_EQ(0.5f, s.m_Segments[32][0]);
    EXPECT_EQ(0.5f, s.m_Segments[32][1]);
    EXPECT_EQ(0.0f, s.m_Segments[0][1]);

    // t = 1 and anything at or below -1/64 read segment 63; just below 0 reads segment 0.
    const float t_last[] = {1.0f, -1.0f / 64.0f, -5.0f, 1e30f, -1e30f, NAN};
    // Counted in 64ths, -1/64 is a whole step below the table and lands on the last segment, while
    // -0.001 is only -0.064 of a step, which truncates to 0 and stays in the first.
    for (float t : t_last)
    {
        float v = SampleProperty(s, t);
        // Times outside the table are not clamped: they are carried on along the line of the
        // segment that was picked, so a huge time gives a huge value. Written in the sampler's
        // form, since the comparison is exact.
        float expected = (t - s.m_Segments[63][0]) * s.m_Segments[63][2] + s.m_Segments[63][1];
        // NaN is not equal to itself, so EXPECT_EQ could not pass for it.
        if (isnan(t))
            EXPECT_TRUE(isnan(v));
        else
            EXPECT_EQ(expected, v) << "t " << t;
    }
    EXPECT_EQ((-0.001f - s.m_Segments[0][0]) * s.m_Segments[0][2] + s.m_Segments[0][1], SampleProperty(s, -0.001f));
}

TEST_F(ParticleTest, life_time_bound_covers_the_life_curve)
{
    using qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME;
    Prototype* constant = Load("one_emitter");
    // With a constant curve the bound is the life itself. The pre-simulation test depends on this
    // 1.5, which cuts its offset of 2 s short.
    EXPECT_EQ(1.5f, constant->m_Emitters[0].m_MaxParticleLifeTime);

    // Rising from 1 to 2: the last segment's value plus a whole unit of its slope.
    Prototype* rising = Load("one_emitter", [](Fx* fx) {
        SplinePoint& p = FindProperty(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME)->m_Points.m_Data[0];
        p = SplinePoint{0.0f, 1.0f, 1.0f, 1.0f};
    });
    // Segment 63 starts at 1 + 63/64, and a whole unit of slope 1 on top makes about 2.98. The
    // bound may exceed the curve's real maximum of 2 but must not fall below it, or living
    // particles would be left out of the pre-simulation.
    EXPECT_GT(rising->m_Emitters[0].m_MaxParticleLifeTime, 2.0f);
    EXPECT_LT(rising->m_Emitters[0].m_MaxParticleLifeTime, 3.0f);

    Prototype* none = Load("keys");
    EXPECT_EQ(0.0f, none->m_Emitters[1].m_MaxParticleLifeTime);
}

TEST_F(ParticleTest, keys_are_checked_and_settled_when_the_prototype_is_built)
{
    qvTest::LogCapture log;
    Prototype* p = Load("keys", [](Fx* fx) {
        EmitterMsg& e = fx->m_Emitters.m_Data[0];
        // The tweak changes the decoded message before the prototype is built from it, so these
        // keys arrive just as unknown numbers in a file would. Each of the three kinds of key has
        // its own check and its own warning.
        e.m_Properties.m_Data[2].m_Key = (qvParticleQDF::EmitterKey)99;
        e.m_ParticleProperties.m_Data[0].m_Key = (qvParticleQDF::ParticleKey)20;
        e.m_Modifiers.m_Data[0].m_Properties.m_Data[0].m_Key = (qvParticleQDF::ModifierKey)5;
    });
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The key 99 is not a valid emitter key."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The key 20 is not a valid particle key."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The key 5 is not a valid modifier key."));

    const EmitterPrototype& ep = p->m_Emitters[0];
    // The skipped entry touched nothing: SIZE_X stays zero; the valid keys still apply.
    EXPECT_EQ(0.0f, SampleProperty(ep.m_Properties[qvParticleQDF::EMITTER_KEY_SIZE_X], 0.5f));
    // One bad key costs only its own entry; the effect still loads and the entries beside it are
    // applied.
    EXPECT_EQ(1.0f, SampleProperty(ep.m_Properties[qvParticleQDF::EMITTER_KEY_PARTICLE_LIFE_TIME], 0.5f));
    // The later spawn-rate entry wins, curve and spread.
    EXPECT_EQ(7.0f, SampleProperty(ep.m_Properties[qvParticleQDF::EMITTER_KEY_SPAWN_RATE], 0.5f));
    // The spread must come from the same entry as the curve; a mix of the earlier entry's spread
    // with the later one's points would show here.
    EXPECT_EQ(2.0f, ep.m_Properties[qvParticleQDF::EMITTER_KEY_SPAWN_RATE].m_Spread);
    EXPECT_EQ(0.0f, SampleProperty(ep.m_Modifiers[0].m_Properties[0], 0.0f));

    // ADD_ALPHA reads as ADD, in the prototype and in its message afterwards.
    EXPECT_EQ((uint32_t)qvParticleQDF::BLEND_MODE_ADD, ep.m_BlendMode);
    // The message is corrected as well as the prototype, so code that reads either sees the same
    // blend mode.
    EXPECT_EQ(qvParticleQDF::BLEND_MODE_ADD, p->m_Message->m_Emitters.m_Data[0].m_BlendMode);
    EXPECT_EQ(qvHashString64("a"), ep.m_Animation);

    // No id: both emitters are "emitter".
    HInstance h = Create(p);
    EXPECT_EQ(qvHashString64("emitter"), Em(h, 0)->m_Id);
    EXPECT_EQ(qvHashString64("emitter"), Em(h, 1)->m_Id);
    EXPECT_STREQ("/a.materialc", GetMaterialPath(p, 0));
    EXPECT_STREQ("/b.tilesourcec", GetTileSourcePath(p, 1));
}

TEST_F(ParticleTest, particle_curves_that_no_entry_sets_leave_the_particles_as_they_were_spawned)
{
    // The fixture's particles are white and of size 1; without particle curves they stay so.
    HInstance h = Start("one_emitter", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_ParticleProperties.m_Count = 0; });
    // A curve sampled from no points is 0 throughout, which as a factor would make the particles
    // vanish. Keys without an entry therefore need these neutral values, not an empty curve.
    const EmitterPrototype& ep = Inst(h)->m_Prototype->m_Emitters[0];
    // By particle_key: the factors 1, rotation and the two stretches 0.
    const float neutral[PARTICLE_KEY_COUNT] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t key = 0; key < PARTICLE_KEY_COUNT; ++key)
    {
        for (float t : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(neutral[key], SampleProperty(ep.m_ParticleProperties[key], t)) << "key " << key << " at " << t;
    }

    // Half a second at 10 a second spawns a few particles, all younger than their life of 1.5 s,
    // so the loop below has something to look at.
    Run(30, 1.0f / 60.0f);
    const Emitter* e = Em(h);
    ASSERT_FALSE(e->m_Particles.Empty());
    for (uint32_t i = 0; i < e->m_Particles.Size(); ++i)
    {
        const Particle& p = e->m_Particles[i];
        EXPECT_EQ(1.0f, p.m_Scale.x);
        EXPECT_EQ(1.0f, p.m_Scale.y);
        EXPECT_EQ(1.0f, p.m_Scale.z);
        EXPECT_EQ(1.0f, p.m_Color.x);
        EXPECT_EQ(1.0f, p.m_Color.w);
    }
}

TEST_F(ParticleTest, spawn_rate_spread_comes_from_the_spawn_rate_entry)
{
    // The first entry is the life time (spread 0.25); the spawn rate's last entry has spread 2.
    HInstance h = Create(Load("keys"));
    Emitter* e = Em(h, 0);
    // The spread is drawn once, at creation, from the state three steps past the initial seed. A
    // draw added or moved before it changes the result even if the spread itself is handled
    // correctly.
    EXPECT_EQ(RandomSigned(RandomAdvance(e->m_InitialSeed, 3)) * 2.0f, e->m_SpawnRateSpread);
    // Keeps the line above from passing as 0 equals 0.
    EXPECT_NE(0.0f, e->m_SpawnRateSpread);
    EXPECT_EQ(0.0f, Em(h, 1)->m_SpawnRateSpread);
}

TEST_F(ParticleTest, empty_effect_loads_and_its_instances_sleep)
{
    Prototype* p = Load("empty");
    EXPECT_EQ(0u, GetEmitterCount(p));
    // No bytes at all are the same empty effect.
    Prototype* none = NewPrototype(nullptr, 0);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, GetEmitterCount(none));
    // This one was not made through Load, so the test deletes it itself.
    DeletePrototype(none);
    HInstance h = Create(p);
    ASSERT_NE(0u, h);
    StartInstance(m_Context, h);
    Run(3, 0.1f);
    // With no emitter to wake, starting the instance changes nothing and it counts as asleep.
    EXPECT_TRUE(IsSleeping(m_Context, h));
}

TEST_F(ParticleTest, undecodable_bytes_are_refused_and_reload_keeps_the_prototype)
{
    const uint8_t garbage[] = {0x0a, 0xff, 0xff, 0xff, 0x0f, 0x01};
    {
        // The capture lives only in this block, so the later one sees nothing but the lines of the
        // reload.
        qvTest::LogCapture log;
        EXPECT_EQ(INVALID_PROTOTYPE, NewPrototype(garbage, sizeof(garbage)));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to load particle data"));
    }

    std::vector<uint8_t> bytes = FixtureBytes("keys");
    Prototype* p = NewPrototype(bytes.data(), (uint32_t)bytes.size());
    ASSERT_NE(nullptr, p);
    m_Prototypes.push_back(p);
    int material = 0;
    // Set so that the failed reload can be shown to leave the handles alone, and the good reload
    // to drop them.
    SetMaterial(p, 1, &material);
    {
        qvTest::LogCapture log;
        EXPECT_FALSE(ReloadPrototype(p, garbage, sizeof(garbage)));
        // Unlike NewPrototype, a reload of undecodable bytes logs nothing; the caller learns of it
        // only from the false it returns.
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(2u, GetEmitterCount(p));
    EXPECT_EQ(&material, GetMaterial(p, 1));

    // A good reload rebuilds in place and forgets the handles.
    std::vector<uint8_t> other = FixtureBytes("one_emitter");
    EXPECT_TRUE(ReloadPrototype(p, other.data(), (uint32_t)other.size()));
    // The number of emitters may change in a reload, here from two to one, so the caller has to
    // set materials again by the new indices.
    EXPECT_EQ(1u, GetEmitterCount(p));
    EXPECT_EQ(nullptr, GetMaterial(p, 0));
    EXPECT_EQ(qvHashString64("spark"), p->m_Emitters[0].m_Animation);
}

TEST(ParticlePrototype, values_that_are_not_finite_refuse_the_effect)
{
    struct Case
    {
        const char* m_Field;
        Tweak m_Tweak;
    };
    // The cases cover plain numbers, a spread, curve points in both kinds of property, a
    // modifier's spread and the rotation, with NaN and both infinities among them. The name is the
    // field as the error message spells it.
    const Case cases[] = {
        {"duration", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_Duration = NAN; }},
        {"start_offset", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_StartOffset = INFINITY; }},
        {"start_delay_spread", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_StartDelaySpread = -INFINITY; }},
        {"properties.points", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_Properties.m_Data[3].m_Points.m_Data[0].m_TX = NAN; }},
        {"particle_properties.points",
         [](Fx* fx) { fx->m_Emitters.m_Data[0].m_ParticleProperties.m_Data[1].m_Points.m_Data[0].m_Y = INFINITY; }},
        {"modifiers.properties.spread",
         [](Fx* fx) { fx->m_Emitters.m_Data[0].m_Modifiers.m_Data[0].m_Properties.m_Data[0].m_Spread = NAN; }},
        {"rotation", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_Rotation.m_W = NAN; }},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so that a line from an earlier case cannot satisfy a later one.
        qvTest::LogCapture log;
        // The refused message is freed (the leak checker sees to that).
        EXPECT_EQ(INVALID_PROTOTYPE, NewPrototypeFromQDF(LoadFixture("one_emitter", c.m_Tweak))) << c.m_Field;
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, std::string("Failed to load particle data: emitter 0 has a ") +
                                                               c.m_Field + " that is not a finite number."))
            << log.All();
    }

    // Reload of such bytes fails and keeps the old prototype.
    std::vector<uint8_t> good = FixtureBytes("one_emitter");
    Prototype* p = NewPrototype(good.data(), (uint32_t)good.size());
    Fx* bad = LoadFixture("one_emitter", [](Fx* fx) { fx->m_Emitters.m_Data[0].m_StartDelay = NAN; });
    qvArray<uint8_t> encoded;
    // ReloadPrototype takes encoded bytes, so the changed message has to be encoded again first.
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(bad, &qvParticleQDF::ParticleFx_DESCRIPTOR, encoded));
    // The message was only encoded, not handed to a prototype, so the test still owns it and has
    // to free it.
    qvQDF::FreeMessage(bad);
    EXPECT_FALSE(ReloadPrototype(p, encoded.Begin(), encoded.Size()));
    // A NaN would fail this comparison, so it shows that the old message is still the one in use.
    EXPECT_EQ(0.0f, p->m_Message->m_Emitters.m_Data[0].m_StartDelay);
    DeletePrototype(p);
}

TEST(ParticlePrototype, particle_storage_past_4_gib_refuses_the_effect)
{
    qvTest::LogCapture log;
    Fx* fx = LoadFixture("one_emitter", [](Fx* f) { f->m_Emitters.m_Data[0].m_MaxParticleCount = 0xffffffffu; });
    EXPECT_EQ(INVALID_PROTOTYPE, NewPrototypeFromQDF(fx));
    EXPECT_TRUE(log.Contains("Failed to load particle data: emitter 0 asks for 4294967295 particles"));

    // The largest count that fits still loads (storage is only made per instance).
    uint32_t most = (uint32_t)(0xffffffffull / sizeof(Particle));
    Prototype* p = NewPrototypeFromQDF(LoadFixture("one_emitter", [most](Fx* f) {
        f->m_Emitters.m_Data[0].m_MaxParticleCount = most;
    }));
    EXPECT_NE(nullptr, p);
    DeletePrototype(p);
}

TEST(ParticlePrototype, the_two_property_messages_are_reached_through_their_parents)
{
    // Both are named "property": a name lookup finds only one of them.
    uint32_t index = 0;
    // Fields are looked up by number here, and each field points to the descriptor of its own
    // message type, so the shared name plays no part.
    const qvQDF::FieldDescriptor* emitter_field = qvQDF::FindField(&qvParticleQDF::Emitter_DESCRIPTOR, 16, &index);
    const qvQDF::FieldDescriptor* modifier_field = qvQDF::FindField(&qvParticleQDF::Modifier_DESCRIPTOR, 5, &index);
    ASSERT_NE(nullptr, emitter_field);
    ASSERT_NE(nullptr, modifier_field);
    // The addresses are compared, because the names checked below are the same for both.
    EXPECT_EQ(&qvParticleQDF::Emitter_Property_DESCRIPTOR, emitter_field->m_MessageDescriptor);
    EXPECT_EQ(&qvParticleQDF::Modifier_Property_DESCRIPTOR, modifier_field->m_MessageDescriptor);
    EXPECT_STREQ("property", qvParticleQDF::Emitter_Property_DESCRIPTOR.m_Name);
    EXPECT_STREQ("property", qvParticleQDF::Modifier_Property_DESCRIPTOR.m_Name);
    EXPECT_EQ(7u, QDF_SCHEMA_particle_proto_particle.m_DescriptorCount);
}
