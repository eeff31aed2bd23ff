#ifndef B2_JOINT_H
#define B2_JOINT_H

// What every joint has in common: its kind, its definition's common fields, the edges that link it
// into both bodies' joint lists, the base record the world and the bodies read, and the factory
// that makes and frees each kind in the world's block allocator.
//
// Each step of an island, after the contact solver has prepared (and warm-started) its constraints,
// InitVelocityConstraints runs once per joint; every velocity iteration solves the joints before
// the contacts; every position iteration solves the contacts, then all joints, until both are
// within tolerance. Between steps a joint keeps its accumulated impulses (scaled by the step ratio
// for the warm start) and its limit state.

#include <Box2D/Common/b2Math.h>

class b2BlockAllocator;
class b2Body;
class b2Joint;
struct b2SolverData;

enum b2JointType
{
    e_unknownJoint,
    e_revoluteJoint,
    e_prismaticJoint,
    e_distanceJoint,
    e_pulleyJoint,
    e_mouseJoint,
    e_gearJoint,
    e_wheelJoint,
    e_weldJoint,
    e_frictionJoint,
    e_ropeJoint
};

enum b2LimitState
{
    e_inactiveLimit,
    e_atLowerLimit,
    e_atUpperLimit,
    e_equalLimits
};

// A node of a body's joint list: edge A of a joint sits in body A's list with other = body B, edge
// B in body B's with other = body A.
struct b2JointEdge
{
    b2Body* other;
    b2Joint* joint;
    b2JointEdge* prev;
    b2JointEdge* next;
};

// The fields every joint definition starts with.
struct b2JointDef
{
    b2JointDef()
    {
        type = e_unknownJoint;
        userData = NULL;
        bodyA = NULL;
        bodyB = NULL;
        collideConnected = false;
    }

    b2JointType type;
    void* userData;
    b2Body* bodyA;
    b2Body* bodyB;
    // Whether the two bodies' fixtures may still collide with each other.
    bool collideConnected;
};

class b2Joint
{
public:
    b2JointType GetType() const { return m_type; }
    b2Body* GetBodyA() { return m_bodyA; }
    b2Body* GetBodyB() { return m_bodyB; }
    b2Joint* GetNext() { return m_next; }
    const b2Joint* GetNext() const { return m_next; }
    void* GetUserData() const { return m_userData; }
    void SetUserData(void* data) { m_userData = data; }
    bool GetCollideConnected() const { return m_collideConnected; }
    // Both bodies are active.
    bool IsActive() const;

    // Anchors in world coordinates.
    virtual b2Vec2 GetAnchorA() const = 0;
    virtual b2Vec2 GetAnchorB() const = 0;
    // What the joint applied to body B during the last step.
    virtual b2Vec2 GetReactionForce(float32 inv_dt) const = 0;
    virtual float32 GetReactionTorque(float32 inv_dt) const = 0;
    // Writes the joint as definition source text.
    virtual void Dump();

    b2JointType m_type;
    b2Joint* m_prev;
    b2Joint* m_next;
    b2JointEdge m_edgeA;
    b2JointEdge m_edgeB;
    b2Body* m_bodyA;
    b2Body* m_bodyB;

    // The joint's number in the world's dump.
    int32 m_index;

    // Set while the island builder collects the joint.
    bool m_islandFlag;
    bool m_collideConnected;

    void* m_userData;

protected:
    friend class b2World;
    friend class b2Island;

    // The joint of the definition's kind in allocator's memory; null for a kind outside 1 to 10.
    static b2Joint* Create(const b2JointDef* def, b2BlockAllocator* allocator);
    // Runs the destructor and gives the kind's block back.
    static void Destroy(b2Joint* joint, b2BlockAllocator* allocator);
    template <typename Joint, typename Def>
    static b2Joint* Make(const b2JointDef* def, b2BlockAllocator* allocator);

    // Precondition: the bodies differ ("def->bodyA != def->bodyB").
    explicit b2Joint(const b2JointDef* def);
    virtual ~b2Joint() {}

    // What the limit and motor setters do first.
    void WakeBodies();

    virtual void InitVelocityConstraints(const b2SolverData& data) = 0;
    virtual void SolveVelocityConstraints(const b2SolverData& data) = 0;
    // True when the joint's error is within tolerance.
    virtual bool SolvePositionConstraints(const b2SolverData& data) = 0;
};

// The solver temporaries every kind reads from a body when a step starts.
void b2ReadSolverBody(const b2Body* body, int32* index, b2Vec2* localCenter, float32* invMass, float32* invI);

// The effective mass of a point held at lever arms rA, rB plus the relative angle, for the revolute
// and weld joints (mA, mB inverse masses, iA, iB inverse inertias); columns ex, ey, ez.
b2Mat33 b2PointAngleMass(const b2Vec2& rA, const b2Vec2& rB, float32 mA, float32 mB, float32 iA, float32 iB);

// Writes the definition lines every kind's dump starts with: the declaration of the kind's
// definition, its two bodies and collideConnected.
void b2DumpJointHeader(const char* definition, const b2Joint* joint);

#endif
