#ifndef GAMESYS_RES_TILEGRID_H
#define GAMESYS_RES_TILEGRID_H

// Tile grids ("tilemapc"): the layers of cells a tile map component copies, their tile source,
// material and blend mode, the bounds of the cells, and in 2D projects with a hull set one grid
// collision shape per layer for the collision objects of the tile map's game object. The cells are
// checked at load: every tile lies in the tile source, and the bounds are small enough to allocate.

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <render/render.h>

#include "gamesys/proto/tile_qdf.h"
#include "resources/res_textureset.h"

namespace qvGameSystem
{
    // The largest tile map: a side of at most 2^21 cells keeps the region counts (32 x 32 cells
    // each) in 16 bits, and 2^26 cells over all layers keep the component's copy below 192 MiB.
    static const uint32_t MAX_TILE_GRID_SIDE = 1u << 21;
    static const uint64_t MAX_TILE_GRID_CELLS = 1ull << 26;

    struct TileGridResource
    {
        // One reference each.
        TextureSetResource*         m_TextureSet;
        // The loaded message, owned; id_hash filled, BLEND_MODE_ADD_ALPHA turned into
        // BLEND_MODE_ADD.
        qvTileQDF::TileGrid*        m_TileGrid;
        // One 2D grid shape per layer when the texture set has a hull set, else empty. Owned.
        qvArray<void*>              m_GridShapes;
        qvRender::HMaterial         m_Material;
        // Over all cells of all layers: max x + 1 - min x, and likewise for rows; 0 without cells.
        uint32_t                    m_ColumnCount;
        uint32_t                    m_RowCount : 31;
        // Set by a recreate, read and cleared by the collision object, which then rebuilds its grid
        // shapes.
        uint32_t                    m_Reloaded : 1;
        int32_t                     m_MinCellX;
        int32_t                     m_MinCellY;
    };
}

#endif
