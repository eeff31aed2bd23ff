// The tile map component: a grid of tiles of a tile source in layers, each layer a plane at its own
// z. Every component keeps its own copy of the cells, so scripts can change tiles, flips and layer
// visibility; changes go on to the game object's collision objects as grid-shape messages.
//
// The grid is cut into regions of 32 x 32 cells. A region's occupancy (a tile in a visible layer)
// is cached and counted again only when an edit marks it dirty; only occupied regions of visible
// layers become render-list entries, and each entry's tiles are written as plain triangles (6
// vertices a tile) into the one vertex buffer of the world, orphaned and refilled once per draw.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <graphics/graphics.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/transform.h>
#include <render/render.h>

#include "gamesys/proto/physics_qdf.h"
#include "gamesys/proto/tile_qdf.h"
#include "components/comp_batch.h"
#include "components/comp_private.h"
#include "components/comp_tilemap.h"
#include "components/components.h"
#include "gamesys_private.h"
#include "resources/res_tilegrid.h"

namespace qvGameSystem
{
    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");

    // Regions are the unit of both the occupancy cache and the render list. A larger value gives
    // fewer entries but makes each edit rescan more cells and lets more empty cells be walked when
    // vertices are written.
    static const uint32_t REGION_SIZE = 32;
    // Adding 1 to this value in 16 bits gives 0, and subtracting 1 from 0 gives this value back.
    // The 1-based tile numbers of scripts and messages rely on that: 0 means no tile there. It
    // also means that a 0-based tile 65535 cannot be stored, as it would read as empty.
    static const uint16_t EMPTY_CELL = 0xFFFF;
    // Tied to the literal 6 in the corner array of CreateTileVertexData and in the second
    // dimension of the u, v table; all three have to change together.
    static const uint32_t VERTICES_PER_TILE = 6;

    // Region flags.
    static const uint8_t REGION_DIRTY = 1;
    static const uint8_t REGION_OCCUPIED = 2;

    // Vertex k of a tile (corners (x0, y0), (x0, y1), (x1, y1), (x1, y1), (x1, y0), (x0, y0)) takes
    // the u, v pair TILE_UV_PAIRS[flags][k] of the tile's frame, by its flip and rotation flags.
    static const uint8_t TILE_UV_PAIRS[8][6] = {
        {0, 1, 2, 2, 3, 0},
        {3, 2, 1, 1, 0, 3},
        {1, 0, 3, 3, 2, 1},
        {2, 3, 0, 0, 1, 2},
        {3, 0, 1, 1, 2, 3},
        {0, 3, 2, 2, 1, 0},
        {2, 1, 0, 0, 3, 2},
        {1, 2, 3, 3, 0, 1},
    };

    // State of one tile map instance. It owns the two cell arrays and the render constants, which
    // FreeComponent releases, and it holds a resource reference for each override that is set,
    // which CompTileGridDestroy releases. The resource itself is borrowed. Creation
    // value-initializes the struct, so pointers start null and both bit flags start at 0.
    struct TileGridComponent
    {
        // Offset and rotation relative to the game object, taken at creation; Update combines them
        // with the object's world matrix into m_World.
        qvVMath::Point3           m_Position;
        qvVMath::Quat             m_Rotation;
        // Instance world x local, without a scale of its own; refreshed in Update.
        qvVMath::Matrix4          m_World;
        qvGameObject::HInstance   m_Instance;
        // Per (layer, row, column), index column + columns x (row + rows x layer): the 0-based tile
        // or EMPTY_CELL, and the cell's flags (flip horizontal, flip vertical, rotate 90).
        uint16_t*                 m_Cells;
        // Same indexing as m_Cells, with bit value 1 for the horizontal flip, 2 for the vertical
        // flip and 4 for the rotation.
        uint8_t*                  m_CellFlags;
        // Per region, row-major: REGION_DIRTY, REGION_OCCUPIED.
        qvArray<uint8_t>          m_RegionFlags;
        // Per layer: bit 0 visible.
        qvArray<uint8_t>          m_LayerFlags;
        // Hash of everything that RenderBatch reads from the first component of a batch. It is a
        // cached value: code that changes the material, tile source or constants has to refresh it
        // through ComputeBatchKey, or components with different settings could land in one draw.
        uint32_t                  m_BatchKey;
        // Null until the first constant is set, so that maps without constants of their own carry
        // no storage for them and add nothing to the batch key.
        HComponentRenderConstants m_RenderConstants;
        // Set through the "material" and "tile_source" properties; null when none.
        qvRender::HMaterial       m_MaterialOverride;
        TextureSetResource*       m_TextureSetOverride;
        TileGridResource*         m_Resource;
        // The grid the cells were built for (a reload of the resource changes it only through
        // BuildCells).
        int32_t                   m_MinX;
        // The minimum corner may be negative. It is subtracted from tile map coordinates to get
        // array columns and rows, and added back when vertex positions are made.
        int32_t                   m_MinY;
        uint32_t                  m_Columns;
        uint32_t                  m_Rows;
        uint32_t                  m_LayerCount;
        // Rounded up, so the last region of a row or column may be partly outside the grid and
        // loops over its cells must clamp. The 16-bit width matches the fields that Render packs
        // into an entry's user data.
        uint16_t                  m_RegionColumns;
        uint16_t                  m_RegionRows;
        // From the last occupancy count.
        uint16_t                  m_OccupiedRegions;
        // Both bits must be set for the component to be updated and drawn. This one follows the
        // enable and disable messages, the other is set once by AddToUpdate.
        uint8_t                   m_Enabled : 1;
        uint8_t                   m_AddedToUpdate : 1;
    };

    // State shared by the tile maps of one world. The vertex declaration, vertex buffer and CPU
    // vertex array are made together with the first component, and a null declaration stands for
    // all three being absent.
    struct TileGridWorld
    {
        TilemapContext*                 m_Context;
        // Holds owned pointers, so a component's address stays the same when the array is
        // reordered. Its index does not, because removal swaps the last element into the gap.
        qvArray<TileGridComponent*>     m_Components;
        // Held by value: AddToRender keeps their addresses until the frame is drawn, so the array
        // is grown in Render, before any dispatch, never during one.
        qvArray<qvRender::RenderObject> m_RenderObjects;
        qvGraphics::HVertexDeclaration  m_VertexDeclaration;
        qvGraphics::HVertexBuffer       m_VertexBuffer;
        // Start of the CPU staging array. During a draw the write pointer moves from here towards
        // m_VertexEnd, and the distance from the start gives each render object its first vertex.
        WorldVertex*                    m_VertexData;
        WorldVertex*                    m_VertexEnd;
        WorldVertex*                    m_VertexWrite;
    };

    // Batch key, drawing, tile count and coordinate mapping all resolve the tile source here, so
    // an override takes effect in each of them at once. Reading the resource's texture set
    // directly would bypass it.
    static TextureSetResource* GetTextureSet(const TileGridComponent* component)
    {
        return component->m_TextureSetOverride ? component->m_TextureSetOverride : component->m_Resource->m_TextureSet;
    }

    static qvRender::HMaterial GetMaterial(const TileGridComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    // Layers lie one after another, rows within a layer, columns within a row. With 10 columns and
    // 5 rows, layer 1, column 3, row 2 gives 3 + 10 * (2 + 5 * 1) = 73. Arguments are array
    // positions counted from 0, not tile map coordinates, and are not range checked.
    static uint32_t CellIndex(const TileGridComponent* component, uint32_t layer, uint32_t column, uint32_t row)
    {
        return column + component->m_Columns * (row + component->m_Rows * layer);
    }

    // Defers the work: an edit sets one bit here, and the next Update recounts the region once
    // however many cells changed. With 3 region columns, column 40 and row 70 fall in region 40 /
    // 32 + (70 / 32) * 3 = 1 + 2 * 3 = 7.
    static void MarkRegionDirty(TileGridComponent* component, uint32_t column, uint32_t row)
    {
        uint32_t region = column / REGION_SIZE + (row / REGION_SIZE) * component->m_RegionColumns;
        component->m_RegionFlags[region] |= REGION_DIRTY;
    }

    // Rescans the dirty regions, clears their dirty bit and returns how many regions are occupied
    // in total. The cached bits are what Render reads, so this has to run after edits and before
    // rendering; Update does that for enabled components.
    static uint16_t CountOccupiedRegions(TileGridComponent* component)
    {
        uint16_t occupied = 0;
        for (uint32_t region_row = 0; region_row < component->m_RegionRows; ++region_row)
        {
            for (uint32_t region_column = 0; region_column < component->m_RegionColumns; ++region_column)
            {
                uint8_t& flags = component->m_RegionFlags[region_column + region_row * component->m_RegionColumns];
                if (flags & REGION_DIRTY)
                {
                    // The occupied bit is cleared along with the dirty bit because the scan below
                    // can only set it. Left standing, it would keep a region drawn after its last
                    // tile was removed.
                    flags &= ~(REGION_DIRTY | REGION_OCCUPIED);
                    uint32_t row_end = (region_row + 1) * REGION_SIZE;
                    uint32_t column_end = (region_column + 1) * REGION_SIZE;
                    // Regions at the upper edges may stick out of the grid. With 40 columns,
                    // region column 1 would end at 64 and is cut to 40; without the clamp the
                    // index would run on into the next row or past the array.
                    if (row_end > component->m_Rows)
                        row_end = component->m_Rows;
                    if (column_end > component->m_Columns)
                        column_end = component->m_Columns;
                    bool found = false;
                    // One tile in one visible layer settles the question, so the test on found
                    // stops all three loops at the first hit. A region that turns out empty costs
                    // the full scan of its cells in every visible layer.
                    for (uint32_t layer = 0; layer < component->m_LayerCount && !found; ++layer)
                    {
                        if (!(component->m_LayerFlags[layer] & 1))
                            continue;
                        for (uint32_t row = region_row * REGION_SIZE; row < row_end && !found; ++row)
                            for (uint32_t column = region_column * REGION_SIZE; column < column_end && !found; ++column)
                                found = component->m_Cells[CellIndex(component, layer, column, row)] != EMPTY_CELL;
                    }
                    if (found)
                        flags |= REGION_OCCUPIED;
                }
                // Stands outside the dirty branch so that regions with a cached result are counted
                // too.
                if (flags & REGION_OCCUPIED)
                    ++occupied;
            }
        }
        return occupied;
    }

    // Copies the resource's cells into new arrays and returns the layer count; with no layers the
    // component keeps what it had.
    static uint32_t BuildCells(TileGridComponent* component)
    {
        const TileGridResource* resource = component->m_Resource;
        const qvTileQDF::TileGrid* grid = resource->m_TileGrid;
        uint32_t layer_count = grid->m_Layers.m_Count;
        // Leaves before anything is freed or overwritten. Create treats the 0 as a failure, while
        // a reload keeps showing the old cells.
        if (layer_count == 0)
            return 0;
        // The first factor is widened so that the product is formed in 64 bits. The fallback to
        // one element below avoids a request for zero bytes, for which malloc and calloc may
        // return null.
        uint64_t cell_count = (uint64_t)resource->m_ColumnCount * resource->m_RowCount * layer_count;
        uint16_t* cells = (uint16_t*)malloc(sizeof(uint16_t) * (cell_count ? cell_count : 1));
        uint8_t* cell_flags = (uint8_t*)calloc(cell_count ? cell_count : 1, 1);
        for (uint64_t i = 0; i < cell_count; ++i)
            cells[i] = EMPTY_CELL;
        // On the first build these are null and free does nothing; on a reload they are the old
        // grid. Tiles changed by scripts are discarded here, as the new arrays are filled from the
        // resource alone.
        free(component->m_Cells);
        free(component->m_CellFlags);
        component->m_Cells = cells;
        component->m_CellFlags = cell_flags;
        component->m_MinX = resource->m_MinCellX;
        component->m_MinY = resource->m_MinCellY;
        component->m_Columns = resource->m_ColumnCount;
        component->m_Rows = resource->m_RowCount;
        component->m_LayerCount = layer_count;

        if (component->m_LayerFlags.Capacity() < layer_count)
            component->m_LayerFlags.SetCapacity(layer_count);
        component->m_LayerFlags.SetSize(layer_count);
        for (uint32_t layer = 0; layer < layer_count; ++layer)
        {
            const qvTileQDF::TileLayer* source = &grid->m_Layers.m_Data[layer];
            // Resets visibility to what the resource says, so on a reload layers that a script hid
            // or showed go back as well.
            component->m_LayerFlags[layer] = (uint8_t)(source->m_IsVisible & 1);
            for (uint32_t i = 0; i < source->m_Cell.m_Count; ++i)
            {
                const qvTileQDF::TileCell* cell = &source->m_Cell.m_Data[i];
                // The minimum corner is moved to array position 0: with m_MinX = -5, a cell at x =
                // -3 goes to column 2. This relies on the resource's bounds enclosing the cells of
                // every layer. If two entries name the same position, the later one stays.
                uint32_t index = CellIndex(component, layer, (uint32_t)(cell->m_X - component->m_MinX),
                                           (uint32_t)(cell->m_Y - component->m_MinY));
                cells[index] = (uint16_t)cell->m_Tile;
                cell_flags[index] = (uint8_t)((cell->m_HFlip != 0 ? 1 : 0) | (cell->m_VFlip != 0 ? 2 : 0) |
                                              (cell->m_Rotate90 != 0 ? 4 : 0));
            }
        }
        // Rounds up to whole regions: 32 columns give 63 / 32 = 1, 33 give 64 / 32 = 2, and 0 give
        // 31 / 32 = 0. An empty grid therefore has no regions and is not drawn.
        component->m_RegionColumns = (uint16_t)((component->m_Columns + REGION_SIZE - 1) / REGION_SIZE);
        component->m_RegionRows = (uint16_t)((component->m_Rows + REGION_SIZE - 1) / REGION_SIZE);
        uint32_t region_count = (uint32_t)component->m_RegionColumns * component->m_RegionRows;
        if (component->m_RegionFlags.Capacity() < region_count)
            component->m_RegionFlags.SetCapacity(region_count);
        component->m_RegionFlags.SetSize(region_count);
        // Setting all bits marks each region dirty, so the count that follows rescans the whole
        // grid instead of trusting flags left by an earlier one. That count clears the dirty bit
        // and settles the occupied bit; the remaining bits stay set and are not read.
        for (uint32_t i = 0; i < region_count; ++i)
            component->m_RegionFlags[i] = 0xFF;
        component->m_OccupiedRegions = CountOccupiedRegions(component);
        return layer_count;
    }

    // Entries with equal keys can be drawn as one batch using the settings of its first component,
    // so whatever RenderBatch takes from that component must go into the hash. Material and
    // texture set are hashed by their pointers, which means that two components match when they
    // share the same loaded resources, not when the contents are alike.
    static uint32_t ComputeBatchKey(const TileGridComponent* component)
    {
        qvHashState32 state;
        qvHashInit32(&state, false);
        qvRender::HMaterial material = GetMaterial(component);
        TextureSetResource* texture_set = GetTextureSet(component);
        uint32_t blend_mode = (uint32_t)component->m_Resource->m_TileGrid->m_BlendMode;
        qvHashUpdateBuffer32(&state, &material, sizeof(material));
        qvHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        qvHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        // Without constants nothing is added, so such maps share a key as long as material, tile
        // source and blend mode agree.
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        return qvHashFinal32(&state);
    }

    // Operations of the Lua module ------------------------------------------------------------

    int32_t FindTileMapLayer(const TileGridComponent* component, qvHashId layer_id)
    {
        const qvTileQDF::TileGrid* grid = component->m_Resource->m_TileGrid;
        // The smaller count is used because the two can differ: a reload to a resource without
        // layers is refused by BuildCells, so the component keeps its old layers while the
        // resource has none. The result is then -1, and an index found here is valid for both.
        // With duplicate ids the first layer wins.
        uint32_t count = grid->m_Layers.m_Count < component->m_LayerCount ? grid->m_Layers.m_Count : component->m_LayerCount;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (grid->m_Layers.m_Data[i].m_IdHash == layer_id)
                return (int32_t)i;
        }
        return -1;
    }

    // Counts the tiles of the source in use, an override included, so the range of tiles accepted
    // by SetTileFromMessage can change when the tile source property is set.
    uint32_t GetTileMapTileCount(const TileGridComponent* component)
    {
        return GetTextureSet(component)->m_TextureSet->m_TileCount;
    }

    void GetTileMapBounds(const TileGridComponent* component, int32_t* out_min_x, int32_t* out_min_y,
                          uint32_t* out_columns, uint32_t* out_rows)
    {
        *out_min_x = component->m_MinX;
        *out_min_y = component->m_MinY;
        *out_columns = component->m_Columns;
        *out_rows = component->m_Rows;
    }

    // Returns the 1-based tile, or 0 for an empty cell: the sum is formed as int and cut back to
    // 16 bits, so 0xFFFF + 1 = 0x10000 becomes 0, while a stored 6 becomes 7. The caller must have
    // checked layer, column and row.
    uint16_t GetTileMapTile(const TileGridComponent* component, uint32_t layer, uint32_t column, uint32_t row)
    {
        return (uint16_t)(component->m_Cells[CellIndex(component, layer, column, row)] + 1);
    }

    // Takes the 0-based tile or EMPTY_CELL, and array positions that the caller has already
    // checked against the grid. It changes the drawn cell only; telling collision objects about
    // the new tile is left to the caller, as SetTileFromMessage does.
    void SetTileMapTile(TileGridComponent* component, uint32_t layer, uint32_t column, uint32_t row, uint16_t cell,
                        uint8_t flags)
    {
        uint32_t index = CellIndex(component, layer, column, row);
        component->m_Cells[index] = cell;
        // Kept to the three known bits, so other bits of the argument are not stored.
        component->m_CellFlags[index] = flags & 7;
        MarkRegionDirty(component, column, row);
    }

    // Expects a checked layer index. The cells are left alone, so tiles set while a layer is
    // hidden appear once it is shown again. The next Update rescans the whole grid because any
    // region may have gained or lost its last visible tile.
    void SetTileMapLayerVisible(TileGridComponent* component, uint32_t layer, bool visible)
    {
        if (visible)
            component->m_LayerFlags[layer] |= 1;
        else
            component->m_LayerFlags[layer] &= ~1;
        // Occupancy depends on which layers show.
        for (uint32_t i = 0; i < component->m_RegionFlags.Size(); ++i)
            component->m_RegionFlags[i] |= REGION_DIRTY;
    }

    // World and lifecycle ---------------------------------------------------------------------

    static qvGameObject::Result CompTileGridNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        TilemapContext* context = (TilemapContext*)params->m_Context;
        TileGridWorld* world = new TileGridWorld();
        world->m_Context = context;
        // The capacity is fixed here and not grown later: Create refuses a component once the
        // array is full. The graphics objects wait for the first component, so a world without
        // tile maps allocates no vertex memory.
        world->m_Components.SetCapacity(GetWorldCapacity(context->m_MaxTilemapCount, params));
        world->m_VertexDeclaration = 0;
        world->m_VertexBuffer = 0;
        world->m_VertexData = world->m_VertexEnd = world->m_VertexWrite = 0;
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompTileGridDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        // The three are created in one go in Create, so testing the declaration covers the buffer
        // and the array as well. In a world that had no tile map there is nothing to delete.
        if (world->m_VertexDeclaration)
        {
            qvGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
            qvGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
            free(world->m_VertexData);
        }
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Shared by Destroy and by a Create that fails halfway, so it has to cope with null cells and
    // null constants. It does not release the override resources, as it has no factory; Destroy
    // does that before calling it.
    static void FreeComponent(TileGridComponent* component)
    {
        free(component->m_Cells);
        free(component->m_CellFlags);
        if (component->m_RenderConstants)
            DestroyRenderConstants(component->m_RenderConstants);
        delete component;
    }

    static qvGameObject::Result CompTileGridCreate(const qvGameObject::ComponentCreateParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        // Checked before anything is allocated, so this failure leaves nothing to undo.
        if (world->m_Components.Full())
        {
            qvLogError("Tilemap could not be created since the tilemap buffer is full (%d). You can change this with "
                       "the config setting tilemap.max_count",
                       (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // First component of this world: make the shared declaration, buffer and staging array.
        // They are kept for later components and stay until the world is deleted.
        if (world->m_VertexDeclaration == 0)
        {
            qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(world->m_Context->m_RenderContext);
            world->m_RenderObjects.SetCapacity(4);
            world->m_VertexDeclaration = NewWorldVertexDeclaration(graphics_context);
            world->m_VertexBuffer = qvGraphics::NewVertexBuffer(graphics_context, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
            // The staging array has room for the configured number of tiles, 6 vertices each: a
            // limit of 2048 gives 12288. The limit is for the whole world, and
            // CreateTileVertexData stops writing when it is reached.
            uint64_t vertex_count = (uint64_t)world->m_Context->m_MaxTileCount * VERTICES_PER_TILE;
            world->m_VertexData = (WorldVertex*)malloc(sizeof(WorldVertex) * (vertex_count ? vertex_count : 1));
            world->m_VertexEnd = world->m_VertexData + vertex_count;
            world->m_VertexWrite = world->m_VertexData;
        }
        // The parentheses matter: they zero the members, and BuildCells frees the old cell
        // pointers while FreeComponent tests the constants pointer.
        TileGridComponent* component = new TileGridComponent();
        component->m_Instance = params->m_Instance;
        component->m_Position = params->m_Position;
        component->m_Rotation = params->m_Rotation;
        component->m_World = qvVMath::Matrix4();
        component->m_Resource = (TileGridResource*)params->m_Resource;
        component->m_Enabled = 1;
        // Happens before the component is put in the world's array, so on failure it can simply be
        // freed without being taken out again.
        if (BuildCells(component) == 0)
        {
            FreeComponent(component);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        world->m_Components.Push(component);
        *params->m_UserData = (uintptr_t)component;
        component->m_BatchKey = ComputeBatchKey(component);
        return qvGameObject::RESULT_OK;
    }

    // Looks the component up by address, since the user data holds a pointer and not an index. The
    // search is linear in the number of tile maps in the world.
    static qvGameObject::Result CompTileGridDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        uint32_t index = 0;
        while (index < world->m_Components.Size() && world->m_Components[index] != component)
            ++index;
        QV_ASSERT(index < world->m_Components.Size());
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        // A non-null override means that the property setter stored a resource for this component.
        // It has to be released here, while the pointer is still readable; FreeComponent deletes
        // the struct without touching it.
        if (component->m_MaterialOverride)
            qvResource::Release(factory, component->m_MaterialOverride);
        if (component->m_TextureSetOverride)
            qvResource::Release(factory, component->m_TextureSetOverride);
        // Moves the last component into the gap, which changes that component's index. Render
        // entries refer to components by index, so the ones made before a removal do not fit the
        // array afterwards.
        world->m_Components.EraseSwap(index);
        FreeComponent(component);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompTileGridAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        ((TileGridComponent*)*params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompTileGridUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                   qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            TileGridComponent* component = world->m_Components[i];
            if (!component->m_Enabled || !component->m_AddedToUpdate)
                continue;
            // Edits and visibility changes made since the last update take effect here. A disabled
            // component is skipped above and keeps its dirty bits, so they are dealt with on the
            // first update after it is enabled.
            component->m_OccupiedRegions = CountOccupiedRegions(component);
            // Nothing will be drawn, so the matrix is not worth computing. It may be stale
            // meanwhile, but IsDrawn tests the same count, and Render does not use it.
            if (component->m_OccupiedRegions == 0)
                continue;
            qvVMath::Matrix4 local =
                qvVMath::Matrix4FromQuat(component->m_Rotation, qvVMath::Vector3(component->m_Position));
            const qvVMath::Matrix4& parent = qvGameObject::GetWorldMatrix(component->m_Instance);
            // If the instance does not scale along z, the product leaves the object's scale out of
            // the z offset, so the spacing of the layers stays as authored when the object is
            // scaled.
            component->m_World = qvGameObject::GetScaleAlongZ(component->m_Instance)
                                     ? parent * local
                                     : qvTransform::MulNoScaleZ(parent, local);
        }
        return qvGameObject::RESULT_OK;
    }

    // Rendering -------------------------------------------------------------------------------

    static void CreateTileVertexData(TileGridWorld* world, const qvRender::RenderListEntry* buf, const uint32_t* begin,
                                     const uint32_t* end)
    {
        // Turns the entries of one batch into triangles at the write pointer. Each entry is an
        // index into the render list, whose user data names component, layer and region. The
        // entries of a batch may come from different components, so everything but the shared draw
        // settings is looked up again per entry.
        QV_PROFILE_SCOPE("TileGrid", "CreateVertexData");
        for (const uint32_t* it = begin; it != end; ++it)
        {
            uint64_t user_data = buf[*it].m_UserData;
            // Undoes the packing done in Render, 16 bits a field. The component field is an index
            // into the world's array, which must still be in the order it had when Render ran.
            const TileGridComponent* component = world->m_Components[(uint32_t)(user_data & 0xffff)];
            uint32_t layer = (uint32_t)((user_data >> 16) & 0xffff);
            uint32_t region_column = (uint32_t)((user_data >> 32) & 0xffff);
            uint32_t region_row = (uint32_t)((user_data >> 48) & 0xffff);
            const TextureSetResource* texture_set = GetTextureSet(component);
            const qvTextureSetQDF::TextureSet* tiles = texture_set->m_TextureSet;
            const qvTileQDF::TileGrid* grid = component->m_Resource->m_TileGrid;
            // The component can have more layers than the resource after a refused reload; such
            // layers are drawn at z 0 instead of reading past the resource's array. Render makes
            // the same choice for the sort position.
            float z = layer < grid->m_Layers.m_Count ? grid->m_Layers.m_Data[layer].m_Z : 0.0f;
            float tile_width = (float)tiles->m_TileWidth;
            float tile_height = (float)tiles->m_TileHeight;
            uint32_t row_end = (region_row + 1) * REGION_SIZE;
            uint32_t column_end = (region_column + 1) * REGION_SIZE;
            if (row_end > component->m_Rows)
                row_end = component->m_Rows;
            if (column_end > component->m_Columns)
                column_end = component->m_Columns;
            const qvVMath::Matrix4& m = component->m_World;
            for (uint32_t row = region_row * REGION_SIZE; row < row_end; ++row)
            {
                for (uint32_t column = region_column * REGION_SIZE; column < column_end; ++column)
                {
                    uint32_t index = CellIndex(component, layer, column, row);
                    uint16_t tile = component->m_Cells[index];
                    // A tile source reloaded with fewer frames leaves such cells undrawable.
                    if (tile == EMPTY_CELL || tile >= texture_set->m_FrameCount)
                        continue;
                    // The check covers a whole tile, so no partial triangles are written.
                    if (world->m_VertexWrite + VERTICES_PER_TILE > world->m_VertexEnd)
                    {
                        qvLogError("Out of tiles to render (%zu). You can change this with the game.project setting "
                                   "tilemap.max_tile_count",
                                   (size_t)((world->m_VertexEnd - world->m_VertexData) / VERTICES_PER_TILE));
                        // Ends this batch, but the tiles already written are still drawn. Later
                        // batches in the same draw also find the array full and log again as soon
                        // as they meet a tile to write.
                        return;
                    }
                    // The cast makes the sum signed. For column 2, a minimum of -5 and a tile
                    // width of 16 it gives -3 * 16 = -48; added as 32-bit unsigned numbers, 2 +
                    // (-5) would wrap to 4294967293.
                    float x0 = ((int64_t)column + component->m_MinX) * tile_width;
                    float y0 = ((int64_t)row + component->m_MinY) * tile_height;
                    float x1 = x0 + tile_width;
                    float y1 = y0 + tile_height;
                    const float corners[6][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
                    const float* coords = GetTextureSetFrameCoords(texture_set, tile);
                    // The mask keeps the row index within the eight rows of the table.
                    const uint8_t* pairs = TILE_UV_PAIRS[component->m_CellFlags[index] & 7];
                    WorldVertex* v = world->m_VertexWrite;
                    for (uint32_t k = 0; k < VERTICES_PER_TILE; ++k)
                    {
                        // Positions are brought into world space on the CPU, because one draw can
                        // hold tiles of several components, each with a matrix of its own.
                        qvVMath::Vector4 p = m * qvVMath::Point3(corners[k][0], corners[k][1], z);
                        v[k].x = p.x;
                        v[k].y = p.y;
                        v[k].z = p.z;
                        // A frame's coordinates are stored as consecutive u, v pairs, so pair 3 is
                        // read from elements 6 and 7.
                        v[k].u = coords[2 * pairs[k]];
                        v[k].v = coords[2 * pairs[k] + 1];
                    }
                    world->m_VertexWrite += VERTICES_PER_TILE;
                }
            }
        }
    }

    // Makes one render object from a run of entries with the same batch key. The first entry's
    // component supplies material, texture, constants and blend mode for all of them, which holds
    // as long as ComputeBatchKey hashes each of these.
    static void RenderBatch(TileGridWorld* world, qvRender::HRenderContext render_context,
                            const qvRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        QV_PROFILE_SCOPE("TileGrid", "RenderBatch");
        const TileGridComponent* first = world->m_Components[(uint32_t)(buf[*begin].m_UserData & 0xffff)];
        QV_ASSERT(first->m_Enabled);
        // Render grew the array to this frame's entry count.
        QV_ASSERT(!world->m_RenderObjects.Full());
        // Grows within the reserved capacity, so objects already handed to AddToRender are not
        // moved.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        qvRender::RenderObject* render_object = &world->m_RenderObjects.Back();
        WorldVertex* start = world->m_VertexWrite;
        // Advances the write pointer; the distance from the remembered start is this object's
        // vertex count. It can be 0, when none of the entries has a drawable tile or the array is
        // full.
        CreateTileVertexData(world, buf, begin, end);

        render_object->Init();
        render_object->m_VertexDeclaration = world->m_VertexDeclaration;
        render_object->m_VertexBuffer = world->m_VertexBuffer;
        render_object->m_IndexBuffer = 0;
        render_object->m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
        render_object->m_VertexStart = (uint32_t)(start - world->m_VertexData);
        render_object->m_VertexCount = (uint32_t)(world->m_VertexWrite - start);
        render_object->m_Material = GetMaterial(first);
        render_object->m_Textures[0] = GetTextureSet(first)->m_Texture;
        if (first->m_RenderConstants)
            FillRenderObjectConstants(render_object, first->m_RenderConstants);
        uint32_t blend_mode = (uint32_t)first->m_Resource->m_TileGrid->m_BlendMode;
        if (!GetBlendFactors(blend_mode, true, &render_object->m_SourceBlendFactor,
                             &render_object->m_DestinationBlendFactor))
            qvLogError("Unknown blend mode: %d\n", (int)blend_mode);
        render_object->m_SetBlendFactors = 1;
        qvRender::AddToRender(render_context, render_object);
    }

    // Called by the render list with a begin, then the batches, then an end. The batches only fill
    // the CPU array and register render objects that refer to the vertex buffer by handle; the
    // data reaches the buffer in the end step, in one upload for all of them.
    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case qvRender::RENDER_LIST_OPERATION_BEGIN:
            // Rewinds the array and drops the previous render objects. The capacity reserved by
            // Render is kept.
            world->m_VertexWrite = world->m_VertexData;
            world->m_RenderObjects.SetSize(0);
            break;
        case qvRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case qvRender::RENDER_LIST_OPERATION_END:
        {
            uint32_t vertex_count = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
            uint32_t bytes = vertex_count * (uint32_t)sizeof(WorldVertex);
            // The call with size 0 drops the old storage first, so the upload need not wait for
            // earlier draws that may still read it.
            qvGraphics::SetVertexBufferData(world->m_VertexBuffer, 0, 0, qvGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            qvGraphics::SetVertexBufferData(world->m_VertexBuffer, bytes, world->m_VertexData,
                                            qvGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            QV_PROFILE_COUNTER("TileGridVertexBuffer", bytes);
            QV_PROFILE_COUNTER("TileGridTileCount", vertex_count);
            break;
        }
        default:
            break;
        }
    }

    // Adds up the visible bit of each layer, which is 0 or 1. Render uses the sum to bound its
    // number of entries.
    static uint32_t VisibleLayerCount(const TileGridComponent* component)
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < component->m_LayerCount; ++i)
            count += component->m_LayerFlags[i] & 1;
        return count;
    }

    // Used by both passes of Render, so the one that reserves entries and the one that writes them
    // agree on which components take part. The region count comes from the last Update, so a
    // component that has not been updated yet is not drawn.
    static bool IsDrawn(const TileGridComponent* component)
    {
        return component->m_Enabled && component->m_AddedToUpdate && component->m_OccupiedRegions != 0;
    }

    static qvGameObject::Result CompTileGridRender(const qvGameObject::ComponentsRenderParams* params)
    {
        TileGridWorld* world = (TileGridWorld*)params->m_World;
        if (world->m_Components.Empty())
            return qvGameObject::RESULT_OK;
        qvRender::HRenderContext render_context = world->m_Context->m_RenderContext;
        // Upper bound for the entries: every region of every visible layer, occupied or not. A map
        // with 2 visible layers and 3 x 2 regions reserves 2 * 3 * 2 = 12. The second pass skips
        // empty regions, so it cannot write past the allocation.
        uint32_t budget = 0;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const TileGridComponent* component = world->m_Components[i];
            if (IsDrawn(component))
                budget += VisibleLayerCount(component) * component->m_RegionColumns * component->m_RegionRows;
        }
        // A batch holds at least one entry, so there cannot be more render objects than entries
        // and this capacity is enough for the whole dispatch.
        if (world->m_RenderObjects.Capacity() < budget)
            world->m_RenderObjects.SetCapacity(budget);
        qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, budget);
        uint8_t dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
        qvRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            TileGridComponent* component = world->m_Components[i];
            if (!IsDrawn(component))
                continue;
            // Brings the key up to date before it is copied into the entries below; a key from
            // before the change could group this map with others whose constants differ.
            if (component->m_RenderConstants && AreRenderConstantsUpdated(component->m_RenderConstants))
                component->m_BatchKey = ComputeBatchKey(component);
            const qvTextureSetQDF::TextureSet* tiles = GetTextureSet(component)->m_TextureSet;
            const qvTileQDF::TileGrid* grid = component->m_Resource->m_TileGrid;
            uint32_t tag_list_key = qvRender::GetMaterialTagListKey(GetMaterial(component));
            for (uint32_t layer = 0; layer < component->m_LayerCount; ++layer)
            {
                if (!(component->m_LayerFlags[layer] & 1))
                    continue;
                float z = layer < grid->m_Layers.m_Count ? grid->m_Layers.m_Data[layer].m_Z : 0.0f;
                for (uint32_t row = 0; row < component->m_RegionRows; ++row)
                {
                    for (uint32_t column = 0; column < component->m_RegionColumns; ++column)
                    {
                        // The bit covers all visible layers together. If just one of them has a
                        // tile in the region, each visible layer still gets an entry, and those
                        // without tiles there add no vertices.
                        if (!(component->m_RegionFlags[column + row * component->m_RegionColumns] & REGION_OCCUPIED))
                            continue;
                        // The sort position of a region: its corner counted in single tiles.
                        qvVMath::Vector4 p = component->m_World * qvVMath::Point3((float)(column * tiles->m_TileWidth),
                                                                                 (float)(row * tiles->m_TileHeight), z);
                        write->m_WorldPosition = qvVMath::Point3(p.x, p.y, p.z);
                        write->m_Order = 0;
                        // Four 16-bit fields: component index, layer, region column, region row,
                        // from the low end up. Component 2, layer 1, column 3, row 0 gives
                        // 0x0000000300010002. CreateTileVertexData unpacks the same layout, so
                        // both must change together, and each value has to stay below 65536.
                        write->m_UserData = (uint64_t)i | ((uint64_t)layer << 16) | ((uint64_t)column << 32) |
                                            ((uint64_t)row << 48);
                        write->m_BatchKey = component->m_BatchKey;
                        write->m_TagListKey = tag_list_key;
                        write->m_Dispatch = dispatch;
                        write->m_MinorOrder = 0;
                        write->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_WORLD;
                        ++write;
                    }
                }
            }
        }
        // Submits the part that was written, which may be shorter than the allocation. Nothing is
        // submitted when no region qualified.
        if (write != entries)
            qvRender::RenderListSubmit(render_context, entries, write);
        return qvGameObject::RESULT_OK;
    }

    // Messages, reload and properties ----------------------------------------------------------

    static TileGridComponent* CreateConstantsIfMissing(TileGridComponent* component)
    {
        // Allocates on first use and returns the component, so callers can go on to
        // m_RenderConstants in the same expression. An existing set is kept.
        if (!component->m_RenderConstants)
            component->m_RenderConstants = CreateRenderConstants();
        return component;
    }

    // Sets the tile under a position given in the message, then passes the change on to the
    // collision side. Layer, scale, cell and tile are all checked before the first write, so a
    // rejected message leaves the map unchanged.
    static qvGameObject::Result SetTileFromMessage(const qvGameObject::ComponentOnMessageParams* params,
                                                   TileGridComponent* component, const qvTileQDF::SetTile* set_tile)
    {
        const qvMessage::Message* message = params->m_Message;
        int32_t layer = FindTileMapLayer(component, set_tile->m_LayerId);
        if (layer < 0)
        {
            qvLogError("Could not find layer %s when handling message %s.", qvHashReverseSafe64(set_tile->m_LayerId),
                       "set_tile");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        qvTransform::Transform transform = qvGameObject::GetWorldTransform(component->m_Instance);
        qvVMath::Vector3 scale = transform.m_Scale;
        // The position cannot be mapped into a grid squashed to nothing.
        if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
        {
            qvLogError("Could not set the tile since the tile map's game object has the scale (%g, %g, %g).", scale.x,
                       scale.y, scale.z);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        qvVMath::Vector3 scale_p = scale;
        if (!qvGameObject::GetScaleAlongZ(component->m_Instance))
            scale_p.z = 1.0f;
        qvVMath::Quat inverse = qvVMath::Conjugate(transform.m_Rotation);
        qvVMath::Vector3 p(set_tile->m_Position.m_X, set_tile->m_Position.m_Y, set_tile->m_Position.m_Z);
        qvVMath::Vector3 local = qvVMath::Rotate(inverse, qvVMath::DivPerElem(p, scale_p)) +
                                 qvVMath::DivPerElem(qvVMath::Rotate(inverse, -transform.m_Translation), scale);
        const qvTextureSetQDF::TextureSet* tiles = GetTextureSet(component)->m_TextureSet;
        // Floor, not truncation, keeps cells left of the origin apart: with tiles 16 wide, local x
        // = -5 gives floor(-0.3125) = -1, where truncation would give 0. With an offset of 0 and a
        // minimum of -3 the array column is -1 + 3 = 2. Signed 64-bit values let the range check
        // below catch results under 0.
        int64_t column = (int64_t)floorf(local.x / (float)tiles->m_TileWidth) + (int32_t)set_tile->m_Dx - component->m_MinX;
        int64_t row = (int64_t)floorf(local.y / (float)tiles->m_TileHeight) + (int32_t)set_tile->m_Dy - component->m_MinY;
        if (column < 0 || column >= (int64_t)component->m_Columns || row < 0 || row >= (int64_t)component->m_Rows)
        {
            qvLogError("Could not set the tile since the supplied tile was out of range.");
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // As tilemap.set_tile: a tile the tile source does not have cannot be drawn.
        uint32_t tile_count = GetTileMapTileCount(component);
        // The message counts tiles from 1, so the count itself is still valid. With 4 tiles, 1 to
        // 4 are accepted, 5 is rejected, and 0 passes as the request to clear the cell.
        if (set_tile->m_Tile > tile_count)
        {
            qvLogError("Could not set the tile since the tile %u is out of range (%u tiles).", set_tile->m_Tile,
                       tile_count);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        // Tile 0 minus 1 is cut to 16 bits and becomes 0xFFFF, which is EMPTY_CELL. The flags are
        // 0, so a tile set by message loses any flip or rotation the cell had.
        SetTileMapTile(component, (uint32_t)layer, (uint32_t)column, (uint32_t)row, (uint16_t)(set_tile->m_Tile - 1), 0);

        // The collision message names the same cell by layer, row and column of the array, with
        // the minimum corner already taken off. Flips and rotation are 0 to match the flags just
        // stored.
        qvPhysicsQDF::SetGridShapeHull hull;
        hull.m_Shape = (uint32_t)layer;
        hull.m_Row = (uint32_t)row;
        hull.m_Column = (uint32_t)column;
        hull.m_Hull = set_tile->m_Tile - 1;
        hull.m_FlipHorizontal = 0;
        hull.m_FlipVertical = 0;
        hull.m_Rotate90 = 0;
        qvMessage::URL receiver = message->m_Receiver;
        // Clearing the fragment addresses the game object as a whole instead of this component, so
        // that its collision objects can receive the message.
        receiver.m_Fragment = 0;
        const qvQDF::Descriptor* descriptor = qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor;
        qvMessage::Result result = qvMessage::Post(&message->m_Receiver, &receiver, descriptor->m_NameHash, 0,
                                                   (uintptr_t)descriptor, &hull, sizeof(hull), 0);
        // The cell was already changed above, so on this error the new tile is drawn although the
        // collision message was not sent.
        if (result != qvMessage::RESULT_OK)
        {
            LogMessageError(message, "Could not send %s to components, result: %d.", "set_grid_shape_hull", (int)result);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return qvGameObject::RESULT_OK;
    }

    // Messages that match none of the branches are ignored and still return OK. Setting a tile is
    // the one branch whose failure is passed back to the caller.
    static qvGameObject::Result CompTileGridOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        const qvMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            component->m_Enabled = 1;
        }
        else if (message->m_Id == MESSAGE_DISABLE)
        {
            component->m_Enabled = 0;
        }
        else if (IsMessage(message, qvTileQDF::SetConstantTileMap::m_QDFDescriptor))
        {
            const qvTileQDF::SetConstantTileMap* set = (const qvTileQDF::SetConstantTileMap*)message->m_Data;
            qvVMath::Vector4 value(set->m_Value.m_X, set->m_Value.m_Y, set->m_Value.m_Z, set->m_Value.m_W);
            // The constants are created before the value is stored, and the key is recomputed
            // afterwards so that it includes the new value.
            SetRenderConstant(CreateConstantsIfMissing(component)->m_RenderConstants, GetMaterial(component),
                              set->m_NameHash, 0, 0, qvGameObject::PropertyVar(value));
            component->m_BatchKey = ComputeBatchKey(component);
        }
        else if (IsMessage(message, qvTileQDF::ResetConstantTileMap::m_QDFDescriptor))
        {
            const qvTileQDF::ResetConstantTileMap* reset = (const qvTileQDF::ResetConstantTileMap*)message->m_Data;
            // Without constants there is no override to clear, so none are created for the sake of
            // a reset.
            if (component->m_RenderConstants)
                ClearRenderConstant(component->m_RenderConstants, reset->m_NameHash);
        }
        else if (IsMessage(message, qvTileQDF::SetTile::m_QDFDescriptor))
        {
            return SetTileFromMessage(params, component, (const qvTileQDF::SetTile*)message->m_Data);
        }
        return qvGameObject::RESULT_OK;
    }

    static void CompTileGridOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        // The resource pointer stays the same and its contents are read again. Success replaces
        // the cells and layer visibility, dropping changes made by scripts; a resource without
        // layers leaves the component as it was, and this is logged.
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        if (BuildCells(component) == 0)
            qvLogError("Could not recreate tile grid component, not reloaded.");
    }

    static bool CompTileGridGetConstantCallback(void* user_data, qvHashId name_hash, qvRender::HConstant* out_constant)
    {
        TileGridComponent* component = (TileGridComponent*)user_data;
        // Reading must not allocate: a map that has set no constant reports that it has none of
        // its own.
        if (!component->m_RenderConstants)
            return false;
        return GetRenderConstant(component->m_RenderConstants, name_hash, out_constant);
    }

    static void CompTileGridSetConstantCallback(void* user_data, qvHashId name_hash, int32_t value_index,
                                                const uint32_t* element_index, const qvGameObject::PropertyVar& var)
    {
        // Reached through SetMaterialConstant when a property names a material constant. As with
        // the message, the constants are created on demand and the batch key follows the new
        // value.
        TileGridComponent* component = CreateConstantsIfMissing((TileGridComponent*)user_data);
        SetRenderConstant(component->m_RenderConstants, GetMaterial(component), name_hash, (uint32_t)value_index,
                          element_index, var);
        component->m_BatchKey = ComputeBatchKey(component);
    }

    // Material and tile source report the resource in effect, which is the override if one is set
    // and the tile map's own otherwise. Any other id is looked up as a constant of the effective
    // material, with the component's own values supplied by the callback.
    static qvGameObject::PropertyResult CompTileGridGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                                qvGameObject::PropertyDesc* out_value)
    {
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        if (params->m_PropertyId == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(component), out_value);
        if (params->m_PropertyId == PROP_TILE_SOURCE)
            return GetResourceProperty(factory, GetTextureSet(component), out_value);
        return GetMaterialConstant(GetMaterial(component), params->m_PropertyId, params->m_Options.m_Index, out_value,
                                   true, CompTileGridGetConstantCallback, component);
    }

    // The two resource properties write into the override slots, leaving the shared resource and
    // other components that use it unchanged. Other ids are treated as material constants and
    // return directly, since their callback refreshes the batch key itself.
    static qvGameObject::PropertyResult CompTileGridSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        TileGridComponent* component = (TileGridComponent*)*params->m_UserData;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        qvGameObject::PropertyResult result;
        if (params->m_PropertyId == PROP_MATERIAL)
            result = SetResourceProperty(factory, params->m_Value, &MATERIAL_EXT_HASH, 1,
                                         (void**)&component->m_MaterialOverride);
        else if (params->m_PropertyId == PROP_TILE_SOURCE)
            result = SetResourceProperty(factory, params->m_Value, &TEXTURE_SET_EXT_HASH, 1,
                                         (void**)&component->m_TextureSetOverride);
        else
            return SetMaterialConstant(GetMaterial(component), params->m_PropertyId, params->m_Value,
                                       (int32_t)params->m_Options.m_Index, CompTileGridSetConstantCallback, component);
        // After a failed set the key is left as it is.
        if (result == qvGameObject::PROPERTY_RESULT_OK)
            component->m_BatchKey = ComputeBatchKey(component);
        return result;
    }

    // Yields a single property and then ends: m_Next goes from 0 to 1 on the first call, and the
    // second call returns false without touching the iterator's property.
    static bool IterateTileGridProperties(qvGameObject::SceneNodePropertyIterator* it)
    {
        if (it->m_Next != 0)
            return false;
        it->m_Next = 1;
        const TileGridComponent* component = (const TileGridComponent*)it->m_Node->m_Component;
        it->m_Property.m_NameHash = qvHashString64("enabled");
        it->m_Property.m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        it->m_Property.m_Value.m_Bool = component->m_Enabled != 0;
        return true;
    }

    static void CompTileGridIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        // The iterate function reads the component through this node and starts from m_Next = 0,
        // so both have to be set before the first step.
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = IterateTileGridProperties;
    }

    void CompTileGridSetCallbacks(qvGameObject::ComponentType* type)
    {
        qvGameObject::ComponentTypeSetNewWorldFn(type, CompTileGridNewWorld);
        qvGameObject::ComponentTypeSetDeleteWorldFn(type, CompTileGridDeleteWorld);
        qvGameObject::ComponentTypeSetCreateFn(type, CompTileGridCreate);
        qvGameObject::ComponentTypeSetDestroyFn(type, CompTileGridDestroy);
        qvGameObject::ComponentTypeSetAddToUpdateFn(type, CompTileGridAddToUpdate);
        qvGameObject::ComponentTypeSetUpdateFn(type, CompTileGridUpdate);
        qvGameObject::ComponentTypeSetRenderFn(type, CompTileGridRender);
        qvGameObject::ComponentTypeSetOnMessageFn(type, CompTileGridOnMessage);
        qvGameObject::ComponentTypeSetOnReloadFn(type, CompTileGridOnReload);
        qvGameObject::ComponentTypeSetGetPropertyFn(type, CompTileGridGetProperty);
        qvGameObject::ComponentTypeSetSetPropertyFn(type, CompTileGridSetProperty);
        qvGameObject::ComponentTypeSetPropertyIteratorFn(type, CompTileGridIterProperties);
    }
}
