/*
 * Checks how a factory keeps its resource types: what registration refuses, how extensions and
 * types are looked up from each other, and how a linked list of type creators is walked to
 * register and deregister them. Every test gets a fresh factory, and the callbacks do nothing,
 * since no resource is loaded here. The list of type creators is global, so the test that uses it
 * swaps in an empty one first and restores the old head at the end. A global log of names records
 * which creators were called and in what order.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <resource/resource.h>

#include "../src/resource_private.h"
#include "resource_test_util.h"

using namespace qvResourceTest;

namespace
{
    // These two exist only to be non-null, because registration demands both a create and a
    // destroy callback.
    qvResource::Result Create(const qvResource::ResourceCreateParams*) { return qvResource::RESULT_OK; }
    qvResource::Result Destroy(const qvResource::ResourceDestroyParams*) { return qvResource::RESULT_OK; }

    class TypesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, TreeDir().c_str());
            ASSERT_NE(nullptr, m_Factory);
        }
        void TearDown() override { qvResource::DeleteFactory(m_Factory); }

        // Turning a flag off passes null for that callback, which is how the tests provoke
        // RESULT_INVAL.
        qvResource::Result Register(const char* extension, bool with_create = true, bool with_destroy = true)
        {
            return qvResource::RegisterType(m_Factory, extension, 0, 0, with_create ? Create : 0, 0,
                                            with_destroy ? Destroy : 0, 0);
        }

        qvResource::HFactory m_Factory = 0;
    };
}

TEST_F(TypesTest, registration_refuses_duplicates_dots_missing_callbacks_and_the_129th)
{
    // The first registration takes one slot and the four refused ones take none, which the count
    // of 1 confirms.
    EXPECT_EQ(qvResource::RESULT_OK, Register("spritec"));
    EXPECT_EQ(qvResource::RESULT_ALREADY_REGISTERED, Register("spritec"));
    EXPECT_EQ(qvResource::RESULT_INVAL, Register(".png"));
    EXPECT_EQ(qvResource::RESULT_INVAL, Register("nodestroy", true, false));
    EXPECT_EQ(qvResource::RESULT_INVAL, Register("nocreate", false, true));
    EXPECT_EQ(1u, m_Factory->m_ResourceTypesCount);

    // Each name has its own static storage that outlives the factory, so the test holds whether or
    // not the factory copies the string.
    static char names[qvResource::MAX_RESOURCE_TYPES][16];
    // Starts at 1 because "spritec" already fills a slot; the loop fills the rest exactly, and the
    // next registration must find the table full.
    for (uint32_t i = 1; i < qvResource::MAX_RESOURCE_TYPES; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "type%u", i);
        ASSERT_EQ(qvResource::RESULT_OK, Register(names[i]));
    }
    EXPECT_EQ(qvResource::RESULT_OUT_OF_RESOURCES, Register("onetoomany"));
}

TEST_F(TypesTest, extension_lookup_is_exact_both_ways)
{
    ASSERT_EQ(qvResource::RESULT_OK, Register("spritec"));
    qvResource::HResourceType type = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetTypeFromExtension(m_Factory, "spritec", &type));
    EXPECT_EQ(qvHashString64("spritec"), type->m_ExtensionHash);
    // The two failed lookups must leave type as it was, because the code below still uses it as
    // the "spritec" type.
    EXPECT_EQ(qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvResource::GetTypeFromExtension(m_Factory, "SPRITEC", &type));
    EXPECT_EQ(qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvResource::GetTypeFromExtension(m_Factory, "sprite", &type));

    const char* extension = "x";
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetExtensionFromType(m_Factory, type, &extension));
    EXPECT_STREQ("spritec", extension);
    // A copy has the same contents and hash but another address. Its refusal shows that a type is
    // recognised by identity, and the output is set to null rather than left at "spritec".
    qvResource::ResourceType stranger = *type;
    EXPECT_EQ(qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvResource::GetExtensionFromType(m_Factory, &stranger, &extension));
    EXPECT_EQ(nullptr, extension);
}

namespace
{
    // Holds a creator's name for each register call and the name with a leading "-" for each
    // deregister call.
    std::vector<std::string> g_Registered;

    qvResource::Result RegisterWithContext(qvResource::ResourceTypeRegisterContext& ctx)
    {
        // Logged before anything can fail, so a creator that returns an error still appears in the
        // list.
        g_Registered.push_back(ctx.m_Name);
        EXPECT_EQ(qvHashString64(ctx.m_Name), ctx.m_NameHash);
        // Get yields a pointer to the stored value, or null when the name has no entry. A test
        // makes a creator fail simply by leaving its context out.
        void** context = ctx.m_Contexts->Get(ctx.m_NameHash);
        if (context == 0)
            return qvResource::RESULT_INVAL;
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, *context, 0, Create, 0, Destroy, 0);
    }

    qvResource::Result Deregister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        g_Registered.push_back(std::string("-") + ctx.m_Name);
        return qvResource::RESULT_OK;
    }

    // Builds a private descriptor list for one test and puts the real one back afterwards.
    struct DescriptorList
    {
        DescriptorList() : m_Saved((qvResource::TypeCreatorDesc*)qvResource::GetFirstTypeCreatorDesc())
        {
            qvResource::SetFirstTypeCreatorDesc(0);
            g_Registered.clear();
        }
        ~DescriptorList() { qvResource::SetFirstTypeCreatorDesc(m_Saved); }
        qvResource::TypeCreatorDesc* m_Saved;
    };
}

TEST_F(TypesTest, type_creators_register_from_the_last_linked_and_stop_at_the_first_failure)
{
    DescriptorList list;
    static qvResource::TypeCreatorDesc first, second, third;
    // Each registration puts its descriptor at the head, so adding third, second, first makes the
    // walk run first, second, third. "thirdc" has no deregister function.
    qvResource::RegisterTypeCreatorDesc(&third, sizeof(third), "thirdc", RegisterWithContext, 0);
    qvResource::RegisterTypeCreatorDesc(&second, sizeof(second), "secondc", RegisterWithContext, Deregister);
    qvResource::RegisterTypeCreatorDesc(&first, sizeof(first), "firstc", RegisterWithContext, Deregister);
    EXPECT_EQ(&first, qvResource::GetFirstTypeCreatorDesc());

    // No storage at all: the walk grows the table before each call.
    qvHashTable<uint64_t, void*> contexts;
    int context_value = 7;
    {
        LogCapture log;
        // With no contexts the very first creator fails, so "firstc" does not get registered and
        // can be registered in the next walk without being a duplicate.
        EXPECT_EQ(qvResource::RESULT_INVAL, qvResource::RegisterTypes(m_Factory, &contexts));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to register type 'firstc': INVAL")) << log.All();
        EXPECT_EQ(8u, contexts.Capacity());
    }

    // Uses the storage the failed walk left in the table. "secondc" is left out on purpose: the
    // walk must stop there and not reach "thirdc", although that one has a context.
    contexts.Put(qvHashString64("firstc"), &context_value);
    contexts.Put(qvHashString64("thirdc"), &context_value);
    g_Registered.clear();
    EXPECT_EQ(qvResource::RESULT_INVAL, qvResource::RegisterTypes(m_Factory, &contexts));
    EXPECT_EQ((std::vector<std::string>{"firstc", "secondc"}), g_Registered);
    qvResource::HResourceType type = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetTypeFromExtension(m_Factory, "firstc", &type));
    EXPECT_EQ(&context_value, type->m_Context);
    EXPECT_EQ(qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, qvResource::GetTypeFromExtension(m_Factory, "thirdc", &type));

    g_Registered.clear();
    // Deregistering visits "secondc" even though its registration failed, and passes over
    // "thirdc", which has nothing to call.
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::DeregisterTypes(m_Factory, &contexts));
    EXPECT_EQ((std::vector<std::string>{"-firstc", "-secondc"}), g_Registered);
}
