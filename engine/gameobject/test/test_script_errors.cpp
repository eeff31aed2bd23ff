// Error values of every kind, raised in every callback a game-object script has (init, the update
// pass's compiled loop, on_message, on_input, final) and in the callbacks it registers (a timer, an
// HTTP answer): each is logged by its text with the traceback that names the callback.

#include <unistd.h>

#include <chrono>

#include <qvlib/message.h>
#include <qvtest/lua_errors.h>
#include <qvtest/net.h>

#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

TEST_F(ScriptTest, every_error_value_from_every_script_callback_is_logged_by_its_text_with_a_traceback)
{
    qvTest::Peer server;
    qvTest::StartProcess(&server, {"/usr/bin/python3", "-u", QV_SOURCE_DIR "/engine/script/test/fixtures/http_echo.py"});
    InstallAll({"raising.goc", "raising.scriptc", "values.luac"});
    const char* const callbacks[] = {"in_init", "in_update", "in_on_message", "in_on_input",
                                     "in_timer", "in_http", "in_final"};
    qvMessage::HSocket sender_socket;
    ASSERT_EQ(qvMessage::NewSocket("error_test", &sender_socket), qvMessage::RESULT_OK);
    for (const qvTest::LuaErrorValue& value : qvTest::LUA_ERROR_VALUES)
    {
        m_Log.Clear();
        ASSERT_EQ(Eval(std::string("raising = '") + value.m_Name + "' quiet_init = false return raising"),
                  value.m_Name);
        // A failing init fails the spawn (and the instance is finalised); the next one is spared it.
        HCollection collection = NewCollection(value.m_Name);
        ASSERT_NE(collection, nullptr);
        EXPECT_EQ(nullptr, SpawnInto(collection, "/raising.goc", "/first"));
        Eval("quiet_init = true");
        HInstance instance = SpawnInto(collection, "/raising.goc", "/raising");
        ASSERT_NE(instance, nullptr);

        // The update pass, run through the compiled loop; a timer callback in it.
        ASSERT_TRUE(RunAs(collection, "/raising", "timer.delay(0, false, function() in_timer() end)"));
        EXPECT_FALSE(Frame(collection));

        qvMessage::URL sender = {sender_socket, 0, qvHashString64("/test"), 0};
        qvMessage::URL receiver = {GetMessageSocket(collection), 0, qvHashString64("/raising"), qvHashString64("script")};
        uint8_t empty = 0;
        ASSERT_EQ(qvMessage::Post(&sender, &receiver, qvHashString64("ping"), 0, 0, 0, &empty, 0, 0), qvMessage::RESULT_OK);
        Frame(collection);

        AcquireInputFocus(collection, instance);
        InputAction action;
        action.m_ActionId = qvHashString64("jump");
        DispatchInput(collection, &action, 1);

        std::string request = "http.request('http://127.0.0.1:" + std::to_string(server.m_Port) +
                              "/missing', 'GET', function() answered = true in_http() end)";
        ASSERT_TRUE(RunAs(collection, "/raising", request));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Eval("return tostring(answered)") != "true" && std::chrono::steady_clock::now() < end)
        {
            Frame(collection);
            usleep(2000);
        }
        Eval("answered = nil");

        Delete(collection, instance, false);
        Frame(collection);

        std::vector<std::string> errors;
        for (const qvTest::LogLine& line : m_Log.Lines())
        {
            if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR && line.m_Domain == "SCRIPT")
                errors.push_back(line.m_Message);
        }
        EXPECT_FALSE(m_Log.Contains("(null)")) << m_Log.All();
        // A stack overflow that leaves no stack even for the message handler comes as LuaJIT's
        // bare text (an error in error handling), without position or traceback.
        size_t bare = 0;
        for (const std::string& error : errors)
        {
            if (error == "stack overflow")
                ++bare;
        }
        if (std::string(value.m_Name) != "recursion")
        {
            EXPECT_EQ(0u, bare);
        }
        size_t missing = 0;
        for (const char* callback : callbacks)
        {
            size_t found = 0;
            for (const std::string& error : errors)
            {
                std::string head = error.substr(0, error.find('\n'));
                std::string text = value.m_Text;
                bool matches = head.size() >= text.size() && head.compare(head.size() - text.size(), text.size(), text) == 0;
                if (matches && error.find("\nstack traceback:\n") != std::string::npos &&
                    error.find(std::string(": in function ") + callback + "\n") != std::string::npos)
                    ++found;
            }
            if (found == 0)
                ++missing;
            if (std::string(value.m_Name) != "recursion")
            {
                EXPECT_LE(1u, found) << value.m_Name << " from " << callback << "\n" << m_Log.All();
            }
        }
        EXPECT_LE(missing, bare) << value.m_Name << "\n" << m_Log.All();
        EXPECT_EQ(0, lua_gettop(L));
    }
    qvMessage::DeleteSocket(sender_socket);
}
