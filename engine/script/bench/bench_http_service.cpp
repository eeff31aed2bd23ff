// A 300 MB body from a loopback server, through http.request (the HTTP service's worker, the
// answer message and its conversion into the Lua response table) and through libcurl collecting the
// body into memory as well (one easy handle, a block that doubles as it grows), in the same run.
// The server (loopback_http_server.h) answers from memory at once, so the clients set the pace.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <curl/curl.h>

#include <qvlib/configfile.h>
#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvlib/socket.h>
#include <qvsdk/qvlib/hash.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>

#include "../../qvlib/bench/loopback_http_server.h"
#include "../../qvlib/bench/rate_reporter.h"

namespace
{
    // Both benchmarks check the received size against this and multiply it by the iterations for
    // their byte rate. It is a decimal 300 million, which matches the division by 1e6 when main
    // prints MB/s.
    const size_t BODY_SIZE = 300 * 1000 * 1000;
    const char SETTINGS[] = "[network]\nhttp_cache_enabled = 0\n";

    LoopbackHttpServer g_Server;

    // The script instance http.request asks for its URL and keeps the callback in.
    struct Instance
    {
        int m_ContextTableRef;
        qvMessage::URL m_URL;
    };

    int InstanceContextTableRef(lua_State* L)
    {
        lua_pushnumber(L, ((Instance*)lua_touserdata(L, 1))->m_ContextTableRef);
        return 1;
    }

    // The script gets its own copy of the URL in fresh userdata, so it never holds a pointer into
    // the instance.
    int InstanceURL(lua_State* L)
    {
        qvMessage::URL* url = (qvMessage::URL*)lua_newuserdata(L, sizeof(qvMessage::URL));
        *url = ((Instance*)lua_touserdata(L, 1))->m_URL;
        return 1;
    }

    struct Service
    {
        qvConfigFile::HConfig m_Config;
        qvScript::HContext m_Context;
        lua_State* L;
        qvMessage::HSocket m_Socket;
        // Raised by Deliver and watched by Get, which is how Get knows its request has been
        // answered.
        int m_Answers;

        Service()
        {
            qvLib::SetDebugMode(false);
            qvConfigFile::LoadFromBuffer(SETTINGS, (uint32_t)strlen(SETTINGS), 0, 0, &m_Config);
            m_Context = qvScript::NewContext(m_Config, 0, true);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
            qvMessage::NewSocket("@http_bench", &m_Socket);
            static const luaL_Reg meta[] = {
                {"__get_instance_context_table_ref", InstanceContextTableRef},
                {"__get_url", InstanceURL},
                {0, 0},
            };
            qvScript::RegisterUserType(L, "HttpBenchInstance", 0, meta);
            Instance* instance = (Instance*)lua_newuserdata(L, sizeof(Instance));
            // lua_newuserdata returns uninitialised memory, so the URL parts not set below must be
            // zeroed here.
            memset(instance, 0, sizeof(*instance));
            lua_newtable(L);
            // luaL_ref pops the new table, which leaves the instance on top of the stack. After
            // luaL_getmetatable pushes one more value, the instance is at -2 for lua_setmetatable.
            instance->m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
            instance->m_URL.m_Socket = m_Socket;
            instance->m_URL.m_Path = qvHashString64("/bench");
            luaL_getmetatable(L, "HttpBenchInstance");
            lua_setmetatable(L, -2);
            qvScript::SetInstance(L);
            // The server's URL is baked into the script here, so the server has to be started
            // before a Service is constructed. The callback keeps just the body's length in a
            // global, for Get to read.
            std::string code = "url = '" + g_Server.Url("/big") + "'\n"
                               "function answer(self, id, response) size = #response.response status = response.status end\n";
            luaL_dostring(L, code.c_str());
            m_Answers = 0;
        }

        ~Service()
        {
            qvScript::Finalize(m_Context);
            qvScript::DeleteContext(m_Context);
            qvMessage::DeleteSocket(m_Socket);
            qvConfigFile::Delete(m_Config);
        }

        // What the script component does with an answer: the callback, with the response table.
        static void Deliver(qvMessage::Message* message, void* user_ptr)
        {
            Service* self = (Service*)user_ptr;
            lua_State* L = self->L;
            int top = lua_gettop(L);
            // The message carries the callback's registry reference raised by 2: a value of 7
            // means reference 5, and 0 becomes -2, which is LUA_NOREF.
            int reference = (int)message->m_UserData2 - 2;
            qvScript::ResolveInInstance(L, reference);
            // Releasing the reference after resolving it is what keeps requests from piling up
            // references; the function itself stays alive on the stack until the call.
            qvScript::UnrefInInstance(L, reference);
            qvScript::GetInstance(L);
            qvScript::PushHash(L, message->m_Id);
            qvScript::PushQDF(L, (const qvQDF::Descriptor*)message->m_Descriptor, message->m_Data, true);
            qvScript::PushURL(L, message->m_Sender);
            // The four arguments are the instance, message id, response table and sender. The
            // callback declares three, so Lua drops the sender.
            qvScript::PCall(L, 4, 0);
            lua_settop(L, top);
            // Counted even when the callback fails, so Get still returns; size is then still 0 and
            // the benchmark reports an error.
            ++self->m_Answers;
        }

        // One request, dispatched until its answer has reached the callback; the body's size.
        double Get()
        {
            // Resetting size first keeps the previous request's length from passing for this
            // one's.
            luaL_dostring(L, "size = 0 http.request(url, 'GET', answer)");
            int wanted = m_Answers + 1;
            while (m_Answers < wanted)
            {
                // Deliver runs inside this call, on the benchmark's own thread, so the counter
                // needs no lock.
                qvMessage::Dispatch(m_Socket, Deliver, this);
                if (m_Answers < wanted)
                    usleep(100);
            }
            lua_getglobal(L, "size");
            double size = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return size;
        }
    };

    Service* g_Service = 0;

    void BM_Get300MB_http_request(benchmark::State& state)
    {
        for (auto _ : state)
        {
            if (g_Service->Get() != (double)BODY_SIZE)
            {
                state.SkipWithError("the body did not arrive whole");
                break;
            }
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * BODY_SIZE));
    }

    // The bytes libcurl has delivered so far, with m_Size never above m_Capacity. The benchmark
    // loop allocates and frees m_Data for each request.
    struct Block
    {
        char* m_Data;
        size_t m_Size;
        size_t m_Capacity;
    };

    size_t CurlCollect(char* data, size_t size, size_t count, void* user)
    {
        Block* block = (Block*)user;
        size_t n = size * count;
        if (block->m_Size + n > block->m_Capacity)
        {
            // Doubling from 65536 takes 13 steps to hold the body: 12 give 268,435,456 bytes, 13
            // give 536,870,912. A chunk too big for the doubled block gets exactly the size it
            // needs.
            size_t capacity = block->m_Capacity * 2 > block->m_Size + n ? block->m_Capacity * 2 : block->m_Size + n;
            char* grown = (char*)realloc(block->m_Data, capacity);
            // A failed realloc leaves the old block valid and still owned by block, so the
            // benchmark frees it. Returning less than n makes libcurl abort the transfer.
            if (grown == 0)
                return 0;
            block->m_Data = grown;
            block->m_Capacity = capacity;
        }
        memcpy(block->m_Data + block->m_Size, data, n);
        block->m_Size += n;
        return n;
    }

    void BM_Get300MB_libcurl(benchmark::State& state)
    {
        CURL* curl = curl_easy_init();
        std::string url = g_Server.Url("/big");
        Block block = {0, 0, 0};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlCollect);
        // libcurl keeps this pointer, so block lives outside the loop and is reassigned in place
        // for each request.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &block);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        for (auto _ : state)
        {
            block = {(char*)malloc(65536), 0, 65536};
            long status = 0;
            // curl_easy_perform also returns CURLE_OK for HTTP errors such as 404, hence the
            // separate status check.
            if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200 || block.m_Size != BODY_SIZE)
            {
                state.SkipWithError("request failed");
                free(block.m_Data);
                break;
            }
            free(block.m_Data);
        }
        curl_easy_cleanup(curl);
        state.SetBytesProcessed((int64_t)(state.iterations() * BODY_SIZE));
    }
}

// The machine is shared: each side is repeated, interleaved with the other, and the ratio compares
// medians.
BENCHMARK(BM_Get300MB_http_request)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
// Wall time is measured because http.request does its transfer on a worker thread, which the
// benchmark thread's CPU time would miss.
BENCHMARK(BM_Get300MB_libcurl)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv)
{
    qvSocket::Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string body(BODY_SIZE, 0);
    // The cast keeps the low 8 bits, so index 37 (259) stores 3 and the pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (char)(i * 7);
    g_Server.Add("/big", body);
    body.clear();
    // clear alone keeps the capacity; this asks for the 300 MB to be given back before measuring.
    body.shrink_to_fit();
    if (!g_Server.Start())
    {
        fprintf(stderr, "could not start the loopback server\n");
        return 1;
    }
    g_Service = new Service();
    RateReporter reporter;
    bool ok = RunInterleavedBenchmarks(argc, argv, &reporter);
    delete g_Service;
    g_Server.Stop();
    curl_global_cleanup();
    if (!ok)
        return 1;
    // The trailing slash matches the run names, where the library appends the repetition and
    // real-time suffixes after the function name.
    double ours = reporter.MedianRate("BM_Get300MB_http_request/", false);
    double peer = reporter.MedianRate("BM_Get300MB_libcurl/", false);
    // The ratio needs both rates, and a peer of 0 would divide by zero. At 900 against 1200 MB/s
    // it prints 0.750, so above 1 means http.request was faster.
    if (ours > 0 && peer > 0)
        printf("\nA 300 MB body, http.request / libcurl into memory: %.0f / %.0f MB/s, ratio %.3f\n", ours / 1e6,
               peer / 1e6, ours / peer);
    return 0;
}
