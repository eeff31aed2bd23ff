// BSD sockets behind qvSocket. Every failing call hands errno to NativeToResult, the one table of
// the layer. Sockets are made close-on-exec, sends never raise SIGPIPE, and addresses cross into
// the system's records only in ToNative and FromNative.

#include <qvlib/socket.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <qvlib/qvstring.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "net_private.h"

// Captures the file and line of the failing call, so the log entry for an unmapped errno points
// there and not into NativeToResult.
#define QV_SOCKET_NATIVE_TO_RESULT(error) qvSocket::NativeToResult(__FILE__, __LINE__, error)

namespace qvSocket
{
    // One row of the errno table: a system error and the Result that callers see for it.
    struct ErrnoMapping
    {
        int    m_Errno;
        Result m_Result;
    };

    // Searched from the top, first match wins. On Linux EAGAIN has the same value as EWOULDBLOCK,
    // so that one row covers both names.
    static const ErrnoMapping g_ErrnoTable[] =
    {
        {EACCES,          RESULT_ACCES},
        {EAFNOSUPPORT,    RESULT_AFNOSUPPORT},
        {EWOULDBLOCK,     RESULT_WOULDBLOCK},
        {EBADF,           RESULT_BADF},
        {ECONNRESET,      RESULT_CONNRESET},
        {EDESTADDRREQ,    RESULT_DESTADDRREQ},
        {EFAULT,          RESULT_FAULT},
        {EHOSTUNREACH,    RESULT_HOSTUNREACH},
        {EINTR,           RESULT_INTR},
        {EINVAL,          RESULT_INVAL},
        {EISCONN,         RESULT_ISCONN},
        {EMFILE,          RESULT_MFILE},
        {EMSGSIZE,        RESULT_MSGSIZE},
        {ENETDOWN,        RESULT_NETDOWN},
        {ENETUNREACH,     RESULT_NETUNREACH},
        {ENOBUFS,         RESULT_NOBUFS},
        {ENOTCONN,        RESULT_NOTCONN},
        {ENOTSOCK,        RESULT_NOTSOCK},
        {EOPNOTSUPP,      RESULT_OPNOTSUPP},
        {EPIPE,           RESULT_PIPE},
        {EPROTONOSUPPORT, RESULT_PROTONOSUPPORT},
        {EPROTOTYPE,      RESULT_PROTOTYPE},
        {ETIMEDOUT,       RESULT_TIMEDOUT},
        {EADDRNOTAVAIL,   RESULT_ADDRNOTAVAIL},
        {ECONNREFUSED,    RESULT_CONNREFUSED},
        {EADDRINUSE,      RESULT_ADDRINUSE},
        {ECONNABORTED,    RESULT_CONNABORTED},
        {EINPROGRESS,     RESULT_INPROGRESS},
        // A second connect on a socket whose first is still under way.
        {EALREADY,        RESULT_INPROGRESS},
    };

    // Callers pass errno directly after the failing call, before anything else can overwrite it.
    // An errno without a row, such as ENOMEM, is logged with its number and becomes
    // RESULT_UNKNOWN, so a new error that callers must tell apart needs a row in the table and a
    // case in ResultToString.
    Result NativeToResult(const char* filename, int line, int native_result)
    {
        for (uint32_t i = 0; i < sizeof(g_ErrnoTable) / sizeof(g_ErrnoTable[0]); ++i)
        {
            if (g_ErrnoTable[i].m_Errno == native_result)
                return g_ErrnoTable[i].m_Result;
        }
        qvLogError("%s( %d ): SOCKET: Unknown result code %d", filename, line, native_result);
        return RESULT_UNKNOWN;
    }

    // Sends and receives read a time-out as "call again".
    static Result TransferResult(Result result)
    {
        return result == RESULT_TIMEDOUT ? RESULT_WOULDBLOCK : result;
    }

    uint64_t GetMonotonicTime()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are scaled up and nanoseconds cut down to microseconds: 2 s and 500000999
        // ns give 2500000. The cast to 64 bits comes before the multiplication, so the product is
        // not limited by the width of time_t.
        return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    }

    Result Initialize()
    {
        // Writes to a closed peer give EPIPE instead of killing the process; this also covers
        // writes the TLS library makes on its own.
        signal(SIGPIPE, SIG_IGN);
        return RESULT_OK;
    }

    Result Finalize()
    {
        // Nothing is undone here: SIGPIPE stays ignored for the process after this call.
        return RESULT_OK;
    }

    // ---- Addresses --------------------------------------------------------------------------

    bool operator==(const Address& lhs, const Address& rhs)
    {
        // All four words are compared for IPv4 too, although only the last one carries the
        // address. Code that fills an Address therefore starts from a fresh Address(), so that
        // leftovers in the first three words cannot make equal addresses differ.
        return lhs.m_family == rhs.m_family && memcmp(lhs.m_address, rhs.m_address, sizeof(lhs.m_address)) == 0;
    }

    bool operator!=(const Address& lhs, const Address& rhs)
    {
        return !(lhs == rhs);
    }

    // Gives a pointer into the caller's record, so it can be used to write the address as well as
    // read it. The word is in network byte order, as the system's records hold it, and sits in the
    // last of the four words.
    uint32_t* IPv4(Address* address)
    {
        QV_ASSERT(address->m_family == DOMAIN_IPV4);
        return &address->m_address[3];
    }

    // Points at the first of four consecutive words, 16 bytes in network order.
    uint32_t* IPv6(Address* address)
    {
        QV_ASSERT(address->m_family == DOMAIN_IPV6);
        return &address->m_address[0];
    }

    bool Empty(Address address)
    {
        return address.m_address[0] == 0 && address.m_address[1] == 0 && address.m_address[2] == 0 && address.m_address[3] == 0;
    }

    uint32_t BitDifference(Address a, Address b)
    {
        uint32_t difference = 0;
        for (int i = 0; i < 4; ++i)
            difference += (uint32_t)__builtin_popcount(a.m_address[i] ^ b.m_address[i]);
        return difference;
    }

    // The port is converted to host order while the address bytes stay in network order. A null
    // port means the caller does not want it. For a family other than the two IP ones the address
    // is left as a fresh Address() and the port becomes 0.
    static void FromNative(const struct sockaddr* native, Address* address, uint16_t* port)
    {
        *address = Address();
        if (native->sa_family == AF_INET)
        {
            const struct sockaddr_in* in = (const struct sockaddr_in*)native;
            address->m_family = DOMAIN_IPV4;
            address->m_address[3] = in->sin_addr.s_addr;
            if (port)
                *port = ntohs(in->sin_port);
        }
        else if (native->sa_family == AF_INET6)
        {
            const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)native;
            address->m_family = DOMAIN_IPV6;
            memcpy(address->m_address, &in6->sin6_addr, sizeof(address->m_address));
            if (port)
                *port = ntohs(in6->sin6_port);
        }
        else if (port)
        {
            *port = 0;
        }
    }

    // Returns the size of the record actually filled in, which differs by family and which
    // connect, bind and sendto need beside the pointer. The storage is cleared first, so fields
    // not set here, such as the IPv6 flow label and scope id, go to the system as zero.
    static socklen_t ToNative(bool ipv4, const Address& address, uint16_t port, struct sockaddr_storage* native)
    {
        memset(native, 0, sizeof(*native));
        if (ipv4)
        {
            struct sockaddr_in* in = (struct sockaddr_in*)native;
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = address.m_address[3];
            return sizeof(*in);
        }
        struct sockaddr_in6* in6 = (struct sockaddr_in6*)native;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        memcpy(&in6->sin6_addr, address.m_address, sizeof(address.m_address));
        return sizeof(*in6);
    }

    // The family the system reports for the socket: AF_INET, AF_INET6, or 0 when the query fails
    // (logged) or the socket is of another family.
    static int SocketFamily(Socket socket)
    {
        int family = 0;
        socklen_t size = sizeof(family);
        if (getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &size) != 0)
        {
            Result result = QV_SOCKET_NATIVE_TO_RESULT(errno);
            qvLogError("Failed to retrieve address family (%d): %s", result, ResultToString(result));
            return 0;
        }
        // Zero is AF_UNSPEC, so it cannot be mistaken for either supported family.
        return family == AF_INET || family == AF_INET6 ? family : 0;
    }

    // False also when the family query fails, so a false here does not mean that the socket is
    // IPv6.
    bool IsSocketIPv4(Socket socket)
    {
        return SocketFamily(socket) == AF_INET;
    }

    bool IsSocketIPv6(Socket socket)
    {
        return SocketFamily(socket) == AF_INET6;
    }

    // ---- Lifecycle and connections ----------------------------------------------------------

    Result New(Domain domain, Type type, Protocol protocol, Socket* socket)
    {
        // The domain is not checked here: each value is turned into a family number and the system
        // decides whether to accept it. A refusal comes back through errno like other failures.
        int family = AF_UNSPEC;
        switch (domain)
        {
            case DOMAIN_ANY:     family = AF_UNSPEC; break;
            case DOMAIN_IPV4:    family = AF_INET; break;
            case DOMAIN_IPV6:    family = AF_INET6; break;
            case DOMAIN_UNKNOWN: family = 255; break;
        }
        // Anything but TYPE_DGRAM is made a stream socket and anything but PROTOCOL_UDP is TCP.
        // The two are chosen independently, so a mismatched pair is left for the system to refuse.
        int native_type = type == TYPE_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
        int native_protocol = protocol == PROTOCOL_UDP ? IPPROTO_UDP : IPPROTO_TCP;
        // SOCK_CLOEXEC sets the flag as the socket is made. Setting it later with fcntl would
        // leave a moment in which another thread's fork and exec could pass the descriptor on to a
        // child.
        int fd = ::socket(family, native_type | SOCK_CLOEXEC, native_protocol);
        *socket = fd;
        if (fd < 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    Result Delete(Socket socket)
    {
        // Caught before close, so deleting a handle that was never opened gives RESULT_BADF
        // without a system call.
        if (socket == INVALID_SOCKET_HANDLE)
            return RESULT_BADF;
        // On Linux the descriptor is released even when close reports an error, so a failed Delete
        // must not be repeated: the number may already belong to another socket.
        if (close(socket) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    int GetFD(Socket socket)
    {
        return socket;
    }

    Result Shutdown(Socket socket, ShutdownType how)
    {
        // Both directions are the default; a value that is neither READ nor WRITE closes both.
        int native = SHUT_RDWR;
        if (how == SHUTDOWNTYPE_READ)
            native = SHUT_RD;
        else if (how == SHUTDOWNTYPE_WRITE)
            native = SHUT_WR;
        if (shutdown(socket, native) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    // The system's record of address:port in the socket's own family; false (with the failure
    // logged) when the socket is of neither family. The address must be of the socket's family.
    static bool NativeAddressFor(Socket socket, const Address& address, uint16_t port, const char* failure,
                                 struct sockaddr_storage* native, socklen_t* size)
    {
        // The family is asked of the system on each call, as a Socket is a bare descriptor and
        // carries no family of its own.
        int family = SocketFamily(socket);
        if (family == 0)
        {
            qvLogError("%s", failure);
            return false;
        }
        // ToNative follows the socket's family and not the address's. An IPv6 address on an IPv4
        // socket would have just its last word used, which is a different destination.
        QV_ASSERT(family != AF_INET || address.m_family == DOMAIN_IPV4);
        QV_ASSERT(family != AF_INET6 || address.m_family == DOMAIN_IPV6);
        *size = ToNative(family == AF_INET, address, port, native);
        return true;
    }

    // Ports arrive as int from parsed text; one outside 0..65535 would otherwise wrap into another.
    static bool ValidPort(int port)
    {
        // This has to run before callers narrow the port to uint16_t: 65616 would otherwise turn
        // into 80. Port 0 passes.
        if (port >= 0 && port <= 65535)
            return true;
        qvLogError("Invalid port %d", port);
        return false;
    }

    // RESULT_OK means connected on a blocking socket, but possibly only started on a non-blocking
    // one. In that case wait with a write selector: the socket becomes writable when the attempt
    // has ended, whether it succeeded or failed.
    Result Connect(Socket socket, Address address, int port)
    {
        if (!ValidPort(port))
            return RESULT_INVAL;
        struct sockaddr_storage native;
        socklen_t size;
        if (!NativeAddressFor(socket, address, (uint16_t)port, "Failed to connect to remote host, unsupported address family!", &native, &size))
            return RESULT_AFNOSUPPORT;
        if (connect(socket, (struct sockaddr*)&native, size) != 0)
        {
            // EALREADY maps to RESULT_INPROGRESS as well, so repeating the call while the first
            // attempt is under way also returns RESULT_OK.
            Result result = QV_SOCKET_NATIVE_TO_RESULT(errno);
            // A non-blocking connect is under way.
            if (result == RESULT_INPROGRESS || result == RESULT_WOULDBLOCK)
                return RESULT_OK;
            return result;
        }
        return RESULT_OK;
    }

    // Port 0 lets the system choose a free port, which GetName then reports.
    Result Bind(Socket socket, Address address, int port)
    {
        if (!ValidPort(port))
            return RESULT_INVAL;
        struct sockaddr_storage native;
        socklen_t size;
        if (!NativeAddressFor(socket, address, (uint16_t)port, "Failed to bind socket, unsupported address family!", &native, &size))
            return RESULT_AFNOSUPPORT;
        if (bind(socket, (struct sockaddr*)&native, size) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    Result Listen(Socket socket, int backlog)
    {
        if (listen(socket, backlog) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    // Gives the new socket and the peer's address; the peer's port is dropped. On a non-blocking
    // listener with nobody waiting the result is RESULT_WOULDBLOCK.
    Result Accept(Socket socket, Address* address, Socket* accept_socket)
    {
        *accept_socket = INVALID_SOCKET_HANDLE;
        if (SocketFamily(socket) == 0)
        {
            qvLogError("Failed to accept connections, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        struct sockaddr_storage native;
        socklen_t size = sizeof(native);
        // On Linux the new socket does not inherit O_NONBLOCK from the listener, so a caller who
        // wants it non-blocking must call SetBlocking on it. Close-on-exec is not inherited
        // either, hence the flag.
        int fd = accept4(socket, (struct sockaddr*)&native, &size, SOCK_CLOEXEC);
        *accept_socket = fd;
        if (fd < 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        FromNative((struct sockaddr*)&native, address, 0);
        return RESULT_OK;
    }

    // Reports the local end of the socket, not the peer. The port may be null when only the
    // address is wanted.
    Result GetName(Socket socket, Address* address, uint16_t* port)
    {
        if (SocketFamily(socket) == 0)
        {
            qvLogError("Failed to retrieve socket information, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        struct sockaddr_storage native;
        socklen_t size = sizeof(native);
        if (getsockname(socket, (struct sockaddr*)&native, &size) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        FromNative((struct sockaddr*)&native, address, port);
        return RESULT_OK;
    }

    // ---- Transfers --------------------------------------------------------------------------

    Result Send(Socket socket, const void* buffer, int length, int* sent_bytes)
    {
        // May take fewer bytes than offered, above all on a non-blocking stream. The caller must
        // look at *sent_bytes and send the rest itself, since there is no loop here. MSG_NOSIGNAL
        // turns a closed peer into RESULT_PIPE for this call, whatever the process does with
        // SIGPIPE.
        ssize_t n = send(socket, buffer, (size_t)length, MSG_NOSIGNAL);
        if (n < 0)
        {
            *sent_bytes = 0;
            return TransferResult(QV_SOCKET_NATIVE_TO_RESULT(errno));
        }
        *sent_bytes = (int)n;
        return RESULT_OK;
    }

    // On a stream, RESULT_OK with 0 bytes for a non-zero length means that the peer has closed its
    // sending side. Nothing to read yet is RESULT_WOULDBLOCK instead, so the two must be kept
    // apart. An interrupting signal surfaces as RESULT_INTR and is not retried here.
    Result Receive(Socket socket, void* buffer, int length, int* received_bytes)
    {
        ssize_t n = recv(socket, buffer, (size_t)length, 0);
        if (n < 0)
        {
            *received_bytes = 0;
            return TransferResult(QV_SOCKET_NATIVE_TO_RESULT(errno));
        }
        *received_bytes = (int)n;
        return RESULT_OK;
    }

    Result SendTo(Socket socket, const void* buffer, int length, int* sent_bytes, Address to_addr, uint16_t to_port)
    {
        *sent_bytes = 0;
        struct sockaddr_storage native;
        socklen_t size;
        // The byte count is already zero at this point, so every failing return below reports
        // nothing sent.
        if (!NativeAddressFor(socket, to_addr, to_port, "Failed to send to remote host, unsupported address family!", &native, &size))
            return RESULT_AFNOSUPPORT;
        ssize_t n = sendto(socket, buffer, (size_t)length, MSG_NOSIGNAL, (struct sockaddr*)&native, size);
        if (n < 0)
            return TransferResult(QV_SOCKET_NATIVE_TO_RESULT(errno));
        *sent_bytes = (int)n;
        return RESULT_OK;
    }

    // Takes one datagram per call on a UDP socket. If the buffer is shorter than the datagram, the
    // system discards the rest, and the count tells only what was stored. The sender's address and
    // port are written only on success.
    Result ReceiveFrom(Socket socket, void* buffer, int length, int* received_bytes, Address* from_addr, uint16_t* from_port)
    {
        *received_bytes = 0;
        if (SocketFamily(socket) == 0)
        {
            qvLogError("Failed to receive from remote host, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        struct sockaddr_storage native;
        socklen_t size = sizeof(native);
        ssize_t n = recvfrom(socket, buffer, (size_t)length, 0, (struct sockaddr*)&native, &size);
        if (n < 0)
            return TransferResult(QV_SOCKET_NATIVE_TO_RESULT(errno));
        *received_bytes = (int)n;
        FromNative((struct sockaddr*)&native, from_addr, from_port);
        return RESULT_OK;
    }

    // ---- Options ----------------------------------------------------------------------------

    Result SetBlocking(Socket socket, bool blocking)
    {
        // The flags are read first and just one bit is changed, because F_SETFL replaces the whole
        // set and would otherwise drop flags such as O_APPEND.
        int flags = fcntl(socket, F_GETFL, 0);
        if (flags < 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (fcntl(socket, F_SETFL, flags) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    // The option is passed as an int, the form the system expects for on/off options, because a
    // one-byte bool would be too short for them.
    Result SetSockoptBool(Socket socket, int level, int name, bool option)
    {
        int value = option ? 1 : 0;
        if (setsockopt(socket, level, name, &value, sizeof(value)) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    // With no_delay set, small writes go out at once instead of being held back and merged while
    // earlier data is unacknowledged.
    Result SetNoDelay(Socket socket, bool no_delay)
    {
        return SetSockoptBool(socket, IPPROTO_TCP, TCP_NODELAY, no_delay);
    }

    Result SetReuseAddress(Socket socket, bool reuse)
    {
        return SetSockoptBool(socket, SOL_SOCKET, SO_REUSEADDR, reuse);
    }

    Result SetBroadcast(Socket socket, bool broadcast)
    {
        return SetSockoptBool(socket, SOL_SOCKET, SO_BROADCAST, broadcast);
    }

    // Works in whole milliseconds: 2500 us becomes 2 ms, and 1500000 us becomes 1 s and 500000 us.
    // Zero is passed through and means no time-out to the system, so calls block without limit.
    static Result SetTimeout(Socket socket, int option, uint64_t timeout_us)
    {
        uint64_t timeout_ms = timeout_us / 1000;
        // Rounding 500 us down to zero would switch the time-out off, the opposite of what was
        // asked, so short non-zero values are raised to 1 ms.
        if (timeout_us != 0 && timeout_ms == 0)
        {
            qvLogWarning("Socket timeout requested less than 1ms. Timeout set to 1ms.");
            timeout_ms = 1;
        }
        struct timeval tv;
        tv.tv_sec = (time_t)(timeout_ms / 1000);
        tv.tv_usec = (suseconds_t)((timeout_ms % 1000) * 1000);
        if (setsockopt(socket, SOL_SOCKET, option, &tv, sizeof(tv)) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    Result SetSendTimeout(Socket socket, uint64_t timeout_us)
    {
        return SetTimeout(socket, SO_SNDTIMEO, timeout_us);
    }

    Result SetReceiveTimeout(Socket socket, uint64_t timeout_us)
    {
        return SetTimeout(socket, SO_RCVTIMEO, timeout_us);
    }

    // Joins the group on the interface that holds interface_addr and then sets the TTL. The TTL
    // belongs to the socket and not to the group: it applies to multicast sent from this socket,
    // and a later call replaces it.
    Result AddMembership(Socket socket, Address multi_addr, Address interface_addr, int ttl)
    {
        // Group membership is implemented for IPv4 sockets only.
        if (SocketFamily(socket) != AF_INET)
        {
            qvLogError("Failed to add interface membership, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        QV_ASSERT(multi_addr.m_family == DOMAIN_IPV4 && interface_addr.m_family == DOMAIN_IPV4);
        struct ip_mreq group;
        // Both words are already in network order, so they are copied without htonl.
        group.imr_multiaddr.s_addr = multi_addr.m_address[3];
        group.imr_interface.s_addr = interface_addr.m_address[3];
        if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        // Linux takes this option as a single byte as well as an int. The value is narrowed here,
        // so ttl must lie in 0..255.
        unsigned char native_ttl = (unsigned char)ttl;
        if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &native_ttl, sizeof(native_ttl)) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        return RESULT_OK;
    }

    // The index of the interface that holds the address, or 0 (the system's choice).
    static unsigned int InterfaceIndexOf(const Address& address)
    {
        struct ifaddrs* list = 0;
        if (getifaddrs(&list) != 0)
            return 0;
        unsigned int index = 0;
        // The loop also ends once an index is found; interface indexes start at 1, so zero can
        // serve as "not found yet".
        for (struct ifaddrs* entry = list; entry && index == 0; entry = entry->ifa_next)
        {
            // Entries without an address do occur in this list, so the null test must come before
            // the family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6)
                continue;
            Address candidate;
            FromNative(entry->ifa_addr, &candidate, 0);
            if (candidate == address)
                index = if_nametoindex(entry->ifa_name);
        }
        freeifaddrs(list);
        return index;
    }

    // Chooses the interface that outgoing multicast leaves by. IPv4 names it by one of its
    // addresses, IPv6 by its index, so only the IPv6 branch has to search the interfaces.
    Result SetMulticastIf(Socket socket, Address address)
    {
        int family = SocketFamily(socket);
        if (family == AF_INET)
        {
            QV_ASSERT(address.m_family == DOMAIN_IPV4);
            struct in_addr native;
            native.s_addr = address.m_address[3];
            if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &native, sizeof(native)) != 0)
                return QV_SOCKET_NATIVE_TO_RESULT(errno);
            return RESULT_OK;
        }
        if (family == AF_INET6)
        {
            // IPv6 picks the outgoing interface by index: the one that holds the address.
            QV_ASSERT(address.m_family == DOMAIN_IPV6);
            // If no interface holds the address the index is 0, which the option accepts as the
            // system's default, so the call can succeed without the address having been matched.
            unsigned int index = InterfaceIndexOf(address);
            if (setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)
                return QV_SOCKET_NATIVE_TO_RESULT(errno);
            return RESULT_OK;
        }
        qvLogError("Failed to enable multicast interface, unsupported address family!");
        return RESULT_AFNOSUPPORT;
    }

    // ---- Selector ---------------------------------------------------------------------------

    static qvFileDescriptor::PollEvent ToPollEvent(SelectorKind selector_kind)
    {
        // Maps the selector's kinds one to one onto the poller's events. A new kind needs a case
        // here, or the assert below is hit.
        switch (selector_kind)
        {
            case SELECTOR_KIND_READ:   return qvFileDescriptor::EVENT_READ;
            case SELECTOR_KIND_WRITE:  return qvFileDescriptor::EVENT_WRITE;
            case SELECTOR_KIND_EXCEPT: return qvFileDescriptor::EVENT_ERROR;
        }
        QV_ASSERT(false);
        return qvFileDescriptor::EVENT_ERROR;
    }

    void SelectorZero(Selector* selector)
    {
        qvFileDescriptor::PollerReset(&selector->m_Poller);
    }

    // Kinds add up for a socket: setting READ and then WRITE makes one Select watch for both.
    void SelectorSet(Selector* selector, SelectorKind selector_kind, Socket socket)
    {
        qvFileDescriptor::PollerSetEvent(&selector->m_Poller, ToPollEvent(selector_kind), socket);
    }

    // Stops watching for this kind; the socket itself stays in the selector until SelectorZero.
    void SelectorClear(Selector* selector, SelectorKind selector_kind, Socket socket)
    {
        qvFileDescriptor::PollerClearEvent(&selector->m_Poller, ToPollEvent(selector_kind), socket);
    }

    // Reads what the latest Select stored, so it says nothing about changes since then. For
    // SELECTOR_KIND_EXCEPT it is also true when the peer has closed its end.
    bool SelectorIsSet(Selector* selector, SelectorKind selector_kind, Socket socket)
    {
        return qvFileDescriptor::PollerHasEvent(&selector->m_Poller, ToPollEvent(selector_kind), socket);
    }

    Result Select(Selector* selector, int32_t timeout_us)
    {
        // poll counts in milliseconds, so 1500 us waits 1 ms, and anything below 1000 us, negative
        // values included, only looks and returns at once.
        int timeout_ms = timeout_us > 0 ? timeout_us / 1000 : 0;
        int ready = qvFileDescriptor::Wait(&selector->m_Poller, timeout_ms);
        if (ready < 0)
            return NativeToResult("qvSocket::Select", __LINE__, errno);
        // Only a real wait that ends with nothing ready gives RESULT_WOULDBLOCK. A plain look
        // returns RESULT_OK either way, so the caller must ask SelectorIsSet to learn whether
        // something is ready.
        if (timeout_ms > 0 && ready == 0)
            return RESULT_WOULDBLOCK;
        return RESULT_OK;
    }

    // ---- Names ------------------------------------------------------------------------------

    Result GetHostname(char* hostname, int hostname_length)
    {
        if (gethostname(hostname, (size_t)hostname_length) != 0)
            return QV_SOCKET_NATIVE_TO_RESULT(errno);
        // A name cut to fit may arrive without its terminator, so the last byte is forced to zero.
        // The buffer length must be at least 1.
        hostname[hostname_length - 1] = 0;
        return RESULT_OK;
    }

    // Blocks until the system resolver is done. Every resolver failure, temporary ones included,
    // is reported as RESULT_HOST_NOT_FOUND.
    static Result SystemResolve(const char* name, Address* address, bool ipv4, bool ipv6)
    {
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        // With one socket type fixed, getaddrinfo lists each address once rather than once per
        // type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_family = AF_UNSPEC;
        if (ipv4 && !ipv6)
            hints.ai_family = AF_INET;
        else if (ipv6 && !ipv4)
            hints.ai_family = AF_INET6;

        struct addrinfo* answers = 0;
        if (getaddrinfo(name, 0, &hints, &answers) != 0)
            return RESULT_HOST_NOT_FOUND;
        Result result = RESULT_HOST_NOT_FOUND;
        for (struct addrinfo* answer = answers; answer; answer = answer->ai_next)
        {
            int family = answer->ai_family;
            // The first answer of an allowed family wins, in the order the system prefers. With
            // both flags false the query is unrestricted but no answer passes this test, so the
            // result is RESULT_HOST_NOT_FOUND.
            if ((family == AF_INET && ipv4) || (family == AF_INET6 && ipv6))
            {
                FromNative(answer->ai_addr, address, 0);
                result = RESULT_OK;
                break;
            }
        }
        freeaddrinfo(answers);
        return result;
    }

    // Atomic because lookup threads read it while another thread may be replacing it.
    static std::atomic<ResolveFunction> g_Resolve(SystemResolve);

    void SetResolveFunction(ResolveFunction resolve)
    {
        g_Resolve.store(resolve ? resolve : SystemResolve);
    }

    // The untimed lookup, which runs on the calling thread for as long as the resolver takes. The
    // timed overload runs this one on its own thread.
    Result GetHostByName(const char* name, Address* address, bool ipv4, bool ipv6)
    {
        *address = Address();
        return g_Resolve.load()(name, address, ipv4, ipv6);
    }

    // Shared by a timed lookup's caller and its thread. Each side increments m_Finished once when
    // it is done with the record; the one that brings it to 2 frees it, so a lookup that outlives
    // its caller never writes into freed memory and the record is freed exactly once.
    struct LookupRecord
    {
        // 0 while both sides are busy, 1 when one is done, 2 when the record may be freed.
        std::atomic<int32_t> m_Finished;
        // A copy owned by the record, released in FreeLookup.
        char*                m_Name;
        // Written by the lookup thread only. The caller reads it and m_Result after seeing the
        // thread's increment, never before.
        Address              m_Address;
        Result               m_Result;
        bool                 m_IPv4;
        bool                 m_IPv6;
    };

    static const uint32_t LOOKUP_STACK_SIZE = 0x20000;
    static const uint32_t LOOKUP_POLL_INTERVAL_US = 2000;

    // Lookups whose caller gave up but whose thread still runs. Each holds a thread until the
    // resolver answers; a stuck resolver must not pile them up without bound.
    static std::atomic<uint32_t> g_AbandonedLookups(0);

    uint32_t GetAbandonedLookups()
    {
        return g_AbandonedLookups.load();
    }

    static void FreeLookup(LookupRecord* record)
    {
        // The name comes from strdup and the record from new, so each needs its own way of being
        // freed.
        free(record->m_Name);
        delete record;
    }

    static void LookupThread(void* arg)
    {
        LookupRecord* record = (LookupRecord*)arg;
        // Four arguments select the untimed overload, so this does not start another thread.
        record->m_Result = GetHostByName(record->m_Name, &record->m_Address, record->m_IPv4, record->m_IPv6);
        // After this increment the record may be gone, unless the sum is 2. A sum of 1 means the
        // caller is still there and will read the result and free the record. A sum of 2 means it
        // has left, so the thread cleans up and takes itself off the abandoned count.
        if (record->m_Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == 2)
        {
            FreeLookup(record);
            g_AbandonedLookups.fetch_sub(1);
        }
    }

    // A numeric address needs no resolver, and so no lookup thread: true when name is one, with
    // the answer in *result.
    static bool ResolveNumeric(const char* name, Address* address, bool ipv4, bool ipv6, Result* result)
    {
        // Fills in the family and the address words only, so the caller must have reset *address
        // first. When the name is numeric but of a family not allowed, the answer is still final:
        // "::1" with ipv6 false returns true with RESULT_HOST_NOT_FOUND, and no resolver is asked.
        struct in_addr in;
        struct in6_addr in6;
        if (inet_pton(AF_INET, name, &in) == 1)
        {
            *result = ipv4 ? RESULT_OK : RESULT_HOST_NOT_FOUND;
            if (ipv4)
            {
                address->m_family = DOMAIN_IPV4;
                address->m_address[3] = in.s_addr;
            }
            return true;
        }
        if (inet_pton(AF_INET6, name, &in6) == 1)
        {
            *result = ipv6 ? RESULT_OK : RESULT_HOST_NOT_FOUND;
            if (ipv6)
            {
                address->m_family = DOMAIN_IPV6;
                memcpy(address->m_address, &in6, sizeof(address->m_address));
            }
            return true;
        }
        return false;
    }

    // Runs the lookup on its own thread and waits for an answer, the deadline or a non-zero
    // *cancel_flag, whichever comes first. A null cancel_flag means it cannot be cancelled.
    // Cancelling and running out of time both give RESULT_TIMEDOUT, so a caller that must tell
    // them apart checks its own flag.
    Result GetHostByName(const char* name, Address* address, uint64_t timeout_us, int* cancel_flag, bool ipv4, bool ipv6)
    {
        *address = Address();
        Result numeric = RESULT_OK;
        if (ResolveNumeric(name, address, ipv4, ipv6, &numeric))
            return numeric;
        uint32_t abandoned = g_AbandonedLookups.load();
        // Counts lookups already given up, not those whose callers still wait. Numeric names were
        // answered above and are not held back by this limit.
        if (abandoned >= MAX_LOOKUPS_IN_FLIGHT)
        {
            qvLogWarning("Too many host name lookups still running (%u), giving up on '%s'", abandoned, name);
            return RESULT_TIMEDOUT;
        }

        LookupRecord* record = new LookupRecord;
        record->m_Finished.store(0);
        // The thread may still read the name after this function has returned, when the caller's
        // string may no longer exist.
        record->m_Name = strdup(name);
        record->m_Result = RESULT_HOSTUNREACH;
        record->m_IPv4 = ipv4;
        record->m_IPv6 = ipv6;
        qvThread::Thread thread = qvThread::New(LookupThread, LOOKUP_STACK_SIZE, record, "GetHostByName");

        // A timeout_us of 0 means no deadline: the wait then ends only with an answer or by
        // cancelling.
        uint64_t deadline = timeout_us ? GetMonotonicTime() + timeout_us : 0;
        // The acquire load pairs with the thread's release in fetch_add, so once it reads 1 the
        // result and address are fully written.
        while (record->m_Finished.load(std::memory_order_acquire) == 0)
        {
            if (cancel_flag && __atomic_load_n(cancel_flag, __ATOMIC_ACQUIRE) != 0)
                break;
            if (deadline && GetMonotonicTime() >= deadline)
                break;
            // The wait is a poll, so an answer, a cancel or the deadline is noticed about one
            // interval late at worst, plus scheduling delay.
            qvTime::Sleep(LOOKUP_POLL_INTERVAL_US);
        }

        // Counted as abandoned before the increment, so the thread's decrement never comes first.
        g_AbandonedLookups.fetch_add(1);
        // This decides who owns the record, not the reason the loop ended. If the thread finished
        // between the last check and this line, the sum is 2 and its answer is used even though
        // the deadline has passed. If the sum is 1, the record must not be touched again from
        // here.
        if (record->m_Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == 1)
        {
            // Still resolving: the thread frees the record when the resolver answers.
            qvThread::Detach(thread);
            return RESULT_TIMEDOUT;
        }
        // The thread was done first, so nothing was abandoned and the count taken a moment ago is
        // given back.
        g_AbandonedLookups.fetch_sub(1);
        // The thread has already made its increment and has no more work on the record, so this
        // join does not wait for the resolver. The caller's side is the second one, so it copies
        // the answer out before freeing.
        qvThread::Join(thread);
        *address = record->m_Address;
        Result result = record->m_Result;
        FreeLookup(record);
        return result;
    }

    // Resolves the machine's own host name, with either family accepted. It uses the untimed
    // lookup, so it can block for as long as the resolver does.
    Result GetLocalAddress(Address* address)
    {
        static std::atomic<bool> g_FallbackWarned(false);
        char hostname[256];
        Result result = GetHostname(hostname, sizeof(hostname));
        if (result != RESULT_OK)
            return result;
        if (GetHostByName(hostname, address, true, true) == RESULT_OK)
            return RESULT_OK;
        GetHostByName("localhost", address, true, true);
        // The exchange lets exactly one caller see false, so the warning appears once per process
        // even when several threads get here together.
        if (!g_FallbackWarned.exchange(true))
            qvLogWarning("No IP found for local hostname %s. Fallbacks to localhost", hostname);
        return RESULT_OK;
    }

    // The text is allocated with strdup, so the caller must release it with free. An address of
    // neither IP family gives null.
    char* AddressToIPString(Address address)
    {
        // Sized for the longer IPv6 form, so it holds either family.
        char text[INET6_ADDRSTRLEN];
        const char* converted = 0;
        if (address.m_family == DOMAIN_IPV4)
            converted = inet_ntop(AF_INET, &address.m_address[3], text, INET_ADDRSTRLEN);
        else if (address.m_family == DOMAIN_IPV6)
            converted = inet_ntop(AF_INET6, address.m_address, text, INET6_ADDRSTRLEN);
        if (!converted)
        {
            qvLogError("Failed to convert address from binary, unsupported address family!");
            return 0;
        }
        return strdup(text);
    }

    // The interface's hardware address from its AF_PACKET entry in the same list.
    static void CopyMacAddress(const struct ifaddrs* list, const char* name, uint8_t* mac)
    {
        // getifaddrs lists an interface once per address, so the hardware address sits in a
        // separate entry that shares only the name with the IP entries.
        for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next)
        {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET && strcmp(entry->ifa_name, name) == 0)
            {
                const struct sockaddr_ll* link = (const struct sockaddr_ll*)entry->ifa_addr;
                // Link addresses shorter than six bytes are not copied, and then mac keeps what it
                // held. The same goes for an interface without an AF_PACKET entry.
                if (link->sll_halen >= 6)
                    memcpy(mac, link->sll_addr, 6);
                return;
            }
        }
    }

    // Writes one record per address, not per interface, so an interface with an IPv4 and an IPv6
    // address appears twice under the same name. Loopback is left out. When the array fills up the
    // remaining addresses are dropped, so a count equal to the capacity may mean there were more.
    Result GetIfAddresses(IfAddr* addresses, uint32_t addresses_count, uint32_t* count)
    {
        *count = 0;
        struct ifaddrs* list = 0;
        if (getifaddrs(&list) != 0)
        {
            // Saved first, because logging may itself change errno.
            int error = errno;
            qvLogError("getifaddrs failed (%d)", error);
            return QV_SOCKET_NATIVE_TO_RESULT(error);
        }
        // IPv4 addresses first, so they are kept whatever the capacity; then IPv6.
        const int families[] = {AF_INET, AF_INET6};
        // One pass over the list per family. With room for 3, two IPv4 and four IPv6 addresses
        // give both IPv4 ones and the first IPv6 one.
        for (int f = 0; f < 2; ++f)
        {
            for (struct ifaddrs* entry = list; entry && *count < addresses_count; entry = entry->ifa_next)
            {
                if (!entry->ifa_addr || entry->ifa_addr->sa_family != families[f] || (entry->ifa_flags & IFF_LOOPBACK))
                    continue;
                IfAddr* out = &addresses[*count];
                *out = IfAddr();
                // Bounded by the size of m_Name, so a longer interface name is cut to fit.
                qvStrlCpy(out->m_Name, entry->ifa_name, sizeof(out->m_Name));
                if (entry->ifa_flags & IFF_UP)
                    out->m_Flags |= FLAG_UP;
                if (entry->ifa_flags & IFF_RUNNING)
                    out->m_Flags |= FLAG_RUNNING;
                FromNative(entry->ifa_addr, &out->m_Address, 0);
                out->m_Flags |= FLAG_ADDRESS;
                CopyMacAddress(list, entry->ifa_name, out->m_MacAddress);
                out->m_Flags |= FLAG_MAC;
                ++*count;
            }
        }
        freeifaddrs(list);
        return RESULT_OK;
    }

// Operands of # and ## are not macro-expanded, so this works even for names that netdb.h defines
// as macros, such as HOST_NOT_FOUND and NO_DATA. RESULT_WOULDBLOCK yields the text "WOULDBLOCK",
// without the prefix.
#define QV_SOCKET_RESULT_TEXT(name) case RESULT_##name: return #name

    // Returns string literals, which must not be freed or changed.
    const char* ResultToString(Result result)
    {
        switch (result)
        {
            QV_SOCKET_RESULT_TEXT(OK);
            QV_SOCKET_RESULT_TEXT(ACCES);
            QV_SOCKET_RESULT_TEXT(AFNOSUPPORT);
            QV_SOCKET_RESULT_TEXT(WOULDBLOCK);
            QV_SOCKET_RESULT_TEXT(BADF);
            QV_SOCKET_RESULT_TEXT(CONNRESET);
            QV_SOCKET_RESULT_TEXT(DESTADDRREQ);
            QV_SOCKET_RESULT_TEXT(FAULT);
            QV_SOCKET_RESULT_TEXT(HOSTUNREACH);
            QV_SOCKET_RESULT_TEXT(INTR);
            QV_SOCKET_RESULT_TEXT(INVAL);
            QV_SOCKET_RESULT_TEXT(ISCONN);
            QV_SOCKET_RESULT_TEXT(MFILE);
            QV_SOCKET_RESULT_TEXT(MSGSIZE);
            QV_SOCKET_RESULT_TEXT(NETDOWN);
            QV_SOCKET_RESULT_TEXT(NETUNREACH);
            QV_SOCKET_RESULT_TEXT(NOBUFS);
            QV_SOCKET_RESULT_TEXT(NOTCONN);
            QV_SOCKET_RESULT_TEXT(NOTSOCK);
            QV_SOCKET_RESULT_TEXT(OPNOTSUPP);
            QV_SOCKET_RESULT_TEXT(PIPE);
            QV_SOCKET_RESULT_TEXT(PROTONOSUPPORT);
            QV_SOCKET_RESULT_TEXT(PROTOTYPE);
            QV_SOCKET_RESULT_TEXT(TIMEDOUT);
            QV_SOCKET_RESULT_TEXT(ADDRNOTAVAIL);
            QV_SOCKET_RESULT_TEXT(CONNREFUSED);
            QV_SOCKET_RESULT_TEXT(ADDRINUSE);
            QV_SOCKET_RESULT_TEXT(CONNABORTED);
            QV_SOCKET_RESULT_TEXT(INPROGRESS);
            QV_SOCKET_RESULT_TEXT(HOST_NOT_FOUND);
            QV_SOCKET_RESULT_TEXT(TRY_AGAIN);
            QV_SOCKET_RESULT_TEXT(NO_RECOVERY);
            QV_SOCKET_RESULT_TEXT(NO_DATA);
            QV_SOCKET_RESULT_TEXT(UNKNOWN);
        }
        // Reached only by a value without a case above, for example an integer cast to Result. The
        // caller still gets a printable string, never null.
        qvLogError("Unable to convert result %d to string", result);
        return "RESULT_UNDEFINED";
    }

#undef QV_SOCKET_RESULT_TEXT
}
