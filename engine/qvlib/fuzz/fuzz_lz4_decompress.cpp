// Decodes arbitrary bytes as an LZ4 block, as the archive reader does with entry payloads, and
// checks that whatever compresses decodes to itself. The first four bytes give the output
// capacity (little-endian, bounded); the rest is the block.
#include <qvlib/byte_order.h>
#include <qvlib/lib.h>
#include <qvlib/lz4.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// Larger outputs are not worth the fuzzer's memory.
static const uint32_t MAX_CAPACITY = 1 << 20;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t capacity = qvByteOrder::LoadU32LE(data) % (MAX_CAPACITY + 1);
    // Exact-size copies, so any read or write past either buffer is caught.
    std::vector<uint8_t> block(data + 4, data + size);
    std::vector<uint8_t> output(capacity);
    int32_t decoded = 0;
    qvLZ4::Result result = qvLZ4::DecompressBuffer(block.data(), (int32_t)block.size(), output.data(), capacity, &decoded);
    if (result == qvLZ4::RESULT_OK && (decoded < 0 || (uint32_t)decoded > capacity))
        abort();
    // The exact-size form decodes the same bytes when it takes the block. It may refuse a block
    // the bounded form took: LZ4's end-of-block rules are measured from the end of the output.
    if (result == qvLZ4::RESULT_OK && decoded > 0)
    {
        std::vector<uint8_t> exact((size_t)decoded);
        if (qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size(), exact.data(), (uint32_t)decoded) == qvLZ4::RESULT_OK &&
            memcmp(exact.data(), output.data(), (size_t)decoded) != 0)
            abort();
    }

    int32_t bound = 0;
    if (qvLZ4::MaxCompressedSize((int32_t)block.size(), &bound) != qvLZ4::RESULT_OK)
        return 0;
    std::vector<uint8_t> compressed((size_t)bound);
    int32_t compressed_size = 0;
    if (qvLZ4::CompressBuffer(block.data(), (int32_t)block.size(), compressed.data(), &compressed_size) != qvLZ4::RESULT_OK)
        abort();
    compressed.resize((size_t)compressed_size);
    std::vector<uint8_t> round(block.size());
    if (qvLZ4::DecompressBufferFast(compressed.data(), compressed_size, round.data(), (uint32_t)round.size()) != qvLZ4::RESULT_OK ||
        round != block)
        abort();
    return 0;
}
