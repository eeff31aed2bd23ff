// The buffer Lua module on LuaJIT: values written through streams (the conversion table shared with
// buffer resources), the index range, content versions, streams keeping their buffer alive,
// copies between streams and buffers with their checks, the string forms and the errors of every
// function.

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>

#include "gamesys_test_util.h"
#include "model_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Runs short pieces of Lua against the buffer module and compares the text that comes back.
    // Run returns the entries of the global table events joined with "|", or a text starting with
    // "error" when the code fails, so results and failures are checked in the same way. LuaLiteral
    // writes numbers into the code and LuaNumber predicts how Lua prints them. THREE_BY_FOUR is
    // put in front of a case to give it a buffer b and its stream s.
    class BufferScriptTest : public qvModelTest::ModelTest
    {
    protected:
        void SetUp() override
        {
            ModelTest::SetUp();
            // A fatal failure in the base SetUp only returns from that function, so it has to be
            // looked for here before going on.
            if (HasFatalFailure())
                return;
            PutDriver();
        }
    };

    // A number as Lua prints it (tostring), and as a literal that reads back exactly.
    std::string LuaNumber(double value)
    {
        char text[64];
        // Fourteen significant digits is the format LuaJIT's tostring uses; 0.1 stored as a 32-bit
        // float prints as 0.10000000149012.
        snprintf(text, sizeof(text), "%.14g", value);
        return text;
    }

    std::string LuaLiteral(double value)
    {
        char text[64];
        // Seventeen significant digits bring any finite double back unchanged. Infinities and NaN
        // have no Lua literal, so they cannot pass through here.
        snprintf(text, sizeof(text), "%.17g", value);
        return text;
    }

    // The stream of 3 x 4 the index and copy cases use, and its creation.
    const char* const THREE_BY_FOUR =
        "local b = buffer.create(4, { {name = hash('p'), type = buffer.VALUE_TYPE_FLOAT32, count = 3} }) "
        "local s = buffer.get_stream(b, 'p') ";
}

// Each value is written with m_Value and must read back as m_Stored, the same figure the resource
// test expects. A change to the conversion in only one of the two places therefore fails one of
// the tests.
TEST_F(BufferScriptTest, values_written_through_a_stream_follow_the_conversion_table)
{
    for (const qvModelTest::ConversionCase& c : qvModelTest::ConversionCases())
    {
        std::string type = qvBuffer::GetValueTypeString(c.m_Type);
        // One element with one component, so s[1] is the entire content. The tostring in the
        // script makes Lua format the number, which is what LuaNumber imitates.
        std::string code = "local b = buffer.create(1, { {name = 'v', type = buffer." + type +
                           ", count = 1} }) local s = buffer.get_stream(b, 'v') s[1] = " + LuaLiteral(c.m_Value) +
                           " events = { tostring(s[1]) }";
        EXPECT_EQ(Run(code), LuaNumber(c.m_Stored)) << type << " " << c.m_Value;
    }
}

// A stream is indexed as one flat list: four elements of three components give 1 to 12, and s[12]
// is the last component of the last element. The length of the buffer counts elements instead,
// hence 4 for #b. Both neighbours of the range, 0 and 13, are refused.
TEST_F(BufferScriptTest, stream_indices_run_from_one_to_the_value_count)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Answer;
    };
    const Case cases[] = {
        {"events = { #s }", "12"},
        {"s[12] = 7 events = { s[12], s[11] }", "7|0"},
        {"events = { s[0] }", "error: test:1: buffer.bufferstream only has valid indices between 1 and 12."},
        {"s[13] = 1", "error: test:1: buffer.bufferstream only has valid indices between 1 and 12."},
        {"s[1] = 'x'", "error: test:1: bad argument #3 to '__newindex' (number expected, got string)"},
        {"events = { s.x }", "error"},
        {"events = { #b }", "4"},
    };
    for (const Case& c : cases)
    {
        std::string answer = Run(std::string(THREE_BY_FOUR) + c.m_Code);
        // A bare "error" stands for a failure whose wording is left open; only the first five
        // letters are compared.
        if (std::string(c.m_Answer) == "error")
            EXPECT_EQ(answer.compare(0, 5, "error"), 0) << c.m_Code << ": " << answer;
        else
            EXPECT_EQ(answer, c.m_Answer) << c.m_Code;
    }
}

TEST_F(BufferScriptTest, writes_move_the_content_version_and_copies_do_not)
{
    // Two writes take the version from 0 to 2 and neither copy moves it, so code that watches the
    // version does not notice a copy. The final 0,0 proves that copy_buffer did run, since it
    // replaced the 1 and 2 written before with the zeros of the other buffer.
    std::string code = std::string(THREE_BY_FOUR) +
                       "local other = buffer.create(4, { {name = hash('p'), type = buffer.VALUE_TYPE_FLOAT32, count = 3} }) "
                       "local function version(x) return tonumber(string.match(tostring(x), 'version = (%d+)')) end "
                       "events = { version(b) } "
                       "s[1] = 1 s[2] = 2 table.insert(events, version(b)) "
                       "buffer.copy_stream(s, 3, s, 0, 3) table.insert(events, version(b)) "
                       "buffer.copy_buffer(b, 0, other, 0, 4) table.insert(events, version(b)) "
                       "table.insert(events, s[1] .. ',' .. s[2])";
    EXPECT_EQ(Run(code), "0|2|2|2|0,0");
}

TEST_F(BufferScriptTest, a_stream_keeps_its_buffer_alive_after_the_buffer_value_is_dropped)
{
    // The buffer is never given a name, so only the stream can keep it alive. Lua finalizes a
    // userdata in one collection and frees its memory in a later one, which is why there are two
    // calls.
    std::string code = "local s = buffer.get_stream(buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_UINT16, "
                       "count = 1} }), 'v') collectgarbage() collectgarbage() s[2] = 9 events = { s[2], tostring(s) }";
    EXPECT_EQ(Run(code), "9|buffer.bufferstream({ hash(\"v\"), buffer.VALUE_TYPE_UINT16, 1 })");
    // Dropping the stream too lets both go.
    EXPECT_EQ(Run("collectgarbage() collectgarbage() events = { 'collected' }"), "collected");
}

TEST_F(BufferScriptTest, create_refuses_declarations_it_cannot_build)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The order of the checks shows in the answers: -3 with an empty table is refused for its
    // count, not for the missing streams. A declaration without a type is reported as type 9, one
    // above the valid range. The last entries cover the argument checks of get_stream and
    // get_bytes.
    const Case cases[] = {
        {"buffer.create(0, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })",
         "buffer.create: Number of elements must be positive: 0"},
        {"buffer.create(-3, {})", "buffer.create: Number of elements must be positive: -3"},
        {"buffer.create(1, 'x')", "buffer.create: Second argument must be a table"},
        {"buffer.create(1, {})", "buffer.create: You must specify at least one stream declaration"},
        {"buffer.create(1, { 'x' })", "buffer.create: Expected table, got string"},
        {"buffer.create(1, { {name = 'a', count = 1} })",
         "buffer.create: Invalid stream value type: 9. Must be between 0 and 8. Is it a nil value in the declaration?"},
        {"buffer.create(1, { {name = 'a', type = 12, count = 1} })", "buffer.create: Invalid stream value type: 12."},
        {"buffer.create(1, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1, size = 2} })",
         "buffer.create: Unknown index name: size"},
        {"buffer.create(1, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, [1] = 2} })",
         "buffer.create: Unknown index type: number - 1"},
        // 256 components keep their low 8 bits: 0, which no stream can have.
        {"buffer.create(1, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 256} })",
         "buffer.create: Failed creating buffer: RESULT_STREAM_SIZE_ERROR"},
        {"buffer.get_stream(5, 'a')", "bad argument #1 to 'get_stream' (buffer expected, got number)"},
        {"buffer.get_stream(buffer.create(1, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} }), 'b')",
         "Failed to get stream type: RESULT_STREAM_MISSING"},
        {"buffer.get_bytes({})", "bad argument #1 to 'get_bytes' (buffer expected, got table)"},
    };
    for (const Case& c : cases)
    {
        std::string answer = Run(c.m_Code);
        // A search and not a comparison, because the answer also carries the script position in
        // front of the message.
        EXPECT_NE(answer.find(c.m_Error), std::string::npos) << c.m_Code << ": " << answer;
    }
}

TEST_F(BufferScriptTest, copies_check_types_offsets_and_counts_before_they_touch_anything)
{
    // Every case runs this setup again, so no copy affects a later case. The 5 in s[1] marks the
    // first value, to be found again where a copy put it.
    std::string setup = std::string(THREE_BY_FOUR) +
                        "local bytes = buffer.create(4, { {name = 'p', type = buffer.VALUE_TYPE_UINT8, count = 3} }) "
                        "local pairs2 = buffer.create(4, { {name = 'p', type = buffer.VALUE_TYPE_FLOAT32, count = 2} }) "
                        "local more = buffer.create(4, { {name = 'p', type = buffer.VALUE_TYPE_FLOAT32, count = 3}, "
                        "{name = 'q', type = buffer.VALUE_TYPE_UINT8, count = 1} }) "
                        "s[1] = 5 ";
    struct Case
    {
        const char* m_Code;
        const char* m_Answer;
    };
    // copy_stream takes offsets and counts in values, copy_buffer in elements. In the stream 10 +
    // 3 passes the 12 values, while 9 + 3 just fits and puts the 5 into s[10]; in the buffer 2 + 3
    // passes the 4 elements. A count of zero is accepted by copy_stream but refused by
    // copy_buffer. Every stream of the source must exist in the destination, not the other way
    // round. In the last case element 0 goes to element 1, so the 5 lands in p[4].
    const Case cases[] = {
        {"buffer.copy_stream(s, 0, buffer.get_stream(bytes, 'p'), 0, 1)",
         "The types of the streams differ. Expected 'buffer.VALUE_TYPE_FLOAT32', got 'buffer.VALUE_TYPE_UINT8'"},
        {"buffer.copy_stream(s, 0, buffer.get_stream(pairs2, 'p'), 0, 1)",
         "The type count of the streams differ. Expected 3 'buffer.VALUE_TYPE_FLOAT32', got 2 'buffer.VALUE_TYPE_FLOAT32'"},
        {"buffer.copy_stream(s, 10, s, 0, 3)", "Trying to write too many values: Stream length: 4, Offset: 10, Values to copy: 3"},
        {"buffer.copy_stream(s, 0, s, 10, 3)", "Trying to read too many values: Stream length: 4, Offset: 10, Values to copy: 3"},
        {"buffer.copy_stream(s, -1, s, 0, 1)", "must not be negative"},
        {"buffer.copy_stream(s, 0, s, -1, 1)", "must not be negative"},
        {"buffer.copy_stream(s, 0, s, 0, -1)", "must not be negative"},
        {"buffer.copy_stream(s, 0, b, 0, 1)", "bad argument #3 to 'copy_stream' (bufferstream expected, got userdata)"},
        {"buffer.copy_stream(s, 9, s, 0, 3) events = { s[10] }", "5"},
        {"buffer.copy_stream(s, 12, s, 0, 0) events = { 'nothing' }", "nothing"},
        {"buffer.copy_buffer(b, 0, b, 0, 0)", "Invalid elements to copy: 0"},
        {"buffer.copy_buffer(b, -1, b, 0, 1)", "must not be negative"},
        {"buffer.copy_buffer(b, 0, b, -2, 1)", "must not be negative"},
        {"buffer.copy_buffer(b, 2, b, 0, 3)",
         "Trying to write too many elements: Destination buffer length: 4, Offset: 2, Values to copy: 3"},
        {"buffer.copy_buffer(b, 0, b, 2, 3)",
         "Trying to read too many elements: Source buffer length: 4, Offset: 2, Values to copy: 3"},
        {"buffer.copy_buffer(b, 0, more, 0, 1)", "buffer.copy_buffer: Destination buffer has no stream named: q"},
        {"buffer.copy_buffer(b, 0, bytes, 0, 1)",
         "buffer.copy_buffer: The streams (p) have mismatching types: VALUE_TYPE_FLOAT32 != VALUE_TYPE_UINT8"},
        {"buffer.copy_buffer(b, 0, pairs2, 0, 1)", "buffer.copy_buffer: The streams (p) have mismatching type count: 3 != 2"},
        // Streams only the destination has stay as they were.
        {"local q = buffer.get_stream(more, 'q') q[2] = 3 buffer.copy_buffer(more, 1, b, 0, 1) "
         "local p = buffer.get_stream(more, 'p') events = { p[4], q[2] }",
         "5|3"},
    };
    for (const Case& c : cases)
    {
        std::string answer = Run(setup + c.m_Code);
        // Both errors and results are searched for as part of the answer, so an expected result
        // should not be a text that could turn up in an error.
        EXPECT_NE(answer.find(c.m_Answer), std::string::npos) << c.m_Code << ": " << answer;
    }
}

TEST_F(BufferScriptTest, copy_stream_follows_each_stream_s_own_stride)
{
    // A float pair interleaved with bytes, copied into a buffer of float pairs alone.
    std::string code =
        "local a = buffer.create(3, { {name = 'uv', type = buffer.VALUE_TYPE_FLOAT32, count = 2}, "
        "{name = 'c', type = buffer.VALUE_TYPE_UINT8, count = 4} }) "
        "local b = buffer.create(3, { {name = 'uv', type = buffer.VALUE_TYPE_FLOAT32, count = 2} }) "
        "local sa, sb = buffer.get_stream(a, 'uv'), buffer.get_stream(b, 'uv') "
        "local c = buffer.get_stream(a, 'c') for i = 1, #c do c[i] = 200 end "
        "for i = 1, 6 do sa[i] = i end "
        "buffer.copy_stream(sb, 1, sa, 2, 4) "
        "events = { table.concat({sb[1], sb[2], sb[3], sb[4], sb[5], sb[6]}, ','), "
        "#buffer.get_bytes(a), #buffer.get_bytes(b), c[12] }";
    // Values 3 to 6 of sa go to positions 2 to 5 of sb, with neither offset nor count tied to
    // whole elements in sb. In a each float pair is followed by four bytes of 200, so copying one
    // straight block would bring those into sb. The sizes are 3 * (8 + 4) = 36 and 3 * 8 = 24
    // bytes, and c[12] shows that the bytes were left alone.
    EXPECT_EQ(Run(code), "0,3,4,5,6,0|36|24|200");
}

TEST_F(BufferScriptTest, string_forms_name_the_streams)
{
    // One name is given as a hash and one as a string; both print as a hash with its readable
    // name.
    std::string code =
        "local b = buffer.create(4, { {name = hash('position'), type = buffer.VALUE_TYPE_FLOAT32, count = 3}, "
        "{name = 'color', type = buffer.VALUE_TYPE_UINT8, count = 4} }) "
        "events = { tostring(b), tostring(buffer.get_stream(b, 'color')) }";
    EXPECT_EQ(Run(code), "buffer.buffer(count = 4, version = 0{ hash(\"position\"), buffer.VALUE_TYPE_FLOAT32, 3 }, "
                         "{ hash(\"color\"), buffer.VALUE_TYPE_UINT8, 4 })|"
                         "buffer.bufferstream({ hash(\"color\"), buffer.VALUE_TYPE_UINT8, 4 })");
    // The numbers are pinned because message files store the value type as a number too.
    EXPECT_EQ(Run("events = { buffer.VALUE_TYPE_UINT8, buffer.VALUE_TYPE_UINT64, buffer.VALUE_TYPE_FLOAT32 }"), "0|3|8");
}
