// The gui Lua module's node functions as a gui script calls them, against their floor in the same
// run:
//   gui.get_node, gui.get_position, gui.set_position   vs a bare C function that checks one
//   (1,000 calls a script update, ns per call)            userdata and pushes a vector3, called
//                                                         the same way
//   gui.clone_tree of a 1,000-node tree (us per call)
//   1,000 gui.animate calls on position with        vs AnimateNodeHash from C++ on the same
//   completion functions (us to issue; us per          nodes with a C completion function
//   update of the 4,000 component animations)
//   gui.set_texture_data of 512 x 512 "rgba",       vs memcpy of the same bytes
//   rows flipped (MB/s)
// Heap calls per steady update of the animations are counted (they must be 0). The closing lines
// print the ratios of the medians.

#include <stdio.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include <qvtest/heap_count.h>

#include <script/script_vmath.h>

#include "gui_bench_util.h"
#include "lua/gui_lua_private.h"
#include "rate_reporter.h"

namespace
{
    // Must equal the loop bound 1000 written into CALLS_SCRIPT: it only scales the item count, so
    // a mismatch would skew the ns per call without any error.
    const int CALLS = 1000;
    const uint32_t TREE_NODES = 1000;

    // The floor: what every node binding does at least.
    int CheckAndPush(lua_State* L)
    {
        qvScript::CheckUserType(L, 1, qvGui::g_NodeProxyTypeHash, 0);
        qvScript::PushVector3(L, qvVMath::Vector3(1.0f, 2.0f, 3.0f));
        return 1;
    }

    // update picks one of the four loops through the global which. The node is looked up once and
    // kept in a global, and one vector3 is made per update in every variant, floor included, so
    // its cost is spread over 1,000 calls.
    const char* const CALLS_SCRIPT = R"(
local calls = {
    get_node = function(n) for i = 1, 1000 do gui.get_node('box') end end,
    get_position = function(n) for i = 1, 1000 do gui.get_position(n) end end,
    set_position = function(n, v) for i = 1, 1000 do gui.set_position(n, v) end end,
    floor = function(n) for i = 1, 1000 do check_and_push(n) end end,
}
function update(self)
    if not node then node = gui.get_node('box') end
    calls[which](node, vmath.vector3(1, 2, 3))
end
)";

    // Sixteen nodes, the one looked up in the middle.
    void BM_Calls(benchmark::State& state, const char* which)
    {
        GuiBenchFixture f(16, 0, CALLS_SCRIPT);
        lua_State* L = f.m_Context->m_LuaState;
        lua_register(L, "check_and_push", CheckAndPush);
        lua_pushstring(L, which);
        lua_setglobal(L, "which");
        for (uint32_t i = 0; i < 16; ++i)
            qvGui::SetNodeId(f.m_Scene, f.Node((float)i, 0.0f), i == 8 ? "box" : "other");
        float dt = 0.0f;
        for (int i = 0; i < 100; ++i)
            qvGui::RunScript(f.m_Scene, qvGui::SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);
        for (auto _ : state)
            qvGui::RunScript(f.m_Scene, qvGui::SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);
        state.SetItemsProcessed(state.iterations() * CALLS);
    }

    // The clone's root goes into a global because the C++ side has to find it and delete it after
    // each update.
    const char* const CLONE_SCRIPT = R"(
function update(self)
    clone = gui.clone_tree(gui.get_node('root')).root
end
)";

    // A root with 999 descendants: chains of ten under it.
    void BM_CloneTree(benchmark::State& state)
    {
        // 2 * 1,000 + 16 = 2,016 slots hold the tree and one clone at a time, which is why the
        // clone has to go before the next iteration.
        GuiBenchFixture f(2 * TREE_NODES + 16, 0, CLONE_SCRIPT);
        lua_State* L = f.m_Context->m_LuaState;
        qvGui::HNode root = f.Node(0.0f, 0.0f);
        qvGui::SetNodeId(f.m_Scene, root, "root");
        qvGui::HNode parent = root;
        for (uint32_t i = 1; i < TREE_NODES; ++i)
        {
            qvGui::HNode node = f.Node((float)i, 0.0f);
            qvGui::SetNodeId(f.m_Scene, node, "leaf");
            // A new chain starts at the root when i % 10 is 1, otherwise the node hangs under the
            // previous one: 1 to 10 form the first chain, 11 starts the second, and the last, 991
            // to 999, has nine nodes.
            qvGui::SetNodeParent(f.m_Scene, node, i % 10 == 1 ? root : parent, false);
            parent = node;
        }
        float dt = 0.0f;
        // The handle is read out of the proxy before the pop. The collector step runs here because
        // the timer is paused, which keeps part of the garbage work out of the measured time.
        auto delete_clone = [&]() {
            lua_getglobal(L, "clone");
            qvGui::HNode clone = ((qvGui::NodeProxy*)lua_touserdata(L, -1))->m_Node;
            lua_pop(L, 1);
            qvGui::DeleteNodeImmediate(f.m_Scene, clone, true);
            lua_gc(L, LUA_GCSTEP, 0);
        };
        for (auto _ : state)
        {
            qvGui::RunScript(f.m_Scene, qvGui::SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);
            state.PauseTiming();
            delete_clone();
            state.ResumeTiming();
        }
        // An item is one whole tree, so main divides by TREE_NODES to get the time per node.
        state.SetItemsProcessed(state.iterations());
    }

    const uint32_t ANIMATED_NODES = 1000;
    // Longer than any run: the animations are issued, replaced and stepped, never finished.
    const float LONG = 1e6f;

    // With issue false an update does nothing beyond filling nodes the first time. The count,
    // target, easing and duration mirror ANIMATED_NODES and IssueFromCpp and must change together
    // with them, or the two variants no longer do the same work.
    const char* const ANIMATE_SCRIPT = R"(
local function done(self, node) end
local target = vmath.vector3(100, 50, 0)
function update(self)
    if not nodes then
        nodes = {}
        for i = 1, 1000 do nodes[i] = gui.get_node('n' .. i) end
    end
    if issue then
        for i = 1, 1000 do gui.animate(nodes[i], 'position', target, gui.EASING_INOUTQUAD, 1e6, 0, done) end
    end
end
)";

    struct AnimationFixture
    {
        GuiBenchFixture m_Gui;
        std::vector<qvGui::HNode> m_Nodes;

        // position is a whole vector, animated as four components, so 1,000 nodes need 4,000
        // animation slots; 16 are spare.
        AnimationFixture()
        : m_Gui(ANIMATED_NODES + 16, 4 * ANIMATED_NODES + 16, ANIMATE_SCRIPT)
        {
            for (uint32_t i = 0; i < ANIMATED_NODES; ++i)
            {
                qvGui::HNode node = m_Gui.Node((float)i, 0.0f);
                // The script counts from 1: index 0 becomes n1 and index 999 becomes n1000, the
                // names it looks up.
                qvGui::SetNodeId(m_Gui.m_Scene, node, ("n" + std::to_string(i + 1)).c_str());
                m_Nodes.push_back(node);
            }
        }

        void SetIssue(bool issue)
        {
            lua_State* L = m_Gui.m_Context->m_LuaState;
            lua_pushboolean(L, issue);
            lua_setglobal(L, "issue");
        }

        // Runs the script's update alone, not UpdateScene, so the animations are issued without
        // being stepped. SetIssue(true) has to come first, or nothing is issued.
        void IssueFromLua()
        {
            float dt = 0.0f;
            qvGui::RunScript(m_Gui.m_Scene, qvGui::SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);
        }

        static void Done(qvGui::HScene, qvGui::HNode, bool, void*, void*) {}

        void IssueFromCpp()
        {
            // Static, so the name is hashed on the first call only and not in the timed issues.
            static const qvHashId POSITION = qvHashString64("position");
            qvEasing::Curve easing(qvEasing::TYPE_INOUTQUAD);
            for (qvGui::HNode node : m_Nodes)
                qvGui::AnimateNodeHash(m_Gui.m_Scene, node, POSITION, qvVMath::Vector4(100.0f, 50.0f, 0.0f, 1.0f),
                                       easing, qvGui::PLAYBACK_ONCE_FORWARD, LONG, 0.0f, Done, 0, 0);
        }
    };

    void BM_Issue(benchmark::State& state, bool lua)
    {
        AnimationFixture f;
        f.SetIssue(true);
        // The first issue creates the animations and later ones replace them, so the timed loop
        // measures replacement alone.
        for (int i = 0; i < 3; ++i)
            lua ? f.IssueFromLua() : f.IssueFromCpp();
        for (auto _ : state)
            lua ? f.IssueFromLua() : f.IssueFromCpp();
        state.SetItemsProcessed(state.iterations());
    }

    // The animations one issue made, stepped by the scene's update (an empty script update).
    void BM_Update(benchmark::State& state, bool lua)
    {
        AnimationFixture f;
        f.SetIssue(true);
        lua ? f.IssueFromLua() : f.IssueFromCpp();
        // Cleared before the first UpdateScene, which runs the script too: otherwise each update
        // would issue again, and the C++ variant would get animations from Lua.
        f.SetIssue(false);
        for (int i = 0; i < 100; ++i)
            qvGui::UpdateScene(f.m_Gui.m_Scene, 1.0f / 60.0f);
        // Taken after the 100 warm-up updates, the first of which fills the script's nodes table
        // in the C++ variant, so those allocations stay out of the count.
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            qvGui::UpdateScene(f.m_Gui.m_Scene, 1.0f / 60.0f);
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_update"] = (double)heap / (double)state.iterations();
        state.SetItemsProcessed(state.iterations());
    }

    const uint32_t SIDE = 512;
    // 512 * 512 * 4 = 1,048,576 bytes, which must match the sizes and the four-byte 'rgba' in
    // TEXTURE_SCRIPT.
    const uint32_t TEXTURE_BYTES = SIDE * SIDE * 4;

    const char* const TEXTURE_SCRIPT = R"(
function update(self)
    if not made then made = gui.new_texture('t', 512, 512, 'rgba', pixels) end
    gui.set_texture_data('t', 512, 512, 'rgba', pixels)
end
)";

    void BM_SetTextureData(benchmark::State& state)
    {
        GuiBenchFixture f(16, 0, TEXTURE_SCRIPT);
        lua_State* L = f.m_Context->m_LuaState;
        std::vector<char> pixels(TEXTURE_BYTES, 7);
        lua_pushlstring(L, pixels.data(), pixels.size());
        lua_setglobal(L, "pixels");
        float dt = 0.0f;
        // No render runs, so this measures handing the pixels to the scene and no upload. The
        // first update makes the texture as well.
        for (auto _ : state)
            qvGui::RunScript(f.m_Scene, qvGui::SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);
        state.SetBytesProcessed(state.iterations() * TEXTURE_BYTES);
    }

    void BM_Memcpy(benchmark::State& state)
    {
        std::vector<char> source(TEXTURE_BYTES, 7), destination(TEXTURE_BYTES);
        for (auto _ : state)
        {
            memcpy(destination.data(), source.data(), TEXTURE_BYTES);
            // Together with the clobber below, this makes the copied bytes count as used; without
            // them the compiler could drop the memcpy.
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * TEXTURE_BYTES);
    }
}

// Repeated and interleaved: the ratios come from medians, steadier on a shared machine.
BENCHMARK_CAPTURE(BM_Calls, get_node, "get_node")->Repetitions(5);
// main finds the results by these names, such as BM_Calls/get_position, so renaming a capture
// means changing main too.
BENCHMARK_CAPTURE(BM_Calls, get_position, "get_position")->Repetitions(5);
BENCHMARK_CAPTURE(BM_Calls, set_position, "set_position")->Repetitions(5);
BENCHMARK_CAPTURE(BM_Calls, floor, "floor")->Repetitions(5);
BENCHMARK(BM_CloneTree)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Issue, lua, true)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Issue, cpp, false)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Update, lua, true)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Update, cpp, false)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_SetTextureData)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunInterleavedBenchmarks(argc, argv, &reporter))
        return 1;
    // Turns items per second into time: 2e7 calls per second give 50 ns. A rate of 0 gives 0
    // instead of a division by zero.
    auto ns_per_item = [&](const std::string& name) {
        double rate = reporter.MedianRate(name, true);
        return rate > 0.0 ? 1e9 / rate : 0.0;
    };
    printf("\n");
    double floor = ns_per_item("BM_Calls/floor");
    for (const char* which : {"get_node", "get_position", "set_position"})
    {
        double ns = ns_per_item(std::string("BM_Calls/") + which);
        printf("gui.%s %.1f ns per call, check-and-push floor %.1f ns, ratio %.2f\n", which, ns, floor,
               floor > 0.0 ? ns / floor : 0.0);
    }
    double clone = ns_per_item("BM_CloneTree");
    printf("gui.clone_tree of %u nodes %.1f us (%.0f ns per node)\n", TREE_NODES, clone / 1000.0, clone / TREE_NODES);
    double issue_lua = ns_per_item("BM_Issue/lua") / 1000.0, issue_cpp = ns_per_item("BM_Issue/cpp") / 1000.0;
    printf("1,000 gui.animate on position with completion functions %.1f us, AnimateNodeHash from C++ %.1f us, "
           "ratio %.2f\n",
           issue_lua, issue_cpp, issue_cpp > 0.0 ? issue_lua / issue_cpp : 0.0);
    double update_lua = ns_per_item("BM_Update/lua") / 1000.0, update_cpp = ns_per_item("BM_Update/cpp") / 1000.0;
    printf("update of the 4,000 animations %.1f us (issued from Lua), %.1f us (from C++), ratio %.2f\n", update_lua,
           update_cpp, update_cpp > 0.0 ? update_lua / update_cpp : 0.0);
    double texture = reporter.MedianRate("BM_SetTextureData", false) / 1e6;
    double copy = reporter.MedianRate("BM_Memcpy", false) / 1e6;
    // These are rates, not times, so the ratio is turned round: 5,000 MB/s against a memcpy of
    // 10,000 MB/s gives 2.00, twice the time per byte.
    printf("gui.set_texture_data 512 x 512 rgba flipped %.0f MB/s, memcpy %.0f MB/s, ratio %.2f\n", texture, copy,
           texture > 0.0 ? copy / texture : 0.0);
    return 0;
}
