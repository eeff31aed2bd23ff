#ifndef SOUND_SOUND_CODEC_H
#define SOUND_SOUND_CODEC_H

#include <stdint.h>

// The codec context: a fixed pool of decoders, each streaming PCM frames out of one encoded sound
// (a whole WAV or Ogg Vorbis file in memory) as the mixer asks for them. The context has no lock:
// the sound system creates, uses and deletes decoders under its own.

namespace qvSoundCodec
{
    enum Result
    {
        RESULT_OK              = 0,
        RESULT_NO_FREE_DECODER = -1,
        RESULT_BAD_FORMAT      = -2,
        RESULT_DECODE_FAILED   = -3,
        RESULT_NO_DECODER      = -4,
    };

    // What a decoder produces. PCM is 8-bit unsigned or 16-bit signed little-endian samples,
    // channels interleaved, at m_Rate frames per second.
    struct Info
    {
        uint32_t m_Rate;
        // Bytes of PCM data, a whole number of frames; 0 when the format does not say (Vorbis).
        uint32_t m_Size;
        uint8_t  m_Channels;
        uint8_t  m_BitsPerSample;
    };

    struct NewCodecContextParams
    {
        NewCodecContextParams() : m_MaxDecoders(32) {}
        // At most 65535: decoder records are indexed in 16 bits.
        uint32_t m_MaxDecoders;
    };

    struct CodecContext;
    struct Decoder;
    typedef CodecContext* HCodecContext;
    typedef Decoder* HDecoder;

    HCodecContext NewCodecContext(const NewCodecContextParams* params);
    // Decoders still in use are reported and closed.
    void DeleteCodecContext(HCodecContext context);

    // format is a qvSound::SoundDataType. The decoder reads data in place: the bytes must outlive it.
    Result NewDecoder(HCodecContext context, uint32_t format, const void* data, uint32_t size, HDecoder* decoder);
    void DeleteDecoder(HCodecContext context, HDecoder decoder);
    void GetInfo(HCodecContext context, HDecoder decoder, Info* info);
    // Up to size bytes of PCM into buffer; *decoded 0 means the end of the stream.
    Result Decode(HCodecContext context, HDecoder decoder, char* buffer, uint32_t size, uint32_t* decoded);
    // Back to the first frame.
    Result Reset(HCodecContext context, HDecoder decoder);
    // Advances exactly as far as Decode with the same size would, without output.
    Result Skip(HCodecContext context, HDecoder decoder, uint32_t size, uint32_t* skipped);
}

#endif
