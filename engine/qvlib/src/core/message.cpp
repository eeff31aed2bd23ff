#include <qvlib/message.h>

#include <atomic>
#include <string.h>

#include <qvlib/condition_variable.h>
#include <qvlib/mutex.h>
#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>

#define QV_MESSAGE_PAGE_SIZE 4096

namespace qvMessage
{
    // Longest profiler sample name of a dispatch, "Dispatch " and the socket's name.
    static const uint32_t MAX_PROFILE_NAME_LENGTH = 127;
    // Slots of the direct-mapped index posters read without the table lock; a power of two, so
    // finding a slot takes a mask rather than a division.
    static const uint32_t INDEX_SIZE = 1024;
    // Busy-wait rounds before a waiter for a spin lock starts yielding its core, so a holder that
    // was preempted gets to run.
    static const uint32_t SPINS_BEFORE_YIELD = 64;

    static_assert(sizeof(Message) == 128, "posted payloads follow a 128-byte header");
    static_assert(offsetof(Message, m_Data) == 128, "the payload starts right after the header");
    static_assert(PAGE_SIZE == QV_MESSAGE_PAGE_SIZE, "one page size");
    static_assert(MAX_PAYLOAD_SIZE == PAGE_SIZE - sizeof(Message), "the largest payload fills a page");
    static_assert((INDEX_SIZE & (INDEX_SIZE - 1)) == 0, "the index is masked, not divided");

    // Messages are carved from pages back to back. A page is recycled only once no message in it
    // can still be queued (see Dispatch), so the memory of a queued message stays put.
    struct MemoryPage
    {
        alignas(16) uint8_t m_Memory[PAGE_SIZE];
        MemoryPage*         m_NextPage;
    };

    // A 32-bit word taken by swapping in 1 and released by storing 0: one locked instruction per
    // lock and unlock pair. Held for a few instructions or one payload copy, never while calling
    // out.
    struct SpinLock
    {
        std::atomic<uint32_t> m_Word;
    };

    static void LockSlow(SpinLock* lock)
    {
        uint32_t spins = 0;
        for (;;)
        {
            while (lock->m_Word.load(std::memory_order_relaxed) != 0)
            {
                if (spins < SPINS_BEFORE_YIELD)
                {
                    ++spins;
                    __builtin_ia32_pause();
                }
                else
                {
                    qvTime::Sleep(0);
                }
            }
            if (lock->m_Word.exchange(1, std::memory_order_acquire) == 0)
                return;
        }
    }

    static inline void Lock(SpinLock* lock)
    {
        if (__builtin_expect(lock->m_Word.exchange(1, std::memory_order_acquire) != 0, 0))
            LockSlow(lock);
    }

    static inline void Unlock(SpinLock* lock)
    {
        lock->m_Word.store(0, std::memory_order_release);
    }

    // Records are never returned to the allocator: a destroyed one waits on a free list for the
    // next NewSocket. So a poster holding a stale pointer from the index can always take the
    // record's queue lock and find out, under it, that the record no longer is the socket it
    // looked for.
    struct alignas(64) MessageSocket
    {
        // Everything a post touches, in one cache line. Guarded by m_QueueLock.
        SpinLock                                m_QueueLock;
        // In the table: posts are accepted. Cleared by DeleteSocket before the table's
        // reference is dropped.
        bool                                    m_Registered;
        // A blocking dispatcher found the queue empty and sleeps (or is about to) on
        // m_Condition; the next post wakes it.
        bool                                    m_Waiting;
        HSocket                                 m_Socket;
        Message*                                m_Header;
        Message*                                m_Tail;
        // The page messages are carved from; never recycled while it is current.
        MemoryPage*                             m_CurrentPage;
        MemoryPage*                             m_FreePages;
        // Pages retired from being current whose messages may still be queued.
        MemoryPage*                             m_FullPages;
        // Bytes handed out from the current page. Kept here rather than in the page, so a post
        // finds where to carve without a second dependent load.
        uint32_t                                m_CurrentUsed;

        // Guarded by the table's spin lock: 1 for the table's own reference, plus one per
        // dispatch or query in progress. The thread that brings it to 0 destroys the socket.
        uint32_t                                m_RefCount;
        // Next record of the free list while the record holds no socket.
        MessageSocket*                          m_NextFree;
        // Set as the socket enters the table, freed when it is destroyed; read under the table's
        // lock or with a reference held.
        char*                                   m_Name;

        // Only the sleep of a blocking dispatch and its wake-up use these; they are made with
        // the record and kept for its next socket, so a late wake-up hits a live mutex.
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_Condition;
    };

    static_assert(offsetof(MessageSocket, m_CurrentUsed) + sizeof(uint32_t) <= 64, "a post's fields share one cache line");

    // The socket table, every m_RefCount and the record free list. Held for a lookup or a
    // counter change, never while calling out.
    static SpinLock g_SpinLock;
    static qvHashTable<HSocket, MessageSocket*> g_Sockets;
    static MessageSocket* g_FreeRecords;
    // Posters look a socket up here first, without the table lock. Each slot holds one of the
    // sockets whose hash maps to it (written under the table lock); the others, and any stale
    // entry, are found through the table.
    static std::atomic<MessageSocket*> g_Index[INDEX_SIZE];

    static inline uint32_t IndexSlot(HSocket socket)
    {
        return (uint32_t)(socket ^ (socket >> 21) ^ (socket >> 42)) & (INDEX_SIZE - 1);
    }

    static bool IsValidName(const char* name)
    {
        return name != 0 && name[0] != 0 && strchr(name, '#') == 0 && strchr(name, ':') == 0;
    }

    static void FreePages(MemoryPage* page)
    {
        while (page)
        {
            MemoryPage* next = page->m_NextPage;
            delete page;
            page = next;
        }
    }

    static MessageSocket* FindInTable(HSocket socket)
    {
        MessageSocket** entry = g_Sockets.Capacity() != 0 ? g_Sockets.Get(socket) : 0;
        return entry ? *entry : 0;
    }

    // Runs once the socket has left the table and its last reference is gone. Posters that still
    // reach the record see m_Registered cleared and leave it alone.
    static void DestroySocket(MessageSocket* s)
    {
        Lock(&s->m_QueueLock);
        Message* message = s->m_Header;
        MemoryPage* current_page = s->m_CurrentPage;
        MemoryPage* free_pages = s->m_FreePages;
        MemoryPage* full_pages = s->m_FullPages;
        char* name = s->m_Name;
        s->m_Header = 0;
        s->m_Tail = 0;
        s->m_CurrentPage = 0;
        s->m_CurrentUsed = 0;
        s->m_FreePages = 0;
        s->m_FullPages = 0;
        s->m_Name = 0;
        Unlock(&s->m_QueueLock);

        while (message)
        {
            Message* next = message->m_Next;
            if (message->m_DestroyCallback)
                message->m_DestroyCallback(message);
            message = next;
        }
        FreePages(current_page);
        FreePages(free_pages);
        FreePages(full_pages);
        delete[] name;

        Lock(&g_SpinLock);
        s->m_NextFree = g_FreeRecords;
        g_FreeRecords = s;
        Unlock(&g_SpinLock);
    }

    // Finds the record and holds a reference to it, or null.
    static MessageSocket* AcquireSocket(HSocket socket)
    {
        Lock(&g_SpinLock);
        MessageSocket* s = FindInTable(socket);
        if (s)
        {
            QV_ASSERT(s->m_RefCount >= 1);
            ++s->m_RefCount;
        }
        Unlock(&g_SpinLock);
        return s;
    }

    static void ReleaseSocket(MessageSocket* s)
    {
        Lock(&g_SpinLock);
        uint32_t count = --s->m_RefCount;
        Unlock(&g_SpinLock);
        if (count == 0)
            DestroySocket(s);
    }

    // LockRegisteredSocket when the index does not lead to the socket: a slot shared with another
    // socket, a socket deleted since, or no such socket.
    static MessageSocket* __attribute__((noinline)) LockRegisteredSocketSlow(HSocket socket)
    {
        Lock(&g_SpinLock);
        MessageSocket* s = FindInTable(socket);
        if (s)
        {
            // Fills a slot left empty by a deleted socket that shared it.
            std::atomic<MessageSocket*>* slot = &g_Index[IndexSlot(socket)];
            if (slot->load(std::memory_order_relaxed) == 0)
                slot->store(s, std::memory_order_release);
        }
        Unlock(&g_SpinLock);
        if (s == 0)
            return 0;

        Lock(&s->m_QueueLock);
        if (s->m_Registered && s->m_Socket == socket)
            return s;
        // Deleted since the lookup.
        Unlock(&s->m_QueueLock);
        return 0;
    }

    // The socket's record with its queue lock held, or null when no such socket exists. No
    // reference is taken: the lock itself keeps DeleteSocket from completing meanwhile, since it
    // clears m_Registered under the same lock.
    static inline MessageSocket* LockRegisteredSocket(HSocket socket)
    {
        MessageSocket* s = g_Index[IndexSlot(socket)].load(std::memory_order_acquire);
        if (__builtin_expect(s != 0, 1))
        {
            Lock(&s->m_QueueLock);
            if (__builtin_expect(s->m_Registered && s->m_Socket == socket, 1))
                return s;
            Unlock(&s->m_QueueLock);
        }
        return LockRegisteredSocketSlow(socket);
    }

    static bool SocketExists(HSocket socket)
    {
        Lock(&g_SpinLock);
        bool exists = FindInTable(socket) != 0;
        Unlock(&g_SpinLock);
        return exists;
    }

    Result NewSocket(const char* name, HSocket* socket)
    {
        Lock(&g_SpinLock);
        if (g_Sockets.Capacity() == 0)
            g_Sockets.SetCapacity(MAX_SOCKETS, MAX_SOCKETS);
        Unlock(&g_SpinLock);

        if (!IsValidName(name))
            return RESULT_INVALID_SOCKET_NAME;

        HSocket existing;
        if (GetSocket(name, &existing) == RESULT_OK)
            return RESULT_SOCKET_EXISTS;

        // Made before the spin lock is taken: nothing allocates while it is held.
        HSocket hash = qvHashString64(name);
        size_t name_length = strlen(name);
        char* name_copy = new char[name_length + 1];
        memcpy(name_copy, name, name_length + 1);

        Lock(&g_SpinLock);
        MessageSocket* s = g_FreeRecords;
        if (s)
            g_FreeRecords = s->m_NextFree;
        Unlock(&g_SpinLock);
        if (s == 0)
        {
            s = new MessageSocket;
            memset((void*)s, 0, sizeof(*s));
            s->m_Mutex = qvMutex::New();
            s->m_Condition = qvConditionVariable::New();
        }
        // A recycled record was emptied by DestroySocket: no messages, no pages, no name.
        s->m_RefCount = 1;
        s->m_NextFree = 0;

        Lock(&g_SpinLock);
        Result result = RESULT_OK;
        if (g_Sockets.Full())
            result = RESULT_SOCKET_OUT_OF_RESOURCES;
        else if (g_Sockets.Get(hash))
            // Lost a race with another creator of the same name.
            result = RESULT_SOCKET_EXISTS;
        if (result == RESULT_OK)
        {
            g_Sockets.Put(hash, s);
            // Lock order: the table's lock, then a queue lock; nothing takes them the other way.
            Lock(&s->m_QueueLock);
            s->m_Socket = hash;
            s->m_Name = name_copy;
            s->m_Registered = true;
            s->m_Waiting = false;
            Unlock(&s->m_QueueLock);
            std::atomic<MessageSocket*>* slot = &g_Index[IndexSlot(hash)];
            if (slot->load(std::memory_order_relaxed) == 0)
                slot->store(s, std::memory_order_release);
        }
        else
        {
            s->m_NextFree = g_FreeRecords;
            g_FreeRecords = s;
        }
        Unlock(&g_SpinLock);

        if (result != RESULT_OK)
        {
            delete[] name_copy;
            return result;
        }
        *socket = hash;
        return RESULT_OK;
    }

    Result DeleteSocket(HSocket socket)
    {
        Lock(&g_SpinLock);
        MessageSocket* s = FindInTable(socket);
        if (s)
        {
            g_Sockets.Erase(socket);
            std::atomic<MessageSocket*>* slot = &g_Index[IndexSlot(socket)];
            if (slot->load(std::memory_order_relaxed) == s)
                slot->store(0, std::memory_order_release);
            // From here on no post is accepted; one under way finishes first.
            Lock(&s->m_QueueLock);
            s->m_Registered = false;
            Unlock(&s->m_QueueLock);
        }
        Unlock(&g_SpinLock);
        if (s == 0)
            return RESULT_SOCKET_NOT_FOUND;

        // The table's reference is ours until the release below. No one can post any more, so a
        // thread waiting in DispatchBlocking would never wake unless told. It tests m_Registered
        // while holding m_Mutex, so it either sees the deletion or already waits when this
        // broadcast is made.
        qvMutex::Lock(s->m_Mutex);
        qvConditionVariable::Broadcast(s->m_Condition);
        qvMutex::Unlock(s->m_Mutex);

        ReleaseSocket(s);
        return RESULT_OK;
    }

    Result GetSocket(const char* name, HSocket* socket)
    {
        QV_PROFILE_SCOPE("Message", "GetSocket");
        if (!IsValidName(name))
            return RESULT_INVALID_SOCKET_NAME;
        HSocket hash = qvHashString64(name);
        *socket = hash;
        return SocketExists(hash) ? RESULT_OK : RESULT_NAME_OK_SOCKET_NOT_FOUND;
    }

    const char* GetSocketName(HSocket socket)
    {
        Lock(&g_SpinLock);
        MessageSocket* s = FindInTable(socket);
        const char* name = s ? s->m_Name : 0;
        Unlock(&g_SpinLock);
        return name;
    }

    bool IsSocketValid(HSocket socket)
    {
        return socket != 0 && SocketExists(socket);
    }

    bool HasMessages(HSocket socket)
    {
        if (socket == 0)
            return false;
        MessageSocket* s = LockRegisteredSocket(socket);
        if (s == 0)
            return false;
        bool has_messages = s->m_Header != 0;
        Unlock(&s->m_QueueLock);
        return has_messages;
    }

    // Payloads are mostly a few dozen bytes: copied with a handful of moves instead of a call.
    // Every access stays inside the first size bytes of both buffers.
    static inline void CopySmallPayload(uint8_t* to, const uint8_t* from, uint32_t size)
    {
        if (size >= 16)
        {
            uint8_t head[16], tail[16];
            memcpy(head, from, 16);
            memcpy(tail, from + size - 16, 16);
            memcpy(to, head, 16);
            memcpy(to + size - 16, tail, 16);
        }
        else if (size >= 8)
        {
            uint64_t head, tail;
            memcpy(&head, from, 8);
            memcpy(&tail, from + size - 8, 8);
            memcpy(to, &head, 8);
            memcpy(to + size - 8, &tail, 8);
        }
        else if (size >= 4)
        {
            uint32_t head, tail;
            memcpy(&head, from, 4);
            memcpy(&tail, from + size - 4, 4);
            memcpy(to, &head, 4);
            memcpy(to + size - 4, &tail, 4);
        }
        else if (size != 0)
        {
            to[0] = from[0];
            to[size / 2] = from[size / 2];
            to[size - 1] = from[size - 1];
        }
    }

    // Makes room for size bytes at the socket, whose queue lock is held, and returns the page to
    // carve from. A page is only allocated with the lock dropped; should the socket be deleted
    // meanwhile, the lock is left released and null is returned.
    static MemoryPage* PageWithRoom(MessageSocket* s, HSocket socket, uint32_t size)
    {
        for (;;)
        {
            MemoryPage* page = s->m_CurrentPage;
            if (page != 0 && PAGE_SIZE - s->m_CurrentUsed >= size)
                return page;
            if (s->m_FreePages)
            {
                if (page)
                {
                    page->m_NextPage = s->m_FullPages;
                    s->m_FullPages = page;
                }
                page = s->m_FreePages;
                s->m_FreePages = page->m_NextPage;
                page->m_NextPage = 0;
                s->m_CurrentPage = page;
                s->m_CurrentUsed = 0;
                return page;
            }

            Unlock(&s->m_QueueLock);
            MemoryPage* fresh = new MemoryPage;
            Lock(&s->m_QueueLock);
            if (!s->m_Registered || s->m_Socket != socket)
            {
                Unlock(&s->m_QueueLock);
                delete fresh;
                return 0;
            }
            // Another poster may have made room meanwhile: the fresh page waits in the free list.
            fresh->m_NextPage = s->m_FreePages;
            s->m_FreePages = fresh;
        }
    }

    static inline void FillHeader(Message* message, const URL* sender, const URL* receiver, uint64_t message_id,
                                  uint64_t user_data1, uint64_t user_data2, uintptr_t descriptor,
                                  uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        if (sender)
            message->m_Sender = *sender;
        else
            memset(&message->m_Sender, 0, sizeof(message->m_Sender));
        message->m_Receiver = *receiver;
        message->m_Id = message_id;
        message->m_UserData1 = user_data1;
        message->m_UserData2 = user_data2;
        message->m_Descriptor = descriptor;
        message->m_DataSize = message_data_size;
        message->m_Next = 0;
        message->m_DestroyCallback = destroy_callback;
    }

    // Queues the carved and filled message at the socket, whose queue lock is held, and tells
    // whether a blocking dispatcher waits for it.
    static inline bool Append(MessageSocket* s, Message* message)
    {
        if (s->m_Header == 0)
            s->m_Header = message;
        else
            s->m_Tail->m_Next = message;
        s->m_Tail = message;
        bool wake = s->m_Waiting;
        if (__builtin_expect(wake, 0))
            s->m_Waiting = false;
        return wake;
    }

    // The dispatcher holds m_Mutex from the moment it announces its wait until the wait releases
    // it, so this signal cannot fall between its test and its sleep. The record may have been
    // destroyed since the queue lock was released; its mutex and condition variable live on, and a
    // late signal is a wake-up without a message, which a blocking dispatch allows.
    static void WakeDispatcher(MessageSocket* s)
    {
        qvMutex::Lock(s->m_Mutex);
        qvConditionVariable::Signal(s->m_Condition);
        qvMutex::Unlock(s->m_Mutex);
    }

    // The end of an inline post with a large payload or a dispatcher to wake: copies the payload,
    // releases the queue lock and wakes the dispatcher when asked.
    static Result __attribute__((noinline)) FinishPost(MessageSocket* s, uint8_t* to, const void* from, uint32_t size, bool wake)
    {
        if (size > 32)
            memcpy(to, from, size);
        else
            CopySmallPayload(to, (const uint8_t*)from, size);
        Unlock(&s->m_QueueLock);
        if (wake)
            WakeDispatcher(s);
        return RESULT_OK;
    }

    // Every post the inline path does not finish: the socket not in the index, its lock taken by
    // another thread, a page to change, an oversized payload.
    static Result __attribute__((noinline)) PostSlow(const URL* sender, const URL* receiver, uint64_t message_id,
                                                     uint64_t user_data1, uint64_t user_data2, uintptr_t descriptor,
                                                     const void* message_data, uint32_t message_data_size,
                                                     MessageDestroyCallback destroy_callback)
    {
        if (receiver == 0)
            return RESULT_SOCKET_NOT_FOUND;
        HSocket socket = receiver->m_Socket;
        MessageSocket* s = LockRegisteredSocket(socket);
        if (s == 0)
            return RESULT_SOCKET_NOT_FOUND;

        // 64 bits, so a huge payload size cannot wrap into a small one.
        uint64_t size = ((uint64_t)sizeof(Message) + message_data_size + 15) & ~(uint64_t)15;
        QV_ASSERT(size <= QV_MESSAGE_PAGE_SIZE);

        MemoryPage* page = PageWithRoom(s, socket, (uint32_t)size);
        if (page == 0)
            return RESULT_SOCKET_NOT_FOUND;
        Message* message = (Message*)(page->m_Memory + s->m_CurrentUsed);
        s->m_CurrentUsed += (uint32_t)size;
        FillHeader(message, sender, receiver, message_id, user_data1, user_data2, descriptor, message_data_size, destroy_callback);
        if (message_data_size)
            memcpy(message->m_Data, message_data, message_data_size);
        bool wake = Append(s, message);
        Unlock(&s->m_QueueLock);
        if (wake)
            WakeDispatcher(s);
        return RESULT_OK;
    }

    // Call sites of the post's profiler scope and counter. The QV_PROFILE_ macros are written out
    // so the common post tests both sites inline and keeps its tail calls, which the scope
    // object's destructor would forbid.
    static std::atomic<uint64_t> g_PostScopeSite(qvProfile::CALL_SITE_UNRESOLVED);
    static std::atomic<uint64_t> g_PostCounterSite(qvProfile::CALL_SITE_UNRESOLVED);

    // Resolved, to no scope or counter: the profiler was down when the site was first reached.
    static inline bool IsSiteInert(const std::atomic<uint64_t>* site)
    {
        uint64_t value = site->load(std::memory_order_acquire);
        return (uint32_t)value == qvProfile::INVALID_INDEX && value != qvProfile::CALL_SITE_UNRESOLVED;
    }

    static Result __attribute__((noinline)) PostProfiled(const URL* sender, const URL* receiver, uint64_t message_id,
                                                         uint64_t user_data1, uint64_t user_data2, uintptr_t descriptor,
                                                         const void* message_data, uint32_t message_data_size,
                                                         MessageDestroyCallback destroy_callback)
    {
        uint64_t scope = qvProfile::GetScopeSite(&g_PostScopeSite, "Message", "Post");
        qvProfile::ScopedSample sample((uint32_t)scope, "Post", (uint32_t)(scope >> 32));
        uint32_t counter = qvProfile::GetCounterSite(&g_PostCounterSite, "Messages");
        if (counter != qvProfile::INVALID_INDEX)
            qvProfile::AddCounterByIndex(counter, 1);
        return PostSlow(sender, receiver, message_id, user_data1, user_data2, descriptor, message_data,
                        message_data_size, destroy_callback);
    }

    // The common post is inline and makes no call that returns here: whatever it cannot finish
    // it hands, with the arguments untouched, to a function that does the rest.
    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uint64_t user_data2, uintptr_t descriptor, const void* message_data,
                uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        if (__builtin_expect(!IsSiteInert(&g_PostScopeSite) || !IsSiteInert(&g_PostCounterSite), 0))
            return PostProfiled(sender, receiver, message_id, user_data1, user_data2, descriptor, message_data,
                                message_data_size, destroy_callback);
        if (__builtin_expect(receiver == 0, 0))
            return RESULT_SOCKET_NOT_FOUND;

        HSocket socket = receiver->m_Socket;
        MessageSocket* s = g_Index[IndexSlot(socket)].load(std::memory_order_acquire);
        uint32_t size = ((uint32_t)sizeof(Message) + message_data_size + 15) & ~15u;
        if (__builtin_expect(s == 0 || message_data_size > MAX_PAYLOAD_SIZE
                             || s->m_QueueLock.m_Word.exchange(1, std::memory_order_acquire) != 0, 0))
            goto slow;
        if (__builtin_expect(!s->m_Registered || s->m_Socket != socket || s->m_CurrentPage == 0
                             || PAGE_SIZE - s->m_CurrentUsed < size, 0))
        {
            Unlock(&s->m_QueueLock);
            goto slow;
        }

        {
            Message* message = (Message*)(s->m_CurrentPage->m_Memory + s->m_CurrentUsed);
            s->m_CurrentUsed += size;
            FillHeader(message, sender, receiver, message_id, user_data1, user_data2, descriptor, message_data_size, destroy_callback);
            bool wake = Append(s, message);
            if (__builtin_expect(message_data_size > 32 || wake, 0))
                return FinishPost(s, message->m_Data, message_data, message_data_size, wake);
            CopySmallPayload(message->m_Data, (const uint8_t*)message_data, message_data_size);
            Unlock(&s->m_QueueLock);
            return RESULT_OK;
        }

    slow:
        return PostSlow(sender, receiver, message_id, user_data1, user_data2, descriptor, message_data,
                        message_data_size, destroy_callback);
    }

    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback)
    {
        return Post(sender, receiver, message_id, user_data1, 0, descriptor, message_data,
                    message_data_size, destroy_callback);
    }

    // Sleeps once on the socket's condition variable unless a message is queued or the socket
    // is deleted by the time the wait is announced.
    static void WaitForPost(MessageSocket* s)
    {
        qvMutex::Lock(s->m_Mutex);
        Lock(&s->m_QueueLock);
        bool wait = s->m_Header == 0 && s->m_Registered;
        s->m_Waiting = wait;
        Unlock(&s->m_QueueLock);
        // Once: the caller loops, and a wake-up without a message simply dispatches nothing.
        if (wait)
            qvConditionVariable::Wait(s->m_Condition, s->m_Mutex);
        qvMutex::Unlock(s->m_Mutex);
    }

    static uint32_t DispatchInternal(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr, bool blocking)
    {
        MessageSocket* s = AcquireSocket(socket);
        if (s == 0)
            return 0;

        Lock(&s->m_QueueLock);
        if (s->m_Header == 0)
        {
            Unlock(&s->m_QueueLock);
            if (!blocking)
            {
                ReleaseSocket(s);
                return 0;
            }
            WaitForPost(s);
            Lock(&s->m_QueueLock);
            s->m_Waiting = false;
        }

        // The sample is named after the socket; the name is only built while profiling.
        const char* sample_name = 0;
        uint32_t sample_hash = 0;
        if (qvProfile::IsInitialized())
        {
            char name[MAX_PROFILE_NAME_LENGTH + 1];
            qvStrlCpy(name, "Dispatch ", sizeof(name));
            qvStrlCat(name, s->m_Name, sizeof(name));
            uint32_t length = (uint32_t)strlen(name);
            sample_hash = qvHashBufferNoReverse32(name, length);
            sample_name = qvProfile::Internalize(name, length, sample_hash);
        }
        QV_PROFILE_DYN_SCOPE("Message", sample_name, sample_hash);

        // Every full page was retired before this point, so all its messages are in the taken
        // queue (or were dispatched earlier): once they are handled, the pages are free.
        Message* message = s->m_Header;
        MemoryPage* full_pages = s->m_FullPages;
        s->m_Header = 0;
        s->m_Tail = 0;
        s->m_FullPages = 0;
        Unlock(&s->m_QueueLock);

        uint32_t count = 0;
        while (message)
        {
            Message* next = message->m_Next;
            dispatch_callback(message, user_ptr);
            if (message->m_DestroyCallback)
                message->m_DestroyCallback(message);
            message = next;
            ++count;
        }

        if (full_pages)
        {
            MemoryPage* last = full_pages;
            while (last->m_NextPage)
                last = last->m_NextPage;
            Lock(&s->m_QueueLock);
            last->m_NextPage = s->m_FreePages;
            s->m_FreePages = full_pages;
            Unlock(&s->m_QueueLock);
        }

        ReleaseSocket(s);
        return count;
    }

    uint32_t Dispatch(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr)
    {
        return DispatchInternal(socket, dispatch_callback, user_ptr, false);
    }

    uint32_t DispatchBlocking(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr)
    {
        return DispatchInternal(socket, dispatch_callback, user_ptr, true);
    }

    static void ConsumeCallback(Message* message, void* user_ptr)
    {
        (void)message;
        (void)user_ptr;
    }

    uint32_t Consume(HSocket socket)
    {
        return Dispatch(socket, ConsumeCallback, 0);
    }

    Result ParseURL(const char* uri, StringURL* out_url)
    {
        memset(out_url, 0, sizeof(*out_url));
        if (uri == 0)
            return RESULT_OK;

        const char* socket_end = 0;
        const char* hash = 0;
        const char* end = uri;
        for (; *end; ++end)
        {
            if (*end == '#')
            {
                if (hash)
                    return RESULT_MALFORMED_URL;
                hash = end;
            }
            else if (*end == ':')
            {
                if (socket_end || hash)
                    return RESULT_MALFORMED_URL;
                socket_end = end;
            }
        }

        const char* path = uri;
        if (socket_end)
        {
            uint32_t socket_size = (uint32_t)(socket_end - uri);
            if (socket_size > MAX_SOCKET_NAME_LENGTH)
                return RESULT_MALFORMED_URL;
            out_url->m_Socket = uri;
            out_url->m_SocketSize = socket_size;
            path = socket_end + 1;
        }

        const char* path_end = hash ? hash : end;
        out_url->m_Path = path;
        out_url->m_PathSize = (uint32_t)(path_end - path);
        if (hash)
        {
            out_url->m_Fragment = hash + 1;
            out_url->m_FragmentSize = (uint32_t)(end - hash - 1);
        }
        return RESULT_OK;
    }

    void ResetURL(URL* url)
    {
        memset(url, 0, sizeof(*url));
    }
}
