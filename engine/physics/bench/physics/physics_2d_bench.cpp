// The 2D physics layer against the bare 2D engine, in one run:
//   step_layer_and_engine     one frame of 1,000 bodies (880 dynamic boxes and circles in a bin, 100
//                             kinematic boxes following game objects that move every frame, 20
//                             trigger boxes in the pile): StepWorld2D with counting callbacks against
//                             b2World::Step of an identical world whose kinematic bodies are moved
//                             with SetTransform, the two stepped in turn. Mean and p95 of 1,000
//                             measured frames after 100.
//   ray_closest, ray_all      500 rays across the settled pile per iteration: RayCast2D against
//                             b2World::RayCast on the same engine world with a callback that keeps
//                             the closest hit, and with return all results against one that collects
//                             every hit and sorts them.
// The closing table gives the ratios layer / engine.

#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <Box2D/Box2D.h>

#include <physics/physics.h>

#include "2d/physics_2d.h"
#include "layer_bench.h"

namespace
{
    // DynamicStart lays these out 40 to a row, so 880 fill 22 rows. With the followers and
    // triggers they make the 1,000 bodies that main's table names as fixed text; the three static
    // bodies come on top.
    const int kDynamic = 880;
    const int kKinematic = 100;
    const int kTriggers = 20;
    const int kWarmUp = 100;
    const int kSteps = 1000;
    const int kRays = 500;
    const float kDt = 1.0f / 60.0f;

    using physicsbench::Counts;
    using physicsbench::GameObject;
    using physicsbench::GetWorldTransform;
    using physicsbench::OnCollision;
    using physicsbench::OnContact;
    using physicsbench::OnEnter;
    using physicsbench::OnExit;
    using physicsbench::SetWorldTransform;

    // Where body i of each kind starts, in game units (scale 1).
    b2Vec2 DynamicStart(int i) { return b2Vec2(-19.5f + 1.0f * (float)(i % 40), 1.0f + 1.05f * (float)(i / 40)); }
    // The row spans x = -24.75 to 24.75 at y = 40, well above the top dynamic row, which starts at
    // 1 + 1.05 * 21 = 23.05. Neighbours are 0.5 apart and 0.9 wide, so they overlap, which is
    // harmless because kinematic bodies do not collide with each other.
    b2Vec2 KinematicStart(int i) { return b2Vec2(-24.75f + 0.5f * (float)i, 40.0f); }
    b2Vec2 TriggerStart(int i) { return b2Vec2(-19.0f + 2.0f * (float)i, 3.0f + 0.5f * (float)(i % 5)); }
    // Followers sway sideways, each in its own phase.
    b2Vec2 KinematicTarget(int i, int step)
    {
        // The result depends on i and step alone, so both scenes get identical paths. One sway
        // takes 2 pi / 0.05, about 126 steps, and reaches 2 units either side of the start.
        b2Vec2 start = KinematicStart(i);
        return b2Vec2(start.x + 2.0f * sinf(0.05f * (float)step + 0.3f * (float)i), start.y);
    }

    // The layer's world: game objects, shapes and objects.
    struct LayerScene
    {
        // Builds the context, then the world and shapes, then the objects, and last the step
        // settings, each stage using handles from the one before. The sizes and positions repeat
        // those in BareScene and must change together with them, or the two worlds no longer
        // match.
        LayerScene()
        {
            qvPhysics::NewContextParams params;
            params.m_RayCastLimit2D = 64;
            params.m_TriggerOverlapCapacity = 16;
            params.m_AllowDynamicTransforms = 1;
            m_Context = qvPhysics::NewContext2D(params);
            qvPhysics::NewWorldParams world_params;
            world_params.m_GetWorldTransformCallback = GetWorldTransform;
            world_params.m_SetWorldTransformCallback = SetWorldTransform;
            m_World = qvPhysics::NewWorld2D(m_Context, world_params);
            m_Box = qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(0.45f, 0.45f, 0));
            m_Ball = qvPhysics::NewCircleShape2D(m_Context, 0.45f);
            m_Ground = qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(25, 0.5f, 0));
            m_Wall = qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(0.5f, 30, 0));
            m_Sensor = qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(1, 1, 0));
            // Sized once for all 1,003 objects before the first Add, because Add hands out
            // pointers into this vector and a later reallocation would leave them dangling.
            m_GameObjects.resize(3 + kDynamic + kKinematic + kTriggers);

            // The order of these calls fixes the indices in m_GameObjects: statics 0 to 2,
            // dynamics from 3, followers from 883, triggers from 983. Step relies on it to find
            // the followers.
            Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, m_Ground, b2Vec2(0, -0.5f));
            Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, m_Wall, b2Vec2(-20.5f, 30));
            Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, m_Wall, b2Vec2(20.5f, 30));
            for (int i = 0; i < kDynamic; ++i)
                Add(qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC, i % 2 ? m_Ball : m_Box, DynamicStart(i));
            for (int i = 0; i < kKinematic; ++i)
                Add(qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC, m_Box, KinematicStart(i));
            for (int i = 0; i < kTriggers; ++i)
                Add(qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER, m_Sensor, TriggerStart(i));

            // Filled once and reused for every step. It holds pointers to m_Counts, so a scene
            // must stay where it was constructed and not be copied.
            m_Step.m_DT = kDt;
            m_Step.m_CollisionCallback = OnCollision;
            m_Step.m_CollisionUserData = &m_Counts;
            m_Step.m_ContactPointCallback = OnContact;
            m_Step.m_ContactPointUserData = &m_Counts;
            m_Step.m_TriggerEnteredCallback = OnEnter;
            m_Step.m_TriggerEnteredUserData = &m_Counts;
            m_Step.m_TriggerExitedCallback = OnExit;
            m_Step.m_TriggerExitedUserData = &m_Counts;
        }

        // The world goes first, so its objects are gone before the shapes they were created from
        // are deleted.
        ~LayerScene()
        {
            qvPhysics::DeleteWorld2D(m_Context, m_World);
            qvPhysics::DeleteContext2D(m_Context);
            for (qvPhysics::HCollisionShape2D shape : {m_Box, m_Ball, m_Ground, m_Wall, m_Sensor})
                qvPhysics::DeleteCollisionShape2D(shape);
        }

        // Takes the next free game object and passes it as user data. The position goes only into
        // that object's transform, not into data, so it has to be written before the collision
        // object is created.
        void Add(qvPhysics::CollisionObjectType type, qvPhysics::HCollisionShape2D shape, const b2Vec2& position)
        {
            GameObject* game_object = &m_GameObjects[m_Added++];
            game_object->m_Transform.m_Translation = qvVMath::Vector3(position.x, position.y, 0);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = game_object;
            data.m_Type = type;
            // Only dynamic objects get a mass. BareScene::Add reaches the same 1.0 through the
            // fixture's density.
            data.m_Mass = type == qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
            data.m_Friction = 0.6f;
            data.m_Mask = 0xffff;
            qvPhysics::NewCollisionObject2D(m_World, data, &shape, 1);
        }

        void Step(int step)
        {
            for (int i = 0; i < kKinematic; ++i)
            {
                b2Vec2 target = KinematicTarget(i, step);
                // Follower i sits behind the 3 statics and 880 dynamics, so follower 0 is element
                // 883. The target is written before the world steps, so this step already sees it.
                m_GameObjects[3 + kDynamic + i].m_Transform.m_Translation = qvVMath::Vector3(target.x, target.y, 0);
            }
            qvPhysics::StepWorld2D(m_World, m_Step);
        }

        qvPhysics::HContext2D m_Context;
        qvPhysics::HWorld2D m_World;
        qvPhysics::HCollisionShape2D m_Box, m_Ball, m_Ground, m_Wall, m_Sensor;
        std::vector<GameObject> m_GameObjects;
        // Index of the next unused game object. Add does not check it against the vector's size,
        // so another Add call needs a larger resize in the constructor.
        int m_Added = 0;
        qvPhysics::StepWorldContext m_Step;
        Counts m_Counts;
    };

    // The same bodies and fixtures in a bare engine world.
    struct BareScene
    {
        BareScene() : m_World(b2Vec2(0, -10))
        {
            // Continuous collision is off, leaving only the discrete solver in the measured step.
            m_World.SetContinuousPhysics(false);
            m_Box.SetAsBox(0.45f, 0.45f);
            m_Ball.m_radius = 0.45f;
            m_Ground.SetAsBox(25, 0.5f);
            m_Wall.SetAsBox(0.5f, 30);
            m_Sensor.SetAsBox(1, 1);
            Add(b2_staticBody, &m_Ground, b2Vec2(0, -0.5f), false);
            Add(b2_staticBody, &m_Wall, b2Vec2(-20.5f, 30), false);
            Add(b2_staticBody, &m_Wall, b2Vec2(20.5f, 30), false);
            for (int i = 0; i < kDynamic; ++i)
                Add(b2_dynamicBody, i % 2 ? (b2Shape*)&m_Ball : (b2Shape*)&m_Box, DynamicStart(i), false);
            for (int i = 0; i < kKinematic; ++i)
                m_Kinematic.push_back(Add(b2_kinematicBody, &m_Box, KinematicStart(i), false));
            // Triggers are sensor fixtures on kinematic bodies that get no velocity, so they stay
            // in place while the pile moves through them.
            for (int i = 0; i < kTriggers; ++i)
                Add(b2_kinematicBody, &m_Sensor, TriggerStart(i), true);
        }

        b2Body* Add(b2BodyType type, const b2Shape* shape, const b2Vec2& position, bool sensor)
        {
            b2BodyDef def;
            def.type = type;
            def.position = position;
            b2Body* body = m_World.CreateBody(&def);
            b2MassData unit;
            // At density 1 the computed mass equals the shape's area, so a density of 1 / area
            // gives each dynamic body a mass of 1. For the box, 0.9 * 0.9 = 0.81 gives a density
            // of about 1.23.
            shape->ComputeMass(&unit, 1.0f);
            b2FixtureDef fixture;
            fixture.shape = shape;
            fixture.density = type == b2_dynamicBody ? 1.0f / unit.mass : 0.0f;
            fixture.friction = 0.6f;
            fixture.isSensor = sensor;
            body->CreateFixture(&fixture);
            return body;
        }

        void Step(int step)
        {
            // SetTransform places the body directly and leaves its velocity at zero, so the
            // followers are teleported each frame.
            for (int i = 0; i < kKinematic; ++i)
                m_Kinematic[i]->SetTransform(KinematicTarget(i, step), 0.0f);
            m_World.Step(kDt, 10, 10);
        }

        // Shapes first: they outlive the world.
        b2PolygonShape m_Box, m_Ground, m_Wall, m_Sensor;
        b2CircleShape m_Ball;
        b2World m_World;
        // Borrowed pointers, owned by m_World, stored in follower order so that index i matches
        // KinematicTarget(i, step).
        std::vector<b2Body*> m_Kinematic;
    };

    // Written by Steps and read by main after the run. They stay zero when the step benchmark is
    // filtered out, and main then omits its row.
    physicsbench::StepFigures g_Layer, g_Bare;

    // Both worlds step in turn, so a change in the machine's load falls on both alike.
    void Steps(benchmark::State& state)
    {
        // Registered for one iteration, which holds the setup, the warm-up and all measured
        // frames. The benchmark's own time therefore says little; the useful figures are the
        // per-frame times taken inside.
        for (auto _ : state)
        {
            LayerScene layer;
            BareScene bare;
            for (int i = 0; i < kWarmUp; ++i)
            {
                layer.Step(i);
                bare.Step(i);
            }
            // Reserved up front so that storing a time does not allocate between the measured
            // frames.
            std::vector<double> layer_times, bare_times;
            layer_times.reserve(kSteps);
            bare_times.reserve(kSteps);
            for (int i = 0; i < kSteps; ++i)
            {
                // The step number carries on from the warm-up, 99 then 100, so the followers' sway
                // has no jump where measuring begins.
                layer_times.push_back(physicsbench::TimeMs([&] { layer.Step(kWarmUp + i); }));
                bare_times.push_back(physicsbench::TimeMs([&] { bare.Step(kWarmUp + i); }));
            }
            physicsbench::Summarise(layer_times, &g_Layer);
            physicsbench::Summarise(bare_times, &g_Bare);
            state.counters["layer_mean_ms"] = g_Layer.m_Mean;
            state.counters["engine_mean_ms"] = g_Bare.m_Mean;
        }
    }

    // Rays at every height of the pile, alternately from the left and the right.
    void RayEnds(int i, b2Vec2* from, b2Vec2* to)
    {
        // Heights run from 0.25 to about 24.2, and each ray climbs 3 units on its way across. Ray
        // 1 goes from (19.9, 0.298) to (-19.9, 3.298). The ends at 19.9 lie just inside the walls'
        // inner faces at 20, so no ray starts in a wall.
        float y = 0.25f + 24.0f * (float)i / (float)kRays;
        bool left = i % 2 == 0;
        from->Set(left ? -19.9f : 19.9f, y);
        to->Set(left ? 19.9f : -19.9f, y + 3.0f);
    }

    // Settled scenes, shared by the ray benchmarks.
    LayerScene* SettledLayer()
    {
        // Built on the first call and kept until the program ends. Both callers fetch it before
        // their timing loop, so the 300 settling steps are not timed, and neither steps it
        // afterwards, so all rays meet the same poses.
        static std::unique_ptr<LayerScene> scene;
        if (!scene)
        {
            scene.reset(new LayerScene);
            for (int i = 0; i < 300; ++i)
                scene->Step(i);
        }
        return scene.get();
    }

    void RayLayer(benchmark::State& state, bool all)
    {
        LayerScene* scene = SettledLayer();
        qvArray<qvPhysics::RayCastResponse> results;
        results.SetCapacity(256);
        uint64_t hits = 0;
        for (auto _ : state)
        {
            for (int i = 0; i < kRays; ++i)
            {
                b2Vec2 from, to;
                RayEnds(i, &from, &to);
                qvPhysics::RayCastRequest request;
                request.m_From = qvVMath::Point3(from.x, from.y, 0);
                request.m_To = qvVMath::Point3(to.x, to.y, 0);
                request.m_ReturnAllResults = all;
                // Emptied before each cast, so that Size() below counts this ray's results alone.
                results.SetSize(0);
                qvPhysics::RayCast2D(scene->m_World, request, results);
                hits += results.Size();
            }
        }
        benchmark::DoNotOptimize(hits);
        // Counting rays as items yields the items_per_second counter that RateReporter collects;
        // without it the closing table would have no ray rows.
        state.SetItemsProcessed(state.iterations() * kRays);
    }

    // The bare engine's callbacks: the closest hit, or every hit into an array.
    class ClosestCallback : public b2RayCastCallback
    {
    public:
        float32 ReportFixture(b2Fixture* fixture, int32, const b2Vec2& point, const b2Vec2& normal, float32 fraction) override
        {
            // Returning -1 makes the engine ignore this fixture and carry on with the ray
            // unchanged, so triggers never count as hits.
            if (fixture->IsSensor())
                return -1.0f;
            m_Hit = true;
            m_Point = point;
            m_Normal = normal;
            m_Fraction = fraction;
            m_Fixture = fixture;
            // Returning the fraction shortens the ray to this hit, so any later report is no
            // farther away and may simply overwrite the fields. After a hit at 0.6, a fixture at
            // 0.8 is no longer reported, while one at 0.3 replaces it.
            return fraction;
        }
        bool m_Hit = false;
        b2Vec2 m_Point, m_Normal;
        float32 m_Fraction = 1.0f;
        b2Fixture* m_Fixture = nullptr;
    };

    class AllCallback : public b2RayCastCallback
    {
    public:
        struct Hit
        {
            // ReportFixture fills this struct by position, so the field order must stay fixture,
            // point, normal, fraction.
            b2Fixture* m_Fixture;
            b2Vec2 m_Point;
            b2Vec2 m_Normal;
            float32 m_Fraction;
        };
        float32 ReportFixture(b2Fixture* fixture, int32, const b2Vec2& point, const b2Vec2& normal, float32 fraction) override
        {
            if (fixture->IsSensor())
                return -1.0f;
            m_Hits.push_back(Hit{fixture, point, normal, fraction});
            // Returning 1 leaves the ray at full length, so every fixture along it is reported, in
            // no particular order; RayBare sorts them afterwards.
            return 1.0f;
        }
        std::vector<Hit> m_Hits;
    };

    void RayBare(benchmark::State& state, bool all)
    {
        // The layer's own engine world: the same geometry, cast bare.
        b2World* world = &SettledLayer()->m_World->m_World;
        // Shared by all rays, so the reserved storage is reused; clear() empties the vector but
        // keeps its capacity.
        AllCallback every;
        every.m_Hits.reserve(256);
        uint64_t hits = 0;
        for (auto _ : state)
        {
            for (int i = 0; i < kRays; ++i)
            {
                b2Vec2 from, to;
                RayEnds(i, &from, &to);
                if (all)
                {
                    every.m_Hits.clear();
                    world->RayCast(&every, from, to);
                    // The sort is inside the timed loop on purpose of comparison: it is part of
                    // the cost of delivering all hits from nearest to farthest.
                    std::sort(every.m_Hits.begin(), every.m_Hits.end(),
                              [](const AllCallback::Hit& a, const AllCallback::Hit& b) { return a.m_Fraction < b.m_Fraction; });
                    hits += every.m_Hits.size();
                }
                else
                {
                    // A fresh callback for each ray, since m_Hit has to start false; it then adds
                    // 0 or 1 to the count.
                    ClosestCallback closest;
                    world->RayCast(&closest, from, to);
                    hits += closest.m_Hit;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
        state.SetItemsProcessed(state.iterations() * kRays);
    }

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("step_layer_and_engine", Steps)->Iterations(1)->Unit(benchmark::kMillisecond);
    physicsbench::RegisterRayBenchmarks(RayLayer, RayBare);
    physicsbench::RateReporter reporter;
    // Returns only when the selected benchmarks have finished, so the global figures and the
    // reporter's rates are ready for the table below.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n2D physics layer against the bare engine\n");
    if (g_Layer.m_Mean > 0.0 && g_Bare.m_Mean > 0.0)
        printf("StepWorld2D, 1,000 bodies     layer %.3f / %.3f ms   engine %.3f / %.3f ms (mean / p95)   "
               "layer/engine %.2f / %.2f\n",
               g_Layer.m_Mean, g_Layer.m_P95, g_Bare.m_Mean, g_Bare.m_P95, g_Layer.m_Mean / g_Bare.m_Mean,
               g_Layer.m_P95 / g_Bare.m_P95);
    for (const char* kind : {"closest", "all"})
    {
        // The keys must match the names built in RegisterRayBenchmarks. A benchmark that did not
        // run has no entry, operator[] then yields 0, and the check below skips the row.
        double layer = reporter.m_Rate[std::string("ray_layer_") + kind];
        double bare = reporter.m_Rate[std::string("ray_bare_") + kind];
        // The rates are rays per second, so the time ratio is the inverse: a layer at 100,000 and
        // an engine at 200,000 rays/s print 2.00.
        if (layer > 0.0 && bare > 0.0)
            printf("RayCast2D %-8s            layer %.0f rays/s   engine %.0f rays/s   layer/engine time %.2f\n", kind,
                   layer, bare, bare / layer);
    }
    return 0;
}
