#ifndef B2_CONTACT_SOLVER_H
#define B2_CONTACT_SOLVER_H

// The contact solver turns an island's touching contacts into velocity and position constraints and
// solves them with sequential impulses: warm starting from the previous step's impulses, friction
// before non-penetration, an exact block solver for two-point manifolds, restitution above the
// velocity threshold, and a position pass (projection with slop and a correction clamp) that also
// serves the time-of-impact sub-step.
//
// Both constraint arrays come from the world's stack allocator, so a solver is destroyed before the
// island frees its own arrays.

#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Common/b2Math.h>
#include <Box2D/Dynamics/b2TimeStep.h>

class b2Contact;
class b2StackAllocator;

// The relative normal speed below which a contact bounces (restitution applies when the approach is
// faster than it), for every world of the process. Unset it is 1; a set value is used as given,
// 0 included. The physics layer sets it when it makes its context, never during a step.
void b2SetVelocityThreshold(float32 threshold);
float32 b2GetVelocityThreshold();

struct b2VelocityConstraintPoint
{
    // The point relative to each body's centre of mass, in world orientation.
    b2Vec2 rA;
    b2Vec2 rB;
    float32 normalImpulse;
    float32 tangentImpulse;
    // Reciprocal effective masses; 0 where the effective mass is not positive.
    float32 normalMass;
    float32 tangentMass;
    // The normal velocity restitution asks for; 0 when the contact does not bounce.
    float32 velocityBias;
};

struct b2ContactVelocityConstraint
{
    b2VelocityConstraintPoint points[b2_maxManifoldPoints];
    // World normal from A to B.
    b2Vec2 normal;
    // The inverse of K: only the two-point block solver uses it.
    b2Mat22 normalMass;
    // The effective mass of the two normal rows.
    b2Mat22 K;
    int32 indexA;
    int32 indexB;
    float32 invMassA, invMassB;
    float32 invIA, invIB;
    float32 friction;
    float32 restitution;
    // 1 or 2; an ill-conditioned two-point manifold is solved with its first point for the step.
    int32 pointCount;
    int32 contactIndex;
};

struct b2ContactPositionConstraint
{
    b2Vec2 localPoints[b2_maxManifoldPoints];
    b2Vec2 localNormal;
    b2Vec2 localPoint;
    int32 indexA;
    int32 indexB;
    float32 invMassA, invMassB;
    b2Vec2 localCenterA, localCenterB;
    float32 invIA, invIB;
    b2Manifold::Type type;
    float32 radiusA, radiusB;
    // The manifold's, never lowered.
    int32 pointCount;
};

struct b2ContactSolverDef
{
    b2TimeStep step;
    b2Contact** contacts;
    int32 count;
    b2Position* positions;
    b2Velocity* velocities;
    b2StackAllocator* allocator;
};

class b2ContactSolver
{
public:
    // Precondition: every contact has manifold points.
    explicit b2ContactSolver(b2ContactSolverDef* def);
    ~b2ContactSolver();

    void InitializeVelocityConstraints();
    void WarmStart();
    void SolveVelocityConstraints();
    // Writes the accumulated impulses into the manifolds, for the next step's warm start.
    void StoreImpulses();

    // True when the deepest penetration is within 3 linear slops.
    bool SolvePositionConstraints();
    // The time-of-impact sub-step's pass: only the two impact bodies move; true within 1.5 slops.
    bool SolveTOIPositionConstraints(int32 toiIndexA, int32 toiIndexB);

    b2TimeStep m_step;
    b2Position* m_positions;
    b2Velocity* m_velocities;
    b2StackAllocator* m_allocator;
    b2ContactPositionConstraint* m_positionConstraints;
    // The island reads the solved impulses from here for its report.
    b2ContactVelocityConstraint* m_velocityConstraints;
    b2Contact** m_contacts;
    int32 m_count;

private:
    b2ContactSolver(const b2ContactSolver&) = delete;
    b2ContactSolver& operator=(const b2ContactSolver&) = delete;
};

#endif
