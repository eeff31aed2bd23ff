// The "texturesetc" resource type: a texture set is its texture, its checked message, the table
// from animation names to indices, and in 2D projects the hull set of its tiles for the grid
// shapes of tile maps.
//
// A recreate builds the new parts into a scratch record and moves them into the existing record
// only when everything succeeded: sprites, tile maps and gui nodes hold the record's address, and
// a failed reload must leave them the old frames.

#include "resources/res_textureset.h"

#include <stdlib.h>
#include <string.h>

#include <physics/physics.h>
#include <resource/resource_preloader.h>
#include <qvsdk/qvlib/log.h>

#include <gamesys/gamesys.h>

#include "resources/resources.h"

namespace qvGameSystem
{
    // The bucket count of the animation table.
    static const uint32_t ANIMATION_TABLE_BUCKETS = 37;

    // Used for parsing files and for copying replacement messages, so both produce the same
    // message layout.
    static const qvQDF::Descriptor* TextureSetDescriptor()
    {
        return qvTextureSetQDF::TextureSet::m_QDFDescriptor;
    }

    // Validation ---------------------------------------------------------------------------------

    static bool ValidateGeometry(const char* path, uint32_t index, const qvTextureSetQDF::SpriteGeometry* geometry)
    {
        // The count is in floats, two to a vertex: 8 floats are 4 vertices, and an odd count would
        // leave a vertex without its y.
        uint32_t vertex_floats = geometry->m_Vertices.m_Count;
        uint32_t vertex_count = vertex_floats / 2;
        if (vertex_floats % 2 != 0 || vertex_count > MAX_GEOMETRY_VERTICES)
        {
            qvLogError("Geometry %u of %s has %u vertex coordinates; geometries have x, y pairs of at most %u "
                       "vertices.",
                       index, path, vertex_floats, MAX_GEOMETRY_VERTICES);
            return false;
        }
        // Positions and uvs are parallel pairs, so equal float counts give each vertex its own uv.
        if (geometry->m_Uvs.m_Count != vertex_floats)
        {
            qvLogError("Geometry %u of %s has %u uv coordinates for %u vertices.", index, path, geometry->m_Uvs.m_Count,
                       vertex_count);
            return false;
        }
        // A count of 0 passes as zero triangles; 6 indices are two triangles and 7 are rejected.
        if (geometry->m_Indices.m_Count > MAX_GEOMETRY_INDICES || geometry->m_Indices.m_Count % 3 != 0)
        {
            qvLogError("Geometry %u of %s has %u indices; geometries have whole triangles of at most %u indices.", index,
                       path, geometry->m_Indices.m_Count, MAX_GEOMETRY_INDICES);
            return false;
        }
        for (uint32_t i = 0; i < geometry->m_Indices.m_Count; ++i)
        {
            // With 4 vertices the valid indices are 0 to 3. Without vertices each index fails, so
            // an empty geometry must have no indices either.
            if (geometry->m_Indices.m_Data[i] >= vertex_count)
            {
                qvLogError("Geometry %u of %s has the index %u for its %u vertices.", index, path,
                           geometry->m_Indices.m_Data[i], vertex_count);
                return false;
            }
        }
        return true;
    }

    // Runs before a record uses the message, so that the queries and BuildHullSet can index into
    // it without tests of their own. The frame count is worked out first because animations, frame
    // indices and tiles are all measured against it. The message is only read, and the caller
    // keeps it whatever the result. The texture is not looked at here; AcquireTextureSet compares
    // its size with the tile size.
    bool ValidateTextureSet(const char* path, const qvTextureSetQDF::TextureSet* message)
    {
        // Frame coordinates and frame sizes are floats stored in byte arrays, so their counts are
        // in bytes and need this divisor to become frames.
        const uint32_t frame_bytes = TEX_COORDS_FLOATS_PER_FRAME * sizeof(float);
        uint32_t coords_size = message->m_TexCoords.m_Count;
        if (coords_size % frame_bytes != 0)
        {
            qvLogError("The frame coordinates of %s are %u bytes, not whole frames of %u bytes.", path, coords_size,
                       frame_bytes);
            return false;
        }
        uint32_t frame_count = coords_size / frame_bytes;
        uint32_t dims_size = message->m_TexDims.m_Count;
        // Frame sizes are optional, and GetTextureSetFrameSize falls back on the animation's own
        // size without them. If there are some, they must cover exactly all frames, because they
        // are indexed by frame number.
        if (dims_size != 0 && dims_size != frame_count * TEX_DIMS_FLOATS_PER_FRAME * sizeof(float))
        {
            qvLogError("The frame sizes of %s are %u bytes for %u frames.", path, dims_size, frame_count);
            return false;
        }
        for (uint32_t i = 0; i < message->m_Animations.m_Count; ++i)
        {
            const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[i];
            // The start is included and the end is not. Of 8 frames, 6 to 8 is valid and covers
            // frames 6 and 7, while 8 to 8 is empty and fails. An animation that passes has at
            // least one frame.
            if (animation->m_Start >= animation->m_End || animation->m_End > frame_count)
            {
                qvLogError("Animation '%s' of %s has the frames %u to %u of %u.", animation->m_Id, path,
                           animation->m_Start, animation->m_End, frame_count);
                return false;
            }
        }
        // With the flag at 0, neither frame indices nor geometries are checked, so code must test
        // the flag before it reads them.
        if (message->m_UseGeometries != 0)
        {
            // Surplus entries are allowed, but only the first frame_count of them are checked
            // below.
            if (message->m_FrameIndices.m_Count < frame_count)
            {
                qvLogError("%s draws from geometries but has %u frame indices for %u frames.", path,
                           message->m_FrameIndices.m_Count, frame_count);
                return false;
            }
            for (uint32_t i = 0; i < frame_count; ++i)
            {
                if (message->m_FrameIndices.m_Data[i] >= message->m_Geometries.m_Count)
                {
                    qvLogError("Frame %u of %s names the geometry %u of %u.", i, path, message->m_FrameIndices.m_Data[i],
                               message->m_Geometries.m_Count);
                    return false;
                }
            }
            // Covers each geometry, including one that no frame names.
            for (uint32_t i = 0; i < message->m_Geometries.m_Count; ++i)
            {
                if (!ValidateGeometry(path, i, &message->m_Geometries.m_Data[i]))
                    return false;
            }
        }
        uint32_t point_floats = message->m_CollisionHullPoints.m_Count;
        if (point_floats % 2 != 0)
        {
            qvLogError("The hull points of %s are %u coordinates, not x, y pairs.", path, point_floats);
            return false;
        }
        for (uint32_t i = 0; i < message->m_ConvexHulls.m_Count; ++i)
        {
            // m_Index counts points, not floats. Of 5 points, index 3 with count 2 fits and count
            // 3 does not; the sum is made in 64 bits so that large values cannot wrap into range.
            // The 16-bit limits matter even when there are enough points, because BuildHullSet
            // casts both values and 65536 would become 0.
            const qvTileQDF::ConvexHull* hull = &message->m_ConvexHulls.m_Data[i];
            // The hull set keeps 16-bit first points and counts.
            if ((uint64_t)hull->m_Index + hull->m_Count > point_floats / 2 || hull->m_Index > 0xffff ||
                hull->m_Count > 0xffff)
            {
                qvLogError("Hull %u of %s (points %u to %u) lies outside its %u points.", i, path, hull->m_Index,
                           hull->m_Index + hull->m_Count, point_floats / 2);
                return false;
            }
        }
        // Tile maps draw tile t from frame t.
        if (message->m_TileCount > frame_count)
        {
            qvLogError("%s has %u tiles but %u frames.", path, message->m_TileCount, frame_count);
            return false;
        }
        // Hull points are scaled by 1 / (tile size - 1).
        if (message->m_ConvexHulls.m_Count != 0 && (message->m_TileWidth < 2 || message->m_TileHeight < 2))
        {
            qvLogError("%s has collision hulls for tiles of %u x %u pixels; hulls need tiles of 2 pixels a side.", path,
                       message->m_TileWidth, message->m_TileHeight);
            return false;
        }
        return true;
    }

    // Queries ------------------------------------------------------------------------------------

    bool GetTextureSetAnimation(const TextureSetResource* texture_set, qvHashId animation_id, uint32_t* out_index)
    {
        // On false out_index is left untouched. The index is a position in m_Animations of the
        // current message; a recreate can bring other animations or another order, so it has to be
        // looked up again after one.
        const uint32_t* index = texture_set->m_AnimationIds.Get(animation_id);
        if (index == 0)
            return false;
        *out_index = *index;
        return true;
    }

    // Here frame counts through the whole set, so a caller playing an animation has to add the
    // animation's start. The pointer leads into the message's own bytes, which a recreate frees,
    // so it must not be kept across one.
    const float* GetTextureSetFrameCoords(const TextureSetResource* texture_set, uint32_t frame)
    {
        QV_ASSERT(frame < texture_set->m_FrameCount);
        const float* coords = (const float*)texture_set->m_TextureSet->m_TexCoords.m_Data;
        return coords + frame * TEX_COORDS_FLOATS_PER_FRAME;
    }

    // Here frame counts from the animation's start, unlike in GetTextureSetFrameCoords: frame 2 of
    // an animation that starts at 4 reads the size of frame 6 of the set. Without stored sizes,
    // each frame gets the animation's width and height. The caller must pass a valid animation
    // index and a frame below the animation's end minus its start.
    void GetTextureSetFrameSize(const TextureSetResource* texture_set, uint32_t animation_index, uint32_t frame,
                                float* out_width, float* out_height)
    {
        const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
        const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[animation_index];
        if (message->m_TexDims.m_Count != 0)
        {
            const float* dims = (const float*)message->m_TexDims.m_Data;
            uint32_t index = (animation->m_Start + frame) * TEX_DIMS_FLOATS_PER_FRAME;
            *out_width = dims[index];
            *out_height = dims[index + 1];
        }
        else
        {
            *out_width = (float)animation->m_Width;
            *out_height = (float)animation->m_Height;
        }
    }

    // Building -----------------------------------------------------------------------------------

    // Releases what AcquireTextureSet got into the record: texture, hull set and message. The
    // table and the array stay with the record.
    static void ReleaseTextureSetParts(qvResource::HFactory factory, TextureSetResource* record)
    {
        // Texture and hull set can be missing, since acquiring may stop before it reaches them and
        // hull sets are made for 2D only. The message needs no test, because it is put into the
        // record before AcquireTextureSet is called.
        if (record->m_Texture)
            qvResource::Release(factory, record->m_Texture);
        if (record->m_HullSet)
            qvPhysics::DeleteHullSet2D(record->m_HullSet);
        qvQDF::FreeMessage(record->m_TextureSet);
        // A recreate goes on using the record after this call, so it must not keep pointers to
        // released parts.
        record->m_Texture = 0;
        record->m_HullSet = 0;
        record->m_TextureSet = 0;
    }

    // The collision groups are filled in every project, one hash per hull in the message's order,
    // so hull i has its group at index i. The physics hull set is made only with a 2D physics
    // context; otherwise m_HullSet is left alone and the result is RESULT_OK. The temporary arrays
    // are freed on failure too.
    static qvResource::Result BuildHullSet(const PhysicsContext* physics_context, const char* path,
                                           TextureSetResource* record)
    {
        const qvTextureSetQDF::TextureSet* message = record->m_TextureSet;
        uint32_t hull_count = message->m_ConvexHulls.m_Count;
        record->m_HullCollisionGroups.SetCapacity(hull_count);
        record->m_HullCollisionGroups.SetSize(0);
        // Room for at least one element is requested, because malloc may return null for 0 bytes.
        qvPhysics::HullDesc* hulls =
            (qvPhysics::HullDesc*)malloc(sizeof(qvPhysics::HullDesc) * (hull_count ? hull_count : 1));
        for (uint32_t i = 0; i < hull_count; ++i)
        {
            const qvTileQDF::ConvexHull* hull = &message->m_ConvexHulls.m_Data[i];
            record->m_HullCollisionGroups.Push(qvHashString64(hull->m_CollisionGroup));
            // The casts lose nothing, since ValidateTextureSet limits both values to 65535.
            hulls[i].m_Index = (uint16_t)hull->m_Index;
            hulls[i].m_Count = (uint16_t)hull->m_Count;
        }

        // Hulls are for 2D grid shapes only.
        qvResource::Result result = qvResource::RESULT_OK;
        if (physics_context && !physics_context->m_3D && physics_context->m_Context2D)
        {
            uint32_t point_count = message->m_CollisionHullPoints.m_Count / 2;
            float* points = (float*)malloc(sizeof(float) * 2 * (point_count ? point_count : 1));
            // Pixels within a tile become cell units centred on 0.
            float width = (float)(message->m_TileWidth - 1);
            float height = (float)(message->m_TileHeight - 1);
            const float* source = message->m_CollisionHullPoints.m_Data;
            for (uint32_t i = 0; i < point_count; ++i)
            {
                // Pixel positions run from 0 to the tile size minus 1, which is why that is the
                // divisor. In a tile 33 pixels wide, x = 0 becomes -0.5, 16 becomes 0 and 32
                // becomes 0.5. A tile of 1 pixel would divide by zero, hence the least size of 2
                // that validation asks for when there are hulls.
                points[2 * i] = source[2 * i] / width - 0.5f;
                points[2 * i + 1] = source[2 * i + 1] / height - 0.5f;
            }
            record->m_HullSet =
                qvPhysics::NewHullSet2D(physics_context->m_Context2D, points, point_count, hulls, hull_count);
            free(points);
            if (record->m_HullSet == 0)
            {
                qvLogError("The collision hulls of %s could not be made.", path);
                result = qvResource::RESULT_FORMAT_ERROR;
            }
        }
        free(hulls);
        return result;
    }

    // Fills the record from its message (already in m_TextureSet): texture, sizes, hulls and the
    // animation table. On failure the caller releases the parts.
    static qvResource::Result AcquireTextureSet(const PhysicsContext* physics_context, qvResource::HFactory factory,
                                                const char* path, TextureSetResource* record)
    {
        const qvTextureSetQDF::TextureSet* message = record->m_TextureSet;
        void* texture = 0;
        // Asking for the type "texturec" is what makes the cast below hold: the resource object of
        // that type is the texture handle itself.
        qvResource::Result result = qvResource::GetOfType(factory, message->m_Texture, "texturec", path, "texture", &texture);
        if (result != qvResource::RESULT_OK)
            return result;
        // Stored before the next step that can fail, so that ReleaseTextureSetParts gives the
        // reference back on the error paths below.
        record->m_Texture = (qvGraphics::HTexture)texture;
        result = qvResource::GetPath(factory, texture, &record->m_TexturePath);
        if (result != qvResource::RESULT_OK)
            return result;

        // Tiles are measured against the original image size, which is kept apart from the size of
        // the uploaded levels. A texture exactly one tile large passes. One that was created as
        // the 1 by 1 blank, for want of a usable format, fails here for tiles larger than a pixel.
        uint32_t texture_width = qvGraphics::GetOriginalTextureWidth(record->m_Texture);
        uint32_t texture_height = qvGraphics::GetOriginalTextureHeight(record->m_Texture);
        if (texture_width < message->m_TileWidth || texture_height < message->m_TileHeight)
        {
            qvLogError("The texture %s of %s (%u x %u) is smaller than one tile (%u x %u).", message->m_Texture, path,
                       texture_width, texture_height, message->m_TileWidth, message->m_TileHeight);
            return qvResource::RESULT_INVALID_DATA;
        }

        result = BuildHullSet(physics_context, path, record);
        if (result != qvResource::RESULT_OK)
            return result;

        uint32_t animation_count = message->m_Animations.m_Count;
        // Every record is built fresh, so the table is new here.
        record->m_AnimationIds.SetCapacity(ANIMATION_TABLE_BUCKETS, animation_count);
        // The value stored is the position in m_Animations, so what GetTextureSetAnimation returns
        // can index the message directly. Lookups must hash the name with qvHashString64 as well.
        for (uint32_t i = 0; i < animation_count; ++i)
            record->m_AnimationIds.Put(qvHashString64(message->m_Animations.m_Data[i].m_Id), i);
        // Leaves no remainder, because ValidateTextureSet accepts only whole frames.
        record->m_FrameCount = message->m_TexCoords.m_Count / (TEX_COORDS_FLOATS_PER_FRAME * sizeof(float));
        return qvResource::RESULT_OK;
    }

    // The table owns only heap blocks it points to, so swapping its bytes swaps the tables.
    static void SwapAnimationTables(qvHashTable<qvHashId, uint32_t>* a, qvHashTable<qvHashId, uint32_t>* b)
    {
        // Copying bytes runs no constructor or destructor, so afterwards each table again has
        // exactly one owner and the scratch record's destructor frees the old blocks. This would
        // stop working if the table type gained a member that points into the table itself.
        uint8_t bytes[sizeof(*a)];
        memcpy(bytes, (const void*)a, sizeof(*a));
        memcpy((void*)a, (const void*)b, sizeof(*a));
        memcpy((void*)b, bytes, sizeof(*a));
    }

    // An estimate for the resource's reported size. The file's size stands in for the message, and
    // the containers count by capacity, not by entries in use. The texture is left out because it
    // is a resource of its own and reports its own size.
    static uint32_t TextureSetSize(const TextureSetResource* record, uint32_t file_size)
    {
        return record->m_HullCollisionGroups.Capacity() * (uint32_t)sizeof(qvHashId) +
               12 * record->m_AnimationIds.Capacity() + file_size + 120;
    }

    // Loads and checks the message of a texture set file.
    static qvResource::Result LoadTextureSet(const char* path, const void* buffer, uint32_t buffer_size,
                                             qvTextureSetQDF::TextureSet** out_message)
    {
        // Kept in a local until the check has passed, so that on an error the caller's pointer is
        // unchanged and there is nothing for it to free.
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, TextureSetDescriptor(),
                                                        qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        if (!ValidateTextureSet(path, (qvTextureSetQDF::TextureSet*)message))
        {
            qvQDF::FreeMessage(message);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        *out_message = (qvTextureSetQDF::TextureSet*)message;
        return qvResource::RESULT_OK;
    }

    // Resource callbacks -------------------------------------------------------------------------

    qvResource::Result ResTextureSetPreload(const qvResource::ResourcePreloadParams* params)
    {
        // The checked message itself becomes the preload data, and ResTextureSetCreate moves it
        // into the record.
        qvTextureSetQDF::TextureSet* message = 0;
        qvResource::Result result = LoadTextureSet(params->m_Filename, params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // Only a hint; the reference that keeps the texture alive is taken later, by GetOfType in
        // AcquireTextureSet.
        qvResource::PreloadHint(params->m_HintInfo, message->m_Texture);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    // The record takes over the preloaded message before anything can fail. From then on
    // ReleaseTextureSetParts frees it with the other parts, so the error path needs no separate
    // cleanup of the preload data.
    qvResource::Result ResTextureSetCreate(const qvResource::ResourceCreateParams* params)
    {
        TextureSetResource* record = new TextureSetResource();
        record->m_TextureSet = (qvTextureSetQDF::TextureSet*)params->m_PreloadData;
        qvResource::Result result =
            AcquireTextureSet((const PhysicsContext*)params->m_Context, params->m_Factory, params->m_Filename, record);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseTextureSetParts(params->m_Factory, record);
            delete record;
            return result;
        }
        params->m_Resource->SetResource(record);
        params->m_Resource->SetResourceSize(TextureSetSize(record, params->m_BufferSize));
        return qvResource::RESULT_OK;
    }

    // The parts have to go first: deleting the record frees its table and array, but not the
    // texture reference, the hull set or the message.
    qvResource::Result ResTextureSetDestroy(const qvResource::ResourceDestroyParams* params)
    {
        TextureSetResource* record = (TextureSetResource*)params->m_Resource->GetResource();
        ReleaseTextureSetParts(params->m_Factory, record);
        delete record;
        return qvResource::RESULT_OK;
    }

    // One counter for all texture sets. A changed value says that some set went through a
    // recreate, not which one.
    static uint32_t g_TextureSetGeneration = 0;

    uint32_t GetTextureSetGeneration()
    {
        return g_TextureSetGeneration;
    }

    qvResource::Result ResTextureSetRecreate(const qvResource::ResourceRecreateParams* params)
    {
        // Raised before anything is checked, so a recreate that fails counts as well; whoever
        // compares generations may then look things up again and find them unchanged.
        ++g_TextureSetGeneration;
        const char* path = GetRecreatePath(params);
        qvTextureSetQDF::TextureSet* message = 0;
        uint32_t file_size = params->m_BufferSize;
        if (params->m_Message)
        {
            // A replacement by message stays its sender's: the record keeps a checked copy.
            if (!ValidateTextureSet(path, (const qvTextureSetQDF::TextureSet*)params->m_Message))
                return qvResource::RESULT_FORMAT_ERROR;
            // The copy is later freed with FreeMessage just like a parsed message, so the record
            // need not remember where its message came from.
            message = (qvTextureSetQDF::TextureSet*)qvQDF::CopyMessage(params->m_Message, TextureSetDescriptor());
            if (message == 0)
            {
                qvLogError("The texture set %s could not be copied.", path);
                return qvResource::RESULT_OUT_OF_MEMORY;
            }
        }
        else
        {
            qvResource::Result result = LoadTextureSet(path, params->m_Buffer, params->m_BufferSize, &message);
            if (result != qvResource::RESULT_OK)
                return result;
        }

        // Being a full record, the scratch goes through the same AcquireTextureSet as a first load
        // and, on failure, through the same release. It takes its own reference to the texture
        // even if the old message names the same one.
        TextureSetResource* scratch = new TextureSetResource();
        scratch->m_TextureSet = message;
        qvResource::Result result =
            AcquireTextureSet((const PhysicsContext*)params->m_Context, params->m_Factory, path, scratch);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseTextureSetParts(params->m_Factory, scratch);
            delete scratch;
            return result;
        }

        TextureSetResource* record = (TextureSetResource*)params->m_Resource->GetResource();
        // The old parts are let go only now that the scratch record holds its own references. A
        // texture named by both messages therefore keeps at least one reference and is not
        // unloaded in between.
        ReleaseTextureSetParts(params->m_Factory, record);
        // The pointers move over without new references being taken, so the reference counts stay
        // right only if the scratch record is never released as well.
        record->m_Texture = scratch->m_Texture;
        record->m_TexturePath = scratch->m_TexturePath;
        record->m_TextureSet = scratch->m_TextureSet;
        record->m_HullSet = scratch->m_HullSet;
        record->m_FrameCount = scratch->m_FrameCount;
        // The old table and array leave with the scratch record.
        SwapAnimationTables(&record->m_AnimationIds, &scratch->m_AnimationIds);
        // Goes together with the hull set above, because the hulls are matched to their groups by
        // index.
        record->m_HullCollisionGroups.Swap(scratch->m_HullCollisionGroups);
        // These parts now belong to the record. With the pointers cleared, the scratch record is
        // deleted directly, without ReleaseTextureSetParts, and takes only the old table and array
        // with it.
        scratch->m_Texture = 0;
        scratch->m_HullSet = 0;
        scratch->m_TextureSet = 0;
        delete scratch;
        params->m_Resource->SetResourceSize(TextureSetSize(record, file_size));
        return qvResource::RESULT_OK;
    }
}
