#include <qvsdk/qvlib/assert.h>

#include <sound/sound_decoder.h>

#include "type_list.h"

// The decoder-type list. Its head is constant-initialised, so a registration made by any static
// initialiser finds a valid (possibly empty) list.

namespace qvSound
{
    static DecoderInfo* g_FirstDecoder = 0;

    void RegisterDecoder(DecoderInfo* info)
    {
        PushType(&g_FirstDecoder, info);
    }

    const DecoderInfo* FindDecoderByName(const char* name)
    {
        return FindTypeByName(g_FirstDecoder, name);
    }

    const DecoderInfo* FindBestDecoder(uint32_t format)
    {
        const DecoderInfo* best = 0;
        for (const DecoderInfo* d = g_FirstDecoder; d; d = d->m_Next)
        {
            // Strictly greater: on a tie the record met first stays.
            if (d->m_Format == format && (!best || d->m_Score > best->m_Score))
                best = d;
        }
        QV_ASSERT(best != 0);
        return best;
    }

    // The built-in types, registered in this order so that the list reads "VorbisDecoderStb",
    // "WavDecoder". They live in this file's initialiser because the codec always links it.
    static struct RegisterBuiltinDecoders
    {
        RegisterBuiltinDecoders()
        {
            RegisterWavDecoder();
            RegisterStbVorbisDecoder();
        }
    } g_RegisterBuiltinDecoders;
}
