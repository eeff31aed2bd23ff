// Sequential GETs of a 1 KiB body from a loopback server, through the pooled HTTP client and
// through libcurl (one easy handle, so it keeps its connection alive too), in the same run. The
// server (loopback_http_server.h) answers every request at once, so the clients, not the server,
// set the pace.

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>

#include <curl/curl.h>

#include <qvlib/http_client.h>
#include <qvlib/socket.h>

#include "loopback_http_server.h"
#include "rate_reporter.h"

namespace
{
    // Both benchmark functions fetch the same path from one server object and count body bytes
    // into a Sink, so after the loop each compares its total with iterations times BODY_SIZE and
    // fails the run on a mismatch. main has to initialise sockets and libcurl, register the body
    // and start the server before running the benchmarks, because each function asks the server
    // for its port or URL when it begins. The reporter then supplies the median rates for the
    // closing ratio line.
    const int REQUESTS = 10000;
    const size_t BODY_SIZE = 1024;

    LoopbackHttpServer g_Server;

    struct Sink
    {
        size_t m_Bytes;
    };

    // Body bytes are counted rather than stored, and a call with null data adds nothing to the
    // total.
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
        qvHttpClient::HClient client = qvHttpClient::New(&params, "127.0.0.1", g_Server.Port());
        for (auto _ : state)
        {
            if (qvHttpClient::Get(client, "/1k") != qvHttpClient::RESULT_OK)
            {
                state.SkipWithError("request failed");
                break;
            }
        }
        qvHttpClient::Delete(client);
        // A full run of 10000 iterations must have received 10240000 bytes; a short or repeated
        // body shows up here even if the requests reported success.
        if (sink.m_Bytes != (size_t)state.iterations() * BODY_SIZE)
            state.SkipWithError("bytes lost");
        state.SetItemsProcessed(state.iterations());
    }

    // libcurl treats a return value other than size * count as a write error and aborts the
    // transfer, so the full amount is returned.
    size_t CurlWrite(char*, size_t size, size_t count, void* user)
    {
        ((Sink*)user)->m_Bytes += size * count;
        return size * count;
    }

    void BM_Get1K_libcurl(benchmark::State& state)
    {
        Sink sink = {0};
        CURL* curl = curl_easy_init();
        std::string url = g_Server.Url("/1k");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        for (auto _ : state)
        {
            long status = 0;
            // curl_easy_perform also returns CURLE_OK for HTTP error pages, so the status code
            // needs its own check.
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
    g_Server.Add("/1k", std::string(BODY_SIZE, 'x'));
    if (!g_Server.Start())
    {
        fprintf(stderr, "could not start the loopback server\n");
        return 1;
    }
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    g_Server.Stop();
    curl_global_cleanup();
    if (!ok)
        return 1;

    // The library appends settings such as the iteration count to the name after a slash, so the
    // key ends with one.
    double ours = reporter.MedianRate("BM_Get1K_qvHttpClient/", true);
    double peer = reporter.MedianRate("BM_Get1K_libcurl/", true);
    if (ours > 0 && peer > 0)
        printf("\n%d sequential 1 KiB GETs, qvHttpClient / libcurl: %.0f / %.0f requests/s, ratio %.3f\n", REQUESTS, ours, peer,
               ours / peer);
    return 0;
}
