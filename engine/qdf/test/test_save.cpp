/*
 * Checks that records are written as protobuf wire bytes that protoc and the loader read back as
 * the same values. Most tests load a fixture, save the record and compare the result with protoc's
 * text, with a second load or with exact bytes. The ways to save, through a callback, into an
 * array, to a file or as a size only, are held against each other and must agree. CopyMessage is
 * tested here as well, since its result has to match what a save and a load would give.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>

#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf_test_util.h"

using namespace qdf_test;
using qvQdfTestQDF::EveryKind;

namespace
{
    // Saves into an array and returns the bytes as a vector, which the tests can compare directly.
    // A failed save is reported with EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value; the caller then goes on with whatever the array holds.
    std::vector<uint8_t> Save(const void* message, const qvQDF::Descriptor* d)
    {
        qvArray<uint8_t> array;
        EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(message, d, array));
        return std::vector<uint8_t>(array.Begin(), array.End());
    }
}

// protoc decodes what the saver writes to the same text it decodes from its own encoding of the
// fixture (which sets every non-repeated field, so nothing is added by "always written").
TEST(QDFSave, saved_bytes_decode_with_protoc_to_the_fixture)
{
    std::vector<uint8_t> fixture = Fixture("every_kind.bin");
    Loaded l(fixture, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    std::vector<uint8_t> saved = Save(l.m_Message, EveryKind::m_QDFDescriptor);
    // Text is compared instead of bytes because one message can have several valid encodings.
    std::string expected = ProtocDecode(fixture, "qdf_test.every_kind", "qdf/test/proto/every_kind.proto");
    // Makes sure that protoc really decoded the fixture; otherwise two empty texts would count as
    // equal.
    EXPECT_NE(std::string::npos, expected.find("f_int32: -2")) << expected;
    EXPECT_EQ(expected, ProtocDecode(saved, "qdf_test.every_kind", "qdf/test/proto/every_kind.proto"));
}

TEST(QDFSave, save_load_save_gives_equal_values_and_identical_bytes)
{
    Loaded first(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, first.m_Result);
    std::vector<uint8_t> once = Save(first.m_Message, EveryKind::m_QDFDescriptor);
    Loaded second(once, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, second.m_Result);
    const EveryKind* a = first.As<EveryKind>();
    const EveryKind* b = second.As<EveryKind>();
    EXPECT_EQ(a->m_FInt64, b->m_FInt64);
    EXPECT_STREQ(a->m_FString, b->m_FString);
    // Equal text at different addresses: the second block has its own string and does not point
    // into the first.
    EXPECT_NE(a->m_FString, b->m_FString);
    ASSERT_EQ(a->m_RInner.m_Count, b->m_RInner.m_Count);
    EXPECT_STREQ(a->m_RInner.m_Data[1].m_Label, b->m_RInner.m_Data[1].m_Label);
    EXPECT_EQ(a->m_FInner.m_Numbers.m_Data[1], b->m_FInner.m_Numbers.m_Data[1]);
    EXPECT_EQ(once, Save(second.m_Message, EveryKind::m_QDFDescriptor));
}

TEST(QDFSave, null_string_saves_as_empty_and_loads_back_as_empty_text)
{
    // All members are zero, so the name is null and there are no children.
    qvQdfTestQDF::Node node = {};
    std::vector<uint8_t> bytes = Save(&node, qvQdfTestQDF::Node::m_QDFDescriptor);
    // 0x0a is the tag of field 1 with wire type 2 (1 << 3 | 2) and 0x00 is the length of the text.
    // The empty list of children adds no bytes.
    EXPECT_EQ((std::vector<uint8_t>{ 0x0a, 0x00 }), bytes);
    Loaded l(bytes, qvQdfTestQDF::Node::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    ASSERT_NE(nullptr, l.As<qvQdfTestQDF::Node>()->m_Name);
    EXPECT_STREQ("", l.As<qvQdfTestQDF::Node>()->m_Name);
}

namespace
{
    // Counts the callback's calls and keeps the bytes.
    bool Collect(void* context, const void* data, uint32_t size)
    {
        // The context is the pair that the nesting test passes to SaveMessage. The cast through
        // void* is unchecked, so both places must name exactly the same type.
        std::pair<uint64_t, std::vector<uint8_t>>* out = (std::pair<uint64_t, std::vector<uint8_t>>*)context;
        ++out->first;
        out->second.insert(out->second.end(), (const uint8_t*)data, (const uint8_t*)data + size);
        return true;
    }
}

// Each level's length was found by walking everything below it again: 30 levels took seconds and
// 50 never finished. Every way of saving now does work in proportion to the record.
TEST(QDFSave, deep_nesting_saves_in_work_proportional_to_the_record)
{
    const int depth = 100;
    // Both vectors get their full size up front and are not resized later, because the records
    // point at each other and at the characters of the names.
    std::vector<qvQdfTestQDF::Node> chain(depth);
    std::vector<std::string> names(depth);
    for (int i = 0; i < depth; ++i)
    {
        names[i] = "level" + std::to_string(i);
        chain[i].m_Name = names[i].c_str();
        // Each node has the next one as its only child; the last, level99, has a null pointer and
        // a count of 0.
        chain[i].m_Children.m_Data = i + 1 < depth ? &chain[i + 1] : nullptr;
        chain[i].m_Children.m_Count = i + 1 < depth ? 1 : 0;
    }
    const qvQDF::Descriptor* d = qvQdfTestQDF::Node::m_QDFDescriptor;

    // A name, a tag and a length per level: a few callback calls each.
    std::pair<uint64_t, std::vector<uint8_t>> written;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessage(&chain[0], d, &written, Collect));
    // At 100 levels the limit is 500 calls. Work that doubled with each level would pass it within
    // the first ten.
    EXPECT_LE(written.first, 5u * depth);

    uint32_t size = 0;
    // The size-only save and the array save must agree with the bytes the callback received.
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageSize(&chain[0], d, &size));
    EXPECT_EQ(written.second.size(), size);
    EXPECT_EQ(written.second, Save(&chain[0], d));

    // protoc reads the same 100 levels, and the copy holds them.
    std::string text = ProtocDecode(written.second, "qdf_test.node", "qdf/test/proto/every_kind.proto");
    EXPECT_NE(std::string::npos, text.find("name: \"level99\"")) << text.substr(0, 200);
    void* copy = qvQDF::CopyMessage(&chain[0], d);
    ASSERT_NE(nullptr, copy);
    const qvQdfTestQDF::Node* node = (const qvQdfTestQDF::Node*)copy;
    // Takes 99 steps, from level0 down to level99, checking each count before following the
    // pointer.
    for (int i = 0; i < depth - 1; ++i)
    {
        ASSERT_EQ(1u, node->m_Children.m_Count) << i;
        node = node->m_Children.m_Data;
    }
    EXPECT_STREQ("level99", node->m_Name);
    qvQDF::FreeMessage(copy);
}

TEST(QDFSave, message_without_fields_saves_as_nothing)
{
    qvQdfTestQDF::NoFields none;
    // Starts at a value other than 0, so that the check shows the size was written.
    uint32_t size = 99;
    EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageSize(&none, qvQdfTestQDF::NoFields::m_QDFDescriptor, &size));
    EXPECT_EQ(0u, size);
    // The copy of an empty encoding is still a loaded block.
    void* copy = qvQDF::CopyMessage(&none, qvQdfTestQDF::NoFields::m_QDFDescriptor);
    ASSERT_NE(nullptr, copy);
    qvQDF::FreeMessage(copy);
}

TEST(QDFSave, negative_int32_takes_ten_bytes_and_negative_enum_five)
{
    Loaded l(Fixture("every_kind_minimal.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    // The fixture only supplies a valid record; the two fields under test are overwritten in the
    // loaded block.
    EveryKind* m = l.As<EveryKind>();
    m->m_FInt32 = -1;
    m->m_FColour = qvQdfTestQDF::COLOUR_NEGATIVE;
    std::vector<uint8_t> bytes = Save(m, EveryKind::m_QDFDescriptor);

    // 0x30 is the tag of field 6 as a varint. The value -1 is widened to 64 bits and a varint byte
    // holds 7 of them, so nine bytes carry 63 bits and the tenth, 0x01, carries the last.
    const uint8_t int32_form[] = { 0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 };
    // 0x60 is the tag of field 12. The value -3 stays at 32 bits, 0xfffffffd: its low 7 bits with
    // the continuation bit give 0xfd, three 0xff follow, and 0x0f holds the top 4 bits. The
    // closing 0x6a is the tag of field 13, which must come directly after the five bytes.
    const uint8_t enum_form[] = { 0x60, 0xfd, 0xff, 0xff, 0xff, 0x0f, 0x6a };
    auto contains = [&](const uint8_t* needle, size_t n) {
        // Adding n to i, instead of subtracting it from the unsigned size, keeps the range right
        // even when the output is shorter than the needle.
        for (size_t i = 0; i + n <= bytes.size(); ++i)
            if (memcmp(&bytes[i], needle, n) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(contains(int32_form, sizeof(int32_form)));
    EXPECT_TRUE(contains(enum_form, sizeof(enum_form)));

    Loaded back(bytes, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, back.m_Result);
    EXPECT_EQ(-1, back.As<EveryKind>()->m_FInt32);
    EXPECT_EQ(qvQdfTestQDF::COLOUR_NEGATIVE, back.As<EveryKind>()->m_FColour);
    // protoc reads both forms as the same values.
    std::string text = ProtocDecode(bytes, "qdf_test.every_kind", "qdf/test/proto/every_kind.proto");
    EXPECT_NE(std::string::npos, text.find("f_int32: -1")) << text;
    EXPECT_NE(std::string::npos, text.find("f_colour: COLOUR_NEGATIVE")) << text;
}

TEST(QDFSave, array_output_replaces_contents_and_matches_size_count)
{
    Loaded l(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    qvArray<uint8_t> array;
    // The array starts with two bytes of other content and little room, so the save has to drop
    // the old bytes and also grow the storage.
    array.SetCapacity(4);
    array.Push(0xaa);
    array.Push(0xbb);
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(l.m_Message, EveryKind::m_QDFDescriptor, array));
    uint32_t size = 0;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageSize(l.m_Message, EveryKind::m_QDFDescriptor, &size));
    EXPECT_EQ(size, array.Size());
    // 0x08 is the tag of field 1 as a varint, so the encoding starts at index 0, where 0xaa was.
    EXPECT_EQ(0x08, array[0]);
    EXPECT_EQ(Save(l.m_Message, EveryKind::m_QDFDescriptor), std::vector<uint8_t>(array.Begin(), array.End()));
}

TEST(QDFSave, failing_callback_stops_the_save)
{
    Loaded l(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    struct Counter
    {
        int m_Calls;
        int m_FailAt;
    };
    // Returns true until call number m_FailAt, which returns false. With 40, calls 1 to 39 succeed
    // and the fortieth fails.
    auto save = [](void* context, const void*, uint32_t) {
        Counter* c = (Counter*)context;
        return ++c->m_Calls < c->m_FailAt;
    };
    // At the first call, and later inside a sub-message.
    for (int fail_at : { 1, 40 })
    {
        Counter counter = { 0, fail_at };
        EXPECT_EQ(qvQDF::RESULT_IO_ERROR, qvQDF::SaveMessage(l.m_Message, EveryKind::m_QDFDescriptor, &counter, save));
        // An equal count means that the callback was not called again after it had failed.
        EXPECT_EQ(fail_at, counter.m_Calls);
    }
}

TEST(QDFSave, file_output)
{
    Loaded l(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    std::string path = TempPath("saved.bin");
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToFile(l.m_Message, EveryKind::m_QDFDescriptor, path.c_str()));
    EXPECT_EQ(Save(l.m_Message, EveryKind::m_QDFDescriptor), ReadFile(path));
    remove(path.c_str());
    // The directory does not exist, so the file cannot be opened, and the caller gets a result to
    // handle instead of an assertion.
    EXPECT_EQ(qvQDF::RESULT_IO_ERROR,
              qvQDF::SaveMessageToFile(l.m_Message, EveryKind::m_QDFDescriptor, "/nonexistent-dir/qdf/saved.bin"));
}

TEST(QDFSave, copy_is_a_deep_copy_in_its_own_block)
{
    Loaded l(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    // Copying null gives null, without an assertion.
    EXPECT_EQ(nullptr, qvQDF::CopyMessage(nullptr, EveryKind::m_QDFDescriptor));
    EveryKind* copy = (EveryKind*)qvQDF::CopyMessage(l.m_Message, EveryKind::m_QDFDescriptor);
    ASSERT_NE(nullptr, copy);
    const EveryKind* original = l.As<EveryKind>();
    EXPECT_STREQ(original->m_RString.m_Data[2], copy->m_RString.m_Data[2]);
    EXPECT_NE(original->m_RString.m_Data, copy->m_RString.m_Data);
    EXPECT_EQ(original->m_FUint64, copy->m_FUint64);
    // Changing the original leaves the copy alone.
    original->m_RInner.m_Data[0].m_Numbers.m_Data[0] = 99;
    EXPECT_EQ(1, copy->m_RInner.m_Data[0].m_Numbers.m_Data[0]);
    // Only the sizes can match now, as one number is 99 in the original and still 1 in the copy.
    EXPECT_EQ(Save(original, EveryKind::m_QDFDescriptor).size(), Save(copy, EveryKind::m_QDFDescriptor).size());
    qvQDF::FreeMessage(copy);

    // A record whose required field cannot be told absent still copies: saving writes it.
    EveryKind zero = {};
    void* z = qvQDF::CopyMessage(&zero, EveryKind::m_QDFDescriptor);
    ASSERT_NE(nullptr, z);
    qvQDF::FreeMessage(z);
}

TEST(QDFSaveDeath, saving_into_caller_storage_that_cannot_grow_is_an_assertion)
{
    Loaded l(Fixture("every_kind.bin"), EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, l.m_Result);
    uint8_t storage[8];
    // The array works on the 8 bytes of stack storage, which it may not replace with a larger
    // block, and the fixture's encoding does not fit in them.
    qvArray<uint8_t> array(storage, 0, sizeof(storage));
    EXPECT_DEATH(qvQDF::SaveMessageToArray(l.m_Message, EveryKind::m_QDFDescriptor, array), "user-allocated");
}
