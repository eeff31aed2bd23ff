#ifndef SOUND_TEST_UTIL_H
#define SOUND_TEST_UTIL_H

// The harness of the sound system suites: a "capture" output device whose free buffer counts
// the test scripts and which keeps every buffer queued to it, a counting WAV decoder scored
// above the built-in one (it passes everything to it and counts what was decoded and what
// skipped), WAV files built in memory, and a system set up on the capture device.

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sound/sound.h>

#include "wav_file.h"

namespace qvSoundTest
{
    struct Capture
    {
        // FreeBufferSlots answers from the front of this list, then m_DefaultFree.
        std::deque<uint32_t> m_FreeScript;
        uint32_t m_DefaultFree = 0;
        uint32_t m_MixRate = 44100;
        // Every queued buffer, 16-bit stereo frames, while m_Record is set.
        std::vector<std::vector<int16_t>> m_Buffers;
        bool m_Record = true;
        uint32_t m_Queued = 0;
        // Calls of FreeBufferSlots, Restart and Stop, and whether Queue found the device stopped.
        uint32_t m_FreeCalls = 0;
        uint32_t m_Restarts = 0;
        uint32_t m_Stops = 0;
        uint32_t m_QueuesWhileStopped = 0;
        bool m_Started = false;
        bool m_Open = false;
        // Guards the fields above for suites that mix on the sound thread.
        std::mutex m_Mutex;
    };

    // The capture device's state, reset by ResetCapture.
    Capture& GetCapture();
    void ResetCapture();
    // Registers "capture" (once per process).
    void RegisterCaptureDevice();

    struct DecoderCounts
    {
        uint64_t m_DecodedBytes = 0;
        uint64_t m_SkippedBytes = 0;
        uint32_t m_DecodeCalls = 0;
        uint32_t m_SkipCalls = 0;
        // The size of the first Decode or Skip request.
        uint32_t m_FirstRequest = 0;
        uint32_t m_Resets = 0;
        // Decode and Skip fail with RESULT_DECODE_FAILED while set.
        bool m_Fail = false;
    };
    // Counts of the counting decoder over every WAV stream; reset by ResetDecoderCounts.
    DecoderCounts& GetDecoderCounts();
    void ResetDecoderCounts();
    // Registers "CountingWavDecoder" for WAV at score 1 (once per process).
    void RegisterCountingDecoder();

    std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples);

    // Initialize on the capture device, without thread unless asked; the counts default.
    qvSound::Result InitCapture(bool use_thread = false, uint32_t max_instances = 256);

    // A sound data slot and one instance of it, deleted by the destructor (before Finalize).
    struct Voice
    {
        Voice() = default;
        Voice(const std::vector<uint8_t>& file, qvSound::SoundDataType type = qvSound::SOUND_DATA_TYPE_WAV, const char* name = "voice");
        ~Voice();
        Voice(const Voice&) = delete;
        Voice& operator=(const Voice&) = delete;

        qvSound::SoundData* m_Data = nullptr;
        qvSound::SoundInstance* m_Instance = nullptr;
    };

    void SetGain(qvSound::SoundInstance* instance, float gain);
    void SetPan(qvSound::SoundInstance* instance, float pan);
    void SetSpeed(qvSound::SoundInstance* instance, float speed);

    // Runs updates without thread, each with the next free buffer count; returns the last result.
    qvSound::Result RunUpdates(const std::vector<uint32_t>& free_counts);

    std::string FixturePath(const std::string& name);

    // mix_scenario.txt: voices with their parameters and groups, the groups' and the master gain,
    // the free buffer counts per update (repeated), how many buffers to mix, one gain change.
    struct ScenarioVoice
    {
        std::string m_File;
        float m_Gain;
        float m_Pan;
        float m_Speed;
        std::string m_Group;
    };

    struct Scenario
    {
        std::vector<ScenarioVoice> m_Voices;
        std::vector<std::pair<std::string, float>> m_Groups;
        float m_Master = 1.0f;
        std::vector<uint32_t> m_FreePattern;
        uint32_t m_Buffers = 0;
        // Before update m_ChangeUpdate, voice m_ChangeVoice's gain becomes m_ChangeGain.
        int m_ChangeUpdate = -1;
        uint32_t m_ChangeVoice = 0;
        float m_ChangeGain = 0.0f;
    };

    Scenario ReadScenario();
    // Adds the groups with their gains and makes the voices, in order, not yet playing.
    bool PrepareScenario(const Scenario& scenario, std::vector<std::unique_ptr<Voice>>* voices);
    // mix_reference.py with the scenario and the fixtures; the caller adds what to compare.
    std::string MixReferenceCommand();
}

#endif
