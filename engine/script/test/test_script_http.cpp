// The http module and the HTTP service against real servers on loopback (a threaded Python server
// and openssl s_server with a test authority), on a real LuaJIT context. A test instance type
// stands in for the script component: it owns a socket, and the test dispatches the answers to it
// the way the component does (user data 2 - 2 is the callback's reference in the instance's
// context table).

#include "script_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvlib/http_client.h>
#include <qvlib/ssl_socket.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <qvtest/heap_limit.h>
#include <qvtest/log_capture.h>
#include <qvtest/net.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>

using namespace scripttest;

namespace
{
    // Each test calls Start, runs Lua that sends requests, and then calls WaitForAnswers, which
    // dispatches the socket on the test's own thread. Deliver turns each message into a call of
    // the Lua callback, which usually stores the response in the global table answers for Eval to
    // inspect. Callbacks therefore run only inside WaitForAnswers, never while Run or Eval is
    // executing.
    class HttpModuleTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvLib::SetDebugMode(false);
            // Set before Start creates a context, so that per-user data placed by the XDG
            // convention lands in a test directory instead of the real home.
            setenv("XDG_DATA_HOME", qvTest::MakeTestDir("home").c_str(), 1);
            // The -u switches off Python's output buffering, so what the server prints is out at
            // once. Start needs the server's port to build the base URL.
            qvTest::StartProcess(&m_Server, {"/usr/bin/python3", "-u", QV_SOURCE_DIR "/engine/script/test/fixtures/http_echo.py"});
        }

        void TearDown() override
        {
            // Covers tests that end early on a failed assertion. After a test's own Stop it does
            // nothing.
            Stop();
        }

        // A context with these settings, and a current instance that owns "@http_test".
        void Start(const std::string& settings = "")
        {
            // With no settings m_Config stays 0 and the context is created without a
            // configuration. A failed ASSERT in here returns from Start only, not from the test
            // that called it.
            if (!settings.empty())
            {
                ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::LoadFromBuffer(settings.c_str(), (uint32_t)settings.size(),
                                                                              0, 0, &m_Config));
            }
            m_Context = qvScript::NewContext(m_Config, 0, true);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
            RegisterTestInstanceTypes(L);
            ASSERT_EQ(qvMessage::RESULT_OK, qvMessage::NewSocket("@http_test", &m_Socket));
            // The instance is left on the stack. The copy made below goes into the registry, and
            // the original is consumed by SetInstance. The URL must be filled in before the first
            // request, because http.request refuses an instance that has none.
            m_Instance = PushTestInstance(L);
            m_Instance->m_URL.m_Socket = m_Socket;
            m_Instance->m_URL.m_Path = qvHashString64("/requester");
            m_Instance->m_URL.m_Fragment = qvHashString64("script");
            lua_pushvalue(L, -1);
            m_InstanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
            qvScript::SetInstance(L);
            // These are globals because each Run and Eval compiles a chunk of its own. The port is
            // known only at run time, so the base URL is built here.
            std::string code = "base = 'http://127.0.0.1:" + std::to_string(m_Server.m_Port) + "'\n"
                               "answers = {}\n"
                               "function record(self, id, response) answers[#answers + 1] = response end\n";
            ASSERT_TRUE(Run(code.c_str()));
        }

        void Stop()
        {
            // A zero context means never started or already stopped, which makes Stop repeatable
            // and lets one test go through several Start and Stop rounds.
            if (m_Context == 0)
                return;
            // Nil replaces the current instance before it is released. The context goes next, and
            // only then the socket that its requests in flight address their answers to, and the
            // configuration it was created with.
            lua_pushnil(L);
            qvScript::SetInstance(L);
            ReleaseTestInstance(L, m_Instance);
            luaL_unref(L, LUA_REGISTRYINDEX, m_InstanceRef);
            qvScript::Finalize(m_Context);
            qvScript::DeleteContext(m_Context);
            m_Context = 0;
            qvMessage::DeleteSocket(m_Socket);
            if (m_Config != 0)
                qvConfigFile::Delete(m_Config);
            m_Config = 0;
        }

        bool Run(const char* code)
        {
            // Code that does not compile is a mistake in the test and is reported as a failure. An
            // error at run time only gives false, so that tests can expect it.
            if (luaL_loadstring(L, code) != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return false;
            }
            return qvScript::PCall(L, 0, 0) == 0;
        }

        std::string Eval(const std::string& code)
        {
            if (luaL_loadstring(L, code.c_str()) != 0 || qvScript::PCall(L, 0, 1) != 0)
            {
                lua_pop(L, 1);
                return "<error>";
            }
            // Numbers count as strings here, but booleans and tables come out as "<value>", which
            // is why the tests wrap them in tostring. Text is cut at its first zero byte.
            std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_isnil(L, -1) ? "nil" : "<value>";
            lua_pop(L, 1);
            return out;
        }

        static void Deliver(qvMessage::Message* message, void* user_ptr)
        {
            // Dispatch takes a plain function, so the fixture arrives through the user pointer.
            HttpModuleTest* self = (HttpModuleTest*)user_ptr;
            lua_State* L = self->L;
            int top = lua_gettop(L);
            // The offset of 2 keeps 0 free to mean no callback: a reference of 5 travels as 7,
            // while LUA_NOREF, which is -2, would travel as 0. A failure here returns before the
            // count goes up, so the waiting test then times out.
            ASSERT_NE(0u, message->m_UserData2);
            int reference = (int)message->m_UserData2 - 2;
            qvScript::ResolveInInstance(L, reference);
            ASSERT_TRUE(lua_isfunction(L, -1));
            // The reference is dropped before the call, since a request is answered once. The
            // function itself stays alive on the stack.
            qvScript::UnrefInInstance(L, reference);
            qvScript::GetInstance(L);
            qvScript::PushHash(L, message->m_Id);
            qvScript::PushQDF(L, (const qvQDF::Descriptor*)message->m_Descriptor, message->m_Data, true);
            qvScript::PushURL(L, message->m_Sender);
            // The four arguments are the instance, the message id, the response table and the
            // sender.
            qvScript::PCall(L, 4, 0);
            // Restores the stack whether the callback succeeded or failed. The answer counts as
            // delivered either way.
            lua_settop(L, top);
            ++self->m_Delivered;
        }

        // Dispatches answers until `count` have arrived in all, or the time runs out.
        bool WaitForAnswers(int count, int timeout_ms = 30000)
        {
            // The steady clock keeps the limit correct when the system time is changed. The count
            // covers everything since the fixture was made, so a second wait in the same test has
            // to ask for the total.
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            while (m_Delivered < count && std::chrono::steady_clock::now() < end)
            {
                qvMessage::Dispatch(m_Socket, Deliver, this);
                // A short pause between rounds keeps the loop from using a whole processor while
                // the server works.
                usleep(2000);
            }
            return m_Delivered >= count;
        }

        qvTest::Peer m_Server;
        qvConfigFile::HConfig m_Config = 0;
        qvScript::HContext m_Context = 0;
        lua_State* L = 0;
        qvMessage::HSocket m_Socket = 0;
        TestInstance* m_Instance = 0;
        // Keeps the instance alive in the Lua registry while C++ holds the plain pointer
        // m_Instance, which the collector cannot see.
        int m_InstanceRef = LUA_NOREF;
        int m_Delivered = 0;
    };
}

TEST_F(HttpModuleTest, method_headers_and_body_arrive_exactly_and_the_answer_reaches_the_callback)
{
    Start();
    qvTest::LogCapture log;
    // The number 5 can be converted to text and is sent. The boolean cannot, so that header is
    // left out with one warning while the request still goes ahead.
    ASSERT_TRUE(Run("http.request(base .. '/echo', 'PUT', record,\n"
                    "  {['X-One'] = 'first', ['X-Num'] = 5, ['X-Colon'] = 'a:b', skipped = true},\n"
                    "  'body\\0with a zero')"));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(1u, log.Count("Ignoring non-string data passed as http request header data"));
    EXPECT_EQ("200", Eval("return tostring(answers[1].status)"));
    // Response header names are looked up in lower case.
    EXPECT_EQ("text/html", Eval("return answers[1].headers['content-type']"));
    // Only the first colon of a header line separates name from value; splitting at a later one
    // would damage "a:b".
    EXPECT_EQ("a:b", Eval("return answers[1].headers['x-colon']"));
    // The path field is set only for a request that asked for a download.
    EXPECT_EQ("nil", Eval("return answers[1].path"));
    std::string echo = Eval("return answers[1].response");
    EXPECT_NE(std::string::npos, echo.find("\"method\": \"PUT\"")) << echo;
    EXPECT_NE(std::string::npos, echo.find("\"x-one\": \"first\"")) << echo;
    EXPECT_NE(std::string::npos, echo.find("\"x-num\": \"5\"")) << echo;
    EXPECT_NE(std::string::npos, echo.find("\"x-colon\": \"a:b\"")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("skipped")) << echo;
    // "body\0with a zero" in hex.
    EXPECT_NE(std::string::npos, echo.find("\"body\": \"626f647900776974682061207a65726f\"")) << echo;
}

TEST_F(HttpModuleTest, a_download_path_is_written_through_a_temporary_file_and_a_404_writes_nothing)
{
    Start();
    std::string dir = qvTest::MakeTestDir("download");
    std::string code = "http.request(base .. '/file', 'GET', record, nil, nil, {path = '" + dir + "/got'})\n"
                       "http.request(base .. '/missing', 'GET', record, nil, nil, {path = '" + dir + "/none'})\n";
    ASSERT_TRUE(Run(code.c_str()));
    ASSERT_TRUE(WaitForAnswers(2));
    // Answers may come back in either order.
    ASSERT_TRUE(Run("table.sort(answers, function(a, b) return a.status < b.status end)"));
    EXPECT_EQ("200", Eval("return tostring(answers[1].status)"));
    EXPECT_EQ(dir + "/got", Eval("return answers[1].path"));
    // A downloaded body is in the file, so it is not handed over a second time as a string.
    EXPECT_EQ("nil", Eval("return answers[1].response"));
    EXPECT_EQ("nil", Eval("return answers[1].error"));
    std::vector<uint8_t> file = qvTest::ReadFile(dir + "/got");
    ASSERT_EQ(100000u, file.size());
    // The server's pattern depends on the position, so lost or shifted bytes show up: byte 40 is
    // 280 & 255 = 24.
    for (size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ((uint8_t)((i * 7) & 255), file[i]) << i;
    struct stat st;
    // A non-zero result from stat means that the temporary name is gone once the answer has
    // arrived.
    EXPECT_NE(0, stat((dir + "/got._httptmp").c_str(), &st));
    EXPECT_EQ("404", Eval("return tostring(answers[2].status)"));
    // The answer names the requested path even though the 404 created no file there.
    EXPECT_EQ(dir + "/none", Eval("return answers[2].path"));
    EXPECT_NE(0, stat((dir + "/none").c_str(), &st));
}

TEST_F(HttpModuleTest, a_url_that_does_not_parse_and_a_host_that_does_not_answer_give_status_0)
{
    Start("[network]\nhttp_timeout = 2\n");
    qvTest::LogCapture log;
    std::string long_host = "http://" + std::string(80, 'h') + "/x";
    // Neither failure raises an error in Lua. Both come back as ordinary answers, so the test
    // waits for two.
    std::string code = "http.request('" + long_host + "', 'GET', record)\n"
                       "http.request('http://127.0.0.1:" + std::to_string(qvTest::ClosedPort()) + "/x', 'GET', record)\n";
    ASSERT_TRUE(Run(code.c_str()));
    ASSERT_TRUE(WaitForAnswers(2));
    EXPECT_EQ("0", Eval("return tostring(answers[1].status)"));
    EXPECT_EQ("0", Eval("return tostring(answers[2].status)"));
    // The headers are an empty table, not nil: next(nil) would raise an error and Eval would
    // return "<error>".
    EXPECT_EQ("nil", Eval("return next(answers[1].headers)"));
    EXPECT_TRUE(log.Contains("HTTP request to 'http://127.0.0.1:") || log.Contains("Unable to create HTTP connection"))
        << log.All();
}

TEST_F(HttpModuleTest, requests_rotate_over_the_workers_whatever_their_load)
{
    Start("[network]\nhttp_thread_count = 3\n");
    // The first and the fourth go to worker 0, so the fourth waits behind the first.
    ASSERT_TRUE(Run("for i = 1, 6 do\n"
                    "  local s = (i == 1 or i == 4) and 0.6 or 0\n"
                    "  http.request(base .. '/slow?s=' .. s, 'GET', function(self, id, r) answers[#answers + 1] = i end)\n"
                    "end"));
    ASSERT_TRUE(WaitForAnswers(6, 60000));
    // Request 1 ends after about 0.6 s, and request 4 only after 1.2 s because it waits its turn.
    // The other four do not sleep and finish before both.
    EXPECT_EQ("4", Eval("return tostring(answers[6])"));
    EXPECT_EQ("1", Eval("return tostring(answers[5])"));
}

TEST_F(HttpModuleTest, thread_counts_outside_1_to_15_are_clamped_with_a_warning)
{
    // The values are one below the range, one above it, and far above it. Each needs a new
    // context, since the setting is read when one starts.
    for (const char* count : {"0", "16", "32"})
    {
        // The capture has to exist before Start, which is where the warnings are logged.
        qvTest::LogCapture log;
        Start(std::string("[network]\nhttp_thread_count = ") + count + "\nhttp_cache_enabled = 0\n");
        EXPECT_TRUE(log.Contains(std::string("network.http_thread_count ") + count + " is outside 1 to 15")) << log.All();
        EXPECT_TRUE(log.Contains("Http cache disabled"));
        ASSERT_TRUE(Run("http.request(base .. '/echo', 'GET', record)"));
        EXPECT_TRUE(WaitForAnswers(1)) << count;
        Stop();
        // Without the reset, WaitForAnswers(1) in the next round would succeed at once on the old
        // count.
        m_Delivered = 0;
    }
}

TEST_F(HttpModuleTest, bad_arguments_raise_errors_and_take_no_reference)
{
    Start();
    ASSERT_TRUE(Run("function table_size(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end"));
    // Callbacks are referenced in this table. Making it a global lets Lua count its entries before
    // and after the failing calls, so a leaked reference shows up as a larger count.
    qvScript::GetInstanceContextTable(L);
    lua_setglobal(L, "instance_table");
    std::string before = Eval("return tostring(table_size(instance_table))");
    struct Case
    {
        std::string m_Code;
        std::string m_Error;
    };
    // The prefix has 17 characters, so 2108 more make 2125, one over the limit.
    std::string url_2125 = "http://127.0.0.1/" + std::string(2125 - 17, 'u');
    // The length limits are each exceeded by exactly one: 2125 for the URL, 17 for the method and
    // 1024 for the path. Several cases pass a valid callback before the bad argument, which is
    // where a reference taken too early would leak.
    const Case cases[] =
    {
        {"http.request(nil, 'GET', record)", "string expected"},
        {"http.request(base, 'GET', 5)", "function expected"},
        {"http.request('" + url_2125 + "', 'GET', record)", "http.request does not support URIs longer than 2124 characters."},
        {"http.request(base, string.rep('M', 17), record)", "http.request does not support request methods longer than 16 characters."},
        {"http.request(base, 'GET', record, 5)", "table expected"},
        {"http.request(base, 'GET', record, nil, {})", "string expected"},
        {"http.request(base, 'GET', record, nil, nil, 7)", "table expected"},
        {"http.request(base, 'GET', record, nil, nil, {path = string.rep('p', 1024)})", "http.request does not support paths longer than 1023 characters."},
        {"http.request(base, 'GET', record, nil, nil, {timeout = -1})", "the timeout must be a number of seconds"},
        {"http.request(base, 'GET', record, nil, nil, {timeout = 'soon'})", "the timeout must be a number of seconds"},
    };
    for (const Case& c : cases)
    {
        // A call that was wrongly accepted trips the assert, and Eval then returns "<error>",
        // which matches none of the texts.
        std::string error = Eval("local ok, e = pcall(function() " + c.m_Code + " end) assert(not ok) return e");
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code.substr(0, 80) << " -> " << error;
    }
    EXPECT_EQ(before, Eval("return tostring(table_size(instance_table))"));

    // A URL of exactly 2124 characters and a method of exactly 16 are taken.
    std::string url_2124 = "http://127.0.0.1:" + std::to_string(m_Server.m_Port) + "/echo?";
    // Fills up to the limit whatever number of digits the port has.
    url_2124 += std::string(2124 - url_2124.size(), 'q');
    EXPECT_TRUE(Run(("http.request('" + url_2124 + "', 'GET', record)").c_str()));
    EXPECT_TRUE(Run("http.request(base .. '/echo', string.rep('M', 16), record, nil, nil, {timeout = 1e12})"));
    // Only the arrival of both answers is checked, not their status.
    EXPECT_TRUE(WaitForAnswers(2));

    // Outside a script instance with a URL.
    PushBareInstance(L);
    qvScript::SetInstance(L);
    // The argument 5 is invalid too, yet the error is about the script type: the instance is
    // checked before the arguments.
    std::string error = Eval("local ok, e = pcall(http.request, 5) return e");
    EXPECT_NE(std::string::npos, error.find("http.request is not available from this script-type.")) << error;
    // Makes the instance that owns the socket current again, fetched through its registry
    // reference.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_InstanceRef);
    qvScript::SetInstance(L);
}

TEST_F(HttpModuleTest, a_time_out_gives_status_0_and_shutdown_with_requests_in_flight_ends_promptly)
{
    Start();
    qvTest::LogCapture log;
    // The server sleeps ten times as long as the request may take, so the time-out has to end it.
    ASSERT_TRUE(Run("http.request(base .. '/slow?s=3', 'GET', record, nil, nil, {timeout = 0.3})"));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ("0", Eval("return tostring(answers[1].status)"));
    EXPECT_TRUE(log.Contains("failed (http result: ")) << log.All();

    ASSERT_TRUE(Run("for i = 1, 4 do http.request(base .. '/slow?s=10', 'GET', record) end"));
    // Gives the workers time to send the requests, so that Stop meets them in flight and not
    // merely queued.
    usleep(200000);
    auto start = std::chrono::steady_clock::now();
    Stop();
    // The requests sleep 10 s on the server: a shutdown that waited for them would take that long.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 8.0);
}

// The time-out budgets the whole request, body included: a body without end stops when it is
// spent, and the request that strict rotation put behind it on the same worker is served.
TEST_F(HttpModuleTest, a_body_that_keeps_coming_ends_at_the_time_out_and_frees_its_worker)
{
    Start();
    qvTest::LogCapture log;
    // With up to four workers, four further requests are enough for the rotation to put one of
    // them behind the stream. Each note callback stores its label with the status, so the answers
    // can be told apart.
    ASSERT_TRUE(Run("local function note(what) return function(self, id, r) answers[#answers + 1] = what .. ' ' .. r.status end end\n"
                    "http.request(base .. '/stream', 'GET', note('stream'), nil, nil, {timeout = 0.3})\n"
                    "for i = 1, 4 do http.request(base .. '/echo', 'GET', note('echo')) end"));
    ASSERT_TRUE(WaitForAnswers(5, 10000));
    // Completion order varies between workers. Sorting the texts puts "echo 200" before "stream
    // 0".
    ASSERT_TRUE(Run("table.sort(answers)"));
    EXPECT_EQ("echo 200,echo 200,echo 200,echo 200,stream 0", Eval("return table.concat(answers, ',')"));
    EXPECT_TRUE(log.Contains("/stream' failed (http result: -1")) << log.All();
}

// The body's block at least doubles when it grows and itself goes with the answer, so a large body
// costs a handful of heap calls: with steps of 128 KiB, each copying everything so far, a 300 MB
// body arrived at a few MB/s.
TEST_F(HttpModuleTest, a_large_body_grows_its_block_geometrically_and_arrives_whole)
{
    Start();
    const int size = 32 * 1024 * 1024;
    std::string code = "http.request(base .. '/big?n=" + std::to_string(size) + "', 'GET', record)";
    // The count covers the whole process because the body is received on a worker thread. It is
    // read again before the Evals, whose own allocations must not be included.
    uint64_t before = qvTest::ProcessHeapCalls();
    ASSERT_TRUE(Run(code.c_str()));
    ASSERT_TRUE(WaitForAnswers(1));
    uint64_t calls = qvTest::ProcessHeapCalls() - before;
    EXPECT_EQ("200 " + std::to_string(size), Eval("return answers[1].status .. ' ' .. #answers[1].response"));
    // Checks about 8200 positions instead of all 33554432. The odd step moves the samples across
    // block boundaries, and Lua counts from 1, so byte i holds (i - 1) * 7 % 256: byte 4100 is
    // 28693 % 256 = 21.
    EXPECT_EQ("true", Eval("local r = answers[1].response\n"
                           "for i = 1, #r, 4099 do if r:byte(i) ~= (i - 1) * 7 % 256 then return 'byte ' .. i end end\n"
                           "return 'true'"));
    // From 64 KiB to 32 MiB: nine steps, besides the request's own few blocks (the fixed steps made
    // 256, and a copy of the whole body for the answer).
    EXPECT_LT(calls, 80u);
}

// A body without end and without a time-out: once the worker cannot keep it (here: the heap refuses
// blocks above 64 MiB, as a machine out of memory would), the transfer stops with status 0 and the
// worker goes on serving.
TEST_F(HttpModuleTest, a_body_that_cannot_be_kept_ends_its_transfer_with_status_0)
{
    // Without the artificial limit, the endless body would go on to consume the machine's real
    // memory.
    if (!qvTest::HeapLimitActive())
        GTEST_SKIP() << "allocations are limited under AddressSanitizer only";
    // A single worker forces the echo to wait behind the stream, so the answers arrive in a fixed
    // order and need no sorting.
    Start("[network]\nhttp_thread_count = 1\n");
    qvTest::LogCapture log;
    ASSERT_TRUE(Run("local function note(what) return function(self, id, r) answers[#answers + 1] = what .. ' ' .. r.status end end\n"
                    "http.request(base .. '/stream', 'GET', note('stream'))\n"
                    "http.request(base .. '/echo', 'GET', note('echo'))"));
    ASSERT_TRUE(WaitForAnswers(2, 30000));
    EXPECT_EQ("stream 0,echo 200", Eval("return table.concat(answers, ',')"));
    EXPECT_TRUE(log.Contains("The HTTP response body from 'http://127.0.0.1:")) << log.All();
    EXPECT_TRUE(log.Contains("/stream' could not be kept: it passed ")) << log.All();
}

TEST_F(HttpModuleTest, https_requests_are_verified_against_the_loaded_authority)
{
    std::string dir = qvTest::MakeTestCA("script_https");
    qvTest::WriteFile(dir + "/page.txt", std::string("over tls"));
    qvTest::Peer tls;
    // Port 0 lets the system choose a free port. With -WWW the server returns files relative to
    // its working directory, so it runs in the directory that holds page.txt and finds its
    // certificate and key there by bare name.
    qvTest::StartProcess(&tls, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "server.pem", "-key", "server.key",
                                "-WWW"}, "", dir);
    // What the engine does at start-up.
    ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Initialize());
    std::string ca = qvTest::ReadText(dir + "/ca.pem");
    // The authority is loaded before the request is made, because the server's certificate is
    // signed by a test authority that no system store knows.
    ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::SetSslPublicKeys((const uint8_t*)ca.c_str(), (uint32_t)ca.size()));
    Start();
    std::string code = "http.request('https://localhost:" + std::to_string(tls.m_Port) + "/page.txt', 'GET', record)";
    ASSERT_TRUE(Run(code.c_str()));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ("200", Eval("return tostring(answers[1].status)"));
    EXPECT_EQ("over tls", Eval("return answers[1].response"));
    // The context is shut down first, so that its workers have finished with TLS before the
    // connection pool is reopened and the library is finalised. TearDown then finds nothing left
    // to stop.
    Stop();
    qvHttpClient::ReopenConnectionPool();
    qvSSLSocket::Finalize();
}
