#ifndef B2_ROPE_JOINT_H
#define B2_ROPE_JOINT_H

// A rope: the distance between an anchor of body A and one of body B may not exceed a maximum
// length. It pulls when taut and does nothing while slack; it never pushes.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2RopeJointDef : public b2JointDef
{
    b2RopeJointDef()
    {
        type = e_ropeJoint;
        localAnchorA.Set(-1.0f, 0.0f);
        localAnchorB.Set(1.0f, 0.0f);
        maxLength = 0.0f;
    }

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float32 maxLength;
};

class b2RopeJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    // Never from A towards B: a rope only pulls.
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // Always 0.
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }

    float32 GetMaxLength() const { return m_maxLength; }
    // Taut or slack at the start of the last step; it does not steer the solver.
    b2LimitState GetLimitState() const { return m_state; }

    void Dump() override;

    // Written directly by its owner (the physics layer); no body is woken.
    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    float32 m_maxLength;
    // The anchors' distance at the start of the current step.
    float32 m_length;
    // Never positive.
    float32 m_impulse;

protected:
    friend class b2Joint;

    explicit b2RopeJoint(const b2RopeJointDef* data);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    b2Vec2 m_u;
    b2Vec2 m_rA;
    b2Vec2 m_rB;
    b2Vec2 m_localCenterA;
    b2Vec2 m_localCenterB;
    float32 m_invMassA;
    float32 m_invMassB;
    float32 m_invIA;
    float32 m_invIB;
    float32 m_mass;
    b2LimitState m_state;
};

#endif
