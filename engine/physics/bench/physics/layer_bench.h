#ifndef PHYSICS_LAYER_BENCH_H
#define PHYSICS_LAYER_BENCH_H

// What the layer benchmarks share: game objects that take every pose back, counting step
// callbacks, per-frame timing with its mean and p95, and a console reporter that keeps each
// benchmark's median rate for the closing table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <physics/physics.h>

namespace physicsbench
{
    struct GameObject
    {
        qvTransform::Transform m_Transform;
    };

    inline void GetWorldTransform(void* user_data, qvTransform::Transform& transform)
    {
        transform = ((GameObject*)user_data)->m_Transform;
    }

    inline void SetWorldTransform(void* user_data, const qvVMath::Point3& position, const qvVMath::Quat& rotation)
    {
        GameObject* object = (GameObject*)user_data;
        object->m_Transform.m_Translation = qvVMath::Vector3(position);
        object->m_Transform.m_Rotation = rotation;
    }

    struct Counts
    {
        uint64_t m_Collisions = 0;
        uint64_t m_Points = 0;
        uint64_t m_Enters = 0;
        uint64_t m_Exits = 0;
    };

    inline bool OnCollision(void*, uint16_t, void*, uint16_t, void* user)
    {
        ++((Counts*)user)->m_Collisions;
        return true;
    }
    inline bool OnContact(const qvPhysics::ContactPoint&, void* user)
    {
        ++((Counts*)user)->m_Points;
        return true;
    }
    inline void OnEnter(const qvPhysics::TriggerEnter&, void* user) { ++((Counts*)user)->m_Enters; }
    inline void OnExit(const qvPhysics::TriggerExit&, void* user) { ++((Counts*)user)->m_Exits; }

    struct StepFigures
    {
        double m_Mean = 0.0;
        double m_P95 = 0.0;
    };

    // The closest and all-results ray casts of the layer and of its bare engine, three
    // repetitions each, reported by their aggregates.
    inline void RegisterRayBenchmarks(void (*layer)(benchmark::State&, bool), void (*bare)(benchmark::State&, bool))
    {
        for (bool all : {false, true})
        {
            const char* suffix = all ? "all" : "closest";
            benchmark::RegisterBenchmark((std::string("ray_layer_") + suffix).c_str(), layer, all)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark((std::string("ray_bare_") + suffix).c_str(), bare, all)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }

    inline void Summarise(std::vector<double> times, StepFigures* figures)
    {
        figures->m_Mean = std::accumulate(times.begin(), times.end(), 0.0) / (double)times.size();
        std::sort(times.begin(), times.end());
        figures->m_P95 = times[(size_t)(0.95 * (double)(times.size() - 1))];
    }

    // Milliseconds of one call of step().
    template <typename Step>
    double TimeMs(Step step)
    {
        auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Items per second of each repeated benchmark's median, by function name.
    class RateReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                auto it = run.counters.find("items_per_second");
                bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                if (median && it != run.counters.end())
                    m_Rate[run.run_name.function_name] = it->second.value;
            }
            ConsoleReporter::ReportRuns(runs);
        }
        std::map<std::string, double> m_Rate;
    };
}

#endif
