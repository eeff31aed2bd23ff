#ifndef GAMESYS_COMP_TILEMAP_H
#define GAMESYS_COMP_TILEMAP_H

// What the tilemap Lua module does to a tile map component (its user data). Columns and rows are
// counted from the grid's minimum cell, 0-based; cells hold 0-based tiles, 0xFFFF for empty.

#include <stdint.h>

#include <qvsdk/qvlib/hash.h>

namespace qvGameSystem
{
    struct TileGridComponent;

    // The index of the first layer with the id, or -1.
    int32_t FindTileMapLayer(const TileGridComponent* component, qvHashId layer_id);
    // tile_count of the tile source in use.
    uint32_t GetTileMapTileCount(const TileGridComponent* component);
    void GetTileMapBounds(const TileGridComponent* component, int32_t* out_min_x, int32_t* out_min_y,
                          uint32_t* out_columns, uint32_t* out_rows);
    // The stored tile + 1 (0 for an empty cell); the cell must lie in the grid.
    uint16_t GetTileMapTile(const TileGridComponent* component, uint32_t layer, uint32_t column, uint32_t row);
    // Stores the cell (0xFFFF empties it) and its flags & 7 (flip horizontal, flip vertical, rotate
    // 90), and marks the cell's region to be counted again.
    void SetTileMapTile(TileGridComponent* component, uint32_t layer, uint32_t column, uint32_t row, uint16_t cell,
                        uint8_t flags);
    // Shows or hides the layer; every region is counted again, so that a shown layer draws.
    void SetTileMapLayerVisible(TileGridComponent* component, uint32_t layer, bool visible);
}

#endif
