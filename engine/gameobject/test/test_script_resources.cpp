// The "scriptc" and "luac" resource types: required modules registered once per context and
// depth first, the failures of that walk, stand-alone modules, and hot reload of scripts and
// modules.

#include <qdf/qdf.h>
#include <qvtest/files.h>

#include "gameobject/proto/lua_module_qdf.h"

#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // Adds views of the resource factory's descriptors, which let the tests check who holds a
    // module, and a world whose script file can be swapped under an unchanged path.
    class ScriptResources : public ScriptFormTest
    {
    protected:
        // An unloaded resource counts as 0, so a test expecting 1 also fails when the module is
        // gone altogether.
        uint32_t ReferenceCount(const char* path)
        {
            qvResource::ResourceDescriptor descriptor;
            if (qvResource::GetDescriptor(m_Factory, path, &descriptor) != qvResource::RESULT_OK)
                return 0;
            return descriptor.m_ReferenceCount;
        }

        // Takes the hash from the loaded resource's descriptor, so the path must be loaded when
        // this is called. The module lookups in the context use this value as their key.
        uint64_t PathHash(const char* path)
        {
            qvResource::ResourceDescriptor descriptor;
            EXPECT_EQ(qvResource::GetDescriptor(m_Factory, path, &descriptor), qvResource::RESULT_OK) << path;
            return descriptor.m_NameHash;
        }

        // The world plus a /reload instance running reload_v1.
        HCollection LoadReloadWorld()
        {
            Install("reload.goc");
            // The second argument is the path the fixture is stored under. Installing another
            // version over /reload.scriptc later changes the content while the prototype's
            // reference stays valid.
            Install("reload_v1.scriptc", "/reload.scriptc");
            HCollection collection = NewCollection("reloading");
            EXPECT_NE(SpawnInto(collection, "/reload.goc", "/reload"), nullptr);
            return collection;
        }
    };
}

QV_SCRIPT_FORMS(ScriptResources);

TEST_P(ScriptResources, a_module_required_by_two_scripts_is_registered_once_after_its_own_requirement)
{
    InstallAll({"requires.goc", "requires_a.scriptc", "requires_b.scriptc", "shared.luac", "base.luac"});
    HCollection collection = NewCollection("modules");
    // This one spawn brings in both scripts, and through them shared.luac and its own requirement
    // base.luac.
    ASSERT_NE(SpawnInto(collection, "/requires.goc", "/both"), nullptr);

    EXPECT_TRUE(qvScript::ModuleLoaded(m_Context, PathHash("/shared.luac")));
    EXPECT_TRUE(qvScript::ModuleLoaded(m_Context, PathHash("/base.luac")));
    // The context holds the one reference; the second script's lookup gave its own back.
    EXPECT_EQ(ReferenceCount("/shared.luac"), 1u);
    EXPECT_EQ(ReferenceCount("/base.luac"), 1u);
    // Each script sees "1 base", so base was ready by the time shared needed it. The closing "1 1"
    // are the run counters: two requiring scripts still made each module run once.
    EXPECT_EQ(Eval("return seen_by_a .. ' ' .. seen_by_b .. ' ' .. shared_runs .. ' ' .. base_runs"),
              "1 base 1 base 1 1");
}

TEST_P(ScriptResources, a_reloaded_module_runs_again_in_every_context_that_holds_it)
{
    InstallAll({"requires.goc", "requires_a.scriptc", "requires_b.scriptc", "shared.luac", "base.luac"});
    HCollection collection = NewCollection("modules");
    ASSERT_NE(SpawnInto(collection, "/requires.goc", "/both"), nullptr);
    Install("shared_v2.luac", "/shared.luac");
    Reload({"/shared.luac"});
    // The run counter is a Lua global that survives the reload, so 2 means the first run plus
    // exactly one more, and the version shows that the new code made it.
    EXPECT_EQ(Eval("return shared_version .. ' ' .. shared_runs"), "2 2");
    // A reload must neither add a reference nor drop the one the context holds.
    EXPECT_EQ(ReferenceCount("/shared.luac"), 1u);
}

TEST_P(ScriptResources, an_edited_script_reloads_in_place_and_on_reload_sees_its_properties_rewritten)
{
    HCollection collection = LoadReloadWorld();
    // This frame lets version 1 change its speed to 99, which gives the reload a run-time value to
    // overwrite.
    ASSERT_TRUE(Frame(collection));
    EXPECT_EQ(Events(), (std::vector<std::string>{"v1 speed=99"}));

    Install("reload_v2.scriptc", "/reload.scriptc");
    // No frame runs between this call and the check below, so on_reload has to be called within
    // the reload itself.
    Reload({"/reload.scriptc"});
    // The value the script set at run time is replaced by the new default.
    EXPECT_EQ(Events(), (std::vector<std::string>{"on_reload speed=7"}));
    ASSERT_TRUE(Frame(collection));
    // Speed is still 7 in the first update of version 2: the rewritten property lasts beyond
    // on_reload.
    EXPECT_EQ(Events(), (std::vector<std::string>{"v2 speed=7"}));
}

TEST_F(ScriptTest, an_edit_that_does_not_compile_leaves_the_running_script_as_it_was)
{
    Install("reload.goc");
    Install("reload_v1.scriptc", "/reload.scriptc");
    HCollection collection = NewCollection("reloading");
    ASSERT_NE(SpawnInto(collection, "/reload.goc", "/reload"), nullptr);
    // Counted after the spawn, so the references of the running script are included and any
    // difference later comes from the failed reload.
    int references = qvScript::GetLuaRefCount();

    Install("reload_broken.scriptc", "/reload.scriptc");
    Reload({"/reload.scriptc"});
    // A match at position 0 means the message starts with this text. What follows the line number
    // is left open, since it is the Lua parser's own wording.
    EXPECT_EQ(0u, Logged(qvLog::LOG_SEVERITY_ERROR)[0].find("Error running script: /reload.script:1:"));
    EXPECT_EQ(qvScript::GetLuaRefCount(), references);
    ASSERT_TRUE(Frame(collection));
    // The old update function still runs and still sets 99, so the failed edit replaced neither
    // code nor instance.
    EXPECT_EQ(Events(), (std::vector<std::string>{"v1 speed=99"}));
}

TEST_F(ScriptTest, required_modules_that_cannot_be_registered_fail_the_script)
{
    // These are the modules and the script that the cases refer to. /gone.luac is deliberately
    // absent, as the first case needs it not to be found.
    InstallAll({"cycle_a.luac", "cycle_b.luac", "callbacks.scriptc", "shared.luac", "base.luac"});
    // A module that does not load fails the script with its own result.
    struct Case
    {
        const char*        m_Fixture;
        qvResource::Result m_Result;
        // Searched for anywhere in the log, so other lines may accompany it.
        const char*        m_Error;
    } cases[] = {
        {"requires_missing.scriptc", qvResource::RESULT_RESOURCE_NOT_FOUND,
         "Resource not found: /gone.luac (named by /requires_missing.scriptc)"},
        {"requires_cycle.scriptc", qvResource::RESULT_FORMAT_ERROR,
         "The modules required by cycle_b are nested more than 32 deep; do they require each other?"},
        {"requires_script.scriptc", qvResource::RESULT_INVALID_FILE_EXTENSION,
         "/callbacks.scriptc is a scriptc resource where the modules of /requires_script.script, named by "
         "/requires_script.scriptc, expects a luac"},
        {"requires_unnamed.scriptc", qvResource::RESULT_FORMAT_ERROR,
         "The Lua file /requires_unnamed.scriptc requires 2 modules but names the files of only 1."},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        Install(c.m_Fixture);
        void* resource = 0;
        // The result tells the causes apart: a missing file and a wrong resource type have their
        // own codes, while a cycle and a mismatch between required modules and named files both
        // count as format errors.
        EXPECT_EQ(qvResource::Get(m_Factory, ("/" + std::string(c.m_Fixture)).c_str(), &resource), c.m_Result)
            << c.m_Fixture;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Fixture << "\n" << m_Log.All();
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(ScriptTest, a_stand_alone_module_runs_once_its_requirements_are_registered)
{
    InstallAll({"shared.luac", "base.luac", "requires_missing.scriptc"});
    qvLuaQDF::LuaModule* module = 0;
    // The file is read and decoded directly, so shared.luac itself does not go through the
    // factory. LoadModule uses the factory for what the module requires.
    std::vector<uint8_t> bytes = qvTest::ReadFile(m_Dir + "/shared.luac");
    ASSERT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvLuaQDF::LuaModule::m_QDFDescriptor,
                                 (void**)&module),
              qvQDF::RESULT_OK);
    EXPECT_EQ(LoadModule(m_Factory, m_Context, module), RESULT_OK);
    // base_runs being 1 shows that the requirement was registered and run as part of the same
    // call.
    EXPECT_EQ(Eval("return shared_version .. ' ' .. base_runs"), "1 1");
    qvQDF::FreeMessage(module);

    // A missing requirement: logged with the file name, and the code never runs.
    bytes = qvTest::ReadFile(m_Dir + "/requires_missing.scriptc");
    // A script file decodes with the same message type as a module, which lets this fixture stand
    // in for a module with a missing requirement.
    ASSERT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvLuaQDF::LuaModule::m_QDFDescriptor,
                                 (void**)&module),
              qvQDF::RESULT_OK);
    EXPECT_EQ(LoadModule(m_Factory, m_Context, module), RESULT_COMPONENT_NOT_FOUND);
    // LoadModule receives no path, so the name logged comes from the message itself and differs
    // from the fixture's file name.
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to load sub modules to module /missing.script"));
    // The message stays the caller's to free, after a failed load just as after a successful one.
    qvQDF::FreeMessage(module);
}
