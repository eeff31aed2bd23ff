/*
 * Holds two bodies together at an anchor and at a fixed relative angle, either fully rigid or with
 * a spring on the angle. InitVelocityConstraints builds the inverted effective mass for the chosen
 * mode, works out the spring terms and replays the last impulse. SolveVelocityConstraints applies
 * that matrix to the shared velocities, and SolvePositionConstraints corrects the remaining drift
 * with a matrix of its own. The frequency selects the mode in all three, so it must stay the same
 * throughout a step.
 */
#include <Box2D/Dynamics/Joints/b2WeldJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// Both bodies must be non-null. The current relative angle becomes the rest angle, so the joint
// starts without angular error; the spring settings are not touched.
void b2WeldJointDef::Initialize(b2Body* bA, b2Body* bB, const b2Vec2& anchor)
{
    bodyA = bA;
    bodyB = bB;
    localAnchorA = bodyA->GetLocalPoint(anchor);
    localAnchorB = bodyB->GetLocalPoint(anchor);
    referenceAngle = bodyB->GetAngle() - bodyA->GetAngle();
}

b2WeldJoint::b2WeldJoint(const b2WeldJointDef* def) : b2Joint(def)
{
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;
    m_referenceAngle = def->referenceAngle;
    m_frequencyHz = def->frequencyHz;
    m_dampingRatio = def->dampingRatio;

    m_impulse.SetZero();
    // Zero softness and zero bias describe a rigid angle row.
    m_gamma = 0.0f;
    m_bias = 0.0f;
}

void b2WeldJoint::InitVelocityConstraints(const b2SolverData& data)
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

    // Maps a point-and-angle impulse to the velocity change it causes; each mode below inverts it
    // in its own way.
    b2Mat33 K = b2PointAngleMass(m_rA, m_rB, mA, mB, iA, iB);

    if (m_frequencyHz > 0.0f)
    {
        // Only the point block is inverted here. The angle is solved as a separate row, whose
        // softened mass goes into ez.z below.
        K.GetInverse22(&m_mass);

        float32 invM = iA + iB;
        float32 m = invM > 0.0f ? 1.0f / invM : 0.0f;

        float32 C = aB - aA - m_referenceAngle;

        // Turns frequency and damping ratio into stiffness and damping for the pair's effective
        // inertia. At 2 Hz omega is about 12.57; with m 0.5 and a damping ratio of 0.5, k is about
        // 78.96 and d about 6.28.
        float32 omega = 2.0f * b2_pi * m_frequencyHz;
        float32 d = 2.0f * m * m_dampingRatio * omega;
        float32 k = m * omega * omega;

        float32 h = data.step.dt;
        // The spring is taken implicitly, at the end of the step, which keeps stiff springs
        // stable. Continuing the numbers with h 0.01: 0.01 * (6.28 + 0.79) is about 0.0707, so
        // gamma is about 14.14, and an angle error of 0.1 gives a bias near 1.12.
        m_gamma = h * (d + h * k);
        m_gamma = m_gamma != 0.0f ? 1.0f / m_gamma : 0.0f;
        m_bias = C * h * k * m_gamma;

        // Gamma acts as extra inverse inertia, making the row yield. With invM 2 the sum is about
        // 16.14 and the row's mass about 0.062, against 0.5 when rigid.
        invM += m_gamma;
        m_mass.ez.z = invM != 0.0f ? 1.0f / invM : 0.0f;
    }
    else
    {
        // All three rows are inverted together once, so each velocity iteration needs only a
        // multiplication.
        K.GetSymInverse33(&m_mass);
        m_gamma = 0.0f;
        m_bias = 0.0f;
    }

    if (data.step.warmStarting)
    {
        // Scaled by the ratio of step lengths so that the replayed impulse stands for the same
        // force.
        m_impulse *= data.step.dtRatio;

        b2Vec2 P(m_impulse.x, m_impulse.y);

        vA -= mA * P;
        wA -= iA * (b2Cross(m_rA, P) + m_impulse.z);

        vB += mB * P;
        wB += iB * (b2Cross(m_rB, P) + m_impulse.z);
    }
    else
    {
        // Without warm starting the total must restart at zero, because the spring row reads it
        // back while solving.
        m_impulse.SetZero();
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

void b2WeldJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    // Must match the branch taken in InitVelocityConstraints: m_mass holds a point block plus ez.z
    // in spring mode and a full inverse otherwise.
    if (m_frequencyHz > 0.0f)
    {
        // The angular spring first, then the point rows with the angular velocities it left.
        float32 Cdot2 = wB - wA;

        // The bias pulls the angle back to the reference, and gamma times the total lets the row
        // give way as the impulse grows. Without that last term repeated iterations would stiffen
        // the spring.
        float32 impulse2 = -m_mass.ez.z * (Cdot2 + m_bias + m_gamma * m_impulse.z);
        m_impulse.z += impulse2;

        wA -= iA * impulse2;
        wB += iB * impulse2;

        b2Vec2 Cdot1 = vB + b2Cross(wB, m_rB) - vA - b2Cross(wA, m_rA);

        b2Vec2 impulse1 = -b2Mul22(m_mass, Cdot1);
        m_impulse.x += impulse1.x;
        m_impulse.y += impulse1.y;

        b2Vec2 P = impulse1;

        vA -= mA * P;
        wA -= iA * b2Cross(m_rA, P);

        vB += mB * P;
        wB += iB * b2Cross(m_rB, P);
    }
    else
    {
        b2Vec2 Cdot1 = vB + b2Cross(wB, m_rB) - vA - b2Cross(wA, m_rA);
        float32 Cdot2 = wB - wA;
        b2Vec3 Cdot(Cdot1.x, Cdot1.y, Cdot2);

        // No clamping: a weld resists in both directions, so the impulses may take either sign.
        b2Vec3 impulse = -b2Mul(m_mass, Cdot);
        m_impulse += impulse;

        b2Vec2 P(impulse.x, impulse.y);

        vA -= mA * P;
        wA -= iA * (b2Cross(m_rA, P) + impulse.z);

        vB += mB * P;
        wB += iB * (b2Cross(m_rB, P) + impulse.z);
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

// Corrects positions directly without touching the accumulated impulses, so it adds no velocity.
bool b2WeldJoint::SolvePositionConstraints(const b2SolverData& data)
{
    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;

    b2Rot qA(aA), qB(aB);

    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    float32 positionError, angularError;

    // Solved fresh, not through the step's inverted matrix.
    b2Mat33 K = b2PointAngleMass(rA, rB, mA, mB, iA, iB);

    if (m_frequencyHz > 0.0f)
    {
        // The anchors only: the spring keeps the angle.
        b2Vec2 C1 = cB + rB - cA - rA;

        positionError = C1.Length();
        // The spring is allowed to leave the reference angle, so its deviation must not keep the
        // result false.
        angularError = 0.0f;

        b2Vec2 P = -K.Solve22(C1);

        cA -= mA * P;
        aA -= iA * b2Cross(rA, P);

        cB += mB * P;
        aB += iB * b2Cross(rB, P);
    }
    else
    {
        b2Vec2 C1 = cB + rB - cA - rA;
        float32 C2 = aB - aA - m_referenceAngle;

        positionError = C1.Length();
        angularError = b2Abs(C2);

        b2Vec3 C(C1.x, C1.y, C2);

        // Anchor gap and angle error are removed in one coupled solve, since turning a body to fix
        // its angle also moves its anchor.
        b2Vec3 impulse = -K.Solve33(C);
        b2Vec2 P(impulse.x, impulse.y);

        cA -= mA * P;
        aA -= iA * (b2Cross(rA, P) + impulse.z);

        cB += mB * P;
        aB += iB * (b2Cross(rB, P) + impulse.z);
    }

    data.positions[m_indexA].c = cA;
    data.positions[m_indexA].a = aA;
    data.positions[m_indexB].c = cB;
    data.positions[m_indexB].a = aB;

    // Both errors were taken before this pass's correction, so true means the pose was already
    // within tolerance on entry.
    return positionError <= b2_linearSlop && angularError <= b2_angularSlop;
}

b2Vec2 b2WeldJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2WeldJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

// The force on body B, from the impulse left by the last solve divided by the step time; A
// receives the opposite.
b2Vec2 b2WeldJoint::GetReactionForce(float32 inv_dt) const
{
    b2Vec2 P(m_impulse.x, m_impulse.y);
    return inv_dt * P;
}

// The torque of the angle row: the spring's, damping included, when a frequency is set, and the
// rigid row's otherwise.
float32 b2WeldJoint::GetReactionTorque(float32 inv_dt) const
{
    return inv_dt * m_impulse.z;
}

void b2WeldJoint::Dump()
{
    b2DumpJointHeader("b2WeldJointDef", this);
    // Values print in exponent form followed by a literal f, making them C++ float literals.
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.referenceAngle = %.15lef;\n", (double)m_referenceAngle);
    printf("  jd.frequencyHz = %.15lef;\n", (double)m_frequencyHz);
    printf("  jd.dampingRatio = %.15lef;\n", (double)m_dampingRatio);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
