// Script values: vmath.vector3 addition, quat multiplication and matrix4 x vector4 (userdata and
// metamethods) against the floor of that design, a bare C metamethod that only allocates one
// userdata of a vector3's size and sets its metatable, called the same way; vector3 addition also
// against the same sum on plain Lua tables {x, y, z}; each with the JIT on and off. Then msg.post
// of a ten-field qdf message, with the heap calls and the Lua heap growth per post, and a
// serialised table of about 500 KiB (the shape of a save file) written and read, in MB/s. The
// closing table gives the ratios.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvtest/heap_count.h>

#include <script/script.h>
#include <script/script_table.h>

#include "script/bench/proto/script_bench_qdf.h"

// Times loops written in Lua from C++, through one global Lua state that the benchmarks share.
// main creates the message socket, the context, the floor metatable and the Lua functions of
// SETUP, and serialises the save table once, before any benchmark runs. CallNumber then runs a Lua
// loop by name with a count, and the benchmarks turn counts into rates or counters. RateReporter
// keeps those under the benchmark's name, from which main computes the closing table. As the state
// is shared and the order is random, each benchmark has to leave the Lua stack, the JIT mode and
// the collector as it found them.
static qvScript::HContext g_Context;
static lua_State* L;
static qvMessage::HSocket g_Socket;

// The arithmetic loops feed each result into the next turn and return the last one, so every
// operation depends on the one before. The C++ code finds these functions and the save table by
// their global names, and the socket name in post_url has to match the one main creates.
static const char SETUP[] = R"(
function add_userdata(n)
    local a = vmath.vector3(1, 2, 3)
    local b = vmath.vector3(0.5, 0.5, 0.5)
    for i = 1, n do a = a + b end
    return a
end

function mul_quat(n)
    local a = vmath.quat(0, 0, 0, 1)
    local b = vmath.quat_rotation_z(0.001)
    for i = 1, n do a = a * b end
    return a
end

function mul_matrix4_vector4(n)
    local m = vmath.matrix4_rotation_z(0.001)
    local v = vmath.vector4(1, 2, 3, 1)
    for i = 1, n do v = m * v end
    return v
end

function add_floor(n)
    local a, b = floor_value(), floor_value()
    for i = 1, n do a = a + b end
    return a
end

function add_table(n)
    local a = {1, 2, 3}
    local b = {0.5, 0.5, 0.5}
    for i = 1, n do a = {a[1] + b[1], a[2] + b[2], a[3] + b[3]} end
    return a
end

post_url = msg.url("bench_socket:/target#script")
post_message = {speed = 2.5, count = 10, flags = 3, active = true, target = hash("enemy"), name = "runner",
                position = vmath.vector3(1, 2, 3), rotation = vmath.quat(0, 0, 0, 1), scale = 2, group = 4}
function post(n)
    local url, m = post_url, post_message
    for i = 1, n do msg.post(url, "ten_fields", m) end
end

-- About 500 KiB once serialised: records of a game's save file.
save = {}
for i = 1, 3650 do
    save[i] = {name = "item_" .. i, position = vmath.vector3(i, i * 2, 0), hp = i * 1.5, level = i % 50,
               tags = {rare = (i % 7 == 0), id = hash("item_" .. i)}}
end
)";

// Calls a global Lua function with n as its one argument and drops its results, so the stack is
// level afterwards. An error ends the process, since a failed loop would otherwise yield a
// meaningless time.
static void CallNumber(const char* function, int n)
{
    lua_getglobal(L, function);
    lua_pushinteger(L, n);
    if (lua_pcall(L, 1, 0, 0) != 0)
    {
        fprintf(stderr, "%s: %s\n", function, lua_tostring(L, -1));
        exit(1);
    }
}

// The flush throws away traces compiled earlier, so a run with the JIT off does not enter machine
// code left by a run with it on. If the chunk fails, the error message is popped to keep the stack
// level.
static void SetJit(bool on)
{
    if (luaL_dostring(L, on ? "jit.on() jit.flush()" : "jit.off() jit.flush()") != 0)
        lua_pop(L, 1);
}

// The floor: what any binary metamethod of this design costs at least, the call from the Lua loop
// and one result userdata with its metatable from the registry, and nothing else.
static int g_FloorMetatable = LUA_NOREF;

// Serves both as floor_value, which makes the operands, and as their __add. It ignores its
// arguments and leaves the userdata's contents unset, since the loop only needs a value with the
// right metatable to add again.
static int FloorResult(lua_State* L)
{
    lua_newuserdata(L, sizeof(qvVMath::Vector3));
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_FloorMetatable);
    lua_setmetatable(L, -2);
    return 1;
}

// luaL_ref pops the new table and stores it in the registry under the number that FloorResult
// reads, so this has to run before floor_value is first called. The parameter L hides the global
// of the same name.
static void RegisterFloor(lua_State* L)
{
    lua_newtable(L);
    lua_pushcfunction(L, FloorResult);
    lua_setfield(L, -2, "__add");
    g_FloorMetatable = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_register(L, "floor_value", FloorResult);
}

// Large enough to spread the fixed cost of CallNumber, a global lookup and a protected call,
// thinly: each operation carries a thousandth of it.
static const int OPS = 1000;

// Each loop runs OPS operations per call; range(0) is 0 with the JIT on, 1 with it off.
static void VMathLoop(benchmark::State& state, const char* function)
{
    SetJit(state.range(0) == 0);
    for (auto _ : state)
        CallNumber(function, OPS);
    // Counting operations instead of calls lets NsPer turn the rate into nanoseconds per
    // operation.
    state.SetItemsProcessed((int64_t)state.iterations() * OPS);
    // Benchmarks that never set the mode, such as the message and serialisation ones, rely on
    // finding the JIT on.
    SetJit(true);
}

static void Vector3AddUserdata(benchmark::State& state) { VMathLoop(state, "add_userdata"); }
static void QuatMulUserdata(benchmark::State& state) { VMathLoop(state, "mul_quat"); }
static void Matrix4MulVector4Userdata(benchmark::State& state) { VMathLoop(state, "mul_matrix4_vector4"); }
static void UserdataFloor(benchmark::State& state) { VMathLoop(state, "add_floor"); }
static void Vector3AddTable(benchmark::State& state) { VMathLoop(state, "add_table"); }

// The operation and the floor in alternating loops of OPS each, so that both meet the same moments
// of a busy machine; the counter "ratio" is the median of operation/floor over the pairs.
static void VMathAgainstFloor(benchmark::State& state, const char* function)
{
    // Set once for the whole run, so the floor and the operation are compared in the same mode.
    SetJit(state.range(0) == 0);
    std::vector<double> ratios;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // The floor is the first half of each pair, and the middle time stamp closes it and opens
        // the operation's half. The benchmark's own time covers both halves, so only the counter
        // is of use in the table.
        CallNumber("add_floor", OPS);
        auto middle = std::chrono::steady_clock::now();
        CallNumber(function, OPS);
        auto end = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                         std::chrono::duration<double>(middle - start).count());
    }
    std::sort(ratios.begin(), ratios.end());
    // With an even number of pairs this takes the upper of the two middle values: sorted ratios
    // 1.1, 1.2, 1.3, 1.9 give index 2, so 1.3. One slow pair, like the 1.9, hardly moves it, as it
    // would an average.
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    SetJit(true);
}

static void Vector3AddAgainstFloor(benchmark::State& state) { VMathAgainstFloor(state, "add_userdata"); }
static void QuatMulAgainstFloor(benchmark::State& state) { VMathAgainstFloor(state, "mul_quat"); }
static void Matrix4MulVector4AgainstFloor(benchmark::State& state) { VMathAgainstFloor(state, "mul_matrix4_vector4"); }

// Dispatch needs a callback; this one lets the queue be emptied without doing any work for the
// messages.
static void IgnoreMessage(qvMessage::Message*, void*) {}

// Posts per iteration, and so the number of messages this benchmark lets pile up before it drains
// the socket.
static const int POSTS = 200;

static void MsgPostTenFields(benchmark::State& state)
{
    uint64_t allocations = 0;
    double lua_bytes = 0;
    uint64_t posts = 0;
    for (auto _ : state)
    {
        // With the collector stopped, nothing is freed between the two readings, so the difference
        // is what the posts allocated.
        lua_gc(L, LUA_GCSTOP, 0);
        int before_kb = lua_gc(L, LUA_GCCOUNT, 0), before_b = lua_gc(L, LUA_GCCOUNTB, 0);
        uint64_t before = qvTest::ThreadHeapCalls();
        CallNumber("post", POSTS);
        allocations += qvTest::ThreadHeapCalls() - before;
        // LUA_GCCOUNT gives whole KiB and LUA_GCCOUNTB the remaining bytes, so the byte part may
        // be negative. From 1000 KiB + 900 to 1003 KiB + 100 is 3 * 1024 - 800 = 2272 bytes.
        lua_bytes += (lua_gc(L, LUA_GCCOUNT, 0) - before_kb) * 1024.0 + (lua_gc(L, LUA_GCCOUNTB, 0) - before_b);
        posts += POSTS;
        lua_gc(L, LUA_GCRESTART, 0);
        // Draining the socket is kept out of the time but has to happen in each iteration, or the
        // queue would grow with the iteration count.
        state.PauseTiming();
        qvMessage::Dispatch(g_Socket, IgnoreMessage, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)posts);
    state.counters["allocs_per_post"] = (double)allocations / (double)posts;
    state.counters["lua_bytes_per_post"] = lua_bytes / (double)posts;
}

// Capacity given to CheckTable both here and in main. The save table serialises to about 500 KiB,
// so a larger table in SETUP needs a larger buffer too.
static const uint32_t SAVE_BUFFER_SIZE = 512 * 1024;
// The serialised save table: main fills it once and trims it to its real length, and SerializeRead
// only reads it.
static std::vector<uint8_t> g_Image;

static void SerializeWrite(benchmark::State& state)
{
    std::vector<uint8_t> buffer(SAVE_BUFFER_SIZE);
    // The table stays on the stack for the whole loop, where index -1 finds it, so the lookup is
    // not timed. The buffer is reused for the same reason.
    lua_getglobal(L, "save");
    uint32_t size = 0;
    for (auto _ : state)
    {
        size = qvScript::CheckTable(L, buffer.data(), SAVE_BUFFER_SIZE, -1);
        benchmark::DoNotOptimize(buffer.data());
    }
    lua_pop(L, 1);
    // Each turn writes the same table, so the size from the last one stands for all of them.
    state.SetBytesProcessed((int64_t)state.iterations() * size);
}

static void SerializeRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Each turn builds a whole new table and drops it. The collector is running here, so any
        // collection work this sets off is part of the measured time.
        qvScript::PushTable(L, g_Image.data(), (uint32_t)g_Image.size());
        lua_pop(L, 1);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_Image.size());
}

// The argument becomes a name suffix, "/0" for JIT on and "/1" for off, which main appends when it
// looks up results. The benchmarks registered without Arg are looked up by bare name.
BENCHMARK(Vector3AddUserdata)->Arg(0)->Arg(1);
BENCHMARK(QuatMulUserdata)->Arg(0)->Arg(1);
BENCHMARK(Matrix4MulVector4Userdata)->Arg(0)->Arg(1);
BENCHMARK(UserdataFloor)->Arg(0)->Arg(1);
BENCHMARK(Vector3AddTable)->Arg(0)->Arg(1);
BENCHMARK(Vector3AddAgainstFloor)->Arg(0)->Arg(1);
BENCHMARK(QuatMulAgainstFloor)->Arg(0)->Arg(1);
BENCHMARK(Matrix4MulVector4AgainstFloor)->Arg(0)->Arg(1);
BENCHMARK(MsgPostTenFields);
BENCHMARK(SerializeWrite);
BENCHMARK(SerializeRead);

namespace
{
    // Console output plus each benchmark's rate (median when repeated) for the closing table.
    class RateReporter : public benchmark::ConsoleReporter
    {
    public:
        // May be called many times, with single runs or with aggregates. A median replaces a
        // stored single run, and once a name has its median, later single runs are ignored. Failed
        // runs are skipped, so their keys stay absent. A stored key looks like
        // "Vector3AddUserdata/0:items_per_second".
        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
            {
                if (run.error_occurred)
                    continue;
                bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                std::string name = run.run_name.str();
                if (!median && !(run.run_type == Run::RT_Iteration && !m_Median[name]))
                    continue;
                m_Median[name] = m_Median[name] || median;
                for (const char* counter : {"items_per_second", "bytes_per_second", "allocs_per_post", "lua_bytes_per_post", "ratio"})
                {
                    auto it = run.counters.find(counter);
                    if (it != run.counters.end())
                        m_Values[name + ":" + counter] = it->second.value;
                }
            }
        }
        // A missing key, for instance of a benchmark filtered out on the command line, gives 0 and
        // is not added to the map.
        double Get(const std::string& key) { return m_Values.count(key) ? m_Values[key] : 0.0; }
        std::map<std::string, double> m_Values;
        std::map<std::string, bool> m_Median;
    };

    // Nanoseconds per item: 5e7 items per second make 20 ns. A missing rate gives 0, which callers
    // test before they divide by it.
    double NsPer(RateReporter& r, const std::string& name)
    {
        double rate = r.Get(name + ":items_per_second");
        return rate > 0 ? 1e9 / rate : 0.0;
    }
}

int main(int argc, char** argv)
{
    qvLib::SetDebugMode(false);
    qvQDF::RegisterAllTypes();
    // The socket has to carry the name used in SETUP's post_url, and g_Socket is what the post
    // benchmark drains.
    if (qvMessage::NewSocket("bench_socket", &g_Socket) != qvMessage::RESULT_OK)
        return 1;
    g_Context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(g_Context);
    L = qvScript::GetLuaState(g_Context);
    RegisterFloor(L);
    if (luaL_dostring(L, SETUP) != 0)
    {
        fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
        return 1;
    }
    // The save image, read back once to check it before it is measured.
    g_Image.resize(SAVE_BUFFER_SIZE);
    lua_getglobal(L, "save");
    // The buffer is at full capacity while CheckTable writes; the returned byte count then shrinks
    // the vector, so its size is the image's length.
    g_Image.resize(qvScript::CheckTable(L, g_Image.data(), SAVE_BUFFER_SIZE, -1));
    lua_pop(L, 1);
    qvScript::PushTable(L, g_Image.data(), (uint32_t)g_Image.size());
    lua_pop(L, 1);
    printf("save table image: %zu bytes (%.1f KiB)\n", g_Image.size(), g_Image.size() / 1024.0);

    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    // Random order spreads the machine's slow moments over all benchmarks alike.
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Inserted right after the program name, so that the same flags given by the user come later
    // and override these defaults.
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (int jit = 0; jit < 2; ++jit)
    {
        std::string arg = jit == 0 ? "/0" : "/1";
        double floor = NsPer(reporter, "UserdataFloor" + arg);
        printf("JIT %-3s: floor (allocate a vector3-sized userdata, set its metatable) %6.1f ns\n", jit == 0 ? "on" : "off",
               floor);
        const char* names[][3] = {{"Vector3AddUserdata", "Vector3AddAgainstFloor", "vector3 add"},
                                  {"QuatMulUserdata", "QuatMulAgainstFloor", "quat multiply"},
                                  {"Matrix4MulVector4Userdata", "Matrix4MulVector4AgainstFloor", "matrix4 x vector4"}};
        for (const auto& name : names)
        {
            // The first ratio compares medians of separate benchmarks, 60 ns over a 40 ns floor
            // being 1.50x; the second comes from the paired loops. A wide gap between them points
            // to a machine whose speed changed between runs.
            double ns = NsPer(reporter, name[0] + arg);
            printf("  %-18s %6.1f ns, %.2fx the floor (%.2fx in alternating loops)\n", name[2], ns,
                   floor > 0 ? ns / floor : 0.0, reporter.Get(name[1] + arg + ":ratio"));
        }
        // Above 1 the userdata version is the slower one: 60 ns against 30 ns on tables prints
        // 2.00x.
        double u = NsPer(reporter, "Vector3AddUserdata" + arg), t = NsPer(reporter, "Vector3AddTable" + arg);
        printf("  vector3 add on tables %6.1f ns: userdata/table %.2fx\n", t, t > 0 ? u / t : 0.0);
    }
    printf("msg.post ten fields: %.1f ns, %.3f heap calls and %.1f Lua heap bytes per post\n",
           NsPer(reporter, "MsgPostTenFields"), reporter.Get("MsgPostTenFields:allocs_per_post"),
           reporter.Get("MsgPostTenFields:lua_bytes_per_post"));
    printf("serialised table %.0f KiB: write %.1f MB/s, read %.1f MB/s\n", g_Image.size() / 1024.0,
           reporter.Get("SerializeWrite:bytes_per_second") / (1024.0 * 1024.0),
           reporter.Get("SerializeRead:bytes_per_second") / (1024.0 * 1024.0));

    benchmark::Shutdown();
    // Teardown runs in reverse order of creation, the context before the socket, and only after
    // the last benchmark and lookup; the global L must not be used from here on.
    qvScript::Finalize(g_Context);
    qvScript::DeleteContext(g_Context);
    qvMessage::DeleteSocket(g_Socket);
    return 0;
}
