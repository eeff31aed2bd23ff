#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>

#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf_test_util.h"

using namespace qdf_test;
using qvQdfTestQDF::EveryKind;

namespace
{
    // Places data behind the record the way a payload writer does and answers its distance from
    // the record start.
    struct Payload
    {
        alignas(16) uint8_t m_Bytes[2048];
        uint32_t m_Used;
        explicit Payload(uint32_t record_size) : m_Used(record_size) { memset(m_Bytes, 0, sizeof(m_Bytes)); }
        uintptr_t Text(const char* text)
        {
            uint32_t at = m_Used;
            memcpy(m_Bytes + at, text, strlen(text) + 1);
            m_Used += (uint32_t)strlen(text) + 1;
            return at;
        }
        uintptr_t Array(const void* data, uint32_t size)
        {
            uint32_t at = (m_Used + 15) & ~15u;
            memcpy(m_Bytes + at, data, size);
            m_Used = at + size;
            return at;
        }
    };
}

// A payload in offset form is copied like a posted message and resolved at its new address;
// every distance, inside embedded records and repeated sub-messages as well, counts from the
// start of the outermost record.
TEST(QDFOffsetForm, posted_payload_resolves_strings_and_arrays_inside_sub_records)
{
    Payload p(sizeof(EveryKind));
    EveryKind* m = (EveryKind*)p.m_Bytes;
    m->m_Id = 5;
    m->m_FString = (const char*)p.Text("top");
    m->m_FInner.m_Label = (const char*)p.Text("inside");
    const int32_t numbers[] = { 10, -20, 30 };
    m->m_FInner.m_Numbers.m_Data = (int32_t*)p.Array(numbers, sizeof(numbers));
    m->m_FInner.m_Numbers.m_Count = 3;

    EveryKind::Inner elements[2] = {};
    elements[0].m_Label = (const char*)p.Text("element");
    const int32_t element_numbers[] = { 7 };
    elements[1].m_Numbers.m_Data = (int32_t*)p.Array(element_numbers, sizeof(element_numbers));
    elements[1].m_Numbers.m_Count = 1;
    // elements[1].m_Label stays 0: a distance inside the record means null.
    m->m_RInner.m_Data = (EveryKind::Inner*)p.Array(elements, sizeof(elements));
    m->m_RInner.m_Count = 2;

    uintptr_t strings[2] = { p.Text("s0"), p.Text("s1") };
    m->m_RString.m_Data = (const char**)p.Array(strings, sizeof(strings));
    m->m_RString.m_Count = 2;
    m->m_FBytes.m_Data = (uint8_t*)p.Array("\x01\x02", 2);
    m->m_FBytes.m_Count = 2;

    // The receiver's copy at another address.
    std::vector<uint8_t> posted(p.m_Bytes, p.m_Bytes + p.m_Used);
    alignas(16) uint8_t received[2048];
    memcpy(received, posted.data(), posted.size());
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::Descriptor::ResolvePointers(EveryKind::m_QDFDescriptor, received));

    const EveryKind* r = (const EveryKind*)received;
    EXPECT_EQ(5u, r->m_Id);
    EXPECT_STREQ("top", r->m_FString);
    EXPECT_STREQ("inside", r->m_FInner.m_Label);
    ASSERT_EQ(3u, r->m_FInner.m_Numbers.m_Count);
    EXPECT_EQ(-20, r->m_FInner.m_Numbers.m_Data[1]);
    ASSERT_EQ(2u, r->m_RInner.m_Count);
    EXPECT_STREQ("element", r->m_RInner.m_Data[0].m_Label);
    EXPECT_EQ(nullptr, r->m_RInner.m_Data[1].m_Label);
    EXPECT_EQ(7, r->m_RInner.m_Data[1].m_Numbers.m_Data[0]);
    EXPECT_STREQ("s1", r->m_RString.m_Data[1]);
    EXPECT_EQ(2, r->m_FBytes.m_Data[1]);
    for (const void* ptr : { (const void*)r->m_FInner.m_Label, (const void*)r->m_FInner.m_Numbers.m_Data,
                             (const void*)r->m_RInner.m_Data[1].m_Numbers.m_Data })
    {
        EXPECT_GE((const uint8_t*)ptr, received);
        EXPECT_LT((const uint8_t*)ptr, received + posted.size());
    }
}

// What the loader writes with OPTION_OFFSET_POINTERS is the same form: moved and resolved, it
// reads like a block loaded with pointers.
TEST(QDFOffsetForm, loader_offset_form_resolves_to_the_pointer_form)
{
    std::vector<uint8_t> fixture = Fixture("every_kind.bin");
    Loaded offsets(fixture, EveryKind::m_QDFDescriptor, qvQDF::OPTION_OFFSET_POINTERS);
    Loaded pointers(fixture, EveryKind::m_QDFDescriptor);
    ASSERT_EQ(qvQDF::RESULT_OK, offsets.m_Result);
    ASSERT_EQ(qvQDF::RESULT_OK, pointers.m_Result);
    ASSERT_EQ(offsets.m_Size, pointers.m_Size);

    void* moved = nullptr;
    ASSERT_EQ(0, posix_memalign(&moved, 16, offsets.m_Size));
    memcpy(moved, offsets.m_Message, offsets.m_Size);
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::ResolvePointers(EveryKind::m_QDFDescriptor, moved));

    // Equal encodings mean equal values everywhere, nested and repeated members included.
    qvArray<uint8_t> a, b;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(moved, EveryKind::m_QDFDescriptor, a));
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(pointers.m_Message, EveryKind::m_QDFDescriptor, b));
    ASSERT_EQ(a.Size(), b.Size());
    EXPECT_EQ(0, memcmp(a.Begin(), b.Begin(), a.Size()));
    const EveryKind* r = (const EveryKind*)moved;
    EXPECT_STREQ("nested", r->m_FInner.m_Label);
    EXPECT_EQ(-8, r->m_FInner.m_Numbers.m_Data[1]);
    EXPECT_STREQ("b", r->m_RInner.m_Data[1].m_Label);
    free(moved);
}
