#include <stdlib.h>
#include <string.h>

#include <qvlib/byte_order.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound.h>
#include <sound/sound_decoder.h>

#include "stb_vorbis_api.h"
#include "stb_vorbis_heap.h"

// The Ogg Vorbis adapter over stb_vorbis. The library decodes straight from the sound data in
// memory (which must outlive the stream) into the caller's buffer as interleaved 16-bit samples;
// all of its state is allocated by Open, nothing per call, and chained to the stream's heap list
// (stb_vorbis_heap.h), so a failed open leaks nothing.
//
// Only mono and stereo streams open: the mixer has kernels for nothing else, and refusing here
// gives a message at load time instead of an assertion on the sound thread.

namespace qvSound
{
    // Samples the Skip scratch buffer holds: a whole number of frames for one and two channels.
    static const uint32_t SKIP_SCRATCH_SAMPLES = 1024;

    struct VorbisStream
    {
        stb_vorbis*        m_Vorbis;
        // Every block the library allocated for this stream.
        StbBlock           m_Heap;
        qvSoundCodec::Info m_Info;
        // Where Skip lets the library write the samples it throws away.
        short              m_Scratch[SKIP_SCRATCH_SAMPLES];
    };

    // Bytes one open may allocate: far above what a real stream's tables take, and enough for the
    // comment header that CommentHeaderFits admits (at most three times its own size).
    static size_t OpenBudget(uint32_t size)
    {
        return (size_t)64 * 1024 * 1024 + (size_t)4 * size;
    }

    // The pages of an Ogg stream as stb_vorbis reads them during open: one after the other from
    // the start of the data. Offsets are 64-bit so no field can wrap them.
    struct OggPageWalk
    {
        const uint8_t* m_Data;
        uint64_t       m_Size;
    };

    // The offset of the page after the one at offset, or 0 when no whole page header lies there.
    static uint64_t NextPage(const OggPageWalk* walk, uint64_t offset, uint64_t* body, uint32_t* segments)
    {
        if (offset + 27 > walk->m_Size || memcmp(walk->m_Data + offset, "OggS", 4) != 0)
            return 0;
        *segments = walk->m_Data[offset + 26];
        if (offset + 27 + *segments > walk->m_Size)
            return 0;
        uint64_t body_size = 0;
        for (uint32_t i = 0; i < *segments; ++i)
            body_size += walk->m_Data[offset + 27 + i];
        *body = offset + 27 + *segments;
        return *body + body_size;
    }

    // Reads the u32 at position at of the packet that starts the body of the page at page, where
    // the packet is length bytes long; false when the field does not lie wholly inside it.
    static bool PacketU32(const OggPageWalk* walk, uint64_t page, uint64_t length, uint64_t at, uint32_t* value)
    {
        if (at + 4 > length)
            return false;
        uint8_t bytes[4];
        for (uint32_t k = 0; k < 4; ++k)
        {
            // Walk the page bodies until the one holding packet byte at + k.
            uint64_t position = at + k;
            uint64_t offset = page;
            for (;;)
            {
                uint64_t body = 0;
                uint32_t segments = 0;
                uint64_t next = NextPage(walk, offset, &body, &segments);
                if (next == 0)
                    return false;
                if (position < next - body)
                {
                    if (body + position >= walk->m_Size)
                        return false;
                    bytes[k] = walk->m_Data[body + position];
                    break;
                }
                position -= next - body;
                offset = next;
            }
        }
        *value = qvByteOrder::LoadU32LE(bytes);
        return true;
    }

    // stb_vorbis allocates the comment list as the comment header's count says and, when that
    // allocation fails, dereferences the missing list while cleaning up. So the count must fit
    // the header before the library sees it: each comment takes at least the 4 bytes of its
    // length. The vendor string must fit too, or its allocation could eat the open's budget
    // before the list is allocated. Data that is no Ogg stream is left to the library to refuse.
    static bool CommentHeaderFits(const uint8_t* data, uint32_t size)
    {
        OggPageWalk walk = {data, size};
        uint64_t body = 0;
        uint32_t segments = 0;
        // Page 0 holds the identification header alone; the comment header starts page 1.
        uint64_t page = NextPage(&walk, 0, &body, &segments);
        if (page == 0)
            return true;

        // The packet runs across the lacing values up to the first one below 255, over pages.
        uint64_t length = 0;
        bool ended = false;
        for (uint64_t offset = page; !ended;)
        {
            uint64_t next = NextPage(&walk, offset, &body, &segments);
            if (next == 0)
                break;
            for (uint32_t i = 0; i < segments && !ended; ++i)
            {
                uint8_t lacing = data[body - segments + i];
                length += lacing;
                ended = lacing < 255;
            }
            offset = next;
        }

        // Type byte and "vorbis", the vendor length, the vendor string, the comment count.
        uint32_t vendor_length = 0;
        uint32_t count = 0;
        if (!PacketU32(&walk, page, length, 7, &vendor_length))
            return true;
        if (!PacketU32(&walk, page, length, 11 + (uint64_t)vendor_length, &count))
            return false;
        // A negative count is no list at all to the library.
        if ((int32_t)count <= 0)
            return true;
        return (uint64_t)count * 4 <= length - (15 + (uint64_t)vendor_length);
    }

    static qvSoundCodec::Result VorbisOpenStream(const void* data, uint32_t size, HDecodeStream* out)
    {
        // The library takes the length as an int.
        if (size > 0x7FFFFFFF)
            return qvSoundCodec::RESULT_BAD_FORMAT;
        const uint8_t* bytes = (const uint8_t*)data;
        if (!CommentHeaderFits(bytes, size))
        {
            qvLogWarning("Ogg Vorbis sound data has a corrupt comment header");
            return qvSoundCodec::RESULT_BAD_FORMAT;
        }

        VorbisStream* stream = (VorbisStream*)malloc(sizeof(VorbisStream));
        QV_ASSERT(stream);
        int error = 0;
        BeginStbTracking(&stream->m_Heap, OpenBudget(size));
        stb_vorbis* vorbis = stb_vorbis_open_memory((const unsigned char*)data, (int)size, &error, 0);
        EndStbTracking();

        qvSoundCodec::Result result = qvSoundCodec::RESULT_OK;
        stb_vorbis_info vorbis_info;
        memset(&vorbis_info, 0, sizeof(vorbis_info));
        if (!vorbis)
        {
            result = qvSoundCodec::RESULT_BAD_FORMAT;
        }
        else
        {
            vorbis_info = stb_vorbis_get_info(vorbis);
            if (vorbis_info.channels < 1 || vorbis_info.channels > 2)
            {
                qvLogWarning("Only mono and stereo Ogg Vorbis sounds are supported, got %d channels", vorbis_info.channels);
                result = qvSoundCodec::RESULT_BAD_FORMAT;
            }
            // The mixer divides by the rate. stb_vorbis refuses a rate of 0 itself today; this
            // keeps the division safe whatever a later version of the library lets through.
            else if (vorbis_info.sample_rate == 0)
            {
                qvLogWarning("Ogg Vorbis sound data has a sample rate of 0");
                result = qvSoundCodec::RESULT_BAD_FORMAT;
            }
        }
        if (result != qvSoundCodec::RESULT_OK)
        {
            if (vorbis)
                stb_vorbis_close(vorbis);
            // A setup header that fails halfway leaves the library's temporary tables behind.
            FreeStbBlocks(&stream->m_Heap);
            free(stream);
            return result;
        }

        stream->m_Vorbis = vorbis;
        stream->m_Info.m_Rate = vorbis_info.sample_rate;
        stream->m_Info.m_Size = 0;
        stream->m_Info.m_Channels = (uint8_t)vorbis_info.channels;
        stream->m_Info.m_BitsPerSample = 16;
        *out = stream;
        return qvSoundCodec::RESULT_OK;
    }

    static void VorbisCloseStream(HDecodeStream handle)
    {
        QV_ASSERT(handle);
        VorbisStream* stream = (VorbisStream*)handle;
        stb_vorbis_close(stream->m_Vorbis);
        FreeStbBlocks(&stream->m_Heap);
        free(stream);
    }

    static qvSoundCodec::Result VorbisDecodeStream(HDecodeStream handle, char* buffer, uint32_t size, uint32_t* decoded)
    {
        QV_PROFILE_SCOPE("SoundCodec", "StbVorbis");
        VorbisStream* stream = (VorbisStream*)handle;
        uint32_t channels = stream->m_Info.m_Channels;
        QV_ASSERT(channels == 1 || channels == 2);
        // size / 2 samples (below 2^31); the library decodes the whole frames among them.
        uint32_t samples = size / 2;
        int frames = stb_vorbis_get_samples_short_interleaved(stream->m_Vorbis, (int)channels, (short*)buffer, (int)samples);
        if (frames < 0)
        {
            *decoded = 0;
            return qvSoundCodec::RESULT_DECODE_FAILED;
        }
        *decoded = (uint32_t)frames * 2 * channels;
        return qvSoundCodec::RESULT_OK;
    }

    // Decodes into the scratch buffer in slices of whole frames. The library fills each request
    // completely unless the stream ends, so the slices advance exactly as one Decode of the
    // whole size would.
    static qvSoundCodec::Result VorbisSkipInStream(HDecodeStream handle, uint32_t size, uint32_t* skipped)
    {
        VorbisStream* stream = (VorbisStream*)handle;
        uint32_t channels = stream->m_Info.m_Channels;
        QV_ASSERT(channels == 1 || channels == 2);
        uint32_t frames_left = size / 2 / channels;
        uint32_t scratch_frames = SKIP_SCRATCH_SAMPLES / channels;
        uint32_t frames_done = 0;
        while (frames_left > 0)
        {
            uint32_t want = frames_left < scratch_frames ? frames_left : scratch_frames;
            int frames = stb_vorbis_get_samples_short_interleaved(stream->m_Vorbis, (int)channels, stream->m_Scratch, (int)(want * channels));
            if (frames < 0)
            {
                *skipped = frames_done * 2 * channels;
                return qvSoundCodec::RESULT_DECODE_FAILED;
            }
            frames_done += (uint32_t)frames;
            if ((uint32_t)frames < want)
                break;
            frames_left -= want;
        }
        *skipped = frames_done * 2 * channels;
        return qvSoundCodec::RESULT_OK;
    }

    static qvSoundCodec::Result VorbisResetStream(HDecodeStream handle)
    {
        stb_vorbis_seek_start(((VorbisStream*)handle)->m_Vorbis);
        return qvSoundCodec::RESULT_OK;
    }

    static void VorbisGetStreamInfo(HDecodeStream handle, qvSoundCodec::Info* info)
    {
        *info = ((VorbisStream*)handle)->m_Info;
    }

    static DecoderInfo g_VorbisDecoder = {
        "VorbisDecoderStb", SOUND_DATA_TYPE_OGG_VORBIS, 5,
        VorbisOpenStream, VorbisCloseStream, VorbisDecodeStream, VorbisResetStream, VorbisSkipInStream, VorbisGetStreamInfo,
        0,
    };

    void RegisterStbVorbisDecoder()
    {
        RegisterDecoder(&g_VorbisDecoder);
    }
}
