/*
 * Times contact manifold generation over one fixed set of transform pairs, which all three
 * benchmarks share. The set is built on first use, and each benchmark walks it from start to end
 * in every iteration, so the figure is an average over many relative poses. No Box2D header is
 * included here: the including file must include its own engine's first.
 */
#ifndef PHYSICS_BENCH_COLLIDER_WORKLOAD_H
#define PHYSICS_BENCH_COLLIDER_WORKLOAD_H

// The collider benchmarks, written once against the names both 2D engines share (b2Manifold,
// b2CollidePolygons, b2CollidePolygonAndCircle), like tree_workload.h. 1,000 placements of each
// pair, spread so most pairs touch: boxes, regular octagons, a box and a circle. Figures are per
// collider call.

#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "peer_report.h"

namespace colliderbench
{
    const int kPlacements = 1000;

    struct Workload
    {
        b2PolygonShape m_Box;
        b2PolygonShape m_Octagon;
        b2CircleShape m_Circle;
        std::vector<b2Transform> m_A;
        std::vector<b2Transform> m_B;

        Workload()
        {
            m_Box.SetAsBox(0.5f, 0.5f);
            b2Vec2 vertices[8];
            for (int i = 0; i < 8; ++i)
                vertices[i].Set(0.6f * cosf(0.7853982f * i), 0.6f * sinf(0.7853982f * i));
            m_Octagon.Set(vertices, 8);
            m_Circle.m_radius = 0.5f;

            // The fixed seed gives both programs the same placements. The order of the draws
            // matters too: adding or moving one changes every later pair.
            std::mt19937 rng(29);
            std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
            // Each unit box contains a circle of radius 0.5, so boxes less than 1 apart overlap at
            // any angle; from 1 to 1.1 the angles decide.
            std::uniform_real_distribution<float> reach(0.6f, 1.1f);
            for (int i = 0; i < kPlacements; ++i)
            {
                b2Transform a, b;
                a.Set(b2Vec2(0.0f, 0.0f), angle(rng));
                float heading = angle(rng);
                float r = reach(rng);
                b.Set(b2Vec2(r * cosf(heading), r * sinf(heading)), angle(rng));
                m_A.push_back(a);
                m_B.push_back(b);
            }
        }
    };

    inline const Workload& GetWorkload()
    {
        static Workload workload;
        return workload;
    }

    // kind 0: box-box, 1: octagon pair, 2: box and circle.
    template <int kind>
    void Collide(benchmark::State& state)
    {
        // Fetched before the timed loop, so building the placements isn't measured.
        const Workload& w = GetWorkload();
        b2Manifold manifold;
        int64_t points = 0;
        for (auto _ : state)
        {
            for (int i = 0; i < kPlacements; ++i)
            {
                if (kind == 0)
                    b2CollidePolygons(&manifold, &w.m_Box, w.m_A[i], &w.m_Box, w.m_B[i]);
                else if (kind == 1)
                    b2CollidePolygons(&manifold, &w.m_Octagon, w.m_A[i], &w.m_Octagon, w.m_B[i]);
                else
                    b2CollidePolygonAndCircle(&manifold, &w.m_Box, w.m_A[i], &w.m_Circle, w.m_B[i]);
                points += manifold.pointCount;
            }
        }
        // Using the sum keeps the compiler from discarding the collider calls as dead code.
        benchmark::DoNotOptimize(points);
        state.SetItemsProcessed(state.iterations() * kPlacements);
    }

    inline void RegisterColliderBenchmarks()
    {
        // box2d_bench looks figures up by these exact names, in its own results and the peer's.
        benchmark::RegisterBenchmark("collide_box_box", Collide<0>)->Apply(peerreport::Repeat);
        benchmark::RegisterBenchmark("collide_octagons", Collide<1>)->Apply(peerreport::Repeat);
        benchmark::RegisterBenchmark("collide_box_circle", Collide<2>)->Apply(peerreport::Repeat);
    }
}

#endif
