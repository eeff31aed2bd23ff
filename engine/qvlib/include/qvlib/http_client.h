#ifndef QVLIB_HTTP_CLIENT_H
#define QVLIB_HTTP_CLIENT_H

#include <stdint.h>

#include <qvlib/http_cache.h>
#include <qvlib/socket.h>

// A blocking HTTP/1.1 client bound to one host, port and security setting. Requests go over the
// process-wide connection pool; response headers are read into one fixed 64 KiB buffer and the
// body is streamed to a callback (fixed length, chunked, or until the peer closes). GETs can go
// through an HTTP cache: fresh entries are served from disk, others are asked for with
// "If-None-Match" and a 304 is replayed from disk. One thread at a time per client.
namespace qvHttpClient
{
    typedef struct Client* HClient;
    typedef struct Response* HResponse;

    // The body, as the network delivers it. A call with no data and size 0 starts a body (a
    // retried attempt starts over); a body served from the cache comes with status 304 and ends
    // with a call of size 0.
    typedef void (*HttpContent)(HResponse response, void* user_data, int status_code, const void* content_data,
                                uint32_t content_data_size);
    // Every response header line.
    typedef void (*HttpHeader)(HResponse response, void* user_data, int status_code, const char* key, const char* value);
    // The body length of a POST, PUT or PATCH.
    typedef uint32_t (*HttpSendContentLength)(HResponse response, void* user_data);
    // Writes length request-body bytes from offset with Write; non-zero stops a chunked upload.
    typedef int (*HttpWrite)(HResponse response, uint32_t offset, uint32_t length, void* user_data);
    // Writes extra request headers with WriteHeader; non-zero stops the request.
    typedef int (*HttpWriteHeaders)(HResponse response, void* user_data);

    struct NewParams
    {
        NewParams();
        void*                 m_Userdata;
        HttpContent           m_HttpContent;
        HttpHeader            m_HttpHeader;
        HttpSendContentLength m_HttpSendContentLength;
        HttpWrite             m_HttpWrite;
        HttpWriteHeaders      m_HttpWriteHeaders;
        qvHttpCache::HCache   m_HttpCache;
        // Attempts a GET makes in all.
        int32_t               m_MaxGetRetries;
        // Microseconds; 0 means none. Also bounds the host lookup of New.
        int32_t               m_RequestTimeout;
    };

    enum Result
    {
        RESULT_OK                            = 0,
        // A complete answer with another status, also a 304 served from the cache.
        RESULT_NOT_200_OK                    = 1,
        // Connect, send or receive failed, or the request was cancelled or timed out; see
        // GetLastSocketResult.
        RESULT_SOCKET_ERROR                  = -1,
        // A malformed status line, header, Content-Length or chunk size, or headers that do not
        // fit the buffer.
        RESULT_HTTP_HEADERS_ERROR            = -2,
        // Bytes left over after the response, or a 304 with a body.
        RESULT_INVALID_RESPONSE              = -3,
        // The connection ended before the announced body did.
        RESULT_PARTIAL_CONTENT               = -4,
        RESULT_UNSUPPORTED_TRANSFER_ENCODING = -5,
        // A bad option or option value.
        RESULT_INVAL_ERROR                   = -6,
        // The connection ended inside the headers.
        RESULT_UNEXPECTED_EOF                = -7,
        // A cached body could not be read or failed its checksum, or a 304 named another ETag.
        RESULT_IO_ERROR                      = -8,
        RESULT_HANDSHAKE_FAILED              = -9,
        // A method, path or request header that would break the request's lines.
        RESULT_INVAL                         = -10,
        // Every attempt met a prematurely closed pooled connection.
        RESULT_UNKNOWN                       = -1000,
    };

    enum Option
    {
        // Value > 0.
        OPTION_MAX_GET_RETRIES      = 0,
        // Microseconds, 0 = none.
        OPTION_REQUEST_TIMEOUT      = 1,
        // Non-zero: do not use the cache.
        OPTION_REQUEST_IGNORE_CACHE = 2,
    };

    struct Statistics
    {
        // Attempts made.
        uint32_t m_Responses;
        // 304 answers received.
        uint32_t m_CachedResponses;
        // GETs answered from the cache without a request.
        uint32_t m_DirectFromCache;
        // Retries.
        uint32_t m_Reconnections;
    };

    // The host must resolve (within the params' time-out); null when it does not. A non-zero
    // *cancel_flag, written by another thread, cancels the client's requests.
    HClient New(const NewParams* params, const char* hostname, uint16_t port, bool secure, int* cancel_flag);
    HClient New(const NewParams* params, const char* hostname, uint16_t port);
    void Delete(HClient client);

    // path is sent as given (callers percent-encode it); one with a space, CR or LF is refused
    // with RESULT_INVAL.
    Result Get(HClient client, const char* path);
    Result Post(HClient client, const char* path);
    // "GET" runs Get; any other method one request like Post.
    Result Request(HClient client, const char* method, const char* path);

    // From a write callback: sends the bytes; -1 when the request already failed or the send
    // fails, else 0.
    int Write(HResponse response, const void* buffer, uint32_t length);
    // From a write-headers callback: sends "name: value\r\n". A name or value with CR or LF is
    // refused (-1) and the request ends with RESULT_INVAL.
    int WriteHeader(HResponse response, const char* name, const char* value);

    Result SetOptionInt(HClient client, Option option, int64_t value);
    qvSocket::Result GetLastSocketResult(HClient client);
    // The status code of the last response read (also one without headers or body); 0 before any.
    int GetLastStatus(HClient client);
    void GetStatistics(HClient client, Statistics* statistics);
    qvHttpCache::HCache GetHttpCache(HClient client);
    const char* ResultToString(Result result);

    // The process-wide pool: shut down (connections in use are woken, dials refused) and opened
    // again, around engine destruction. Shutdown returns the connections in use.
    uint32_t ShutdownConnectionPool();
    void ReopenConnectionPool();

    // Engine start and stop hooks; nothing to do.
    Result Initialize();
    Result Finalize();
}

#endif
