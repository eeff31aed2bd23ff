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
