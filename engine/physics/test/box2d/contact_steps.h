#ifndef PHYSICS_TEST_CONTACT_STEPS_H
#define PHYSICS_TEST_CONTACT_STEPS_H

// What the collision tests need of a world step: its contact phase, in the order the step runs it
// (the new pairs of fresh fixtures, the contact update, and the pair search that follows the solve),
// a listener that records what it is told, and square grid cells.

#include <string>
#include <vector>

#include <Box2D/Box2D.h>

namespace qvBox2DTest
{
    inline void StepContacts(b2World* world)
    {
        if (world->m_flags & b2World::e_newFixture)
        {
            world->m_contactManager.FindNewContacts();
            world->m_flags &= ~b2World::e_newFixture;
        }
        world->m_flags |= b2World::e_locked;
        world->m_contactManager.Collide();
        world->m_contactManager.FindNewContacts();
        world->m_flags &= ~b2World::e_locked;
    }

    struct Recorder : public b2ContactListener
    {
        void BeginContact(b2Contact* contact) override
        {
            ++m_Begin;
            m_Events.push_back("begin");
            m_Last = contact;
        }
        void EndContact(b2Contact* contact) override
        {
            ++m_End;
            m_Events.push_back("end");
            m_Last = contact;
        }
        void PreSolve(b2Contact* contact, const b2Manifold*) override
        {
            ++m_PreSolve;
            m_Last = contact;
        }

        int m_Begin = 0;
        int m_End = 0;
        int m_PreSolve = 0;
        std::vector<std::string> m_Events;
        b2Contact* m_Last = nullptr;
    };

    // A hull set of one square hull filling its cell, for grids whose filled cells are squares.
    struct SquareHulls
    {
        SquareHulls() : m_Vertices{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, m_Hull{0, 4}
        {
            m_Set.m_Vertices = m_Vertices;
            m_Set.m_VertexCount = 4;
            m_Set.m_Hulls = &m_Hull;
            m_Set.m_HullCount = 1;
        }
        SquareHulls(const SquareHulls&) = delete;
        SquareHulls& operator=(const SquareHulls&) = delete;

        b2Vec2 m_Vertices[4];
        b2HullSet::Hull m_Hull;
        b2HullSet m_Set;
    };

    inline b2Body* MakeBody(b2World* world, b2BodyType type, float x, float y, float angle = 0.0f)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        def.angle = angle;
        return world->CreateBody(&def);
    }
}

#endif
