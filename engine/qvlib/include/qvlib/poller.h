#ifndef QVLIB_POLLER_H
#define QVLIB_POLLER_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>

// A readiness poller over poll(2): a list of (socket, requested events, returned events) entries
// handed to the system as they are. A socket has at most one entry; entries are never removed,
// only their requested events cleared, so a socket without interests still reports errors and a
// peer's close.
namespace qvFileDescriptor
{
    enum PollEvent
    {
        EVENT_READ  = 0,
        EVENT_WRITE = 1,
        // Errors, hang-ups, a peer that closed its side (POLLRDHUP) and urgent data.
        EVENT_ERROR = 2,
    };

    // Laid out exactly as the system's struct pollfd (checked where it is used).
    struct PollFD
    {
        int32_t m_FD;
        int16_t m_Events;
        int16_t m_REvents;
    };

    struct Poller
    {
        qvArray<PollFD> m_Entries;
    };

    // Empties the list (also initialises a new poller).
    void PollerReset(Poller* poller);
    void PollerSetEvent(Poller* poller, PollEvent event, int socket);
    void PollerClearEvent(Poller* poller, PollEvent event, int socket);
    bool PollerHasEvent(Poller* poller, PollEvent event, int socket);
    // poll(2) on every entry: the number of entries with returned events, 0 on time-out, negative
    // on error (errno holds the cause). A time-out of -1 waits without limit.
    int Wait(Poller* poller, int timeout_ms);
    // Logs the entries at INFO.
    void PollerDump(Poller* poller);
}

#endif
