// Game objects from data, on a directory factory:
//   BM_get_collection     Get of a 1,000-instance .collectionc and Init: a running collection,
//                         timed in the same iteration as qvQDF::LoadMessage of the same bytes (the
//                         floor) and libprotobuf's ParseFromArray of them (the peer)
//   BM_spawn_collection   SpawnFromCollection of a 100-instance description, µs per instance
// Each iteration times every side back to back; the ratio counters are medians of the
// per-iteration ratios. Deleting what was made is left out of the times.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/gameobject.h>
#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <resource/resource.h>

#include "gameobject/proto/gameobject_desc.pb.h"
#include "gameobject/proto/gameobject_desc_qdf.h"

#include "bench_timing.h"

using namespace qvGameObject;

namespace
{
    using gameobjectbench::Clock;
    using gameobjectbench::Median;
    using gameobjectbench::Seconds;

    // An unreadable path gives an empty vector, with no error raised here. Binary mode keeps the
    // bytes as they are on disk, so both parsers see what the factory's file holds.
    std::vector<uint8_t> ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    Result Create(const ComponentCreateParams* params)
    {
        *params->m_UserData = 1;
        return RESULT_OK;
    }

    // Nothing here keeps the property set, so its user data is handed back at once through the
    // set's own callback. A null callback means there is nothing to hand back.
    Result SetProperties(const ComponentSetPropertiesParams* params)
    {
        if (params->m_PropertySet.m_FreeUserDataCallback)
            params->m_PropertySet.m_FreeUserDataCallback(params->m_PropertySet.m_UserData);
        return RESULT_OK;
    }

    // One allocated byte gives each resource a non-null pointer of its own, which ResourceDestroy
    // frees. The file's contents are never looked at.
    qvResource::Result ResourceCreate(const qvResource::ResourceCreateParams* params)
    {
        params->m_Resource->SetResource(malloc(1));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResourceDestroy(const qvResource::ResourceDestroyParams* params)
    {
        free(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // A factory on a scratch copy of the benchmark data, with two component types and the
    // game-object resource types; the prototypes stay loaded.
    struct World
    {
        // Root of the factory and also where the benchmarks read the raw bytes, so the timed sides
        // work from the same files.
        std::string                  m_Dir;
        qvResource::HFactory         m_Factory;
        HRegister                    m_Register;
        qvHashTable<uint64_t, void*> m_Contexts;
        // One reference to each prototype, held for the World's lifetime, so that releasing a
        // collection does not unload them and the next timed Get does not pay for loading them
        // again.
        void*                        m_Prototypes[2];

        World()
        {
            namespace fs = std::filesystem;
            m_Dir = (fs::temp_directory_path() / "gameobject_bench").string();
            // copy_file fails when the target exists, so whatever an aborted run left behind has
            // to go first.
            fs::remove_all(m_Dir);
            fs::create_directories(m_Dir + "/enemy");
            fs::create_directories(m_Dir + "/gun");
            for (const char* name : {"big.collectionc", "spawn.collectionc", "enemy.goc", "gun.goc"})
                fs::copy_file(std::string(GAMEOBJECT_BENCH_DATA) + "/" + name, m_Dir + "/" + name);
            for (const char* path : {"/enemy/brain.scriptc", "/enemy/body.spritec", "/gun/barrel.spritec"})
                std::ofstream(m_Dir + path) << "component";

            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, ("file:" + m_Dir).c_str());
            m_Register = NewRegister();
            // Order matters within each pass: the extension must be registered with the factory
            // before its resource type can be looked up, and the component type must be filled in
            // before it is registered.
            for (const char* extension : {"scriptc", "spritec"})
            {
                qvResource::RegisterType(m_Factory, extension, 0, 0, ResourceCreate, 0, ResourceDestroy, 0);
                ComponentType type;
                qvResource::GetTypeFromExtension(m_Factory, extension, &type.m_ResourceType);
                type.m_Name = extension;
                ComponentTypeSetCreateFn(&type, Create);
                ComponentTypeSetSetPropertiesFn(&type, SetProperties);
                // Gives each component the user data slot that Create writes to.
                ComponentTypeSetInstanceHasUserData(&type, true);
                RegisterComponentType(m_Register, type);
            }
            m_Contexts.SetCapacity(8, 8);
            m_Contexts.Put(qvHashString64("goc"), m_Register);
            m_Contexts.Put(qvHashString64("collectionc"), m_Register);
            qvResource::RegisterTypes(m_Factory, &m_Contexts);
            // Loading comes last because a prototype needs the resource types and component types
            // registered above.
            qvResource::Get(m_Factory, "/enemy.goc", &m_Prototypes[0]);
            qvResource::Get(m_Factory, "/gun.goc", &m_Prototypes[1]);
        }

        // Undoes the constructor from the top down: the prototypes go while the register and
        // factory still exist, and the directory goes once the factory reading it is gone.
        ~World()
        {
            qvResource::Release(m_Factory, m_Prototypes[0]);
            qvResource::Release(m_Factory, m_Prototypes[1]);
            DeleteRegister(m_Register);
            qvResource::DeleteFactory(m_Factory);
            std::filesystem::remove_all(m_Dir);
        }
    };
}

static void BM_get_collection(benchmark::State& state)
{
    World world;
    std::vector<uint8_t> bytes = ReadBytes(world.m_Dir + "/big.collectionc");
    std::vector<double> ours, floors, peers, floor_ratios, peer_ratios;
    // The library's own time for an iteration covers the three sides together; the counters come
    // from the clock readings inside the loop.
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        void* resource = 0;
        qvResource::Get(world.m_Factory, "/big.collectionc", &resource);
        Init((HCollection)resource);
        Clock::time_point got = Clock::now();
        // Freeing falls inside the floor's span, so the floor pays for both building and releasing
        // the message.
        void* message = 0;
        qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvGameObjectQDF::CollectionDesc::m_QDFDescriptor,
                           &message);
        qvQDF::FreeMessage(message);
        Clock::time_point loaded = Clock::now();
        {
            // The inner scope runs the message's destructor before the next clock reading, so the
            // peer pays for its release just as the floor does.
            game_object::collection_desc parsed;
            parsed.ParseFromArray(bytes.data(), (int)bytes.size());
            benchmark::DoNotOptimize(parsed.instances_size());
        }
        Clock::time_point parsed = Clock::now();

        state.PauseTiming();
        // The null test comes first, so the lookup never gets a null collection. Finding one
        // instance by its full id stands in for checking the whole load.
        if (resource == 0 || GetInstanceFromIdentifier((HCollection)resource, qvHashString64("/big/gun99_8")) == 0)
            state.SkipWithError("the collection did not load whole");
        // With this reference dropped and the register's PostUpdate run, the next Get has to build
        // the collection anew instead of sharing this one.
        qvResource::Release(world.m_Factory, resource);
        PostUpdate(world.m_Register);
        state.ResumeTiming();

        ours.push_back(Seconds(start, got));
        floors.push_back(Seconds(got, loaded));
        peers.push_back(Seconds(loaded, parsed));
        // Not the same as dividing the medians: for (ours, floor) of (4, 2), (6, 2) and (9, 9) the
        // ratios are 2, 3 and 1 with median 2, while the medians 6 and 2 would give 3.
        floor_ratios.push_back(ours.back() / floors.back());
        peer_ratios.push_back(ours.back() / peers.back());
    }
    state.counters["get_ms"] = Median(ours) * 1e3;
    state.counters["load_message_ms"] = Median(floors) * 1e3;
    state.counters["protobuf_ms"] = Median(peers) * 1e3;
    state.counters["ratio_to_load_message"] = Median(floor_ratios);
    state.counters["ratio_to_protobuf"] = Median(peer_ratios);
}

static void BM_spawn_collection(benchmark::State& state)
{
    World world;
    std::vector<uint8_t> bytes = ReadBytes(world.m_Dir + "/spawn.collectionc");
    qvGameObjectQDF::CollectionDesc* description = 0;
    // Parsed once before the loop and reused by each spawn, so the times hold no parsing.
    qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvGameObjectQDF::CollectionDesc::m_QDFDescriptor,
                       (void**)&description);
    // Room for 1,024 instances: ten spawns of 100 would fit and an eleventh would not, which is
    // why each iteration deletes what it spawned.
    HCollection collection = NewCollection("spawner", world.m_Factory, world.m_Register, 1024, 0);
    InstanceIdMap ids;
    std::vector<double> times;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        bool ok = SpawnFromCollection(collection, description, 0, qvVMath::Point3(1.0f, 2.0f, 0.0f), qvVMath::Quat(),
                                      qvVMath::Vector3(1.0f), &ids);
        Clock::time_point end = Clock::now();
        state.PauseTiming();
        if (!ok || ids.Size() != 100)
            state.SkipWithError("the spawn failed");
        DeleteAll(collection);
        PostUpdate(collection);
        state.ResumeTiming();
        times.push_back(Seconds(start, end));
    }
    // Seconds to microseconds, then per instance: a median of 0.00025 s is 250 µs, or 2.5 µs each.
    // The 100 must match the count checked in the loop.
    state.counters["us_per_instance"] = Median(times) * 1e6 / 100;
    // The collection goes before the World's destructor deletes the register and factory it was
    // made with.
    DeleteCollection(collection);
    qvQDF::FreeMessage(description);
}

BENCHMARK(BM_get_collection)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_spawn_collection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    qvLib::SetDebugMode(false);
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the last benchmark, since protobuf cannot be used after its shutdown.
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
