#ifndef QVLIB_LZ4_H
#define QVLIB_LZ4_H

#include <stdint.h>

// LZ4 block compression for resource archive entries, with a stable result convention over the
// library. Compression is LZ4 HC at level 9: archives are built once and read many times.

namespace qvLZ4
{
    enum Result
    {
        RESULT_OK                   = 0,
        RESULT_COMPRESSION_FAILED   = 1,
        RESULT_DECOMPRESSION_FAILED = 2,
        RESULT_INPUT_SIZE_TOO_LARGE = 3,
        RESULT_OUTPUT_SIZE_TOO_LARGE = 4,
    };

    // Largest output buffer any decompression accepts (1 GiB).
    static const uint32_t MAX_OUTPUT_SIZE = 0x40000000;
    // Largest input the library compresses.
    static const int32_t MAX_INPUT_SIZE = 0x7E000000;

    // Compresses into destination, which must hold MaxCompressedSize(source_size) bytes.
    Result CompressBuffer(const void* source, int32_t source_size, void* destination, int32_t* compressed_size);

    // Decodes a block into at most destination_capacity bytes. Corrupt or truncated data or too
    // small a destination gives RESULT_DECOMPRESSION_FAILED with the library's negative answer in
    // *decompressed_size; a capacity above MAX_OUTPUT_SIZE gives RESULT_OUTPUT_SIZE_TOO_LARGE and -1.
    Result DecompressBuffer(const void* source, int32_t source_size, void* destination, uint32_t destination_capacity,
                            int32_t* decompressed_size);

    // Decodes a block whose decompressed size is known exactly; data that does not fill exactly
    // that many bytes is refused. Never reads past source_size.
    Result DecompressBufferFast(const void* source, int32_t source_size, void* destination, uint32_t decompressed_size);

    // Worst-case compressed size n + n / 255 + 16; above MAX_INPUT_SIZE (or negative) the bound
    // is 0 and the result RESULT_INPUT_SIZE_TOO_LARGE.
    Result MaxCompressedSize(int32_t source_size, int32_t* bound);
}

// Exported from the executable by name for native extensions; they return qvLZ4::Result values.
extern "C"
{
    __attribute__((visibility("default"))) int LZ4CompressBuffer(const void* source, int32_t source_size, void* destination, int32_t* compressed_size);
    __attribute__((visibility("default"))) int LZ4DecompressBuffer(const void* source, int32_t source_size, void* destination, uint32_t destination_capacity, int32_t* decompressed_size);
    __attribute__((visibility("default"))) int LZ4MaxCompressedSize(int32_t source_size, int32_t* bound);
}

#endif
