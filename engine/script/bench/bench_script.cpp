// The per-call costs every script pays: a protected call through the engine (message handler,
// error reporting), alone and with the handler held across a run of calls, against a bare
// lua_pcall of the same empty function, pushing a hash value that the context has seen, the
// current-instance and user-type operations of every binding, and the library functions the
// context guards against C-stack nesting (string.gsub with a callback, coroutine.resume, a
// coroutine.wrap generator) against the same Lua in a plain LuaJIT state.
// Prints the PCall/lua_pcall ratio, the guarded/plain ratios and the Lua heap growth of 10^6 hash
// calls at the end. Each
// benchmark runs repeatedly, in random order, and the figures are medians: on a busy machine one
// run of each side apart in time says little about their ratio.

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <script/script.h>

extern "C"
{
#include <lualib.h>
}

namespace
{
    // 100 calls of each guarded function; the same text in both states.
    const char GUARDED_LOOPS[] =
        "local gsub, resume, yield, create, wrap = string.gsub, coroutine.resume, coroutine.yield, coroutine.create, coroutine.wrap\n"
        "local function upper(c) return c end\n"
        "function gsub_loop() for i = 1, 100 do gsub('abc', '%w', upper) end end\n"
        "local co = create(function() while true do yield(1) end end)\n"
        "function resume_loop() for i = 1, 100 do resume(co) end end\n"
        "local gen = wrap(function() while true do yield(1) end end)\n"
        "function wrap_loop() for i = 1, 100 do gen() end end\n";

    // One initialised context for the whole run.
    struct Bench
    {
        qvScript::HContext m_Context;
        lua_State* L;
        int m_EmptyFunction;
        int m_HashLoop;
        int m_Instance;
        uint32_t m_Type;
        // A state with LuaJIT's libraries only, for the guarded functions' peer.
        lua_State* m_Plain;

        Bench()
        {
            qvHashEnableReverseHash(false);
            m_Context = qvScript::NewContext(0, 0, false);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);

            luaL_loadstring(L, "return function() end");
            lua_call(L, 0, 1);
            m_EmptyFunction = luaL_ref(L, LUA_REGISTRYINDEX);

            luaL_loadstring(L, "local hash = hash return function(n) for i = 1, n do hash('same') end end");
            lua_call(L, 0, 1);
            m_HashLoop = luaL_ref(L, LUA_REGISTRYINDEX);

            static const luaL_Reg no_functions[] = {{0, 0}};
            m_Type = qvScript::RegisterUserType(L, "bench_instance", no_functions, no_functions);
            lua_newuserdata(L, 16);
            luaL_getmetatable(L, "bench_instance");
            lua_setmetatable(L, -2);
            m_Instance = luaL_ref(L, LUA_REGISTRYINDEX);

            m_Plain = luaL_newstate();
            luaL_openlibs(m_Plain);
            for (lua_State* state : {L, m_Plain})
                luaL_dostring(state, GUARDED_LOOPS);
        }
    };

    Bench& GetBench()
    {
        static Bench bench;
        return bench;
    }

    void BM_PCall(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        int function = GetBench().m_EmptyFunction;
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            benchmark::DoNotOptimize(qvScript::PCall(L, 0, 0));
        }
    }

    void BM_lua_pcall(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        int function = GetBench().m_EmptyFunction;
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        }
    }

    // A protected-call side against a bare lua_pcall in alternating batches of a few
    // microseconds each, so that both meet the same moments of a busy machine; the counter
    // "ratio" is the median of ours/lua_pcall over the pairs of batches. The time per iteration
    // is that of one pair. calls(L, function, count) makes count protected calls of function.
    template <typename CALLS>
    void RunAgainstLuaPCall(benchmark::State& state, CALLS calls)
    {
        lua_State* L = GetBench().L;
        int function = GetBench().m_EmptyFunction;
        const int CALLS_PER_BATCH = 1000;
        std::vector<double> ratios;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < CALLS_PER_BATCH; ++i)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
            }
            auto middle = std::chrono::steady_clock::now();
            calls(L, function, CALLS_PER_BATCH);
            auto end = std::chrono::steady_clock::now();
            ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                             std::chrono::duration<double>(middle - start).count());
        }
        std::sort(ratios.begin(), ratios.end());
        state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    }

    void BM_PCall_against_lua_pcall(benchmark::State& state)
    {
        RunAgainstLuaPCall(state, [](lua_State* L, int function, int count) {
            for (int i = 0; i < count; ++i)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                benchmark::DoNotOptimize(qvScript::PCall(L, 0, 0));
            }
        });
    }

    // The entry point for runs of calls: the handler pushed once and held below every call.
    void BM_PCallWithHandler_against_lua_pcall(benchmark::State& state)
    {
        RunAgainstLuaPCall(state, [](lua_State* L, int function, int count) {
            qvScript::PushPCallHandler(L);
            int handler = lua_gettop(L);
            for (int i = 0; i < count; ++i)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                benchmark::DoNotOptimize(qvScript::PCallWithHandler(L, handler, 0, 0));
            }
            lua_pop(L, 1);
        });
    }

    // The least any protected call with a message handler costs: the handler fetched from the
    // registry, moved below the function, and dropped after the call.
    void BM_lua_pcall_with_handler(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        int function = GetBench().m_EmptyFunction;
        lua_pushcfunction(L, [](lua_State*) -> int { return 1; });
        int handler = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_rawgeti(L, LUA_REGISTRYINDEX, handler);
            lua_insert(L, -2);
            benchmark::DoNotOptimize(lua_pcall(L, 0, 0, -2));
            lua_pop(L, 1);
        }
        luaL_unref(L, LUA_REGISTRYINDEX, handler);
    }

    double HeapBytes(lua_State* L)
    {
        return lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
    }

    // Batches before the measurement: the first call makes the value, the rest let the JIT settle
    // on the loop and on its exit to the caller (trace records live on the Lua heap too: about
    // 500 bytes, once).
    const int WARM_UP_BATCHES = 200;
    const int BATCH = 1000;

    void RunHashLoop(lua_State* L, int loop)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        lua_pushinteger(L, BATCH);
        lua_call(L, 1, 0);
    }

    // hash("same") from a Lua loop, BATCH calls per batch; the collector is stopped so that any
    // allocation after the first call shows as heap growth.
    void BM_hash_same(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        int loop = GetBench().m_HashLoop;
        for (int i = 0; i < WARM_UP_BATCHES; ++i)
            RunHashLoop(L, loop);
        lua_gc(L, LUA_GCSTOP, 0);
        double before = HeapBytes(L);
        while (state.KeepRunningBatch(BATCH))
            RunHashLoop(L, loop);
        state.counters["heap_growth_bytes"] = HeapBytes(L) - before;
        lua_gc(L, LUA_GCRESTART, 0);
    }

    void BM_PushHash_seen(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        uint64_t hash = qvHashString64("same");
        for (auto _ : state)
        {
            qvScript::PushHash(L, hash);
            lua_pop(L, 1);
        }
    }

    void BM_SetInstance(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, GetBench().m_Instance);
        for (auto _ : state)
        {
            lua_pushvalue(L, -1);
            qvScript::SetInstance(L);
        }
        lua_pop(L, 1);
    }

    void BM_GetInstance(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, GetBench().m_Instance);
        qvScript::SetInstance(L);
        for (auto _ : state)
        {
            qvScript::GetInstance(L);
            lua_pop(L, 1);
        }
    }

    void BM_CheckUserType(benchmark::State& state)
    {
        lua_State* L = GetBench().L;
        uint32_t type = GetBench().m_Type;
        lua_rawgeti(L, LUA_REGISTRYINDEX, GetBench().m_Instance);
        for (auto _ : state)
            benchmark::DoNotOptimize(qvScript::CheckUserType(L, -1, type, 0));
        lua_pop(L, 1);
    }

    void RunLoop(benchmark::State& state, lua_State* L, const char* loop)
    {
        lua_getglobal(L, loop);
        int function = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_call(L, 0, 0);
        }
        luaL_unref(L, LUA_REGISTRYINDEX, function);
        state.SetItemsProcessed(state.iterations() * 100);
    }

    void BM_guarded(benchmark::State& state, const char* loop)
    {
        RunLoop(state, GetBench().L, loop);
    }

    void BM_plain(benchmark::State& state, const char* loop)
    {
        RunLoop(state, GetBench().m_Plain, loop);
    }
}

BENCHMARK_CAPTURE(BM_guarded, gsub, "gsub_loop");
BENCHMARK_CAPTURE(BM_plain, gsub, "gsub_loop");
BENCHMARK_CAPTURE(BM_guarded, resume, "resume_loop");
BENCHMARK_CAPTURE(BM_plain, resume, "resume_loop");
BENCHMARK_CAPTURE(BM_guarded, wrap, "wrap_loop");
BENCHMARK_CAPTURE(BM_plain, wrap, "wrap_loop");
BENCHMARK(BM_PCall);
BENCHMARK(BM_lua_pcall);
BENCHMARK(BM_lua_pcall_with_handler);
BENCHMARK(BM_PCall_against_lua_pcall);
BENCHMARK(BM_PCallWithHandler_against_lua_pcall);
BENCHMARK(BM_hash_same)->Iterations(1000000);
BENCHMARK(BM_PushHash_seen);
BENCHMARK(BM_SetInstance);
BENCHMARK(BM_GetInstance);
BENCHMARK(BM_CheckUserType);

namespace
{
    // The console output as usual, plus each benchmark's time per iteration and counters: the
    // medians when it ran repeatedly, else its one run.
    class SummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                std::string name = run.run_name.str();
                if (!median && !(run.run_type == Run::RT_Iteration && !m_Median[name]))
                    continue;
                m_Median[name] = m_Median[name] || median;
                m_Times[name] = run.GetAdjustedRealTime();
                for (const auto& counter : run.counters)
                    m_Counters[name + "." + counter.first] = counter.second.value;
            }
            ConsoleReporter::ReportRuns(runs);
        }

        std::map<std::string, double> m_Times;
        std::map<std::string, double> m_Counters;
        std::map<std::string, bool> m_Median;
    };
}

int main(int argc, char** argv)
{
    // Defaults first, so that the command line overrides them.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ours = reporter.m_Times.find("BM_PCall");
    auto peer = reporter.m_Times.find("BM_lua_pcall");
    auto floor = reporter.m_Times.find("BM_lua_pcall_with_handler");
    if (ours != reporter.m_Times.end() && peer != reporter.m_Times.end() && floor != reporter.m_Times.end())
        printf("\nqvScript::PCall %.1f ns, lua_pcall %.1f ns: ratio %.2f (lua_pcall with a handler %.1f ns: %.2f)\n",
               ours->second, peer->second, ours->second / peer->second, floor->second, floor->second / peer->second);
    auto alternating = reporter.m_Counters.find("BM_PCall_against_lua_pcall.ratio");
    if (alternating != reporter.m_Counters.end())
        printf("qvScript::PCall/lua_pcall in alternating batches: ratio %.2f\n", alternating->second);
    auto held = reporter.m_Counters.find("BM_PCallWithHandler_against_lua_pcall.ratio");
    if (held != reporter.m_Counters.end())
        printf("qvScript::PCallWithHandler (handler held)/lua_pcall in alternating batches: ratio %.2f\n",
               held->second);
    for (const char* function : {"gsub", "resume", "wrap"})
    {
        auto guarded = reporter.m_Times.find(std::string("BM_guarded/") + function);
        auto plain = reporter.m_Times.find(std::string("BM_plain/") + function);
        if (guarded != reporter.m_Times.end() && plain != reporter.m_Times.end())
            printf("100 calls through the guarded %s / a plain LuaJIT state: %.2f us / %.2f us, ratio %.2f\n", function,
                   guarded->second / 1000.0, plain->second / 1000.0, guarded->second / plain->second);
    }
    auto growth = reporter.m_Counters.find("BM_hash_same/iterations:1000000.heap_growth_bytes");
    if (growth != reporter.m_Counters.end())
        printf("Lua heap growth over 10^6 hash(\"same\") after the first: %.0f bytes\n", growth->second);
    benchmark::Shutdown();
    return 0;
}
