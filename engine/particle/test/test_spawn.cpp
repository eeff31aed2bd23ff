// Spawning: random steps per shape, start points, directions, orientations and velocities.

#include <math.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;
using namespace qvParticleQDF;

namespace
{
    // Holds the arguments of SpawnParticles, so a test can change the frame or the inherited
    // velocity between Make and Spawn. The pointers belong to the prototype and the instance, not
    // to this struct.
    struct Spawner
    {
        Prototype* m_Prototype;
        qvParticle::Emitter* m_Emitter;
        EmitterMsg* m_Message;
        float m_Values[qvParticle::EMITTER_KEY_COUNT];
        UniformTransform m_Frame;
        qvVMath::Vector3 m_Inherited;

        // Spawns count particles from the curve values of the prototype at time 0.
        void Spawn(uint32_t count, float dt = 0.0f)
        {
            // Calls the spawn step directly: nothing ages, moves or sorts the particles
            // afterwards, so the array stays in spawn order and shows the values just as they were
            // drawn.
            SpawnParticles(m_Emitter, m_Prototype->m_Emitters[0], *m_Message, m_Values, m_Frame, m_Inherited, dt, count);
        }

        // Needs at least one spawned particle. The reference points into the emitter's array.
        const Particle& Last() { return m_Emitter->m_Particles.Back(); }
    };

    class SpawnTest : public ParticleTest
    {
    protected:
        // Builds an instance that is never started, so its seed has not been advanced by an update
        // when the test reads it. The capacity is set before the tweak runs, which lets a tweak
        // override it. It must be no smaller than the number of particles a test expects.
        Spawner Make(const Tweak& tweak, uint32_t capacity = 64)
        {
            Prototype* p = Load("one_emitter", [&](Fx* fx) {
                fx->m_Emitters.m_Data[0].m_MaxParticleCount = capacity;
                tweak(fx);
            });
            HInstance h = Create(p);
            Spawner s;
            s.m_Prototype = p;
            s.m_Emitter = Em(h);
            s.m_Message = &p->m_Message->m_Emitters.m_Data[0];
            // Samples the curves once at time 0; each later Spawn reuses these values.
            for (uint32_t k = 0; k < qvParticle::EMITTER_KEY_COUNT; ++k)
                s.m_Values[k] = SampleProperty(p->m_Emitters[0].m_Properties[k], 0.0f);
            s.m_Frame = EmitterFrame(*s.m_Message);
            s.m_Inherited = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
            return s;
        }
    };

    // Takes an int so that tests can store values the enum does not name, such as 7 and 12.
    void SetType(Fx* fx, int type) { fx->m_Emitters.m_Data[0].m_Type = (EmitterType)type; }
}

// The number of draws per particle is fixed by the shape alone. Three box particles take 3 * (16 +
// 3) = 57 steps, three of an unknown type 3 * 16 = 48. Another draw added to spawning would shift
// the random values of all later particles.
TEST_F(SpawnTest, each_particle_takes_sixteen_steps_and_its_shapes_draws)
{
    struct Case
    {
        int m_Type;
        uint32_t m_ShapeSteps;
    };
    const Case cases[] = {
        {EMITTER_TYPE_CIRCLE, 2}, {EMITTER_TYPE_2DCONE, 2}, {EMITTER_TYPE_BOX, 3},
        {EMITTER_TYPE_SPHERE, 3}, {EMITTER_TYPE_CONE, 4},   {7, 0},
    };
    for (const Case& c : cases)
    {
        qvTest::LogCapture log;
        Spawner s = Make([&](Fx* fx) { SetType(fx, c.m_Type); });
        uint32_t seed = s.m_Emitter->m_Seed;
        s.Spawn(3);
        EXPECT_EQ(RandomAdvance(seed, 3 * (16 + c.m_ShapeSteps)), s.m_Emitter->m_Seed) << "type " << c.m_Type;
        EXPECT_EQ(3u, s.m_Emitter->m_Particles.Size());
        // The message comes once for each particle, so three spawns log it three times, and known
        // shapes do not log it.
        EXPECT_EQ(c.m_Type == 7 ? 3u : 0u, log.Count("Unknown emitter type (7), particle is spawned at emitter."));
    }
}

TEST_F(SpawnTest, unknown_type_starts_at_the_frame_origin_with_only_the_inherited_velocity)
{
    Spawner s = Make([](Fx* fx) { SetType(fx, 12); });
    // Moved off the origin so that a start point taken from the frame differs from one left at
    // zero.
    s.m_Frame.m_Translation = qvVMath::Point3(1.0f, 2.0f, 3.0f);
    s.m_Inherited = qvVMath::Vector3(0.5f, 0.0f, 0.0f);
    qvTest::LogCapture log;
    s.Spawn(1);
    EXPECT_EQ(1.0f, s.Last().m_Position.x);
    EXPECT_EQ(3.0f, s.Last().m_Position.z);
    EXPECT_EQ(0.5f, s.Last().m_Velocity.x);
    // The base effect has a speed of 1, but an unknown shape supplies no direction to apply it to,
    // so only the inherited part remains.
    EXPECT_EQ(0.0f, s.Last().m_Velocity.y);
}

TEST_F(SpawnTest, property_draws_follow_the_curves_and_their_spreads)
{
    Spawner s = Make([](Fx* fx) { SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_SIZE, 2.0f, 0.5f); });
    uint32_t seed = s.m_Emitter->m_Seed;
    s.m_Frame.m_Scale = 3.0f;
    s.Spawn(1, 0.25f);
    const Particle& p = s.Last();
    // Repeats the calculation in the same order so that the floats match exactly: the draw lies
    // key + 1 steps after the seed, is scaled by the spread 0.5 and added to the curve value 2.
    // The frame's scale of 3 comes last.
    float size = RandomSigned(RandomAdvance(seed, EMITTER_KEY_PARTICLE_SIZE + 1)) * 0.5f + 2.0f;
    EXPECT_EQ(size * 3.0f, p.m_SourceSize);
    EXPECT_EQ(1.5f, p.m_MaxLifeTime);
    // Spawned with a dt of 0.25, the particle is already charged for that step: 1.5 - 0.25.
    EXPECT_EQ(1.25f, p.m_TimeLeft);
    EXPECT_EQ(1.0f / 1.5f, p.m_OneOverMaxLifeTime);
    // The sixteenth step gives the spread factor, which is kept on the particle.
    EXPECT_EQ(RandomSigned(RandomAdvance(seed, 16)), p.m_SpreadFactor);
}

TEST_F(SpawnTest, box_points_avoid_the_centre_and_move_along_the_frame_y)
{
    Spawner s = Make([](Fx*) {}, 400);
    // A quarter turn about Z takes +Y to -X.
    s.m_Frame.m_Rotation = qvVMath::Quat(0.0f, 0.0f, sinf(0.785398163f), cosf(0.785398163f));
    s.Spawn(400);
    for (uint32_t i = 0; i < 400; ++i)
    {
        const Particle& p = s.m_Emitter->m_Particles[i];
        EXPECT_GT(qvVMath::LengthSqr(qvVMath::Vector3(p.m_Position)), 0.0f);
        EXPECT_LE(fabsf(p.m_Position.x), 1.0f + 1e-6f);
        // A box gives every particle the same direction, the frame's +Y, wherever it starts.
        EXPECT_NEAR(-1.0f, p.m_Velocity.x, 1e-6f);
        EXPECT_NEAR(0.0f, p.m_Velocity.y, 1e-6f);
    }
}

TEST_F(SpawnTest, circle_points_fill_the_disc_uniformly)
{
    // Radius 3: the mean squared distance of a uniform disc is R^2 / 2.
    const uint32_t count = 20000;
    Spawner s = Make([](Fx* fx) {
        SetType(fx, EMITTER_TYPE_CIRCLE);
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SIZE_X, 6.0f);
    }, count);
    s.Spawn(count);
    // Doubles, so that adding up 20000 small floats does not lose precision against the 2 percent
    // tolerance.
    double sum = 0.0, outward = 0.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Particle& p = s.m_Emitter->m_Particles[i];
        qvVMath::Vector3 v(p.m_Position);
        sum += qvVMath::LengthSqr(v);
        EXPECT_EQ(0.0f, p.m_Position.z);
        EXPECT_LE(qvVMath::Length(v), 3.0f + 1e-5f);
        // Adds 1 for each particle whose velocity does not point back to the centre; the total has
        // to equal the count.
        outward += qvVMath::Dot(v, p.m_Velocity) >= 0.0f;
    }
    // 3 * 3 / 2 = 4.5. A radius drawn evenly from 0 to 3 would crowd the centre and give 3 * 3 / 3
    // = 3, far outside the tolerance.
    EXPECT_NEAR(4.5, sum / count, 4.5 * 0.02);
    EXPECT_EQ(count, outward);

    // Size 0: every particle at the centre, still moving outward in all directions.
    Spawner zero = Make([](Fx* fx) {
        // With all start points at the centre the direction cannot be derived from the position
        // and has to come from the drawn angle.
        SetType(fx, EMITTER_TYPE_CIRCLE);
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SIZE_X, 0.0f);
    });
    zero.Spawn(64);
    // Start values from the opposite ends, so that the first particle replaces both.
    float min_x = 1.0f, max_x = -1.0f;
    for (uint32_t i = 0; i < 64; ++i)
    {
        const Particle& p = zero.m_Emitter->m_Particles[i];
        EXPECT_EQ(0.0f, p.m_Position.x);
        EXPECT_NEAR(1.0f, qvVMath::Length(p.m_Velocity), 1e-5f);
        min_x = fminf(min_x, p.m_Velocity.x);
        max_x = fmaxf(max_x, p.m_Velocity.x);
    }
    EXPECT_LT(min_x, -0.9f);
    EXPECT_GT(max_x, 0.9f);
}

TEST_F(SpawnTest, initial_direction_turns_y_onto_the_direction_even_straight_down)
{
    // A 2D cone of no width and height -1 shoots straight down.
    Spawner down = Make([](Fx* fx) {
        SetType(fx, EMITTER_TYPE_2DCONE);
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_INITIAL_DIRECTION;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SIZE_X, 0.0f);
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SIZE_Y, -1.0f);
    });
    down.Spawn(1);
    const qvVMath::Quat& r = down.Last().m_Rotation;
    EXPECT_FLOAT_EQ(-1.0f, down.Last().m_Velocity.y);
    // Turning +Y onto -Y leaves the axis open; the expected answer is a half turn about Z, that is
    // z = 1 and w = 0.
    EXPECT_EQ(1.0f, r.z);
    EXPECT_NEAR(0.0f, r.w, 1e-15f);
    qvVMath::Vector3 y = qvVMath::Rotate(r, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(-1.0f, y.y, 1e-6f);

    // A cone's directions: +Y lands on each particle's direction.
    Spawner cone = Make([](Fx* fx) {
        SetType(fx, EMITTER_TYPE_CONE);
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_INITIAL_DIRECTION;
    });
    cone.Spawn(32);
    for (uint32_t i = 0; i < 32; ++i)
    {
        const Particle& p = cone.m_Emitter->m_Particles[i];
        qvVMath::Vector3 turned = qvVMath::Rotate(p.m_Rotation, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
        // Nothing is inherited here, so the normalised velocity is the spawn direction.
        qvVMath::Vector3 d = qvVMath::Normalize(p.m_Velocity);
        EXPECT_NEAR(1.0f, qvVMath::Dot(turned, d), 1e-4f);
    }
}

TEST_F(SpawnTest, movement_orientation_ignores_the_frame_rotation)
{
    Spawner s = Make([](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_ROTATION, 90.0f);
    });
    // A half turn about X, which would show in the source rotation if the frame were mixed in.
    s.m_Frame.m_Rotation = qvVMath::Quat(1.0f, 0.0f, 0.0f, 0.0f);
    s.Spawn(1);
    qvVMath::Quat expected = qvVMath::QuatFromAngle(2, 90.0f * 0.017453292f);
    // Compares bits, so the expected value has to come from the same function and the same
    // conversion to radians. Axis 2 is Z.
    EXPECT_EQ(0, memcmp(&expected, &s.Last().m_SourceRotation, sizeof(expected)));
}

TEST_F(ParticleTest, world_space_particles_inherit_the_emitter_velocity)
{
    struct Case
    {
        EmissionSpace m_Space;
        float m_Expected;
    };
    const Case cases[] = {{EMISSION_SPACE_WORLD, 3.0f}, {EMISSION_SPACE_EMITTER, 0.0f}};
    for (const Case& c : cases)
    {
        HInstance h = Start("one_emitter", [&](Fx* fx) {
            fx->m_Emitters.m_Data[0].m_Space = c.m_Space;
            // The whole emitter velocity is passed on. With a particle speed of 0 set below,
            // anything left in the velocity is inherited.
            fx->m_Emitters.m_Data[0].m_InheritVelocity = 1.0f;
            SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_SPAWN_RATE, 40.0f);
            SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_SPEED, 0.0f);
        });
        // 3 units a second along X, in steps of 0.25 s.
        for (int i = 0; i < 4; ++i)
        {
            // Moved before each step, since the velocity follows from the way covered during it:
            // 0.75 / 0.25 = 3. The first pass stays at the origin, so particles of that step have
            // nothing to inherit.
            SetPosition(m_Context, h, qvVMath::Point3(0.75f * i, 0.0f, 0.0f));
            Run(1, 0.25f);
        }
        // The youngest sorts first.
        const Particle& p = Em(h)->m_Particles.Front();
        EXPECT_EQ(c.m_Expected, p.m_Velocity.x) << "space " << c.m_Space;
        EXPECT_EQ(0.0f, p.m_Velocity.y);
    }
}

TEST_F(ParticleTest, the_same_seed_replays_bit_identical_particles)
{
    // A shape with random draws, spreads and accumulated rotation, so that a difference in seed or
    // order would show in the bytes.
    auto effect = [](Fx* fx) {
        SetType(fx, EMITTER_TYPE_SPHERE);
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_ANGULAR_VELOCITY;
        SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_SPEED, 2.0f, 1.0f);
        SetConstant(fx->m_Emitters.m_Data[0], qvParticleQDF::EMITTER_KEY_PARTICLE_ANGULAR_VELOCITY, 45.0f, 10.0f);
    };
    HInstance a = Start("one_emitter", effect);
    HInstance b = Start("one_emitter", effect);
    // Seeds two apart: give b the seed of a.
    Em(b)->m_Seed = Em(a)->m_Seed;
    // Both instances live in one context, so each step advances them by the same time.
    Run(30, 1.0f / 30.0f);
    // Equal sizes have to be certain before the byte comparison, which uses the size of the first
    // array for both; the next check rules out a match of almost nothing.
    ASSERT_EQ(Em(a)->m_Particles.Size(), Em(b)->m_Particles.Size());
    ASSERT_GT(Em(a)->m_Particles.Size(), 5u);
    EXPECT_EQ(0, memcmp(Em(a)->m_Particles.Begin(), Em(b)->m_Particles.Begin(),
                        sizeof(Particle) * Em(a)->m_Particles.Size()));
}
