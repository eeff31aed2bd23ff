#ifndef SCRIPT_HTTP_SERVICE_H
#define SCRIPT_HTTP_SERVICE_H

#include <stdint.h>

#include <qvlib/message.h>

// The HTTP service behind the `http` module: the socket "@http", a balancer thread
// ("http_balance") that hands each request to the next worker in strict rotation, and worker
// threads ("http"), each with its own socket and an HTTP client kept between requests to the same
// scheme, host and port, sharing one on-disk HTTP cache. Nothing here touches Lua: requests and
// answers cross threads as messages.
namespace qvHttpService
{
    typedef struct HttpService* HHttpService;

    // The fixed ids of the two message types on the wire (they are not the hashes of the type
    // names). stop_http is posted with id 0. Receivers route by descriptor.
    const uint64_t HTTP_REQUEST_ID  = 0xC44487E11995B4A4ull;
    const uint64_t HTTP_RESPONSE_ID = 0x7C7862EFC2466D10ull;

    const uint32_t MIN_THREAD_COUNT = 1;
    const uint32_t MAX_THREAD_COUNT = 15;

    struct Params
    {
        Params() : m_ThreadCount(4), m_UseHttpCache(1), m_Reserved(0) {}
        // 1 to 15 worker threads.
        uint32_t m_ThreadCount : 4;
        // Open the on-disk cache in the application-data folder "orvane".
        uint32_t m_UseHttpCache : 1;
        uint32_t m_Reserved : 27;
    };

    // Never fails: cache problems are logged and leave the cache off.
    HHttpService New(const Params* params);
    // Stops and joins every thread (requests in flight are cancelled) and closes the cache.
    void Delete(HHttpService service);
    qvMessage::HSocket GetSocket(HHttpService service);
}

#endif
