#ifndef B2_WELD_JOINT_H
#define B2_WELD_JOINT_H

// Glues body B to body A: their anchors held together and their relative angle at the reference
// angle. With a frequency the angle becomes a damped angular spring while the anchors stay rigid.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2WeldJointDef : public b2JointDef
{
    b2WeldJointDef()
    {
        type = e_weldJoint;
        localAnchorA.Set(0.0f, 0.0f);
        localAnchorB.Set(0.0f, 0.0f);
        referenceAngle = 0.0f;
        frequencyHz = 0.0f;
        dampingRatio = 0.0f;
    }

    // Both anchors at the world point anchor, the reference angle from the bodies' angles now.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchor);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float32 referenceAngle;
    // 0: the whole joint is rigid.
    float32 frequencyHz;
    float32 dampingRatio;
};

class b2WeldJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    float32 GetReferenceAngle() const { return m_referenceAngle; }

    // The setters wake no body.
    void SetFrequency(float32 hz) { m_frequencyHz = hz; }
    float32 GetFrequency() const { return m_frequencyHz; }
    void SetDampingRatio(float32 ratio) { m_dampingRatio = ratio; }
    float32 GetDampingRatio() const { return m_dampingRatio; }

    void Dump() override;

    // Written and read directly by the physics layer.
    float32 m_frequencyHz;
    float32 m_dampingRatio;
    float32 m_bias;
    b2Vec2 m_localAnchorA;
    b2Vec2 m_localAnchorB;
    float32 m_referenceAngle;
    float32 m_gamma;
    // The point rows (x, y) and the angle row (z).
    b2Vec3 m_impulse;

protected:
    friend class b2Joint;

    explicit b2WeldJoint(const b2WeldJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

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
    // The inverted effective mass.
    b2Mat33 m_mass;
};

#endif
