// Mixing speed: one update of one 768-frame buffer with 1, 32 and 256 voices of 16-bit mono or
// stereo at 44100 Hz, at speed 1 (the same-rate kernel), 1.0001 and 5 (the resampler), through
// the whole sound system (decoding from WAV data, gain and pan ramps, groups, master, int16 out)
// on a device that takes every buffer at once.
//
// The peer, in the same run: a plain float loop over the same PCM already decoded in memory, with
// constant gain and pan, linear interpolation (none at speed 1) and int16 output. The table at the
// end gives our time over the peer's (expect at most 2) and the voices mixed per millisecond; a
// buffer is 17.4 ms of sound, so 256 voices must take far less. Heap calls per update are counted.

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <qvlib/lib.h>
#include <qvtest/heap_count.h>

#include <sound/sound.h>
#include <sound/sound_device.h>

#include "wav_file.h"

namespace
{
    const uint32_t FRAMES = 768;
    // Ten seconds: long enough that no voice reaches its end inside a run.
    const uint32_t SOUND_FRAMES = 44100 * 10;

    // A device that always has one buffer free and drops what it is given.
    uint64_t g_Queued = 0;
    qvSound::Result BenchOpen(const qvSound::OpenDeviceParams*, qvSound::HDevice* device)
    {
        *device = &g_Queued;
        return qvSound::RESULT_OK;
    }
    void BenchClose(qvSound::HDevice) {}
    qvSound::Result BenchQueue(qvSound::HDevice, const int16_t* frames, uint32_t)
    {
        g_Queued += (uint16_t)frames[0];
        return qvSound::RESULT_OK;
    }
    uint32_t BenchFree(qvSound::HDevice) { return 1; }
    void BenchInfo(qvSound::HDevice, qvSound::DeviceInfo* info) { info->m_MixRate = 44100; }
    void BenchRestart(qvSound::HDevice) {}
    void BenchStop(qvSound::HDevice) {}
    qvSound::DeviceType g_BenchDevice = {"bench", BenchOpen, BenchClose, BenchQueue, BenchFree,
                                         BenchInfo, BenchRestart, BenchStop, 0};

    std::vector<int16_t> MakePcm(uint32_t channels)
    {
        std::vector<int16_t> pcm(SOUND_FRAMES * channels);
        uint32_t state = 1;
        for (int16_t& s : pcm)
        {
            state = state * 1664525u + 1013904223u;
            s = (int16_t)((int32_t)(state >> 16) - 32768) / 8;
        }
        return pcm;
    }

    // Speeds by argument: 0 is 1.0 (same-rate kernel), 1 is 1.0001, 2 is 5.
    float SpeedOf(int64_t index)
    {
        return index == 0 ? 1.0f : (index == 1 ? 1.0001f : 5.0f);
    }

    void SoundSystemMix(benchmark::State& state)
    {
        uint32_t voices = (uint32_t)state.range(0);
        uint16_t channels = (uint16_t)state.range(1);
        float speed = SpeedOf(state.range(2));

        qvSound::RegisterDeviceType(&g_BenchDevice);
        qvSound::InitializeParams params;
        qvSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "bench";
        params.m_UseThread = false;
        params.m_MaxInstances = voices;
        if (qvSound::Initialize(0, &params) != qvSound::RESULT_OK)
        {
            state.SkipWithError("the sound system did not start");
            return;
        }
        std::vector<int16_t> pcm = MakePcm(channels);
        std::vector<uint8_t> wav = qvSoundTest::MakeWav(44100, channels, 16, (const uint8_t*)pcm.data(), (uint32_t)pcm.size() * 2);
        qvSound::SoundData* data = 0;
        qvSound::NewSoundData(wav.data(), (uint32_t)wav.size(), qvSound::SOUND_DATA_TYPE_WAV, &data, 1);
        std::vector<qvSound::SoundInstance*> instances(voices);
        for (uint32_t v = 0; v < voices; ++v)
        {
            qvSound::NewSoundInstance(data, &instances[v]);
            qvSound::SetLooping(instances[v], true, -1);
            qvSound::SetParameter(instances[v], qvSound::PARAMETER_GAIN, qvVMath::Vector4(0.5f));
            qvSound::SetParameter(instances[v], qvSound::PARAMETER_PAN, qvVMath::Vector4(-0.3f));
            qvSound::SetParameter(instances[v], qvSound::PARAMETER_SPEED, qvVMath::Vector4(speed));
            qvSound::Play(instances[v]);
        }
        qvSound::Update();

        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            qvSound::Update();
        state.counters["heap_per_update"] = (double)(qvTest::ThreadHeapCalls() - heap) / state.iterations();
        state.counters["voices_per_ms"] = benchmark::Counter((double)voices * state.iterations() / 1000.0, benchmark::Counter::kIsRate);

        for (qvSound::SoundInstance* instance : instances)
        {
            qvSound::Stop(instance);
            qvSound::DeleteSoundInstance(instance);
        }
        qvSound::DeleteSoundData(data);
        qvSound::Finalize();
    }

    // The same voices the obvious way: positions in 32.32 fixed point, a float accumulator.
    struct PeerVoice
    {
        uint64_t m_Position;
    };

    void PlainLoopMix(benchmark::State& state)
    {
        uint32_t voices = (uint32_t)state.range(0);
        uint32_t channels = (uint32_t)state.range(1);
        float speed = SpeedOf(state.range(2));
        std::vector<int16_t> pcm = MakePcm(channels);
        std::vector<PeerVoice> peers(voices, PeerVoice{0});
        std::vector<float> mix(FRAMES * 2);
        std::vector<int16_t> out(FRAMES * 2);
        float angle = (float)((-0.3 + 1.0) * 0.5 * 1.5707963267948966);
        float left_gain = cosf(angle) * 0.5f;
        float right_gain = sinf(angle) * 0.5f;
        uint64_t inc = (uint64_t)((double)speed * 4294967296.0);
        // Loop back well before the end, so j + 1 stays inside.
        uint64_t wrap = (uint64_t)(SOUND_FRAMES - 4000) << 32;
        const int16_t* s = pcm.data();

        for (auto _ : state)
        {
            memset(mix.data(), 0, mix.size() * sizeof(float));
            for (PeerVoice& voice : peers)
            {
                uint64_t position = voice.m_Position;
                if (speed == 1.0f)
                {
                    uint32_t j = (uint32_t)(position >> 32);
                    for (uint32_t i = 0; i < FRAMES; ++i, ++j)
                    {
                        float l = s[j * channels];
                        float r = s[j * channels + channels - 1];
                        mix[2 * i] += left_gain * l;
                        mix[2 * i + 1] += right_gain * r;
                    }
                    position += (uint64_t)FRAMES << 32;
                }
                else
                {
                    for (uint32_t i = 0; i < FRAMES; ++i)
                    {
                        uint32_t j = (uint32_t)(position >> 32);
                        float t = (float)(uint32_t)position * (1.0f / 4294967296.0f);
                        const int16_t* a = s + j * channels;
                        const int16_t* b = a + channels;
                        float l = a[0] + (b[0] - a[0]) * t;
                        float r = a[channels - 1] + (b[channels - 1] - a[channels - 1]) * t;
                        mix[2 * i] += left_gain * l;
                        mix[2 * i + 1] += right_gain * r;
                        position += inc;
                    }
                }
                voice.m_Position = position >= wrap ? position - wrap : position;
            }
            for (uint32_t i = 0; i < FRAMES * 2; ++i)
            {
                float v = mix[i];
                v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
                out[i] = (int16_t)v;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.counters["voices_per_ms"] = benchmark::Counter((double)voices * state.iterations() / 1000.0, benchmark::Counter::kIsRate);
    }


    // Wall time per iteration by run name.
    class TimeReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                if (run.run_type == Run::RT_Iteration)
                    m_Seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            }
            ConsoleReporter::ReportRuns(runs);
        }
        std::map<std::string, double> m_Seconds;
    };
}

int main(int argc, char** argv)
{
    qvLib::SetDebugMode(false);
    // Each case and its peer run back to back, so a busy machine slows both alike.
    for (int64_t voices : {1, 32, 256})
    {
        for (int64_t channels : {1, 2})
        {
            for (int64_t speed : {0, 1, 2})
            {
                benchmark::RegisterBenchmark("SoundSystemMix", SoundSystemMix)
                    ->Args({voices, channels, speed})->ArgNames({"voices", "channels", "speed"})->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark("PlainLoopMix", PlainLoopMix)
                    ->Args({voices, channels, speed})->ArgNames({"voices", "channels", "speed"})->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nOne 768-frame buffer (17.4 ms of sound): sound system against the plain loop\n");
    printf("  %-7s %-8s %-7s %12s %12s %8s %12s\n", "voices", "channels", "speed", "ours us", "plain us", "ratio", "voices/ms");
    const char* speeds[] = {"1.0", "1.0001", "5"};
    for (int voices : {1, 32, 256})
    {
        for (int channels : {1, 2})
        {
            for (int speed = 0; speed < 3; ++speed)
            {
                char suffix[64];
                snprintf(suffix, sizeof(suffix), "/voices:%d/channels:%d/speed:%d", voices, channels, speed);
                double ours = reporter.m_Seconds["SoundSystemMix" + std::string(suffix)];
                double plain = reporter.m_Seconds["PlainLoopMix" + std::string(suffix)];
                if (ours > 0 && plain > 0)
                    printf("  %-7d %-8d %-7s %12.2f %12.2f %8.2f %12.1f\n", voices, channels, speeds[speed],
                           ours * 1e6, plain * 1e6, ours / plain, voices / (ours * 1e3));
            }
        }
    }
    return 0;
}
