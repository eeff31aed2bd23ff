// Contexts, instance slots and handles. A context owns a fixed number of slots; a handle is the
// slot index with the version the instance got when it was made, so a handle kept past its
// instance's death fails the empty-slot test at once and the version test once the slot is
// reused. The version counter belongs to the context, not the slot: any creation moves it on.

#include <stdlib.h>
#include <string.h>

#include <qvlib/handle.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    // Manages the lifetime of contexts and instances and translates handles into instance
    // pointers. CreateInstance takes an index from the pool, stamps the instance with a version
    // and prepares its emitters; the functions that take a handle go through GetInstance, which
    // checks that stamp. DestroyInstance and DestroyContext share FreeInstance, so user data and
    // emitter arrays are released the same way on both paths. The emitters are set up in a fixed
    // order: zeroed, initialised from the prototype's message, then given their render data.
    Context* CreateContext(uint32_t max_instance_count, uint32_t max_particle_count, const char* max_count_setting)
    {
        if (!max_count_setting)
            max_count_setting = "particle_fx.max_count";
        // Slot indices are 16 bits wide.
        if (max_instance_count > MAX_INSTANCE_COUNT)
        {
            qvLogWarning("The particle instance count %u is above the limit of %u and is clamped to it. Lower \"%s\" "
                         "in the config file.",
                         max_instance_count, MAX_INSTANCE_COUNT, max_count_setting);
            max_instance_count = MAX_INSTANCE_COUNT;
        }
        Context* context = new Context();
        context->m_Instances.SetCapacity(max_instance_count);
        context->m_Instances.SetSize(max_instance_count);
        // A null pointer marks a free slot. GetInstance, Update and DestroyContext all test for
        // it, so the slots have to start out null.
        if (max_instance_count != 0)
            memset((void*)context->m_Instances.Begin(), 0, sizeof(Instance*) * max_instance_count);
        // The narrowing cast relies on the clamp above having come first.
        context->m_InstanceIndexPool.SetCapacity((uint16_t)max_instance_count);
        // The pointer is kept, not the text, and CreateInstance prints it later, so the string has
        // to outlive the context.
        context->m_MaxCountSetting = max_count_setting;
        context->m_Clock = qvTime::GetTime;
        // With this default, user data handed to CreateInstance has to come from malloc, unless
        // another function is set before it is released.
        context->m_ReleaseUserData = free;
        context->m_MaxParticleCount = max_particle_count;
        context->m_NextVersion = 1;
        context->m_EmitterSeedCounter = 0;
        memset(&context->m_Stats, 0, sizeof(context->m_Stats));
        return context;
    }

    // Shrinks both arrays to nothing while the emitter itself remains part of its instance.
    // FreeInstance runs this before deleting the instance.
    void ReleaseEmitter(Emitter* emitter)
    {
        emitter->m_Particles.SetCapacity(0);
        emitter->m_RenderConstants.SetCapacity(0);
    }

    // Clearing the pointer makes a second call harmless. The awake count goes back to 0 with it,
    // because SetEmitterState maintains that count only while user data is present.
    void ReleaseUserData(Context* context, Instance* instance)
    {
        if (instance->m_EmitterStateChangedData.m_UserData)
            context->m_ReleaseUserData(instance->m_EmitterStateChangedData.m_UserData);
        instance->m_EmitterStateChangedData.m_UserData = 0;
        instance->m_EmitterStateChangedData.m_StateChangedCallback = 0;
        instance->m_NumAwakeEmitters = 0;
    }

    namespace
    {
        // Everything but the slot: user data (without a callback), emitters, the instance.
        void FreeInstance(Context* context, Instance* instance)
        {
            ReleaseUserData(context, instance);
            for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
                ReleaseEmitter(&instance->m_Emitters[i]);
            delete instance;
        }
    }

    // Accepts null. Instances still alive are freed first, since releasing their user data needs
    // the context's release function.
    void DestroyContext(Context* context)
    {
        if (!context)
            return;
        uint32_t leaked = 0;
        for (uint32_t i = 0; i < context->m_Instances.Size(); ++i)
        {
            Instance* instance = context->m_Instances[i];
            if (!instance)
                continue;
            // The index is not pushed back to the pool, as the pool goes away with the context.
            FreeInstance(context, instance);
            context->m_Instances[i] = 0;
            ++leaked;
        }
        if (leaked != 0)
            qvLogWarning("Destroyed %d instances (this might indicate leakage).", (int)leaked);
        delete context;
    }

    // Null restores the default. InitNewEmitters mixes the clock into the seeds, so a clock with a
    // fixed reading makes a new context repeat its seeds for the same sequence of creations.
    void SetContextClock(Context* context, ClockFunction clock)
    {
        context->m_Clock = clock ? clock : qvTime::GetTime;
    }

    // The function is looked up at the moment of release, so a change also applies to data that
    // living instances already hold.
    void SetContextUserDataRelease(Context* context, ReleaseUserDataFunction release)
    {
        context->m_ReleaseUserData = release ? release : free;
    }

    uint32_t GetContextMaxParticleCount(Context* context)
    {
        return context->m_MaxParticleCount;
    }

    // Resizes nothing. It changes what GetMaxVertexBufferSize and GetStats report, while
    // UpdateRenderData goes by the buffer size it is given.
    void SetContextMaxParticleCount(Context* context, uint32_t max_particle_count)
    {
        context->m_MaxParticleCount = max_particle_count;
    }

    // The caller fills in m_StructSize beforehand. The particle figure is the one left by the last
    // GenerateVertexData call that got past its early returns.
    void GetStats(Context* context, Stats* stats)
    {
        QV_ASSERT(stats->m_StructSize == sizeof(Stats));
        stats->m_Particles = context->m_Stats.m_Particles;
        stats->m_MaxParticles = context->m_MaxParticleCount;
    }

    void GetInstanceStats(Context* context, HInstance handle, InstanceStats* stats)
    {
        QV_ASSERT(stats->m_StructSize == sizeof(InstanceStats));
        Instance* instance = GetInstance(context, handle);
        // An invalid handle leaves m_Time as the caller had it.
        if (instance)
            stats->m_Time = instance->m_PlayTime;
    }

    // Returns null for an unusable handle, and callers turn that into no action or a neutral
    // result. INVALID_INSTANCE, which CreateInstance returns when full, is turned away without a
    // log entry; a stale handle logs an error.
    Instance* GetInstance(Context* context, HInstance handle)
    {
        if (handle == INVALID_INSTANCE)
            return 0;
        uint32_t index = qvHandle::GetIndex(handle);
        QV_ASSERT(index < context->m_Instances.Size());
        Instance* instance = context->m_Instances[index];
        // The null test has to come first, as the version is read through the pointer.
        if (!instance || instance->m_Version != qvHandle::GetVersion(handle))
        {
            qvLogError("Stale instance handle");
            return 0;
        }
        return instance;
    }

    // Initialises the half-open range from first to end. The emitters must already exist in the
    // instance, and their indices must match those of the prototype's message.
    void InitNewEmitters(Context* context, Instance* instance, uint32_t first, uint32_t end)
    {
        const ParticleFxMessage* message = instance->m_Prototype->m_Message;
        // One clock reading for the lot; consecutive emitters' seeds lie two apart (index and
        // counter both move on).
        uint32_t clock = (uint32_t)context->m_Clock();
        for (uint32_t i = first; i < end; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            // With clock 1000, counter 5 and first 0, three emitters get 1005, 1007 and 1009. The
            // sum may wrap, which unsigned arithmetic allows.
            uint32_t seed = i + (uint32_t)context->m_EmitterSeedCounter + clock;
            ++context->m_EmitterSeedCounter;
            InitEmitter(emitter, message->m_Emitters.m_Data[i], seed);
            // InitEmitter stores the initial seed but not this one, so it is set here.
            emitter->m_Seed = seed;
        }
    }

    HInstance CreateInstance(Context* context, Prototype* prototype, EmitterStateChangedData* data)
    {
        QV_ASSERT(prototype);
        // Tested before anything is allocated, so a refusal leaves nothing to undo and the user
        // data stays with the caller.
        if (context->m_InstanceIndexPool.Remaining() == 0)
        {
            qvLogError("Instance could not be created since the buffer is full (%d). Tweak \"%s\" in the config file.",
                       (int)context->m_Instances.Size(), context->m_MaxCountSetting);
            return INVALID_INSTANCE;
        }

        Instance* instance = new Instance();
        instance->m_NumAwakeEmitters = 0;
        instance->m_Transform.m_Translation = qvVMath::Point3(0.0f, 0.0f, 0.0f);
        instance->m_Transform.m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
        instance->m_Transform.m_Scale = 1.0f;
        instance->m_Prototype = prototype;
        instance->m_EmitterStateChangedData.m_StateChangedCallback = 0;
        instance->m_EmitterStateChangedData.m_UserData = 0;
        instance->m_PlayTime = 0.0f;
        instance->m_ScaleAlongZ = 0;

        uint16_t index = context->m_InstanceIndexPool.Pop();
        // A counter of 0 is replaced by 1, so no instance carries version 0.
        uint16_t version = context->m_NextVersion == 0 ? 1 : context->m_NextVersion;
        instance->m_Version = version;
        context->m_NextVersion = qvHandle::NextVersion(version);
        context->m_Instances[index] = instance;
        // From here on the instance releases the user data. A callback without user data is not
        // taken over, which matches SetEmitterState, where missing user data means no callback.
        if (data && data->m_UserData)
            instance->m_EmitterStateChangedData = *data;

        uint32_t emitter_count = prototype->m_Emitters.Size();
        instance->m_Emitters.SetCapacity(emitter_count);
        instance->m_Emitters.SetSize(emitter_count);
        // Must come before InitNewEmitters, which sets the particle capacity on these zeroed
        // arrays. Zeroing also clears flags such as m_HasLastPosition and m_ParticleLimitWarned.
        if (emitter_count != 0)
            memset((void*)instance->m_Emitters.Begin(), 0, sizeof(Emitter) * emitter_count);
        InitNewEmitters(context, instance, 0, emitter_count);

        HInstance handle = qvHandle::Make(version, index);
        for (uint32_t i = 0; i < emitter_count; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            // Needs the finished handle, so it follows the choice of version and index. Render
            // data thus exists before the first Update.
            FillRenderData(handle, i, instance, emitter, prototype->m_Message->m_Emitters.m_Data[i]);
            ComputeRenderHashes(emitter);
        }
        return handle;
    }

    // Destroying twice is caught by GetInstance: the second call logs an error and changes
    // nothing.
    void DestroyInstance(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        uint16_t index = (uint16_t)qvHandle::GetIndex(handle);
        context->m_InstanceIndexPool.Push(index);
        // The slot is emptied before the instance is freed, so a release function that uses the
        // old handle finds no instance instead of a half-destroyed one.
        context->m_Instances[index] = 0;
        FreeInstance(context, instance);
    }

    // The next Update derives emitter velocity from the change in position, so a jump counts as
    // fast movement for emitters that pass on velocity.
    void SetPosition(Context* context, HInstance handle, const qvVMath::Point3& position)
    {
        Instance* instance = GetInstance(context, handle);
        if (instance)
            instance->m_Transform.m_Translation = position;
    }

    void SetRotation(Context* context, HInstance handle, const qvVMath::Quat& rotation)
    {
        Instance* instance = GetInstance(context, handle);
        if (instance)
            instance->m_Transform.m_Rotation = rotation;
    }

    void SetScale(Context* context, HInstance handle, float scale)
    {
        Instance* instance = GetInstance(context, handle);
        if (instance)
            instance->m_Transform.m_Scale = scale;
    }

    // UpdateEmitterState hands this flag to Compose when it places the spawn frame of world-space
    // emitters.
    void SetScaleAlongZ(Context* context, HInstance handle, bool scale_along_z)
    {
        Instance* instance = GetInstance(context, handle);
        if (instance)
            instance->m_ScaleAlongZ = scale_along_z ? 1 : 0;
    }

    // An invalid handle yields the origin, which the caller cannot tell from a real position
    // there.
    qvVMath::Point3 GetPosition(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? instance->m_Transform.m_Translation : qvVMath::Point3(0.0f, 0.0f, 0.0f);
    }

    // True for an invalid handle and for an instance without emitters, so code that waits for an
    // effect to end does not wait forever.
    bool IsSleeping(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return true;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            if (instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING)
                return false;
        }
        return true;
    }

    uint32_t GetInstanceEmitterCount(Context* context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? instance->m_Emitters.Size() : 0;
    }
}
