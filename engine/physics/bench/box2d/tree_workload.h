#ifndef PHYSICS_BENCH_TREE_WORKLOAD_H
#define PHYSICS_BENCH_TREE_WORKLOAD_H

// The dynamic-tree benchmarks, written once against the names both 2D engines share
// (b2DynamicTree, b2AABB, b2RayCastInput). box2d_bench.cpp includes this after our engine's
// header, box2d_peer_bench.cpp after the peer's; they are separate programs, and the first runs the
// second in the same run to print the ratio.
//
// 10,000 boxes of 1 to 5 units scattered over 1000 x 1000 units, the same for both: build the tree,
// move every box a little (most moves stay inside the fat box), query 10,000 windows of 10 x 10 and
// cast 1,000 rays of 50 units. Figures are per operation: one proxy, move, query or ray.

#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "peer_report.h"

namespace treebench
{
    const int kBoxCount = 10000;
    const int kQueryCount = 10000;
    const int kRayCount = 1000;

    struct Workload
    {
        std::vector<b2AABB> m_Boxes;
        std::vector<b2Vec2> m_Steps;
        std::vector<b2AABB> m_Queries;
        std::vector<b2RayCastInput> m_Rays;

        Workload()
        {
            std::mt19937 rng(2028);
            std::uniform_real_distribution<float> coord(0.0f, 1000.0f);
            std::uniform_real_distribution<float> size(1.0f, 5.0f);
            std::uniform_real_distribution<float> step(-0.3f, 0.3f);
            std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
            for (int i = 0; i < kBoxCount; ++i)
            {
                b2AABB box;
                box.lowerBound.Set(coord(rng), coord(rng));
                box.upperBound.Set(box.lowerBound.x + size(rng), box.lowerBound.y + size(rng));
                m_Boxes.push_back(box);
                m_Steps.push_back(b2Vec2(step(rng), step(rng)));
            }
            for (int i = 0; i < kQueryCount; ++i)
            {
                b2AABB box;
                box.lowerBound.Set(coord(rng), coord(rng));
                box.upperBound.Set(box.lowerBound.x + 10.0f, box.lowerBound.y + 10.0f);
                m_Queries.push_back(box);
            }
            for (int i = 0; i < kRayCount; ++i)
            {
                b2RayCastInput ray;
                ray.p1.Set(coord(rng), coord(rng));
                float a = angle(rng);
                ray.p2.Set(ray.p1.x + 50.0f * cosf(a), ray.p1.y + 50.0f * sinf(a));
                ray.maxFraction = 1.0f;
                m_Rays.push_back(ray);
            }
        }
    };

    inline const Workload& GetWorkload()
    {
        static Workload workload;
        return workload;
    }

    struct Counter
    {
        bool QueryCallback(int32 proxyId)
        {
            m_Sum += proxyId;
            return true;
        }
        float RayCastCallback(const b2RayCastInput& input, int32 proxyId)
        {
            m_Sum += proxyId;
            return input.maxFraction;
        }
        int64_t m_Sum = 0;
    };

    inline void Fill(b2DynamicTree* tree, std::vector<int32>* ids)
    {
        const Workload& w = GetWorkload();
        for (int i = 0; i < kBoxCount; ++i)
            ids->push_back(tree->CreateProxy(w.m_Boxes[i], NULL));
    }

    inline void TreeBuild(benchmark::State& state)
    {
        for (auto _ : state)
        {
            b2DynamicTree tree;
            std::vector<int32> ids;
            ids.reserve(kBoxCount);
            Fill(&tree, &ids);
            benchmark::DoNotOptimize(tree.GetHeight());
        }
        state.SetItemsProcessed(state.iterations() * kBoxCount);
    }

    inline void TreeMove(benchmark::State& state)
    {
        const Workload& w = GetWorkload();
        b2DynamicTree tree;
        std::vector<int32> ids;
        Fill(&tree, &ids);
        std::vector<b2AABB> boxes = w.m_Boxes;
        // Back and forth, so the scene stays where it is however long the benchmark runs.
        float sign = 1.0f;
        for (auto _ : state)
        {
            for (int i = 0; i < kBoxCount; ++i)
            {
                b2Vec2 d = sign * w.m_Steps[i];
                boxes[i].lowerBound += d;
                boxes[i].upperBound += d;
                tree.MoveProxy(ids[i], boxes[i], d);
            }
            sign = -sign;
        }
        state.SetItemsProcessed(state.iterations() * kBoxCount);
    }

    inline void TreeQuery(benchmark::State& state)
    {
        const Workload& w = GetWorkload();
        b2DynamicTree tree;
        std::vector<int32> ids;
        Fill(&tree, &ids);
        Counter counter;
        for (auto _ : state)
            for (int i = 0; i < kQueryCount; ++i)
                tree.Query(&counter, w.m_Queries[i]);
        benchmark::DoNotOptimize(counter.m_Sum);
        state.SetItemsProcessed(state.iterations() * kQueryCount);
    }

    inline void TreeRayCast(benchmark::State& state)
    {
        const Workload& w = GetWorkload();
        b2DynamicTree tree;
        std::vector<int32> ids;
        Fill(&tree, &ids);
        Counter counter;
        for (auto _ : state)
            for (int i = 0; i < kRayCount; ++i)
                tree.RayCast(&counter, w.m_Rays[i]);
        benchmark::DoNotOptimize(counter.m_Sum);
        state.SetItemsProcessed(state.iterations() * kRayCount);
    }

    inline void RegisterTreeBenchmarks()
    {
        benchmark::RegisterBenchmark("tree_build", TreeBuild)->Apply(peerreport::Repeat);
        benchmark::RegisterBenchmark("tree_move", TreeMove)->Apply(peerreport::Repeat);
        benchmark::RegisterBenchmark("tree_query", TreeQuery)->Apply(peerreport::Repeat);
        benchmark::RegisterBenchmark("tree_raycast", TreeRayCast)->Apply(peerreport::Repeat);
    }
}

#endif
