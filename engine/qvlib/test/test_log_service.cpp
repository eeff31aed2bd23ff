/*
 * Runs the log service inside the test process and talks to it as a network client would: connect
 * to the port, read a greeting or a refusal, then read the logged lines. Start brings the service
 * up through LogInitialize and returns its port, 0 meaning that it is not running; the fixture
 * ends it with LogFinalize. Debug mode and QV_LOG_PORT must be set before Start, and the tests
 * close the client sockets they open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/lib.h>
#include <qvlib/log_service.h>
#include <qvlib/socket.h>
#include <qvsdk/qvlib/log.h>

#include <qvtest/net.h>

namespace
{
    const std::string GREETING = "0 OK\n";
    const std::string REFUSAL = "1 Too many log connections opened\n";

    // The service runs only in debug mode, which also writes every line to standard error.
    class LogServiceTest : public ::testing::Test
    {
    protected:
        // The variable is cleared so that a value from the surrounding environment cannot pick the
        // port; a test that wants one sets it before Start.
        void SetUp() override
        {
            unsetenv("QV_LOG_PORT");
            qvLog::InstallLogService();
            qvLib::SetDebugMode(true);
        }
        void TearDown() override
        {
            qvLog::LogFinalize();
            unsetenv("QV_LOG_PORT");
            qvLib::SetDebugMode(true);
        }

        static uint16_t Start()
        {
            qvLog::LogInitialize();
            return qvLog::GetPort();
        }
    };

    qvSocket::Socket ConnectClient(uint16_t port)
    {
        qvSocket::Socket client = qvTest::Connect(qvTest::Loopback4(), port);
        EXPECT_NE(qvSocket::INVALID_SOCKET_HANDLE, client);
        return client;
    }

    // compare stops at the end of a short text, so a partial greeting such as "0 O" does not
    // match. Only the start is compared, since log lines may follow the greeting in what was
    // received.
    bool StartsWith(const std::string& text, const std::string& prefix)
    {
        return text.compare(0, prefix.size(), prefix) == 0;
    }

    // Standard error swallowed for the life of the object (a test that logs megabytes).
    struct QuietStderr
    {
        QuietStderr() : m_Saved(dup(STDERR_FILENO))
        {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        ~QuietStderr()
        {
            dup2(m_Saved, STDERR_FILENO);
            close(m_Saved);
        }
        int m_Saved;
    };
}

TEST_F(LogServiceTest, sixteen_clients_get_every_line_the_seventeenth_is_refused_and_a_gone_one_is_dropped)
{
    uint16_t port = Start();
    ASSERT_NE(0, port);

    std::vector<qvSocket::Socket> clients;
    for (int i = 0; i < 16; ++i)
    {
        clients.push_back(ConnectClient(port));
        // Waiting for each greeting makes sure that all sixteen are accepted before the
        // seventeenth client tries.
        std::string greeting = qvTest::ReceiveUntil(clients.back(), "\n");
        ASSERT_TRUE(StartsWith(greeting, GREETING)) << i << ": " << greeting;
    }
    qvSocket::Socket refused = ConnectClient(port);
    EXPECT_EQ(REFUSAL, qvTest::ReceiveUntil(refused, "\n"));
    char byte;
    // Starts at 1 so that the 0 checked below must come from Receive: success with zero bytes is
    // the end of a TCP stream.
    int received = 1;
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Receive(refused, &byte, 1, &received));
    EXPECT_EQ(0, received) << "the refused client is disconnected";
    qvSocket::Delete(refused);

    qvLogInfo("a line for every client");
    for (qvSocket::Socket client : clients)
        EXPECT_NE(std::string::npos, qvTest::ReceiveUntil(client, "INFO:TEST: a line for every client\n").find("INFO:TEST: a line for every client\n"));

    // A client leaves; the next line drops it and frees its place.
    qvSocket::Delete(clients[0]);
    clients.erase(clients.begin());
    qvLogInfo("the first client left");
    for (qvSocket::Socket client : clients)
        EXPECT_NE(std::string::npos, qvTest::ReceiveUntil(client, "the first client left\n").find("the first client left\n"));
    // Fifteen clients are left, so the newcomer is the sixteenth again and is greeted, not
    // refused.
    qvSocket::Socket newcomer = ConnectClient(port);
    EXPECT_TRUE(StartsWith(qvTest::ReceiveUntil(newcomer, "\n"), GREETING));
    clients.push_back(newcomer);

    for (qvSocket::Socket client : clients)
        qvSocket::Delete(client);
}

TEST_F(LogServiceTest, the_port_setting_is_used_when_valid_and_the_service_listens_on_loopback_only)
{
    // None of these is a usable port: zero, one above the limit of 65535, no number, a number with
    // text after it and a negative one. Start must still come up on a working port for each.
    const char* system_picks[] = {"0", "65536", "x", "12x", "-5"};
    for (const char* value : system_picks)
    {
        SCOPED_TRACE(value);
        setenv("QV_LOG_PORT", value, 1);
        uint16_t port = Start();
        EXPECT_NE(0, port);
        qvSocket::Socket client = ConnectClient(port);
        EXPECT_TRUE(StartsWith(qvTest::ReceiveUntil(client, "\n"), GREETING));
        qvSocket::Delete(client);
        // Stopped within the loop so that the next Start takes up the next value.
        qvLog::LogFinalize();
        EXPECT_EQ(0, qvLog::GetPort());
    }

    uint16_t free_port = qvTest::ClosedPort();
    setenv("QV_LOG_PORT", std::to_string(free_port).c_str(), 1);
    ASSERT_EQ(free_port, Start());

    // Not reachable through the machine's other addresses.
    qvSocket::IfAddr addresses[16];
    uint32_t count = 0;
    qvSocket::GetIfAddresses(addresses, 16, &count);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (addresses[i].m_Address.m_family != qvSocket::DOMAIN_IPV4)
            continue;
        SCOPED_TRACE(addresses[i].m_Name);
        qvSocket::Socket socket;
        qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket);
        // The service is bound to loopback, so the same port on an interface's own address has no
        // listener and the connection is refused.
        EXPECT_EQ(qvSocket::RESULT_CONNREFUSED, qvSocket::Connect(socket, addresses[i].m_Address, free_port));
        qvSocket::Delete(socket);
    }
    qvLog::LogFinalize();

    // Debug mode off: the shipped player never starts the service.
    qvLib::SetDebugMode(false);
    EXPECT_EQ(0, Start());
    qvLog::ServerUpdate();
}

TEST_F(LogServiceTest, a_client_that_does_not_read_is_dropped_and_the_others_keep_receiving)
{
    uint16_t port = Start();
    ASSERT_NE(0, port);

    qvSocket::Socket reader = ConnectClient(port);
    ASSERT_TRUE(StartsWith(qvTest::ReceiveUntil(reader, "\n"), GREETING));
    qvSocket::Socket stalled;
    qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &stalled);
    int small = 4096;
    // Set before connecting, because the buffer size shapes the window announced in the TCP
    // handshake. A small buffer fills soon when nobody reads.
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Connect(stalled, qvTest::Loopback4(), port));
    ASSERT_TRUE(StartsWith(qvTest::ReceiveUntil(stalled, "\n"), GREETING));

    // The reader drains everything on a thread of its own while megabytes are logged.
    std::atomic<size_t> read_bytes(0);
    std::string reader_text;
    std::thread reading([&] {
        reader_text = qvTest::ReceiveUntil(reader, "the last line\n", 30000);
        read_bytes.store(reader_text.size());
    });
    // Paced so that a client that reads keeps up: about 100 KB per wake of the service, far more
    // in all than the stalled client's buffers hold.
    const int LINES = 1000;
    const std::string filler(3000, 'f');
    {
        QuietStderr quiet;
        for (int i = 0; i < LINES; ++i)
        {
            qvLogInfo("%s", filler.c_str());
            // A pause after every tenth line, 100 in all, spreads the 3 MB over at least a second.
            if (i % 10 == 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        qvLogInfo("the last line");
    }
    // The reading thread writes reader_text, so it may be looked at only after the join.
    reading.join();
    EXPECT_NE(std::string::npos, reader_text.find("the last line\n")) << "the service stalled on the client that does not read";
    // The filler alone is 1000 * 3000 = 3,000,000 bytes; prefixes and line ends put the full text
    // above that.
    EXPECT_GT(read_bytes.load(), (size_t)LINES * 3000);

    // The stalled client was closed: it reads what was buffered, then the end, and it missed lines.
    std::string stalled_text = qvTest::ReceiveUntil(stalled, "the last line\n", 10000);
    EXPECT_EQ(std::string::npos, stalled_text.find("the last line\n"));
    char byte;
    int received = 1;
    qvSocket::Result result = qvSocket::Receive(stalled, &byte, 1, &received);
    // A connection closed by the other side shows either as an orderly end, success with zero
    // bytes, or as a reset; both count as dropped.
    EXPECT_TRUE((result == qvSocket::RESULT_OK && received == 0) || result == qvSocket::RESULT_CONNRESET)
        << "still connected: " << qvSocket::ResultToString(result);
    qvSocket::Delete(stalled);
    qvSocket::Delete(reader);
}
