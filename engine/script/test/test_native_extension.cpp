// Native extensions seen from script contexts. The registry is process-wide and filled before
// main, so this suite has its own executable and its own three extensions.

#include "script_test_util.h"

#include <set>

#include <qvsdk/extension/extension.h>

using namespace scripttest;

namespace
{
    // What the callbacks of one extension recorded since the last SetUp. Callbacks are plain
    // functions without a user pointer, so each extension needs its own global instance.
    struct Calls
    {
        // One entry per call, in call order. Keeping the states instead of a count lets a test
        // check which contexts were initialised and spot one initialised twice.
        std::vector<lua_State*> m_Initialize;
        int m_Update = 0;
        int m_Finalize = 0;
        // Overwritten by each initialisation, so it shows the config file of the latest context
        // only.
        qvConfigFile::HConfig m_Config = 0;
    };
    Calls g_Counting;
    Calls g_Failing;
    Calls g_NoInit;
    // Results that the Counting callbacks return, set by a test in mid-run to make a later update
    // or finalize fail. The call is counted before the result is returned, so failed calls count
    // too.
    int32_t g_CountingUpdateResult = 0;
    int32_t g_CountingFinalizeResult = 0;

    int32_t CountingInit(qvExtension::Params* params)
    {
        g_Counting.m_Initialize.push_back(params->m_L);
        g_Counting.m_Config = params->m_ConfigFile;
        // What an extension typically does: a module of its own in the context's state.
        lua_pushstring(params->m_L, "installed");
        // Pops the string, which leaves the context's stack as it was found.
        lua_setglobal(params->m_L, "counting_extension");
        return 0;
    }
    int32_t CountingUpdate(qvExtension::Params*) { ++g_Counting.m_Update; return g_CountingUpdateResult; }
    int32_t CountingFinal(qvExtension::Params*) { ++g_Counting.m_Finalize; return g_CountingFinalizeResult; }

    // Records the call before failing, so a test can tell a failed initialisation from one that
    // never ran.
    int32_t FailingInit(qvExtension::Params* params) { g_Failing.m_Initialize.push_back(params->m_L); return -1; }
    int32_t FailingUpdate(qvExtension::Params*) { ++g_Failing.m_Update; return 0; }
    int32_t FailingFinal(qvExtension::Params*) { ++g_Failing.m_Finalize; return 0; }

    int32_t NoInitUpdate(qvExtension::Params*) { ++g_NoInit.m_Update; return 0; }
    int32_t NoInitFinal(qvExtension::Params*) { ++g_NoInit.m_Finalize; return 0; }

    // Registration takes the address of these descriptors, so they live at namespace scope. They
    // stand before g_Registrar because objects in one source file are constructed in order of
    // definition.
    qvExtension::Desc g_CountingDesc;
    qvExtension::Desc g_FailingDesc;
    qvExtension::Desc g_NoInitDesc;
    struct Registrar
    {
        Registrar()
        {
            // Finalize comes before update in the argument list. All three callbacks have the same
            // signature, so a swapped pair would still compile.
            qvExtension::Register(&g_CountingDesc, sizeof(g_CountingDesc), "Counting", 0, 0, CountingInit, CountingFinal, CountingUpdate, 0);
            qvExtension::Register(&g_FailingDesc, sizeof(g_FailingDesc), "Failing", 0, 0, FailingInit, FailingFinal, FailingUpdate, 0);
            // The null in the initialize position is the case under test: this extension has
            // update and finalize functions only.
            qvExtension::Register(&g_NoInitDesc, sizeof(g_NoInitDesc), "NoInit", 0, 0, 0, NoInitFinal, NoInitUpdate, 0);
        }
    } g_Registrar;

    class NativeExtensionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvLib::SetDebugMode(false);
            m_Log.Clear();
            // Only the recordings start afresh. The registrations last for the whole process, so
            // every test sees the same three extensions.
            g_Counting = Calls();
            g_Failing = Calls();
            g_NoInit = Calls();
            g_CountingUpdateResult = 0;
            g_CountingFinalizeResult = 0;
        }
        void TearDown() override
        {
            qvLib::SetDebugMode(true);
        }

        std::vector<std::string> Texts(qvLog::Severity severity) const { return TextsOf(m_Log, severity); }

        qvTest::LogCapture m_Log;
    };
}

TEST_F(NativeExtensionTest, disabled_extensions_are_never_called)
{
    qvScript::HContext context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(context);
    qvScript::Update(context);
    EXPECT_EQ(nullptr, qvScript::GetExtensionsContext(context));
    lua_State* L = qvScript::GetLuaState(context);
    lua_pushstring(L, "__extensions_context__");
    // The key goes in on the stack and the value is read from the top, so the single pop below
    // restores the stack.
    qvScript::GetContextValue(context);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);

    EXPECT_TRUE(g_Counting.m_Initialize.empty());
    EXPECT_TRUE(g_Failing.m_Initialize.empty());
    EXPECT_EQ(0, g_Counting.m_Update + g_Counting.m_Finalize);
    // An empty log is further evidence that Failing was not tried, since its failure logs an
    // error.
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST_F(NativeExtensionTest, extensions_run_per_context_and_a_failed_one_is_left_alone)
{
    const char text[] = "[project]\ntitle = t\n";
    qvConfigFile::HConfig config = 0;
    // The size leaves out the terminating zero of the array.
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(text, sizeof(text) - 1, 0, 0, &config));

    // Baseline for the check at the end that the contexts gave back every Lua reference they took.
    int held = qvScript::GetLuaRefCount();
    // Three contexts as with separate game-object, GUI and render states.
    qvScript::HContext contexts[3];
    std::set<lua_State*> states;
    for (qvScript::HContext& context : contexts)
    {
        context = qvScript::NewContext(config, 0, true);
        qvScript::Initialize(context);
        states.insert(qvScript::GetLuaState(context));
        EXPECT_NE(nullptr, qvScript::GetExtensionsContext(context));
    }
    // Comparing sets ignores order and repeats, so the size check below is what catches a state
    // initialised twice.
    EXPECT_EQ(states, std::set<lua_State*>(g_Counting.m_Initialize.begin(), g_Counting.m_Initialize.end()));
    EXPECT_EQ(3u, g_Counting.m_Initialize.size());
    EXPECT_EQ(config, g_Counting.m_Config);
    EXPECT_EQ(3u, g_Failing.m_Initialize.size());
    // One error per context, all for Failing: a missing initialize function is not reported as a
    // failure.
    EXPECT_EQ((std::vector<std::string>(3, "Failed to initialize extension: Failing")), Texts(qvLog::LOG_SEVERITY_ERROR));
    lua_getglobal(qvScript::GetLuaState(contexts[1]), "counting_extension");
    EXPECT_STREQ("installed", lua_tostring(qvScript::GetLuaState(contexts[1]), -1));
    lua_pop(qvScript::GetLuaState(contexts[1]), 1);

    m_Log.Clear();
    qvScript::Update(contexts[0]);
    // The first context updates with result 0 and the second with 5, giving two calls but one
    // error. The third is not updated at all.
    g_CountingUpdateResult = 5;
    qvScript::Update(contexts[1]);
    EXPECT_EQ(2, g_Counting.m_Update);
    EXPECT_EQ(0, g_Failing.m_Update);
    EXPECT_EQ(0, g_NoInit.m_Update);
    EXPECT_EQ(std::vector<std::string>{"Failed to update extension: Counting"}, Texts(qvLog::LOG_SEVERITY_ERROR));

    m_Log.Clear();
    g_CountingFinalizeResult = 1;
    for (qvScript::HContext context : contexts)
    {
        qvScript::Finalize(context);
        // Finalised: the bridge is gone with the context table.
        EXPECT_EQ(nullptr, qvScript::GetExtensionsContext(context));
        qvScript::DeleteContext(context);
    }
    // All three are finalized, including the context whose update failed and the one never
    // updated. The nonzero results are logged but do not stop the teardown.
    EXPECT_EQ(3, g_Counting.m_Finalize);
    EXPECT_EQ(0, g_Failing.m_Finalize);
    EXPECT_EQ(0, g_NoInit.m_Finalize);
    EXPECT_EQ((std::vector<std::string>(3, "Failed to finalize extension: Counting")), Texts(qvLog::LOG_SEVERITY_ERROR));
    EXPECT_EQ(held, qvScript::GetLuaRefCount());
    // Deleted last, after the contexts that were created with it.
    qvConfigFile::Delete(config);
}

TEST_F(NativeExtensionTest, one_shared_context_initialises_each_extension_once)
{
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
    EXPECT_EQ(1u, g_Counting.m_Initialize.size());
    EXPECT_EQ(1, g_Counting.m_Finalize);
    // Finalize returned 0 here, so the failed initialisation is the only error.
    EXPECT_EQ(std::vector<std::string>{"Failed to initialize extension: Failing"}, Texts(qvLog::LOG_SEVERITY_ERROR));
}
