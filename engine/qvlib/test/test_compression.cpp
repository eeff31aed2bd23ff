/*
 * Checks the qvLZ4 block functions and the qvZlib stream functions against stored fixtures,
 * against each other and against outside decoders: a Python script for LZ4 and zlib's own
 * uncompress. LZ4 data goes from a raw fixture through Lz4Compress to a decoder and is compared
 * byte for byte with the start. Streamed zlib output arrives through the Collect callback, which
 * gathers it in a Sink, so a test can check both the joined bytes and the size of each chunk.
 * Failing calls are judged by their result code and by what they leave in the out parameters or
 * the Sink.
 */
#include <qvlib/lz4.h>
#include <qvlib/zlib.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include "codec_test_util.h"

using namespace codec_test;

namespace
{
    // Each name stands for a pair of fixtures, for example lz4_text.raw and lz4_text.lz4, so a new
    // entry needs both files.
    const char* LZ4_INPUTS[] = { "empty", "byte", "text", "noise", "zeros" };

    // Allocates the worst-case size reported by MaxCompressedSize, compresses into it and cuts the
    // vector to the bytes written. The checks are EXPECT rather than ASSERT because a fatal gtest
    // assertion can only be used in a function that returns void.
    std::vector<uint8_t> Lz4Compress(const std::vector<uint8_t>& data)
    {
        int32_t bound = 0;
        EXPECT_EQ(qvLZ4::RESULT_OK, qvLZ4::MaxCompressedSize((int32_t)data.size(), &bound));
        std::vector<uint8_t> out(bound);
        int32_t size = 0;
        EXPECT_EQ(qvLZ4::RESULT_OK, qvLZ4::CompressBuffer(data.data(), (int32_t)data.size(), out.data(), &size));
        out.resize(size);
        return out;
    }

    // The process id keeps two simultaneous runs of this executable from overwriting each other's
    // files; within one run the caller must pick distinct names. The files land in the fixture
    // directory, so it has to be writable.
    std::string TempPath(const std::string& name)
    {
        return std::string(QV_CODEC_FIXTURES) + "/tmp_" + std::to_string(getpid()) + "_" + name;
    }
}

TEST(Lz4, high_compression_round_trips_through_both_decoders)
{
    for (const char* name : LZ4_INPUTS)
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> raw = ReadFixture(std::string("lz4_") + name + ".raw");
        std::vector<uint8_t> block = Lz4Compress(raw);
        ASSERT_FALSE(block.empty());

        std::vector<uint8_t> out(raw.size() + 16);
        // Starts at a value no successful decode can report, so for the empty input, where 0 is
        // expected, a size left unwritten would show.
        int32_t size = -7;
        EXPECT_EQ(qvLZ4::RESULT_OK, qvLZ4::DecompressBuffer(block.data(), (int32_t)block.size(), out.data(), (uint32_t)out.size(), &size));
        ASSERT_EQ((int32_t)raw.size(), size);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin()));

        // DecompressBufferFast reports no size, so the destination has to be exactly as long as
        // the original data.
        std::vector<uint8_t> exact(raw.size());
        EXPECT_EQ(qvLZ4::RESULT_OK, qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size(), exact.data(), (uint32_t)exact.size()));
        EXPECT_EQ(raw, exact);
    }
}

// Decodes stored blocks instead of fresh ones, so a mistake that compressor and decoder share
// cannot cancel itself out.
TEST(Lz4, blocks_made_by_python_lz4_decode_here)
{
    for (const char* name : LZ4_INPUTS)
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> raw = ReadFixture(std::string("lz4_") + name + ".raw");
        std::vector<uint8_t> block = ReadFixture(std::string("lz4_") + name + ".lz4");
        std::vector<uint8_t> out(raw.size());
        EXPECT_EQ(qvLZ4::RESULT_OK, qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size(), out.data(), (uint32_t)out.size()));
        EXPECT_EQ(raw, out);
    }
}

TEST(Lz4, blocks_made_here_decode_with_python_lz4)
{
    for (const char* name : LZ4_INPUTS)
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> raw = ReadFixture(std::string("lz4_") + name + ".raw");
        std::string in = TempPath(std::string(name) + ".lz4");
        std::string out = TempPath(std::string(name) + ".out");
        WriteFile(in, Lz4Compress(raw));
        // The decoded size goes along as an argument because an LZ4 block does not record it.
        std::string command = std::string(QV_PYTHON) + " " + QV_CODEC_SOURCE_FIXTURES + "/lz4_block.py decompress " + in + " " +
                              std::to_string(raw.size()) + " " + out;
        ASSERT_EQ(0, system(command.c_str())) << command;
        EXPECT_EQ(raw, ReadFile(out));
        unlink(in.c_str());
        unlink(out.c_str());
    }
}

// The bound is size + size / 255 + 16 in integer division: 1000 + 3 + 16 = 1019, and 255 + 1 + 16
// = 272. At the limit 0x7E000000 the sum is 2122219150, which still fits an int32_t; one more
// byte, or a negative size, is refused.
TEST(Lz4, bound_follows_the_formula_up_to_the_input_limit)
{
    struct Case
    {
        int32_t        m_Size;
        qvLZ4::Result  m_Result;
        int32_t        m_Bound;
    } cases[] = {
        { 0, qvLZ4::RESULT_OK, 16 },
        { 255, qvLZ4::RESULT_OK, 272 },
        { 1000, qvLZ4::RESULT_OK, 1019 },
        { 0x7E000000, qvLZ4::RESULT_OK, 0x7E000000 + 0x7E000000 / 255 + 16 },
        { 0x7E000001, qvLZ4::RESULT_INPUT_SIZE_TOO_LARGE, 0 },
        { -1, qvLZ4::RESULT_INPUT_SIZE_TOO_LARGE, 0 },
    };
    for (const Case& c : cases)
    {
        // Starts at neither 0 nor a valid bound, so the refused cases prove that the call writes 0
        // itself.
        int32_t bound = -5;
        EXPECT_EQ(c.m_Result, qvLZ4::MaxCompressedSize(c.m_Size, &bound)) << c.m_Size;
        EXPECT_EQ(c.m_Bound, bound) << c.m_Size;
    }
}

// Both buffers are null, so touching either before the size check would crash the test. 0x40000001
// is one byte above 1 GiB.
TEST(Lz4, output_above_one_gibibyte_is_refused_without_reading_the_source)
{
    int32_t size = 0;
    EXPECT_EQ(qvLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE, qvLZ4::DecompressBuffer(0, 100, 0, 0x40000001, &size));
    EXPECT_EQ(-1, size);
    EXPECT_EQ(qvLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE, qvLZ4::DecompressBufferFast(0, 100, 0, 0x40000001));
}

TEST(Lz4, damaged_or_mismatched_blocks_are_refused)
{
    std::vector<uint8_t> raw = ReadFixture("lz4_text.raw");
    std::vector<uint8_t> block = Lz4Compress(raw);
    // One byte longer than the data, so that claiming raw.size() + 1 further down still describes
    // memory that exists.
    std::vector<uint8_t> out(raw.size() + 1);
    int32_t size = 0;

    // Cut short, or a destination one byte too small: the library's negative answer is kept.
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBuffer(block.data(), (int32_t)block.size() / 2, out.data(), (uint32_t)out.size(), &size));
    EXPECT_LT(size, 0);
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBuffer(block.data(), (int32_t)block.size(), out.data(), (uint32_t)raw.size() - 1, &size));
    EXPECT_LT(size, 0);
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBuffer(block.data(), -1, out.data(), (uint32_t)out.size(), &size));

    // Exact-size decoding wants the data to fill exactly the size given.
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size(), out.data(), (uint32_t)raw.size() + 1));
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size(), out.data(), (uint32_t)raw.size() - 1));
    EXPECT_EQ(qvLZ4::RESULT_DECOMPRESSION_FAILED, qvLZ4::DecompressBufferFast(block.data(), (int32_t)block.size() - 1, out.data(), (uint32_t)raw.size()));
}

TEST(Lz4, exports_are_the_same_operations)
{
    // Hand-written copies of the exported signatures, with the result enum as a plain int. dlsym
    // returns an untyped pointer, so the compiler cannot notice a changed parameter; these have to
    // follow the exports.
    typedef int (*FBound)(int32_t, int32_t*);
    typedef int (*FCompress)(const void*, int32_t, void*, int32_t*);
    typedef int (*FDecompress)(const void*, int32_t, void*, uint32_t, int32_t*);
    FBound bound_fn = (FBound)dlsym(RTLD_DEFAULT, "LZ4MaxCompressedSize");
    FCompress compress_fn = (FCompress)dlsym(RTLD_DEFAULT, "LZ4CompressBuffer");
    FDecompress decompress_fn = (FDecompress)dlsym(RTLD_DEFAULT, "LZ4DecompressBuffer");
    ASSERT_TRUE(bound_fn && compress_fn && decompress_fn);

    std::vector<uint8_t> raw = ReadFixture("lz4_text.raw");
    int32_t bound = 0;
    ASSERT_EQ(0, bound_fn((int32_t)raw.size(), &bound));
    std::vector<uint8_t> block(bound);
    int32_t compressed = 0;
    ASSERT_EQ(0, compress_fn(raw.data(), (int32_t)raw.size(), block.data(), &compressed));
    block.resize(compressed);
    EXPECT_EQ(Lz4Compress(raw), block);
    std::vector<uint8_t> out(raw.size());
    int32_t size = 0;
    ASSERT_EQ(0, decompress_fn(block.data(), compressed, out.data(), (uint32_t)out.size(), &size));
    EXPECT_EQ(raw, out);
    // The number is pinned because callers of the export see no enum: 0x7E000001 is the first size
    // over the limit and must keep answering 3.
    EXPECT_EQ(3, bound_fn(0x7E000001, &bound));
}

namespace
{
    struct Sink
    {
        std::vector<uint8_t>  m_Data;
        std::vector<uint32_t> m_Chunks;
        // Number of chunks accepted before the writer refuses; -1 accepts all.
        int                   m_Accept = -1;
    };

    // Notes the size before deciding, so a refused chunk is counted in m_Chunks though its bytes
    // are not kept. With m_Accept = 0 the first call makes the count 1, 1 > 0 refuses, and m_Data
    // stays empty.
    bool Collect(void* context, const void* data, uint32_t size)
    {
        Sink* sink = (Sink*)context;
        sink->m_Chunks.push_back(size);
        if (sink->m_Accept >= 0 && (int)sink->m_Chunks.size() > sink->m_Accept)
            return false;
        sink->m_Data.insert(sink->m_Data.end(), (const uint8_t*)data, (const uint8_t*)data + size);
        return true;
    }

    // Output is expected in blocks of exactly CHUNK_SIZE with a strictly shorter last one,
    // possibly of 0 bytes. The ASSERT leaves only this helper, not the test that calls it.
    void ExpectFullChunksThenRest(const std::vector<uint32_t>& chunks)
    {
        ASSERT_FALSE(chunks.empty());
        for (size_t i = 0; i + 1 < chunks.size(); ++i)
            EXPECT_EQ(qvZlib::CHUNK_SIZE, chunks[i]) << "chunk " << i;
        EXPECT_LT(chunks.back(), qvZlib::CHUNK_SIZE);
    }
}

TEST(Zlib, zlib_and_gzip_streams_inflate_to_the_same_data_in_full_chunks)
{
    std::vector<uint8_t> plain = ReadFixture("zlib_plain.bin");
    for (const char* name : { "zlib_plain.zlib", "zlib_plain.gz" })
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream = ReadFixture(name);
        Sink sink;
        EXPECT_EQ(qvZlib::RESULT_OK, qvZlib::InflateBuffer(stream.data(), (uint32_t)stream.size(), &sink, Collect));
        EXPECT_EQ(plain, sink.m_Data);
        ExpectFullChunksThenRest(sink.m_Chunks);
    }
}

TEST(Zlib, stream_cut_short_fails_after_the_writer_received_everything_decodable)
{
    std::vector<uint8_t> cut = ReadFixture("zlib_cut.zlib");
    Sink sink;
    // The error comes back after data was delivered, so a writer's output counts as complete only
    // once RESULT_OK is returned.
    EXPECT_EQ(qvZlib::RESULT_DATA_ERROR, qvZlib::InflateBuffer(cut.data(), (uint32_t)cut.size(), &sink, Collect));
    EXPECT_EQ(ReadFixture("zlib_cut.expected"), sink.m_Data);
}

TEST(Zlib, data_that_is_no_stream_is_a_data_error)
{
    const char text[] = "this is not a zlib stream";
    Sink sink;
    EXPECT_EQ(qvZlib::RESULT_DATA_ERROR, qvZlib::InflateBuffer(text, sizeof(text), &sink, Collect));
    EXPECT_TRUE(sink.m_Data.empty());
    EXPECT_EQ(qvZlib::RESULT_DATA_ERROR, qvZlib::InflateBuffer(0, 0, &sink, Collect));
}

TEST(Zlib, exactly_one_chunk_of_output_is_followed_by_an_empty_chunk)
{
    std::vector<uint8_t> stream = ReadFixture("zlib_16k.zlib");
    Sink sink;
    EXPECT_EQ(qvZlib::RESULT_OK, qvZlib::InflateBuffer(stream.data(), (uint32_t)stream.size(), &sink, Collect));
    // A full chunk cannot be the last, so 16384 bytes arrive as 16384 and then 0; a writer must
    // accept a call with size 0.
    EXPECT_EQ((std::vector<uint32_t>{ 16384, 0 }), sink.m_Chunks);
    EXPECT_EQ(ReadFixture("zlib_16k.bin"), sink.m_Data);
}

TEST(Zlib, refusing_writer_stops_both_operations)
{
    std::vector<uint8_t> plain = ReadFixture("zlib_plain.bin");
    std::vector<uint8_t> stream = ReadFixture("zlib_plain.zlib");
    Sink inflated;
    inflated.m_Accept = 0;
    EXPECT_EQ(qvZlib::RESULT_ERRNO, qvZlib::InflateBuffer(stream.data(), (uint32_t)stream.size(), &inflated, Collect));
    EXPECT_EQ(1u, inflated.m_Chunks.size());
    Sink deflated;
    deflated.m_Accept = 0;
    // Level 0 stores the data uncompressed, giving several chunks for this input, so ignoring the
    // refusal would record more than one.
    EXPECT_EQ(qvZlib::RESULT_ERRNO, qvZlib::DeflateBuffer(plain.data(), (uint32_t)plain.size(), 0, &deflated, Collect));
    EXPECT_EQ(1u, deflated.m_Chunks.size());
}

// Into one heap block: the same output and the same failures as through a writer, and a bound on
// the output that an output of exactly that size meets.
TEST(Zlib, inflate_to_heap_gives_what_the_writer_gets_within_its_bound)
{
    const std::vector<uint8_t> plain = ReadFixture("zlib_plain.bin");
    const std::vector<uint8_t> chunk = ReadFixture("zlib_16k.bin");
    const std::string text = "this is not a zlib stream";
    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Stream;
        uint32_t             m_MaxSize;
        qvZlib::Result       m_Result;
        std::vector<uint8_t> m_Output;
    };
    const Case cases[] = {
        {"zlib", ReadFixture("zlib_plain.zlib"), 0x7fffff00, qvZlib::RESULT_OK, plain},
        {"gzip", ReadFixture("zlib_plain.gz"), 0x7fffff00, qvZlib::RESULT_OK, plain},
        {"exactly the bound", ReadFixture("zlib_plain.zlib"), (uint32_t)plain.size(), qvZlib::RESULT_OK, plain},
        {"one byte over", ReadFixture("zlib_plain.zlib"), (uint32_t)plain.size() - 1, qvZlib::RESULT_ERRNO, {}},
        {"one chunk at its bound", ReadFixture("zlib_16k.zlib"), 16384, qvZlib::RESULT_OK, chunk},
        {"cut short", ReadFixture("zlib_cut.zlib"), 0x7fffff00, qvZlib::RESULT_DATA_ERROR, {}},
        {"no stream", std::vector<uint8_t>(text.begin(), text.end()), 0x7fffff00, qvZlib::RESULT_DATA_ERROR, {}},
        {"nothing", {}, 0x7fffff00, qvZlib::RESULT_DATA_ERROR, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Non-null and non-zero at the start, so the failing cases prove that both out parameters
        // are reset.
        void* data = (void*)1;
        uint32_t size = 7;
        EXPECT_EQ(c.m_Result, qvZlib::InflateToHeap(c.m_Stream.data(), (uint32_t)c.m_Stream.size(), c.m_MaxSize, &data, &size));
        if (c.m_Result != qvZlib::RESULT_OK)
        {
            EXPECT_EQ(nullptr, data);
            EXPECT_EQ(0u, size);
            continue;
        }
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(c.m_Output, std::vector<uint8_t>((uint8_t*)data, (uint8_t*)data + size));
        // The block belongs to the caller and is released with free.
        free(data);
    }
}

TEST(Zlib, deflate_makes_zlib_streams_in_chunks_at_every_level)
{
    // Stored (level 0) output of this input spans several chunks.
    std::vector<uint8_t> plain = ReadFixture("zlib_plain.bin");
    for (int level : { 0, 1, 9, -1 })
    {
        SCOPED_TRACE(level);
        Sink sink;
        ASSERT_EQ(qvZlib::RESULT_OK, qvZlib::DeflateBuffer(plain.data(), (uint32_t)plain.size(), level, &sink, Collect));
        if (level == 0)
        {
            EXPECT_GT(sink.m_Chunks.size(), 2u);
        }
        ExpectFullChunksThenRest(sink.m_Chunks);
        std::vector<uint8_t> out(plain.size());
        uLongf out_size = out.size();
        ASSERT_EQ(Z_OK, uncompress(out.data(), &out_size, sink.m_Data.data(), sink.m_Data.size()));
        EXPECT_EQ(plain.size(), out_size);
        EXPECT_EQ(plain, out);
    }
    // zlib accepts levels from -1, its default, to 9, so 10 has to fail before the writer sees a
    // chunk.
    Sink sink;
    EXPECT_EQ(qvZlib::RESULT_STREAM_ERROR, qvZlib::DeflateBuffer(plain.data(), (uint32_t)plain.size(), 10, &sink, Collect));
    EXPECT_TRUE(sink.m_Chunks.empty());
}
