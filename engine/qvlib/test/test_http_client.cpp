/*
 * Drives the HTTP client and its connection pool against live local servers and checks results,
 * delivered bodies, log lines, statistics and the exact bytes sent. Three fixtures carry the
 * tests: one talks to a plain peer process, one to two TLS peers, and one dials a bare listening
 * socket through pools of its own. Client requests share a single connection pool, so the client
 * fixtures reopen it before each test. The peers live for a whole suite, so request counts are
 * compared with a value read beforehand. The resolver and clock overrides are global and have to
 * be put back by whoever sets them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/connection_pool.h>
#include <qvlib/http_client.h>
#include <qvlib/ssl_socket.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include "../src/net/net_private.h"
#include <qvtest/http.h>
#include <qvtest/net.h>

using qvTest::Collector;

namespace
{
    // Started once for the suite and shared by its tests, so whatever the peer has recorded about
    // earlier requests is still there in later tests.
    qvTest::Peer* g_Peer = 0;

    // Uses the steady clock, so an adjustment of the wall clock during a test cannot upset the
    // time bounds.
    double ElapsedMs(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Looks at the pool that all clients share, not at one client. The numbers mean something only
    // because SetUp has emptied the pool of earlier idle connections.
    qvConnectionPool::Stats PoolStats()
    {
        qvConnectionPool::Stats stats;
        qvConnectionPool::GetStats(qvHttpClient::GetConnectionPool(), &stats);
        return stats;
    }

    // Splits the cost of setting up: the peer process starts once per suite, while the socket
    // layer and the shared pool are made ready before each test.
    class HttpClientTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            g_Peer = new qvTest::Peer;
            qvTest::StartPythonPeer(g_Peer, {}, "http_peer.py");
        }
        static void TearDownTestSuite()
        {
            delete g_Peer;
        }
        void SetUp() override
        {
            qvSocket::Initialize();
            // Each test starts without idle connections of an earlier one.
            qvHttpClient::ReopenConnectionPool();
        }
    };
}

TEST_F(HttpClientTest, answers_give_named_results_bodies_and_one_line_for_each_failure)
{
    struct Case
    {
        const char*          m_Path;
        qvHttpClient::Result m_Result;
        const char*          m_Body;
        // The one line a failure logs; null when nothing is logged.
        const char*          m_Line;
    };
    // A body may be delivered even when the request fails: /chunked_extra and /short both hand
    // over "hello" before the fault shows. A non-200 answer such as /404 also delivers its body
    // and logs nothing, since it is an answer and not a failure.
    const Case cases[] = {
        {"/ok",            qvHttpClient::RESULT_OK,                 "hello",           0},
        {"/http10",        qvHttpClient::RESULT_OK,                 "until the close", 0},
        {"/emptyreason",   qvHttpClient::RESULT_OK,                 "ok",              0},
        {"/404",           qvHttpClient::RESULT_NOT_200_OK,         "not found",       0},
        {"/chunked",       qvHttpClient::RESULT_OK,                 "hello",           0},
        {"/noreason",      qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "Invalid HTTP status line in the response from http://127.0.0.1:"},
        {"/garbage",       qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "Invalid HTTP status line"},
        {"/chunked_extra", qvHttpClient::RESULT_INVALID_RESPONSE,   "hello",           "Not all bytes were handled during the response (5 bytes left). Method: GET Status: 200"},
        {"/chunk_zz",      qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "Invalid chunk size line"},
        {"/bigheaders",    qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "do not fit in 65536 bytes"},
        {"/endless",       qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "do not fit in 65536 bytes"},
        {"/short",         qvHttpClient::RESULT_PARTIAL_CONTENT,    "hello",           "The connection closed after 5 of 10 body bytes"},
        {"/badlength",     qvHttpClient::RESULT_HTTP_HEADERS_ERROR, "",                "Invalid Content-Length '12abc'"},
        // A client without a cache ignores it: a 304 is just an answer without a body.
        {"/304",           qvHttpClient::RESULT_NOT_200_OK,         "",                0},
        {"/304body",       qvHttpClient::RESULT_INVALID_RESPONSE,   "",                "Unexpected Content-Length: 3 for NOT MODIFIED response (304)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        Collector collector;
        qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
        // Created after the client, so that only lines logged by the request itself are counted.
        qvTest::LogCapture capture;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.m_Result, qvHttpClient::Get(client, c.m_Path));
        // A generous bound: it catches an answer that is only given up after a long wait, for
        // example /endless being read without limit.
        EXPECT_LT(ElapsedMs(start), 5000.0);
        EXPECT_EQ(c.m_Body, collector.m_Body);
        if (c.m_Line)
        {
            // Exactly one line is wanted, so an error reported at two levels fails here. The text
            // is matched as a fragment because parts of it, such as the peer's port, change from
            // run to run.
            EXPECT_EQ(1u, capture.Lines().size()) << capture.All();
            EXPECT_TRUE(capture.Contains(c.m_Line)) << capture.All();
        }
        else
        {
            EXPECT_TRUE(capture.Lines().empty()) << capture.All();
        }
        qvHttpClient::Delete(client);
    }
}

TEST_F(HttpClientTest, a_200_starts_the_body_then_delivers_it_and_keeps_the_connection)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/ok"));
    // At least two calls are needed: one that announces the body and one that carries data. The
    // announcement has size -1, which sets it apart from a piece of data of any length.
    ASSERT_GE(collector.m_Sizes.size(), 2u);
    EXPECT_EQ(-1, collector.m_Sizes[0]);
    EXPECT_EQ("hello", collector.m_Body);
    EXPECT_EQ(200, collector.m_Statuses.back());
    EXPECT_NE(collector.m_Headers.end(), std::find(collector.m_Headers.begin(), collector.m_Headers.end(), "Content-Length: 5"));
    // m_Connected counts idle connections waiting in the pool, not those in use, so the value 1
    // means that the finished request gave its connection back.
    EXPECT_EQ(1u, PoolStats().m_Connected);

    // The next request reuses it; an answer read until the close does not go back to the pool.
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/http10"));
    EXPECT_EQ(0u, PoolStats().m_Connected);
    qvHttpClient::Statistics statistics;
    qvHttpClient::GetStatistics(client, &statistics);
    // Two answers without a reconnection: the second request went out on the pooled connection at
    // the first attempt.
    EXPECT_EQ(2u, statistics.m_Responses);
    EXPECT_EQ(0u, statistics.m_Reconnections);
    qvHttpClient::Delete(client);
}

TEST_F(HttpClientTest, half_headers_then_a_close_is_retried_as_configured_with_its_lines)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    // The peer outlives single tests, so the count is read first and only the difference is
    // checked at the end.
    int before = qvTest::Count(g_Peer->m_Port, "/halfheaders");
    {
        qvTest::LogCapture capture;
        // With the default options a single attempt is made: one end-of-file line and no
        // reconnecting line.
        EXPECT_EQ(qvHttpClient::RESULT_UNEXPECTED_EOF, qvHttpClient::Get(client, "/halfheaders"));
        EXPECT_EQ(1u, capture.Count("Unexpected eof for socket connection."));
        EXPECT_EQ(0u, capture.Count("reconnecting"));
    }
    // The option limits attempts, not repeats. With 3, the request is tried three times with two
    // reconnections between, hence three end-of-file lines and the counters (1/2) and (2/2).
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::SetOptionInt(client, qvHttpClient::OPTION_MAX_GET_RETRIES, 3));
    qvTest::LogCapture capture;
    EXPECT_EQ(qvHttpClient::RESULT_UNEXPECTED_EOF, qvHttpClient::Get(client, "/halfheaders"));
    EXPECT_EQ(3u, capture.Count("Unexpected eof for socket connection."));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_INFO, "HTTPCLIENT: Connection lost, reconnecting. (1/2)"));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_INFO, "HTTPCLIENT: Connection lost, reconnecting. (2/2)"));
    // One attempt with the default plus three with the option set makes four requests seen by the
    // peer.
    EXPECT_EQ(before + 4, qvTest::Count(g_Peer->m_Port, "/halfheaders"));
    qvHttpClient::Delete(client);
}

TEST_F(HttpClientTest, a_stale_pooled_connection_is_retried_silently_but_a_post_sent_whole_is_not)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/once"));
    // The server closes the kept connection behind the pool's back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        qvTest::LogCapture capture;
        // The pool still offers the closed connection, so the first try fails and the client dials
        // again. This happens with the default of one attempt, so replacing a stale connection
        // does not use up the configured attempts.
        EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/once"));
        EXPECT_EQ("once", collector.m_Body);
        // Losing an idle connection is ordinary, so unlike the half-sent headers above it must not
        // log anything.
        EXPECT_TRUE(capture.Lines().empty()) << capture.All();
    }
    qvHttpClient::Statistics statistics;
    qvHttpClient::GetStatistics(client, &statistics);
    // The silent retry still leaves its trace in the statistics, the only place where a caller can
    // notice it.
    EXPECT_EQ(1u, statistics.m_Reconnections);
    qvHttpClient::Delete(client);

    // A POST that went out whole on a stale connection may have been acted on: not repeated.
    qvHttpClient::NewParams params;
    params.m_Userdata = &collector;
    params.m_HttpContent = qvTest::OnContent;
    params.m_HttpSendContentLength = [](qvHttpClient::HResponse, void*) -> uint32_t { return 4; };
    // Ignores the offset and length it is given, which works because the whole body is the four
    // bytes announced by the callback above.
    params.m_HttpWrite = [](qvHttpClient::HResponse response, uint32_t, uint32_t, void*) {
        return qvHttpClient::Write(response, "data", 4);
    };
    client = qvHttpClient::New(&params, "127.0.0.1", g_Peer->m_Port, false, 0);
    int posts_before = qvTest::Count(g_Peer->m_Port, "/echo");
    // Puts a connection into the pool that the server then closes, so that the POST below meets a
    // stale one.
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/once"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    qvHttpClient::Result result = qvHttpClient::Post(client, "/echo");
    // The precise failure is left open; what matters is that the caller is told the POST did not
    // succeed.
    EXPECT_NE(qvHttpClient::RESULT_OK, result) << qvHttpClient::ResultToString(result);
    qvHttpClient::GetStatistics(client, &statistics);
    EXPECT_EQ(0u, statistics.m_Reconnections);
    // An unchanged count proves that no second try was made: a repeat on a new connection would
    // have reached the peer and raised it by one.
    EXPECT_EQ(posts_before, qvTest::Count(g_Peer->m_Port, "/echo"));
    qvHttpClient::Delete(client);
}

namespace
{
    // User data for an upload: m_Body is what the request sends and m_Collector gathers the
    // answer. The client is given only a pointer, so the object has to outlive every request made
    // with it.
    struct Upload
    {
        Collector   m_Collector;
        std::string m_Body;
    };

    // Sends the slice the client asks for. There is no bounds check, so it relies on offset plus
    // length staying within the size announced by the length callback. For a 20000-byte body,
    // offset 16384 with length 3616 is the tail.
    int WriteUpload(qvHttpClient::HResponse response, uint32_t offset, uint32_t length, void* user)
    {
        return qvHttpClient::Write(response, ((Upload*)user)->m_Body.data() + offset, length);
    }

    // Makes a client whose callbacks all find their state through the Upload pointer. The lambdas
    // capture nothing, which is what lets them be passed as plain function pointers. A test can
    // replace the write callback to make an upload misbehave.
    qvHttpClient::HClient NewUploader(Upload* upload, const char* host, uint16_t port, bool secure,
                                      qvHttpClient::HttpWrite write = WriteUpload)
    {
        qvHttpClient::NewParams params;
        params.m_Userdata = upload;
        params.m_HttpContent = [](qvHttpClient::HResponse r, void* user, int status, const void* data, uint32_t size) {
            qvTest::OnContent(r, &((Upload*)user)->m_Collector, status, data, size);
        };
        // Reads the size when the client asks for it, so m_Body must hold its final content before
        // the request starts.
        params.m_HttpSendContentLength = [](qvHttpClient::HResponse, void* user) -> uint32_t {
            return (uint32_t)((Upload*)user)->m_Body.size();
        };
        params.m_HttpWrite = write;
        return qvHttpClient::New(&params, host, port, secure, 0);
    }

    // Repeats the alphabet, so that lost, doubled or swapped pieces show up in a comparison. The
    // period of 26 does not divide 16384: the second chunk starts with 'e', not with 'a', and so
    // differs from the first.
    std::string Pattern(size_t size)
    {
        std::string text(size, 0);
        for (size_t i = 0; i < size; ++i)
            text[i] = (char)('a' + i % 26);
        return text;
    }
}

// Over plain TCP a body of 20000 bytes keeps its Content-Length; the TLS test further down sends
// the same body in chunks.
TEST_F(HttpClientTest, a_post_over_tcp_carries_its_length_and_an_unchunked_body)
{
    Upload upload;
    upload.m_Body = Pattern(20000);
    qvHttpClient::HClient client = NewUploader(&upload, "127.0.0.1", g_Peer->m_Port, false);
    ASSERT_NE(nullptr, client);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Post(client, "/echo"));
    EXPECT_EQ(upload.m_Body, upload.m_Collector.m_Body);
    // Compares the entire request as the peer received it, so an additional header or a change in
    // their order fails too.
    std::string expected = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n" + upload.m_Body;
    EXPECT_EQ(expected, qvTest::Wire(g_Peer->m_Port, "/echo"));
    qvHttpClient::Delete(client);
}

TEST_F(HttpClientTest, a_mute_server_times_out_within_bound_and_a_cancel_ends_a_request)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    // The option is in microseconds: 1000000 is one second.
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::SetOptionInt(client, qvHttpClient::OPTION_REQUEST_TIMEOUT, 1000000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Get(client, "/mute"));
    double elapsed = ElapsedMs(start);
    // The lower bound leaves 50 ms for timer inaccuracy. The upper one stays below two seconds, so
    // waiting out the time-out a second time would fail the test.
    EXPECT_GE(elapsed, 950.0);
    EXPECT_LT(elapsed, 1700.0);
    // A wait that runs out surfaces as the would-block result of the last receive; the request
    // itself reports only a general socket error.
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvHttpClient::GetLastSocketResult(client));
    qvHttpClient::Delete(client);

    // The client gets the address of this flag, so the variable has to stay alive until the
    // request has ended and the thread is joined.
    int cancel = 0;
    client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port, false, 0, &cancel);
    // Sets the flag from another thread while Get is waiting. The variable is a plain int, hence
    // the atomic builtin for the store.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Get(client, "/mute"));
    // The flag is raised after 200 ms, so a return within 900 ms shows that the wait was cut short
    // by it and did not run to a time-out.
    EXPECT_LT(ElapsedMs(start), 900.0);
    canceller.join();
    qvHttpClient::Delete(client);
}

// The time-out is the budget of the whole request: a body that keeps coming (never a would-block
// answer) ends it too, whatever frames the body.
TEST_F(HttpClientTest, a_body_that_keeps_coming_ends_when_the_time_out_is_spent)
{
    // The three paths frame the body by a length, by the closing of the connection and by chunks.
    // Each has a read loop to leave, so each is tried.
    for (const char* path : {"/stream/length", "/stream/close", "/stream/chunked"})
    {
        SCOPED_TRACE(path);
        Collector collector;
        qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
        // 300000 microseconds, or 300 ms; the lower bound of 290 ms below allows for timer
        // inaccuracy.
        ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::SetOptionInt(client, qvHttpClient::OPTION_REQUEST_TIMEOUT, 300000));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Get(client, path));
        double elapsed = ElapsedMs(start);
        EXPECT_GE(elapsed, 290.0);
        EXPECT_LT(elapsed, 1500.0);
        // Shows that data really was flowing when the time ran out. Without this check, a server
        // that sent nothing would pass as well.
        EXPECT_GT(collector.m_Body.size(), 65536u);
        qvHttpClient::Delete(client);
    }
}

TEST_F(HttpClientTest, bad_options_and_lines_that_would_inject_headers_are_refused)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    // The option counts attempts including the first, so zero would mean never sending the
    // request.
    EXPECT_EQ(qvHttpClient::RESULT_INVAL_ERROR, qvHttpClient::SetOptionInt(client, qvHttpClient::OPTION_MAX_GET_RETRIES, 0));
    // The value 3 is forced into the enum by a cast and must be refused like any unknown option.
    EXPECT_EQ(qvHttpClient::RESULT_INVAL_ERROR, qvHttpClient::SetOptionInt(client, (qvHttpClient::Option)3, 1));

    int before = qvTest::Count(g_Peer->m_Port, "/ok");
    struct Case
    {
        const char* m_Method;
        const char* m_Path;
    };
    // A line break ends the request line and a space separates its parts, so either one inside a
    // method or path changes what the server reads. The second path, for example, would arrive as
    // two complete requests.
    const Case cases[] = {
        {"GET", "/ok\r\nX-Injected: 1"},
        {"GET", "/ok HTTP/1.1\r\n\r\nGET /ok"},
        {"GET", "/ok and more"},
        {"DELETE /ok HTTP/1.1\r\n\r\nGET", "/ok"},
        {"PUT\n", "/ok"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        qvTest::LogCapture capture;
        // A refused request gives RESULT_INVAL, while a refused option gives RESULT_INVAL_ERROR;
        // the two are different values. Each refusal also logs a single line.
        EXPECT_EQ(qvHttpClient::RESULT_INVAL, qvHttpClient::Request(client, c.m_Method, c.m_Path));
        EXPECT_EQ(1u, capture.Lines().size());
    }
    qvHttpClient::Delete(client);

    qvHttpClient::NewParams params;
    // The callback passes on the result of WriteHeader. That is how the refusal gets back to the
    // client and ends the request.
    params.m_HttpWriteHeaders = [](qvHttpClient::HResponse response, void*) {
        return qvHttpClient::WriteHeader(response, "X-Name", "value\r\nX-Injected: 1");
    };
    // The write-headers callback runs during a request, so creating the client succeeds and the
    // failure appears only at Get.
    client = qvHttpClient::New(&params, "127.0.0.1", g_Peer->m_Port, false, 0);
    {
        qvTest::LogCapture capture;
        EXPECT_EQ(qvHttpClient::RESULT_INVAL, qvHttpClient::Get(client, "/ok"));
        EXPECT_EQ(1u, capture.Count("Refusing the HTTP request header 'X-Name'"));
    }
    qvHttpClient::Delete(client);
    EXPECT_EQ(before, qvTest::Count(g_Peer->m_Port, "/ok")) << "a refused request reached the server";

    // Well-formed extra headers do go out.
    params.m_HttpWriteHeaders = [](qvHttpClient::HResponse response, void*) {
        return qvHttpClient::WriteHeader(response, "X-Name", "a value");
    };
    client = qvHttpClient::New(&params, "127.0.0.1", g_Peer->m_Port, false, 0);
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/ok"));
    // The header from the callback comes after Host and before the empty line that closes the
    // headers.
    EXPECT_EQ("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Name: a value\r\n\r\n", qvTest::Wire(g_Peer->m_Port, "/ok"));
    qvHttpClient::Delete(client);

    qvTest::LogCapture capture;
    // A value outside the known results still yields a printable name, never null, and the odd
    // number is kept in the log.
    EXPECT_STREQ("RESULT_UNDEFINED", qvHttpClient::ResultToString((qvHttpClient::Result)-11));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to convert result -11 to string"));
}

TEST_F(HttpClientTest, a_host_that_does_not_resolve_makes_no_client)
{
    // Replaces name resolution for the whole process, so the failure needs no network and no real
    // DNS answer.
    qvSocket::SetResolveFunction([](const char*, qvSocket::Address*, bool, bool) { return qvSocket::RESULT_HOST_NOT_FOUND; });
    qvHttpClient::NewParams params;
    // The name is resolved while the client is being created, so a bad host shows up as a null
    // client and not as a failed request later.
    EXPECT_EQ(nullptr, qvHttpClient::New(&params, "nowhere.test", 80));
    // Later tests dial by name and address, so the override has to be removed before this one
    // ends.
    qvSocket::SetResolveFunction(0);
}

TEST_F(HttpClientTest, a_shut_down_pool_refuses_requests_until_it_is_reopened)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "127.0.0.1", g_Peer->m_Port);
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/ok"));
    // The result is the number of connections still in use. The one used by Get is back in the
    // pool and idle by now, so it is not counted.
    EXPECT_EQ(0u, qvHttpClient::ShutdownConnectionPool());
    // The same client goes through both states: it is refused while the pool is shut down and
    // works again after the reopening, without being made anew.
    EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Get(client, "/ok"));
    // As a rebooted engine would: reopen, and dial again.
    qvHttpClient::ReopenConnectionPool();
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/ok"));
    qvHttpClient::Delete(client);
}

// ---- Over TLS ------------------------------------------------------------------------------

namespace
{
    std::string g_CertDir;
    qvTest::Peer* g_TlsPeer = 0;
    qvTest::Peer* g_OpenSSL = 0;

    // Keeps two servers: the Python peer, which reports counts and received bytes, and openssl
    // s_server, a TLS implementation to check the client against. Certificates are made once for
    // the suite, while the TLS layer is set up and torn down around each test.
    class HttpsClientTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            g_CertDir = qvTest::MakeTestCA("https_client_test");
            qvTest::WriteFile(g_CertDir + "/file.txt", std::string("served over TLS\n"));
            g_TlsPeer = new qvTest::Peer;
            qvTest::StartPythonPeer(g_TlsPeer, {"--tls", g_CertDir + "/server.pem", g_CertDir + "/server.key"}, "http_peer.py");
            g_OpenSSL = new qvTest::Peer;
            // Runs inside the certificate directory because the certificate names are relative and
            // -WWW serves files from the working directory, which is where file.txt was written.
            // Port 0 lets the system pick a free port.
            qvTest::StartProcess(g_OpenSSL, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "server.pem", "-key", "server.key", "-WWW"},
                                  "", g_CertDir);
        }
        static void TearDownTestSuite()
        {
            delete g_TlsPeer;
            delete g_OpenSSL;
            // Comes last, because the servers take their files from this directory.
            qvTest::RemoveTree(g_CertDir);
        }
        void SetUp() override
        {
            qvSocket::Initialize();
            qvHttpClient::ReopenConnectionPool();
            ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Initialize());
            std::string ca = qvTest::ReadText(g_CertDir + "/ca.pem");
            // Hands over the test CA against which the server certificates are verified; without
            // it every handshake in this suite would be refused. The size leaves out the
            // terminating zero of the string.
            ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::SetSslPublicKeys((const uint8_t*)ca.c_str(), (uint32_t)ca.size()));
        }
        void TearDown() override
        {
            // Idle TLS connections go before the configuration they were made with.
            qvHttpClient::ReopenConnectionPool();
            qvSSLSocket::Finalize();
        }
    };
}

TEST_F(HttpsClientTest, a_get_over_tls_from_openssl_s_server)
{
    Collector collector;
    qvHttpClient::HClient client = qvTest::NewClient(&collector, "localhost", g_OpenSSL->m_Port, true);
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/file.txt"));
    EXPECT_EQ("served over TLS\n", collector.m_Body);
    qvHttpClient::Delete(client);

    // An address is never matched against the certificate, which lists 127.0.0.1 too: the
    // handshake fails, a socket error.
    client = qvTest::NewClient(&collector, "127.0.0.1", g_OpenSSL->m_Port, true);
    qvTest::LogCapture capture;
    EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Get(client, "/file.txt"));
    // A failed verification has no socket error of its own, so the last socket result is the
    // general one and the log line gives the reason.
    EXPECT_EQ(qvSocket::RESULT_UNKNOWN, qvHttpClient::GetLastSocketResult(client));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "Unable to verify the server's certificate. Host '127.0.0.1': certificates are matched "
                                "against DNS names only, so an IP address cannot be verified: use a name the certificate "
                                "lists (\"localhost\" for this machine)."))
        << capture.All();
    qvHttpClient::Delete(client);
}

TEST_F(HttpsClientTest, a_post_over_tls_above_16_KiB_is_sent_chunked)
{
    Upload upload;
    upload.m_Body = Pattern(20000);
    qvHttpClient::HClient client = NewUploader(&upload, "localhost", g_TlsPeer->m_Port, true);
    ASSERT_NE(nullptr, client);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Post(client, "/echo"));
    EXPECT_EQ(upload.m_Body, upload.m_Collector.m_Body);
    // Chunk sizes are hexadecimal: 0x4000 is 16384 and 0xe20 is 3616, which together make 20000.
    // The zero-sized chunk ends the body, and no Content-Length is sent alongside the chunked
    // encoding.
    std::string expected = "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "4000\r\n" + upload.m_Body.substr(0, 16384) + "\r\n"
                           "e20\r\n" + upload.m_Body.substr(16384) + "\r\n"
                           "0\r\n\r\n";
    qvHttpClient::Delete(client);

    Collector collector;
    client = qvTest::NewClient(&collector, "localhost", g_TlsPeer->m_Port, true);
    // Asks the peer for the raw bytes of the earlier /echo request. It goes through a normal
    // client since this peer is reached over TLS.
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/__wire__/echo"));
    EXPECT_EQ(expected, collector.m_Body);

    // At 16 KiB it still carries its length.
    upload.m_Body = Pattern(16384);
    qvHttpClient::Delete(client);
    client = NewUploader(&upload, "localhost", g_TlsPeer->m_Port, true);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Post(client, "/echo"));
    qvHttpClient::Delete(client);
    client = qvTest::NewClient(&collector, "localhost", g_TlsPeer->m_Port, true);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/__wire__/echo"));
    // Only the header is searched for here; a chunked request would not contain it. Together with
    // the 20000-byte case this pins the limit as inclusive.
    EXPECT_NE(std::string::npos, collector.m_Body.find("Content-Length: 16384\r\n"));
    qvHttpClient::Delete(client);
}

TEST_F(HttpsClientTest, a_chunked_upload_that_stops_early_is_not_finished_as_complete)
{
    Upload upload;
    // 40000 bytes need three chunks, of 16384, 16384 and 7232 bytes, so giving up after the first
    // leaves most of the body unsent.
    upload.m_Body = Pattern(40000);
    int before = 0;
    {
        Collector collector;
        qvHttpClient::HClient counter = qvTest::NewClient(&collector, "localhost", g_TlsPeer->m_Port, true);
        ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(counter, "/__count__/echo"));
        before = atoi(collector.m_Body.c_str());
        qvHttpClient::Delete(counter);
    }
    // Gives up after the first chunk.
    qvHttpClient::HClient client = NewUploader(&upload, "localhost", g_TlsPeer->m_Port, true,
        [](qvHttpClient::HResponse response, uint32_t offset, uint32_t length, void* user) {
            return offset > 0 ? 1 : WriteUpload(response, offset, length, user);
        });
    EXPECT_EQ(qvHttpClient::RESULT_SOCKET_ERROR, qvHttpClient::Post(client, "/echo"));
    // The client reports the caller's own abort as an aborted connection, which tells it apart
    // from a network fault.
    EXPECT_EQ(qvSocket::RESULT_CONNABORTED, qvHttpClient::GetLastSocketResult(client));
    qvHttpClient::Delete(client);

    Collector collector;
    client = qvTest::NewClient(&collector, "localhost", g_TlsPeer->m_Port, true);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, "/__count__/echo"));
    // Sending the closing zero chunk after the abort would make the first 16384 bytes look like a
    // complete upload, and the peer would count it.
    EXPECT_EQ(before, atoi(collector.m_Body.c_str())) << "the server took a cut upload as a request";
    qvHttpClient::Delete(client);
}

// ---- The connection pool --------------------------------------------------------------------

namespace
{
    // Microseconds, moved forward by the tests themselves, so that expiry can be checked without
    // waiting. It is not reset between tests, so only differences matter.
    std::atomic<uint64_t> g_FakeNow(1000000);

    uint64_t FakeClock()
    {
        return g_FakeNow.load();
    }

    // Dials a listener that never accepts: the system completes TCP connections from the backlog,
    // which is enough for tests that exchange no data.
    class ConnectionPoolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvSocket::Initialize();
            m_Listener = qvTest::Listen(qvTest::Loopback4(), &m_Port);
        }
        void TearDown() override
        {
            // Done here and not at the end of a test, so the real clock comes back even when a
            // failed assertion leaves the test early.
            qvConnectionPool::SetClock(0);
            qvSocket::Delete(m_Listener);
        }

        static qvConnectionPool::HPool NewPool(uint32_t connections)
        {
            qvConnectionPool::Params params;
            params.m_MaxConnections = connections;
            qvConnectionPool::HPool pool = 0;
            // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
            // function that has a result.
            EXPECT_EQ(qvConnectionPool::RESULT_OK, qvConnectionPool::New(&params, &pool));
            return pool;
        }

        // A port of 0 stands for the fixture's listener. The socket result is dropped, so tests
        // that need it call the pool directly. The wait is limited to two seconds.
        qvConnectionPool::Result Dial(qvConnectionPool::HPool pool, qvConnectionPool::HConnection* c, const char* host = "127.0.0.1",
                                      bool secure = false, uint16_t port = 0)
        {
            qvSocket::Result socket_result = qvSocket::RESULT_OK;
            return qvConnectionPool::Dial(pool, host, port ? port : m_Port, secure, 2000000, c, &socket_result);
        }

        qvSocket::Socket m_Listener;
        uint16_t         m_Port;
    };
}

TEST_F(ConnectionPoolTest, a_returned_connection_is_reused_under_a_new_handle)
{
    qvConnectionPool::HPool pool = NewPool(4);
    qvConnectionPool::HConnection first = 0, second = 0;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &first));
    EXPECT_NE(0u, first);
    EXPECT_EQ(0u, qvConnectionPool::GetReuseCount(pool, first));
    qvSocket::Socket socket = qvConnectionPool::GetSocket(pool, first);
    EXPECT_EQ(nullptr, qvConnectionPool::GetSSLSocket(pool, first));
    qvConnectionPool::Return(pool, first);

    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &second));
    // The low 16 bits name the slot and stay the same; the rest changes with each use. A handle
    // kept after Return therefore differs from the one the next user holds, even though the socket
    // beneath is the same.
    EXPECT_NE(first, second);
    EXPECT_EQ(first & 0xffff, second & 0xffff);
    EXPECT_EQ(1u, qvConnectionPool::GetReuseCount(pool, second));
    EXPECT_EQ(socket, qvConnectionPool::GetSocket(pool, second));

    qvConnectionPool::Stats stats;
    qvConnectionPool::GetStats(pool, &stats);
    // Every slot is in one of three states, and the counts add up to the four slots: three free,
    // none idle, one in use.
    EXPECT_EQ(3u, stats.m_Free);
    EXPECT_EQ(0u, stats.m_Connected);
    EXPECT_EQ(1u, stats.m_InUse);
    qvConnectionPool::Close(pool, second);
    qvConnectionPool::Delete(pool);
}

TEST_F(ConnectionPoolTest, an_idle_connection_expires_from_its_creation_and_a_full_pool_refuses)
{
    qvConnectionPool::SetClock(FakeClock);
    qvConnectionPool::HPool pool = NewPool(2);
    qvConnectionPool::HConnection c = 0;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    qvConnectionPool::Return(pool, c);
    // Nine seconds after its creation the connection is still handed out again.
    g_FakeNow += 9000000;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    EXPECT_EQ(1u, qvConnectionPool::GetReuseCount(pool, c));
    qvConnectionPool::Return(pool, c);
    // 11 s after it was made, though used 2 s ago: closed at the next dial, which makes a new one.
    g_FakeNow += 2000000;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    // A reuse count of zero shows that this is a new connection and not the old one with its age
    // renewed by use.
    EXPECT_EQ(0u, qvConnectionPool::GetReuseCount(pool, c));

    qvConnectionPool::HConnection other = 0, third = 0;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &other));
    // Both slots are in use, so there is neither an idle connection to evict nor room for a new
    // one.
    EXPECT_EQ(qvConnectionPool::RESULT_POOL_FULL, Dial(pool, &third, "::1"));
    qvConnectionPool::Close(pool, c);
    qvConnectionPool::Close(pool, other);

    qvTest::LogCapture capture;
    // Left in use on purpose: deleting the pool then has to report the handle that was never given
    // back.
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    qvConnectionPool::Delete(pool);
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING, "Leaking 1 connections from connection pool"));
}

TEST_F(ConnectionPoolTest, shutdown_wakes_the_users_and_refuses_dials_until_reopen)
{
    qvConnectionPool::HPool pool = NewPool(4);
    qvConnectionPool::HConnection c = 0, idle = 0;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &idle));
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    // Returned only after the second dial. Given back earlier, it would have been handed out again
    // and the pool would hold one connection, not one idle and one in use.
    qvConnectionPool::Return(pool, idle);
    EXPECT_EQ(1u, qvConnectionPool::Shutdown(pool, qvSocket::SHUTDOWNTYPE_READWRITE));
    // Shutdown does not take the connection from its user, so a repeated call still counts it
    // until it is closed.
    EXPECT_EQ(1u, qvConnectionPool::Shutdown(pool, qvSocket::SHUTDOWNTYPE_READWRITE));
    // A user blocked on the socket wakes with the end of the stream.
    char byte;
    // Starts at a value other than zero, so the check below proves that Receive wrote the count.
    int received = 5;
    // Keeps a failed wake-up from hanging the test: the receive would give up after two seconds.
    qvSocket::SetReceiveTimeout(qvConnectionPool::GetSocket(pool, c), 2000000);
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Receive(qvConnectionPool::GetSocket(pool, c), &byte, 1, &received));
    EXPECT_EQ(0, received);

    qvConnectionPool::HConnection refused = 0;
    EXPECT_EQ(qvConnectionPool::RESULT_SHUT_DOWN, Dial(pool, &refused));
    // Connections in use stay the property of their user after a shutdown and must still be closed
    // by handle.
    qvConnectionPool::Close(pool, c);
    qvConnectionPool::Reopen(pool);
    qvConnectionPool::Stats stats;
    qvConnectionPool::GetStats(pool, &stats);
    EXPECT_EQ(4u, stats.m_Free) << "reopen closes the idle connections";
    ASSERT_EQ(qvConnectionPool::RESULT_OK, Dial(pool, &c));
    qvConnectionPool::Close(pool, c);
    qvConnectionPool::Delete(pool);
}

TEST_F(ConnectionPoolTest, dial_failures_name_their_socket_result)
{
    qvConnectionPool::HPool pool = NewPool(4);
    qvSocket::SetResolveFunction([](const char*, qvSocket::Address*, bool, bool) { return qvSocket::RESULT_HOST_NOT_FOUND; });
    qvConnectionPool::HConnection c = 0;
    // Starts as OK, so the checks show that a failed dial really fills it in.
    qvSocket::Result socket_result = qvSocket::RESULT_OK;
    EXPECT_EQ(qvConnectionPool::RESULT_SOCKET_ERROR, qvConnectionPool::Dial(pool, "nowhere.test", m_Port, false, 0, &c, &socket_result));
    EXPECT_EQ(qvSocket::RESULT_HOST_NOT_FOUND, socket_result);
    // Removed before the next dial, which has to get as far as connecting to fail in the way it is
    // meant to.
    qvSocket::SetResolveFunction(0);

    uint16_t closed = qvTest::ClosedPort();
    EXPECT_EQ(qvConnectionPool::RESULT_SOCKET_ERROR, qvConnectionPool::Dial(pool, "127.0.0.1", closed, false, 1000000, &c, &socket_result));
    EXPECT_EQ(qvSocket::RESULT_CONNREFUSED, socket_result);
    qvConnectionPool::Delete(pool);
}

TEST_F(HttpsClientTest, pooled_connections_are_never_shared_across_security_settings_or_host_names)
{
    qvConnectionPool::Params params;
    qvConnectionPool::HPool pool = 0;
    ASSERT_EQ(qvConnectionPool::RESULT_OK, qvConnectionPool::New(&params, &pool));
    qvSocket::Result socket_result = qvSocket::RESULT_OK;
    qvConnectionPool::HConnection plain = 0, secure = 0, other = 0;
    // The threaded peer: s_server would serve the idle plain connection and nothing else.
    uint16_t port = g_TlsPeer->m_Port;
    // No handshake takes place on a plain dial, so it succeeds even on the TLS port and leaves an
    // idle connection with the same host and port as the next dial.
    ASSERT_EQ(qvConnectionPool::RESULT_OK, qvConnectionPool::Dial(pool, "localhost", port, false, 5000000, &plain, &socket_result));
    qvConnectionPool::Return(pool, plain);
    ASSERT_EQ(qvConnectionPool::RESULT_OK, qvConnectionPool::Dial(pool, "localhost", port, true, 5000000, &secure, &socket_result));
    // Zero means that the idle plain connection was passed over. Handing it out would send data
    // unencrypted to a caller who asked for TLS.
    EXPECT_EQ(0u, qvConnectionPool::GetReuseCount(pool, secure));
    EXPECT_NE(nullptr, qvConnectionPool::GetSSLSocket(pool, secure));
    qvConnectionPool::Return(pool, secure);
    ASSERT_EQ(qvConnectionPool::RESULT_OK, qvConnectionPool::Dial(pool, "localhost", port, true, 5000000, &secure, &socket_result));
    // Same name, port and security setting: now the idle connection does qualify and the handshake
    // is saved.
    EXPECT_EQ(1u, qvConnectionPool::GetReuseCount(pool, secure));
    qvConnectionPool::Return(pool, secure);

    // The same address under another name: the connection verified for "localhost" is not handed
    // out; a new handshake checks the certificate against this name, and it does not carry it.
    EXPECT_EQ(qvConnectionPool::RESULT_HANDSHAKE_FAILED,
              qvConnectionPool::Dial(pool, "127.0.0.1", port, true, 5000000, &other, &socket_result));
    EXPECT_EQ(qvSocket::RESULT_UNKNOWN, socket_result);
    // This pool is the test's own, which TearDown does not know about. Its idle TLS connection has
    // to go before TearDown finalizes the TLS layer.
    qvConnectionPool::Delete(pool);
}
