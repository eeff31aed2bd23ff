/*
 * Checks how descriptors are found by name, by name hash and by field number, and how enum values
 * map to names and back. RegisterDescriptor puts a descriptor on a list shared by the whole
 * process, and RegisterAllTypes builds the lookup table from that list, so the tests that look up
 * descriptors call it first, after any registrations of their own. Descriptors made by hand here
 * are static because the registry hands out their addresses and later tests in the same process
 * still use it.
 */
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>

#include "qdf/proto/vmath_qdf.h"
#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf/test/proto/namesake_a_qdf.h"
#include "qdf/test/proto/namesake_b_qdf.h"
#include "qdf_test_util.h"

namespace
{
    // Makes a descriptor without fields, enough for the registry to find. The hash is computed
    // from the bare name, as in generated descriptors, so two descriptors given the same name
    // collide on purpose. The strings are not copied here and must live as long as the descriptor.
    qvQDF::Descriptor MakeDescriptor(const char* name, const char* qualified)
    {
        qvQDF::Descriptor d = { 1, 0, name, qvHashString64(name), 1, 0, 0, 0, qualified };
        return d;
    }
}

TEST(QDFRegistry, unknown_name_or_hash_yields_null)
{
    qvQDF::RegisterAllTypes();
    EXPECT_EQ(nullptr, qvQDF::GetDescriptor("no_such_message"));
    EXPECT_EQ(nullptr, qvQDF::GetDescriptorFromHash(qvHashString64("no_such_message")));
    // Zero has to miss like any other unknown hash, even if a table were to use it to mark a free
    // slot.
    EXPECT_EQ(nullptr, qvQDF::GetDescriptorFromHash(0));
}

TEST(QDFRegistry, generated_descriptors_resolve_by_name_and_hash)
{
    qvQDF::RegisterAllTypes();
    EXPECT_EQ(qvVmathQDF::Quat::m_QDFDescriptor, qvQDF::GetDescriptor("quat"));
    // A nested message is found under its own bare name, without the name of the message around
    // it.
    EXPECT_EQ(qvQdfTestQDF::EveryKind::Inner::m_QDFDescriptor, qvQDF::GetDescriptor("inner"));
    const qvQDF::Descriptor* d = qvQdfTestQDF::EveryKind::m_QDFDescriptor;
    EXPECT_EQ(qvHashString64("every_kind"), d->m_NameHash);
    EXPECT_EQ(d, qvQDF::GetDescriptorFromHash(d->m_NameHash));
    // Rebuilding gives the same table.
    qvQDF::RegisterAllTypes();
    EXPECT_EQ(d, qvQDF::GetDescriptorFromHash(d->m_NameHash));
}

// Static initialisation order, and so the list order, depends on the link; the winner of a name
// must not. The generated pair lives in two files; the hand-made pairs are linked in both orders.
TEST(QDFRegistry, same_named_descriptors_resolve_to_the_first_qualified_name)
{
    qvQDF::RegisterAllTypes();
    const qvQDF::Descriptor* a = qvQdfTestAQDF::SharedName::m_QDFDescriptor;
    const qvQDF::Descriptor* b = qvQdfTestBQDF::SharedName::m_QDFDescriptor;
    // The hash covers only the bare name, which the two types share, so looking up b's hash
    // answers a.
    EXPECT_EQ(a->m_NameHash, b->m_NameHash);
    EXPECT_EQ(a, qvQDF::GetDescriptor("shared_name"));
    EXPECT_EQ(a, qvQDF::GetDescriptorFromHash(b->m_NameHash));

    // The x pair is registered in name order and the y pair in reverse. If the order of
    // registration decided the winner, one of the two pairs would give the qvBQDF descriptor.
    static qvQDF::Descriptor x_first = MakeDescriptor("dup_x", "qvAQDF::X");
    static qvQDF::Descriptor x_second = MakeDescriptor("dup_x", "qvBQDF::X");
    static qvQDF::Descriptor y_first = MakeDescriptor("dup_y", "qvAQDF::Y");
    static qvQDF::Descriptor y_second = MakeDescriptor("dup_y", "qvBQDF::Y");
    qvQDF::RegisterDescriptor(&x_first);
    qvQDF::RegisterDescriptor(&x_second);
    qvQDF::RegisterDescriptor(&y_second);
    qvQDF::RegisterDescriptor(&y_first);
    qvQDF::RegisterAllTypes();
    EXPECT_EQ(&x_first, qvQDF::GetDescriptor("dup_x"));
    EXPECT_EQ(&y_first, qvQDF::GetDescriptor("dup_y"));
}

TEST(QDFRegistry, table_grows_past_its_first_capacity_without_losing_entries)
{
    // Names and descriptors are both static, since the list still refers to them when later tests
    // rebuild the table. The longest name, "grown_299", needs 10 of the 24 bytes.
    static char names[300][24];
    static qvQDF::Descriptor many[300];
    for (int i = 0; i < 300; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "grown_%d", i);
        many[i] = MakeDescriptor(names[i], names[i]);
        qvQDF::RegisterDescriptor(&many[i]);
    }
    // Registering twice must not close the list into a loop.
    qvQDF::RegisterDescriptor(&many[0]);
    qvQDF::RegisterAllTypes();
    // Comparing addresses finds an entry that was dropped, or replaced by another one, while the
    // table grew.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(&many[i], qvQDF::GetDescriptor(names[i])) << names[i];
    EXPECT_EQ(qvVmathQDF::Matrix4::m_QDFDescriptor, qvQDF::GetDescriptor("matrix4"));
}

TEST(QDFRegistry, enum_lookups_take_the_first_match_in_schema_order)
{
    // In this enum MODE_ON and MODE_ALSO_ON both have the value 5, and MODE_AUTO has 2 although it
    // is declared after MODE_ON.
    const qvQDF::EnumDescriptor* mode = &qvQdfTestQDF::EveryKind_Mode_DESCRIPTOR;
    EXPECT_STREQ("mode", mode->m_Name);
    ASSERT_EQ(4, mode->m_EnumValueCount);
    // Schema order, not value order.
    EXPECT_STREQ("MODE_ON", mode->m_EnumValues[1].m_Name);
    EXPECT_STREQ("MODE_AUTO", mode->m_EnumValues[2].m_Name);
    EXPECT_EQ(2, qvQDF::GetEnumValue(mode, "MODE_AUTO"));
    EXPECT_EQ(5, qvQDF::GetEnumValue(mode, "MODE_ALSO_ON"));
    // Two names fit the value 5; MODE_ON is declared first and wins. A value that no entry has,
    // such as 3, gives null, while an unknown name asserts.
    EXPECT_STREQ("MODE_ON", qvQDF::GetEnumName(mode, 5));
    EXPECT_EQ(nullptr, qvQDF::GetEnumName(mode, 3));
    EXPECT_EQ(-3, qvQDF::GetEnumValue(&qvQdfTestQDF::Colour_DESCRIPTOR, "COLOUR_NEGATIVE"));
}

TEST(QDFRegistryDeath, unknown_enum_name_is_an_assertion)
{
    // Names are matched with their case, so "mode_auto" does not find MODE_AUTO.
    EXPECT_DEATH(qvQDF::GetEnumValue(&qvQdfTestQDF::EveryKind_Mode_DESCRIPTOR, "mode_auto"), "Unknown enum value");
    EXPECT_DEATH(qvQDF::GetEnumValue(&qvQdfTestQDF::EveryKind_Mode_DESCRIPTOR, nullptr), "name");
}

TEST(QDFRegistry, find_field_by_number)
{
    const qvQDF::Descriptor* d = qvQdfTestQDF::EveryKind::m_QDFDescriptor;
    // Starts at a number that is not the expected index, so the address check below shows that
    // FindField wrote it.
    uint32_t index = 99;
    const qvQDF::FieldDescriptor* f = qvQDF::FindField(d, 27, &index);
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ("r_string", f->m_Name);
    EXPECT_EQ(&d->m_Fields[index], f);
    EXPECT_EQ(nullptr, qvQDF::FindField(d, 15, &index));
    // The index output is optional: a caller that needs only the field passes null.
    EXPECT_NE(nullptr, qvQDF::FindField(d, 1, nullptr));
}

// The module's own schemas: vector-math values whose absent fields give the identity.
TEST(QDFRegistry, vector_math_messages_default_to_identity)
{
    // The input is zero bytes long, but the pointer still refers to a real byte.
    static const uint8_t none = 0;
    void* m = nullptr;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(&none, 0, qvVmathQDF::Matrix4::m_QDFDescriptor, &m));
    // Reads the record as 16 floats in a row, which the 64-byte size checked at the end of the
    // test allows. The indices divisible by 5 are 0, 5, 10 and 15, the diagonal of a 4x4 matrix
    // whether it is stored by rows or by columns.
    const float* f = (const float*)m;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, f[i]) << i;
    qvQDF::FreeMessage(m);

    m = nullptr;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(&none, 0, qvVmathQDF::Quat::m_QDFDescriptor, &m));
    const qvVmathQDF::Quat* q = (const qvVmathQDF::Quat*)m;
    EXPECT_EQ(0.0f, q->m_X);
    EXPECT_EQ(1.0f, q->m_W);
    qvQDF::FreeMessage(m);

    // point3 and vector3 carry a fourth float so that they match the 16-byte vector types.
    EXPECT_EQ(16u, qvVmathQDF::Point3::m_QDFDescriptor->m_Size);
    EXPECT_STREQ("d", qvVmathQDF::Vector3::m_QDFDescriptor->m_Fields[3].m_Name);
    EXPECT_EQ(64u, qvVmathQDF::Matrix4::m_QDFDescriptor->m_Size);
}
