/*
 * Pulls a point of body B towards a world target with a damped spring of limited force. Body A
 * takes no part in the solving. InitVelocityConstraints turns frequency and damping into the
 * soft-row terms once per step, and SolveVelocityConstraints applies them in each iteration.
 * SetTarget moves the goal between steps.
 */
#include <Box2D/Dynamics/Joints/b2MouseJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// C = pB - target, Cdot = vB + wB x rB; a soft row with the mass of body B itself:
//   impulse = -mass (Cdot + beta C + gamma impulse), its accumulation bounded by dt maxForce.

namespace
{
    // Body B's rotation loses this share each step the joint is solved.
    const float32 k_angularDamping = 0.98f;
}

b2MouseJoint::b2MouseJoint(const b2MouseJointDef* def) : b2Joint(def)
{
    b2Assert(def->target.IsValid());
    b2Assert(b2IsValid(def->maxForce) && def->maxForce >= 0.0f);
    b2Assert(b2IsValid(def->frequencyHz) && def->frequencyHz >= 0.0f);
    b2Assert(b2IsValid(def->dampingRatio) && def->dampingRatio >= 0.0f);

    m_targetA = def->target;
    // The body is held at the point lying under the target now, so the spring starts with no
    // stretch and pulls only once the target or the body moves.
    m_localAnchorB = b2MulT(m_bodyB->GetTransform(), m_targetA);

    m_maxForce = def->maxForce;
    m_impulse.SetZero();

    m_frequencyHz = def->frequencyHz;
    m_dampingRatio = def->dampingRatio;

    m_beta = 0.0f;
    m_gamma = 0.0f;
}

void b2MouseJoint::SetTarget(const b2Vec2& target)
{
    if (m_bodyB->IsAwake() == false)
        m_bodyB->SetAwake(true);
    m_targetA = target;
}

void b2MouseJoint::InitVelocityConstraints(const b2SolverData& data)
{
    b2ReadSolverBody(m_bodyB, &m_indexB, &m_localCenterB, &m_invMassB, &m_invIB);

    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Rot qB(aB);

    float32 mass = m_bodyB->GetMass();

    float32 omega = 2.0f * b2_pi * m_frequencyHz;
    float32 d = 2.0f * mass * m_dampingRatio * omega;
    float32 k = mass * (omega * omega);

    // A body without mass or a frequency of 0 has no spring: the caller's precondition.
    float32 h = data.step.dt;
    b2Assert(d + h * k > b2_epsilon);
    // With mass 1, 5 Hz, damping ratio 0.7 and a step of 1/60, d is about 43.98 and k about
    // 986.96. That makes gamma about 0.993 and beta about 16.3 per second, or some 27% of the
    // error per step.
    m_gamma = h * (d + h * k);
    if (m_gamma != 0.0f)
        m_gamma = 1.0f / m_gamma;
    m_beta = h * k * m_gamma;

    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    // K = [1/m1 + 1/m2] * eye(2) - skew(r1) * invI1 * skew(r1) - skew(r2) * invI2 * skew(r2)
    b2Mat22 K;
    K.ex.x = m_invMassB + m_invIB * m_rB.y * m_rB.y + m_gamma;
    K.ex.y = -m_invIB * m_rB.x * m_rB.y;
    K.ey.x = K.ex.y;
    K.ey.y = m_invMassB + m_invIB * m_rB.x * m_rB.x + m_gamma;

    m_mass = K.GetInverse();

    m_C = cB + m_rB - m_targetA;
    // Turns the position error into a velocity bias, which stays fixed through this step's
    // iterations.
    m_C *= m_beta;

    // Keeps 98% of the spin per step, whatever the step length: 10 becomes 9.8. The warm start is
    // added afterwards and is not damped.
    wB *= k_angularDamping;

    if (data.step.warmStarting)
    {
        m_impulse *= data.step.dtRatio;
        vB += m_invMassB * m_impulse;
        wB += m_invIB * b2Cross(m_rB, m_impulse);
    }
    else
    {
        m_impulse.SetZero();
    }

    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

void b2MouseJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    b2Vec2 Cdot = vB + b2Cross(wB, m_rB);
    b2Vec2 impulse = b2Mul(m_mass, -(Cdot + m_C + m_gamma * m_impulse));

    b2Vec2 oldImpulse = m_impulse;
    m_impulse += impulse;
    // The bound applies to the step's accumulated impulse, not to one iteration's share. At 1/60 s
    // and maxForce 600 it is 10, so a total of (12, 16) is cut to (6, 8), and only the difference
    // from the old total is applied.
    float32 maxImpulse = data.step.dt * m_maxForce;
    if (m_impulse.LengthSquared() > maxImpulse * maxImpulse)
        m_impulse *= maxImpulse / m_impulse.Length();
    impulse = m_impulse - oldImpulse;

    vB += m_invMassB * impulse;
    wB += m_invIB * b2Cross(m_rB, impulse);

    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

// Nothing to correct here: the bias in the velocity row already draws the error down.
bool b2MouseJoint::SolvePositionConstraints(const b2SolverData& data)
{
    B2_NOT_USED(data);
    return true;
}

// The target itself, not a point on body A.
b2Vec2 b2MouseJoint::GetAnchorA() const
{
    return m_targetA;
}

b2Vec2 b2MouseJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

b2Vec2 b2MouseJoint::GetReactionForce(float32 inv_dt) const
{
    return inv_dt * m_impulse;
}

float32 b2MouseJoint::GetReactionTorque(float32 inv_dt) const
{
    return inv_dt * 0.0f;
}

void b2MouseJoint::Dump()
{
    printf("Mouse joint dumping is not supported.\n");
}
