// Verification of a cache against the development server. The request body lists every entry
// accessed within the maximum age as "URI ETag\n"; it is built once, in one walk under the
// cache's lock, so the Content-Length sent is the length of exactly the bytes that follow, even
// while other threads store entries. The server answers with the URIs still current, one per
// line.

#include <qvlib/http_cache_verify.h>

#include <string.h>

#include <qvlib/http_client.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>

namespace qvHttpCacheVerify
{
    // Longest reply line kept, without its newline. The buffer has one byte more, so the
    // terminator still fits after a line of exactly 512 bytes.
    static const uint32_t MAX_LINE_LENGTH = 512;

    struct Context
    {
        qvHttpCache::HCache m_Cache;
        uint64_t            m_MaxAge;
        uint64_t            m_StartTime;
        qvArray<char>       m_Body;
        // A flag of its own, because an empty body is also a valid finished result.
        bool                m_BodyBuilt;
        int                 m_Status;
        char                m_Line[MAX_LINE_LENGTH + 1];
        uint32_t            m_LineLength;
        // The current reply line was longer than a URI can be; it is not used.
        bool                m_LineTooLong;
    };

    static void Append(qvArray<char>* body, const char* text, uint32_t length)
    {
        // The amount asked for includes the current capacity, so it rises as the body grows and
        // many short appends need few reallocations. With capacity 0 and length 30 it is 4126.
        if (body->Remaining() < length)
            body->OffsetCapacity((int32_t)(length + body->Capacity() + 4096));
        body->PushArray(text, length);
    }

    static void AddEntry(void* user, const qvHttpCache::EntryInfo* info)
    {
        Context* context = (Context*)user;
        // Both sides are in microseconds. With a maximum age of 10000000 and a start time of
        // 50000000, an entry last accessed at 39999999 is skipped and one at 40000000 is listed.
        if (info->m_LastAccessed + context->m_MaxAge < context->m_StartTime)
            return;
        Append(&context->m_Body, info->m_URI, (uint32_t)strlen(info->m_URI));
        Append(&context->m_Body, " ", 1);
        Append(&context->m_Body, info->m_ETag, (uint32_t)strlen(info->m_ETag));
        Append(&context->m_Body, "\n", 1);
    }

    static uint32_t SendContentLength(qvHttpClient::HResponse, void* user)
    {
        Context* context = (Context*)user;
        // The client asks for the length again when it repeats the request on a fresh connection.
        // A second walk would append every entry twice.
        if (!context->m_BodyBuilt)
        {
            qvHttpCache::Iterate(context->m_Cache, context, AddEntry);
            context->m_BodyBuilt = true;
        }
        return context->m_Body.Size();
    }

    // Plain HTTP asks for the whole body at once. Over TLS a body above 16384 bytes is fetched in
    // pieces: 40000 bytes come as offsets 0, 16384 and 32768, the last with 7232 bytes.
    static int WriteBody(qvHttpClient::HResponse response, uint32_t offset, uint32_t length, void* user)
    {
        Context* context = (Context*)user;
        return qvHttpClient::Write(response, context->m_Body.Begin() + offset, length);
    }

    static void Reply(qvHttpClient::HResponse, void* user, int status, const void* data, uint32_t size)
    {
        Context* context = (Context*)user;
        // Post reports just that the status was not 200, so VerifyCache needs the number kept here
        // to recognise a 404.
        context->m_Status = status;
        if (!data)
        {
            // A body starts (again).
            context->m_LineLength = 0;
            context->m_LineTooLong = false;
            return;
        }
        // The text of an error page must not be read as URIs.
        if (status != 200)
            return;
        const char* bytes = (const char*)data;
        // Data arrives in arbitrary pieces, so a URI may be split between calls; the partial line
        // waits in the context. It takes effect only at its newline.
        for (uint32_t i = 0; i < size; ++i)
        {
            if (bytes[i] == '\n')
            {
                context->m_Line[context->m_LineLength] = 0;
                // A line cut at 512 bytes could name a different entry.
                if (!context->m_LineTooLong)
                    qvHttpCache::SetVerified(context->m_Cache, context->m_Line, true);
                context->m_LineLength = 0;
                context->m_LineTooLong = false;
            }
            else if (context->m_LineLength < MAX_LINE_LENGTH)
            {
                context->m_Line[context->m_LineLength++] = bytes[i];
            }
            else if (!context->m_LineTooLong)
            {
                qvLogError("Http cache verification uri entry too long");
                // Set at byte 513, this limits the log to one message per line; further bytes are
                // dropped until the newline.
                context->m_LineTooLong = true;
            }
        }
    }

    Result VerifyCache(qvHttpCache::HCache cache, const qvURI::Parts* uri, uint64_t max_age)
    {
        // Can live on the stack because Post runs the callbacks before it returns and the client
        // is deleted here.
        Context context;
        context.m_Cache = cache;
        context.m_MaxAge = max_age * 1000000u;
        context.m_StartTime = qvTime::GetTime();
        context.m_BodyBuilt = false;
        context.m_Status = 0;
        context.m_LineLength = 0;
        context.m_LineTooLong = false;

        qvHttpClient::NewParams params;
        params.m_Userdata = &context;
        params.m_HttpContent = Reply;
        params.m_HttpSendContentLength = SendContentLength;
        params.m_HttpWrite = WriteBody;
        // The cast below would wrap a larger port: 65616 would become 80.
        if (uri->m_Port < 0 || uri->m_Port > 65535)
            return RESULT_OUT_OF_RESOURCES;
        bool secure = strcmp(uri->m_Scheme, "https") == 0;
        qvHttpClient::HClient client = qvHttpClient::New(&params, uri->m_Hostname, (uint16_t)uri->m_Port, secure, 0);
        if (!client)
            return RESULT_OUT_OF_RESOURCES;
        qvHttpClient::Result r = qvHttpClient::Post(client, "/__verify_etags__");
        qvHttpClient::Delete(client);
        if (r == qvHttpClient::RESULT_OK)
            return RESULT_OK;
        if (r == qvHttpClient::RESULT_NOT_200_OK)
            return context.m_Status == 404 ? RESULT_UNSUPPORTED : RESULT_UNKNOWN;
        // Entries confirmed by lines read before the failure stay marked as verified.
        return RESULT_NETWORK_ERROR;
    }
}
