// The register: registration limits and refusals, update order from priorities and the
// "gameobject.update_order" setting, and the collection defaults.

#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // These stubs matter for their addresses: registration looks at whether a type has the
    // functions, and the one test that uses them runs no update, so neither body is called.
    Result NoOpUpdate(const ComponentsUpdateParams*, ComponentsUpdateResult*) { return RESULT_OK; }
    Result NoOpAddToUpdate(const ComponentAddToUpdateParams*) { return RESULT_OK; }
}

TEST(GameObjectRegister, register_refuses_the_256th_type_and_a_second_type_of_one_resource_type)
{
    HRegister regist = NewRegister();
    // Resource types are compared as handles only; any distinct addresses do.
    static char resource_types[256];
    // Fills the register to its limit with handles counted up from index 0. Index 255 is kept back
    // for the extra type below, so that its refusal comes from a full register and not from a
    // handle that is already registered.
    for (uint32_t i = 0; i < MAX_COMPONENT_TYPES; ++i)
    {
        ComponentType type;
        type.m_ResourceType = (qvResource::HResourceType)&resource_types[i];
        type.m_Name = "t";
        ASSERT_EQ(RegisterComponentType(regist, type), RESULT_OK) << i;
    }
    ComponentType extra;
    extra.m_ResourceType = (qvResource::HResourceType)&resource_types[255];
    extra.m_Name = "extra";
    EXPECT_EQ(RegisterComponentType(regist, extra), RESULT_OUT_OF_RESOURCES);
    EXPECT_EQ(GetComponentTypeCount(regist), MAX_COMPONENT_TYPES);
    DeleteRegister(regist);

    regist = NewRegister();
    ComponentType first;
    first.m_ResourceType = (qvResource::HResourceType)&resource_types[0];
    first.m_Name = "a";
    EXPECT_EQ(RegisterComponentType(regist, first), RESULT_OK);
    EXPECT_EQ(RegisterComponentType(regist, first), RESULT_ALREADY_REGISTERED);
    // Starts at a value that one registration cannot give, so reading 0 afterwards proves that the
    // lookup wrote it.
    uint32_t index = 99;
    EXPECT_EQ(FindComponentType(regist, first.m_ResourceType, &index), GetComponentType(regist, 0));
    EXPECT_EQ(index, 0u);
    // The test sets the name alone, so the hash must have been computed during registration.
    EXPECT_EQ(GetComponentType(regist, 0)->m_NameHash, qvHashString64("a"));
    // A miss gives null. The index pointer may be 0 when the caller does not want the index.
    EXPECT_EQ(FindComponentType(regist, (qvResource::HResourceType)&resource_types[1], 0), nullptr);
    DeleteRegister(regist);
}

TEST(GameObjectRegister, register_refuses_update_without_add_to_update)
{
    HRegister regist = NewRegister();
    static char resource_type;
    ComponentType type;
    type.m_ResourceType = (qvResource::HResourceType)&resource_type;
    type.m_Name = "spritec";
    ComponentTypeSetUpdateFn(&type, NoOpUpdate);
    qvTest::LogCapture log;
    EXPECT_EQ(RegisterComponentType(regist, type), RESULT_INVALID_OPERATION);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Registering an Update function for 'spritec' requires the registration of an AddToUpdate function."));
    // Nothing of the refused type may stay behind. If it did, the second attempt below, with the
    // same resource type, would end in RESULT_ALREADY_REGISTERED.
    EXPECT_EQ(GetComponentTypeCount(regist), 0u);
    ComponentTypeSetAddToUpdateFn(&type, NoOpAddToUpdate);
    EXPECT_EQ(RegisterComponentType(regist, type), RESULT_OK);
    DeleteRegister(regist);
}

// Other modules read the flags as one word: type index in bits 0-15, user data bit 16, reads
// transforms bit 17.
static uint32_t FlagWord(const ComponentType& type)
{
    uint32_t flags;
    // The flag word is found as the four bytes right after the pointer m_IterProperties. A member
    // put between the two, or a change in the size of that one, would make this read something
    // else. memcpy copies the bytes without breaking the aliasing rules.
    memcpy(&flags, (const uint8_t*)&type + offsetof(ComponentType, m_IterProperties) + sizeof(void*), sizeof(flags));
    return flags;
}

TEST(GameObjectRegister, flag_setters_change_their_own_bit_of_the_flag_word)
{
    ComponentType type;
    // A type index with bits set shows whether a setter disturbs bits 0-15. The word goes from
    // 0x1234 to 0x11234 with user data, to 0x31234 with transforms added, and to 0x21234 once user
    // data is cleared again.
    type.m_TypeIndex = 0x1234;
    ComponentTypeSetInstanceHasUserData(&type, true);
    EXPECT_EQ(FlagWord(type), 0x1234u | (1u << 16));
    ComponentTypeSetReadsTransforms(&type, true);
    EXPECT_EQ(FlagWord(type), 0x1234u | (1u << 16) | (1u << 17));
    ComponentTypeSetInstanceHasUserData(&type, false);
    EXPECT_EQ(FlagWord(type), 0x1234u | (1u << 17));
}

TEST(GameObjectRegister, default_collection_capacity_stops_at_32765)
{
    HRegister regist = NewRegister();
    EXPECT_EQ(GetDefaultCollectionCapacity(regist), 1024u);
    EXPECT_EQ(GetDefaultInputStackCapacity(regist), 16u);
    EXPECT_EQ(SetDefaultCollectionCapacity(regist, 32765), RESULT_OK);
    EXPECT_EQ(GetDefaultCollectionCapacity(regist), 32765u);
    // One above the limit is refused rather than clamped, and the value set before stays in force.
    EXPECT_EQ(SetDefaultCollectionCapacity(regist, 32766), RESULT_INVALID_OPERATION);
    EXPECT_EQ(GetDefaultCollectionCapacity(regist), 32765u);
    SetDefaultInputStackCapacity(regist, 3);
    EXPECT_EQ(GetDefaultInputStackCapacity(regist), 3u);
    DeleteRegister(regist);
}

using GameObjectUpdateOrder = GameObjectTest;

TEST_F(GameObjectUpdateOrder, setting_orders_listed_types_first_and_logs_one_error_for_an_unknown_extension)
{
    AddType("collectionproxyc", 100);
    AddType("scriptc", 200);
    AddType("spritec", 1100);
    HCollection collection = NewCollection("order");

    qvTest::LogCapture log;
    // Priorities are handed out by position among the known entries: spritec gets 0, nosuchc is
    // logged without using up a number, and scriptc gets 1. The type that is not listed,
    // collectionproxyc, keeps its 100 and so sorts last.
    ApplyUpdateOrder(m_Register, m_Factory, "spritec,nosuchc,scriptc");
    EXPECT_EQ(log.Count("Unknown resource-type extension for update_order"), 1u);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unknown resource-type extension for update_order: nosuchc"));
    EXPECT_EQ(log.Lines()[0].m_Domain, "ENGINE");
    // Index 2 is still spritec here, the third type added: the setting changes priorities and
    // moves nothing until the sort.
    EXPECT_EQ(GetComponentType(m_Register, 2)->m_UpdateOrderPrio, 0);
    EXPECT_EQ(GetComponentType(m_Register, 1)->m_UpdateOrderPrio, 1);

    // Until sorted, the update order is registration order.
    UpdateContext context = {0.016f};
    // Drops the events of setting up, so that the next Take holds those of the update alone.
    Take();
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_EQ(Take(), (std::vector<std::string>{"collectionproxyc:update", "scriptc:update", "spritec:update"}));

    SortComponentTypes(m_Register);
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_EQ(Take(), (std::vector<std::string>{"spritec:update", "scriptc:update", "collectionproxyc:update"}));
    // Render follows the same sorted order as Update, not an order of its own.
    ASSERT_TRUE(Render(collection));
    EXPECT_EQ(Take(), (std::vector<std::string>{"spritec:render", "scriptc:render", "collectionproxyc:render"}));
}

TEST_F(GameObjectUpdateOrder, equal_priorities_keep_registration_order)
{
    AddType("bc", 5);
    AddType("ac", 1);
    AddType("cc", 5);
    AddType("dc", 5);
    HCollection collection = NewCollection("order");
    // The priorities are 5, 1, 5, 5. ac moves to the front and the three types with 5 must stay as
    // bc, cc, dc, so the sort may not reorder equal keys.
    SortComponentTypes(m_Register);
    Take();
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(Take(), (std::vector<std::string>{"ac:postupdate", "bc:postupdate", "cc:postupdate", "dc:postupdate"}));

    // Worlds follow registration order whatever the update order.
    DeleteCollection(collection);
    // bc comes before ac again although ac sorts first for updates.
    EXPECT_EQ(Take(), (std::vector<std::string>{"bc:deleteworld", "ac:deleteworld", "cc:deleteworld", "dc:deleteworld"}));
}

TEST_F(GameObjectUpdateOrder, update_order_accepts_spaces_and_ignores_empty_entries)
{
    AddType("scriptc", 200);
    AddType("spritec", 1100);
    qvTest::LogCapture log;
    // The blank between two commas and the end after the last comma are both empty entries. They
    // log nothing and take no number, so spritec gets 0 and scriptc 1.
    ApplyUpdateOrder(m_Register, m_Factory, " spritec , ,scriptc,");
    EXPECT_EQ(log.Lines().size(), 0u);
    EXPECT_EQ(GetComponentType(m_Register, 1)->m_UpdateOrderPrio, 0);
    EXPECT_EQ(GetComponentType(m_Register, 0)->m_UpdateOrderPrio, 1);
    // The address of the log serves as a handle that no type was registered with.
    EXPECT_EQ(SetUpdateOrderPrio(m_Register, (qvResource::HResourceType)&log, 3), RESULT_RESOURCE_TYPE_NOT_FOUND);
}
