/*
 * Solves a pulley as a single equation tying the distances of two anchors from their ground
 * points. InitVelocityConstraints must come first in a step, as it stores the arms, rope
 * directions and effective mass that each SolveVelocityConstraints pass reuses.
 * SolvePositionConstraints works the same quantities out afresh from the current positions and
 * corrects the remaining length error. Only m_impulse carries over from step to step.
 */
#include <Box2D/Dynamics/Joints/b2PulleyJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// C = constant - lengthA - ratio lengthB; Cdot = -uA . vpA - ratio uB . vpB.

namespace
{
    // Below this a side's rope has no direction: ten linear slops, as the single-precision product
    // gives them (0x3D4CCCCC, one ulp below the float nearest 0.05).
    constexpr float32 k_minPulleyLength = 10.0f * b2_linearSlop;
    // Stops the build if the product no longer falls below 0.05f, for instance after a larger slop
    // is chosen.
    static_assert(k_minPulleyLength < 0.05f, "the pulley threshold is the single-precision product");
}

void b2PulleyJointDef::Initialize(b2Body* bA, b2Body* bB, const b2Vec2& groundA, const b2Vec2& groundB,
                                  const b2Vec2& anchorA, const b2Vec2& anchorB, float32 r)
{
    // The lengths are measured from the anchors as passed in, so with the bodies in place the
    // joint starts without error.
    bodyA = bA;
    bodyB = bB;
    groundAnchorA = groundA;
    groundAnchorB = groundB;
    localAnchorA = bodyA->GetLocalPoint(anchorA);
    localAnchorB = bodyB->GetLocalPoint(anchorB);
    b2Vec2 dA = anchorA - groundA;
    lengthA = dA.Length();
    b2Vec2 dB = anchorB - groundB;
    lengthB = dB.Length();
    ratio = r;
    // Stricter than the constructor, which rejects just an exact 0.
    b2Assert(ratio > b2_epsilon);
}

b2PulleyJoint::b2PulleyJoint(const b2PulleyJointDef* def) : b2Joint(def)
{
    m_groundAnchorA = def->groundAnchorA;
    m_groundAnchorB = def->groundAnchorB;
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;

    m_lengthA = def->lengthA;
    m_lengthB = def->lengthB;

    b2Assert(def->ratio != 0.0f);
    m_ratio = def->ratio;

    // With lengths 3 and 2 and a ratio of 2 the constant is 7: if A's side grows to 4, B's must
    // shrink to 1.5.
    m_constant = def->lengthA + m_ratio * def->lengthB;

    m_impulse = 0.0f;
    // The reaction reads the directions before the first step makes them.
    m_uA.SetZero();
    m_uB.SetZero();
}

void b2PulleyJoint::InitVelocityConstraints(const b2SolverData& data)
{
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

    // Arms run from the centre of mass to the anchor, and the velocity passes use them unchanged.
    m_rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    m_uA = cA + m_rA - m_groundAnchorA;
    m_uB = cB + m_rB - m_groundAnchorB;

    // Lengths have to be taken before the vectors are scaled to unit length.
    float32 lengthA = m_uA.Length();
    float32 lengthB = m_uB.Length();

    // Too short a rope would mean dividing by almost nothing. A zero direction instead makes this
    // side's impulse and its part of Cdot vanish.
    if (lengthA > k_minPulleyLength)
        m_uA *= 1.0f / lengthA;
    else
        m_uA.SetZero();

    if (lengthB > k_minPulleyLength)
        m_uB *= 1.0f / lengthB;
    else
        m_uB.SetZero();

    // How strongly a pull along the rope turns the body. With rA = (1, 0) and uA = (0, -1) it is
    // -1, so an inverse mass of 0.5 and inverse inertia of 0.25 give mA = 0.75.
    float32 ruA = b2Cross(m_rA, m_uA);
    float32 ruB = b2Cross(m_rB, m_uB);

    float32 mA = m_invMassA + m_invIA * ruA * ruA;
    float32 mB = m_invMassB + m_invIB * ruB * ruB;

    // The ratio counts twice, once scaling B's impulse and once B's speed in Cdot. With mA = mB =
    // 1 and a ratio of 2 the sum is 5, inverted to 0.2.
    m_mass = mA + m_ratio * m_ratio * mB;

    // Stays 0 when neither side can respond, which makes later impulses 0 too.
    if (m_mass > 0.0f)
        m_mass = 1.0f / m_mass;

    if (data.step.warmStarting)
    {
        // Rescales for a changed step length, so that the stored impulse stands for the same
        // force.
        m_impulse *= data.step.dtRatio;

        // A positive impulse pulls each anchor towards its ground point, B's side with ratio times
        // the strength.
        b2Vec2 PA = -(m_impulse)*m_uA;
        b2Vec2 PB = (-m_ratio * m_impulse) * m_uB;

        vA += m_invMassA * PA;
        wA += m_invIA * b2Cross(m_rA, PA);
        vB += m_invMassB * PB;
        wB += m_invIB * b2Cross(m_rB, PB);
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

void b2PulleyJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Vec2 vpA = vA + b2Cross(wA, m_rA);
    b2Vec2 vpB = vB + b2Cross(wB, m_rB);

    // If A's anchor moves away at 2 while B rests, with ratio 1 and a mass of 0.5, Cdot is -2 and
    // the impulse 1. With unit masses and no rotation A then recedes at 1 and B approaches at 1,
    // so Cdot is 0.
    float32 Cdot = -b2Dot(m_uA, vpA) - m_ratio * b2Dot(m_uB, vpB);
    float32 impulse = -m_mass * Cdot;
    // The total is not clamped, because the row is an equality and may act in either direction.
    m_impulse += impulse;

    b2Vec2 PA = -impulse * m_uA;
    b2Vec2 PB = -m_ratio * impulse * m_uB;
    vA += m_invMassA * PA;
    wA += m_invIA * b2Cross(m_rA, PA);
    vB += m_invMassB * PB;
    wB += m_invIB * b2Cross(m_rB, PB);

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

// Uses local directions and a local impulse, leaving the values of the velocity passes and the
// reaction untouched.
bool b2PulleyJoint::SolvePositionConstraints(const b2SolverData& data)
{
    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;

    b2Rot qA(aA), qB(aB);

    b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    b2Vec2 uA = cA + rA - m_groundAnchorA;
    b2Vec2 uB = cB + rB - m_groundAnchorB;

    float32 lengthA = uA.Length();
    float32 lengthB = uB.Length();

    if (lengthA > k_minPulleyLength)
        uA *= 1.0f / lengthA;
    else
        uA.SetZero();

    if (lengthB > k_minPulleyLength)
        uB *= 1.0f / lengthB;
    else
        uB.SetZero();

    float32 ruA = b2Cross(rA, uA);
    float32 ruB = b2Cross(rB, uB);

    float32 mA = m_invMassA + m_invIA * ruA * ruA;
    float32 mB = m_invMassB + m_invIB * ruB * ruB;

    float32 mass = mA + m_ratio * m_ratio * mB;

    if (mass > 0.0f)
        mass = 1.0f / mass;

    // Negative when the rope is too long: a constant of 7 with lengths 4 and 2 and ratio 2 gives
    // -1, hence a positive impulse that shortens both sides.
    float32 C = m_constant - lengthA - m_ratio * lengthB;
    float32 linearError = b2Abs(C);

    float32 impulse = -mass * C;

    b2Vec2 PA = -impulse * uA;
    b2Vec2 PB = -m_ratio * impulse * uB;

    cA += m_invMassA * PA;
    aA += m_invIA * b2Cross(rA, PA);
    cB += m_invMassB * PB;
    aB += m_invIB * b2Cross(rB, PB);

    data.positions[m_indexA].c = cA;
    data.positions[m_indexA].a = aA;
    data.positions[m_indexB].c = cB;
    data.positions[m_indexB].a = aB;

    // Judges the error found before this correction, and strictly: an error of exactly one slop
    // still asks for another pass.
    return linearError < b2_linearSlop;
}

b2Vec2 b2PulleyJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2PulleyJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

b2Vec2 b2PulleyJoint::GetReactionForce(float32 inv_dt) const
{
    b2Vec2 P = m_impulse * m_uB;
    return inv_dt * P;
}

float32 b2PulleyJoint::GetReactionTorque(float32 inv_dt) const
{
    B2_NOT_USED(inv_dt);
    // The equation has no angle term; the bodies turn only through pulls at their anchors.
    return 0.0f;
}

float32 b2PulleyJoint::GetLengthA() const
{
    // Measured from the transform, since m_uA is scaled to unit length and no longer holds the
    // distance.
    b2Vec2 p = m_bodyA->GetWorldPoint(m_localAnchorA);
    b2Vec2 s = m_groundAnchorA;
    b2Vec2 d = p - s;
    return d.Length();
}

float32 b2PulleyJoint::GetLengthB() const
{
    // Not multiplied by the ratio; a caller adding up the rope must do that.
    b2Vec2 p = m_bodyB->GetWorldPoint(m_localAnchorB);
    b2Vec2 s = m_groundAnchorB;
    b2Vec2 d = p - s;
    return d.Length();
}

// Prints the creation lengths, from which the constructor derives the constant again. Current
// lengths would build any remaining position error into the new joint.
void b2PulleyJoint::Dump()
{
    b2DumpJointHeader("b2PulleyJointDef", this);
    printf("  jd.groundAnchorA.Set(%.15lef, %.15lef);\n", (double)m_groundAnchorA.x, (double)m_groundAnchorA.y);
    printf("  jd.groundAnchorB.Set(%.15lef, %.15lef);\n", (double)m_groundAnchorB.x, (double)m_groundAnchorB.y);
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.lengthA = %.15lef;\n", (double)m_lengthA);
    printf("  jd.lengthB = %.15lef;\n", (double)m_lengthB);
    printf("  jd.ratio = %.15lef;\n", (double)m_ratio);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
