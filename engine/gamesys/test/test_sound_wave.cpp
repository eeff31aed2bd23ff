// A WAV and an Ogg Vorbis sound played by sound components through OpenAL Soft's wave backend: the
// file it writes must hold the sound mixer's numpy reference mix (the sound module's
// mix_reference.py) of the two at the gains and pans the components give them. The backend plays
// in real time, so this suite runs alone.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <sound/sound.h>

#include "sound_test_util.h"
#include "sound_world.h"

using namespace qvGameSystemTest;

namespace
{
    class SoundWaveTest : public SoundTest
    {
    protected:
        // OpenAL Soft's wave backend, exact (float samples, no limiter, no dither), set before the
        // first alc call of the process.
        qvSound::Result InitSound() override
        {
            m_Folder = qvTest::MakeTempDir("gamesys_sound_wave");
            m_Capture = m_Folder + "/out.wav";
            qvTest::WriteFile(m_Folder + "/alsoft.conf",
                              "[general]\ndrivers=wave\nfrequency=44100\nsample-type=float32\n"
                              "output-limiter=false\ndither=false\n[wave]\nfile=" + m_Capture + "\n");
            unsetenv("ALSOFT_DRIVERS");
            setenv("ALSOFT_CONF", (m_Folder + "/alsoft.conf").c_str(), 1);
            qvSound::InitializeParams params;
            qvSound::SetDefaultInitializeParams(&params);
            params.m_UseThread = false;
            return qvSound::Initialize(0, &params);
        }

        std::string m_Folder;
        std::string m_Capture;
    };
}

TEST_F(SoundWaveTest, a_wav_and_an_ogg_play_as_the_numpy_mix_at_the_components_gain_and_pan)
{
    ASSERT_NE(LoadSounds(qvTest::ReadFile(qvSoundTest::FixturePath("pcm16_mono_44100.wav"))), nullptr);
    // "voice" has gain 0.8 and pan -0.25, "song" gain 0.6 and pan 0.5: the plays make them 0.4 and
    // -0.5, 0.6 and 0.25.
    ASSERT_TRUE(Player("local done = function(self, id, message) note('done') end\n"
                       "sound.play('#voice', {gain = 0.5, pan = -0.25}, done)\n"
                       "sound.play('#song', {pan = -0.25}, done)"));
    size_t done = 0;
    for (int i = 0; i < 2000 && done < 2; ++i)
    {
        Step();
        done += Events().size();
        usleep(2000);
    }
    EXPECT_EQ(done, 2u);
    // The tail of the mix, then everything goes; closing the device waits for what is queued.
    for (int i = 0; i < 30; ++i)
    {
        Step();
        usleep(2000);
    }
    m_Resources.erase(std::remove(m_Resources.begin(), m_Resources.end(), (void*)m_Sounds), m_Resources.end());
    qvResource::Release(m_Factory, m_Sounds);
    m_Sounds = 0;
    // The register deletes released collections, and with them the sound data, in its pass.
    qvGameObject::PostUpdate(m_Register);
    qvSound::Finalize();

    std::string scenario = m_Folder + "/scenario.txt";
    qvTest::WriteFile(scenario, std::string("voice pcm16_mono_44100.wav 0.4 -0.5 1.0 master\n"
                                            "voice vorbis_stereo_44100.ogg 0.6 0.25 1.0 master\n"
                                            "master 1.0\nfree 1\nbuffers 200\n"));
    std::string command = std::string("/usr/bin/python3 ") + QV_SOUND_TEST_SOURCES + "/mix_reference.py --scenario " +
                          scenario + " --fixtures " + QV_SOUND_FIXTURES + " --no-change --wave " + m_Capture;
    EXPECT_EQ(system(command.c_str()), 0) << command;
}
