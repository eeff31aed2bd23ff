/*
 * Drives the extension registry with three fake extensions and checks the calls they receive.
 * g_Registrar links A, B and NoApp during static initialisation; their hooks append names to
 * g_Calls, and the tests compare that list, the descriptors' flags or the captured errors with
 * what they expect. The descriptors are global and stay linked across tests, so SetUp resets the
 * recorded calls and the results, and TearDown finalises what is still initialised.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <qvsdk/extension/extension.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/lib.h>
#include <qvtest/log_capture.h>

namespace
{
    std::vector<std::string> g_Calls;
    // In both result arrays index 0 belongs to A and index 1 to B.
    int32_t g_AppInitResult[2] = {0, 0};
    int32_t g_AppFinalResult[2] = {0, 0};
    // When set, the event hook of A tries to register a callback, which must be refused.
    bool g_RegisterFromEvent = false;
    // Starts as true, so that the false checked later can only come from the refused call.
    bool g_CallbackFromEvent = true;

    void PreRenderA(qvExtension::Params*) { g_Calls.push_back("A.pre"); }
    void PostRenderA(qvExtension::Params*) { g_Calls.push_back("A.post"); }
    void PreRenderB(qvExtension::Params*) { g_Calls.push_back("B.pre"); }

    int32_t AppInitA(qvExtension::AppParams*)
    {
        g_Calls.push_back("A.app_init");
        EXPECT_TRUE(qvExtension::RegisterCallback(qvExtension::CALLBACK_PRE_RENDER, PreRenderA));
        EXPECT_TRUE(qvExtension::RegisterCallback(qvExtension::CALLBACK_POST_RENDER, PostRenderA));
        // 7 is no CallbackType, so this is refused even while A's hook runs, and the slots set
        // above stay as they are.
        EXPECT_FALSE(qvExtension::RegisterCallback((qvExtension::CallbackType)7, PostRenderA));
        return g_AppInitResult[0];
    }
    int32_t AppInitB(qvExtension::AppParams*)
    {
        g_Calls.push_back("B.app_init");
        EXPECT_TRUE(qvExtension::RegisterCallback(qvExtension::CALLBACK_PRE_RENDER, PreRenderB));
        return g_AppInitResult[1];
    }
    int32_t AppFinalA(qvExtension::AppParams*) { g_Calls.push_back("A.app_final"); return g_AppFinalResult[0]; }
    int32_t AppFinalB(qvExtension::AppParams*) { g_Calls.push_back("B.app_final"); return g_AppFinalResult[1]; }
    // Must not show up in g_Calls: NoApp is never marked as initialised, so AppFinalize passes
    // over it.
    int32_t AppFinalNoApp(qvExtension::AppParams*) { g_Calls.push_back("NoApp.app_final"); return 0; }
    int32_t Init(qvExtension::Params*) { return 0; }
    void EventA(qvExtension::Params*, const qvExtension::Event* event)
    {
        g_Calls.push_back("A.event" + std::to_string(event->m_Event));
        if (g_RegisterFromEvent)
            g_CallbackFromEvent = qvExtension::RegisterCallback(qvExtension::CALLBACK_PRE_RENDER, PreRenderA);
    }
    void EventB(qvExtension::Params*, const qvExtension::Event* event) { g_Calls.push_back("B.event" + std::to_string(event->m_Event)); }
    void EventNoApp(qvExtension::Params*, const qvExtension::Event*) { g_Calls.push_back("NoApp.event"); }
    // Not registered by any hook; a test puts it straight into the descriptor's slot.
    void PreRenderNoApp(qvExtension::Params*) { g_Calls.push_back("NoApp.pre"); }

    // Registered before main in this order: A, B, NoApp. NoApp has no application-level init.
    qvExtension::Desc g_DescA;
    qvExtension::Desc g_DescB;
    qvExtension::Desc g_DescNoApp;
    struct Registrar
    {
        Registrar()
        {
            qvExtension::Register(&g_DescA, sizeof(g_DescA), "A", AppInitA, AppFinalA, Init, 0, 0, EventA);
            qvExtension::Register(&g_DescB, sizeof(g_DescB), "B", AppInitB, AppFinalB, Init, 0, 0, EventB);
            qvExtension::Register(&g_DescNoApp, sizeof(g_DescNoApp), "NoApp", 0, AppFinalNoApp, Init, 0, 0, EventNoApp);
        }
    } g_Registrar;

    class ExtensionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvLib::SetDebugMode(false);
            g_Calls.clear();
            m_Log.Clear();
            g_AppInitResult[0] = g_AppInitResult[1] = 0;
            g_AppFinalResult[0] = g_AppFinalResult[1] = 0;
        }
        void TearDown() override
        {
            // Leaves every extension uninitialised for the next test.
            qvExtension::AppParams params;
            // Adds nothing for extensions a test has already finalised; calls it does add to
            // g_Calls are cleared by the next SetUp.
            qvExtension::AppFinalize(&params);
            qvLib::SetDebugMode(true);
        }

        // The EXTENSION errors logged so far, whole lines.
        std::vector<std::string> Errors() const
        {
            std::vector<std::string> errors;
            for (const qvTest::LogLine& line : m_Log.Lines())
            {
                if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR && line.m_Domain == "EXTENSION")
                    errors.push_back(line.m_Line);
            }
            return errors;
        }

        // One pass through the render hooks and an iconify event, in this fixed order. The event's
        // value 2 shows up in g_Calls as "A.event2".
        void Frame()
        {
            qvExtension::Params params;
            qvExtension::Event event = {qvExtension::EVENT_ID_ICONIFIED};
            qvExtension::PreRender(&params);
            qvExtension::PostRender(&params);
            qvExtension::DispatchEvent(&params, &event);
        }

        qvTest::LogCapture m_Log;
    };
}

TEST_F(ExtensionTest, list_runs_from_last_registered_to_first)
{
    std::vector<std::string> names;
    for (const qvExtension::Desc* desc = qvExtension::GetFirstExtension(); desc; desc = desc->m_Next)
        names.push_back(desc->m_Name);
    EXPECT_EQ((std::vector<std::string>{"NoApp", "B", "A"}), names);
    EXPECT_EQ(nullptr, g_DescNoApp.m_PreRender);
    EXPECT_FALSE(g_DescA.m_AppInitialized);
}

// NoApp heads the list but is passed over, so B comes before A. The first Frame gives five of the
// nine calls; the second, after AppFinalize, gives none.
TEST_F(ExtensionTest, app_level_hooks_run_in_list_order_and_only_for_initialised_extensions)
{
    qvExtension::AppParams params;
    ASSERT_EQ(0, qvExtension::AppInitialize(&params));
    Frame();
    qvExtension::AppFinalize(&params);
    Frame();
    EXPECT_EQ((std::vector<std::string>{"B.app_init", "A.app_init", "B.pre", "A.pre", "A.post",
                                        "B.event2", "A.event2", "B.app_final", "A.app_final"}),
              g_Calls);
    EXPECT_TRUE(Errors().empty());
    // NoApp has a render slot too, but a descriptor without application-level init is never
    // called outside its per-context hooks.
    g_DescNoApp.m_PreRender = PreRenderNoApp;
    Frame();
    // The descriptor is shared with the other tests, so the slot is emptied again.
    g_DescNoApp.m_PreRender = 0;
    EXPECT_EQ(9u, g_Calls.size());
}

// B is the first extension with an app-level init hook, so its -7 ends the walk before A and is
// passed back unchanged.
TEST_F(ExtensionTest, failed_app_initialize_stops_the_walk)
{
    g_AppInitResult[1] = -7;
    qvExtension::AppParams params;
    EXPECT_EQ(-7, qvExtension::AppInitialize(&params));
    ASSERT_EQ(1u, Errors().size());
    EXPECT_EQ("ERROR:EXTENSION: Failed to initialize (app-level) extension: B\n", Errors()[0]);
    EXPECT_FALSE(g_DescB.m_AppInitialized);
    EXPECT_FALSE(g_DescA.m_AppInitialized);
    // Neither B (failed) nor A (never reached) is finalised or called per frame.
    Frame();
    qvExtension::AppFinalize(&params);
    EXPECT_EQ((std::vector<std::string>{"B.app_init"}), g_Calls);
}

TEST_F(ExtensionTest, failed_app_finalize_is_logged_and_the_walk_goes_on)
{
    qvExtension::AppParams params;
    ASSERT_EQ(0, qvExtension::AppInitialize(&params));
    g_Calls.clear();
    g_AppFinalResult[1] = 3;
    EXPECT_EQ(0, qvExtension::AppFinalize(&params));
    EXPECT_EQ((std::vector<std::string>{"B.app_final", "A.app_final"}), g_Calls);
    ASSERT_EQ(1u, Errors().size());
    EXPECT_EQ("ERROR:EXTENSION: Failed to finalize (app-level) extension: B\n", Errors()[0]);
    // The mark is cleared even though B's finaliser failed, so TearDown does not call it again.
    EXPECT_FALSE(g_DescB.m_AppInitialized);
}

// Two refusals: first with no AppInitialize run in this test, then from A's event hook after
// AppInitialize has ended.
TEST_F(ExtensionTest, register_callback_outside_app_initialize_is_refused)
{
    EXPECT_FALSE(qvExtension::RegisterCallback(qvExtension::CALLBACK_POST_RENDER, PreRenderB));
    qvExtension::AppParams app_params;
    ASSERT_EQ(0, qvExtension::AppInitialize(&app_params));
    // Drops the error of the first refusal, so the single error counted below is the one from the
    // event hook.
    m_Log.Clear();
    qvExtension::Params params;
    qvExtension::Event event = {qvExtension::EVENT_ID_FOCUS_LOST};
    g_RegisterFromEvent = true;
    qvExtension::DispatchEvent(&params, &event);
    // SetUp does not reset this flag, so it is put back here before another test sends an event.
    g_RegisterFromEvent = false;
    EXPECT_FALSE(g_CallbackFromEvent);
    ASSERT_EQ(1u, Errors().size());
    EXPECT_EQ("ERROR:EXTENSION: Cannot call qvExtension::RegisterCallback outside of AppInitialize\n", Errors()[0]);
}
