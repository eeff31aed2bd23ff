// What the components share: their overrides of a material's shader constants (change tracking,
// the batch-key part, bounds), material constants, resources and vectors as properties, and the
// error line of a message a component could not handle. The material is the suites' tint
// material on the recording adapter: "tint" (one vec4, (1, 1, 1, 1) in the file) and "tints"
// (three vec4, no values in the file).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvlib/message.h>
#include <qvsdk/qvlib/hash.h>

#include "components/comp_private.h"
#include "gamesys_private.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;
using qvGameObject::PropertyDesc;
using qvGameObject::PropertyVar;

namespace
{
    // Hashes of the names in the material file. The tests use them to address the set directly,
    // while property ids such as "tint.w" are hashed where they are used.
    const qvHashId TINT = qvHashString64("tint");
    const qvHashId TINTS = qvHashString64("tints");

    // Gives each test the loaded material and an empty set of overrides. The helpers work on that
    // set, apart from Key, which takes any set so that two can be compared.
    class RenderConstantsTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A fatal failure in the base SetUp only returns from that function, so without this
            // check the material would be loaded on a fixture that is not ready.
            if (HasFatalFailure())
                return;
            m_Material = LoadMaterial();
            ASSERT_NE(m_Material, nullptr);
            m_Constants = qvGameSystem::CreateRenderConstants();
        }

        void TearDown() override
        {
            // The pointer is still null when SetUp stopped early. The set goes before the base
            // class tears down what it was built on.
            if (m_Constants)
                qvGameSystem::DestroyRenderConstants(m_Constants);
            GameSysTest::TearDown();
        }

        // Overrides one whole vec4. The null before the value is the element pointer, which
        // SetOverride below fills when a single component is meant. For an array constant, index
        // picks the vec4.
        void Set(qvHashId name, const qvVMath::Vector4& value, uint32_t index = 0)
        {
            qvGameSystem::SetRenderConstant(m_Constants, m_Material, name, index, 0, PropertyVar(value));
        }

        // Flattens a constant into four floats per vec4, so the three vec4 of tints give 12
        // numbers and component c of value i lies at i * 4 + c. A constant that is not in the set
        // gives an empty vector, which keeps it apart from one that holds zeros.
        std::vector<float> Values(qvHashId name)
        {
            qvRender::HConstant constant = 0;
            if (!qvGameSystem::GetRenderConstant(m_Constants, name, &constant))
                return {};
            uint32_t count = 0;
            const qvVMath::Vector4* values = qvRender::GetConstantValues(constant, &count);
            std::vector<float> out;
            for (uint32_t i = 0; i < count; ++i)
                out.insert(out.end(), {values[i].x, values[i].y, values[i].z, values[i].w});
            return out;
        }

        // The hash state starts fresh on each call, so keys of different sets can be compared.
        // Hashing also takes down the set's changed flag, and several tests call this for that
        // effect alone and drop the result.
        uint32_t Key(qvGameSystem::HComponentRenderConstants constants)
        {
            qvHashState32 state;
            qvHashInit32(&state, false);
            qvGameSystem::HashRenderConstants(constants, &state);
            return qvHashFinal32(&state);
        }

        qvRender::HMaterial                     m_Material = 0;
        qvGameSystem::HComponentRenderConstants m_Constants = 0;
    };

    // The component side of the material-constant properties: its own set.
    bool GetOverride(void* user_data, qvHashId name, qvRender::HConstant* out_constant)
    {
        // For reading, user_data is the set itself. SetOverride expects a SetterData instead, so
        // the two callbacks cannot be given the same pointer.
        return qvGameSystem::GetRenderConstant((qvGameSystem::HComponentRenderConstants)user_data, name, out_constant);
    }

    // Writing needs the material as well as the set, because the material supplies the value count
    // and the values that an override does not give.
    struct SetterData
    {
        qvGameSystem::HComponentRenderConstants m_Constants;
        qvRender::HMaterial                     m_Material;
    };

    // Called by SetMaterialConstant once it has resolved the property id to a constant and, for an
    // id such as "tint.w", to an element. It only forwards to the set, so the bounds check and
    // change tracking are the same as for a direct set.
    void SetOverride(void* user_data, qvHashId name, int32_t value_index, const uint32_t* element,
                     const PropertyVar& var)
    {
        SetterData* data = (SetterData*)user_data;
        qvGameSystem::SetRenderConstant(data->m_Constants, data->m_Material, name, (uint32_t)value_index, element, var);
    }
}

TEST_F(RenderConstantsTest, the_changed_flag_follows_real_changes_only)
{
    // A new set has nothing to report, so the first true must come from the first step.
    EXPECT_FALSE(qvGameSystem::AreRenderConstantsUpdated(m_Constants));
    struct Step
    {
        const char* m_What;
        // 0: set tint to the value; 1: clear tint (expecting m_Cleared); 2: hash the set.
        int         m_Action;
        // Read by the set steps only; the other steps leave it at 0.
        float       m_Red;
        bool        m_Cleared;
        bool        m_Changed;
    };
    // The steps build on each other. Setting 0.5 again after a hash is no change. After 0.25 has
    // been hashed, going back to 0.5 is one, so what counts is the value last held and not any
    // value seen before. Clearing a constant that is already gone is no change either.
    const Step steps[] = {
        {"first set", 0, 0.5f, false, true},
        {"hash", 2, 0, false, false},
        {"same value", 0, 0.5f, false, false},
        {"other value", 0, 0.25f, false, true},
        {"hash", 2, 0, false, false},
        {"back to the first value", 0, 0.5f, false, true},
        {"hash", 2, 0, false, false},
        {"clear", 1, 0, true, true},
        {"hash", 2, 0, false, false},
        {"clear again", 1, 0, false, false},
    };
    for (const Step& step : steps)
    {
        // The last branch throws the key away; it is there to take the flag down, after which the
        // next step shows its own effect.
        if (step.m_Action == 0)
            Set(TINT, qvVMath::Vector4(step.m_Red, 0.0f, 0.0f, 1.0f));
        else if (step.m_Action == 1)
            EXPECT_EQ(qvGameSystem::ClearRenderConstant(m_Constants, TINT), step.m_Cleared) << step.m_What;
        else
            Key(m_Constants);
        EXPECT_EQ(qvGameSystem::AreRenderConstantsUpdated(m_Constants), step.m_Changed) << step.m_What;
    }
    // The last constant was cleared, and clearing removes the entry instead of leaving an empty
    // one.
    EXPECT_EQ(qvGameSystem::GetRenderConstantCount(m_Constants), 0u);
}

TEST_F(RenderConstantsTest, an_element_set_takes_the_other_elements_from_the_material)
{
    SetterData data = {m_Constants, m_Material};
    // The set is still empty, so x, y and z must come from the material's (1, 1, 1, 1) and only w
    // from the property.
    EXPECT_EQ(qvGameSystem::SetMaterialConstant(m_Material, qvHashString64("tint.w"), PropertyVar(0.25), 0, SetOverride,
                                                &data),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Values(TINT), (std::vector<float>{1, 1, 1, 0.25f}));

    // An array constant the file gives no values starts from zeros.
    EXPECT_EQ(qvGameSystem::SetMaterialConstant(m_Material, qvHashString64("tints.y"), PropertyVar(2.0), 2, SetOverride,
                                                &data),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Values(TINTS), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
}

TEST_F(RenderConstantsTest, a_value_index_at_the_value_count_logs_and_changes_nothing)
{
    struct Case
    {
        qvHashId    m_Name;
        uint32_t    m_Index;
        const char* m_Line;
    };
    // The first index past the end is the one to test: tint has one value, so 1 is refused, and
    // tints has three, so 3 is.
    const Case cases[] = {
        {TINT, 1, "Tried to set index outside of bounds for property tint[1]: 1"},
        {TINTS, 3, "Tried to set index outside of bounds for property tints[3]: 3"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        // Goes through the direct set, which returns nothing to check here, so the log and the
        // state of the set have to show the refusal.
        Set(c.m_Name, qvVMath::Vector4(2.0f), c.m_Index);
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << m_Log.All();
    }
    // Neither a constant nor a change came of them.
    EXPECT_EQ(qvGameSystem::GetRenderConstantCount(m_Constants), 0u);
    EXPECT_FALSE(qvGameSystem::AreRenderConstantsUpdated(m_Constants));

    // Inside the array the set goes through, and an overridden constant is bounded the same way.
    Set(TINTS, qvVMath::Vector4(2.0f), 2);
    m_Log.Clear();
    // The valid set just before raised the changed flag. Hashing takes it down, so the check below
    // speaks for the refused set alone.
    Key(m_Constants);
    // This time tints is already in the set, so the bound is met on an existing override and not
    // while creating one.
    Set(TINTS, qvVMath::Vector4(3.0f), 3);
    EXPECT_TRUE(m_Log.Contains("tints[3]: 3"));
    EXPECT_FALSE(qvGameSystem::AreRenderConstantsUpdated(m_Constants));

    // A name the material does not know leaves nothing in the set.
    Set(qvHashString64("unknown"), qvVMath::Vector4(1.0f));
    // The one constant is tints, from the valid set above.
    EXPECT_EQ(qvGameSystem::GetRenderConstantCount(m_Constants), 1u);
}

TEST_F(RenderConstantsTest, the_batch_key_depends_on_names_values_and_their_order)
{
    // A second set with the same names and values, added in the same order. Equal keys show that
    // the key comes from the contents and not from the address of the set.
    qvGameSystem::HComponentRenderConstants other = qvGameSystem::CreateRenderConstants();
    const qvVMath::Vector4 red(1, 0, 0, 1);
    const qvVMath::Vector4 blue(0, 0, 1, 1);
    Set(TINT, red);
    Set(TINTS, blue);
    qvGameSystem::SetRenderConstant(other, m_Material, TINT, 0, 0, PropertyVar(red));
    qvGameSystem::SetRenderConstant(other, m_Material, TINTS, 0, 0, PropertyVar(blue));
    EXPECT_EQ(Key(m_Constants), Key(other));

    // The same contents added in the opposite order. The key depends on the order in the set, so
    // components that look alike but set their constants in a different order get different keys.
    qvGameSystem::HComponentRenderConstants reordered = qvGameSystem::CreateRenderConstants();
    qvGameSystem::SetRenderConstant(reordered, m_Material, TINTS, 0, 0, PropertyVar(blue));
    qvGameSystem::SetRenderConstant(reordered, m_Material, TINT, 0, 0, PropertyVar(red));
    EXPECT_NE(Key(m_Constants), Key(reordered));

    // From here on other differs from the fixture's set only in the first value of tints, red in
    // place of blue.
    qvGameSystem::SetRenderConstant(other, m_Material, TINTS, 0, 0, PropertyVar(red));
    EXPECT_NE(Key(m_Constants), Key(other));

    // The whole value array counts, not only the first value.
    qvVMath::Vector4 values[3] = {blue, blue, blue};
    qvGameSystem::SetRenderConstantValues(other, TINTS, values, 3);
    qvGameSystem::SetRenderConstantValues(reordered, TINTS, values, 2);
    EXPECT_NE(Key(other), Key(reordered));

    // The test created these two itself; the fixture's own set is left to TearDown.
    qvGameSystem::DestroyRenderConstants(other);
    qvGameSystem::DestroyRenderConstants(reordered);
}

TEST_F(RenderConstantsTest, the_set_grows_past_its_first_capacities)
{
    // More constants than the first array (4) and value-hash table (8) hold.
    std::vector<qvHashId> names;
    // Twenty entries exceed both starting sizes, so the array and the table each have to grow
    // while they hold data.
    for (int i = 0; i < 20; ++i)
    {
        std::string name = "c" + std::to_string(i);
        names.push_back(qvHashString64(name.c_str()));
        // One float fills all four components, so constant number 7 reads back as 7, 7, 7, 7.
        qvVMath::Vector4 value((float)i);
        // This call takes no material, so it can store names such as "c0" that the test material
        // does not have. Set would leave nothing behind for them.
        qvGameSystem::SetRenderConstantValues(m_Constants, names.back(), &value, 1);
    }
    // Fatal on a mismatch, because the loop below fetches constants by index up to 19.
    ASSERT_EQ(qvGameSystem::GetRenderConstantCount(m_Constants), 20u);
    for (uint32_t i = 0; i < 20; ++i)
    {
        // Constants keep the order in which they were added, also across the growth, so slot i
        // holds names[i].
        EXPECT_EQ(qvRender::GetConstantName(qvGameSystem::GetRenderConstantAt(m_Constants, i)), names[i]);
        EXPECT_EQ(Values(names[i]), std::vector<float>(4, (float)i));
    }
    // Takes the flag down, so that the set below starts from an unchanged state.
    Key(m_Constants);
    qvVMath::Vector4 same(7.0f);
    // Writes the value that c7 already has. To see that it is the same, the set must still find
    // what it recorded for c7 before it grew; a lost record would count as a change.
    qvGameSystem::SetRenderConstantValues(m_Constants, names[7], &same, 1);
    EXPECT_FALSE(qvGameSystem::AreRenderConstantsUpdated(m_Constants));

    // Removal moves the last constant into the freed slot.
    EXPECT_TRUE(qvGameSystem::ClearRenderConstant(m_Constants, names[0]));
    // Constant c19 now sits in slot 0, so an index or an order taken before a clear no longer
    // holds after it.
    EXPECT_EQ(qvRender::GetConstantName(qvGameSystem::GetRenderConstantAt(m_Constants, 0)), names[19]);
}

TEST_F(RenderConstantsTest, render_objects_get_the_sets_constants_in_its_shared_buffer)
{
    Set(TINT, qvVMath::Vector4(0.5f));
    // Both objects are filled from the same set, one before and one after its contents change.
    qvRender::RenderObject first;
    qvRender::RenderObject second;
    qvGameSystem::FillRenderObjectConstants(&first, m_Constants);
    // Swaps the contents of the set between the two fills: tint goes and tints comes, with only
    // its middle vec4 written.
    qvGameSystem::ClearRenderConstant(m_Constants, TINT);
    Set(TINTS, qvVMath::Vector4(0.25f), 1);
    qvGameSystem::FillRenderObjectConstants(&second, m_Constants);
    ASSERT_NE(first.m_ConstantBuffer, nullptr);
    // Both objects point at one buffer that belongs to the set, so the second fill also changes
    // what the first object sees. An object does not keep the constants it was filled with.
    EXPECT_EQ(first.m_ConstantBuffer, second.m_ConstantBuffer);
    // The buffer holds what the set holds now, and nothing it dropped.
    EXPECT_EQ(qvRender::GetNamedConstantCount(second.m_ConstantBuffer), 1u);
    qvVMath::Vector4* values = 0;
    uint32_t count = 0;
    // The first fill had put tint into this buffer, so its absence shows that a fill also removes
    // what the set no longer has.
    EXPECT_FALSE(qvRender::GetNamedConstant(second.m_ConstantBuffer, TINT, &values, &count));
    // Fatal, since values is read below.
    ASSERT_TRUE(qvRender::GetNamedConstant(second.m_ConstantBuffer, TINTS, &values, &count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(values[1].y, 0.25f);
    // The first vec4 was never set and comes from the material, which has no values for tints,
    // hence 0.
    EXPECT_EQ(values[0].y, 0.0f);
}

TEST_F(RenderConstantsTest, material_constants_read_as_properties)
{
    // Needed only for the rows with overrides, where tints is written through the property path.
    SetterData data = {m_Constants, m_Material};
    struct Case
    {
        const char*                  m_Id;
        uint32_t                     m_Index;
        // The set is filled at the first row with true and is not emptied again, so rows with
        // false must stay ahead of them.
        bool                         m_Overridden;
        qvGameObject::PropertyResult m_Result;
        qvGameObject::PropertyType   m_Type;
        // The number itself for an element, the x component for a whole vec4. Rows that fail leave
        // it at 0, and it is not read for them.
        float                        m_First;
    };
    // The two INVALID_INDEX rows show that the bound holds with and without an override, for a
    // whole constant and for an element. An unknown element letter counts as a property that was
    // not found.
    const Case cases[] = {
        {"tint", 0, false, qvGameObject::PROPERTY_RESULT_OK, qvGameObject::PROPERTY_TYPE_VECTOR4, 1.0f},
        {"tint.y", 0, false, qvGameObject::PROPERTY_RESULT_OK, qvGameObject::PROPERTY_TYPE_NUMBER, 1.0f},
        {"tint", 1, false, qvGameObject::PROPERTY_RESULT_INVALID_INDEX, qvGameObject::PROPERTY_TYPE_NUMBER, 0},
        {"tint.v", 0, false, qvGameObject::PROPERTY_RESULT_NOT_FOUND, qvGameObject::PROPERTY_TYPE_NUMBER, 0},
        {"missing", 0, false, qvGameObject::PROPERTY_RESULT_NOT_FOUND, qvGameObject::PROPERTY_TYPE_NUMBER, 0},
        {"tint", 0, true, qvGameObject::PROPERTY_RESULT_OK, qvGameObject::PROPERTY_TYPE_VECTOR4, 0.5f},
        {"tint.y", 0, true, qvGameObject::PROPERTY_RESULT_OK, qvGameObject::PROPERTY_TYPE_NUMBER, 0.75f},
        {"tint.x", 1, true, qvGameObject::PROPERTY_RESULT_INVALID_INDEX, qvGameObject::PROPERTY_TYPE_NUMBER, 0},
        {"tints.z", 2, true, qvGameObject::PROPERTY_RESULT_OK, qvGameObject::PROPERTY_TYPE_NUMBER, 3.0f},
    };
    for (const Case& c : cases)
    {
        // The count is 0 only before the first overridden row, so the overrides are written once.
        if (c.m_Overridden && qvGameSystem::GetRenderConstantCount(m_Constants) == 0)
        {
            // Only y is 0.75, so the "tint.y" row can tell the right element from its neighbours.
            Set(TINT, qvVMath::Vector4(0.5f, 0.75f, 0.5f, 0.5f));
            qvGameSystem::SetMaterialConstant(m_Material, qvHashString64("tints"),
                                              PropertyVar(qvVMath::Vector4(3.0f)), 2, SetOverride, &data);
        }
        // Asking for a pointer must change neither the result nor the value, only whether
        // m_ValuePtr is set.
        for (bool use_pointer : {false, true})
        {
            PropertyDesc desc;
            qvGameObject::PropertyResult result = qvGameSystem::GetMaterialConstant(
                m_Material, qvHashString64(c.m_Id), c.m_Index, &desc, use_pointer, GetOverride, m_Constants);
            ASSERT_EQ(result, c.m_Result) << c.m_Id << "[" << c.m_Index << "]";
            if (result != qvGameObject::PROPERTY_RESULT_OK)
                continue;
            EXPECT_EQ(desc.m_Variant.m_Type, c.m_Type) << c.m_Id;
            // Numbers are held as double and vectors as float, so the number is narrowed to
            // compare both with the same expected float.
            float first = c.m_Type == qvGameObject::PROPERTY_TYPE_NUMBER ? (float)desc.m_Variant.m_Number
                                                                         : desc.m_Variant.m_V4[0];
            EXPECT_EQ(first, c.m_First) << c.m_Id;
            // Only an override is live storage for property animation.
            EXPECT_EQ(desc.m_ValuePtr != nullptr, use_pointer && c.m_Overridden) << c.m_Id;
            if (desc.m_ValuePtr)
            {
                // For "tint.y" the pointer must lead to the y component, 0.75, and not to the
                // start of the vec4, 0.5.
                EXPECT_EQ(*desc.m_ValuePtr, c.m_First) << c.m_Id;
            }
            // A whole vec4 also lists the ids of its elements, such as "tint.w" in slot 3. When a
            // single element was asked for there is nothing to list, and the id stays 0.
            bool whole = c.m_Type == qvGameObject::PROPERTY_TYPE_VECTOR4;
            EXPECT_EQ(desc.m_ElementIds[3], whole ? qvHashString64((std::string(c.m_Id) + ".w").c_str()) : 0u)
                << c.m_Id;
        }
    }
}

TEST_F(RenderConstantsTest, material_constants_take_vector4_or_quat_whole_and_numbers_by_element)
{
    SetterData data = {m_Constants, m_Material};
    struct Case
    {
        const char*                  m_Id;
        PropertyVar                  m_Value;
        qvGameObject::PropertyResult m_Result;
    };
    // All rows write to the same set, so the final value depends on their order. A whole constant
    // takes a vec4 or a quaternion, an element only a number.
    const Case cases[] = {
        {"tint", PropertyVar(qvVMath::Vector4(0.5f)), qvGameObject::PROPERTY_RESULT_OK},
        {"tint", PropertyVar(qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f)), qvGameObject::PROPERTY_RESULT_OK},
        {"tint", PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"tint", PropertyVar(qvVMath::Vector3(1.0f)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"tint.z", PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_OK},
        {"tint.z", PropertyVar(qvVMath::Vector4(1.0f)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"tint.z", PropertyVar(TINT), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"missing", PropertyVar(qvVMath::Vector4(1.0f)), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        // A sampler has a location but is no constant.
        {"texture_sampler", PropertyVar(qvVMath::Vector4(1.0f)), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(qvGameSystem::SetMaterialConstant(m_Material, qvHashString64(c.m_Id), c.m_Value, 0, SetOverride, &data),
                  c.m_Result)
            << c.m_Id;
    }
    // The quaternion (0, 0, 0, 1) replaced the 0.5 values, then "tint.z" set z to 1. The refused
    // rows changed nothing, or the result would differ from (0, 0, 1, 1).
    EXPECT_EQ(Values(TINT), (std::vector<float>{0, 0, 1, 1}));
}

// Resources as properties ------------------------------------------------------------------------

TEST_F(RenderConstantsTest, a_resource_property_takes_only_loaded_resources_of_its_types)
{
    Put({"rgba4.texturec"});
    // Loaded up front, because a resource property does not load anything: it finds a resource by
    // the hash of its path among those already there.
    void* texture = Load("/rgba4.texturec");
    ASSERT_NE(texture, nullptr);
    // Stands for the component's field and is carried from row to row. It starts out null, with no
    // resource to give back on the first change.
    void* slot = 0;
    const qvHashId material_only[] = {qvGameSystem::MATERIAL_EXT_HASH};
    const qvHashId materials_and_textures[] = {qvGameSystem::MATERIAL_EXT_HASH, qvGameSystem::TEXTURE_EXT_HASH};
    // The fixture already holds the material, so the counts below are checked as differences from
    // this number.
    uint32_t material_refs = qvResource::GetRefCount(m_Factory, m_Material);

    struct Case
    {
        const char*                  m_What;
        PropertyVar                  m_Value;
        const qvHashId*              m_Extensions;
        uint32_t                     m_ExtensionCount;
        qvGameObject::PropertyResult m_Result;
        // What the slot must hold after the row. A refused value leaves it as it was, which is
        // null for the first three rows.
        void*                        m_Slot;
    };
    // The texture is refused where only materials are allowed and accepted where both are, so the
    // list of extensions decides and not the resource. "/red.materialc" has an allowed extension,
    // but it has not been loaded.
    const Case cases[] = {
        {"a number", PropertyVar(1.0), material_only, 1, qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, 0},
        {"a texture for a material", PropertyVar((qvHashId)qvHashString64("/rgba4.texturec")), material_only, 1,
         qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE, 0},
        {"a material not loaded", PropertyVar((qvHashId)qvHashString64("/red.materialc")), material_only, 1,
         qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND, 0},
        {"the material", PropertyVar((qvHashId)qvHashString64("/test.materialc")), material_only, 1,
         qvGameObject::PROPERTY_RESULT_OK, m_Material},
        {"the material again", PropertyVar((qvHashId)qvHashString64("/test.materialc")), materials_and_textures, 2,
         qvGameObject::PROPERTY_RESULT_OK, m_Material},
        {"the texture", PropertyVar((qvHashId)qvHashString64("/rgba4.texturec")), materials_and_textures, 2,
         qvGameObject::PROPERTY_RESULT_OK, texture},
    };
    // Extra references on the material after each row. The refusals take none and the first
    // success takes one. Setting the same material again must not add a second, and when the
    // texture replaces it, the slot's reference is given back.
    const uint32_t material_refs_after[] = {0, 0, 0, 1, 1, 0};
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        EXPECT_EQ(qvGameSystem::SetResourceProperty(m_Factory, c.m_Value, c.m_Extensions, c.m_ExtensionCount, &slot),
                  c.m_Result)
            << c.m_What;
        // The slot and the count are checked together, as a slot that changes without its
        // reference would leave a resource freed too early or never.
        EXPECT_EQ(slot, c.m_Slot) << c.m_What;
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, m_Material), material_refs + material_refs_after[i]) << c.m_What;
    }

    PropertyDesc desc;
    // Reading turns the pointer back into the hash of the resource's path, the same form in which
    // it was set.
    EXPECT_EQ(qvGameSystem::GetResourceProperty(m_Factory, slot, &desc), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Type, qvGameObject::PROPERTY_TYPE_HASH);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/rgba4.texturec"));
    // The address of a local variable cannot be a resource of this factory, so the lookup must
    // fail and not read through the pointer.
    int unknown = 0;
    EXPECT_EQ(qvGameSystem::GetResourceProperty(m_Factory, &unknown, &desc),
              qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND);
    // Gives back the reference that the slot took on the texture in the last row.
    qvResource::Release(m_Factory, slot);
}

// Vectors as properties ---------------------------------------------------------------------------

TEST_F(RenderConstantsTest, vector_properties_by_whole_and_by_element)
{
    // The ids are those of the whole vector and of x, y and z; the last argument is the read-only
    // flag. The ids are hashed beforehand, so a property is matched by comparing hashes.
    const qvGameSystem::PropVector3 scale(qvHashString64("scale"), qvHashString64("scale.x"), qvHashString64("scale.y"),
                                          qvHashString64("scale.z"), false);
    const qvGameSystem::PropVector3 size(qvHashString64("size"), qvHashString64("size.x"), qvHashString64("size.y"),
                                         qvHashString64("size.z"), true);
    struct Case
    {
        const char*                  m_Id;
        bool                         m_ReadOnly;
        PropertyVar                  m_Value;
        qvGameObject::PropertyResult m_Result;
        qvVMath::Vector3             m_After;
    };
    // Each row starts from what the row before left in the same vector. For scale, (2, 3, 4)
    // becomes (2, 5, 4) through "scale.y", and the three refused rows leave that alone. The last
    // row for size shows that a wrong type is reported as such even on a read-only property, and
    // stores nothing.
    const Case cases[] = {
        {"scale", false, PropertyVar(qvVMath::Vector3(2, 3, 4)), qvGameObject::PROPERTY_RESULT_OK, {2, 3, 4}},
        {"scale.y", false, PropertyVar(5.0), qvGameObject::PROPERTY_RESULT_OK, {2, 5, 4}},
        {"scale", false, PropertyVar(qvVMath::Vector4(1)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, {2, 5, 4}},
        {"scale.z", false, PropertyVar(qvVMath::Vector3(1)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, {2, 5, 4}},
        {"scale.w", false, PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND, {2, 5, 4}},
        // Read-only: the value is stored all the same.
        {"size", true, PropertyVar(qvVMath::Vector3(7, 8, 9)), qvGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION,
         {7, 8, 9}},
        {"size.x", true, PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION, {1, 8, 9}},
        {"size.x", true, PropertyVar(qvVMath::Vector3(1)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, {1, 8, 9}},
    };
    qvVMath::Vector3 scale_value(1.0f);
    qvVMath::Vector3 size_value(1.0f);
    for (const Case& c : cases)
    {
        // The two vectors are kept apart, so the rows of one do not disturb the expected values of
        // the other.
        qvVMath::Vector3* value = c.m_ReadOnly ? &size_value : &scale_value;
        const qvGameSystem::PropVector3& ids = c.m_ReadOnly ? size : scale;
        EXPECT_EQ(qvGameSystem::SetPropertyVector3(qvHashString64(c.m_Id), c.m_Value, value, ids), c.m_Result) << c.m_Id;
        EXPECT_EQ(value->x, c.m_After.x) << c.m_Id;
        EXPECT_EQ(value->y, c.m_After.y) << c.m_Id;
        EXPECT_EQ(value->z, c.m_After.z) << c.m_Id;
    }

    PropertyDesc desc;
    // Fatal, because desc is only worth reading when the call succeeded.
    ASSERT_EQ(qvGameSystem::GetPropertyVector3(&desc, qvHashString64("size"), size_value, size),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_TRUE(desc.m_ReadOnly);
    EXPECT_EQ(desc.m_Variant.m_Type, qvGameObject::PROPERTY_TYPE_VECTOR3);
    // Reading the whole vector also names its elements, in the order x, y, z.
    EXPECT_EQ(desc.m_ElementIds[2], qvHashString64("size.z"));
    // Reuses desc after the read-only size, so the read-only flag must be written as false here
    // and not merely left alone.
    ASSERT_EQ(qvGameSystem::GetPropertyVector3(&desc, qvHashString64("scale.y"), scale_value, scale),
              qvGameObject::PROPERTY_RESULT_OK);
    // Set by the second row above and untouched by the refused rows after it.
    EXPECT_EQ(desc.m_Variant.m_Number, 5.0);
    EXPECT_FALSE(desc.m_ReadOnly);
    EXPECT_EQ(qvGameSystem::GetPropertyVector3(&desc, qvHashString64("scale.w"), scale_value, scale),
              qvGameObject::PROPERTY_RESULT_NOT_FOUND);

    // The same rules with a fourth element; the flag stays last.
    const qvGameSystem::PropVector4 color(qvHashString64("color"), qvHashString64("color.x"), qvHashString64("color.y"),
                                          qvHashString64("color.z"), qvHashString64("color.w"), false);
    qvVMath::Vector4 color_value(0.0f);
    EXPECT_EQ(qvGameSystem::SetPropertyVector4(qvHashString64("color.w"), PropertyVar(0.5), &color_value, color),
              qvGameObject::PROPERTY_RESULT_OK);
    // A vector3 does not pass for a vector4, and the refusal must leave the w of 0.5 that the read
    // below expects.
    EXPECT_EQ(qvGameSystem::SetPropertyVector4(qvHashString64("color"), PropertyVar(qvVMath::Vector3(1)), &color_value,
                                               color),
              qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH);
    ASSERT_EQ(qvGameSystem::GetPropertyVector4(&desc, qvHashString64("color"), color_value, color),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_V4[3], 0.5f);
    EXPECT_EQ(desc.m_ElementIds[3], qvHashString64("color.w"));
}

// Message errors ---------------------------------------------------------------------------------

TEST_F(RenderConstantsTest, a_message_error_names_the_message_its_sender_and_receiver)
{
    // The socket has to exist because the log line shows its name, "errors", in front of both
    // paths.
    qvMessage::HSocket socket = 0;
    ASSERT_EQ(qvMessage::NewSocket("errors", &socket), qvMessage::RESULT_OK);
    // The message is built in place and never posted, so the test supplies aligned storage for it.
    // The zeros cover the fields that are not set below.
    alignas(16) uint8_t storage[sizeof(qvMessage::Message) + 16] = {};
    qvMessage::Message* message = (qvMessage::Message*)storage;
    // The message carries only hashes, and the expected line shows their text, so it relies on the
    // hash library being able to turn them back into strings.
    message->m_Id = qvHashString64("set_camera");
    message->m_Sender.m_Socket = socket;
    message->m_Sender.m_Path = qvHashString64("/sender");
    message->m_Sender.m_Fragment = qvHashString64("script");
    message->m_Receiver.m_Socket = socket;
    message->m_Receiver.m_Path = qvHashString64("/camera");
    message->m_Receiver.m_Fragment = qvHashString64("camera");

    m_Log.Clear();
    // The caller's text is formatted first and the sentence about the message follows after a
    // space, so the text brings its own full stop.
    qvGameSystem::LogMessageError(message, "Could not do it (%d).", 8);
    // Compares the whole log, which also rules out an announcement when everything fits.
    EXPECT_EQ(m_Log.Messages(), std::vector<std::string>{"Could not do it (8). Message 'set_camera' sent from "
                                                         "errors:/sender#script to errors:/camera#camera."});

    // A text that does not fit is cut to the buffer and announced first.
    m_Log.Clear();
    // 600 characters are more than the buffer takes. What remains is 511, so the sentence about
    // the message is lost altogether.
    std::string long_text(600, 'a');
    qvGameSystem::LogMessageError(message, "%s", long_text.c_str());
    std::vector<qvTest::LogLine> lines = m_Log.Lines();
    // Fatal, because both lines are read by index.
    ASSERT_EQ(lines.size(), 2u) << m_Log.All();
    EXPECT_EQ(lines[0].m_Severity, qvLog::LOG_SEVERITY_ERROR);
    EXPECT_EQ(lines[0].m_Message, "Buffer underflow when formatting message-error (LogMessageError)");
    EXPECT_EQ(lines[1].m_Message, std::string(511, 'a'));

    // A text that fits but leaves no room for the whole sentence after it: cut, announced too.
    m_Log.Clear();
    // 480 characters fit, which leaves 31 of the 511 for the sentence.
    qvGameSystem::LogMessageError(message, "%s", std::string(480, 'b').c_str());
    lines = m_Log.Lines();
    ASSERT_EQ(lines.size(), 2u) << m_Log.All();
    EXPECT_EQ(lines[0].m_Message, "Buffer underflow when formatting message-error (LogMessageError)");
    EXPECT_EQ(lines[1].m_Message.size(), 511u);
    // The first ten characters after the text show that the sentence was begun and then cut, not
    // dropped as a whole.
    EXPECT_EQ(lines[1].m_Message.substr(480, 10), " Message '");
    // Comes last, since the log lines above look up the name of the socket.
    qvMessage::DeleteSocket(socket);
}
