#ifndef PHYSICS_BENCH_WORLD_WORKLOAD_H
#define PHYSICS_BENCH_WORLD_WORKLOAD_H

// Whole-world benchmarks, written once against the names both 2D engines share (b2World, b2Body,
// b2Profile ...), like tree_workload.h. Each workload builds a scene, takes 100 warm-up steps and
// then 1,000 measured steps of 1/60 s with 10 velocity and 10 position iterations, and keeps the
// world's own timings of every measured step (step, collide, solve, broadphase; milliseconds) and
// the heap calls the measured steps made. Sleeping is off, so every step solves the whole scene
// (a settled scene would otherwise sleep through most of the measurement).
//   world_pyramid   a pyramid of 20 rows, 210 boxes
//   world_circles   1,000 circles poured into a box
//   world_tiles     200 boxes falling onto a floor of 100 x 100 tiles: our grid shape, the peer's
//                   one box per tile (AddTiles, which each program defines)
//   world_chains    500 bodies in ten hinged chains of 50 links, swinging from a static bar (the
//                   links of a chain do not collide)
// and, as an ordinary benchmark, chain50_step: one step of a single 50-link chain.
// Each program registers them as benchmarks of one iteration; the figures go to Results() as
// "world_NAME/METRIC/mean" and ".../p95" lines, and "world_NAME/heap" for heap calls per step.

#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qvtest/heap_count.h>

#include "peer_report.h"

namespace worldbench
{
    const int kWarmUp = 100;
    const int kSteps = 1000;

    // Defined by each program: a static floor of rows x columns unit tiles whose top is at y = 0,
    // on body; the shapes live until the program ends.
    void AddTiles(b2Body* body, int rows, int columns);
    // Defined by each program: engine settings the comparison needs.
    void ConfigureWorld(b2World* world);

    inline std::map<std::string, double>& Results()
    {
        static std::map<std::string, double> results;
        return results;
    }

    // Shapes outlive the worlds that use them.
    struct Shapes
    {
        Shapes()
        {
            m_Box.SetAsBox(0.5f, 0.5f);
            m_Ground.SetAsBox(40.0f, 0.5f);
            m_Wall.SetAsBox(0.5f, 30.0f);
            m_Ball.m_radius = 0.5f;
            m_Link.SetAsBox(0.5f, 0.125f);
        }
        b2PolygonShape m_Box;
        b2PolygonShape m_Link;
        b2PolygonShape m_Ground;
        b2PolygonShape m_Wall;
        b2CircleShape m_Ball;
    };

    inline Shapes& GetShapes()
    {
        static Shapes shapes;
        return shapes;
    }

    inline b2Body* AddBody(b2World* world, b2BodyType type, const b2Shape* shape, float x, float y)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* body = world->CreateBody(&def);
        if (shape)
        {
            b2FixtureDef fixture;
            fixture.shape = shape;
            fixture.density = 1.0f;
            fixture.friction = 0.6f;
            body->CreateFixture(&fixture);
        }
        return body;
    }

    inline void BuildPyramid(b2World* world)
    {
        Shapes& shapes = GetShapes();
        AddBody(world, b2_staticBody, &shapes.m_Ground, 0.0f, -0.5f);
        const int rows = 20;
        for (int row = 0; row < rows; ++row)
        {
            int count = rows - row;
            for (int i = 0; i < count; ++i)
                AddBody(world, b2_dynamicBody, &shapes.m_Box, (-0.5f * (float)(count - 1) + (float)i) * 1.05f,
                        0.5f + (float)row);
        }
    }

    inline void BuildCircles(b2World* world)
    {
        Shapes& shapes = GetShapes();
        b2Body* container = AddBody(world, b2_staticBody, &shapes.m_Ground, 0.0f, -0.5f);
        b2FixtureDef wall;
        wall.shape = &shapes.m_Wall;
        b2Body* left = AddBody(world, b2_staticBody, nullptr, -20.5f, 30.0f);
        left->CreateFixture(&wall);
        b2Body* right = AddBody(world, b2_staticBody, nullptr, 20.5f, 30.0f);
        right->CreateFixture(&wall);
        (void)container;
        std::mt19937 rng(1000);
        std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
        for (int i = 0; i < 1000; ++i)
        {
            float x = -17.6f + 1.1f * (float)(i % 33) + jitter(rng);
            float y = 1.0f + 1.1f * (float)(i / 33) + jitter(rng);
            AddBody(world, b2_dynamicBody, &shapes.m_Ball, x, y);
        }
    }

    inline void BuildTiles(b2World* world)
    {
        Shapes& shapes = GetShapes();
        b2Body* floor = AddBody(world, b2_staticBody, nullptr, 0.0f, 0.0f);
        AddTiles(floor, 100, 100);
        for (int i = 0; i < 200; ++i)
            AddBody(world, b2_dynamicBody, &shapes.m_Box, -30.0f + 3.0f * (float)(i % 20), 2.0f + 1.5f * (float)(i / 20));
    }

    // A chain of links 1 long hanging from (x, top), released sideways so it swings. The links of
    // a chain pass through each other (a negative group), so the joints are what is measured.
    inline void AddChain(b2World* world, b2Body* bar, float x, float top, int links)
    {
        Shapes& shapes = GetShapes();
        b2FixtureDef fixture;
        fixture.shape = &shapes.m_Link;
        fixture.density = 1.0f;
        fixture.filter.groupIndex = -1;
        b2Body* previous = bar;
        for (int i = 0; i < links; ++i)
        {
            b2Body* link = AddBody(world, b2_dynamicBody, nullptr, x + 0.5f + (float)i, top);
            link->CreateFixture(&fixture);
            b2RevoluteJointDef joint;
            joint.Initialize(previous, link, b2Vec2(x + (float)i, top));
            world->CreateJoint(&joint);
            previous = link;
        }
    }

    inline void BuildChains(b2World* world)
    {
        b2Body* bar = AddBody(world, b2_staticBody, nullptr, 0.0f, 0.0f);
        for (int chain = 0; chain < 10; ++chain)
            AddChain(world, bar, -100.0f + 20.0f * (float)chain, 60.0f, 50);
    }

    inline void Summarise(const std::string& name, const char* metric, std::vector<float> values)
    {
        double sum = 0.0;
        for (float v : values)
            sum += v;
        std::sort(values.begin(), values.end());
        Results()[name + "/" + metric + "/mean"] = sum / (double)values.size();
        Results()[name + "/" + metric + "/p95"] = values[(size_t)(0.95 * (double)(values.size() - 1))];
    }

    inline void RunWorld(benchmark::State& state, const std::string& name, void (*build)(b2World*))
    {
        for (auto _ : state)
        {
            b2World world(b2Vec2(0.0f, -10.0f));
            ConfigureWorld(&world);
            world.SetContinuousPhysics(false);
            world.SetAllowSleeping(false);
            build(&world);
            for (int i = 0; i < kWarmUp; ++i)
                world.Step(1.0f / 60.0f, 10, 10);

            // Reserved first: the measured steps' heap calls are the engine's alone.
            std::vector<float> step, collide, solve, broadphase;
            for (std::vector<float>* v : {&step, &collide, &solve, &broadphase})
                v->reserve(kSteps);
            uint64_t heap = qvTest::ThreadHeapCalls();
            for (int i = 0; i < kSteps; ++i)
            {
                world.Step(1.0f / 60.0f, 10, 10);
                const b2Profile& profile = world.GetProfile();
                step.push_back(profile.step);
                collide.push_back(profile.collide);
                solve.push_back(profile.solve);
                broadphase.push_back(profile.broadphase);
            }
            heap = qvTest::ThreadHeapCalls() - heap;
            Summarise(name, "step", step);
            Summarise(name, "collide", collide);
            Summarise(name, "solve", solve);
            Summarise(name, "broadphase", broadphase);
            Results()[name + "/heap"] = (double)heap / (double)kSteps;
            benchmark::DoNotOptimize(world.GetBodyCount());
        }
    }

    // One step of a single 50-link chain, swinging (sleep off), after the warm-up.
    inline void Chain50Step(benchmark::State& state)
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        ConfigureWorld(&world);
        world.SetContinuousPhysics(false);
        world.SetAllowSleeping(false);
        b2Body* bar = AddBody(&world, b2_staticBody, nullptr, 0.0f, 0.0f);
        AddChain(&world, bar, 0.0f, 60.0f, 50);
        for (int i = 0; i < kWarmUp; ++i)
            world.Step(1.0f / 60.0f, 10, 10);
        for (auto _ : state)
            world.Step(1.0f / 60.0f, 10, 10);
        state.SetItemsProcessed(state.iterations());
    }

    inline void RegisterWorldBenchmarks()
    {
        struct Entry
        {
            const char* m_Name;
            void (*m_Build)(b2World*);
        };
        static const Entry entries[] = {{"world_pyramid", BuildPyramid},
                                        {"world_circles", BuildCircles},
                                        {"world_tiles", BuildTiles},
                                        {"world_chains", BuildChains}};
        for (const Entry& entry : entries)
        {
            std::string name = entry.m_Name;
            void (*build)(b2World*) = entry.m_Build;
            benchmark::RegisterBenchmark(entry.m_Name, [name, build](benchmark::State& state) { RunWorld(state, name, build); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("chain50_step", Chain50Step)->Apply(peerreport::Repeat);
    }
}

#endif
