/*
 * Turns the parsed shapes of a scene into engine shapes, then answers its geometry queries with
 * one output line apiece. Prepare fills a shape list and hands it out as an untyped context; Run
 * casts that context back, picks shapes and placements by the indices the parser resolved, and
 * writes the engine's answer through qvCompare::WriteLine. Prepare therefore has to succeed before
 * Run sees the context, and list positions must keep matching scene.m_Shapes. RunWorld in
 * runner_world.h reads the same list for its fixtures.
 */
#ifndef PHYSICS_COMPARE_RUNNER_QUERIES_H
#define PHYSICS_COMPARE_RUNNER_QUERIES_H

// The queries of a compare scene written once against the names both 2D engines share (b2Shape,
// b2PolygonShape, b2Distance ...). ours_runner.cpp includes it after our engine's header,
// ref_runner.cpp after the peer's; the two are never linked into one program. The one record the
// engines name differently, the world-space manifold, is WorldManifold, which each runner defines.

#include <memory>
#include <string>
#include <vector>

#include "scene.h"

namespace
{
    // The runner's engine's chain of these x, y pairs.
    b2ChainShape* MakeChain(const std::vector<float>& xy);

    // Owns the engine shapes, one entry per scene.m_Shapes element in the same order, so a parsed
    // shape index works directly as an index here.
    struct Shapes
    {
        std::vector<std::unique_ptr<b2Shape>> m_Shapes;
    };

    // The angle goes to b2Transform::Set, which takes radians, so scene files state placements in
    // radians.
    b2Transform ToTransform(const qvCompare::Placement& place)
    {
        b2Transform xf;
        xf.Set(b2Vec2(place.m_X, place.m_Y), place.m_Angle);
        return xf;
    }

    bool Prepare(const qvCompare::Scene& scene, void** context, std::string* error)
    {
        // Static, so the pointer handed out through context stays valid after Prepare returns. A
        // second call would append to the same list and shift the indices, so one process prepares
        // one scene.
        static Shapes s_Shapes;
        Shapes* shapes = &s_Shapes;
        for (const qvCompare::ShapeDesc& desc : scene.m_Shapes)
        {
            // A grid gets an empty entry to keep later indices aligned: with shapes circle, grid,
            // box, the box must still be entry 2. The parser refuses queries on grids, so Run does
            // not meet the null pointer.
            if (desc.m_Kind == qvCompare::SHAPE_GRID)
            {
                // Made by the world runner, which knows its engine's form of it.
                shapes->m_Shapes.emplace_back();
            }
            else if (desc.m_Kind == qvCompare::SHAPE_CHAIN)
            {
                shapes->m_Shapes.emplace_back(MakeChain(desc.m_Vertices));
            }
            else if (desc.m_Kind == qvCompare::SHAPE_CIRCLE)
            {
                b2CircleShape* circle = new b2CircleShape;
                circle->m_radius = desc.m_Radius;
                circle->m_p.Set(desc.m_X, desc.m_Y);
                shapes->m_Shapes.emplace_back(circle);
            }
            else
            {
                std::vector<float> v = qvCompare::ShapeVertices(desc);
                // The vector holds two floats per vertex, so the limit is doubled: with a maximum
                // of 8 vertices, 9 vertices make 18 floats and 18 > 16 is refused. The parser
                // allows up to 16 vertices, so the engine's own limit has to be tested here,
                // before Set.
                if (v.size() > 2 * b2_maxPolygonVertices)
                {
                    *error = "polygon '" + desc.m_Name + "' has too many vertices";
                    return false;
                }
                b2PolygonShape* polygon = new b2PolygonShape;
                // SetAsBox takes half extents, so a box given as 1 2 is 2 wide and 4 high.
                if (desc.m_Kind == qvCompare::SHAPE_BOX)
                    polygon->SetAsBox(desc.m_X, desc.m_Y);
                else
                    polygon->Set((const b2Vec2*)v.data(), (int32)(v.size() / 2));
                shapes->m_Shapes.emplace_back(polygon);
            }
        }
        *context = shapes;
        return true;
    }

    // The collider of the pair's kinds, written as the world manifold.
    void WriteManifold(FILE* out, const qvCompare::Query& query, const b2Shape* a, const b2Transform& xfA,
                       const b2Shape* b, const b2Transform& xfB)
    {
        b2Manifold manifold;
        // The parser refuses a collide query with a circle as A and another kind as B, so a circle
        // here means both are circles. The mixed collider takes the polygon first, which is why
        // that order is required.
        if (a->GetType() == b2Shape::e_circle)
            b2CollideCircles(&manifold, (const b2CircleShape*)a, xfA, (const b2CircleShape*)b, xfB);
        else if (b->GetType() == b2Shape::e_circle)
            b2CollidePolygonAndCircle(&manifold, (const b2PolygonShape*)a, xfA, (const b2CircleShape*)b, xfB);
        else
            b2CollidePolygons(&manifold, (const b2PolygonShape*)a, xfA, (const b2PolygonShape*)b, xfB);

        WorldManifold world;
        world.Initialize(&manifold, xfA, a->m_radius, xfB, b->m_radius);
        std::vector<float> values;
        // Without contact points Initialize leaves the world manifold unset, so normal and points
        // are read only when there is something to report.
        if (manifold.pointCount > 0)
        {
            values.push_back(world.normal.x);
            values.push_back(world.normal.y);
            for (int32 i = 0; i < manifold.pointCount; ++i)
            {
                values.push_back(world.points[i].x);
                values.push_back(world.points[i].y);
            }
        }
        // The point count is part of the name: a two-point contact writes "manifold 2" followed by
        // six values, the normal and then both points, while separated shapes write "manifold 0"
        // alone.
        std::string name = "manifold " + std::to_string(manifold.pointCount);
        qvCompare::WriteLine(out, query, name.c_str(), values.data(), (int)values.size());
    }

    void Run(const qvCompare::Scene& scene, const qvCompare::Query& query, FILE* out, void* context)
    {
        Shapes* shapes = (Shapes*)context;
        const b2Shape* a = shapes->m_Shapes[query.m_ShapeA].get();
        // Mass queries carry no placement (m_PlaceA is -1). ComputeMass works in the shape's own
        // frame, so the default transform is not read in that case.
        b2Transform xfA = query.m_PlaceA >= 0 ? ToTransform(scene.m_Placements[query.m_PlaceA]) : b2Transform();

        switch (query.m_Kind)
        {
        case qvCompare::QUERY_MASS:
        {
            b2MassData mass;
            a->ComputeMass(&mass, query.m_Args[0]);
            float values[] = {mass.mass, mass.center.x, mass.center.y, mass.I};
            qvCompare::WriteLine(out, query, "mass", values, 4);
            break;
        }
        case qvCompare::QUERY_AABB:
        {
            b2AABB box;
            // Child 0 is the whole shape, because circles and polygons have a single child and the
            // parser keeps chains out of queries.
            a->ComputeAABB(&box, xfA, 0);
            float values[] = {box.lowerBound.x, box.lowerBound.y, box.upperBound.x, box.upperBound.y};
            qvCompare::WriteLine(out, query, "aabb", values, 4);
            break;
        }
        case qvCompare::QUERY_RAY:
        {
            b2RayCastInput input;
            input.p1.Set(query.m_Args[0], query.m_Args[1]);
            input.p2.Set(query.m_Args[2], query.m_Args[3]);
            // Fractions are measured along p1 to p2: a ray from (0, 0) to (10, 0) with maxFraction
            // 0.5 searches up to x = 5, and a hit at x = 4 reports 0.4.
            input.maxFraction = query.m_Args[4];
            b2RayCastOutput output;
            if (a->RayCast(&output, input, xfA, 0))
            {
                float values[] = {output.fraction, output.normal.x, output.normal.y};
                qvCompare::WriteLine(out, query, "ray hit", values, 3);
            }
            else
            {
                qvCompare::WriteLine(out, query, "ray miss", NULL, 0);
            }
            break;
        }
        case qvCompare::QUERY_DISTANCE:
        case qvCompare::QUERY_OVERLAP:
        case qvCompare::QUERY_COLLIDE:
        {
            const b2Shape* b = shapes->m_Shapes[query.m_ShapeB].get();
            b2Transform xfB = ToTransform(scene.m_Placements[query.m_PlaceB]);
            if (query.m_Kind == qvCompare::QUERY_COLLIDE)
            {
                WriteManifold(out, query, a, xfA, b, xfB);
                break;
            }
            if (query.m_Kind == qvCompare::QUERY_OVERLAP)
            {
                float values[] = {b2TestOverlap(a, 0, b, 0, xfA, xfB) ? 1.0f : 0.0f};
                qvCompare::WriteLine(out, query, "overlap", values, 1);
                break;
            }
            b2DistanceInput input;
            input.proxyA.Set(a, 0);
            input.proxyB.Set(b, 0);
            input.transformA = xfA;
            input.transformB = xfB;
            // Measures between surfaces rather than cores: circles of radius 1 with centres 5
            // apart give 3. Overlapping shapes give 0.
            input.useRadii = true;
            b2SimplexCache cache;
            // b2Distance reads the cache as a starting simplex, so the count must be zero for a
            // cold start that does not depend on earlier queries.
            cache.count = 0;
            b2DistanceOutput output;
            b2Distance(&output, &cache, &input);
            float values[] = {output.distance, output.pointA.x, output.pointA.y, output.pointB.x, output.pointB.y};
            qvCompare::WriteLine(out, query, "distance", values, 5);
            break;
        }
        }
    }
}

#endif
