#include <math.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>
#include <sound/sound_device.h>

#include "../sound_private.h"

// The mixer. Each update fills every buffer the device has played out since the last one, so a
// late update catches up by mixing several in a row. For each buffer, every active instance is
// decoded as far as the buffer needs, resampled to the device rate at its speed, and summed with
// its gain and pan into its group's float buffer; the groups are summed into "master" with their
// gains, and master is converted to 16-bit with the master gain.
//
// Gains and pans ramp linearly over the buffers of one update (the N of the mix context), so a
// change never clicks. Resampling runs in fixed point: a read position whose fraction has 31
// bits, advanced by step × speed per output frame. Nothing here allocates.

namespace qvSound
{
    static const uint32_t SOUND_THREAD_SLEEP_MICROSECONDS = 8000;
    static const double HALF_PI = 1.5707963267948966;
    static const float FRACTION_SCALE = 1.0f / 2147483648.0f;

    // A ramp over the c frames of buffer k of N: frame i gets m_Start + m_Delta × (i × m_InvCount).
    struct Ramp
    {
        float m_Start;
        float m_Delta;
        float m_InvCount;

        float At(uint32_t i) const { return m_Start + m_Delta * ((float)i * m_InvCount); }
        bool IsFlat() const { return m_Delta == 0.0f; }
    };

    static Ramp MakeRamp(const MixContext* context, const RampedValue& value, uint32_t count)
    {
        Ramp ramp;
        ramp.m_Delta = (value.m_Current - value.m_Previous) / (float)context->m_BufferCount;
        ramp.m_Start = value.m_Previous + (float)context->m_BufferIndex * ramp.m_Delta;
        ramp.m_InvCount = count > 0 ? 1.0f / (float)count : 0.0f;
        return ramp;
    }

    // The pan angle as a pair of channel factors: cos to the left, sin to the right.
    static void PanFactors(float pan, float* left, float* right)
    {
        float angle = (float)((double)pan * HALF_PI);
        *left = cosf(angle);
        *right = sinf(angle);
    }

    template <int BITS>
    static inline float Sample(const uint8_t* frames, uint32_t index)
    {
        if (BITS == 8)
            return (float)(((int)frames[index]) - 128) * 255.0f;
        int16_t s;
        memcpy(&s, frames + index * 2, 2);
        return (float)s;
    }

    // The channel factors of output frame i: cos(angle) and sin(angle) of the pan times the gain,
    // fixed for the buffer when neither ramps (RAMPED false), else recomputed per frame.
    template <bool RAMPED>
    struct Factors
    {
        Factors(const Ramp& gain, const Ramp& pan) : m_Gain(gain), m_Pan(pan)
        {
            PanFactors(pan.m_Start, &m_PanLeft, &m_PanRight);
            m_Left = m_PanLeft * gain.m_Start;
            m_Right = m_PanRight * gain.m_Start;
        }

        inline void At(uint32_t i)
        {
            if (!RAMPED)
                return;
            float g = m_Gain.At(i);
            if (!m_Pan.IsFlat())
                PanFactors(m_Pan.At(i), &m_PanLeft, &m_PanRight);
            m_Left = m_PanLeft * g;
            m_Right = m_PanRight * g;
        }

        Ramp m_Gain;
        Ramp m_Pan;
        float m_PanLeft, m_PanRight;
        // (cos × g) and (sin × g): a sample x adds m_Left × x to the left, m_Right × x to the right.
        float m_Left, m_Right;
    };

    // One instance into one group buffer: count output frames, from the held frames in the
    // sound's own format. Same-rate kernels read frame i for output i and consume all held
    // frames; resampling kernels interpolate between frames j and j + 1.
    template <int CHANNELS, int BITS, bool RESAMPLE, bool RAMPED>
    static void MixFrames(SoundInstance* instance, Factors<RAMPED> factors, uint32_t rate, uint32_t mix_rate,
                          float* out, uint32_t mix_buffer_count)
    {
        const uint32_t count = mix_buffer_count;
        const uint8_t* frames = instance->m_Frames;

        if (!RESAMPLE)
        {
            QV_ASSERT(instance->m_FrameCount == mix_buffer_count);
            for (uint32_t i = 0; i < count; ++i)
            {
                factors.At(i);
                if (CHANNELS == 1)
                {
                    float x = Sample<BITS>(frames, i);
                    out[2 * i] += factors.m_Left * x;
                    out[2 * i + 1] += factors.m_Right * x;
                }
                else
                {
                    out[2 * i] += factors.m_Left * Sample<BITS>(frames, 2 * i);
                    out[2 * i + 1] += factors.m_Right * Sample<BITS>(frames, 2 * i + 1);
                }
            }
            instance->m_FrameCount = 0;
            return;
        }

        QV_ASSERT(rate <= mix_rate);
        uint64_t step = ((uint64_t)rate << 31) / mix_rate;
        uint64_t inc = (uint64_t)((float)step * instance->m_Speed);
        uint32_t held = instance->m_FrameCount;
        const uint32_t stride = CHANNELS * BITS / 8;
        // The interpolation of the last output may read one frame past the held ones.
        memcpy((uint8_t*)frames + held * stride, frames + (held - 1) * stride, stride);

        uint64_t fraction = instance->m_FracPos;
        // The last frame the loop reads (Mix has made the count fit).
        uint32_t prev_index = count > 0 ? (uint32_t)(((fraction + (uint64_t)(count - 1) * inc) >> 31) + 1) : 0;
        QV_ASSERT(prev_index <= instance->m_FrameCount);
        (void)prev_index;

        uint32_t index = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            factors.At(i);
            float t = (float)fraction * FRACTION_SCALE;
            if (CHANNELS == 1)
            {
                float x = Sample<BITS>(frames, index) * (1.0f - t) + Sample<BITS>(frames, index + 1) * t;
                out[2 * i] += factors.m_Left * x;
                out[2 * i + 1] += factors.m_Right * x;
            }
            else
            {
                float l = Sample<BITS>(frames, 2 * index) * (1.0f - t) + Sample<BITS>(frames, 2 * index + 2) * t;
                float r = Sample<BITS>(frames, 2 * index + 1) * (1.0f - t) + Sample<BITS>(frames, 2 * index + 3) * t;
                out[2 * i] += factors.m_Left * l;
                out[2 * i + 1] += factors.m_Right * r;
            }
            fraction += inc;
            index += (uint32_t)(fraction >> 31);
            fraction &= 0x7FFFFFFF;
        }
        QV_ASSERT(instance->m_FrameCount >= index);
        instance->m_FracPos = fraction;
        memmove((uint8_t*)frames, frames + index * stride, (held - index) * stride);
        instance->m_FrameCount = held - index;
    }

    template <int CHANNELS, int BITS, bool RESAMPLE>
    static void MixKernel(const MixContext* context, SoundInstance* instance, uint32_t rate, uint32_t mix_rate,
                          float* out, uint32_t mix_buffer_count)
    {
        Ramp gain = MakeRamp(context, instance->m_Gain, mix_buffer_count);
        Ramp pan = MakeRamp(context, instance->m_Pan, mix_buffer_count);
        // Most buffers ramp nothing: their factors are worked out once.
        if (gain.IsFlat() && pan.IsFlat())
            MixFrames<CHANNELS, BITS, RESAMPLE, false>(instance, Factors<false>(gain, pan), rate, mix_rate, out, mix_buffer_count);
        else
            MixFrames<CHANNELS, BITS, RESAMPLE, true>(instance, Factors<true>(gain, pan), rate, mix_rate, out, mix_buffer_count);
    }

    typedef void (*MixFunction)(const MixContext*, SoundInstance*, uint32_t, uint32_t, float*, uint32_t);

    // Keyed by (channels - 1) * 2 + (bits == 16).
    static const MixFunction g_SameRateKernels[4] = {
        MixKernel<1, 8, false>, MixKernel<1, 16, false>, MixKernel<2, 8, false>, MixKernel<2, 16, false>,
    };
    static const MixFunction g_ResampleKernels[4] = {
        MixKernel<1, 8, true>, MixKernel<1, 16, true>, MixKernel<2, 8, true>, MixKernel<2, 16, true>,
    };

    static SoundGroup* FindGroup(SoundSystem* sound, uint64_t hash)
    {
        uint32_t* slot = sound->m_GroupMap.Get(hash);
        return slot ? &sound->m_Groups[*slot] : 0;
    }

    static void Mix(SoundSystem* sound, const MixContext* context, SoundInstance* instance, const qvSoundCodec::Info& info)
    {
        QV_PROFILE_SCOPE("Sound", "Mix");
        uint32_t rate = info.m_Rate;
        uint32_t mix_rate = sound->m_MixRate;
        uint64_t step = ((uint64_t)rate << 31) / mix_rate;
        float speed = instance->m_Speed;
        uint32_t held = instance->m_FrameCount;

        // Output frames this instance gives the buffer. Clamped as a float: a tiny speed makes
        // the quotient far larger than any u32.
        uint32_t mix_count = 0;
        if (speed > 0.0f)
        {
            float frames = (float)((uint64_t)held << 31) / ((float)step * speed);
            if (frames > (float)sound->m_FrameCount)
                frames = (float)sound->m_FrameCount;
            mix_count = (uint32_t)frames;
        }
        QV_ASSERT(mix_count <= sound->m_FrameCount);
        uint32_t count = mix_count;

        SoundGroup* group = FindGroup(sound, instance->m_Group);
        if (!group)
        {
            qvLogError("Sound group not found");
            return;
        }

        uint32_t kernel = (info.m_Channels - 1) * 2 + (info.m_BitsPerSample == 16 ? 1 : 0);
        if (rate == mix_rate && speed == 1.0f)
        {
            g_SameRateKernels[kernel](context, instance, rate, mix_rate, group->m_MixBuffer, count);
            return;
        }

        // The count above ignores the fraction the read position starts with: below the mix rate
        // (an increment under one frame) the last frames of a sound would read past the held
        // frames and the one copied behind them. Those outputs wait for the next buffer.
        uint64_t inc = (uint64_t)((float)step * speed);
        uint64_t fraction = instance->m_FracPos;
        while (count > 0 && ((((fraction + (uint64_t)(count - 1) * inc) >> 31) + 1 > held) ||
                             ((fraction + (uint64_t)count * inc) >> 31) > held))
            --count;
        if (count > 0)
            g_ResampleKernels[kernel](context, instance, rate, mix_rate, group->m_MixBuffer, count);
    }

    // Fills frames of the instance after the held ones: decodes them, or for a muted instance
    // skips them in the decoder and zeroes the bytes, so the instance stays in time.
    static qvSoundCodec::Result Fill(SoundSystem* sound, SoundInstance* instance, uint32_t frames, uint32_t stride, bool muted)
    {
        uint8_t* at = instance->m_Frames + instance->m_FrameCount * stride;
        uint32_t size = frames * stride;
        uint32_t decoded = 0;
        qvSoundCodec::Result result;
        if (muted)
        {
            result = qvSoundCodec::Skip(sound->m_CodecContext, instance->m_Decoder, size, &decoded);
            memset(at, 0, decoded);
        }
        else
        {
            result = qvSoundCodec::Decode(sound->m_CodecContext, instance->m_Decoder, (char*)at, size, &decoded);
        }
        QV_ASSERT(decoded <= size);
        QV_ASSERT(decoded % stride == 0);
        instance->m_FrameCount += decoded / stride;
        return result;
    }

    static void MixInstance(SoundSystem* sound, const MixContext* context, SoundInstance* instance)
    {
        qvSoundCodec::Info info;
        qvSoundCodec::GetInfo(sound->m_CodecContext, instance->m_Decoder, &info);
        if (!((info.m_BitsPerSample == 8 || info.m_BitsPerSample == 16) && (info.m_Channels == 1 || info.m_Channels == 2)))
        {
            qvLogError("Only mono/stereo with 8/16 bits per sample is supported (%s): %u bpp %u ch",
                       InstanceName(instance), (uint32_t)info.m_BitsPerSample, (uint32_t)info.m_Channels);
            instance->m_Playing = 0;
            return;
        }
        if (info.m_Rate > sound->m_MixRate)
        {
            qvLogError("Sounds with rate higher than sample-rate not supported (%d hz > %d hz) (%s)",
                       (int)info.m_Rate, (int)sound->m_MixRate, InstanceName(instance));
            instance->m_Playing = 0;
            return;
        }

        bool muted = IsZero(instance->m_Gain) || instance->m_Speed == 0.0f;
        SoundGroup* group = FindGroup(sound, instance->m_Group);
        if (group && IsZero(group->m_Gain))
            muted = true;
        if (IsZero(sound->m_Groups[0].m_Gain))
            muted = true;

        float speed = instance->m_Speed;
        uint32_t needed = (uint32_t)ceilf((float)sound->m_FrameCount * (speed > 1.0f ? speed : 1.0f));
        uint32_t stride = info.m_Channels * info.m_BitsPerSample / 8;

        qvSoundCodec::Result result = qvSoundCodec::RESULT_OK;
        // Only a playing instance decodes; a stopped or paused one mixes what it holds.
        if (instance->m_FrameCount < needed && instance->m_Playing)
        {
            result = Fill(sound, instance, needed - instance->m_FrameCount, stride, muted);
            if (result == qvSoundCodec::RESULT_OK && instance->m_FrameCount < needed)
            {
                // The decoder ran dry.
                if (instance->m_Looping && instance->m_LoopCounter != 0)
                {
                    qvSoundCodec::Reset(sound->m_CodecContext, instance->m_Decoder);
                    if (instance->m_LoopCounter > 0)
                        --instance->m_LoopCounter;
                    result = Fill(sound, instance, needed - instance->m_FrameCount, stride, muted);
                }
                else
                {
                    // Too few frames left to advance even once at this speed.
                    if (speed > (float)instance->m_FrameCount)
                        instance->m_FrameCount = 0;
                    instance->m_EndOfStream = 1;
                }
            }
        }

        if (result != qvSoundCodec::RESULT_OK)
        {
            qvLogWarning("Unable to decode file '%s'. Result %d", InstanceName(instance), result);
            instance->m_Playing = 0;
            return;
        }

        if (instance->m_FrameCount > 0)
        {
            Mix(sound, context, instance, info);
            if (instance->m_FrameCount <= 1 && instance->m_EndOfStream)
                instance->m_FrameCount = 0;
        }
    }

    static void MixInstances(SoundSystem* sound, const MixContext* context)
    {
        QV_PROFILE_SCOPE("Sound", "MixInstances");
        uint32_t frame_count = sound->m_FrameCount;
        // Level meters of the previous mix, then the group buffers start from silence.
        for (uint32_t g = 0; g < MAX_GROUPS; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            if (!group->m_MixBuffer)
                continue;
            float gain = group->m_Gain.m_Current;
            float sum_left = 0.0f, sum_right = 0.0f, peak_left = 0.0f, peak_right = 0.0f;
            const float* buffer = group->m_MixBuffer;
            for (uint32_t i = 0; i < frame_count; ++i)
            {
                float l = gain * buffer[2 * i];
                float r = gain * buffer[2 * i + 1];
                l *= l;
                r *= r;
                sum_left += l;
                sum_right += r;
                peak_left = l > peak_left ? l : peak_left;
                peak_right = r > peak_right ? r : peak_right;
            }
            group->m_SumSq[group->m_HistoryPos].m_Left = sum_left;
            group->m_SumSq[group->m_HistoryPos].m_Right = sum_right;
            group->m_PeakSq[group->m_HistoryPos].m_Left = peak_left;
            group->m_PeakSq[group->m_HistoryPos].m_Right = peak_right;
            group->m_HistoryPos = (group->m_HistoryPos + 1) & (METER_HISTORY - 1);
            memset(group->m_MixBuffer, 0, sizeof(float) * 2 * frame_count);
        }

        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            if (instance->m_Index == INVALID_INDEX || !IsActive(instance))
                continue;
            MixInstance(sound, context, instance);
            if (instance->m_EndOfStream && instance->m_FrameCount == 0)
                instance->m_Playing = 0;
        }
    }

    static inline int16_t ToSample(float value)
    {
        // NaN (an infinite or NaN gain) gives silence rather than an undefined conversion.
        if (value != value)
            return 0;
        if (value > 32767.0f)
            value = 32767.0f;
        else if (value < -32768.0f)
            value = -32768.0f;
        return (int16_t)value;
    }

    static float ClampUnit(float value)
    {
        if (!(value > 0.0f))
            return 0.0f;
        return value < 1.0f ? value : 1.0f;
    }

    static void Master(SoundSystem* sound, const MixContext* context)
    {
        QV_PROFILE_SCOPE("Sound", "Master");
        uint32_t frame_count = sound->m_FrameCount;
        SoundGroup* master = &sound->m_Groups[0];
        int16_t* out = sound->m_OutBuffers[sound->m_NextOutBuffer];
        if (IsZero(master->m_Gain))
        {
            memset(out, 0, sizeof(int16_t) * 2 * frame_count);
            return;
        }

        float* mix = master->m_MixBuffer;
        for (uint32_t g = 1; g < MAX_GROUPS; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            if (!group->m_MixBuffer || IsZero(group->m_Gain))
                continue;
            Ramp gain = MakeRamp(context, group->m_Gain, frame_count);
            const float* buffer = group->m_MixBuffer;
            for (uint32_t i = 0; i < frame_count; ++i)
            {
                // Groups are applied at most at full gain; master is not clamped.
                float h = ClampUnit(gain.At(i));
                mix[2 * i] += h * buffer[2 * i];
                mix[2 * i + 1] += h * buffer[2 * i + 1];
            }
        }

        Ramp gain = MakeRamp(context, master->m_Gain, frame_count);
        for (uint32_t i = 0; i < frame_count; ++i)
        {
            float m = gain.At(i);
            out[2 * i] = ToSample(mix[2 * i] * m);
            out[2 * i + 1] = ToSample(mix[2 * i + 1] * m);
        }
    }

    Result UpdateInternal(SoundSystem* sound)
    {
        if (!sound->m_Device)
            return RESULT_OK;

        // A phone call holds the audio: stop the device and mix nothing until it is over.
        bool call = PlatformIsPhoneCallActive();
        if (!sound->m_IsAudioInterrupted)
        {
            if (call)
            {
                sound->m_IsAudioInterrupted = true;
                if (sound->m_IsDeviceStarted)
                {
                    sound->m_DeviceType->m_Stop(sound->m_Device);
                    sound->m_IsDeviceStarted = false;
                }
                return RESULT_OK;
            }
        }
        else
        {
            if (call)
                return RESULT_OK;
            sound->m_IsAudioInterrupted = false;
        }

        // The instance pool is read under the lock too: the main thread changes it.
        SoundLock lock(sound);
        if (sound->m_InstancesPool.Size() == 0)
            return RESULT_IDLE;

        if (!sound->m_IsDeviceStarted)
        {
            sound->m_DeviceType->m_Restart(sound->m_Device);
            sound->m_IsDeviceStarted = true;
        }

        uint32_t free_slots = sound->m_DeviceType->m_FreeBufferSlots(sound->m_Device);
        if (free_slots == 0)
            return RESULT_OK;

        for (uint32_t g = 0; g < MAX_GROUPS; ++g)
        {
            if (sound->m_Groups[g].m_MixBuffer)
                StepValue(&sound->m_Groups[g].m_Gain);
        }
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            if (instance->m_Index != INVALID_INDEX && IsActive(instance))
            {
                StepValue(&instance->m_Gain);
                StepValue(&instance->m_Pan);
            }
        }

        for (uint32_t k = 0; k < free_slots; ++k)
        {
            MixContext context;
            context.m_BufferIndex = k;
            context.m_BufferCount = free_slots;
            MixInstances(sound, &context);
            Master(sound, &context);
            sound->m_DeviceType->m_Queue(sound->m_Device, sound->m_OutBuffers[sound->m_NextOutBuffer], sound->m_FrameCount);
            sound->m_NextOutBuffer = (uint16_t)((sound->m_NextOutBuffer + 1) % OUTPUT_BUFFER_COUNT);
        }
        return RESULT_OK;
    }

    void SoundThread(void* arg)
    {
        SoundSystem* sound = (SoundSystem*)arg;
        RunThreadStartHook();
        while (sound->m_IsRunning)
        {
            sound->m_Status = RESULT_OK;
            if (!sound->m_IsPaused)
            {
                QV_PROFILE_SCOPE("Sound", "Update");
                sound->m_Status = UpdateInternal(sound);
            }
            qvTime::Sleep(SOUND_THREAD_SLEEP_MICROSECONDS);
        }
    }
}
