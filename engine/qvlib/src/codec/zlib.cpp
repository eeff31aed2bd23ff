/*
 * Inflates zlib or gzip data and deflates into zlib format, each time from one complete block of
 * input. InflateBuffer and DeflateBuffer pass output through a stack chunk of CHUNK_SIZE bytes to
 * a writer callback, while InflateToHeap gathers it in a growing malloc block for the caller. Each
 * call owns its z_stream from init to end, so calls share no state. Codes from zlib's init go
 * through MapResult; failures inside the loops get their result on the spot.
 */
#include <qvlib/zlib.h>

#include <qvsdk/qvlib/assert.h>

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace qvZlib
{
    // 15-bit window, plus 32 to let zlib detect a zlib or gzip header by itself.
    static const int INFLATE_WINDOW_BITS = 15 + 32;

    static Result MapResult(int ret)
    {
        switch (ret)
        {
            case Z_OK:            return RESULT_OK;
            case Z_STREAM_END:    return RESULT_STREAM_END;
            case Z_NEED_DICT:     return RESULT_NEED_DICT;
            case Z_ERRNO:         return RESULT_ERRNO;
            case Z_STREAM_ERROR:  return RESULT_STREAM_ERROR;
            case Z_DATA_ERROR:    return RESULT_DATA_ERROR;
            case Z_MEM_ERROR:     return RESULT_MEM_ERROR;
            case Z_BUF_ERROR:     return RESULT_BUF_ERROR;
            case Z_VERSION_ERROR: return RESULT_VERSION_ERROR;
            default:              return RESULT_UNKNOWN;
        }
    }

    // A false return from writer stops the work with RESULT_ERRNO. Output goes out as it is
    // produced, so a call that fails later may already have delivered part of it.
    Result InflateBuffer(const void* data, uint32_t size, void* context, Writer writer)
    {
        z_stream strm;
        // Zeroed zalloc, zfree and opaque make zlib use its default allocator.
        memset(&strm, 0, sizeof(strm));
        int ret = inflateInit2(&strm, INFLATE_WINDOW_BITS);
        if (ret != Z_OK)
            return MapResult(ret);

        uint8_t out[CHUNK_SIZE];
        strm.next_in = (Bytef*)data;
        strm.avail_in = size;
        Result result;
        for (;;)
        {
            strm.next_out = out;
            strm.avail_out = CHUNK_SIZE;
            ret = inflate(&strm, Z_NO_FLUSH);
            QV_ASSERT(ret != Z_STREAM_ERROR);
            if (ret != Z_OK && ret != Z_STREAM_END)
            {
                // Need dictionary, damaged data, no progress possible or no memory.
                result = RESULT_DATA_ERROR;
                break;
            }
            uint32_t produced = CHUNK_SIZE - strm.avail_out;
            if (!writer(context, out, produced))
            {
                result = RESULT_ERRNO;
                break;
            }
            // A full chunk may hide more output, so the loop goes round again. When a stream ends
            // exactly on a chunk boundary, the next round gets Z_STREAM_END with no bytes and
            // writer is called with produced 0.
            if (strm.avail_out != 0)
            {
                // The input ran out before the end of the stream when it has not ended.
                result = ret == Z_STREAM_END ? RESULT_OK : RESULT_DATA_ERROR;
                break;
            }
        }
        inflateEnd(&strm);
        return result;
    }

    // The first block of InflateToHeap: four times the input, the ratio of ordinary data, and
    // no less than this.
    static const uint32_t HEAP_START_SIZE = 32 * 1024;

    // On success the caller owns *out_data and releases it with free; on failure both outputs stay
    // 0. A stream that holds more than max_size bytes fails with RESULT_ERRNO.
    Result InflateToHeap(const void* data, uint32_t size, uint32_t max_size, void** out_data, uint32_t* out_size)
    {
        *out_data = 0;
        *out_size = 0;
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        int ret = inflateInit2(&strm, INFLATE_WINDOW_BITS);
        if (ret != Z_OK)
            return MapResult(ret);

        // Widened first, as 2 GiB times 4 would wrap in 32 bits. An input of 100,000 bytes starts
        // with 400,000, one of 1,000 bytes with 32,768, both capped by max_size.
        uint64_t capacity = (uint64_t)size * 4;
        if (capacity < HEAP_START_SIZE)
            capacity = HEAP_START_SIZE;
        if (capacity > max_size)
            capacity = max_size;
        // A max_size of 0 still asks for 1 byte, because malloc(0) may return null and look like a
        // failure.
        uint8_t* buffer = (uint8_t*)malloc(capacity > 0 ? (size_t)capacity : 1);
        uint64_t used = 0;
        strm.next_in = (Bytef*)data;
        strm.avail_in = size;
        Result result = buffer != 0 ? RESULT_OK : RESULT_MEM_ERROR;
        while (buffer != 0)
        {
            if (used == capacity)
            {
                if (capacity >= max_size)
                {
                    // Full at the bound, the stream may still end without another byte.
                    uint8_t probe = 0;
                    // If inflate fills this spare byte, the output exceeds max_size; if not, the
                    // stream either ended at the bound or was cut short.
                    strm.next_out = &probe;
                    strm.avail_out = 1;
                    ret = inflate(&strm, Z_NO_FLUSH);
                    QV_ASSERT(ret != Z_STREAM_ERROR);
                    if (strm.avail_out == 0)
                        result = RESULT_ERRNO;
                    else if (ret != Z_STREAM_END)
                        result = RESULT_DATA_ERROR;
                    break;
                }
                // With a bound of 1,000,000 a block of 400,000 grows to 800,000, then to
                // 1,000,000.
                uint64_t grown = capacity * 2 < max_size ? capacity * 2 : max_size;
                uint8_t* larger = (uint8_t*)realloc(buffer, (size_t)grown);
                if (larger == 0)
                {
                    // A failed realloc leaves the old block alive, and buffer still points to it
                    // for the free below.
                    result = RESULT_MEM_ERROR;
                    break;
                }
                buffer = larger;
                capacity = grown;
            }
            strm.next_out = buffer + used;
            strm.avail_out = (uInt)(capacity - used);
            ret = inflate(&strm, Z_NO_FLUSH);
            QV_ASSERT(ret != Z_STREAM_ERROR);
            used = capacity - strm.avail_out;
            if (ret == Z_STREAM_END)
                break;
            // Output room left over means inflate consumed all the input: the stream was cut
            // short. No progress at all (a buffer error) means the same.
            if (ret != Z_OK || strm.avail_out != 0)
            {
                result = RESULT_DATA_ERROR;
                break;
            }
        }
        inflateEnd(&strm);
        if (result != RESULT_OK)
        {
            free(buffer);
            return result;
        }
        *out_data = buffer;
        *out_size = (uint32_t)used;
        return RESULT_OK;
    }

    Result DeflateBuffer(const void* data, uint32_t size, int32_t level, void* context, Writer writer)
    {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        int ret = deflateInit(&strm, level);
        if (ret != Z_OK)
            return MapResult(ret);

        uint8_t out[CHUNK_SIZE];
        strm.next_in = (Bytef*)data;
        strm.avail_in = size;
        do
        {
            strm.next_out = out;
            strm.avail_out = CHUNK_SIZE;
            // All input is present, so Z_FINISH is right from the first call; zlib wants it
            // repeated while the chunk comes back full.
            ret = deflate(&strm, Z_FINISH);
            uint32_t produced = CHUNK_SIZE - strm.avail_out;
            if (!writer(context, out, produced))
            {
                deflateEnd(&strm);
                return RESULT_ERRNO;
            }
        } while (strm.avail_out == 0);

        QV_ASSERT(strm.avail_in == 0);
        QV_ASSERT(ret == Z_STREAM_END);
        deflateEnd(&strm);
        return RESULT_OK;
    }
}
