// 2D collision shapes: templates made once per resource (circles, boxes, convex polygons, tile
// grids over hull sets), the copies placed for each collision object, and the in-place edits of a
// live object's grid cells.
//
// Shape and hull data come from resources, and the engine trusts what it is given: a polygon that is
// not convex, winds the wrong way or has collapsed edges, or a hull outside its vertex array, is a
// precondition failure deep inside the engine. So every polygon is checked here, before the engine
// sees it, with the engine's own epsilons, and again when a collision object scales it.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_2d.h"

namespace qvPhysics
{
    namespace
    {
        // What the engine asks of a polygon: 3 to 16 finite vertices, every edge and the area above
        // its epsilon (the area as both of its area sums compute it), and every vertex on the left of
        // (or on) every edge, which is convex and counter-clockwise together.
        bool IsPolygonValid(const b2Vec2* v, uint32_t count)
        {
            if (count < 3 || count > b2_maxPolygonVertices)
                return false;
            for (uint32_t i = 0; i < count; ++i)
                if (!v[i].IsValid())
                    return false;

            b2Vec2 average(0.0f, 0.0f);
            for (uint32_t i = 0; i < count; ++i)
                average += v[i];
            average *= 1.0f / (float32)count;

            float32 origin_area = 0.0f;
            float32 average_area = 0.0f;
            for (uint32_t i = 0; i < count; ++i)
            {
                const b2Vec2& a = v[i];
                const b2Vec2& b = v[i + 1 < count ? i + 1 : 0];
                b2Vec2 edge = b - a;
                float32 edge_length_sqr = edge.LengthSquared();
                if (!(edge_length_sqr > b2_epsilon * b2_epsilon))
                    return false;
                origin_area += 0.5f * b2Cross(a, b);
                average_area += 0.5f * b2Cross(a - average, b - average);
                for (uint32_t j = 0; j < count; ++j)
                {
                    b2Vec2 d = v[j] - a;
                    // A relative slack lets collinear vertices through despite rounding.
                    if (b2Cross(edge, d) < -1e-5f * sqrtf(edge_length_sqr * d.LengthSquared()))
                        return false;
                }
            }
            return origin_area > b2_epsilon && average_area > b2_epsilon;
        }

        // A hull's vertices scaled by a cell's size, as the grid places them in a cell centred on
        // the origin; a quarter turn swaps the two sizes.
        bool IsHullValidInCell(const b2HullSet* set, const b2HullSet::Hull& hull, float32 w, float32 h)
        {
            b2Vec2 v[b2_maxPolygonVertices];
            for (uint32_t turn = 0; turn < 2; ++turn)
            {
                float32 sx = turn ? h : w;
                float32 sy = turn ? w : h;
                for (uint32_t i = 0; i < hull.m_Count; ++i)
                    v[i].Set(set->m_Vertices[hull.m_Index + i].x * sx, set->m_Vertices[hull.m_Index + i].y * sy);
                if (!IsPolygonValid(v, hull.m_Count))
                    return false;
            }
            return true;
        }

        // Every hull of the set stays a valid polygon in cells of w by h.
        bool AreHullsValidInCells(const b2HullSet* set, float32 w, float32 h)
        {
            for (uint32_t i = 0; i < set->m_HullCount; ++i)
            {
                const b2HullSet::Hull& hull = set->m_Hulls[i];
                if (hull.m_Count != 0 && !IsHullValidInCell(set, hull, w, h))
                {
                    qvLogError("Hull %u is too small in grid cells of %f x %f physics units.", i, w, h);
                    return false;
                }
            }
            return true;
        }

        // The engine sizes a fixture's per-child arrays in int32 bytes: a grid may have no more cells
        // than those arrays can count.
        const uint64_t MAX_GRID_CELLS = (uint64_t)INT32_MAX / sizeof(b2FixtureProxy);

        // Point p of a template placed on an object: p s turned by (c, n), plus the offset d.
        struct Placement
        {
            b2Vec2 Apply(const b2Vec2& p) const
            {
                b2Vec2 q = m_Scale * p;
                return b2Vec2(m_Cos * q.x - m_Sin * q.y + m_Offset.x, m_Sin * q.x + m_Cos * q.y + m_Offset.y);
            }

            float32 m_Cos;
            float32 m_Sin;
            float32 m_Scale;
            b2Vec2 m_Offset;
        };

        b2ChainShape* PlaceChain(const b2ChainShape* chain, const Placement& placement)
        {
            b2ChainShape* copy = new b2ChainShape;
            copy->m_radius = chain->m_radius;
            copy->m_count = chain->m_count;
            copy->m_vertices = (b2Vec2*)b2Alloc((int32)sizeof(b2Vec2) * chain->m_count);
            for (int32 i = 0; i < chain->m_count; ++i)
                copy->m_vertices[i] = placement.Apply(chain->m_vertices[i]);
            copy->m_prevVertex = placement.Apply(chain->m_prevVertex);
            copy->m_nextVertex = placement.Apply(chain->m_nextVertex);
            copy->m_hasPrevVertex = chain->m_hasPrevVertex;
            copy->m_hasNextVertex = chain->m_hasNextVertex;
            return copy;
        }
    }

    b2Fixture* GetFixture(b2Body* body, uint32_t index)
    {
        b2Fixture* fixture = body->GetFixtureList();
        for (uint32_t i = 0; i < index && fixture; ++i)
            fixture = fixture->GetNext();
        QV_ASSERT(fixture != 0x0);
        return fixture;
    }

    void FreeShape2D(b2Shape* shape)
    {
        delete shape;
    }

    HCollisionShape2D NewCircleShape2D(HContext2D context, float radius)
    {
        if (!IsFinite(radius) || radius <= 0.0f)
        {
            qvLogError("Circle shapes need a positive, finite radius (%f given).", radius);
            return 0;
        }
        b2CircleShape* shape = new b2CircleShape;
        shape->m_p = b2Vec2(0.0f, 0.0f);
        shape->m_radius = radius * context->m_Scale;
        return shape;
    }

    HCollisionShape2D NewBoxShape2D(HContext2D context, const qvVMath::Vector3& half_extents)
    {
        float32 hx = half_extents.x * context->m_Scale;
        float32 hy = half_extents.y * context->m_Scale;
        b2Vec2 corners[4] = {b2Vec2(-hx, -hy), b2Vec2(hx, -hy), b2Vec2(hx, hy), b2Vec2(-hx, hy)};
        // Negative extents on both axes still wind counter-clockwise, but the box's fixed normals
        // would point inwards.
        if (!(hx > 0.0f && hy > 0.0f) || !IsPolygonValid(corners, 4))
        {
            qvLogError("Box shapes need positive, finite half extents large enough once scaled (%f, %f given).",
                       half_extents.x, half_extents.y);
            return 0;
        }
        b2PolygonShape* shape = new b2PolygonShape;
        shape->SetAsBox(hx, hy);
        return shape;
    }

    HCollisionShape2D NewPolygonShape2D(HContext2D context, const float* vertices, uint32_t vertex_count)
    {
        if (vertex_count < 3 || vertex_count > b2_maxPolygonVertices)
        {
            qvLogError("Polygon shapes need 3 to %d vertices, %u given.", b2_maxPolygonVertices, vertex_count);
            return 0;
        }
        b2Vec2 scaled[b2_maxPolygonVertices];
        for (uint32_t i = 0; i < vertex_count; ++i)
            scaled[i].Set(vertices[2 * i] * context->m_Scale, vertices[2 * i + 1] * context->m_Scale);
        if (!IsPolygonValid(scaled, vertex_count))
        {
            qvLogError("Polygon shapes need finite vertices of a convex polygon in counter-clockwise order, with "
                       "edges and area large enough once scaled; the %u vertices given are not.",
                       vertex_count);
            return 0;
        }
        b2PolygonShape* shape = new b2PolygonShape;
        shape->Set(scaled, (int32)vertex_count);
        return shape;
    }

    void DeleteCollisionShape2D(HCollisionShape2D shape)
    {
        FreeShape2D((b2Shape*)shape);
    }

    HHullSet2D NewHullSet2D(HContext2D context, const float* vertices, uint32_t vertex_count, const HullDesc* hulls,
                            uint32_t hull_count)
    {
        (void)context;
        static_assert(sizeof(HullDesc) == sizeof(b2HullSet::Hull), "hull records are copied as the engine's");
        const HullDesc* records = hulls;
        const b2Vec2* points = (const b2Vec2*)vertices;
        for (uint32_t i = 0; i < hull_count; ++i)
        {
            uint32_t first = records[i].m_Index;
            uint32_t count = records[i].m_Count;
            if (count != 0 && (count < 3 || count > b2_maxPolygonVertices))
            {
                qvLogError("Hull %u of the hull set has %u vertices; hulls have 0 or 3 to %d.", i, count,
                           b2_maxPolygonVertices);
                return 0;
            }
            if ((uint64_t)first + count > vertex_count)
            {
                qvLogError("Hull %u of the hull set (vertices %u to %u) lies outside its %u vertices.", i, first,
                           first + count, vertex_count);
                return 0;
            }
            if (count != 0 && !IsPolygonValid(points + first, count))
            {
                qvLogError("Hull %u of the hull set is not a convex polygon of finite vertices in counter-clockwise "
                           "order.",
                           i);
                return 0;
            }
        }

        b2HullSet* set = new b2HullSet;
        set->m_VertexCount = vertex_count;
        set->m_Vertices = (b2Vec2*)malloc(sizeof(b2Vec2) * (vertex_count ? vertex_count : 1));
        if (vertex_count)
            memcpy((void*)set->m_Vertices, vertices, sizeof(b2Vec2) * vertex_count);
        set->m_HullCount = hull_count;
        set->m_Hulls = (b2HullSet::Hull*)malloc(sizeof(b2HullSet::Hull) * (hull_count ? hull_count : 1));
        if (hull_count)
            memcpy(set->m_Hulls, hulls, sizeof(b2HullSet::Hull) * hull_count);
        return set;
    }

    void DeleteHullSet2D(HHullSet2D hull_set)
    {
        b2HullSet* set = (b2HullSet*)hull_set;
        if (!set)
            return;
        free(set->m_Vertices);
        free(set->m_Hulls);
        delete set;
    }

    HCollisionShape2D NewGridShape2D(HContext2D context, HHullSet2D hull_set, const qvVMath::Point3& position,
                                     uint32_t cell_width, uint32_t cell_height, uint32_t row_count,
                                     uint32_t column_count)
    {
        // In 64 bits: rows x columns of two u32 may not fit 32.
        uint64_t cells = (uint64_t)row_count * (uint64_t)column_count;
        if (cells > MAX_GRID_CELLS)
        {
            qvLogError("Grid shapes may have at most %llu cells; %u x %u is too many.", (unsigned long long)MAX_GRID_CELLS,
                       row_count, column_count);
            return 0;
        }
        const b2HullSet* set = (const b2HullSet*)hull_set;
        float32 w = (float32)cell_width * context->m_Scale;
        float32 h = (float32)cell_height * context->m_Scale;
        if (!AreHullsValidInCells(set, w, h))
            return 0;
        b2Vec2 p(position.x * context->m_Scale, position.y * context->m_Scale);
        return new b2GridShape(set, p, w, h, row_count, column_count);
    }

    void SetGridShapeHull(HCollisionObject2D collision_object, uint32_t shape_index, uint32_t row, uint32_t column,
                          uint32_t hull, uint32_t flags)
    {
        b2Body* body = ToBody(collision_object);
        b2Fixture* fixture = GetFixture(body, shape_index);
        QV_ASSERT(fixture->GetShape()->GetType() == b2Shape::e_grid);
        b2GridShape* grid = (b2GridShape*)fixture->GetShape();
        grid->SetCellHull(body, row, column, hull, (uint8)(flags & 7));
    }

    void SetGridShapeEnable(HCollisionObject2D collision_object, uint32_t shape_index, bool enable)
    {
        b2Body* body = ToBody(collision_object);
        b2Fixture* fixture = GetFixture(body, shape_index);
        QV_ASSERT(fixture->GetShape()->GetType() == b2Shape::e_grid);
        b2GridShape* grid = (b2GridShape*)fixture->GetShape();
        grid->m_enabled = enable ? 1 : 0;
        // The grid stops touching at once, not at the next contact update.
        if (!enable)
            body->DestroyFixtureContacts(fixture);
    }

    void ClearGridShapeHulls(HCollisionObject2D collision_object)
    {
        b2Body* body = ToBody(collision_object);
        for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext())
        {
            if (fixture->GetShape()->GetType() == b2Shape::e_grid)
                ((b2GridShape*)fixture->GetShape())->ClearCellData();
        }
    }

    b2Shape* TransformCopyShape2D(Context2D* context, const b2Shape* shape, const qvVMath::Vector3& translation,
                                  const qvVMath::Quat& rotation, float scale)
    {
        // The rotation about z only; the other components of the quaternion are ignored.
        Placement placement;
        placement.m_Cos = 1.0f - 2.0f * rotation.z * rotation.z;
        placement.m_Sin = 2.0f * rotation.z * rotation.w;
        placement.m_Scale = scale;
        placement.m_Offset.Set(translation.x * scale * context->m_Scale, translation.y * scale * context->m_Scale);

        b2Shape* copy = 0;
        switch (shape->GetType())
        {
        case b2Shape::e_circle:
        {
            const b2CircleShape* circle = (const b2CircleShape*)shape;
            b2CircleShape* placed = new b2CircleShape;
            *placed = *circle;
            placed->m_p = placement.Apply(circle->m_p);
            placed->m_radius = circle->m_radius * scale;
            if (context->m_AllowDynamicTransforms)
            {
                // The rescale of the step works from the circle at object scale 1.
                placed->m_creationScale = circle->m_radius;
                placed->m_creationP = (1.0f / scale) * placement.m_Offset;
            }
            copy = placed;
            break;
        }
        case b2Shape::e_edge:
        {
            const b2EdgeShape* edge = (const b2EdgeShape*)shape;
            b2EdgeShape* placed = new b2EdgeShape;
            *placed = *edge;
            placed->m_vertex0 = placement.Apply(edge->m_vertex0);
            placed->m_vertex1 = placement.Apply(edge->m_vertex1);
            placed->m_vertex2 = placement.Apply(edge->m_vertex2);
            placed->m_vertex3 = placement.Apply(edge->m_vertex3);
            copy = placed;
            break;
        }
        case b2Shape::e_polygon:
        {
            const b2PolygonShape* polygon = (const b2PolygonShape*)shape;
            b2Vec2 vertices[b2_maxPolygonVertices];
            for (int32 i = 0; i < polygon->m_vertexCount; ++i)
                vertices[i] = placement.Apply(polygon->m_vertices[i]);
            // A small object scale can shrink a valid template below what the engine accepts.
            if (!IsPolygonValid(vertices, (uint32_t)polygon->m_vertexCount))
            {
                qvLogError("A polygon shape is too small at object scale %f once placed.", scale);
                return 0;
            }
            b2PolygonShape* placed = new b2PolygonShape;
            *placed = *polygon;
            placed->Set(vertices, polygon->m_vertexCount);
            copy = placed;
            break;
        }
        case b2Shape::e_chain:
            copy = PlaceChain((const b2ChainShape*)shape, placement);
            break;
        case b2Shape::e_grid:
        {
            const b2GridShape* grid = (const b2GridShape*)shape;
            float32 w = grid->m_cellWidth * scale;
            float32 h = grid->m_cellHeight * scale;
            if (!AreHullsValidInCells(grid->m_hullSet, w, h))
                return 0;
            b2GridShape* placed = new b2GridShape(grid->m_hullSet, placement.Apply(grid->m_position), w, h,
                                                  grid->m_rowCount, grid->m_columnCount);
            copy = placed;
            break;
        }
        default:
            QV_ASSERT(false && "unknown shape type");
            return 0;
        }

        if (copy->GetType() != b2Shape::e_circle)
            copy->m_creationScale = scale;
        // The first scale synchronisation of the step rescales every copy.
        copy->m_lastScale = 0.0f;
        return copy;
    }

    void ReplaceShape2D(HContext2D context, HCollisionShape2D old_shape, HCollisionShape2D new_shape)
    {
        // Fixtures hold placed copies, never a template, so a template passed here matches nothing:
        // objects see a reloaded shape when the collision component creates them again. A fixture
        // matches only when the caller passes a placed copy itself; it then gets a copy of the new
        // shape of its own (fixtures own their shapes), and the old shape stays the caller's.
        const b2Shape* old_template = (const b2Shape*)old_shape;
        const b2Shape* new_template = (const b2Shape*)new_shape;
        b2MassData unit_mass;
        new_template->ComputeMass(&unit_mass, 1.0f);

        for (uint32_t w = 0; w < context->m_Worlds.Size(); ++w)
        {
            b2World* world = &context->m_Worlds[w]->m_World;
            for (b2Body* body = world->GetBodyList(); body; body = body->GetNext())
            {
                b2Fixture* fixture = body->GetFixtureList();
                while (fixture)
                {
                    b2Fixture* next = fixture->GetNext();
                    if (fixture->GetShape() != old_template)
                    {
                        fixture = next;
                        continue;
                    }
                    b2Shape* copy = TransformCopyShape2D(context, new_template, qvVMath::Vector3(), qvVMath::Quat(), 1.0f);
                    if (!copy)
                        return;
                    b2FixtureDef def;
                    def.shape = copy;
                    def.userData = fixture->GetUserData();
                    def.friction = fixture->GetFriction();
                    def.restitution = fixture->GetRestitution();
                    def.isSensor = fixture->IsSensor();
                    def.filter = fixture->GetFilterData(0);
                    def.density = unit_mass.mass > 0.0f ? body->GetMass() / unit_mass.mass : 0.0f;
                    b2Fixture* replacement = body->CreateFixture(&def);
                    if (copy->m_filterPerChild)
                    {
                        int32 old_children = old_template->GetChildCount();
                        int32 new_children = copy->GetChildCount();
                        for (int32 j = 0; j < new_children; ++j)
                        {
                            int32 child = j < old_children ? j : 0;
                            replacement->SetFilterData(fixture->GetFilterData(child), j);
                        }
                    }
                    body->DestroyFixture(fixture);
                    body->SetActive(true);
                    fixture = next;
                }
            }
        }
    }
}
