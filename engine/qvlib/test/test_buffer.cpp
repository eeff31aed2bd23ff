/*
 * Tests the buffer library through its public calls: stream layout, versioned handles, the guard
 * behind the data, content versions and copying. The BufferTest fixture gives each test a new
 * context and deletes it afterwards, so slots and versions start over and tests can expect exact
 * handle values. Its LogCapture member collects what the library logs, and Logged searches that
 * for errors. The plain tests cover layout and name functions that run without a context, and what
 * happens when the context is missing or made twice.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/buffer.h>
#include <qvtest/log_capture.h>

namespace
{
    // The library identifies a stream by the 64-bit hash of its name, so the lookups in the tests
    // hash the same text again.
    qvBuffer::StreamDeclaration Decl(const char* name, qvBuffer::ValueType type, uint8_t count)
    {
        qvBuffer::StreamDeclaration decl;
        decl.m_Name = qvHashString64(name);
        decl.m_Type = type;
        decl.m_Count = count;
        return decl;
    }

    // The default layout here: three floats take bytes 0 to 11 and four uint8 take 12 to 15, so an
    // element is 16 bytes with no padding.
    const qvBuffer::StreamDeclaration g_PositionColor[2] =
    {
        Decl("position", qvBuffer::VALUE_TYPE_FLOAT32, 3),
        Decl("color", qvBuffer::VALUE_TYPE_UINT8, 4),
    };

    class BufferTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A second context is an assertion failure, so each test must start without one;
            // TearDown sees to that.
            qvBuffer::NewContext();
            // Only what the test body causes should be found, not lines from setting up.
            m_Log.Clear();
        }

        void TearDown() override
        {
            qvBuffer::DeleteContext();
        }

        // An ERROR line of the base library containing the text.
        bool Logged(const std::string& text) const
        {
            for (const qvTest::LogLine& line : m_Log.Lines())
            {
                // Severity and domain must match as well, so the same text logged as a warning or
                // by another domain does not count.
                if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR && line.m_Domain == "QVLIB" &&
                    line.m_Line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        }

        // ASSERT macros need a function that returns void, so a failed creation is recorded with
        // EXPECT and the caller still gets the handle variable back.
        qvBuffer::HBuffer Make(uint32_t count, const qvBuffer::StreamDeclaration* decl = g_PositionColor, uint8_t n = 2)
        {
            qvBuffer::HBuffer buffer = 0;
            EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::Create(count, decl, n, &buffer));
            return buffer;
        }

        // Built with the fixture and destroyed after TearDown, so it listens for the whole life of
        // the context.
        qvTest::LogCapture m_Log;
    };
}

// Gaps are filled so that values stay aligned, and the total is rounded up to a multiple of the
// largest value type. In the first case the three uint8 end at 3, the floats start at 4 and the
// size is 12. In the seventh the last stream ends at 17, which is rounded up to 20.
TEST(BufferLayout, streams_align_to_the_largest_value_type)
{
    using namespace qvBuffer;
    struct Case
    {
        std::vector<StreamDeclaration> m_Decl;
        uint32_t                       m_Size;
        // One byte offset for each stream, in the order of declaration.
        std::vector<uint32_t>          m_Offsets;
    };
    const Case cases[] =
    {
        { { Decl("a", VALUE_TYPE_UINT8, 3), Decl("b", VALUE_TYPE_FLOAT32, 2) }, 12, { 0, 4 } },
        { { Decl("a", VALUE_TYPE_UINT16, 1), Decl("b", VALUE_TYPE_UINT8, 1) }, 4, { 0, 2 } },
        { { Decl("a", VALUE_TYPE_UINT8, 1) }, 1, { 0 } },
        { { Decl("a", VALUE_TYPE_UINT16, 3) }, 6, { 0 } },
        { { Decl("a", VALUE_TYPE_UINT64, 1), Decl("b", VALUE_TYPE_INT8, 1) }, 16, { 0, 8 } },
        { { Decl("a", VALUE_TYPE_INT8, 5), Decl("b", VALUE_TYPE_INT64, 1) }, 16, { 0, 8 } },
        { { Decl("a", VALUE_TYPE_FLOAT32, 3), Decl("b", VALUE_TYPE_UINT16, 2), Decl("c", VALUE_TYPE_INT8, 1) }, 20, { 0, 12, 16 } },
        { { Decl("a", VALUE_TYPE_INT32, 1), Decl("b", VALUE_TYPE_UINT32, 2), Decl("c", VALUE_TYPE_INT16, 1) }, 16, { 0, 4, 12 } },
    };
    for (const Case& c : cases)
    {
        uint32_t size = 0;
        uint32_t offsets[8] = {};
        ASSERT_EQ(RESULT_OK, CalcStructSize((uint32_t)c.m_Decl.size(), c.m_Decl.data(), &size, offsets));
        EXPECT_EQ(c.m_Size, size);
        for (size_t i = 0; i < c.m_Offsets.size(); ++i)
            EXPECT_EQ(c.m_Offsets[i], offsets[i]) << "stream " << i;
        // The offsets are optional: a caller that wants only the size passes null.
        ASSERT_EQ(RESULT_OK, CalcStructSize((uint32_t)c.m_Decl.size(), c.m_Decl.data(), &size, nullptr));
    }

    uint32_t size = 0;
    // One stream without components is enough to refuse the whole declaration, even beside a good
    // one; a declaration with no streams gets the same result.
    StreamDeclaration empty[2] = { Decl("a", VALUE_TYPE_FLOAT32, 2), Decl("b", VALUE_TYPE_UINT8, 0) };
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, CalcStructSize(2, empty, &size, nullptr));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, CalcStructSize(0, empty, &size, nullptr));
}

TEST(BufferLayout, names_of_types_and_results)
{
    using namespace qvBuffer;
    EXPECT_STREQ("VALUE_TYPE_UINT8", GetValueTypeString(VALUE_TYPE_UINT8));
    EXPECT_STREQ("VALUE_TYPE_INT64", GetValueTypeString(VALUE_TYPE_INT64));
    EXPECT_STREQ("VALUE_TYPE_FLOAT32", GetValueTypeString(VALUE_TYPE_FLOAT32));
    // Valid types run from 0 to 8, so 9 is the first value past them.
    EXPECT_STREQ("buffer: Unknown value type", GetValueTypeString((ValueType)9));
    EXPECT_STREQ("RESULT_OK", GetResultString(RESULT_OK));
    EXPECT_STREQ("RESULT_STREAM_COUNT_MISMATCH", GetResultString(RESULT_STREAM_COUNT_MISMATCH));
    EXPECT_STREQ("buffer: Unknown result", GetResultString(RESULT_STREAM_MISMATCH));
    EXPECT_STREQ("buffer: Unknown result", GetResultString((Result)-1));
    // Indexed by the numeric value of the type, so reordering the enumeration fails here wherever
    // it changes the size at an index.
    const uint32_t sizes[9] = { 1, 2, 4, 8, 1, 2, 4, 8, 4 };
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(sizes[i], GetSizeForValueType((ValueType)i));
}

// A death test runs its statement in a child process, so the assertion ends that child and not the
// test run. Googletest runs suites whose names end in DeathTest before the others.
TEST(BufferLayoutDeathTest, unknown_value_type_is_an_assertion)
{
    EXPECT_DEATH(qvBuffer::GetSizeForValueType((qvBuffer::ValueType)9), "0 && \"Unknown value type!\"");
}

TEST_F(BufferTest, streams_report_their_layout)
{
    // float32 x 3 and uint8 x 4: both streams align to 4 bytes.
    qvBuffer::HBuffer buffer = Make(10);
    EXPECT_EQ(16u, qvBuffer::GetStructSize(buffer));
    uint32_t count = 0, streams = 0;
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetCount(buffer, &count));
    EXPECT_EQ(10u, count);
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetNumStreams(buffer, &streams));
    EXPECT_EQ(2u, streams);

    void* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetBytes(buffer, &bytes, &size));
    // Ten elements of 16 bytes; the guard behind them is not part of the reported size.
    EXPECT_EQ(160u, size);
    // The data starts on a 16-byte boundary.
    EXPECT_EQ(0u, (uintptr_t)bytes % 16);

    void* data = nullptr;
    uint32_t components = 0, stride = 0;
    ASSERT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStream(buffer, qvHashString64("color"), &data, &count, &components, &stride));
    // The streams are interleaved, so color starts 12 bytes into the first element, right after
    // the three floats of position.
    EXPECT_EQ((uint8_t*)bytes + 12, data);
    EXPECT_EQ(10u, count);
    EXPECT_EQ(4u, components);
    // The stride is counted in values of the stream's own type: an element of 16 bytes is 16 steps
    // for uint8, and 16 / 4 = 4 for the float32 stream below.
    EXPECT_EQ(16u, stride);
    // Outputs that the caller does not need may be null.
    ASSERT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStream(buffer, qvHashString64("position"), &data, nullptr, nullptr, &stride));
    EXPECT_EQ(bytes, data);
    // Counted in floats.
    EXPECT_EQ(4u, stride);
    EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::GetStream(buffer, qvHashString64("normal"), &data, nullptr, nullptr, nullptr));

    qvHashId name = 0;
    uint32_t offset = 0;
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamName(buffer, 1, &name));
    EXPECT_EQ(qvHashString64("color"), name);
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamOffset(buffer, 1, &offset));
    EXPECT_EQ(12u, offset);
    // Two streams have the indices 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::GetStreamName(buffer, 2, &name));
    EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::GetStreamOffset(buffer, 2, &offset));

    qvBuffer::ValueType type;
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamType(buffer, qvHashString64("position"), &type, &components));
    EXPECT_EQ(qvBuffer::VALUE_TYPE_FLOAT32, type);
    EXPECT_EQ(3u, components);
    EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::GetStreamType(buffer, 1234, &type, &components));

    // Type and component count must both match, and each kind of mismatch has a result of its own.
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::ValidateStream(buffer, qvHashString64("position"), qvBuffer::VALUE_TYPE_FLOAT32, 3));
    EXPECT_EQ(qvBuffer::RESULT_STREAM_TYPE_MISMATCH, qvBuffer::ValidateStream(buffer, qvHashString64("position"), qvBuffer::VALUE_TYPE_INT32, 3));
    EXPECT_EQ(qvBuffer::RESULT_STREAM_COUNT_MISMATCH, qvBuffer::ValidateStream(buffer, qvHashString64("position"), qvBuffer::VALUE_TYPE_FLOAT32, 4));
    EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::ValidateStream(buffer, 99, qvBuffer::VALUE_TYPE_FLOAT32, 3));
    qvBuffer::Destroy(buffer);
}

TEST_F(BufferTest, create_refuses_bad_declarations)
{
    qvBuffer::HBuffer buffer = 0;
    // A null declaration and a null place for the handle are both reported as an allocation error.
    EXPECT_EQ(qvBuffer::RESULT_ALLOCATION_ERROR, qvBuffer::Create(1, nullptr, 2, &buffer));
    EXPECT_EQ(qvBuffer::RESULT_ALLOCATION_ERROR, qvBuffer::Create(1, g_PositionColor, 2, nullptr));
    // No streams at all, and below a stream without components, are both size errors, as in
    // CalcStructSize.
    EXPECT_EQ(qvBuffer::RESULT_STREAM_SIZE_ERROR, qvBuffer::Create(1, g_PositionColor, 0, &buffer));
    qvBuffer::StreamDeclaration zero = Decl("x", qvBuffer::VALUE_TYPE_UINT8, 0);
    EXPECT_EQ(qvBuffer::RESULT_STREAM_SIZE_ERROR, qvBuffer::Create(1, &zero, 1, &buffer));
    // 16 bytes x 0x10000000 elements passes 4 GiB.
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_SIZE_ERROR, qvBuffer::Create(0x10000000, g_PositionColor, 2, &buffer));
    // The refused calls must leave the caller's handle as it was.
    EXPECT_EQ(0u, buffer);
    // The failures used no slot.
    EXPECT_EQ(0x00010000u, Make(1));
    qvBuffer::Destroy(0x00010000u);
}

TEST_F(BufferTest, handles_carry_a_version_and_stale_ones_are_rejected)
{
    qvBuffer::HBuffer first = Make(4);
    // A handle holds the version in its upper 16 bits and the slot in its lower 16: this one is
    // version 1, slot 0.
    EXPECT_EQ(0x00010000u, first);
    qvBuffer::HBuffer second = Make(4);
    // The version counter is shared by the whole context: slot 1 is new, yet its first buffer gets
    // version 2. The third buffer reuses slot 0 with version 3, which tells it apart from the
    // first.
    EXPECT_EQ(0x00020001u, second);
    qvBuffer::Destroy(first);
    qvBuffer::HBuffer third = Make(4);
    EXPECT_EQ(0x00030000u, third);

    // The old handle names slot 0 with an old version.
    void* data = nullptr;
    uint32_t value = 0;
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::GetBytes(first, &data, &value));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::GetCount(first, &value));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::GetStream(first, qvHashString64("color"), &data, nullptr, nullptr, nullptr));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::ValidateBuffer(first));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::Copy(third, first));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::UpdateContentVersion(first));
    EXPECT_FALSE(qvBuffer::IsBufferValid(first));
    EXPECT_EQ(0u, qvBuffer::GetStructSize(first));
    // Handle 0, and a slot outside the array.
    EXPECT_FALSE(qvBuffer::IsBufferValid(0));
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::GetCount(0x00010000u | 5000u, &value));

    // Checked before the Destroy below, so the calls above are shown not to log this, and the
    // message found afterwards must come from Destroy.
    EXPECT_FALSE(Logged("Stale buffer handle when freeing buffer"));
    qvBuffer::Destroy(first);
    EXPECT_TRUE(Logged("Stale buffer handle when freeing buffer"));
    // The live buffer in that slot was not freed.
    EXPECT_TRUE(qvBuffer::IsBufferValid(third));
    // Handle 0 names no buffer, and destroying it must leave the live ones alone.
    qvBuffer::Destroy(0);

    qvBuffer::Destroy(second);
    qvBuffer::Destroy(third);
}

TEST_F(BufferTest, version_wraps_to_1_never_0)
{
    // Each buffer is destroyed before the next is made, so all of them land in slot 0 and the
    // handle is just the version shifted up: i = 2 gives 0x00020000.
    for (uint32_t i = 1; i <= 0xffff; ++i)
    {
        qvBuffer::HBuffer buffer = Make(1);
        ASSERT_EQ(i << 16, buffer);
        qvBuffer::Destroy(buffer);
    }
    // The counter has now passed 0xffff. Version 0 in slot 0 would make handle 0, which stands for
    // no buffer, so the count goes on at 1.
    qvBuffer::HBuffer buffer = Make(1);
    EXPECT_EQ(0x00010000u, buffer);
    qvBuffer::Destroy(buffer);
}

TEST_F(BufferTest, slot_array_grows_by_64)
{
    std::vector<qvBuffer::HBuffer> buffers;
    // 193 is 3 * 64 + 1, so with steps of 64 the last creation needs a fourth block. Slot numbers
    // must run on without a gap across each growth.
    for (uint32_t i = 0; i < 193; ++i)
    {
        buffers.push_back(Make(1));
        ASSERT_EQ(i, buffers.back() & 0xffff);
    }
    // A freed slot in the middle is the first free one again.
    qvBuffer::Destroy(buffers[70]);
    buffers[70] = Make(2);
    EXPECT_EQ(70u, buffers[70] & 0xffff);
    // Handles made before the array grew must still find their buffers afterwards.
    for (qvBuffer::HBuffer buffer : buffers)
        EXPECT_TRUE(qvBuffer::IsBufferValid(buffer));
    for (qvBuffer::HBuffer buffer : buffers)
        qvBuffer::Destroy(buffer);
    EXPECT_FALSE(Logged("Stale"));
}

TEST_F(BufferTest, every_slot_a_handle_can_name_is_used_then_creation_fails)
{
    std::vector<qvBuffer::HBuffer> buffers;
    // A buffer without elements still takes a slot, which keeps the memory small while all of them
    // are filled.
    for (uint32_t i = 0; i < qvBuffer::MAX_SLOTS; ++i)
    {
        buffers.push_back(Make(0));
        ASSERT_EQ(i, buffers.back() & 0xffff);
    }
    qvBuffer::HBuffer extra = 0;
    // With no slot left, creation fails with a result and does not assert.
    EXPECT_EQ(qvBuffer::RESULT_ALLOCATION_ERROR, qvBuffer::Create(1, g_PositionColor, 2, &extra));
    for (qvBuffer::HBuffer buffer : buffers)
        qvBuffer::Destroy(buffer);
}

TEST_F(BufferTest, one_byte_overrun_is_caught_where_data_is_handed_out)
{
    // With 0 elements the guard starts right at the data pointer; with 3 it starts after 48 bytes.
    for (uint32_t count : { 0u, 3u })
    {
        qvBuffer::HBuffer buffer = Make(count);
        qvBuffer::HBuffer other = Make(count);
        void* bytes = nullptr;
        // Starts at 99 so that the 0 reported for the empty buffer must really have been written.
        uint32_t size = 99;
        ASSERT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetBytes(buffer, &bytes, &size));
        EXPECT_EQ(count * 16, size);
        EXPECT_TRUE(qvBuffer::IsBufferValid(buffer));

        // The guard follows the data directly: D3 F0 1D FF four times.
        const uint8_t guard[16] = { 0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF };
        EXPECT_EQ(0, memcmp(guard, (uint8_t*)bytes + size, 16));
        ((uint8_t*)bytes)[size] = 0;

        void* data = nullptr;
        EXPECT_EQ(qvBuffer::RESULT_GUARD_INVALID, qvBuffer::GetBytes(buffer, &bytes, &size));
        EXPECT_EQ(qvBuffer::RESULT_GUARD_INVALID, qvBuffer::GetStream(buffer, qvHashString64("position"), &data, nullptr, nullptr, nullptr));
        EXPECT_EQ(qvBuffer::RESULT_GUARD_INVALID, qvBuffer::ValidateBuffer(buffer));
        EXPECT_FALSE(qvBuffer::IsBufferValid(buffer));
        // Copy checks both sides: the broken buffer is the destination here and the source in the
        // next call.
        EXPECT_EQ(qvBuffer::RESULT_GUARD_INVALID, qvBuffer::Copy(buffer, other));
        EXPECT_EQ(qvBuffer::RESULT_GUARD_INVALID, qvBuffer::Copy(other, buffer));
        // A missing stream is reported before the guard is looked at.
        EXPECT_EQ(qvBuffer::RESULT_STREAM_MISSING, qvBuffer::GetStream(buffer, 1, &data, nullptr, nullptr, nullptr));

        // The other getters do not look at the guard.
        uint32_t value = 0;
        qvHashId name = 0;
        qvBuffer::ValueType type;
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetCount(buffer, &value));
        EXPECT_EQ(count, value);
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetNumStreams(buffer, &value));
        EXPECT_EQ(16u, qvBuffer::GetStructSize(buffer));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamType(buffer, qvHashString64("color"), &type, &value));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamName(buffer, 0, &name));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetStreamOffset(buffer, 0, &value));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::ValidateStream(buffer, qvHashString64("color"), qvBuffer::VALUE_TYPE_UINT8, 4));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetContentVersion(buffer, &value));
        EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::UpdateContentVersion(buffer));

        qvBuffer::Destroy(buffer);
        qvBuffer::Destroy(other);
    }
}

// A consumer that cached the version before 65,536 changes must not see the same version after
// them: the count is 32 bits wide, and wraps only after 2^32 changes.
TEST_F(BufferTest, content_version_counts_updates_past_16_bits_and_wraps_at_32)
{
    qvBuffer::HBuffer buffer = Make(1);
    uint32_t version = 99;
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::GetContentVersion(buffer, &version));
    EXPECT_EQ(0u, version);
    // 65,535 updates from 0 reach the largest 16-bit value; the next one would give 0 in a 16-bit
    // counter and must give 65,536 here.
    for (int i = 0; i < 65535; ++i)
        qvBuffer::UpdateContentVersion(buffer);
    qvBuffer::GetContentVersion(buffer, &version);
    EXPECT_EQ(65535u, version);
    qvBuffer::UpdateContentVersion(buffer);
    qvBuffer::GetContentVersion(buffer, &version);
    EXPECT_EQ(65536u, version);
    // Sets the count to its last value, because reaching it by updates would take 2^32 - 1 calls.
    qvBuffer::SetContentVersion(buffer, 0xFFFFFFFFu);
    qvBuffer::UpdateContentVersion(buffer);
    qvBuffer::GetContentVersion(buffer, &version);
    EXPECT_EQ(0u, version);
    qvBuffer::Destroy(buffer);
}

TEST_F(BufferTest, set_content_version_continues_from_the_given_version)
{
    qvBuffer::HBuffer buffer = Make(1);
    uint32_t version = 0;
    // The given version is stored as it is, and the next update adds one to it: 41 becomes 42.
    EXPECT_EQ(qvBuffer::RESULT_OK, qvBuffer::SetContentVersion(buffer, 41));
    qvBuffer::UpdateContentVersion(buffer);
    qvBuffer::GetContentVersion(buffer, &version);
    EXPECT_EQ(42u, version);
    // All 32 bits are kept.
    qvBuffer::SetContentVersion(buffer, 0x10005);
    qvBuffer::GetContentVersion(buffer, &version);
    EXPECT_EQ(0x10005u, version);
    qvBuffer::Destroy(buffer);
    // The handle went stale with Destroy, so the setter rejects it as the getters do.
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_INVALID, qvBuffer::SetContentVersion(buffer, 1));
}

TEST_F(BufferTest, copy_moves_the_source_elements_and_keeps_the_rest)
{
    // The source has 2 * 16 = 32 bytes and the destination 3 * 16 = 48, so after the copy bytes 0
    // to 31 hold 0x11 and bytes 32 to 47 keep 0x22.
    qvBuffer::HBuffer src = Make(2);
    qvBuffer::HBuffer dst = Make(3);
    uint8_t* src_bytes = nullptr;
    uint8_t* dst_bytes = nullptr;
    uint32_t src_size = 0, dst_size = 0;
    qvBuffer::GetBytes(src, (void**)&src_bytes, &src_size);
    qvBuffer::GetBytes(dst, (void**)&dst_bytes, &dst_size);
    memset(src_bytes, 0x11, src_size);
    memset(dst_bytes, 0x22, dst_size);

    ASSERT_EQ(qvBuffer::RESULT_OK, qvBuffer::Copy(dst, src));
    for (uint32_t i = 0; i < dst_size; ++i)
        ASSERT_EQ(i < 32 ? 0x11 : 0x22, dst_bytes[i]) << i;
    // A valid destination shows that the copy left the guard behind the data intact.
    EXPECT_TRUE(qvBuffer::IsBufferValid(dst));

    // More source elements than the destination holds.
    EXPECT_EQ(qvBuffer::RESULT_BUFFER_SIZE_ERROR, qvBuffer::Copy(src, dst));
    qvBuffer::Destroy(src);
    qvBuffer::Destroy(dst);
}

TEST_F(BufferTest, copy_between_different_streams_is_refused_and_logged)
{
    // Turned on before the names below are hashed, so that the log can give them as text. The last
    // part of the test turns it off and gets <unknown> instead.
    qvHashEnableReverseHash(true);
    using namespace qvBuffer;
    const StreamDeclaration renamed[2] = { Decl("position", VALUE_TYPE_FLOAT32, 3), Decl("tint", VALUE_TYPE_UINT8, 4) };
    const StreamDeclaration retyped[2] = { Decl("position", VALUE_TYPE_INT32, 3), Decl("color", VALUE_TYPE_UINT8, 4) };
    // Three uint8 end at byte 15 and the element is padded to 16, so the element size equals that
    // of the source and only the component count differs.
    const StreamDeclaration recounted[2] = { Decl("position", VALUE_TYPE_FLOAT32, 3), Decl("color", VALUE_TYPE_UINT8, 3) };
    // Same streams in another order: names and offsets differ.
    const StreamDeclaration reordered[2] = { Decl("color", VALUE_TYPE_UINT8, 4), Decl("position", VALUE_TYPE_FLOAT32, 3) };

    HBuffer src = Make(1);
    HBuffer one_stream = Make(1, g_PositionColor, 1);
    // A different number of streams has its own result, apart from a stream that differs.
    EXPECT_EQ(RESULT_STREAM_COUNT_MISMATCH, Copy(one_stream, src));

    struct Case
    {
        const StreamDeclaration* m_Decl;
        const char*              m_Line;
    };
    // Each line describes the stream at which the two layouts first differ: index 1 for renamed
    // and recounted, index 0 for retyped and reordered.
    const Case cases[] =
    {
        { renamed, "Stream mismatch: src(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4) != dst(name: tint, offset: 12, type: VALUE_TYPE_UINT8, count: 4)" },
        { retyped, "Stream mismatch: src(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 3) != dst(name: position, offset: 0, type: VALUE_TYPE_INT32, count: 3)" },
        { recounted, "Stream mismatch: src(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4) != dst(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 3)" },
        { reordered, "Stream mismatch: src(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 3) != dst(name: color, offset: 0, type: VALUE_TYPE_UINT8, count: 4)" },
    };
    for (const Case& c : cases)
    {
        // The destination has room for 4 elements and the source holds 1, so the refusal cannot
        // come from the size.
        HBuffer dst = Make(4, c.m_Decl, 2);
        EXPECT_EQ(RESULT_STREAM_MISMATCH, Copy(dst, src));
        EXPECT_TRUE(Logged(c.m_Line)) << c.m_Line;
        Destroy(dst);
    }

    qvHashEnableReverseHash(false);
    HBuffer dst = Make(1, renamed, 2);
    // The same mismatch as in the loop, this time checked by the number of the result, so
    // renumbering it fails here.
    EXPECT_EQ(9, (int)Copy(dst, src));
    EXPECT_TRUE(Logged("src(name: <unknown>, offset: 12"));
    Destroy(dst);
    Destroy(src);
    Destroy(one_stream);
}

TEST(BufferDeathTest, context_must_exist_once)
{
    qvBuffer::HBuffer buffer = 0;
    // The arguments are valid, so the missing context is the only thing left to assert on. This
    // check has to come before NewContext below.
    EXPECT_DEATH(qvBuffer::Create(1, g_PositionColor, 2, &buffer), "ctx && \"Buffer context not initialized\"");
    qvBuffer::NewContext();
    // The second context is asked for in the child process, so the parent still has exactly one to
    // delete.
    EXPECT_DEATH(qvBuffer::NewContext(), "g_BufferContext == 0 && \"Buffer context should be null\"");
    // A context left behind would make the next NewContext in this process assert.
    qvBuffer::DeleteContext();
}
