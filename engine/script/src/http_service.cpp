// The HTTP service: the "@http" socket with its balancer thread, and the worker threads, each with
// a socket, an HTTP client and the buffers of the request it is handling.
//
// Requests arrive as http_request messages whose header and body blocks were allocated by the
// requester; the worker that handles a request frees them. Answers go back to the requester as
// http_response messages whose blocks the message's destroy callback frees once the requester has
// dispatched it, or the worker at once when the requester's socket is gone.
//
// A response body is collected in one heap block that at least doubles when it grows (realloc,
// which moves large blocks without copying them), and that block itself travels in the answer:
// with steps of a fixed size and a copy for the answer, a 300 MB body arrived at a few MB/s.

#include <script/http_service.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/http_cache.h>
#include <qvlib/http_client.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>
#include <qvlib/uri.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "script/proto/http_qdf.h"

namespace qvHttpService
{
    // Each thread keeps its message buffers on this stack: SendResponse alone places a payload of
    // qvMessage::MAX_PAYLOAD_SIZE bytes there, and HandleRequest a parsed URI above it, so larger
    // locals have to be weighed against these 128 KiB.
    static const uint32_t THREAD_STACK_SIZE = 0x20000;
    // First size of a body block and the least it grows by. A growing body passes through 65536,
    // 196608 (the fixed step beats doubling) and 393216 (doubling beats the step) unless one chunk
    // needs more.
    static const uint32_t RESPONSE_CAPACITY = 65536;
    static const uint32_t RESPONSE_GROWTH = 131072;
    // The largest body an answer carries: the longest string LuaJIT makes. A body that would grow
    // past it, or past what can be allocated, ends its transfer instead of growing without end.
    static const uint32_t MAX_RESPONSE_SIZE = 0x7fffff00;
    // Bits of Worker::m_Canceled, the client's cancel flag: the service's shutdown, and a body that
    // cannot be kept.
    static const int CANCEL_SHUTDOWN = 1;
    // A bit of its own, so that clearing it after a refused body leaves a shutdown request that
    // arrived meanwhile in place.
    static const int CANCEL_BODY = 2;
    static const uint32_t HEADERS_CAPACITY = 16384;
    static const uint32_t HEADERS_GROWTH = 8192;
    // A lower bound rather than a period: the flush is considered after a dispatch has returned,
    // so a worker without messages does not flush.
    static const uint64_t CACHE_FLUSH_INTERVAL = 5 * 1000000ull;
    static const char* CACHE_PRODUCT = "orvane";

    // State of one worker thread. New fills it before the thread starts; from then on the worker's
    // own thread changes it, apart from m_Canceled, which Delete also sets from outside and which
    // is therefore changed with atomic operations. The client's callbacks get the Worker as user
    // data and gather the answer in it.
    struct Worker
    {
        qvThread::Thread            m_Thread;
        qvMessage::HSocket          m_Socket;
        // Kept from one request to the next and replaced when a request goes to another server;
        // m_ClientURI tells which server it belongs to. Null until the first request and after a
        // failed creation.
        qvHttpClient::HClient       m_Client;
        qvURI::Parts                m_ClientURI;
        // Borrowed from the message being dispatched, like m_Path: valid while HandleRequest runs,
        // and null outside it.
        const qvHttpQDF::HttpRequest* m_Request;
        const char*                 m_Path;
        // The status the callbacks last reported; 0 means that none has run for this request.
        int32_t                     m_Status;
        // The body of the request being handled: a heap block of m_ResponseCapacity bytes (null
        // between requests, when the last one went with its answer).
        uint8_t*                    m_Response;
        uint32_t                    m_ResponseSize;
        uint32_t                    m_ResponseCapacity;
        // The body outgrew what can be kept; the rest of it is dropped and the transfer stopped.
        bool                        m_ResponseRefused;
        // Response headers as consecutive "key:value" lines, each ended by a line feed, without a
        // closing zero.
        qvArray<uint8_t>            m_Headers;
        struct HttpService*         m_Service;
        bool                        m_CacheFlusher;
        bool                        m_Run;
        // Read by the worker's client while it waits; set by Delete (CANCEL_SHUTDOWN) and by the
        // worker itself for a body it cannot keep (CANCEL_BODY, cleared after the request).
        int                         m_Canceled;
    };

    // Shared by the balancer and the workers. m_Workers and m_HttpCache are settled before the
    // threads that read them start and do not change while those run, so they are read without a
    // lock. m_LoadBalanceCount and m_Run belong to the balancer thread once it runs.
    struct HttpService
    {
        qvArray<Worker*>    m_Workers;
        qvThread::Thread    m_Balancer;
        qvMessage::HSocket  m_Socket;
        qvHttpCache::HCache m_HttpCache;
        uint32_t            m_LoadBalanceCount;
        bool                m_Run;
    };

    // The record holds the blocks' addresses as 64-bit integers and keeps them after the call, so
    // this must run once per request. An address of 0 is harmless to free.
    static void FreeRequestBlocks(const qvHttpQDF::HttpRequest* request)
    {
        free((void*)(uintptr_t)request->m_Headers);
        free((void*)(uintptr_t)request->m_Request);
    }

    // Grows the array by the shortfall or by growth, whichever is larger, so that many small
    // pieces do not each reallocate. With 10 bytes left and a growth of 8192, adding 50 bytes is
    // short by 40 and grows by 8192; adding 9000 is short by 8990 and grows by that.
    static void AppendBytes(qvArray<uint8_t>* array, const void* data, uint32_t size, uint32_t growth)
    {
        if (array->Remaining() < size)
        {
            uint32_t shortfall = size - array->Remaining();
            array->OffsetCapacity((int32_t)(shortfall > growth ? shortfall : growth));
        }
        array->PushArray((const uint8_t*)data, size);
    }

    // The flag makes HttpContent drop chunks that still arrive, and the bit asks the client, which
    // was given the address of m_Canceled, to end the transfer. HandleRequest takes both back: the
    // bit after the request, the flag at the start of the next one.
    static void RefuseResponse(Worker* worker)
    {
        worker->m_ResponseRefused = true;
        __atomic_fetch_or(&worker->m_Canceled, CANCEL_BODY, __ATOMIC_RELEASE);
    }

    // Appends one chunk to the body block. A call with null data and size 0 is a restart instead:
    // what was gathered so far is discarded, while the block and its capacity stay for what
    // follows.
    static void HttpContent(qvHttpClient::HResponse, void* user_data, int status_code, const void* data, uint32_t size)
    {
        Worker* worker = (Worker*)user_data;
        worker->m_Status = status_code;
        if (data == 0 && size == 0)
        {
            worker->m_ResponseSize = 0;
            return;
        }
        if (worker->m_ResponseRefused)
            return;
        // Summed in 64 bits: two 32-bit sizes could wrap to a small number and pass the capacity
        // check below.
        uint64_t needed = (uint64_t)worker->m_ResponseSize + size;
        if (needed > worker->m_ResponseCapacity)
        {
            uint64_t capacity = (uint64_t)worker->m_ResponseCapacity * 2;
            if (capacity < (uint64_t)worker->m_ResponseCapacity + RESPONSE_GROWTH)
                capacity = (uint64_t)worker->m_ResponseCapacity + RESPONSE_GROWTH;
            // A single chunk may exceed both growth rules. With a capacity of 65536 and 300000
            // bytes needed, the step gives 196608, so the capacity becomes 300000.
            if (capacity < needed)
                capacity = needed;
            // The clamp can put the capacity below what is needed; the next line then skips the
            // realloc, and the body is refused just as when memory runs out.
            if (capacity > MAX_RESPONSE_SIZE)
                capacity = MAX_RESPONSE_SIZE;
            // Goes into a separate pointer because a failed realloc leaves the old block
            // allocated, and m_Response must still own it. When the first malloc of the request
            // failed, m_Response is null and this acts as a fresh malloc.
            uint8_t* grown = needed <= capacity ? (uint8_t*)realloc(worker->m_Response, (size_t)capacity) : 0;
            if (grown == 0)
            {
                RefuseResponse(worker);
                return;
            }
            worker->m_Response = grown;
            worker->m_ResponseCapacity = (uint32_t)capacity;
        }
        if (size > 0)
            memcpy(worker->m_Response + worker->m_ResponseSize, data, size);
        worker->m_ResponseSize = (uint32_t)needed;
    }

    // Also records the status, so that a response with headers and no body still reports one.
    static void HttpHeader(qvHttpClient::HResponse, void* user_data, int status_code, const char* key, const char* value)
    {
        Worker* worker = (Worker*)user_data;
        worker->m_Status = status_code;
        AppendBytes(&worker->m_Headers, key, (uint32_t)strlen(key), HEADERS_GROWTH);
        AppendBytes(&worker->m_Headers, ":", 1, HEADERS_GROWTH);
        AppendBytes(&worker->m_Headers, value, (uint32_t)strlen(value), HEADERS_GROWTH);
        AppendBytes(&worker->m_Headers, "\n", 1, HEADERS_GROWTH);
    }

    static uint32_t HttpSendContentLength(qvHttpClient::HResponse, void* user_data)
    {
        return ((Worker*)user_data)->m_Request->m_RequestLength;
    }

    // Sends the part of the request body from offset on, cut to what is left: with a body of 100
    // bytes, offset 90 and length 64, it writes 10. An offset equal to the body's length writes 0
    // bytes; one beyond it is an error.
    static int HttpWrite(qvHttpClient::HResponse response, uint32_t offset, uint32_t length, void* user_data)
    {
        const qvHttpQDF::HttpRequest* request = ((Worker*)user_data)->m_Request;
        if (offset > request->m_RequestLength)
            return -1;
        uint32_t left = request->m_RequestLength - offset;
        uint32_t n = left < length ? left : length;
        return qvHttpClient::Write(response, (const uint8_t*)(uintptr_t)request->m_Request + offset, n);
    }

    static int HttpWriteHeaders(qvHttpClient::HResponse response, void* user_data)
    {
        const qvHttpQDF::HttpRequest* request = ((Worker*)user_data)->m_Request;
        if (request->m_HeadersLength == 0)
            return 0;
        // A copy, because the loop below cuts the text into lines and splits each at its colon by
        // writing zeros into it, while the request's block is read-only here.
        char* text = (char*)malloc((size_t)request->m_HeadersLength);
        if (text == 0)
            return -1;
        memcpy(text, (const void*)(uintptr_t)request->m_Headers, (size_t)request->m_HeadersLength);
        // The block ends with the last line's line feed.
        text[request->m_HeadersLength - 1] = 0;
        int result = 0;
        char* save = 0;
        // For "A:1", line feed, "B:2", line feed, this writes header A with value 1 and header B
        // with value 2. Lines without a colon are skipped, the value keeps any space after the
        // colon, and the first failing write ends the loop and becomes the result.
        for (char* line = qvStrTok(text, "\n", &save); line != 0 && result == 0; line = qvStrTok(0, "\n", &save))
        {
            char* colon = strchr(line, ':');
            if (colon == 0)
                continue;
            *colon = 0;
            result = qvHttpClient::WriteHeader(response, line, colon + 1);
        }
        free(text);
        return result;
    }

    // Destroy callback of the posted answer. The blocks live as long as the message, so a receiver
    // that wants to keep headers or body has to copy them while it handles it.
    static void FreeResponseBlocks(qvMessage::Message* message)
    {
        const qvHttpQDF::HttpResponse* response = (const qvHttpQDF::HttpResponse*)message->m_Data;
        free((void*)(uintptr_t)response->m_Headers);
        free((void*)(uintptr_t)response->m_Response);
    }

    // Takes the worker's body block (if any) into the answer; the worker has none afterwards.
    static void SendResponse(const qvMessage::URL* requester, uint64_t user_data1, uint64_t user_data2, int32_t status,
                             const qvArray<uint8_t>* headers, Worker* body_owner, const char* path)
    {
        uint32_t headers_size = headers != 0 ? headers->Size() : 0;
        // At least one byte is requested, so an empty header list does not depend on what malloc
        // does for size 0.
        void* headers_block = malloc(headers_size > 0 ? headers_size : 1);
        if (headers_size > 0)
            memcpy(headers_block, headers->Begin(), headers_size);
        uint32_t body_size = 0;
        void* body_block = 0;
        if (body_owner != 0)
        {
            // Size and pointer are taken before the worker's fields are cleared. The clearing
            // moves the ownership: without it the worker would free or reuse a block the requester
            // is still reading, and the assertion in HandleRequest would fail on the next request.
            body_size = body_owner->m_ResponseSize;
            body_block = body_owner->m_Response;
            body_owner->m_Response = 0;
            body_owner->m_ResponseSize = 0;
            body_owner->m_ResponseCapacity = 0;
            // Down to its exact size: a shrinking realloc copies nothing.
            if (body_block != 0 && body_size > 0)
            {
                // If the realloc fails, the larger block is still valid and travels as it is.
                void* exact = realloc(body_block, body_size);
                if (exact != 0)
                    body_block = exact;
            }
        }
        if (body_block == 0)
            body_block = malloc(1);

        if (path == 0)
            path = "";
        uint32_t path_size = (uint32_t)strlen(path) + 1;
        alignas(16) uint8_t payload[qvMessage::MAX_PAYLOAD_SIZE];
        qvHttpQDF::HttpResponse* response = (qvHttpQDF::HttpResponse*)payload;
        memset(response, 0, sizeof(*response));
        response->m_Status = status;
        response->m_Headers = (uint64_t)(uintptr_t)headers_block;
        response->m_HeadersLength = headers_size;
        response->m_Response = (uint64_t)(uintptr_t)body_block;
        response->m_ResponseLength = body_size;
        uint32_t size = sizeof(*response);
        // A path that does not fit behind the record is replaced by the empty string, whose size
        // is just the closing zero, so that status, headers and body still arrive.
        if (size + path_size > sizeof(payload))
            path_size = 1;
        // The path travels as an offset into the payload, as posted records do.
        response->m_Path = (const char*)(uintptr_t)size;
        memcpy(payload + size, path_size > 1 ? path : "", path_size);
        size += path_size;

        // Once the post succeeds, FreeResponseBlocks owns both blocks; after a failure they are
        // still ours and are freed below. The two user data values come back as the requester sent
        // them.
        qvMessage::Result result =
            qvMessage::Post(0, requester, HTTP_RESPONSE_ID, user_data1, user_data2,
                            (uintptr_t)qvHttpQDF::HttpResponse::m_QDFDescriptor, payload, size, FreeResponseBlocks);
        if (result != qvMessage::RESULT_OK)
        {
            free(headers_block);
            free(body_block);
            qvLogWarning("Failed to return http-response. Requester deleted?");
        }
    }

    // Compares the texts exactly, so a host name written in different case counts as another
    // server; that costs a new client and nothing else.
    static bool SameServer(const qvURI::Parts& a, const qvURI::Parts& b)
    {
        return strcmp(a.m_Hostname, b.m_Hostname) == 0 && strcmp(a.m_Scheme, b.m_Scheme) == 0 && a.m_Port == b.m_Port;
    }

    // One hour, 3600000000 microseconds, comes back as 2147483647; smaller values than that limit
    // pass unchanged.
    static int32_t ClampTimeout(uint64_t microseconds)
    {
        // The client counts microseconds in 32 bits: about 35 minutes at most.
        return microseconds > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)microseconds;
    }

    // Serves one request on the worker's thread and sends one answer on each way out. A status of
    // 0 in the answer means that no usable HTTP response was obtained. The request's header and
    // body blocks are left to DispatchWorker, which frees them after the return.
    static void HandleRequest(Worker* worker, qvMessage::Message* message, qvHttpQDF::HttpRequest* request)
    {
        // The strings of a posted record are offsets; this turns them into pointers in place and
        // must come before the URL, method or path is read.
        qvQDF::ResolvePointers(qvHttpQDF::HttpRequest::m_QDFDescriptor, request);
        qvURI::Parts uri;
        if (qvURI::Parse(request->m_Url, &uri) != qvURI::RESULT_OK)
        {
            // No body owner is passed: the worker's block for this request has not been allocated
            // yet.
            SendResponse(&message->m_Sender, message->m_UserData1, message->m_UserData2, 0, 0, 0, 0);
            return;
        }
        if (uri.m_Path[0] == 0)
            qvStrlCpy(uri.m_Path, "/", sizeof(uri.m_Path));

        // A client for the same host, scheme and port is reused, which lets it keep what it holds
        // for that server. After a failed creation m_Client is null, so the next request tries
        // again even for the same server.
        if (worker->m_Client == 0 || !SameServer(uri, worker->m_ClientURI))
        {
            if (worker->m_Client != 0)
                qvHttpClient::Delete(worker->m_Client);
            qvHttpClient::NewParams params;
            params.m_Userdata = worker;
            params.m_HttpContent = HttpContent;
            params.m_HttpHeader = HttpHeader;
            params.m_HttpSendContentLength = HttpSendContentLength;
            params.m_HttpWrite = HttpWrite;
            params.m_HttpWriteHeaders = HttpWriteHeaders;
            params.m_HttpCache = worker->m_Service->m_HttpCache;
            params.m_RequestTimeout = ClampTimeout(request->m_Timeout);
            bool secure = strcmp(uri.m_Scheme, "https") == 0;
            // The client keeps reading the flag through this address, so the Worker must outlive
            // its client; Delete removes the client first.
            worker->m_Client = qvHttpClient::New(&params, uri.m_Hostname, (uint16_t)uri.m_Port, secure, &worker->m_Canceled);
            worker->m_ClientURI = uri;
        }

        // The last body went with its answer.
        QV_ASSERT(worker->m_Response == 0);
        // A failed allocation is not fatal here: the capacity of 0 makes HttpContent try again
        // with the first chunk.
        worker->m_Response = (uint8_t*)malloc(RESPONSE_CAPACITY);
        worker->m_ResponseCapacity = worker->m_Response != 0 ? RESPONSE_CAPACITY : 0;
        worker->m_ResponseSize = 0;
        worker->m_ResponseRefused = false;
        worker->m_Headers.SetSize(0);
        worker->m_Headers.SetCapacity(HEADERS_CAPACITY);
        worker->m_Path = request->m_Path;
        if (worker->m_Client == 0)
        {
            SendResponse(&message->m_Sender, message->m_UserData1, message->m_UserData2, 0, &worker->m_Headers, worker,
                         worker->m_Path);
            qvLogError("Unable to create HTTP connection to '%s'. No route to host?", request->m_Url);
            return;
        }

        // Must be set before the request starts, since the callbacks that send length, headers and
        // body read from it.
        worker->m_Request = request;
        worker->m_Status = 0;
        // Set for each request, because a reused client still carries the timeout and cache choice
        // of the request before.
        qvHttpClient::SetOptionInt(worker->m_Client, qvHttpClient::OPTION_REQUEST_TIMEOUT, ClampTimeout(request->m_Timeout));
        qvHttpClient::SetOptionInt(worker->m_Client, qvHttpClient::OPTION_REQUEST_IGNORE_CACHE, request->m_IgnoreCache ? 1 : 0);
        qvHttpClient::Result result = qvHttpClient::Request(worker->m_Client, request->m_Method, uri.m_Path);
        int32_t status = 0;
        // Tested before the result, because a transfer that was cut short by the refusal must not
        // be reported as complete, whatever the client returned. The status stays 0 and the size
        // is reset, so the requester gets the headers gathered so far and an empty body.
        if (worker->m_ResponseRefused)
        {
            __atomic_fetch_and(&worker->m_Canceled, ~CANCEL_BODY, __ATOMIC_RELEASE);
            qvLogError("The HTTP response body from '%s' could not be kept: it passed %u bytes", request->m_Url,
                       worker->m_ResponseSize);
            worker->m_ResponseSize = 0;
        }
        else if (result == qvHttpClient::RESULT_OK || result == qvHttpClient::RESULT_NOT_200_OK)
        {
            status = worker->m_Status;
            // A 304 without headers or body reaches no callback.
            if (status == 0)
                status = qvHttpClient::GetLastStatus(worker->m_Client);
        }
        else
        {
            qvLogError("HTTP request to '%s' failed (http result: %d  socket result: %d)", request->m_Url, (int)result,
                       (int)qvHttpClient::GetLastSocketResult(worker->m_Client));
        }
        SendResponse(&message->m_Sender, message->m_UserData1, message->m_UserData2, status, &worker->m_Headers, worker,
                     worker->m_Path);
        // Both point into the message, which is gone after the dispatch.
        worker->m_Request = 0;
        worker->m_Path = 0;
    }

    // A null descriptor means the message carries no qdf type, so there is no type name to print
    // and the text differs.
    static void LogForeignMessage(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor)
    {
        const char* socket_name = qvMessage::GetSocketName(message->m_Sender.m_Socket);
        if (socket_name == 0)
            socket_name = "<unknown>";
        const char* path = qvHashReverseSafe64(message->m_Sender.m_Path);
        const char* fragment = qvHashReverseSafe64(message->m_Sender.m_Fragment);
        if (descriptor == 0)
            qvLogError("Only http messages can be sent to the '%s' socket. Message sent from: %s:%s#%s", "@http",
                       socket_name, path, fragment);
        else
            qvLogError("Unknown message '%s' sent to socket '%s' from %s:%s#%s.", descriptor->m_Name, "@http",
                       socket_name, path, fragment);
    }

    // Requests are tested before m_Run, because their blocks have to be freed even after the stop.
    // The stop itself just clears m_Run: requests queued ahead of it are still handled, those
    // behind it are dropped with their blocks freed.
    static void DispatchWorker(qvMessage::Message* message, void* user_ptr)
    {
        Worker* worker = (Worker*)user_ptr;
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)message->m_Descriptor;
        if (descriptor == qvHttpQDF::HttpRequest::m_QDFDescriptor)
        {
            qvHttpQDF::HttpRequest* request = (qvHttpQDF::HttpRequest*)message->m_Data;
            // The blocks are ours to free whether or not the request is served.
            if (worker->m_Run)
                HandleRequest(worker, message, request);
            FreeRequestBlocks(request);
            return;
        }
        if (!worker->m_Run)
            return;
        if (descriptor == qvHttpQDF::StopHttp::m_QDFDescriptor)
            worker->m_Run = false;
        else
            LogForeignMessage(message, descriptor);
    }

    // m_Run is cleared by DispatchWorker, which runs on this same thread inside DispatchBlocking,
    // so the loop needs no synchronisation to see it.
    static void WorkerThread(void* arg)
    {
        Worker* worker = (Worker*)arg;
        uint64_t next_flush = qvTime::GetTime() + CACHE_FLUSH_INTERVAL;
        while (worker->m_Run)
        {
            qvMessage::DispatchBlocking(worker->m_Socket, DispatchWorker, worker);
            if (worker->m_Run && worker->m_CacheFlusher && qvTime::GetTime() > next_flush)
            {
                qvHttpCache::Flush(worker->m_Service->m_HttpCache);
                next_flush = qvTime::GetTime() + CACHE_FLUSH_INTERVAL;
            }
        }
    }

    // Passes messages on to the workers with the original sender, so that a worker answers the
    // requester directly and the balancer never sees the answer. Messages of other types are
    // forwarded as well and reported by the worker that gets them.
    static void DispatchBalancer(qvMessage::Message* message, void* user_ptr)
    {
        HttpService* service = (HttpService*)user_ptr;
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)message->m_Descriptor;
        if (descriptor == qvHttpQDF::StopHttp::m_QDFDescriptor)
        {
            service->m_Run = false;
            return;
        }
        if (!service->m_Run)
        {
            // Requests that arrive behind the stop are never handled: free their blocks here.
            if (descriptor == qvHttpQDF::HttpRequest::m_QDFDescriptor)
                FreeRequestBlocks((const qvHttpQDF::HttpRequest*)message->m_Data);
            return;
        }
        // Takes the workers in turn, whether or not they are busy: with 4 workers, counts 0 to 4
        // give workers 0, 1, 2, 3 and 0.
        Worker* worker = service->m_Workers[service->m_LoadBalanceCount % service->m_Workers.Size()];
        qvMessage::URL receiver = message->m_Receiver;
        receiver.m_Socket = worker->m_Socket;
        // The record is posted unchanged with its offsets, and without a destroy callback: the
        // addresses of the blocks go along, and the receiving worker becomes the one to free them.
        // If the post fails nobody else will, hence the free below.
        qvMessage::Result result =
            qvMessage::Post(&message->m_Sender, &receiver, message->m_Id, message->m_UserData1, message->m_UserData2,
                            message->m_Descriptor, message->m_Data, message->m_DataSize, 0);
        if (result != qvMessage::RESULT_OK && descriptor == qvHttpQDF::HttpRequest::m_QDFDescriptor)
            FreeRequestBlocks((const qvHttpQDF::HttpRequest*)message->m_Data);
        ++service->m_LoadBalanceCount;
    }

    static void BalancerThread(void* arg)
    {
        HttpService* service = (HttpService*)arg;
        while (service->m_Run)
            qvMessage::DispatchBlocking(service->m_Socket, DispatchBalancer, service);
    }

    // The cache is optional: each failure is logged as a warning and leaves m_HttpCache null, and
    // the service then runs without one.
    static void OpenCache(HttpService* service, const Params* params)
    {
        if (!params->m_UseHttpCache)
        {
            qvLogWarning("Http cache disabled");
            return;
        }
        char path[1024];
        qvSys::Result sys_result = qvSys::GetApplicationDataPath(CACHE_PRODUCT, path, sizeof(path));
        if (sys_result != qvSys::RESULT_OK)
        {
            qvLogWarning("Unable to locate application support path for \"%s\": (%d)", CACHE_PRODUCT, (int)sys_result);
            return;
        }
        qvStrlCat(path, "/http-cache", sizeof(path));
        qvHttpCache::NewParams cache_params;
        cache_params.m_Path = path;
        qvHttpCache::Result result = qvHttpCache::Open(&cache_params, &service->m_HttpCache);
        if (result != qvHttpCache::RESULT_OK)
        {
            qvLogWarning("Unable to open http cache (%d)", (int)result);
            service->m_HttpCache = 0;
        }
    }

    // The order matters: the cache comes first because workers and their clients take it from the
    // service, and the balancer thread comes last because it indexes m_Workers without a lock. The
    // thread count must lie within the limits; 0 would leave the balancer dividing by zero.
    HHttpService New(const Params* params)
    {
        uint32_t thread_count = params->m_ThreadCount;
        QV_ASSERT(thread_count >= MIN_THREAD_COUNT && thread_count <= MAX_THREAD_COUNT);
        HttpService* service = new HttpService();
        service->m_HttpCache = 0;
        service->m_LoadBalanceCount = 0;
        OpenCache(service, params);

        service->m_Run = true;
        qvMessage::Result result = qvMessage::NewSocket("@http", &service->m_Socket);
        QV_ASSERT(result == qvMessage::RESULT_OK);
        (void)result;
        service->m_Workers.SetCapacity(thread_count);
        for (uint32_t i = 0; i < thread_count; ++i)
        {
            Worker* worker = new Worker();
            memset(&worker->m_ClientURI, 0, sizeof(worker->m_ClientURI));
            worker->m_Client = 0;
            worker->m_Request = 0;
            worker->m_Path = 0;
            worker->m_Status = 0;
            worker->m_Response = 0;
            worker->m_ResponseSize = 0;
            worker->m_ResponseCapacity = 0;
            worker->m_ResponseRefused = false;
            char name[128];
            snprintf(name, sizeof(name), "@__http_worker_%d", (int)i);
            result = qvMessage::NewSocket(name, &worker->m_Socket);
            QV_ASSERT(result == qvMessage::RESULT_OK);
            worker->m_Service = service;
            // One worker does the flushing for the shared cache, and none does when there is no
            // cache.
            worker->m_CacheFlusher = i == 0 && service->m_HttpCache != 0;
            worker->m_Run = true;
            worker->m_Canceled = 0;
            service->m_Workers.Push(worker);
            // Started after all fields the thread reads are set; m_Run in particular must be true
            // by then, or the loop would end at once.
            worker->m_Thread = qvThread::New(WorkerThread, THREAD_STACK_SIZE, worker, "http");
        }
        service->m_Balancer = qvThread::New(BalancerThread, THREAD_STACK_SIZE, service, "http_balance");
        return service;
    }

    // The receivers recognise the stop by its descriptor alone; it has no sender, id or data.
    static void PostStop(qvMessage::HSocket socket)
    {
        qvMessage::URL receiver;
        memset(&receiver, 0, sizeof(receiver));
        receiver.m_Socket = socket;
        qvMessage::Post(0, &receiver, 0, 0, (uintptr_t)qvHttpQDF::StopHttp::m_QDFDescriptor, 0, 0, 0);
    }

    // Stops the balancer first and waits for it, so that nothing is forwarded to a worker that is
    // going away. All workers are then told to stop before the first is joined, which lets them
    // wind down at the same time. Blocks until every thread has ended; the handle is invalid
    // afterwards.
    void Delete(HHttpService service)
    {
        PostStop(service->m_Socket);
        qvThread::Join(service->m_Balancer);
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            Worker* worker = service->m_Workers[i];
            PostStop(worker->m_Socket);
            // The stop message waits in the queue behind the current request; this bit reaches a
            // client in the middle of a transfer, so that the join below need not wait for the
            // request's timeout.
            __atomic_fetch_or(&worker->m_Canceled, CANCEL_SHUTDOWN, __ATOMIC_RELEASE);
        }
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            Worker* worker = service->m_Workers[i];
            qvThread::Join(worker->m_Thread);
            // Requests still queued behind the stop free their blocks as they are dropped.
            qvMessage::Dispatch(worker->m_Socket, DispatchWorker, worker);
            qvMessage::DeleteSocket(worker->m_Socket);
            // Clients go before the cache they were created with is closed.
            if (worker->m_Client != 0)
                qvHttpClient::Delete(worker->m_Client);
            free(worker->m_Response);
            delete worker;
        }
        // Runs on the caller's thread now that the balancer has ended. m_Run is false, so requests
        // left in the queue have their blocks freed instead of being forwarded to workers that are
        // already deleted.
        qvMessage::Dispatch(service->m_Socket, DispatchBalancer, service);
        qvMessage::DeleteSocket(service->m_Socket);
        if (service->m_HttpCache != 0)
            qvHttpCache::Close(service->m_HttpCache);
        delete service;
    }

    // The balancer's socket, where requests are to be posted; it exists until Delete.
    qvMessage::HSocket GetSocket(HHttpService service)
    {
        return service->m_Socket;
    }
}
