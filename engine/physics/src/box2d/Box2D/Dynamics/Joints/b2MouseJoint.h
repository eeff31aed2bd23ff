#ifndef B2_MOUSE_JOINT_H
#define B2_MOUSE_JOINT_H

// Drags a point of body B towards a target in the world with a damped spring of bounded force, as
// when a user drags a body with the mouse. Body A takes no part (the world needs a second body).
// Body B must be dynamic and the spring's frequency positive: the step asserts both.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2MouseJointDef : public b2JointDef
{
    b2MouseJointDef()
    {
        type = e_mouseJoint;
        target.Set(0.0f, 0.0f);
        maxForce = 0.0f;
        frequencyHz = 5.0f;
        dampingRatio = 0.7f;
    }

    // The point of body B under it at creation is the one dragged.
    b2Vec2 target;
    float32 maxForce;
    float32 frequencyHz;
    float32 dampingRatio;
};

class b2MouseJoint : public b2Joint
{
public:
    // The target.
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // Always 0.
    float32 GetReactionTorque(float32 inv_dt) const override;

    // Wakes body B.
    void SetTarget(const b2Vec2& target);
    const b2Vec2& GetTarget() const { return m_targetA; }

    // Plain stores: no check, no waking.
    void SetMaxForce(float32 force) { m_maxForce = force; }
    float32 GetMaxForce() const { return m_maxForce; }
    void SetFrequency(float32 hz) { m_frequencyHz = hz; }
    float32 GetFrequency() const { return m_frequencyHz; }
    void SetDampingRatio(float32 ratio) { m_dampingRatio = ratio; }
    float32 GetDampingRatio() const { return m_dampingRatio; }

    // Prints that mouse joints are not dumped.
    void Dump() override;

protected:
    friend class b2Joint;

    explicit b2MouseJoint(const b2MouseJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Vec2 m_localAnchorB;
    b2Vec2 m_targetA;
    float32 m_frequencyHz;
    float32 m_dampingRatio;
    float32 m_beta;

    b2Vec2 m_impulse;
    float32 m_maxForce;
    float32 m_gamma;

    // Solver temporaries of body B, refreshed every step.
    int32 m_indexB;
    b2Vec2 m_rB;
    b2Vec2 m_localCenterB;
    float32 m_invMassB;
    float32 m_invIB;
    b2Mat22 m_mass;
    // The position error times beta.
    b2Vec2 m_C;
};

#endif
