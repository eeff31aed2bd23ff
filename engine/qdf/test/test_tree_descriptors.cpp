// Every schema any library of the tree declares (the list is collected by the build).

#include <string.h>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>

#include "tree_schemas.inc"

// Walks each schema file in the list and checks its descriptors and enums against what the
// registry and the loader rely on.
TEST(QDFTree, every_descriptor_resolves_through_its_name_hash)
{
    qvQDF::RegisterAllTypes();
    // With an empty list the loops below would check nothing and the test would pass; the count at
    // the end guards against files that hold no descriptors.
    ASSERT_GT(sizeof(TREE_SCHEMAS) / sizeof(TREE_SCHEMAS[0]), 0u);
    uint32_t checked = 0;
    for (const qvQDF::SchemaFile* file : TREE_SCHEMAS)
    {
        SCOPED_TRACE(file->m_Path);
        for (uint32_t i = 0; i < file->m_DescriptorCount; ++i)
        {
            const qvQDF::Descriptor* d = file->m_Descriptors[i];
            SCOPED_TRACE(d->m_QualifiedName);
            EXPECT_EQ(1, d->m_MajorVersion);
            // The stored hash must equal the one computed at run time, or a lookup by name and a
            // lookup by hash would disagree.
            EXPECT_EQ(qvHashString64(d->m_Name), d->m_NameHash);
            EXPECT_LE(d->m_FieldCount, qvQDF::QDF_MAX_FIELDS);
            EXPECT_GE(d->m_Size, 1u);
            const qvQDF::Descriptor* found = qvQDF::GetDescriptorFromHash(d->m_NameHash);
            // Stops the test here, because found is dereferenced below.
            ASSERT_NE(nullptr, found);
            // Either this descriptor, or a namesake whose C++ name sorts before it.
            if (found != d)
            {
                EXPECT_STREQ(d->m_Name, found->m_Name);
                EXPECT_LT(strcmp(found->m_QualifiedName, d->m_QualifiedName), 0);
            }
            for (uint32_t f = 0; f < d->m_FieldCount; ++f)
            {
                const qvQDF::FieldDescriptor& field = d->m_Fields[f];
                EXPECT_GE(field.m_Number, 1u);
                EXPECT_LE(field.m_Offset, d->m_Size);
                // Holds in both directions: a message field has a descriptor for its type, and no
                // other field has one.
                EXPECT_EQ(field.m_Type == qvQDF::TYPE_MESSAGE, field.m_MessageDescriptor != nullptr) << field.m_Name;
            }
            ++checked;
        }
        for (uint32_t i = 0; i < file->m_EnumCount; ++i)
        {
            const qvQDF::EnumDescriptor* e = file->m_Enums[i];
            EXPECT_EQ(1, e->m_MajorVersion);
            EXPECT_NE(nullptr, e->m_Name);
            EXPECT_GT(e->m_EnumValueCount, 0);
        }
    }
    EXPECT_GT(checked, 0u);
}
