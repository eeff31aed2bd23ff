// The collision object component's frame against the physics layer's bare step, in 2D and 3D:
// 500 bodies (dynamic boxes resting in a pile on a floor, every tenth a trigger) in one world
// driven through the component's Update, which dispatches "@physics", steps and turns every report
// into messages, and the same bodies in a second world stepped by StepWorld2D / StepWorld3D with no
// callbacks. Both worlds are woken every frame so contacts stay warm. Each run prints the ratio,
// and the heap calls of a steady component frame (which must be 0). The report benchmarks give the
// cost of one collision report (two messages) and of one refused at the limit.

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/gameobject.h>
#include <physics/physics.h>
#include <qvlib/message.h>
#include <qvtest/heap_count.h>

#include "components/comp_collision_object.h"
#include "gamesys/proto/physics_qdf.h"
#include "resources/res_collision_object.h"

namespace
{
    const uint32_t BODY_COUNT = 500;
    const float DT = 1.0f / 60.0f;

    struct Scene
    {
        bool                                     m_3D;
        qvGameSystem::PhysicsContext             m_Context;
        qvGameObject::HRegister                  m_Register;
        qvGameObject::HCollection                m_Collection;
        qvGameObject::ComponentType              m_Type;
        void*                                    m_World;
        qvPhysicsQDF::CollisionObjectDesc        m_Desc[3];
        qvGameSystem::CollisionObjectResource    m_Resource[3];
        std::vector<uintptr_t>                   m_Components;
        // The bare world and its objects.
        void*                                    m_BareWorld;
        std::vector<void*>                       m_BareObjects;
        std::vector<qvVMath::Point3>             m_Places;
        void*                                    m_Shapes[2];
        qvVMath::Vector3                         m_Translation;
        qvVMath::Quat                            m_Rotation;
    };

    void* NewShape(Scene* s, const qvVMath::Vector3& half)
    {
        return s->m_3D ? qvPhysics::NewBoxShape3D(s->m_Context.m_Context3D, half)
                       : qvPhysics::NewBoxShape2D(s->m_Context.m_Context2D, half);
    }

    // Kind 0 the floor, 1 a box, 2 a trigger.
    void FillResource(Scene* s, int kind)
    {
        qvPhysicsQDF::CollisionObjectDesc& desc = s->m_Desc[kind];
        memset(&desc, 0, sizeof(desc));
        desc.m_Type = kind == 0 ? qvPhysicsQDF::COLLISION_OBJECT_TYPE_STATIC
                      : kind == 1 ? qvPhysicsQDF::COLLISION_OBJECT_TYPE_DYNAMIC
                                  : qvPhysicsQDF::COLLISION_OBJECT_TYPE_TRIGGER;
        desc.m_Mass = kind == 1 ? 1.0f : 0.0f;
        desc.m_Friction = 0.5f;
        qvGameSystem::CollisionObjectResource& resource = s->m_Resource[kind];
        memset(&resource, 0, sizeof(resource));
        resource.m_Desc = &desc;
        resource.m_Group = qvHashString64(kind == 0 ? "ground" : kind == 1 ? "box" : "sensor");
        resource.m_Mask[0] = qvHashString64("ground");
        resource.m_Mask[1] = qvHashString64("box");
        resource.m_Mask[2] = qvHashString64("sensor");
        void** shape = &s->m_Shapes[kind == 0 ? 0 : 1];
        if (s->m_3D)
            resource.m_Shapes3D = (qvPhysics::HCollisionShape3D*)shape;
        else
            resource.m_Shapes2D = (qvPhysics::HCollisionShape2D*)shape;
        resource.m_ShapeTranslation = &s->m_Translation;
        resource.m_ShapeRotation = &s->m_Rotation;
        resource.m_ShapeCount = 1;
    }

    qvVMath::Point3 Place(uint32_t i)
    {
        if (i == 0)
            return qvVMath::Point3(0.0f, 0.0f, 0.0f);
        uint32_t n = i - 1;
        return qvVMath::Point3(-24.5f + (float)(n % 50), 1.0f + 1.02f * (float)(n / 50), 0.0f);
    }

    // The bare world's objects carry their place as user data.
    void GetBareTransform(void* user_data, qvTransform::Transform& world_transform)
    {
        const qvVMath::Point3* place = (const qvVMath::Point3*)user_data;
        world_transform.m_Translation = qvVMath::Vector3(*place);
        world_transform.m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
        world_transform.m_Scale = qvVMath::Vector3(1.0f, 1.0f, 1.0f);
    }

    void NewScene(Scene* s, bool is_3d)
    {
        s->m_3D = is_3d;
        memset(&s->m_Context, 0, sizeof(s->m_Context));
        qvPhysics::NewContextParams params;
        params.m_RayCastLimit2D = 64;
        params.m_RayCastLimit3D = 64;
        params.m_TriggerOverlapCapacity = 16;
        s->m_Context.m_3D = is_3d;
        if (is_3d)
            s->m_Context.m_Context3D = qvPhysics::NewContext3D(params);
        else
            s->m_Context.m_Context2D = qvPhysics::NewContext2D(params);
        s->m_Context.m_MaxCollisionCount = 4096;
        s->m_Context.m_MaxContactPointCount = 8192;
        s->m_Shapes[0] = NewShape(s, qvVMath::Vector3(30.0f, 0.5f, 30.0f));
        s->m_Shapes[1] = NewShape(s, qvVMath::Vector3(0.5f, 0.5f, 0.5f));
        s->m_Translation = qvVMath::Vector3(0.0f, 0.0f, 0.0f);
        s->m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
        for (int kind = 0; kind < 3; ++kind)
            FillResource(s, kind);

        s->m_Register = qvGameObject::NewRegister();
        qvGameSystem::CompCollisionObjectSetCallbacks(&s->m_Type);
        s->m_Type.m_Name = "collisionobjectc";
        s->m_Type.m_ResourceType = (qvResource::HResourceType)1;
        s->m_Type.m_Context = &s->m_Context;
        s->m_Type.m_InstanceHasUserData = 1;
        qvGameObject::RegisterComponentType(s->m_Register, s->m_Type);
        s->m_Collection = qvGameObject::NewCollection(is_3d ? "bench3d" : "bench2d", 0, s->m_Register, 1024, 0);

        // The collection made the type's world.
        s->m_World = qvGameObject::GetWorld(s->m_Collection, 0);

        qvPhysics::NewWorldParams bare_params;
        bare_params.m_GetWorldTransformCallback = GetBareTransform;
        s->m_BareWorld = is_3d ? (void*)qvPhysics::NewWorld3D(s->m_Context.m_Context3D, bare_params)
                               : (void*)qvPhysics::NewWorld2D(s->m_Context.m_Context2D, bare_params);

        s->m_Components.resize(BODY_COUNT + 1);
        s->m_Places.resize(BODY_COUNT + 1);
        for (uint32_t i = 0; i <= BODY_COUNT; ++i)
        {
            int kind = i == 0 ? 0 : (i % 10 == 0 ? 2 : 1);
            qvGameObject::HInstance instance = qvGameObject::New(s->m_Collection, 0);
            qvGameObject::SetIdentifier(s->m_Collection, instance, qvHashString64(("/b" + std::to_string(i)).c_str()));
            qvGameObject::SetPosition(instance, Place(i));
            qvGameObject::UpdateTransforms(s->m_Collection);
            qvGameObject::ComponentCreateParams create{};
            create.m_Collection = s->m_Collection;
            create.m_Instance = instance;
            create.m_Resource = &s->m_Resource[kind];
            create.m_World = s->m_World;
            create.m_Context = &s->m_Context;
            create.m_UserData = &s->m_Components[i];
            s->m_Type.m_CreateFunction(&create);
            qvGameObject::ComponentAddToUpdateParams add{};
            add.m_World = s->m_World;
            add.m_Context = &s->m_Context;
            add.m_UserData = &s->m_Components[i];
            s->m_Type.m_AddToUpdateFunction(&add);

            // The same body in the bare world, placed by its creation record's transform.
            s->m_Places[i] = Place(i);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &s->m_Places[i];
            data.m_Type = (qvPhysics::CollisionObjectType)s->m_Desc[kind].m_Type;
            data.m_Mass = s->m_Desc[kind].m_Mass;
            data.m_Group = kind == 0 ? 2 : kind == 1 ? 1 : 4;
            data.m_Mask = 7;
            void* shape = s->m_Shapes[kind == 0 ? 0 : 1];
            void* object = is_3d ? (void*)qvPhysics::NewCollisionObject3D((qvPhysics::HWorld3D)s->m_BareWorld, data,
                                                                          &shape, 1)
                                 : (void*)qvPhysics::NewCollisionObject2D((qvPhysics::HWorld2D)s->m_BareWorld, data,
                                                                          &shape, 1);
            s->m_BareObjects.push_back(object);
        }
    }

    void WakeAll(Scene* s)
    {
        for (uintptr_t c : s->m_Components)
        {
            qvGameSystem::CollisionComponent* component = (qvGameSystem::CollisionComponent*)c;
            if (s->m_3D)
                qvPhysics::Wakeup3D(component->m_Object3D);
            else
                qvPhysics::Wakeup2D(component->m_Object2D);
        }
        for (void* object : s->m_BareObjects)
        {
            if (s->m_3D)
                qvPhysics::Wakeup3D((qvPhysics::HCollisionObject3D)object);
            else
                qvPhysics::Wakeup2D(object);
        }
    }

    void ComponentFrame(Scene* s)
    {
        qvGameObject::UpdateContext update;
        update.m_DT = DT;
        qvGameObject::ComponentsUpdateParams params;
        params.m_Collection = s->m_Collection;
        params.m_UpdateContext = &update;
        params.m_World = s->m_World;
        params.m_Context = &s->m_Context;
        qvGameObject::ComponentsUpdateResult result;
        result.m_TransformsUpdated = false;
        s->m_Type.m_UpdateFunction(&params, &result);
        // The reports go to the collection's socket; nobody reads them here.
        qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
    }

    void BareFrame(Scene* s)
    {
        qvPhysics::StepWorldContext step;
        step.m_DT = DT;
        if (s->m_3D)
            qvPhysics::StepWorld3D((qvPhysics::HWorld3D)s->m_BareWorld, step);
        else
            qvPhysics::StepWorld2D((qvPhysics::HWorld2D)s->m_BareWorld, step);
    }

    Scene* GetScene(bool is_3d)
    {
        static Scene* scenes[2] = {0, 0};
        Scene*& scene = scenes[is_3d ? 1 : 0];
        if (scene == 0)
        {
            scene = new Scene();
            NewScene(scene, is_3d);
            // Let the pile settle once.
            for (int i = 0; i < 120; ++i)
            {
                ComponentFrame(scene);
                BareFrame(scene);
            }
        }
        return scene;
    }

    double Now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }

    // Component and bare frames alternate in one loop so both see the same machine state; each is
    // timed on its own.
    void RunFrames(benchmark::State& state, bool is_3d)
    {
        Scene* s = GetScene(is_3d);
        double component_ns = 0.0;
        double bare_ns = 0.0;
        uint64_t heap_calls = 0;
        uint64_t frames = 0;
        for (auto _ : state)
        {
            WakeAll(s);
            auto t0 = Now();
            qvTest::HeapCallScope heap;
            ComponentFrame(s);
            heap_calls += heap.Calls();
            auto t1 = Now();
            BareFrame(s);
            auto t2 = Now();
            component_ns += (t1 - t0) * 1e9;
            bare_ns += (t2 - t1) * 1e9;
            ++frames;
        }
        state.counters["component_ms"] = component_ns / frames / 1e6;
        state.counters["step_alone_ms"] = bare_ns / frames / 1e6;
        state.counters["ratio"] = component_ns / bare_ns;
        state.counters["heap_calls_per_frame"] = (double)heap_calls / (double)frames;
        printf("%s: component Update %.3f ms/frame, StepWorld alone %.3f ms/frame, ratio %.3f, heap calls per "
               "frame %.1f\n",
               is_3d ? "3D" : "2D", component_ns / frames / 1e6, bare_ns / frames / 1e6, component_ns / bare_ns,
               (double)heap_calls / (double)frames);
    }

    void BM_CollisionFrame2D(benchmark::State& state)
    {
        RunFrames(state, false);
    }

    void BM_CollisionFrame3D(benchmark::State& state)
    {
        RunFrames(state, true);
    }

    // One collision report: two messages built and posted. The floor's socket pages are reused
    // once consumed, as in a running game.
    void BM_CollisionReport(benchmark::State& state)
    {
        Scene* s = GetScene(false);
        qvGameSystem::CollisionUserData reports = {(qvGameSystem::CollisionWorld*)s->m_World, &s->m_Context, 0, false};
        void* a = (void*)s->m_Components[0];
        void* b = (void*)s->m_Components[1];
        uint32_t n = 0;
        for (auto _ : state)
        {
            reports.m_Count = 0;
            benchmark::DoNotOptimize(qvGameSystem::CollisionCallback(a, 2, b, 1, &reports));
            if (++n == 64)
            {
                qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
                n = 0;
            }
        }
        qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
    }

    // One report refused at the limit: the floor of the reporting cost.
    void BM_CollisionReportRefused(benchmark::State& state)
    {
        Scene* s = GetScene(false);
        qvGameSystem::CollisionUserData reports = {(qvGameSystem::CollisionWorld*)s->m_World, &s->m_Context,
                                                   s->m_Context.m_MaxCollisionCount, false};
        void* a = (void*)s->m_Components[0];
        void* b = (void*)s->m_Components[1];
        for (auto _ : state)
            benchmark::DoNotOptimize(qvGameSystem::CollisionCallback(a, 2, b, 1, &reports));
    }
}

BENCHMARK(BM_CollisionFrame2D)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CollisionFrame3D)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CollisionReport);
BENCHMARK(BM_CollisionReportRefused);
BENCHMARK_MAIN();
