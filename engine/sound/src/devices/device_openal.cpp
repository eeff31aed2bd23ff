#include <stdlib.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <qvlib/time.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound_device.h>

// The OpenAL output device: one streaming source fed from a fixed set of buffers. A buffer name
// is either in the free list or queued on the source; FreeBufferSlots brings the played ones back.
//
// Everything queued is heard, even after the sound in it was stopped: with all six buffers queued
// a stop came a tenth of a second late. So when the mixer refills often (on its thread) the source
// holds no more buffers than OpenAL's own latency covers, but always two: one playing while the
// next waits for OpenAL to take it. A mixer that runs once a frame keeps them all queued, or the
// source would run dry between frames.
//
// Open leaves no context current, so nothing plays until the update step calls Restart on the
// thread that mixes; Stop makes no context current again, and Queue refuses to run then.

namespace qvSound
{
    // The rate the device is opened at and every buffer is handed over with.
    static const uint32_t OPENAL_MIX_RATE = 44100;
    // Stop lets the queued audio play out for at most 20 polls of 10 ms.
    static const uint32_t STOP_POLLS = 20;
    static const uint32_t WAIT_MICROSECONDS = 10000;
    // Close waits at most this many 10 ms passes for the source to hand every buffer back.
    static const uint32_t CLOSE_MAX_PASSES = 1000;
    static const uint32_t MIN_QUEUE_DEPTH = 2;

    struct OpenALDevice
    {
        ALCdevice*      m_Device;
        ALCcontext*     m_Context;
        // Capacity: every buffer the device owns.
        qvArray<ALuint> m_Buffers;
        ALuint          m_Source;
        uint32_t        m_MixRate;
        // What OpenAL holds itself, in frames, and the buffers kept queued at most.
        uint32_t        m_LatencyFrames;
        uint32_t        m_QueueDepth;
    };

    // OpenAL Soft's latency (ALC_SOFT_device_clock), or else the two mixing periods of its
    // refresh rate that it buffers at least; 0 when neither is known.
    static uint32_t QueryLatencyFrames(ALCdevice* device)
    {
        if (alcIsExtensionPresent(device, "ALC_SOFT_device_clock"))
        {
            LPALCGETINTEGER64VSOFT get = (LPALCGETINTEGER64VSOFT)alcGetProcAddress(device, "alcGetInteger64vSOFT");
            ALCint64SOFT nanoseconds = 0;
            if (get)
                get(device, ALC_DEVICE_LATENCY_SOFT, 1, &nanoseconds);
            if (nanoseconds > 0)
                return (uint32_t)(nanoseconds * OPENAL_MIX_RATE / 1000000000);
        }
        ALCint refresh = 0;
        alcGetIntegerv(device, ALC_REFRESH, 1, &refresh);
        return refresh > 0 ? 2 * OPENAL_MIX_RATE / (uint32_t)refresh : 0;
    }

    // Only meaningful with the device's context current.
    static void CheckAndPrintError()
    {
        ALenum error = alGetError();
        if (error != AL_NO_ERROR)
        {
            const char* text = alGetString(error);
            qvLogError("%s", text ? text : "unknown OpenAL error");
        }
    }

    static void UnqueueProcessed(OpenALDevice* device)
    {
        ALint processed = 0;
        alGetSourcei(device->m_Source, AL_BUFFERS_PROCESSED, &processed);
        while (processed > 0 && !device->m_Buffers.Full())
        {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(device->m_Source, 1, &buffer);
            CheckAndPrintError();
            device->m_Buffers.Push(buffer);
            --processed;
        }
    }

    static Result OpenALOpen(const OpenDeviceParams* params, HDevice* out)
    {
        ALCdevice* al_device = alcOpenDevice(0);
        if (!al_device)
        {
            qvLogError("Failed to create OpenAL device");
            return RESULT_DEVICE_ERROR;
        }
        ALCcontext* context = alcCreateContext(al_device, 0);
        if (!context)
        {
            qvLogError("Failed to create OpenAL context");
            alcCloseDevice(al_device);
            return RESULT_DEVICE_ERROR;
        }
        if (!alcMakeContextCurrent(context))
        {
            qvLogError("Failed to make OpenAL context current");
            alcDestroyContext(context);
            alcCloseDevice(al_device);
            return RESULT_DEVICE_ERROR;
        }

        OpenALDevice* device = new OpenALDevice;
        device->m_Device = al_device;
        device->m_Context = context;
        device->m_Buffers.SetCapacity(params->m_BufferCount);
        device->m_Buffers.SetSize(params->m_BufferCount);
        if (params->m_BufferCount > 0)
            alGenBuffers((ALsizei)params->m_BufferCount, device->m_Buffers.Begin());
        CheckAndPrintError();
        device->m_Source = 0;
        alGenSources(1, &device->m_Source);
        CheckAndPrintError();
        device->m_MixRate = OPENAL_MIX_RATE;
        device->m_LatencyFrames = QueryLatencyFrames(al_device);
        uint32_t depth = params->m_BufferCount;
        if (params->m_FrequentUpdates)
        {
            depth = params->m_FrameCount > 0 ? device->m_LatencyFrames / params->m_FrameCount : 0;
            depth = depth < MIN_QUEUE_DEPTH ? MIN_QUEUE_DEPTH : depth;
        }
        device->m_QueueDepth = depth < params->m_BufferCount ? depth : params->m_BufferCount;

        alcMakeContextCurrent(0);
        *out = device;
        return RESULT_OK;
    }

    static void OpenALClose(HDevice handle)
    {
        if (!handle)
            return;
        OpenALDevice* device = (OpenALDevice*)handle;
        alcMakeContextCurrent(device->m_Context);
        alcProcessContext(device->m_Context);

        uint32_t passes = 0;
        while (!device->m_Buffers.Full())
        {
            UnqueueProcessed(device);
            if (device->m_Buffers.Full())
                break;
            ++passes;
            if (passes % 10 == 0)
                qvLogInfo("Waiting for OpenAL device to complete");
            qvTime::Sleep(WAIT_MICROSECONDS);
            if (passes > CLOSE_MAX_PASSES)
            {
                qvLogError("Still buffers in OpenAL. Bailing.");
                break;
            }
        }

        alSourceStop(device->m_Source);
        alDeleteSources(1, &device->m_Source);
        if (device->m_Buffers.Size() > 0)
            alDeleteBuffers((ALsizei)device->m_Buffers.Size(), device->m_Buffers.Begin());
        CheckAndPrintError();

        if (alcMakeContextCurrent(0))
        {
            alcDestroyContext(device->m_Context);
            if (!alcCloseDevice(device->m_Device))
                qvLogError("Failed to close OpenAL device");
        }
        else
        {
            qvLogError("Failed to make OpenAL context current");
        }
        delete device;
    }

    static Result OpenALQueue(HDevice handle, const int16_t* frames, uint32_t frame_count)
    {
        OpenALDevice* device = (OpenALDevice*)handle;
        // Errors belong to the current context, so they are read only when it is ours.
        if (alcGetCurrentContext() != device->m_Context)
            return RESULT_CONTEXT_LOST;
        CheckAndPrintError();

        ALuint buffer = device->m_Buffers[0];
        device->m_Buffers.EraseSwap(0);
        alBufferData(buffer, AL_FORMAT_STEREO16, frames, (ALsizei)(frame_count * 4), (ALsizei)device->m_MixRate);
        CheckAndPrintError();

        alSourceQueueBuffers(device->m_Source, 1, &buffer);
        ALint state = 0;
        alGetSourcei(device->m_Source, AL_SOURCE_STATE, &state);
        CheckAndPrintError();
        // Also restarts a source that ran dry and stopped. Playing starts from the front of the
        // queue, so the buffers it played before it stopped (every one ahead of the new one) go
        // first, or they would be heard twice.
        if (state == AL_STOPPED)
        {
            ALint queued = 0;
            alGetSourcei(device->m_Source, AL_BUFFERS_QUEUED, &queued);
            for (ALint i = 0; i + 1 < queued && !device->m_Buffers.Full(); ++i)
            {
                ALuint played = 0;
                alSourceUnqueueBuffers(device->m_Source, 1, &played);
                CheckAndPrintError();
                device->m_Buffers.Push(played);
            }
        }
        if (state != AL_PLAYING)
            alSourcePlay(device->m_Source);
        return RESULT_OK;
    }

    static uint32_t OpenALFreeBufferSlots(HDevice handle)
    {
        OpenALDevice* device = (OpenALDevice*)handle;
        UnqueueProcessed(device);
        uint32_t queued = device->m_Buffers.Capacity() - device->m_Buffers.Size();
        if (queued >= device->m_QueueDepth)
            return 0;
        uint32_t room = device->m_QueueDepth - queued;
        return room < device->m_Buffers.Size() ? room : device->m_Buffers.Size();
    }

    static void OpenALDeviceInfo(HDevice handle, DeviceInfo* info)
    {
        OpenALDevice* device = (OpenALDevice*)handle;
        info->m_MixRate = OPENAL_MIX_RATE;
        info->m_LatencyFrames = device->m_LatencyFrames;
        info->m_QueueDepth = device->m_QueueDepth;
    }

    static void OpenALRestart(HDevice handle)
    {
        OpenALDevice* device = (OpenALDevice*)handle;
        if (!alcMakeContextCurrent(device->m_Context))
            qvLogError("Failed to restart OpenAL device, could not enable context!");
    }

    static void OpenALStop(HDevice handle)
    {
        OpenALDevice* device = (OpenALDevice*)handle;
        for (uint32_t i = 0; i < STOP_POLLS; ++i)
        {
            ALint state = 0;
            alGetSourcei(device->m_Source, AL_SOURCE_STATE, &state);
            if (state != AL_PLAYING)
                break;
            qvTime::Sleep(WAIT_MICROSECONDS);
        }
        if (!alcMakeContextCurrent(0))
            qvLogError("Failed to stop OpenAL device, could not disable context!");
    }

    static DeviceType g_OpenALDevice = {
        "default",
        OpenALOpen, OpenALClose, OpenALQueue, OpenALFreeBufferSlots, OpenALDeviceInfo, OpenALRestart, OpenALStop,
        0,
    };

    void RegisterOpenALDevice()
    {
        RegisterDeviceType(&g_OpenALDevice);
    }
}
