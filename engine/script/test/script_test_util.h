#ifndef SCRIPT_TEST_UTIL_H
#define SCRIPT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <qvsdk/qvlib/log.h>
#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvtest/log_capture.h>

#include <script/script.h>

namespace scripttest
{
    // The messages of the captured lines of a severity (without "SEVERITY:DOMAIN: " and the final
    // newline).
    std::vector<std::string> TextsOf(const qvTest::LogCapture& log, qvLog::Severity severity);

    // Stands in for the owners of script instances (game objects, GUI and render scripts): a
    // userdata with its own context table, whose metatable answers the instance protocol.
    struct TestInstance
    {
        int m_ContextTableRef;
        bool m_Valid;
        void* m_UserData;
        qvMessage::URL m_URL;
        // __get_url answers a userdata too small for a URL.
        bool m_ShortURL;
    };
    // Registers the "TestInstance" type (every field of the protocol) and "BareInstance" (none)
    // in the state; returns the type hash of "TestInstance".
    uint32_t RegisterTestInstanceTypes(lua_State* L);
    // Pushes a new instance with a fresh context table.
    TestInstance* PushTestInstance(lua_State* L);
    // Pushes an instance whose metatable has no protocol fields.
    void PushBareInstance(lua_State* L);
    // Releases the instance's context table (its owner going away).
    void ReleaseTestInstance(lua_State* L, TestInstance* instance);
    // __resolve_path answers the hash of this prefix followed by the path.
    static const char RESOLVE_PREFIX[] = "/resolved/";

    // A context with everything the runtime installs, logging to the capture only.
    class ScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // Runs code as a chunk named "=test" through PCall; true when it ran without error.
        bool Run(const char* code);
        // Runs code and returns the string it returns ("" when it fails or returns none).
        std::string Eval(const char* code);
        std::vector<std::string> Texts(qvLog::Severity severity) const { return TextsOf(m_Log, severity); }

        qvTest::LogCapture m_Log;
        qvScript::HContext m_Context;
        lua_State* L;
        uint32_t m_InstanceType;
    };
}

#endif
