// The "tilemapc" resource type: a tile grid with its tile source and material, and in 2D projects
// the grid collision shapes of its layers. A recreate reloads the tile source first, builds the new
// parts into a scratch record and moves them in only when everything succeeded; the existing record
// keeps its address for the components and collision objects that hold it.

#include "resources/res_tilegrid.h"

#include <string.h>

#include <physics/physics.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include <gamesys/gamesys.h>

#include "resources/resources.h"

namespace qvGameSystem
{
    static const qvQDF::Descriptor* TileGridDescriptor()
    {
        return qvTileQDF::TileGrid::m_QDFDescriptor;
    }

    // The array holds plain pointers, so the shapes must be deleted here before the record goes.
    // Setting the size to 0 afterwards makes a second call harmless: it finds nothing left to
    // delete.
    static void DeleteGridShapes(qvArray<void*>* shapes)
    {
        for (uint32_t i = 0; i < shapes->Size(); ++i)
            qvPhysics::DeleteCollisionShape2D((*shapes)[i]);
        shapes->SetSize(0);
    }

    // Releases what AcquireTileGrid got into the record; the shape array's storage stays.
    static void ReleaseTileGridParts(qvResource::HFactory factory, TileGridResource* record)
    {
        // A load that stopped partway leaves the members it did not reach null, so each reference
        // is tested before it is given back.
        if (record->m_TextureSet)
            qvResource::Release(factory, record->m_TextureSet);
        if (record->m_Material)
            qvResource::Release(factory, record->m_Material);
        qvQDF::FreeMessage(record->m_TileGrid);
        DeleteGridShapes(&record->m_GridShapes);
        // The pointers are cleared because a recreate keeps using the record after this call and
        // fills it again.
        record->m_TextureSet = 0;
        record->m_Material = 0;
        record->m_TileGrid = 0;
    }

    // The bounds of the cells and the check of their tiles against the tile source.
    static qvResource::Result MeasureCells(const char* path, TileGridResource* record)
    {
        const qvTileQDF::TileGrid* grid = record->m_TileGrid;
        uint32_t frame_count = record->m_TextureSet->m_FrameCount;
        // The minima start at the largest value and the maxima at the smallest, so the first cell
        // sets all four. They are 64 bits wide because the span of 32-bit coordinates can exceed
        // 32 bits: cells at x = -2147483648 and x = 2147483647 give 4294967296 columns.
        int64_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
        for (uint32_t i = 0; i < grid->m_Layers.m_Count; ++i)
        {
            const qvTileQDF::TileLayer* layer = &grid->m_Layers.m_Data[i];
            for (uint32_t j = 0; j < layer->m_Cell.m_Count; ++j)
            {
                // Tiles are numbered from 0, so with 12 frames the tiles 0 to 11 pass and 12 fails
                // the load.
                const qvTileQDF::TileCell* cell = &layer->m_Cell.m_Data[j];
                // 0xFFFF marks an empty cell in the components' copies.
                if (cell->m_Tile >= frame_count || cell->m_Tile >= 0xFFFF)
                {
                    qvLogError("Cell (%d, %d) of layer '%s' of %s holds the tile %u of %u.", cell->m_X, cell->m_Y,
                               layer->m_Id, path, cell->m_Tile, frame_count);
                    return qvResource::RESULT_FORMAT_ERROR;
                }
                // Minimum and maximum are tested independently, without else, since a single cell
                // may have to set both.
                if (cell->m_X < min_x)
                    min_x = cell->m_X;
                if (cell->m_Y < min_y)
                    min_y = cell->m_Y;
                if (cell->m_X > max_x)
                    max_x = cell->m_X;
                if (cell->m_Y > max_y)
                    max_y = cell->m_Y;
            }
        }
        // Without cells the grid is empty at the origin.
        if (min_x > max_x)
        {
            // A map without cells is valid. It returns here because the untouched start values
            // would make the size computation below meaningless.
            record->m_MinCellX = record->m_MinCellY = 0;
            record->m_ColumnCount = record->m_RowCount = 0;
            return qvResource::RESULT_OK;
        }
        // One box covers the cells of all layers together. Cells from x = -3 to x = 4 give 4 + 1 -
        // (-3) = 8 columns.
        uint64_t columns = (uint64_t)(max_x + 1 - min_x);
        uint64_t rows = (uint64_t)(max_y + 1 - min_y);
        // The sides are tested first, so the product of columns and rows is at most 2^42 when it
        // is computed. An 8192 x 8192 box is exactly 2^26 cells: it passes with one layer and
        // fails with two.
        if (columns > MAX_TILE_GRID_SIDE || rows > MAX_TILE_GRID_SIDE ||
            columns * rows * grid->m_Layers.m_Count > MAX_TILE_GRID_CELLS)
        {
            qvLogError("The cells of %s span %llu x %llu in %u layers; tile maps hold at most %llu cells.", path,
                       (unsigned long long)columns, (unsigned long long)rows, grid->m_Layers.m_Count,
                       (unsigned long long)MAX_TILE_GRID_CELLS);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        // The casts lose nothing: the minima are cell coordinates of 32 bits, and the counts are
        // at most 2^21, which also fits the 31-bit row field.
        record->m_MinCellX = (int32_t)min_x;
        record->m_MinCellY = (int32_t)min_y;
        record->m_ColumnCount = (uint32_t)columns;
        record->m_RowCount = (uint32_t)rows;
        return qvResource::RESULT_OK;
    }

    // Fills the record from its message (already in m_TileGrid). On failure the caller releases
    // the parts.
    static qvResource::Result AcquireTileGrid(const PhysicsContext* physics_context, qvResource::HFactory factory,
                                              const char* path, TileGridResource* record, bool reload)
    {
        qvTileQDF::TileGrid* grid = record->m_TileGrid;
        qvResource::Result result = qvResource::RESULT_OK;
        if (reload)
        {
            // The tile source is reloaded before it is fetched, so the frame count, tile size and
            // hull set read further down are the current ones. A failure here ends the recreate
            // with nothing acquired yet.
            result = qvResource::ReloadResource(factory, grid->m_TileSet, 0);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        void* resource = 0;
        result = qvResource::GetOfType(factory, grid->m_TileSet, "texturesetc", path, "tile_set", &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        // Each reference goes into the record as soon as it is obtained, so that
        // ReleaseTileGridParts finds it if a later step fails.
        record->m_TextureSet = (TextureSetResource*)resource;
        result = GetMaterial(factory, grid->m_Material, path, &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        record->m_Material = (qvRender::HMaterial)resource;
        if (qvRender::GetMaterialVertexSpace(record->m_Material) != qvRender::VERTEX_SPACE_WORLD)
        {
            qvLogError("Failed to create Tile Grid component. This component only supports materials with the Vertex "
                       "Space property set to 'vertex-space-world'");
            return qvResource::RESULT_NOT_SUPPORTED;
        }
        // The renderers treat the two alike.
        if (grid->m_BlendMode == qvTileQDF::TileGrid::BLEND_MODE_ADD_ALPHA)
            grid->m_BlendMode = qvTileQDF::TileGrid::BLEND_MODE_ADD;
        // The hash is written into the message itself, replacing whatever the field held after
        // decoding.
        for (uint32_t i = 0; i < grid->m_Layers.m_Count; ++i)
            grid->m_Layers.m_Data[i].m_IdHash = qvHashString64(grid->m_Layers.m_Data[i].m_Id);
        // This needs the tile source for its frame count, and it must run before the shapes are
        // made, because they take their centre and their row and column counts from the bounds it
        // stores.
        result = MeasureCells(path, record);
        if (result != qvResource::RESULT_OK)
            return result;

        // Without a hull set or a 2D physics context the shape array stays empty and the load
        // still succeeds.
        void* hull_set = record->m_TextureSet->m_HullSet;
        if (hull_set && physics_context && physics_context->m_Context2D)
        {
            const qvTextureSetQDF::TextureSet* tiles = record->m_TextureSet->m_TextureSet;
            // These are exclusive ends, one past the last cell. They are 64 bits wide because a
            // cell at x = 2147483647 puts the end at 2147483648.
            int64_t max_x = (int64_t)record->m_MinCellX + record->m_ColumnCount;
            int64_t max_y = (int64_t)record->m_MinCellY + record->m_RowCount;
            // The middle of the box in pixels. With a first column of -3, an end of 5 and tiles 32
            // wide, x is (-3 + 5) * 32 / 2 = 32, halfway between -96 and 160.
            qvVMath::Point3 centre((float)((record->m_MinCellX + max_x) * (int64_t)tiles->m_TileWidth / 2),
                                   (float)((record->m_MinCellY + max_y) * (int64_t)tiles->m_TileHeight / 2), 0.0f);
            uint32_t layer_count = grid->m_Layers.m_Count;
            // Room for one shape per layer is reserved up front, so the pushes below stay within
            // the capacity.
            if (record->m_GridShapes.Capacity() < layer_count)
                record->m_GridShapes.SetCapacity(layer_count);
            for (uint32_t i = 0; i < layer_count; ++i)
            {
                // Every layer gets a shape of its own with the same extent; the layer's tiles are
                // not passed here. Mind the argument order: the tile size is width then height,
                // but the counts are rows then columns.
                void* shape = qvPhysics::NewGridShape2D(physics_context->m_Context2D, hull_set, centre,
                                                        tiles->m_TileWidth, tiles->m_TileHeight, record->m_RowCount,
                                                        record->m_ColumnCount);
                // Shapes already pushed for earlier layers are deleted by the caller's release.
                if (shape == 0)
                {
                    qvLogError("The grid shape of layer '%s' of %s could not be made.", grid->m_Layers.m_Data[i].m_Id,
                               path);
                    return qvResource::RESULT_FORMAT_ERROR;
                }
                // Pushing in layer order keeps shape i the shape of layer i.
                record->m_GridShapes.Push(shape);
            }
        }
        return qvResource::RESULT_OK;
    }

    // The size reported to the resource system. It counts the array's capacity, not its size,
    // because the storage stays when shapes are removed. A 1000-byte file with capacity 4 and
    // 8-byte pointers reports 1000 + 32 + 72 = 1104. The tile source and the material are not
    // included.
    static uint32_t TileGridSize(const TileGridResource* record, uint32_t file_size)
    {
        return file_size + record->m_GridShapes.Capacity() * (uint32_t)sizeof(void*) + 72;
    }

    // Decodes the message and hands it on as preload data, which ResTileGridCreate takes over. The
    // hints name the two resources that AcquireTileGrid will ask for.
    qvResource::Result ResTileGridPreload(const qvResource::ResourcePreloadParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        TileGridDescriptor(), qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvTileQDF::TileGrid* grid = (qvTileQDF::TileGrid*)message;
        qvResource::PreloadHint(params->m_HintInfo, grid->m_TileSet);
        PreloadMaterialHint(params->m_HintInfo, grid->m_Material);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResTileGridCreate(const qvResource::ResourceCreateParams* params)
    {
        // The parentheses zero the members, and the release after a failed load relies on those
        // null pointers.
        TileGridResource* record = new TileGridResource();
        // From here the record owns the preloaded message, so a failed create frees it along with
        // the other parts.
        record->m_TileGrid = (qvTileQDF::TileGrid*)params->m_PreloadData;
        qvResource::Result result = AcquireTileGrid((const PhysicsContext*)params->m_Context, params->m_Factory,
                                                    params->m_Filename, record, false);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseTileGridParts(params->m_Factory, record);
            delete record;
            return result;
        }
        params->m_Resource->SetResource(record);
        params->m_Resource->SetResourceSize(TileGridSize(record, params->m_BufferSize));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResTileGridDestroy(const qvResource::ResourceDestroyParams* params)
    {
        TileGridResource* record = (TileGridResource*)params->m_Resource->GetResource();
        ReleaseTileGridParts(params->m_Factory, record);
        delete record;
        return qvResource::RESULT_OK;
    }

    // A recreate decodes the file itself instead of taking preload data. Every failure return
    // comes before the existing record is touched.
    qvResource::Result ResTileGridRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        uint32_t file_size = params->m_BufferSize;
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, params->m_Buffer, params->m_BufferSize,
                                                        TileGridDescriptor(), qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        TileGridResource* scratch = new TileGridResource();
        scratch->m_TileGrid = (qvTileQDF::TileGrid*)message;
        result = AcquireTileGrid((const PhysicsContext*)params->m_Context, params->m_Factory, path, scratch, true);
        if (result != qvResource::RESULT_OK)
        {
            qvLogWarning("Failed AcquireResources, result: %i", (int)result);
            // Only the scratch record's own references are given back; the existing record still
            // holds its own.
            ReleaseTileGridParts(params->m_Factory, scratch);
            delete scratch;
            return result;
        }
        TileGridResource* record = (TileGridResource*)params->m_Resource->GetResource();
        // The old parts go only now, while the scratch record holds its references. A tile source
        // or material that both use therefore keeps at least one reference throughout.
        ReleaseTileGridParts(params->m_Factory, record);
        // Ownership moves with the pointers, so no reference is added or released for them.
        record->m_TextureSet = scratch->m_TextureSet;
        record->m_TileGrid = scratch->m_TileGrid;
        record->m_Material = scratch->m_Material;
        record->m_ColumnCount = scratch->m_ColumnCount;
        record->m_RowCount = scratch->m_RowCount;
        record->m_MinCellX = scratch->m_MinCellX;
        record->m_MinCellY = scratch->m_MinCellY;
        uint32_t shape_count = scratch->m_GridShapes.Size();
        if (record->m_GridShapes.Capacity() < shape_count)
            record->m_GridShapes.SetCapacity(shape_count);
        // The size is set first so that the indexed writes below fall inside the array.
        record->m_GridShapes.SetSize(shape_count);
        for (uint32_t i = 0; i < shape_count; ++i)
            record->m_GridShapes[i] = scratch->m_GridShapes[i];
        record->m_Reloaded = 1;
        // The parts now belong to the record.
        scratch->m_GridShapes.SetSize(0);
        // Deleted without ReleaseTileGridParts, which would release the references the record has
        // just taken over.
        delete scratch;
        // The capacity can exceed the new layer count here, since a recreate with fewer layers
        // does not shrink the array.
        params->m_Resource->SetResourceSize(TileGridSize(record, file_size));
        return qvResource::RESULT_OK;
    }
}
