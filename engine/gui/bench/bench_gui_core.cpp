// The GUI scene core's hot paths, each against a plain loop doing the same work over flat arrays,
// measured in the same run:
//   1,000 nodes animating position (4,000 component animations: qvEasing::GetValue and a lerp
//   each), one UpdateAnimations                vs a loop over arrays of from, to, elapsed and
//                                                duration doing the same steps
//   10,000 nodes in three levels, every local transform recomputed and every node's transform
//   with pivot and size through the transform cache, as a render does
//                                              vs a loop building the same matrices from arrays
// Heap calls per steady update and frame are counted (they must be 0). The closing lines print
// the ratios.

#include <stdio.h>

#include <vector>

#include <benchmark/benchmark.h>

#include <qvlib/easing.h>
#include <qvlib/lib.h>
#include <qvtest/heap_count.h>

#include "gui_bench_util.h"
#include "rate_reporter.h"

namespace
{
    // Times the GUI scene's animation update and transform calculation, each paired with a plain
    // loop over flat arrays that serves as the baseline. The scene benchmarks do one untimed round
    // first and then count heap calls across the timed loop. Both halves of a pair report the same
    // number of nodes per iteration, so their item rates can be compared directly. After the run,
    // main looks the rates up by benchmark name and turns them into times and ratios, so renaming
    // a benchmark function means changing the strings there too.
    const float DT = 1.0f / 60.0f;
    const uint32_t ANIMATED_NODES = 1000;
    const qvEasing::Type EASING = qvEasing::TYPE_INOUTQUAD;

    typedef GuiBenchFixture Fixture;

    // Animation ---------------------------------------------------------------------------------

    void BM_AnimatePosition(benchmark::State& state)
    {
        Fixture fixture(ANIMATED_NODES, ANIMATED_NODES * 4);
        for (uint32_t i = 0; i < ANIMATED_NODES; ++i)
        {
            qvGui::HNode node = fixture.Node((float)i, 0.0f);
            // Looping playback keeps every animation alive, so each update has the same amount of
            // work. Durations run from 1.0 to 1.6 with i % 7, so the wraps are spread over
            // different updates; node 8, for example, takes 1.1.
            qvGui::AnimateNodeHash(fixture.m_Scene, node, qvHashString64("position"),
                                   qvVMath::Vector4((float)i + 100.0f, 50.0f, 1.0f, 1.0f), qvEasing::Curve(EASING),
                                   qvGui::PLAYBACK_LOOP_FORWARD, 1.0f + (float)(i % 7) * 0.1f, 0.0f, 0, 0, 0);
        }
        // One update outside the measurement, so that first-time work is neither timed nor counted
        // as heap calls.
        qvGui::UpdateAnimations(fixture.m_Scene, DT);
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            qvGui::UpdateAnimations(fixture.m_Scene, DT);
        // The difference covers only the timed loop, not the setup above.
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_update"] = (double)heap / (double)state.iterations();
        // Items are nodes, not the four components of each. The plain loop counts the same way,
        // and the summary in main depends on it.
        state.SetItemsProcessed(state.iterations() * ANIMATED_NODES);
    }

    // The same steps on flat arrays: wait out no delay, advance, wrap, ease, lerp, mark.
    void BM_PlainAnimateLoop(benchmark::State& state)
    {
        // One entry per component; entries 4 * k to 4 * k + 3 belong to node k.
        const uint32_t n = ANIMATED_NODES * 4;
        std::vector<float> from(n), to(n), elapsed(n), duration(n), value(n);
        std::vector<uint32_t> flags(ANIMATED_NODES, 0);
        for (uint32_t i = 0; i < n; ++i)
        {
            // The vectors start at zero, so each component runs from 0 to i. All four components
            // of a node share a duration: entries 32 to 35 are node 8 and get 1.1.
            to[i] = (float)i;
            duration[i] = 1.0f + (float)((i / 4) % 7) * 0.1f;
        }
        qvEasing::Curve curve(EASING);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                float t = elapsed[i] + DT;
                // Snaps to the end when less than half a step, or nothing, remains. With a
                // duration of 1.0 and t = 0.995, adding about 0.0083 passes the end, so t becomes
                // 1.0.
                if (t + DT * 0.5f - duration[i] >= 0.0f)
                    t = duration[i];
                float p = t / duration[i];
                value[i] = from[i] + (to[i] - from[i]) * qvEasing::GetValue(curve, p);
                // Folds the components into their node's flag word: entries 8 to 11 all mark node
                // 2.
                flags[i / 4] |= 1u << 21;
                // After the snap t equals the duration, so p is exactly 1 and the elapsed time
                // restarts at 0; any overshoot is dropped.
                elapsed[i] = p >= 1.0f ? t - duration[i] : t;
            }
            // Makes the results count as used, since the compiler could otherwise remove the work
            // being timed.
            benchmark::DoNotOptimize(value.data());
            benchmark::DoNotOptimize(flags.data());
        }
        state.SetItemsProcessed(state.iterations() * ANIMATED_NODES);
    }

    // Transforms ----------------------------------------------------------------------------------

    // 100 roots, 9 children each, 10 grandchildren under each child: 10,000 nodes.
    const uint32_t ROOTS = 100, CHILDREN = 9, GRANDCHILDREN = 10;
    // 100 + 900 + 9,000 = 10,000.
    const uint32_t TREE_NODES = ROOTS + ROOTS * CHILDREN + ROOTS * CHILDREN * GRANDCHILDREN;

    // Creates the nodes depth first and records for each the index of its parent, or -1 for a
    // root. A parent always comes before its children, which the plain loop needs in order to
    // finish in one pass.
    void BuildTree(Fixture& fixture, std::vector<int32_t>* parents)
    {
        std::vector<qvGui::HNode> handles;
        for (uint32_t r = 0; r < ROOTS; ++r)
        {
            // Remembers the position in the vector, which stays valid while the vector grows and
            // doubles as the parent index.
            uint32_t root = (uint32_t)handles.size();
            handles.push_back(fixture.Node((float)r * 9.0f, 300.0f));
            parents->push_back(-1);
            for (uint32_t c = 0; c < CHILDREN; ++c)
            {
                uint32_t child = (uint32_t)handles.size();
                handles.push_back(fixture.Node((float)c, 20.0f));
                parents->push_back((int32_t)root);
                qvGui::SetNodeParent(fixture.m_Scene, handles[child], handles[root], false);
                for (uint32_t g = 0; g < GRANDCHILDREN; ++g)
                {
                    handles.push_back(fixture.Node((float)g, -5.0f));
                    parents->push_back((int32_t)child);
                    qvGui::SetNodeParent(fixture.m_Scene, handles.back(), handles[child], false);
                }
            }
        }
        for (uint32_t i = 0; i < handles.size(); ++i)
        {
            // Rotations about z of 0 to 89, so that the matrices are not all alike and the
            // rotation is not trivial.
            qvGui::SetNodeProperty(fixture.m_Scene, handles[i], qvGui::PROPERTY_ROTATION,
                                   qvVMath::Vector4(0.0f, 0.0f, (float)(i % 90), 0.0f));
            // Makes a node's alpha depend on its parent's, which the plain loop matches by
            // multiplying with the parent's alpha.
            qvGui::SetNodeInheritAlpha(fixture.m_Scene, handles[i], true);
        }
    }

    void BM_Transforms(benchmark::State& state)
    {
        Fixture fixture(TREE_NODES, 0);
        std::vector<int32_t> parents;
        BuildTree(fixture, &parents);
        qvGui::HScene scene = fixture.m_Scene;
        std::vector<qvVMath::Matrix4> out(TREE_NODES);
        std::vector<float> alpha(TREE_NODES);
        // One complete frame, shared by the untimed first round and the timed loop so that both do
        // identical work.
        auto frame = [&]() {
            // Every node changed (as when all are animated): each local transform is rebuilt once.
            for (uint32_t i = 0; i < TREE_NODES; ++i)
                qvGui::SetFlag(&scene->m_Nodes[i].m_Flags, qvGui::FLAG_DIRTY, 1);
            // Begun once per frame, after the nodes are marked dirty and before the first
            // transform is calculated, so that results cached in this frame come from the rebuilt
            // local transforms.
            qvGui::BeginTransformCache(scene);
            for (uint32_t i = 0; i < TREE_NODES; ++i)
                qvGui::CalculateNodeTransformAndAlpha(scene, &scene->m_Nodes[i], 6, out[i], alpha[i]);
            benchmark::DoNotOptimize(out.data());
        };
        // Run once before the heap count starts, so that growth on first use does not appear in
        // the steady figure.
        frame();
        scene->m_ResChanged = 0;
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            frame();
        heap = qvTest::ThreadHeapCalls() - heap;
        state.counters["heap_calls_per_frame"] = (double)heap / (double)state.iterations();
        state.SetItemsProcessed(state.iterations() * TREE_NODES);
    }

    // The same matrices from flat arrays: local = T(position) * R(euler) * S(scale), world =
    // parent world * local (parents come first), then pivot and size.
    void BM_PlainTransformLoop(benchmark::State& state)
    {
        // The scene only supplies the input here: the same tree is built, its values are copied
        // out, and the timed loop no longer touches it.
        Fixture fixture(TREE_NODES, 0);
        std::vector<int32_t> parents;
        BuildTree(fixture, &parents);
        std::vector<qvVMath::Vector4> position(TREE_NODES), rotation(TREE_NODES), scale(TREE_NODES), size(TREE_NODES);
        // Every alpha is 1, so the products stay 1, but the multiplications are still carried out
        // as part of the work.
        std::vector<float> color_w(TREE_NODES, 1.0f);
        for (uint32_t i = 0; i < TREE_NODES; ++i)
        {
            // Pairs the scene's node i with parents[i], which holds only if the nodes lie in the
            // scene's array in the order BuildTree made them.
            const qvGui::InternalNode& n = fixture.m_Scene->m_Nodes[i];
            position[i] = n.m_Properties[qvGui::PROPERTY_POSITION];
            rotation[i] = n.m_Properties[qvGui::PROPERTY_ROTATION];
            scale[i] = n.m_Properties[qvGui::PROPERTY_SCALE];
            size[i] = n.m_Properties[qvGui::PROPERTY_SIZE];
        }
        std::vector<qvVMath::Matrix4> world(TREE_NODES), out(TREE_NODES);
        std::vector<float> world_alpha(TREE_NODES), alpha(TREE_NODES);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < TREE_NODES; ++i)
            {
                // Rebuilt for every node in each pass, to match the scene benchmark, where all
                // nodes are dirty in every frame.
                qvVMath::Quat q = qvVMath::Normalize(
                    qvVMath::EulerToQuat(qvVMath::Vector3(rotation[i].x, rotation[i].y, rotation[i].z)));
                qvVMath::Matrix3 r = qvVMath::Matrix3FromQuat(q);
                qvVMath::Matrix4 local(r, qvVMath::Vector3(position[i]));
                // Scaling the first three columns equals multiplying by S on the right, without a
                // full matrix product. The translation column stays as it is.
                local.col[0] = local.col[0] * scale[i].x;
                local.col[1] = local.col[1] * scale[i].y;
                local.col[2] = local.col[2] * scale[i].z;
                float a = color_w[i];
                if (parents[i] >= 0)
                {
                    // The parent's index is lower than i, so its world matrix and alpha were
                    // already computed in this pass.
                    world[i] = world[parents[i]] * local;
                    a *= world_alpha[parents[i]];
                }
                else
                {
                    world[i] = local;
                }
                world_alpha[i] = a;
                // Works on a copy, because children multiply with world[i] and must not inherit
                // this node's pivot and size.
                qvVMath::Matrix4 m = world[i];
                // Moves the origin by half the size, for instance -5 and -10 along the node's axes
                // for a size of 10 x 20. This has to come before the columns are scaled below, or
                // the size would be applied twice.
                m.col[3] = m.col[3] + m.col[0] * (-size[i].x * 0.5f) + m.col[1] * (-size[i].y * 0.5f);
                m.col[0] = m.col[0] * size[i].x;
                m.col[1] = m.col[1] * size[i].y;
                out[i] = m;
                alpha[i] = a;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(alpha.data());
        }
        state.SetItemsProcessed(state.iterations() * TREE_NODES);
    }
}

// Registers each benchmark under its function's name, which is the key main uses for the rates.
BENCHMARK(BM_AnimatePosition);
BENCHMARK(BM_PlainAnimateLoop);
BENCHMARK(BM_Transforms);
BENCHMARK(BM_PlainTransformLoop);

int main(int argc, char** argv)
{
    RateReporter reporter;
    // A failed run ends here with exit code 1, before a summary is printed.
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;
    // Time per item is the inverse of the rate, so time a over time b is rate b over rate a. At 25
    // million nodes a second for a and 50 million for b the ratio is 2.0: a takes twice as long.
    // If b has no rate the result is 0.
    auto ratio = [&](const char* a, const char* b) {
        double rb = reporter.ItemRate(b);
        return rb > 0.0 ? reporter.ItemRate(b) / reporter.ItemRate(a) : 0.0;
    };
    // Nodes per update divided by nodes per second gives seconds per update; at 100 million nodes
    // a second the 1,000 nodes take 10 us.
    auto us_per_update = [&](const char* name) {
        double rate = reporter.ItemRate(name);
        return rate > 0.0 ? ANIMATED_NODES / rate * 1e6 : 0.0;
    };
    // Inverts the rate: 50 million nodes a second are 20 ns per node.
    auto ns_per_node = [&](const char* name) {
        double rate = reporter.ItemRate(name);
        return rate > 0.0 ? 1e9 / rate : 0.0;
    };
    printf("\n1,000 nodes animating position, us per update: UpdateAnimations %.1f, plain loop %.1f, ratio %.2f\n",
           us_per_update("BM_AnimatePosition"), us_per_update("BM_PlainAnimateLoop"),
           ratio("BM_AnimatePosition", "BM_PlainAnimateLoop"));
    printf("10,000 nodes in 3 levels, ns per node: cached transforms %.1f, plain loop %.1f, ratio %.2f\n",
           ns_per_node("BM_Transforms"), ns_per_node("BM_PlainTransformLoop"),
           ratio("BM_Transforms", "BM_PlainTransformLoop"));
    return 0;
}
