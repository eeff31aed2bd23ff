#ifndef B2_PULLEY_JOINT_H
#define B2_PULLEY_JOINT_H

// An ideal pulley: each body hangs by a rope from a fixed ground point, and lengthA + ratio x
// lengthB stays what it was at creation, so shortening one side lengthens the other. The joint
// pushes as well as pulls.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2PulleyJointDef : public b2JointDef
{
    b2PulleyJointDef()
    {
        type = e_pulleyJoint;
        groundAnchorA.Set(-1.0f, 1.0f);
        groundAnchorB.Set(1.0f, 1.0f);
        localAnchorA.Set(-1.0f, 0.0f);
        localAnchorB.Set(1.0f, 0.0f);
        lengthA = 0.0f;
        lengthB = 0.0f;
        ratio = 1.0f;
        collideConnected = true;
    }

    // Precondition: ratio > b2_epsilon.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& groundAnchorA, const b2Vec2& groundAnchorB,
                    const b2Vec2& anchorA, const b2Vec2& anchorB, float32 ratio);

    // World points.
    b2Vec2 groundAnchorA;
    b2Vec2 groundAnchorB;
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float32 lengthA;
    float32 lengthB;
    // Not 0.
    float32 ratio;
};

class b2PulleyJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // Always 0.
    float32 GetReactionTorque(float32 inv_dt) const override;

    b2Vec2 GetGroundAnchorA() const { return m_groundAnchorA; }
    b2Vec2 GetGroundAnchorB() const { return m_groundAnchorB; }
    // The current rope lengths (the creation lengths are what Dump prints).
    float32 GetLengthA() const;
    float32 GetLengthB() const;
    float32 GetRatio() const { return m_ratio; }

    void Dump() override;

protected:
    friend class b2Joint;

    explicit b2PulleyJoint(const b2PulleyJointDef* data);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    b2Vec2 m_groundAnchorA;
    b2Vec2 m_groundAnchorB;
    // The lengths given at creation.
    float32 m_lengthA;
    float32 m_lengthB;
    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    // lengthA + ratio x lengthB at creation.
    float32 m_constant;
    float32 m_ratio;
    // Positive tightens both sides.
    float32 m_impulse;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    // From each ground point to its anchor; zero for a side whose anchor is at its ground point.
    b2Vec2 m_uA;
    b2Vec2 m_uB;
    b2Vec2 m_rA;
    b2Vec2 m_rB;
    b2Vec2 m_localCenterA;
    b2Vec2 m_localCenterB;
    float32 m_invMassA;
    float32 m_invMassB;
    float32 m_invIA;
    float32 m_invIB;
    float32 m_mass;
};

#endif
