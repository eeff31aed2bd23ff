/*
 * Checks the socket layer and the descriptor poller against the real kernel over loopback, plus
 * the log lines they write on odd input. Most socket tests build a Pair, act on one end of the
 * connection and assert on the other. The lookup tests instead install a resolver that blocks on a
 * global flag, so a test decides when lookup threads finish, and the fixture's TearDown must
 * release and drain them before the next test. The last test compares the interface list with what
 * Python and /sys report, so it needs Linux and /usr/bin/python3.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/poller.h>
#include <qvlib/socket.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

#include "../src/net/net_private.h"
#include <qvtest/net.h>

using qvTest::Loopback4;
using qvTest::Loopback6;

namespace
{
    // Uses the steady clock, so a wall clock adjustment during a test cannot break the timing
    // bounds. The result keeps fractions of a millisecond.
    double ElapsedMs(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // One established TCP connection with its listener, all three handles owned by the struct. A
    // test that deletes an end early must set that member to INVALID_SOCKET_HANDLE; otherwise the
    // destructor would delete the same number again, and by then it may belong to another
    // descriptor.
    struct Pair
    {
        qvSocket::Socket m_Listener = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Socket m_Client = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Socket m_Server = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Address m_PeerAddress;

        // One thread is enough here: the kernel completes the handshake from the listen queue, so
        // Connect returns before Accept is called. The checks are EXPECT because gtest's fatal
        // assertions cannot be used in a constructor, so after a failed setup the test body still
        // runs.
        explicit Pair(const qvSocket::Address& address)
        {
            uint16_t port = 0;
            m_Listener = qvTest::Listen(address, &port);
            m_Client = qvTest::Connect(address, port);
            EXPECT_NE(qvSocket::INVALID_SOCKET_HANDLE, m_Client);
            EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Accept(m_Listener, &m_PeerAddress, &m_Server));
        }
        ~Pair()
        {
            qvSocket::Delete(m_Client);
            qvSocket::Delete(m_Server);
            qvSocket::Delete(m_Listener);
        }
    };
}

// Works on bare descriptor numbers that need not be open, since Wait is not called here.
TEST(Poller, entries_merge_per_socket_and_grow_by_four)
{
    qvFileDescriptor::Poller poller;
    qvFileDescriptor::PollerReset(&poller);
    qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_READ, 10);
    qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_WRITE, 10);
    ASSERT_EQ(1u, poller.m_Entries.Size());
    EXPECT_EQ(10, poller.m_Entries[0].m_FD);
    // POLLRDHUP is in the mask although the test asked just for read and write. It is what makes a
    // peer's close visible whatever events were requested.
    EXPECT_EQ(POLLIN | POLLOUT | POLLRDHUP, poller.m_Entries[0].m_Events);

    qvFileDescriptor::PollerClearEvent(&poller, qvFileDescriptor::EVENT_READ, 10);
    // Clearing takes out POLLIN alone; the entry stays in the array with its remaining bits.
    EXPECT_EQ(POLLOUT | POLLRDHUP, poller.m_Entries[0].m_Events);
    // Descriptor 99 was not set before. Clearing it must not create an entry, and asking about it
    // answers false.
    qvFileDescriptor::PollerClearEvent(&poller, qvFileDescriptor::EVENT_READ, 99);
    EXPECT_EQ(1u, poller.m_Entries.Size());
    EXPECT_FALSE(qvFileDescriptor::PollerHasEvent(&poller, qvFileDescriptor::EVENT_ERROR, 99));

    // Together with descriptor 10 this makes four entries, which exactly fill the first block of
    // four. The fifth entry, 14, then forces growth to 8.
    for (int fd = 11; fd <= 13; ++fd)
        qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_READ, fd);
    EXPECT_EQ(4u, poller.m_Entries.Capacity());
    qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_READ, 14);
    EXPECT_EQ(5u, poller.m_Entries.Size());
    EXPECT_EQ(8u, poller.m_Entries.Capacity());

    qvFileDescriptor::PollerReset(&poller);
    EXPECT_EQ(0u, poller.m_Entries.Size());
}

// The poller first watches the server end for data, then the client end for a close by its peer.
TEST(Poller, wait_reports_readiness_and_a_peer_close_without_asking_for_it)
{
    Pair pair(Loopback4());
    qvFileDescriptor::Poller poller;
    qvFileDescriptor::PollerReset(&poller);
    qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_READ, pair.m_Server);
    // A time-out of 0 checks once without blocking; 0 is the answer when no entry is ready.
    EXPECT_EQ(0, qvFileDescriptor::Wait(&poller, 0));

    int sent = 0;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Send(pair.m_Client, "x", 1, &sent));
    EXPECT_EQ(1, qvFileDescriptor::Wait(&poller, 1000));
    EXPECT_TRUE(qvFileDescriptor::PollerHasEvent(&poller, qvFileDescriptor::EVENT_READ, pair.m_Server));
    EXPECT_FALSE(qvFileDescriptor::PollerHasEvent(&poller, qvFileDescriptor::EVENT_ERROR, pair.m_Server));

    // Only writability is asked for; the peer's close still shows as an error event.
    qvFileDescriptor::PollerReset(&poller);
    qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_WRITE, pair.m_Client);
    // The byte sent above is still unread, and Linux answers the close of a TCP socket holding
    // unread data with a reset. The handle is then invalidated so that Pair's destructor does not
    // close it a second time.
    qvSocket::Delete(pair.m_Server);
    pair.m_Server = qvSocket::INVALID_SOCKET_HANDLE;
    // The client is writable as well, so the count of 1 alone would not prove that the close was
    // noticed; the error event below does. One entry counts once however many events it has.
    EXPECT_EQ(1, qvFileDescriptor::Wait(&poller, 1000));
    EXPECT_TRUE(qvFileDescriptor::PollerHasEvent(&poller, qvFileDescriptor::EVENT_ERROR, pair.m_Client));

    // Started just before the dump so the counts cover its output: a size line and a line for the
    // single entry.
    qvTest::LogCapture capture;
    qvFileDescriptor::PollerDump(&poller);
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_INFO, "poller size = 1 "));
    EXPECT_EQ(1u, capture.Count("poller i = 0 fd = "));
}

// Runs the same exchange for both families, with a fresh Pair in each round. SCOPED_TRACE names
// the family in a failure message.
TEST(Socket, tcp_connect_accept_send_and_receive_over_ipv4_and_ipv6)
{
    const qvSocket::Address addresses[] = {Loopback4(), Loopback6()};
    for (const qvSocket::Address& address : addresses)
    {
        SCOPED_TRACE(address.m_family == qvSocket::DOMAIN_IPV4 ? "ipv4" : "ipv6");
        Pair pair(address);
        EXPECT_EQ(address.m_family, pair.m_PeerAddress.m_family);
        // A client that connects to a loopback address without binding gets that same address as
        // its source, so the accepted peer address must equal the one listened on.
        EXPECT_TRUE(pair.m_PeerAddress == address);
        // Comparing two booleans checks both directions: the matching family must answer true and
        // the other one false.
        EXPECT_EQ(address.m_family == qvSocket::DOMAIN_IPV4, qvSocket::IsSocketIPv4(pair.m_Server));
        EXPECT_EQ(address.m_family == qvSocket::DOMAIN_IPV6, qvSocket::IsSocketIPv6(pair.m_Server));

        int sent = 0;
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Send(pair.m_Client, "hello", 5, &sent));
        EXPECT_EQ(5, sent);
        // Zeroed and larger than the 5 bytes sent, so the received text is null terminated for
        // EXPECT_STREQ although no terminator travels over the wire.
        char buffer[16] = {};
        int received = 0;
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Receive(pair.m_Server, buffer, sizeof(buffer), &received));
        EXPECT_EQ(5, received);
        EXPECT_STREQ("hello", buffer);

        // A peer's orderly close reads as 0 bytes with RESULT_OK.
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Shutdown(pair.m_Client, qvSocket::SHUTDOWNTYPE_WRITE));
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Receive(pair.m_Server, buffer, sizeof(buffer), &received));
        EXPECT_EQ(0, received);
    }
}

// Both sockets bind to port 0, which lets the kernel pick free ports, and GetName then reads back
// which ones it chose.
TEST(Socket, udp_send_to_and_receive_from_report_the_sender)
{
    qvSocket::Socket receiver, sender;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_DGRAM, qvSocket::PROTOCOL_UDP, &receiver));
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_DGRAM, qvSocket::PROTOCOL_UDP, &sender));
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Bind(receiver, Loopback4(), 0));
    // The sender is bound explicitly so that its port is known before anything is sent and can be
    // compared with the port ReceiveFrom reports.
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::Bind(sender, Loopback4(), 0));
    qvSocket::Address address;
    uint16_t receiver_port = 0, sender_port = 0;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetName(receiver, &address, &receiver_port));
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetName(sender, &address, &sender_port));
    EXPECT_TRUE(address == Loopback4());

    int sent = 0;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::SendTo(sender, "datagram", 8, &sent, Loopback4(), receiver_port));
    EXPECT_EQ(8, sent);
    char buffer[32] = {};
    int received = 0;
    qvSocket::Address from;
    uint16_t from_port = 0;
    // Time-outs are in microseconds: 2000000 is 2 seconds. It turns a missing datagram into a
    // failed assertion instead of a test that hangs.
    qvSocket::SetReceiveTimeout(receiver, 2000000);
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::ReceiveFrom(receiver, buffer, sizeof(buffer), &received, &from, &from_port));
    EXPECT_EQ(8, received);
    EXPECT_STREQ("datagram", buffer);
    EXPECT_TRUE(from == Loopback4());
    EXPECT_EQ(sender_port, from_port);

    // Nothing more is coming: the receive time-out reads as "call again".
    qvSocket::SetReceiveTimeout(receiver, 20000);
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvSocket::ReceiveFrom(receiver, buffer, sizeof(buffer), &received, &from, &from_port));
    // The count was 8 after the previous call, so this shows that a timed-out receive resets it
    // rather than leaving the old value.
    EXPECT_EQ(0, received);
    qvSocket::Delete(receiver);
    qvSocket::Delete(sender);
}

// Sets each time-out through the wrapper, then reads back what the kernel stored for it.
TEST(Socket, time_outs_are_whole_milliseconds_and_at_least_one)
{
    struct Case
    {
        uint64_t m_Microseconds;
        uint64_t m_ExpectedUs;
        // True when a nonzero request is below one millisecond and has to be raised.
        bool     m_Warns;
    };
    // Requests are cut down to whole milliseconds: 1999 gives 1 ms and 8999 gives 8 ms. 500 would
    // be cut to 0, which to the kernel means waiting without limit, so it is raised to 1 ms with a
    // warning. A plain 0 asks for exactly that and passes through silently.
    const Case cases[] = {
        {500,     1000,    true},
        {0,       0,       false},
        {1999,    1000,    false},
        {8999,    8000,    false},
        {2500000, 2500000, false},
    };
    Pair pair(Loopback4());
    // The kernel rounds a time-out to its clock ticks: compare with what it makes of the expected
    // value set directly.
    qvSocket::Socket reference;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &reference));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Microseconds);
        qvTest::LogCapture capture;
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::SetReceiveTimeout(pair.m_Server, c.m_Microseconds));
        ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::SetSendTimeout(pair.m_Server, c.m_Microseconds));
        // Two warnings, one from the receive setter and one from the send setter.
        EXPECT_EQ(c.m_Warns ? 2u : 0u, capture.Count("Socket timeout requested less than 1ms. Timeout set to 1ms."));
        const int options[] = {SO_RCVTIMEO, SO_SNDTIMEO};
        for (int option : options)
        {
            // Splits microseconds into the two timeval fields: 2500000 becomes 2 seconds and
            // 500000 microseconds.
            struct timeval expected = {(time_t)(c.m_ExpectedUs / 1000000), (suseconds_t)(c.m_ExpectedUs % 1000000)};
            ASSERT_EQ(0, setsockopt(reference, SOL_SOCKET, option, &expected, sizeof(expected)));
            struct timeval tv, reference_tv;
            socklen_t size = sizeof(tv);
            ASSERT_EQ(0, getsockopt(pair.m_Server, SOL_SOCKET, option, &tv, &size));
            ASSERT_EQ(0, getsockopt(reference, SOL_SOCKET, option, &reference_tv, &size));
            EXPECT_EQ(reference_tv.tv_sec * 1000000 + reference_tv.tv_usec, tv.tv_sec * 1000000 + tv.tv_usec);
        }
    }
    qvSocket::Delete(reference);

    // A receive that times out asks to be called again, after about the time-out.
    qvSocket::SetReceiveTimeout(pair.m_Server, 500);
    char buffer[4];
    // Starts at a value the call cannot leave behind unnoticed, so the final check for 0 proves
    // that Receive writes the count on a time-out too.
    int received = 7;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvSocket::Receive(pair.m_Server, buffer, sizeof(buffer), &received));
    // The bound is far above the 1 ms time-out to tolerate a busy machine; it just has to tell a
    // time-out from a call that blocks.
    EXPECT_LT(ElapsedMs(start), 500.0);
    EXPECT_EQ(0, received);
}

// Covers the same refusal twice: a blocking connect returns it directly, while a non-blocking one
// returns first and leaves the error pending on the socket.
TEST(Socket, connecting_to_a_closed_port_is_refused_and_a_non_blocking_connect_reports_it_later)
{
    uint16_t port = qvTest::ClosedPort();
    qvSocket::Socket socket;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket));
    EXPECT_EQ(qvSocket::RESULT_CONNREFUSED, qvSocket::Connect(socket, Loopback4(), port));
    {
        // A port from parsed text that does not fit is refused, not wrapped into another.
        qvTest::LogCapture capture;
        // Cut to 16 bits, port + 65536 is port again: 40000 + 65536 = 105536, whose low 16 bits
        // are 40000. The call would then return RESULT_CONNREFUSED, so RESULT_INVAL shows the
        // range check came first. Likewise -1 in the Bind below would turn into 65535.
        EXPECT_EQ(qvSocket::RESULT_INVAL, qvSocket::Connect(socket, Loopback4(), port + 65536));
        EXPECT_EQ(qvSocket::RESULT_INVAL, qvSocket::Bind(socket, Loopback4(), -1));
        EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "Invalid port " + std::to_string(port + 65536)));
        // One line for each refused call and nothing else.
        EXPECT_EQ(2u, capture.Lines().size());
    }
    qvSocket::Delete(socket);

    // Starts over with a new socket, so that no state from the refused attempt reaches the
    // non-blocking case.
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::New(qvSocket::DOMAIN_IPV4, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket));
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::SetBlocking(socket, false));
    // On a non-blocking socket RESULT_OK means the attempt was started, not that a connection
    // exists. Callers must wait and then look for an error, as the following lines do.
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Connect(socket, Loopback4(), port));
    qvSocket::Selector selector;
    qvSocket::SelectorZero(&selector);
    qvSocket::SelectorSet(&selector, qvSocket::SELECTOR_KIND_WRITE, socket);
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Select(&selector, 1000000));
    // The socket was registered for writing alone, yet the failed connect is reported under the
    // except kind.
    EXPECT_TRUE(qvSocket::SelectorIsSet(&selector, qvSocket::SELECTOR_KIND_EXCEPT, socket));
    char byte;
    int received = 0;
    // Reading collects the error the kernel kept for the socket, which is how the reason for the
    // failure becomes known.
    EXPECT_EQ(qvSocket::RESULT_CONNREFUSED, qvSocket::Receive(socket, &byte, 1, &received));
    qvSocket::Delete(socket);
}

// The time-out is in microseconds and is cut to whole milliseconds, and the result for "nothing
// ready" depends on whether a wait took place.
TEST(Socket, select_waits_whole_milliseconds)
{
    Pair pair(Loopback4());
    qvSocket::Selector selector;
    qvSocket::SelectorZero(&selector);
    qvSocket::SelectorSet(&selector, qvSocket::SELECTOR_KIND_READ, pair.m_Server);
    // Under a millisecond: no wait at all, and nothing ready is still OK.
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Select(&selector, 500));
    // A negative time-out behaves like one under a millisecond: a single check, with RESULT_OK
    // even though nothing is ready. The 2000 on the next line is a real wait of 2 ms, and its
    // expiry gives RESULT_WOULDBLOCK. A caller of a short Select must therefore test SelectorIsSet
    // instead of relying on the result.
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Select(&selector, -5));
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvSocket::Select(&selector, 2000));
    EXPECT_FALSE(qvSocket::SelectorIsSet(&selector, qvSocket::SELECTOR_KIND_READ, pair.m_Server));

    int sent = 0;
    qvSocket::Send(pair.m_Client, "x", 1, &sent);
    // The selector is reused without another SelectorSet: the read registration survived the
    // Select calls that found nothing.
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::Select(&selector, 1000000));
    EXPECT_TRUE(qvSocket::SelectorIsSet(&selector, qvSocket::SELECTOR_KIND_READ, pair.m_Server));
    qvSocket::SelectorClear(&selector, qvSocket::SELECTOR_KIND_READ, pair.m_Server);
    // The byte is still unread, but with the read kind cleared the selector no longer watches for
    // it, so the wait runs out.
    EXPECT_EQ(qvSocket::RESULT_WOULDBLOCK, qvSocket::Select(&selector, 2000));
}

// Walks the mapping from errno to Result and from Result to its text, including values outside
// both.
TEST(Socket, errno_values_map_through_one_table)
{
    struct Case
    {
        int              m_Errno;
        qvSocket::Result m_Result;
        const char*      m_Text;
    };
    // The mapping is not reversible: EINPROGRESS and EALREADY both give RESULT_INPROGRESS. The
    // text is the enumerator name without its RESULT_ prefix.
    const Case cases[] = {
        {EACCES, qvSocket::RESULT_ACCES, "ACCES"},
        {EAFNOSUPPORT, qvSocket::RESULT_AFNOSUPPORT, "AFNOSUPPORT"},
        {EWOULDBLOCK, qvSocket::RESULT_WOULDBLOCK, "WOULDBLOCK"},
        {EBADF, qvSocket::RESULT_BADF, "BADF"},
        {ECONNRESET, qvSocket::RESULT_CONNRESET, "CONNRESET"},
        {EDESTADDRREQ, qvSocket::RESULT_DESTADDRREQ, "DESTADDRREQ"},
        {EFAULT, qvSocket::RESULT_FAULT, "FAULT"},
        {EHOSTUNREACH, qvSocket::RESULT_HOSTUNREACH, "HOSTUNREACH"},
        {EINTR, qvSocket::RESULT_INTR, "INTR"},
        {EINVAL, qvSocket::RESULT_INVAL, "INVAL"},
        {EISCONN, qvSocket::RESULT_ISCONN, "ISCONN"},
        {EMFILE, qvSocket::RESULT_MFILE, "MFILE"},
        {EMSGSIZE, qvSocket::RESULT_MSGSIZE, "MSGSIZE"},
        {ENETDOWN, qvSocket::RESULT_NETDOWN, "NETDOWN"},
        {ENETUNREACH, qvSocket::RESULT_NETUNREACH, "NETUNREACH"},
        {ENOBUFS, qvSocket::RESULT_NOBUFS, "NOBUFS"},
        {ENOTCONN, qvSocket::RESULT_NOTCONN, "NOTCONN"},
        {ENOTSOCK, qvSocket::RESULT_NOTSOCK, "NOTSOCK"},
        {EOPNOTSUPP, qvSocket::RESULT_OPNOTSUPP, "OPNOTSUPP"},
        {EPIPE, qvSocket::RESULT_PIPE, "PIPE"},
        {EPROTONOSUPPORT, qvSocket::RESULT_PROTONOSUPPORT, "PROTONOSUPPORT"},
        {EPROTOTYPE, qvSocket::RESULT_PROTOTYPE, "PROTOTYPE"},
        {ETIMEDOUT, qvSocket::RESULT_TIMEDOUT, "TIMEDOUT"},
        {EADDRNOTAVAIL, qvSocket::RESULT_ADDRNOTAVAIL, "ADDRNOTAVAIL"},
        {ECONNREFUSED, qvSocket::RESULT_CONNREFUSED, "CONNREFUSED"},
        {EADDRINUSE, qvSocket::RESULT_ADDRINUSE, "ADDRINUSE"},
        {ECONNABORTED, qvSocket::RESULT_CONNABORTED, "CONNABORTED"},
        {EINPROGRESS, qvSocket::RESULT_INPROGRESS, "INPROGRESS"},
        {EALREADY, qvSocket::RESULT_INPROGRESS, "INPROGRESS"},
    };
    qvTest::LogCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        EXPECT_EQ(c.m_Result, qvSocket::NativeToResult("file.cpp", 1, c.m_Errno));
        EXPECT_STREQ(c.m_Text, qvSocket::ResultToString(c.m_Result));
    }
    // Known codes must convert silently; the log is kept for codes the table lacks.
    EXPECT_TRUE(capture.Lines().empty());

    // ENOENT has no row in the table, so it falls back to RESULT_UNKNOWN. The file name and line
    // number passed in are used just for the log message.
    EXPECT_EQ(qvSocket::RESULT_UNKNOWN, qvSocket::NativeToResult("file.cpp", 42, ENOENT));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "file.cpp( 42 ): SOCKET: Unknown result code " + std::to_string(ENOENT)));

    // Results without a row in the errno table above; they still need a text. Both arrays are
    // matched by index and must stay in the same order and length.
    const qvSocket::Result named[] = {qvSocket::RESULT_OK, qvSocket::RESULT_HOST_NOT_FOUND, qvSocket::RESULT_TRY_AGAIN,
                                      qvSocket::RESULT_NO_RECOVERY, qvSocket::RESULT_NO_DATA, qvSocket::RESULT_UNKNOWN};
    const char* texts[] = {"OK", "HOST_NOT_FOUND", "TRY_AGAIN", "NO_RECOVERY", "NO_DATA", "UNKNOWN"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(texts[i], qvSocket::ResultToString(named[i]));

    // Drops the line logged for ENOENT so that the next check sees just what ResultToString
    // writes.
    capture.Clear();
    // A value that is no known result still yields a printable string rather than null, so it can
    // go straight into a log message.
    EXPECT_STREQ("RESULT_UNDEFINED", qvSocket::ResultToString((qvSocket::Result)-16));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to convert result -16 to string"));
}

// Also checks that a failed New leaves the invalid handle in its output.
TEST(Socket, delete_of_the_invalid_handle_makes_no_system_call)
{
    // Cleared first, because errno keeps the value of an earlier failure and successful calls need
    // not reset it.
    errno = 0;
    EXPECT_EQ(qvSocket::RESULT_BADF, qvSocket::Delete(qvSocket::INVALID_SOCKET_HANDLE));
    // close(-1) would have set errno.
    EXPECT_EQ(0, errno);

    // An arbitrary nonzero start value, so that the last check proves New overwrote it on failure
    // instead of leaving it untouched.
    qvSocket::Socket socket = 123;
    EXPECT_EQ(qvSocket::RESULT_AFNOSUPPORT, qvSocket::New(qvSocket::DOMAIN_UNKNOWN, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket));
    EXPECT_EQ(qvSocket::INVALID_SOCKET_HANDLE, socket);
}

// Failure here would show up as the whole test process dying, not as a failed assertion.
TEST(Socket, writing_to_a_closed_peer_fails_without_sigpipe)
{
    // The default disposition kills the process on SIGPIPE: the send itself must not raise it.
    struct sigaction previous;
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    // Saves the current handler as well; it is put back at the end because the disposition belongs
    // to the process and would leak into later tests.
    sigaction(SIGPIPE, &default_action, &previous);

    Pair pair(Loopback4());
    qvSocket::Delete(pair.m_Server);
    pair.m_Server = qvSocket::INVALID_SOCKET_HANDLE;
    qvSocket::Result result = qvSocket::RESULT_OK;
    char block[4096] = {};
    // The first send can succeed, since the kernel accepts the data before the peer's reset has
    // come back. Sending is repeated with a short pause until an error shows, at most 100 times so
    // that the loop ends either way.
    for (int i = 0; i < 100 && result == qvSocket::RESULT_OK; ++i)
    {
        int sent = 0;
        result = qvSocket::Send(pair.m_Client, block, sizeof(block), &sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Which error comes first depends on timing: a reset that is still pending gives CONNRESET,
    // and a connection already known to be closed gives PIPE.
    EXPECT_TRUE(result == qvSocket::RESULT_PIPE || result == qvSocket::RESULT_CONNRESET) << qvSocket::ResultToString(result);
    sigaction(SIGPIPE, &previous, 0);
}

// Covers the helpers that work on an Address value without opening a socket.
TEST(Socket, addresses_compare_count_bit_differences_and_print)
{
    qvSocket::Address a = Loopback4();
    qvSocket::Address b = Loopback4();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(0u, qvSocket::BitDifference(a, b));
    *qvSocket::IPv4(&b) = htonl(0x7f000003);
    EXPECT_TRUE(a != b);
    // 0x7f000001 and 0x7f000003 differ in a single bit: 01 against 11 in the lowest two. The value
    // is written with htonl because the address is held in network byte order.
    EXPECT_EQ(1u, qvSocket::BitDifference(a, b));
    EXPECT_TRUE(qvSocket::Empty(qvSocket::Address()));
    EXPECT_FALSE(qvSocket::Empty(a));

    // The string is allocated with malloc semantics and belongs to the caller, who must release it
    // with free.
    char* text = qvSocket::AddressToIPString(a);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("127.0.0.1", text);
    free(text);
    text = qvSocket::AddressToIPString(Loopback6());
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("::1", text);
    free(text);

    qvTest::LogCapture capture;
    // A default Address has no usable family, so there is nothing to format: the result is null
    // plus a logged error, and callers must check for null.
    EXPECT_EQ(nullptr, qvSocket::AddressToIPString(qvSocket::Address()));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to convert address from binary, unsupported address family!"));
}

// Covers the plain lookup and the overload with a time-out and cancel pointer. The last two flags
// allow IPv4 and IPv6 results, in that order.
TEST(Socket, localhost_resolves_to_loopback_and_no_family_finds_nothing)
{
    qvSocket::Address address;
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetHostByName("localhost", &address, true, false));
    EXPECT_TRUE(address == Loopback4());
    // With both families switched off nothing can match. The address still holds loopback from the
    // call before, so the next check shows that a failed lookup resets it.
    EXPECT_EQ(qvSocket::RESULT_HOST_NOT_FOUND, qvSocket::GetHostByName("localhost", &address, false, false));
    EXPECT_TRUE(address == qvSocket::Address());

    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetHostByName("localhost", &address, 2000000, 0, true, false));
    EXPECT_TRUE(address == Loopback4());
    // A numeric address is accepted as a host name too, here with IPv6 alone allowed.
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetHostByName("::1", &address, 2000000, 0, false, true));
    EXPECT_TRUE(address == Loopback6());
}

namespace
{
    // A resolver that answers only when the test lets it, standing in for a stuck name server.
    std::atomic<bool> g_ResolverReleased(false);
    // Counts entries into the resolver, including calls that are still blocked in it, so it shows
    // how many lookup threads really got going.
    std::atomic<int>  g_ResolverCalls(0);

    // Runs on the lookup threads and polls the flag every millisecond until the test releases it.
    // It knows the single name "slow.test", ignores the family flags, and leaves the address
    // untouched for other names.
    qvSocket::Result SlowResolve(const char* name, qvSocket::Address* address, bool, bool)
    {
        g_ResolverCalls.fetch_add(1);
        while (!g_ResolverReleased.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (strcmp(name, "slow.test") != 0)
            return qvSocket::RESULT_HOST_NOT_FOUND;
        *address = Loopback4();
        return qvSocket::RESULT_OK;
    }

    // Installs SlowResolve for each test and makes sure that no lookup thread outlives it. The
    // flag and the counter are global, so the lookups of one test must be finished before the next
    // one resets them.
    class SlowResolver : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The flag and counter are reset before the resolver is installed, so the first lookup
            // already finds the blocking state.
            g_ResolverReleased.store(false);
            g_ResolverCalls.store(0);
            qvSocket::SetResolveFunction(SlowResolve);
        }
        void TearDown() override
        {
            // Has to come before the wait, because threads blocked in SlowResolve cannot end until
            // the flag is set. The wait is capped at 10 seconds, so a lookup that does not finish
            // fails the test instead of hanging it.
            g_ResolverReleased.store(true);
            // Every abandoned lookup thread ends and frees its record; the sanitizers check that
            // it happens once.
            auto start = std::chrono::steady_clock::now();
            while (qvSocket::GetAbandonedLookups() != 0 && ElapsedMs(start) < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(0u, qvSocket::GetAbandonedLookups());
            qvSocket::SetResolveFunction(0);
        }
    };
}

TEST_F(SlowResolver, a_timed_lookup_returns_at_its_time_out_and_its_thread_frees_the_record)
{
    // Starts as a nonempty address so that the check after the time-out proves it was cleared.
    qvSocket::Address address = Loopback6();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qvSocket::RESULT_TIMEDOUT, qvSocket::GetHostByName("slow.test", &address, 50000, 0, true, true));
    double elapsed = ElapsedMs(start);
    // The time-out is 50000 microseconds, or 50 ms; 45 leaves some room for rounding in the wait.
    // The upper bound shows that the caller did not stay for the blocked resolver.
    EXPECT_GE(elapsed, 45.0);
    EXPECT_LT(elapsed, 1000.0);
    EXPECT_TRUE(address == qvSocket::Address());
    // The caller is back but its thread is still inside the resolver, which is what counts as
    // abandoned.
    EXPECT_EQ(1u, qvSocket::GetAbandonedLookups());

    // A set cancel flag gives up at once.
    int cancel = 1;
    start = std::chrono::steady_clock::now();
    // A time-out of 0 sets no limit, so the cancel flag is the one thing that can end this call
    // while the resolver is blocked. The first lookup is still running as well, hence the count of
    // 2 below.
    EXPECT_EQ(qvSocket::RESULT_TIMEDOUT, qvSocket::GetHostByName("slow.test", &address, 0, &cancel, true, true));
    EXPECT_LT(ElapsedMs(start), 500.0);
    EXPECT_EQ(2u, qvSocket::GetAbandonedLookups());
}

TEST_F(SlowResolver, a_lookup_that_finishes_first_gives_its_answer)
{
    // Released up front, so SlowResolve answers without blocking and the unlimited wait in the
    // first lookup can end.
    g_ResolverReleased.store(true);
    qvSocket::Address address;
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::GetHostByName("slow.test", &address, 0, 0, true, true));
    EXPECT_TRUE(address == Loopback4());
    // The resolver's own failure must reach the caller as it is, not turned into a time-out.
    EXPECT_EQ(qvSocket::RESULT_HOST_NOT_FOUND, qvSocket::GetHostByName("other.test", &address, 2000000, 0, true, true));
    EXPECT_EQ(0u, qvSocket::GetAbandonedLookups());
}

TEST_F(SlowResolver, abandoned_lookups_are_bounded_and_beyond_the_bound_time_out_at_once)
{
    // The cancel flag is already set, so each call returns quickly and leaves one thread behind
    // until the limit is reached.
    for (uint32_t i = 0; i < qvSocket::MAX_LOOKUPS_IN_FLIGHT; ++i)
    {
        qvSocket::Address address;
        int cancel = 1;
        ASSERT_EQ(qvSocket::RESULT_TIMEDOUT, qvSocket::GetHostByName("slow.test", &address, 0, &cancel, true, true));
    }
    EXPECT_EQ(qvSocket::MAX_LOOKUPS_IN_FLIGHT, qvSocket::GetAbandonedLookups());
    // Wait until every lookup thread is inside the resolver.
    auto start = std::chrono::steady_clock::now();
    // A call can be cancelled before its thread has reached the resolver. Without this wait a late
    // arrival could raise g_ResolverCalls after the limit is tested and look like a newly started
    // lookup.
    while (g_ResolverCalls.load() < (int)qvSocket::MAX_LOOKUPS_IN_FLIGHT && ElapsedMs(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    qvTest::LogCapture capture;
    qvSocket::Address address;
    start = std::chrono::steady_clock::now();
    // The call may take 5 seconds but must return at once, since at the limit no thread is
    // started. The caller sees the same RESULT_TIMEDOUT as for a slow lookup; the log line tells
    // the two apart.
    EXPECT_EQ(qvSocket::RESULT_TIMEDOUT, qvSocket::GetHostByName("slow.test", &address, 5000000, 0, true, true));
    EXPECT_LT(ElapsedMs(start), 500.0);
    EXPECT_EQ((int)qvSocket::MAX_LOOKUPS_IN_FLIGHT, g_ResolverCalls.load()) << "no thread was started for it";
    EXPECT_EQ(1u, capture.Count("Too many host name lookups still running (16), giving up on 'slow.test'"));

    // Once the resolver answers, the threads end and lookups run again.
    g_ResolverReleased.store(true);
    start = std::chrono::steady_clock::now();
    // A place is freed when an abandoned thread ends, so the count has to drop before a new lookup
    // can be expected to succeed.
    while (qvSocket::GetAbandonedLookups() != 0 && ElapsedMs(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(qvSocket::RESULT_OK, qvSocket::GetHostByName("slow.test", &address, 5000000, 0, true, true));
}

// Mixes callers that leave early with callers that stay, so that both ways of handing over a
// record happen side by side. The 8 lookups stay below the limit of 16, so none is turned away.
TEST_F(SlowResolver, lookups_from_many_threads_each_free_their_record_once)
{
    std::vector<std::thread> threads;
    std::atomic<int> timed_out(0);
    for (int t = 0; t < 8; ++t)
    {
        // The index is captured by value because the loop changes it while threads run. The
        // counter can be captured by reference because every thread is joined before it goes out
        // of scope.
        threads.emplace_back([&timed_out, t] {
            qvSocket::Address address;
            // Half give up before the resolver answers, half wait for it.
            uint64_t timeout = (t % 2) ? 20000 : 0;
            // Threads 1, 3, 5 and 7 time out after 20 ms; 0, 2, 4 and 6 have no limit and wait for
            // the release, which gives the 4 expected at the end.
            if (qvSocket::GetHostByName("slow.test", &address, timeout, 0, true, true) == qvSocket::RESULT_TIMEDOUT)
                timed_out.fetch_add(1);
        });
    }
    // Must be clearly longer than the 20 ms time-out. If the release came sooner, the odd threads
    // could still get an answer and the count would fall below 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    g_ResolverReleased.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(4, timed_out.load());
}

namespace
{
    // Interface name -> (IPv4 text or "-"), from Python's view of the system.
    std::map<std::string, std::string> PythonInterfaces()
    {
        // Prints one "IF name address" line per interface, with "-" where no IPv4 address could be
        // read, so each line has the same three words for the parser. END marks the output as
        // complete, and flushing pushes each line through the pipe straight away.
        const char* script =
            "import socket, fcntl, struct\n"
            "for index, name in socket.if_nameindex():\n"
            "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "    try:\n"
            "        raw = fcntl.ioctl(s.fileno(), 0x8915, struct.pack('256s', name.encode()[:15]))\n"
            "        address = socket.inet_ntoa(raw[20:24])\n"
            "    except OSError:\n"
            "        address = '-'\n"
            "    print('IF', name, address, flush=True)\n"
            "print('END', flush=True)\n";
        qvTest::Process python({"/usr/bin/python3", "-c", script});
        EXPECT_NE("", python.WaitForLine("END", 10000));
        std::map<std::string, std::string> interfaces;
        std::istringstream lines(python.Output());
        std::string tag, name, address;
        // Stops at the END line, whose tag is not "IF". If the script printed no interface, the
        // map stays empty, which the caller rejects.
        while (lines >> tag && tag == "IF" && lines >> name >> address)
            interfaces[name] = address;
        return interfaces;
    }

    // Strips spaces and newlines from the end alone, as /sys files end in a newline: "up\n"
    // becomes "up". Text made up of nothing else gives an empty string, because find_last_not_of
    // then returns npos.
    std::string Trimmed(const std::string& text)
    {
        size_t end = text.find_last_not_of(" \n");
        return end == std::string::npos ? "" : text.substr(0, end + 1);
    }
}

// Compares in both directions: each reported entry must exist in the system, and each system
// interface with an IPv4 address must have been reported.
TEST(Socket, interface_addresses_match_the_system_view)
{
    // Nonzero on purpose: with room for 0 entries the call must still succeed and write 0 here.
    uint32_t count = 99;
    qvSocket::IfAddr addresses[32];
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetIfAddresses(addresses, 0, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(qvSocket::RESULT_OK, qvSocket::GetIfAddresses(addresses, 32, &count));

    std::map<std::string, std::string> system = PythonInterfaces();
    ASSERT_FALSE(system.empty());
    std::set<std::string> ipv4_seen;
    bool ipv6_started = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const qvSocket::IfAddr& entry = addresses[i];
        SCOPED_TRACE(entry.m_Name);
        ASSERT_TRUE(system.count(entry.m_Name)) << "not an interface of the system";
        // The loopback interface is left out of the list, which is why the final loop skips it
        // too.
        EXPECT_NE("lo", std::string(entry.m_Name));
        EXPECT_TRUE(entry.m_Flags & qvSocket::FLAG_ADDRESS);
        EXPECT_TRUE(entry.m_Flags & qvSocket::FLAG_MAC);

        // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18. Lower case
        // matches the text in /sys.
        char mac[18];
        snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", entry.m_MacAddress[0], entry.m_MacAddress[1],
                 entry.m_MacAddress[2], entry.m_MacAddress[3], entry.m_MacAddress[4], entry.m_MacAddress[5]);
        std::string sys_dir = std::string("/sys/class/net/") + entry.m_Name;
        EXPECT_EQ(Trimmed(qvTest::ReadText(sys_dir + "/address")), mac);
        // The file holds a hex number with a 0x prefix, which strtoul accepts in base 16. Its
        // lowest bit is the interface's up flag.
        unsigned long flags = strtoul(Trimmed(qvTest::ReadText(sys_dir + "/flags")).c_str(), 0, 16);
        EXPECT_EQ((flags & 1) != 0, (entry.m_Flags & qvSocket::FLAG_UP) != 0);
        // FLAG_RUNNING must follow the exact word "up"; other states, such as "unknown", count as
        // not running.
        bool operational = Trimmed(qvTest::ReadText(sys_dir + "/operstate")) == "up";
        EXPECT_EQ(operational, (entry.m_Flags & qvSocket::FLAG_RUNNING) != 0);

        char* text = qvSocket::AddressToIPString(entry.m_Address);
        ASSERT_NE(nullptr, text);
        if (entry.m_Address.m_family == qvSocket::DOMAIN_IPV4)
        {
            // Once an IPv6 entry has been seen, no IPv4 entry may follow.
            EXPECT_FALSE(ipv6_started) << "IPv4 addresses come first";
            EXPECT_EQ(system[entry.m_Name], text);
            ipv4_seen.insert(entry.m_Name);
        }
        else
        {
            EXPECT_EQ((uint32_t)qvSocket::DOMAIN_IPV6, entry.m_Address.m_family);
            ipv6_started = true;
        }
        free(text);
    }
    // Catches interfaces that the list left out, which the loop above cannot notice. Those without
    // an IPv4 address are skipped, since Python's view has nothing to compare for them.
    for (const auto& interface : system)
    {
        if (interface.first == "lo" || interface.second == "-")
            continue;
        EXPECT_TRUE(ipv4_seen.count(interface.first)) << interface.first << " " << interface.second << " missing";
    }
}
