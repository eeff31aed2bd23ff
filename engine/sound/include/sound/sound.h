#ifndef SOUND_SOUND_H
#define SOUND_SOUND_H

#include <stdint.h>

#include <qvlib/configfile.h>
#include <qvlib/vmath.h>

// The sound system: one process-wide object that owns the sound data (whole encoded files copied
// into memory), the instances that play them, 32 mixer groups with gains and level meters, the
// codec context and the output device. The engine initialises it, calls Update once per frame
// (or lets the "sound" thread mix) and finalises it; the sound component and the "sound" Lua
// module drive the rest.
//
// With the thread, every operation takes the sound lock, so any thread may call them; without
// it, everything runs on the main thread.

namespace qvSound
{
    enum Result
    {
        RESULT_OK             = 0,
        // Sound data or instance slots exhausted.
        RESULT_NO_FREE_SLOT   = -3,
        RESULT_BAD_PARAMETER  = -6,
        RESULT_DECODER_FAILED = -8,
        // No device type has the requested name.
        RESULT_DEVICE_UNKNOWN = -11,
        RESULT_GROUPS_FULL    = -12,
        RESULT_GROUP_UNKNOWN  = -13,
        // No sound instance exists: nothing was mixed.
        RESULT_IDLE           = -14,
        // The device's context is not current (the device is stopped).
        RESULT_CONTEXT_LOST   = -15,
        // The device could not be opened.
        RESULT_DEVICE_ERROR   = -1000,
    };

    // The encoding of a sound file, and the format a decoder type serves.
    enum SoundDataType
    {
        SOUND_DATA_TYPE_WAV        = 0,
        SOUND_DATA_TYPE_OGG_VORBIS = 1,
    };

    enum Parameter
    {
        PARAMETER_GAIN  = 0,
        PARAMETER_PAN   = 1,
        PARAMETER_SPEED = 2,
    };

    struct InitializeParams
    {
        // Name of the device type to open.
        const char* m_OutputDevice;
        // Master gain when no project settings are given.
        float       m_MasterGain;
        // Defaults of "sound.max_sound_data", "sound.max_sound_sources" and
        // "sound.max_sound_buffers" (the last two are read and not used).
        uint32_t    m_MaxSoundData;
        uint32_t    m_MaxSources;
        uint32_t    m_MaxBuffers;
        // Not used.
        uint32_t    m_BufferSize;
        // Frames per mix buffer.
        uint32_t    m_FrameCount;
        // Default of "sound.max_sound_instances".
        uint32_t    m_MaxInstances;
        // Mix on a thread of its own ("sound").
        bool        m_UseThread;
    };

    // A whole encoded sound file, and one playing copy of it; both opaque.
    struct SoundData;
    struct SoundInstance;

    void SetDefaultInitializeParams(InitializeParams* params);
    // Builds the system whatever the device does: without a device it runs and mixes nothing.
    // Returns the device's result (0, RESULT_DEVICE_UNKNOWN, or the device's Open failure).
    Result Initialize(qvConfigFile::HConfig config, const InitializeParams* params);
    Result Finalize();

    // Without the thread, one update step: mixes every buffer the device has played out. With
    // it, the status the thread's last pass left (RESULT_IDLE before its first). 0 without a
    // sound system.
    Result Update();
    // Pauses or resumes the thread's mixing; nothing without a thread.
    Result SetThreadPaused(bool paused);
    void OnWindowFocus(bool focused);

    Result NewSoundData(const void* data, uint32_t size, SoundDataType type, SoundData** sound_data, uint64_t name_hash);
    Result DeleteSoundData(SoundData* sound_data);
    // Replaces the bytes (a reload): instances created before keep playing the bytes they were
    // created with, new ones get the new bytes.
    Result SetSoundData(SoundData* sound_data, const void* data, uint32_t size);
    // The data size plus 32.
    uint32_t GetSoundResourceSize(SoundData* sound_data);

    // An instance starts stopped, in group "master", at gain 1, centred, at speed 1.
    Result NewSoundInstance(SoundData* sound_data, SoundInstance** sound_instance);
    Result DeleteSoundInstance(SoundInstance* sound_instance);
    Result Play(SoundInstance* sound_instance);
    // Stops and rewinds to the start of the sound.
    Result Stop(SoundInstance* sound_instance);
    // Keeps the position.
    Result Pause(SoundInstance* sound_instance, bool pause);
    bool IsPlaying(SoundInstance* sound_instance);
    // loop_count: restarts left after the first play; negative loops for ever.
    Result SetLooping(SoundInstance* sound_instance, bool looping, int8_t loop_count);
    // Reads value.x: gain (at least 0), pan (-1 left .. 1 right) or speed (0 .. 5).
    Result SetParameter(SoundInstance* sound_instance, Parameter parameter, const qvVMath::Vector4& value);
    Result SetInstanceGroup(SoundInstance* sound_instance, uint64_t group_hash);
    Result SetInstanceGroup(SoundInstance* sound_instance, const char* group);

    // An existing name returns RESULT_OK and changes nothing, also with all 32 groups in use.
    Result AddGroup(const char* group);
    Result SetGroupGain(uint64_t group_hash, float gain);
    // The gain the group is heading for.
    Result GetGroupGain(uint64_t group_hash, float* gain);
    // On entry *count is the room in hashes (at least the number of groups); "master" comes first.
    Result GetGroupHashes(uint32_t* count, uint64_t* hashes);
    // Levels of the last window seconds of mixing, 0..1 of full scale per channel.
    Result GetGroupRMS(uint64_t group_hash, float window, float* left, float* right);
    Result GetGroupPeak(uint64_t group_hash, float window, float* left, float* right);

    // The next play id; 0xFFFFFFFF ("no id") is never handed out.
    uint32_t GetAndIncrementPlayCounter();
    // Whether another application plays music (never, on this platform).
    bool IsMusicPlaying();
    // Whether a phone call holds the audio (never, on this platform).
    bool IsPhoneCallActive();
}

#endif
