// The HTTP/1.1 client. A request takes a connection from the process-wide pool, writes the
// request through a staging buffer (so the request line, the headers and a small body leave in
// one send), reads the headers into the client's one 64 KiB buffer and streams the body from the
// same buffer to the content callback. Nothing is allocated per request.
//
// Input from the network is checked where it enters: the status line, every header line, the
// Content-Length and each chunk size must be well formed, or the response is a header error. A
// body that ends early is never reported complete and never committed to the cache. What goes
// out is checked too: a method, path or header that would break the request's lines is refused,
// so text from a script cannot smuggle headers or a second request in.
//
// A request that fails on a connection the pool had kept idle, before any byte of the answer
// arrived, is repeated on a fresh connection: the server closed the idle one. POST, PUT and PATCH
// are repeated only when the request had not been sent whole, since the server may have acted on
// it.

#include <qvlib/http_client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/connection_pool.h>
#include <qvlib/mutex.h>
#include <qvlib/qvstring.h>
#include <qvlib/ssl_socket.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "net_private.h"

namespace qvHttpClient
{
    static const uint32_t BUFFER_SIZE = 65536;
    static const uint32_t URI_SIZE = 2124;
    // Sockets wake at least this often (microseconds), so time-outs and cancels are seen.
    static const uint64_t SOCKET_TIMEOUT = 500000;
    static const int MAX_ATTEMPTS = 33;
    // A TLS upload above this many bytes is sent chunked, in chunks of this size.
    static const uint32_t CHUNK_SIZE = 16384;
    static const int64_t MAX_AGE_LIMIT = 2592000;
    static const uint32_t HEADER_LINE_SIZE = 8096;
    static const uint32_t POOL_CONNECTIONS = 32;
    static const uint32_t POOL_KEEP_ALIVE = 10;

    struct Client
    {
        char*                 m_Hostname;
        // "scheme://host:port/path" of the current request: the cache key.
        char                  m_URI[URI_SIZE];
        // The last failed socket operation of the current attempt; 0 otherwise.
        qvSocket::Result      m_SocketResult;
        // The status of the last response whose headers were read.
        int                   m_LastStatus;

        void*                 m_Userdata;
        HttpContent           m_HttpContent;
        HttpHeader            m_HttpHeader;
        HttpSendContentLength m_HttpSendContentLength;
        HttpWrite             m_HttpWrite;
        HttpWriteHeaders      m_HttpWriteHeaders;

        int32_t               m_MaxGetRetries;
        int32_t               m_RequestTimeout;
        // Monotonic microseconds; the time-out counts from here.
        uint64_t              m_RequestStart;
        Statistics            m_Statistics;
        qvHttpCache::HCache   m_HttpCache;
        bool                  m_Secure;
        uint16_t              m_Port;
        bool                  m_IgnoreCache;
        // Written by another thread; non-zero cancels.
        int*                  m_CancelFlag;

        // Headers and body pass through here; while a request is written, it stages the bytes.
        char                  m_Buffer[BUFFER_SIZE + 1];
    };

    struct Response
    {
        Client*                       m_Client;
        int                           m_Major;
        int                           m_Minor;
        int                           m_Status;
        // Where unconsumed body bytes start in the buffer; -1 until the headers are parsed.
        int32_t                       m_ContentOffset;
        // Valid bytes in the buffer.
        int32_t                       m_TotalReceived;
        // -1 when unknown.
        int64_t                       m_ContentLength;
        char                          m_ETag[64];
        uint32_t                      m_Chunked : 1;
        uint32_t                      m_CloseConnection : 1;
        // The whole request went out (a non-idempotent one is then never repeated).
        uint32_t                      m_RequestSent : 1;
        // A callback handed WriteHeader a line break.
        uint32_t                      m_InvalidArgument : 1;
        uint32_t                      m_MaxAge;
        qvHttpCache::HCacheCreator    m_CacheCreator;
        qvConnectionPool::HPool       m_Pool;
        qvConnectionPool::HConnection m_Connection;
        qvSocket::Socket              m_Socket;
        qvSSLSocket::Socket           m_SSLSocket;
        // Bytes staged in the client's buffer, not yet sent.
        uint32_t                      m_Staged;
    };

    NewParams::NewParams()
    {
        memset(this, 0, sizeof(*this));
        m_HttpContent = [](HResponse, void*, int, const void*, uint32_t) {};
        m_MaxGetRetries = 1;
    }

    // ---- The process-wide pool ---------------------------------------------------------------

    static qvMutex::HMutex PoolMutex()
    {
        // Made on first use (thread-safe), kept until the process ends.
        static qvMutex::HMutex mutex = qvMutex::New();
        return mutex;
    }

    static qvConnectionPool::HPool g_Pool = 0;

    static qvConnectionPool::HPool GetPool()
    {
        QV_MUTEX_SCOPED_LOCK(PoolMutex());
        if (!g_Pool)
        {
            qvConnectionPool::Params params;
            params.m_MaxConnections = POOL_CONNECTIONS;
            params.m_MaxKeepAlive = POOL_KEEP_ALIVE;
            qvConnectionPool::Result r = qvConnectionPool::New(&params, &g_Pool);
            QV_ASSERT(r == qvConnectionPool::RESULT_OK);
            (void)r;
        }
        return g_Pool;
    }

    qvConnectionPool::HPool GetConnectionPool()
    {
        return GetPool();
    }

    uint32_t ShutdownConnectionPool()
    {
        QV_MUTEX_SCOPED_LOCK(PoolMutex());
        return g_Pool ? qvConnectionPool::Shutdown(g_Pool, qvSocket::SHUTDOWNTYPE_READWRITE) : 0;
    }

    void ReopenConnectionPool()
    {
        qvConnectionPool::Reopen(GetPool());
    }

    Result Initialize()
    {
        return RESULT_OK;
    }

    Result Finalize()
    {
        return RESULT_OK;
    }

    // ---- Clients -----------------------------------------------------------------------------

    HClient New(const NewParams* params, const char* hostname, uint16_t port, bool secure, int* cancel_flag)
    {
        qvSocket::Address address;
        uint64_t timeout = params->m_RequestTimeout > 0 ? (uint64_t)params->m_RequestTimeout : 0;
        if (qvSocket::GetHostByName(hostname, &address, timeout, cancel_flag, true, true) != qvSocket::RESULT_OK)
            return 0;

        Client* client = (Client*)calloc(1, sizeof(Client));
        QV_ASSERT(client);
        client->m_Hostname = strdup(hostname);
        client->m_Userdata = params->m_Userdata;
        client->m_HttpContent = params->m_HttpContent;
        client->m_HttpHeader = params->m_HttpHeader;
        client->m_HttpSendContentLength = params->m_HttpSendContentLength;
        client->m_HttpWrite = params->m_HttpWrite;
        client->m_HttpWriteHeaders = params->m_HttpWriteHeaders;
        client->m_MaxGetRetries = params->m_MaxGetRetries;
        client->m_RequestTimeout = params->m_RequestTimeout;
        client->m_HttpCache = params->m_HttpCache;
        client->m_Secure = secure;
        client->m_Port = port;
        client->m_IgnoreCache = params->m_HttpCache == 0;
        client->m_CancelFlag = cancel_flag;
        return client;
    }

    HClient New(const NewParams* params, const char* hostname, uint16_t port)
    {
        return New(params, hostname, port, false, 0);
    }

    void Delete(HClient client)
    {
        free(client->m_Hostname);
        free(client);
    }

    Result SetOptionInt(HClient client, Option option, int64_t value)
    {
        switch (option)
        {
            case OPTION_MAX_GET_RETRIES:
                if (value <= 0 || value > INT32_MAX)
                    return RESULT_INVAL_ERROR;
                client->m_MaxGetRetries = (int32_t)value;
                return RESULT_OK;
            case OPTION_REQUEST_TIMEOUT:
                if (value < 0 || value > INT32_MAX)
                    return RESULT_INVAL_ERROR;
                client->m_RequestTimeout = (int32_t)value;
                return RESULT_OK;
            case OPTION_REQUEST_IGNORE_CACHE:
                client->m_IgnoreCache = value != 0;
                return RESULT_OK;
        }
        return RESULT_INVAL_ERROR;
    }

    qvSocket::Result GetLastSocketResult(HClient client)
    {
        return client->m_SocketResult;
    }

    int GetLastStatus(HClient client)
    {
        return client->m_LastStatus;
    }

    void GetStatistics(HClient client, Statistics* statistics)
    {
        *statistics = client->m_Statistics;
    }

    qvHttpCache::HCache GetHttpCache(HClient client)
    {
        return client->m_HttpCache;
    }

    static bool UsesCache(const Client* client)
    {
        return !client->m_IgnoreCache && client->m_HttpCache != 0;
    }

    // The request's budget is used up, or another thread cancelled it.
    static bool Stopped(const Client* client)
    {
        if (client->m_CancelFlag && __atomic_load_n(client->m_CancelFlag, __ATOMIC_ACQUIRE) != 0)
            return true;
        return client->m_RequestTimeout != 0
            && qvSocket::GetMonotonicTime() - client->m_RequestStart >= (uint64_t)client->m_RequestTimeout;
    }

    // ---- Sending -----------------------------------------------------------------------------

    // Sends everything, calling again after would-block answers; a stopped request ends it with
    // RESULT_WOULDBLOCK. A failure is recorded as the last socket result.
    static qvSocket::Result SendAll(Response* response, const char* data, uint32_t length)
    {
        Client* client = response->m_Client;
        while (length > 0)
        {
            int sent = 0;
            qvSocket::Result r = response->m_SSLSocket ? qvSSLSocket::Send(response->m_SSLSocket, data, (int)length, &sent)
                                                      : qvSocket::Send(response->m_Socket, data, (int)length, &sent);
            if (r == qvSocket::RESULT_OK)
            {
                data += sent;
                length -= (uint32_t)sent;
            }
            else if (r != qvSocket::RESULT_WOULDBLOCK && r != qvSocket::RESULT_TRY_AGAIN)
            {
                client->m_SocketResult = r;
                return r;
            }
            if (Stopped(client))
            {
                client->m_SocketResult = qvSocket::RESULT_WOULDBLOCK;
                return qvSocket::RESULT_WOULDBLOCK;
            }
        }
        return qvSocket::RESULT_OK;
    }

    static qvSocket::Result FlushStaged(Response* response)
    {
        uint32_t staged = response->m_Staged;
        response->m_Staged = 0;
        if (staged == 0)
            return response->m_Client->m_SocketResult;
        return SendAll(response, response->m_Client->m_Buffer, staged);
    }

    // Adds bytes to the request; they leave when the staging buffer fills or the request is done.
    static qvSocket::Result Emit(Response* response, const void* data, uint32_t length)
    {
        Client* client = response->m_Client;
        if (client->m_SocketResult != qvSocket::RESULT_OK)
            return client->m_SocketResult;
        const char* bytes = (const char*)data;
        while (length > 0)
        {
            if (response->m_Staged == BUFFER_SIZE)
            {
                qvSocket::Result r = FlushStaged(response);
                if (r != qvSocket::RESULT_OK)
                    return r;
            }
            uint32_t room = BUFFER_SIZE - response->m_Staged;
            uint32_t n = length < room ? length : room;
            memcpy(client->m_Buffer + response->m_Staged, bytes, n);
            response->m_Staged += n;
            bytes += n;
            length -= n;
        }
        return qvSocket::RESULT_OK;
    }

    static qvSocket::Result EmitText(Response* response, const char* text)
    {
        return Emit(response, text, (uint32_t)strlen(text));
    }

    int Write(HResponse response, const void* buffer, uint32_t length)
    {
        return Emit(response, buffer, length) == qvSocket::RESULT_OK ? 0 : -1;
    }

    static bool HasLineBreak(const char* text)
    {
        return strpbrk(text, "\r\n") != 0;
    }

    int WriteHeader(HResponse response, const char* name, const char* value)
    {
        if (HasLineBreak(name) || HasLineBreak(value))
        {
            // A line break would end the header and start another of the caller's choosing.
            qvLogError("Refusing the HTTP request header '%.64s': its name or value holds a line break", HasLineBreak(name) ? "" : name);
            response->m_InvalidArgument = 1;
            return -1;
        }
        char line[HEADER_LINE_SIZE];
        int n = qvSnPrintf(line, sizeof(line), "%s: %s\r\n", name, value);
        if (n < 0)
        {
            qvLogWarning("Truncated HTTP request header %s since it was larger than %d", name, (int)HEADER_LINE_SIZE);
            n = (int)sizeof(line) - 1;
        }
        return Emit(response, line, (uint32_t)n) == qvSocket::RESULT_OK ? 0 : -1;
    }

    static bool HasBody(const char* method)
    {
        return strcmp(method, "POST") == 0 || strcmp(method, "PUT") == 0 || strcmp(method, "PATCH") == 0;
    }

    // The whole request; the answer is the last socket result (0 when everything went out).
    static qvSocket::Result WriteRequest(Response* response, const char* method, const char* path)
    {
        Client* client = response->m_Client;
        EmitText(response, method);
        EmitText(response, " ");
        EmitText(response, path);
        EmitText(response, " HTTP/1.1\r\nHost: ");
        EmitText(response, client->m_Hostname);
        EmitText(response, "\r\n");
        if (client->m_HttpWriteHeaders && client->m_HttpWriteHeaders(response, client->m_Userdata) != 0)
        {
            // Refused headers fail the request even though nothing failed on the wire.
            if (response->m_InvalidArgument && client->m_SocketResult == qvSocket::RESULT_OK)
                client->m_SocketResult = qvSocket::RESULT_INVAL;
            return client->m_SocketResult;
        }
        if (UsesCache(client))
        {
            char etag[64];
            if (qvHttpCache::GetETag(client->m_HttpCache, client->m_URI, etag, sizeof(etag)) == qvHttpCache::RESULT_OK)
            {
                EmitText(response, "If-None-Match: ");
                EmitText(response, etag);
                EmitText(response, "\r\n");
            }
        }

        bool has_body = HasBody(method);
        uint32_t length = 0;
        bool chunked = false;
        if (has_body)
        {
            length = client->m_HttpSendContentLength ? client->m_HttpSendContentLength(response, client->m_Userdata) : 0;
            chunked = client->m_Secure && length > CHUNK_SIZE;
            char header[64];
            if (chunked)
                qvStrlCpy(header, "Transfer-Encoding: chunked\r\n", sizeof(header));
            else
                qvSnPrintf(header, sizeof(header), "Content-Length: %u\r\n", length);
            EmitText(response, header);
        }
        EmitText(response, "\r\n");

        if (has_body && client->m_HttpWrite && length > 0)
        {
            if (!chunked)
            {
                client->m_HttpWrite(response, 0, length, client->m_Userdata);
            }
            else
            {
                for (uint32_t offset = 0; offset < length; offset += CHUNK_SIZE)
                {
                    uint32_t size = length - offset < CHUNK_SIZE ? length - offset : CHUNK_SIZE;
                    char size_line[16];
                    qvSnPrintf(size_line, sizeof(size_line), "%x\r\n", size);
                    EmitText(response, size_line);
                    if (client->m_HttpWrite(response, offset, size, client->m_Userdata) != 0)
                    {
                        // The final chunk would make the server take the part sent as the whole
                        // upload: fail the request instead.
                        if (client->m_SocketResult == qvSocket::RESULT_OK)
                            client->m_SocketResult = qvSocket::RESULT_CONNABORTED;
                        response->m_Staged = 0;
                        return client->m_SocketResult;
                    }
                    EmitText(response, "\r\n");
                }
                EmitText(response, "0\r\n\r\n");
            }
        }
        FlushStaged(response);
        if (client->m_SocketResult == qvSocket::RESULT_OK)
            response->m_RequestSent = 1;
        return client->m_SocketResult;
    }

    // ---- Receiving ---------------------------------------------------------------------------

    enum ReceiveOutcome
    {
        RECEIVED_DATA,
        RECEIVED_END,
        RECEIVED_STOPPED,
        RECEIVED_ERROR,
    };

    // One receive into buffer (at most size bytes), calling again after would-block answers. The
    // end of the stream is 0 bytes or a reset; a failure is recorded as the last socket result.
    static ReceiveOutcome ReceiveSome(Response* response, char* buffer, uint32_t size, int* received)
    {
        Client* client = response->m_Client;
        for (;;)
        {
            *received = 0;
            qvSocket::Result r;
            if (response->m_SSLSocket)
                r = qvSSLSocket::Receive(response->m_SSLSocket, buffer, (int)size, received);
            else
                r = qvSocket::Receive(response->m_Socket, buffer, (int)size, received);
            if (r == qvSocket::RESULT_OK)
                return *received > 0 ? RECEIVED_DATA : RECEIVED_END;
            if (r == qvSocket::RESULT_CONNRESET)
                return RECEIVED_END;
            if (r != qvSocket::RESULT_WOULDBLOCK && r != qvSocket::RESULT_TRY_AGAIN)
            {
                client->m_SocketResult = r;
                return RECEIVED_ERROR;
            }
            if (Stopped(client))
                return RECEIVED_STOPPED;
        }
    }

    // Room for a receive into the buffer: a TLS read gives at most size - 1 bytes.
    static uint32_t ReceiveRoom(const Response* response, uint32_t free_bytes)
    {
        return response->m_SSLSocket ? free_bytes + 1 : free_bytes;
    }

    // ---- Headers -----------------------------------------------------------------------------

    enum ParseResult
    {
        PARSE_WANT_MORE,
        PARSE_ERROR,
        PARSE_COMPLETE,
    };

    static bool IsDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // A plain decimal that fits in 63 bits: digits only, at least one.
    static bool ParseDecimal(const char* text, int64_t* value)
    {
        if (!IsDigit(*text))
            return false;
        int64_t v = 0;
        for (; IsDigit(*text); ++text)
        {
            int digit = *text - '0';
            if (v > (INT64_MAX - digit) / 10)
                return false;
            v = v * 10 + digit;
        }
        if (*text != 0)
            return false;
        *value = v;
        return true;
    }

    static int64_t ParseMaxAge(const char* value)
    {
        const char* p = strstr(value, "max-age=");
        if (!p)
            return -1;
        p += 8;
        bool negative = *p == '-';
        if (negative)
            ++p;
        int64_t age = 0;
        for (; IsDigit(*p) && age <= MAX_AGE_LIMIT; ++p)
            age = age * 10 + (*p - '0');
        if (negative)
            return 0;
        return age > MAX_AGE_LIMIT ? MAX_AGE_LIMIT : age;
    }

    static char* TrimSpaces(char* text)
    {
        while (*text == ' ' || *text == '\t')
            ++text;
        size_t n = strlen(text);
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
            text[--n] = 0;
        return text;
    }

    static bool HandleHeader(Response* response, char* name, char* value)
    {
        Client* client = response->m_Client;
        if (qvStrCaseCmp(name, "Content-Length") == 0)
        {
            int64_t length = 0;
            // Not a length, or one that contradicts an earlier one: the body's end is unknowable.
            if (!ParseDecimal(value, &length) || (response->m_ContentLength != -1 && response->m_ContentLength != length))
            {
                qvLogError("Invalid Content-Length '%.32s' in the response from %s", value, client->m_URI);
                return false;
            }
            response->m_ContentLength = length;
        }
        else if (qvStrCaseCmp(name, "Transfer-Encoding") == 0)
        {
            if (qvStrCaseCmp(value, "chunked") == 0)
                response->m_Chunked = 1;
        }
        else if (qvStrCaseCmp(name, "Connection") == 0)
        {
            if (qvStrCaseCmp(value, "close") == 0)
                response->m_CloseConnection = 1;
        }
        else if (qvStrCaseCmp(name, "ETag") == 0)
        {
            qvStrlCpy(response->m_ETag, value, sizeof(response->m_ETag));
        }
        else if (qvStrCaseCmp(name, "Cache-Control") == 0)
        {
            int64_t max_age = ParseMaxAge(value);
            if (max_age >= 0)
                response->m_MaxAge = (uint32_t)max_age;
        }
        if (client->m_HttpHeader)
            client->m_HttpHeader(response, client->m_Userdata, response->m_Status, name, value);
        return true;
    }

    // "HTTP/d.d ddd " and the reason text; false for anything else.
    static bool ParseStatusLine(Response* response, const char* line, const char* line_end)
    {
        size_t length = (size_t)(line_end - line);
        if (length < 12 || memcmp(line, "HTTP/", 5) != 0 || !IsDigit(line[5]) || line[6] != '.' || !IsDigit(line[7])
            || line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]))
            return false;
        response->m_Major = line[5] - '0';
        response->m_Minor = line[7] - '0';
        response->m_Status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        return true;
    }

    static ParseResult ParseHeaders(Response* response, bool end_of_stream)
    {
        Client* client = response->m_Client;
        char* buffer = client->m_Buffer;
        uint32_t total = (uint32_t)response->m_TotalReceived;
        char* status_end = (char*)memmem(buffer, total, "\r\n", 2);
        if (!status_end)
            return PARSE_WANT_MORE;
        if (!ParseStatusLine(response, buffer, status_end))
        {
            qvLogError("Invalid HTTP status line in the response from %s", client->m_URI);
            return PARSE_ERROR;
        }
        char* headers_end = (char*)memmem(buffer, total, "\r\n\r\n", 4);
        uint32_t content_offset;
        if (headers_end)
        {
            content_offset = (uint32_t)(headers_end - buffer) + 4;
        }
        else if (end_of_stream && response->m_Status == 204)
        {
            headers_end = buffer + total;
            content_offset = total;
        }
        else
        {
            return PARSE_WANT_MORE;
        }
        // The reason text follows a second space, which may be all there is of it.
        if (status_end - buffer < 13 || buffer[12] != ' ')
        {
            qvLogError("Invalid HTTP status line in the response from %s", client->m_URI);
            return PARSE_ERROR;
        }
        if (response->m_Major < 1 || (response->m_Major == 1 && response->m_Minor < 1))
            response->m_CloseConnection = 1;

        // The header bytes are consumed once parsed: lines are cut in place.
        char* line = status_end + 2;
        *headers_end = 0;
        while (line < headers_end)
        {
            char* end = line + strcspn(line, "\r\n");
            bool last = *end == 0;
            *end = 0;
            if (end > line)
            {
                char* colon = strchr(line, ':');
                if (!colon)
                {
                    qvLogError("Invalid HTTP header line in the response from %s", client->m_URI);
                    return PARSE_ERROR;
                }
                *colon = 0;
                if (!HandleHeader(response, line, TrimSpaces(colon + 1)))
                    return PARSE_ERROR;
            }
            if (last)
                break;
            line = end + 1;
        }
        response->m_ContentOffset = (int32_t)content_offset;
        return PARSE_COMPLETE;
    }

    // ---- Bodies ------------------------------------------------------------------------------

    static void Deliver(Response* response, const char* data, uint32_t size)
    {
        Client* client = response->m_Client;
        client->m_HttpContent(response, client->m_Userdata, response->m_Status, data, size);
        if (response->m_CacheCreator && size > 0)
            qvHttpCache::Add(client->m_HttpCache, response->m_CacheCreator, data, size);
    }

    // Moves the unconsumed bytes to the start of the buffer.
    static void Compact(Response* response)
    {
        char* buffer = response->m_Client->m_Buffer;
        int32_t left = response->m_TotalReceived - response->m_ContentOffset;
        if (left > 0 && response->m_ContentOffset > 0)
            memmove(buffer, buffer + response->m_ContentOffset, (size_t)left);
        response->m_TotalReceived = left;
        response->m_ContentOffset = 0;
        buffer[left] = 0;
    }

    // A body of length bytes (-1: until the peer closes), delivered as the bytes arrive.
    static Result ReadFixed(Response* response, int64_t length)
    {
        Client* client = response->m_Client;
        char* buffer = client->m_Buffer;
        int64_t delivered = 0;
        for (;;)
        {
            int64_t available = response->m_TotalReceived - response->m_ContentOffset;
            int64_t take = length < 0 ? available : (length - delivered < available ? length - delivered : available);
            Deliver(response, buffer + response->m_ContentOffset, (uint32_t)take);
            response->m_ContentOffset += (int32_t)take;
            delivered += take;
            if (length >= 0 && delivered == length)
            {
                Compact(response);
                return RESULT_OK;
            }

            // The budget covers the body too: a receive that returns data never waits, so a body
            // that keeps coming would never reach the check after a would-block answer.
            if (Stopped(client))
                return RESULT_SOCKET_ERROR;
            response->m_TotalReceived = 0;
            response->m_ContentOffset = 0;
            int received = 0;
            switch (ReceiveSome(response, buffer, ReceiveRoom(response, BUFFER_SIZE), &received))
            {
                case RECEIVED_DATA:
                    response->m_TotalReceived = received;
                    buffer[received] = 0;
                    break;
                case RECEIVED_END:
                    if (length < 0)
                        return RESULT_OK;
                    qvLogError("The connection closed after %lld of %lld body bytes from %s", (long long)delivered,
                               (long long)length, client->m_URI);
                    return RESULT_PARTIAL_CONTENT;
                case RECEIVED_STOPPED:
                case RECEIVED_ERROR:
                    return RESULT_SOCKET_ERROR;
            }
        }
    }

    // Receives more after the unconsumed bytes (which start at offset 0).
    static Result ReceiveMore(Response* response, const char* what)
    {
        Client* client = response->m_Client;
        uint32_t total = (uint32_t)response->m_TotalReceived;
        if (total >= BUFFER_SIZE)
        {
            qvLogError("A chunk size line from %s does not fit in %u bytes", client->m_URI, BUFFER_SIZE);
            return RESULT_HTTP_HEADERS_ERROR;
        }
        if (Stopped(client))
            return RESULT_SOCKET_ERROR;
        int received = 0;
        switch (ReceiveSome(response, client->m_Buffer + total, ReceiveRoom(response, BUFFER_SIZE - total), &received))
        {
            case RECEIVED_DATA:
                response->m_TotalReceived += received;
                client->m_Buffer[response->m_TotalReceived] = 0;
                return RESULT_OK;
            case RECEIVED_END:
                qvLogError("The connection closed inside the chunked body from %s (%s)", client->m_URI, what);
                return RESULT_PARTIAL_CONTENT;
            case RECEIVED_STOPPED:
            case RECEIVED_ERROR:
                break;
        }
        return RESULT_SOCKET_ERROR;
    }

    // The chunk size at the start of a line: hexadecimal digits, then spaces or an extension
    // (";name=value"). Anything else is refused: taken as 0 it would end the body early and
    // report it complete.
    static bool ParseChunkSize(const char* line, const char* line_end, int64_t* size)
    {
        const char* p = line;
        int64_t value = 0;
        int digits = 0;
        for (; p < line_end && qvHexDigitValue(*p) >= 0; ++p, ++digits)
        {
            if (digits == 15)
                return false;
            value = value * 16 + qvHexDigitValue(*p);
        }
        if (digits == 0)
            return false;
        while (p < line_end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < line_end && *p != ';')
            return false;
        *size = value;
        return true;
    }

    static Result ReadChunked(Response* response)
    {
        Client* client = response->m_Client;
        char* buffer = client->m_Buffer;
        Compact(response);
        for (;;)
        {
            char* line_end;
            while (!(line_end = (char*)memmem(buffer, (size_t)response->m_TotalReceived, "\r\n", 2)))
            {
                Result r = ReceiveMore(response, "chunk size");
                if (r != RESULT_OK)
                    return r;
            }
            int64_t size = 0;
            if (!ParseChunkSize(buffer, line_end, &size))
            {
                qvLogError("Invalid chunk size line in the response from %s", client->m_URI);
                return RESULT_HTTP_HEADERS_ERROR;
            }
            response->m_ContentOffset = (int32_t)(line_end - buffer) + 2;
            Result r = ReadFixed(response, size);
            if (r != RESULT_OK)
                return r;
            // The line end after the chunk data.
            while (response->m_TotalReceived < 2)
            {
                r = ReceiveMore(response, "chunk end");
                if (r != RESULT_OK)
                    return r;
            }
            response->m_ContentOffset = 2;
            Compact(response);
            if (size == 0)
                return RESULT_OK;
        }
    }

    static Result ReadBody(Response* response, const char* method)
    {
        Client* client = response->m_Client;
        client->m_HttpContent(response, client->m_Userdata, response->m_Status, 0, 0);
        if (strcmp(method, "HEAD") == 0)
            return ReadFixed(response, 0);
        if (response->m_Chunked)
            return ReadChunked(response);
        return ReadFixed(response, response->m_ContentLength);
    }

    // ---- The cache ---------------------------------------------------------------------------

    // Streams a cached body to the content callback with status 304, checking it against the
    // checksum stored with it. A mismatch drops the entry and is an I/O error: the caller must
    // not use what it was given.
    static Result ServeCached(Client* client, Response* response, const char* etag, bool* opened)
    {
        FILE* file = 0;
        uint64_t checksum = 0;
        *opened = qvHttpCache::Get(client->m_HttpCache, client->m_URI, etag, &file, &checksum) == qvHttpCache::RESULT_OK;
        if (!*opened)
            return RESULT_IO_ERROR;
        // Like a body from the network, it starts with a call without data.
        client->m_HttpContent(response, client->m_Userdata, 304, 0, 0);
        qvHashState64 state;
        qvHashInit64(&state, false);
        bool read_error = false;
        for (;;)
        {
            size_t n = fread(client->m_Buffer, 1, BUFFER_SIZE, file);
            client->m_Buffer[n] = 0;
            qvHashUpdateBuffer64(&state, client->m_Buffer, (uint32_t)n);
            client->m_HttpContent(response, client->m_Userdata, 304, client->m_Buffer, (uint32_t)n);
            if (n == 0)
            {
                read_error = ferror(file) != 0;
                break;
            }
        }
        if (read_error || qvHashFinal64(&state) != checksum)
        {
            qvHttpCache::ReleaseCorrupt(client->m_HttpCache, client->m_URI, etag, file);
            return RESULT_IO_ERROR;
        }
        qvHttpCache::Release(client->m_HttpCache, client->m_URI, etag, file);
        return RESULT_OK;
    }

    static Result HandleNotModified(Response* response)
    {
        Client* client = response->m_Client;
        if (response->m_ContentLength != -1 && response->m_ContentLength != 0)
        {
            qvLogWarning("Unexpected Content-Length: %d for NOT MODIFIED response (304)", (int)response->m_ContentLength);
            return RESULT_INVALID_RESPONSE;
        }
        ++client->m_Statistics.m_CachedResponses;
        response->m_TotalReceived = 0;
        response->m_ContentOffset = 0;
        if (client->m_IgnoreCache)
            return RESULT_OK;
        if (!client->m_HttpCache)
        {
            qvLogWarning("Got HTTP response NOT MODIFIED (304) but no cache present");
            return RESULT_OK;
        }
        char etag[64];
        if (qvHttpCache::GetETag(client->m_HttpCache, client->m_URI, etag, sizeof(etag)) != qvHttpCache::RESULT_OK)
        {
            qvLogWarning("Got HTTP response NOT MODIFIED (304) but no ETag present. Returning no cached data.");
            return RESULT_OK;
        }
        if (response->m_ETag[0] != 0 && strcmp(response->m_ETag, etag) != 0)
        {
            qvLogFatal("ETag mismatch (%s vs %s)", etag, response->m_ETag);
            return RESULT_IO_ERROR;
        }
        bool opened = false;
        Result r = ServeCached(client, response, etag, &opened);
        if (r != RESULT_OK)
            return r;
        qvHttpCache::SetVerified(client->m_HttpCache, client->m_URI, true);
        return RESULT_OK;
    }

    // ---- One exchange ------------------------------------------------------------------------

    // The request and its whole answer on the response's connection. Sets *close when the
    // connection must not be reused.
    static Result Exchange(Response* response, const char* method, const char* path, bool* close)
    {
        Client* client = response->m_Client;
        if (WriteRequest(response, method, path) != qvSocket::RESULT_OK)
        {
            *close = true;
            return response->m_InvalidArgument ? RESULT_INVAL : RESULT_SOCKET_ERROR;
        }

        for (;;)
        {
            uint32_t total = (uint32_t)response->m_TotalReceived;
            if (total >= BUFFER_SIZE)
            {
                qvLogError("The HTTP response headers from %s do not fit in %u bytes", client->m_URI, BUFFER_SIZE);
                *close = true;
                return RESULT_HTTP_HEADERS_ERROR;
            }
            int received = 0;
            ReceiveOutcome outcome = ReceiveSome(response, client->m_Buffer + total, ReceiveRoom(response, BUFFER_SIZE - total), &received);
            if (outcome == RECEIVED_STOPPED || outcome == RECEIVED_ERROR)
            {
                if (outcome == RECEIVED_STOPPED)
                    client->m_SocketResult = qvSocket::RESULT_WOULDBLOCK;
                *close = true;
                return RESULT_SOCKET_ERROR;
            }
            response->m_TotalReceived += received;
            client->m_Buffer[response->m_TotalReceived] = 0;
            // An end before any byte is left to the caller to report: on a stale pooled
            // connection it is retried without a word.
            if (outcome == RECEIVED_END && response->m_TotalReceived == 0)
            {
                *close = true;
                return RESULT_UNEXPECTED_EOF;
            }
            ParseResult parsed = ParseHeaders(response, outcome == RECEIVED_END);
            if (parsed == PARSE_ERROR)
            {
                *close = true;
                return RESULT_HTTP_HEADERS_ERROR;
            }
            if (parsed == PARSE_COMPLETE)
                break;
            if (outcome == RECEIVED_END)
            {
                qvLogWarning("Unexpected eof for socket connection.");
                *close = true;
                return RESULT_UNEXPECTED_EOF;
            }
            if (Stopped(client))
            {
                client->m_SocketResult = qvSocket::RESULT_WOULDBLOCK;
                *close = true;
                return RESULT_SOCKET_ERROR;
            }
        }

        client->m_LastStatus = response->m_Status;
        if (response->m_Status == 204)
            response->m_ContentLength = 0;

        Result result = RESULT_OK;
        if (response->m_Status == 304)
        {
            result = HandleNotModified(response);
            // The 304 was already reported; its bytes are not counted again.
            if (result == RESULT_INVALID_RESPONSE)
                return result;
        }
        else
        {
            if (!response->m_Chunked && response->m_ContentLength == -1)
                response->m_CloseConnection = 1;
            if (UsesCache(client) && response->m_Status == 200)
                qvHttpCache::Begin(client->m_HttpCache, client->m_URI, response->m_ETag, response->m_MaxAge, &response->m_CacheCreator);
            result = ReadBody(response, method);
            if (response->m_CacheCreator)
            {
                // A body that did not arrive whole is never kept.
                if (result == RESULT_OK)
                    qvHttpCache::End(client->m_HttpCache, response->m_CacheCreator);
                else
                    qvHttpCache::Abort(client->m_HttpCache, response->m_CacheCreator);
                response->m_CacheCreator = 0;
            }
        }
        if (response->m_CloseConnection)
            *close = true;

        // A body that failed has its own result; bytes it left unread say nothing more.
        if (result != RESULT_OK)
            return result;
        if (response->m_TotalReceived != 0)
        {
            qvLogError("Not all bytes were handled during the response (%d bytes left). Method: %s Status: %d",
                       (int)response->m_TotalReceived, method, response->m_Status);
            *close = true;
            return RESULT_INVALID_RESPONSE;
        }
        return response->m_Status == 200 ? RESULT_OK : RESULT_NOT_200_OK;
    }

    static void InitResponse(Response* response, Client* client)
    {
        memset(response, 0, sizeof(*response));
        response->m_Client = client;
        response->m_ContentOffset = -1;
        response->m_ContentLength = -1;
        response->m_Socket = qvSocket::INVALID_SOCKET_HANDLE;
    }

    static void ReleaseConnection(Response* response, bool close)
    {
        if (!response->m_Connection)
            return;
        if (close || response->m_Client->m_SocketResult != qvSocket::RESULT_OK)
            qvConnectionPool::Close(response->m_Pool, response->m_Connection);
        else
            qvConnectionPool::Return(response->m_Pool, response->m_Connection);
        response->m_Connection = 0;
    }

    static Result DoRequest(Client* client, const char* method, const char* path)
    {
        qvConnectionPool::HPool pool = GetPool();
        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt)
        {
            Response response;
            InitResponse(&response, client);
            response.m_Pool = pool;
            ++client->m_Statistics.m_Responses;
            client->m_SocketResult = qvSocket::RESULT_OK;

            qvConnectionPool::Result dial = qvConnectionPool::Dial(pool, client->m_Hostname, client->m_Port, client->m_Secure,
                                                                   client->m_RequestTimeout, client->m_CancelFlag,
                                                                   &response.m_Connection, &client->m_SocketResult);
            if (dial != qvConnectionPool::RESULT_OK)
            {
                response.m_Connection = 0;
                if (client->m_SocketResult == qvSocket::RESULT_OK)
                    client->m_SocketResult = dial == qvConnectionPool::RESULT_SHUT_DOWN ? qvSocket::RESULT_NETDOWN : qvSocket::RESULT_NOBUFS;
                return RESULT_SOCKET_ERROR;
            }
            response.m_Socket = qvConnectionPool::GetSocket(pool, response.m_Connection);
            response.m_SSLSocket = qvConnectionPool::GetSSLSocket(pool, response.m_Connection);
            qvSocket::SetSendTimeout(response.m_Socket, SOCKET_TIMEOUT);
            qvSocket::SetReceiveTimeout(response.m_Socket, SOCKET_TIMEOUT);
            // TLS receives wait on their own time-out: the same half second lets a TLS request
            // see its time-out and cancel too.
            if (response.m_SSLSocket)
                qvSSLSocket::SetReceiveTimeout(response.m_SSLSocket, SOCKET_TIMEOUT);
            bool close = false;
            if (Stopped(client))
            {
                client->m_SocketResult = qvSocket::RESULT_WOULDBLOCK;
                ReleaseConnection(&response, true);
                return RESULT_SOCKET_ERROR;
            }

            Result result = Exchange(&response, method, path, &close);
            if (result == RESULT_OK || result == RESULT_NOT_200_OK)
            {
                ReleaseConnection(&response, close);
                return result;
            }
            bool stale = qvConnectionPool::GetReuseCount(pool, response.m_Connection) != 0 && response.m_TotalReceived == 0;
            bool may_repeat = !HasBody(method) || !response.m_RequestSent;
            ReleaseConnection(&response, true);
            if (result == RESULT_INVAL || Stopped(client) || !stale || !may_repeat)
            {
                if (result == RESULT_UNEXPECTED_EOF && response.m_TotalReceived == 0)
                    qvLogWarning("Unexpected eof for socket connection.");
                return result;
            }
            ++client->m_Statistics.m_Reconnections;
        }
        qvLogWarning("All connection attempts to remote host are prematurely closed. This error is very unlikely.");
        return RESULT_UNKNOWN;
    }

    // A method is one token; a path holds no space, CR or LF: either would end the request
    // line early and let the rest of the text pose as headers.
    static bool ValidRequest(const char* method, const char* path)
    {
        if (method[0] == 0 || strpbrk(method, " \t\r\n:/") != 0)
        {
            qvLogError("Refusing the HTTP request: the method is not a single word");
            return false;
        }
        if (strpbrk(path, " \r\n") != 0)
        {
            qvLogError("Refusing the HTTP request: the path holds a space or a line break");
            return false;
        }
        return true;
    }

    static void BeginRequest(Client* client, const char* path)
    {
        qvSnPrintf(client->m_URI, sizeof(client->m_URI), "%s://%s:%d/%s", client->m_Secure ? "https" : "http",
                   client->m_Hostname, (int)client->m_Port, path);
        client->m_RequestStart = qvSocket::GetMonotonicTime();
        client->m_LastStatus = 0;
    }

    Result Get(HClient client, const char* path)
    {
        if (!ValidRequest("GET", path))
            return RESULT_INVAL;
        BeginRequest(client, path);

        if (UsesCache(client))
        {
            qvHttpCache::ConsistencyPolicy policy = qvHttpCache::GetConsistencyPolicy(client->m_HttpCache);
            qvHttpCache::EntryInfo info;
            if (qvHttpCache::GetInfo(client->m_HttpCache, client->m_URI, &info) == qvHttpCache::RESULT_OK
                && (info.m_Valid || (info.m_Verified && policy == qvHttpCache::CONSISTENCY_POLICY_TRUST_VERIFIED)))
            {
                ++client->m_Statistics.m_DirectFromCache;
                Response response;
                InitResponse(&response, client);
                bool opened = false;
                Result r = ServeCached(client, &response, info.m_ETag, &opened);
                if (opened)
                    return r == RESULT_OK ? RESULT_NOT_200_OK : r;
            }
        }

        Result result = RESULT_SOCKET_ERROR;
        int32_t attempts = client->m_MaxGetRetries;
        for (int32_t i = 0; i < attempts; ++i)
        {
            result = DoRequest(client, "GET", path);
            bool lost = result == RESULT_UNEXPECTED_EOF
                     || (result == RESULT_SOCKET_ERROR
                         && (client->m_SocketResult == qvSocket::RESULT_PIPE || client->m_SocketResult == qvSocket::RESULT_CONNRESET
                             || client->m_SocketResult == qvSocket::RESULT_WOULDBLOCK));
            if (!lost || Stopped(client))
                break;
            if (i < attempts - 1)
            {
                ++client->m_Statistics.m_Reconnections;
                client->m_RequestStart = qvSocket::GetMonotonicTime();
                qvLogInfo("HTTPCLIENT: Connection lost, reconnecting. (%d/%d)", (int)i + 1, (int)attempts - 1);
            }
        }
        return result;
    }

    Result Request(HClient client, const char* method, const char* path)
    {
        if (strcmp(method, "GET") == 0)
            return Get(client, path);
        if (!ValidRequest(method, path))
            return RESULT_INVAL;
        BeginRequest(client, path);
        return DoRequest(client, method, path);
    }

    Result Post(HClient client, const char* path)
    {
        return Request(client, "POST", path);
    }

#define QV_HTTP_RESULT_TEXT(name) case RESULT_##name: return #name

    const char* ResultToString(Result result)
    {
        switch (result)
        {
            QV_HTTP_RESULT_TEXT(OK);
            QV_HTTP_RESULT_TEXT(NOT_200_OK);
            QV_HTTP_RESULT_TEXT(SOCKET_ERROR);
            QV_HTTP_RESULT_TEXT(HTTP_HEADERS_ERROR);
            QV_HTTP_RESULT_TEXT(INVALID_RESPONSE);
            QV_HTTP_RESULT_TEXT(PARTIAL_CONTENT);
            QV_HTTP_RESULT_TEXT(UNSUPPORTED_TRANSFER_ENCODING);
            QV_HTTP_RESULT_TEXT(INVAL_ERROR);
            QV_HTTP_RESULT_TEXT(UNEXPECTED_EOF);
            QV_HTTP_RESULT_TEXT(IO_ERROR);
            QV_HTTP_RESULT_TEXT(HANDSHAKE_FAILED);
            QV_HTTP_RESULT_TEXT(INVAL);
            QV_HTTP_RESULT_TEXT(UNKNOWN);
        }
        qvLogError("Unable to convert result %d to string", result);
        return "RESULT_UNDEFINED";
    }

#undef QV_HTTP_RESULT_TEXT
}
