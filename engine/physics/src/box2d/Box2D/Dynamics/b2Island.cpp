/*
 * Advances a group of bodies together with the contacts and joints between them. The caller fills
 * the island through the Add methods, up to the capacities given at construction, and then calls
 * Solve for a whole step or SolveTOI for a sub-step after an impact. Both copy the bodies' state
 * into position and velocity arrays, let the solvers work on those arrays, and write the result
 * back through StoreBody. Entry i of these arrays belongs to body i, which is the index Add stores
 * in the body. Solve can also put the whole island to sleep.
 */
#include <Box2D/Dynamics/b2Island.h>

#include <string.h>

#include <Box2D/Common/b2StackAllocator.h>
#include <Box2D/Common/b2Timer.h>
#include <Box2D/Dynamics/Contacts/b2Contact.h>
#include <Box2D/Dynamics/Contacts/b2ContactSolver.h>
#include <Box2D/Dynamics/Joints/b2Joint.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2World.h>
#include <Box2D/Dynamics/b2WorldCallbacks.h>

namespace
{
    // Copying with memcpy reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    uint32 FloatBits(float32 x)
    {
        uint32 bits;
        memcpy(&bits, &x, sizeof(bits));
        return bits;
    }

    float32 BitsFloat(uint32 bits)
    {
        float32 x;
        memcpy(&x, &bits, sizeof(x));
        return x;
    }

    // Moves a body's solver placement by one step of its velocities, first scaling the velocities
    // down so the step moves it at most b2_maxTranslation and turns it at most b2_maxRotation.
    void IntegratePosition(b2Position* position, b2Velocity* velocity, float32 h)
    {
        b2Vec2 c = position->c;
        float32 a = position->a;
        b2Vec2 v = velocity->v;
        float32 w = velocity->w;

        b2Vec2 translation = h * v;
        if (b2Dot(translation, translation) > b2_maxTranslationSquared)
        {
            // Velocity is scaled rather than the step cut: a translation of twice the limit gives
            // ratio 0.5, so the direction is kept. The reduced velocity is stored too and ends up
            // in the body.
            float32 ratio = b2_maxTranslation / translation.Length();
            v *= ratio;
        }

        float32 rotation = h * w;
        if (rotation * rotation > b2_maxRotationSquared)
        {
            float32 ratio = b2_maxRotation / b2Abs(rotation);
            w *= ratio;
        }

        c += h * v;
        a += h * w;

        position->c = c;
        position->a = a;
        velocity->v = v;
        velocity->w = w;
    }

    // The solver's placement and velocities back into the body, and its transform from them.
    void StoreBody(b2Body* body, const b2Position& position, const b2Velocity& velocity)
    {
        body->m_sweep.c = position.c;
        body->m_sweep.a = position.a;
        body->m_linearVelocity = velocity.v;
        body->m_angularVelocity = velocity.w;
        // The transform is derived from the sweep, so this has to follow the assignments to it.
        body->SynchronizeTransform();
    }
}

// log2 from the float's exponent and a rational fit of its mantissa placed in [0.5, 1).
float32 b2FastLog2(float32 x)
{
    uint32 i = FloatBits(x);
    // Keeps the 23 mantissa bits and replaces the exponent: 3 is 1.5 x 2, so m becomes 0.75.
    float32 m = BitsFloat((i & 0x007FFFFF) | 0x3F000000);
    // Read as an integer, the bit pattern grows with the exponent and, within one exponent,
    // linearly with the mantissa. Scaled, it is a rough logarithm that the next line shifts and
    // corrects using m.
    float32 y = (float32)i * b2_fastLog2Scale;
    return y - b2_fastLog2Offset - b2_fastLog2Linear * m - b2_fastLog2Numerator / (m + b2_fastLog2Shift);
}

// 2^p built directly as a float's bit pattern.
float32 b2FastPow2(float32 p)
{
    float32 offset = p < 0.0f ? 1.0f : 0.0f;
    float32 clipp = p < b2_fastPow2Floor ? b2_fastPow2Floor : p;
    // The cast truncates toward zero, so negative inputs need the offset to give the fraction
    // above the next lower integer: for -1.25 it is -1.25 + 1 + 1 = 0.75.
    float32 z = clipp - (float32)(int32)clipp + offset;
    float32 bits = b2_fastPow2Scale *
                   (clipp + b2_fastPow2Offset + b2_fastPow2Numerator / (b2_fastPow2Shift - z) - b2_fastPow2Linear * z);
    return BitsFloat((uint32)bits);
}

// Computes (1 - damping)^h as 2^(h * log2(1 - damping)), the share of velocity left after h
// seconds. Damping 0.5 leaves about half after one second, however that second is divided into
// steps.
float32 b2DampingFactor(float32 damping, float32 h)
{
    // Damping above 1 counts as 1, so the logarithm does not get a negative argument. At exactly 1
    // its argument is 0, for which b2FastLog2 works from an all-zero bit pattern instead of
    // returning minus infinity.
    float32 d = b2Min(damping, 1.0f);
    // The upper limit keeps approximation errors, or a negative damping, from adding speed.
    float32 factor = b2Min(b2FastPow2(h * b2FastLog2(1.0f - d)), 1.0f);
    return b2Max(factor, 0.0f);
}

b2Island::b2Island(int32 bodyCapacity, int32 contactCapacity, int32 jointCapacity, b2StackAllocator* allocator,
                   b2ContactListener* listener)
{
    m_bodyCapacity = bodyCapacity;
    m_contactCapacity = contactCapacity;
    m_jointCapacity = jointCapacity;
    m_bodyCount = 0;
    m_contactCount = 0;
    m_jointCount = 0;

    m_allocator = allocator;
    m_listener = listener;

    // The blocks are taken in an order the destructor mirrors. Whatever else is taken from the
    // same allocator during the island's life must be given back before the island ends.
    m_bodies = (b2Body**)m_allocator->Allocate(bodyCapacity * (int32)sizeof(b2Body*));
    m_contacts = (b2Contact**)m_allocator->Allocate(contactCapacity * (int32)sizeof(b2Contact*));
    m_joints = (b2Joint**)m_allocator->Allocate(jointCapacity * (int32)sizeof(b2Joint*));

    m_velocities = (b2Velocity*)m_allocator->Allocate(m_bodyCapacity * (int32)sizeof(b2Velocity));
    m_positions = (b2Position*)m_allocator->Allocate(m_bodyCapacity * (int32)sizeof(b2Position));
}

b2Island::~b2Island()
{
    // The stack allocator takes its blocks back in the reverse order.
    m_allocator->Free(m_positions);
    m_allocator->Free(m_velocities);
    m_allocator->Free(m_joints);
    m_allocator->Free(m_contacts);
    m_allocator->Free(m_bodies);
}

void b2Island::Add(b2Body* body)
{
    b2Assert(m_bodyCount < m_bodyCapacity);
    // The index is also the body's place in m_positions and m_velocities, so bodies must not be
    // reordered after being added.
    body->m_islandIndex = m_bodyCount;
    m_bodies[m_bodyCount] = body;
    ++m_bodyCount;
}

void b2Island::Add(b2Contact* contact)
{
    b2Assert(m_contactCount < m_contactCapacity);
    m_contacts[m_contactCount++] = contact;
}

void b2Island::Add(b2Joint* joint)
{
    b2Assert(m_jointCount < m_jointCapacity);
    m_joints[m_jointCount++] = joint;
}

// The order matters: velocities are integrated and solved first, then placements move with the
// solved velocities, and the position iterations remove what error is left. The bodies get the
// results only after that.
void b2Island::Solve(b2Profile* profile, const b2TimeStep& step, const b2Vec2& gravity, bool allowSleep)
{
    b2Timer timer;

    float32 h = step.dt;

    // Velocities: gravity, forces and damping. The sweeps start the step where the bodies are.
    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        b2Body* b = m_bodies[i];

        b2Vec2 c = b->m_sweep.c;
        float32 a = b->m_sweep.a;
        b2Vec2 v = b->m_linearVelocity;
        float32 w = b->m_angularVelocity;

        // Only the start of the sweep is set here; StoreBody writes its end, so afterwards the
        // sweep spans the whole step.
        b->m_sweep.c0 = b->m_sweep.c;
        b->m_sweep.a0 = b->m_sweep.a;

        // Static and kinematic bodies enter the solver with the velocity they have, untouched by
        // gravity, forces or damping.
        if (b->m_type == b2_dynamicBody)
        {
            // Gravity is an acceleration and is not multiplied by the inverse mass, unlike the
            // force. The new velocity, not the old one, later moves the body.
            v += h * (b->m_gravityScale * gravity + b->m_invMass * b->m_force);
            w += h * b->m_invI * b->m_torque;

            v *= b2DampingFactor(b->m_linearDamping, h);
            w *= b2DampingFactor(b->m_angularDamping, h);
        }

        m_positions[i].c = c;
        m_positions[i].a = a;
        m_velocities[i].v = v;
        m_velocities[i].w = w;
    }

    b2SolverData solverData;
    solverData.step = step;
    solverData.positions = m_positions;
    solverData.velocities = m_velocities;

    b2ContactSolverDef contactSolverDef;
    contactSolverDef.step = step;
    contactSolverDef.contacts = m_contacts;
    contactSolverDef.count = m_contactCount;
    contactSolverDef.positions = m_positions;
    contactSolverDef.velocities = m_velocities;
    contactSolverDef.allocator = m_allocator;

    b2ContactSolver contactSolver(&contactSolverDef);
    contactSolver.InitializeVelocityConstraints();

    if (step.warmStarting)
        contactSolver.WarmStart();

    for (int32 i = 0; i < m_jointCount; ++i)
        m_joints[i]->InitVelocityConstraints(solverData);

    profile->solveInit = timer.GetMilliseconds();

    timer.Reset();
    for (int32 i = 0; i < step.velocityIterations; ++i)
    {
        for (int32 j = 0; j < m_jointCount; ++j)
            m_joints[j]->SolveVelocityConstraints(solverData);

        // Contacts are solved after the joints in each iteration, so the contacts have the last
        // word on the velocities.
        contactSolver.SolveVelocityConstraints();
    }

    // For the next step's warm start.
    contactSolver.StoreImpulses();
    profile->solveVelocity = timer.GetMilliseconds();

    // This runs after the velocity time is read and before the timer restarts, so it appears in
    // neither profile entry.
    for (int32 i = 0; i < m_bodyCount; ++i)
        IntegratePosition(m_positions + i, m_velocities + i, h);

    // Position iterations: contacts, then every joint (all of them, whatever the earlier ones
    // report), until both are within tolerance.
    timer.Reset();
    // Stays false when the iterations run out, or when there are none, and then the island cannot
    // fall asleep in this step.
    bool positionSolved = false;
    for (int32 i = 0; i < step.positionIterations; ++i)
    {
        bool contactsOkay = contactSolver.SolvePositionConstraints();

        bool jointsOkay = true;
        for (int32 j = 0; j < m_jointCount; ++j)
        {
            bool jointOkay = m_joints[j]->SolvePositionConstraints(solverData);
            jointsOkay = jointsOkay && jointOkay;
        }

        if (contactsOkay && jointsOkay)
        {
            positionSolved = true;
            break;
        }
    }

    // Sleep is decided from the bodies' own velocities, so the results must be stored before that
    // check.
    for (int32 i = 0; i < m_bodyCount; ++i)
        StoreBody(m_bodies[i], m_positions[i], m_velocities[i]);

    profile->solvePosition = timer.GetMilliseconds();

    Report(contactSolver.m_velocityConstraints);

    if (allowSleep)
    {
        // Becomes the shortest rest time in the island. One body that moves too fast or may not
        // sleep makes it 0, which keeps all of them awake: rest times of 2, 0 and 3 seconds give
        // 0.
        float32 minSleepTime = b2_maxFloat;

        const float32 linTolSqr = b2_linearSleepTolerance * b2_linearSleepTolerance;
        const float32 angTolSqr = b2_angularSleepTolerance * b2_angularSleepTolerance;

        for (int32 i = 0; i < m_bodyCount; ++i)
        {
            b2Body* b = m_bodies[i];
            if (b->GetType() == b2_staticBody)
                continue;

            if ((b->m_flags & b2Body::e_autoSleepFlag) == 0 || b->m_angularVelocity * b->m_angularVelocity > angTolSqr ||
                b2Dot(b->m_linearVelocity, b->m_linearVelocity) > linTolSqr)
            {
                b->m_sleepTime = 0.0f;
                minSleepTime = 0.0f;
            }
            else
            {
                b->m_sleepTime += h;
                minSleepTime = b2Min(minSleepTime, b->m_sleepTime);
            }
        }

        // Only a converged island sleeps: one still pushing bodies apart would wake again.
        if (minSleepTime >= b2_timeToSleep && positionSolved)
        {
            for (int32 i = 0; i < m_bodyCount; ++i)
                m_bodies[i]->SetAwake(false);
        }
    }
}

// Handles only bodies and contacts: joints, gravity, damping and sleep play no part here. Both
// indices are places in m_bodies, as assigned by Add.
void b2Island::SolveTOI(const b2TimeStep& subStep, int32 toiIndexA, int32 toiIndexB)
{
    b2Assert(toiIndexA < m_bodyCount);
    b2Assert(toiIndexB < m_bodyCount);

    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        b2Body* b = m_bodies[i];
        m_positions[i].c = b->m_sweep.c;
        m_positions[i].a = b->m_sweep.a;
        m_velocities[i].v = b->m_linearVelocity;
        m_velocities[i].w = b->m_angularVelocity;
    }

    b2ContactSolverDef contactSolverDef;
    contactSolverDef.contacts = m_contacts;
    contactSolverDef.count = m_contactCount;
    contactSolverDef.allocator = m_allocator;
    contactSolverDef.step = subStep;
    contactSolverDef.positions = m_positions;
    contactSolverDef.velocities = m_velocities;
    b2ContactSolver contactSolver(&contactSolverDef);

    // Out of penetration first, moving only the two impact bodies.
    for (int32 i = 0; i < subStep.positionIterations; ++i)
    {
        bool contactsOkay = contactSolver.SolveTOIPositionConstraints(toiIndexA, toiIndexB);
        if (contactsOkay)
            break;
    }

    // The corrected placements become the impact bodies' start of the rest of the step.
    m_bodies[toiIndexA]->m_sweep.c0 = m_positions[toiIndexA].c;
    m_bodies[toiIndexA]->m_sweep.a0 = m_positions[toiIndexA].a;
    m_bodies[toiIndexB]->m_sweep.c0 = m_positions[toiIndexB].c;
    m_bodies[toiIndexB]->m_sweep.a0 = m_positions[toiIndexB].a;

    // No warm start, and the sub-step's impulses are not kept for the next step.
    contactSolver.InitializeVelocityConstraints();

    for (int32 i = 0; i < subStep.velocityIterations; ++i)
        contactSolver.SolveVelocityConstraints();

    float32 h = subStep.dt;

    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        IntegratePosition(m_positions + i, m_velocities + i, h);
        StoreBody(m_bodies[i], m_positions[i], m_velocities[i]);
    }

    Report(contactSolver.m_velocityConstraints);
}

// Constraint i must describe contact i, which holds because the solver is given m_contacts and
// m_contactCount unchanged. The array belongs to the solver, so the call has to come while that
// object is alive.
void b2Island::Report(const b2ContactVelocityConstraint* constraints)
{
    if (m_listener == NULL)
        return;

    for (int32 i = 0; i < m_contactCount; ++i)
    {
        b2Contact* c = m_contacts[i];

        const b2ContactVelocityConstraint* vc = constraints + i;

        // The listener gets a pointer to this local copy, which is valid only during the PostSolve
        // call. Only the first count entries are filled.
        b2ContactImpulse impulse;
        impulse.count = vc->pointCount;
        for (int32 j = 0; j < vc->pointCount; ++j)
        {
            impulse.normalImpulses[j] = vc->points[j].normalImpulse;
            impulse.tangentImpulses[j] = vc->points[j].tangentImpulse;
        }

        m_listener->PostSolve(c, &impulse);
    }
}
