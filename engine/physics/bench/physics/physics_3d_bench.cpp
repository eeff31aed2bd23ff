// The 3D physics layer against bare Bullet, in one run:
//   step_layer_and_bullet     one frame of 1,000 boxes dropped in ten layers of 10 x 10 onto a
//                             ground: StepWorld3D with counting collision and contact-point
//                             callbacks and the engine's default settings (dynamic transforms on,
//                             game objects that take every pose back) against a bare
//                             btDiscreteDynamicsWorld built the same way (btAxisSweep3 of 1,024
//                             handles, each body a compound of its own box, stepSimulation(dt, 1,
//                             1/60)) followed by a bare walk of its manifolds. The two step in turn.
//                             The pile falls asleep about two and a half seconds after the drop, so
//                             the frames are measured in two parts: "falling", the first 150 frames
//                             after seven drops (1,050 frames, every box awake and touching), and
//                             "resting", 1,000 frames of the sleeping pile after those.
//   ray_closest, ray_all      500 rays through the settled pile per iteration: RayCast3D against
//                             btCollisionWorld::rayTest on the layer's own Bullet world with Bullet's
//                             closest collector, and with return all results against Bullet's
//                             all-hits collector whose hits are then sorted by fraction.
// The closing table gives the ratios layer / Bullet.

#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <physics/physics.h>

#include "3d/physics_3d.h"
#include "layer_bench.h"

namespace
{
    const int kSide = 10;
    const int kLayers = 10;
    const int kBoxes = kSide * kSide * kLayers;
    const int kSteps = 1000;
    const int kRays = 500;
    const float kDt = 1.0f / 60.0f;
    const float kHalf = 0.5f;

    using physicsbench::Counts;
    using physicsbench::GameObject;
    using physicsbench::GetWorldTransform;
    using physicsbench::OnCollision;
    using physicsbench::OnContact;
    using physicsbench::SetWorldTransform;

    // Box i starts in column i % 100, layer i / 100, a little apart so the columns settle as stacks.
    btVector3 BoxStart(int i)
    {
        int column = i % (kSide * kSide);
        int layer = i / (kSide * kSide);
        return btVector3(-5.5f + 1.1f * (float)(column % kSide), kHalf + 0.05f + 1.1f * (float)layer,
                         -5.5f + 1.1f * (float)(column / kSide));
    }

    struct LayerScene
    {
        LayerScene()
        {
            qvPhysics::NewContextParams params;
            params.m_RayCastLimit3D = 128;
            params.m_TriggerOverlapCapacity = 16;
            params.m_AllowDynamicTransforms = 1;
            m_Context = qvPhysics::NewContext3D(params);
            qvPhysics::NewWorldParams world_params;
            world_params.m_GetWorldTransformCallback = GetWorldTransform;
            world_params.m_SetWorldTransformCallback = SetWorldTransform;
            m_World = qvPhysics::NewWorld3D(m_Context, world_params);
            m_Box = qvPhysics::NewBoxShape3D(m_Context, qvVMath::Vector3(kHalf, kHalf, kHalf));
            m_Ground = qvPhysics::NewBoxShape3D(m_Context, qvVMath::Vector3(50, 0.5f, 50));
            m_GameObjects.resize(1 + kBoxes);
            Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, m_Ground, btVector3(0, -0.5f, 0));
            for (int i = 0; i < kBoxes; ++i)
                Add(qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC, m_Box, BoxStart(i));

            m_Step.m_DT = kDt;
            m_Step.m_CollisionCallback = OnCollision;
            m_Step.m_CollisionUserData = &m_Counts;
            m_Step.m_ContactPointCallback = OnContact;
            m_Step.m_ContactPointUserData = &m_Counts;
        }

        ~LayerScene()
        {
            for (qvPhysics::HCollisionObject3D object : m_Objects)
                qvPhysics::DeleteCollisionObject3D(m_World, object);
            qvPhysics::DeleteWorld3D(m_Context, m_World);
            qvPhysics::DeleteContext3D(m_Context);
            qvPhysics::DeleteCollisionShape3D(m_Box);
            qvPhysics::DeleteCollisionShape3D(m_Ground);
        }

        void Add(qvPhysics::CollisionObjectType type, qvPhysics::HCollisionShape3D shape, const btVector3& position)
        {
            GameObject* game_object = &m_GameObjects[m_Objects.size()];
            game_object->m_Transform.m_Translation = qvVMath::Vector3(position.getX(), position.getY(), position.getZ());
            qvPhysics::CollisionObjectData data;
            data.m_UserData = game_object;
            data.m_Type = type;
            data.m_Mass = type == qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
            data.m_Mask = 0xffff;
            m_Objects.push_back(qvPhysics::NewCollisionObject3D(m_World, data, &shape, 1));
        }

        void Step() { qvPhysics::StepWorld3D(m_World, m_Step); }

        qvPhysics::HContext3D m_Context;
        qvPhysics::HWorld3D m_World;
        qvPhysics::HCollisionShape3D m_Box, m_Ground;
        std::vector<GameObject> m_GameObjects;
        std::vector<qvPhysics::HCollisionObject3D> m_Objects;
        qvPhysics::StepWorldContext m_Step;
        Counts m_Counts;
    };

    // The same bodies in a bare Bullet world: each body a compound of its own box, as the layer makes
    // them, with Bullet's own motion states.
    struct BareScene
    {
        BareScene()
            : m_Dispatcher(&m_Configuration), m_Broadphase(btVector3(-1000, -1000, -1000), btVector3(1000, 1000, 1000), 1024),
              m_World(&m_Dispatcher, &m_Broadphase, &m_Solver, &m_Configuration)
        {
            m_World.setLatencyMotionStateInterpolation(false);
            m_World.setGravity(btVector3(0, -10, 0));
            Add(0.0f, btVector3(50, 0.5f, 50), btVector3(0, -0.5f, 0));
            for (int i = 0; i < kBoxes; ++i)
                Add(1.0f, btVector3(kHalf, kHalf, kHalf), BoxStart(i));
        }

        ~BareScene()
        {
            for (size_t i = 0; i < m_Bodies.size(); ++i)
            {
                m_World.removeRigidBody(m_Bodies[i]);
                delete m_Bodies[i]->getMotionState();
                delete m_Bodies[i];
                delete m_Compounds[i];
                delete m_Shapes[i];
            }
        }

        void Add(float mass, const btVector3& half_extents, const btVector3& position)
        {
            btBoxShape* box = new btBoxShape(half_extents);
            btCompoundShape* compound = new btCompoundShape(false);
            compound->addChildShape(btTransform::getIdentity(), box);
            btVector3 inertia(0, 0, 0);
            if (mass > 0.0f)
                compound->calculateLocalInertia(mass, inertia);
            btDefaultMotionState* motion_state = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), position));
            btRigidBody::btRigidBodyConstructionInfo info(mass, motion_state, compound, inertia);
            info.m_friction = 0.5f;
            info.m_linearSleepingThreshold = 0.8f;
            info.m_angularSleepingThreshold = 1.0f;
            btRigidBody* body = new btRigidBody(info);
            if (mass == 0.0f)
                body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
            m_World.addRigidBody(body, 1, 0xffff);
            m_Shapes.push_back(box);
            m_Compounds.push_back(compound);
            m_Bodies.push_back(body);
        }

        void Step()
        {
            m_World.stepSimulation(kDt, 1, 1.0f / 60.0f);
            // What a bare user reads of the contacts: every manifold's points and strongest impulse.
            for (int i = 0; i < m_Dispatcher.getNumManifolds(); ++i)
            {
                btPersistentManifold* manifold = m_Dispatcher.getManifoldByIndexInternal(i);
                btScalar impulse = 0.0f;
                for (int p = 0; p < manifold->getNumContacts(); ++p)
                {
                    const btManifoldPoint& point = manifold->getContactPoint(p);
                    impulse = btMax(impulse, point.getAppliedImpulse());
                    m_Sum += point.getDistance();
                }
                m_Sum += impulse;
                m_Points += (uint64_t)manifold->getNumContacts();
            }
        }

        btDefaultCollisionConfiguration m_Configuration;
        btCollisionDispatcher m_Dispatcher;
        btAxisSweep3 m_Broadphase;
        btSequentialImpulseConstraintSolver m_Solver;
        btDiscreteDynamicsWorld m_World;
        std::vector<btBoxShape*> m_Shapes;
        std::vector<btCompoundShape*> m_Compounds;
        std::vector<btRigidBody*> m_Bodies;
        btScalar m_Sum = 0.0f;
        uint64_t m_Points = 0;
    };

    // Falling and resting, each for the layer and for bare Bullet.
    physicsbench::StepFigures g_Layer[2], g_Bare[2];
    const char* kPhases[2] = {"falling", "resting"};
    const int kDrops = 7;
    const int kFallingFrames = 150;

    // Both worlds step in turn, so a change in the machine's load falls on both alike.
    void StepInTurn(LayerScene* layer, BareScene* bare, int frames, std::vector<double>* layer_times,
                    std::vector<double>* bare_times)
    {
        for (int i = 0; i < frames; ++i)
        {
            layer_times->push_back(physicsbench::TimeMs([&] { layer->Step(); }));
            bare_times->push_back(physicsbench::TimeMs([&] { bare->Step(); }));
        }
    }

    void Steps(benchmark::State& state)
    {
        for (auto _ : state)
        {
            std::vector<double> layer_times[2], bare_times[2];
            uint64_t layer_points = 0, bare_points = 0;
            for (int drop = 0; drop < kDrops; ++drop)
            {
                LayerScene layer;
                BareScene bare;
                StepInTurn(&layer, &bare, kFallingFrames, &layer_times[0], &bare_times[0]);
                layer_points += layer.m_Counts.m_Points;
                bare_points += bare.m_Points;
                if (drop == kDrops - 1)
                {
                    StepInTurn(&layer, &bare, 2 * kFallingFrames, &layer_times[1], &bare_times[1]);
                    layer_times[1].clear();
                    bare_times[1].clear();
                    StepInTurn(&layer, &bare, kSteps, &layer_times[1], &bare_times[1]);
                }
                benchmark::DoNotOptimize(bare.m_Sum);
            }
            for (int phase = 0; phase < 2; ++phase)
            {
                physicsbench::Summarise(layer_times[phase], &g_Layer[phase]);
                physicsbench::Summarise(bare_times[phase], &g_Bare[phase]);
            }
            state.counters["falling_layer_ms"] = g_Layer[0].m_Mean;
            state.counters["falling_bullet_ms"] = g_Bare[0].m_Mean;
            // The layer reports the points Bullet holds while bodies are awake.
            state.counters["falling_points_per_frame"] = (double)layer_points / (double)(kDrops * kFallingFrames);
            state.counters["bullet_points_per_frame"] = (double)bare_points / (double)(kDrops * kFallingFrames);
        }
    }

    // Rays through the pile at every height, alternately along x and along z, a little tilted.
    void RayEnds(int i, btVector3* from, btVector3* to)
    {
        float h = 0.1f + 10.5f * (float)i / (float)kRays;
        float across = -5.0f + 10.0f * (float)((i * 37) % kRays) / (float)kRays;
        if (i % 2 == 0)
        {
            *from = btVector3(-12, h, across);
            *to = btVector3(12, h + 1.0f, across);
        }
        else
        {
            *from = btVector3(across, h, 12);
            *to = btVector3(across, h + 1.0f, -12);
        }
    }

    LayerScene* SettledLayer()
    {
        static std::unique_ptr<LayerScene> scene;
        if (!scene)
        {
            scene.reset(new LayerScene);
            for (int i = 0; i < 300; ++i)
                scene->Step();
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
                btVector3 from, to;
                RayEnds(i, &from, &to);
                qvPhysics::RayCastRequest request;
                request.m_From = qvVMath::Point3(from.getX(), from.getY(), from.getZ());
                request.m_To = qvVMath::Point3(to.getX(), to.getY(), to.getZ());
                request.m_ReturnAllResults = all;
                results.SetSize(0);
                qvPhysics::RayCast3D(scene->m_World, request, results);
                hits += results.Size();
            }
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits_per_ray"] = (double)hits / (double)(state.iterations() * kRays);
        state.SetItemsProcessed(state.iterations() * kRays);
    }

    void RayBare(benchmark::State& state, bool all)
    {
        // The layer's own Bullet world: the same geometry, cast bare.
        btDiscreteDynamicsWorld* world = SettledLayer()->m_World->m_DynamicsWorld;
        uint64_t hits = 0;
        std::vector<int> order;
        order.reserve(256);
        for (auto _ : state)
        {
            for (int i = 0; i < kRays; ++i)
            {
                btVector3 from, to;
                RayEnds(i, &from, &to);
                if (all)
                {
                    btCollisionWorld::AllHitsRayResultCallback every(from, to);
                    world->rayTest(from, to, every);
                    order.resize((size_t)every.m_hitFractions.size());
                    std::iota(order.begin(), order.end(), 0);
                    std::sort(order.begin(), order.end(),
                              [&](int a, int b) { return every.m_hitFractions[a] < every.m_hitFractions[b]; });
                    hits += order.size();
                }
                else
                {
                    btCollisionWorld::ClosestRayResultCallback closest(from, to);
                    world->rayTest(from, to, closest);
                    hits += closest.hasHit();
                }
            }
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits_per_ray"] = (double)hits / (double)(state.iterations() * kRays);
        state.SetItemsProcessed(state.iterations() * kRays);
    }

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("step_layer_and_bullet", Steps)->Iterations(1)->Unit(benchmark::kMillisecond);
    physicsbench::RegisterRayBenchmarks(RayLayer, RayBare);
    physicsbench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n3D physics layer against bare Bullet\n");
    for (int phase = 0; phase < 2; ++phase)
    {
        const physicsbench::StepFigures& layer = g_Layer[phase];
        const physicsbench::StepFigures& bare = g_Bare[phase];
        if (layer.m_Mean > 0.0 && bare.m_Mean > 0.0)
            printf("StepWorld3D, 1,000 boxes, %-8s layer %.3f / %.3f ms   Bullet %.3f / %.3f ms (mean / p95)   "
                   "layer/Bullet %.2f / %.2f\n",
                   kPhases[phase], layer.m_Mean, layer.m_P95, bare.m_Mean, bare.m_P95, layer.m_Mean / bare.m_Mean,
                   layer.m_P95 / bare.m_P95);
    }
    for (const char* kind : {"closest", "all"})
    {
        double layer = reporter.m_Rate[std::string("ray_layer_") + kind];
        double bare = reporter.m_Rate[std::string("ray_bare_") + kind];
        if (layer > 0.0 && bare > 0.0)
            printf("RayCast3D %-8s                     layer %.0f rays/s   Bullet %.0f rays/s   layer/Bullet time %.2f\n", kind,
                   layer, bare, bare / layer);
    }
    return 0;
}
