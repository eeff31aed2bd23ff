#ifndef SOUND_SOUND_H
#define SOUND_SOUND_H

#include <stdint.h>

namespace qvSound
{
    enum Result
    {
        RESULT_OK             = 0,
        // Sound data or instance slots exhausted.
        RESULT_NO_FREE_SLOT   = -3,
        RESULT_BAD_PARAMETER  = -6,
        RESULT_DECODER_FAILED = -8,
        // No device type has the requested name.
        RESULT_DEVICE_UNKNOWN = -11,
        RESULT_GROUPS_FULL    = -12,
        RESULT_GROUP_UNKNOWN  = -13,
        // No sound instance exists: nothing was mixed.
        RESULT_IDLE           = -14,
        // The device's context is not current (the device is stopped).
        RESULT_CONTEXT_LOST   = -15,
        // The device could not be opened.
        RESULT_DEVICE_ERROR   = -1000,
    };

    // The encoding of a sound file, and the format a decoder type serves.
    enum SoundDataType
    {
        SOUND_DATA_TYPE_WAV        = 0,
        SOUND_DATA_TYPE_OGG_VORBIS = 1,
    };
}

#endif
