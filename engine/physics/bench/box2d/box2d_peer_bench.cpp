// The peer's side of box2d_bench: the same dynamic-tree, collider and world workloads on Debian's
// Box2D 2.4 (libbox2d-dev), called through its public API, in a program of its own. box2d_bench
// runs it and prints the ratios; alone it prints "name value" lines.

#include <box2d/box2d.h>

#include "collider_workload.h"
#include "peer_report.h"
#include "tree_workload.h"
#include "world_workload.h"

namespace worldbench
{
    // The peer has no grid shape: one box fixture per tile.
    void AddTiles(b2Body* body, int rows, int columns)
    {
        static std::vector<std::unique_ptr<b2PolygonShape>> tiles;
        for (int row = 0; row < rows; ++row)
        {
            for (int column = 0; column < columns; ++column)
            {
                b2PolygonShape* tile = new b2PolygonShape;
                tile->SetAsBox(0.5f, 0.5f,
                               b2Vec2((float)column - 0.5f * (float)columns + 0.5f, (float)row - (float)rows + 0.5f),
                               0.0f);
                tiles.emplace_back(tile);
                b2FixtureDef def;
                def.shape = tile;
                def.friction = 0.6f;
                body->CreateFixture(&def);
            }
        }
    }

    void ConfigureWorld(b2World*)
    {
    }
}

int main(int argc, char** argv)
{
    treebench::RegisterTreeBenchmarks();
    colliderbench::RegisterColliderBenchmarks();
    worldbench::RegisterWorldBenchmarks();
    return peerreport::PeerMain(argc, argv, &worldbench::Results());
}
