#ifndef QVLIB_SOCKET_H
#define QVLIB_SOCKET_H

#include <stdint.h>

#include <qvlib/poller.h>

// A thin wrapper over BSD sockets: integer handles, an address record for IPv4 and IPv6, one
// result enumeration for every networking call of the library, name resolution (optionally
// bounded in time), a selector over the poller and the machine's interface list. Every failing
// system call is mapped to a Result in one place; nothing throws and SIGPIPE never fires.
namespace qvSocket
{
    typedef int32_t Socket;
    static const Socket INVALID_SOCKET_HANDLE = -1;

    enum Result
    {
        RESULT_OK              = 0,
        RESULT_ACCES           = -1,
        RESULT_AFNOSUPPORT     = -2,
        RESULT_WOULDBLOCK      = -3,
        RESULT_BADF            = -4,
        RESULT_CONNRESET       = -5,
        RESULT_DESTADDRREQ     = -6,
        RESULT_FAULT           = -7,
        RESULT_HOSTUNREACH     = -8,
        RESULT_INTR            = -9,
        RESULT_INVAL           = -10,
        RESULT_ISCONN          = -11,
        RESULT_MFILE           = -12,
        RESULT_MSGSIZE         = -13,
        RESULT_NETDOWN         = -14,
        RESULT_NETUNREACH      = -15,
        RESULT_NOBUFS          = -17,
        RESULT_NOTCONN         = -20,
        RESULT_NOTSOCK         = -22,
        RESULT_OPNOTSUPP       = -23,
        RESULT_PIPE            = -24,
        RESULT_PROTONOSUPPORT  = -25,
        RESULT_PROTOTYPE       = -26,
        RESULT_TIMEDOUT        = -27,
        RESULT_ADDRNOTAVAIL    = -28,
        RESULT_CONNREFUSED     = -29,
        RESULT_ADDRINUSE       = -30,
        RESULT_CONNABORTED     = -31,
        RESULT_INPROGRESS      = -32,
        RESULT_HOST_NOT_FOUND  = -100,
        // Not a system error: the TLS and HTTP layers use it to mean "call again".
        RESULT_TRY_AGAIN       = -101,
        RESULT_NO_RECOVERY     = -102,
        RESULT_NO_DATA         = -103,
        RESULT_UNKNOWN         = -1000,
    };

    enum Domain
    {
        DOMAIN_ANY     = 0,
        DOMAIN_IPV4    = 1,
        DOMAIN_IPV6    = 2,
        // Handed to the system as family 255, which it refuses.
        DOMAIN_UNKNOWN = 3,
    };

    enum Type
    {
        TYPE_STREAM = 0,
        TYPE_DGRAM  = 1,
    };

    enum Protocol
    {
        PROTOCOL_TCP = 0,
        PROTOCOL_UDP = 1,
    };

    enum ShutdownType
    {
        SHUTDOWNTYPE_READ      = 0,
        SHUTDOWNTYPE_WRITE     = 1,
        SHUTDOWNTYPE_READWRITE = 2,
    };

    enum SelectorKind
    {
        SELECTOR_KIND_READ   = 0,
        SELECTOR_KIND_WRITE  = 1,
        SELECTOR_KIND_EXCEPT = 2,
    };

    // A value type. An IPv6 address fills the four words (16 bytes in network order); an IPv4
    // address sits in the last word (network order) with the first three 0. All zero by default.
    struct Address
    {
        Address() : m_family(0)
        {
            m_address[0] = m_address[1] = m_address[2] = m_address[3] = 0;
        }
        // DOMAIN_IPV4 or DOMAIN_IPV6; 0 in a zeroed address.
        uint32_t m_family;
        uint32_t m_address[4];
    };

    // A set of (socket, kind) interests for Select.
    struct Selector
    {
        qvFileDescriptor::Poller m_Poller;
    };

    enum IfAddrFlag
    {
        FLAG_UP      = 1,
        FLAG_RUNNING = 2,
        // m_Address holds an address.
        FLAG_ADDRESS = 4,
        // m_MacAddress is filled.
        FLAG_MAC     = 8,
    };

    struct IfAddr
    {
        char     m_Name[128];
        uint32_t m_Flags;
        Address  m_Address;
        uint8_t  m_MacAddress[6];
    };

    // Ignores SIGPIPE process-wide; a closed peer shows up as RESULT_PIPE or RESULT_CONNRESET.
    Result Initialize();
    Result Finalize();

    // The socket (or -1) is stored even on failure.
    Result New(Domain domain, Type type, Protocol protocol, Socket* socket);
    // INVALID_SOCKET_HANDLE gives RESULT_BADF without a system call.
    Result Delete(Socket socket);
    int GetFD(Socket socket);
    Result Shutdown(Socket socket, ShutdownType how);
    // An in-progress answer of a non-blocking socket counts as RESULT_OK.
    Result Connect(Socket socket, Address address, int port);
    Result Bind(Socket socket, Address address, int port);
    Result Listen(Socket socket, int backlog);
    // The peer address is filled; the new socket (or -1) is stored even on failure.
    Result Accept(Socket socket, Address* address, Socket* accept_socket);
    // The local address and port (host order).
    Result GetName(Socket socket, Address* address, uint16_t* port);

    // One system call each; the count is 0 on failure. A time-out reads as RESULT_WOULDBLOCK.
    // A receive of 0 bytes with RESULT_OK means the peer closed.
    Result Send(Socket socket, const void* buffer, int length, int* sent_bytes);
    Result Receive(Socket socket, void* buffer, int length, int* received_bytes);
    Result SendTo(Socket socket, const void* buffer, int length, int* sent_bytes, Address to_addr, uint16_t to_port);
    Result ReceiveFrom(Socket socket, void* buffer, int length, int* received_bytes, Address* from_addr, uint16_t* from_port);

    Result SetBlocking(Socket socket, bool blocking);
    Result SetNoDelay(Socket socket, bool no_delay);
    Result SetReuseAddress(Socket socket, bool reuse);
    Result SetBroadcast(Socket socket, bool broadcast);
    Result SetSockoptBool(Socket socket, int level, int name, bool option);
    // Whole milliseconds; a non-zero request below 1 ms is raised to 1 ms with a warning; 0 is none.
    Result SetSendTimeout(Socket socket, uint64_t timeout_us);
    Result SetReceiveTimeout(Socket socket, uint64_t timeout_us);
    // IPv4 only: both addresses must be IPv4; an IPv6 socket gives RESULT_AFNOSUPPORT.
    Result AddMembership(Socket socket, Address multi_addr, Address interface_addr, int ttl);
    Result SetMulticastIf(Socket socket, Address address);

    void SelectorZero(Selector* selector);
    void SelectorSet(Selector* selector, SelectorKind selector_kind, Socket socket);
    void SelectorClear(Selector* selector, SelectorKind selector_kind, Socket socket);
    bool SelectorIsSet(Selector* selector, SelectorKind selector_kind, Socket socket);
    // Waits up to timeout_us / 1000 ms (a negative time-out does not wait). RESULT_WOULDBLOCK when
    // a positive wait ended with nothing ready.
    Result Select(Selector* selector, int32_t timeout_us);

    // Always terminated at the buffer's last byte.
    Result GetHostname(char* hostname, int hostname_length);
    // An address of this machine; falls back to "localhost" when the host name resolves to none.
    Result GetLocalAddress(Address* address);
    // The first answer of an allowed family; RESULT_HOST_NOT_FOUND when there is none.
    Result GetHostByName(const char* name, Address* address, bool ipv4 = true, bool ipv6 = true);
    // As above on a lookup thread of its own, giving up after timeout_us (0: wait for the
    // resolver) or once *cancel_flag is non-zero, with RESULT_TIMEDOUT. The lookups still running
    // after their caller gave up are bounded: beyond MAX_LOOKUPS_IN_FLIGHT the answer is
    // RESULT_TIMEDOUT at once, without a thread.
    Result GetHostByName(const char* name, Address* address, uint64_t timeout_us, int* cancel_flag, bool ipv4 = true, bool ipv6 = true);
    static const uint32_t MAX_LOOKUPS_IN_FLIGHT = 16;

    // A text form on the heap (free it with free()), or null for an address of no family.
    char* AddressToIPString(Address address);
    // The IPv4 addresses of every interface but the loopback, up to addresses_count entries.
    Result GetIfAddresses(IfAddr* addresses, uint32_t addresses_count, uint32_t* count);

    // The text after RESULT_ ("CONNREFUSED"), or "RESULT_UNDEFINED" for a value not in the list.
    const char* ResultToString(Result result);
    // The one errno table every failing call goes through; an unlisted value logs
    // "%s( %d ): SOCKET: Unknown result code %d" with the position and gives RESULT_UNKNOWN.
    Result NativeToResult(const char* filename, int line, int native_result);

    bool IsSocketIPv4(Socket socket);
    bool IsSocketIPv6(Socket socket);

    uint32_t BitDifference(Address a, Address b);
    bool Empty(Address address);
    uint32_t* IPv4(Address* address);
    uint32_t* IPv6(Address* address);

    bool operator==(const Address& lhs, const Address& rhs);
    bool operator!=(const Address& lhs, const Address& rhs);
}

#endif
