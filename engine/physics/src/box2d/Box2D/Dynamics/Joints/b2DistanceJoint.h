#ifndef B2_DISTANCE_JOINT_H
#define B2_DISTANCE_JOINT_H

// Keeps the distance between an anchor of body A and one of body B at a rest length: rigidly (a
// massless rod that pushes and pulls) or, with a frequency, as a damped spring that gets no position
// correction.

#include <Box2D/Dynamics/Joints/b2Joint.h>

struct b2DistanceJointDef : public b2JointDef
{
    b2DistanceJointDef()
    {
        type = e_distanceJoint;
        localAnchorA.Set(0.0f, 0.0f);
        localAnchorB.Set(0.0f, 0.0f);
        length = 1.0f;
        frequencyHz = 0.0f;
        dampingRatio = 0.0f;
    }

    // The anchors at the two world points, the rest length their distance now.
    void Initialize(b2Body* bodyA, b2Body* bodyB, const b2Vec2& anchorA, const b2Vec2& anchorB);

    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float32 length;
    // 0: rigid.
    float32 frequencyHz;
    // 0 none, 1 critical.
    float32 dampingRatio;
};

class b2DistanceJoint : public b2Joint
{
public:
    b2Vec2 GetAnchorA() const override;
    b2Vec2 GetAnchorB() const override;
    // Along the line from anchor A to anchor B, positive when pushing the bodies apart.
    b2Vec2 GetReactionForce(float32 inv_dt) const override;
    // Always 0.
    float32 GetReactionTorque(float32 inv_dt) const override;

    const b2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const b2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }

    // The setters wake no body.
    void SetLength(float32 length) { m_length = length; }
    float32 GetLength() const { return m_length; }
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
    float32 m_gamma;
    // Along the line of the anchors; positive pushes them apart.
    float32 m_impulse;
    float32 m_length;

protected:
    friend class b2Joint;

    explicit b2DistanceJoint(const b2DistanceJointDef* def);

    void InitVelocityConstraints(const b2SolverData& data) override;
    void SolveVelocityConstraints(const b2SolverData& data) override;
    bool SolvePositionConstraints(const b2SolverData& data) override;

    // Solver temporaries, refreshed every step.
    int32 m_indexA;
    int32 m_indexB;
    // The unit direction from anchor A to anchor B; zero when they (nearly) coincide.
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
};

#endif
