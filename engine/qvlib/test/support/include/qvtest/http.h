#ifndef QVTEST_HTTP_H
#define QVTEST_HTTP_H

// For suites that make HTTP requests: a body collector for the client's callbacks, a client made
// against a peer, and the counters and recorded requests of the scripted server
// (engine/qvlib/test/fixtures/net/http_peer.py). Header-only, like qvtest/net.h.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <qvlib/http_client.h>

namespace qvTest
{
    // What the callbacks saw. m_Sizes has -1 for each call that started a body (no data).
    struct Collector
    {
        std::string              m_Body;
        std::vector<int64_t>     m_Sizes;
        std::vector<int>         m_Statuses;
        std::vector<std::string> m_Headers;
        int                      m_Starts = 0;
    };

    inline void OnContent(qvHttpClient::HResponse, void* user, int status, const void* data, uint32_t size)
    {
        Collector* c = (Collector*)user;
        c->m_Statuses.push_back(status);
        if (!data)
        {
            EXPECT_EQ(0u, size);
            ++c->m_Starts;
            c->m_Body.clear();
            c->m_Sizes.push_back(-1);
            return;
        }
        c->m_Body.append((const char*)data, size);
        c->m_Sizes.push_back(size);
    }

    inline void OnHeader(qvHttpClient::HResponse, void* user, int, const char* name, const char* value)
    {
        ((Collector*)user)->m_Headers.push_back(std::string(name) + ": " + value);
    }

    inline qvHttpClient::HClient NewClient(Collector* collector, const char* host, uint16_t port, bool secure = false,
                                           qvHttpCache::HCache cache = 0, int* cancel = 0)
    {
        qvHttpClient::NewParams params;
        params.m_Userdata = collector;
        params.m_HttpContent = OnContent;
        params.m_HttpHeader = OnHeader;
        params.m_HttpCache = cache;
        qvHttpClient::HClient client = qvHttpClient::New(&params, host, port, secure, cancel);
        EXPECT_NE(nullptr, client);
        return client;
    }

    // The body of GET path from the scripted peer, through a client of its own.
    inline std::string Fetch(uint16_t port, const std::string& path)
    {
        Collector collector;
        qvHttpClient::HClient client = NewClient(&collector, "127.0.0.1", port);
        EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(client, path.c_str()));
        qvHttpClient::Delete(client);
        return collector.m_Body;
    }

    // How often the scripted peer was asked for path.
    inline int Count(uint16_t port, const std::string& path)
    {
        return atoi(Fetch(port, "/__count__" + path).c_str());
    }

    // The bytes of the last request for path, as the scripted peer received them.
    inline std::string Wire(uint16_t port, const std::string& path)
    {
        return Fetch(port, "/__wire__" + path);
    }
}

#endif
