// The hub: which resource and component types exist, in which order, with which context,
// callbacks, flags and priorities; a second registration; the Lua modules and the calling game
// object as Lua modules see it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gameobject/component.h>
#include <qvtest/log_capture.h>

#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // The values index the contexts array in the order test below, so both must keep the same
    // order: NONE picks slot 0, a null pointer, and PHYSICS picks slot 4.
    enum Context
    {
        NONE,
        GRAPHICS,
        RENDER,
        INPUT,
        PHYSICS,
    };

    // What one resource type must look like in the factory. The two flags state whether the
    // preload and post-create functions are set. The create, destroy and recreate functions have
    // no flag because the loop demands them for each row.
    struct ResourceRow
    {
        const char* m_Extension;
        Context     m_Context;
        bool        m_Preload;
        bool        m_PostCreate;
    };

    class RegistrationTest : public GameSysTest
    {
    };
}

TEST_F(RegistrationTest, resource_types_are_registered_in_their_order_with_their_contexts)
{
    // The order of the rows is part of the test, since the loop wants each type to lie after the
    // one before it. The list has gaps: collectionproxyc, which the next test expects to be
    // refused first, is absent, and a type registered between two rows goes unnoticed.
    const ResourceRow rows[] = {
        {"collisionobjectc", PHYSICS, false, false}, {"convexshapec", PHYSICS, false, false},
        {"texturec", GRAPHICS, true, true},        {"vpc", GRAPHICS, true, false},
        {"fpc", GRAPHICS, true, false},            {"fontc", RENDER, true, false},
        {"materialc", RENDER, true, false},
        {"camerac", NONE, false, false},           {"input_bindingc", INPUT, false, false},
        {"gamepadsc", NONE, false, false},         {"lightc", NONE, false, false},
        {"render_scriptc", RENDER, false, false},  {"renderc", RENDER, false, false},
        {"display_profilesc", RENDER, false, false},
    };
    // The slots follow Context. Physics is compared with the address of the fixture's own struct,
    // while the other contexts are already pointers.
    void* contexts[] = {0, m_GraphicsContext, m_RenderContext, m_InputContext, &m_PhysicsContext};
    // Null compares below a real handle, so the first row passes the order check without a special
    // case.
    qvResource::HResourceType previous = 0;
    for (const ResourceRow& row : rows)
    {
        qvResource::HResourceType type = 0;
        // Fatal on failure, because the checks below read through type.
        ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, row.m_Extension, &type), qvResource::RESULT_OK)
            << row.m_Extension;
        // The factory keeps its types in one array in registration order.
        EXPECT_GT(type, previous) << row.m_Extension;
        previous = type;
        EXPECT_EQ(type->m_Context, contexts[row.m_Context]) << row.m_Extension;
        EXPECT_EQ(type->m_PreloadFunction != 0, row.m_Preload) << row.m_Extension;
        EXPECT_EQ(type->m_PostCreateFunction != 0, row.m_PostCreate) << row.m_Extension;
        EXPECT_NE(type->m_CreateFunction, nullptr) << row.m_Extension;
        EXPECT_NE(type->m_DestroyFunction, nullptr) << row.m_Extension;
        EXPECT_NE(type->m_RecreateFunction, nullptr) << row.m_Extension;
    }
}

TEST_F(RegistrationTest, registering_the_resource_types_twice_fails_at_the_first_with_a_fatal_line)
{
    // Drops the lines written while the fixture was set up, so that the count below covers the
    // second registration alone.
    m_Log.Clear();
    // The fixture's factory already has these types, so the same call again is refused.
    EXPECT_EQ(qvGameSystem::RegisterResourceTypes(m_Factory, m_RenderContext, m_InputContext, &m_PhysicsContext),
              qvResource::RESULT_ALREADY_REGISTERED);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Unable to register resource type: collectionproxyc (ALREADY_REGISTERED)"))
        << m_Log.All();
    // One line means that the registration stops at the first refusal instead of trying the
    // remaining types and logging each.
    EXPECT_EQ(m_Log.Count("Unable to register resource type"), 1u);
}

TEST_F(RegistrationTest, component_types_keep_their_priorities_flags_contexts_and_callbacks)
{
    struct Row
    {
        // Serves both as the key for finding the resource type and as the expected name of the
        // component type.
        const char* m_Extension;
        uint16_t    m_Priority;
        // NewWorld, DeleteWorld, Create, Destroy, Init, Final, AddToUpdate, Get, Update, Render,
        // PostUpdate, OnMessage, OnInput, OnReload, SetProperties, GetProperty, SetProperty,
        // child iterator, property iterator.
        const char* m_Callbacks;
        void*       m_Context;
    };
    // In the callback strings the n-th digit stands for the n-th function listed above. For
    // collisionobjectc the digits 5, 8, 10, 13, 15 and 18 are 0: no Init, Get, Render, OnInput,
    // SetProperties or child iterator.
    const Row rows[] = {
        {"collisionobjectc", 400, "1111011010110101101", &m_PhysicsContext},
        {"camerac", 500, "1111001010010101100", m_RenderContext},
        {"lightc", 1000, "1111001010010000000", m_RenderContext},
    };
    for (const Row& row : rows)
    {
        qvResource::HResourceType resource_type = 0;
        ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, row.m_Extension, &resource_type), qvResource::RESULT_OK);
        // A component type is looked up by its resource type, not by its name, so the factory has
        // to be asked first.
        qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
        ASSERT_NE(type, nullptr) << row.m_Extension;
        EXPECT_STREQ(type->m_Name, row.m_Extension);
        EXPECT_EQ(type->m_UpdateOrderPrio, row.m_Priority);
        EXPECT_EQ(type->m_InstanceHasUserData, 1u);
        EXPECT_EQ(type->m_ReadsTransforms, 1u);
        EXPECT_EQ(type->m_TypeIndex, 0u);
        EXPECT_EQ(type->m_Context, row.m_Context);
        // This order must match the list at m_Callbacks, as position is the only link between a
        // pointer and its digit.
        const void* callbacks[] = {
            (void*)type->m_NewWorldFunction,      (void*)type->m_DeleteWorldFunction, (void*)type->m_CreateFunction,
            (void*)type->m_DestroyFunction,       (void*)type->m_InitFunction,        (void*)type->m_FinalFunction,
            (void*)type->m_AddToUpdateFunction,   (void*)type->m_GetFunction,         (void*)type->m_UpdateFunction,
            (void*)type->m_RenderFunction,        (void*)type->m_PostUpdateFunction,  (void*)type->m_OnMessageFunction,
            (void*)type->m_OnInputFunction,       (void*)type->m_OnReloadFunction,    (void*)type->m_SetPropertiesFunction,
            (void*)type->m_GetPropertyFunction,   (void*)type->m_SetPropertyFunction, (void*)type->m_IterChildren,
            (void*)type->m_IterProperties,
        };
        // Building one string lets a single comparison cover all the callbacks, and a failure
        // prints both patterns, where the differing digit names the callback.
        std::string present;
        for (const void* callback : callbacks)
            present += callback ? '1' : '0';
        EXPECT_EQ(present, row.m_Callbacks) << row.m_Extension;
    }
}

// The game-object fixture alone: its factory has none of the game systems' resource types.
class BareRegistrationTest : public qvGameObjectTest::ScriptTest
{
};

TEST_F(BareRegistrationTest, a_component_type_without_its_resource_type_warns_and_fails)
{
    // A register of its own starts empty, so the count checked below reflects this call only. The
    // test owns it and deletes it at the end.
    qvGameObject::HRegister regist = qvGameObject::NewRegister();
    qvGameSystem::PhysicsContext physics = {};
    m_Log.Clear();
    // Most contexts are null here. The call is expected to give up at collectionproxyc, whose
    // resource type this factory lacks.
    EXPECT_EQ(qvGameSystem::RegisterComponentTypes(m_Factory, regist, 0, &physics, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              qvGameObject::RESULT_UNKNOWN_ERROR);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unable to get resource type for 'collectionproxyc' (-7)"))
        << m_Log.All();
    // The failure must come before anything has been added to the register.
    EXPECT_EQ(qvGameObject::GetComponentTypeCount(regist), 0u);
    qvGameObject::DeleteRegister(regist);
}

TEST_F(RegistrationTest, registering_a_component_type_the_register_has_returns_its_refusal)
{
    // Here the resource types do exist, so the lookup that failed in the test above succeeds and
    // the refusal comes from the register, which the fixture has already filled.
    EXPECT_EQ(qvGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_RenderContext, &m_PhysicsContext, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0),
              qvGameObject::RESULT_ALREADY_REGISTERED);
}

TEST_F(RegistrationTest, the_script_libs_leave_the_stack_and_give_the_window_table)
{
    // The height is compared after the call, because a value left behind would shift the stack for
    // whoever uses this Lua state next.
    int top = lua_gettop(L);
    // A new context starts with null pointers. Only the Lua state is filled in below, and
    // initialization must succeed without a factory or a register.
    qvGameSystem::ScriptLibContext libs;
    EXPECT_EQ(libs.m_LuaState, nullptr);
    EXPECT_EQ(libs.m_Factory, nullptr);
    EXPECT_EQ(libs.m_Register, nullptr);
    libs.m_LuaState = L;
    EXPECT_TRUE(qvGameSystem::InitializeScriptLibs(&libs));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Eval("return type(window)"), "table");
}

// The calling game object: a test function that answers the identifier of CheckGoInstance's
// instance, for the value at its argument (or, without one, for the caller).
static int CheckGoInstanceTestFunction(lua_State* L)
{
    // An explicit nil counts as an argument, so check_go_instance(nil) has a top of 1 and takes
    // the second form, which must still answer the caller.
    qvGameObject::HInstance instance =
        lua_gettop(L) == 0 ? qvGameSystem::CheckGoInstance(L) : qvGameSystem::CheckGoInstance(L, 1);
    // Pushed as a hash, so that tostring in the cases gives text such as "hash: [/caller]".
    qvScript::PushHash(L, qvGameObject::GetIdentifier(instance));
    return 1;
}

TEST_F(RegistrationTest, lua_modules_act_for_the_calling_game_object_of_their_collection)
{
    lua_register(L, "check_go_instance", CheckGoInstanceTestFunction);
    InstallAll({"empty_update.goc", "empty_update.scriptc"});
    // Two collections are needed: /caller and /other share one, while /far lives only in the
    // second and serves the case that crosses the border.
    qvGameObject::HCollection collection = NewCollection("own");
    ASSERT_NE(SpawnInto(collection, "/empty_update.goc", "/caller"), nullptr);
    ASSERT_NE(SpawnInto(collection, "/empty_update.goc", "/other"), nullptr);
    qvGameObject::HCollection elsewhere = NewCollection("elsewhere");
    ASSERT_NE(SpawnInto(elsewhere, "/empty_update.goc", "/far"), nullptr);

    struct Case
    {
        // Successful snippets leave their answer in the global events, which is read back after
        // the run. The failing ones raise an error and assign nothing.
        const char* m_Code;
        // Empty: the call fails.
        const char* m_Answer;
        const char* m_Error;
    };
    // No argument and nil both mean the caller. The next three name the same instance as a string,
    // a hash and a URL, and the last two fail for different reasons: a foreign collection and an
    // unknown path.
    const Case cases[] = {
        {"events = { tostring(check_go_instance()) }", "hash: [/caller]", ""},
        {"events = { tostring(check_go_instance(nil)) }", "hash: [/caller]", ""},
        {"events = { tostring(check_go_instance('/other')) }", "hash: [/other]", ""},
        {"events = { tostring(check_go_instance(hash('/other'))) }", "hash: [/other]", ""},
        {"events = { tostring(check_go_instance(msg.url('own:/other'))) }", "hash: [/other]", ""},
        {"check_go_instance('elsewhere:/far')", "",
         "function called can only access instances within the same collection."},
        {"check_go_instance('/nobody')", "", "Instance /nobody not found"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so that an error found below cannot stem from an earlier one.
        m_Log.Clear();
        bool ran = RunAs(collection, "/caller", c.m_Code);
        EXPECT_EQ(ran, c.m_Answer[0] != 0) << c.m_Code;
        if (ran)
        {
            EXPECT_EQ(Events(), std::vector<std::string>{c.m_Answer}) << c.m_Code;
        }
        else
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
        }
    }

    // No game-object script is running: a render script, for one, gets the error.
    m_Log.Clear();
    // Eval runs the code without a current instance, unlike RunAs, and a failed run shows as an
    // empty string.
    EXPECT_EQ(Eval("return check_go_instance()"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
    m_Log.Clear();
    // Naming the instance does not help: without a calling game object the error is the same as
    // with no argument.
    EXPECT_EQ(Eval("return check_go_instance('/other')"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
}
