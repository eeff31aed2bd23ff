// Ageing, sort keys, the particle curves, modifiers and integration.

#include <math.h>
#include <string.h>

#include "particle_test_util.h"

using namespace particle_test;
using namespace qvParticle;
using namespace qvParticleQDF;

namespace
{
    // An instance of the base effect (not started) whose particles the tests place by hand.
    class SimulateTest : public ParticleTest
    {
    protected:
        // Creates a fresh prototype and instance and points all four members at them. A test may
        // call it again; Add, Step and P then work on the new emitter, which starts without
        // particles.
        void Make(const Tweak& tweak = Tweak())
        {
            m_Prototype = Load("one_emitter", tweak);
            m_Handle = Create(m_Prototype);
            m_Emitter = Em(m_Handle);
            m_Message = &m_Prototype->m_Message->m_Emitters.m_Data[0];
        }

        // Appends a particle at full life with neutral rotation, colour and size. The reference
        // points into the emitter's array, so a test should use it at once: sorting or removing
        // particles can put another one in that place.
        Particle& Add(const qvVMath::Point3& position, const qvVMath::Vector3& velocity)
        {
            Particle p;
            // Zeroes the fields that are not set below, such as the source angular velocity. The
            // cast avoids compiler warnings about clearing a class type.
            memset((void*)&p, 0, sizeof(p));
            p.m_Position = position;
            p.m_Velocity = velocity;
            p.m_SourceRotation = qvVMath::Quat();
            p.m_Rotation = qvVMath::Quat();
            p.m_SourceColor = qvVMath::Vector4(1.0f);
            p.m_SourceSize = 1.0f;
            p.m_MaxLifeTime = 10.0f;
            // Must stay the reciprocal of the maximum life time (1 / 10), as the age on the curves
            // is derived from it.
            p.m_OneOverMaxLifeTime = 0.1f;
            p.m_TimeLeft = 10.0f;
            m_Emitter->m_Particles.Push(p);
            return m_Emitter->m_Particles.Back();
        }

        // Runs the simulation alone, without ageing or sorting, so the time left and the index of
        // a particle stay as the test set them however many steps follow.
        void Step(float dt)
        {
            Simulate(Inst(m_Handle), m_Emitter, m_Prototype->m_Emitters[0], *m_Message, dt);
        }

        // The index is the current place in the array; after a sort or a removal it may name
        // another particle.
        Particle& P(uint32_t i) { return m_Emitter->m_Particles[i]; }

        Prototype* m_Prototype = 0;
        HInstance m_Handle = 0;
        qvParticle::Emitter* m_Emitter = 0;
        // Points into the prototype's message and is good only as long as that message is.
        EmitterMsg* m_Message = 0;
    };

    // The first modifier of the base effect becomes this one, with a constant magnitude.
    Tweak WithModifier(ModifierType type, float magnitude, float max_distance = 0.0f, uint32_t use_direction = 0)
    {
        // Captures by value because the tweak runs after this function has returned and its
        // parameters are gone.
        return [=](Fx* fx) {
            ModifierMsg& m = fx->m_Emitters.m_Data[0].m_Modifiers.m_Data[0];
            m.m_Type = type;
            m.m_UseDirection = use_direction;
            // Property 0 holds the magnitude and property 1 the maximum distance; the first spline
            // point of each is overwritten, so the effect must supply both.
            m.m_Properties.m_Data[0].m_Points.m_Data[0].m_Y = magnitude;
            m.m_Properties.m_Data[1].m_Points.m_Data[0].m_Y = max_distance;
        };
    }

    // Compares each axis on its own, with the limit included. A NaN in either vector makes the
    // result false.
    bool Near(const qvVMath::Vector3& a, const qvVMath::Vector3& b, float eps = 1e-5f)
    {
        return fabsf(a.x - b.x) <= eps && fabsf(a.y - b.y) <= eps && fabsf(a.z - b.z) <= eps;
    }

    // Sine and cosine of 45 degrees, half of the 90 degree turn. It takes +X to +Y and +Y to -X.
    const qvVMath::Quat QUARTER_TURN_Z(0.0f, 0.0f, 0.70710677f, 0.70710677f);
}

// Removal needs a time left below 0: 0.125 - 0.25 is negative and goes, while 0.25 - 0.25 is 0 and
// stays until the next update. The times are powers of two, so the subtractions are exact and can
// be compared without tolerance.
TEST_F(SimulateTest, ageing_removes_the_dead_and_keeps_a_zero_time_left_one_update)
{
    Make();
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3()).m_TimeLeft = 0.5f;
    Add(qvVMath::Point3(1.0f), qvVMath::Vector3()).m_TimeLeft = 0.25f;
    Add(qvVMath::Point3(2.0f), qvVMath::Vector3()).m_TimeLeft = 0.125f;
    UpdateParticles(m_Emitter, 0.25f);
    // The first one left is 0.25, the second exactly 0 (lives on), the third went and the last
    // was aged once in its new place.
    ASSERT_EQ(2u, m_Emitter->m_Particles.Size());
    EXPECT_EQ(0.25f, P(0).m_TimeLeft);
    EXPECT_EQ(0.0f, P(1).m_TimeLeft);
    // The x position set at creation tells which particle survived in this slot.
    EXPECT_EQ(1.0f, P(1).m_Position.x);
    UpdateParticles(m_Emitter, 0.25f);
    ASSERT_EQ(1u, m_Emitter->m_Particles.Size());
    EXPECT_EQ(0.0f, P(0).m_TimeLeft);
}

// The upper 16 bits of the key hold the used share of the life bound, the lower 16 the index
// before the sort. With the bound of 1.5 s, 1.5 left gives 0, 0.9 left gives 0.4 of 65535, about
// 26214, and 0 left gives 65535. Ascending keys therefore put the youngest first.
TEST_F(SimulateTest, sort_puts_older_shares_of_the_life_bound_last)
{
    Make();
    const float time_left[] = {1.5f, 0.2f, 0.9f, 0.2f, 0.0f};
    for (float t : time_left)
        Add(qvVMath::Point3(t), qvVMath::Vector3()).m_TimeLeft = t;
    SortParticles(m_Emitter, m_Prototype->m_Emitters[0]);
    const float order[] = {1.5f, 0.9f, 0.2f, 0.2f, 0.0f};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(order[i], P(i).m_TimeLeft) << i;
    // Equal shares keep their order through the index bits.
    EXPECT_EQ(1u, P(2).m_SortKey & 0xffff);
    // The two particles with 0.2 left were added at index 1 and 3, and they come out in that
    // order.
    EXPECT_EQ(3u, P(3).m_SortKey & 0xffff);
    EXPECT_EQ(0u, P(0).m_SortKey >> 16);
    EXPECT_EQ(65535u, P(4).m_SortKey >> 16);
}

TEST_F(SimulateTest, a_zero_life_bound_gives_index_only_keys)
{
    // A share of a zero bound cannot be computed, so the keys fall back to the index and the sort
    // leaves the order alone.
    Make([](Fx* fx) { SetConstant(fx->m_Emitters.m_Data[0], EMITTER_KEY_PARTICLE_LIFE_TIME, 0.0f); });
    ASSERT_EQ(0.0f, m_Prototype->m_Emitters[0].m_MaxParticleLifeTime);
    // Deliberately unordered times: any use of them in the keys would move a particle.
    const float time_left[] = {0.0f, 3.0f, 1.0f};
    for (float t : time_left)
        Add(qvVMath::Point3(t), qvVMath::Vector3()).m_TimeLeft = t;
    SortParticles(m_Emitter, m_Prototype->m_Emitters[0]);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i, P(i).m_SortKey);
        EXPECT_EQ(time_left[i], P(i).m_TimeLeft);
    }
}

TEST_F(SimulateTest, particle_curves_follow_the_age)
{
    Make([](Fx* fx) {
        ParticleProperty& scale = fx->m_Emitters.m_Data[0].m_ParticleProperties.m_Data[PARTICLE_KEY_SCALE];
        // The point starts at 0 with value 1 and tangent (1, 1), so the curve rises by 1 over the
        // life: at age 0.75 it reads 1.75.
        scale.m_Points.m_Data[0] = SplinePoint{0.0f, 1.0f, 1.0f, 1.0f};
        SetParticleConstant(fx->m_Emitters.m_Data[0], PARTICLE_KEY_RED, 3.0f);
        SetParticleConstant(fx->m_Emitters.m_Data[0], PARTICLE_KEY_STRETCH_FACTOR_X, 0.5f);
    });
    Particle& p = Add(qvVMath::Point3(0.0f), qvVMath::Vector3());
    // 2.5 of 10 s left means an age of 1 - 2.5 * 0.1 = 0.75.
    p.m_TimeLeft = 2.5f;
    p.m_SourceColor = qvVMath::Vector4(0.5f, 0.5f, 0.5f, 0.5f);
    Step(0.1f);
    // Age 0.75: scale 1.75 on every axis, X stretched by 1.5; red clamped to 1.
    EXPECT_FLOAT_EQ(1.75f * 1.5f, P(0).m_Scale.x);
    EXPECT_FLOAT_EQ(1.75f, P(0).m_Scale.y);
    EXPECT_FLOAT_EQ(1.75f, P(0).m_Scale.z);
    // 0.5 * 3 = 1.5 is cut to 1. Green has the neutral curve and keeps its source value of 0.5.
    EXPECT_EQ(1.0f, P(0).m_Color.x);
    EXPECT_EQ(0.5f, P(0).m_Color.y);
}

TEST_F(SimulateTest, movement_direction_turns_the_particle_along_its_velocity)
{
    Make([](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
    });
    // Exactly opposite to +Y there is no unique turning axis, so this direction needs its own
    // case; the next particle is too slow to have a usable direction.
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(0.0f, -5.0f, 0.0f));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(0.005f, 0.0f, 0.0f));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(3.0f, 0.0f, 0.0f));
    Step(0.1f);
    // Straight down: half a turn about Z. Below 0.01 units a second: nothing added.
    const qvVMath::Quat& down = P(0).m_Rotation;
    // The sign is ignored because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(1.0f, fabsf(down.z), 1e-6f);
    EXPECT_NEAR(0.0f, down.w, 1e-6f);
    EXPECT_NEAR(1.0f, P(1).m_Rotation.w, 1e-6f);
    EXPECT_NEAR(0.0f, P(1).m_Rotation.z, 1e-6f);
    qvVMath::Vector3 y = qvVMath::Rotate(P(2).m_Rotation, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(Near(qvVMath::Vector3(1.0f, 0.0f, 0.0f), y, 1e-4f));
}

// Ten steps of 0.1 s at 90 degrees a second add up to 90 degrees. The rotation curve of 45 must
// not contribute in this orientation mode, or the end angle would differ.
TEST_F(SimulateTest, angular_velocity_accumulates_a_quarter_turn_per_second)
{
    Make([](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_ParticleOrientation = PARTICLE_ORIENTATION_ANGULAR_VELOCITY;
        SetParticleConstant(fx->m_Emitters.m_Data[0], PARTICLE_KEY_ROTATION, 45.0f);
    });
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3()).m_SourceAngularVelocity = 90.0f;
    for (int i = 0; i < 10; ++i)
        Step(0.1f);
    const qvVMath::Quat& r = P(0).m_Rotation;
    EXPECT_NEAR(QUARTER_TURN_Z.z, r.z, 1e-5f);
    EXPECT_NEAR(QUARTER_TURN_Z.w, r.w, 1e-5f);
}

// The share taken away is magnitude * dt, limited to 1. Here 10 * 0.2 = 2 becomes 1, so the
// particle stops instead of flying backwards.
TEST_F(SimulateTest, drag_stops_at_most_the_whole_velocity_or_its_component)
{
    Make(WithModifier(MODIFIER_TYPE_DRAG, 10.0f));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(3.0f, 4.0f, 0.0f));
    Step(0.2f);
    EXPECT_TRUE(Near(qvVMath::Vector3(0.0f, 0.0f, 0.0f), P(0).m_Velocity));
    // Still at the start: the position is advanced with the velocity left after the modifiers.
    EXPECT_EQ(0.0f, P(0).m_Position.x);

    // With a direction in use only the component along the modifier's axis, X here, is braked. Y
    // keeps its 4 and moves 4 * 0.2 = 0.8.
    Make(WithModifier(MODIFIER_TYPE_DRAG, 10.0f, 0.0f, 1));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(3.0f, 4.0f, 0.0f));
    Step(0.2f);
    EXPECT_TRUE(Near(qvVMath::Vector3(0.0f, 4.0f, 0.0f), P(0).m_Velocity));
    EXPECT_FLOAT_EQ(0.8f, P(0).m_Position.y);

    // Below the limit: 1 * 0.25 takes a quarter of the velocity, 2 becomes 1.5.
    Make(WithModifier(MODIFIER_TYPE_DRAG, 1.0f));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(2.0f, 0.0f, 0.0f));
    Step(0.25f);
    EXPECT_FLOAT_EQ(1.5f, P(0).m_Velocity.x);
}

TEST_F(SimulateTest, world_space_modifier_directions_ignore_the_instance_rotation)
{
    // Acceleration 4 along the modifier's +Y; a vortex about its Z. Turning the instance changes
    // neither direction; the instance scale scales both.
    Make(WithModifier(MODIFIER_TYPE_ACCELERATION, 4.0f));
    // If the instance's turn were applied, the push would point to -X. The scale of 2 does count:
    // 4 * 0.5 * 2 = 4.
    SetRotation(m_Context, m_Handle, QUARTER_TURN_Z);
    SetScale(m_Context, m_Handle, 2.0f);
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3());
    Step(0.5f);
    EXPECT_TRUE(Near(qvVMath::Vector3(0.0f, 4.0f, 0.0f), P(0).m_Velocity));
    // The emitter's own rotation does turn it.
    Make([](Fx* fx) {
        WithModifier(MODIFIER_TYPE_ACCELERATION, 4.0f)(fx);
        fx->m_Emitters.m_Data[0].m_Rotation = qvVmathQDF::Quat{0.0f, 0.0f, 0.70710677f, 0.70710677f};
    });
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3());
    Step(0.5f);
    // The new instance has no scale, so the speed is 4 * 0.5 = 2, and the emitter's quarter turn
    // takes +Y to -X.
    EXPECT_TRUE(Near(qvVMath::Vector3(-2.0f, 0.0f, 0.0f), P(0).m_Velocity));
}

TEST_F(SimulateTest, radial_and_vortex_centres_follow_the_instance)
{
    // The instance sits at (10, 0, 0): a particle at (11, 0, 0) is pushed outward along +X and
    // turned counter-clockwise (+Y) by a vortex about Z.
    struct Case
    {
        ModifierType m_Type;
        qvVMath::Vector3 m_Push;
    };
    const Case cases[] = {
        {MODIFIER_TYPE_RADIAL, qvVMath::Vector3(1.0f, 0.0f, 0.0f)},
        {MODIFIER_TYPE_VORTEX, qvVMath::Vector3(0.0f, 1.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        // A push of 2 over 0.5 s gives a speed of 1. With a range of 5 the particle 1 unit from
        // the centre is reached and the one 10 units away is not.
        Make(WithModifier(c.m_Type, 2.0f, 5.0f));
        SetPosition(m_Context, m_Handle, qvVMath::Point3(10.0f, 0.0f, 0.0f));
        SetRotation(m_Context, m_Handle, QUARTER_TURN_Z);
        Add(qvVMath::Point3(11.0f, 0.0f, 0.0f), qvVMath::Vector3());
        // Out of range: untouched.
        Add(qvVMath::Point3(20.0f, 0.0f, 0.0f), qvVMath::Vector3());
        Step(0.5f);
        EXPECT_TRUE(Near(c.m_Push, P(0).m_Velocity)) << c.m_Type;
        EXPECT_TRUE(Near(qvVMath::Vector3(), P(1).m_Velocity)) << c.m_Type;
    }

    // Maximum distance 0: only a particle exactly at the centre is pushed, along its own +Y
    // (turned to -X here).
    Make(WithModifier(MODIFIER_TYPE_RADIAL, 2.0f, 0.0f));
    // At the centre there is no outward direction to normalise, so the particle's own +Y stands in
    // for it.
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3()).m_SourceRotation = QUARTER_TURN_Z;
    Add(qvVMath::Point3(0.5f, 0.0f, 0.0f), qvVMath::Vector3());
    Step(0.5f);
    EXPECT_TRUE(Near(qvVMath::Vector3(-1.0f, 0.0f, 0.0f), P(0).m_Velocity));
    EXPECT_TRUE(Near(qvVMath::Vector3(), P(1).m_Velocity));
}

// At 120 units a second a stretch factor of 1 adds one whole length, 1 + 1 = 2; at rest the same
// factor adds nothing.
TEST_F(SimulateTest, stretch_with_velocity_scales_y_by_the_speed)
{
    Make([](Fx* fx) {
        fx->m_Emitters.m_Data[0].m_StretchWithVelocity = true;
        SetParticleConstant(fx->m_Emitters.m_Data[0], PARTICLE_KEY_STRETCH_FACTOR_Y, 1.0f);
    });
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3(0.0f, 120.0f, 0.0f));
    Add(qvVMath::Point3(0.0f), qvVMath::Vector3());
    Step(0.01f);
    EXPECT_FLOAT_EQ(2.0f, P(0).m_Scale.y);
    EXPECT_EQ(1.0f, P(0).m_Scale.x);
    EXPECT_EQ(1.0f, P(1).m_Scale.y);
    // The stretch affects only the scale; the particle still moves 120 * 0.01 = 1.2.
    EXPECT_FLOAT_EQ(1.2f, P(0).m_Position.y);
}
