// Runs a compare scene through our 2D engine; ref_runner.cpp runs the same scene through the peer.

#include <Box2D/Box2D.h>

typedef b2WorldSpaceManifold WorldManifold;

#include "runner_queries.h"
#include "runner_world.h"

namespace
{
    // Reads the floats as x, y pairs, which relies on b2Vec2 being two packed floats: 6 floats
    // make 3 vertices, and an odd last float is left out. The caller owns the returned shape.
    b2ChainShape* MakeChain(const std::vector<float>& xy)
    {
        b2ChainShape* chain = new b2ChainShape;
        chain->CreateChain((const b2Vec2*)xy.data(), (int32)(xy.size() / 2));
        return chain;
    }

    // A grid's square cell hull and the grid shapes, alive until the world is gone.
    struct GridStore
    {
        // The cell is a unit square centred on the origin, wound counter-clockwise. m_Hulls points
        // at this object's own members, so a store must stay at one address; NewGridStore
        // therefore hands out a pointer.
        GridStore() : m_Cell{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, m_Hull{0, 4}
        {
            m_Hulls.m_Vertices = m_Cell;
            m_Hulls.m_VertexCount = 4;
            m_Hulls.m_Hulls = &m_Hull;
            m_Hulls.m_HullCount = 1;
        }

        b2Vec2 m_Cell[4];
        b2HullSet::Hull m_Hull;
        b2HullSet m_Hulls;
        // Declared last so that the grids are destroyed first, while the hull set they point to
        // still exists.
        std::vector<std::unique_ptr<b2GridShape>> m_Grids;
    };

    GridStore* NewGridStore()
    {
        return new GridStore;
    }

    void DeleteGridStore(GridStore* store)
    {
        delete store;
    }

    // The peer's threshold, set explicitly: the scenes compare restitution at 1.
    void ConfigureWorld(b2World*)
    {
        // The threshold is global to the engine, not held by a world, so the parameter goes
        // unused. Box2D treats impacts slower than this as inelastic, whatever the restitution.
        b2SetVelocityThreshold(1.0f);
    }

    // The meaning of m_Args depends on the joint kind, so each case reads its own layout. Anchors
    // are given in world coordinates. A kind without a case gives null, and the world owns the
    // joints it creates.
    b2Joint* MakeSpringJoint(b2World* world, const qvCompare::WorldCommand& c, b2Body* a, b2Body* b)
    {
        const float* n = c.m_Args;
        switch (c.m_JointKind)
        {
        case qvCompare::JOINT_DISTANCE:
        {
            b2DistanceJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            def.frequencyHz = n[4];
            def.dampingRatio = n[5];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_ROPE:
        {
            b2RopeJointDef def;
            def.bodyA = a;
            def.bodyB = b;
            // The rope definition has no Initialize, so the world anchors are converted to each
            // body's frame here.
            def.localAnchorA = a->GetLocalPoint(b2Vec2(n[0], n[1]));
            def.localAnchorB = b->GetLocalPoint(b2Vec2(n[2], n[3]));
            def.maxLength = n[4];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_WELD:
        {
            b2WeldJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]));
            def.frequencyHz = n[2];
            def.dampingRatio = n[3];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_WHEEL:
        {
            b2WheelJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            def.frequencyHz = n[4];
            def.dampingRatio = n[5];
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_MOUSE:
        {
            b2MouseJointDef def;
            def.bodyA = a;
            // Box2D's mouse joint pulls bodyB towards the target, so b is the body that moves.
            def.bodyB = b;
            def.target.Set(n[0], n[1]);
            def.maxForce = n[2];
            def.frequencyHz = n[3];
            def.dampingRatio = n[4];
            return world->CreateJoint(&def);
        }
        default:
            return nullptr;
        }
    }

    void AddGridFixtures(b2Body* body, const qvCompare::ShapeDesc& desc, b2FixtureDef* def, GridStore* store)
    {
        b2GridShape* grid = new b2GridShape(&store->m_Hulls, b2Vec2(0.0f, 0.0f), desc.m_X, desc.m_Y,
                                            (uint32)desc.m_Rows, (uint32)desc.m_Columns);
        // The store takes ownership at once, and it must outlive the body's world, since the grid
        // refers to its hull set.
        store->m_Grids.emplace_back(grid);
        // Sets rows times columns cells, 12 for a 3 by 4 grid, to hull 0, the only hull in the
        // set.
        for (int i = 0; i < desc.m_Rows * desc.m_Columns; ++i)
            grid->m_cells[i] = 0;
        def->shape = grid;
        body->CreateFixture(def);
    }
}

int main(int argc, char** argv)
{
    return qvCompare::RunnerMain(argc, argv, Prepare, Run, RunWorld);
}
