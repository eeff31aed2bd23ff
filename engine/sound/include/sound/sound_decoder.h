#ifndef SOUND_SOUND_DECODER_H
#define SOUND_SOUND_DECODER_H

#include <stdint.h>

#include <sound/sound_codec.h>

// The registry of decoder types: a list that static registrations push onto before start-up
// ("VorbisDecoderStb", then "WavDecoder" in list order). Registered records are never removed.

namespace qvSound
{
    // The stream a decoder type's Open makes; only that type looks inside.
    typedef void* HDecodeStream;

    struct DecoderInfo
    {
        const char* m_Name;
        // The qvSound::SoundDataType the type decodes.
        uint32_t    m_Format;
        // Preference among the types of one format: the highest wins, ties go by list order.
        int         m_Score;
        qvSoundCodec::Result (*m_OpenStream)(const void* data, uint32_t size, HDecodeStream* stream);
        void (*m_CloseStream)(HDecodeStream stream);
        qvSoundCodec::Result (*m_DecodeStream)(HDecodeStream stream, char* buffer, uint32_t size, uint32_t* decoded);
        qvSoundCodec::Result (*m_ResetStream)(HDecodeStream stream);
        qvSoundCodec::Result (*m_SkipInStream)(HDecodeStream stream, uint32_t size, uint32_t* skipped);
        void (*m_GetStreamInfo)(HDecodeStream stream, qvSoundCodec::Info* info);
        // Filled by the registry.
        DecoderInfo* m_Next;
    };

    // Pushes the record at the front of the list; a record already in the list stays where it is.
    void RegisterDecoder(DecoderInfo* info);
    // The first record whose name matches exactly, or null.
    const DecoderInfo* FindDecoderByName(const char* name);
    // The best record of the format. None is an assertion ("best != 0"); null is returned then.
    const DecoderInfo* FindBestDecoder(uint32_t format);

    void RegisterWavDecoder();
    void RegisterStbVorbisDecoder();
}

#endif
