#ifndef QVLIB_MESSAGE_H
#define QVLIB_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

// Named, thread-safe mailboxes. Any thread may post to any socket; the socket's owner drains it on
// its own thread by dispatching it to a handler. Posting copies the message once into pages the
// receiving socket owns and recycles, so a socket in steady use never touches the allocator.
namespace qvMessage
{
    // The 64-bit hash of the socket's name; 0 means none.
    typedef uint64_t HSocket;

    enum Result
    {
        RESULT_OK                       = 0,
        RESULT_SOCKET_EXISTS            = -1,
        RESULT_SOCKET_NOT_FOUND         = -2,
        RESULT_SOCKET_OUT_OF_RESOURCES  = -3,
        RESULT_INVALID_SOCKET_NAME      = -4,
        RESULT_MALFORMED_URL            = -5,
        RESULT_NAME_OK_SOCKET_NOT_FOUND = -6,
    };

    static const uint32_t MAX_SOCKETS = 256;
    static const uint32_t PAGE_SIZE = 4096;
    // A header and its payload, rounded up to 16 bytes, fill at most one page.
    static const uint32_t MAX_PAYLOAD_SIZE = 3968;
    // Longest socket part ParseURL accepts.
    static const uint32_t MAX_SOCKET_NAME_LENGTH = 63;

    struct URL
    {
        HSocket  m_Socket;
        // Always 0; comparisons ignore it.
        uint64_t m_Reserved;
        uint64_t m_Path;
        uint64_t m_Fragment;
    };

    struct Message;
    // Called once when a message is done with: after its handler, or when its socket is
    // destroyed with the message still queued.
    typedef void (*MessageDestroyCallback)(Message* message);
    typedef void (*DispatchCallback)(Message* message, void* user_ptr);

    // A queued message: this header, then the payload. Valid only during the dispatch callback.
    struct Message
    {
        URL                    m_Sender;
        URL                    m_Receiver;
        uint64_t               m_Id;
        uint64_t               m_UserData1;
        uint64_t               m_UserData2;
        // The qdf descriptor of the payload's type, or 0 for raw bytes.
        uint64_t               m_Descriptor;
        uint32_t               m_DataSize;
        Message*               m_Next;
        MessageDestroyCallback m_DestroyCallback;
        alignas(16) uint8_t    m_Data[0];
    };

    // The text form socket:path#fragment split into views of the caller's text; absent parts are
    // null with size 0.
    struct StringURL
    {
        const char* m_Socket;
        uint32_t    m_SocketSize;
        const char* m_Path;
        uint32_t    m_PathSize;
        const char* m_Fragment;
        uint32_t    m_FragmentSize;
    };

    // A valid name is not empty and holds neither '#' nor ':'.
    Result NewSocket(const char* name, HSocket* socket);
    // Queued messages run their destroy callbacks, never their handler. A thread blocked in
    // DispatchBlocking on the socket is woken.
    Result DeleteSocket(HSocket socket);
    // Writes the name's hash whenever the name is valid, also when no such socket exists.
    Result GetSocket(const char* name, HSocket* socket);
    const char* GetSocketName(HSocket socket);
    bool IsSocketValid(HSocket socket);
    bool HasMessages(HSocket socket);

    // Queues a copy of the message at the receiver's socket; the caller's payload may be freed
    // right after. size above MAX_PAYLOAD_SIZE is an assertion: posters check first.
    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uint64_t user_data2, uintptr_t descriptor, const void* message_data,
                uint32_t message_data_size, MessageDestroyCallback destroy_callback);
    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback);

    // Hands every message queued so far to the callback, in posting order, on the calling thread
    // and without locks held. Messages posted meanwhile wait for the next dispatch. Returns how
    // many were handled. Only one thread dispatches a given socket.
    uint32_t Dispatch(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr);
    // As Dispatch, but first waits once for a post when the queue is empty; it may return 0.
    uint32_t DispatchBlocking(HSocket socket, DispatchCallback dispatch_callback, void* user_ptr);
    // Discards every queued message; destroy callbacks still run.
    uint32_t Consume(HSocket socket);

    Result ParseURL(const char* uri, StringURL* out_url);
    void ResetURL(URL* url);
}

#endif
