/*
 * Stores a tile grid as two parallel arrays, a hull index and flag bits per cell, and turns single
 * cells into geometry on demand. GetCellVertices does the placing: polygons, ray casts, edge masks
 * and ghost vertices all start from its output, so they agree on vertex order and on which cells
 * count as empty. For smooth outlines, CalculateCellMask first finds the edges not covered by
 * neighbours, and GetCellEdges then takes that mask and builds edge shapes linked through
 * GetGhostVertex. Boxes and mass come from the grid's dimensions instead of the hulls.
 */
#include <Box2D/Collision/Shapes/b2GridShape.h>

#include <string.h>

#include <Box2D/Collision/Shapes/b2EdgeShape.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2Fixture.h>

b2GridShape::b2GridShape(const b2HullSet* hullSet, const b2Vec2& position, float32 cellWidth, float32 cellHeight,
                         uint32 rowCount, uint32 columnCount)
    : m_position(position), m_hullSet(hullSet), m_cellWidth(cellWidth), m_cellHeight(cellHeight),
      m_rowCount(rowCount), m_columnCount(columnCount)
{
    m_type = e_grid;
    m_radius = b2_polygonRadius;
    m_filterPerChild = 1;
    m_enabled = 1;

    uint32 cellCount = rowCount * columnCount;
    m_cells = (uint32*)b2Alloc((int32)(sizeof(uint32) * cellCount));
    // Filling with 0xFF bytes makes each 32-bit entry 0xFFFFFFFF, which is B2GRIDSHAPE_EMPTY_CELL.
    memset(m_cells, 0xFF, sizeof(uint32) * cellCount);
    m_cellFlags = (uint8*)b2Alloc((int32)cellCount);
    memset(m_cellFlags, 0, cellCount);
}

b2GridShape::~b2GridShape()
{
    b2Free(m_cells);
    b2Free(m_cellFlags);
}

b2Shape* b2GridShape::Clone(b2BlockAllocator* allocator) const
{
    B2_NOT_USED(allocator);
    b2Assert(false);
    return NULL;
}

int32 b2GridShape::GetChildCount() const
{
    // Empty cells are counted too, so a child index is simply row * m_columnCount + column and
    // stays the same when cells are filled or emptied.
    return (int32)(m_rowCount * m_columnCount);
}

bool b2GridShape::TestPoint(const b2Transform& transform, const b2Vec2& p) const
{
    B2_NOT_USED(transform);
    B2_NOT_USED(p);
    return false;
}

uint32 b2GridShape::GetCellVertices(uint32 index, b2Vec2* vertices) const
{
    // This test must come before the hull lookup, because the empty marker is not a valid index
    // into m_Hulls.
    if (!m_enabled || m_cells[index] == B2GRIDSHAPE_EMPTY_CELL)
        return 0;

    b2Assert(m_cells[index] < m_hullSet->m_HullCount);
    const b2HullSet::Hull& hull = m_hullSet->m_Hulls[m_cells[index]];
    b2Assert(hull.m_Count <= b2_maxPolygonVertices);
    // The hull's vertices lie inside the set's vertex array.
    b2Assert(hull.m_Index + hull.m_Count <= m_hullSet->m_VertexCount);
    uint32 count = hull.m_Count;

    uint32 row = index / m_columnCount;
    uint32 column = index % m_columnCount;
    float32 w = m_cellWidth;
    float32 h = m_cellHeight;
    // The cell's centre, with row 0 at the bottom and column 0 at the left. Example: 4 columns of
    // width 2 around x = 0 put column 0 at 0 - 4 + 1 = -3 and column 3 at 6 - 4 + 1 = 3.
    float32 cx = (float32)column * w - (float32)m_columnCount * w * 0.5f + w * 0.5f + m_position.x;
    float32 cy = (float32)row * h - (float32)m_rowCount * h * 0.5f + h * 0.5f + m_position.y;

    uint8 flags = m_cellFlags[index];
    float32 fx = (flags & FLAG_FLIP_HORIZONTAL) ? -1.0f : 1.0f;
    float32 fy = (flags & FLAG_FLIP_VERTICAL) ? -1.0f : 1.0f;

    const b2Vec2* source = m_hullSet->m_Vertices + hull.m_Index;
    for (uint32 i = 0; i < count; ++i)
    {
        // Hull coordinates are in cell units and are scaled after the turn, so a hull that fills
        // its cell still does so when the cell is not square. Example: in a 2 by 4 cell centred on
        // the origin, (0.5, 0.25) with only the quarter turn becomes (2 * 0.25, 4 * -0.5) = (0.5,
        // -2).
        float32 x = source[i].x;
        float32 y = source[i].y;
        // A quarter turn: mirrored in the hull's own frame first, then turned clockwise.
        if (flags & FLAG_ROTATE_90)
            vertices[i].Set(cx + fy * w * y, cy + fx * h * (-x));
        else
            vertices[i].Set(cx + fx * w * x, cy + fy * h * y);
    }

    // One mirror flips the winding: reverse the order so the polygon stays counter-clockwise.
    bool flipX = (flags & FLAG_FLIP_HORIZONTAL) != 0;
    bool flipY = (flags & FLAG_FLIP_VERTICAL) != 0;
    // Both mirrors together amount to a half turn and keep the order. The reversal matters because
    // b2PolygonShape::Set derives its outward normals from the vertex order. Edge numbers, as used
    // in the cell masks, refer to the order after this step.
    if (flipX != flipY && count > 1)
    {
        for (uint32 i = 0; i < count / 2; ++i)
            b2Swap(vertices[i], vertices[count - 1 - i]);
    }

    return count;
}

void b2GridShape::GetPolygonForCell(uint32 index, b2PolygonShape* polygon) const
{
    b2Assert(m_enabled);
    // An empty cell would yield 0 vertices, and b2PolygonShape::Set requires at least 3.
    b2Assert(m_cells[index] != B2GRIDSHAPE_EMPTY_CELL);

    b2Vec2 vertices[b2_maxPolygonVertices];
    uint32 count = GetCellVertices(index, vertices);
    polygon->Set(vertices, (int32)count);
    // Set leaves the radius alone, so the grid's own skin is copied over separately.
    polygon->m_radius = m_radius;
}

bool b2GridShape::RayCast(b2RayCastOutput* output, const b2RayCastInput& input, const b2Transform& transform,
                          int32 childIndex) const
{
    if (!m_enabled || m_cells[childIndex] == B2GRIDSHAPE_EMPTY_CELL)
        return false;

    // The polygon is a temporary on the stack, rebuilt for each cast, so a change to the cell
    // takes effect at the next ray without any cache to refresh.
    b2PolygonShape polygon;
    GetPolygonForCell((uint32)childIndex, &polygon);
    return polygon.RayCast(output, input, transform, childIndex);
}

void b2GridShape::ComputeAABB(b2AABB* aabb, const b2Transform& transform, int32 childIndex) const
{
    uint32 index = (uint32)childIndex;
    // m_enabled is not consulted here, so a disabled grid still reports the normal boxes of its
    // filled cells.
    if (m_cells[index] == B2GRIDSHAPE_EMPTY_CELL)
    {
        aabb->lowerBound.Set(b2_maxFloat, b2_maxFloat);
        aabb->upperBound.Set(-b2_maxFloat, -b2_maxFloat);
        return;
    }

    uint32 row = index / m_columnCount;
    uint32 column = index % m_columnCount;
    float32 w = m_cellWidth;
    float32 h = m_cellHeight;
    float32 r = m_radius;
    // The grid's lower left corner in shape coordinates. Example: with 4 columns of width 2 around
    // x = 0, gx is -4, and column 1 spans -2 - r to 0 + r.
    float32 gx = m_position.x - (float32)m_columnCount * w * 0.5f;
    float32 gy = m_position.y - (float32)m_rowCount * h * 0.5f;

    float32 left = (float32)column * w - r + gx;
    float32 right = (float32)(column + 1) * w + r + gx;
    float32 bottom = (float32)row * h - r + gy;
    float32 top = (float32)(row + 1) * h + r + gy;

    // All four corners are transformed because under a rotation any of them can become an extreme
    // of the world box.
    b2Vec2 corners[4] = {b2Vec2(left, bottom), b2Vec2(right, bottom), b2Vec2(right, top), b2Vec2(left, top)};
    b2Vec2 lower = b2Mul(transform, corners[0]);
    b2Vec2 upper = lower;
    for (int32 i = 1; i < 4; ++i)
    {
        b2Vec2 v = b2Mul(transform, corners[i]);
        lower = b2Min(lower, v);
        upper = b2Max(upper, v);
    }
    aabb->lowerBound = lower;
    aabb->upperBound = upper;
}

// The rectangle of the whole grid, w by h, centred on m_position: its centre of mass is m_position
// and its inertia about the shape origin is the rectangle's own, m (w^2 + h^2) / 12, plus the
// parallel-axis term m |m_position|^2.
void b2GridShape::ComputeMass(b2MassData* massData, float32 density) const
{
    // Example: 4 columns and 3 rows of 2 by 2 cells at density 1 give w = 8, h = 6 and mass 48.
    // With m_position at the origin, the inertia is 48 * (64 + 36) / 12 = 400.
    float32 w = (float32)m_columnCount * m_cellWidth;
    float32 h = (float32)m_rowCount * m_cellHeight;
    massData->mass = w * h * density;
    massData->center = m_position;
    massData->I = massData->mass * ((w * w + h * h) / 12.0f + b2Dot(m_position, m_position));
}

void b2GridShape::SetCellHull(b2Body* body, uint32 row, uint32 column, uint32 hull, uint8 flags)
{
    b2Assert(m_type == b2Shape::e_grid);
    uint32 index = row * m_columnCount + column;
    b2Assert(index < m_rowCount * m_columnCount);
    b2Assert(hull == B2GRIDSHAPE_EMPTY_CELL || hull < m_hullSet->m_HullCount);

    m_cells[index] = hull;
    m_cellFlags[index] = flags;
    // A hull without vertices is stored as an empty cell, so the other methods need to test only
    // for the marker. The marker is ruled out first because it cannot index m_Hulls. This has to
    // be settled before the proxy is synchronized, since ComputeAABB reads m_cells.
    if (hull != B2GRIDSHAPE_EMPTY_CELL && m_hullSet->m_Hulls[hull].m_Count == 0)
        m_cells[index] = B2GRIDSHAPE_EMPTY_CELL;

    // The cell's proxy follows at once; nothing for an inactive body.
    body->SynchronizeFixtureChild(this, (int32)index);
}

void b2GridShape::ClearCellData()
{
    uint32 cellCount = m_rowCount * m_columnCount;
    memset(m_cells, 0xFF, sizeof(uint32) * cellCount);
    memset(m_cellFlags, 0, cellCount);
}

uint32 b2GridShape::CalculateCellMask(b2Fixture* fixture, uint32 row, uint32 column) const
{
    uint32 index = row * m_columnCount + column;
    b2Vec2 v[b2_maxPolygonVertices];
    uint32 count = GetCellVertices(index, v);
    uint16 category = fixture->GetFilterData((int32)index).categoryBits;

    // Bits start set and are cleared as matches are found. Bits beyond the cell's vertex count
    // stay set, and an empty cell returns them all set, so the mask alone does not tell whether a
    // cell has edges.
    uint32 mask = 0xFFFFFFFF;
    if (count == 0)
        return mask;

    // Right, up, left, down.
    const int32 neighbours[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    // Corners match within 1% of the larger cell side, which absorbs rounding in the placed
    // vertices. Example: 32 by 16 cells give a tolerance of 0.32, compared squared as 0.1024.
    float32 tolerance = b2Max(m_cellWidth, m_cellHeight) * 0.01f;
    float32 toleranceSquared = tolerance * tolerance;
    for (int32 n = 0; n < 4; ++n)
    {
        // Signed 64-bit values let row 0 or column 0 step to -1 and be rejected below, where
        // unsigned arithmetic would wrap around.
        int64_t nRow = (int64_t)row + neighbours[n][0];
        int64_t nColumn = (int64_t)column + neighbours[n][1];
        if (nRow < 0 || nColumn < 0 || nRow >= (int64_t)m_rowCount || nColumn >= (int64_t)m_columnCount)
            continue;

        uint32 nIndex = (uint32)(nRow * m_columnCount + nColumn);
        b2Vec2 w[b2_maxPolygonVertices];
        uint32 count2 = GetCellVertices(nIndex, w);
        // A neighbour of another category hides nothing, so the border between two categories
        // keeps its edges on both sides.
        if (fixture->GetFilterData((int32)nIndex).categoryBits != category || count2 == 0)
            continue;

        // An edge shared with the neighbour runs the other way round in it.
        for (uint32 i = 0; i < count; ++i)
        {
            b2Vec2 v0 = v[i];
            b2Vec2 v1 = v[(i + 1) % count];
            for (uint32 j = 0; j < count2; ++j)
            {
                b2Vec2 w0 = w[j];
                b2Vec2 w1 = w[(j + 1) % count2];
                if (b2DistanceSquared(v1, w0) < toleranceSquared && b2DistanceSquared(v0, w1) < toleranceSquared)
                {
                    // The break leaves only the loop over the neighbour's edges; the cell's
                    // remaining edges are still compared.
                    mask &= ~(1u << i);
                    break;
                }
            }
        }
    }

    return mask;
}

uint32 b2GridShape::GetCellEdges(uint32 index, b2EdgeShape* edges, uint32 maxEdges, uint32 mask) const
{
    b2Vec2 v[b2_maxPolygonVertices];
    uint32 count = GetCellVertices(index, v);

    uint32 written = 0;
    for (uint32 i = 0; i < count && i < maxEdges; ++i)
    {
        // Skipped edges leave no gaps in the output. Example: for a four-sided hull, mask bits 1
        // and 3 put edges 1 and 3 into slots 0 and 1.
        if ((mask & (1u << i)) == 0)
            continue;

        uint32 prev = i == 0 ? count - 1 : i - 1;
        uint32 next = (i + 1) % count;
        uint32 after = (i + 2) % count;

        b2EdgeShape& edge = edges[written++];
        edge.m_vertex1 = v[i];
        edge.m_vertex2 = v[next];
        edge.m_hasVertex0 = true;
        edge.m_hasVertex3 = true;

        // If the previous edge is outer as well, the outline stays within this hull. Otherwise
        // that edge is covered by a neighbour and the outline continues there. When no ghost is
        // found, the flag becomes false and m_vertex0 is not written.
        if (mask & (1u << prev))
            edge.m_vertex0 = v[prev];
        else
            edge.m_hasVertex0 = GetGhostVertex(index, v[prev], v[i], GHOST_BACKWARD, &edge.m_vertex0);

        if (mask & (1u << next))
            edge.m_vertex3 = v[after];
        else
            edge.m_hasVertex3 = GetGhostVertex(index, v[next], v[after], GHOST_FORWARD, &edge.m_vertex3);
    }

    return written;
}

bool b2GridShape::GetGhostVertex(uint32 index, const b2Vec2& a, const b2Vec2& b, GhostDirection direction,
                                 b2Vec2* ghost) const
{
    // The neighbour across the edge: a right or left border runs vertically, a top or bottom one
    // horizontally (counter-clockwise: up on the right, left on the top).
    int64_t row = index / m_columnCount;
    int64_t column = index % m_columnCount;
    b2Vec2 d = b - a;
    // The dominant axis of the edge picks the side, with ties going to the column. Example: d =
    // (0, 2) is a right border and steps to column + 1, while d = (-2, 0) is a top border and
    // steps to row + 1.
    if (d.y * d.y >= d.x * d.x)
        column += d.y >= 0.0f ? 1 : -1;
    else
        row += d.x <= 0.0f ? 1 : -1;

    if (row < 0 || column < 0 || row >= (int64_t)m_rowCount || column >= (int64_t)m_columnCount)
        return false;

    b2Vec2 w[b2_maxPolygonVertices];
    uint32 n = GetCellVertices((uint32)(row * m_columnCount + column), w);
    if (n == 0)
        return false;

    // The neighbour's vertex at the shared corner, then the one before or after it along its outline.
    b2Vec2 reference = direction == GHOST_BACKWARD ? b : a;
    // The nearest vertex is taken instead of an exact match, because the two cells compute their
    // shared corner separately and rounding may differ.
    uint32 k = 0;
    float32 best = b2_maxFloat;
    for (uint32 i = 0; i < n; ++i)
    {
        float32 distance = b2DistanceSquared(w[i], reference);
        if (distance < best)
        {
            best = distance;
            k = i;
        }
    }

    *ghost = direction == GHOST_BACKWARD ? w[(k + n - 1) % n] : w[(k + 1) % n];
    return true;
}
