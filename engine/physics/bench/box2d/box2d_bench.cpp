// The 2D engine's foundations against their peers, in one run:
//   block48 / malloc48        48-byte blocks from the block allocator against malloc and free
//   tree_build, tree_move,    the dynamic tree over 10,000 boxes against the peer's (Debian's
//   tree_query, tree_raycast  Box2D 2.4), measured by its own program, box2d_peer_bench, which
//                             this one runs first with the same arguments
// Figures are medians of three repetitions, in ns per operation; the closing table gives the
// ratios ours / peer and block / malloc.

#include <stdlib.h>

#include <Box2D/Box2D.h>

#include "peer_report.h"
#include "tree_workload.h"

namespace
{
    const int kBlocks = 1000;

    // Allocation and release in the pattern contacts follow: a batch made, then freed in another
    // order.
    void Block48(benchmark::State& state)
    {
        b2BlockAllocator allocator;
        std::vector<void*> blocks(kBlocks);
        for (auto _ : state)
        {
            for (int i = 0; i < kBlocks; ++i)
                blocks[i] = allocator.Allocate(48);
            for (int i = 0; i < kBlocks; ++i)
                allocator.Free(blocks[(i * 7) % kBlocks], 48);
            benchmark::DoNotOptimize(blocks.data());
        }
        state.SetItemsProcessed(state.iterations() * kBlocks);
    }

    void Malloc48(benchmark::State& state)
    {
        std::vector<void*> blocks(kBlocks);
        for (auto _ : state)
        {
            for (int i = 0; i < kBlocks; ++i)
                blocks[i] = malloc(48);
            for (int i = 0; i < kBlocks; ++i)
                free(blocks[(i * 7) % kBlocks]);
            benchmark::DoNotOptimize(blocks.data());
        }
        state.SetItemsProcessed(state.iterations() * kBlocks);
    }
}

int main(int argc, char** argv)
{
    std::map<std::string, double> peer = peerreport::RunPeer(QV_BOX2D_PEER_BENCH, argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("block48", Block48)->Apply(peerreport::Repeat);
    benchmark::RegisterBenchmark("malloc48", Malloc48)->Apply(peerreport::Repeat);
    treebench::RegisterTreeBenchmarks();
    peerreport::NsReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n2D engine foundations, ns per operation (medians of 3)%s\n",
           peer.empty() ? "; peer not measured (libbox2d-dev missing or box2d_peer_bench failed)" : "");
    std::map<std::string, double>& ours = reporter.m_Ns;
    peerreport::PrintRatio("block48 (allocate + free)", ours["block48"], ours["malloc48"], "malloc");
    for (const char* name : {"tree_build", "tree_move", "tree_query", "tree_raycast"})
        peerreport::PrintRatio(name, ours[name], peer[name], "peer");
    return 0;
}
