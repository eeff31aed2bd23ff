// Throughput of the 64-bit hash against XXH64 (Debian's libxxhash) over the same buffers, and of
// hashing a typical resource path with the reverse table off. Prints the speed ratio per size at
// the end of the run.

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>

#include "rate_reporter.h"

namespace
{
    // The largest size, 1 MiB, must not exceed the buffer that Input makes, since the benchmarks
    // read that many bytes from its start.
    const int64_t SIZES[] = {16, 64, 4096, 1 << 20};

    // Fills the buffer once, on the first call, and returns the same one afterwards. The fixed
    // seed gives both hashes the same bytes in each run.
    const std::vector<uint8_t>& Input()
    {
        static std::vector<uint8_t> bytes = [] {
            std::vector<uint8_t> b((1 << 20) + 64);
            std::mt19937 random(7);
            for (uint8_t& x : b)
                x = (uint8_t)random();
            return b;
        }();
        return bytes;
    }

    // DoNotOptimize keeps the compiler from dropping a hash whose result is not used. The byte
    // count set after the loop is what the throughput is computed from.
    void BM_qvHashBuffer64(benchmark::State& state)
    {
        const uint8_t* data = Input().data();
        uint32_t size = (uint32_t)state.range(0);
        for (auto _ : state)
            benchmark::DoNotOptimize(qvHashBuffer64(data, size));
        state.SetBytesProcessed(state.iterations() * (int64_t)size);
    }

    void BM_XXH64(benchmark::State& state)
    {
        const uint8_t* data = Input().data();
        size_t size = (size_t)state.range(0);
        for (auto _ : state)
            benchmark::DoNotOptimize(XXH64(data, size, 0));
        state.SetBytesProcessed(state.iterations() * (int64_t)size);
    }

    void BM_qvHashString64_Path(benchmark::State& state)
    {
        // This switch is global and is not turned back on here.
        qvHashEnableReverseHash(false);
        const char* path = "/main/level/player01.goc";
        for (auto _ : state)
        {
            // Makes the compiler assume that the pointer may have changed, so it cannot hash the
            // constant text once and reuse the result.
            benchmark::DoNotOptimize(path);
            benchmark::DoNotOptimize(qvHashString64(path));
        }
        // 24 is the length of the path without its terminator; change both together.
        state.SetBytesProcessed(state.iterations() * 24);
    }

    // Adds one run per size. The size becomes part of the run's name, as in "BM_XXH64/4096", and
    // main builds the same names to find the rates.
    void Sizes(benchmark::internal::Benchmark* benchmark)
    {
        for (int64_t size : SIZES)
            benchmark->Arg(size);
    }
}

BENCHMARK(BM_qvHashBuffer64)->Apply(Sizes);
BENCHMARK(BM_XXH64)->Apply(Sizes);
BENCHMARK(BM_qvHashString64_Path);

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;

    printf("\n%-10s %16s %16s %8s\n", "bytes", "qvHashBuffer64", "XXH64", "ratio");
    for (int64_t size : SIZES)
    {
        std::string suffix = "/" + std::to_string(size);
        double ours = reporter.Rate("BM_qvHashBuffer64" + suffix);
        double peer = reporter.Rate("BM_XXH64" + suffix);
        // Without both rates there is no ratio to print, and a zero for XXH64 would be a division
        // by zero.
        if (ours == 0.0 || peer == 0.0)
            continue;
        // A ratio above 1 means that qvHashBuffer64 was the faster one.
        printf("%-10lld %11.2f GB/s %11.2f GB/s %8.2f\n", (long long)size, ours / 1e9, peer / 1e9,
               ours / peer);
    }
    double path = reporter.Rate("BM_qvHashString64_Path");
    if (path != 0.0)
        printf("qvHashString64 of a 24-byte path: %.2f GB/s\n", path / 1e9);
    benchmark::Shutdown();
    return 0;
}
