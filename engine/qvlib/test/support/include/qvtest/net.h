#ifndef QVTEST_NET_H
#define QVTEST_NET_H

// Loopback helpers for suites that talk to real peers: addresses, listeners and connections, the
// test certificate authority, and the peer programs of engine/qvlib/test/fixtures/net (Python
// servers, python3 -m http.server, openssl s_server). Header-only: it names the fixtures through
// QV_SOURCE_DIR, which every test target defines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <qvlib/socket.h>
#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvTest
{
    inline qvSocket::Address Loopback4()
    {
        qvSocket::Address address;
        address.m_family = qvSocket::DOMAIN_IPV4;
        address.m_address[3] = htonl(INADDR_LOOPBACK);
        return address;
    }

    inline qvSocket::Address Loopback6()
    {
        qvSocket::Address address;
        address.m_family = qvSocket::DOMAIN_IPV6;
        memcpy(address.m_address, &in6addr_loopback, sizeof(address.m_address));
        return address;
    }

    // A listening TCP socket on the address with a port the system picked.
    inline qvSocket::Socket Listen(const qvSocket::Address& address, uint16_t* port)
    {
        qvSocket::Socket socket = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Domain domain = address.m_family == qvSocket::DOMAIN_IPV6 ? qvSocket::DOMAIN_IPV6 : qvSocket::DOMAIN_IPV4;
        EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::New(domain, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket));
        EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Bind(socket, address, 0));
        EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Listen(socket, 32));
        qvSocket::Address bound;
        EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::GetName(socket, &bound, port));
        return socket;
    }

    // A blocking TCP connection to address:port, or -1.
    inline qvSocket::Socket Connect(const qvSocket::Address& address, uint16_t port)
    {
        qvSocket::Socket socket = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Domain domain = address.m_family == qvSocket::DOMAIN_IPV6 ? qvSocket::DOMAIN_IPV6 : qvSocket::DOMAIN_IPV4;
        EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::New(domain, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket));
        if (qvSocket::Connect(socket, address, port) != qvSocket::RESULT_OK)
        {
            qvSocket::Delete(socket);
            return qvSocket::INVALID_SOCKET_HANDLE;
        }
        return socket;
    }

    // A port nothing listens on: bound, read back, and closed again.
    inline uint16_t ClosedPort()
    {
        uint16_t port = 0;
        qvSocket::Socket socket = Listen(Loopback4(), &port);
        qvSocket::Delete(socket);
        return port;
    }

    // Reads until the text has arrived, the peer closes or the time-out (set on the socket) ends.
    inline std::string ReceiveUntil(qvSocket::Socket socket, const std::string& text, int timeout_ms = 5000)
    {
        qvSocket::SetReceiveTimeout(socket, (uint64_t)timeout_ms * 1000);
        std::string received;
        while (received.find(text) == std::string::npos)
        {
            char buffer[4096];
            int n = 0;
            if (qvSocket::Receive(socket, buffer, sizeof(buffer), &n) != qvSocket::RESULT_OK || n == 0)
                break;
            received.append(buffer, (size_t)n);
        }
        return received;
    }

    inline std::string NetFixtureDir()
    {
        return std::string(QV_SOURCE_DIR) + "/engine/qvlib/test/fixtures/net";
    }

    // The test authority, its server certificate and an unrelated authority, made fresh in a
    // scratch folder of this process by openssl (never kept in the tree): ctest runs each test in
    // a process of its own, several at once. Paths end in ca.pem, server.pem, server.key,
    // other_ca.pem; wrong_name.pem and expired.pem are refused for "localhost" on server.key.
    inline std::string MakeTestCA(const std::string& name)
    {
        std::string dir = MakeTempDir(name + "_" + std::to_string(getpid()));
        EXPECT_EQ(0, Run({"sh", NetFixtureDir() + "/make_test_ca.sh", dir}));
        return dir;
    }

    // One of the Python peers of fixtures/net/peers.py, with the port it listens on.
    struct Peer
    {
        std::unique_ptr<Process> m_Process;
        uint16_t                         m_Port = 0;
    };

    // Starts a peer and waits for the line that names its port ("ACCEPT" for openssl s_server,
    // "PORT " for the Python peers, unless marker says otherwise).
    inline void StartProcess(Peer* peer, const std::vector<std::string>& argv, const std::string& marker = "",
                             const std::string& cwd = "")
    {
        peer->m_Process.reset(new Process(argv, {}, cwd));
        std::string wanted = !marker.empty() ? marker : argv[0] == "openssl" ? "ACCEPT" : "PORT ";
        std::string line = peer->m_Process->WaitForLine(wanted, 10000);
        peer->m_Port = ParsePortLine(line);
        ASSERT_NE(0, peer->m_Port) << "peer did not start: " << peer->m_Process->Output();
    }

    inline void StartPythonPeer(Peer* peer, const std::vector<std::string>& args, const std::string& script = "peers.py")
    {
        std::vector<std::string> argv = {"/usr/bin/python3", NetFixtureDir() + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        StartProcess(peer, argv);
    }

    // python3 -m http.server serving dir on 127.0.0.1.
    inline void StartFileServer(Peer* peer, const std::string& dir)
    {
        StartProcess(peer, {"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"}, " port ", dir);
    }
}

#endif
