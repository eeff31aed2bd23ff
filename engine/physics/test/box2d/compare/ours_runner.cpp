// Runs a compare scene through our 2D engine; ref_runner.cpp runs the same scene through the peer.

#include <Box2D/Box2D.h>

typedef b2WorldSpaceManifold WorldManifold;

#include "runner_queries.h"

int main(int argc, char** argv)
{
    return qvCompare::RunnerMain(argc, argv, Prepare, Run);
}
