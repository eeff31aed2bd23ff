/*
 * Tests for loading protobuf wire bytes into one memory block described by a generated descriptor.
 * Input comes from fixture files or is built by hand with Wire; Loaded runs the load, keeps
 * result, block and size, and frees the block at the end of its scope. The tests cover field
 * values, schema defaults, the placement of arrays and strings inside the block, malformed input,
 * and growth to thousands of records. Where a warning is expected, a LogCapture is made before the
 * load, since it only collects lines while it lives.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>

#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf_test_util.h"

using namespace qdf_test;
using qvQdfTestQDF::Defaults;
using qvQdfTestQDF::EveryKind;
using qvQdfTestQDF::Node;
using qvQdfTestQDF::PairOfLists;

namespace
{
    // The leading required field, so that malformed cases fail for their own reason.
    Wire WithId() { return Wire().Tag(1, 0).Varint(1); }

    // Lets a float be compared bit for bit, which also tells 0.0 from -0.0.
    uint32_t FloatBits(float f)
    {
        uint32_t b;
        memcpy(&b, &f, 4);
        return b;
    }
}

TEST(QDFLoad, protoc_encoded_fixture_loads_every_field_kind)
{
    // The values sit at the edges of their types, so a wrong width or sign shows: 4000000000 does
    // not fit a signed 32-bit integer, and 1099511627776 is 2 to the power 40.
    std::vector<uint8_t> bytes = Fixture("every_kind.bin");
    ASSERT_FALSE(bytes.empty());
    Loaded l(bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EveryKind* m = l.As<EveryKind>();
    // The block itself starts on a 16-byte boundary; offsets that are multiples of 16 inside it
    // are therefore aligned addresses too.
    EXPECT_EQ(0u, (uintptr_t)m % 16);

    EXPECT_EQ(4000000000u, m->m_Id);
    EXPECT_EQ(-1.25e300, m->m_FDouble);
    EXPECT_EQ(3.5f, m->m_FFloat);
    EXPECT_EQ(INT64_MIN, m->m_FInt64);
    EXPECT_EQ(UINT64_MAX, m->m_FUint64);
    EXPECT_EQ(-2, m->m_FInt32);
    EXPECT_EQ(UINT32_MAX, m->m_FUint32);
    EXPECT_TRUE(m->m_FBool);
    // The octal escapes are the two UTF-8 bytes of one accented letter. An octal escape ends after
    // three digits, so the following letters stay text.
    EXPECT_STREQ("h\303\251llo", m->m_FString);
    ASSERT_EQ(4u, m->m_FBytes.m_Count);
    // The data starts with a zero byte, so it has to be compared by count and memcmp; a string
    // comparison would stop at once.
    EXPECT_EQ(0, memcmp(m->m_FBytes.m_Data, "\000\001\002\377", 4));
    EXPECT_EQ(0u, (uintptr_t)m->m_FBytes.m_Data % 16);
    EXPECT_EQ(EveryKind::MODE_AUTO, m->m_FMode);
    EXPECT_EQ(qvQdfTestQDF::COLOUR_NEGATIVE, m->m_FColour);
    EXPECT_STREQ("nested", m->m_FInner.m_Label);
    ASSERT_EQ(2u, m->m_FInner.m_Numbers.m_Count);
    EXPECT_EQ(7, m->m_FInner.m_Numbers.m_Data[0]);
    EXPECT_EQ(-8, m->m_FInner.m_Numbers.m_Data[1]);
    EXPECT_EQ(2.0f, m->m_FInner.m_Weight);
    EXPECT_EQ(0.0f, m->m_FRotation.m_X);
    EXPECT_EQ(0.5f, m->m_FRotation.m_Y);
    EXPECT_EQ(-0.5f, m->m_FRotation.m_Z);
    EXPECT_EQ(0.25f, m->m_FRotation.m_W);

    ASSERT_EQ(2u, m->m_RDouble.m_Count);
    EXPECT_EQ(-0.5, m->m_RDouble.m_Data[1]);
    ASSERT_EQ(1u, m->m_RFloat.m_Count);
    EXPECT_EQ(0.125f, m->m_RFloat.m_Data[0]);
    ASSERT_EQ(2u, m->m_RInt64.m_Count);
    EXPECT_EQ(-1, m->m_RInt64.m_Data[0]);
    EXPECT_EQ(1099511627776, m->m_RInt64.m_Data[1]);
    ASSERT_EQ(1u, m->m_RUint64.m_Count);
    EXPECT_EQ(42u, m->m_RUint64.m_Data[0]);
    ASSERT_EQ(3u, m->m_RInt32.m_Count);
    EXPECT_EQ(INT32_MIN, m->m_RInt32.m_Data[0]);
    EXPECT_EQ(INT32_MAX, m->m_RInt32.m_Data[1]);
    ASSERT_EQ(1u, m->m_RUint32.m_Count);
    EXPECT_EQ(3000000000u, m->m_RUint32.m_Data[0]);
    ASSERT_EQ(3u, m->m_RBool.m_Count);
    // Reads the stored byte rather than a bool, so a true value kept as anything other than 1
    // would be noticed.
    EXPECT_EQ(1, ((const uint8_t*)m->m_RBool.m_Data)[0]);
    EXPECT_EQ(0, ((const uint8_t*)m->m_RBool.m_Data)[1]);
    ASSERT_EQ(3u, m->m_RString.m_Count);
    EXPECT_STREQ("first", m->m_RString.m_Data[0]);
    EXPECT_STREQ("", m->m_RString.m_Data[1]);
    EXPECT_STREQ("third", m->m_RString.m_Data[2]);
    ASSERT_EQ(2u, m->m_RMode.m_Count);
    EXPECT_EQ(EveryKind::MODE_ON, m->m_RMode.m_Data[0]);
    ASSERT_EQ(2u, m->m_RInner.m_Count);
    EXPECT_STREQ("a", m->m_RInner.m_Data[0].m_Label);
    ASSERT_EQ(1u, m->m_RInner.m_Data[0].m_Numbers.m_Count);
    EXPECT_EQ(1, m->m_RInner.m_Data[0].m_Numbers.m_Data[0]);
    EXPECT_STREQ("b", m->m_RInner.m_Data[1].m_Label);
    EXPECT_EQ(0u, m->m_RInner.m_Data[1].m_Numbers.m_Count);
    // Present with the value 0: the schema default 0.5 must not replace it.
    EXPECT_EQ(0.0f, m->m_RInner.m_Data[1].m_Weight);

    // Every pointer lies inside the one block.
    const uint8_t* begin = (const uint8_t*)m;
    // m_Size covers the whole block, record included, so this is one past its last byte.
    const uint8_t* end = begin + l.m_Size;
    for (const void* p : { (const void*)m->m_FString, (const void*)m->m_RString.m_Data[2], (const void*)m->m_RInner.m_Data,
                           (const void*)m->m_FInner.m_Numbers.m_Data })
    {
        EXPECT_GE((const uint8_t*)p, begin);
        EXPECT_LT((const uint8_t*)p, end);
    }
}

TEST(QDFLoad, negative_int32_arrives_as_ten_byte_varint_and_loads_negative)
{
    std::vector<uint8_t> bytes = Fixture("every_kind.bin");
    // f_int32 (field 6) = -2 as protoc writes it: the sign-extended 64-bit varint.
    const uint8_t expected[] = { 0x30, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 };
    // Looks for the byte sequence at each offset without parsing. Adding the length to i, instead
    // of subtracting it from the size, keeps the unsigned bound from wrapping if the fixture is
    // shorter than the pattern.
    bool found = false;
    for (size_t i = 0; i + sizeof(expected) <= bytes.size() && !found; ++i)
        found = memcmp(&bytes[i], expected, sizeof(expected)) == 0;
    EXPECT_TRUE(found);

    Wire w = WithId();
    // On the wire this is 0xFFFFFFFFFFFE1DC0 in ten bytes of seven bits each. Its low 32 bits,
    // 0xFFFE1DC0, are -123456 again as an int32.
    w.Tag(6, 0).Varint((uint64_t)(int64_t)-123456);
    Loaded l(w.m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    EXPECT_EQ(-123456, l.As<EveryKind>()->m_FInt32);
}

TEST(QDFLoad, absent_optional_fields_take_schema_defaults)
{
    LogCapture log;
    // With size 0, Loaded passes the address of a static byte in place of the null pointer. Zero
    // bytes are a valid message with all fields absent, so this load succeeds as long as no
    // required field stands at the top level.
    Loaded l(nullptr, 0, Defaults::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const Defaults* m = l.As<Defaults>();
    EXPECT_EQ(-2.5, m->m_D);
    // 0x3F800000 is exactly 1.0f.
    EXPECT_EQ(0x3F800000u, FloatBits(m->m_F));
    EXPECT_EQ(-9000000000, m->m_I64);
    // Above the signed 64-bit maximum of about 9.22e18, so the default must have been carried as
    // unsigned.
    EXPECT_EQ(18000000000000000000u, m->m_U64);
    EXPECT_EQ(-7, m->m_I32);
    EXPECT_EQ(4000000000u, m->m_U32);
    EXPECT_TRUE(m->m_B);
    EXPECT_STREQ("default \"text\"\n?", m->m_S);
    ASSERT_NE(nullptr, m->m_Empty);
    EXPECT_STREQ("", m->m_Empty);
    EXPECT_EQ(EveryKind::MODE_AUTO, m->m_M);
    EXPECT_EQ(0, m->m_None);
    // An absent sub-message is defaulted field by field; its repeated fields stay empty.
    EXPECT_STREQ("inner", m->m_Inner.m_Label);
    EXPECT_EQ(0.5f, m->m_Inner.m_Weight);
    // A null pointer here, unlike a repeated field of a record that is really filled: that one
    // gets a non-null, aligned array even when empty. Readers must go by the count.
    EXPECT_EQ(nullptr, m->m_Inner.m_Numbers.m_Data);
    EXPECT_EQ(0u, m->m_Inner.m_Numbers.m_Count);
    EXPECT_EQ(7, m->m_Sub.m_May);
    // The required field of an absent sub-message reads 0 and costs a warning, not a failure. When
    // the sub-message is present, the same gap makes the load fail.
    EXPECT_EQ(0, m->m_Sub.m_Must);
    EXPECT_TRUE(log.Contains("Invalid message type. Required field (must) in an optional message."));
    EXPECT_EQ(0u, m->m_Raw.m_Count);
    EXPECT_EQ(nullptr, m->m_Raw.m_Data);
    EXPECT_TRUE(log.Contains("Default values for 'bytes' is not supported"));
    // Logged once per load, not once per pass.
    EXPECT_EQ(2u, log.Lines().size());
}

TEST(QDFLoad, absent_enum_without_default_reads_the_first_declared_value)
{
    using qvQdfTestQDF::EnumDefaults;
    // proto2 takes the first declared enumerator as the implied default, and that need not be 0:
    // here the implied values are 1, -1 and 1, so zeroed memory alone would give wrong results.
    Loaded l(nullptr, 0, EnumDefaults::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EnumDefaults* m = l.As<EnumDefaults>();
    // The text has to match the script's output character for character, since the two are
    // compared whole further down.
    std::string ours = "implied=" + std::to_string((int)m->m_Implied) + "\nstated=" + std::to_string((int)m->m_Stated) +
                       "\nzero_first=" + std::to_string((int)m->m_ZeroFirst) + "\nnegative=" +
                       std::to_string((int)m->m_Negative) + "\nnested=" + std::to_string((int)m->m_Nested) + "\n";
    EXPECT_EQ("implied=1\nstated=2\nzero_first=0\nnegative=-1\nnested=1\n", ours);

    // python3-protobuf's reading of the same schema, from protoc's descriptor set.
    std::string dir = qvTest::MakeTestDir("schema");
    int status;
    // With the imports included, the descriptor set is complete in itself and the script can
    // resolve types from imported schemas.
    std::string out = qdf_test::Run(std::string(QDF_PROTOC) + " --proto_path=" QDF_PROTO_ROOT " --include_imports --descriptor_set_out=" +
                              dir + "/set.pb " QDF_PROTO_ROOT "/qdf/test/proto/every_kind.proto",
                          &status);
    ASSERT_EQ(0, status) << out;
    std::string python = qdf_test::Run(std::string(QV_PYTHON) + " " QV_SOURCE_DIR "/engine/qdf/test/enum_defaults.py " + dir +
                                 "/set.pb qdf_test.enum_defaults",
                             &status);
    // Run mixes standard error into the result, so a failed script is reported here with its own
    // message before the texts are compared.
    ASSERT_EQ(0, status) << python;
    EXPECT_EQ(python, ours);
}

TEST(QDFLoad, missing_required_field_fails_with_warning)
{
    LogCapture log;
    void* message = nullptr;
    static const uint8_t none = 0;
    // Calls the loader directly with no size pointer; the trailing arguments may be left out.
    EXPECT_EQ(qvQDF::RESULT_MISSING_REQUIRED, qvQDF::LoadMessage(&none, 0, EveryKind::m_QDFDescriptor, &message));
    EXPECT_EQ(nullptr, message);
    // The warning uses schema names, message and field, not the generated C++ names.
    EXPECT_TRUE(log.Contains("Missing required field every_kind.id"));

    // A required field of a sub-message that is present counts as well.
    Wire w;
    // Field 13 is present but carries only its field 2. Because the sub-message occurs on the
    // wire, its required field is enforced and the whole load fails, with no block handed out.
    w.Message(13, Wire().Tag(2, 0).Varint(1));
    Loaded l(w.m_Bytes, Defaults::m_QDFDescriptor);
    EXPECT_EQ(qvQDF::RESULT_MISSING_REQUIRED, l.m_Result);
    EXPECT_EQ(nullptr, l.m_Message);
    EXPECT_TRUE(log.Contains("Missing required field with_required.must"));
}

TEST(QDFLoad, message_without_fields_loads_into_block_of_size_one)
{
    Wire w;
    // The record knows neither field 3 nor field 4. Both are read past, and the skipped string
    // takes no room in the block.
    w.Tag(3, 0).Varint(9).String(4, "ignored");
    Loaded l(w.m_Bytes, qvQdfTestQDF::NoFields::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    EXPECT_EQ(1u, l.m_Size);
    EXPECT_EQ(1u, qvQdfTestQDF::NoFields::m_QDFDescriptor->m_Size);
}

// The block: the record, then for each record when it starts its repeated arrays (16-aligned, in
// field order), strings where they are met (unaligned, NUL-terminated). Read in offset form so
// that every member is its distance from the block start.
TEST(QDFLoad, block_places_arrays_and_strings_in_fill_order)
{
    // The offsets below rest on this size: 8 bytes for the name pointer, then 16 for the
    // children's pointer, count and padding.
    ASSERT_EQ(24u, sizeof(Node));
    Wire w;
    w.String(1, "ab").Message(2, Wire().String(1, "x")).Message(2, Wire());
    Loaded l(w.m_Bytes, Node::m_QDFDescriptor, qvQDF::OPTION_OFFSET_POINTERS);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const uint8_t* block = (const uint8_t*)l.m_Message;
    const Node* top = l.As<Node>();
    // The record ends at 24 and the children array starts at the next multiple of 16, which is 32.
    // Two children of 24 bytes reach to 80, where "ab" goes without alignment. The array comes
    // first because it is reserved when the record starts, before the name is met.
    EXPECT_EQ(80u, (uintptr_t)top->m_Name);
    EXPECT_EQ(32u, (uintptr_t)top->m_Children.m_Data);
    ASSERT_EQ(2u, top->m_Children.m_Count);
    // In offset form m_Data holds 32 rather than an address, so it must be added to the block
    // start before use.
    const Node* children = (const Node*)(block + 32);
    // "ab" and its NUL end at 83, so the first child's array is placed at 96. It holds no elements
    // and takes no bytes, and the name "x" therefore starts at the same offset.
    EXPECT_EQ(96u, (uintptr_t)children[0].m_Children.m_Data);
    EXPECT_EQ(96u, (uintptr_t)children[0].m_Name);
    // "x" and its NUL end at 98, which rounds up to 112.
    EXPECT_EQ(112u, (uintptr_t)children[1].m_Children.m_Data);
    // The absent name of the second child: a copy of the empty default.
    EXPECT_EQ(112u, (uintptr_t)children[1].m_Name);
    // The last thing placed is the single NUL of the empty default at 112, and the size is not
    // rounded up after it.
    EXPECT_EQ(113u, l.m_Size);
    EXPECT_STREQ("ab", (const char*)block + 80);
    EXPECT_STREQ("x", (const char*)block + 96);
}

TEST(QDFLoad, empty_repeated_field_has_aligned_array_and_count_zero)
{
    // Only the required id is sent. An empty array still gets a place in the block, so its pointer
    // is aligned and not null, though there is no element to read through it.
    Loaded l(WithId().m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EveryKind* m = l.As<EveryKind>();
    EXPECT_NE(nullptr, m->m_RInt32.m_Data);
    EXPECT_EQ(0u, (uintptr_t)m->m_RInt32.m_Data % 16);
    EXPECT_EQ(0u, m->m_RInt32.m_Count);
    EXPECT_NE(nullptr, m->m_RInner.m_Data);
    EXPECT_EQ(0u, m->m_RInner.m_Count);
}

TEST(QDFLoad, nested_records_with_same_field_number_get_their_own_arrays)
{
    // The outer list, field 3, is interleaved with two sub-messages that each repeat their own
    // field 1. Elements must be counted per record and not per field number, or the lists would
    // share or overrun space: the outer one must come out as 4, 5, 6, the first as 1, 2 and the
    // second as 3 alone.
    Wire w;
    w.Tag(3, 0).Varint(4);
    w.Message(1, Wire().Tag(1, 0).Varint(1).Tag(1, 0).Varint(2));
    w.Tag(3, 0).Varint(5);
    w.Message(2, Wire().Tag(1, 0).Varint(3));
    w.Tag(3, 0).Varint(6);
    Loaded l(w.m_Bytes, PairOfLists::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const PairOfLists* m = l.As<PairOfLists>();
    ASSERT_EQ(3u, m->m_Values.m_Count);
    EXPECT_EQ(4u, m->m_Values.m_Data[0]);
    EXPECT_EQ(6u, m->m_Values.m_Data[2]);
    ASSERT_EQ(2u, m->m_First.m_Values.m_Count);
    EXPECT_EQ(1u, m->m_First.m_Values.m_Data[0]);
    EXPECT_EQ(2u, m->m_First.m_Values.m_Data[1]);
    ASSERT_EQ(1u, m->m_Second.m_Values.m_Count);
    EXPECT_EQ(3u, m->m_Second.m_Values.m_Data[0]);
}

TEST(QDFLoad, malformed_input_gives_documented_results)
{
    struct Case
    {
        const char* m_Name;
        Wire m_Wire;
        qvQDF::Result m_Expected;
    };
    // The tag 0x30 is field 6 as a varint. Eleven bytes follow it, one more than the ten that a
    // 64-bit value can need, so the loader must give up on length even though the last byte ends
    // the varint.
    std::vector<uint8_t> eleven_byte_varint = { 0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 };
    const Case cases[] = {
        { "field number 0, wire type 0", WithId().Raw({ 0x00, 0x01 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "field number 0, wire type 2", WithId().Raw({ 0x02, 0x00 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown field, wire type 3", WithId().Tag(99, 3), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown field, wire type 4", WithId().Tag(99, 4), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown field, wire type 6", WithId().Tag(99, 6).Varint(0), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown field, wire type 7", WithId().Tag(99, 7).Varint(0), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "string length past the end", WithId().Tag(9, 2).Varint(10).Raw({ 'a', 'b' }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "bytes length past the end", WithId().Tag(10, 2).Varint(5), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "sub-message length past the end", WithId().Tag(13, 2).Varint(3).Raw({ 0x0a }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown length-delimited past the end", WithId().Tag(99, 2).Varint(1000), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "11-byte varint", WithId().Bytes(eleven_byte_varint), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "varint cut by the end", WithId().Raw({ 0x30, 0xff, 0xff }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "tag cut by the end", WithId().Raw({ 0x80 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "tag wider than 32 bits", WithId().Varint(1ull << 35 | 0), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "packed repeated int32", WithId().Tag(24, 2).Varint(2).Raw({ 0x01, 0x02 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "float sent as varint", WithId().Tag(3, 0).Varint(1), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "double sent as fixed32", WithId().Tag(2, 5).Raw({ 0, 0, 0, 0 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "int32 sent as fixed64", WithId().Tag(6, 1).Raw({ 0, 0, 0, 0, 0, 0, 0, 0 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "string sent as varint", WithId().Tag(9, 0).Varint(1), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "sub-message sent as varint", WithId().Tag(13, 0).Varint(1), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "fixed32 cut by the end", WithId().Tag(3, 5).Raw({ 0, 0 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "fixed64 cut by the end", WithId().Tag(2, 1).Raw({ 0, 0, 0 }), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "malformed inside a repeated sub-message", WithId().Message(29, Wire().Tag(3, 0).Varint(1)), qvQDF::RESULT_WIRE_FORMAT_ERROR },
        { "unknown fields of wire types 0, 1, 2, 5 are skipped",
          WithId().Tag(99, 0).Varint(300).Tag(98, 1).Raw({ 1, 2, 3, 4, 5, 6, 7, 8 }).String(97, "zz").Tag(96, 5).Raw({ 1, 2, 3, 4 })
              .Message(13, Wire().Tag(50, 0).Varint(1).String(1, "kept")),
          qvQDF::RESULT_OK },
    };
    for (const Case& c : cases)
    {
        // Names the case in a failure message, since all of them run through the same checks.
        SCOPED_TRACE(c.m_Name);
        Loaded l(c.m_Wire.m_Bytes, EveryKind::m_QDFDescriptor);
        EXPECT_EQ(c.m_Expected, l.m_Result);
        // A block exists exactly when the load succeeded; a failed load also reports size 0. The
        // only case expected to succeed is the one with skipped fields, so the branch for success
        // can look for its label "kept", which follows an unknown field inside the sub-message.
        EXPECT_EQ(c.m_Expected == qvQDF::RESULT_OK, l.m_Message != nullptr);
        if (c.m_Expected != qvQDF::RESULT_OK)
            EXPECT_EQ(0u, l.m_Size);
        else
            EXPECT_STREQ("kept", l.As<EveryKind>()->m_FInner.m_Label);
    }
}

TEST(QDFLoad, major_version_2_is_refused_before_reading)
{
    // Changes a copy, as the generated descriptor is shared by the other tests. The input itself
    // is valid, so only the version can cause the refusal.
    qvQDF::Descriptor v2 = *EveryKind::m_QDFDescriptor;
    v2.m_MajorVersion = 2;
    std::vector<uint8_t> bytes = Fixture("every_kind.bin");
    // A non-null marker tells an output left alone from one set to null. The size starts at 99 for
    // a like reason: on this failure the message pointer is not touched, but the size is written
    // as 0.
    void* sentinel = (void*)0x1234;
    void* message = sentinel;
    uint32_t size = 99;
    EXPECT_EQ(qvQDF::RESULT_VERSION_MISMATCH, qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &v2, &message, 0, &size));
    EXPECT_EQ(sentinel, message);
    EXPECT_EQ(0u, size);
}

TEST(QDFLoad, repeated_occurrences_of_a_single_field)
{
    Wire w = WithId();
    // For single fields the last occurrence wins. The bytes field is replaced too, not joined: 3
    // bytes and then 1 give a count of 1, not 4.
    w.Tag(6, 0).Varint(1).Tag(6, 0).Varint(2);
    w.String(9, "first").String(9, "last");
    w.Tag(10, 2).Varint(3).Raw({ 1, 2, 3 }).Tag(10, 2).Varint(1).Raw({ 9 });
    // Each sub-message occurrence fills the same embedded record anew: what the last one lacks
    // takes its default again, and its arrays are its own.
    w.Message(13, Wire().String(1, "one").Tag(2, 0).Varint(1));
    // The four bytes are 0x40800000 in little-endian order, which is 4.0f. Protobuf's own parsers
    // would merge the two sub-messages and keep the label "one" and the numbers 1, 2, 3; this
    // loader gives the default label "inner" and the numbers 2, 3.
    w.Message(13, Wire().Tag(3, 5).Raw({ 0, 0, 0x80, 0x40 }).Tag(2, 0).Varint(2).Tag(2, 0).Varint(3));
    Loaded l(w.m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EveryKind* m = l.As<EveryKind>();
    EXPECT_EQ(2, m->m_FInt32);
    EXPECT_STREQ("last", m->m_FString);
    ASSERT_EQ(1u, m->m_FBytes.m_Count);
    EXPECT_EQ(9, m->m_FBytes.m_Data[0]);
    EXPECT_STREQ("inner", m->m_FInner.m_Label);
    EXPECT_EQ(4.0f, m->m_FInner.m_Weight);
    ASSERT_EQ(2u, m->m_FInner.m_Numbers.m_Count);
    EXPECT_EQ(2, m->m_FInner.m_Numbers.m_Data[0]);
    EXPECT_EQ(3, m->m_FInner.m_Numbers.m_Data[1]);
}

TEST(QDFLoad, scalar_varints_keep_their_low_bits)
{
    Wire w = WithId();
    // uint32 keeps the low 32 bits; a bool is true when those are non-zero.
    w.Tag(7, 0).Varint(0x500000007ull);
    // The only set bit lies above the low 32, so this bool loads as false.
    w.Tag(8, 0).Varint(1ull << 32);
    // Any accepted true value is stored as 1: the 2 is normalised, and the second value keeps only
    // its lowest bit after the cut to 32 bits.
    w.Tag(26, 0).Varint(2).Tag(26, 0).Varint(1ull << 40 | 1);
    Loaded l(w.m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EveryKind* m = l.As<EveryKind>();
    EXPECT_EQ(7u, m->m_FUint32);
    EXPECT_EQ(0, *(const uint8_t*)&m->m_FBool);
    ASSERT_EQ(2u, m->m_RBool.m_Count);
    EXPECT_EQ(1, ((const uint8_t*)m->m_RBool.m_Data)[0]);
    EXPECT_EQ(1, ((const uint8_t*)m->m_RBool.m_Data)[1]);
}

TEST(QDFLoad, same_input_loads_to_identical_blocks)
{
    std::vector<uint8_t> bytes = Fixture("every_kind.bin");
    // Offset form holds no addresses, so equal blocks compare equal byte for byte.
    Loaded a(bytes, EveryKind::m_QDFDescriptor, qvQDF::OPTION_OFFSET_POINTERS);
    Loaded b(bytes, EveryKind::m_QDFDescriptor, qvQDF::OPTION_OFFSET_POINTERS);
    ASSERT_EQ(qvQDF::RESULT_OK, a.m_Result);
    ASSERT_EQ(qvQDF::RESULT_OK, b.m_Result);
    ASSERT_EQ(a.m_Size, b.m_Size);
    // Compares the padding and the gaps before aligned arrays as well, so these bytes must also be
    // the same from one load to the next.
    EXPECT_EQ(0, memcmp(a.m_Message, b.m_Message, a.m_Size));
    // With real pointers the contents depend on where the block lies, so only the size is
    // compared; the option must not change the layout.
    Loaded c(bytes, EveryKind::m_QDFDescriptor);
    EXPECT_EQ(a.m_Size, c.m_Size);
}

TEST(QDFLoad, nesting_depth_is_bounded)
{
    // Wraps the message built so far in a new field 2 on each pass, from the inside out. Depth 0
    // gives empty bytes, and depth 2 is a child holding an empty child.
    auto nested = [](int depth) {
        Wire w;
        for (int i = 0; i < depth; ++i)
        {
            Wire outer;
            outer.Message(2, w);
            w = outer;
        }
        return w;
    };
    Loaded ok(nested(50).m_Bytes, Node::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, ok.m_Result);
    const Node* n = ok.As<Node>();
    // Each level must hold exactly one child; the count is asserted first, because the next step
    // follows the pointer to it.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(1u, n->m_Children.m_Count);
        n = n->m_Children.m_Data;
    }
    EXPECT_EQ(0u, n->m_Children.m_Count);

    // Only two points are fixed here: 50 levels load and 5000 are refused as a wire format error.
    // The exact limit between them is left open.
    Loaded deep(nested(5000).m_Bytes, Node::m_QDFDescriptor);
    EXPECT_EQ(qvQDF::RESULT_WIRE_FORMAT_ERROR, deep.m_Result);
    EXPECT_EQ(nullptr, deep.m_Message);
}

TEST(QDFLoad, many_repeated_records_outgrow_the_count_table)
{
    // Each child record has its own count entry: far more than the table's first capacities.
    Wire w;
    // Each of the 5000 children contains one empty child, so every one of them has a count of 1 of
    // its own to be kept apart.
    for (int i = 0; i < 5000; ++i)
        w.Message(2, Wire().Message(2, Wire()));
    Loaded l(w.m_Bytes, Node::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const Node* top = l.As<Node>();
    ASSERT_EQ(5000u, top->m_Children.m_Count);
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(1u, top->m_Children.m_Data[i].m_Children.m_Count);
}

// Every filled record may take default texts; the block is sized for all of them.
TEST(QDFLoad, defaults_of_many_records_fit_the_block)
{
    // An empty record costs three bytes on the wire, two for the tag of field 29 and one for the
    // length, but its default label "inner" needs six with the NUL. The room needed can therefore
    // not be judged from the input size alone.
    Wire w = WithId();
    for (int i = 0; i < 1000; ++i)
        w.Message(29, Wire());
    Loaded l(w.m_Bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    const EveryKind* m = l.As<EveryKind>();
    ASSERT_EQ(1000u, m->m_RInner.m_Count);
    EXPECT_STREQ("inner", m->m_RInner.m_Data[999].m_Label);
    EXPECT_EQ(0.5f, m->m_RInner.m_Data[999].m_Weight);
    EXPECT_STREQ("inner", m->m_FInner.m_Label);
    // Checks the last record, since its text would be among the first to fall outside a block that
    // was sized too small.
    EXPECT_LT((const uint8_t*)m->m_RInner.m_Data[999].m_Label, (const uint8_t*)m + l.m_Size);
}

// The loader keeps facts per descriptor address; a descriptor that is not static data may be
// replaced by another at the same address, which must be loaded by its own fields.
TEST(QDFLoad, descriptor_reused_at_one_address_loads_by_its_fields)
{
    // A local copy, so that its contents can be exchanged while its address stays the same.
    qvQDF::Descriptor d = *Node::m_QDFDescriptor;
    Wire node;
    node.String(1, "n").Message(2, Wire());
    Loaded first(node.m_Bytes, &d);
    ASSERT_EQ(qvQDF::RESULT_OK, first.m_Result);
    EXPECT_EQ(1u, first.As<Node>()->m_Children.m_Count);

    // In the first schema field 1 is a string and field 2 is repeated; in this one field 1 is a
    // sub-message and field 3 is repeated. Facts kept from the first load would treat these fields
    // wrongly.
    d = *PairOfLists::m_QDFDescriptor;
    Wire lists;
    lists.Tag(3, 0).Varint(4).Tag(3, 0).Varint(5).Message(1, Wire().Tag(1, 0).Varint(6));
    Loaded second(lists.m_Bytes, &d);
    ASSERT_EQ(qvQDF::RESULT_OK, second.m_Result);
    const PairOfLists* m = second.As<PairOfLists>();
    ASSERT_EQ(2u, m->m_Values.m_Count);
    EXPECT_EQ(5u, m->m_Values.m_Data[1]);
    ASSERT_EQ(1u, m->m_First.m_Values.m_Count);
    EXPECT_EQ(6u, m->m_First.m_Values.m_Data[0]);
}

TEST(QDFLoad, load_from_file)
{
    void* message = nullptr;
    EXPECT_EQ(qvQDF::RESULT_OK,
              qvQDF::LoadMessageFromFile(QDF_FIXTURE_DIR "/every_kind_minimal.bin", EveryKind::m_QDFDescriptor, &message));
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(1u, ((EveryKind*)message)->m_Id);
    qvQDF::FreeMessage(message);

    // Reset because the pointer still holds the freed block, and the check after the failed load
    // expects null.
    message = nullptr;
    EXPECT_EQ(qvQDF::RESULT_IO_ERROR,
              qvQDF::LoadMessageFromFile(QDF_FIXTURE_DIR "/does_not_exist.bin", EveryKind::m_QDFDescriptor, &message));
    EXPECT_EQ(nullptr, message);
    // A directory exists and on Linux can even be opened for reading, failing only at the read;
    // that too must be reported as an I/O error.
    EXPECT_EQ(qvQDF::RESULT_IO_ERROR, qvQDF::LoadMessageFromFile(QDF_FIXTURE_DIR, EveryKind::m_QDFDescriptor, &message));

    // An empty file is a valid message without fields, not an I/O error. It loads here because
    // NoFields requires nothing; EveryKind would fail on its missing id.
    std::string empty = TempPath("empty.bin");
    WriteFile(empty, std::string());
    EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessageFromFile(empty.c_str(), qvQdfTestQDF::NoFields::m_QDFDescriptor, &message));
    ASSERT_NE(nullptr, message);
    qvQDF::FreeMessage(message);
    remove(empty.c_str());
}

TEST(QDFLoadDeath, free_of_null_is_an_assertion)
{
    // The statement runs in a child process, which must die with "message" somewhere in its
    // standard error, so the check depends on the wording of the assertion. Callers must test for
    // null themselves, as the destructor of Loaded does.
    EXPECT_DEATH(qvQDF::FreeMessage(nullptr), "message");
}
