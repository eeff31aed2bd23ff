#include <qvlib/message.h>

#include <atomic>
#include <string.h>

#include <qvlib/condition_variable.h>
#include <qvlib/mutex.h>
#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>

#define QV_MESSAGE_PAGE_SIZE 4096

namespace qvMessage
{
    // Longest profiler sample name of a dispatch, "Dispatch " and the socket's name.
    static const uint32_t MAX_PROFILE_NAME_LENGTH = 127;

    static_assert(sizeof(Message) == 128, "posted payloads follow a 128-byte header");
    static_assert(offsetof(Message, m_Data) == 128, "the payload starts right after the header");
    static_assert(PAGE_SIZE == QV_MESSAGE_PAGE_SIZE, "one page size");
    static_assert(MAX_PAYLOAD_SIZE == PAGE_SIZE - sizeof(Message), "the largest payload fills a page");

    // Messages are carved from pages back to back. A page is recycled only once no message in it
    // can still be queued (see Dispatch), so the memory of a queued message stays put.
    struct MemoryPage
    {
        alignas(16) uint8_t m_Memory[PAGE_SIZE];
        // Bytes handed out from m_Memory.
        uint32_t            m_Current;
        MemoryPage*         m_NextPage;
    };

    struct MessageSocket
    {
        // Guarded by the table's spin lock: 1 for the table's own reference, plus one per
        // operation in progress. The thread that brings it to 0 destroys the record.
        uint32_t                                m_RefCount;
        HSocket                                 m_Socket;
        char*                                   m_Name;
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_Condition;

        // Everything below is guarded by m_Mutex.
        Message*                                m_Header;
        Message*                                m_Tail;
        // The page messages are carved from; never recycled while it is current.
        MemoryPage*                             m_CurrentPage;
        MemoryPage*                             m_FreePages;
        // Pages retired from being current whose messages may still be queued.
        MemoryPage*                             m_FullPages;
    };

    // The socket table and every m_RefCount. Held for a lookup or a counter change, never while
    // calling out, so a busy loop beats sleeping on a mutex.
    static std::atomic<uint32_t> g_SpinLock(0);
    static qvHashTable<HSocket, MessageSocket*> g_Sockets;

    static void SpinLock()
    {
        for (;;)
        {
            uint32_t expected = 0;
            if (g_SpinLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            while (g_SpinLock.load(std::memory_order_relaxed) != 0)
                __builtin_ia32_pause();
        }
    }

    static void SpinUnlock()
    {
        // A release store frees the lock as surely as an exchange, without a locked instruction.
        g_SpinLock.store(0, std::memory_order_release);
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

    static void DestroySocket(MessageSocket* s)
    {
        Message* message = s->m_Header;
        while (message)
        {
            Message* next = message->m_Next;
            if (message->m_DestroyCallback)
                message->m_DestroyCallback(message);
            message = next;
        }
        FreePages(s->m_CurrentPage);
        FreePages(s->m_FreePages);
        FreePages(s->m_FullPages);
        delete[] s->m_Name;
        qvConditionVariable::Delete(s->m_Condition);
        qvMutex::Delete(s->m_Mutex);
        delete s;
    }

    // Finds the record and holds a reference to it, or null.
    static MessageSocket* AcquireSocket(HSocket socket)
    {
        SpinLock();
        MessageSocket** entry = g_Sockets.Capacity() != 0 ? g_Sockets.Get(socket) : 0;
        MessageSocket* s = entry ? *entry : 0;
        if (s)
        {
            QV_ASSERT(s->m_RefCount >= 1);
            ++s->m_RefCount;
        }
        SpinUnlock();
        return s;
    }

    static void ReleaseSocket(MessageSocket* s)
    {
        SpinLock();
        uint32_t count = --s->m_RefCount;
        SpinUnlock();
        if (count == 0)
            DestroySocket(s);
    }

    static bool SocketExists(HSocket socket)
    {
        SpinLock();
        bool exists = g_Sockets.Capacity() != 0 && g_Sockets.Get(socket) != 0;
        SpinUnlock();
        return exists;
    }

    Result NewSocket(const char* name, HSocket* socket)
    {
        SpinLock();
        if (g_Sockets.Capacity() == 0)
            g_Sockets.SetCapacity(MAX_SOCKETS, MAX_SOCKETS);
        SpinUnlock();

        if (!IsValidName(name))
            return RESULT_INVALID_SOCKET_NAME;

        HSocket existing;
        if (GetSocket(name, &existing) == RESULT_OK)
            return RESULT_SOCKET_EXISTS;

        // Made before the spin lock is taken: nothing allocates while it is held.
        HSocket hash = qvHashString64(name);
        size_t name_length = strlen(name);
        MessageSocket* s = new MessageSocket;
        memset((void*)s, 0, sizeof(*s));
        s->m_RefCount = 1;
        s->m_Socket = hash;
        s->m_Name = new char[name_length + 1];
        memcpy(s->m_Name, name, name_length + 1);
        s->m_Mutex = qvMutex::New();
        s->m_Condition = qvConditionVariable::New();

        SpinLock();
        Result result = RESULT_OK;
        if (g_Sockets.Full())
            result = RESULT_SOCKET_OUT_OF_RESOURCES;
        else if (g_Sockets.Get(hash))
            // Lost a race with another creator of the same name.
            result = RESULT_SOCKET_EXISTS;
        else
            g_Sockets.Put(hash, s);
        SpinUnlock();

        if (result != RESULT_OK)
        {
            DestroySocket(s);
            return result;
        }
        *socket = hash;
        return RESULT_OK;
    }

    Result DeleteSocket(HSocket socket)
    {
        SpinLock();
        MessageSocket** entry = g_Sockets.Capacity() != 0 ? g_Sockets.Get(socket) : 0;
        MessageSocket* s = entry ? *entry : 0;
        if (s)
            g_Sockets.Erase(socket);
        SpinUnlock();
        if (s == 0)
            return RESULT_SOCKET_NOT_FOUND;

        // The table's reference is ours until the release below. No one can post any more, so a
        // thread waiting in DispatchBlocking would never wake unless told.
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
        SpinLock();
        MessageSocket** entry = g_Sockets.Capacity() != 0 ? g_Sockets.Get(socket) : 0;
        const char* name = entry ? (*entry)->m_Name : 0;
        SpinUnlock();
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
        MessageSocket* s = AcquireSocket(socket);
        if (s == 0)
            return false;
        qvMutex::Lock(s->m_Mutex);
        bool has_messages = s->m_Header != 0;
        qvMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return has_messages;
    }

    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uint64_t user_data2, uintptr_t descriptor, const void* message_data,
                uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        QV_PROFILE_SCOPE("Message", "Post");
        QV_PROFILE_COUNTER("Messages", 1);

        if (receiver == 0)
            return RESULT_SOCKET_NOT_FOUND;
        MessageSocket* s = AcquireSocket(receiver->m_Socket);
        if (s == 0)
            return RESULT_SOCKET_NOT_FOUND;

        // 64 bits, so a huge payload size cannot wrap into a small one.
        uint64_t size = ((uint64_t)sizeof(Message) + message_data_size + 15) & ~(uint64_t)15;
        QV_ASSERT(size <= QV_MESSAGE_PAGE_SIZE);

        qvMutex::Lock(s->m_Mutex);

        MemoryPage* page = s->m_CurrentPage;
        if (page == 0 || PAGE_SIZE - page->m_Current < size)
        {
            if (page)
            {
                page->m_NextPage = s->m_FullPages;
                s->m_FullPages = page;
            }
            page = s->m_FreePages;
            if (page)
                s->m_FreePages = page->m_NextPage;
            else
                page = new MemoryPage;
            page->m_Current = 0;
            page->m_NextPage = 0;
            s->m_CurrentPage = page;
        }
        Message* message = (Message*)(page->m_Memory + page->m_Current);
        page->m_Current += (uint32_t)size;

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
        if (message_data_size)
            memcpy(message->m_Data, message_data, message_data_size);

        bool was_empty = s->m_Header == 0;
        if (was_empty)
            s->m_Header = message;
        else
            s->m_Tail->m_Next = message;
        s->m_Tail = message;
        qvMutex::Unlock(s->m_Mutex);

        // Signalled after the unlock, so the woken dispatcher does not block on the mutex at once.
        // The dispatcher tests the queue under the mutex before it waits, so no wake-up is lost;
        // at worst it wakes to a queue it already drained, which a blocking dispatch allows.
        if (was_empty)
            qvConditionVariable::Signal(s->m_Condition);
        ReleaseSocket(s);
        return RESULT_OK;
    }

    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback)
    {
        return Post(sender, receiver, message_id, user_data1, 0, descriptor, message_data,
                    message_data_size, destroy_callback);
    }

    static uint32_t DispatchInternal(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr, bool blocking)
    {
        MessageSocket* s = AcquireSocket(socket);
        if (s == 0)
            return 0;

        qvMutex::Lock(s->m_Mutex);
        if (s->m_Header == 0)
        {
            if (!blocking)
            {
                qvMutex::Unlock(s->m_Mutex);
                ReleaseSocket(s);
                return 0;
            }
            // Once: the caller loops, and a wake-up without a message simply dispatches nothing.
            qvConditionVariable::Wait(s->m_Condition, s->m_Mutex);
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
        qvMutex::Unlock(s->m_Mutex);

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
            qvMutex::Lock(s->m_Mutex);
            last->m_NextPage = s->m_FreePages;
            s->m_FreePages = full_pages;
            qvMutex::Unlock(s->m_Mutex);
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
