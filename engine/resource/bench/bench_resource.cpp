// The factory's hot path (Get + Release of a resource that is already loaded, as every spawn does
// it) and the first load of 1,000 small resources from a directory and from an LZ4 archive, with
// plain fopen/fread of the same files in the same run as the floor. Prints the ratios at the end.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <qvlib/lib.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>

namespace
{
    // Ties the generated paths, the factory's capacity and the per-file figures together; the tree
    // and the archive must hold this many resources.
    const int RESOURCE_COUNT = 1000;

    // A header with the data behind it in one block: m_Data is declared with one element but runs
    // on for m_Size bytes.
    struct BenchResource
    {
        uint32_t m_Size;
        uint8_t  m_Data[1];
    };

    qvResource::Result Create(const qvResource::ResourceCreateParams* params)
    {
        // sizeof already counts m_Data[0] and the padding, so the block is slightly larger than
        // needed. With 4-byte alignment 100 bytes of data get 108, of which 104 are used.
        BenchResource* resource = (BenchResource*)malloc(sizeof(BenchResource) + params->m_BufferSize);
        resource->m_Size = params->m_BufferSize;
        memcpy(resource->m_Data, params->m_Buffer, params->m_BufferSize);
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    // Frees the single block that Create allocated and handed over through SetResource.
    qvResource::Result Destroy(const qvResource::ResourceDestroyParams* params)
    {
        free(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Spreads the files over 20 folders of 50: both 7 and 27 go to group07, as
    // "/group07/res0007.benchc" and "/group07/res0027.benchc". The names have to match the files
    // on disk and in the archive.
    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        char path[64];
        for (int i = 0; i < RESOURCE_COUNT; ++i)
        {
            snprintf(path, sizeof(path), "/group%02d/res%04d.benchc", i % 20, i);
            paths.push_back(path);
        }
        return paths;
    }

    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // and later benchmarks do not format the paths again.
    const std::vector<std::string>& AllPaths()
    {
        static std::vector<std::string> paths = Paths();
        return paths;
    }

    std::string TreeDir() { return std::string(RESOURCE_BENCH_DIR) + "/tree"; }
    std::string ManifestUri() { return "qvmanif:" + std::string(RESOURCE_BENCH_DIR) + "/archive/game.qvmanifest"; }

    // The uri alone decides what is mounted, a plain directory or a manifest's archive; type and
    // limits are the same for both. The limit of 2000 leaves room for all 1,000 resources at once.
    // Answers null when the mount fails.
    qvResource::HFactory Open(const std::string& uri)
    {
        qvResource::NewFactoryParams params;
        params.m_MaxResources = 2 * RESOURCE_COUNT;
        qvResource::HFactory factory = qvResource::NewFactory(&params, uri.c_str());
        if (factory)
            qvResource::RegisterType(factory, "benchc", 0, 0, Create, 0, Destroy, 0);
        return factory;
    }

    void BM_GetRelease(benchmark::State& state)
    {
        qvResource::HFactory factory = Open(TreeDir());
        const char* path = "/group07/res0007.benchc";
        void* held = 0;
        // This extra reference keeps the resource loaded. Without it the Release in the loop would
        // drop the last one, and each iteration would measure a full load and destroy.
        if (!factory || qvResource::Get(factory, path, &held) != qvResource::RESULT_OK)
        {
            state.SkipWithError("setup failed");
            return;
        }
        for (auto _ : state)
        {
            void* resource = 0;
            qvResource::Get(factory, path, &resource);
            benchmark::DoNotOptimize(resource);
            qvResource::Release(factory, resource);
        }
        qvResource::Release(factory, held);
        qvResource::DeleteFactory(factory);
    }

    // Makes a new factory for each iteration, because a second Get on the old one would find the
    // resources loaded. Opening, releasing and deleting are not timed. Nothing here empties the
    // system's file cache, so later iterations may read from memory.
    void FirstLoad(benchmark::State& state, const std::string& uri)
    {
        const std::vector<std::string>& paths = AllPaths();
        std::vector<void*> resources(paths.size());
        for (auto _ : state)
        {
            state.PauseTiming();
            qvResource::HFactory factory = Open(uri);
            if (!factory)
            {
                state.SkipWithError("could not open the mount");
                break;
            }
            state.ResumeTiming();
            for (size_t i = 0; i < paths.size(); ++i)
            {
                if (qvResource::Get(factory, paths[i].c_str(), &resources[i]) != qvResource::RESULT_OK)
                    state.SkipWithError("load failed");
            }
            state.PauseTiming();
            // Every reference taken in the timed loop is given back before the factory that owns
            // the resources goes away.
            for (void* resource : resources)
                qvResource::Release(factory, resource);
            qvResource::DeleteFactory(factory);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)paths.size());
    }

    void BM_FirstLoad_Directory(benchmark::State& state) { FirstLoad(state, TreeDir()); }
    void BM_FirstLoad_Archive(benchmark::State& state) { FirstLoad(state, ManifestUri()); }

    // Reads the same files as the directory mount with no factory, path lookup or allocation per
    // file. The full paths are joined before the timing starts.
    void BM_FirstLoad_Fopen(benchmark::State& state)
    {
        const std::vector<std::string>& paths = AllPaths();
        std::vector<std::string> full;
        for (const std::string& path : paths)
            full.push_back(TreeDir() + path);
        // One buffer serves all files, and a single fread takes at most 65536 bytes, which has to
        // cover the largest file for the floor to be fair.
        std::vector<uint8_t> buffer(1 << 16);
        for (auto _ : state)
        {
            for (const std::string& path : full)
            {
                FILE* f = fopen(path.c_str(), "rb");
                size_t n = fread(buffer.data(), 1, buffer.size(), f);
                benchmark::DoNotOptimize(n);
                fclose(f);
            }
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)paths.size());
    }
}

BENCHMARK(BM_GetRelease);
BENCHMARK(BM_FirstLoad_Directory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLoad_Archive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLoad_Fopen)->Unit(benchmark::kMicrosecond);

namespace
{
    // The console output as usual, plus each run's time per iteration in microseconds.
    class TimeReporter : public benchmark::ConsoleReporter
    {
    public:
        // With repetitions the single runs are passed over and their mean is stored under the bare
        // function name, because the aggregate's own name ends in "_mean" and main would not find
        // it.
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                if (run.error_occurred)
                    continue;
                // A plain run, or the mean of repetitions.
                double us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
                if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                    m_Times[run.benchmark_name()] = us;
                else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
                    m_Times[run.run_name.function_name] = us;
            }
            ConsoleReporter::ReportRuns(runs);
        }
        std::map<std::string, double> m_Times;
    };
}

int main(int argc, char** argv)
{
    // Application-support folders of the archive mount stay inside the build tree.
    setenv("XDG_DATA_HOME", RESOURCE_BENCH_DIR, 1);
    qvLib::SetDebugMode(false);
    // The qvmanif mount needs an archive loader, so the default one is registered before the
    // benchmarks open any factory. Clearing first leaves it as the sole loader.
    qvResource::ClearArchiveLoaders();
    qvResourceArchive::RegisterDefaultArchiveLoader();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Answers 0 for a benchmark that a filter left out or that failed.
    auto time = [&](const char* name) {
        auto it = reporter.m_Times.find(name);
        return it == reporter.m_Times.end() ? 0.0 : it->second;
    };
    double floor = time("BM_FirstLoad_Fopen");
    double directory = time("BM_FirstLoad_Directory");
    double archive = time("BM_FirstLoad_Archive");
    // Times are stored in microseconds, hence the factor: 0.08 us prints as 80.0 ns.
    printf("\nGet + Release of a loaded resource: %.1f ns\n", time("BM_GetRelease") * 1000.0);
    printf("%-28s %12s %14s %8s\n", "first load of 1,000", "total (us)", "per file (us)", "vs fopen");
    printf("%-28s %12.1f %14.3f %8.2f\n", "fopen/fread (floor)", floor, floor / RESOURCE_COUNT, 1.0);
    // A floor of 0 means the fopen run has no result, and the ratios would divide by it.
    if (floor > 0)
    {
        // The last column is how many times longer than plain fopen the factory takes: 18000 us
        // against a floor of 12000 us prints 18.000 per file and 1.50.
        printf("%-28s %12.1f %14.3f %8.2f\n", "factory, directory", directory, directory / RESOURCE_COUNT, directory / floor);
        printf("%-28s %12.1f %14.3f %8.2f\n", "factory, LZ4 archive", archive, archive / RESOURCE_COUNT, archive / floor);
    }
    benchmark::Shutdown();
    return 0;
}
