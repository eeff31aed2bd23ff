// The OpenAL device through OpenAL Soft's wave backend, which writes the mix to a file as it
// plays, in real time. The configuration makes the path exact (float samples, no limiter, no
// dither), so the file must hold the queued samples divided by 32768. check_wave_capture.py and
// mix_reference.py parse the file with numpy, independently of the code under test.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

#include <sound/sound.h>
#include <sound/sound_device.h>

#include "sound_private.h"
#include "sound_test_util.h"

// Points OpenAL Soft at its wave backend writing to dir/out.wav, before the first alc call of
// the process; returns the file's path.
static std::string UseWaveBackend(const std::string& dir)
{
    std::string capture = dir + "/out.wav";
    qvTest::WriteFile(dir + "/alsoft.conf",
                      "[general]\ndrivers=wave\nfrequency=44100\nsample-type=float32\n"
                      "output-limiter=false\ndither=false\n[wave]\nfile=" + capture + "\n");
    // ALSOFT_DRIVERS would override the configuration's driver list.
    unsetenv("ALSOFT_DRIVERS");
    setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
    return capture;
}

TEST(OpenALWaveBackend, queued_buffers_reach_the_output_exactly_and_in_order)
{
    std::string dir = qvTest::MakeTempDir("sound_wave_backend");
    std::string capture = UseWaveBackend(dir);

    const qvSound::DeviceType* type = qvSound::FindDeviceType("default");
    ASSERT_TRUE(type);
    qvSound::OpenDeviceParams params = {6, 768, false};
    qvSound::HDevice device = nullptr;
    qvTest::LogCapture log;
    ASSERT_EQ(qvSound::RESULT_OK, type->m_Open(&params, &device));
    type->m_Restart(device);
    qvSound::DeviceInfo info = {};
    type->m_DeviceInfo(device, &info);

    // Six buffers of distinct ramps, the first sample non-zero so the checker finds the start;
    // the last buffer is left-only.
    std::vector<int16_t> all;
    for (int k = 0; k < 6; ++k)
    {
        std::vector<int16_t> frames(768 * 2);
        for (int i = 0; i < 768; ++i)
        {
            frames[2 * i] = (int16_t)((k * 9001 + i * 37 + 1) % 65536 - 32768);
            frames[2 * i + 1] = k == 5 ? 0 : (int16_t)(-(k * 5003 + i * 91) % 32768);
        }
        if (k == 0)
            frames[0] = 12345;
        // No more than the queue depth is offered; six may be queued all the same.
        ASSERT_EQ((uint32_t)k < info.m_QueueDepth ? info.m_QueueDepth - k : 0u, type->m_FreeBufferSlots(device));
        ASSERT_EQ(qvSound::RESULT_OK, type->m_Queue(device, frames.data(), 768));
        all.insert(all.end(), frames.begin(), frames.end());
    }
    // Close waits for the six buffers to play, then the backend finishes the file.
    type->m_Close(device);
    EXPECT_FALSE(log.Contains("ERROR")) << log.All();

    std::vector<uint8_t> expected(all.size() * 2);
    memcpy(expected.data(), all.data(), expected.size());
    qvTest::WriteFile(dir + "/expected.raw", expected);
    std::string command = std::string("/usr/bin/python3 ") + QV_SOUND_TEST_SOURCES + "/check_wave_capture.py " +
                          capture + " " + dir + "/expected.raw";
    EXPECT_EQ(0, system(command.c_str())) << command;
}

// A source that ran dry is stopped with its played buffers still queued; restarting it plays the
// queue from the front, so the device drops those first: every buffer is heard once.
TEST(OpenALWaveBackend, a_source_restarted_after_running_dry_plays_each_buffer_once)
{
    std::string dir = qvTest::MakeTempDir("sound_wave_restart");
    std::string capture = UseWaveBackend(dir);
    const qvSound::DeviceType* type = qvSound::FindDeviceType("default");
    ASSERT_TRUE(type);
    qvSound::OpenDeviceParams params = {6, 768, false};
    qvSound::HDevice device = nullptr;
    ASSERT_EQ(qvSound::RESULT_OK, type->m_Open(&params, &device));
    type->m_Restart(device);
    std::vector<int16_t> all;
    for (int k = 0; k < 2; ++k)
    {
        std::vector<int16_t> frames(768 * 2);
        for (int i = 0; i < 768 * 2; ++i)
            frames[i] = (int16_t)(1000 + k * 5000 + i);
        ASSERT_EQ(qvSound::RESULT_OK, type->m_Queue(device, frames.data(), 768));
        all.insert(all.end(), frames.begin(), frames.end());
        // 17 ms of sound, played out long before the next buffer comes.
        usleep(150000);
    }
    type->m_Close(device);

    std::vector<uint8_t> expected(all.size() * 2);
    memcpy(expected.data(), all.data(), expected.size());
    qvTest::WriteFile(dir + "/expected.raw", expected);
    std::string command = std::string("/usr/bin/python3 ") + QV_SOUND_TEST_SOURCES + "/wave_span.py " + capture +
                          " " + dir + "/expected.raw";
    EXPECT_EQ(0, system(command.c_str())) << command;
}

// The mix scenario (without its gain change) on the sound thread through the wave backend: the
// voices start together while the thread is paused, and the file must hold the numpy mix block
// by block, with silence only between blocks (underruns, which the checker counts).
TEST(OpenALWaveBackend, the_mix_scenario_on_the_sound_thread_matches_the_numpy_mix)
{
    std::string capture = UseWaveBackend(qvTest::MakeTempDir("sound_wave_scenario"));

    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    ASSERT_TRUE(params.m_UseThread);
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::Initialize(0, &params));
    qvSound::SetThreadPaused(true);
    qvSoundTest::Scenario scenario = qvSoundTest::ReadScenario();
    {
        std::vector<std::unique_ptr<qvSoundTest::Voice>> voices;
        ASSERT_TRUE(qvSoundTest::PrepareScenario(scenario, &voices));
        for (auto& voice : voices)
            qvSound::Play(voice->m_Instance);
        qvSound::SetThreadPaused(false);

        bool playing = true;
        for (int wait = 0; wait < 1000 && playing; ++wait)
        {
            usleep(10000);
            playing = false;
            for (auto& voice : voices)
                playing = playing || qvSound::IsPlaying(voice->m_Instance);
        }
        EXPECT_FALSE(playing);
        // A little silence after the end, then the voices go.
        usleep(100000);
    }
    // Close waits for the queued buffers; then the backend completes the file.
    qvSound::Finalize();

    std::string command = qvSoundTest::MixReferenceCommand() + " --no-change --wave " + capture;
    EXPECT_EQ(0, system(command.c_str())) << command;
}

// A looping sound stopped after half a second is heard for at most one mix buffer (what the
// mixer decoded before the stop) and the device's queue (what it had queued ahead) longer: that
// queue holds no more than OpenAL's own latency, or two buffers. The sounding frames are counted,
// so an underrun (a gap the backend fills with silence) does not lengthen what was heard.
TEST(OpenALWaveBackend, a_stopped_looping_sound_falls_silent_within_a_mix_buffer_and_the_device_latency)
{
    std::string capture = UseWaveBackend(qvTest::MakeTempDir("sound_wave_stop"));
    qvSound::InitializeParams params;
    qvSound::SetDefaultInitializeParams(&params);
    ASSERT_EQ(qvSound::RESULT_OK, qvSound::Initialize(0, &params));
    qvSound::DeviceInfo info = {};
    qvSound::g_SoundSystem->m_DeviceType->m_DeviceInfo(qvSound::g_SoundSystem->m_Device, &info);
    double played = 0.0;
    {
        qvSoundTest::Voice tone(qvSoundTest::MakeWav(44100, 1, 16, qvSoundTest::Pcm16(std::vector<int16_t>(4410, 8000))));
        ASSERT_EQ(qvSound::RESULT_OK, qvSound::SetLooping(tone.m_Instance, true, -1));
        auto start = std::chrono::steady_clock::now();
        qvSound::Play(tone.m_Instance);
        usleep(500000);
        qvSound::Stop(tone.m_Instance);
        played = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        usleep(300000);
    }
    qvSound::Finalize();

    std::string span = qvTest::CommandOutput(std::string("/usr/bin/python3 ") + QV_SOUND_TEST_SOURCES +
                                             "/wave_span.py " + capture);
    long count = 0, first = 0, last = 0;
    ASSERT_EQ(3, sscanf(span.c_str(), "%ld %ld %ld", &count, &first, &last)) << span;
    double heard = (double)count / 44100.0;
    double mix_buffer = (double)params.m_FrameCount / 44100.0;
    double latency = (double)std::max(info.m_LatencyFrames, 2 * params.m_FrameCount) / 44100.0;
    EXPECT_GE(info.m_QueueDepth, 2u);
    EXPECT_LE(info.m_QueueDepth * params.m_FrameCount, std::max(info.m_LatencyFrames, 2 * params.m_FrameCount));
    EXPECT_GT(heard, played - 0.05) << "played " << played << " s, heard " << heard << " s";
    EXPECT_LE(heard - played, mix_buffer + latency)
        << "played " << played << " s, heard " << heard << " s, device latency " << latency << " s";
}
