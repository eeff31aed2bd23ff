/*
 * Compresses and decompresses raw LZ4 blocks between caller-owned buffers, checking sizes before
 * the library sees them and turning its return values into Result codes. To compress, a caller
 * first asks for the worst-case bound, allocates that much and then compresses. A raw block does
 * not record its decompressed size, so the caller has to keep that size, or a limit for it,
 * alongside the data.
 */
#include <qvlib/lz4.h>

#include <lz4.h>
#include <lz4hc.h>

namespace qvLZ4
{
    static const int HC_LEVEL = 9;

    Result CompressBuffer(const void* source, int32_t source_size, void* destination, int32_t* compressed_size)
    {
        int32_t bound = 0;
        // An out-of-range source size is reported here as a compression failure, not as the
        // bound's own error code.
        if (MaxCompressedSize(source_size, &bound) != RESULT_OK)
        {
            *compressed_size = 0;
            return RESULT_COMPRESSION_FAILED;
        }
        // The capacity given is the computed bound, so destination must hold at least that many
        // bytes however well the data compresses.
        int n = LZ4_compress_HC((const char*)source, (char*)destination, source_size, bound, HC_LEVEL);
        *compressed_size = n;
        return n == 0 ? RESULT_COMPRESSION_FAILED : RESULT_OK;
    }

    Result DecompressBuffer(const void* source, int32_t source_size, void* destination, uint32_t destination_capacity,
                            int32_t* decompressed_size)
    {
        if (destination_capacity > MAX_OUTPUT_SIZE)
        {
            *decompressed_size = -1;
            return RESULT_OUTPUT_SIZE_TOO_LARGE;
        }
        // A negative size would reach the library as a huge unsigned length.
        if (source_size < 0)
        {
            *decompressed_size = -1;
            return RESULT_DECOMPRESSION_FAILED;
        }
        int n = LZ4_decompress_safe((const char*)source, (char*)destination, source_size, (int)destination_capacity);
        *decompressed_size = n;
        // Zero bytes is a valid result; on failure *decompressed_size keeps the library's negative
        // code.
        return n < 0 ? RESULT_DECOMPRESSION_FAILED : RESULT_OK;
    }

    Result DecompressBufferFast(const void* source, int32_t source_size, void* destination, uint32_t decompressed_size)
    {
        if (decompressed_size > MAX_OUTPUT_SIZE)
            return RESULT_OUTPUT_SIZE_TOO_LARGE;
        if (source_size < 0)
            return RESULT_DECOMPRESSION_FAILED;
        // The bounded decoder stands in for the library's "fast" one, which trusts the data and can
        // read past the end of a corrupt block.
        int n = LZ4_decompress_safe((const char*)source, (char*)destination, source_size, (int)decompressed_size);
        // A block that decodes to fewer bytes than expected fails too, so decompressed_size must
        // be exact, not an upper limit.
        return n == (int)decompressed_size ? RESULT_OK : RESULT_DECOMPRESSION_FAILED;
    }

    // Incompressible data grows slightly: 1000 bytes give 1000 + 3 + 16 = 1019, and an empty
    // source still gives 16.
    Result MaxCompressedSize(int32_t source_size, int32_t* bound)
    {
        if (source_size < 0 || source_size > MAX_INPUT_SIZE)
        {
            *bound = 0;
            return RESULT_INPUT_SIZE_TOO_LARGE;
        }
        *bound = source_size + source_size / 255 + 16;
        return RESULT_OK;
    }
}

// The global wrappers return the Result value as a plain int.
int LZ4CompressBuffer(const void* source, int32_t source_size, void* destination, int32_t* compressed_size)
{
    return qvLZ4::CompressBuffer(source, source_size, destination, compressed_size);
}

int LZ4DecompressBuffer(const void* source, int32_t source_size, void* destination, uint32_t destination_capacity, int32_t* decompressed_size)
{
    return qvLZ4::DecompressBuffer(source, source_size, destination, destination_capacity, decompressed_size);
}

int LZ4MaxCompressedSize(int32_t source_size, int32_t* bound)
{
    return qvLZ4::MaxCompressedSize(source_size, bound);
}
