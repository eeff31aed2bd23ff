// The peer's side of box2d_bench: the same dynamic-tree and collider workloads on Debian's Box2D 2.4
// (libbox2d-dev), called through its public API, in a program of its own. box2d_bench runs it and
// prints the ratios; alone it prints "name ns" lines.

#include <box2d/box2d.h>

#include "collider_workload.h"
#include "peer_report.h"
#include "tree_workload.h"

int main(int argc, char** argv)
{
    treebench::RegisterTreeBenchmarks();
    colliderbench::RegisterColliderBenchmarks();
    return peerreport::PeerMain(argc, argv);
}
