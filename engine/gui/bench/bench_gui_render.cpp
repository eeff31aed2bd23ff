// The GUI scene's per-frame output and script paths, each against its floor in the same run:
//   10,000 nodes (flat; in chains 8 deep; under 16 clippers), UpdateScene with an empty update
//   and RenderScene each frame              vs a plain loop doing the same transform arithmetic
//                                             over flat arrays and a std::sort of 24-byte keys
//   on_input for one action                 vs a bare lua_pcall of a Lua function with the
//                                             same arguments
// Heap calls per steady frame are counted (they must be 0). The closing lines print the ratios.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include <qvlib/lib.h>
#include <qvtest/heap_count.h>

#include "gui_bench_util.h"
#include "rate_reporter.h"

namespace
{
    const float DT = 1.0f / 60.0f;
    const uint32_t NODES = 10000;
    const char* const SHAPES[] = {"flat", "depth 8", "16 clippers"};

    typedef GuiBenchFixture Fixture;

    // Builds the shape; parents[i] is the index of node i's parent (-1 at the root).
    void BuildShape(Fixture& f, int shape, std::vector<int32_t>* parents)
    {
        std::vector<qvGui::HNode> nodes;
        for (uint32_t i = 0; i < NODES; ++i)
        {
            qvGui::HNode node = qvGui::NewNode(f.m_Scene, qvVMath::Point3((float)(i % 100), (float)(i / 100), 0.0f),
                                               qvVMath::Vector3(20.0f, 10.0f, 0.0f), qvGui::NODE_TYPE_BOX, 0);
            qvGui::SetNodeProperty(f.m_Scene, node, qvGui::PROPERTY_ROTATION,
                                   qvVMath::Vector4(0.0f, 0.0f, (float)(i % 45), 0.0f));
            int32_t parent = -1;
            if (shape == 1 && i % 8 != 0)
                parent = (int32_t)i - 1;
            if (shape == 2)
            {
                const uint32_t group = NODES / 16;
                if (i % group == 0)
                    qvGui::SetNodeClippingMode(f.m_Scene, node, qvGui::CLIPPING_MODE_STENCIL);
                else
                    parent = (int32_t)(i - i % group);
            }
            if (parent >= 0)
                qvGui::SetNodeParent(f.m_Scene, node, nodes[parent], false);
            nodes.push_back(node);
            parents->push_back(parent);
        }
    }

    void IgnoreEntries(qvGui::HScene, const qvGui::RenderEntry*, const qvVMath::Matrix4* transforms, const float*,
                       const qvGui::StencilScope**, uint32_t count, void*)
    {
        benchmark::DoNotOptimize(transforms);
        benchmark::DoNotOptimize(count);
    }

    void BM_Frame(benchmark::State& state)
    {
        Fixture f(NODES, 0, "function update(self, dt) end");
        std::vector<int32_t> parents;
        BuildShape(f, (int)state.range(0), &parents);
        qvGui::RenderSceneParams params;
        params.m_RenderNodes = IgnoreEntries;
        auto frame = [&]() {
            qvGui::UpdateScene(f.m_Scene, DT);
            // Every node moved this frame.
            for (uint32_t i = 0; i < NODES; ++i)
                qvGui::SetFlag(&f.m_Scene->m_Nodes[i].m_Flags, qvGui::FLAG_DIRTY, 1);
            qvGui::RenderScene(f.m_Scene, params, 0);
        };
        // Warm: the first render sizes the working arrays, and the Lua heap settles.
        for (int i = 0; i < 500; ++i)
            frame();
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            frame();
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_frame"] = (double)heap / (double)state.iterations();
        state.SetItemsProcessed(state.iterations() * NODES);
        state.SetLabel(SHAPES[state.range(0)]);
    }

    // The same arithmetic on flat arrays: each local transform from its properties, the parent's
    // transform times it (parents come first), pivot and size, alpha, then one sort of 24-byte
    // entries by key.
    void BM_PlainFrame(benchmark::State& state)
    {
        Fixture f(NODES, 0);
        std::vector<int32_t> parents;
        BuildShape(f, (int)state.range(0), &parents);
        std::vector<qvVMath::Vector4> position(NODES), rotation(NODES), scale(NODES), size(NODES);
        for (uint32_t i = 0; i < NODES; ++i)
        {
            const qvGui::InternalNode& n = f.m_Scene->m_Nodes[i];
            position[i] = n.m_Properties[qvGui::PROPERTY_POSITION];
            rotation[i] = n.m_Properties[qvGui::PROPERTY_ROTATION];
            scale[i] = n.m_Properties[qvGui::PROPERTY_SCALE];
            size[i] = n.m_Properties[qvGui::PROPERTY_SIZE];
        }
        std::vector<qvVMath::Matrix4> world(NODES), out(NODES);
        std::vector<float> alpha(NODES, 1.0f);
        std::vector<qvGui::RenderEntry> entries(NODES);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < NODES; ++i)
            {
                qvVMath::Quat q = qvVMath::Normalize(
                    qvVMath::EulerToQuat(qvVMath::Vector3(rotation[i].x, rotation[i].y, rotation[i].z)));
                qvVMath::Matrix4 local(qvVMath::Matrix3FromQuat(q), qvVMath::Vector3(position[i]));
                local.col[0] = local.col[0] * scale[i].x;
                local.col[1] = local.col[1] * scale[i].y;
                world[i] = parents[i] >= 0 ? world[parents[i]] * local : local;
                qvVMath::Matrix4 m = world[i];
                m.col[3] = m.col[3] + m.col[0] * (-size[i].x * 0.5f) + m.col[1] * (-size[i].y * 0.5f);
                m.col[0] = m.col[0] * size[i].x;
                m.col[1] = m.col[1] * size[i].y;
                out[i] = m;
                entries[i].m_RenderKey = ((uint64_t)(i * 7919u % NODES) << 25);
                entries[i].m_Node = i;
                entries[i].m_RenderData = 0;
            }
            std::sort(entries.begin(), entries.end(), [](const qvGui::RenderEntry& a, const qvGui::RenderEntry& b) {
                return a.m_RenderKey < b.m_RenderKey;
            });
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(entries.data());
        }
        state.SetItemsProcessed(state.iterations() * NODES);
        state.SetLabel(SHAPES[state.range(0)]);
    }

    void BM_OnInput(benchmark::State& state)
    {
        Fixture f(16, 0, "function on_input(self, action_id, action) end");
        qvGui::InputAction action;
        action.m_ActionId = qvHashString64("touch");
        action.m_Flags = qvGui::InputAction::FLAG_PRESSED | qvGui::InputAction::FLAG_POSITION;
        bool consumed = false;
        for (int i = 0; i < 100000; ++i)
            qvGui::DispatchInput(f.m_Scene, &action, 1, &consumed);
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            qvGui::DispatchInput(f.m_Scene, &action, 1, &consumed);
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_action"] = (double)heap / (double)state.iterations();
        state.SetItemsProcessed(state.iterations());
    }

    // The floor: the same Lua function called with self, a hash and a table made once.
    void BM_BareLuaPcall(benchmark::State& state)
    {
        Fixture f(16, 0);
        lua_State* L = f.m_Context->m_LuaState;
        luaL_loadstring(L, "return function(self, action_id, action) end");
        lua_pcall(L, 0, 1, 0);
        int function = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        int table = luaL_ref(L, LUA_REGISTRYINDEX);
        qvScript::PushHash(L, qvHashString64("touch"));
        int hash = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_rawgeti(L, LUA_REGISTRYINDEX, f.m_Scene->m_InstanceReference);
            lua_rawgeti(L, LUA_REGISTRYINDEX, hash);
            lua_rawgeti(L, LUA_REGISTRYINDEX, table);
            lua_pcall(L, 3, 0, 0);
        }
        state.SetItemsProcessed(state.iterations());
    }
}

BENCHMARK(BM_Frame)->DenseRange(0, 2);
BENCHMARK(BM_PlainFrame)->DenseRange(0, 2);
BENCHMARK(BM_OnInput);
BENCHMARK(BM_BareLuaPcall);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;
    auto ns_per_item = [&](const std::string& name) {
        double rate = reporter.ItemRate(name);
        return rate > 0.0 ? 1e9 / rate : 0.0;
    };
    printf("\n");
    for (int shape = 0; shape < 3; ++shape)
    {
        std::string frame = "BM_Frame/" + std::to_string(shape);
        std::string plain = "BM_PlainFrame/" + std::to_string(shape);
        double a = ns_per_item(frame), b = ns_per_item(plain);
        printf("10,000 nodes, %s: UpdateScene + RenderScene %.1f ns per node, plain loop and sort %.1f, ratio %.2f\n",
               SHAPES[shape], a, b, b > 0.0 ? a / b : 0.0);
    }
    double input = ns_per_item("BM_OnInput"), pcall = ns_per_item("BM_BareLuaPcall");
    printf("on_input per action %.0f ns, bare lua_pcall %.0f ns, ratio %.2f\n", input, pcall,
           pcall > 0.0 ? input / pcall : 0.0);
    return 0;
}
