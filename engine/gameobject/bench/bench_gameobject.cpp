// The frame passes of a collection of 10,000 instances in a three-level hierarchy (100 roots, 900
// children, 9,000 grandchildren) with one component each: Update (whose type reports moved
// instances, so the transform pass runs) and PostUpdate, against a plain loop of qvTransform::Mul
// over the same number of transforms in a flat array, parents first. And 100,000 messages
// dispatched to those instances (one OnMessage call each) against qvMessage::Dispatch of the same
// messages to an empty callback.
//
// Each iteration times our side and the peer back to back, so both see the same moments of a
// busy machine; the counter "ratio" is the median of the per-iteration ratios.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/gameobject.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/transform.h>

#include "../src/gameobject_private.h"
#include "bench_timing.h"

using namespace qvGameObject;

namespace
{
    const uint32_t ROOTS = 100;
    const uint32_t CHILDREN_PER_ROOT = 9;
    const uint32_t GRANDCHILDREN_PER_CHILD = 10;
    // Indices follow the levels: roots are 0 to 99, children 100 to 999 and grandchildren 1,000 to
    // 9,999. Scene and the flat loop both rely on this order.
    const uint32_t INSTANCES = ROOTS + ROOTS * CHILDREN_PER_ROOT + ROOTS * CHILDREN_PER_ROOT * GRANDCHILDREN_PER_CHILD;
    const uint32_t MESSAGES = 100000;

    // A component type that keeps a counter per component and touches every one in its Update.
    struct World
    {
        // Indexed by the component's user data, which BenchCreate hands out.
        std::vector<uint32_t> m_Counters;
        uint64_t              m_Messages;
    };

    // The world is allocated here, reaches the other callbacks through m_World and is freed in
    // BenchDeleteWorld.
    Result BenchNewWorld(const ComponentNewWorldParams* params)
    {
        World* world = new World;
        world->m_Counters.reserve(INSTANCES);
        world->m_Messages = 0;
        *params->m_World = world;
        return RESULT_OK;
    }

    Result BenchDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        delete (World*)params->m_World;
        return RESULT_OK;
    }

    // The user data is the counter's index, taken before the push: the first component gets 0 and
    // the 10,000th gets 9,999. Nothing is erased from the vector, so an index stays valid as long
    // as the world does.
    Result BenchCreate(const ComponentCreateParams* params)
    {
        World* world = (World*)params->m_World;
        *params->m_UserData = world->m_Counters.size();
        world->m_Counters.push_back(0);
        return RESULT_OK;
    }

    // Nothing to enlist: BenchUpdate walks the world's whole vector.
    Result BenchAddToUpdate(const ComponentAddToUpdateParams*) { return RESULT_OK; }

    Result BenchUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* result)
    {
        World* world = (World*)params->m_World;
        for (uint32_t& counter : world->m_Counters)
            ++counter;
        // Set on each update although no transform was touched, so that the frame being timed
        // includes the transform pass.
        result->m_TransformsUpdated = true;
        return RESULT_OK;
    }

    Result BenchPostUpdate(const ComponentsPostUpdateParams*) { return RESULT_OK; }

    // Finds the counter through the user data, so each delivery touches memory that belongs to its
    // receiver as well as the shared total.
    Result BenchOnMessage(const ComponentOnMessageParams* params)
    {
        World* world = (World*)params->m_World;
        ++world->m_Messages;
        ++world->m_Counters[*params->m_UserData];
        return RESULT_OK;
    }

    // The user pointer is the caller's uint64_t count. Counting and keeping the message pointer
    // alive stop the compiler from dropping the work.
    void EmptyCallback(qvMessage::Message* message, void* user)
    {
        benchmark::DoNotOptimize(message);
        ++*(uint64_t*)user;
    }

    struct Scene
    {
        HRegister              m_Register;
        HCollection            m_Collection;
        // Points at m_Component in this same object, so a Scene must stay where it was built; a
        // copy would point into the original.
        Prototype              m_Prototype;
        Prototype::Component   m_Component;
        std::vector<HInstance> m_Instances;

        Scene()
        {
            // Just the address is used, as a non-null resource type handle; static storage keeps
            // it valid after the constructor returns.
            static char resource_type;
            m_Register = NewRegister();
            ComponentType type;
            type.m_ResourceType = (qvResource::HResourceType)&resource_type;
            type.m_Name = "benchc";
            ComponentTypeSetNewWorldFn(&type, BenchNewWorld);
            ComponentTypeSetDeleteWorldFn(&type, BenchDeleteWorld);
            ComponentTypeSetCreateFn(&type, BenchCreate);
            ComponentTypeSetAddToUpdateFn(&type, BenchAddToUpdate);
            ComponentTypeSetUpdateFn(&type, BenchUpdate);
            ComponentTypeSetPostUpdateFn(&type, BenchPostUpdate);
            ComponentTypeSetOnMessageFn(&type, BenchOnMessage);
            ComponentTypeSetInstanceHasUserData(&type, true);
            RegisterComponentType(m_Register, type);

            // Clearing has to come before the assignments below. The rotation is then set
            // explicitly because an all-zero quaternion is not a rotation.
            memset((void*)&m_Component, 0, sizeof(m_Component));
            m_Component.m_Rotation = qvVMath::Quat();
            m_Component.m_Id = qvHashString64("c");
            // Index 0 is the type registered just above, so this lookup cannot move before the
            // registration.
            m_Component.m_Type = GetComponentType(m_Register, 0);
            m_Prototype.m_Components = &m_Component;
            m_Prototype.m_ComponentCount = 1;

            // No factory: the prototype is this record, never released.
            m_Collection = NewCollection("bench", 0, m_Register, INSTANCES, 0);
            Collection* collection = m_Collection->m_Collection;
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                Instance* instance = NewInstance(collection, &m_Prototype, 0);
                CreateComponents(collection, instance);
                char id[32];
                snprintf(id, sizeof(id), "/i%u", i);
                SetIdentifier(m_Collection, instance, id);
                // Varies the transforms in a cycle of 17: f runs from 0 at i = 0 to 4.0 at i = 16,
                // then is 0 again at i = 17.
                float f = (float)(i % 17) * 0.25f;
                SetPosition(instance, qvVMath::Point3(f, 1.0f - f, 0.5f));
                SetRotation(instance, qvVMath::QuatRotationZ(f));
                SetScale(instance, qvVMath::Vector3(1.0f, 1.5f, 0.75f));
                m_Instances.push_back(instance);
            }
            // Runs on through both loops. Root 0 takes 100 to 108, root 1 takes 109 to 117, and
            // the first loop leaves it at 1,000, where the grandchildren begin.
            uint32_t next = ROOTS;
            for (uint32_t r = 0; r < ROOTS; ++r)
            {
                for (uint32_t c = 0; c < CHILDREN_PER_ROOT; ++c)
                {
                    HInstance child = m_Instances[next++];
                    SetParent(child, m_Instances[r]);
                }
            }
            // Child 100 takes 1,000 to 1,009 and child 101 takes 1,010 to 1,019. A parent's index
            // is thus lower than its children's, as the flat loop needs.
            for (uint32_t c = ROOTS; c < ROOTS + ROOTS * CHILDREN_PER_ROOT; ++c)
                for (uint32_t g = 0; g < GRANDCHILDREN_PER_CHILD; ++g)
                    SetParent(m_Instances[next++], m_Instances[c]);
            Init(m_Collection);
        }

        // The register goes first, while the prototype is still intact. The component pointer is
        // then cleared before the members' destructors run, because it points into this object and
        // not at an allocation.
        ~Scene()
        {
            DeleteRegister(m_Register);
            m_Prototype.m_Components = 0;
            m_Prototype.m_ComponentCount = 0;
        }
    };

    using gameobjectbench::Clock;
    using gameobjectbench::Median;
    using gameobjectbench::Seconds;
}

static void BM_frame_against_flat_transform_loop(benchmark::State& state)
{
    Scene scene;
    // The peer: the same number of local transforms composed with their parent's world
    // transform, parents first, in flat arrays.
    std::vector<qvTransform::Transform> local(INSTANCES), world(INSTANCES);
    std::vector<uint32_t> parent(INSTANCES);
    for (uint32_t i = 0; i < INSTANCES; ++i)
    {
        HInstance instance = scene.m_Instances[i];
        local[i] = qvTransform::Transform(qvVMath::Vector3(GetPosition(instance)), GetRotation(instance), GetScale(instance));
        HInstance p = GetParent(instance);
        // A root is marked by being its own parent. Using m_Index as a position in these arrays
        // relies on the instances having been created in order in a fresh collection, so that it
        // equals their place in m_Instances.
        parent[i] = p ? p->m_Index : i;
    }

    UpdateContext context = {1.0f / 60.0f};
    std::vector<double> ours, peers, ratios;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        Update(scene.m_Collection, &context);
        PostUpdate(scene.m_Collection);
        Clock::time_point middle = Clock::now();
        // One pass is enough because the parent's entry is already written: world[1000] needs
        // world[100], which needed world[0].
        for (uint32_t i = 0; i < INSTANCES; ++i)
            world[i] = parent[i] == i ? local[i] : qvTransform::Mul(world[parent[i]], local[i]);
        // Nothing reads the results, so without these two lines the compiler could drop the loop
        // being timed.
        benchmark::DoNotOptimize(world.data());
        benchmark::ClobberMemory();
        Clock::time_point end = Clock::now();
        ours.push_back(Seconds(start, middle));
        peers.push_back(Seconds(middle, end));
        ratios.push_back(ours.back() / peers.back());
    }
    state.counters["frame_us"] = Median(ours) * 1e6;
    // A median frame of 500 µs, for example, is 50 ns for each of the 10,000 instances.
    state.counters["ns_per_instance"] = Median(ours) * 1e9 / INSTANCES;
    state.counters["flat_mul_us"] = Median(peers) * 1e6;
    state.counters["ratio"] = Median(ratios);
}

static void BM_dispatch_against_empty_socket_dispatch(benchmark::State& state)
{
    Scene scene;
    qvMessage::HSocket peer_socket;
    qvMessage::NewSocket("bench_peer", &peer_socket);
    qvMessage::HSocket socket = GetMessageSocket(scene.m_Collection);
    std::vector<qvMessage::URL> receivers(INSTANCES);
    // The last field, the fragment, is 0, so a message addresses the instance as a whole and
    // reaches its single component.
    for (uint32_t i = 0; i < INSTANCES; ++i)
        receivers[i] = {socket, 0, GetIdentifier(scene.m_Instances[i]), 0};
    qvMessage::URL sender = {peer_socket, 0, qvHashString64("/sender"), 0};
    uint64_t message_id = qvHashString64("ping");
    uint8_t payload[16] = {0};
    Collection* collection = scene.m_Collection->m_Collection;

    std::vector<double> ours, peers, ratios;
    uint64_t delivered = 0;
    for (auto _ : state)
    {
        // Posting is kept out of both the library's time and the clock readings. The modulo
        // spreads the messages evenly: numbers 0 and 10,000 both go to instance 0, and each
        // instance gets ten.
        state.PauseTiming();
        for (uint32_t i = 0; i < MESSAGES; ++i)
            qvMessage::Post(&sender, &receivers[i % INSTANCES], message_id, 0, 0, payload, sizeof(payload), 0);
        state.ResumeTiming();
        Clock::time_point start = Clock::now();
        DispatchMessages(collection, &socket, 1);
        Clock::time_point end = Clock::now();
        ours.push_back(Seconds(start, end));

        state.PauseTiming();
        qvMessage::URL peer_receiver = {peer_socket, 0, 0, 0};
        // Same count, id and payload size as on our side, so the two dispatches differ in what
        // happens to a message once it is taken from the socket.
        for (uint32_t i = 0; i < MESSAGES; ++i)
            qvMessage::Post(&sender, &peer_receiver, message_id, 0, 0, payload, sizeof(payload), 0);
        state.ResumeTiming();
        start = Clock::now();
        // The count keeps growing over the iterations: 40 of them bring it to 4,000,000.
        qvMessage::Dispatch(peer_socket, EmptyCallback, &delivered);
        end = Clock::now();
        peers.push_back(Seconds(start, end));
        ratios.push_back(ours.back() / peers.back());
    }
    benchmark::DoNotOptimize(delivered);
    // The other socket was obtained from the collection and is not this function's to delete.
    qvMessage::DeleteSocket(peer_socket);
    state.counters["ns_per_message"] = Median(ours) * 1e9 / MESSAGES;
    state.counters["socket_dispatch_ns"] = Median(peers) * 1e9 / MESSAGES;
    state.counters["ratio"] = Median(ratios);
}

BENCHMARK(BM_frame_against_flat_transform_loop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// The iteration count is fixed because the 200,000 posts of an iteration run with the timer
// paused; a minimum time would not count them and the run would last far longer than it says.
BENCHMARK(BM_dispatch_against_empty_socket_dispatch)->Unit(benchmark::kMillisecond)->Iterations(40);

BENCHMARK_MAIN();
