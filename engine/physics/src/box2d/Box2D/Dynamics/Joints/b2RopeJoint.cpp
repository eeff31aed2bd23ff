/*
 * Keeps two anchors from moving further apart than a maximum length, using a single row along the
 * line between them. InitVelocityConstraints fixes that direction, the current length and the
 * effective mass for the step and replays the previous impulse. SolveVelocityConstraints then
 * corrects the shared velocities against these frozen values, while SolvePositionConstraints
 * measures the length again and shortens any excess. The accumulated impulse is kept between steps
 * and, with the stored direction, gives the reaction force.
 */
#include <Box2D/Dynamics/Joints/b2RopeJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// C = |pB - pA| - maxLength <= 0, Cdot = u . (vB + wB x rB - vA - wA x rA). While slack the row is
// predictive: it acts only when the anchors would pass the maximum within the step.

b2RopeJoint::b2RopeJoint(const b2RopeJointDef* def) : b2Joint(def)
{
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;

    m_maxLength = def->maxLength;

    m_mass = 0.0f;
    m_impulse = 0.0f;
    m_state = e_inactiveLimit;
    m_length = 0.0f;
    // The reaction reads the direction before the first step makes it.
    m_u.SetZero();
}

void b2RopeJoint::InitVelocityConstraints(const b2SolverData& data)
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

    m_rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);
    // Points from A's anchor to B's; its length is taken before it is scaled to a unit vector.
    m_u = cB + m_rB - cA - m_rA;

    m_length = m_u.Length();

    float32 C = m_length - m_maxLength;
    if (C > 0.0f)
        m_state = e_atUpperLimit;
    else
        m_state = e_inactiveLimit;

    // Below the slop the direction is unreliable and dividing by the length could blow up.
    if (m_length > b2_linearSlop)
    {
        m_u *= 1.0f / m_length;
    }
    else
    {
        // Coincident anchors: nothing this step.
        m_u.SetZero();
        m_mass = 0.0f;
        m_impulse = 0.0f;
        // Leaving early is harmless to the velocities, which have not been changed yet. With zero
        // mass, direction and impulse, both solve phases apply nothing for the rest of the step.
        return;
    }

    float32 crA = b2Cross(m_rA, m_u);
    float32 crB = b2Cross(m_rB, m_u);
    // How readily the anchors separate along the rope per unit of impulse. Two bodies of inverse
    // mass 1 with the anchors at their centers give 2, hence an effective mass of 0.5; off-center
    // anchors add the turning terms.
    float32 invMass = m_invMassA + m_invIA * crA * crA + m_invMassB + m_invIB * crB * crB;

    // Zero when neither body can respond, which makes each later impulse zero too.
    m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;

    if (data.step.warmStarting)
    {
        // Rescaled to the new step length, as an impulse grows with the time a force acts.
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

// One velocity iteration; m_length and m_u stay as they were at the start of the step, and only
// the velocities and the total impulse change.
void b2RopeJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Vec2 vpA = vA + b2Cross(wA, m_rA);
    b2Vec2 vpB = vB + b2Cross(wB, m_rB);
    float32 C = m_length - m_maxLength;
    float32 Cdot = b2Dot(m_u, vpB - vpA);

    // Slack: act only if the anchors would pass the maximum within this step.
    if (C < 0.0f)
        Cdot += data.step.inv_dt * C;

    // Example: maximum 2, length 1.9 and inv_dt 60 make the slack worth -6. Anchors parting at 4
    // give -2, which asks for a push and is clamped away; parting at 9 leaves 3 to remove, so they
    // end at 6 and just use up the 0.1 of slack.
    float32 impulse = -m_mass * Cdot;
    float32 oldImpulse = m_impulse;
    // The total, not the increment, is held at or below zero. A later iteration can therefore
    // return some of an earlier pull without ever making the rope push.
    m_impulse = b2Min(0.0f, m_impulse + impulse);
    impulse = m_impulse - oldImpulse;

    // A negative impulse along the A-to-B direction draws B towards A, and the opposite signs
    // below draw A towards B.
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

bool b2RopeJoint::SolvePositionConstraints(const b2SolverData& data)
{
    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;

    b2Rot qA(aA), qB(aB);

    b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_localCenterB);
    b2Vec2 u = cB + rB - cA - rA;

    // Measured afresh, because the positions have moved since the step began.
    float32 length = u.Normalize();
    float32 C = length - m_maxLength;

    // Only shortens.
    C = b2Clamp(C, 0.0f, b2_maxLinearCorrection);

    // Reuses the effective mass from the start of the step as an approximation; repeated passes
    // close what is left. A slack rope has C at 0 and moves nothing.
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

    // Uses the unclamped length from before this pass's correction, so a slack rope passes at once
    // and a long excess needs further passes.
    return length - m_maxLength < b2_linearSlop;
}

b2Vec2 b2RopeJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2RopeJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

b2Vec2 b2RopeJoint::GetReactionForce(float32 inv_dt) const
{
    b2Vec2 F = (inv_dt * m_impulse) * m_u;
    return F;
}

// The force acts along the line through both anchors and the joint has no angular row, so there is
// no torque to report.
float32 b2RopeJoint::GetReactionTorque(float32 inv_dt) const
{
    B2_NOT_USED(inv_dt);
    return 0.0f;
}

void b2RopeJoint::Dump()
{
    b2DumpJointHeader("b2RopeJointDef", this);
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.maxLength = %.15lef;\n", (double)m_maxLength);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
