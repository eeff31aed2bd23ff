/*
 * Puts one interface in front of the decoders for different sound formats. NewDecoder looks up a
 * decoder type for the format and opens a stream with it, and the later calls on that handle go
 * through the type's function pointers until DeleteDecoder closes the stream. No lock is taken
 * here, so callers must keep calls on one context from overlapping.
 */
#include <string.h>

#include <qvlib/index_pool.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <sound/sound_codec.h>
#include <sound/sound_decoder.h>

// The codec context hands out decoder records from a fixed array through a 16-bit index pool.
// A free record is all zero, so a record with a decoder type is one in use; that is how the
// context finds the decoders left behind when it is deleted.

namespace qvSoundCodec
{
    struct Decoder
    {
        // Kept in the record so DeleteDecoder can give the slot back from the handle alone.
        uint16_t                   m_Index;
        // Made by the type's Open; only the type looks inside.
        qvSound::HDecodeStream     m_Stream;
        const qvSound::DecoderInfo* m_DecoderInfo;
    };

    // A pool index is the position in m_Decoders. Handles point straight into that array, so it
    // must not be resized once decoders have been handed out.
    struct CodecContext
    {
        qvArray<Decoder>     m_Decoders;
        qvIndexPool<uint16_t> m_DecodersPool;
    };

    HCodecContext NewCodecContext(const NewCodecContextParams* params)
    {
        // The pool indexes records in 16 bits.
        uint32_t max_decoders = params->m_MaxDecoders;
        if (max_decoders > 0xFFFF)
            max_decoders = 0xFFFF;

        CodecContext* context = new CodecContext;
        context->m_Decoders.SetCapacity(max_decoders);
        context->m_Decoders.SetSize(max_decoders);
        if (max_decoders > 0)
            memset((void*)context->m_Decoders.Begin(), 0, sizeof(Decoder) * max_decoders);
        context->m_DecodersPool.SetCapacity((uint16_t)max_decoders);
        return context;
    }

    // Closes leftover streams before the records go. Decoder handles are dead afterwards.
    void DeleteCodecContext(HCodecContext context)
    {
        uint32_t in_use = context->m_DecodersPool.Size();
        if (in_use > 0)
        {
            qvLogError("Dangling decoders in codec context (%d)", (int)in_use);
            // Their streams own library state (stb_vorbis handles) that nothing else frees.
            for (uint32_t i = 0; i < context->m_Decoders.Size(); ++i)
            {
                Decoder* decoder = &context->m_Decoders[i];
                if (decoder->m_DecoderInfo)
                    decoder->m_DecoderInfo->m_CloseStream(decoder->m_Stream);
            }
        }
        delete context;
    }

    // On failure out is left untouched. The data pointer goes to the stream as it is, without a
    // copy being made here, so the caller has to think about how long it lives.
    Result NewDecoder(HCodecContext context, uint32_t format, const void* data, uint32_t size, HDecoder* out)
    {
        if (context->m_DecodersPool.Remaining() == 0)
            return RESULT_NO_FREE_DECODER;

        // Looked up before a record is taken, so an unknown format has nothing to undo.
        const qvSound::DecoderInfo* info = qvSound::FindBestDecoder(format);
        if (!info)
            return RESULT_NO_DECODER;

        uint16_t index = context->m_DecodersPool.Pop();
        Decoder* decoder = &context->m_Decoders[index];
        decoder->m_Index = index;
        decoder->m_DecoderInfo = info;
        Result result = info->m_OpenStream(data, size, &decoder->m_Stream);
        if (result != RESULT_OK)
        {
            context->m_DecodersPool.Push(index);
            // Without this the record would keep its decoder type, and DeleteCodecContext could
            // close a stream that never opened.
            memset((void*)decoder, 0, sizeof(*decoder));
            return result;
        }
        *out = decoder;
        return RESULT_OK;
    }

    void DeleteDecoder(HCodecContext context, HDecoder decoder)
    {
        QV_ASSERT(decoder);
        decoder->m_DecoderInfo->m_CloseStream(decoder->m_Stream);
        // The index has to be read before the memset clears it.
        context->m_DecodersPool.Push(decoder->m_Index);
        memset((void*)decoder, 0, sizeof(*decoder));
    }

    void GetInfo(HCodecContext context, HDecoder decoder, Info* info)
    {
        (void)context;
        QV_ASSERT(decoder);
        decoder->m_DecoderInfo->m_GetStreamInfo(decoder->m_Stream, info);
    }

    Result Decode(HCodecContext context, HDecoder decoder, char* buffer, uint32_t size, uint32_t* decoded)
    {
        (void)context;
        QV_ASSERT(decoder);
        QV_PROFILE_SCOPE("Sound", "Decode");
        return decoder->m_DecoderInfo->m_DecodeStream(decoder->m_Stream, buffer, size, decoded);
    }

    Result Reset(HCodecContext context, HDecoder decoder)
    {
        (void)context;
        QV_ASSERT(decoder);
        return decoder->m_DecoderInfo->m_ResetStream(decoder->m_Stream);
    }

    // Moves on in the stream without an output buffer, which Decode would need; skipped receives
    // the amount the decoder type reports.
    Result Skip(HCodecContext context, HDecoder decoder, uint32_t size, uint32_t* skipped)
    {
        QV_ASSERT(context);
        QV_ASSERT(decoder);
        return decoder->m_DecoderInfo->m_SkipInStream(decoder->m_Stream, size, skipped);
    }
}
