// Networking against the machine's floor and a bare peer, in the same run:
// - 64 KiB transfers over loopback through qvSocket::Send/Receive against raw send/recv, a sending
//   and a draining thread each;
// - TLS handshakes per second and download MB/s against a local `openssl s_server -WWW`, through
//   qvSSLSocket against a bare mbed TLS client written here with the same trust (the test
//   authority, verification required).
// The certificate authority is made fresh by the tests' make_test_ca.sh in a scratch folder.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <qvlib/socket.h>
#include <qvlib/ssl_socket.h>

#include "rate_reporter.h"

// Each scenario has one driver, RunTransfer, RunHandshakes or RunDownloads, which runs two
// interchangeable implementations, so the pair differs only in the code being compared. Setup
// order matters: StartServer creates the certificates and fills g_CA, which both InitBare and
// SetSslPublicKeys read, and sets g_ServerPort, to which the TLS sessions connect. The sessions on
// both sides open their TCP connection with ConnectRaw. StopServer ends the child process and
// removes the scratch folder, after the runs and also when setup fails.
extern char** environ;

namespace
{
    const int TRANSFER_SIZE = 64 * 1024;
    const size_t DOWNLOAD_SIZE = 4 * 1024 * 1024;

    std::string g_Dir;
    std::string g_CA;
    uint16_t g_ServerPort = 0;
    // Stays -1 until a server is spawned. StopServer signals only positive ids, because kill with
    // -1 would reach every process this user may signal.
    pid_t g_Server = -1;

    // Starts a program found through PATH and returns its process id, or -1. argv needs at least
    // the program name, an empty cwd keeps the current folder, and the caller has to wait for the
    // child.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, bool quiet)
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back((char*)arg.c_str());
        // The argument array must end in a null pointer. The other entries point into argv's
        // strings, which outlive the spawn call.
        args.push_back(0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet)
        {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // Changes the folder in the child only, so the benchmark's own working directory stays as
        // it was.
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        // posix_spawnp returns an error number instead of setting errno, and pid is not meaningful
        // after a failure, so it is set back to -1.
        if (posix_spawnp(&pid, args[0], &actions, 0, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Appends to text without clearing it, so callers pass an empty string.
    bool ReadFile(const std::string& path, std::string* text)
    {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            text->append(chunk, n);
        fclose(f);
        return true;
    }

    struct sockaddr_in LoopbackAddress(uint16_t port)
    {
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // A listening socket on 127.0.0.1 with a port the system picked.
    int ListenRaw(uint16_t* port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = LoopbackAddress(0);
        bind(fd, (struct sockaddr*)&address, sizeof(address));
        listen(fd, 1);
        socklen_t size = sizeof(address);
        // bind was given port 0, so the real number is known only by reading the address back.
        getsockname(fd, (struct sockaddr*)&address, &size);
        *port = ntohs(address.sin_port);
        return fd;
    }

    // Opens a listener just to learn an unused port number, then closes it so that s_server can
    // bind that port itself.
    uint16_t FreePort()
    {
        uint16_t port = 0;
        close(ListenRaw(&port));
        return port;
    }

    int ConnectRaw(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = LoopbackAddress(port);
        if (connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0)
        {
            close(fd);
            return -1;
        }
        // Turns off Nagle's algorithm, so small writes such as handshake messages leave at once
        // instead of waiting for earlier data to be acknowledged.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return fd;
    }

    // The test authority and an s_server serving a DOWNLOAD_SIZE file from the same folder.
    bool StartServer()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qvlib_bench_net_XXXXXX";
        if (!mkdtemp(dir))
            return false;
        g_Dir = dir;
        pid_t maker = Spawn({"sh", std::string(QV_NET_FIXTURES) + "/make_test_ca.sh", g_Dir}, "", false);
        int status = 0;
        // The script must have finished before its files are used. A status of 0 means it exited
        // normally with code 0.
        if (maker < 0 || waitpid(maker, &status, 0) != maker || status != 0 || !ReadFile(g_Dir + "/ca.pem", &g_CA))
            return false;
        std::string payload(DOWNLOAD_SIZE, 0);
        // Gives the file varied bytes instead of zeros. Index 0 gives 0; index 1 gives 2654435761
        // >> 13 = 324027, whose low byte is 0xbb.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = (char)(i * 2654435761u >> 13);
        FILE* f = fopen((g_Dir + "/blob.bin").c_str(), "wb");
        fwrite(payload.data(), 1, payload.size(), f);
        fclose(f);

        g_ServerPort = FreePort();
        // The server runs inside g_Dir, so the relative certificate names and the requested
        // /blob.bin resolve there.
        g_Server = Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(g_ServerPort), "-cert", "server.pem",
                          "-key", "server.key", "-WWW", "-quiet"}, g_Dir, true);
        // The server needs time to start listening, so a plain connect is tried up to 500 times
        // with 10 ms pauses, about 5 seconds in all. If the spawn failed, the loop does not run.
        for (int i = 0; i < 500 && g_Server > 0; ++i)
        {
            int fd = ConnectRaw(g_ServerPort);
            if (fd >= 0)
            {
                close(fd);
                return true;
            }
            usleep(10000);
        }
        return false;
    }

    // Copes with a setup that stopped halfway: g_Server is still -1 if nothing was spawned, and
    // g_Dir is still empty if no folder was made.
    void StopServer()
    {
        if (g_Server > 0)
        {
            kill(g_Server, SIGKILL);
            // Reaps the killed server, so it has ended before its folder is deleted.
            waitpid(g_Server, 0, 0);
        }
        if (!g_Dir.empty())
        {
            pid_t rm = Spawn({"rm", "-rf", g_Dir}, "", true);
            waitpid(rm, 0, 0);
        }
    }

    // HTTP/1.0 without keep-alive lets the end of the connection mark the end of the body, which
    // the read loops rely on. Senders use sizeof minus 1 to leave out the terminating null.
    const char REQUEST[] = "GET /blob.bin HTTP/1.0\r\n\r\n";

    // ---- Loopback transfers -----------------------------------------------------------------

    struct LoopbackPair
    {
        int m_Sender;
        int m_Receiver;
    };

    LoopbackPair MakePair()
    {
        uint16_t port = 0;
        int listener = ListenRaw(&port);
        LoopbackPair pair;
        // One thread can connect before it accepts, because the kernel completes the connection in
        // the listener's backlog.
        pair.m_Sender = ConnectRaw(port);
        pair.m_Receiver = accept(listener, 0, 0);
        close(listener);
        return pair;
    }

    // send_fn returns the number of bytes taken and receive_fn the number read; zero or less from
    // either ends its loop.
    template <typename SendFn, typename ReceiveFn>
    void RunTransfer(benchmark::State& state, SendFn send_fn, ReceiveFn receive_fn)
    {
        LoopbackPair pair = MakePair();
        std::vector<char> block(TRANSFER_SIZE, 'x');
        std::atomic<int64_t> received(0);
        // Draining needs its own thread: with nobody reading, the socket buffers would fill and a
        // blocking send would never return.
        std::thread drain([&] {
            std::vector<char> buffer(TRANSFER_SIZE);
            for (;;)
            {
                int n = receive_fn(pair.m_Receiver, buffer.data(), TRANSFER_SIZE);
                if (n <= 0)
                    break;
                // Relaxed order is enough, because the total is read only after join, which
                // already makes these additions visible.
                received.fetch_add(n, std::memory_order_relaxed);
            }
        });
        int64_t total = 0;
        for (auto _ : state)
        {
            int offset = 0;
            while (offset < TRANSFER_SIZE)
            {
                // A send may take only part of the block. If 40000 of the 65536 bytes go out, the
                // next call offers the remaining 25536 from offset 40000.
                int n = send_fn(pair.m_Sender, block.data() + offset, TRANSFER_SIZE - offset);
                if (n <= 0)
                {
                    state.SkipWithError("send failed");
                    break;
                }
                offset += n;
            }
            total += TRANSFER_SIZE;
        }
        // Closing the write side lets the receiver read what is still queued and then see end of
        // stream. Without it the drain thread would keep waiting and join would not return.
        shutdown(pair.m_Sender, SHUT_WR);
        drain.join();
        if (received.load() != total)
            state.SkipWithError("bytes lost");
        close(pair.m_Sender);
        close(pair.m_Receiver);
        state.SetBytesProcessed(total);
    }

    void BM_Loopback64K_qvSocket(benchmark::State& state)
    {
        // The lambdas turn a result code plus an output count into the single number RunTransfer
        // expects, with -1 for a result other than RESULT_OK.
        RunTransfer(
            state,
            [](int socket, const char* data, int length) {
                int sent = 0;
                return qvSocket::Send(socket, data, length, &sent) == qvSocket::RESULT_OK ? sent : -1;
            },
            [](int socket, char* data, int length) {
                int n = 0;
                return qvSocket::Receive(socket, data, length, &n) == qvSocket::RESULT_OK ? n : -1;
            });
    }

    void BM_Loopback64K_Raw(benchmark::State& state)
    {
        // MSG_NOSIGNAL makes a broken connection come back as an error; otherwise SIGPIPE would by
        // default end the process.
        RunTransfer(
            state,
            [](int socket, const char* data, int length) { return (int)send(socket, data, (size_t)length, MSG_NOSIGNAL); },
            [](int socket, char* data, int length) { return (int)recv(socket, data, (size_t)length, 0); });
    }

    // ---- TLS through qvSSLSocket ------------------------------------------------------------

    // One connection: handshake, then (when download is set) the whole file until the server
    // closes. Returns the body bytes received, or -1.
    int64_t SessionQv(bool download)
    {
        qvSocket::Socket tcp = ConnectRaw(g_ServerPort);
        if (tcp < 0)
            return -1;
        qvSSLSocket::Socket ssl = 0;
        if (qvSSLSocket::New(tcp, "localhost", 10000000, &ssl) != qvSSLSocket::RESULT_OK)
        {
            // There is no TLS socket to delete on this path, but the TCP socket still belongs to
            // this function.
            close(tcp);
            return -1;
        }
        int64_t bytes = 0;
        if (download)
        {
            int sent = 0;
            qvSSLSocket::Send(ssl, REQUEST, sizeof(REQUEST) - 1, &sent);
            // Static per-thread storage keeps the buffer off the stack and avoids an allocation in
            // each session.
            static thread_local char buffer[16385];
            for (;;)
            {
                int n = 0;
                // End of stream and errors both just stop the loop. RunDownloads tells a complete
                // download from a cut-off one by the byte count.
                if (qvSSLSocket::Receive(ssl, buffer, sizeof(buffer), &n) != qvSocket::RESULT_OK || n == 0)
                    break;
                bytes += n;
            }
        }
        // The TLS socket was created on top of tcp, so it is deleted before the descriptor is
        // closed.
        qvSSLSocket::Delete(ssl);
        close(tcp);
        return bytes;
    }

    // ---- TLS through a bare mbed TLS client -------------------------------------------------

    struct BareClient
    {
        mbedtls_ssl_config       m_Config;
        mbedtls_ctr_drbg_context m_CtrDrbg;
        mbedtls_entropy_context  m_Entropy;
        mbedtls_x509_crt         m_CA;
    };
    // The configuration keeps pointers to the generator and the CA chain, and the generator keeps
    // one to the entropy source, so the four live together for the whole run and are shared by the
    // sessions.
    BareClient g_Bare;

    // Needs g_CA to be filled already. The four contexts are initialised before the first step
    // that can fail.
    bool InitBare()
    {
        mbedtls_ssl_config_init(&g_Bare.m_Config);
        mbedtls_ctr_drbg_init(&g_Bare.m_CtrDrbg);
        mbedtls_entropy_init(&g_Bare.m_Entropy);
        mbedtls_x509_crt_init(&g_Bare.m_CA);
        // The five bytes of "bench" are a personalisation string mixed into the seed; the
        // randomness comes from the entropy source.
        if (mbedtls_ctr_drbg_seed(&g_Bare.m_CtrDrbg, mbedtls_entropy_func, &g_Bare.m_Entropy, (const unsigned char*)"bench", 5) != 0)
            return false;
        // For PEM text mbed TLS wants the length to include the terminating null, hence the + 1. A
        // positive result counts certificates that could not be parsed, so comparing with 0
        // rejects those too.
        if (mbedtls_x509_crt_parse(&g_Bare.m_CA, (const unsigned char*)g_CA.c_str(), g_CA.size() + 1) != 0)
            return false;
        if (mbedtls_ssl_config_defaults(&g_Bare.m_Config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) != 0)
            return false;
        mbedtls_ssl_conf_rng(&g_Bare.m_Config, mbedtls_ctr_drbg_random, &g_Bare.m_CtrDrbg);
        // With verification required, the handshake fails unless the server's certificate chains
        // to the test authority, so the cost of checking it is part of the measurement.
        mbedtls_ssl_conf_authmode(&g_Bare.m_Config, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&g_Bare.m_Config, &g_Bare.m_CA, 0);
        return true;
    }

    void FreeBare()
    {
        mbedtls_x509_crt_free(&g_Bare.m_CA);
        mbedtls_ssl_config_free(&g_Bare.m_Config);
        mbedtls_ctr_drbg_free(&g_Bare.m_CtrDrbg);
        mbedtls_entropy_free(&g_Bare.m_Entropy);
    }

    int64_t SessionBare(bool download)
    {
        mbedtls_net_context net;
        mbedtls_net_init(&net);
        // Uses the same connect helper as SessionQv instead of mbedtls_net_connect, so both sides
        // have identical socket options.
        net.fd = ConnectRaw(g_ServerPort);
        if (net.fd < 0)
            return -1;
        mbedtls_ssl_context ssl;
        mbedtls_ssl_init(&ssl);
        // Stays -1 until the handshake succeeds, so a setup or handshake failure reaches the
        // driver as a negative result.
        int64_t bytes = -1;
        if (mbedtls_ssl_setup(&ssl, &g_Bare.m_Config) == 0 && mbedtls_ssl_set_hostname(&ssl, "localhost") == 0)
        {
            mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, 0);
            int ret;
            // The two WANT codes mean the handshake should be called again, not that it failed;
            // any other nonzero value ends the attempt.
            while ((ret = mbedtls_ssl_handshake(&ssl)) == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            {
            }
            if (ret == 0)
            {
                bytes = 0;
                if (download)
                {
                    mbedtls_ssl_write(&ssl, (const unsigned char*)REQUEST, sizeof(REQUEST) - 1);
                    static thread_local unsigned char buffer[16384];
                    int n;
                    while ((n = mbedtls_ssl_read(&ssl, buffer, sizeof(buffer))) > 0)
                        bytes += n;
                }
                mbedtls_ssl_close_notify(&ssl);
            }
        }
        mbedtls_ssl_free(&ssl);
        // This also closes the descriptor stored in net.fd, so there is no separate close here.
        mbedtls_net_free(&net);
        return bytes;
    }

    // An iteration is a whole session, so the rate includes the TCP connect and the teardown as
    // well as the handshake.
    template <typename Session>
    void RunHandshakes(benchmark::State& state, Session session)
    {
        for (auto _ : state)
        {
            if (session(false) < 0)
            {
                state.SkipWithError("handshake failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }

    template <typename Session>
    void RunDownloads(benchmark::State& state, Session session)
    {
        int64_t total = 0;
        for (auto _ : state)
        {
            // The returned count includes the response header, so a complete download exceeds
            // 4194304 bytes. The handshake is part of the timed work here too.
            int64_t bytes = session(true);
            // The body is the file after s_server's short header.
            if (bytes < (int64_t)DOWNLOAD_SIZE)
            {
                state.SkipWithError("download failed");
                break;
            }
            total += bytes;
        }
        state.SetBytesProcessed(total);
    }

    void BM_TLSHandshake_qvSSLSocket(benchmark::State& state) { RunHandshakes(state, SessionQv); }
    void BM_TLSHandshake_mbedtls(benchmark::State& state) { RunHandshakes(state, SessionBare); }
    void BM_TLSDownload_qvSSLSocket(benchmark::State& state) { RunDownloads(state, SessionQv); }
    void BM_TLSDownload_mbedtls(benchmark::State& state) { RunDownloads(state, SessionBare); }
}

// The machine is shared: each side is repeated and the ratio compares medians.
BENCHMARK(BM_Loopback64K_qvSocket)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Loopback64K_Raw)->UseRealTime()->Repetitions(5);
// Much of the work happens in the server process, so wall time is used; CPU time of this process
// would leave it out. A minimum time of one second gathers enough sessions per repetition.
BENCHMARK(BM_TLSHandshake_qvSSLSocket)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_TLSHandshake_mbedtls)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_TLSDownload_qvSSLSocket)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_TLSDownload_mbedtls)->UseRealTime()->MinTime(1.0)->Repetitions(3);

int main(int argc, char** argv)
{
    qvSocket::Initialize();
    // The conditions run left to right and stop at the first failure. StartServer has to come
    // before InitBare and SetSslPublicKeys, since both use the certificate it loads.
    if (qvSSLSocket::Initialize() != qvSSLSocket::RESULT_OK || !StartServer() || !InitBare()
        || qvSSLSocket::SetSslPublicKeys((const uint8_t*)g_CA.c_str(), (uint32_t)g_CA.size()) != qvSSLSocket::RESULT_OK)
    {
        fprintf(stderr, "could not set up the TLS server and clients\n");
        StopServer();
        return 1;
    }
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    StopServer();
    // Comes after the last session, because the bare sessions use this shared configuration.
    FreeBare();
    qvSSLSocket::Finalize();
    qvSocket::Finalize();
    if (!ok)
        return 1;

    struct Ratio
    {
        const char* m_Label;
        const char* m_Ours;
        const char* m_Peer;
        // Selects items per second when true and bytes per second when false, matching what the
        // benchmark's driver records.
        bool        m_Items;
        const char* m_Unit;
        // Converts the raw rate to the printed unit: 2500000000 bytes/s times 1e-6 prints as
        // 2500.0 MB/s, while handshakes stay unscaled.
        double      m_Scale;
    };
    const Ratio ratios[] = {
        {"64 KiB loopback transfers, qvSocket / raw send+recv", "BM_Loopback64K_qvSocket", "BM_Loopback64K_Raw", false, "MB/s", 1e-6},
        {"TLS handshakes, qvSSLSocket / bare mbed TLS", "BM_TLSHandshake_qvSSLSocket", "BM_TLSHandshake_mbedtls", true, "handshakes/s", 1.0},
        {"TLS 4 MiB downloads, qvSSLSocket / bare mbed TLS", "BM_TLSDownload_qvSSLSocket", "BM_TLSDownload_mbedtls", false, "MB/s", 1e-6},
    };
    printf("\n");
    for (const Ratio& r : ratios)
    {
        // The slash ends the benchmark's own name; the library adds settings such as real_time
        // after it.
        double ours = reporter.MedianRate(r.m_Ours + std::string("/"), r.m_Items);
        double peer = reporter.MedianRate(r.m_Peer + std::string("/"), r.m_Items);
        // The scale is left out of the ratio because it would cancel, and a row without two
        // positive rates is not printed.
        if (ours > 0 && peer > 0)
            printf("%-52s %10.1f / %10.1f %-12s ratio %.3f\n", r.m_Label, ours * r.m_Scale, peer * r.m_Scale, r.m_Unit, ours / peer);
    }
    return 0;
}
