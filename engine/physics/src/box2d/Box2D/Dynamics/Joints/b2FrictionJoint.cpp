/*
 * Resists relative sliding and turning of two bodies at an anchor, up to a maximum force and
 * torque. InitVelocityConstraints prepares the lever arms and effective masses and applies the
 * previous impulses again; SolveVelocityConstraints then drives the relative velocities towards
 * zero, limiting the accumulated impulses rather than each pass's share. It works on velocity
 * alone, so any drift in position stays.
 */
#include <Box2D/Dynamics/Joints/b2FrictionJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// Linear rows Cdot = vB + wB x rB - vA - wA x rA, angular row Cdot = wB - wA; each accumulated
// impulse bounded by dt times its limit.

void b2FrictionJointDef::Initialize(b2Body* bA, b2Body* bB, const b2Vec2& anchor)
{
    bodyA = bA;
    bodyB = bB;
    // One world point gives both local anchors, so they coincide at first and may separate as the
    // bodies slide.
    localAnchorA = bodyA->GetLocalPoint(anchor);
    localAnchorB = bodyB->GetLocalPoint(anchor);
}

b2FrictionJoint::b2FrictionJoint(const b2FrictionJointDef* def) : b2Joint(def)
{
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;

    m_linearImpulse.SetZero();
    m_angularImpulse = 0.0f;

    m_maxForce = def->maxForce;
    m_maxTorque = def->maxTorque;
}

void b2FrictionJoint::InitVelocityConstraints(const b2SolverData& data)
{
    b2ReadSolverBody(m_bodyA, &m_indexA, &m_localCenterA, &m_invMassA, &m_invIA);
    b2ReadSolverBody(m_bodyB, &m_indexB, &m_localCenterB, &m_invMassB, &m_invIB);

    float32 aA = data.positions[m_indexA].a;
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;

    float32 aB = data.positions[m_indexB].a;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Rot qA(aA), qB(aB);

    m_rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    b2Mat22 K;
    // K maps an impulse at the anchor to the change in relative velocity there. It is symmetric,
    // and its off-diagonal terms appear because an off-centre push also turns the body. With both
    // inverse masses 1, iA 1, iB 0 and m_rA (1, 0), K.ex.x is 2 and K.ey.y is 3.
    K.ex.x = mA + mB + iA * m_rA.y * m_rA.y + iB * m_rB.y * m_rB.y;
    K.ex.y = -iA * m_rA.x * m_rA.y - iB * m_rB.x * m_rB.y;
    K.ey.x = K.ex.y;
    K.ey.y = mA + mB + iA * m_rA.x * m_rA.x + iB * m_rB.x * m_rB.x;

    m_linearMass = K.GetInverse();

    m_angularMass = iA + iB;
    // When neither body can rotate the sum is 0 and stays 0, which avoids the division and makes
    // the angular impulse 0.
    if (m_angularMass > 0.0f)
        m_angularMass = 1.0f / m_angularMass;

    if (data.step.warmStarting)
    {
        // Both impulses are scaled to the new step length before reuse, since the same force over
        // a longer step gives a larger impulse.
        m_linearImpulse *= data.step.dtRatio;
        m_angularImpulse *= data.step.dtRatio;

        b2Vec2 P(m_linearImpulse.x, m_linearImpulse.y);
        vA -= mA * P;
        wA -= iA * (b2Cross(m_rA, P) + m_angularImpulse);
        vB += mB * P;
        wB += iB * (b2Cross(m_rB, P) + m_angularImpulse);
    }
    else
    {
        m_linearImpulse.SetZero();
        m_angularImpulse = 0.0f;
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

void b2FrictionJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    float32 h = data.step.dt;

    // The angular row first.
    {
        float32 Cdot = wB - wA;
        float32 impulse = -m_angularMass * Cdot;

        float32 oldImpulse = m_angularImpulse;
        float32 maxImpulse = h * m_maxTorque;
        // The running total is clamped and only the difference is applied, so a later pass can
        // take back what an earlier one gave. With a limit of 1, a total of 0.8 and a new impulse
        // of 0.5, the total becomes 1 and 0.2 is applied.
        m_angularImpulse = b2Clamp(m_angularImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = m_angularImpulse - oldImpulse;

        wA -= iA * impulse;
        wB += iB * impulse;
    }

    // The linear rows, with the angular velocities the first left.
    {
        b2Vec2 Cdot = vB + b2Cross(wB, m_rB) - vA - b2Cross(wA, m_rA);

        b2Vec2 impulse = -b2Mul(m_linearMass, Cdot);
        b2Vec2 oldImpulse = m_linearImpulse;
        m_linearImpulse += impulse;

        float32 maxImpulse = h * m_maxForce;

        // The limit is on the vector's length, so friction is equally strong in every direction. A
        // total of (3, 4) with a limit of 2.5 is scaled to (1.5, 2). Comparing squares avoids a
        // square root while under the limit.
        if (m_linearImpulse.LengthSquared() > maxImpulse * maxImpulse)
        {
            m_linearImpulse.Normalize();
            m_linearImpulse *= maxImpulse;
        }

        // The change must be taken after the limiting, or the bodies would receive more than the
        // stored total accounts for.
        impulse = m_linearImpulse - oldImpulse;

        vA -= mA * impulse;
        wA -= iA * b2Cross(m_rA, impulse);

        vB += mB * impulse;
        wB += iB * b2Cross(m_rB, impulse);
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

bool b2FrictionJoint::SolvePositionConstraints(const b2SolverData& data)
{
    B2_NOT_USED(data);
    // There is no position error to correct, so the joint never holds up the position passes.
    return true;
}

b2Vec2 b2FrictionJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2FrictionJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

b2Vec2 b2FrictionJoint::GetReactionForce(float32 inv_dt) const
{
    return inv_dt * m_linearImpulse;
}

float32 b2FrictionJoint::GetReactionTorque(float32 inv_dt) const
{
    return inv_dt * m_angularImpulse;
}

void b2FrictionJoint::SetMaxForce(float32 force)
{
    // The limit must be finite and not negative, as it forms the bound of the clamp; 0 turns the
    // linear friction off.
    b2Assert(b2IsValid(force) && force >= 0.0f);
    m_maxForce = force;
}

void b2FrictionJoint::SetMaxTorque(float32 torque)
{
    b2Assert(b2IsValid(torque) && torque >= 0.0f);
    m_maxTorque = torque;
}

// Writes out the settings as C++ source, without the accumulated impulses, so a rebuilt joint
// starts with none.
void b2FrictionJoint::Dump()
{
    b2DumpJointHeader("b2FrictionJointDef", this);
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.maxForce = %.15lef;\n", (double)m_maxForce);
    printf("  jd.maxTorque = %.15lef;\n", (double)m_maxTorque);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
