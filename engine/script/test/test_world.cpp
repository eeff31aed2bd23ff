/*
 * Logs the hooks of two script extensions into file-wide globals and checks which events reach
 * them, in what order and with which world. The recording tests clear g_Hooks first, because the
 * globals outlive a single test. They drive a context through its whole life: register,
 * initialize, create and delete worlds, finalize, delete. The last test uses the fixture's context
 * and Lua state instead, and checks that worlds keep separate values and give back their Lua
 * references.
 */
#include "script_test_util.h"

using namespace scripttest;

namespace
{
    std::vector<std::string> g_Hooks;
    qvScript::HScriptWorld g_LastWorld = 0;
    float g_LastDt = 0.0f;

    // g_LastWorld ends up with the handle from the latest world hook, whichever extension logged
    // it.
    void Record(const char* hook, qvScript::HScriptWorld world)
    {
        g_Hooks.push_back(hook);
        g_LastWorld = world;
    }

    // Every hook of the record, each logging its name.
    qvScript::ScriptExtension g_Recording = {
        [](qvScript::HContext) { g_Hooks.push_back("Initialize"); },
        [](qvScript::HContext) { g_Hooks.push_back("Update"); },
        [](qvScript::HContext) { g_Hooks.push_back("Finalize"); },
        [](qvScript::HScriptWorld world) { Record("NewScriptWorld", world); },
        [](qvScript::HScriptWorld world) { Record("DeleteScriptWorld", world); },
        [](qvScript::HScriptWorld world, float dt) {
            Record("UpdateScriptWorld", world);
            g_LastDt = dt;
        },
        [](qvScript::HScriptWorld world) { Record("InitializeScriptInstance", world); },
        [](qvScript::HScriptWorld world) { Record("FinalizeScriptInstance", world); },
    };
    // Only a world hook: the empty slots are skipped.
    qvScript::ScriptExtension g_Sparse = {0, 0, 0, [](qvScript::HScriptWorld world) { Record("Sparse.NewScriptWorld", world); }, 0, 0, 0, 0};
}

TEST(ScriptWorld, every_event_reaches_every_extension_in_registration_order)
{
    g_Hooks.clear();
    qvScript::HContext context = qvScript::NewContext(0, 0, false);
    // Registered ahead of Initialize, so its Initialize hook runs too.
    qvScript::RegisterScriptExtension(context, &g_Recording);
    // Second in the list, so its NewScriptWorld entry must follow the one from g_Recording.
    qvScript::RegisterScriptExtension(context, &g_Sparse);
    qvScript::Initialize(context);
    qvScript::Update(context);

    qvScript::HScriptWorld world = qvScript::NewScriptWorld(context);
    EXPECT_EQ(context, qvScript::GetScriptWorldContext(world));
    EXPECT_EQ(world, g_LastWorld);
    qvScript::UpdateScriptWorld(world, 0.25f);
    // 0.25 has an exact binary form, so plain equality is enough here.
    EXPECT_EQ(0.25f, g_LastDt);
    qvScript::InitializeInstance(world);
    qvScript::FinalizeInstance(world);
    // A null world is ignored by the per-frame and per-instance events.
    qvScript::UpdateScriptWorld(0, 1.0f);
    qvScript::InitializeInstance(0);
    qvScript::FinalizeInstance(0);
    EXPECT_EQ(nullptr, qvScript::GetScriptWorldContext(0));
    qvScript::DeleteScriptWorld(world);
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);

    EXPECT_EQ((std::vector<std::string>{"Initialize", "Update", "NewScriptWorld", "Sparse.NewScriptWorld",
                                        "UpdateScriptWorld", "InitializeScriptInstance", "FinalizeScriptInstance",
                                        "DeleteScriptWorld", "Finalize"}),
              g_Hooks);
}

TEST(ScriptWorld, extension_list_grows_past_its_first_capacity)
{
    g_Hooks.clear();
    qvScript::HContext context = qvScript::NewContext(0, 0, false);
    // The same record goes in 20 times: duplicates are kept, and each one gets its own Initialize
    // call.
    for (int i = 0; i < 20; ++i)
        qvScript::RegisterScriptExtension(context, &g_Recording);
    qvScript::Initialize(context);
    // Checked before Finalize, whose hooks append to the same list.
    EXPECT_EQ(20u, g_Hooks.size());
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
}

TEST_F(ScriptTest, world_values_and_references_come_and_go_with_the_world)
{
    // Baseline for the counts below; each live world adds one reference to it.
    int held = qvScript::GetLuaRefCount();
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        qvScript::HScriptWorld first = qvScript::NewScriptWorld(m_Context);
        qvScript::HScriptWorld second = qvScript::NewScriptWorld(m_Context);
        EXPECT_EQ(held + 2, qvScript::GetLuaRefCount());

        lua_pushstring(L, "timers");
        lua_pushinteger(L, 3);
        qvScript::SetScriptWorldValue(first);
        // Setting takes both the key and the value off the stack.
        EXPECT_EQ(0, lua_gettop(L));
        lua_pushstring(L, "timers");
        qvScript::GetScriptWorldValue(first);
        EXPECT_EQ(3, lua_tointeger(L, -1));
        lua_pushstring(L, "timers");
        // The same key in the other world gives nil, so values are not shared between worlds.
        qvScript::GetScriptWorldValue(second);
        EXPECT_TRUE(lua_isnil(L, -1));
        // Each get replaced its key with one result, so two pops empty the stack for the next
        // cycle's lua_gettop check.
        lua_pop(L, 2);

        qvScript::DeleteScriptWorld(first);
        qvScript::DeleteScriptWorld(second);
        EXPECT_EQ(held, qvScript::GetLuaRefCount());
    }
}
