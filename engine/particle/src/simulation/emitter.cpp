// Emitters: initialisation from the message and a seed, the state machine with its callback,
// start, stop and retire, and the per-frame driver.
//
// An emitter waits out its start delay (PRESPAWN), spawns for one cycle or cycle after cycle
// (SPAWNING), stops spawning while its particles live on (POSTSPAWN) and sleeps once the last one
// is gone. The awake count handed to the callback counts transitions out of and into SLEEPING, so
// it returns to 0 whatever order starts, stops and resets came in: the game systems wait for that
// 0 to know an effect has finished.

#include <string.h>

#include <qvlib/handle.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    // Drives emitters through their life, from seeded start values to sleep. Start, stop and
    // retire requests set a state or a flag, and the work follows in Update, which walks the slots
    // and, for awake instances, runs velocity, simulation, animation and render data per emitter.
    // State changes pass through SetEmitterState, which keeps the awake count and calls the user's
    // callback. StartInstance may also run UpdateEmitter many times in advance through
    // PreSimulate, so callbacks can fire before it returns.
    void InitEmitter(Emitter* emitter, const EmitterMessage& message, uint32_t seed)
    {
        emitter->m_Id = qvHashString64(message.m_Id);
        // Particles beyond a smaller capacity are dropped, the others kept.
        emitter->m_Particles.SetCapacity(message.m_MaxParticleCount);
        emitter->m_InitialSeed = seed;
        // Duration, delay and rate spread use steps 1, 2 and 3 of the seed, so the same seed gives
        // the same emitter. A duration of 2 with spread 0.5 and a draw of -0.4 becomes 1.8.
        emitter->m_Duration = RandomSigned(RandomAdvance(seed, 1)) * message.m_DurationSpread + message.m_Duration;
        emitter->m_StartDelay =
            RandomSigned(RandomAdvance(seed, 2)) * message.m_StartDelaySpread + message.m_StartDelay;
        // The spread of the spawn-rate curve, wherever its entry stands in the list (the last
        // entry of the key wins, as it does for the curve).
        float spawn_rate_spread = 0.0f;
        for (uint32_t i = 0; i < message.m_Properties.m_Count; ++i)
        {
            if (message.m_Properties.m_Data[i].m_Key == qvParticleQDF::EMITTER_KEY_SPAWN_RATE)
                spawn_rate_spread = message.m_Properties.m_Data[i].m_Spread;
        }
        emitter->m_SpawnRateSpread = RandomSigned(RandomAdvance(seed, 3)) * spawn_rate_spread;
    }

    // Setting the current state again does nothing, so a repeated start or stop triggers no second
    // callback.
    void SetEmitterState(Instance* instance, Emitter* emitter, EmitterState state)
    {
        EmitterState previous = emitter->m_State;
        if (previous == state)
            return;
        emitter->m_State = state;
        EmitterStateChangedData& data = instance->m_EmitterStateChangedData;
        // Without user data neither the count nor the callback is touched.
        if (!data.m_UserData)
            return;
        // Moves between two awake states leave the count alone. Two emitters starting give 1, then
        // 2; as they fall asleep, 1, then 0. The test against 0 keeps the unsigned count from
        // wrapping.
        if (previous == EMITTER_STATE_SLEEPING)
            ++instance->m_NumAwakeEmitters;
        else if (state == EMITTER_STATE_SLEEPING && instance->m_NumAwakeEmitters != 0)
            --instance->m_NumAwakeEmitters;
        // Called last, so the callback sees the new state and the updated count.
        if (data.m_StateChangedCallback)
            data.m_StateChangedCallback(instance->m_NumAwakeEmitters, emitter->m_Id, state, data.m_UserData);
    }

    // Advances one emitter in fixed steps until the time is covered, so the result does not depend
    // on the frame rate. The last step may overshoot by less than a step, and 0 seconds runs none.
    void PreSimulate(Instance* instance, uint32_t emitter_index, float seconds)
    {
        Prototype* prototype = instance->m_Prototype;
        Emitter* emitter = &instance->m_Emitters[emitter_index];
        EmitterPrototype* emitter_prototype = &prototype->m_Emitters[emitter_index];
        const EmitterMessage& message = prototype->m_Message->m_Emitters.m_Data[emitter_index];
        float t = 0.0f;
        uint32_t steps = 0;
        while (seconds > t)
        {
            // Past a few days the float sum would not even move any more: the step count bounds
            // the work whatever the data says.
            if (steps == MAX_PRESIMULATION_STEPS)
            {
                qvLogWarning("Pre-simulation of emitter %u stopped after %u steps (%u of %g seconds).", emitter_index,
                             MAX_PRESIMULATION_STEPS, MAX_PRESIMULATION_STEPS / 60, seconds);
                break;
            }
            // This goes past Update, so play time, emitter velocity and render data stay as they
            // were. Once the emitter sleeps, the remaining steps return at once.
            UpdateEmitter(prototype, instance, emitter_prototype, emitter, message, PRESIMULATION_STEP);
            t += PRESIMULATION_STEP;
            ++steps;
        }
    }

    void StartInstance(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            const EmitterMessage& message = prototype->m_Message->m_Emitters.m_Data[i];
            // Has to come before PreSimulate, because UpdateEmitter ignores a sleeping emitter.
            SetEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
            emitter->m_Retire = 0;
            if (message.m_StartOffset < 0.0001f)
                continue;
            // Particles older than the longest life are gone anyway.
            float seconds = message.m_StartOffset;
            // An offset of 5 s with a longest life of 2 s simulates 2 s.
            float bound = prototype->m_Emitters[i].m_MaxParticleLifeTime;
            if (bound < seconds)
                seconds = bound;
            if (seconds < 0.0f)
                seconds = 0.0f;
            PreSimulate(instance, i, seconds);
        }
    }

    // Stops spawning but lets living particles run out. An emitter still waiting in its delay goes
    // to POSTSPAWN too, without having spawned.
    void StopInstance(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            // A sleeping emitter is skipped, as moving it to POSTSPAWN would count it as awake and
            // trigger the callback.
            if (emitter->m_State != EMITTER_STATE_SLEEPING)
                SetEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
            emitter->m_Retire = 0;
        }
    }

    // Sets just a flag. A looping emitter finishes its current cycle and UpdateEmitterState then
    // ends it; for other modes the outcome is the same as without the flag. StartInstance and
    // StopInstance both cancel it.
    void RetireInstance(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            instance->m_Emitters[i].m_Retire = 1;
    }

    // Expects UpdateParticles to have run first, since the free room and the final empty test
    // depend on the particles left. The tests are separate ifs in sequence, so one call can pass
    // through several states, even from PRESPAWN to SLEEPING if the duration is 0 and nothing
    // spawns.
    void UpdateEmitterState(Instance* instance, Emitter* emitter, EmitterPrototype* emitter_prototype,
                            const EmitterMessage& message, float dt)
    {
        QV_PROFILE_SCOPE("Particle", "UpdateEmitterState");

        if (emitter->m_State == EMITTER_STATE_PRESPAWN && emitter->m_Timer >= emitter->m_StartDelay)
        {
            SetEmitterState(instance, emitter, EMITTER_STATE_SPAWNING);
            // The excess counts towards the cycle: a delay of 0.5 reached at 0.52 starts spawning
            // at 0.02.
            emitter->m_Timer -= emitter->m_StartDelay;
        }

        emitter->m_Timer += dt;
        // In PRESPAWN the timer measures the delay, which may be longer than the duration, so it
        // is not clamped there.
        if (emitter->m_State != EMITTER_STATE_PRESPAWN && emitter->m_Timer > emitter->m_Duration)
            emitter->m_Timer = emitter->m_Duration;

        if (emitter->m_State == EMITTER_STATE_SPAWNING)
        {
            bool loop = message.m_Mode == qvParticleQDF::PLAY_MODE_LOOP;
            // After the clamp above, a loop restarts at exactly 0. A retiring emitter skips this,
            // so its timer stays at the duration and meets the end test below.
            if (!emitter->m_Retire && loop && emitter->m_Timer >= emitter->m_Duration)
                emitter->m_Timer -= emitter->m_Duration;

            // Position within the cycle for sampling the curves; a duration of 0 or less samples
            // their start.
            float u = emitter->m_Duration > 0.0f ? emitter->m_Timer / emitter->m_Duration : 0.0f;
            float values[EMITTER_KEY_COUNT];
            for (uint32_t k = 0; k < EMITTER_KEY_COUNT; ++k)
                values[k] = SampleProperty(emitter_prototype->m_Properties[k], u);

            float rate = values[qvParticleQDF::EMITTER_KEY_SPAWN_RATE] + emitter->m_SpawnRateSpread;
            // Written so that NaN counts as no rate.
            if (!(rate > 0.0f))
                rate = 0.0f;
            // The fraction is carried over so low rates still spawn: 10 per second at a dt of 0.25
            // gives 2.5, so 2 now and 0.5 kept, then 3.0, so 3.
            float amount = rate * dt + emitter->m_SpawnAccumulator;
            uint32_t free_count = emitter->m_Particles.Capacity() - emitter->m_Particles.Size();
            uint32_t count;
            // A rate too large for the count to hold (it could only fill the emitter) would make
            // the conversion undefined.
            if (amount < 4294967296.0f)
            {
                count = (uint32_t)amount;
                emitter->m_SpawnAccumulator = amount - (float)count;
            }
            else
            {
                count = free_count;
                emitter->m_SpawnAccumulator = 0.0f;
            }
            // The accumulator is already set, so particles without room are dropped, not saved up
            // for a burst later.
            if (count > free_count)
                count = free_count;

            UniformTransform frame = EmitterFrame(message);
            qvVMath::Vector3 inherited(0.0f, 0.0f, 0.0f);
            if (message.m_Space == qvParticleQDF::EMISSION_SPACE_WORLD)
            {
                // World-space particles take the instance's transform now and stay behind when it
                // moves. Emitter-space ones keep the local frame, and UpdateRenderData applies the
                // transform when drawing; doing both would apply it twice.
                frame = Compose(instance->m_Transform, frame, instance->m_ScaleAlongZ != 0);
                inherited = emitter->m_Velocity * message.m_InheritVelocity;
            }
            if (count != 0)
                SpawnParticles(emitter, *emitter_prototype, message, values, frame, inherited, dt, count);

            // Retiring and one-shot emitters end here. The flag is cleared with it, so the request
            // is used up.
            if ((emitter->m_Retire || !loop) && emitter->m_Timer >= emitter->m_Duration)
            {
                if (emitter->m_State != EMITTER_STATE_SLEEPING)
                    SetEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
                emitter->m_Retire = 0;
            }
        }

        if (emitter->m_State == EMITTER_STATE_POSTSPAWN && emitter->m_Particles.Empty())
            SetEmitterState(instance, emitter, EMITTER_STATE_SLEEPING);
    }

    // Tracks the emitter's world position and derives its velocity: moving 0.5 in 0.25 s gives 2
    // per second. The first call just records the position, otherwise the distance from the zeroed
    // field would count as movement. With a dt of 0 the old velocity stays.
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const EmitterMessage& message, float dt)
    {
        const UniformTransform& t = instance->m_Transform;
        qvVMath::Vector3 local(ToPoint3(message.m_Position));
        qvVMath::Point3 position = t.m_Translation + qvVMath::Rotate(t.m_Rotation, local * t.m_Scale);
        if (!emitter->m_HasLastPosition)
            emitter->m_HasLastPosition = 1;
        else if (dt > 0.0f)
            emitter->m_Velocity = (position - emitter->m_LastPosition) / dt;
        emitter->m_LastPosition = position;
    }

    void UpdateEmitter(Prototype* prototype, Instance* instance, EmitterPrototype* emitter_prototype,
                       Emitter* emitter, const EmitterMessage& message, float dt)
    {
        (void)prototype;
        // Written as a negation so that NaN is turned away along with 0 and negative steps.
        if (emitter->m_State == EMITTER_STATE_SLEEPING || !(dt > 0.0f))
            return;
        // The order matters: ageing comes before spawning so expired particles make room, and
        // sorting comes after it so new particles take their place in the order.
        UpdateParticles(emitter, dt);
        UpdateEmitterState(instance, emitter, emitter_prototype, message, dt);
        SortParticles(emitter, *emitter_prototype);
        Simulate(instance, emitter, *emitter_prototype, message, dt);
    }

    // Advances the instances in slot order. An instance with all emitters asleep gets the short
    // path, which keeps its play time still.
    void Update(Context* context, float dt, FetchAnimationCallback fetch)
    {
        QV_PROFILE_SCOPE("Particle", "Update");
        uint32_t alive = 0;
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            if (!instance)
                continue;
            Prototype* prototype = instance->m_Prototype;
            const ParticleFxMessage* message = prototype->m_Message;
            uint32_t emitter_count = instance->m_Emitters.Size();

            bool sleeping = true;
            for (uint32_t i = 0; i < emitter_count; ++i)
            {
                if (instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING)
                {
                    sleeping = false;
                    break;
                }
            }
            if (sleeping)
            {
                for (uint32_t i = 0; i < emitter_count; ++i)
                {
                    Emitter* emitter = &instance->m_Emitters[i];
                    // GenerateVertexData returns early for a sleeping instance, so the range from
                    // its last awake frame has to be cleared here.
                    emitter->m_RenderData.m_VertexCount = 0;
                    // Positions are tracked during sleep too, so an emitter that wakes up
                    // elsewhere does not take the whole distance as one frame's movement.
                    UpdateEmitterVelocity(instance, emitter, message->m_Emitters.m_Data[i], dt);
                }
                continue;
            }

            // Rebuilds the same handle CreateInstance returned, as the version and slot stay fixed
            // while the instance lives.
            HInstance handle = qvHandle::Make(instance->m_Version, slot);
            instance->m_PlayTime += dt;
            for (uint32_t i = 0; i < emitter_count; ++i)
            {
                Emitter* emitter = &instance->m_Emitters[i];
                EmitterPrototype* emitter_prototype = &prototype->m_Emitters[i];
                const EmitterMessage& em = message->m_Emitters.m_Data[i];
                // Runs before UpdateEmitter, where spawning reads the velocity.
                UpdateEmitterVelocity(instance, emitter, em, dt);
                UpdateEmitter(prototype, instance, emitter_prototype, emitter, em, dt);
                alive += emitter->m_Particles.Size();
                FetchAnimation(emitter, *emitter_prototype, fetch);
                FillRenderData(handle, i, instance, emitter, em);
                // Hashes follow FillRenderData, as in CreateInstance, but here they are redone
                // only when marked dirty.
                if (emitter->m_RenderHashDirty)
                    ComputeRenderHashes(emitter);
            }
        }
        QV_PROFILE_COUNTER("Particles alive", alive);
    }
}
