#ifndef SOUND_TEST_WAV_FILE_H
#define SOUND_TEST_WAV_FILE_H

// A PCM WAV in memory: the 44-byte header of a "fmt " and a "data" chunk, then the samples.
// Header-only, so the benchmarks (built without the test libraries) use it too.

#include <stdint.h>
#include <string.h>

#include <vector>

#include <qvlib/byte_order.h>

namespace qvSoundTest
{
    // pcm holds bytes (8 bits) or little-endian int16 samples (16 bits), channels interleaved.
    inline std::vector<uint8_t> MakeWav(uint32_t rate, uint16_t channels, uint16_t bits, const uint8_t* pcm, uint32_t size)
    {
        std::vector<uint8_t> wav(44 + size);
        uint8_t* p = wav.data();
        memcpy(p, "RIFF", 4);
        qvByteOrder::StoreU32LE(p + 4, 36 + size);
        memcpy(p + 8, "WAVEfmt ", 8);
        qvByteOrder::StoreU32LE(p + 16, 16);
        qvByteOrder::StoreU16LE(p + 20, 1);
        qvByteOrder::StoreU16LE(p + 22, channels);
        qvByteOrder::StoreU32LE(p + 24, rate);
        qvByteOrder::StoreU32LE(p + 28, rate * channels * bits / 8);
        qvByteOrder::StoreU16LE(p + 32, (uint16_t)(channels * bits / 8));
        qvByteOrder::StoreU16LE(p + 34, bits);
        memcpy(p + 36, "data", 4);
        qvByteOrder::StoreU32LE(p + 40, size);
        if (size > 0)
            memcpy(p + 44, pcm, size);
        return wav;
    }

    inline std::vector<uint8_t> MakeWav(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<uint8_t>& pcm)
    {
        return MakeWav(rate, channels, bits, pcm.data(), (uint32_t)pcm.size());
    }
}

#endif
