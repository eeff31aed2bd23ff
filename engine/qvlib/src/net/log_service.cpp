// The TCP log service. LogInternal hands each line to Send, which only posts it to "@log" (it
// runs inside the log and must neither touch a socket nor log). The "log" thread wakes every 30
// ms, accepts a waiting client, and sends the queued lines to every client.
//
// Two guards keep the service from harming the game it serves: it listens on 127.0.0.1 only, so
// the log is not offered to the network, and the clients are non-blocking, so a client that does
// not read cannot stall the thread: a send that would block drops that client instead, and "@log"
// keeps draining.

#include <qvlib/log_service.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvlib/mutex.h>
#include <qvlib/poller.h>
#include <qvlib/qvstring.h>
#include <qvlib/socket.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>

namespace qvLog
{
    static const uint32_t LOG_FEATURE = 4;
    static const uint32_t MAX_CONNECTIONS = 16;
    static const uint32_t THREAD_STACK_SIZE = 0x80000;
    static const uint32_t LOOP_SLEEP_US = 30000;
    static const int LISTEN_BACKLOG = 32;
    static const uint32_t ERROR_TEXT_SIZE = 1024;
    static const char MESSAGE_SOCKET_NAME[] = "@log";

    // Byte 0 of a "@log" payload; a line and its NUL follow LINE.
    static const uint8_t PAYLOAD_LINE = 0;
    static const uint8_t PAYLOAD_STOP = 1;

    static const char GREETING[] = "0 OK\n";
    static const char REFUSAL[] = "1 Too many log connections opened\n";

    struct LogServer
    {
        // Guards the client list and the listening socket: the thread's accept step and
        // ServerUpdate may run at once.
        qvMutex::HMutex           m_Mutex;
        qvArray<qvSocket::Socket> m_Connections;
        // -1 while there is none (a re-creation failed).
        qvSocket::Socket          m_ServerSocket;
        uint16_t                  m_Port;
        qvMessage::HSocket        m_MessageSocket;
        qvThread::Thread          m_Thread;
        // Set by the stop message; read only by the "log" thread.
        bool                      m_Stop;
    };

    // Null while the service is not running. Send reads only the message socket, which stays
    // safe to post to after it is deleted (the post then fails).
    static std::atomic<LogServer*>        g_Server(0);
    static std::atomic<qvMessage::HSocket> g_MessageSocket(0);

    static void ReportError(const char* format, int result)
    {
        char text[ERROR_TEXT_SIZE];
        qvSnPrintf(text, sizeof(text), format, result, qvSocket::ResultToString((qvSocket::Result)result));
        fprintf(stderr, "ERROR:QVLIB: %s\n", text);
    }

    // The port of QV_LOG_PORT when it is a whole base-10 number in 1..65535, else 0.
    static uint16_t ConfiguredPort()
    {
        const char* text = getenv("QV_LOG_PORT");
        if (!text || !*text)
            return 0;
        char* end = 0;
        long port = strtol(text, &end, 10);
        if (*end != 0 || port < 1 || port > 65535)
            return 0;
        return (uint16_t)port;
    }

    // Makes the listening socket on address:port; -1 on failure (reported on standard error).
    static qvSocket::Socket Listen(qvSocket::Address address, uint16_t port)
    {
        qvSocket::Socket socket = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Domain domain = address.m_family == qvSocket::DOMAIN_IPV6 ? qvSocket::DOMAIN_IPV6 : qvSocket::DOMAIN_IPV4;
        qvSocket::Result result = qvSocket::New(domain, qvSocket::TYPE_STREAM, qvSocket::PROTOCOL_TCP, &socket);
        const char* failure = 0;
        if (result != qvSocket::RESULT_OK)
            failure = "Unable to create log socket (%d): %s";
        if (!failure)
        {
            qvSocket::SetReuseAddress(socket, true);
            result = qvSocket::Bind(socket, address, port);
            if (result != qvSocket::RESULT_OK)
                failure = "Unable to bind to log socket (%d): %s";
        }
        if (!failure)
        {
            result = qvSocket::Listen(socket, LISTEN_BACKLOG);
            if (result != qvSocket::RESULT_OK)
                failure = "Unable to listen on log socket (%d): %s";
        }
        if (failure)
        {
            ReportError(failure, result);
            if (socket != qvSocket::INVALID_SOCKET_HANDLE)
                qvSocket::Delete(socket);
            return qvSocket::INVALID_SOCKET_HANDLE;
        }
        return socket;
    }

    static qvSocket::Socket NewListener()
    {
        if (!qvLib::IsDebugMode() || !qvLib::FeaturesSupported(LOG_FEATURE))
            return qvSocket::INVALID_SOCKET_HANDLE;
        // The loopback address only: the log is for tools on this machine.
        qvSocket::Address address;
        address.m_family = qvSocket::DOMAIN_IPV4;
        address.m_address[3] = htonl(0x7f000001);
        return Listen(address, ConfiguredPort());
    }

    // Replaces a listening socket that failed, on the same address and port.
    static void RecreateListener(LogServer* server)
    {
        if (!qvLib::IsDebugMode() || !qvLib::FeaturesSupported(LOG_FEATURE))
            return;
        qvSocket::Address address;
        uint16_t port = 0;
        qvSocket::Result result = qvSocket::GetName(server->m_ServerSocket, &address, &port);
        if (result != qvSocket::RESULT_OK)
        {
            ReportError("Unable to retrieve socket information (%d): %s", result);
            return;
        }
        result = qvSocket::Delete(server->m_ServerSocket);
        server->m_ServerSocket = qvSocket::INVALID_SOCKET_HANDLE;
        if (result != qvSocket::RESULT_OK)
            ReportError("Unable to delete old log socket (%d): %s", result);
        server->m_ServerSocket = Listen(address, port);
    }

    static void CloseClient(qvSocket::Socket socket)
    {
        qvSocket::Shutdown(socket, qvSocket::SHUTDOWNTYPE_READWRITE);
        qvSocket::Delete(socket);
    }

    // Sends all of text, or fails. The client is non-blocking: a full send buffer fails at once.
    static bool SendAll(qvSocket::Socket socket, const char* text, int length)
    {
        while (length > 0)
        {
            int sent = 0;
            qvSocket::Result result = qvSocket::Send(socket, text, length, &sent);
            if (result == qvSocket::RESULT_INTR || result == qvSocket::RESULT_TRY_AGAIN)
                continue;
            if (result != qvSocket::RESULT_OK)
                return false;
            text += sent;
            length -= sent;
        }
        return true;
    }

    static void AcceptStep(LogServer* server)
    {
        QV_MUTEX_SCOPED_LOCK(server->m_Mutex);
        if (server->m_ServerSocket == qvSocket::INVALID_SOCKET_HANDLE)
            return;
        qvSocket::Selector selector;
        qvSocket::SelectorZero(&selector);
        qvSocket::SelectorSet(&selector, qvSocket::SELECTOR_KIND_READ, server->m_ServerSocket);
        qvSocket::Select(&selector, 0);
        if (!qvSocket::SelectorIsSet(&selector, qvSocket::SELECTOR_KIND_READ, server->m_ServerSocket))
            return;

        qvSocket::Address address;
        qvSocket::Socket client = qvSocket::INVALID_SOCKET_HANDLE;
        qvSocket::Result result = qvSocket::Accept(server->m_ServerSocket, &address, &client);
        if (result != qvSocket::RESULT_OK)
        {
            if (result == qvSocket::RESULT_BADF || result == qvSocket::RESULT_CONNABORTED)
                RecreateListener(server);
            return;
        }
        if (server->m_Connections.Full())
        {
            qvLogError("Too many log connections opened");
            SendAll(client, REFUSAL, (int)sizeof(REFUSAL) - 1);
            CloseClient(client);
            return;
        }
        qvSocket::SetBlocking(client, false);
        if (!SendAll(client, GREETING, (int)sizeof(GREETING) - 1))
        {
            CloseClient(client);
            return;
        }
        qvSocket::SetNoDelay(client, true);
        server->m_Connections.Push(client);
    }

    // Drops the clients whose peer closed or failed, so lines are not sent to them.
    static void DropClosedClients(LogServer* server)
    {
        qvArray<qvSocket::Socket>& connections = server->m_Connections;
        if (connections.Empty())
            return;
        qvFileDescriptor::Poller poller;
        qvFileDescriptor::PollerReset(&poller);
        for (uint32_t i = 0; i < connections.Size(); ++i)
            qvFileDescriptor::PollerSetEvent(&poller, qvFileDescriptor::EVENT_ERROR, connections[i]);
        if (qvFileDescriptor::Wait(&poller, 0) <= 0)
            return;
        uint32_t i = 0;
        while (i < connections.Size())
        {
            if (qvFileDescriptor::PollerHasEvent(&poller, qvFileDescriptor::EVENT_ERROR, connections[i]))
            {
                CloseClient(connections[i]);
                connections.EraseSwap(i);
            }
            else
            {
                ++i;
            }
        }
    }

    static void SendToClients(LogServer* server, const char* text, int length)
    {
        qvArray<qvSocket::Socket>& connections = server->m_Connections;
        uint32_t i = 0;
        while (i < connections.Size())
        {
            if (SendAll(connections[i], text, length))
            {
                ++i;
                continue;
            }
            // The last client moves into this place and is served next.
            CloseClient(connections[i]);
            connections.EraseSwap(i);
        }
    }

    static void Dispatch(qvMessage::Message* message, void* user_ptr)
    {
        LogServer* server = (LogServer*)user_ptr;
        if (message->m_DataSize == 0)
            return;
        const uint8_t* payload = message->m_Data;
        if (payload[0] == PAYLOAD_STOP)
        {
            server->m_Stop = true;
            return;
        }
        const char* text = (const char*)payload + 1;
        int length = (int)strnlen(text, message->m_DataSize - 1);
        SendToClients(server, text, length);
    }

    static void ServerThread(void* arg)
    {
        LogServer* server = (LogServer*)arg;
        while (!server->m_Stop)
        {
            qvTime::Sleep(LOOP_SLEEP_US);
            AcceptStep(server);
            QV_MUTEX_SCOPED_LOCK(server->m_Mutex);
            if (qvMessage::HasMessages(server->m_MessageSocket))
                DropClosedClients(server);
            qvMessage::Dispatch(server->m_MessageSocket, Dispatch, server);
        }
    }

    static bool IsRunning()
    {
        return g_Server.load() != 0;
    }

    static void Start()
    {
        if (!qvLib::IsDebugMode() || !qvLib::FeaturesSupported(LOG_FEATURE))
            return;
        if (IsRunning())
        {
            fprintf(stderr, "ERROR:QVLIB: qvLog already initialized\n");
            return;
        }
        qvSocket::Socket listener = NewListener();
        if (listener == qvSocket::INVALID_SOCKET_HANDLE)
            return;

        qvSocket::Address address;
        uint16_t port = 0;
        qvSocket::GetName(listener, &address, &port);
        qvMessage::HSocket message_socket = 0;
        if (qvMessage::NewSocket(MESSAGE_SOCKET_NAME, &message_socket) != qvMessage::RESULT_OK)
        {
            fprintf(stderr, "ERROR:QVLIB: Unable to create @log message socket\n");
            qvSocket::Delete(listener);
            return;
        }

        LogServer* server = new LogServer;
        server->m_Mutex = qvMutex::New();
        server->m_Connections.SetCapacity(MAX_CONNECTIONS);
        server->m_ServerSocket = listener;
        server->m_Port = port;
        server->m_MessageSocket = message_socket;
        server->m_Stop = false;
        g_MessageSocket.store(message_socket);
        g_Server.store(server);
        server->m_Thread = qvThread::New(ServerThread, THREAD_STACK_SIZE, server, "log");
        qvLogInfo("Log server started on port %u", (unsigned int)port);
    }

    static void Stop()
    {
        LogServer* server = g_Server.load();
        if (!server)
            return;
        uint8_t stop = PAYLOAD_STOP;
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = server->m_MessageSocket;
        qvMessage::Post(0, &receiver, 0, 0, 0, 0, &stop, 1, 0);
        qvThread::Join(server->m_Thread);

        g_Server.store(0);
        g_MessageSocket.store(0);
        for (uint32_t i = 0; i < server->m_Connections.Size(); ++i)
            CloseClient(server->m_Connections[i]);
        if (server->m_ServerSocket != qvSocket::INVALID_SOCKET_HANDLE)
            qvSocket::Delete(server->m_ServerSocket);
        qvMessage::DeleteSocket(server->m_MessageSocket);
        qvMutex::Delete(server->m_Mutex);
        delete server;
    }

    // Runs inside LogInternal: posts, and nothing else.
    static void Send(const char* line, uint32_t length)
    {
        qvMessage::HSocket socket = g_MessageSocket.load();
        if (socket == 0)
            return;
        uint8_t payload[MAX_LINE_SIZE + 1];
        if (length > MAX_LINE_SIZE - 1)
            length = MAX_LINE_SIZE - 1;
        payload[0] = PAYLOAD_LINE;
        memcpy(payload + 1, line, length);
        payload[length + 1] = 0;
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = socket;
        qvMessage::Post(0, &receiver, 0, 0, 0, 0, payload, length + 2, 0);
    }

    void InstallLogService()
    {
        static const ServiceHooks hooks = {Start, Stop, IsRunning, Send};
        SetServiceHooks(&hooks);
    }

    uint16_t GetPort()
    {
        LogServer* server = g_Server.load();
        return server ? server->m_Port : 0;
    }

    void ServerUpdate()
    {
        LogServer* server = g_Server.load();
        if (server)
            AcceptStep(server);
    }
}
