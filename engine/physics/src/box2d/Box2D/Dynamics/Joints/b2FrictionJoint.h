#ifndef B2_FRICTION_JOINT_H
#define B2_FRICTION_JOINT_H

// Resists the relative motion of two bodies at an anchor with a bounded force and a bounded torque,
// like dry friction between bodies lying on each other in a top-down world. It never corrects
// positions.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2FrictionJointDef : public b2JointDef
{
    b2FrictionJointDef()
    {
        type = e_frictionJoint;
        localAnchorA.SetZero();
        localAnchorB.SetZero();
        maxForce = 0.0f;
        maxTorque = 0.0f;
    }

    // Both anchors at the world point anchor.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchor);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float32 maxForce;
    float32 maxTorque;
};

class b2FrictionJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }

    // Preconditions: finite and not negative. Neither wakes a body.
    void SetMaxForce(float32 force);
    float32 GetMaxForce() const { return m_maxForce; }
    void SetMaxTorque(float32 torque);
    float32 GetMaxTorque() const { return m_maxTorque; }

    void Dump() override;

protected:
    friend class b2Joint;

    explicit b2FrictionJoint(const b2FrictionJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;

    b2Vec2 m_linearImpulse;
    float32 m_angularImpulse;
    float32 m_maxForce;
    float32 m_maxTorque;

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
    b2Mat22 m_linearMass;
    float32 m_angularMass;
};

#endif
