#ifndef B2_PRISMATIC_JOINT_H
#define B2_PRISMATIC_JOINT_H

// A slider: body B moves relative to body A along an axis fixed in body A, their relative angle held
// at the reference angle. The translation may be limited to a range and driven by a motor of
// bounded force.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2PrismaticJointDef : public b2JointDef
{
    b2PrismaticJointDef()
    {
        type = e_prismaticJoint;
        localAnchorA.SetZero();
        localAnchorB.SetZero();
        localAxisA.Set(1.0f, 0.0f);
        referenceAngle = 0.0f;
        enableLimit = false;
        lowerTranslation = 0.0f;
        upperTranslation = 0.0f;
        enableMotor = false;
        maxMotorForce = 0.0f;
        motorSpeed = 0.0f;
    }

    // Both anchors at the world point anchor, the world direction axis in A's frame, the reference
    // angle from the bodies' angles now.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchor, const b2Vec2& axis);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    // In A's frame; normalised by the joint.
    b2Vec2 localAxisA;
    float32 referenceAngle;
    bool enableLimit;
    // lower <= upper.
    float32 lowerTranslation;
    float32 upperTranslation;
    bool enableMotor;
    float32 maxMotorForce;
    float32 motorSpeed;
};

class b2PrismaticJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    // The perpendicular row's impulse plus the motor's and the limit's along the axis.
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // The angle row's.
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    const b2Vec2& GetLocalAxisA() const { return m_localXAxisA; }
    float32 GetReferenceAngle() const { return m_referenceAngle; }

    float32 GetJointTranslation() const;
    float32 GetJointSpeed() const;

    bool IsLimitEnabled() const { return m_enableLimit; }
    // A change wakes both bodies and drops the limit impulse; the same value does nothing.
    void EnableLimit(bool flag);
    float32 GetLowerLimit() const { return m_lowerTranslation; }
    float32 GetUpperLimit() const { return m_upperTranslation; }
    // Precondition: lower <= upper. A change wakes both bodies and drops the limit impulse.
    void SetLimits(float32 lower, float32 upper);

    bool IsMotorEnabled() const { return m_enableMotor; }
    // The motor setters always wake both bodies.
    void EnableMotor(bool flag);
    void SetMotorSpeed(float32 speed);
    float32 GetMotorSpeed() const { return m_motorSpeed; }
    void SetMaxMotorForce(float32 force);
    float32 GetMaxMotorForce() const { return m_maxMotorForce; }
    float32 GetMotorForce(float32 inv_dt) const;

    void Dump() override;

protected:
    friend class b2Joint;
    friend class b2GearJoint;

    explicit b2PrismaticJoint(const b2PrismaticJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    // The axis normalised (a zero axis stays zero: then only the angle row holds) and its
    // perpendicular.
    b2Vec2 m_localXAxisA;
    b2Vec2 m_localYAxisA;
    float32 m_referenceAngle;
    // The perpendicular row (x), the angle row (y) and the limit row (z).
    b2Vec3 m_impulse;
    float32 m_motorImpulse;
    float32 m_lowerTranslation;
    float32 m_upperTranslation;
    float32 m_maxMotorForce;
    float32 m_motorSpeed;
    bool m_enableLimit;
    bool m_enableMotor;
    b2LimitState m_limitState;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    b2Vec2 m_localCenterA;
    b2Vec2 m_localCenterB;
    float32 m_invMassA;
    float32 m_invMassB;
    float32 m_invIA;
    float32 m_invIB;
    b2Vec2 m_axis, m_perp;
    float32 m_s1, m_s2;
    float32 m_a1, m_a2;
    b2Mat33 m_K;
    float32 m_motorMass;
};

#endif
