#include <stdlib.h>
#include <string.h>

#include <qvlib/byte_order.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound.h>
#include <sound/sound_decoder.h>

// The WAV reader. Open walks the RIFF chunks once, checks what the mixer will trust (a rate, a
// channel count and a bit depth it can divide by, a data chunk inside the buffer holding whole
// frames), and keeps a pointer to the PCM bytes: the stream copies nothing, so the sound data must
// outlive it. Decode is then a bounded copy from a cursor.
//
// Depths other than 8 and 16 bits and more than two channels open here; the mixer refuses them
// with a message naming the sound.

namespace qvSound
{
    struct WavStream
    {
        qvSoundCodec::Info m_Info;
        // Bytes of PCM already decoded or skipped, at most m_Info.m_Size.
        uint32_t           m_Cursor;
        const uint8_t*     m_Pcm;
    };

    static void LogCorrupt(uint64_t offset, uint32_t size)
    {
        qvLogWarning("WAV sound data seems corrupt or truncated at position %d out of %d", (int)offset, (int)size);
    }

    static qvSoundCodec::Result WavOpenStream(const void* data, uint32_t size, HDecodeStream* out)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        if (size <= 11 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
            return qvSoundCodec::RESULT_BAD_FORMAT;

        qvSoundCodec::Info info;
        memset(&info, 0, sizeof(info));
        const uint8_t* pcm = 0;
        bool have_fmt = false;
        bool have_data = false;

        // 64-bit offsets: a chunk size near 4 GB must end the walk, not wrap it back to its start.
        uint64_t offset = 12;
        while (offset + 8 <= size && !(have_fmt && have_data))
        {
            const uint8_t* chunk = bytes + offset;
            uint32_t chunk_size = qvByteOrder::LoadU32LE(chunk + 4);
            if (memcmp(chunk, "fmt ", 4) == 0)
            {
                // A PCM format chunk holds at least 16 bytes; a shorter one would take its fields
                // from whatever follows it.
                if (size - offset < 24 || chunk_size < 16)
                {
                    LogCorrupt(offset, size);
                    return qvSoundCodec::RESULT_BAD_FORMAT;
                }
                uint16_t format = qvByteOrder::LoadU16LE(chunk + 8);
                uint16_t bits = qvByteOrder::LoadU16LE(chunk + 22);
                if (format != 1)
                {
                    qvLogWarning("Only wav-files with 8 or 16 bit PCM format (format=1) supported, got format=%d and bitdepth=%d", format, bits);
                    return qvSoundCodec::RESULT_BAD_FORMAT;
                }
                uint16_t channels = qvByteOrder::LoadU16LE(chunk + 10);
                uint32_t rate = qvByteOrder::LoadU32LE(chunk + 12);
                // The info keeps channels and bits in 8 bits (258 channels would read as 2), and
                // the mixer divides by the rate and by the frame size.
                if (channels == 0 || channels > 255 || bits == 0 || bits > 255 || rate == 0)
                {
                    LogCorrupt(offset, size);
                    return qvSoundCodec::RESULT_BAD_FORMAT;
                }
                info.m_Channels = (uint8_t)channels;
                info.m_BitsPerSample = (uint8_t)bits;
                info.m_Rate = rate;
                have_fmt = true;
            }
            else if (memcmp(chunk, "data", 4) == 0)
            {
                uint64_t present = size - offset - 8;
                if (chunk_size > present)
                {
                    // Only the bytes that are there are played.
                    LogCorrupt(offset, size);
                    info.m_Size = (uint32_t)present;
                }
                else
                {
                    info.m_Size = chunk_size;
                }
                pcm = chunk + 8;
                have_data = true;
            }
            // Chunks follow each other without padding, also after an odd size.
            offset += 8 + (uint64_t)chunk_size;
        }

        if (!have_fmt || !have_data)
            return qvSoundCodec::RESULT_BAD_FORMAT;

        // The mixer consumes whole frames; a trailing partial frame is dropped.
        uint32_t frame_size = (uint32_t)info.m_Channels * (((uint32_t)info.m_BitsPerSample + 7) / 8);
        info.m_Size -= info.m_Size % frame_size;

        WavStream* stream = (WavStream*)malloc(sizeof(WavStream));
        QV_ASSERT(stream);
        stream->m_Info = info;
        stream->m_Cursor = 0;
        stream->m_Pcm = pcm;
        *out = stream;
        return qvSoundCodec::RESULT_OK;
    }

    static void WavCloseStream(HDecodeStream stream)
    {
        QV_ASSERT(stream);
        free(stream);
    }

    static qvSoundCodec::Result WavDecodeStream(HDecodeStream handle, char* buffer, uint32_t size, uint32_t* decoded)
    {
        QV_PROFILE_SCOPE("SoundCodec", "Wav");
        WavStream* stream = (WavStream*)handle;
        QV_ASSERT(stream->m_Cursor <= stream->m_Info.m_Size);
        uint32_t left = stream->m_Info.m_Size - stream->m_Cursor;
        uint32_t n = size < left ? size : left;
        if (n > 0)
            memcpy(buffer, stream->m_Pcm + stream->m_Cursor, n);
        stream->m_Cursor += n;
        *decoded = n;
        return qvSoundCodec::RESULT_OK;
    }

    static qvSoundCodec::Result WavSkipInStream(HDecodeStream handle, uint32_t size, uint32_t* skipped)
    {
        WavStream* stream = (WavStream*)handle;
        QV_ASSERT(stream->m_Cursor <= stream->m_Info.m_Size);
        uint32_t left = stream->m_Info.m_Size - stream->m_Cursor;
        uint32_t n = size < left ? size : left;
        stream->m_Cursor += n;
        *skipped = n;
        return qvSoundCodec::RESULT_OK;
    }

    static qvSoundCodec::Result WavResetStream(HDecodeStream handle)
    {
        ((WavStream*)handle)->m_Cursor = 0;
        return qvSoundCodec::RESULT_OK;
    }

    static void WavGetStreamInfo(HDecodeStream handle, qvSoundCodec::Info* info)
    {
        *info = ((WavStream*)handle)->m_Info;
    }

    static DecoderInfo g_WavDecoder = {
        "WavDecoder", SOUND_DATA_TYPE_WAV, 0,
        WavOpenStream, WavCloseStream, WavDecodeStream, WavResetStream, WavSkipInStream, WavGetStreamInfo,
        0,
    };

    void RegisterWavDecoder()
    {
        RegisterDecoder(&g_WavDecoder);
    }
}
