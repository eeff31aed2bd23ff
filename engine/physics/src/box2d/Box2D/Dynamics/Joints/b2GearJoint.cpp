/*
 * Holds one scalar equation between the coordinates of two existing revolute or prismatic joints,
 * acting on up to four bodies at once. The constructor takes bodies, anchors and axes from those
 * joints and stores the starting sum as the constant. In each step InitVelocityConstraints caches
 * the body data, Jacobians and inverted mass, and SolveVelocityConstraints uses them to cancel the
 * relative speed. SolvePositionConstraints reuses the cached masses and centres but rebuilds the
 * Jacobians from the current placements. The accumulated impulse outlives the step, for the next
 * warm start and the reaction getters.
 */
#include <Box2D/Dynamics/Joints/b2GearJoint.h>

#include <stdio.h>

#include <Box2D/Dynamics/Joints/b2PrismaticJoint.h>
#include <Box2D/Dynamics/Joints/b2RevoluteJoint.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2TimeStep.h>

// Revolute side: coordinate = aA - aC - referenceAngle, J = [0 1 0 -1].
// Prismatic side: coordinate = (pA - pC) . axis in C's frame, J = [u (rA x u) -u -(rC x u)].
// C = coordinate1 + ratio coordinate2 - constant, one row over the four bodies.

namespace
{
    // One side of the gear at creation: its joint's anchors, reference angle and axis, and the
    // coordinate from the two bodies' current placements (fixed is the joint's body A, moving its
    // body B).
    float32 SideAtCreation(b2Joint* joint, b2Vec2* localAnchorFixed, b2Vec2* localAnchorMoving,
                           float32* referenceAngle, b2Vec2* localAxis)
    {
        b2Body* fixed = joint->GetBodyA();
        b2Body* moving = joint->GetBodyB();
        // Read from the sweep as a plain angle, because a rotation held as sine and cosine cannot
        // tell one turn from two.
        float32 aMoving = moving->m_sweep.a;
        float32 aFixed = fixed->m_sweep.a;

        if (joint->GetType() == e_revoluteJoint)
        {
            b2RevoluteJoint* revolute = (b2RevoluteJoint*)joint;
            *localAnchorFixed = revolute->GetLocalAnchorA();
            *localAnchorMoving = revolute->GetLocalAnchorB();
            *referenceAngle = revolute->GetReferenceAngle();
            localAxis->SetZero();
            return aMoving - aFixed - *referenceAngle;
        }

        // Whatever is not revolute is read as prismatic through an unchecked cast, so the
        // constructor asserts both kinds before it calls this.
        b2PrismaticJoint* prismatic = (b2PrismaticJoint*)joint;
        *localAnchorFixed = prismatic->GetLocalAnchorA();
        *localAnchorMoving = prismatic->GetLocalAnchorB();
        *referenceAngle = prismatic->GetReferenceAngle();
        *localAxis = prismatic->GetLocalAxisA();

        const b2Transform& xfFixed = fixed->GetTransform();
        const b2Transform& xfMoving = moving->GetTransform();
        b2Vec2 pFixed = *localAnchorFixed;
        // Finds the moving anchor relative to the fixed body's origin, then turns it into that
        // body's frame, where the axis and the fixed anchor live. With both bodies unrotated at
        // (1, 0) and (4, 0), zero anchors and axis (1, 0), this gives (3, 0) and a coordinate of
        // 3.
        b2Vec2 pMoving = b2MulT(xfFixed.q, b2Mul(xfMoving.q, *localAnchorMoving) + (xfMoving.p - xfFixed.p));
        return b2Dot(pMoving - pFixed, *localAxis);
    }
}

b2GearJoint::b2GearJoint(const b2GearJointDef* def) : b2Joint(def)
{
    m_joint1 = def->joint1;
    m_joint2 = def->joint2;

    m_typeA = m_joint1->GetType();
    m_typeB = m_joint2->GetType();

    b2Assert(m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint);
    b2Assert(m_typeB == e_revoluteJoint || m_typeB == e_prismaticJoint);

    // joint1: body C to body A.
    m_bodyC = m_joint1->GetBodyA();
    // Replaces the body A that the base constructor copied from the definition; body B is replaced
    // the same way below. The definition's own two bodies must still differ, since the base
    // asserts it.
    m_bodyA = m_joint1->GetBodyB();
    float32 coordinateA = SideAtCreation(m_joint1, &m_localAnchorC, &m_localAnchorA, &m_referenceAngleA, &m_localAxisC);

    // joint2: body D to body B.
    m_bodyD = m_joint2->GetBodyA();
    m_bodyB = m_joint2->GetBodyB();
    float32 coordinateB = SideAtCreation(m_joint2, &m_localAnchorD, &m_localAnchorB, &m_referenceAngleB, &m_localAxisD);

    m_ratio = def->ratio;

    // Whatever relation holds now becomes the target, so a new gear starts without error:
    // coordinates 0.5 and 0.25 with ratio 2 give 1.0.
    m_constant = coordinateA + m_ratio * coordinateB;

    m_impulse = 0.0f;
    // The reaction reads the Jacobians before the first step makes them.
    m_JvAC.SetZero();
    m_JvBD.SetZero();
    m_JwA = m_JwB = m_JwC = m_JwD = 0.0f;
}

// Must run before the two solve methods in a step: both rely on the indices, inverse masses and
// centres read here.
void b2GearJoint::InitVelocityConstraints(const b2SolverData& data)
{
    b2ReadSolverBody(m_bodyA, &m_indexA, &m_lcA, &m_mA, &m_iA);
    b2ReadSolverBody(m_bodyB, &m_indexB, &m_lcB, &m_mB, &m_iB);
    b2ReadSolverBody(m_bodyC, &m_indexC, &m_lcC, &m_mC, &m_iC);
    b2ReadSolverBody(m_bodyD, &m_indexD, &m_lcD, &m_mD, &m_iD);

    float32 aA = data.positions[m_indexA].a;
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;

    float32 aB = data.positions[m_indexB].a;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;

    float32 aC = data.positions[m_indexC].a;
    b2Vec2 vC = data.velocities[m_indexC].v;
    float32 wC = data.velocities[m_indexC].w;

    float32 aD = data.positions[m_indexD].a;
    b2Vec2 vD = data.velocities[m_indexD].v;
    float32 wD = data.velocities[m_indexD].w;

    b2Rot qA(aA), qB(aB), qC(aC), qD(aD);

    // Sums each body's inverse mass or inertia times its squared Jacobian entry over both sides,
    // and is inverted once both are in.
    m_mass = 0.0f;

    if (m_typeA == e_revoluteJoint)
    {
        m_JvAC.SetZero();
        // The entries of C and D are stored without their minus sign; the solver subtracts
        // wherever it uses them. Changing the sign here alone would push both bodies the same way.
        m_JwA = 1.0f;
        m_JwC = 1.0f;
        m_mass += m_iA + m_iC;
    }
    else
    {
        // The axis is fixed in body C and turns with it. The arms start at the centres of mass,
        // because the velocities solved here are those of the centres.
        b2Vec2 u = b2Mul(qC, m_localAxisC);
        b2Vec2 rC = b2Mul(qC, m_localAnchorC - m_lcC);
        b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_lcA);
        m_JvAC = u;
        m_JwC = b2Cross(rC, u);
        m_JwA = b2Cross(rA, u);
        m_mass += m_mC + m_mA + m_iC * m_JwC * m_JwC + m_iA * m_JwA * m_JwA;
    }

    if (m_typeB == e_revoluteJoint)
    {
        m_JvBD.SetZero();
        // The ratio is folded into this side's Jacobian, so it enters the mass squared: ratio 2
        // with inverse inertias 1 and 0 adds 4.
        m_JwB = m_ratio;
        m_JwD = m_ratio;
        m_mass += m_ratio * m_ratio * (m_iB + m_iD);
    }
    else
    {
        b2Vec2 u = b2Mul(qD, m_localAxisD);
        b2Vec2 rD = b2Mul(qD, m_localAnchorD - m_lcD);
        b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_lcB);
        m_JvBD = m_ratio * u;
        m_JwD = m_ratio * b2Cross(rD, u);
        m_JwB = m_ratio * b2Cross(rB, u);
        m_mass += m_ratio * m_ratio * (m_mD + m_mB) + m_iD * m_JwD * m_JwD + m_iB * m_JwB * m_JwB;
    }

    // The sum is zero when no body can respond along the row, for example when all inverse masses
    // and inertias are zero. A zero mass then makes each new impulse zero instead of dividing by
    // zero.
    m_mass = m_mass > 0.0f ? 1.0f / m_mass : 0.0f;

    // The impulse is applied as it is: a gear's warm start is not scaled by the step ratio.
    if (data.step.warmStarting)
    {
        vA += (m_mA * m_impulse) * m_JvAC;
        wA += m_iA * m_impulse * m_JwA;
        vB += (m_mB * m_impulse) * m_JvBD;
        wB += m_iB * m_impulse * m_JwB;
        vC -= (m_mC * m_impulse) * m_JvAC;
        wC -= m_iC * m_impulse * m_JwC;
        vD -= (m_mD * m_impulse) * m_JvBD;
        wD -= m_iD * m_impulse * m_JwD;
    }
    else
    {
        m_impulse = 0.0f;
    }

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
    data.velocities[m_indexC].v = vC;
    data.velocities[m_indexC].w = wC;
    data.velocities[m_indexD].v = vD;
    data.velocities[m_indexD].w = wD;
}

void b2GearJoint::SolveVelocityConstraints(const b2SolverData& data)
{
    b2Vec2 vA = data.velocities[m_indexA].v;
    float32 wA = data.velocities[m_indexA].w;
    b2Vec2 vB = data.velocities[m_indexB].v;
    float32 wB = data.velocities[m_indexB].w;
    b2Vec2 vC = data.velocities[m_indexC].v;
    float32 wC = data.velocities[m_indexC].w;
    b2Vec2 vD = data.velocities[m_indexD].v;
    float32 wD = data.velocities[m_indexD].w;

    // There is no position term here; drift is left to SolvePositionConstraints. For two revolute
    // sides with ratio 2, wA = 1, the other bodies at rest, inverse inertias 1 for A and B and 0
    // for C and D, Cdot is 1 and the mass 1/5. The impulse of -0.2 gives wA = 0.8 and wB = -0.4,
    // and 0.8 + 2 x -0.4 = 0.
    float32 Cdot = b2Dot(m_JvAC, vA - vC) + b2Dot(m_JvBD, vB - vD);
    Cdot += (m_JwA * wA - m_JwC * wC) + (m_JwB * wB - m_JwD * wD);

    float32 impulse = -m_mass * Cdot;
    // The total is not clamped, since the gear holds in both directions and the impulse may take
    // either sign.
    m_impulse += impulse;

    vA += (m_mA * impulse) * m_JvAC;
    wA += m_iA * impulse * m_JwA;
    vB += (m_mB * impulse) * m_JvBD;
    wB += m_iB * impulse * m_JwB;
    vC -= (m_mC * impulse) * m_JvAC;
    wC -= m_iC * impulse * m_JwC;
    vD -= (m_mD * impulse) * m_JvBD;
    wD -= m_iD * impulse * m_JwD;

    data.velocities[m_indexA].v = vA;
    data.velocities[m_indexA].w = wA;
    data.velocities[m_indexB].v = vB;
    data.velocities[m_indexB].w = wB;
    data.velocities[m_indexC].v = vC;
    data.velocities[m_indexC].w = wC;
    data.velocities[m_indexD].v = vD;
    data.velocities[m_indexD].w = wD;
}

// Rebuilds the Jacobians and mass on each call, because the placements have changed since
// InitVelocityConstraints and change again with each iteration. The results stay local, so the
// cached ones that the reaction getters read are untouched.
bool b2GearJoint::SolvePositionConstraints(const b2SolverData& data)
{
    b2Vec2 cA = data.positions[m_indexA].c;
    float32 aA = data.positions[m_indexA].a;
    b2Vec2 cB = data.positions[m_indexB].c;
    float32 aB = data.positions[m_indexB].a;
    b2Vec2 cC = data.positions[m_indexC].c;
    float32 aC = data.positions[m_indexC].a;
    b2Vec2 cD = data.positions[m_indexD].c;
    float32 aD = data.positions[m_indexD].a;

    b2Rot qA(aA), qB(aB), qC(aC), qD(aD);

    float32 coordinateA, coordinateB;

    b2Vec2 JvAC, JvBD;
    float32 JwA, JwB, JwC, JwD;
    float32 mass = 0.0f;

    if (m_typeA == e_revoluteJoint)
    {
        JvAC.SetZero();
        JwA = 1.0f;
        JwC = 1.0f;
        mass += m_iA + m_iC;

        coordinateA = aA - aC - m_referenceAngleA;
    }
    else
    {
        b2Vec2 u = b2Mul(qC, m_localAxisC);
        b2Vec2 rC = b2Mul(qC, m_localAnchorC - m_lcC);
        b2Vec2 rA = b2Mul(qA, m_localAnchorA - m_lcA);
        JvAC = u;
        JwC = b2Cross(rC, u);
        JwA = b2Cross(rA, u);
        mass += m_mC + m_mA + m_iC * JwC * JwC + m_iA * JwA * JwA;

        // Both points are measured from body C's centre of mass, as the solver stores centres and
        // not origins. The shift cancels in the difference, so the coordinate is the same quantity
        // that SideAtCreation put into m_constant.
        b2Vec2 pC = m_localAnchorC - m_lcC;
        b2Vec2 pA = b2MulT(qC, rA + (cA - cC));
        coordinateA = b2Dot(pA - pC, m_localAxisC);
    }

    if (m_typeB == e_revoluteJoint)
    {
        JvBD.SetZero();
        JwB = m_ratio;
        JwD = m_ratio;
        mass += m_ratio * m_ratio * (m_iB + m_iD);

        coordinateB = aB - aD - m_referenceAngleB;
    }
    else
    {
        b2Vec2 u = b2Mul(qD, m_localAxisD);
        b2Vec2 rD = b2Mul(qD, m_localAnchorD - m_lcD);
        b2Vec2 rB = b2Mul(qB, m_localAnchorB - m_lcB);
        JvBD = m_ratio * u;
        JwD = m_ratio * b2Cross(rD, u);
        JwB = m_ratio * b2Cross(rB, u);
        mass += m_ratio * m_ratio * (m_mD + m_mB) + m_iD * JwD * JwD + m_iB * JwB * JwB;

        b2Vec2 pD = m_localAnchorD - m_lcD;
        b2Vec2 pB = b2MulT(qD, rB + (cB - cD));
        coordinateB = b2Dot(pB - pD, m_localAxisD);
    }

    // With constant 1.0, ratio 2 and revolute coordinates 0.7 and 0.25, C is 0.2. If only A and B
    // can turn, with inverse inertia 1, the mass sum is 5 and the impulse -0.04. The angles move
    // by -0.04 and -0.08, and 0.66 + 2 x 0.17 is 1.0 again.
    float32 C = (coordinateA + m_ratio * coordinateB) - m_constant;

    float32 impulse = 0.0f;
    if (mass > 0.0f)
        impulse = -C / mass;

    cA += m_mA * impulse * JvAC;
    aA += m_iA * impulse * JwA;
    cB += m_mB * impulse * JvBD;
    aB += m_iB * impulse * JwB;
    cC -= m_mC * impulse * JvAC;
    aC -= m_iC * impulse * JwC;
    cD -= m_mD * impulse * JvBD;
    aD -= m_iD * impulse * JwD;

    data.positions[m_indexA].c = cA;
    data.positions[m_indexA].a = aA;
    data.positions[m_indexB].c = cB;
    data.positions[m_indexB].a = aB;
    data.positions[m_indexC].c = cC;
    data.positions[m_indexC].a = aC;
    data.positions[m_indexD].c = cD;
    data.positions[m_indexD].a = aD;

    // The error is not measured, so the gear never holds the iterations back.
    return true;
}

// Body A is the moving body of joint1, so this point is that joint's own anchor B in world
// coordinates.
b2Vec2 b2GearJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

b2Vec2 b2GearJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

// Gives the force on body A alone. It is zero when joint1 is revolute, whatever joint2 is, because
// m_JvAC is zero then.
b2Vec2 b2GearJoint::GetReactionForce(float32 inv_dt) const
{
    b2Vec2 P = m_impulse * m_JvAC;
    return inv_dt * P;
}

// Gives body A's torque about its centre of mass. With a revolute joint1 the entry is 1, so an
// impulse of 0.5 at inv_dt 60 reads as 30.
float32 b2GearJoint::GetReactionTorque(float32 inv_dt) const
{
    float32 L = m_impulse * m_JwA;
    return inv_dt * L;
}

// With coordinates 0.5 and 0.25 and constant 1.0, going from ratio 2 to 3 turns an error of 0 into
// 0.25, which the following position iterations work off.
void b2GearJoint::SetRatio(float32 ratio)
{
    b2Assert(b2IsValid(ratio));
    m_ratio = ratio;
}

// Refers to the two joints by m_index, so they need their numbers, and their own lines in the
// output, before this is called.
void b2GearJoint::Dump()
{
    b2DumpJointHeader("b2GearJointDef", this);
    printf("  jd.joint1 = joints[%d];\n", m_joint1->m_index);
    printf("  jd.joint2 = joints[%d];\n", m_joint2->m_index);
    // The f after the exponent format makes the number a float literal: 2 prints as
    // 2.000000000000000e+00f.
    printf("  jd.ratio = %.15lef;\n", (double)m_ratio);
    printf("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}
