#ifndef B2_GRID_SHAPE_H
#define B2_GRID_SHAPE_H

// The shape of a tile map: a grid of equal cells, each empty or holding one convex hull of a shared
// hull set, placed in the cell and optionally mirrored and turned a quarter turn. Every cell is a
// child of its own, so each cell has its own broad-phase proxy, its own contacts and (the shape asks
// for per-child filters) its own collision filter. For collision and ray casts a cell behaves as the
// polygon of its placed hull.

#include <Box2D/Collision/Shapes/b2PolygonShape.h>
#include <Box2D/Collision/Shapes/b2Shape.h>

class b2Body;
class b2EdgeShape;
class b2Fixture;

// Hulls in cell units (a hull that fills its cell spans -0.5 to 0.5 on both axes), made, owned and
// freed by the physics layer, which validates them as they enter.
struct b2HullSet
{
    struct Hull
    {
        // The first vertex in m_Vertices.
        uint16 m_Index;
        // Counter-clockwise vertices: 0 makes a cell given this hull empty, otherwise 3 to 16.
        uint16 m_Count;
    };

    b2Vec2* m_Vertices;
    uint32 m_VertexCount;
    Hull* m_Hulls;
    uint32 m_HullCount;
};

class b2GridShape : public b2Shape
{
public:
    enum
    {
        // m_cells entry of an empty cell.
        B2GRIDSHAPE_EMPTY_CELL = 0xFFFFFFFF
    };

    // Bits of m_cellFlags.
    enum
    {
        FLAG_FLIP_HORIZONTAL = 1,
        FLAG_FLIP_VERTICAL = 2,
        FLAG_ROTATE_90 = 4
    };

    // Which neighbour's vertex GetGhostVertex continues to.
    enum GhostDirection
    {
        GHOST_BACKWARD,
        GHOST_FORWARD
    };

    // Every cell starts empty; the grid starts enabled. The hull set stays its owner's.
    b2GridShape(const b2HullSet* hullSet, const b2Vec2& position, float32 cellWidth, float32 cellHeight,
                uint32 rowCount, uint32 columnCount);
    ~b2GridShape() override;

    // Never used on a grid: a precondition failure.
    b2Shape* Clone(b2BlockAllocator* allocator) const override;
    // One child per cell.
    int32 GetChildCount() const override;
    // Always false.
    bool TestPoint(const b2Transform& transform, const b2Vec2& p) const override;
    // The cell's polygon ray cast; a disabled grid or an empty cell misses.
    bool RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                 int32 childIndex) const override;
    // The whole cell grown by the skin (not the hull inside it); an empty cell gets an inverted box,
    // which pairs with nothing and which the tree counts as inside any fat box.
    void ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const override;
    // The whole grid as a filled rectangle centred on m_position, whichever cells are filled.
    void ComputeMass(b2MassData* massData, float32 density) const override;

    // The placed hull of cell index; 0 for a disabled grid or an empty cell.
    uint32 GetCellVertices(uint32 index, b2Vec2* vertices) const;

    // The cell's polygon with the grid's skin. Preconditions: the grid is enabled, the cell filled.
    void GetPolygonForCell(uint32 index, b2PolygonShape* polygon) const;

    // Sets one cell (hull index B2GRIDSHAPE_EMPTY_CELL empties it) and moves that cell's proxy in
    // body's fixtures on this shape at once.
    void SetCellHull(b2Body* body, uint32 row, uint32 column, uint32 hull, uint8 flags);

    // Every cell empty and unflagged; proxies are not touched.
    void ClearCellData();

    // Which edges of the cell's placed hull are outer edges (bit i: the edge from vertex i): an edge
    // matched by a neighbour of the same category is not.
    uint32 CalculateCellMask(b2Fixture* fixture, uint32 row, uint32 column) const;

    // The outer edges of a cell (edges must have been constructed as edge shapes), each with the
    // ghost vertices of its outline; returns how many were written.
    uint32 GetCellEdges(uint32 index, b2EdgeShape* edges, uint32 maxEdges, uint32 mask) const;

    // The vertex that continues the outline from the edge a to b into the neighbouring cell across
    // it. False when that neighbour is empty or outside the grid: there is no vertex to continue to.
    bool GetGhostVertex(uint32 index, const b2Vec2& a, const b2Vec2& b, GhostDirection direction,
                        b2Vec2* ghost) const;

    // The centre of the whole grid in shape coordinates.
    b2Vec2 m_position;
    // One hull index per cell, or B2GRIDSHAPE_EMPTY_CELL; owned.
    uint32* m_cells;
    // FLAG_ bits per cell; owned.
    uint8* m_cellFlags;
    const b2HullSet* m_hullSet;
    float32 m_cellWidth;
    float32 m_cellHeight;
    uint32 m_rowCount;
    uint32 m_columnCount;
    // Written by the physics layer: a disabled grid keeps its cells and proxies but its ray casts
    // miss, its cells yield no vertices and its contacts stop evaluating.
    uint8 m_enabled : 1;

private:
    b2GridShape(const b2GridShape&) = delete;
    b2GridShape& operator=(const b2GridShape&) = delete;
};

#endif
