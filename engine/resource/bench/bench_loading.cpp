// The preloader over the 211-resource node tree at three per-call budgets (the longest call, the
// number of calls and the total) against a synchronous Get of the root that loads the same tree;
// and liveupdate's StoreResource (digest, append, index write) against fwrite + fsync of the same
// bytes. Prints the ratios at the end.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/crypt.h>
#include <qvlib/lib.h>
#include <qvlib/sys.h>
#include <resource/liveupdate.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>
#include <resource/resource_preloader.h>

#include "../test/preload_node_type.h"

namespace
{
    // The path that both loaders ask for, so the preloader and the plain Get bring in the same
    // tree and their times can be compared.
    const char ROOT[] = "/preload/root.nodec";

    // Keyed by benchmark name, such as "BM_Preloader/500". BM_Preloader fills both maps and main
    // reads them for its table, because TimeReporter keeps just the time per iteration.
    std::map<std::string, double> g_LongestSlice;
    std::map<std::string, double> g_Calls;

    // Answers null when the mount cannot be opened, and then no type is registered. The factory's
    // creates are recorded in the caller's type object, so that object has to outlive the factory.
    qvResource::HFactory OpenTree(qvPreloadTest::NodeType* type)
    {
        qvResource::NewFactoryParams params;
        qvResource::HFactory factory = qvResource::NewFactory(&params, RESOURCE_BENCH_PRELOAD_DIR);
        if (factory)
            qvPreloadTest::RegisterNodeType(factory, type);
        return factory;
    }

    // Plays a game's frame loop without the frames: UpdatePreloader is called back to back with
    // the same budget until it stops answering RESULT_PENDING. The iteration time is thus the
    // whole load, while the clock inside the loop times single calls.
    void BM_Preloader(benchmark::State& state)
    {
        qvPreloadTest::NodeType type;
        qvResource::HFactory factory = OpenTree(&type);
        if (!factory)
        {
            state.SkipWithError("could not open the tree");
            return;
        }
        uint32_t budget = (uint32_t)state.range(0);
        double longest = 0;
        double calls = 0;
        for (auto _ : state)
        {
            qvResource::HPreloader preloader = qvResource::NewPreloader(factory, ROOT);
            qvResource::Result result = qvResource::RESULT_PENDING;
            while (result == qvResource::RESULT_PENDING)
            {
                // Each call is timed on its own because the longest one tells how far a call can
                // overrun its budget. The steady clock is not moved by changes of the system time.
                auto start = std::chrono::steady_clock::now();
                result = qvResource::UpdatePreloader(preloader, 0, 0, budget);
                double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                longest = std::max(longest, us);
                ++calls;
            }
            // RESULT_OK alone would not show that the whole tree was made, so the recorded creates
            // are counted as well.
            if (result != qvResource::RESULT_OK || type.m_Creates.size() != 211)
                state.SkipWithError("the tree did not load");
            // Releasing the tree is not part of loading it.
            state.PauseTiming();
            qvResource::DeletePreloader(preloader);
            // The count has to start from zero again: without this the second iteration would see
            // 422 creates and fail the check for 211.
            type.m_Creates.clear();
            state.ResumeTiming();
        }
        // The library may call this function several times while it looks for an iteration count.
        // Plain assignment lets the last call's figures replace the earlier ones. The longest call
        // is the maximum over all iterations, the number of calls a mean per iteration.
        std::string name = "BM_Preloader/" + std::to_string(budget);
        g_LongestSlice[name] = longest;
        g_Calls[name] = calls / (double)state.iterations();
        state.counters["longest_call_us"] = longest;
        state.counters["calls"] = calls / (double)state.iterations();
        qvResource::DeleteFactory(factory);
    }

    // The peer for the preloader's total: one blocking Get has to create all 211 resources, which
    // the count after it checks. Unlike BM_Preloader it sets m_GetMissing on the type.
    void BM_SynchronousGet(benchmark::State& state)
    {
        qvPreloadTest::NodeType type;
        type.m_GetMissing = true;
        qvResource::HFactory factory = OpenTree(&type);
        if (!factory)
        {
            state.SkipWithError("could not open the tree");
            return;
        }
        for (auto _ : state)
        {
            void* root = 0;
            if (qvResource::Get(factory, ROOT, &root) != qvResource::RESULT_OK || type.m_Creates.size() != 211)
                state.SkipWithError("the tree did not load");
            state.PauseTiming();
            // The release has to let go of the whole tree, since a Get of resources still loaded
            // would create nothing and the next iteration's count would fall short of 211.
            qvResource::Release(factory, root);
            type.m_Creates.clear();
            state.ResumeTiming();
        }
        qvResource::DeleteFactory(factory);
    }

    // Liveupdate: a game from the benchmark's archive, with its liveupdate folder in the build tree.
    struct LiveUpdateGame
    {
        // The loaders are registered without naming a factory, so they outlast this object.
        // Clearing them first keeps a second game in the same process from registering them twice.
        // Both registrations come before NewFactory, which needs them to mount the manifest.
        LiveUpdateGame()
        {
            qvResource::ClearArchiveLoaders();
            qvResourceArchive::RegisterDefaultArchiveLoader();
            qvLiveUpdate::RegisterArchiveLoaders();
            qvResource::NewFactoryParams params;
            params.m_Flags = qvResource::FACTORY_FLAG_LIVEUPDATE;
            std::string uri = "qvmanif:" + std::string(RESOURCE_BENCH_DIR) + "/archive/game.qvmanifest";
            m_Factory = qvResource::NewFactory(&params, uri.c_str());
            if (m_Factory)
                qvLiveUpdate::Initialize(m_Factory);
        }
        // Undoes the constructor in reverse: the job thread is stopped while its factory still
        // exists. Without a factory Initialize was not called, so there is nothing to undo.
        ~LiveUpdateGame()
        {
            if (!m_Factory)
                return;
            qvLiveUpdate::Finalize();
            qvResource::DeleteFactory(m_Factory);
        }
        qvResource::HFactory m_Factory;
    };

    // A payload that no earlier store had (the index refuses a digest it holds); the runs of one
    // program share the liveupdate folder.
    void FillPayload(std::vector<uint8_t>* bytes)
    {
        // Static, so the number goes on counting across both payload sizes and repeated runs. It
        // overwrites the first 8 payload bytes, just behind the 16-byte header, which is enough to
        // change the digest.
        static uint64_t serial = 0;
        ++serial;
        memcpy(bytes->data() + 16, &serial, sizeof(serial));
    }

    // Answers a 16-byte header of zeros followed by size patterned bytes. i * 31 alone would
    // repeat every 256 bytes; adding i >> 9 shifts the pattern every 512. Byte 16 is 496 & 0xff =
    // 240, byte 512 is (15872 + 1) & 0xff = 1.
    std::vector<uint8_t> MakePayload(size_t size)
    {
        std::vector<uint8_t> bytes(16 + size);
        for (size_t i = 16; i < bytes.size(); ++i)
            bytes[i] = (uint8_t)(i * 31 + (i >> 9));
        return bytes;
    }

    // Times StoreResource alone. The new payload, its expected digest and the freeing of the
    // returned index fall into paused stretches.
    void BM_StoreResource(benchmark::State& state)
    {
        LiveUpdateGame game;
        qvResource::HManifest manifest = game.m_Factory ? qvLiveUpdate::GetCurrentManifest() : 0;
        if (manifest == 0)
        {
            state.SkipWithError("no liveupdate manifest");
            return;
        }
        std::vector<uint8_t> bytes = MakePayload((size_t)state.range(0));
        // 20 digest bytes make 40 hex characters, plus the terminating zero.
        char digest_text[41];
        for (auto _ : state)
        {
            state.PauseTiming();
            FillPayload(&bytes);
            uint8_t digest[20];
            // The digest covers the payload without its header, and is taken again in each
            // iteration because FillPayload has just changed the bytes. StoreResource works out
            // its own digest inside the timed part, so this one must stay outside.
            qvCrypt::HashSha1(bytes.data() + 16, (uint32_t)(bytes.size() - 16), digest);
            qvResource::BytesToHexString(digest, 20, digest_text, sizeof(digest_text));
            qvResourceArchive::LiveUpdateResource resource(bytes.data(), (uint32_t)bytes.size());
            state.ResumeTiming();

            qvResourceArchive::ArchiveIndex* index = 0;
            qvLiveUpdate::Result result = qvLiveUpdate::StoreResource(manifest, digest_text, 40, &resource, &index);
            state.PauseTiming();
            if (result != qvLiveUpdate::RESULT_OK)
            {
                state.SkipWithError("store failed");
                break;
            }
            // The store hands back a malloc'd index that the caller owns. Freeing it here keeps
            // 200 stores from piling up 200 indices.
            free(index);
            state.ResumeTiming();
        }
        state.SetBytesProcessed(state.iterations() * (int64_t)(bytes.size() - 16));
    }

    // The floor for BM_StoreResource: the same number of payload bytes brought to disk with no
    // digest and no index. The file stays open and grows with each iteration, as an appended data
    // file does, and opening it is not timed.
    void BM_FwriteFsync(benchmark::State& state)
    {
        std::vector<uint8_t> bytes = MakePayload((size_t)state.range(0));
        std::string path = std::string(RESOURCE_BENCH_DIR) + "/fwrite_floor.bin";
        FILE* file = fopen(path.c_str(), "wb");
        for (auto _ : state)
        {
            fwrite(bytes.data() + 16, 1, bytes.size() - 16, file);
            // fflush has to come first: it moves what stdio still buffers to the system, and fsync
            // can write out just what the system already holds.
            fflush(file);
            fsync(fileno(file));
        }
        fclose(file);
        unlink(path.c_str());
        state.SetBytesProcessed(state.iterations() * (int64_t)(bytes.size() - 16));
    }
}

// Budgets in microseconds, so 0.5, 2 and 16 ms per call. main looks the results up by these
// numbers, so a changed argument needs the same change in its list.
BENCHMARK(BM_Preloader)->Arg(500)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchronousGet)->Unit(benchmark::kMillisecond);
// A fixed count: every store appends to the liveupdate data file, which must not fill the disk.
BENCHMARK(BM_StoreResource)->Arg(64 * 1024)->Arg(1024 * 1024)->Iterations(200)->Unit(benchmark::kMicrosecond);
// The size and the fixed count both become part of the name, as in
// "BM_FwriteFsync/65536/iterations:200", which main spells out to find the time.
BENCHMARK(BM_FwriteFsync)->Arg(64 * 1024)->Arg(1024 * 1024)->Iterations(200)->Unit(benchmark::kMicrosecond);

namespace
{
    // The console output as usual, plus each run's time per iteration in microseconds.
    class TimeReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                if (run.error_occurred || run.run_type != Run::RT_Iteration)
                    continue;
                // The adjusted time is in the run's display unit, so it is first brought back to
                // seconds. A run of 5 ms gives 5 / 1e3 * 1e6 = 5000 us.
                m_Times[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
            }
            ConsoleReporter::ReportRuns(runs);
        }
        std::map<std::string, double> m_Times;
    };

    // Parses the manifest to find the folder, as the folder depends on the project it names. When
    // the manifest cannot be read or parsed, nothing is removed.
    void RemoveLiveUpdateFiles()
    {
        // The benchmark archive's project folder: stale stores of an earlier run are not mounted.
        char folder[1024];
        qvResource::Manifest manifest = {};
        std::string path = std::string(RESOURCE_BENCH_DIR) + "/archive/game.qvmanifest";
        uint32_t size = 0;
        if (qvSys::GetFileSize(path.c_str(), &size) != qvSys::RESULT_OK)
            return;
        std::vector<uint8_t> bytes(size);
        qvSys::LoadFile(path.c_str(), bytes.data(), size, &size);
        if (qvResource::ParseManifest(bytes.data(), size, &manifest) != qvResource::RESULT_OK)
            return;
        if (qvResource::GetApplicationSupportPath(&manifest, folder, sizeof(folder)) == qvResource::RESULT_OK)
        {
            // A name that does not exist makes unlink fail, which is ignored: a first run has no
            // such files.
            for (const char* name : {"liveupdate.arci", "liveupdate.arci.tmp", "liveupdate.arcd", "liveupdate.qvmanifest"})
                unlink((std::string(folder) + "/" + name).c_str());
        }
        qvQDF::FreeMessage(manifest.m_ManifestData);
        qvQDF::FreeMessage(manifest.m_ManifestFile);
    }
}

int main(int argc, char** argv)
{
    // Has to be set before the first RemoveLiveUpdateFiles, so that the clean-up and the
    // benchmarks work out the same folder inside the build tree.
    setenv("XDG_DATA_HOME", RESOURCE_BENCH_DIR, 1);
    qvLib::SetDebugMode(false);
    RemoveLiveUpdateFiles();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RemoveLiveUpdateFiles();

    // Answers 0 for a benchmark that was filtered out or failed; the tables below leave out rows
    // that lack a time.
    auto time = [&](const std::string& name) {
        auto it = reporter.m_Times.find(name);
        return it == reporter.m_Times.end() ? 0.0 : it->second;
    };
    double sync = time("BM_SynchronousGet");
    printf("\n%-26s %12s %16s %8s %14s\n", "211-resource tree", "total (us)", "longest call (us)", "calls", "total vs Get");
    printf("%-26s %12.1f %16.1f %8d %14.2f\n", "synchronous Get (peer)", sync, sync, 1, 1.0);
    for (const char* budget : {"500", "2000", "16000"})
    {
        std::string name = std::string("BM_Preloader/") + budget;
        double total = time(name);
        if (sync > 0 && total > 0)
            printf("%-26s %12.1f %16.1f %8.0f %14.2f\n", ("preloader, " + std::string(budget) + " us budget").c_str(),
                   total, g_LongestSlice[name], g_Calls[name], total / sync);
    }
    printf("\n%-26s %17s %17s %22s\n", "one store of", "StoreResource", "fwrite+fsync", "StoreResource / floor");
    for (const char* size : {"65536", "1048576"})
    {
        double store = time(std::string("BM_StoreResource/") + size + "/iterations:200");
        double floor = time(std::string("BM_FwriteFsync/") + size + "/iterations:200");
        double bytes = atof(size);
        // Bytes per microsecond equal MB/s: 65536 bytes in 100 us are 655.4 MB/s. The last column
        // divides the two rates, which comes down to floor / store, so 0.50 means StoreResource
        // runs at half the floor's speed.
        if (store > 0 && floor > 0)
            printf("%-26s %12.1f MB/s %12.1f MB/s %22.2f\n", (std::string(size) + " bytes").c_str(), bytes / store,
                   bytes / floor, floor / store);
    }
    benchmark::Shutdown();
    return 0;
}
