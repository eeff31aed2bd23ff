// The connection pool. One mutex guards every slot; it is let go while a dial resolves, connects
// and handshakes, and the slot being connected is marked in use first, so no other dial takes
// it. Handles carry a version, so a connection handed out again is not reachable through the
// handle of its previous user.
//
// A connection is identified by the peer address, the port and the security setting, and for a
// secure connection also by the host name: its certificate was verified for that name only, so
// it must not serve another host that happens to share the address.

#include <qvlib/connection_pool.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <qvlib/mutex.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "net_private.h"

namespace qvConnectionPool
{
    // A slot goes from free to in use when a dial reserves it, from in use to connected on Return,
    // and back to in use when a later dial reuses it. ResetConnection brings it back to free,
    // after a close or a failed dial.
    enum State
    {
        STATE_FREE      = 0,
        // Open and idle: reusable.
        STATE_CONNECTED = 1,
        // Covers both a connection held by a caller and a slot whose dial is still under way; the
        // latter has no socket yet.
        STATE_INUSE     = 2,
    };

    struct Connection
    {
        qvSocket::Address   m_Address;
        // Hash from ConnectionID. An idle connection is reused by a dial that computes the same
        // value.
        uint64_t            m_ID;
        // Monotonic microseconds after which an idle connection is closed (creation + keep-alive).
        uint64_t            m_Expires;
        // Null for a plain connection.
        qvSSLSocket::Socket m_SSLSocket;
        // -1 when none.
        qvSocket::Socket    m_Socket;
        uint32_t            m_State;
        uint16_t            m_Port;
        // The version of the handle last handed out for this slot.
        uint16_t            m_Version;
        // 0 for the user that dialled the connection, then one more per reuse, so the third user
        // sees 2.
        uint16_t            m_ReuseCount;
        // Shutdown has shut this socket down; cleared when the slot gets a new connection.
        uint16_t            m_WasShutdown : 1;
    };

    struct ConnectionPool
    {
        // In seconds; DoDial turns it into microseconds.
        uint64_t              m_MaxKeepAlive;
        qvArray<Connection>   m_Connections;
        // Shared by all slots rather than kept per slot, so two consecutive handles differ in
        // version even when they name different slots.
        uint16_t              m_NextVersion;
        qvMutex::HMutex       m_Mutex;
        // Cleared by Shutdown, set again by Reopen.
        bool                  m_AllowNewConnections;
    };

    // Decides keep-alive expiry only. Dial timeouts are measured with qvSocket::GetMonotonicTime
    // directly, so replacing this clock does not change them.
    static ClockFunction g_Clock = qvSocket::GetMonotonicTime;

    // Null puts the default monotonic clock back.
    void SetClock(ClockFunction clock)
    {
        g_Clock = clock ? clock : qvSocket::GetMonotonicTime;
    }

    // Forgets the connection without closing anything, so sockets must be closed or taken over
    // beforehand. m_Version is left alone on purpose: it still tells which handle was last given
    // out for the slot.
    static void ResetConnection(Connection* c)
    {
        c->m_Address = qvSocket::Address();
        c->m_ID = 0;
        c->m_Expires = 0;
        c->m_SSLSocket = 0;
        c->m_Socket = qvSocket::INVALID_SOCKET_HANDLE;
        c->m_State = STATE_FREE;
        c->m_Port = 0;
        c->m_ReuseCount = 0;
        c->m_WasShutdown = 0;
    }

    // The number of slots is fixed here and never grows; a dial that finds no slot gets
    // RESULT_POOL_FULL. A handle keeps the slot index in 16 bits, so m_MaxConnections must not
    // exceed 65536.
    Result New(const Params* params, HPool* pool)
    {
        ConnectionPool* p = new ConnectionPool;
        p->m_MaxKeepAlive = params->m_MaxKeepAlive;
        p->m_Connections.SetCapacity(params->m_MaxConnections);
        p->m_Connections.SetSize(params->m_MaxConnections);
        for (uint32_t i = 0; i < params->m_MaxConnections; ++i)
        {
            ResetConnection(&p->m_Connections[i]);
            // ResetConnection does not touch the version, so it needs its own first value. 0
            // matches no handle, as HandOut never gives out version 0.
            p->m_Connections[i].m_Version = 0;
        }
        p->m_NextVersion = 1;
        p->m_Mutex = qvMutex::New();
        p->m_AllowNewConnections = true;
        *pool = p;
        return RESULT_OK;
    }

    // Deletes the TLS socket and closes the socket; shutdown first unless told not to.
    static void CloseConnection(Connection* c, bool shutdown)
    {
        // The TLS socket was created on top of the plain one, so it goes first, while the
        // descriptor beneath it is still open.
        if (c->m_SSLSocket)
            qvSSLSocket::Delete(c->m_SSLSocket);
        if (c->m_Socket != qvSocket::INVALID_SOCKET_HANDLE)
        {
            if (shutdown)
                qvSocket::Shutdown(c->m_Socket, qvSocket::SHUTDOWNTYPE_READWRITE);
            qvSocket::Delete(c->m_Socket);
        }
        // Leaves the slot free with null handles, so nothing closed here can be closed a second
        // time through the slot.
        ResetConnection(c);
    }

    // Takes no lock, since it destroys the mutex itself: no other call on the pool may be running
    // or follow. Idle connections are closed; those in use are left open and counted for the
    // warning, and their handles end with the pool.
    void Delete(HPool pool)
    {
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State == STATE_CONNECTED)
                CloseConnection(c, true);
            else if (c->m_State == STATE_INUSE)
                ++in_use;
        }
        if (in_use > 0)
            qvLogWarning("Leaking %d connections from connection pool", (int)in_use);
        qvMutex::Delete(pool->m_Mutex);
        delete pool;
    }

    // Splits a handle into version (high 16 bits) and slot index (low 16 bits): 0x00030005 is
    // version 3 of slot 5. The version must equal the one last handed out for the slot, so a
    // handle from before a reuse trips the assert. The pool mutex must be held.
    static Connection* GetConnection(HPool pool, HConnection connection)
    {
        uint16_t version = (uint16_t)(connection >> 16);
        uint32_t index = connection & 0xffff;
        QV_ASSERT(index < pool->m_Connections.Size());
        Connection* ret = &pool->m_Connections[index];
        QV_ASSERT(ret->m_Version == version);
        return ret;
    }

    // The next handle version of the pool; 0 is skipped, so a valid handle is never 0.
    static HConnection HandOut(HPool pool, uint32_t index)
    {
        // After 65535 the counter wraps to 0 and is moved on to 1. Version 3 for slot 5 gives (3
        // << 16) | 5, or 0x00030005.
        uint16_t version = pool->m_NextVersion++;
        if (pool->m_NextVersion == 0)
            pool->m_NextVersion = 1;
        pool->m_Connections[index].m_Version = version;
        return ((uint32_t)version << 16) | index;
    }

    // Fields are hashed one at a time, so padding between them cannot affect the result. DoDial
    // computes this after resolving, since the address is part of it.
    static uint64_t ConnectionID(const qvSocket::Address& address, uint16_t port, bool ssl, const char* host)
    {
        qvHashState64 state;
        qvHashInit64(&state, false);
        qvHashUpdateBuffer64(&state, &address.m_family, sizeof(address.m_family));
        qvHashUpdateBuffer64(&state, address.m_address, sizeof(address.m_address));
        // Split by hand, low byte first, so the hash does not depend on the machine's byte order:
        // port 443 (0x01BB) is fed as 0xBB, 0x01.
        uint8_t port_bytes[2] = {(uint8_t)(port & 0xff), (uint8_t)(port >> 8)};
        qvHashUpdateBuffer64(&state, port_bytes, sizeof(port_bytes));
        uint8_t secure = ssl ? 1 : 0;
        qvHashUpdateBuffer64(&state, &secure, sizeof(secure));
        if (ssl)
            qvHashUpdateBuffer64(&state, host, (uint32_t)strlen(host));
        return qvHashFinal64(&state);
    }

    // Runs from DoDial with the mutex held; there is no timer, so an idle connection can stay open
    // past its expiry until the next dial. One in use is left alone however old it is, and becomes
    // eligible once it is returned. With a keep-alive of 0 an idle connection has expired by the
    // next dial and is not reused.
    static void PurgeExpired(HPool pool)
    {
        uint64_t now = g_Clock();
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State == STATE_CONNECTED && now >= c->m_Expires)
                CloseConnection(c, true);
        }
    }

    // Any family other than IPv4 is tested as IPv6.
    static bool SameFamily(qvSocket::Socket socket, const qvSocket::Address& address)
    {
        if (address.m_family == qvSocket::DOMAIN_IPV4)
            return qvSocket::IsSocketIPv4(socket);
        return qvSocket::IsSocketIPv6(socket);
    }

    // Connects a new socket to address:port within timeout_us (<= 0: blocking, no limit).
    static Result Connect(const qvSocket::Address& address, uint16_t port, int timeout_us, qvSocket::Socket* out_socket,
                          qvSocket::Result* sock_res)
    {
        qvSocket::Domain domain = address.m_family == qvSocket::DOMAIN_IPV6 ? qvSocket::DOMAIN_IPV6 : qvSocket::DOMAIN_IPV4;
        qvSocket::Socket socket = qvSocket::INVALID_SOCKET_HANDLE;
        *sock_res = qvSocket::New(domain, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket);
        if (*sock_res != qvSocket::RESULT_OK)
            return RESULT_SOCKET_ERROR;

        // Without a limit the socket stays blocking, and Connect itself waits for the outcome.
        if (timeout_us <= 0)
        {
            *sock_res = qvSocket::Connect(socket, address, port);
        }
        else
        {
            *sock_res = qvSocket::SetBlocking(socket, false);
            if (*sock_res == qvSocket::RESULT_OK)
                *sock_res = qvSocket::Connect(socket, address, port);
            if (*sock_res == qvSocket::RESULT_OK)
            {
                // A non-blocking connect finishes in the background; the socket becomes writable
                // when it has succeeded or failed, so waiting for writability puts the time limit
                // on it.
                qvSocket::Selector selector;
                qvSocket::SelectorZero(&selector);
                qvSocket::SelectorSet(&selector, qvSocket::SELECTOR_KIND_WRITE, socket);
                *sock_res = qvSocket::Select(&selector, timeout_us);
            }
            if (*sock_res == qvSocket::RESULT_OK)
            {
                // A refused or unreachable connect ends the wait too: report it here rather than
                // at the first send.
                int error = 0;
                // Writability alone does not tell success from failure; the outcome is read from
                // SO_ERROR, where 0 means connected. If even the query fails, its errno stands in
                // as the error.
                socklen_t size = sizeof(error);
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
                if (error != 0)
                    *sock_res = qvSocket::NativeToResult(__FILE__, __LINE__, error);
            }
            // Non-blocking mode was needed for the timed wait only; the handshake and later users
            // get a blocking socket.
            if (*sock_res == qvSocket::RESULT_OK)
                *sock_res = qvSocket::SetBlocking(socket, true);
        }
        if (*sock_res != qvSocket::RESULT_OK)
        {
            // The socket has not been passed to the caller yet, so it must be deleted here or it
            // would leak.
            qvSocket::Delete(socket);
            return RESULT_SOCKET_ERROR;
        }
        // Requests are written in a few small sends (headers, body, TLS records): without this,
        // Nagle's algorithm holds each one back until the previous is acknowledged.
        qvSocket::SetNoDelay(socket, true);
        *out_socket = socket;
        return RESULT_OK;
    }

    // One dial for the allowed address families.
    static Result DoDial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, int* cancel_flag,
                         bool ipv4, bool ipv6, HConnection* connection, qvSocket::Result* sock_res)
    {
        {
            // The inner block ends the lock before the name lookup, which may take long. The flag
            // can change meanwhile, so it is tested again once the connection is made.
            QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            if (!pool->m_AllowNewConnections)
                return RESULT_SHUT_DOWN;
        }

        uint64_t start = qvSocket::GetMonotonicTime();
        qvSocket::Address address;
        qvSocket::Result resolved = qvSocket::GetHostByName(host, &address, timeout_us > 0 ? (uint64_t)timeout_us : 0,
                                                            cancel_flag, ipv4, ipv6);
        if (timeout_us > 0)
        {
            // The timeout covers the whole dial, so each stage gets what the earlier ones left:
            // with 5000000 and a lookup of 1200000 microseconds, 3800000 remain. Reaching 0 has to
            // fail here, because Connect reads 0 as no limit.
            timeout_us -= (int)(qvSocket::GetMonotonicTime() - start);
            if (timeout_us <= 0)
            {
                *sock_res = resolved == qvSocket::RESULT_OK ? qvSocket::RESULT_WOULDBLOCK : qvSocket::RESULT_HOST_NOT_FOUND;
                return RESULT_SOCKET_ERROR;
            }
        }
        if (resolved != qvSocket::RESULT_OK)
        {
            *sock_res = qvSocket::RESULT_HOST_NOT_FOUND;
            // Whatever made the lookup fail, the caller sees RESULT_HOST_NOT_FOUND; Dial relies on
            // that value when it picks which family's error to report.
            return RESULT_SOCKET_ERROR;
        }
        uint64_t id = ConnectionID(address, port, ssl, host);

        uint32_t index = 0xffffffff;
        {
            QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            // Purging first keeps expired connections from being reused and frees their slots for
            // this dial.
            PurgeExpired(pool);
            // Reuse is tried before a free slot is taken. The search and the change to in use
            // happen under one lock, so two dials cannot get the same connection.
            for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
            {
                Connection* c = &pool->m_Connections[i];
                if (c->m_State == STATE_CONNECTED && c->m_ID == id && SameFamily(c->m_Socket, address))
                {
                    c->m_State = STATE_INUSE;
                    // m_Expires is not renewed, so reuse does not prolong a connection's life
                    // beyond its keep-alive from creation.
                    ++c->m_ReuseCount;
                    *connection = HandOut(pool, i);
                    return RESULT_OK;
                }
            }
            for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
            {
                if (pool->m_Connections[i].m_State == STATE_FREE)
                {
                    index = i;
                    // Reserves the slot before the mutex is let go. From here on each way out must
                    // either fill the slot or reset it, or it would stay in use for good.
                    pool->m_Connections[i].m_State = STATE_INUSE;
                    break;
                }
            }
            // Idle connections to other peers are not closed to make room: a pool of 2 slots
            // holding two of them stays full for a new peer until one expires or is closed.
            if (index == 0xffffffff)
                return RESULT_POOL_FULL;
        }

        uint64_t connect_start = qvSocket::GetMonotonicTime();
        qvSocket::Socket socket = qvSocket::INVALID_SOCKET_HANDLE;
        qvSSLSocket::Socket ssl_socket = 0;
        Result result = Connect(address, port, timeout_us, &socket, sock_res);
        if (result == RESULT_OK && timeout_us > 0)
        {
            // What the connect used is taken off before the handshake: 3800000 less 300000 leaves
            // 3500000 microseconds.
            uint64_t spent = qvSocket::GetMonotonicTime() - connect_start;
            if (spent > (uint64_t)timeout_us)
            {
                *sock_res = qvSocket::RESULT_WOULDBLOCK;
                result = RESULT_SOCKET_ERROR;
            }
            else
            {
                timeout_us -= (int)spent;
            }
        }
        if (result == RESULT_OK && ssl)
        {
            // The host name is passed along with the socket, which is why it also counts in the
            // connection's ID.
            qvSSLSocket::Result ssl_result = qvSSLSocket::New(socket, host, timeout_us > 0 ? (uint64_t)timeout_us : 0, &ssl_socket);
            if (ssl_result != qvSSLSocket::RESULT_OK)
            {
                *sock_res = ssl_result == qvSSLSocket::RESULT_HANDSHAKE_TIMEOUT ? qvSocket::RESULT_WOULDBLOCK : qvSocket::RESULT_UNKNOWN;
                result = RESULT_HANDSHAKE_FAILED;
            }
        }

        // Held until the function returns, so the shutdown test and the filling of the slot are
        // one step: Shutdown either comes first and is noticed here, or comes later and finds the
        // socket in the slot.
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        Connection* c = &pool->m_Connections[index];
        // Shut down while connecting: the connection is not handed out.
        if (result == RESULT_OK && !pool->m_AllowNewConnections)
            result = RESULT_SHUT_DOWN;
        if (result != RESULT_OK)
        {
            // The sockets are still in local variables, not in the slot, so CloseConnection could
            // not reach them; they are closed here in the same order it uses.
            if (ssl_socket)
                qvSSLSocket::Delete(ssl_socket);
            if (socket != qvSocket::INVALID_SOCKET_HANDLE)
            {
                qvSocket::Shutdown(socket, qvSocket::SHUTDOWNTYPE_READWRITE);
                qvSocket::Delete(socket);
            }
            // Gives back the slot reserved above.
            ResetConnection(c);
            return result;
        }
        *connection = HandOut(pool, index);
        c->m_ID = id;
        c->m_ReuseCount = 0;
        c->m_State = STATE_INUSE;
        // Seconds to microseconds: a keep-alive of 30 expires 30000000 after this moment.
        c->m_Expires = g_Clock() + pool->m_MaxKeepAlive * 1000000u;
        c->m_Address = address;
        c->m_Port = port;
        c->m_Socket = socket;
        c->m_SSLSocket = ssl_socket;
        c->m_WasShutdown = 0;
        return RESULT_OK;
    }

    // Tries IPv4 first, then IPv6 with the time that is left. The handle is set only when the
    // result is RESULT_OK; sock_res holds details for socket and handshake errors.
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, int* cancel_flag,
                HConnection* connection, qvSocket::Result* sock_res)
    {
        uint64_t start = qvSocket::GetMonotonicTime();
        Result result = DoDial(pool, host, port, ssl, timeout_us, cancel_flag, true, false, connection, sock_res);
        // A full or closed pool does not depend on the address family, so a second attempt would
        // not help.
        if (result == RESULT_OK || result == RESULT_POOL_FULL || result == RESULT_SHUT_DOWN)
            return result;
        // A handshake that failed for a reason other than time is final; one that timed out may
        // still work over IPv6.
        if (result == RESULT_HANDSHAKE_FAILED && *sock_res != qvSocket::RESULT_WOULDBLOCK)
            return result;
        if (timeout_us > 0)
        {
            timeout_us -= (int)(qvSocket::GetMonotonicTime() - start);
            // No time left for IPv6: sock_res keeps the error from the IPv4 attempt.
            if (timeout_us <= 0)
                return RESULT_SOCKET_ERROR;
        }
        qvSocket::Result ipv4_result = *sock_res;
        result = DoDial(pool, host, port, ssl, timeout_us, cancel_flag, false, true, connection, sock_res);
        // A host without an IPv6 address says nothing new: keep what went wrong with IPv4.
        if (result == RESULT_SOCKET_ERROR && *sock_res == qvSocket::RESULT_HOST_NOT_FOUND && ipv4_result != qvSocket::RESULT_HOST_NOT_FOUND)
            *sock_res = ipv4_result;
        return result;
    }

    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout_us, HConnection* connection,
                qvSocket::Result* sock_res)
    {
        return Dial(pool, host, port, ssl, timeout_us, 0, connection, sock_res);
    }

    // Every operation on a handle needs the connection to be in use by its caller.
    static Connection* InUse(HPool pool, HConnection connection)
    {
        Connection* c = GetConnection(pool, connection);
        QV_ASSERT(c->m_State == STATE_INUSE);
        return c;
    }

    // The mutex is released on return while the caller goes on using the socket. It stays valid
    // because a slot in use is not purged or reused; that ends with Return or Close.
    qvSocket::Socket GetSocket(HPool pool, HConnection connection)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        return InUse(pool, connection)->m_Socket;
    }

    // Null for a plain connection, so callers must pick the plain socket in that case.
    qvSSLSocket::Socket GetSSLSocket(HPool pool, HConnection connection)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        return InUse(pool, connection)->m_SSLSocket;
    }

    uint32_t GetReuseCount(HPool pool, HConnection connection)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        return InUse(pool, connection)->m_ReuseCount;
    }

    // Makes the connection available to the next matching dial, with its expiry unchanged. Neither
    // this nor the reuse tests whether the peer is still there, so a connection that failed or has
    // unread data belongs in Close instead. The handle must not be used afterwards.
    void Return(HPool pool, HConnection connection)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        InUse(pool, connection)->m_State = STATE_CONNECTED;
    }

    // Frees the slot at once for any peer; the handle is spent.
    void Close(HPool pool, HConnection connection)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        CloseConnection(InUse(pool, connection), true);
    }

    // Wakes users blocked on their sockets and refuses new dials, but closes nothing: holders
    // still have to Return or Close. The result counts slots in use, including dials under way, so
    // calling again shows how many remain; m_WasShutdown keeps a repeated call from shutting a
    // socket down twice.
    uint32_t Shutdown(HPool pool, qvSocket::ShutdownType how)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State != STATE_INUSE)
                continue;
            ++in_use;
            // A slot still being dialled has no socket yet; its dial finds the pool closed.
            if (!c->m_WasShutdown && c->m_Socket != qvSocket::INVALID_SOCKET_HANDLE)
            {
                qvSocket::Shutdown(c->m_Socket, how);
                c->m_WasShutdown = 1;
            }
        }
        pool->m_AllowNewConnections = false;
        return in_use;
    }

    // Closes the idle connections before dials are allowed again, since those returned after
    // Shutdown have a socket that was already shut down and must not be reused.
    void Reopen(HPool pool)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State == STATE_CONNECTED)
                CloseConnection(c, false);
        }
        pool->m_AllowNewConnections = true;
    }

    // Counted under one lock, so the three numbers belong to the same moment and add up to the
    // number of slots. A slot being dialled counts as in use, and an expired connection not yet
    // purged as connected.
    void GetStats(HPool pool, Stats* stats)
    {
        QV_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        stats->m_Free = stats->m_Connected = stats->m_InUse = 0;
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            switch (pool->m_Connections[i].m_State)
            {
                case STATE_FREE:      ++stats->m_Free; break;
                case STATE_CONNECTED: ++stats->m_Connected; break;
                case STATE_INUSE:     ++stats->m_InUse; break;
            }
        }
    }
}
