// Constants and named constant buffers: value blocks, the packed value array and its compaction,
// the table's growth, and applying a buffer to a material.

#include <qvsdk/qvlib/hashtable.h>

#include "constants/constants_private.h"
#include "render_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderTest;

namespace
{
    // Position of the name's first value in the packed array.
    uint32_t IndexOf(HNamedConstantBuffer buffer, qvHashId name)
    {
        qvVMath::Vector4* values = 0;
        uint32_t count = 0;
        // EXPECT rather than ASSERT, because googletest's fatal checks return without a value and
        // this function has to return one.
        EXPECT_TRUE(GetNamedConstant(buffer, name, &values, &count));
        // GetNamedConstant hands out a pointer into the packed array itself, so the distance from
        // its start is the index.
        return (uint32_t)(values - buffer->m_Values.Begin());
    }

    // Builds one vector per number with four different components, for example 2 becomes (2, 2.25,
    // 2.5, 2.75), so values that were swapped, shifted or copied only in part can be told apart.
    std::vector<qvVMath::Vector4> Values(std::initializer_list<float> firsts)
    {
        std::vector<qvVMath::Vector4> values;
        for (float f : firsts)
            values.push_back(qvVMath::Vector4(f, f + 0.25f, f + 0.5f, f + 0.75f));
        return values;
    }
}

TEST(NamedConstantBuffer, changing_a_names_count_compacts_the_packed_values)
{
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    const qvHashId name = qvHashString64("tint");
    std::vector<qvVMath::Vector4> one = Values({1}), two = Values({2, 3});
    // The count goes from 1 to 2 and back to 1. If replaced values were left behind, the array
    // would end up with more than one value and the name would not sit at index 0.
    SetNamedConstant(buffer, name, one.data(), 1);
    SetNamedConstant(buffer, name, two.data(), 2);
    SetNamedConstant(buffer, name, one.data(), 1);
    EXPECT_EQ(IndexOf(buffer, name), 0u);
    EXPECT_EQ(buffer->m_Values.Size(), 1u);
    EXPECT_EQ(GetNamedConstantCount(buffer), 1u);

    // A 2, B 1, C 3; A again with 3 values moves behind the others.
    ClearNamedConstantBuffer(buffer);
    const qvHashId a = qvHashString64("a"), b = qvHashString64("b"), c = qvHashString64("c");
    std::vector<qvVMath::Vector4> va = Values({1, 2}), vb = Values({3}), vc = Values({4, 5, 6}), va3 = Values({7, 8, 9});
    // At first a holds indices 0 and 1, b holds 2 and c holds 3 to 5. Setting a with 3 values
    // removes its old pair, which moves b to 0 and c to 1 to 3, and appends a at 4 to 6.
    SetNamedConstant(buffer, a, va.data(), 2);
    SetNamedConstant(buffer, b, vb.data(), 1);
    SetNamedConstant(buffer, c, vc.data(), 3);
    SetNamedConstant(buffer, a, va3.data(), 3);
    EXPECT_EQ(IndexOf(buffer, b), 0u);
    EXPECT_EQ(IndexOf(buffer, c), 1u);
    EXPECT_EQ(IndexOf(buffer, a), 4u);
    qvVMath::Vector4* values = 0;
    uint32_t count = 0;
    // An index could be right while the values behind it are not, so the contents of a moved block
    // and of the new one are compared as well.
    ASSERT_TRUE(GetNamedConstant(buffer, c, &values, &count));
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(values[i].y, vc[i].y);
    ASSERT_TRUE(GetNamedConstant(buffer, a, &values, &count));
    EXPECT_EQ(values[2].w, va3[2].w);
    EXPECT_FALSE(GetNamedConstant(buffer, qvHashString64("d"), &values, &count));
    DeleteNamedConstantBuffer(buffer);
    // Deleting a null buffer has to be harmless.
    DeleteNamedConstantBuffer(0);
}

TEST(NamedConstantBuffer, the_seventeenth_name_grows_the_table_and_keeps_the_others)
{
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    std::vector<qvVMath::Vector4> values = Values({0});
    for (uint32_t i = 0; i < 17; ++i)
    {
        // The same vector is overwritten for each name, so the final loop passes only if the
        // buffer copied the values when they were set.
        values[0].x = (float)i;
        SetNamedConstant(buffer, 1000 + i, values.data(), 1);
    }
    // The exact capacity is checked, so a change to how the table grows has to change this number
    // too.
    EXPECT_EQ(buffer->m_Constants.Capacity(), 48u);
    EXPECT_EQ(GetNamedConstantCount(buffer), 17u);
    // Every name is looked up again after the growth, because an entry lost or misplaced while the
    // table was enlarged would show only then.
    for (uint32_t i = 0; i < 17; ++i)
    {
        qvVMath::Vector4* v = 0;
        uint32_t count = 0;
        ASSERT_TRUE(GetNamedConstant(buffer, 1000 + i, &v, &count));
        EXPECT_EQ(v->x, (float)i);
    }
    DeleteNamedConstantBuffer(buffer);
}

TEST(Constant, a_smaller_count_keeps_the_block_and_a_larger_one_replaces_it)
{
    HConstant constant = NewConstant(qvHashString64("c"));
    // A constant that no program has placed yet reports location -1.
    EXPECT_EQ(GetConstantLocation(constant), -1);
    EXPECT_EQ(GetConstantType(constant), CONSTANT_TYPE_USER);
    std::vector<qvVMath::Vector4> values = Values({1, 2, 3});
    ASSERT_EQ(SetConstantValues(constant, values.data(), 3), RESULT_OK);
    uint32_t count = 0;
    qvVMath::Vector4* block = GetConstantValues(constant, &count);
    EXPECT_EQ(count, 3u);
    // The value block must start on a 16-byte boundary, the size of one Vector4.
    EXPECT_EQ((uintptr_t)block % 16, 0u);
    // Starting one vector later makes the new first value 2 instead of 1, so the checks below tell
    // a real copy into the old block from a block that merely kept its contents.
    ASSERT_EQ(SetConstantValues(constant, values.data() + 1, 2), RESULT_OK);
    EXPECT_EQ(GetConstantValues(constant, &count), block);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(block[0].x, 2.0f);
    ASSERT_EQ(SetConstantValues(constant, values.data(), 3), RESULT_OK);
    // The block is fetched again instead of reusing the earlier pointer, since growing the count
    // may have replaced it.
    EXPECT_EQ(GetConstantValues(constant, &count)[2].x, 3.0f);
    DeleteConstant(constant);
}

TEST_F(RenderTest, a_buffer_sets_only_the_names_the_material_uses)
{
    // The array is reported as "offsets[0]" but set below as "offsets": the lookup must work with
    // the plain name, without the index suffix.
    Recording().m_ProgramUniforms = {{"tint", qvGraphics::TYPE_FLOAT_VEC4, 1}, {"offsets[0]", qvGraphics::TYPE_FLOAT_VEC4, 2}};
    HMaterial material = NewMaterial(m_Context, 1, 2);
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    std::vector<qvVMath::Vector4> values = Values({1, 2});
    SetNamedConstant(buffer, qvHashString64("unused"), values.data(), 1);
    SetNamedConstant(buffer, qvHashString64("offsets"), values.data(), 2);
    Recording().Clear();
    ApplyNamedConstantBuffer(m_Context, material, buffer);
    std::vector<const qvGraphicsTest::RecordedCall*> calls = Recording().Find("SetConstantV4");
    // One call for two names: the one the program lacks is passed over without a device call.
    ASSERT_EQ(calls.size(), 1u);
    // Two vectors go to location 1, which belongs to the second uniform listed above.
    EXPECT_EQ(calls[0]->m_Args[1], 2u);
    EXPECT_EQ(calls[0]->m_Args[2], 1u);
    // Each vector takes four floats, so index 4 is the x of the second one.
    EXPECT_EQ(calls[0]->m_Floats[4], 2.0f);
    DeleteNamedConstantBuffer(buffer);
    DeleteMaterial(m_Context, material);
}
