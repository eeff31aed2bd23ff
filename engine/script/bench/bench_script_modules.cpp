// The service modules' costs: sys.save + sys.load of a 400 KiB table (MB/s), one timer update over
// 65,000 live timers (ns per timer), json.decode of a 1 MB document against lua-cjson decoding
// the same text in a plain LuaJIT state, and zlib.inflate of 51 KB that inflate to 50 MiB against
// zlib's own uncompress of the same bytes into a buffer of the known size, in the same run (the
// ratios are printed at the end).

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "../../qvlib/bench/rate_reporter.h"

#include <qvlib/lib.h>
#include <script/script.h>
#include <script/script_timer.h>

// Builds one shared fixture and times engine operations against it. The fixture holds an engine
// Lua state, a plain peer state, a JSON text and a compressed block, and is made on the first
// GetBench call, which the benchmarks that use it make before their timed loops. The timer
// benchmark needs none of it and works on its own timer world. The others report bytes processed,
// and main looks up the resulting rates by benchmark name and prints the ratios.
extern "C"
{
#include <lualib.h>
// Declared by hand with C linkage, so that the name matches the C symbol at link time.
int luaopen_cjson(lua_State* L);
}

namespace
{
    // Both inflate benchmarks compare their output length with this, and it is also the length of
    // the zero block that gets packed.
    const size_t INFLATED_SIZE = 50 * 1024 * 1024;

    struct Bench
    {
        qvScript::HContext m_Context;
        lua_State* L;
        // The plain state lua-cjson runs in.
        lua_State* m_Peer;
        std::string m_Json;
        std::string m_SavePath;
        // 50 MiB of zeros at zlib's best compression: about 51 KB.
        std::vector<uint8_t> m_Packed;

        Bench()
        {
            // The debug mode is switched off before the context exists, so that setup and
            // measurement run in the same mode.
            qvLib::SetDebugMode(false);
            m_Context = qvScript::NewContext(0, 0, false);
            qvScript::Initialize(m_Context);
            L = qvScript::GetLuaState(m_Context);
            m_Peer = luaL_newstate();
            luaL_openlibs(m_Peer);
            // Called as an ordinary C function: it leaves the module table on top of the stack,
            // and lua_setglobal pops it into the global that "return cjson.decode" reads.
            luaopen_cjson(m_Peer);
            lua_setglobal(m_Peer, "cjson");

            // About 1 MB of mixed records.
            m_Json = "[";
            for (int i = 0; m_Json.size() < 1000000; ++i)
            {
                char record[256];
                // The separator goes before each record but the first, so the array has no
                // trailing comma. Record 3 reads id 3, score 9.25, ok true; record 2 has score
                // 6.25 and ok false. The doubled backslash puts a JSON escape into the text for
                // the decoders to handle.
                snprintf(record, sizeof(record),
                         "%s{\"id\": %d, \"name\": \"item number %d\", \"score\": %d.25, \"tags\": [\"a\", \"b\\n\"], "
                         "\"ok\": %s, \"none\": null}",
                         i ? ", " : "", i, i, i * 3, (i & 1) ? "true" : "false");
                m_Json += record;
            }
            m_Json += "]";
            // mkdtemp writes the chosen name over the X characters, so this has to be a writable
            // array and not a pointer to a literal.
            char dir[] = "/tmp/qv_script_modules_bench_XXXXXX";
            m_SavePath = std::string(mkdtemp(dir)) + "/save";

            std::vector<uint8_t> zeros(INFLATED_SIZE, 0);
            // packed_size goes in as the worst-case capacity and comes back from compress2 as the
            // real length; the second resize cuts the vector to that.
            uLongf packed_size = compressBound((uLong)zeros.size());
            m_Packed.resize(packed_size);
            compress2(m_Packed.data(), &packed_size, zeros.data(), (uLong)zeros.size(), 9);
            m_Packed.resize(packed_size);
            // The explicit length matters because the packed bytes can contain zeros. Lua keeps
            // its own copy, while m_Packed serves the zlib peer.
            lua_pushlstring(L, (const char*)m_Packed.data(), m_Packed.size());
            lua_setglobal(L, "bench_packed");
        }
    };

    Bench& GetBench()
    {
        static Bench bench;
        return bench;
    }

    void BM_SysSaveLoad(benchmark::State& state)
    {
        Bench& b = GetBench();
        // The chunk runs again on each entry to this benchmark and replaces its globals. bench_run
        // is compiled here, so the timed loop only looks it up and calls it.
        std::string setup = "bench_path = '" + b.m_SavePath + "'\n"
                            "bench_table = {}\n"
                            "for i = 1, 6500 do bench_table[i] = {name = 'entry ' .. i, value = i * 0.5, flag = i % 3 == 0} end\n"
                            "bench_size = #sys.serialize(bench_table)\n"
                            "bench_run = function() sys.save(bench_path, bench_table) return sys.load(bench_path) end\n";
        if (luaL_dostring(b.L, setup.c_str()) != 0)
        {
            state.SkipWithError(lua_tostring(b.L, -1));
            lua_pop(b.L, 1);
            return;
        }
        lua_getglobal(b.L, "bench_size");
        double size = lua_tonumber(b.L, -1);
        lua_pop(b.L, 1);
        for (auto _ : state)
        {
            lua_getglobal(b.L, "bench_run");
            lua_call(b.L, 0, 1);
            lua_pop(b.L, 1);
        }
        state.counters["table_kib"] = size / 1024.0;
        // The factor 2 counts the table once for the save and once for the load: a 400 KiB table
        // makes 800 KiB per iteration.
        state.SetBytesProcessed((int64_t)(state.iterations() * size * 2));
    }

    void Silent(qvScript::HTimerWorld, qvScript::TimerEventType, qvScript::HTimer, float, uintptr_t, uintptr_t) {}

    void BM_TimerUpdate65000(benchmark::State& state)
    {
        qvScript::HTimerWorld world = qvScript::NewTimerWorld();
        // The 1e9 delay is far beyond what steps of 1/60 add up to in a run, so the same full set
        // of timers stays live for each update.
        for (uint32_t i = 0; i < qvScript::MAX_TIMER_COUNT; ++i)
            qvScript::AddTimer(world, 1e9f, (i & 1) != 0, Silent, i, 0);
        for (auto _ : state)
            qvScript::UpdateTimers(world, 1.0f / 60.0f);
        // Seconds per timer, printed with its SI prefix ("2.3n" is 2.3 ns).
        state.counters["per_timer"] = benchmark::Counter((double)state.iterations() * qvScript::MAX_TIMER_COUNT,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        qvScript::DeleteTimerWorld(world);
    }

    // Shared by both decoders, so each pays the same extra work per iteration: compiling the small
    // chunk that returns the decode function, and copying the text into a Lua string. The decoded
    // value is popped at once and becomes garbage for that state's collector.
    void Decode(benchmark::State& state, lua_State* L, const char* function)
    {
        Bench& b = GetBench();
        for (auto _ : state)
        {
            luaL_loadstring(L, function);
            lua_call(L, 0, 1);
            lua_pushlstring(L, b.m_Json.data(), b.m_Json.size());
            lua_call(L, 1, 1);
            lua_pop(L, 1);
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * b.m_Json.size()));
    }

    void BM_JsonDecode(benchmark::State& state)
    {
        Decode(state, GetBench().L, "return json.decode");
    }

    void BM_CjsonDecode(benchmark::State& state)
    {
        Decode(state, GetBench().m_Peer, "return cjson.decode");
    }

    void BM_ZlibInflate50MiB(benchmark::State& state)
    {
        Bench& b = GetBench();
        for (auto _ : state)
        {
            // The length is taken inside Lua, so only a number crosses back to C, where it is
            // checked against the expected size.
            luaL_loadstring(b.L, "return #zlib.inflate(bench_packed)");
            lua_call(b.L, 0, 1);
            if ((size_t)lua_tointeger(b.L, -1) != INFLATED_SIZE)
                state.SkipWithError("wrong size");
            lua_pop(b.L, 1);
        }
        state.counters["packed_kb"] = (double)b.m_Packed.size() / 1000.0;
        state.SetBytesProcessed((int64_t)(state.iterations() * INFLATED_SIZE));
    }

    // What a caller that knows the size does: one buffer of it, filled by one call.
    void BM_ZlibUncompress50MiB(benchmark::State& state)
    {
        Bench& b = GetBench();
        for (auto _ : state)
        {
            // Allocated and freed inside the loop, so the peer also pays for fresh memory in each
            // iteration.
            uint8_t* out = (uint8_t*)malloc(INFLATED_SIZE);
            // Capacity on the way in, bytes written on the way out, hence the comparison after the
            // call.
            uLongf size = (uLongf)INFLATED_SIZE;
            if (uncompress(out, &size, b.m_Packed.data(), (uLong)b.m_Packed.size()) != Z_OK || size != INFLATED_SIZE)
                state.SkipWithError("uncompress failed");
            benchmark::DoNotOptimize(out[INFLATED_SIZE - 1]);
            free(out);
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * INFLATED_SIZE));
    }
}

BENCHMARK(BM_SysSaveLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerUpdate65000)->Unit(benchmark::kMicrosecond);
// MinTime becomes part of the reported name, as "/min_time:2.000"; the lookups in main must change
// with it.
BENCHMARK(BM_JsonDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CjsonDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The machine is shared: each side is repeated, interleaved with the other, and the ratio compares
// medians.
BENCHMARK(BM_ZlibInflate50MiB)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ZlibUncompress50MiB)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunInterleavedBenchmarks(argc, argv, &reporter))
        return 1;
    double ours = reporter.Rate("BM_JsonDecode/min_time:2.000");
    double peer = reporter.Rate("BM_CjsonDecode/min_time:2.000");
    if (ours > 0 && peer > 0)
        printf("json.decode / lua-cjson decode throughput: %.2f (%.1f vs %.1f MB/s)\n", ours / peer, ours / 1e6,
               peer / 1e6);
    // The names end in a slash because the repetition count follows it. Time is the inverse of
    // rate, so the printed ratio is uncompress over inflate: 1000 against 800 MB/s gives 1.25,
    // inflate taking a quarter longer.
    double inflate = reporter.MedianRate("BM_ZlibInflate50MiB/", false);
    double uncompress = reporter.MedianRate("BM_ZlibUncompress50MiB/", false);
    if (inflate > 0 && uncompress > 0)
        printf("zlib.inflate / uncompress time for 51 KB -> 50 MiB: %.2f (%.0f vs %.0f MB/s)\n", uncompress / inflate,
               inflate / 1e6, uncompress / 1e6);
    return 0;
}
