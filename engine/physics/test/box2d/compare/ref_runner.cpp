// Runs a compare scene through the peer, Debian's Box2D 2.4 (libbox2d-dev), called through its
// public API only. This program links the peer and nothing of ours but the scene reader; our engine
// runs the same scene in ours_runner.

#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

typedef b2WorldManifold WorldManifold;

#include "runner_queries.h"

int main(int argc, char** argv)
{
    return qvCompare::RunnerMain(argc, argv, Prepare, Run);
}
