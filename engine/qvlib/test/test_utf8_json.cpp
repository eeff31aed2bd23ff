#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <qvlib/json.h>
#include <qvlib/pprint.h>
#include <qvlib/utf8.h>
#include <qvtest/files.h>

#include "../src/data/json_private.h"

namespace
{
    std::string Hex(const std::string& bytes)
    {
        return qvTest::ToHex((const uint8_t*)bytes.data(), bytes.size());
    }

    std::string NodeText(const qvJson::Document& doc, int i)
    {
        const qvJson::Node& n = doc.m_Nodes[i];
        return std::string(doc.m_Json + n.m_Start, doc.m_Json + n.m_End);
    }

    // Parses a JSON text holding one string and returns the string's unescaped bytes.
    std::string DecodeString(const std::string& json)
    {
        qvJson::Document doc;
        EXPECT_EQ(0, qvJson::Parse(json.c_str(), &doc)) << json;
        std::string text;
        if (doc.m_NodeCount == 1 && doc.m_Nodes[0].m_Type == qvJson::TYPE_STRING)
            text = NodeText(doc, 0);
        else
            ADD_FAILURE() << "not a single string: " << json;
        qvJson::Free(&doc);
        return text;
    }
}

TEST(Utf8, next_char_decodes_each_sequence_length_and_stops_at_nul)
{
    struct Case
    {
        const char* m_Bytes;
        uint32_t    m_CodePoint;
        int         m_Advance;
    };
    const Case cases[] =
    {
        { "A", 0x41, 1 },
        { "\xC3\xA9", 0xE9, 2 },
        { "\xE2\x82\xAC", 0x20AC, 3 },
        { "\xF0\x9F\x98\x80", 0x1F600, 4 },
        { "\xF4\x8F\xBF\xBF", 0x10FFFF, 4 },
        { "", 0, 0 },
        // No validation: a lead byte cut short by NUL decodes what arithmetic gives, and stops.
        { "\xE2\x82", ((0xE2u << 6) + 0x82u) - 0x3080u, 2 },
    };
    for (const Case& c : cases)
    {
        const char* cursor = c.m_Bytes;
        EXPECT_EQ(c.m_CodePoint, qvUtf8::NextChar(&cursor)) << Hex(c.m_Bytes);
        EXPECT_EQ(c.m_Advance, cursor - c.m_Bytes) << Hex(c.m_Bytes);
    }

    // A run of stray continuation bytes is taken at most six bytes at a time.
    const char* run = "\x80\x80\x80\x80\x80\x80\x80\x80";
    const char* cursor = run;
    qvUtf8::NextChar(&cursor);
    EXPECT_EQ(6, cursor - run);
    qvUtf8::NextChar(&cursor);
    EXPECT_EQ(8, cursor - run);
    EXPECT_EQ(0u, qvUtf8::NextChar(&cursor));
    EXPECT_EQ(8, cursor - run);
}

TEST(Utf8, to_utf8_encodes_full_code_points)
{
    struct Case
    {
        uint32_t    m_CodePoint;
        const char* m_Hex;
    };
    const Case cases[] =
    {
        { 0x24, "24" },
        { 0x7F, "7f" },
        { 0x80, "c280" },
        { 0x7FF, "dfbf" },
        { 0x800, "e0a080" },
        { 0x20AC, "e282ac" },
        { 0xFFFF, "efbfbf" },
        { 0x10000, "f0908080" },
        { 0x1F600, "f09f9880" },
        { 0x10FFFF, "f48fbfbf" },
        { 0x110000, "efbfbd" },
    };
    for (const Case& c : cases)
    {
        char out[qvUtf8::MAX_ENCODED_LENGTH];
        uint32_t n = qvUtf8::ToUtf8(c.m_CodePoint, out);
        EXPECT_EQ(c.m_Hex, Hex(std::string(out, n))) << std::hex << c.m_CodePoint;
    }
}

TEST(Utf8, every_code_point_round_trips_and_counts_as_one)
{
    for (uint32_t c = 1; c <= 0x10FFFF; ++c)
    {
        char buffer[8] = {};
        uint32_t n = qvUtf8::ToUtf8(c, buffer);
        const char* cursor = buffer;
        ASSERT_EQ(c, qvUtf8::NextChar(&cursor)) << std::hex << c;
        ASSERT_EQ((ptrdiff_t)n, cursor - buffer);
        ASSERT_EQ(1u, qvUtf8::StrLen(buffer));
    }
    EXPECT_EQ(4u, qvUtf8::StrLen("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(0u, qvUtf8::StrLen(""));
}

TEST(Json, worked_example_gives_the_node_table)
{
    const char* text = "{\"a\":[1,2],\"b\":\"x\\ny\"}";
    qvJson::Document doc;
    ASSERT_EQ(0, qvJson::Parse(text, &doc));
    ASSERT_EQ(7, doc.m_NodeCount);

    struct Expected
    {
        int         m_Type;
        int         m_Size;
        int         m_Sibling;
        const char* m_Text;
    };
    const Expected expected[7] =
    {
        // The object's text includes the string, unescaped in place.
        { qvJson::TYPE_OBJECT, 4, -1, nullptr },
        { qvJson::TYPE_STRING, 0, 5, "a" },
        { qvJson::TYPE_ARRAY, 2, -1, "[1,2]" },
        { qvJson::TYPE_PRIMITIVE, 0, 4, "1" },
        { qvJson::TYPE_PRIMITIVE, 0, -1, "2" },
        { qvJson::TYPE_STRING, 0, -1, "b" },
        { qvJson::TYPE_STRING, 0, -1, "x\ny" },
    };
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(expected[i].m_Type, doc.m_Nodes[i].m_Type) << i;
        EXPECT_EQ(expected[i].m_Size, doc.m_Nodes[i].m_Size) << i;
        EXPECT_EQ(expected[i].m_Sibling, doc.m_Nodes[i].m_Sibling) << i;
        if (expected[i].m_Text)
        {
            EXPECT_EQ(expected[i].m_Text, NodeText(doc, i)) << i;
        }
    }
    EXPECT_EQ(0, doc.m_Nodes[0].m_Start);
    EXPECT_EQ((int)strlen(text), doc.m_Nodes[0].m_End);
    // A string starts just after its quote; the unescaped string ends after its three bytes.
    EXPECT_EQ(2, doc.m_Nodes[1].m_Start);
    EXPECT_EQ(16, doc.m_Nodes[6].m_Start);
    EXPECT_EQ(19, doc.m_Nodes[6].m_End);
    EXPECT_EQ(strlen(text), strlen(doc.m_Json));

    qvJson::Free(&doc);
    EXPECT_EQ(nullptr, doc.m_Nodes);
    EXPECT_EQ(nullptr, doc.m_Json);
    EXPECT_EQ(0, doc.m_NodeCount);
}

TEST(Json, results_for_valid_invalid_partial_and_empty_text)
{
    struct Case
    {
        const char* m_Text;
        int         m_Result;
        int         m_NodeCount;
    };
    const Case cases[] =
    {
        // No value at all is no JSON text.
        { "", -2, 0 },
        { " \n\t ", -2, 0 },
        { "{}", 0, 1 },
        { "[]", 0, 1 },
        { "\"abc\"", 0, 1 },
        { "[1, true, false, null, -2.5e3]", 0, 6 },
        // Only the first top-level value becomes nodes.
        { "[1] [2, 3]", 0, 2 },
        // Text that ends inside a value.
        { "{\"a\":", -2, 0 },
        { "[1, 2", -2, 0 },
        { "{\"a\": \"b", -2, 0 },
        // A lone number or literal is a whole value.
        { "1", 0, 1 },
        // A value starting with a character that no JSON value starts with.
        { "{\"a\": @}", -1, 0 },
        { "[1, x]", -1, 0 },
        { "\"\\q\"", -1, 0 },
        { "\"\\u12G4\"", -1, 0 },
        { "{1: 2}", -1, 0 },
        { "[1}", -1, 0 },
        { "]", -1, 0 },
        // Shapes the tokenizer lets through that have no JSON reading: a key with two values,
        // a string with a child of its own.
        { "{\"a\":1 \"b\":2}", -1, 0 },
        { "[\"a\":1]", -1, 0 },
        // ... and keys without values before other keys, which a reader taking the children in
        // pairs would read as values.
        { "{\"a\", \"b\", \"c\": 1, \"d\": 2}", -1, 0 },
        { "{\"a\", \"b\": 1}", -1, 0 },
    };
    for (const Case& c : cases)
    {
        qvJson::Document doc;
        memset(&doc, 0xcd, sizeof(doc));
        EXPECT_EQ(c.m_Result, qvJson::Parse(c.m_Text, &doc)) << c.m_Text;
        EXPECT_EQ(c.m_NodeCount, doc.m_NodeCount) << c.m_Text;
        if (c.m_Result != 0 || c.m_NodeCount == 0)
        {
            EXPECT_EQ(nullptr, doc.m_Nodes) << c.m_Text;
            EXPECT_EQ(nullptr, doc.m_Json) << c.m_Text;
        }
        qvJson::Free(&doc);
    }

    qvJson::Document doc;
    EXPECT_EQ(-2, qvJson::Parse(nullptr, &doc));
    EXPECT_EQ(0, doc.m_NodeCount);
    EXPECT_EQ(-2, qvJson::Parse(nullptr, 10, &doc));
    EXPECT_EQ(nullptr, doc.m_Nodes);
}

TEST(Json, parse_reads_only_the_given_length)
{
    const char text[] = "[1,2]garbage";
    qvJson::Document doc;
    ASSERT_EQ(0, qvJson::Parse(text, 5, &doc));
    EXPECT_EQ(3, doc.m_NodeCount);
    EXPECT_STREQ("[1,2]", doc.m_Json);
    qvJson::Free(&doc);

    EXPECT_EQ(-2, qvJson::Parse(text, 4, &doc));
}

TEST(Json, lone_top_level_values_are_one_node)
{
    struct Case
    {
        const char* m_Text;
        uint32_t    m_Length;
        int32_t     m_End;
    };
    const Case cases[] =
    {
        { "42", 2, 2 }, { "true", 4, 4 }, { "false", 5, 5 }, { "null", 4, 4 }, { "-0.1", 4, 4 }, { "1e3", 3, 3 },
        // The end of the given length, or a NUL before it, ends the value too.
        { "4217", 2, 2 },
        { "42\0 7", 5, 2 },
        { "42 ", 3, 2 },
    };
    for (const Case& c : cases)
    {
        qvJson::Document doc;
        ASSERT_EQ(0, qvJson::Parse(c.m_Text, c.m_Length, &doc)) << c.m_Text;
        ASSERT_EQ(1, doc.m_NodeCount) << c.m_Text;
        EXPECT_EQ(qvJson::TYPE_PRIMITIVE, doc.m_Nodes[0].m_Type) << c.m_Text;
        EXPECT_EQ(0, doc.m_Nodes[0].m_Start) << c.m_Text;
        EXPECT_EQ(c.m_End, doc.m_Nodes[0].m_End) << c.m_Text;
        EXPECT_EQ(-1, doc.m_Nodes[0].m_Sibling) << c.m_Text;
        EXPECT_EQ(std::string(c.m_Text, c.m_End), std::string(doc.m_Json, c.m_End)) << c.m_Text;
        EXPECT_EQ(0, doc.m_Json[c.m_Length]) << c.m_Text;
        qvJson::Free(&doc);
    }
}

TEST(Json, nesting_is_measured_by_the_tokenizer_rules)
{
    struct Case
    {
        const char* m_Text;
        uint32_t    m_Depth;
    };
    const Case cases[] =
    {
        { "[[{}], {\"a\": [[]]}]", 4 },
        // Brackets inside strings do not nest, escaped quotes do not end the string.
        { "[\"[[[\"]", 1 },
        { "[\"\\\"[[\", [[]]]", 3 },
        // A quote inside a number or literal is one of its characters, not a string: what follows
        // nests as the tokenizer sees it. So are brackets before the next delimiter.
        { "[1\",[[[]]]]", 4 },
        { "[true\"x, [[]]]", 3 },
        { "[1[[]", 1 },
        // Nothing after a character the tokenizer refuses counts.
        { "[@[[[", 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Depth, qvJson::NestingDepth(c.m_Text, (uint32_t)strlen(c.m_Text), qvJson::MAX_DEPTH)) << c.m_Text;

    // The nesting the guard once missed: refused before tokenizing, not tokenized at full depth.
    const uint32_t n = 40000;
    std::string deep = "[1\"," + std::string(n, '[') + std::string(n + 1, ']');
    EXPECT_GT(qvJson::NestingDepth(deep.data(), (uint32_t)deep.size(), qvJson::MAX_DEPTH), qvJson::MAX_DEPTH);
    qvJson::Document doc;
    EXPECT_EQ(qvJson::RESULT_TOKENIZER_ERROR, qvJson::Parse(deep.data(), (uint32_t)deep.size(), &doc));
    EXPECT_EQ(nullptr, doc.m_Nodes);
    // Nesting up to the limit parses.
    std::string limit = std::string(qvJson::MAX_DEPTH, '[') + std::string(qvJson::MAX_DEPTH, ']');
    ASSERT_EQ(0, qvJson::Parse(limit.data(), (uint32_t)limit.size(), &doc));
    EXPECT_EQ((int32_t)qvJson::MAX_DEPTH, doc.m_NodeCount);
    qvJson::Free(&doc);
}

TEST(Json, key_without_value_leaves_an_odd_object_size)
{
    qvJson::Document doc;
    ASSERT_EQ(0, qvJson::Parse("{\"a\":1,\"b\"}", &doc));
    ASSERT_EQ(4, doc.m_NodeCount);
    EXPECT_EQ(3, doc.m_Nodes[0].m_Size);
    EXPECT_EQ(3, doc.m_Nodes[1].m_Sibling);
    qvJson::Free(&doc);
}

TEST(Json, siblings_step_over_nested_subtrees)
{
    qvJson::Document doc;
    ASSERT_EQ(0, qvJson::Parse("[{\"k\":[1,[2]]},\"s\",{},3]", &doc));
    // 0 [  1 {  2 k  3 [  4 1  5 [  6 2  7 s  8 {}  9 3
    ASSERT_EQ(10, doc.m_NodeCount);
    const int siblings[10] = { -1, 7, -1, -1, 5, -1, -1, 8, 9, -1 };
    const int sizes[10] = { 4, 2, 0, 2, 0, 1, 0, 0, 0, 0 };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(siblings[i], doc.m_Nodes[i].m_Sibling) << i;
        EXPECT_EQ(sizes[i], doc.m_Nodes[i].m_Size) << i;
    }
    qvJson::Free(&doc);
}

TEST(Json, escapes_decode_to_utf8_with_surrogate_pairs_joined)
{
    struct Case
    {
        const char* m_Json;
        const char* m_Hex;
    };
    const Case cases[] =
    {
        { "\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "222f5c080c0a0d09" },
        { "\"\\u0041\\u00e9\\u20AC\"", "41c3a9e282ac" },
        // U+1F600 from a server: one 4-byte sequence, not two 3-byte halves.
        { "\"\\ud83d\\ude00\"", "f09f9880" },
        { "\"a\\uD834\\uDD1Eb\"", "61f09d849e62" },
        // Halves without their partner encode no character.
        { "\"\\ud83d\"", "efbfbd" },
        { "\"\\ude00x\"", "efbfbd78" },
        { "\"\\ud83d\\u0041\"", "efbfbd41" },
        { "\"\\ud83d\\ud83d\\ude00\"", "efbfbdf09f9880" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Hex, Hex(DecodeString(c.m_Json))) << c.m_Json;
}

TEST(Json, unescaping_agrees_with_python)
{
    // Escapes from every range, as a server would send them; python3's json module decodes the
    // same text independently.
    const std::string json = "\"plain \\u0000\\u007f\\u0080\\u07ff\\u0800\\uffff\\ud800\\udc00\\udbff\\udfff"
                             " caf\\u00e9 \\ud83c\\udf89 \\\"q\\\" \\\\ end\"";
    std::string command = QV_PYTHON " -c \"import json,sys; "
                          "sys.stdout.write(json.loads(sys.stdin.read()).encode('utf-8').hex())\"";
    std::string input_path = std::string(QV_BINARY_DIR) + "/test_utf8_json_input.json";
    qvTest::WriteFile(input_path, json);
    FILE* pipe = popen((command + " < '" + input_path + "'").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string expected;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        expected.append(buffer, n);
    ASSERT_EQ(0, pclose(pipe));
    remove(input_path.c_str());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, Hex(DecodeString(json)));
}

TEST(Json, token_capacity_doubles_up_to_256_then_grows_by_256)
{
    EXPECT_EQ(128u, qvJson::FirstTokenCapacity(0));
    EXPECT_EQ(128u, qvJson::FirstTokenCapacity(100));
    EXPECT_EQ(250u, qvJson::FirstTokenCapacity(1000));
    EXPECT_EQ(512u, qvJson::FirstTokenCapacity(2048));
    EXPECT_EQ(556u, qvJson::FirstTokenCapacity(2400));
    EXPECT_EQ(512u, qvJson::NextTokenCapacity(256));
    EXPECT_EQ(513u, qvJson::NextTokenCapacity(257));
    EXPECT_EQ(1256u, qvJson::NextTokenCapacity(1000));
}

TEST(Json, text_needing_many_token_attempts_parses_completely)
{
    // 20,001 tokens in 40,003 bytes: the first attempt has 5,256 tokens, so it takes many more.
    std::string text = "[";
    for (int i = 0; i < 20000; ++i)
        text += "1,";
    text += "2]";
    qvJson::Document doc;
    ASSERT_EQ(0, qvJson::Parse(text.c_str(), &doc));
    ASSERT_EQ(20002, doc.m_NodeCount);
    EXPECT_EQ(20001, doc.m_Nodes[0].m_Size);
    int visited = 0;
    int last = -1;
    for (int i = 1; i != -1; i = doc.m_Nodes[i].m_Sibling)
    {
        ++visited;
        last = i;
    }
    EXPECT_EQ(20001, visited);
    EXPECT_EQ("2", NodeText(doc, last));
    qvJson::Free(&doc);

    // An object whose tokens run out inside a member, at every point of the member.
    text = "{";
    for (int i = 0; i < 300; ++i)
        text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
    text += "\"end\":{}}";
    ASSERT_EQ(0, qvJson::Parse(text.c_str(), &doc));
    ASSERT_EQ(1 + 300 * 3 + 2, doc.m_NodeCount);
    EXPECT_EQ(602, doc.m_Nodes[0].m_Size);
    EXPECT_EQ("end", NodeText(doc, 901));
    qvJson::Free(&doc);
}

TEST(Json, nesting_is_bounded_without_touching_the_c_stack)
{
    for (uint32_t depth : { qvJson::MAX_DEPTH, qvJson::MAX_DEPTH + 1 })
    {
        std::string text = std::string(depth, '[') + std::string(depth, ']');
        qvJson::Document doc;
        int result = qvJson::Parse(text.c_str(), &doc);
        if (depth <= qvJson::MAX_DEPTH)
        {
            ASSERT_EQ(0, result);
            EXPECT_EQ((int)depth, doc.m_NodeCount);
            EXPECT_EQ(1, doc.m_Nodes[0].m_Size);
        }
        else
        {
            EXPECT_EQ(qvJson::RESULT_TOKENIZER_ERROR, result);
        }
        qvJson::Free(&doc);
    }
    // Brackets inside strings do not nest.
    std::string text = "[\"" + std::string(5000, '[') + "\\\"\"]";
    qvJson::Document doc;
    EXPECT_EQ(0, qvJson::Parse(text.c_str(), &doc));
    EXPECT_EQ(2, doc.m_NodeCount);
    qvJson::Free(&doc);
}

TEST(PPrint, indents_each_line_and_truncates_in_a_small_buffer)
{
    char buffer[8];
    qvPPrint::Printer printer(buffer, sizeof(buffer));
    EXPECT_STREQ("", buffer);
    printer.SetIndent(4);
    printer.Printf("abc\n");
    EXPECT_STREQ("    abc", buffer);
    EXPECT_EQ(7, printer.m_Cursor);
    EXPECT_TRUE(printer.m_StartLine);
    printer.Printf("def");
    EXPECT_STREQ("    abc", buffer);
    EXPECT_EQ(7, printer.m_Cursor);
}

TEST(PPrint, newline_in_the_format_not_the_arguments_starts_a_line)
{
    char buffer[128];
    qvPPrint::Printer printer(buffer, sizeof(buffer));
    printer.Indent(2);
    printer.Printf("{%s", "\n");
    printer.Printf("x");
    printer.Printf("\n");
    printer.Indent(-5);
    EXPECT_EQ(0, printer.m_Indent);
    printer.Printf("}%d\n", 7);
    EXPECT_STREQ("  {\nx\n}7\n", buffer);
    EXPECT_EQ((int)strlen(buffer), printer.m_Cursor);
}

TEST(PPrintDeathTest, printer_needs_a_buffer)
{
    char buffer[1];
    EXPECT_DEATH(qvPPrint::Printer(buffer, 0), "buf_size > 0");
}
