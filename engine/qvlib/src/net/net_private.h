#ifndef QVLIB_NET_PRIVATE_H
#define QVLIB_NET_PRIVATE_H

// Shared inside the networking files, and the seams their tests use.

#include <stdint.h>

#include <qvlib/connection_pool.h>
#include <qvlib/socket.h>

namespace qvSocket
{
    // Microseconds of a clock that never jumps: time-outs are measured on it.
    uint64_t GetMonotonicTime();

    // What GetHostByName asks; getaddrinfo unless a test slows it down. Null restores it.
    typedef Result (*ResolveFunction)(const char* name, Address* address, bool ipv4, bool ipv6);
    void SetResolveFunction(ResolveFunction resolve);
    // Timed lookups whose caller gave up and whose thread still runs.
    uint32_t GetAbandonedLookups();
}

namespace qvConnectionPool
{
    // The microsecond clock that connection expiry is measured on; tests move it forward. Null
    // restores the monotonic clock.
    typedef uint64_t (*ClockFunction)();
    void SetClock(ClockFunction clock);
}

namespace qvHttpClient
{
    // The process-wide pool the clients dial through (made on first use).
    qvConnectionPool::HPool GetConnectionPool();
}

#endif
