#ifndef SOUND_SOUND_PRIVATE_H
#define SOUND_SOUND_PRIVATE_H

#include <stdint.h>
#include <string.h>

#include <atomic>

#include <qvlib/index_pool.h>
#include <qvlib/mutex.h>
#include <qvlib/thread.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>
#include <sound/sound_device.h>

// The records of the sound system, shared by the core (sound.cpp) and the mixer (mixer/), and
// read by the tests.

namespace qvSound
{
    static const uint32_t MAX_GROUPS = 32;
    static const uint32_t GROUP_MAP_BUCKETS = 65;
    // Level history entries per group, one per mixed buffer.
    static const uint32_t METER_HISTORY = 64;
    static const uint32_t OUTPUT_BUFFER_COUNT = 6;
    // The fastest playback speed; an instance's frame buffer holds this many mix buffers.
    static const uint32_t MAX_SPEED = 5;
    // Slot indices are 16-bit and 0xFFFF marks a free slot.
    static const uint16_t INVALID_INDEX = 0xFFFF;
    static const uint32_t MAX_SLOTS = 0xFFFE;

    // A value that moves linearly from m_Previous to m_Current over one update, and then on to
    // m_Target over the next: the mixer steps previous := current, current := target before
    // mixing. Zero means all three are 0.0, compared bit for bit.
    struct RampedValue
    {
        float m_Previous;
        float m_Current;
        float m_Target;
    };

    // The copied bytes of one sound file, shared by its SoundData slot and every instance made
    // from them: a reload gives the slot new bytes while older instances keep playing theirs.
    // The count changes under the sound lock only.
    struct SoundBytes
    {
        uint32_t m_RefCount;
        uint32_t m_Size;
        // Names the sound in log lines, also after its slot was deleted.
        uint64_t m_NameHash;
        // The file follows the record.
    };

    struct SoundData
    {
        uint64_t      m_NameHash;
        // The file bytes, inside m_Bytes.
        const void*   m_Data;
        uint32_t      m_Size;
        // INVALID_INDEX while the slot is free.
        uint16_t      m_Index;
        SoundDataType m_Type;
        SoundBytes*   m_Bytes;
    };

    struct SoundInstance
    {
        // Null while the slot is free.
        qvSoundCodec::HDecoder m_Decoder;
        // Decoded frames in the decoder's own format, at most MAX_SPEED mix buffers of 16-bit
        // stereo, plus the one frame the resampler copies behind the last held frame.
        uint8_t*    m_Frames;
        uint64_t    m_Group;
        RampedValue m_Gain;
        // Stored pan in [0, 1], 0.5 in the centre.
        RampedValue m_Pan;
        // In [0, MAX_SPEED]; 1.0 for a fresh or deleted slot.
        float       m_Speed;
        // Frames held in m_Frames; mixing consumes them from the front.
        uint32_t    m_FrameCount;
        // Fraction of the resampler's read position (31 bits used).
        uint64_t    m_FracPos;
        // INVALID_INDEX while the slot is free.
        uint16_t    m_Index;
        uint16_t    m_SoundDataIndex;
        uint8_t     m_Looping : 1;
        // The decoder ran dry.
        uint8_t     m_EndOfStream : 1;
        uint8_t     m_Playing : 1;
        // Restarts left; a negative count never runs out.
        int8_t      m_LoopCounter;
        // The bytes the decoder reads; held until the instance is deleted.
        SoundBytes* m_Bytes;
    };

    struct StereoFrame
    {
        float m_Left;
        float m_Right;
    };

    struct SoundGroup
    {
        uint64_t    m_NameHash;
        RampedValue m_Gain;
        // m_FrameCount interleaved stereo frames in 16-bit range; null while the slot is unused.
        float*      m_MixBuffer;
        // Per mixed buffer: the sums and the largest of the squared samples, times the gain.
        StereoFrame m_SumSq[METER_HISTORY];
        StereoFrame m_PeakSq[METER_HISTORY];
        // The next history entry to write.
        int         m_HistoryPos;
    };

    // The k-th of the N buffers one update mixes; every ramp of the update is cut into N equal steps.
    struct MixContext
    {
        uint32_t m_BufferIndex;
        uint32_t m_BufferCount;
    };

    struct SoundSystem
    {
        qvSoundCodec::HCodecContext m_CodecContext;
        // The device type opened and its device; both null without output.
        const DeviceType*           m_DeviceType;
        HDevice                     m_Device;
        // Only with the thread.
        qvThread::Thread            m_Thread;
        bool                        m_HasThread;
        qvMutex::HMutex             m_Mutex;

        qvArray<SoundInstance>      m_Instances;
        qvIndexPool<uint16_t>       m_InstancesPool;
        qvArray<SoundData>          m_SoundData;
        qvIndexPool<uint16_t>       m_SoundDataPool;
        // Group name hash to group slot.
        qvHashTable<uint64_t, uint32_t> m_GroupMap;
        SoundGroup                  m_Groups[MAX_GROUPS];

        // The last pass's result on the thread; RESULT_IDLE until the first.
        std::atomic<int>            m_Status;
        uint32_t                    m_MixRate;
        uint32_t                    m_FrameCount;
        uint32_t                    m_PlayCounter;
        // All instances' frame buffers, one after the other.
        uint8_t*                    m_InstanceFrames;
        int16_t*                    m_OutBuffers[OUTPUT_BUFFER_COUNT];
        uint16_t                    m_NextOutBuffer;

        // Written by the update step only; IsMusicPlaying reads the first on the main thread.
        std::atomic<bool>           m_IsDeviceStarted;
        bool                        m_IsAudioInterrupted;
        // Main thread only.
        bool                        m_HasWindowFocus;
        // Written by the main thread, read by the sound thread.
        std::atomic<bool>           m_IsRunning;
        std::atomic<bool>           m_IsPaused;
    };

    extern SoundSystem* g_SoundSystem;
    extern uint64_t g_MasterGroupHash;

    // Takes the sound lock when there is one (there is one only with the thread).
    struct SoundLock
    {
        explicit SoundLock(SoundSystem* sound) : m_Mutex(sound->m_Mutex)
        {
            if (m_Mutex)
                qvMutex::Lock(m_Mutex);
        }
        ~SoundLock()
        {
            if (m_Mutex)
                qvMutex::Unlock(m_Mutex);
        }
        SoundLock(const SoundLock&) = delete;
        SoundLock& operator=(const SoundLock&) = delete;
        qvMutex::HMutex m_Mutex;
    };

    inline bool IsZero(const RampedValue& value)
    {
        // Bit for bit: -0.0 is not zero here.
        uint32_t bits[3];
        static_assert(sizeof(bits) == sizeof(RampedValue), "RampedValue is three floats");
        memcpy(bits, &value, sizeof(bits));
        return (bits[0] | bits[1] | bits[2]) == 0;
    }

    inline void StepValue(RampedValue* value)
    {
        value->m_Previous = value->m_Current;
        value->m_Current = value->m_Target;
    }

    // An instance the mixer visits: playing, or still holding decoded frames.
    inline bool IsActive(const SoundInstance* instance)
    {
        return instance->m_Playing || instance->m_FrameCount > 0;
    }

    // The name of the sound an instance plays, for log lines.
    const char* InstanceName(const SoundInstance* instance);

    // One update step (mixer.cpp), and the thread's loop around it.
    Result UpdateInternal(SoundSystem* sound);
    void SoundThread(void* arg);

    // Platform queries (sound_posix.cpp); tests may replace the phone-call query.
    Result PlatformInitialize();
    void PlatformFinalize();
    bool PlatformIsMusicPlaying(bool is_device_started, bool has_window_focus);
    bool PlatformIsPhoneCallActive();
    typedef bool (*PhoneCallQuery)();
    // Null restores the platform's own.
    void SetPhoneCallQuery(PhoneCallQuery query);
    // Called by the sound thread before its first pass (tests hold it there); null for none.
    void SetThreadStartHook(void (*hook)());
    void RunThreadStartHook();
}

#endif
