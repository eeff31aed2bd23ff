// The collision object component's frame against the physics layer's bare step, in 2D and 3D:
// 500 bodies (dynamic boxes resting in a pile on a floor, every tenth a trigger) in one world
// driven through the component's Update, which dispatches "@physics", steps and turns every report
// into messages, and the same bodies in a second world stepped by StepWorld2D / StepWorld3D with no
// callbacks. Both worlds are woken every frame so contacts stay warm. Each run prints the ratio,
// and the heap calls of a steady component frame (which must be 0). The report benchmarks give the
// cost of one collision report (two messages) and of one refused at the limit.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <qdf/qdf.h>
#include <resource/resource.h>
#include <script/script.h>
#include <physics/physics.h>
#include <qvlib/message.h>
#include <qvtest/heap_count.h>

#include "components/comp_collision_object.h"
#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gamesys/proto/physics_qdf.h"
#include "resources/res_collision_object.h"

namespace
{
    // Builds one scene at a time and times two kinds of frame on it. WriteKind writes the compiled
    // resources to a temporary directory, NewScene loads them into a collection and makes matching
    // bodies in the bare world, and GetScene keeps the result until the other dimension is asked
    // for. RunFrames then wakes both worlds and times ComponentFrame and BareFrame side by side,
    // while the report benchmarks call the collision callback directly on two components of the 2D
    // scene. Casts and create, step and delete calls follow m_3D, so a scene's dimension must not
    // change after NewScene.
    const uint32_t BODY_COUNT = 500;
    const float DT = 1.0f / 60.0f;
    // Indexed by kind. The names serve as file names, prototype names and collision groups alike,
    // so a change here must also be made in the masks in WriteKind.
    const char* const KIND_NAMES[3] = {"floor", "box", "sensor"};

    struct Scene
    {
        bool                                 m_3D;
        std::string                          m_Dir;
        qvGameSystem::PhysicsContext         m_Context;
        qvResource::HFactory                 m_Factory;
        qvScript::HContext                   m_ScriptContext;
        qvGameObject::ScriptContexts         m_ScriptContexts;
        qvHashTable<uint64_t, void*>         m_ResourceContexts;
        qvGameObject::HRegister              m_Register;
        qvGameObject::ComponentType*         m_Type;
        qvGameObject::HCollection            m_Collection;
        void*                                m_World;
        // Has the same order as m_Places and m_BareObjects: entry 0 is the floor and entry i is
        // body i.
        std::vector<qvGameSystem::CollisionComponent*> m_Components;
        // The bare world: the same bodies, placed from m_Places, stepped without callbacks.
        void*                                m_BareWorld;
        std::vector<void*>                   m_BareObjects;
        // The bare bodies hold pointers to these elements as user data, so the vector must not
        // grow or move once the first body exists.
        std::vector<qvVMath::Point3>         m_Places;
        // Messages the last component frame posted.
        uint32_t                             m_LastReports;
        // Entry 0 is the floor's shape and entry 1 the box that dynamic bodies and triggers share.
        // They are deleted after the bodies that use them.
        void*                                m_Shapes[2];
    };

    // Kind 0 the floor, 1 a box, 2 a trigger, written as the compiled collision object and the
    // prototype of a game object that holds it.
    void WriteKind(const std::string& dir, int kind)
    {
        qvPhysicsQDF::Shape shape;
        // Zeroes the fields that are not set below. The rotation then needs its W of 1, because a
        // quaternion of all zeros is no rotation.
        memset(&shape, 0, sizeof(shape));
        shape.m_ShapeType = qvPhysicsQDF::SHAPE_TYPE_BOX;
        shape.m_Rotation.m_W = 1.0f;
        shape.m_Count = 3;
        // Half extents: the floor is 60 wide and 1 high, so its top lies at 0.5. NewScene repeats
        // these numbers for the bare world, and the two must agree for a fair ratio.
        float floor_data[3] = {30.0f, 0.5f, 30.0f};
        float box_data[3] = {0.5f, 0.5f, 0.5f};
        const char* masks[3] = {"floor", "box", "sensor"};
        qvPhysicsQDF::CollisionObjectDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_CollisionShape = "";
        desc.m_Type = kind == 0 ? qvPhysicsQDF::COLLISION_OBJECT_TYPE_STATIC
                      : kind == 1 ? qvPhysicsQDF::COLLISION_OBJECT_TYPE_DYNAMIC
                                  : qvPhysicsQDF::COLLISION_OBJECT_TYPE_TRIGGER;
        desc.m_Mass = kind == 1 ? 1.0f : 0.0f;
        desc.m_Friction = 0.5f;
        desc.m_Group = KIND_NAMES[kind];
        // Each kind names all three groups, so the mask excludes no pair of kinds. The bare bodies
        // get the same effect from mask 7.
        desc.m_Mask.m_Data = masks;
        desc.m_Mask.m_Count = 3;
        desc.m_EmbeddedCollisionShape.m_Shapes.m_Data = &shape;
        desc.m_EmbeddedCollisionShape.m_Shapes.m_Count = 1;
        desc.m_EmbeddedCollisionShape.m_Data.m_Data = kind == 0 ? floor_data : box_data;
        desc.m_EmbeddedCollisionShape.m_Data.m_Count = 3;
        // The leading slash lets one string serve twice: appended to the directory it is the file
        // to write, and on its own it is the resource path the prototype refers to.
        std::string object_path = std::string("/") + KIND_NAMES[kind] + ".collisionobjectc";
        qvQDF::SaveMessageToFile(&desc, qvPhysicsQDF::CollisionObjectDesc::m_QDFDescriptor,
                                 (dir + object_path).c_str());

        qvGameObjectQDF::ComponentDesc component;
        memset((void*)&component, 0, sizeof(component));
        component.m_Id = "co";
        component.m_Component = object_path.c_str();
        component.m_Rotation.m_W = 1.0f;
        qvGameObjectQDF::PrototypeDesc prototype;
        memset((void*)&prototype, 0, sizeof(prototype));
        // The message only points at the local component and its strings, so it has to be saved
        // before this function returns.
        prototype.m_Components.m_Data = &component;
        prototype.m_Components.m_Count = 1;
        qvQDF::SaveMessageToFile(&prototype, qvGameObjectQDF::PrototypeDesc::m_QDFDescriptor,
                                 (dir + "/" + KIND_NAMES[kind] + ".goc").c_str());
    }

    // Body 0 is the floor; the others fill rows of 50 in the plane z = 0. Body 1 gets (-24.5,
    // 1.0), body 50 gets (24.5, 1.0), body 51 starts the next row at (-24.5, 2.02), and body 500
    // ends the tenth row at (24.5, 10.18). The lowest boxes have a half height of 0.5 and so start
    // exactly on the floor's top at 0.5; the rows above start with a gap of 0.02.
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
        // Nothing writes m_Places after NewScene has filled it, so this gives a body's starting
        // place however far the simulation has moved it.
        const qvVMath::Point3* place = (const qvVMath::Point3*)user_data;
        world_transform.m_Translation = qvVMath::Vector3(*place);
        world_transform.m_Rotation = qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f);
        world_transform.m_Scale = qvVMath::Vector3(1.0f, 1.0f, 1.0f);
    }

    // The order follows the dependencies: files before the factory that reads them, resource types
    // before the component type that looks one up, the component type before the collection whose
    // world is fetched, and the bare world before its bodies.
    void NewScene(Scene* s, bool is_3d)
    {
        s->m_3D = is_3d;
        char dir_template[] = "/tmp/qv_collision_bench_XXXXXX";
        s->m_Dir = mkdtemp(dir_template);
        for (int kind = 0; kind < 3; ++kind)
            WriteKind(s->m_Dir, kind);

        // Clears the whole context first, since only the members for one dimension are filled in
        // below.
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
        // BM_CollisionReportRefused starts its count at this limit, so it follows a change made
        // here.
        s->m_Context.m_MaxCollisionCount = 4096;
        s->m_Context.m_MaxContactPointCount = 8192;

        qvResource::NewFactoryParams factory_params;
        s->m_Factory = qvResource::NewFactory(&factory_params, ("file:" + s->m_Dir).c_str());
        s->m_Register = qvGameObject::NewRegister();
        s->m_ScriptContext = qvScript::NewContext(0, s->m_Factory, true);
        qvScript::Initialize(s->m_ScriptContext);
        qvGameObject::InitializeScript(s->m_Register, s->m_ScriptContext);
        s->m_ScriptContexts.SetCapacity(1);
        s->m_ScriptContexts.Push(s->m_ScriptContext);
        s->m_ResourceContexts.SetCapacity(8, 8);
        s->m_ResourceContexts.Put(qvHashString64("goc"), s->m_Register);
        s->m_ResourceContexts.Put(qvHashString64("collectionc"), s->m_Register);
        s->m_ResourceContexts.Put(qvHashString64("scriptc"), s->m_ScriptContext);
        s->m_ResourceContexts.Put(qvHashString64("luac"), &s->m_ScriptContexts);
        qvResource::RegisterTypes(s->m_Factory, &s->m_ResourceContexts);
        // Has to come before GetTypeFromExtension, which looks up this very extension.
        qvResource::RegisterType(s->m_Factory, "collisionobjectc", &s->m_Context, 0,
                                 qvGameSystem::ResCollisionObjectCreate, 0, qvGameSystem::ResCollisionObjectDestroy,
                                 qvGameSystem::ResCollisionObjectRecreate);
        qvGameObject::ComponentType type;
        qvResource::GetTypeFromExtension(s->m_Factory, "collisionobjectc", &type.m_ResourceType);
        qvGameSystem::CompCollisionObjectSetCallbacks(&type);
        type.m_Name = "collisionobjectc";
        type.m_Context = &s->m_Context;
        // The setup loop relies on this user data: it reads each component's pointer back from its
        // instance.
        type.m_InstanceHasUserData = 1;
        type.m_ReadsTransforms = 1;
        type.m_UpdateOrderPrio = 400;
        qvGameObject::RegisterComponentType(s->m_Register, type);
        uint32_t type_index = 0;
        // Keeps the register's own entry, because the local type is gone when this function
        // returns and ComponentFrame calls through the pointer every frame.
        s->m_Type = qvGameObject::FindComponentType(s->m_Register, type.m_ResourceType, &type_index);
        s->m_Collection = qvGameObject::NewCollection(is_3d ? "bench3d" : "bench2d", s->m_Factory, s->m_Register,
                                                      1024, 0);
        s->m_World = qvGameObject::GetWorld(s->m_Collection, type_index);

        qvPhysics::NewWorldParams bare_params;
        bare_params.m_GetWorldTransformCallback = GetBareTransform;
        s->m_BareWorld = is_3d ? (void*)qvPhysics::NewWorld3D(s->m_Context.m_Context3D, bare_params)
                               : (void*)qvPhysics::NewWorld2D(s->m_Context.m_Context2D, bare_params);
        qvVMath::Vector3 floor_half(30.0f, 0.5f, 30.0f);
        qvVMath::Vector3 box_half(0.5f, 0.5f, 0.5f);
        for (int i = 0; i < 2; ++i)
            s->m_Shapes[i] = is_3d ? qvPhysics::NewBoxShape3D(s->m_Context.m_Context3D, i ? box_half : floor_half)
                                   : qvPhysics::NewBoxShape2D(s->m_Context.m_Context2D, i ? box_half : floor_half);

        // Sized once for the floor and the 500 bodies, before any address of an element is handed
        // out.
        s->m_Places.resize(BODY_COUNT + 1);
        for (uint32_t i = 0; i <= BODY_COUNT; ++i)
        {
            // Body 0 is the floor, 10, 20 and so on up to 500 are triggers, and the rest are
            // boxes: 50 triggers and 450 boxes. As a row holds 50 bodies, the triggers stand above
            // one another in every tenth column.
            int kind = i == 0 ? 0 : (i % 10 == 0 ? 2 : 1);
            s->m_Places[i] = Place(i);
            // Spawned in place: the shapes are scaled by the game object's world transform when the
            // components are made.
            void* prototype = 0;
            qvResource::Get(s->m_Factory, (std::string("/") + KIND_NAMES[kind] + ".goc").c_str(), &prototype);
            qvGameObject::HInstance instance = qvGameObject::Spawn(
                s->m_Collection, (qvGameObject::HPrototype)prototype, KIND_NAMES[kind],
                qvHashString64(("/b" + std::to_string(i)).c_str()), 0, 0, s->m_Places[i],
                qvVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f), qvVMath::Vector3(1.0f, 1.0f, 1.0f));
            // Drops only the reference taken by the Get above; the spawned instance holds one of
            // its own.
            qvResource::Release(s->m_Factory, prototype);
            uint32_t index = 0;
            uintptr_t user_data = 0;
            qvGameObject::GetComponentUserData(instance, qvHashString64("co"), &index, &user_data);
            // The user data is the component itself, which WakeAll and the report benchmarks need
            // directly.
            s->m_Components.push_back((qvGameSystem::CollisionComponent*)user_data);

            qvPhysics::CollisionObjectData data;
            // Points into m_Places, where GetBareTransform reads the place back.
            data.m_UserData = &s->m_Places[i];
            data.m_Type = kind == 0 ? qvPhysics::COLLISION_OBJECT_TYPE_STATIC
                          : kind == 1 ? qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC
                                      : qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;
            data.m_Mass = kind == 1 ? 1.0f : 0.0f;
            // Each group is one bit: box 1, floor 2, trigger 4. The mask 7 = 1 + 2 + 4 accepts all
            // of them.
            data.m_Group = kind == 0 ? 2 : kind == 1 ? 1 : 4;
            data.m_Mask = 7;
            void* shape = s->m_Shapes[kind == 0 ? 0 : 1];
            void* object = is_3d ? (void*)qvPhysics::NewCollisionObject3D((qvPhysics::HWorld3D)s->m_BareWorld, data,
                                                                          &shape, 1)
                                 : (void*)qvPhysics::NewCollisionObject2D((qvPhysics::HWorld2D)s->m_BareWorld, data,
                                                                          &shape, 1);
            s->m_BareObjects.push_back(object);
        }
        // Every component joins the updates in the collection's first update pass.
        qvGameObject::UpdateContext update;
        update.m_DT = DT;
        qvGameObject::Update(s->m_Collection, &update);
    }

    // Takes the scene down from its users to what they use: the collection before the register and
    // factory, the bare bodies before their shapes and world, and the physics context last,
    // because the collision object resource type was registered with it. The scene is freed too,
    // so the caller must drop its pointer.
    void DeleteScene(Scene* s)
    {
        qvGameObject::DeleteCollection(s->m_Collection);
        for (void* object : s->m_BareObjects)
        {
            if (s->m_3D)
                qvPhysics::DeleteCollisionObject3D((qvPhysics::HWorld3D)s->m_BareWorld,
                                                   (qvPhysics::HCollisionObject3D)object);
            else
                qvPhysics::DeleteCollisionObject2D((qvPhysics::HWorld2D)s->m_BareWorld, object);
        }
        for (void* shape : s->m_Shapes)
        {
            if (s->m_3D)
                qvPhysics::DeleteCollisionShape3D(shape);
            else
                qvPhysics::DeleteCollisionShape2D(shape);
        }
        if (s->m_3D)
        {
            qvPhysics::DeleteWorld3D(s->m_Context.m_Context3D, (qvPhysics::HWorld3D)s->m_BareWorld);
        }
        else
        {
            qvPhysics::DeleteWorld2D(s->m_Context.m_Context2D, (qvPhysics::HWorld2D)s->m_BareWorld);
        }
        qvGameObject::DeleteRegister(s->m_Register);
        qvScript::Finalize(s->m_ScriptContext);
        qvScript::DeleteContext(s->m_ScriptContext);
        qvResource::DeleteFactory(s->m_Factory);
        if (s->m_3D)
            qvPhysics::DeleteContext3D(s->m_Context.m_Context3D);
        else
            qvPhysics::DeleteContext2D(s->m_Context.m_Context2D);
        std::string command = "rm -rf " + s->m_Dir;
        // A directory that cannot be removed is only reported, as it does not affect the
        // measurements.
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", s->m_Dir.c_str());
        delete s;
    }

    // Covers both worlds, because bodies asleep in one of them would make its step cheaper and
    // distort the ratio. RunFrames calls it before taking the first time, so waking is not part of
    // either figure.
    void WakeAll(Scene* s)
    {
        for (qvGameSystem::CollisionComponent* component : s->m_Components)
        {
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

    // Calls the component type's update function directly rather than updating the collection, so
    // the rest of a collection's frame stays out of the figure. Emptying the socket does belong to
    // it, since RunFrames reads the clock after this returns.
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
        s->m_Type->m_UpdateFunction(&params, &result);
        // The reports go to the collection's socket; nobody reads them here.
        s->m_LastReports = qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
    }

    void BareFrame(Scene* s)
    {
        // Only the time step is filled in, the same DT as in ComponentFrame, so both worlds
        // advance equally.
        qvPhysics::StepWorldContext step;
        step.m_DT = DT;
        if (s->m_3D)
            qvPhysics::StepWorld3D((qvPhysics::HWorld3D)s->m_BareWorld, step);
        else
            qvPhysics::StepWorld2D((qvPhysics::HWorld2D)s->m_BareWorld, step);
    }

    // One scene at a time: the 2D and 3D contexts would both claim the "@physics" socket.
    Scene* GetScene(bool is_3d)
    {
        // Outlives the call, because the library may run a benchmark function several times while
        // it looks for an iteration count; building and settling the pile each time would be slow.
        static Scene* scene = 0;
        if (scene && scene->m_3D != is_3d)
        {
            DeleteScene(scene);
            scene = 0;
        }
        if (scene == 0)
        {
            scene = new Scene();
            NewScene(scene, is_3d);
            // Let the pile settle once.
            for (int i = 0; i < 120; ++i)
            {
                // 120 frames of 1/60 s make 2 simulated seconds. Both worlds take the same steps,
                // and buffers that grow in the first frames do so here, before heap calls are
                // counted.
                ComponentFrame(scene);
                BareFrame(scene);
            }
        }
        return scene;
    }

    // Seconds from the monotonic clock, which does not jump when the system time is set.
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
        uint64_t bare_heap_calls = 0;
        uint64_t frames = 0;
        for (auto _ : state)
        {
            // Stands before t0. The library's own time for an iteration does include it, along
            // with both frames, so the counters below are the figures to compare.
            WakeAll(s);
            auto t0 = Now();
            qvTest::HeapCallScope heap;
            ComponentFrame(s);
            // Read before the bare frame starts, so calls made there are not charged to the
            // component.
            heap_calls += heap.Calls();
            // Ends the component's interval and begins the bare one, so the little bookkeeping
            // between the frames falls into the second.
            auto t1 = Now();
            qvTest::HeapCallScope bare_heap;
            BareFrame(s);
            bare_heap_calls += bare_heap.Calls();
            auto t2 = Now();
            component_ns += (t1 - t0) * 1e9;
            bare_ns += (t2 - t1) * 1e9;
            ++frames;
        }
        // Nanoseconds over all frames become milliseconds per frame: 240,000,000 ns in 120 frames
        // are 2,000,000 ns each, or 2 ms.
        state.counters["component_ms"] = component_ns / frames / 1e6;
        state.counters["step_alone_ms"] = bare_ns / frames / 1e6;
        // Above 1 the component's frame costs more than the step alone; 1.25 would mean a quarter
        // on top.
        state.counters["ratio"] = component_ns / bare_ns;
        state.counters["heap_calls_per_frame"] = (double)heap_calls / (double)frames;
        // Taken from the last frame alone, unlike the other counters, which cover the whole run.
        state.counters["messages_per_frame"] = s->m_LastReports;
        state.counters["step_alone_heap_calls_per_frame"] = (double)bare_heap_calls / (double)frames;
        printf("%s: component Update %.3f ms/frame, StepWorld alone %.3f ms/frame, ratio %.3f, heap calls per "
               "frame %.1f (step alone %.1f)\n",
               is_3d ? "3D" : "2D", component_ns / frames / 1e6, bare_ns / frames / 1e6, component_ns / bare_ns,
               (double)heap_calls / (double)frames, (double)bare_heap_calls / (double)frames);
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
        // The third value is the count of reports so far and starts at 0, well under the limit.
        qvGameSystem::CollisionUserData reports = {(qvGameSystem::CollisionWorld*)s->m_World, &s->m_Context, 0, false};
        void* a = s->m_Components[0];
        // Component 0 is the floor and component 1 the first box, so the pair is one that really
        // touches in the pile.
        void* b = s->m_Components[1];
        uint32_t n = 0;
        for (auto _ : state)
        {
            // Reset for each report; otherwise the count would reach the limit of 4096 and the
            // loop would go on to time refusals.
            reports.m_Count = 0;
            benchmark::DoNotOptimize(qvGameSystem::CollisionCallback(a, 2, b, 1, &reports));
            // Empties the socket after 64 reports, or 128 messages, which bounds the memory in
            // use. This happens inside the timed loop, so each report carries a 64th of its cost.
            if (++n == 64)
            {
                qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
                n = 0;
            }
        }
        // Clears what is left when the iterations are not a multiple of 64, so the next benchmark
        // on this scene starts with an empty socket.
        qvMessage::Consume(qvGameObject::GetMessageSocket(s->m_Collection));
    }

    // One report refused at the limit: the floor of the reporting cost.
    void BM_CollisionReportRefused(benchmark::State& state)
    {
        Scene* s = GetScene(false);
        // The count starts at the limit, so the very first call is refused already. No messages
        // build up, which is why this loop never consumes any.
        qvGameSystem::CollisionUserData reports = {(qvGameSystem::CollisionWorld*)s->m_World, &s->m_Context,
                                                   s->m_Context.m_MaxCollisionCount, false};
        void* a = s->m_Components[0];
        void* b = s->m_Components[1];
        for (auto _ : state)
            benchmark::DoNotOptimize(qvGameSystem::CollisionCallback(a, 2, b, 1, &reports));
    }
}

// Benchmarks run in the order they are registered. With the three 2D ones first they share one
// settled scene, and GetScene has to replace it just once, for the 3D run at the end.
BENCHMARK(BM_CollisionFrame2D)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CollisionReport);
BENCHMARK(BM_CollisionReportRefused);
BENCHMARK(BM_CollisionFrame3D)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
