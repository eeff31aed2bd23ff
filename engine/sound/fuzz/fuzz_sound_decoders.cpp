// Arbitrary bytes through both decoders, as a corrupt "wavc" or "oggc" resource reaches them: open,
// then decode, skip and reset the way the mixer does, with request sizes taken from the input.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/lib.h>

#include <sound/sound.h>
#include <sound/sound_codec.h>

// Where the sample sum goes, so the decoded bytes are read.
static volatile uint32_t g_Sink;
static qvSoundCodec::HCodecContext g_Context;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    qvSoundCodec::NewCodecContextParams params;
    params.m_MaxDecoders = 2;
    g_Context = qvSoundCodec::NewCodecContext(&params);
    return 0;
}

static void Exercise(qvSoundCodec::HDecoder decoder, uint32_t seed)
{
    qvSoundCodec::Info info;
    qvSoundCodec::GetInfo(g_Context, decoder, &info);
    // The mixer asks for up to 5 buffers of 768 frames; vary the size with the input.
    static char buffer[768 * 5 * 4];
    uint32_t request = 4 + (seed % (sizeof(buffer) - 4));
    uint32_t sum = info.m_Rate + info.m_Channels + info.m_BitsPerSample;
    for (int pass = 0; pass < 2; ++pass)
    {
        // A stream reports 0 bytes at its end; the bound only stops a stream that never ends
        // (the fuzzer's timeout would report that as a hang).
        for (uint32_t calls = 0; calls < 100000; ++calls)
        {
            uint32_t n = 0;
            qvSoundCodec::Result result;
            if ((calls + seed) % 3 == 0)
            {
                result = qvSoundCodec::Skip(g_Context, decoder, request, &n);
            }
            else
            {
                result = qvSoundCodec::Decode(g_Context, decoder, buffer, request, &n);
                if (n > request)
                    abort();
                for (uint32_t i = 0; i < n; i += 61)
                    sum += (uint8_t)buffer[i];
            }
            if (result != qvSoundCodec::RESULT_OK || n == 0)
                break;
        }
        qvSoundCodec::Reset(g_Context, decoder);
    }
    g_Sink = sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFF)
        return 0;
    // An exact-size copy, so a read past the input shows.
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    memcpy(copy, data, size);
    uint32_t seed = size >= 4 ? (uint32_t)data[size - 1] * 251 + data[size / 2] : 0;
    const uint32_t formats[] = {qvSound::SOUND_DATA_TYPE_WAV, qvSound::SOUND_DATA_TYPE_OGG_VORBIS};
    for (uint32_t format : formats)
    {
        qvSoundCodec::HDecoder decoder = 0;
        if (qvSoundCodec::NewDecoder(g_Context, format, copy, (uint32_t)size, &decoder) == qvSoundCodec::RESULT_OK)
        {
            Exercise(decoder, seed);
            qvSoundCodec::DeleteDecoder(g_Context, decoder);
        }
    }
    free(copy);
    return 0;
}
