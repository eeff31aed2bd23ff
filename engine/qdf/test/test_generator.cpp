/*
 * Checks what the protoc generator writes for a proto2 schema and how it refuses schemas it cannot
 * handle. The first tests look at an already generated header: member types and sizes, then the
 * descriptor tables that must agree with them, then enumeration values. The last test runs protoc
 * with the generator as a plugin; each schema goes through Generate, which puts it in a temporary
 * folder and hands back the tool's output and exit status.
 */
#include <stddef.h>
#include <string.h>

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>

#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf_test_util.h"

using namespace qdf_test;
using qvQdfTestQDF::EveryKind;

// The record layout rules, checked on the generated types themselves.
TEST(QDFGenerator, records_follow_the_layout_rules)
{
    // is_same rejects a type of equal size but other signedness, which a sizeof check would let
    // through. The extra parentheses keep the comma between the template arguments from splitting
    // the macro argument.
    EXPECT_TRUE((std::is_same<double, decltype(EveryKind::m_FDouble)>::value));
    EXPECT_TRUE((std::is_same<int64_t, decltype(EveryKind::m_FInt64)>::value));
    EXPECT_TRUE((std::is_same<uint32_t, decltype(EveryKind::m_FUint32)>::value));
    EXPECT_EQ(1u, sizeof(EveryKind::m_FBool));
    EXPECT_TRUE((std::is_same<const char*, decltype(EveryKind::m_FString)>::value));
    EXPECT_EQ(4u, sizeof(EveryKind::m_FMode));
    // A signed underlying type lets negative enumerators, which proto2 permits, keep their sign
    // when read.
    EXPECT_TRUE(std::is_signed<std::underlying_type<EveryKind::Mode>::type>::value);
    EXPECT_TRUE((std::is_same<uint8_t*, decltype(EveryKind::m_FBytes.m_Data)>::value));
    EXPECT_TRUE((std::is_same<uint32_t, decltype(EveryKind::m_FBytes.m_Count)>::value));
    // A single sub-message is embedded by value, so a message that contains itself would have no
    // finite size; only repeated sub-messages are reached through a pointer.
    EXPECT_TRUE((std::is_same<EveryKind::Inner, decltype(EveryKind::m_FInner)>::value));
    EXPECT_TRUE((std::is_same<const char**, decltype(EveryKind::m_RString.m_Data)>::value));
    EXPECT_TRUE((std::is_same<EveryKind::Inner*, decltype(EveryKind::m_RInner.m_Data)>::value));
    EXPECT_TRUE((std::is_same<uint32_t, decltype(EveryKind::m_RInner.m_Count)>::value));
    // On a 64-bit target: a pointer of 8 bytes, a count of 4 and 4 of tail padding, whatever the
    // element type.
    EXPECT_EQ(16u, sizeof(EveryKind::m_RFloat));
    EXPECT_EQ(1u, sizeof(qvQdfTestQDF::NoFields));
    // offsetof, used in the descriptor checks, is only guaranteed for standard-layout types.
    EXPECT_TRUE(std::is_standard_layout<EveryKind>::value);
}

TEST(QDFGenerator, descriptors_describe_the_records)
{
    const qvQDF::Descriptor* d = qvQdfTestQDF::EveryKind::m_QDFDescriptor;
    EXPECT_EQ(1, d->m_MajorVersion);
    EXPECT_EQ(0, d->m_MinorVersion);
    EXPECT_STREQ("every_kind", d->m_Name);
    EXPECT_STREQ("qvQdfTestQDF::EveryKind", d->m_QualifiedName);
    // The hash is taken over the schema name, not over the qualified C++ name.
    EXPECT_EQ(qvHashString64("every_kind"), d->m_NameHash);
    EXPECT_EQ(sizeof(EveryKind), d->m_Size);
    ASSERT_EQ(24, d->m_FieldCount);

    const qvQDF::FieldDescriptor& id = d->m_Fields[0];
    EXPECT_STREQ("id", id.m_Name);
    EXPECT_EQ(1u, id.m_Number);
    EXPECT_EQ((uint32_t)qvQDF::TYPE_UINT32, id.m_Type);
    EXPECT_EQ((uint32_t)qvQDF::LABEL_REQUIRED, id.m_Label);
    // The stored offset must equal the compiler's own, or code that goes through the descriptor
    // would reach the wrong member.
    EXPECT_EQ(offsetof(EveryKind, m_Id), id.m_Offset);

    const qvQDF::FieldDescriptor* inner = qvQDF::FindField(d, 13, nullptr);
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(offsetof(EveryKind, m_FInner), inner->m_Offset);
    // Compares addresses: the field points at the nested type's own descriptor, not at an equal
    // copy.
    EXPECT_EQ(EveryKind::Inner::m_QDFDescriptor, inner->m_MessageDescriptor);
    const qvQDF::FieldDescriptor* rotation = qvQDF::FindField(d, 14, nullptr);
    EXPECT_STREQ("quat", rotation->m_MessageDescriptor->m_Name);
    const qvQDF::FieldDescriptor* r_inner = qvQDF::FindField(d, 29, nullptr);
    EXPECT_EQ((uint32_t)qvQDF::LABEL_REPEATED, r_inner->m_Label);
    EXPECT_EQ(offsetof(EveryKind, m_RInner), r_inner->m_Offset);

    for (uint32_t i = 0; i < d->m_FieldCount; ++i)
    {
        const qvQDF::FieldDescriptor& f = d->m_Fields[i];
        SCOPED_TRACE(f.m_Name);
        // Holds in both directions: a message field without a descriptor fails, and so does a
        // scalar field that carries one.
        EXPECT_EQ(f.m_Type == qvQDF::TYPE_MESSAGE, f.m_MessageDescriptor != nullptr);
        // Every single string field has a default text, the empty one when the schema names none.
        if (f.m_Type == qvQDF::TYPE_STRING && f.m_Label != qvQDF::LABEL_REPEATED)
            EXPECT_STREQ("", (const char*)f.m_DefaultValue);
        else
            EXPECT_EQ(nullptr, f.m_DefaultValue);
    }

    // A float default is the value's bits in the member's width.
    const qvQDF::FieldDescriptor* weight = qvQDF::FindField(EveryKind::Inner::m_QDFDescriptor, 3, nullptr);
    // The default is reached through an untyped pointer, so its four bytes are copied out rather
    // than read through a cast. 0x3F000000 has exponent 126 and an empty mantissa, which is 2 to
    // the power -1, or 0.5.
    uint32_t bits;
    memcpy(&bits, weight->m_DefaultValue, 4);
    EXPECT_EQ(0x3F000000u, bits);
}

TEST(QDFGenerator, nested_enumerations_keep_schema_names)
{
    // Values come from the schema and need not start at 0 or follow declaration order. The scopes
    // of a nested enumeration are joined with underscores in its descriptor's name, while m_Name
    // holds only the innermost schema name.
    EXPECT_EQ(5, EveryKind::MODE_ON);
    EXPECT_EQ(2, EveryKind::MODE_AUTO);
    EXPECT_EQ(-3, qvQdfTestQDF::COLOUR_NEGATIVE);
    EXPECT_EQ(2, qvQdfTestQDF::DefinedLater::Deep::SHADE_LIGHT);
    EXPECT_STREQ("shade", qvQdfTestQDF::DefinedLater_Deep_Shade_DESCRIPTOR.m_Name);
}

namespace
{
    // Runs protoc with the generator over one schema written to a temporary folder.
    std::string Generate(const std::string& schema, int* status)
    {
        // The folder name depends only on the process id, so successive calls share it and each
        // must clear what an earlier one left.
        std::string dir = TempPath("schema");
        Run("rm -rf " + dir + " && mkdir -p " + dir + "/out", status);
        std::string path = dir + "/bad.proto";
        WriteFile(path, schema);
        std::string out = Run(std::string(QDF_PROTOC) + " --plugin=protoc-gen-qdf=" QDF_GENERATOR " --qdf_out=" + dir +
                                  "/out --proto_path=" + dir + " " + path,
                              status);
        // A separate variable, so that the clean-up does not overwrite the protoc status the
        // caller checks.
        int ignored;
        Run("rm -rf " + dir, &ignored);
        return out;
    }

    // Gives fields numbered from 1, so Fields(2) is "optional int32 f1 = 1;" and "optional int32
    // f2 = 2;", each ending in a newline.
    std::string Fields(int count)
    {
        std::string fields;
        for (int i = 1; i <= count; ++i)
            fields += "optional int32 f" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        return fields;
    }
}

TEST(QDFGenerator, refuses_schemas_it_cannot_lay_out)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Body;
        const char* m_Error;
    };
    // Puts a case in package bad, which is why errors name bad.m. The proto3 and no-package cases
    // write their own first lines. Limits are tried one step past the edge: 129 fields against
    // 128, and number 4194304 against 4194303.
    const std::string head = "syntax = \"proto2\";\npackage bad;\n";
    const Case cases[] = {
        { "sint32", head + "message m { optional sint32 v = 1; }", "field bad.m.v has type sint32, which qdf does not support" },
        { "sint64", head + "message m { optional sint64 v = 1; }", "type sint64" },
        { "fixed32", head + "message m { repeated fixed32 v = 1; }", "type fixed32" },
        { "fixed64", head + "message m { optional fixed64 v = 1; }", "type fixed64" },
        { "sfixed32", head + "message m { optional sfixed32 v = 1; }", "type sfixed32" },
        { "sfixed64", head + "message m { optional sfixed64 v = 1; }", "type sfixed64" },
        { "group", head + "message m { optional group G = 1 { optional int32 a = 2; } }", "type group" },
        { "129 fields", head + "message m {\n" + Fields(129) + "}", "message bad.m has 129 fields; qdf messages have at most 128" },
        { "packed", head + "message m { repeated int32 v = 1 [packed = true]; }", "packed repeated fields are not supported" },
        { "repeated bytes", head + "message m { repeated bytes v = 1; }", "repeated bytes are not supported" },
        { "oneof", head + "message m { oneof o { int32 a = 1; } }", "oneof is not supported" },
        { "map", head + "message m { map<int32, int32> v = 1; }", "map fields are not supported" },
        { "field number", head + "message m { optional int32 v = 4194304; }", "field numbers are at most 4194303" },
        { "embeds itself", head + "message m { optional n x = 1; message n { optional m back = 1; } }", "inside itself" },
        { "embed each other", head + "message a { optional b x = 1; } message b { optional a y = 1; }", "embed each other" },
        { "proto3", "syntax = \"proto3\";\npackage bad;\nmessage m { int32 v = 1; }", "qdf schemas are proto2" },
        { "no package", "syntax = \"proto2\";\nmessage m { optional int32 v = 1; }", "needs a package" },
        { "member clash", head + "message m { optional int32 a_b = 1; optional int32 aB = 2; }", "maps to the member m_AB" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        int status = 0;
        std::string out = Generate(c.m_Body, &status);
        EXPECT_NE(0, status) << out;
        // Run merges standard error into the output, so the generator's message can be found here.
        // Searching for a part of it leaves protoc free to add a prefix.
        EXPECT_NE(std::string::npos, out.find(c.m_Error)) << out;
    }

    // The other side of the field limit: exactly 128 fields must still be accepted.
    int status = 1;
    std::string out = Generate(head + "message m {\n" + Fields(128) + "}", &status);
    EXPECT_EQ(0, status) << out;
}
