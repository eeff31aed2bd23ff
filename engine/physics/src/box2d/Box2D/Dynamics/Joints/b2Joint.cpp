/*
 * Makes and frees the joints of each kind and supplies the parts their solvers share. Create picks
 * the concrete class from the definition's type, and the base constructor stores that type in the
 * joint. Destroy later uses the stored type to find the block size, so the two switches must list
 * the same kinds. The free functions at the end serve the concrete joints: they read body data for
 * a step, build a 3x3 matrix and print the common dump lines.
 */
#include <Box2D/Dynamics/Joints/b2Joint.h>

#include <stdio.h>

#include <new>

#include <Box2D/Common/b2BlockAllocator.h>
#include <Box2D/Dynamics/Joints/b2DistanceJoint.h>
#include <Box2D/Dynamics/Joints/b2FrictionJoint.h>
#include <Box2D/Dynamics/Joints/b2GearJoint.h>
#include <Box2D/Dynamics/Joints/b2MouseJoint.h>
#include <Box2D/Dynamics/Joints/b2PrismaticJoint.h>
#include <Box2D/Dynamics/Joints/b2PulleyJoint.h>
#include <Box2D/Dynamics/Joints/b2RevoluteJoint.h>
#include <Box2D/Dynamics/Joints/b2RopeJoint.h>
#include <Box2D/Dynamics/Joints/b2WeldJoint.h>
#include <Box2D/Dynamics/Joints/b2WheelJoint.h>
#include <Box2D/Dynamics/b2Body.h>

// Builds the joint in place in allocator memory. The cast to Def is unchecked, so the definition's
// type must match the struct it really is; otherwise the constructor reads fields that are not
// there.
template <typename Joint, typename Def>
b2Joint* b2Joint::Make(const b2JointDef* def, b2BlockAllocator* allocator)
{
    void* mem = allocator->Allocate(sizeof(Joint));
    return new (mem) Joint((const Def*)def);
}

b2Joint* b2Joint::Create(const b2JointDef* def, b2BlockAllocator* allocator)
{
    switch (def->type)
    {
    case e_distanceJoint:
        return Make<b2DistanceJoint, b2DistanceJointDef>(def, allocator);
    case e_mouseJoint:
        return Make<b2MouseJoint, b2MouseJointDef>(def, allocator);
    case e_prismaticJoint:
        return Make<b2PrismaticJoint, b2PrismaticJointDef>(def, allocator);
    case e_revoluteJoint:
        return Make<b2RevoluteJoint, b2RevoluteJointDef>(def, allocator);
    case e_pulleyJoint:
        return Make<b2PulleyJoint, b2PulleyJointDef>(def, allocator);
    case e_gearJoint:
        return Make<b2GearJoint, b2GearJointDef>(def, allocator);
    case e_wheelJoint:
        return Make<b2WheelJoint, b2WheelJointDef>(def, allocator);
    case e_weldJoint:
        return Make<b2WeldJoint, b2WeldJointDef>(def, allocator);
    case e_frictionJoint:
        return Make<b2FrictionJoint, b2FrictionJointDef>(def, allocator);
    case e_ropeJoint:
        return Make<b2RopeJoint, b2RopeJointDef>(def, allocator);
    default:
        // An unknown kind allocates nothing, so there is nothing to give back.
        b2Assert(false);
        return NULL;
    }
}

// The allocator has to be told the block's size, which must be that of the concrete class Create
// used. An unknown kind returns before anything is destroyed or freed.
void b2Joint::Destroy(b2Joint* joint, b2BlockAllocator* allocator)
{
    int32 size;
    switch (joint->m_type)
    {
    case e_distanceJoint:
        size = sizeof(b2DistanceJoint);
        break;
    case e_mouseJoint:
        size = sizeof(b2MouseJoint);
        break;
    case e_prismaticJoint:
        size = sizeof(b2PrismaticJoint);
        break;
    case e_revoluteJoint:
        size = sizeof(b2RevoluteJoint);
        break;
    case e_pulleyJoint:
        size = sizeof(b2PulleyJoint);
        break;
    case e_gearJoint:
        size = sizeof(b2GearJoint);
        break;
    case e_wheelJoint:
        size = sizeof(b2WheelJoint);
        break;
    case e_weldJoint:
        size = sizeof(b2WeldJoint);
        break;
    case e_frictionJoint:
        size = sizeof(b2FrictionJoint);
        break;
    case e_ropeJoint:
        size = sizeof(b2RopeJoint);
        break;
    default:
        b2Assert(false);
        return;
    }

    // The virtual destructor runs the concrete class's cleanup. It must come before Free, which
    // takes the memory back.
    joint->~b2Joint();
    allocator->Free(joint, size);
}

b2Joint::b2Joint(const b2JointDef* def)
{
    // Also catches a definition whose bodies were never set, since both default to null and so
    // compare equal.
    b2Assert(def->bodyA != def->bodyB);

    m_type = def->type;
    m_prev = NULL;
    m_next = NULL;
    m_bodyA = def->bodyA;
    m_bodyB = def->bodyB;
    m_index = 0;
    m_collideConnected = def->collideConnected;
    m_islandFlag = false;
    m_userData = def->userData;

    // Both edges start unlinked; constructing a joint does not put it into either body's list.
    m_edgeA.joint = NULL;
    m_edgeA.other = NULL;
    m_edgeA.prev = NULL;
    m_edgeA.next = NULL;

    m_edgeB.joint = NULL;
    m_edgeB.other = NULL;
    m_edgeB.prev = NULL;
    m_edgeB.next = NULL;
}

void b2Joint::WakeBodies()
{
    m_bodyA->SetAwake(true);
    m_bodyB->SetAwake(true);
}

bool b2Joint::IsActive() const
{
    return m_bodyA->IsActive() && m_bodyB->IsActive();
}

// The default for kinds without their own dump. It prints a source comment, so the dumped text
// stays valid code.
void b2Joint::Dump()
{
    printf("// Dump is not supported for this joint type.\n");
}

// The index selects the body's entry in the step's position and velocity arrays. It belongs to the
// current island, so each joint reads it again in InitVelocityConstraints.
void b2ReadSolverBody(const b2Body* body, int32* index, b2Vec2* localCenter, float32* invMass, float32* invI)
{
    *index = body->m_islandIndex;
    *localCenter = body->m_sweep.localCenter;
    *invMass = body->m_invMass;
    *invI = body->m_invI;
}

// Returns the matrix K itself, not its inverse; the caller inverts or solves it. With rA = (1, 0),
// rB = (0, 0) and all four inverses 1, the columns are (2, 0, 0), (0, 3, 1) and (0, 1, 2).
b2Mat33 b2PointAngleMass(const b2Vec2& rA, const b2Vec2& rB, float32 mA, float32 mB, float32 iA, float32 iB)
{
    b2Mat33 K;
    K.ex.x = mA + mB + rA.y * rA.y * iA + rB.y * rB.y * iB;
    K.ey.x = -rA.y * rA.x * iA - rB.y * rB.x * iB;
    K.ez.x = -rA.y * iA - rB.y * iB;
    K.ex.y = K.ey.x;
    K.ey.y = mA + mB + rA.x * rA.x * iA + rB.x * rB.x * iB;
    K.ez.y = rA.x * iA + rB.x * iB;
    K.ex.z = K.ez.x;
    K.ey.z = K.ez.y;
    // Zero when neither body can rotate. The whole third row and column are then zero, and K has
    // no inverse.
    K.ez.z = iA + iB;
    return K;
}

// Takes the body numbers from m_islandIndex, which the solver also uses, so the bodies must have
// been numbered for the dump first.
void b2DumpJointHeader(const char* definition, const b2Joint* joint)
{
    printf("  %s jd;\n", definition);
    printf("  jd.bodyA = bodies[%d];\n", joint->m_bodyA->m_islandIndex);
    printf("  jd.bodyB = bodies[%d];\n", joint->m_bodyB->m_islandIndex);
    printf("  jd.collideConnected = bool(%d);\n", joint->m_collideConnected);
}
