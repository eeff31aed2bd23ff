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
//   world_pyramid,            whole worlds stepped (world_workload.h): mean and p95 of the step
//   world_circles,            and its phases in ms, and heap calls per step, ours and the peer's
//   world_tiles,              (counted by the heap-call shim in both programs)
//   world_chains
//   chain50_step              one step of a 50-link chain, in microseconds
// Figures are medians of three repetitions, in ns per operation; the closing table gives the
// ratios ours / peer, block / malloc and 1024 / 16.

#include <stdlib.h>

#include <map>
#include <memory>

#include <Box2D/Box2D.h>

#include "collider_workload.h"
#include "peer_report.h"
#include "tree_workload.h"
#include "world_workload.h"

namespace worldbench
{
    // One grid shape of unit cells, all filled.
    void AddTiles(b2Body* body, int rows, int columns)
    {
        struct Tiles
        {
            Tiles(int rows, int columns)
                : m_Vertices{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, m_Hull{0, 4},
                  m_Set{m_Vertices, 4, &m_Hull, 1},
                  m_Grid(&m_Set, b2Vec2(0.0f, -0.5f * (float)rows), 1.0f, 1.0f, (uint32)rows, (uint32)columns)
            {
                for (int i = 0; i < rows * columns; ++i)
                    m_Grid.m_cells[i] = 0;
            }
            b2Vec2 m_Vertices[4];
            b2HullSet::Hull m_Hull;
            b2HullSet m_Set;
            b2GridShape m_Grid;
        };
        static std::vector<std::unique_ptr<Tiles>> tiles;
        tiles.emplace_back(new Tiles(rows, columns));
        b2FixtureDef def;
        def.shape = &tiles.back()->m_Grid;
        def.friction = 0.6f;
        body->CreateFixture(&def);
    }

    // The peer's restitution threshold.
    void ConfigureWorld(b2World*)
    {
        b2SetVelocityThreshold(1.0f);
    }
}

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
    worldbench::RegisterWorldBenchmarks();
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

    printf("\n2D worlds, ms per step over %d steps after %d (mean / p95), and heap calls per step\n",
           worldbench::kSteps, worldbench::kWarmUp);
    std::map<std::string, double>& world = worldbench::Results();
    for (const char* name : {"world_pyramid", "world_circles", "world_tiles", "world_chains"})
    {
        std::string prefix = name;
        if (world.find(prefix + "/step/mean") == world.end())
            continue;
        for (const char* metric : {"step", "collide", "solve", "broadphase"})
        {
            std::string key = prefix + "/" + metric;
            double mean = world[key + "/mean"], p95 = world[key + "/p95"];
            auto pm = peer.find(key + "/mean");
            if (pm == peer.end())
            {
                printf("%-14s %-10s %8.4f / %8.4f   peer: not measured\n", name, metric, mean, p95);
                continue;
            }
            double peerMean = pm->second, peerP95 = peer[key + "/p95"];
            printf("%-14s %-10s %8.4f / %8.4f   peer %8.4f / %8.4f   ours/peer %5.2f / %5.2f\n", name, metric, mean,
                   p95, peerMean, peerP95, peerMean > 0.0 ? mean / peerMean : 0.0, peerP95 > 0.0 ? p95 / peerP95 : 0.0);
        }
        auto ph = peer.find(prefix + "/heap");
        if (ph == peer.end())
            printf("%-14s %-10s %8.2f              peer: not measured\n", name, "heap", world[prefix + "/heap"]);
        else
            printf("%-14s %-10s %8.2f              peer %8.2f\n", name, "heap", world[prefix + "/heap"], ph->second);
    }
    if (ours["chain50_step"] > 0.0)
    {
        double peerChain = peer["chain50_step"];
        printf("chain50_step   %8.2f us per step   peer %8.2f us   ours/peer %.2f\n", ours["chain50_step"] / 1000.0,
               peerChain / 1000.0, peerChain > 0.0 ? ours["chain50_step"] / peerChain : 0.0);
    }
    return 0;
}
