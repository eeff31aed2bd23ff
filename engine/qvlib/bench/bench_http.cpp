// Sequential GETs of a 1 KiB body from a loopback server, through the pooled HTTP client and
// through libcurl (one easy handle, so it keeps its connection alive too), in the same run. The
// server is written here: a thread per connection that answers every request at once, so the
// clients, not the server, set the pace.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include <qvlib/http_client.h>
#include <qvlib/socket.h>

#include "rate_reporter.h"

namespace
{
    const int REQUESTS = 10000;
    const size_t BODY_SIZE = 1024;

    int g_Listener = -1;
    uint16_t g_Port = 0;
    std::string g_Response;
    std::atomic<bool> g_Stop(false);
    std::vector<std::thread> g_Threads;

    // Answers every request on the connection with the same 1 KiB response, until the peer closes.
    void Serve(int fd)
    {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::string pending;
        char buffer[8192];
        for (;;)
        {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            pending.append(buffer, (size_t)n);
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos)
            {
                pending.erase(0, end + 4);
                if (send(fd, g_Response.data(), g_Response.size(), MSG_NOSIGNAL) != (ssize_t)g_Response.size())
                    goto done;
            }
        }
    done:
        close(fd);
    }

    bool StartServer()
    {
        g_Response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY_SIZE) + "\r\nContent-Type: application/octet-stream\r\n\r\n"
                     + std::string(BODY_SIZE, 'x');
        g_Listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(g_Listener, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(g_Listener, 16) != 0)
            return false;
        socklen_t size = sizeof(address);
        getsockname(g_Listener, (struct sockaddr*)&address, &size);
        g_Port = ntohs(address.sin_port);
        g_Threads.emplace_back([] {
            for (;;)
            {
                int fd = accept(g_Listener, 0, 0);
                if (fd < 0 || g_Stop.load())
                {
                    if (fd >= 0)
                        close(fd);
                    return;
                }
                std::thread(Serve, fd).detach();
            }
        });
        return true;
    }

    void StopServer()
    {
        g_Stop.store(true);
        shutdown(g_Listener, SHUT_RDWR);
        close(g_Listener);
        for (std::thread& thread : g_Threads)
            thread.join();
    }

    struct Sink
    {
        size_t m_Bytes;
    };

    void OnContent(qvHttpClient::HResponse, void* user, int, const void* data, uint32_t size)
    {
        if (data)
            ((Sink*)user)->m_Bytes += size;
    }

    void BM_Get1K_qvHttpClient(benchmark::State& state)
    {
        Sink sink = {0};
        qvHttpClient::NewParams params;
        params.m_Userdata = &sink;
        params.m_HttpContent = OnContent;
        qvHttpClient::HClient client = qvHttpClient::New(&params, "127.0.0.1", g_Port);
        for (auto _ : state)
        {
            if (qvHttpClient::Get(client, "/1k") != qvHttpClient::RESULT_OK)
            {
                state.SkipWithError("request failed");
                break;
            }
        }
        qvHttpClient::Delete(client);
        if (sink.m_Bytes != (size_t)state.iterations() * BODY_SIZE)
            state.SkipWithError("bytes lost");
        state.SetItemsProcessed(state.iterations());
    }

    size_t CurlWrite(char*, size_t size, size_t count, void* user)
    {
        ((Sink*)user)->m_Bytes += size * count;
        return size * count;
    }

    void BM_Get1K_libcurl(benchmark::State& state)
    {
        Sink sink = {0};
        CURL* curl = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(g_Port) + "/1k";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        for (auto _ : state)
        {
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            {
                state.SkipWithError("request failed");
                break;
            }
        }
        curl_easy_cleanup(curl);
        if (sink.m_Bytes != (size_t)state.iterations() * BODY_SIZE)
            state.SkipWithError("bytes lost");
        state.SetItemsProcessed(state.iterations());
    }
}

// The machine is shared: each side is repeated and the ratio compares medians.
BENCHMARK(BM_Get1K_qvHttpClient)->Iterations(REQUESTS)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Get1K_libcurl)->Iterations(REQUESTS)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv)
{
    qvSocket::Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!StartServer())
    {
        fprintf(stderr, "could not start the loopback server\n");
        return 1;
    }
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    StopServer();
    curl_global_cleanup();
    if (!ok)
        return 1;

    double ours = reporter.MedianRate("BM_Get1K_qvHttpClient/", true);
    double peer = reporter.MedianRate("BM_Get1K_libcurl/", true);
    if (ours > 0 && peer > 0)
        printf("\n%d sequential 1 KiB GETs, qvHttpClient / libcurl: %.0f / %.0f requests/s, ratio %.3f\n", REQUESTS, ours, peer,
               ours / peer);
    return 0;
}
