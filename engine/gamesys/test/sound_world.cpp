/*
 * Plays a collection of sound components into the capture device and measures what each frame
 * produced. The sound system starts after the base fixture and stops after it. LoadSounds sets
 * m_Sounds, which Player and Step use, so it has to run first. Step reads the capture under its
 * mutex and remembers in m_BuffersSeen how far it got.
 */
#include "sound_world.h"

#include <mutex>

#include <qvtest/files.h>
#include <sound/sound.h>

#include "sound_test_util.h"

namespace qvGameSystemTest
{
    std::vector<uint8_t> ConstantWav(uint32_t frames, int16_t value)
    {
        // One sample per frame, so 4410 frames last a tenth of a second.
        std::vector<int16_t> samples(frames, value);
        return qvSoundTest::MakeWav(44100, 1, 16, qvSoundTest::Pcm16(samples));
    }

    void SoundTest::SetUp()
    {
        GameSysTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(InitSound(), qvSound::RESULT_OK);
    }

    qvSound::Result SoundTest::InitSound()
    {
        qvSound::Result result = qvSoundTest::InitCapture(UseThread());
        qvSoundTest::ResetCapture();
        // The lock matters when UseThread is true, as the sound thread may already be running. The
        // value is set after the reset, so the reset cannot replace it.
        std::lock_guard<std::mutex> lock(qvSoundTest::GetCapture().m_Mutex);
        qvSoundTest::GetCapture().m_DefaultFree = 1;
        return result;
    }

    void SoundTest::TearDown()
    {
        // The collections and the sound data go with the factory, before the sound system.
        GameSysTest::TearDown();
        qvSound::Finalize();
    }

    qvGameObject::HCollection SoundTest::LoadSounds(const std::vector<uint8_t>& voice)
    {
        qvTest::WriteFile(m_Dir + "/voice.wavc", voice);
        qvTest::WriteFile(m_Dir + "/song.oggc", qvTest::ReadFile(qvSoundTest::FixturePath("vorbis_stereo_44100.ogg")));
        Put({"sound_world.collectionc", "player.goc", "player.scriptc", "voice.soundc", "looped.soundc",
             "endless.soundc", "flat.soundc", "song.soundc"});
        EXPECT_EQ(luaL_dostring(L, "function note(text) events = events or {} table.insert(events, text) end"), 0);
        m_Sounds = LoadCollection("/sound_world.collectionc");
        // A failed load skips Init and returns null.
        if (m_Sounds)
        {
            EXPECT_TRUE(qvGameObject::Init(m_Sounds));
        }
        return m_Sounds;
    }

    bool SoundTest::Player(const std::string& code)
    {
        return RunAs(m_Sounds, "/player", code);
    }

    SoundTest::Heard SoundTest::Step(float dt)
    {
        Frame(m_Sounds, dt);
        Heard heard;
        qvSoundTest::Capture& capture = qvSoundTest::GetCapture();
        // Taken after Frame, so it is not held while the frame runs.
        std::lock_guard<std::mutex> lock(capture.m_Mutex);
        // The index is a member, so each buffer is counted in one step only.
        for (; m_BuffersSeen < capture.m_Buffers.size(); ++m_BuffersSeen)
        {
            const std::vector<int16_t>& buffer = capture.m_Buffers[m_BuffersSeen];
            ++heard.m_Buffers;
            // Samples alternate left and right, and a frame counts once if either is nonzero: 0 0
            // 5 0 0 -3 has two sounding frames.
            for (size_t i = 0; i + 1 < buffer.size(); i += 2)
            {
                if (buffer[i] != 0 || buffer[i + 1] != 0)
                    ++heard.m_SoundingFrames;
            }
            // The size check keeps the unsigned subtraction from wrapping on an empty buffer.
            if (buffer.size() >= 2)
                heard.m_LastLeft = buffer[buffer.size() - 2];
        }
        return heard;
    }
}
