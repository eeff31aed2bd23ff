#ifndef PARTICLE_PRIVATE_H
#define PARTICLE_PRIVATE_H

#include <stdint.h>

#include <particle/particle.h>
#include <qvlib/index_pool.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>

#include "particle/proto/particle_qdf.h"

// The module's records. Fields are grouped by who touches them; everything per particle is plain
// data so that ageing, sorting and simulation are flat loops over one array.

namespace qvParticle
{
    typedef qvParticleQDF::ParticleFx ParticleFxMessage;
    typedef qvParticleQDF::Emitter EmitterMessage;
    typedef qvParticleQDF::Modifier ModifierMessage;

    static const uint32_t EMITTER_KEY_COUNT = qvParticleQDF::EMITTER_KEY_COUNT;
    static const uint32_t PARTICLE_KEY_COUNT = qvParticleQDF::PARTICLE_KEY_COUNT;
    static const uint32_t MODIFIER_KEY_COUNT = qvParticleQDF::MODIFIER_KEY_COUNT;
    static const uint32_t SEGMENT_COUNT = 64;

    // One update of a start offset or replay: 1/60 s.
    static const float PRESIMULATION_STEP = 1.0f / 60.0f;

    // Curves -------------------------------------------------------------------------------------

    // A curve over normalised time [0, 1] pre-sampled into 64 straight segments, so that reading
    // it costs one lookup and one multiply-add whatever the number of spline points.
    struct SampledProperty
    {
        // Segment k covers [k/64, (k+1)/64): start time, value there, slope per unit of time.
        float m_Segments[SEGMENT_COUNT][3];
        // Drawn per particle around the curve value (emitter and modifier curves only).
        float m_Spread;
    };

    // The segment is t * 64 truncated; read as unsigned, anything not below 63 (t = 1, and any
    // t of -1/64 or less) takes the last segment. Times far outside (and NaN) are tested before
    // the conversion, which would be undefined for them.
    inline float SampleProperty(const SampledProperty& property, float t)
    {
        float units = t * (float)SEGMENT_COUNT;
        uint32_t k = SEGMENT_COUNT - 1;
        if (units > -1.0f && units < (float)(SEGMENT_COUNT - 1))
            k = (uint32_t)(int32_t)units;
        const float* s = property.m_Segments[k];
        return (t - s[0]) * s[2] + s[1];
    }

    // Fills the table from a spline: one point is the line through it with its tangent; more are
    // cubic Hermite segments. No points give the zero curve. Spread is left alone.
    void SampleCurve(const qvParticleQDF::SplinePoint* points, uint32_t count, SampledProperty* out);

    // Prototypes ---------------------------------------------------------------------------------

    struct ModifierPrototype
    {
        // Indexed by modifier_key: magnitude, maximum distance.
        SampledProperty m_Properties[MODIFIER_KEY_COUNT];
    };

    struct EmitterPrototype
    {
        // Indexed by emitter_key; a key no entry sets is all zero.
        SampledProperty m_Properties[EMITTER_KEY_COUNT];
        // Indexed by particle_key; spread always 0. A key no entry sets leaves the particle as
        // spawned: 1 for the factors, 0 for rotation and the stretches.
        SampledProperty m_ParticleProperties[PARTICLE_KEY_COUNT];
        // One per modifier of the emitter message, same order.
        qvArray<ModifierPrototype> m_Modifiers;
        qvHashId m_Animation;
        // Handles set by the caller (null until set, and again after a rebuild); not owned.
        void* m_TileSource;
        void* m_Material;
        // After ADD_ALPHA is read as ADD.
        uint32_t m_BlendMode;
        // Upper bound of the life-time curve, which the sort keys and start offsets are scaled by.
        float m_MaxParticleLifeTime;
    };

    struct Prototype
    {
        // One per emitter of m_Message, same order. Elements are raw storage: their modifier
        // arrays are released by hand before the array shrinks or goes.
        qvArray<EmitterPrototype> m_Emitters;
        // Owned; instances read emitter and modifier fields from it for the prototype's life.
        ParticleFxMessage* m_Message;
    };

    // Particles and emitters ---------------------------------------------------------------------

    struct Particle
    {
        // In the emitter's particle space: the world, or the instance's local space for
        // EMISSION_SPACE_EMITTER.
        qvVMath::Point3  m_Position;
        qvVMath::Quat    m_SourceRotation;
        qvVMath::Quat    m_Rotation;
        qvVMath::Vector3 m_Velocity;
        qvVMath::Vector4 m_SourceColor;
        qvVMath::Vector4 m_Color;
        qvVMath::Vector3 m_Scale;
        float    m_TimeLeft;
        float    m_MaxLifeTime;
        // Infinite for a life of 0; such a particle dies in the next ageing step.
        float    m_OneOverMaxLifeTime;
        // In [-1, 1]: scales the spread of modifier magnitudes.
        float    m_SpreadFactor;
        float    m_SourceSize;
        float    m_SourceStretchFactorX;
        float    m_SourceStretchFactorY;
        float    m_StretchFactorX;
        float    m_StretchFactorY;
        float    m_SourceAngularVelocity;
        // Share of the life bound lived << 16 | array index; the draw order.
        uint32_t m_SortKey;
    };

    // The instance's place in the world (or an emitter's frame): position, uniform scale,
    // rotation.
    struct UniformTransform
    {
        qvVMath::Point3 m_Translation;
        qvVMath::Quat   m_Rotation;
        float           m_Scale;
    };

    struct Emitter
    {
        AnimationData m_AnimationData;
        // Capacity = the message's max_particle_count, set at initialisation.
        qvArray<Particle> m_Particles;
        qvArray<RenderConstant> m_RenderConstants;
        // World velocity from position differences between updates.
        qvVMath::Vector3 m_Velocity;
        qvVMath::Point3  m_LastPosition;
        qvHashId         m_Id;
        EmitterRenderData m_RenderData;
        // Seconds spent in the current delay or cycle.
        float    m_Timer;
        // Fraction of a particle carried to the next update, in [0, 1).
        float    m_SpawnAccumulator;
        uint32_t m_InitialSeed;
        // The random state; advanced by every particle spawned.
        uint32_t m_Seed;
        EmitterState m_State;
        // With their spreads drawn at initialisation.
        float    m_Duration;
        float    m_StartDelay;
        float    m_SpawnRateSpread;
        uint16_t m_ParticleLimitWarned : 1;
        uint16_t m_AnimationMissingWarned : 1;
        uint16_t m_HasLastPosition : 1;
        uint16_t m_Retire : 1;
        uint16_t m_RenderHashDirty : 1;
    };

    struct Instance
    {
        // One per emitter of the prototype; raw storage, each emitter's arrays released by hand.
        qvArray<Emitter> m_Emitters;
        // Emitters out of SLEEPING, as last reported to the callback; 0 without a callback.
        uint32_t m_NumAwakeEmitters;
        UniformTransform m_Transform;
        // Not owned; outlives the instance.
        Prototype* m_Prototype;
        // The user data is owned by the instance.
        EmitterStateChangedData m_EmitterStateChangedData;
        float    m_PlayTime;
        uint16_t m_Version;
        uint16_t m_ScaleAlongZ : 1;
    };

    struct Context
    {
        // One slot per possible instance, null while free.
        qvArray<Instance*> m_Instances;
        // Free slots; a freed index is the next one reused.
        qvIndexPool<uint16_t> m_InstanceIndexPool;
        // Named by the error about a full context.
        const char* m_MaxCountSetting;
        ClockFunction m_Clock;
        ReleaseUserDataFunction m_ReleaseUserData;
        // Particle budget of the user's vertex buffers.
        uint32_t m_MaxParticleCount;
        uint16_t m_NextVersion;
        // Emitters ever initialised here; feeds the seeds (wraps).
        uint16_t m_EmitterSeedCounter;
        Stats    m_Stats;
    };

    // Random generator ---------------------------------------------------------------------------

    inline uint32_t RandomStep(uint32_t x) { return x * 214013u + 2531011u; }
    // The 15 bits of a state that a draw uses.
    inline uint32_t RandomBits(uint32_t x) { return (x >> 16) & 0x7fff; }
    inline float Random01(uint32_t x) { return (float)RandomBits(x) * (1.0f / 32767.0f); }
    inline float RandomSigned(uint32_t x) { return 2.0f * Random01(x) - 1.0f; }
    inline float Random01Open(uint32_t x) { return (float)(RandomBits(x) % 32767) * (1.0f / 32767.0f); }
    // The state k steps on from x.
    inline uint32_t RandomAdvance(uint32_t x, uint32_t k)
    {
        for (uint32_t i = 0; i < k; ++i)
            x = RandomStep(x);
        return x;
    }

    // Transforms ---------------------------------------------------------------------------------

    // a composed with b: rotation a.rot * b.rot, scale a.scale * b.scale, position
    // a.pos + rotate(a.rot, s * b.pos) where s scales Z only when scale_z is set.
    inline UniformTransform Compose(const UniformTransform& a, const UniformTransform& b, bool scale_z)
    {
        UniformTransform r;
        qvVMath::Vector3 p(b.m_Translation.x * a.m_Scale, b.m_Translation.y * a.m_Scale,
                           scale_z ? b.m_Translation.z * a.m_Scale : b.m_Translation.z);
        r.m_Translation = a.m_Translation + qvVMath::Rotate(a.m_Rotation, p);
        r.m_Rotation = a.m_Rotation * b.m_Rotation;
        r.m_Scale = a.m_Scale * b.m_Scale;
        return r;
    }

    inline qvVMath::Point3 ToPoint3(const qvVmathQDF::Point3& p) { return qvVMath::Point3(p.m_X, p.m_Y, p.m_Z); }
    inline qvVMath::Quat ToQuat(const qvVmathQDF::Quat& q) { return qvVMath::Quat(q.m_X, q.m_Y, q.m_Z, q.m_W); }

    // The emitter's own frame: its position and rotation, scale 1.
    inline UniformTransform EmitterFrame(const EmitterMessage& message)
    {
        UniformTransform t;
        t.m_Translation = ToPoint3(message.m_Position);
        t.m_Rotation = ToQuat(message.m_Rotation);
        t.m_Scale = 1.0f;
        return t;
    }

    // Internals shared between the files --------------------------------------------------------

    // The instance of a handle: null for 0 (silently) and for an empty or reused slot ("Stale
    // instance handle").
    Instance* GetInstance(Context* context, HInstance instance);

    // Emitter id, particle capacity, duration, start delay and spawn-rate spread from the message
    // and the seed; the random state and everything else are left alone.
    void InitEmitter(Emitter* emitter, const EmitterMessage& message, uint32_t seed);
    // Initialises emitters [first, end) of an instance with fresh seeds from the context's
    // counter and clock (creation and reload).
    void InitNewEmitters(Context* context, Instance* instance, uint32_t first, uint32_t end);
    // Releases an emitter's particle and render-constant storage.
    void ReleaseEmitter(Emitter* emitter);
    // Releases the instance's callback user data, once, through the context's release function.
    void ReleaseUserData(Context* context, Instance* instance);
    // Enters the state; reports the change to the instance's callback.
    void SetEmitterState(Instance* instance, Emitter* emitter, EmitterState state);
    // Runs emitter updates of 1/60 s while covered time is below seconds, at most
    // MAX_PRESIMULATION_STEPS of them (with one warning when cut short).
    void PreSimulate(Instance* instance, uint32_t emitter_index, float seconds);

    void UpdateEmitter(Prototype* prototype, Instance* instance, EmitterPrototype* emitter_prototype,
                       Emitter* emitter, const EmitterMessage& message, float dt);
    void UpdateEmitterState(Instance* instance, Emitter* emitter, EmitterPrototype* emitter_prototype,
                            const EmitterMessage& message, float dt);
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const EmitterMessage& message, float dt);

    // Spawns count particles (the caller has checked the free capacity) from the curve values of
    // the moment, the spawn frame and the inherited velocity, advancing the emitter's seed.
    void SpawnParticles(Emitter* emitter, const EmitterPrototype& emitter_prototype, const EmitterMessage& message,
                        const float values[EMITTER_KEY_COUNT], const UniformTransform& frame,
                        const qvVMath::Vector3& inherited_velocity, float dt, uint32_t count);
    // Appends one particle from its property values, drawing the rest from *seed.
    void Spawn(qvArray<Particle>& particles, uint32_t* seed, const EmitterMessage& message,
               const UniformTransform& frame, const qvVMath::Vector3& inherited_velocity,
               const float values[EMITTER_KEY_COUNT], float dt);

    void UpdateParticles(Emitter* emitter, float dt);
    void SortParticles(Emitter* emitter, const EmitterPrototype& emitter_prototype);
    void Simulate(Instance* instance, Emitter* emitter, const EmitterPrototype& emitter_prototype,
                  const EmitterMessage& message, float dt);

    // Back to the freshly initialised, sleeping form: particles gone (storage kept), constants
    // gone, seed back to the initial one; id, duration, delay and spawn-rate spread kept.
    void ResetEmitter(Emitter* emitter);

    // Render preparation (the flipbook fetch, the render record and its batch hashes).
    void FetchAnimation(Emitter* emitter, const EmitterPrototype& emitter_prototype, FetchAnimationCallback fetch);
    void FillRenderData(HInstance handle, uint32_t emitter_index, Instance* instance, Emitter* emitter,
                        const EmitterMessage& message);
    // Marks the hashes dirty while the material or texture is missing.
    void ComputeRenderHashes(Emitter* emitter);
    // The emitter's frame in the world: the instance composed with the emitter's position and
    // rotation.
    UniformTransform EmitterWorldFrame(const Instance* instance, const EmitterMessage& message);
    // The rotation matrix times the uniform scale, the translation in the fourth column.
    qvVMath::Matrix4 ToMatrix4(const UniformTransform& t);
    // Writes the emitter's particles from first_vertex on; returns the vertices written.
    uint32_t UpdateRenderData(Context* context, Instance* instance, Emitter* emitter, const EmitterMessage& message,
                              const qvVMath::Vector4& tint, uint32_t first_vertex, void* buffer, uint32_t buffer_size,
                              float dt, ParticleVertexFormat format);
}

#endif
