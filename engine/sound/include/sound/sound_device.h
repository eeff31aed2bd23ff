#ifndef SOUND_SOUND_DEVICE_H
#define SOUND_SOUND_DEVICE_H

#include <stdint.h>

#include <sound/sound.h>

// Output devices. The mixer talks to the audio API only through a registered device type's
// operations; the OpenAL device (name "default") is the one registered before start-up. Tests and
// tools push their own types.

namespace qvSound
{
    typedef void* HDevice;

    struct OpenDeviceParams
    {
        // Buffers in rotation between the mixer and the device.
        uint32_t m_BufferCount;
        // Frames per mix buffer.
        uint32_t m_FrameCount;
        // The mixer refills every few milliseconds (it has a thread of its own), so the device
        // keeps queued only what its own latency needs. Without, the mixer runs once a frame and
        // every buffer may be queued.
        bool     m_FrequentUpdates;
    };

    struct DeviceInfo
    {
        // Frames per second the device plays.
        uint32_t m_MixRate;
        // Frames the audio API holds itself before they are heard (0 when it does not say).
        uint32_t m_LatencyFrames;
        // Mix buffers the device keeps queued at most (FreeBufferSlots offers no more), so that a
        // stopped sound is not heard for long after; 0 for every buffer it has.
        uint32_t m_QueueDepth;
    };

    struct DeviceType
    {
        const char* m_Name;
        Result (*m_Open)(const OpenDeviceParams* params, HDevice* device);
        void (*m_Close)(HDevice device);
        // Hands one buffer of 16-bit stereo frames to the device; the device copies them.
        Result (*m_Queue)(HDevice device, const int16_t* frames, uint32_t frame_count);
        // Buffers the mixer may fill and queue now: the free ones, up to the device's queue depth.
        uint32_t (*m_FreeBufferSlots)(HDevice device);
        void (*m_DeviceInfo)(HDevice device, DeviceInfo* info);
        // Starts playing (again) on the calling thread.
        void (*m_Restart)(HDevice device);
        // Lets the queued audio finish briefly, then stops.
        void (*m_Stop)(HDevice device);
        // Filled by the registry.
        DeviceType* m_Next;
    };

    // Pushes the record at the front of the list; a record already in the list stays where it is.
    void RegisterDeviceType(DeviceType* type);
    // The first record whose name equals name exactly, or null.
    const DeviceType* FindDeviceType(const char* name);

    void RegisterOpenALDevice();
}

#endif
