// Once per update of an awake emitter: ageing (before spawning), draw-order keys and the sort,
// then simulation (the particle curves over age, the modifiers, integration). Each step is one
// flat pass over the emitter's particle array; the dead are removed by moving the last particle
// into their place, so nothing is shifted and nothing is allocated.

#include <math.h>

#include <algorithm>

#include <qvlib/profile.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        const float DEGREES_TO_RADIANS = 0.017453292f;

        // Compares the packed key alone. SortParticles puts the array index in the low bits, so
        // for up to 65536 particles no two keys are equal and the order is fully determined.
        struct SortKeyLess
        {
            bool operator()(const Particle& a, const Particle& b) const { return a.m_SortKey < b.m_SortKey; }
        };

        // Written so that NaN gives 0, as clamping a colour should.
        inline float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

        // Half a turn about Z: the rotation of +Y onto -Y, which has no unique axis.
        const qvVMath::Quat HALF_TURN_Z(0.0f, 0.0f, 1.0f, 0.0f);
    }

    // Ages each particle once and drops those whose time has run out. After an erase the index
    // stays put, because the particle moved into the slot came from the end and has not been aged
    // yet; stepping on would let it skip this update. Removal therefore disturbs the array order.
    void UpdateParticles(Emitter* emitter, float dt)
    {
        QV_PROFILE_SCOPE("Particle", "UpdateParticles");
        qvArray<Particle>& particles = emitter->m_Particles;
        uint32_t j = 0;
        while (j < particles.Size())
        {
            Particle& p = particles[j];
            p.m_TimeLeft -= dt;
            // A time left of exactly 0 lives one more update.
            if (p.m_TimeLeft < 0.0f)
                particles.EraseSwap(j);
            else
                ++j;
        }
    }

    // Orders the array by time left, longest first, so the particles nearest their end come last.
    // The key holds a 16-bit share of the elapsed life bound above a 16-bit array index.
    void SortParticles(Emitter* emitter, const EmitterPrototype& emitter_prototype)
    {
        QV_PROFILE_SCOPE("Particle", "Sort");
        qvArray<Particle>& particles = emitter->m_Particles;
        uint32_t count = particles.Size();
        if (count == 0)
            return;
        // Without a life bound every key is its index alone, which keeps the order (and avoids
        // the 0 * infinity of the scale).
        float bound = emitter_prototype.m_MaxParticleLifeTime;
        float c = bound > 0.0f ? 1.0f / bound : 0.0f;
        Particle* p = particles.Begin();
        for (uint32_t j = 0; j < count; ++j)
        {
            // Measured against the emitter's life bound, not the particle's own life, so a
            // short-lived particle starts with a high share. With a bound of 4 and 3 left, the
            // share is 0.25 * 65535, cut to 16383. More time left than the bound gives a negative
            // share, which ends as 0.
            float share = (1.0f - c * p[j].m_TimeLeft) * 65535.0f;
            // Clamped before the conversion; NaN counts as 0.
            uint32_t k = 0;
            // A time left of exactly 0 reaches this limit. A larger value would not fit the 16
            // bits it is shifted into below.
            if (share >= 65535.0f)
                k = 65535;
            else if (share > 0.0f)
                k = (uint32_t)share;
            // Share 16383 at index 5 gives 16383 * 65536 + 5 = 1073676293. Equal shares fall back
            // to the index and so keep their present order.
            p[j].m_SortKey = (c > 0.0f ? k << 16 : 0) | (j & 0xffff);
        }
        // std::sort is not stable by itself; the index bits in the key are what stop particles of
        // equal share from swapping places between updates.
        std::sort(p, p + count, SortKeyLess());
    }

    namespace
    {
        // Rebuilds scale, colour and stretch from the curves and the values drawn at spawn, so
        // they do not drift with the update rate. Only the angular velocity rotation builds on its
        // previous value. The velocity read for movement direction is the one left by the last
        // update or the spawn, since modifiers run later.
        void ApplyCurves(Particle* particles, uint32_t count, const EmitterPrototype& ep,
                         qvParticleQDF::ParticleOrientation orientation, float dt)
        {
            using namespace qvParticleQDF;
            const SampledProperty* curves = ep.m_ParticleProperties;
            for (uint32_t j = 0; j < count; ++j)
            {
                Particle& p = particles[j];
                // Runs from 0 at birth to 1 at the end: a life of 2 with 0.5 left gives 1 - 0.5 *
                // 0.5 = 0.75. A zero life has an infinite reciprocal from Spawn, so it is held at
                // age 0.
                float age = p.m_MaxLifeTime > 0.0f ? 1.0f - p.m_TimeLeft * p.m_OneOverMaxLifeTime : 0.0f;

                float s = SampleProperty(curves[PARTICLE_KEY_SCALE], age);
                p.m_Scale = qvVMath::Vector3(s, s, s);

                float r = p.m_SourceColor.x * SampleProperty(curves[PARTICLE_KEY_RED], age);
                float g = p.m_SourceColor.y * SampleProperty(curves[PARTICLE_KEY_GREEN], age);
                float b = p.m_SourceColor.z * SampleProperty(curves[PARTICLE_KEY_BLUE], age);
                float a = p.m_SourceColor.w * SampleProperty(curves[PARTICLE_KEY_ALPHA], age);
                // Clamped after the product, so a source above 1 still counts: 1.5 with a curve
                // value of 0.5 gives 0.75.
                p.m_Color = qvVMath::Vector4(Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(a));

                // Curve and source add up here, unlike the colours. A sum of 0 means no stretch,
                // because Integrate multiplies by 1 plus the factor.
                p.m_StretchFactorX = SampleProperty(curves[PARTICLE_KEY_STRETCH_FACTOR_X], age) + p.m_SourceStretchFactorX;
                p.m_StretchFactorY = SampleProperty(curves[PARTICLE_KEY_STRETCH_FACTOR_Y], age) + p.m_SourceStretchFactorY;

                if (orientation == PARTICLE_ORIENTATION_ANGULAR_VELOCITY)
                {
                    // Accumulates from update to update; the rotation curve does not take part.
                    float turn = SampleProperty(curves[PARTICLE_KEY_ANGULAR_VELOCITY], age) * p.m_SourceAngularVelocity *
                                 DEGREES_TO_RADIANS * dt;
                    // A quaternion takes half the angle: a turn of 90 degrees needs the sine and
                    // cosine of 45. Multiplying on the right turns the particle about its own Z
                    // axis.
                    p.m_Rotation = p.m_Rotation * qvVMath::Quat(0.0f, 0.0f, sinf(turn / 2.0f), cosf(turn / 2.0f));
                    continue;
                }

                float angle = SampleProperty(curves[PARTICLE_KEY_ROTATION], age) * DEGREES_TO_RADIANS;
                // Starts from the spawn rotation each time, so the curve gives an absolute angle
                // and dt plays no part.
                p.m_Rotation = p.m_SourceRotation * qvVMath::QuatFromAngle(2, angle);
                if (orientation == PARTICLE_ORIENTATION_MOVEMENT_DIRECTION)
                {
                    float speed_sqr = qvVMath::LengthSqr(p.m_Velocity);
                    // At a speed of 0.01 or less the direction is too uncertain to divide out, and
                    // the particle keeps the rotation set above.
                    if (speed_sqr > 0.0001f)
                    {
                        qvVMath::Vector3 n = p.m_Velocity / qvVMath::Length(p.m_Velocity);
                        float k = n.y + 1.0f;
                        qvVMath::Quat q = HALF_TURN_Z;
                        if (fabsf(k) > 0.0001f)
                        {
                            // Shortest rotation from +Y onto n. For n = +X, k is 1 and root 1.414,
                            // giving (0, 0, -0.707, 0.707), a quarter turn about Z. Near straight
                            // down k approaches 0 and this division would blow up, hence the fixed
                            // half turn.
                            float root = sqrtf(2.0f * k);
                            q = qvVMath::Quat(n.z / root, 0.0f, -n.x / root, root / 2.0f);
                        }
                        p.m_Rotation = p.m_Rotation * q;
                    }
                }
            }
        }

        // Changes velocities only. Modifiers apply in message order and each sees what the
        // previous one left, so a drag listed after an acceleration also damps that acceleration.
        void ApplyModifiers(Instance* instance, Particle* particles, uint32_t count, const EmitterPrototype& ep,
                            const EmitterMessage& message, float emitter_time, float dt)
        {
            using namespace qvParticleQDF;
            bool world = message.m_Space == EMISSION_SPACE_WORLD;
            // World-space particles carry the instance scale in their positions and velocities, so
            // accelerations and ranges must grow with it. Drag needs no such factor, being
            // proportional to the velocity itself.
            float h = world ? instance->m_Transform.m_Scale : 1.0f;
            qvVMath::Quat emitter_rotation = ToQuat(message.m_Rotation);
            qvVMath::Point3 emitter_position = ToPoint3(message.m_Position);

            for (uint32_t m = 0; m < message.m_Modifiers.m_Count; ++m)
            {
                const ModifierMessage& mm = message.m_Modifiers.m_Data[m];
                // Prototype and message modifiers are paired by index, so both lists must have the
                // same order.
                const SampledProperty& magnitude = ep.m_Modifiers[m].m_Properties[MODIFIER_KEY_MAGNITUDE];
                const SampledProperty& max_distance = ep.m_Modifiers[m].m_Properties[MODIFIER_KEY_MAX_DISTANCE];
                // Sampled once for all particles. Each then deviates by its own fixed spread
                // factor: base 10, spread 2 and factor -0.5 give 9.
                float base = SampleProperty(magnitude, emitter_time);
                float spread = magnitude.m_Spread;
                // The instance rotation is not part of a modifier's frame, in either space.
                qvVMath::Quat frame_rotation = emitter_rotation * ToQuat(mm.m_Rotation);

                // Centre of radial and vortex modifiers, placed by the instance in world space.
                qvVMath::Point3 centre =
                    emitter_position + qvVMath::Rotate(emitter_rotation, qvVMath::Vector3(ToPoint3(mm.m_Position)));
                if (world)
                {
                    const UniformTransform& t = instance->m_Transform;
                    qvVMath::Vector3 c(centre.x * t.m_Scale, centre.y * t.m_Scale,
                                       instance->m_ScaleAlongZ ? centre.z * t.m_Scale : centre.z);
                    centre = t.m_Translation + qvVMath::Rotate(t.m_Rotation, c);
                }

                switch (mm.m_Type)
                {
                case MODIFIER_TYPE_ACCELERATION:
                {
                    qvVMath::Vector3 d = qvVMath::Rotate(frame_rotation, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
                    for (uint32_t j = 0; j < count; ++j)
                    {
                        float mag = base + spread * particles[j].m_SpreadFactor;
                        particles[j].m_Velocity += d * mag * dt * h;
                    }
                    break;
                }
                case MODIFIER_TYPE_DRAG:
                {
                    qvVMath::Vector3 d = qvVMath::Rotate(frame_rotation, qvVMath::Vector3(1.0f, 0.0f, 0.0f));
                    bool along = mm.m_UseDirection != 0;
                    for (uint32_t j = 0; j < count; ++j)
                    {
                        float mag = base + spread * particles[j].m_SpreadFactor;
                        // Capped: a drag can stop a velocity in one step, never turn it round.
                        float f = mag * dt;
                        // The negated test also catches NaN, which becomes a full stop.
                        if (!(f < 1.0f))
                            f = 1.0f;
                        qvVMath::Vector3& v = particles[j].m_Velocity;
                        // With v = (3, 4, 0), d = +X and f = 0.5, the directed form gives (1.5, 4,
                        // 0) and the other (1.5, 2, 0).
                        if (along)
                            v -= d * qvVMath::Dot(v, d) * f;
                        else
                            v -= v * f;
                    }
                    break;
                }
                case MODIFIER_TYPE_RADIAL:
                {
                    float range = max_distance.m_Segments[0][1] * h;
                    for (uint32_t j = 0; j < count; ++j)
                    {
                        Particle& p = particles[j];
                        float mag = base + spread * p.m_SpreadFactor;
                        qvVMath::Vector3 e = p.m_Position - centre;
                        float e2 = qvVMath::Dot(e, e);
                        // Full strength up to and including the range, nothing beyond, with no
                        // falloff between. Comparing squares avoids a root.
                        float strength = range * range - e2 >= 0.0f ? mag : 0.0f;
                        // A particle at the centre itself is pushed along its own +Y.
                        if (e2 == 0.0f)
                            e = qvVMath::Rotate(p.m_Rotation, qvVMath::Vector3(0.0f, 1.0f, 0.0f));
                        p.m_Velocity += e / qvVMath::Length(e) * strength * h * dt;
                    }
                    break;
                }
                case MODIFIER_TYPE_VORTEX:
                {
                    qvVMath::Vector3 axis = qvVMath::Rotate(frame_rotation, qvVMath::Vector3(0.0f, 0.0f, 1.0f));
                    qvVMath::Vector3 fallback = qvVMath::Rotate(frame_rotation, qvVMath::Vector3(-1.0f, 0.0f, 0.0f));
                    float range = max_distance.m_Segments[0][1] * h;
                    for (uint32_t j = 0; j < count; ++j)
                    {
                        Particle& p = particles[j];
                        float mag = base + spread * p.m_SpreadFactor;
                        qvVMath::Vector3 e = p.m_Position - centre;
                        // Dropping the part along the axis makes the reach a cylinder of unlimited
                        // length, where the radial modifier has a sphere.
                        qvVMath::Vector3 off_axis = e - axis * qvVMath::Dot(axis, e);
                        qvVMath::Vector3 t = qvVMath::Cross(axis, off_axis);
                        // On the axis there is no tangent to normalise. The fallback is the
                        // tangent a particle offset along the frame's +Y would get.
                        if (qvVMath::Dot(t, t) == 0.0f)
                            t = fallback;
                        float strength = range * range - qvVMath::Dot(off_axis, off_axis) >= 0.0f ? mag : 0.0f;
                        p.m_Velocity += t / qvVMath::Length(t) * strength * h * dt;
                    }
                    break;
                }
                default:
                    break;
                }
            }
        }

        // Moves particles with the velocity the modifiers have just produced. The scale is
        // multiplied in place, so ApplyCurves must have rewritten it in the same update or the
        // stretch would compound.
        void Integrate(Particle* particles, uint32_t count, bool stretch_with_velocity, float dt)
        {
            for (uint32_t j = 0; j < count; ++j)
            {
                Particle& p = particles[j];
                p.m_Position += p.m_Velocity * dt;
                p.m_Scale.x *= 1.0f + p.m_StretchFactorX;
                // With a factor of 2 and a speed of 60 the product is about 1, which doubles the Y
                // scale.
                if (stretch_with_velocity)
                    p.m_Scale.y *= 1.0f + p.m_StretchFactorY * qvVMath::Length(p.m_Velocity) * 0.008333334f;
                else
                    p.m_Scale.y *= 1.0f + p.m_StretchFactorY;
            }
        }
    }

    void Simulate(Instance* instance, Emitter* emitter, const EmitterPrototype& emitter_prototype,
                  const EmitterMessage& message, float dt)
    {
        QV_PROFILE_SCOPE("Particle", "Simulate");
        uint32_t count = emitter->m_Particles.Size();
        if (count == 0)
            return;
        Particle* particles = emitter->m_Particles.Begin();
        // Has to come first: a radial modifier reads the rotation set here for particles at its
        // centre, and Integrate multiplies the scale set here.
        ApplyCurves(particles, count, emitter_prototype, message.m_ParticleOrientation, dt);
        // The duration without spread, as the editor shows the cycle.
        float emitter_time = message.m_Duration > 0.0f ? emitter->m_Timer / message.m_Duration : 0.0f;
        ApplyModifiers(instance, particles, count, emitter_prototype, message, emitter_time, dt);
        Integrate(particles, count, message.m_StretchWithVelocity, dt);
    }
}
