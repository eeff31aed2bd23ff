#ifndef GAMESYS_SOUND_WORLD_H
#define GAMESYS_SOUND_WORLD_H

// The sound suites' world: the "sounds" collection with one player object holding sound
// components over "/voice.wavc" (one-shot, shared, looped, endless, not looping) and
// "/song.oggc", on the sound system's capture device (the sound module's test harness), which
// keeps every buffer mixed and mixes one buffer per update unless told otherwise.

#include <stdint.h>

#include <string>
#include <vector>

#include <sound/sound.h>

#include "gamesys_test_util.h"

namespace qvGameSystemTest
{
    // A mono 44100 Hz 16-bit WAV of frames samples of one value.
    std::vector<uint8_t> ConstantWav(uint32_t frames, int16_t value = 1000);

    class SoundTest : public GameSysTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;
        // Mix on the sound thread.
        virtual bool UseThread() const { return false; }
        // The sound system on the capture device, by default.
        virtual qvSound::Result InitSound();

        // Installs the world with voice as "/voice.wavc", loads and initialises it, and defines
        // the global note(text), which appends text to `events`.
        qvGameObject::HCollection LoadSounds(const std::vector<uint8_t>& voice);
        bool Player(const std::string& code);

        // What the capture device got during one frame.
        struct Heard
        {
            uint32_t m_Buffers = 0;
            // Frames with a sample other than zero.
            uint32_t m_SoundingFrames = 0;
            // The left sample of the last frame.
            int16_t  m_LastLeft = 0;
        };
        Heard Step(float dt = 1.0f / 60.0f);

        qvGameObject::HCollection m_Sounds = 0;
        size_t                    m_BuffersSeen = 0;
    };
}

#endif
