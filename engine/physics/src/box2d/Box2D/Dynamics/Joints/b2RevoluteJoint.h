#ifndef B2_REVOLUTE_JOINT_H
#define B2_REVOLUTE_JOINT_H

// A hinge: an anchor of body A pinned to an anchor of body B, the bodies free to turn about it. The
// joint angle (B's angle - A's angle - the reference angle) may be limited to a range and driven by
// a motor of bounded torque.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2RevoluteJointDef : public b2JointDef
{
    b2RevoluteJointDef()
    {
        type = e_revoluteJoint;
        localAnchorA.Set(0.0f, 0.0f);
        localAnchorB.Set(0.0f, 0.0f);
        referenceAngle = 0.0f;
        lowerAngle = 0.0f;
        upperAngle = 0.0f;
        maxMotorTorque = 0.0f;
        motorSpeed = 0.0f;
        enableLimit = false;
        enableMotor = false;
    }

    // Both anchors at the world point anchor, the reference angle from the bodies' angles now.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchor);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    // B's angle minus A's angle at which the joint angle is 0.
    float32 referenceAngle;
    bool enableLimit;
    // Radians; lower <= upper.
    float32 lowerAngle;
    float32 upperAngle;
    bool enableMotor;
    // Radians per second.
    float32 motorSpeed;
    float32 maxMotorTorque;
};

class b2RevoluteJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // The limit's impulse only: the motor's is GetMotorTorque.
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    float32 GetReferenceAngle() const { return m_referenceAngle; }

    float32 GetJointAngle() const;
    float32 GetJointSpeed() const;

    bool IsLimitEnabled() const { return m_enableLimit; }
    // A change wakes both bodies and drops the limit impulse; the same value does nothing.
    void EnableLimit(bool flag);
    float32 GetLowerLimit() const { return m_lowerAngle; }
    float32 GetUpperLimit() const { return m_upperAngle; }
    // Precondition: lower <= upper. A change wakes both bodies and drops the limit impulse; the
    // same values do nothing.
    void SetLimits(float32 lower, float32 upper);

    bool IsMotorEnabled() const { return m_enableMotor; }
    // The motor setters always wake both bodies.
    void EnableMotor(bool flag);
    void SetMotorSpeed(float32 speed);
    float32 GetMotorSpeed() const { return m_motorSpeed; }
    void SetMaxMotorTorque(float32 torque);
    float32 GetMaxMotorTorque() const { return m_maxMotorTorque; }
    float32 GetMotorTorque(float32 inv_dt) const;

    void Dump() override;

protected:
    friend class b2Joint;
    friend class b2GearJoint;

    explicit b2RevoluteJoint(const b2RevoluteJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    // The point rows (x, y) and the limit row (z).
    b2Vec3 m_impulse;
    float32 m_motorImpulse;

    bool m_enableMotor;
    float32 m_maxMotorTorque;
    float32 m_motorSpeed;

    bool m_enableLimit;
    float32 m_referenceAngle;
    float32 m_lowerAngle;
    float32 m_upperAngle;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    b2Vec2 m_rA;
    b2Vec2 m_rB;
    b2Vec2 m_localCenterA;
    b2Vec2 m_localCenterB;
    float32 m_invMassA;
    float32 m_invMassB;
    float32 m_invIA;
    float32 m_invIB;
    // Effective mass of the point rows and the angle row.
    b2Mat33 m_mass;
    // Effective mass of the angle row alone.
    float32 m_motorMass;
    // Decided once a step by InitVelocityConstraints.
    b2LimitState m_limitState;
};

#endif
