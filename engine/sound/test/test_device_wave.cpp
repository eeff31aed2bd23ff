// The OpenAL device through OpenAL Soft's wave backend, which writes the mix to a file as it
// plays, in real time. The configuration makes the path exact (float samples, no limiter, no
// dither), so the file must hold the queued samples divided by 32768. check_wave_capture.py and
// mix_reference.py parse the file with numpy, independently of the code under test.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include <sound/sound.h>
#include <sound/sound_device.h>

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
    qvSound::OpenDeviceParams params = {6, 768};
    qvSound::HDevice device = nullptr;
    qvTest::LogCapture log;
    ASSERT_EQ(qvSound::RESULT_OK, type->m_Open(&params, &device));
    type->m_Restart(device);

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
        ASSERT_EQ(6u - k, type->m_FreeBufferSlots(device));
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
