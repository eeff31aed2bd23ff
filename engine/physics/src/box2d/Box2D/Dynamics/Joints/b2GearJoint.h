#ifndef B2_GEAR_JOINT_H
#define B2_GEAR_JOINT_H

// Couples two revolute or prismatic joints so that coordinate1 + ratio x coordinate2 stays constant
// (gears, racks and pinions). joint1 joins body C (its body A) to body A (its body B), joint2 body D
// to body B; the gear constrains bodies A and B against C and D.
//
// A gear reads its two joints while it is made and when it is dumped, so it must not outlive
// them: the world destroys every gear of a revolute or prismatic joint before that joint (and so
// before the bodies C and D that joint holds).

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2GearJointDef : public b2JointDef
{
    b2GearJointDef()
    {
        type = e_gearJoint;
        joint1 = NULL;
        joint2 = NULL;
        ratio = 1.0f;
    }

    // Each a revolute or a prismatic joint.
    b2Joint* joint1;
    b2Joint* joint2;
    float32 ratio;
};

class b2GearJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    float32 GetReactionTorque(float32 inv_dt) const override;

    b2Joint* GetJoint1() { return m_joint1; }
    b2Joint* GetJoint2() { return m_joint2; }

    // Precondition: finite. The constant keeps the old ratio's value, so the mechanism jumps
    // towards the new relation; no body is woken.
    void SetRatio(float32 ratio);
    float32 GetRatio() const { return m_ratio; }

    void Dump() override;

protected:
    friend class b2Joint;

    explicit b2GearJoint(const b2GearJointDef* data);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    // Always true: the gear does not measure its error.
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Joint* m_joint1;
    b2Joint* m_joint2;

    b2JointType m_typeA;
    b2JointType m_typeB;

    // Body A and body B are the base's.
    b2Body* m_bodyC;
    b2Body* m_bodyD;

    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    b2Vec2 m_localAnchorC;
    b2Vec2 m_localAnchorD;

    // A prismatic side's axis; zero for a revolute side.
    b2Vec2 m_localAxisC;
    b2Vec2 m_localAxisD;

    float32 m_referenceAngleA;
    float32 m_referenceAngleB;

    float32 m_constant;
    float32 m_ratio;

    float32 m_impulse;

    // Solver temporaries, refreshed every step.
    int32 m_indexA, m_indexB, m_indexC, m_indexD;
    b2Vec2 m_lcA, m_lcB, m_lcC, m_lcD;
    float32 m_mA, m_mB, m_mC, m_mD;
    float32 m_iA, m_iB, m_iC, m_iD;
    b2Vec2 m_JvAC, m_JvBD;
    float32 m_JwA, m_JwB, m_JwC, m_JwD;
    float32 m_mass;
};

#endif
