/*
 * Keeps one global sound system made of fixed tables: sound data slots, playable instances and
 * named groups. Initialize opens the output device, sizes the tables and may start a sound thread;
 * Finalize ends the thread first and then takes the tables down. Data goes from NewSoundData into
 * a slot, and NewSoundInstance opens a decoder on the slot's bytes for an instance, which names
 * its group by hash. Most setters just store flags and targets in these records for a later update
 * to act on, and the level queries read a per-buffer history kept in the group.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/configfile.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>
#include <sound/sound_device.h>

#include "sound_private.h"

// The sound system core: life cycle, sound data, instances, groups and meters. Mixing is in
// mixer/mixer.cpp.
//
// Everything is allocated by Initialize except the copies of the sound files. Those live in
// reference-counted SoundBytes records: a slot and every instance made from it hold a reference,
// so a reload (SetSoundData) or a deletion of the slot never frees bytes a decoder still reads.
// With the thread, every operation holds the sound lock for its whole duration.

namespace qvSound
{
    SoundSystem* g_SoundSystem = 0;
    uint64_t g_MasterGroupHash = 0;

    // Also the rate when no device could be opened, so the level queries can still turn seconds
    // into frames.
    static const uint32_t DEFAULT_MIX_RATE = 44100;
    static const uint32_t SOUND_THREAD_STACK_SIZE = 0x80000;
    // GetSoundResourceSize counts this much beside the bytes.
    static const uint32_t SOUND_DATA_OVERHEAD = 32;

    // Clears the struct before filling it, so a field without a default here reads as zero.
    void SetDefaultInitializeParams(InitializeParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_OutputDevice = "default";
        params->m_MasterGain = 1.0f;
        params->m_MaxSoundData = 128;
        params->m_MaxSources = 16;
        params->m_MaxBuffers = 32;
        params->m_BufferSize = 0xC000;
        params->m_FrameCount = 768;
        params->m_MaxInstances = 256;
        params->m_UseThread = true;
    }

    // A slot count from the settings. Slots are indexed in 16 bits with 0xFFFF marking a free
    // one, and a negative count used to read as four billion slots.
    static uint32_t SlotCount(qvConfigFile::HConfig config, const char* key, uint32_t default_count)
    {
        int64_t count = default_count;
        if (config)
        {
            int32_t fallback = default_count > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)default_count;
            count = qvConfigFile::GetInt(config, key, fallback);
        }
        // A setting of -1 with a default of 128 logs a warning and yields 128. Zero is accepted
        // and gives a table without slots.
        if (count < 0)
        {
            qvLogWarning("Setting '%s' is negative (%d), using the default %u", key, (int)count, default_count);
            count = default_count;
        }
        if (count > MAX_SLOTS)
        {
            qvLogWarning("Setting '%s' is above %u (%lld), using %u", key, MAX_SLOTS, (long long)count, MAX_SLOTS);
            count = MAX_SLOTS;
        }
        return (uint32_t)count;
    }

    static SoundGroup* GetGroup(SoundSystem* sound, uint64_t hash)
    {
        uint32_t* slot = sound->m_GroupMap.Get(hash);
        return slot ? &sound->m_Groups[*slot] : 0;
    }

    // The slot of the named group, made when it is new; -1 when all groups are in use.
    static int CreateGroup(SoundSystem* sound, const char* name)
    {
        uint64_t hash = qvHashString64(name);
        // An existing name is found first, also when the table is full: the sound component adds
        // the groups of every sound it loads and must not see a failure for a known one.
        uint32_t* existing = sound->m_GroupMap.Get(hash);
        if (existing)
            return (int)*existing;
        if (sound->m_GroupMap.Size() >= MAX_GROUPS)
            return -1;

        // Nothing here removes a group, so the map size is also the next unused slot: with master
        // alone the size is 1 and the new group takes slot 1. GetGroupHashes relies on this dense
        // numbering.
        uint32_t slot = sound->m_GroupMap.Size();
        SoundGroup* group = &sound->m_Groups[slot];
        memset(group, 0, sizeof(*group));
        group->m_NameHash = hash;
        // A previous gain of 0 makes SetGroupGain apply a new gain at once instead of as a ramp.
        group->m_Gain.m_Previous = 0.0f;
        group->m_Gain.m_Current = 1.0f;
        group->m_Gain.m_Target = 1.0f;
        // Two floats per frame, one for each stereo channel, so 768 frames take 1536 floats.
        group->m_MixBuffer = (float*)calloc((size_t)sound->m_FrameCount * 2, sizeof(float));
        QV_ASSERT(group->m_MixBuffer);
        sound->m_GroupMap.Put(hash, slot);
        return (int)slot;
    }

    // Copies a file into one block, the SoundBytes header followed directly by the payload, so
    // bytes + 1 is the data and one free releases both. The record starts with one reference,
    // which belongs to the caller.
    static SoundBytes* NewBytes(const void* data, uint32_t size, uint64_t name_hash)
    {
        // An empty file still gets one payload byte, so bytes + 1 points into the block.
        SoundBytes* bytes = (SoundBytes*)malloc(sizeof(SoundBytes) + (size ? size : 1));
        QV_ASSERT(bytes);
        bytes->m_RefCount = 1;
        bytes->m_Size = size;
        bytes->m_NameHash = name_hash;
        if (size > 0)
            memcpy(bytes + 1, data, size);
        return bytes;
    }

    // Drops one reference and frees the block with the last one. Null is accepted because Finalize
    // also passes the pointers of unused instance slots. Callers hold the sound lock or have
    // already joined the thread.
    static void ReleaseBytes(SoundBytes* bytes)
    {
        if (!bytes)
            return;
        QV_ASSERT(bytes->m_RefCount > 0);
        if (--bytes->m_RefCount == 0)
            free(bytes);
    }

    // Takes the name from the shared bytes, so a log message must ask for it before the instance
    // gives up its reference.
    const char* InstanceName(const SoundInstance* instance)
    {
        return qvHashReverseSafe64(instance->m_Bytes ? instance->m_Bytes->m_NameHash : 0);
    }

    // Returns the outcome of opening the device. A platform failure returns early with nothing
    // built, but after a device failure the system exists and g_SoundSystem is set although an
    // error is returned, so Finalize is still needed.
    Result Initialize(qvConfigFile::HConfig config, const InitializeParams* params)
    {
        QV_ASSERT(!g_SoundSystem);
        Result platform_result = PlatformInitialize();
        if (platform_result != RESULT_OK)
            return platform_result;
        g_MasterGroupHash = qvHashString64("master");

        // The system is built whatever the device does; without one it runs and mixes nothing.
        const DeviceType* device_type = FindDeviceType(params->m_OutputDevice);
        HDevice device = 0;
        uint32_t mix_rate = DEFAULT_MIX_RATE;
        Result result = RESULT_DEVICE_UNKNOWN;
        if (device_type)
        {
            OpenDeviceParams open_params;
            open_params.m_BufferCount = OUTPUT_BUFFER_COUNT;
            open_params.m_FrameCount = params->m_FrameCount;
            open_params.m_FrequentUpdates = params->m_UseThread;
            result = device_type->m_Open(&open_params, &device);
            if (result == RESULT_OK)
            {
                DeviceInfo info = {};
                info.m_MixRate = DEFAULT_MIX_RATE;
                device_type->m_DeviceInfo(device, &info);
                mix_rate = info.m_MixRate;
            }
        }
        if (result != RESULT_OK)
        {
            qvLogError("Failed to Open device '%s'", params->m_OutputDevice);
            device_type = 0;
            device = 0;
            mix_rate = DEFAULT_MIX_RATE;
        }

        // Value-initialised: every plain field starts zero.
        SoundSystem* sound = new SoundSystem();
        sound->m_DeviceType = device_type;
        sound->m_Device = device;
        sound->m_IsDeviceStarted = false;
        sound->m_IsAudioInterrupted = false;
        sound->m_HasWindowFocus = true;

        float master_gain = params->m_MasterGain;
        // This first pass, without a config, brings the caller's own numbers into range; the
        // second pass below uses them as defaults for missing or negative settings.
        uint32_t max_sound_data = SlotCount(0, "sound.max_sound_data", params->m_MaxSoundData);
        uint32_t max_instances = SlotCount(0, "sound.max_sound_instances", params->m_MaxInstances);
        if (config)
        {
            master_gain = qvConfigFile::GetFloat(config, "sound.gain", 1.0f);
            max_sound_data = SlotCount(config, "sound.max_sound_data", max_sound_data);
            // Read for their warnings on bad values; the mixer has no use for them.
            qvConfigFile::GetInt(config, "sound.max_sound_buffers", (int32_t)params->m_MaxBuffers);
            qvConfigFile::GetInt(config, "sound.max_sound_sources", (int32_t)params->m_MaxSources);
            max_instances = SlotCount(config, "sound.max_sound_instances", max_instances);
        }

        qvSoundCodec::NewCodecContextParams codec_params;
        // One decoder per instance: NewSoundInstance opens it and DeleteSoundInstance closes it.
        codec_params.m_MaxDecoders = max_instances;
        sound->m_CodecContext = qvSoundCodec::NewCodecContext(&codec_params);

        sound->m_MixRate = mix_rate;
        sound->m_FrameCount = params->m_FrameCount;

        // Room for MAX_SPEED mix buffers of 16-bit stereo and the resampler's extra frame, per slot.
        size_t frame_bytes = ((size_t)params->m_FrameCount * MAX_SPEED + 1) * 4;
        sound->m_InstanceFrames = (uint8_t*)malloc(frame_bytes * (max_instances ? max_instances : 1));
        QV_ASSERT(sound->m_InstanceFrames);
        sound->m_Instances.SetCapacity(max_instances);
        sound->m_Instances.SetSize(max_instances);
        for (uint32_t i = 0; i < max_instances; ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            memset(instance, 0, sizeof(*instance));
            instance->m_Index = INVALID_INDEX;
            instance->m_SoundDataIndex = INVALID_INDEX;
            // NewSoundInstance does not set the speed, so a free slot has to carry 1.0 already.
            // DeleteSoundInstance restores it for the next user.
            instance->m_Speed = 1.0f;
            // The slot keeps this slice for the life of the system; slot 2 starts at 2 *
            // frame_bytes. Code that recycles an instance must leave the pointer in place.
            instance->m_Frames = sound->m_InstanceFrames + frame_bytes * i;
        }
        sound->m_InstancesPool.SetCapacity((uint16_t)max_instances);

        sound->m_SoundData.SetCapacity(max_sound_data);
        sound->m_SoundData.SetSize(max_sound_data);
        for (uint32_t i = 0; i < max_sound_data; ++i)
        {
            SoundData* sound_data = &sound->m_SoundData[i];
            memset(sound_data, 0, sizeof(*sound_data));
            // Zero is a valid slot number, so the free mark has to be written after the memset.
            sound_data->m_Index = INVALID_INDEX;
        }
        sound->m_SoundDataPool.SetCapacity((uint16_t)max_sound_data);

        for (uint32_t i = 0; i < OUTPUT_BUFFER_COUNT; ++i)
        {
            sound->m_OutBuffers[i] = (int16_t*)calloc((size_t)params->m_FrameCount * 2, sizeof(int16_t));
            QV_ASSERT(sound->m_OutBuffers[i]);
        }
        sound->m_NextOutBuffer = 0;
        sound->m_PlayCounter = 0;

        sound->m_GroupMap.SetCapacity(GROUP_MAP_BUCKETS, MAX_GROUPS);
        // Unused groups keep a null mix buffer, so Finalize can pass the whole table to free.
        memset(sound->m_Groups, 0, sizeof(sound->m_Groups));
        int master = CreateGroup(sound, "master");
        QV_ASSERT(master == 0);
        sound->m_Groups[master].m_Gain.m_Previous = 0.0f;
        sound->m_Groups[master].m_Gain.m_Current = master_gain;
        sound->m_Groups[master].m_Gain.m_Target = master_gain;

        sound->m_Status = RESULT_IDLE;
        sound->m_IsRunning = true;
        sound->m_IsPaused = false;
        g_SoundSystem = sound;
        if (params->m_UseThread)
        {
            // The thread starts after the tables, groups and status above are ready, and after the
            // mutex it shares has been made.
            sound->m_Mutex = qvMutex::New();
            sound->m_Thread = qvThread::New(SoundThread, SOUND_THREAD_STACK_SIZE, sound, "sound");
            sound->m_HasThread = true;
        }
        return result;
    }

    // Takes things down in order of dependency: thread, decoders, sound bytes, buffers, device,
    // system. Without a system it does nothing and returns RESULT_OK. Pointers to slots and
    // instances are dead afterwards.
    Result Finalize()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;

        // The flag has to go down before the join, since the join waits until the thread has
        // ended.
        sound->m_IsRunning = false;
        if (sound->m_HasThread)
        {
            qvThread::Join(sound->m_Thread);
            qvMutex::Delete(sound->m_Mutex);
            sound->m_Mutex = 0;
            sound->m_HasThread = false;
        }
        PlatformFinalize();

        // Reports the decoders of instances still alive, and closes them.
        qvSoundCodec::DeleteCodecContext(sound->m_CodecContext);
        sound->m_CodecContext = 0;

        // Comes after the codec context is gone, because its decoders were opened on these bytes.
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            ReleaseBytes(instance->m_Bytes);
            memset(instance, 0, sizeof(*instance));
            instance->m_Index = INVALID_INDEX;
        }
        free(sound->m_InstanceFrames);
        // Drops the slots' own references. A slot with two live instances has a count of 3, which
        // the loop above lowers to 1 and this one to 0, freeing the bytes.
        for (uint32_t i = 0; i < sound->m_SoundData.Size(); ++i)
        {
            SoundData* sound_data = &sound->m_SoundData[i];
            if (sound_data->m_Index != INVALID_INDEX)
                ReleaseBytes(sound_data->m_Bytes);
        }
        for (uint32_t i = 0; i < OUTPUT_BUFFER_COUNT; ++i)
            free(sound->m_OutBuffers[i]);
        for (uint32_t i = 0; i < MAX_GROUPS; ++i)
            free(sound->m_Groups[i].m_MixBuffer);

        if (sound->m_Device)
            sound->m_DeviceType->m_Close(sound->m_Device);

        delete sound;
        g_SoundSystem = 0;
        return RESULT_OK;
    }

    // With a thread this just reports the latest status. Without one the update runs inside this
    // call, on the caller's thread, so the caller has to keep calling it.
    Result Update()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;
        if (sound->m_HasThread)
            return (Result)sound->m_Status.load();
        QV_PROFILE_SCOPE("Sound", "Update");
        return UpdateInternal(sound);
    }

    Result SetThreadPaused(bool paused)
    {
        SoundSystem* sound = g_SoundSystem;
        if (sound && sound->m_HasThread)
            sound->m_IsPaused = paused;
        return RESULT_OK;
    }

    void OnWindowFocus(bool focused)
    {
        if (g_SoundSystem)
            g_SoundSystem->m_HasWindowFocus = focused;
    }

    // Copies the file into a free slot, so the caller's buffer can go once this returns. The
    // content is not examined here: data the decoder refuses shows up in NewSoundInstance as
    // RESULT_DECODER_FAILED.
    Result NewSoundData(const void* data, uint32_t size, SoundDataType type, SoundData** out, uint64_t name_hash)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (sound->m_SoundDataPool.Remaining() == 0)
        {
            *out = 0;
            qvLogError("Out of sound data slots (%u). Increase the project setting 'sound.max_sound_data'",
                       (uint32_t)sound->m_SoundDataPool.Capacity());
            return RESULT_NO_FREE_SLOT;
        }
        uint16_t index = sound->m_SoundDataPool.Pop();
        SoundData* sound_data = &sound->m_SoundData[index];
        sound_data->m_NameHash = name_hash;
        sound_data->m_Type = type;
        sound_data->m_Index = index;
        sound_data->m_Bytes = NewBytes(data, size, name_hash);
        sound_data->m_Data = sound_data->m_Bytes + 1;
        sound_data->m_Size = size;
        *out = sound_data;
        return RESULT_OK;
    }

    // Frees the slot at once, while the bytes stay as long as an instance refers to them. The
    // pointer must not be used afterwards, as the slot can be handed out again.
    Result DeleteSoundData(SoundData* sound_data)
    {
        SoundSystem* sound = g_SoundSystem;
        // The factory's teardown deletes sound resources after the system is gone; Finalize freed
        // the bytes, and the slot (sound_data itself) went with the system.
        if (!sound)
            return RESULT_OK;
        SoundLock lock(sound);
        QV_ASSERT(sound_data->m_Index != INVALID_INDEX);
        ReleaseBytes(sound_data->m_Bytes);
        // The index goes back to the pool before the memset wipes it.
        sound->m_SoundDataPool.Push(sound_data->m_Index);
        memset(sound_data, 0, sizeof(*sound_data));
        sound_data->m_Index = INVALID_INDEX;
        return RESULT_OK;
    }

    // Swaps in new content for instances made later. Type and name stay as they were, so the new
    // file has to be in the same format.
    Result SetSoundData(SoundData* sound_data, const void* data, uint32_t size)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        // Instances made before keep their reference to the old bytes.
        SoundBytes* bytes = NewBytes(data, size, sound_data->m_NameHash);
        // Released after the copy is made, so data may even point into the slot's current bytes.
        ReleaseBytes(sound_data->m_Bytes);
        sound_data->m_Bytes = bytes;
        sound_data->m_Data = bytes + 1;
        sound_data->m_Size = size;
        return RESULT_OK;
    }

    // A file of 1000 bytes reports 1032. Older bytes that instances keep alive after a reload are
    // not counted.
    uint32_t GetSoundResourceSize(SoundData* sound_data)
    {
        return sound_data->m_Size + SOUND_DATA_OVERHEAD;
    }

    // Makes a slot playable by pairing a decoder with an instance that shares the slot's bytes.
    // The instance starts stopped, centred, at full gain and in the master group. On failure out
    // is null and no instance slot is used up.
    Result NewSoundInstance(SoundData* sound_data, SoundInstance** out)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (sound->m_InstancesPool.Remaining() == 0)
        {
            *out = 0;
            qvLogError("Out of sound data instance slots (%u). Increase the project setting 'sound.max_sound_instances'",
                       (uint32_t)sound->m_InstancesPool.Capacity());
            return RESULT_NO_FREE_SLOT;
        }
        switch (sound_data->m_Type)
        {
        case SOUND_DATA_TYPE_WAV:
        case SOUND_DATA_TYPE_OGG_VORBIS:
            break;
        default:
            QV_ASSERT(0);
        }

        qvSoundCodec::HDecoder decoder = 0;
        // Opened before an instance slot is taken, so a failure has nothing to hand back.
        qvSoundCodec::Result codec_result = qvSoundCodec::NewDecoder(sound->m_CodecContext, sound_data->m_Type,
                                                                     sound_data->m_Data, sound_data->m_Size, &decoder);
        if (codec_result != qvSoundCodec::RESULT_OK)
        {
            *out = 0;
            qvLogError("Failed to decode sound (%d)", codec_result);
            return RESULT_DECODER_FAILED;
        }

        uint16_t index = sound->m_InstancesPool.Pop();
        SoundInstance* instance = &sound->m_Instances[index];
        QV_ASSERT(instance->m_Index == 0xffff);
        instance->m_SoundDataIndex = sound_data->m_Index;
        instance->m_Index = index;
        instance->m_Gain.m_Previous = 0.0f;
        instance->m_Gain.m_Current = 1.0f;
        instance->m_Gain.m_Target = 1.0f;
        instance->m_Pan.m_Previous = 0.0f;
        // Pan is kept as 0 to 1 with 0.5 in the middle, unlike the -1 to 1 that SetParameter
        // takes.
        instance->m_Pan.m_Current = 0.5f;
        instance->m_Pan.m_Target = 0.5f;
        instance->m_Looping = 0;
        instance->m_EndOfStream = 0;
        instance->m_Playing = 0;
        instance->m_LoopCounter = 0;
        instance->m_Decoder = decoder;
        instance->m_Group = g_MasterGroupHash;
        instance->m_Bytes = sound_data->m_Bytes;
        ++instance->m_Bytes->m_RefCount;
        *out = instance;
        return RESULT_OK;
    }

    // Returns the slot to the pool and restores what NewSoundInstance takes for granted: speed,
    // frame count and resampler position. Deleting a playing instance is logged as an error but
    // still carried out.
    Result DeleteSoundInstance(SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        QV_ASSERT(instance->m_Index != INVALID_INDEX);
        if (instance->m_Playing)
        {
            qvLogError("Deleting playing sound instance (%s)", InstanceName(instance));
            instance->m_Playing = 0;
            qvSoundCodec::Reset(sound->m_CodecContext, instance->m_Decoder);
        }
        sound->m_InstancesPool.Push(instance->m_Index);
        instance->m_Index = INVALID_INDEX;
        instance->m_SoundDataIndex = INVALID_INDEX;
        // The decoder is closed before the bytes it was opened on are released, as this may be the
        // last reference.
        qvSoundCodec::DeleteDecoder(sound->m_CodecContext, instance->m_Decoder);
        instance->m_Decoder = 0;
        instance->m_Speed = 1.0f;
        instance->m_FrameCount = 0;
        // The next instance of this slot starts its resampler at a whole frame.
        instance->m_FracPos = 0;
        ReleaseBytes(instance->m_Bytes);
        instance->m_Bytes = 0;
        return RESULT_OK;
    }

    // Sets the flag without touching the decoder, so a paused sound goes on where it was, while
    // Stop has already reset the decoder of a stopped one.
    Result Play(SoundInstance* instance)
    {
        SoundLock lock(g_SoundSystem);
        instance->m_Playing = 1;
        return RESULT_OK;
    }

    Result Stop(SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        instance->m_Playing = 0;
        qvSoundCodec::Reset(sound->m_CodecContext, instance->m_Decoder);
        return RESULT_OK;
    }

    // Passing false sets the same flag as Play, so it also starts an instance that has never
    // played.
    Result Pause(SoundInstance* instance, bool pause)
    {
        SoundLock lock(g_SoundSystem);
        instance->m_Playing = pause ? 0 : 1;
        return RESULT_OK;
    }

    bool IsPlaying(SoundInstance* instance)
    {
        SoundLock lock(g_SoundSystem);
        return instance->m_Playing != 0;
    }

    // loop_count is stored as given, also when looping is off, and replaces what was left of an
    // earlier count.
    Result SetLooping(SoundInstance* instance, bool looping, int8_t loop_count)
    {
        SoundLock lock(g_SoundSystem);
        instance->m_Looping = looping ? 1 : 0;
        instance->m_LoopCounter = loop_count;
        return RESULT_OK;
    }

    // Comparisons written so that NaN lands on the low bound: a script's 0/0 must not reach the
    // mixer, where it would become a frame count.
    static float ClampNaNLow(float value, float low, float high)
    {
        if (!(value > low))
            return low;
        return value < high ? value : high;
    }

    // Reads value.x alone. A playing instance gets a new gain or pan as a target, while one that
    // is not playing takes it at once and so does not start from the old value.
    Result SetParameter(SoundInstance* instance, Parameter parameter, const qvVMath::Vector4& value)
    {
        SoundLock lock(g_SoundSystem);
        float v = value.x;
        switch (parameter)
        {
        case PARAMETER_GAIN:
            // NaN fails the comparison and becomes 0, as negative gains do; there is no upper
            // limit.
            instance->m_Gain.m_Target = v > 0.0f ? v : 0.0f;
            if (!instance->m_Playing)
            {
                instance->m_Gain.m_Current = instance->m_Gain.m_Target;
                instance->m_Gain.m_Previous = 0.0f;
            }
            break;
        case PARAMETER_PAN:
        {
            // Maps -1..1 to 0..1: -1 gives 0, 0 gives 0.5 and 0.5 gives 0.75. A value outside,
            // such as 3, is clamped first and gives 1.
            float pan = (ClampNaNLow(v, -1.0f, 1.0f) + 1.0f) * 0.5f;
            if (!instance->m_Playing)
            {
                instance->m_Pan.m_Current = pan;
                instance->m_Pan.m_Previous = 0.0f;
            }
            instance->m_Pan.m_Target = pan;
            break;
        }
        case PARAMETER_SPEED:
            // The upper bound matches the m_Frames buffers, which Initialize sized for MAX_SPEED.
            // Negative speeds become 0.
            instance->m_Speed = ClampNaNLow(v, 0.0f, (float)MAX_SPEED);
            break;
        default:
            qvLogError("Invalid parameter: %d (%s)\n", (int)parameter, InstanceName(instance));
            return RESULT_BAD_PARAMETER;
        }
        return RESULT_OK;
    }

    // An unknown group leaves the instance in the one it had. Groups are not created here, so
    // AddGroup has to come first.
    Result SetInstanceGroup(SoundInstance* instance, uint64_t group_hash)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (!GetGroup(sound, group_hash))
            return RESULT_GROUP_UNKNOWN;
        instance->m_Group = group_hash;
        return RESULT_OK;
    }

    Result SetInstanceGroup(SoundInstance* instance, const char* group)
    {
        return SetInstanceGroup(instance, qvHashString64(group));
    }

    Result AddGroup(const char* group)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        return CreateGroup(sound, group) < 0 ? RESULT_GROUPS_FULL : RESULT_OK;
    }

    Result SetGroupGain(uint64_t group_hash, float gain)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        SoundGroup* group = GetGroup(sound, group_hash);
        if (!group)
            return RESULT_GROUP_UNKNOWN;

        // While the group is heard the change ramps over the next update; otherwise it holds at once.
        bool active = false;
        // Stops at the first active instance of the group. Free slots are ruled out by their
        // index, because their m_Group can be left over from an earlier use.
        for (uint32_t i = 0; i < sound->m_Instances.Size() && !active; ++i)
        {
            const SoundInstance* instance = &sound->m_Instances[i];
            active = instance->m_Index != INVALID_INDEX && instance->m_Group == group_hash && IsActive(instance);
        }
        // A group heard at 1.0 that gets 0.5 keeps its current 1.0 and takes 0.5 as its target.
        // With a previous gain of 0 there is nothing to ramp from, so the value is set directly.
        if (active && group->m_Gain.m_Previous != 0.0f)
        {
            group->m_Gain.m_Target = gain;
        }
        else
        {
            group->m_Gain.m_Previous = 0.0f;
            group->m_Gain.m_Current = gain;
            group->m_Gain.m_Target = gain;
        }
        return RESULT_OK;
    }

    // Reports the target, so a gain just set reads back at once even while the ramp is under way.
    Result GetGroupGain(uint64_t group_hash, float* gain)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        SoundGroup* group = GetGroup(sound, group_hash);
        if (!group)
            return RESULT_GROUP_UNKNOWN;
        *gain = group->m_Gain.m_Target;
        return RESULT_OK;
    }

    // count is the room in hashes on entry and the number written on return. Groups come in order
    // of creation, master first.
    Result GetGroupHashes(uint32_t* count, uint64_t* hashes)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        uint32_t size = sound->m_GroupMap.Size();
        QV_ASSERT(*count >= size);
        for (uint32_t i = 0; i < size; ++i)
            hashes[i] = sound->m_Groups[i].m_NameHash;
        *count = size;
        return RESULT_OK;
    }

    // The history entries a window of window seconds covers, newest first: one per mixed buffer,
    // as many as it takes to cover (int)(mix rate × window) frames. A window longer than the
    // history reads the whole ring again (whole_passes times) and then the newest rest entries.
    // NaN, negative and sub-frame windows cover nothing; huge ones are counted in double, so a
    // script's 1e30 costs no more than 64 entries.
    static void WindowEntries(SoundSystem* sound, float window, double* whole_passes, uint32_t* rest)
    {
        *whole_passes = 0.0;
        *rest = 0;
        // At 44100 Hz with 768-frame buffers, 0.1 seconds is 4410 frames or 5.74 buffers, rounded
        // up to 6 entries. Two seconds is 88200 frames and 115 entries, which with a history of 64
        // gives one whole pass and a rest of 51.
        float frames = (float)sound->m_MixRate * window;
        if (!(frames >= 1.0f) || sound->m_FrameCount == 0)
            return;
        double entries = ceil(floor((double)frames) / sound->m_FrameCount);
        // Beyond 2^53 entries (an infinite window included) the rest has no weight left.
        if (!(entries < 9007199254740992.0))
        {
            *whole_passes = 1.0;
            return;
        }
        *whole_passes = floor(entries / METER_HISTORY);
        *rest = (uint32_t)(entries - *whole_passes * METER_HISTORY);
    }

    // One walk over the ring gathers totals for the full history and for its newest part, and
    // windows longer than the history are worked out from these two. An unknown group leaves left
    // and right untouched.
    static Result GroupLevels(uint64_t group_hash, float window, bool rms, float* left, float* right)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        SoundGroup* group = GetGroup(sound, group_hash);
        if (!group)
            return RESULT_GROUP_UNKNOWN;

        double passes = 0.0;
        uint32_t rest = 0;
        WindowEntries(sound, window, &passes, &rest);
        // Both histories hold squares, a sum or a maximum per buffer, hence the square roots at
        // the end.
        const StereoFrame* history = rms ? group->m_SumSq : group->m_PeakSq;
        double all_left = 0.0, all_right = 0.0, rest_left = 0.0, rest_right = 0.0;
        for (uint32_t taken = 0; taken < METER_HISTORY; ++taken)
        {
            // m_HistoryPos is one past the newest entry, and the mask wraps the index: at position
            // 0 the first step gives -1, which becomes the last entry. This needs METER_HISTORY to
            // be a power of two.
            const StereoFrame& entry = history[(group->m_HistoryPos - 1 - (int)taken) & (METER_HISTORY - 1)];
            if (rms)
            {
                all_left += entry.m_Left;
                all_right += entry.m_Right;
            }
            else
            {
                all_left = entry.m_Left > all_left ? entry.m_Left : all_left;
                all_right = entry.m_Right > all_right ? entry.m_Right : all_right;
            }
            // Takes a snapshot once the newest rest entries are in. A rest of 0 never matches,
            // which leaves the rest values at 0.
            if (taken + 1 == rest)
            {
                rest_left = all_left;
                rest_right = all_right;
            }
        }

        double entries = passes * METER_HISTORY + rest;
        double l = 0.0, r = 0.0;
        if (entries > 0.0)
        {
            if (rms)
            {
                // The ring total counts once per whole pass: one pass and a rest of 51 divide the
                // two sums by 115 * 768 = 88320 frames.
                double frames = entries * sound->m_FrameCount;
                l = sqrt((passes * all_left + rest_left) / frames);
                r = sqrt((passes * all_right + rest_right) / frames);
            }
            else
            {
                // A full pass already includes the newest entries, so the ring's maximum covers
                // the rest too.
                l = sqrt(passes > 0.0 ? all_left : rest_left);
                r = sqrt(passes > 0.0 ? all_right : rest_right);
            }
        }
        *left = (float)(l / 32767.0);
        *right = (float)(r / 32767.0);
        return RESULT_OK;
    }

    Result GetGroupRMS(uint64_t group_hash, float window, float* left, float* right)
    {
        return GroupLevels(group_hash, window, true, left, right);
    }

    Result GetGroupPeak(uint64_t group_hash, float window, float* left, float* right)
    {
        return GroupLevels(group_hash, window, false, left, right);
    }

    // Hands out 0 to 0xFFFFFFFE and then starts at 0 again, so 0xFFFFFFFF is never returned.
    uint32_t GetAndIncrementPlayCounter()
    {
        SoundSystem* sound = g_SoundSystem;
        if (sound->m_PlayCounter == 0xFFFFFFFF)
            sound->m_PlayCounter = 0;
        return sound->m_PlayCounter++;
    }

    bool IsMusicPlaying()
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        return PlatformIsMusicPlaying(sound->m_IsDeviceStarted, sound->m_HasWindowFocus);
    }

    // Asks the platform directly, so it needs neither the lock nor a sound system.
    bool IsPhoneCallActive()
    {
        return PlatformIsPhoneCallActive();
    }
}
