// Inflates arbitrary bytes as a zlib or gzip stream, as the script zlib module does with game
// data, and checks that whatever deflates inflates to itself.
#include <qvlib/lib.h>
#include <qvlib/zlib.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

// Output past this is refused through the writer, to stay within the fuzzer's memory.
static const size_t MAX_OUTPUT = 1 << 24;

static bool Collect(void* context, const void* data, uint32_t size)
{
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    if (size > qvZlib::CHUNK_SIZE)
        abort();
    if (out->size() + size > MAX_OUTPUT)
        return false;
    out->insert(out->end(), (const uint8_t*)data, (const uint8_t*)data + size);
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copy, so any read past the input is caught.
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> inflated;
    qvZlib::InflateBuffer(input.data(), (uint32_t)input.size(), &inflated, Collect);

    std::vector<uint8_t> deflated;
    int32_t level = size > 0 ? (int32_t)(data[0] % 11) - 1 : -1;
    if (qvZlib::DeflateBuffer(input.data(), (uint32_t)input.size(), level, &deflated, Collect) != qvZlib::RESULT_OK)
        return 0;
    std::vector<uint8_t> round;
    if (qvZlib::InflateBuffer(deflated.data(), (uint32_t)deflated.size(), &round, Collect) != qvZlib::RESULT_OK || round != input)
        abort();
    return 0;
}
