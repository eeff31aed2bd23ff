// Component types linked through descriptors: creation at start-up from the resource types the
// factory knows, and destruction that calls back only types that were made.

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // The descriptor callbacks are plain functions without access to the fixture, so they report
    // through these globals.
    int g_Creates = 0;
    int g_Destroys = 0;
    Result g_CreateResult = RESULT_OK;
    // Stored by the create callback and compared by the destroy callback, to show that both get
    // the same context.
    const ComponentTypeCreateCtx* g_SeenContext = 0;

    Result CreateDescType(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        ++g_Creates;
        g_SeenContext = ctx;
        // Priority and transform flag are set before the result is returned, so they are written
        // even when the test asks for a failure.
        ComponentTypeSetPrio(type, 250);
        ComponentTypeSetReadsTransforms(type, true);
        return g_CreateResult;
    }

    Result DestroyDescType(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        EXPECT_EQ(ctx, g_SeenContext);
        EXPECT_STREQ(type->m_Name, "descc");
        ++g_Destroys;
        // A failure on purpose: the caller is expected to log it and still answer RESULT_OK.
        return RESULT_UNKNOWN_ERROR;
    }
}

QV_DECLARE_COMPONENT_TYPE(g_DescType, "descc", CreateDescType, DestroyDescType);

class GameObjectDescriptors : public GameObjectTest
{
protected:
    void SetUp() override
    {
        // Has to run first, since the context below takes over the factory and the register. The
        // globals outlive a single test and are therefore reset each time.
        GameObjectTest::SetUp();
        g_Creates = 0;
        g_Destroys = 0;
        g_CreateResult = RESULT_OK;
        m_Context.m_Config = 0;
        m_Context.m_Factory = m_Factory;
        m_Context.m_Register = m_Register;
        m_Context.m_Script = 0;
        m_Context.m_Contexts.SetCapacity(3, 8);
    }

    ComponentTypeCreateCtx m_Context;
};

TEST_F(GameObjectDescriptors, descriptor_types_are_created_with_user_data_and_their_index)
{
    ASSERT_EQ(GetFirstComponentTypeDescriptor(), &g_DescType);
    // Takes type index 0, so the descriptor type must get 1. A descriptor index left at 0 would be
    // noticed.
    AddType("scriptc", 200);
    // The descriptor is matched to a resource type of the same name, which has to be known to the
    // factory before creation. The callbacks only answer success, as no resource is loaded here.
    ASSERT_EQ(qvResource::RegisterType(m_Factory, "descc", 0, 0, [](const qvResource::ResourceCreateParams*) {
        return qvResource::RESULT_OK; }, 0, [](const qvResource::ResourceDestroyParams*) {
        return qvResource::RESULT_OK; }, 0), qvResource::RESULT_OK);

    ASSERT_EQ(CreateRegisteredComponentTypes(&m_Context), RESULT_OK);
    EXPECT_EQ(g_Creates, 1);
    EXPECT_EQ(g_DescType.m_TypeIndex, 1u);
    ComponentType* type = GetComponentType(m_Register, 1);
    EXPECT_STREQ(type->m_Name, "descc");
    EXPECT_EQ(type->m_NameHash, qvHashString64("descc"));
    EXPECT_EQ(type->m_TypeIndex, 1u);
    // The create callback does not set this flag, so it comes from the creation code as a default.
    EXPECT_EQ(type->m_InstanceHasUserData, 1u);
    EXPECT_EQ(type->m_ReadsTransforms, 1u);
    EXPECT_EQ(type->m_UpdateOrderPrio, 250);

    qvTest::LogCapture log;
    EXPECT_EQ(DestroyRegisteredComponentTypes(&m_Context), RESULT_OK);
    EXPECT_EQ(g_Destroys, 1);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to destroy component type descc"));

    // A second creation finds the type registered and says so before refusing it.
    log.Clear();
    // Destroying called the callback but left the type in the register, which is why the name is
    // still taken.
    EXPECT_EQ(CreateRegisteredComponentTypes(&m_Context), RESULT_ALREADY_REGISTERED);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Component type 'descc' already added!"));
}

TEST_F(GameObjectDescriptors, an_unknown_extension_stops_creation_and_destruction_skips_the_type)
{
    // No resource type is registered for descc in this test, so creation stops before the create
    // callback.
    AddType("scriptc", 200);
    qvTest::LogCapture log;
    EXPECT_EQ(CreateRegisteredComponentTypes(&m_Context), RESULT_UNKNOWN_ERROR);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unable to get resource type for 'descc': UNKNOWN_RESOURCE_TYPE"));
    EXPECT_EQ(g_Creates, 0);
    // The descriptor holds no type of its own: the script type at index 0 is not handed to it.
    EXPECT_EQ(DestroyRegisteredComponentTypes(&m_Context), RESULT_OK);
    EXPECT_EQ(g_Destroys, 0);
}

TEST_F(GameObjectDescriptors, a_failing_create_function_answers_its_result_and_registers_nothing)
{
    ASSERT_EQ(qvResource::RegisterType(m_Factory, "descc", 0, 0, [](const qvResource::ResourceCreateParams*) {
        return qvResource::RESULT_OK; }, 0, [](const qvResource::ResourceDestroyParams*) {
        return qvResource::RESULT_OK; }, 0), qvResource::RESULT_OK);
    // An error other than the general one, so the check shows that the callback's own result is
    // passed on.
    g_CreateResult = RESULT_OUT_OF_RESOURCES;
    EXPECT_EQ(CreateRegisteredComponentTypes(&m_Context), RESULT_OUT_OF_RESOURCES);
    // No other type was added in this test, so a count of 0 means that the failed type was not
    // kept.
    EXPECT_EQ(GetComponentTypeCount(m_Register), 0u);
}
