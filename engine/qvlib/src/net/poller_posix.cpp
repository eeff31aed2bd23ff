/*
 * Keeps a list of sockets with the events wanted on each, passes it to poll(2) and answers which
 * events came back. The list holds one entry per socket: setting an event adds the entry or widens
 * its mask, and clearing one only narrows the mask. Wait lets the system fill in the returned
 * bits, which PollerHasEvent then reads, so set events first, wait, then ask. Lookups scan the
 * list from the start, so their cost grows with its length.
 */
#include <qvlib/poller.h>

#include <poll.h>
#include <stddef.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvFileDescriptor
{
    // Wait casts the entry array straight to struct pollfd, so a change in size or field position
    // must stop the build here.
    static_assert(sizeof(PollFD) == sizeof(struct pollfd), "entries go to poll(2) as they are");
    static_assert(offsetof(PollFD, m_Events) == offsetof(struct pollfd, events), "events field");
    static_assert(offsetof(PollFD, m_REvents) == offsetof(struct pollfd, revents), "revents field");

    // Entries are added in steps of this many when the list is full.
    static const int32_t GROWTH = 4;

    // Linux reports a peer's orderly close only when POLLRDHUP is asked for; every entry asks for
    // it from the start, so a close is seen like the errors the system always reports, whatever
    // the caller is waiting for.
    static const int16_t ALWAYS_REQUESTED = POLLRDHUP;
    static const int16_t ERROR_TESTED = POLLPRI | POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;

    static int16_t RequestedBits(PollEvent event)
    {
        switch (event)
        {
            case EVENT_READ:  return POLLIN;
            case EVENT_WRITE: return POLLOUT;
            case EVENT_ERROR: return POLLPRI;
        }
        QV_ASSERT(false);
        return 0;
    }

    // Wider than RequestedBits for errors: POLLERR, POLLHUP and POLLNVAL are reported by the
    // system without being requested, so they are tested here but not asked for.
    static int16_t TestedBits(PollEvent event)
    {
        switch (event)
        {
            case EVENT_READ:  return POLLIN;
            case EVENT_WRITE: return POLLOUT;
            case EVENT_ERROR: return ERROR_TESTED;
        }
        QV_ASSERT(false);
        return 0;
    }

    static PollFD* Find(Poller* poller, int socket)
    {
        uint32_t size = poller->m_Entries.Size();
        for (uint32_t i = 0; i < size; ++i)
        {
            if (poller->m_Entries[i].m_FD == socket)
                return &poller->m_Entries[i];
        }
        return 0;
    }

    void PollerReset(Poller* poller)
    {
        poller->m_Entries.SetSize(0);
    }

    void PollerSetEvent(Poller* poller, PollEvent event, int socket)
    {
        int16_t bits = RequestedBits(event);
        PollFD* entry = Find(poller, socket);
        if (entry)
        {
            entry->m_Events |= bits;
            return;
        }
        if (poller->m_Entries.Full())
            poller->m_Entries.OffsetCapacity(GROWTH);
        // The returned bits start at zero, so a new entry shows no event until the next Wait.
        PollFD added = {socket, (int16_t)(bits | ALWAYS_REQUESTED), 0};
        poller->m_Entries.Push(added);
    }

    // The entry stays in the list even with no read or write bit left, so Wait still reports
    // errors and a peer's close on that socket. Only PollerReset removes entries.
    void PollerClearEvent(Poller* poller, PollEvent event, int socket)
    {
        PollFD* entry = Find(poller, socket);
        if (entry)
            entry->m_Events &= (int16_t)~RequestedBits(event);
    }

    bool PollerHasEvent(Poller* poller, PollEvent event, int socket)
    {
        PollFD* entry = Find(poller, socket);
        return entry && (entry->m_REvents & TestedBits(event)) != 0;
    }

    int Wait(Poller* poller, int timeout_ms)
    {
        return poll((struct pollfd*)poller->m_Entries.Begin(), (nfds_t)poller->m_Entries.Size(), timeout_ms);
    }

    void PollerDump(Poller* poller)
    {
        uint32_t size = poller->m_Entries.Size();
        qvLogInfo("poller size = %d ", (int)size);
        for (uint32_t i = 0; i < size; ++i)
        {
            const PollFD& entry = poller->m_Entries[i];
            qvLogInfo("poller i = %d fd = %d events = %d revents = %d", (int)i, entry.m_FD, entry.m_Events, entry.m_REvents);
        }
    }
}
