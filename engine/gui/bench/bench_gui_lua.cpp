// The gui Lua module's node functions as a gui script calls them, against their floor in the same
// run:
//   gui.get_node, gui.get_position, gui.set_position   vs a bare C function that checks one
//   (1,000 calls a script update, ns per call)            userdata and pushes a vector3, called
//                                                         the same way
//   gui.clone_tree of a 1,000-node tree (us per call)
// The closing lines print the ratios of the medians.

#include <stdio.h>

#include <benchmark/benchmark.h>

#include <script/script_vmath.h>

#include "gui_bench_util.h"
#include "lua/gui_lua_private.h"
#include "rate_reporter.h"

namespace
{
    const int CALLS = 1000;
    const uint32_t TREE_NODES = 1000;

    // The floor: what every node binding does at least.
    int CheckAndPush(lua_State* L)
    {
        qvScript::CheckUserType(L, 1, qvGui::g_NodeProxyTypeHash, 0);
        qvScript::PushVector3(L, qvVMath::Vector3(1.0f, 2.0f, 3.0f));
        return 1;
    }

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

    const char* const CLONE_SCRIPT = R"(
function update(self)
    clone = gui.clone_tree(gui.get_node('root')).root
end
)";

    // A root with 999 descendants: chains of ten under it.
    void BM_CloneTree(benchmark::State& state)
    {
        GuiBenchFixture f(2 * TREE_NODES + 16, 0, CLONE_SCRIPT);
        lua_State* L = f.m_Context->m_LuaState;
        qvGui::HNode root = f.Node(0.0f, 0.0f);
        qvGui::SetNodeId(f.m_Scene, root, "root");
        qvGui::HNode parent = root;
        for (uint32_t i = 1; i < TREE_NODES; ++i)
        {
            qvGui::HNode node = f.Node((float)i, 0.0f);
            qvGui::SetNodeId(f.m_Scene, node, "leaf");
            qvGui::SetNodeParent(f.m_Scene, node, i % 10 == 1 ? root : parent, false);
            parent = node;
        }
        float dt = 0.0f;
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
        state.SetItemsProcessed(state.iterations());
    }
}

// Repeated and interleaved: the ratios come from medians, steadier on a shared machine.
BENCHMARK_CAPTURE(BM_Calls, get_node, "get_node")->Repetitions(5);
BENCHMARK_CAPTURE(BM_Calls, get_position, "get_position")->Repetitions(5);
BENCHMARK_CAPTURE(BM_Calls, set_position, "set_position")->Repetitions(5);
BENCHMARK_CAPTURE(BM_Calls, floor, "floor")->Repetitions(5);
BENCHMARK(BM_CloneTree)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunInterleavedBenchmarks(argc, argv, &reporter))
        return 1;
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
    return 0;
}
