#ifndef QVLIB_ZLIB_H
#define QVLIB_ZLIB_H

#include <stdint.h>

// zlib inflate and deflate over a writer callback, for the script zlib module and compressed
// glyph data. Data passes through a 16 KiB buffer on the stack; nothing is allocated here, except
// by InflateToHeap, which inflates into one heap block for a caller that wants all of the output.

namespace qvZlib
{
    // zlib's own codes, unchanged; any other code becomes RESULT_UNKNOWN.
    enum Result
    {
        RESULT_OK            = 0,
        RESULT_STREAM_END    = 1,
        RESULT_NEED_DICT     = 2,
        RESULT_ERRNO         = -1,
        RESULT_STREAM_ERROR  = -2,
        RESULT_DATA_ERROR    = -3,
        RESULT_MEM_ERROR     = -4,
        RESULT_BUF_ERROR     = -5,
        RESULT_VERSION_ERROR = -6,
        RESULT_UNKNOWN       = -1000,
    };

    // Size of the largest chunk a writer receives.
    static const uint32_t CHUNK_SIZE = 16384;

    // Receives each chunk of output (possibly 0 bytes); false stops the operation with -1.
    typedef bool (*Writer)(void* context, const void* data, uint32_t size);

    // Inflates a zlib or gzip stream (the header is detected). 0 when the stream ended, -1 when
    // the writer refused a chunk, -3 for damaged data or data that ends before the stream does
    // (the writer has then received everything decodable), or an initialisation error.
    Result InflateBuffer(const void* data, uint32_t size, void* context, Writer writer);

    // Inflates as InflateBuffer does, straight into one heap block that grows (by realloc, at least
    // doubling) as the output needs, so that each byte is written once where it ends up; output
    // over max_size bytes ends the operation with -1, a block that cannot be allocated with -4.
    // On 0, *out_data holds *out_size bytes for the caller to free(); on any failure it is null.
    Result InflateToHeap(const void* data, uint32_t size, uint32_t max_size, void** out_data, uint32_t* out_size);

    // Compresses into a zlib stream at level 0-9 (-1 for zlib's default). 0, -1 when the writer
    // refused a chunk, or an initialisation error (-2 for a level out of range).
    Result DeflateBuffer(const void* data, uint32_t size, int32_t level, void* context, Writer writer);
}

#endif
