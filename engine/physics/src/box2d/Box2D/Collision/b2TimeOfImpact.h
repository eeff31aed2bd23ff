#ifndef B2_TIME_OF_IMPACT_H
#define B2_TIME_OF_IMPACT_H

// The earliest fraction of a step at which two convex proxies moving along their sweeps come within
// a small target distance of each other: conservative advancement along separating axes, each axis
// resolved by a root finder that alternates bisection and the secant rule. Every loop is bounded
// (20 axes, 16 push-backs per axis, 50 root iterations), so the routine always ends.

#include <Box2D/Collision/b2Distance.h>
#include <Box2D/Common/b2Math.h>

struct b2TOIInput
{
    b2DistanceProxy proxyA;
    b2DistanceProxy proxyB;
    b2Sweep sweepA;
    b2Sweep sweepB;
    // The fractions searched are [0, tMax].
    float32 tMax;
};

struct b2TOIOutput
{
    enum State
    {
        e_unset,
        // The root finder left the pair closer than the target, or 20 axes were not enough; t is
        // the last safe fraction.
        e_failed,
        // The cores overlap already at the last safe fraction; t is 0.
        e_overlapped,
        // t is the fraction of the impact.
        e_touching,
        // No impact before tMax.
        e_separated
    };

    State state;
    float32 t;
};

void b2TimeOfImpact(b2TOIOutput* output, const b2TOIInput* input);

#endif
