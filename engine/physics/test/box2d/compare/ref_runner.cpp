// Runs a compare scene through the peer, Debian's Box2D 2.4 (libbox2d-dev), called through its
// public API only. This program links the peer and nothing of ours but the scene reader; our engine
// runs the same scene in ours_runner.

#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

typedef b2WorldManifold WorldManifold;

#include "runner_queries.h"
#include "runner_world.h"

namespace
{
    // The peer's chains take ghost vertices; these continue the end segments straight on.
    b2ChainShape* MakeChain(const std::vector<float>& xy)
    {
        const b2Vec2* v = (const b2Vec2*)xy.data();
        int32 n = (int32)(xy.size() / 2);
        b2ChainShape* chain = new b2ChainShape;
        chain->CreateChain(v, n, v[0] + (v[0] - v[1]), v[n - 1] + (v[n - 1] - v[n - 2]));
        return chain;
    }

    // The boxes that stand in for grid cells, alive until the world is gone.
    struct GridStore
    {
        std::vector<std::unique_ptr<b2PolygonShape>> m_Cells;
    };

    GridStore* NewGridStore()
    {
        return new GridStore;
    }

    void DeleteGridStore(GridStore* store)
    {
        delete store;
    }

    void ConfigureWorld(b2World*)
    {
    }

    // The peer's springs take a stiffness and a damping, which its own helpers derive from a
    // frequency and a damping ratio; its distance joints also have bounds, and its rope is a
    // distance joint bounded to [0, length] without a spring.
    b2Joint* MakeSpringJoint(b2World* world, const qvCompare::WorldCommand& c, b2Body* a, b2Body* b)
    {
        const float* n = c.m_Args;
        switch (c.m_JointKind)
        {
        case qvCompare::JOINT_DISTANCE:
        {
            b2DistanceJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            if (n[4] > 0.0f)
            {
                // A spring free to stretch: the peer otherwise holds it between equal bounds.
                b2LinearStiffness(def.stiffness, def.damping, n[4], n[5], a, b);
                def.minLength = 0.0f;
                def.maxLength = 1e30f;
            }
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_ROPE:
        {
            b2DistanceJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            def.length = n[4];
            def.minLength = 0.0f;
            def.maxLength = n[4];
            def.stiffness = 0.0f;
            def.damping = 0.0f;
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_WELD:
        {
            b2WeldJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]));
            if (n[2] > 0.0f)
                b2AngularStiffness(def.stiffness, def.damping, n[2], n[3], a, b);
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_WHEEL:
        {
            b2WheelJointDef def;
            def.Initialize(a, b, b2Vec2(n[0], n[1]), b2Vec2(n[2], n[3]));
            def.stiffness = 0.0f;
            def.damping = 0.0f;
            if (n[4] > 0.0f)
                b2LinearStiffness(def.stiffness, def.damping, n[4], n[5], a, b);
            return world->CreateJoint(&def);
        }
        case qvCompare::JOINT_MOUSE:
        {
            b2MouseJointDef def;
            def.bodyA = a;
            def.bodyB = b;
            def.target.Set(n[0], n[1]);
            def.maxForce = n[2];
            b2LinearStiffness(def.stiffness, def.damping, n[3], n[4], a, b);
            return world->CreateJoint(&def);
        }
        default:
            return nullptr;
        }
    }

    // The peer has no grid shape: one box fixture per cell, where our grid places its cells.
    void AddGridFixtures(b2Body* body, const qvCompare::ShapeDesc& desc, b2FixtureDef* def, GridStore* store)
    {
        float w = desc.m_X;
        float h = desc.m_Y;
        for (int row = 0; row < desc.m_Rows; ++row)
        {
            for (int column = 0; column < desc.m_Columns; ++column)
            {
                float cx = (float)column * w - (float)desc.m_Columns * w * 0.5f + w * 0.5f;
                float cy = (float)row * h - (float)desc.m_Rows * h * 0.5f + h * 0.5f;
                b2PolygonShape* cell = new b2PolygonShape;
                cell->SetAsBox(0.5f * w, 0.5f * h, b2Vec2(cx, cy), 0.0f);
                store->m_Cells.emplace_back(cell);
                def->shape = cell;
                body->CreateFixture(def);
            }
        }
    }
}

int main(int argc, char** argv)
{
    return qvCompare::RunnerMain(argc, argv, Prepare, Run, RunWorld);
}
