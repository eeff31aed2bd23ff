#ifndef B2_TIME_STEP_H
#define B2_TIME_STEP_H

// The records a step hands to the islands, the contact solver and the joints.

#include <Box2D/Common/b2Math.h>

// The timings of the last step, in milliseconds. The island phases (solveInit, solveVelocity,
// solvePosition) are summed over the step's islands; a phase that did not run keeps the value of
// an earlier step.
struct b2Profile
{
    float32 step;
    float32 collide;
    float32 solve;
    float32 solveInit;
    float32 solveVelocity;
    float32 solvePosition;
    float32 broadphase;
    float32 solveTOI;
};

struct b2TimeStep
{
    // Seconds.
    float32 dt;
    // 1 / dt, or 0 for a step of no time.
    float32 inv_dt;
    // dt over the previous step's dt: warm-start impulses are scaled by it.
    float32 dtRatio;
    int32 velocityIterations;
    int32 positionIterations;
    bool warmStarting;
};

// A body's centre of mass and angle in the solver; indexed by the body's island index.
struct b2Position
{
    b2Vec2 c;
    float32 a;
};

// A body's velocities in the solver; indexed by the body's island index.
struct b2Velocity
{
    b2Vec2 v;
    float32 w;
};

// What every joint operation gets: the step and the island's two arrays.
struct b2SolverData
{
    b2TimeStep step;
    b2Position* positions;
    b2Velocity* velocities;
};

#endif
