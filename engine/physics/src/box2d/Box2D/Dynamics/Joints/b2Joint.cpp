#include <Box2D/Dynamics/Joints/b2Joint.h>

#include <stdio.h>

#include <Box2D/Dynamics/b2Body.h>

b2Joint::b2Joint(const b2JointDef* def)
{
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

    m_edgeA.joint = NULL;
    m_edgeA.other = NULL;
    m_edgeA.prev = NULL;
    m_edgeA.next = NULL;

    m_edgeB.joint = NULL;
    m_edgeB.other = NULL;
    m_edgeB.prev = NULL;
    m_edgeB.next = NULL;
}

bool b2Joint::IsActive() const
{
    return m_bodyA->IsActive() && m_bodyB->IsActive();
}

void b2Joint::Dump()
{
    printf("// Dump is not supported for this joint type.\n");
}
