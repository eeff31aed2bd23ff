// The http module: http.request packs a request into an http_request message for the HTTP service
// and returns; the answer comes back to the calling script instance as an http_response, which the
// decoder below turns into the response table (writing downloads to their file) and the
// instance's message handler hands to the callback.
//
// The service exists once per process. The first script context that initialises the extension
// makes it; each context that finalises releases one reference and the last one deletes it.

#include "script_private.h"
#include "script_modules.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <script/http_service.h>
#include <script/script_qdf.h>

#include "script/proto/http_qdf.h"

namespace qvScript
{
    // These two and the path bound below limit the packed strings to 2124 + 16 + 1023 characters
    // and three terminators, 3166 bytes beside the message struct. After raising one, the assert
    // in Http_Request must still hold.
    static const int MAX_URL_LENGTH = 2124;
    static const int MAX_METHOD_LENGTH = 16;
    // The payload carries the path after the URL; this bound keeps the longest request inside one
    // message page.
    static const int MAX_PATH_LENGTH = 1023;
    static const uint32_t HEADERS_CAPACITY = 4096;
    static const uint32_t HEADERS_GROWTH = 1024;

    static qvHttpService::HHttpService g_Service = 0;
    static uint32_t g_ServiceRefCount = 0;
    // Microseconds, for requests that name no timeout. Each context that initialises with a config
    // file overwrites it, so the last one decides for the process.
    static uint64_t g_DefaultTimeout = 0;

    // Grows by the missing bytes or by HEADERS_GROWTH, whichever is larger: with 10 bytes left, a
    // text of 100 is 90 short and adds 1024, while one 3000 short adds 3000.
    static void AppendText(qvArray<char>* buffer, const char* text, uint32_t size)
    {
        if (buffer->Remaining() < size)
        {
            uint32_t shortfall = size - buffer->Remaining();
            buffer->OffsetCapacity((int32_t)(shortfall > HEADERS_GROWTH ? shortfall : HEADERS_GROWTH));
        }
        buffer->PushArray(text, size);
    }

    // Seconds from a Lua number to whole microseconds; false for a negative or non-number.
    static bool SecondsToMicroseconds(lua_Number seconds, uint64_t* out)
    {
        // Written as a negated comparison so that NaN, which fails every ordering test, is refused
        // along with negative numbers.
        if (!(seconds >= 0))
            return false;
        // 1.5 seconds give 1500000. A product of 2^64 or more, infinity included, becomes the
        // largest uint64_t, because converting such a double to an integer is undefined.
        double microseconds = seconds * 1000000.0;
        *out = microseconds >= 18446744073709551615.0 ? ~0ull : (uint64_t)microseconds;
        return true;
    }

    // Finds the sender, checks the arguments, collects the headers, packs the strings, copies
    // headers and body to the heap, references the callback and posts. The argument checks come
    // before the heap copies because a raised Lua error would leave without reaching the frees.
    // Lua gets no return value, even when posting fails.
    static int Http_Request(lua_State* L)
    {
        int top = lua_gettop(L);
        qvMessage::URL sender;
        if (!GetURL(L, &sender))
            return luaL_error(L, "http.request is not available from this script-type.");

        size_t url_length = 0;
        const char* url = luaL_checklstring(L, 1, &url_length);
        if (url_length > (size_t)MAX_URL_LENGTH)
            return luaL_error(L, "http.request does not support URIs longer than %d characters.", MAX_URL_LENGTH);
        size_t method_length = 0;
        const char* method = luaL_checklstring(L, 2, &method_length);
        if (method_length > (size_t)MAX_METHOD_LENGTH)
            return luaL_error(L, "http.request does not support request methods longer than %d characters.",
                              MAX_METHOD_LENGTH);
        luaL_checktype(L, 3, LUA_TFUNCTION);

        // Every argument is checked before anything is taken, so a bad one leaks nothing.
        if (top > 3 && !lua_isnil(L, 4))
            luaL_checktype(L, 4, LUA_TTABLE);
        size_t body_length = 0;
        const char* body = 0;
        if (top > 4 && !lua_isnil(L, 5))
            body = luaL_checklstring(L, 5, &body_length);
        uint64_t timeout = g_DefaultTimeout;
        const char* path = "";
        size_t path_length = 0;
        bool ignore_cache = false;
        if (top > 5 && !lua_isnil(L, 6))
        {
            luaL_checktype(L, 6, LUA_TTABLE);
            lua_pushnil(L);
            while (lua_next(L, 6) != 0)
            {
                // Only string keys are read as text: lua_tostring would turn a number key into a
                // string in place, and lua_next would then lose its position in the table.
                if (lua_type(L, -2) == LUA_TSTRING)
                {
                    const char* key = lua_tostring(L, -2);
                    if (strcmp(key, "timeout") == 0)
                    {
                        // lua_isnumber also accepts a string that reads as a number, so "5" gives
                        // 5000000 microseconds.
                        if (!lua_isnumber(L, -1) || !SecondsToMicroseconds(lua_tonumber(L, -1), &timeout))
                            return luaL_argerror(L, 6, "the timeout must be a number of seconds, 0 or more");
                    }
                    else if (strcmp(key, "path") == 0)
                    {
                        if (lua_type(L, -1) != LUA_TSTRING)
                            return luaL_argerror(L, 6, "the path must be a string");
                        // The pointer outlives the pop below because the options table at index 6
                        // still holds the string. A number converted on the stack would have no
                        // such holder, hence the strict type test.
                        path = lua_tolstring(L, -1, &path_length);
                        if (path_length > (size_t)MAX_PATH_LENGTH)
                            return luaL_error(L, "http.request does not support paths longer than %d characters.",
                                              MAX_PATH_LENGTH);
                    }
                    else if (strcmp(key, "ignore_cache") == 0)
                    {
                        ignore_cache = lua_toboolean(L, -1) != 0;
                    }
                }
                lua_pop(L, 1);
            }
        }

        qvArray<char> headers;
        if (top > 3 && !lua_isnil(L, 4))
        {
            headers.SetCapacity(HEADERS_CAPACITY);
            lua_pushnil(L);
            while (lua_next(L, 4) != 0)
            {
                int key_type = lua_type(L, -2);
                int value_type = lua_type(L, -1);
                bool key_ok = key_type == LUA_TSTRING || key_type == LUA_TNUMBER;
                bool value_ok = value_type == LUA_TSTRING || value_type == LUA_TNUMBER;
                // A pair with a boolean or table in it is logged and left out, and the request
                // goes on. Accept = "text/plain" becomes the line "Accept:text/plain", ended by a
                // newline.
                if (key_ok && value_ok)
                {
                    // Copies: lua_tolstring on a number key would change the key under lua_next.
                    lua_pushvalue(L, -2);
                    size_t name_size = 0, value_size = 0;
                    const char* name = lua_tolstring(L, -1, &name_size);
                    const char* value = lua_tolstring(L, -2, &value_size);
                    AppendText(&headers, name, (uint32_t)name_size);
                    AppendText(&headers, ":", 1);
                    AppendText(&headers, value, (uint32_t)value_size);
                    AppendText(&headers, "\n", 1);
                    lua_pop(L, 1);
                }
                else
                {
                    qvLogWarning("Ignoring non-string data passed as http request header data");
                }
                lua_pop(L, 1);
            }
        }

        alignas(16) uint8_t payload[qvMessage::MAX_PAYLOAD_SIZE];
        qvHttpQDF::HttpRequest* request = (qvHttpQDF::HttpRequest*)payload;
        memset(request, 0, sizeof(*request));
        uint32_t size = sizeof(*request);
        QV_ASSERT(size + method_length + url_length + path_length + 3 <= sizeof(payload));
        // The string fields hold offsets from the start of the payload, so the message stays valid
        // when it is copied elsewhere. The method follows the struct; "GET" takes 4 bytes with its
        // terminator, so the URL starts 4 bytes later.
        request->m_Method = (const char*)(uintptr_t)size;
        memcpy(payload + size, method, method_length + 1);
        size += (uint32_t)method_length + 1;
        request->m_Url = (const char*)(uintptr_t)size;
        memcpy(payload + size, url, url_length + 1);
        size += (uint32_t)url_length + 1;
        request->m_Path = (const char*)(uintptr_t)size;
        memcpy(payload + size, path, path_length + 1);
        size += (uint32_t)path_length + 1;
        request->m_Timeout = timeout;
        request->m_IgnoreCache = ignore_cache;

        void* headers_block = 0;
        if (headers.Size() > 0)
        {
            headers_block = malloc(headers.Size());
            memcpy(headers_block, headers.Begin(), headers.Size());
        }
        // Headers and body travel as heap addresses, so the payload size does not limit them.
        // After a successful post this function no longer frees them; they pass to the receiver.
        request->m_Headers = (uint64_t)(uintptr_t)headers_block;
        request->m_HeadersLength = headers.Size();
        void* body_block = 0;
        if (body != 0 && body_length > 0)
        {
            body_block = malloc(body_length);
            memcpy(body_block, body, body_length);
        }
        request->m_Request = (uint64_t)(uintptr_t)body_block;
        request->m_RequestLength = (uint32_t)body_length;

        // Taken last: from here on nothing raises.
        lua_pushvalue(L, 3);
        // Pops the copy and keeps the callback in the current instance's context table. It is
        // released here only if the post fails, since the response needs it later.
        int callback = RefInInstance(L);

        qvMessage::URL receiver;
        memset(&receiver, 0, sizeof(receiver));
        receiver.m_Socket = qvHttpService::GetSocket(g_Service);
        // LUA_NOREF is -2, so the shift by 2 sends a missing reference as 0 and a reference of 5
        // as 7. Whoever reads the value back must subtract 2.
        qvMessage::Result result =
            qvMessage::Post(&sender, &receiver, qvHttpService::HTTP_REQUEST_ID, 0, (uint64_t)(callback + 2),
                            (uintptr_t)qvHttpQDF::HttpRequest::m_QDFDescriptor, payload, size, 0);
        // The message did not go out, so the heap blocks and the reference still belong here. The
        // script sees no error, only the log does.
        if (result != qvMessage::RESULT_OK)
        {
            qvLogError("Failed to create HTTP request");
            free(headers_block);
            free(body_block);
            UnrefInInstance(L, callback);
        }
        lua_settop(L, top);
        return 0;
    }

    // Writes the body to path through path + "._httptmp"; false when any step failed.
    static bool WriteDownload(const char* path, const void* data, uint32_t size)
    {
        // The suffix takes 9 characters and the terminator one, so the longest path that fits has
        // 1014. snprintf returns the length it wanted, which exposes a cut-off name.
        char tmp_path[1024];
        int written = snprintf(tmp_path, sizeof(tmp_path), "%s._httptmp", path);
        if (written < 0 || written >= (int)sizeof(tmp_path))
            return false;
        FILE* file = fopen(tmp_path, "wb");
        if (file == 0)
            return false;
        // An empty body skips fwrite and leaves an empty file; 0 written equals size 0, so this
        // counts as success.
        size_t n = size > 0 ? fwrite(data, 1, size, file) : 0;
        fflush(file);
        fclose(file);
        if (n != size)
        {
            qvLogError("Failed to write '%u' bytes to '%s'", (unsigned)size, path);
            return false;
        }
        // The destination comes first. The target is touched only here, after the temporary file
        // is closed, so a short write leaves an earlier file at path as it was.
        if (qvSys::RenameFile(path, tmp_path) != qvSys::RESULT_OK)
        {
            qvLogError("Failed to rename '%s' to '%s'", tmp_path, path);
            return false;
        }
        return true;
    }

    // Builds a table with status, headers and either response or path. Body and headers are read
    // as absolute addresses whatever pointers_are_offsets says; the flag only makes the path
    // relative to data.
    static int32_t PushHttpResponse(lua_State* L, const qvQDF::Descriptor* descriptor, const uint8_t* data,
                                    bool pointers_are_offsets)
    {
        QV_ASSERT(descriptor == qvHttpQDF::HttpResponse::m_QDFDescriptor);
        (void)descriptor;
        const qvHttpQDF::HttpResponse* response = (const qvHttpQDF::HttpResponse*)data;
        const char* body = (const char*)(uintptr_t)response->m_Response;
        const char* path = pointers_are_offsets ? (const char*)data + (uintptr_t)response->m_Path : response->m_Path;

        lua_newtable(L);
        lua_pushinteger(L, response->m_Status);
        lua_setfield(L, -2, "status");
        if (path == 0 || path[0] == 0)
        {
            lua_pushlstring(L, body != 0 ? body : "", response->m_ResponseLength);
            lua_setfield(L, -2, "response");
        }
        else
        {
            // Only status 200 writes the file. With 404, for example, path is still set and no
            // error is given, so a script must look at status before it opens the file.
            if (response->m_Status == 200 && !WriteDownload(path, body, response->m_ResponseLength))
            {
                lua_pushliteral(L, "Failed to write to temp file");
                lua_setfield(L, -2, "error");
            }
            lua_pushstring(L, path);
            lua_setfield(L, -2, "path");
        }

        lua_newtable(L);
        if (response->m_HeadersLength > 0 && response->m_Headers != 0)
        {
            uint32_t length = response->m_HeadersLength;
            // A private copy, because the splitting and lower-casing below write into the text.
            // The terminator replaces the last byte, which costs nothing when the block ends in a
            // newline.
            char* text = (char*)malloc(length);
            memcpy(text, (const void*)(uintptr_t)response->m_Headers, length);
            text[length - 1] = 0;
            char* save = 0;
            for (char* line = qvStrTok(text, "\n", &save); line != 0; line = qvStrTok(0, "\n", &save))
            {
                // The first colon splits the line, so "X-Time: 10:30" gives x-time and 10:30.
                // Names are lowered so that scripts find them whatever case was sent; a repeated
                // name keeps its last value.
                char* colon = strchr(line, ':');
                if (colon == 0)
                    continue;
                *colon = 0;
                for (char* c = line; *c != 0; ++c)
                    *c = (char)tolower((unsigned char)*c);
                const char* value = colon + 1;
                while (*value == ' ')
                    ++value;
                lua_pushstring(L, line);
                lua_pushstring(L, value);
                lua_rawset(L, -3);
            }
            free(text);
        }
        lua_setfield(L, -2, "headers");
        return 0;
    }

    static const luaL_Reg HTTP_FUNCTIONS[] =
    {
        {"request", Http_Request},
        {0, 0},
    };

    // The context that finds no service sets up both service and decoder. The count rises for
    // every context, so that each HttpFinalize has its match.
    static void HttpInitialize(HContext context)
    {
        lua_State* L = GetLuaState(context);
        QV_LUA_STACK_CHECK(L, 0);
        qvConfigFile::HConfig config = GetConfigFile(context);
        if (g_Service == 0)
        {
            qvHttpService::Params params;
            if (config != 0)
            {
                int32_t threads = qvConfigFile::GetInt(config, "network.http_thread_count", 4);
                int32_t clamped = threads;
                // Out-of-range values move to the nearer limit. The comparison is signed, so a
                // negative setting becomes the minimum and not a huge unsigned count.
                if (clamped < (int32_t)qvHttpService::MIN_THREAD_COUNT)
                    clamped = qvHttpService::MIN_THREAD_COUNT;
                if (clamped > (int32_t)qvHttpService::MAX_THREAD_COUNT)
                    clamped = qvHttpService::MAX_THREAD_COUNT;
                if (clamped != threads)
                    qvLogWarning("network.http_thread_count %d is outside %u to %u; %d HTTP threads are used.", threads,
                                 qvHttpService::MIN_THREAD_COUNT, qvHttpService::MAX_THREAD_COUNT, clamped);
                params.m_ThreadCount = (uint32_t)clamped;
                params.m_UseHttpCache = qvConfigFile::GetInt(config, "network.http_cache_enabled", 1) & 1;
            }
            g_Service = qvHttpService::New(&params);
            RegisterQDFDecoder(qvHttpQDF::HttpResponse::m_QDFDescriptor, PushHttpResponse);
        }
        ++g_ServiceRefCount;
        if (config != 0)
        {
            // 2.5 seconds in the file become 2500000; a missing, negative or NaN setting gives 0.
            float seconds = qvConfigFile::GetFloat(config, "network.http_timeout", 0.0f);
            uint64_t timeout = 0;
            g_DefaultTimeout = SecondsToMicroseconds(seconds, &timeout) ? timeout : 0;
        }
        luaL_register(L, "http", HTTP_FUNCTIONS);
        lua_pop(L, 1);
    }

    static void HttpFinalize(HContext)
    {
        QV_ASSERT(g_ServiceRefCount > 0);
        --g_ServiceRefCount;
        // Other contexts may still use the service until the count is 0. Clearing the handle lets
        // a later HttpInitialize make a new one.
        if (g_ServiceRefCount == 0)
        {
            qvHttpService::Delete(g_Service);
            g_Service = 0;
        }
    }

    static ScriptExtension g_HttpExtension =
    {
        HttpInitialize,
        0,
        HttpFinalize,
        0,
        0,
        0,
        0,
        0,
    };

    void RegisterHttpExtension(HContext context)
    {
        RegisterScriptExtension(context, &g_HttpExtension);
    }
}
