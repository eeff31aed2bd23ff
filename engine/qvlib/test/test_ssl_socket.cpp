/*
 * Checks TLS connections end to end against live server processes on the loopback address. The
 * servers and the test certificates are made once for the suite and shared through the globals
 * below, while the trust configuration is set up afresh around each test. A typical test loads a
 * certificate bundle, connects and shakes hands through the fixture's helper, exchanges data, and
 * then deletes the TLS socket before the TCP socket under it. Failures are judged by both the
 * result code and the captured log lines, so the wording of the log is part of what is checked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/socket.h>
#include <qvlib/ssl_socket.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include <qvtest/net.h>

namespace
{
    // Must be filled before the TLS peers start, because their command lines contain paths below
    // it.
    std::string g_CertDir;
    // The peers are owned by the suite: SetUpTestSuite allocates them and TearDownTestSuite
    // deletes them. The tests just read their ports.
    qvTest::Peer* g_OpenSSL = 0;
    // openssl s_server with certificates the test authority signed that "localhost" must refuse.
    qvTest::Peer* g_WrongName = 0;
    qvTest::Peer* g_Expired = 0;
    // Used where the handshake has to run into its own time-out.
    qvTest::Peer* g_Mute = 0;
    // Used where the handshake has to fail well before its time-out.
    qvTest::Peer* g_Close = 0;
    // Sends back the lines it receives, which the one-byte and the parallel test rely on.
    qvTest::Peer* g_Threaded = 0;

    class SSLSocketTest : public ::testing::Test
    {
    protected:
        // Runs once before the first test. Port 0 lets the system pick a free port, so tests take
        // the real one from m_Port. The three s_server instances share server.key, so
        // wrong_name.pem and expired.pem have to be issued for that same key.
        static void SetUpTestSuite()
        {
            g_CertDir = qvTest::MakeTestCA("ssl_socket_test");
            g_OpenSSL = new qvTest::Peer;
            // With -www the server answers a GET with a status page, which the data test reads
            // back.
            qvTest::StartProcess(g_OpenSSL, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", g_CertDir + "/server.pem",
                                              "-key", g_CertDir + "/server.key", "-www"});
            g_WrongName = new qvTest::Peer;
            qvTest::StartProcess(g_WrongName, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                                g_CertDir + "/wrong_name.pem", "-key", g_CertDir + "/server.key", "-www"});
            g_Expired = new qvTest::Peer;
            qvTest::StartProcess(g_Expired, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", g_CertDir + "/expired.pem",
                                              "-key", g_CertDir + "/server.key", "-www"});
            g_Mute = new qvTest::Peer;
            qvTest::StartPythonPeer(g_Mute, {"mute"});
            g_Close = new qvTest::Peer;
            qvTest::StartPythonPeer(g_Close, {"close"});
            g_Threaded = new qvTest::Peer;
            qvTest::StartPythonPeer(g_Threaded, {"tls", g_CertDir + "/server.pem", g_CertDir + "/server.key"});
        }
        static void TearDownTestSuite()
        {
            delete g_OpenSSL;
            delete g_WrongName;
            delete g_Expired;
            delete g_Mute;
            delete g_Close;
            delete g_Threaded;
            qvTest::RemoveTree(g_CertDir);
        }
        // The plain socket layer comes up before the TLS layer that uses it, and TearDown goes in
        // the opposite order. A failed TLS start aborts the test here instead of failing later in
        // a handshake.
        void SetUp() override
        {
            qvSocket::Initialize();
            ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Initialize());
        }
        void TearDown() override
        {
            qvSSLSocket::Finalize();
            qvSocket::Finalize();
        }

        // The size passed leaves out the terminating zero. A caller that swaps in another buffer
        // type must still provide that zero right after the text.
        static qvSSLSocket::Result LoadBundle(const std::string& text)
        {
            // std::string keeps the terminating zero the parse covers.
            return qvSSLSocket::SetSslPublicKeys((const uint8_t*)text.c_str(), (uint32_t)text.size());
        }
        static qvSSLSocket::Result LoadBundleFile(const std::string& name)
        {
            return LoadBundle(qvTest::ReadText(g_CertDir + "/" + name));
        }

        // Connects to the peer and runs the handshake; the TCP socket is closed unless kept.
        // The host names the server for the certificate check; the connection is to 127.0.0.1.
        static qvSSLSocket::Result Handshake(uint16_t port, uint64_t timeout_us, qvSSLSocket::Socket* out_ssl = 0,
                                             qvSocket::Socket* out_tcp = 0, const char* host = "localhost")
        {
            qvSocket::Socket tcp = qvTest::Connect(qvTest::Loopback4(), port);
            // A function that returns a value cannot use ASSERT, so a failed connect is recorded
            // here and the code goes on.
            EXPECT_NE(qvSocket::INVALID_SOCKET_HANDLE, tcp);
            qvSSLSocket::Socket ssl = 0;
            qvSSLSocket::Result result = qvSSLSocket::New(tcp, host, timeout_us, &ssl);
            // Ownership moves to the caller just when the handshake succeeded and out_ssl was
            // given. out_tcp is written in the same step, so the two pointers must be passed
            // together.
            if (out_ssl && result == qvSSLSocket::RESULT_OK)
            {
                *out_ssl = ssl;
                *out_tcp = tcp;
                return result;
            }
            // The TLS socket goes first because it works on top of the TCP socket. If ssl is still
            // 0, the call does nothing harmful: the first test expects Delete(0) to return
            // RESULT_OK.
            qvSSLSocket::Delete(ssl);
            qvSocket::Delete(tcp);
            return result;
        }
    };

    // Reads until Receive returns something other than RESULT_OK. A closed connection, a time-out
    // and an error end the loop alike, so the caller has to judge by the text.
    std::string ReceiveAll(qvSSLSocket::Socket ssl)
    {
        std::string text;
        for (;;)
        {
            char buffer[4096];
            int n = 0;
            if (qvSSLSocket::Receive(ssl, buffer, sizeof(buffer), &n) != qvSocket::RESULT_OK)
                break;
            // The whole buffer size was passed in, so this holds only if Receive keeps one byte
            // back for the zero: at most 4095 of the 4096 bytes are data.
            EXPECT_EQ(0, buffer[n]) << "received bytes are terminated";
            text.append(buffer, (size_t)n);
        }
        return text;
    }

    // The steady clock is not moved by changes of the system time, so the bounds in the time-out
    // tests hold even if the clock is set meanwhile.
    double ElapsedMs(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
}

TEST_F(SSLSocketTest, the_loaded_authority_is_trusted_and_data_flows_both_ways)
{
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundleFile("ca.pem"));
    qvSSLSocket::Socket ssl = 0;
    qvSocket::Socket tcp = qvSocket::INVALID_SOCKET_HANDLE;
    ASSERT_EQ(qvSSLSocket::RESULT_OK, Handshake(g_OpenSSL->m_Port, 5000000, &ssl, &tcp));

    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    int sent = 0;
    // The array has 19 bytes with its zero; subtracting one sends the 18 bytes of the request.
    ASSERT_EQ(qvSocket::RESULT_OK, qvSSLSocket::Send(ssl, request, sizeof(request) - 1, &sent));
    EXPECT_EQ((int)sizeof(request) - 1, sent);
    std::string answer = ReceiveAll(ssl);
    // A find result of 0 means that the answer starts with the status line; a missing text would
    // give npos.
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 ok")) << answer.substr(0, 200);

    // Deleting the TLS socket leaves the TCP socket open for its owner to close.
    EXPECT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Delete(ssl));
    // F_GETFD returns -1 on a closed descriptor, so another value proves that the socket is still
    // open.
    EXPECT_NE(-1, fcntl(tcp, F_GETFD));
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Delete(tcp));
    EXPECT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Delete(0));
}

// Each refusal must produce the library's error and one line naming the host and the reasons. When
// two reasons apply, as for the expired certificate from another authority, they share that line,
// separated by a semicolon.
TEST_F(SSLSocketTest, a_refused_certificate_says_why_authority_name_date_or_address)
{
    const std::string UNVERIFIED = "Unable to verify the server's certificate. ";
    const std::string ADDRESS = "certificates are matched against DNS names only, so an IP address cannot be verified: "
                                "use a name the certificate lists (\"localhost\" for this machine).";
    struct Case
    {
        const char*   m_Name;
        // Null means that no bundle is loaded for the case.
        const char*   m_Bundle;
        qvTest::Peer* m_Server;
        const char*   m_Host;
        std::string   m_Line;
    };
    const Case cases[] = {
        // No bundle: the system's authorities are trusted, and they did not sign the test server.
        {"no bundle", 0, g_OpenSSL, "localhost",
         UNVERIFIED + "Host 'localhost': it is not signed by an authority of the system bundle '/etc/ssl/certs/ca-certificates.crt'."},
        {"another authority", "other_ca.pem", g_OpenSSL, "localhost",
         UNVERIFIED + "Host 'localhost': it is not signed by an authority of the certificate bundles loaded."},
        {"another name", "ca.pem", g_WrongName, "localhost", UNVERIFIED + "Host 'localhost': it is not issued for that name."},
        {"expired", "ca.pem", g_Expired, "localhost", UNVERIFIED + "Host 'localhost': it has expired."},
        {"expired and from another authority", "other_ca.pem", g_Expired, "localhost",
         UNVERIFIED + "Host 'localhost': it is not signed by an authority of the certificate bundles loaded; it has expired."},
        // The server's certificate lists 127.0.0.1 as well as localhost.
        {"an IPv4 address", "ca.pem", g_OpenSSL, "127.0.0.1", UNVERIFIED + "Host '127.0.0.1': " + ADDRESS},
        {"an IPv6 address", "ca.pem", g_OpenSSL, "::1", UNVERIFIED + "Host '::1': " + ADDRESS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Loaded bundles add up, so each case starts from an empty configuration. Without this,
        // the ca.pem of the "expired" case would still be trusted in the next one, and its "not
        // signed" reason would be missing.
        qvSSLSocket::Finalize();
        ASSERT_EQ(qvSSLSocket::RESULT_OK, qvSSLSocket::Initialize());
        if (c.m_Bundle)
        {
            ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundleFile(c.m_Bundle));
        }
        // Created after the bundle is loaded, so the count of two lines below covers the handshake
        // alone.
        qvTest::LogCapture capture;
        EXPECT_EQ(qvSSLSocket::RESULT_CERT_VERIFY_FAILED, Handshake(c.m_Server->m_Port, 5000000, 0, 0, c.m_Host));
        EXPECT_EQ(1u, capture.Count("SSLSocket mbedtls_ssl_handshake: -9984 - X509 - Certificate verification failed"));
        EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << capture.All();
        EXPECT_EQ(2u, capture.Lines().size());
    }
}

TEST_F(SSLSocketTest, a_bundle_that_does_not_parse_whole_is_refused_and_verification_stays_on)
{
    std::string ca = qvTest::ReadText(g_CertDir + "/ca.pem");
    std::string other = qvTest::ReadText(g_CertDir + "/other_ca.pem");
    // The right authority followed by a certificate whose body is damaged.
    std::string broken = other;
    // Skips the first line, then overwrites 8 characters starting 64 into the body. '!' is not a
    // base64 character, so decoding fails while the BEGIN and END lines stay intact.
    size_t body = broken.find('\n') + 1;
    broken.replace(body + 64, 8, "!!!!!!!!");
    struct Case
    {
        const char* m_Name;
        std::string m_Bundle;
    };
    const Case cases[] = {
        {"one broken certificate", ca + broken},
        {"not PEM", "hello, this is no certificate"},
        {"empty", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        qvTest::LogCapture capture;
        // mbedtls_x509_crt_parse returns a positive count when part of a PEM bundle was read, and
        // a negative code when nothing was. The first case therefore fails if just negative values
        // are treated as errors.
        EXPECT_EQ(qvSSLSocket::RESULT_SSL_INIT_FAILED, LoadBundle(c.m_Bundle));
        ASSERT_EQ(1u, capture.Lines().size());
        EXPECT_EQ(0u, capture.Messages()[0].find("SSLSocket mbedtls_x509_crt_parse: ")) << capture.Messages()[0];
    }
    // The good authority in the refused bundle was not taken: the server is still refused.
    EXPECT_EQ(qvSSLSocket::RESULT_CERT_VERIFY_FAILED, Handshake(g_OpenSSL->m_Port, 5000000));

    // Bundles add up: an unrelated authority, then the right one.
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundle(other));
    // The unrelated bundle parses and is accepted, yet it does not make the server's certificate
    // valid.
    EXPECT_EQ(qvSSLSocket::RESULT_CERT_VERIFY_FAILED, Handshake(g_OpenSSL->m_Port, 5000000));
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundle(ca));
    EXPECT_EQ(qvSSLSocket::RESULT_OK, Handshake(g_OpenSSL->m_Port, 5000000));
}

TEST_F(SSLSocketTest, a_mute_peer_times_the_handshake_out_within_its_bound)
{
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundleFile("ca.pem"));
    qvTest::LogCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvSSLSocket::RESULT_HANDSHAKE_TIMEOUT, Handshake(g_Mute->m_Port, 300000));
    double elapsed = ElapsedMs(start);
    // The limit is 300000 microseconds, or 300 ms. The lower bound leaves 10 ms for timer
    // rounding, and the upper one leaves room for a busy machine.
    EXPECT_GE(elapsed, 290.0);
    EXPECT_LT(elapsed, 1500.0);
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "SSL handshake timeout"));
}

TEST_F(SSLSocketTest, a_peer_that_closes_mid_handshake_fails_it_with_one_line)
{
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundleFile("ca.pem"));
    qvTest::LogCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvSSLSocket::RESULT_HANDSHAKE_FAILED, Handshake(g_Close->m_Port, 2000000));
    // The time-out is 2000 ms, so ending within 1500 ms shows that the peer's close was noticed
    // and the wait was not simply run out.
    EXPECT_LT(ElapsedMs(start), 1500.0);
    ASSERT_EQ(1u, capture.Lines().size()) << capture.All();
    // Just the prefix is compared, which leaves open which error code the closed connection
    // produces.
    EXPECT_EQ(0u, capture.Messages()[0].find("SSLSocket mbedtls_ssl_handshake: "));
}

TEST_F(SSLSocketTest, a_receive_into_one_byte_reads_nothing_and_is_unhandled)
{
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundleFile("ca.pem"));
    qvSSLSocket::Socket ssl = 0;
    qvSocket::Socket tcp = qvSocket::INVALID_SOCKET_HANDLE;
    ASSERT_EQ(qvSSLSocket::RESULT_OK, Handshake(g_Threaded->m_Port, 5000000, &ssl, &tcp));
    int sent = 0;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSSLSocket::Send(ssl, "echo\n", 5, &sent));
    qvTest::LogCapture capture;
    char byte = 'x';
    // Preset to a value other than 0, so the check below proves that Receive wrote the count.
    int received = 5;
    // The single byte is reserved for the terminating zero, which leaves a read of length 0. Its
    // status 0 is neither data nor a known error, hence RESULT_UNKNOWN and the warning.
    EXPECT_EQ(qvSocket::RESULT_UNKNOWN, qvSSLSocket::Receive(ssl, &byte, 1, &received));
    EXPECT_EQ(0, received);
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unhandled ssl status code: Unknown error - 0 ( 0x0000)"));

    // The echo is still there for a real receive; after it, the receive time-out reads as "call
    // again".
    char buffer[64];
    ASSERT_EQ(qvSocket::RESULT_OK, qvSSLSocket::Receive(ssl, buffer, sizeof(buffer), &received));
    EXPECT_STREQ("echo\n", buffer);
    // The echo has been consumed and the peer has nothing more to send, so the next Receive can
    // end just by this time-out.
    qvSSLSocket::SetReceiveTimeout(ssl, 20000);
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvSSLSocket::Receive(ssl, buffer, sizeof(buffer), &received));
    qvSSLSocket::Delete(ssl);
    qvSocket::Delete(tcp);
}

TEST_F(SSLSocketTest, parallel_handshakes_share_the_configuration_while_bundles_load)
{
    std::string ca = qvTest::ReadText(g_CertDir + "/ca.pem");
    ASSERT_EQ(qvSSLSocket::RESULT_OK, LoadBundle(ca));
    const int THREADS = 8;
    const int ROUNDS = 3;
    std::atomic<int> echoed(0);
    std::atomic<bool> done(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        // t is captured by value because the loop changes it while the threads run. The counter is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &echoed] {
            for (int round = 0; round < ROUNDS; ++round)
            {
                qvSSLSocket::Socket ssl = 0;
                qvSocket::Socket tcp = qvSocket::INVALID_SOCKET_HANDLE;
                // A failed round is skipped without a message here. It shows up as a missing count
                // at the end, where 8 threads times 3 rounds must give 24.
                if (Handshake(g_Threaded->m_Port, 10000000, &ssl, &tcp) != qvSSLSocket::RESULT_OK)
                    continue;
                // The text is unique for each thread and round, so data that crossed between two
                // connections would not compare equal.
                std::string line = "ping " + std::to_string(t) + " " + std::to_string(round) + "\n";
                int sent = 0;
                qvSSLSocket::Send(ssl, line.c_str(), (int)line.size(), &sent);
                std::string answer;
                // The echo may arrive in several pieces, so reading goes on until the full length
                // is there or Receive fails.
                while (answer.size() < line.size())
                {
                    char buffer[256];
                    int n = 0;
                    if (qvSSLSocket::Receive(ssl, buffer, sizeof(buffer), &n) != qvSocket::RESULT_OK)
                        break;
                    answer.append(buffer, (size_t)n);
                }
                if (answer == line)
                    echoed.fetch_add(1);
                qvSSLSocket::Delete(ssl);
                qvSocket::Delete(tcp);
            }
        });
    }
    // Trust changes while handshakes run wait for them, and they for it.
    std::thread loader([&ca, &done] {
        while (!done.load())
        {
            EXPECT_EQ(qvSSLSocket::RESULT_OK, LoadBundle(ca));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    // Set after the workers are joined, so bundles keep loading for as long as handshakes run. The
    // loader is then joined before ca and done go out of scope.
    done.store(true);
    loader.join();
    EXPECT_EQ(THREADS * ROUNDS, echoed.load());
}
