// Spawning: each new particle draws its property values around the emitter curves of the moment,
// a start point and direction inside the emitter's shape, an orientation and its first velocity.
// Everything comes from the emitter's own random state in a fixed order (15 property draws, the
// spread factor, then 2 to 4 shape draws), so a replay from the same seed gives the same
// particles bit for bit: start offsets and reloads rely on that.

#include <math.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        const float TWO_PI = 6.2831855f;
        const float DEGREES_TO_RADIANS = 0.017453292f;

        // One draw: the state moves on and the new state is read.
        inline uint32_t Draw(uint32_t* seed)
        {
            *seed = RandomStep(*seed);
            return *seed;
        }

        // The generator k steps on is x * A[k] + B[k] (mod 2^32): the 15 property draws of a
        // particle need not wait for each other.
        struct Jump
        {
            uint32_t m_A[EMITTER_KEY_COUNT + 1];
            uint32_t m_B[EMITTER_KEY_COUNT + 1];
        };

        constexpr Jump MakeJump()
        {
            Jump j = {};
            j.m_A[0] = 1;
            j.m_B[0] = 0;
            for (uint32_t k = 1; k <= EMITTER_KEY_COUNT; ++k)
            {
                j.m_A[k] = j.m_A[k - 1] * 214013u;
                j.m_B[k] = j.m_B[k - 1] * 214013u + 2531011u;
            }
            return j;
        }

        constexpr Jump JUMP = MakeJump();
        static_assert(JUMP.m_A[1] == 214013u && JUMP.m_B[1] == 2531011u, "one step is the generator itself");

        // The direction of a point, or +Y for the origin itself.
        inline qvVMath::Vector3 DirectionOf(const qvVMath::Vector3& v)
        {
            if (qvVMath::LengthSqr(v) == 0.0f)
                return qvVMath::Vector3(0.0f, 1.0f, 0.0f);
            return qvVMath::Normalize(v);
        }
    }

    void Spawn(qvArray<Particle>& particles, uint32_t* seed, const EmitterMessage& message,
               const UniformTransform& frame, const qvVMath::Vector3& inherited_velocity,
               const float values[EMITTER_KEY_COUNT], float dt)
    {
        QV_PROFILE_SCOPE("Particle", "Spawn");
        using namespace qvParticleQDF;

        particles.SetSize(particles.Size() + 1);
        Particle* p = &particles.Back();
        memset((void*)p, 0, sizeof(*p));

        float life = values[EMITTER_KEY_PARTICLE_LIFE_TIME];
        p->m_MaxLifeTime = life;
        p->m_OneOverMaxLifeTime = 1.0f / life;
        // Born already aged by this update; the same update's simulation moves it a whole dt.
        p->m_TimeLeft = life - dt;
        p->m_SpreadFactor = RandomSigned(Draw(seed));
        p->m_SourceSize = values[EMITTER_KEY_PARTICLE_SIZE] * frame.m_Scale;
        p->m_SourceColor = qvVMath::Vector4(values[EMITTER_KEY_PARTICLE_RED], values[EMITTER_KEY_PARTICLE_GREEN],
                                            values[EMITTER_KEY_PARTICLE_BLUE], values[EMITTER_KEY_PARTICLE_ALPHA]);

        float size_x = values[EMITTER_KEY_SIZE_X];
        float size_y = values[EMITTER_KEY_SIZE_Y];
        float size_z = values[EMITTER_KEY_SIZE_Z];
        qvVMath::Vector3 local;
        qvVMath::Vector3 direction;
        switch (message.m_Type)
        {
        case EMITTER_TYPE_CIRCLE:
        {
            float a = Random01Open(Draw(seed));
            float b = Random01Open(Draw(seed));
            float angle = a * TWO_PI;
            float r = sqrtf(b) * size_x * 0.5f;
            float c = cosf(angle);
            float s = sinf(angle);
            local = qvVMath::Vector3(c * r, s * r, 0.0f);
            direction = qvVMath::Vector3(c, s, 0.0f);
            break;
        }
        case EMITTER_TYPE_2DCONE:
        {
            float a = Random01(Draw(seed));
            float b = Random01(Draw(seed));
            float x = (b - a) * size_x * 0.5f;
            float y = (a + b) * size_y;
            if (y > size_y)
                y = 2.0f * size_y - y;
            local = qvVMath::Vector3(x, y, 0.0f);
            direction = DirectionOf(local);
            break;
        }
        case EMITTER_TYPE_BOX:
        {
            // The exact centre is redrawn: a particle starting there would have no offset to
            // show the box by.
            float a, b, c;
            do
            {
                c = RandomSigned(Draw(seed));
                b = RandomSigned(Draw(seed));
                a = RandomSigned(Draw(seed));
            } while (a * a + b * b + c * c == 0.0f);
            local = qvVMath::Vector3(a * size_x * 0.5f, b * size_y * 0.5f, c * size_z * 0.5f);
            direction = qvVMath::Vector3(0.0f, 1.0f, 0.0f);
            break;
        }
        case EMITTER_TYPE_SPHERE:
        {
            float z = RandomSigned(Draw(seed));
            float a = Random01Open(Draw(seed));
            float b = Random01Open(Draw(seed));
            float angle = a * TWO_PI;
            float c = sqrtf(1.0f - z * z);
            direction = qvVMath::Vector3(cosf(angle) * c, sinf(angle) * c, z);
            local = direction * sqrtf(b) * size_x * 0.5f;
            break;
        }
        case EMITTER_TYPE_CONE:
        {
            float a = Random01Open(Draw(seed));
            float b = Random01(Draw(seed));
            float c = Random01(Draw(seed));
            float d = Random01(Draw(seed));
            float angle = a * TWO_PI;
            float s = b + c;
            if (s >= 1.0f)
                s = 2.0f - s;
            float h = sqrtf(d);
            float q = h * s * 0.5f * size_x;
            local = qvVMath::Vector3(cosf(angle) * q, h * size_y, sinf(angle) * q);
            direction = DirectionOf(local);
            break;
        }
        default:
            qvLogWarning("Unknown emitter type (%d), particle is spawned at emitter.", (int)message.m_Type);
            break;
        }

        qvVMath::Vector3 velocity = direction * values[EMITTER_KEY_PARTICLE_SPEED];

        // The shortest rotation taking +Y onto the direction. Straight down it has no unique axis
        // (and the formula divides by zero): half a turn about Z, as movement orientation does.
        qvVMath::Quat orientation(0.0f, 0.0f, 0.0f, 1.0f);
        if (message.m_ParticleOrientation == PARTICLE_ORIENTATION_INITIAL_DIRECTION)
        {
            float k1 = direction.y + 1.0f;
            if (fabsf(k1) > 0.0001f)
            {
                float k = sqrtf(2.0f * k1);
                orientation = qvVMath::Quat(direction.z / k, 0.0f, -direction.x / k, k / 2.0f);
            }
            else
            {
                orientation = qvVMath::Quat(0.0f, 0.0f, 1.0f, 0.0f);
            }
        }

        qvVMath::Quat rotation = frame.m_Rotation * orientation;
        p->m_Position = frame.m_Translation + qvVMath::Rotate(frame.m_Rotation, local * frame.m_Scale);

        qvVMath::Quat spin = qvVMath::QuatFromAngle(2, values[EMITTER_KEY_PARTICLE_ROTATION] * DEGREES_TO_RADIANS);
        if (message.m_ParticleOrientation == PARTICLE_ORIENTATION_MOVEMENT_DIRECTION)
            p->m_SourceRotation = spin;
        else
            p->m_SourceRotation = rotation * spin;
        p->m_Rotation = p->m_SourceRotation;

        // The orientation does not turn the velocity.
        p->m_Velocity = inherited_velocity + qvVMath::Rotate(frame.m_Rotation, velocity * frame.m_Scale);

        p->m_SourceStretchFactorX = values[EMITTER_KEY_PARTICLE_STRETCH_FACTOR_X];
        p->m_StretchFactorX = p->m_SourceStretchFactorX;
        p->m_SourceStretchFactorY = values[EMITTER_KEY_PARTICLE_STRETCH_FACTOR_Y];
        p->m_StretchFactorY = p->m_SourceStretchFactorY;
        p->m_SourceAngularVelocity = values[EMITTER_KEY_PARTICLE_ANGULAR_VELOCITY];
    }

    void SpawnParticles(Emitter* emitter, const EmitterPrototype& emitter_prototype, const EmitterMessage& message,
                        const float values[EMITTER_KEY_COUNT], const UniformTransform& frame,
                        const qvVMath::Vector3& inherited_velocity, float dt, uint32_t count)
    {
        QV_ASSERT(count <= emitter->m_Particles.Capacity() - emitter->m_Particles.Size());
        float drawn[EMITTER_KEY_COUNT];
        for (uint32_t n = 0; n < count; ++n)
        {
            // Every key draws, the spawn rate's included: 15 steps per particle.
            uint32_t seed = emitter->m_Seed;
            for (uint32_t k = 0; k < EMITTER_KEY_COUNT; ++k)
            {
                uint32_t state = seed * JUMP.m_A[k + 1] + JUMP.m_B[k + 1];
                drawn[k] = RandomSigned(state) * emitter_prototype.m_Properties[k].m_Spread + values[k];
            }
            emitter->m_Seed = seed * JUMP.m_A[EMITTER_KEY_COUNT] + JUMP.m_B[EMITTER_KEY_COUNT];
            Spawn(emitter->m_Particles, &emitter->m_Seed, message, frame, inherited_velocity, drawn, dt);
        }
    }
}
