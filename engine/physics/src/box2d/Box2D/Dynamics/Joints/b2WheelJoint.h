#ifndef B2_WHEEL_JOINT_H
#define B2_WHEEL_JOINT_H

// A wheel on a suspension: body B's anchor stays on the line through body A's anchor along an axis
// fixed in body A, a damped spring acts along that line, body B turns freely about its anchor, and a
// motor of bounded torque may drive the relative rotation.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2WheelJointDef : public b2JointDef
{
    b2WheelJointDef()
    {
        type = e_wheelJoint;
        localAnchorA.SetZero();
        localAnchorB.SetZero();
        localAxisA.Set(1.0f, 0.0f);
        enableMotor = false;
        maxMotorTorque = 0.0f;
        motorSpeed = 0.0f;
        frequencyHz = 2.0f;
        dampingRatio = 0.7f;
    }

    // Both anchors at the world point anchor, the world direction axis in A's frame.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchor, const b2Vec2& axis);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    // Not normalised by the joint: its length scales the rows that use it.
    b2Vec2 localAxisA;
    bool enableMotor;
    float32 maxMotorTorque;
    float32 motorSpeed;
    // 0 switches the spring off: the wheel slides freely along the axis.
    float32 frequencyHz;
    float32 dampingRatio;
};

class b2WheelJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // The motor's.
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    const b2Vec2& GetLocalAxisA() const { return m_localXAxisA; }

    float32 GetJointTranslation() const;
    float32 GetJointSpeed() const;

    bool IsMotorEnabled() const { return m_enableMotor; }
    // The motor setters wake both bodies.
    void EnableMotor(bool flag);
    void SetMotorSpeed(float32 speed);
    float32 GetMotorSpeed() const { return m_motorSpeed; }
    void SetMaxMotorTorque(float32 torque);
    float32 GetMaxMotorTorque() const { return m_maxMotorTorque; }
    float32 GetMotorTorque(float32 inv_dt) const;

    // The spring setters wake no body.
    void SetSpringFrequencyHz(float32 hz) { m_frequencyHz = hz; }
    float32 GetSpringFrequencyHz() const { return m_frequencyHz; }
    void SetSpringDampingRatio(float32 ratio) { m_dampingRatio = ratio; }
    float32 GetSpringDampingRatio() const { return m_dampingRatio; }

    void Dump() override;

protected:
    friend class b2Joint;

    explicit b2WheelJoint(const b2WheelJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    float32 m_frequencyHz;
    float32 m_dampingRatio;

    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    b2Vec2 m_localXAxisA;
    b2Vec2 m_localYAxisA;

    // The point-to-line row, the motor and the spring.
    float32 m_impulse;
    float32 m_motorImpulse;
    float32 m_springImpulse;

    float32 m_maxMotorTorque;
    float32 m_motorSpeed;
    bool m_enableMotor;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    b2Vec2 m_localCenterA;
    b2Vec2 m_localCenterB;
    float32 m_invMassA;
    float32 m_invMassB;
    float32 m_invIA;
    float32 m_invIB;

    b2Vec2 m_ax, m_ay;
    float32 m_sAx, m_sBx;
    float32 m_sAy, m_sBy;

    float32 m_mass;
    float32 m_motorMass;
    float32 m_springMass;

    float32 m_bias;
    float32 m_gamma;
};

#endif
