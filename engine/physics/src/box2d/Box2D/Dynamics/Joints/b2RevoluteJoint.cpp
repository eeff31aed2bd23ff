/*
 * Solves a hinge between two bodies with impulses that are accumulated over a step.
 * InitVelocityConstraints caches the body data, picks the limit state and reapplies the impulses
 * kept from the last step. SolveVelocityConstraints then adjusts the shared velocity arrays and
 * may run repeatedly, and SolvePositionConstraints removes the drift left in the positions. Both
 * solve phases read the cached indices, inverse masses and limit state, so the initialisation must
 * come first. The accumulated point, limit and motor impulses outlive the step and also feed the
 * reaction and motor torque getters.
 */
#include <Box2D/Dynamics/Joints/b2RevoluteJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// Both bodies must be non-null, as they are used at once to convert the world anchor. If A stands
// at 0.2 rad and B at 0.5, the reference becomes 0.3 and the joint angle starts at 0. Limit and
// motor settings are left as they were.
void b2RevoluteJointDef::Initialize(b2Body* bA, b2Body* bB, const b2Vec2& anchor)
{
    bodyA = bA;
    bodyB = bB;
    localAnchorA = bodyA->GetLocalPoint(anchor);
    localAnchorB = bodyB->GetLocalPoint(anchor);
    referenceAngle = bodyB->GetAngle() - bodyA->GetAngle();
}

b2RevoluteJoint::b2RevoluteJoint(const b2RevoluteJointDef* def) : b2Joint(def)
{
    m_localAnchorA = def->localAnchorA;
    m_localAnchorB = def->localAnchorB;
    m_referenceAngle = def->referenceAngle;

    // Zero totals make the first warm start add nothing.
    m_impulse.SetZero();
    m_motorImpulse = 0.0f;

    m_lowerAngle = def->lowerAngle;
    m_upperAngle = def->upperAngle;
    m_maxMotorTorque = def->maxMotorTorque;
    m_motorSpeed = def->motorSpeed;
    m_enableLimit = def->enableLimit;
    m_enableMotor = def->enableMotor;
    // Starting inactive makes the first contact with a limit count as an entry in
    // InitVelocityConstraints.
    m_limitState = e_inactiveLimit;
}

// Prepares one step: the arms from mass centers to anchors, the effective masses, the limit state
// and the warm start. The joint angle is taken from the solver's position array, and the
// velocities are written back there for the next constraint to build on.
void b2RevoluteJoint::InitVelocityConstraints(const b2SolverData& data)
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

    // The arms start at the mass center, not the body origin, because the solver's velocities are
    // those of the center.
    m_rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
    m_rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

    // J = [-I -r1_skew I r2_skew]
    //     [ 0       -1 0       1]
    // r_skew = [-ry; rx]
    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    // With no inverse inertia on either side no impulse can change the relative angle, so the
    // motor and limit rows are left out; their effective mass would need a division by zero.
    bool fixedRotation = (iA + iB == 0.0f);

    // Kept uninverted, since the limit state decides whether the velocity solver needs all three
    // rows (Solve33) or only the point rows (Solve22).
    m_mass = b2PointAngleMass(m_rA, m_rB, mA, mB, iA, iB);

    // Inverse inertias of 1.5 and 0.5 sum to 2 and give a motor mass of 0.5. A sum of 0 stays 0.
    m_motorMass = iA + iB;
    if (m_motorMass > 0.0f)
        m_motorMass = 1.0f / m_motorMass;

    // A motor that is off must not have its old impulse replayed by the warm start below.
    if (m_enableMotor == false || fixedRotation)
        m_motorImpulse = 0.0f;

    if (m_enableLimit && fixedRotation == false)
    {
        float32 jointAngle = aB - aA - m_referenceAngle;
        // Limits this close act as one angle.
        if (b2Abs(m_upperAngle - m_lowerAngle) < 2.0f * b2_angularSlop)
        {
            m_limitState = e_equalLimits;
        }
        else if (jointAngle <= m_lowerAngle)
        {
            // Entering this limit from another state drops the old impulse, which may have the
            // sign the upper limit uses. Staying at the limit keeps it as a good first guess for
            // this step.
            if (m_limitState != e_atLowerLimit)
                m_impulse.z = 0.0f;
            m_limitState = e_atLowerLimit;
        }
        else if (jointAngle >= m_upperAngle)
        {
            if (m_limitState != e_atUpperLimit)
                m_impulse.z = 0.0f;
            m_limitState = e_atUpperLimit;
        }
        else
        {
            m_limitState = e_inactiveLimit;
            m_impulse.z = 0.0f;
        }
    }
    else
    {
        // A disabled limit and a pair that cannot rotate both end here, which sends the later
        // phases down the point-only path.
        m_limitState = e_inactiveLimit;
    }

    if (data.step.warmStarting)
    {
        // Impulse is force times time, so the totals are scaled to the new step length: going from
        // 0.02 s to 0.01 s gives a ratio of 0.5 and halves them.
        m_impulse *= data.step.dtRatio;
        m_motorImpulse *= data.step.dtRatio;

        b2Vec2 P(m_impulse.x, m_impulse.y);

        vA -= mA * P;
        // Motor and limit impulses are pure torques about the same axis, so they simply add to the
        // turning effect of the point impulse.
        wA -= iA * (b2Cross(m_rA, P) + m_motorImpulse + m_impulse.z);

        vB += mB * P;
        wB += iB * (b2Cross(m_rB, P) + m_motorImpulse + m_impulse.z);
    }
    else
    {
        // The clamps in the velocity solver work on totals, so without warm starting the totals
        // must restart at zero with nothing applied.
        m_impulse.SetZero();
        m_motorImpulse = 0.0f;
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
}

// One iteration over the velocities. Each row computes the velocity error, turns it into an
// impulse, adds that to the running total and applies only the change. The motor goes first, so
// the limit and point rows, solved after it, have the last word when they disagree.
void b2RevoluteJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    float32 mA = m_invMassA, mB = m_invMassB;
    float32 iA = m_invIA, iB = m_invIB;

    bool fixedRotation = (iA + iB == 0.0f);

    // Equal limits fix the angle, leaving the motor nothing to turn.
    if (m_enableMotor && m_limitState != e_equalLimits && fixedRotation == false)
    {
        float32 Cdot = wB - wA - m_motorSpeed;
        float32 impulse = -m_motorMass * Cdot;
        float32 oldImpulse = m_motorImpulse;
        float32 maxImpulse = data.step.dt * m_maxMotorTorque;
        // The total is clamped, not the increment, so the torque bound holds over the whole step
        // and later iterations may take impulse back. With dt 0.1 and a maximum torque of 10 the
        // bound is 1: a total of 0.8 plus 0.5 is cut to 1, and only 0.2 is applied.
        m_motorImpulse = b2Clamp(m_motorImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = m_motorImpulse - oldImpulse;

        wA -= iA * impulse;
        wB += iB * impulse;
    }

    if (m_enableLimit && m_limitState != e_inactiveLimit && fixedRotation == false)
    {
        b2Vec2 Cdot1 = vB + b2Cross(wB, m_rB) - vA - b2Cross(wA, m_rA);
        float32 Cdot2 = wB - wA;
        b2Vec3 Cdot(Cdot1.x, Cdot1.y, Cdot2);

        // Point and angle rows are solved together, because an impulse at the anchor also turns
        // the bodies and a limit torque also moves the anchors.
        b2Vec3 impulse = -m_mass.Solve33(Cdot);

        if (m_limitState == e_equalLimits)
        {
            // Equal limits act as a rigid angle, so the impulse may have either sign.
            m_impulse += impulse;
        }
        else if (m_limitState == e_atLowerLimit)
        {
            // The limit only pushes: an impulse that would turn negative is dropped and the point
            // rows solved alone.
            float32 newImpulse = m_impulse.z + impulse.z;
            if (newImpulse < 0.0f)
            {
                // Taking back the whole limit impulse changes the anchor velocity by -m_impulse.z
                // times the coupling column ez. Moving that known term to the right-hand side lets
                // the two point rows correct for it in the same solve.
                b2Vec2 rhs = -Cdot1 + m_impulse.z * b2Vec2(m_mass.ez.x, m_mass.ez.y);
                b2Vec2 reduced = m_mass.Solve22(rhs);
                impulse.x = reduced.x;
                impulse.y = reduced.y;
                // The increment cancels exactly what was accumulated, leaving the total at 0; a
                // total of 0.3 gives an increment of -0.3.
                impulse.z = -m_impulse.z;
                m_impulse.x += reduced.x;
                m_impulse.y += reduced.y;
                m_impulse.z = 0.0f;
            }
            else
            {
                m_impulse += impulse;
            }
        }
        else if (m_limitState == e_atUpperLimit)
        {
            // Mirror of the lower limit: here the total may only be zero or negative, turning B
            // back relative to A.
            float32 newImpulse = m_impulse.z + impulse.z;
            if (newImpulse > 0.0f)
            {
                b2Vec2 rhs = -Cdot1 + m_impulse.z * b2Vec2(m_mass.ez.x, m_mass.ez.y);
                b2Vec2 reduced = m_mass.Solve22(rhs);
                impulse.x = reduced.x;
                impulse.y = reduced.y;
                impulse.z = -m_impulse.z;
                m_impulse.x += reduced.x;
                m_impulse.y += reduced.y;
                m_impulse.z = 0.0f;
            }
            else
            {
                m_impulse += impulse;
            }
        }

        b2Vec2 P(impulse.x, impulse.y);

        vA -= mA * P;
        wA -= iA * (b2Cross(m_rA, P) + impulse.z);

        vB += mB * P;
        wB += iB * (b2Cross(m_rB, P) + impulse.z);
    }
    else
    {
        // With no active limit the angle is free, and only the relative velocity of the two
        // anchors is driven to zero.
        b2Vec2 Cdot = vB + b2Cross(wB, m_rB) - vA - b2Cross(wA, m_rA);
        b2Vec2 impulse = m_mass.Solve22(-Cdot);

        m_impulse.x += impulse.x;
        m_impulse.y += impulse.y;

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

// One pass over the positions: the angle limit first, then the anchors. It changes positions
// directly and leaves the accumulated impulses alone, so the correction adds no velocity.
bool b2RevoluteJoint::SolvePositionConstraints(const b2SolverData& data)
{
    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;

    b2Rot qA(aA), qB(aB);

    float32 angularError = 0.0f;
    float32 positionError = 0.0f;

    bool fixedRotation = (m_invIA + m_invIB == 0.0f);

    // The angle limit, by the state this step's start decided.
    if (m_enableLimit && m_limitState != e_inactiveLimit && fixedRotation == false)
    {
        float32 angle = aB - aA - m_referenceAngle;
        float32 limitImpulse = 0.0f;

        if (m_limitState == e_equalLimits)
        {
            // Two-sided, since either direction is an error here; the clamp bounds the turn made
            // in one pass.
            float32 C = b2Clamp(angle - m_lowerAngle, -b2_maxAngularCorrection, b2_maxAngularCorrection);
            limitImpulse = -m_motorMass * C;
            angularError = b2Abs(C);
        }
        else if (m_limitState == e_atLowerLimit)
        {
            // C is negative beyond the limit: with a lower limit of -0.5 and an angle of -0.6 it
            // is -0.1, an error of 0.1, and the pass corrects at most 0.1 less the slop. Inside
            // the range the error is negative and passes the final test.
            float32 C = angle - m_lowerAngle;
            angularError = -C;

            // Leave the slop and keep the correction small.
            C = b2Clamp(C + b2_angularSlop, -b2_maxAngularCorrection, 0.0f);
            limitImpulse = -m_motorMass * C;
        }
        else if (m_limitState == e_atUpperLimit)
        {
            float32 C = angle - m_upperAngle;
            angularError = C;

            // Positive beyond the upper limit, so the slop is subtracted and the clamp keeps only
            // positive values.
            C = b2Clamp(C - b2_angularSlop, 0.0f, b2_maxAngularCorrection);
            limitImpulse = -m_motorMass * C;
        }

        // The two turns are shared by inverse inertia and together change the joint angle by -C,
        // because m_motorMass is the inverse of their sum.
        aA -= m_invIA * limitImpulse;
        aB += m_invIB * limitImpulse;
    }

    // The point, with the corrected angles.
    {
        qA.Set(aA);
        qB.Set(aB);
        b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_localCenterA);
        b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_localCenterB);

        b2Vec2 C = cB + rB - cA - rA;
        positionError = C.Length();

        float32 mA = m_invMassA, mB = m_invMassB;
        float32 iA = m_invIA, iB = m_invIB;

        // Built anew from the current arms; m_mass still describes the pose at the start of the
        // step.
        b2Mat22 K;
        K.ex.x = mA + mB + iA * rA.y * rA.y + iB * rB.y * rB.y;
        K.ex.y = -iA * rA.x * rA.y - iB * rB.x * rB.y;
        K.ey.x = K.ex.y;
        K.ey.y = mA + mB + iA * rA.x * rA.x + iB * rB.x * rB.x;

        b2Vec2 impulse = -K.Solve(C);

        cA -= mA * impulse;
        aA -= iA * b2Cross(rA, impulse);

        cB += mB * impulse;
        aB += iB * b2Cross(rB, impulse);
    }

    data.positions[m_indexA].c = cA;
    data.positions[m_indexA].a = aA;
    data.positions[m_indexB].c = cB;
    data.positions[m_indexB].a = aB;

    // The anchor error is measured after the limit correction but before the point correction, and
    // the angular error before both, so true means the errors this pass found were already within
    // tolerance.
    return positionError <= b2_linearSlop && angularError <= b2_angularSlop;
}

b2Vec2 b2RevoluteJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2RevoluteJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

// Dividing the impulse by the step time gives the force on body B; A receives the opposite. An
// impulse of 0.5 with inv_dt 60 reads as 30.
b2Vec2 b2RevoluteJoint::GetReactionForce(float32 inv_dt) const
{
    b2Vec2 P(m_impulse.x, m_impulse.y);
    return inv_dt * P;
}

float32 b2RevoluteJoint::GetReactionTorque(float32 inv_dt) const
{
    return inv_dt * m_impulse.z;
}

// The difference is not wrapped to one turn here, and the limits are compared with the same
// unwrapped form.
float32 b2RevoluteJoint::GetJointAngle() const
{
    return m_bodyB->m_sweep.a - m_bodyA->m_sweep.a - m_referenceAngle;
}

float32 b2RevoluteJoint::GetJointSpeed() const
{
    return m_bodyB->m_angularVelocity - m_bodyA->m_angularVelocity;
}

void b2RevoluteJoint::EnableMotor(bool flag)
{
    // Sleeping bodies are not simulated, so without waking them the new setting would have no
    // effect until something else did.
    WakeBodies();
    // The accumulated motor impulse stays until the next InitVelocityConstraints, which clears it
    // if the motor is off.
    m_enableMotor = flag;
}

float32 b2RevoluteJoint::GetMotorTorque(float32 inv_dt) const
{
    return inv_dt * m_motorImpulse;
}

void b2RevoluteJoint::SetMotorSpeed(float32 speed)
{
    WakeBodies();
    m_motorSpeed = speed;
}

void b2RevoluteJoint::SetMaxMotorTorque(float32 torque)
{
    WakeBodies();
    m_maxMotorTorque = torque;
}

void b2RevoluteJoint::EnableLimit(bool flag)
{
    if (flag != m_enableLimit)
    {
        WakeBodies();
        m_enableLimit = flag;
        // An impulse gathered under the old setting would otherwise be replayed by the next warm
        // start.
        m_impulse.z = 0.0f;
    }
}

void b2RevoluteJoint::SetLimits(float32 lower, float32 upper)
{
    // Equal values are allowed and lock the angle through the equal-limits state.
    b2Assert(lower <= upper);

    if (lower != m_lowerAngle || upper != m_upperAngle)
    {
        WakeBodies();
        // The old impulse belonged to the old range and may not fit the new one.
        m_impulse.z = 0.0f;
        m_lowerAngle = lower;
        m_upperAngle = upper;
    }
}

void b2RevoluteJoint::Dump()
{
    b2DumpJointHeader("b2RevoluteJointDef", this);
    // The format ends in a literal f after the exponent form, so 0.5 prints as
    // 5.000000000000000e-01f, a valid C++ float literal.
    printf("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", (double)m_localAnchorA.x, (double)m_localAnchorA.y);
    printf("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", (double)m_localAnchorB.x, (double)m_localAnchorB.y);
    printf("  jd.referenceAngle = %.15lef;\n", (double)m_referenceAngle);
    printf("  jd.enableLimit = bool(%d);\n", m_enableLimit);
    printf("  jd.lowerAngle = %.15lef;\n", (double)m_lowerAngle);
    printf("  jd.upperAngle = %.15lef;\n", (double)m_upperAngle);
    printf("  jd.enableMotor = bool(%d);\n", m_enableMotor);
    printf("  jd.motorSpeed = %.15lef;\n", (double)m_motorSpeed);
    printf("  jd.maxMotorTorque = %.15lef;\n", (double)m_maxMotorTorque);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
