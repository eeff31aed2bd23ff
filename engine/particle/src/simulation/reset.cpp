// Reset and reload: bringing a running instance back to a known state.
//
// Reset keeps each emitter's seeds and spreads, so a following start shows exactly what the first
// start showed. Reload re-syncs an instance with a prototype rebuilt from changed data (hot
// reload): emitters are added or removed to match and re-initialised, and with replay every
// emitter restarts and is pre-simulated so that a long-running effect looks as if it had always
// run with the new data. The replay time is bounded (a few cycles past the longest life), and the
// pre-simulation itself stops at the shared step limit, so no data can make a reload hang.

#include <math.h>
#include <string.h>

#include <qvlib/handle.h>
#include <qvsdk/qvlib/assert.h>

#include "particle_private.h"

namespace qvParticle
{
    void ResetEmitter(Emitter* emitter)
    {
        // Kept: the particle storage (emptied), the id, the seeds' results and the seed itself.
        qvArray<Particle> particles;
        particles.Swap(emitter->m_Particles);
        particles.SetSize(0);
        qvHashId id = emitter->m_Id;
        uint32_t initial_seed = emitter->m_InitialSeed;
        float duration = emitter->m_Duration;
        float start_delay = emitter->m_StartDelay;
        float spawn_rate_spread = emitter->m_SpawnRateSpread;
        emitter->m_RenderConstants.SetCapacity(0);

        memset((void*)emitter, 0, sizeof(*emitter));
        emitter->m_Particles.Swap(particles);
        emitter->m_Id = id;
        emitter->m_InitialSeed = initial_seed;
        emitter->m_Seed = initial_seed;
        emitter->m_Duration = duration;
        emitter->m_StartDelay = start_delay;
        emitter->m_SpawnRateSpread = spawn_rate_spread;
        emitter->m_State = EMITTER_STATE_SLEEPING;
    }

    void ResetInstance(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        instance->m_PlayTime = 0.0f;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            ResetEmitter(&instance->m_Emitters[i]);
        // Every emitter sleeps again without a report: the count follows, so that the next start
        // counts from 0.
        instance->m_NumAwakeEmitters = 0;
    }

    float GetReplayTime(float duration, float start_delay, float max_life_time, float play_time)
    {
        // Without a cycle there is nothing to fold: a single spawn, then its longest life.
        if (duration <= 0.0f)
        {
            float covered = start_delay + max_life_time;
            return play_time <= covered ? play_time : covered;
        }
        if (play_time <= duration + max_life_time + start_delay)
            return play_time;
        float cycles = (play_time - start_delay) / duration;
        return (cycles - truncf(cycles) + truncf(max_life_time * (1.0f / duration)) + 1.0f) * duration + start_delay;
    }

    void ReloadInstance(Context* context, HInstance handle, bool replay)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        Prototype* prototype = instance->m_Prototype;
        const ParticleFxMessage* message = prototype->m_Message;

        // From here on the instance makes no state callbacks; its user data goes now, once,
        // through the owner's release function.
        ReleaseUserData(context, instance);

        uint32_t old_count = instance->m_Emitters.Size();
        uint32_t new_count = prototype->m_Emitters.Size();
        if (old_count != new_count)
        {
            for (uint32_t i = new_count; i < old_count; ++i)
                ReleaseEmitter(&instance->m_Emitters[i]);
            instance->m_Emitters.SetCapacity(new_count);
            instance->m_Emitters.SetSize(new_count);
            if (new_count > old_count)
            {
                memset((void*)&instance->m_Emitters[old_count], 0, sizeof(Emitter) * (new_count - old_count));
                InitNewEmitters(context, instance, old_count, new_count);
            }
        }
        uint32_t kept = old_count < new_count ? old_count : new_count;
        for (uint32_t i = 0; i < kept; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            InitEmitter(emitter, message->m_Emitters.m_Data[i], emitter->m_InitialSeed);
        }

        if (replay)
        {
            float play_time = 0.0f;
            for (uint32_t i = 0; i < new_count; ++i)
            {
                const Emitter& emitter = instance->m_Emitters[i];
                float t = GetReplayTime(emitter.m_Duration, emitter.m_StartDelay,
                                        prototype->m_Emitters[i].m_MaxParticleLifeTime, instance->m_PlayTime);
                if (t > play_time)
                    play_time = t;
            }
            instance->m_PlayTime = play_time;
            for (uint32_t i = 0; i < new_count; ++i)
            {
                Emitter* emitter = &instance->m_Emitters[i];
                ResetEmitter(emitter);
                SetEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
                emitter->m_Retire = 0;
                PreSimulate(instance, i, play_time);
            }
        }

        // The render record first: the hashes are made from it, and it still holds the material
        // of the prototype before its rebuild.
        for (uint32_t i = 0; i < new_count; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            FillRenderData(handle, i, instance, emitter, message->m_Emitters.m_Data[i]);
            ComputeRenderHashes(emitter);
        }
    }
}
