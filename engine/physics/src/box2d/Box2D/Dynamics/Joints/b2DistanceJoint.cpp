/*
 * Holds two anchor points at a set distance with one constraint row along the line between them.
 * In each step InitVelocityConstraints runs first: it caches the direction, lever arms and
 * effective mass and applies last step's impulse again. SolveVelocityConstraints then refines that
 * impulse over repeated passes, and SolvePositionConstraints removes the remaining length error of
 * a rigid joint. The passes share the solver's position and velocity arrays with other
 * constraints, so each one loads the bodies' values, changes local copies and writes them back.
 */
#include <Box2D/Dynamics/Joints/b2DistanceJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// C = |pB - pA| - L along u = (pB - pA) / |pB - pA|; Cdot = u . (vB + wB x rB - vA - wA x rA).
// A spring softens the row: impulse = -mass (Cdot + bias + gamma impulse) with the soft mass.

void b2DistanceJointDef::Initialize(b2Body* b1, b2Body* b2, const b2Vec2& anchor1, const b2Vec2& anchor2)
{
    bodyA = b1;
    bodyB = b2;
    // Anchors are stored in body coordinates so that they follow the bodies; the rest length is
    // measured between the world points as given.
    localAnchorA = bodyA->GetLocalPoint(anchor1);
    localAnchorB = bodyB->GetLocalPoint(anchor2);
    b2Vec2 d = anchor2 - anchor1;
    length = d.Length();
}

b2DistanceJoint::b2DistanceJoint(const b2DistanceJointDef* def) : b2Joint(def)
{
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;
    m_length = def->length;
    m_frequencyHz = def->frequencyHz;
    m_dampingRatio = def->dampingRatio;
    m_impulse = 0.0f;
    m_gamma = 0.0f;
    m_bias = 0.0f;
    // The reaction reads the direction before the first step makes it.
    m_u.SetZero();
}

void b2DistanceJoint::InitVelocityConstraints(const b2SolverData& data)
{
    // The indices must be read first, as every access to the shared arrays goes through them.
    b2ReadSolverBody(m_bodyA, &m_indexA, &m_localCenterA, &m_invMassA, &m_invIA);
    b2ReadSolverBody(m_bodyB, &m_indexB, &m_localCenterB, &m_invMassB, &m_invIB);

    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;

    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Rot qA(aA), qB(aB);

    m_rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);
    m_u = cB + m_rB - cA - m_rA;

    // Coincident anchors give no direction: nothing is applied this step.
    float32 length = m_u.Length();
    if (length > b2_linearSlop)
        m_u *= 1.0f / length;
    else
        m_u.Set(0.0f, 0.0f);

    // The lever terms add how easily each body turns under a push along the line. With m_invIA 0.5
    // and a cross product of 2, body A adds 0.5 * 2 * 2 = 2 to the inverse mass; a line through
    // its centre of mass adds nothing.
    float32 crAu = b2Cross(m_rA, m_u);
    float32 crBu = b2Cross(m_rB, m_u);
    float32 invMass = m_invMassA + m_invIA * crAu * crAu + m_invMassB + m_invIB * crBu * crBu;

    // If neither body can move, the mass becomes 0 and so do the impulses made from it.
    m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;

    if (m_frequencyHz > 0.0f)
    {
        float32 C = length - m_length;

        float32 omega = 2.0f * b2_pi * m_frequencyHz;
        // Damping and stiffness come from the mass without softening, so they must be computed
        // before m_mass is replaced below.
        float32 d = 2.0f * m_mass * m_dampingRatio * omega;
        float32 k = m_mass * omega * omega;

        float32 h = data.step.dt;
        // With mass 1, 1 Hz, damping ratio 0.5 and h = 1/60, d is about 6.28 and k about 39.5,
        // giving gamma of about 8.64. A stretch C of 0.1 then gives a bias of about 0.57, and the
        // softened mass is 1 / 9.64, about 0.104.
        m_gamma = h * (d + h * k);
        m_gamma = m_gamma != 0.0f ? 1.0f / m_gamma : 0.0f;
        m_bias = C * h * k * m_gamma;

        invMass += m_gamma;
        m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;
    }
    else
    {
        m_gamma = 0.0f;
        m_bias = 0.0f;
    }

    if (data.step.warmStarting)
    {
        // An impulse is force times time, so it is scaled to the new step length: when the step
        // doubles, an impulse of 3 starts as 6.
        m_impulse *= data.step.dtRatio;

        b2Vec2 P = m_impulse * m_u;
        vA -= m_invMassA * P;
        wA -= m_invIA * b2Cross(m_rA, P);
        vB += m_invMassB * P;
        wB += m_invIB * b2Cross(m_rB, P);
    }
    else
    {
        m_impulse = 0.0f;
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

void b2DistanceJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Vec2 vpA = vA + b2Cross(wA, m_rA);
    b2Vec2 vpB = vB + b2Cross(wB, m_rB);
    // The rate at which the anchors separate. For a rigid joint bias and gamma are 0, so the
    // impulse just cancels this rate: two bodies of inverse mass 1 without rotation have m_mass
    // 0.5, and a rate of 2 gives impulse -1, changing each velocity by 1.
    float32 Cdot = b2Dot(m_u, vpB - vpA);

    // Pushes and pulls: not clamped.
    float32 impulse = -m_mass * (Cdot + m_bias + m_gamma * m_impulse);
    m_impulse += impulse;

    b2Vec2 P = impulse * m_u;
    vA -= m_invMassA * P;
    wA -= m_invIA * b2Cross(m_rA, P);
    vB += m_invMassB * P;
    wB += m_invIB * b2Cross(m_rB, P);

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

bool b2DistanceJoint::SolvePositionConstraints(const b2SolverData& data)
{
    // A spring is not corrected in position.
    if (m_frequencyHz > 0.0f)
        return true;

    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;

    b2Rot qA(aA), qB(aB);

    // Arms and direction are rebuilt from the current positions, which earlier position passes may
    // have changed; m_mass is reused from the start of the step.
    b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_localCenterB);
    b2Vec2 u = cB + rB - cA - rA;

    float32 length = u.Normalize();
    float32 C = length - m_length;
    // Limits how far one pass may move the bodies, so a large error is worked off over several
    // passes.
    C = b2Clamp(C, -b2_maxLinearCorrection, b2_maxLinearCorrection);

    float32 impulse = -m_mass * C;
    b2Vec2 P = impulse * u;

    cA -= m_invMassA * P;
    aA -= m_invIA * b2Cross(rA, P);
    cB += m_invMassB * P;
    aB += m_invIB * b2Cross(rB, P);

    data.positions[m_indexA].c = cA;
    data.positions[m_indexA].a = aA;
    data.positions[m_indexB].c = cB;
    data.positions[m_indexB].a = aB;

    // Tests the error found before this correction, so a pass that fixes a larger error still
    // reports false.
    return b2Abs(C) < b2_linearSlop;
}

b2Vec2 b2DistanceJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2DistanceJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

b2Vec2 b2DistanceJoint::GetReactionForce(float32 inv_dt) const
{
    // Dividing the impulse by the step time gives a force: 0.5 at 60 steps per second is 30.
    b2Vec2 F = (inv_dt * m_impulse) * m_u;
    return F;
}

float32 b2DistanceJoint::GetReactionTorque(float32 inv_dt) const
{
    B2_NOT_USED(inv_dt);
    return 0.0f;
}

// Prints C++ statements that rebuild the joint; 15 decimals keep the values close to the
// originals.
void b2DistanceJoint::Dump()
{
    b2DumpJointHeader("b2DistanceJointDef", this);
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.length = %.15lef;\n", (double)m_length);
    printf("  jd.frequencyHz = %.15lef;\n", (double)m_frequencyHz);
    printf("  jd.dampingRatio = %.15lef;\n", (double)m_dampingRatio);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
