// The 2D engine against its peers, in one run:
//   block48 / malloc48        48-byte blocks from the block allocator against malloc and free
//   tree_build, tree_move,    the dynamic tree over 10,000 boxes against the peer's (Debian's
//   tree_query, tree_raycast  Box2D 2.4), measured by its own program, box2d_peer_bench, which
//                             this one runs first with the same arguments
//   collide_box_box,          collider calls against the peer's, the same way
//   collide_octagons,
//   collide_box_circle
//   grid_filter_change/N      one cell's filter change on a grid of N x N filled cells: the same
//                             cost at 16 and at 1024
//   grid_pair_search/N        the pair search such a change queues (a tree query, logarithmic)
// Figures are medians of three repetitions, in ns per operation; the closing table gives the
// ratios ours / peer, block / malloc and 1024 / 16.

#include <stdlib.h>

#include <map>
#include <memory>

#include <Box2D/Box2D.h>

#include "collider_workload.h"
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

    // A static body with one grid fixture of n x n filled cells, made once per size.
    struct FilledGrid
    {
        explicit FilledGrid(uint32 n)
            : m_Vertices{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, m_Hull{0, 4},
              m_Set{m_Vertices, 4, &m_Hull, 1}, m_Grid(&m_Set, b2Vec2(0, 0), 1.0f, 1.0f, n, n), m_World(b2Vec2(0, 0))
        {
            for (uint32 i = 0; i < n * n; ++i)
                m_Grid.m_cells[i] = 0;
            b2BodyDef def;
            b2Body* body = m_World.CreateBody(&def);
            m_Fixture = body->CreateFixture(&m_Grid, 0.0f);
            m_World.m_contactManager.FindNewContacts();
        }

        b2Vec2 m_Vertices[4];
        b2HullSet::Hull m_Hull;
        b2HullSet m_Set;
        b2GridShape m_Grid;
        b2World m_World;
        b2Fixture* m_Fixture;
    };

    FilledGrid* GetGrid(uint32 n)
    {
        static std::map<uint32, std::unique_ptr<FilledGrid>> grids;
        std::unique_ptr<FilledGrid>& grid = grids[n];
        if (!grid)
            grid.reset(new FilledGrid(n));
        return grid.get();
    }

    const int kChanges = 256;

    // The cells a benchmark changes: an 8 x 8 block in the middle of the grid, as a game changes
    // the tiles around a spot. (Cells scattered over a large grid would measure cache misses, not
    // the work of a change.)
    uint32 BlockCell(uint32 n, int i)
    {
        uint32 row = n / 2 - 4 + (uint32)(i / 8 % 8);
        uint32 column = n / 2 - 4 + (uint32)(i % 8);
        return row * n + column;
    }

    // One cell's filter change: batches of 256, the pair search they queue run untimed between
    // batches.
    void GridFilterChange(benchmark::State& state)
    {
        uint32 n = (uint32)state.range(0);
        FilledGrid* grid = GetGrid(n);
        b2Filter filter;
        for (auto _ : state)
        {
            filter.groupIndex = (int16)(filter.groupIndex == 0 ? 1 : 0);
            for (int i = 0; i < kChanges; ++i)
                grid->m_Fixture->SetFilterData(filter, (int32)BlockCell(n, i));
            state.PauseTiming();
            grid->m_World.m_contactManager.FindNewContacts();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kChanges);
    }

    // The pair search one change queues: a tree query with the cell's fat box, logarithmic in the
    // number of cells.
    void GridPairSearch(benchmark::State& state)
    {
        uint32 n = (uint32)state.range(0);
        FilledGrid* grid = GetGrid(n);
        b2BroadPhase& broadPhase = grid->m_World.m_contactManager.m_broadPhase;
        int i = 0;
        for (auto _ : state)
        {
            broadPhase.TouchProxy(grid->m_Fixture->m_proxies[BlockCell(n, i++)].proxyId);
            grid->m_World.m_contactManager.FindNewContacts();
        }
        state.SetItemsProcessed(state.iterations());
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
    colliderbench::RegisterColliderBenchmarks();
    benchmark::RegisterBenchmark("grid_filter_change", GridFilterChange)->Arg(16)->Arg(1024)->Apply(peerreport::Repeat);
    benchmark::RegisterBenchmark("grid_pair_search", GridPairSearch)->Arg(16)->Arg(1024)->Apply(peerreport::Repeat);
    peerreport::NsReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n2D engine, ns per operation (medians of 3)%s\n",
           peer.empty() ? "; peer not measured (libbox2d-dev missing or box2d_peer_bench failed)" : "");
    std::map<std::string, double>& ours = reporter.m_Ns;
    peerreport::PrintRatio("block48 (allocate + free)", ours["block48"], ours["malloc48"], "malloc");
    for (const char* name : {"tree_build", "tree_move", "tree_query", "tree_raycast", "collide_box_box",
                             "collide_octagons", "collide_box_circle"})
        peerreport::PrintRatio(name, ours[name], peer[name], "peer");
    peerreport::PrintRatio("grid_filter_change/1024", ours["grid_filter_change/1024"], ours["grid_filter_change/16"],
                           "16x16");
    peerreport::PrintRatio("grid_pair_search/1024", ours["grid_pair_search/1024"], ours["grid_pair_search/16"],
                           "16x16");
    return 0;
}
