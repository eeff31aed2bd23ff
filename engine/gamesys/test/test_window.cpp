// The window Lua module through the engine's window hooks: its functions and their errors, the
// one listener of the process and the events it hears. The fixture scripts set a listener in
// init that appends "<name> <event> <width> <height>" to the global list `events`.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripts/scripts.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    class WindowTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure())
                return;
            // The module's state is the process's: start each test as a fresh player would.
            qvGameSystem::ScriptWindowSetSize(0, 0);
            Put({"window.goc", "window.scriptc", "window_second.goc", "window_second.scriptc"});
            m_Collection = NewCollection("own", 16);
        }

        qvGameObject::HCollection m_Collection = 0;
    };
}

TEST_F(WindowTest, functions_check_their_arguments)
{
    ASSERT_NE(SpawnInto(m_Collection, "/window.goc", "/listener"), nullptr);
    struct Case
    {
        const char* m_Code;
        // Empty: the call fails with m_Error.
        const char* m_Answer;
        const char* m_Error;
    };
    const Case cases[] = {
        {"local w, h = window.get_size() events = { w .. 'x' .. h }", "0x0", ""},
        {"events = { tostring(window.get_dim_mode()) }", "0", ""},
        {"window.set_dim_mode(window.DIMMING_ON) events = { 'on' }", "on", ""},
        {"window.set_dim_mode(window.DIMMING_OFF) events = { 'off' }", "off", ""},
        {"window.set_dim_mode(0)", "", "The dim mode specified is not supported."},
        {"window.set_dim_mode(3)", "", "The dim mode specified is not supported."},
        {"window.set_dim_mode('bright')", "", "bad argument #1 to 'set_dim_mode' (number expected, got string)"},
        {"window.set_listener()", "", "bad argument #1 to 'set_listener' (value expected)"},
        {"window.set_listener(5)", "", "bad argument #1"},
        {"window.set_listener(nil) window.set_listener(nil) events = { 'cleared' }", "cleared", ""},
        {"events = { table.concat({window.WINDOW_EVENT_FOCUS_LOST, window.WINDOW_EVENT_FOCUS_GAINED, "
         "window.WINDOW_EVENT_RESIZED, window.WINDOW_EVENT_ICONFIED, window.WINDOW_EVENT_DEICONIFIED, "
         "window.DIMMING_UNKNOWN, window.DIMMING_ON, window.DIMMING_OFF}, ',') }",
         "0,1,2,3,4,0,1,2", ""},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        Events();
        bool ran = RunAs(m_Collection, "/listener", c.m_Code);
        EXPECT_EQ(ran, c.m_Answer[0] != 0) << c.m_Code << "\n" << m_Log.All();
        if (ran)
            EXPECT_EQ(Events(), std::vector<std::string>{c.m_Answer}) << c.m_Code;
        else
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }

    // Without a calling instance there is nothing to bind a listener to.
    m_Log.Clear();
    EXPECT_EQ(Eval("window.set_listener(function() end) return 'set'"), "");
    EXPECT_TRUE(m_Log.Contains("Failed to create callback")) << m_Log.All();
}

TEST_F(WindowTest, the_hooks_tell_the_listener_each_event)
{
    ASSERT_NE(SpawnInto(m_Collection, "/window.goc", "/listener"), nullptr);
    Events();
    qvGameSystem::OnWindowCreated(1280, 720);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Eval("local w, h = window.get_size() return w .. 'x' .. h"), "1280x720");

    struct Case
    {
        void (*m_Hook)();
        const char* m_Event;
    };
    const Case cases[] = {
        {[] { qvGameSystem::OnWindowFocus(false); }, "first 0 nil nil"},
        {[] { qvGameSystem::OnWindowFocus(true); }, "first 1 nil nil"},
        {[] { qvGameSystem::OnWindowIconify(true); }, "first 3 nil nil"},
        {[] { qvGameSystem::OnWindowIconify(false); }, "first 4 nil nil"},
        {[] { qvGameSystem::OnWindowResized(640, 480); }, "first 2 640 480"},
    };
    for (const Case& c : cases)
    {
        c.m_Hook();
        EXPECT_EQ(Events(), std::vector<std::string>{c.m_Event});
    }
    EXPECT_EQ(Eval("local w, h = window.get_size() return w .. 'x' .. h"), "640x480");
}

TEST_F(WindowTest, one_listener_serves_the_process_until_it_is_replaced_removed_or_gone)
{
    ASSERT_NE(SpawnInto(m_Collection, "/window.goc", "/first"), nullptr);
    qvGameObject::HCollection elsewhere = NewCollection("elsewhere", 16);
    ASSERT_NE(SpawnInto(elsewhere, "/window_second.goc", "/second"), nullptr);
    Events();
    qvGameSystem::OnWindowFocus(true);
    EXPECT_EQ(Events(), std::vector<std::string>{"second 1 nil nil"});

    // A listener whose instance is gone hears nothing, and nothing breaks.
    qvGameObject::Delete(elsewhere, Instance(elsewhere, "/second"), false);
    ASSERT_TRUE(Frame(elsewhere));
    qvGameSystem::OnWindowFocus(false);
    EXPECT_TRUE(Events().empty());

    // An error in the listener ends in the listener.
    ASSERT_TRUE(RunAs(m_Collection, "/first", "window.set_listener(function(self, event) error('listener ' .. event) end)"));
    m_Log.Clear();
    qvGameSystem::OnWindowIconify(true);
    EXPECT_TRUE(m_Log.Contains("listener 3")) << m_Log.All();
    ASSERT_TRUE(RunAs(m_Collection, "/first", "window.set_listener(nil)"));
    m_Log.Clear();
    qvGameSystem::OnWindowIconify(false);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.All();

    // Finalising the modules lets the listener go.
    ASSERT_TRUE(RunAs(m_Collection, "/first", "window.set_listener(function(self, event) events = { 'late' } end)"));
    qvGameSystem::ScriptLibContext libs;
    libs.m_LuaState = L;
    qvGameSystem::FinalizeScriptLibs(&libs);
    qvGameSystem::OnWindowFocus(true);
    EXPECT_TRUE(Events().empty());
}
