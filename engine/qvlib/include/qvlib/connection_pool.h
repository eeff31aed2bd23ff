#ifndef QVLIB_CONNECTION_POOL_H
#define QVLIB_CONNECTION_POOL_H

#include <stdint.h>

#include <qvlib/socket.h>
#include <qvlib/ssl_socket.h>

// Keeps TCP connections (optionally under TLS) open between HTTP requests, so a request to the
// same host, port and security setting reuses one instead of resolving, connecting and
// handshaking again. A fixed array of slots under one mutex; callers dial, use the sockets
// themselves, then return the connection for reuse or close it.
namespace qvConnectionPool
{
    typedef struct ConnectionPool* HPool;
    // version << 16 | slot index; never 0. A stale handle is a programming error.
    typedef uint32_t HConnection;

    enum Result
    {
        RESULT_OK               = 0,
        // No free slot.
        RESULT_POOL_FULL        = -1,
        // Resolution, connect or time-out; the socket result tells which.
        RESULT_SOCKET_ERROR     = -2,
        RESULT_HANDSHAKE_FAILED = -3,
        // Shutdown was called and Reopen not yet.
        RESULT_SHUT_DOWN        = -4,
    };

    struct Params
    {
        Params() : m_MaxConnections(64), m_MaxKeepAlive(10) {}
        uint32_t m_MaxConnections;
        // Seconds from a connection's creation after which an idle one is closed.
        uint32_t m_MaxKeepAlive;
    };

    struct Stats
    {
        uint32_t m_Free;
        uint32_t m_Connected;
        uint32_t m_InUse;
    };

    Result New(const Params* params, HPool* pool);
    // Closes the idle connections; connections still in use are left and reported.
    void Delete(HPool pool);

    // Finds an idle connection of the same host, port and security setting, or makes one (IPv4
    // first, then IPv6). timeout_us <= 0 means none; a non-zero *cancel_flag gives up. The last
    // socket-layer result lands in *sock_res.
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, int* cancel_flag,
                HConnection* connection, qvSocket::Result* sock_res);
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, HConnection* connection,
                qvSocket::Result* sock_res);

    qvSocket::Socket GetSocket(HPool pool, HConnection connection);
    // Null for a plain connection.
    qvSSLSocket::Socket GetSSLSocket(HPool pool, HConnection connection);
    // How often the connection was handed out again since it was made (0 for a fresh one).
    uint32_t GetReuseCount(HPool pool, HConnection connection);

    // Makes the connection idle and reusable; its expiry is not renewed.
    void Return(HPool pool, HConnection connection);
    void Close(HPool pool, HConnection connection);

    // Shuts the sockets of the connections in use down (waking their owners) and refuses new
    // dials until Reopen; returns the number of connections in use.
    uint32_t Shutdown(HPool pool, qvSocket::ShutdownType how);
    // Closes the idle connections and accepts dials again.
    void Reopen(HPool pool);
    void GetStats(HPool pool, Stats* stats);
}

#endif
