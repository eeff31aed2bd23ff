#ifndef GAMESYS_COMP_SOUND_H
#define GAMESYS_COMP_SOUND_H

// Sound components: the object of a "soundc" resource, which the component and its resource
// type share.

#include <stdint.h>

#include <qvsdk/qvlib/hash.h>

namespace qvSound
{
    struct SoundData;
}

namespace qvGameSystem
{
    // A "soundc": the sound data it plays (a "wavc" or "oggc" resource, one reference held) and
    // the defaults of its plays.
    struct SoundResource
    {
        // qvHashString64 of the mixer group's name.
        qvHashId            m_GroupHash;
        qvSound::SoundData* m_SoundData;
        float               m_Gain;
        float               m_Pan;
        float               m_Speed;
        // Restarts of a looping sound, 0 for endless.
        uint8_t             m_Loopcount;
        uint8_t             m_Looping : 1;
    };
}

#endif
