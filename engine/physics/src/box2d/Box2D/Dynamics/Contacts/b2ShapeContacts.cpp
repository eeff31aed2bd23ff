/*
 * Computes the contact points between two touching shapes, one class per supported pair of shape
 * kinds. Each Evaluate casts the two fixtures' shapes to their concrete types and passes them,
 * with the two transforms, to the matching Box2D collide function, which writes the manifold.
 * Edges and polygons have colliders of their own, while a chain segment or a grid cell is first
 * copied into a temporary edge or polygon chosen by child index A. The casts are unchecked, so
 * they rely on the fixture order that the constructors assert.
 */
#include <Box2D/Dynamics/Contacts/b2ShapeContacts.h>

#include <Box2D/Collision/Shapes/b2ChainShape.h>
#include <Box2D/Collision/Shapes/b2CircleShape.h>
#include <Box2D/Collision/Shapes/b2EdgeShape.h>
#include <Box2D/Collision/Shapes/b2GridShape.h>
#include <Box2D/Collision/Shapes/b2PolygonShape.h>
#include <Box2D/Dynamics/b2Fixture.h>

// The child indices are unnamed because a circle has one child, numbered 0. They stay in the
// signature since b2ContactRoutines::Create constructs every contact class with the same four
// arguments.
b2CircleContact::b2CircleContact(b2Fixture* fixtureA, int32, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, 0, fixtureB, 0)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_circle);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_circle);
}

void b2CircleContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2CollideCircles(manifold, (const b2CircleShape*)m_fixtureA->GetShape(), xfA,
                     (const b2CircleShape*)m_fixtureB->GetShape(), xfB);
}

b2PolygonAndCircleContact::b2PolygonAndCircleContact(b2Fixture* fixtureA, int32, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, 0, fixtureB, 0)
{
    // The order matters: Evaluate casts A to a polygon and B to a circle, so a circle and polygon
    // pair must arrive with the polygon first.
    b2Assert(m_fixtureA->GetType() == b2Shape::e_polygon);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_circle);
}

void b2PolygonAndCircleContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    // Each shape has to stay paired with its own transform; swapping one without the other would
    // place the shapes wrongly.
    b2CollidePolygonAndCircle(manifold, (const b2PolygonShape*)m_fixtureA->GetShape(), xfA,
                              (const b2CircleShape*)m_fixtureB->GetShape(), xfB);
}

b2PolygonContact::b2PolygonContact(b2Fixture* fixtureA, int32, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, 0, fixtureB, 0)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_polygon);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_polygon);
}

void b2PolygonContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2CollidePolygons(manifold, (const b2PolygonShape*)m_fixtureA->GetShape(), xfA,
                      (const b2PolygonShape*)m_fixtureB->GetShape(), xfB);
}

b2EdgeAndCircleContact::b2EdgeAndCircleContact(b2Fixture* fixtureA, int32, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, 0, fixtureB, 0)
{
    // The edge must be fixture A, as the cast and the collider's argument order in Evaluate depend
    // on it.
    b2Assert(m_fixtureA->GetType() == b2Shape::e_edge);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_circle);
}

void b2EdgeAndCircleContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2CollideEdgeAndCircle(manifold, (const b2EdgeShape*)m_fixtureA->GetShape(), xfA,
                           (const b2CircleShape*)m_fixtureB->GetShape(), xfB);
}

b2EdgeAndPolygonContact::b2EdgeAndPolygonContact(b2Fixture* fixtureA, int32, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, 0, fixtureB, 0)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_edge);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_polygon);
}

void b2EdgeAndPolygonContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2CollideEdgeAndPolygon(manifold, (const b2EdgeShape*)m_fixtureA->GetShape(), xfA,
                            (const b2PolygonShape*)m_fixtureB->GetShape(), xfB);
}

// Unlike the classes above, both child indices go on to the base class, because index A says which
// segment of the chain this contact is about.
b2ChainAndCircleContact::b2ChainAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32 indexB)
    : b2Contact(fixtureA, indexA, fixtureB, indexB)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_chain);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_circle);
}

void b2ChainAndCircleContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    const b2ChainShape* chain = (const b2ChainShape*)m_fixtureA->GetShape();
    b2EdgeShape edge;
    // Copies segment m_indexA into the local edge, still in the chain's own coordinates, so xfA
    // applies to it unchanged. A chain with many segments touching one circle has a separate
    // contact, and so a separate manifold, for each segment.
    chain->GetChildEdge(&edge, m_indexA);
    b2CollideEdgeAndCircle(manifold, &edge, xfA, (const b2CircleShape*)m_fixtureB->GetShape(), xfB);
}

b2ChainAndPolygonContact::b2ChainAndPolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB,
                                                   int32 indexB)
    : b2Contact(fixtureA, indexA, fixtureB, indexB)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_chain);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_polygon);
}

void b2ChainAndPolygonContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    const b2ChainShape* chain = (const b2ChainShape*)m_fixtureA->GetShape();
    b2EdgeShape edge;
    // The edge lives only for this call, which is enough because the manifold holds its results by
    // value and keeps no pointer to the shape.
    chain->GetChildEdge(&edge, m_indexA);
    b2CollideEdgeAndPolygon(manifold, &edge, xfA, (const b2PolygonShape*)m_fixtureB->GetShape(), xfB);
}

namespace
{
    // Makes polygon the contact's grid cell; false when there is nothing to collide: a disabled grid
    // (the manifold is left as it was) or an empty cell (no points).
    bool CellPolygon(const b2Fixture* fixture, int32 cell, b2Manifold* manifold, b2PolygonShape* polygon)
    {
        // The cast is valid only for a grid fixture, which both callers assert in their
        // constructors. The cell number is their child index A and must be a valid index into
        // m_cells.
        const b2GridShape* grid = (const b2GridShape*)fixture->GetShape();
        if (!grid->m_enabled)
            return false;
        // This reset must stay between the two tests. Moved up, it would clear the points of a
        // disabled grid; moved below the empty test, it would leave a cell that has just been
        // emptied with its old points.
        manifold->pointCount = 0;
        if (grid->m_cells[cell] == b2GridShape::B2GRIDSHAPE_EMPTY_CELL)
            return false;
        grid->GetPolygonForCell(cell, polygon);
        return true;
    }
}

// Only index A is kept, as it selects the grid cell; the polygon's child is fixed at 0.
b2GridAndPolygonContact::b2GridAndPolygonContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, indexA, fixtureB, 0)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_grid);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_polygon);
}

void b2GridAndPolygonContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2PolygonShape cell;
    // When CellPolygon returns false the local polygon was never filled in, so the collider must
    // not run on it.
    if (CellPolygon(m_fixtureA, m_indexA, manifold, &cell))
        b2CollidePolygons(manifold, &cell, xfA, (const b2PolygonShape*)m_fixtureB->GetShape(), xfB);
}

b2GridAndCircleContact::b2GridAndCircleContact(b2Fixture* fixtureA, int32 indexA, b2Fixture* fixtureB, int32)
    : b2Contact(fixtureA, indexA, fixtureB, 0)
{
    b2Assert(m_fixtureA->GetType() == b2Shape::e_grid);
    b2Assert(m_fixtureB->GetType() == b2Shape::e_circle);
}

void b2GridAndCircleContact::Evaluate(b2Manifold* manifold, const b2Transform& xfA, const b2Transform& xfB)
{
    b2PolygonShape cell;
    // The cell takes the polygon's role, so the general polygon and circle collider serves here
    // with the grid's transform.
    if (CellPolygon(m_fixtureA, m_indexA, manifold, &cell))
        b2CollidePolygonAndCircle(manifold, &cell, xfA, (const b2CircleShape*)m_fixtureB->GetShape(), xfB);
}
