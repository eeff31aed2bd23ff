/*
 * Keeps a scene's script-made textures in a table from id to entry, where an entry holds the
 * renderer's handle, the size and type, and the pixels still to be uploaded. The script calls
 * check their input and change only the entry; they never call the renderer. UpdateDynamicTextures
 * then walks the table once a render, creating, refilling or releasing renderer textures through
 * the caller's callbacks and listing the deleted ids. PurgeDeletedDynamicTextures must follow it,
 * as it works from that list to erase the entries and unlink the nodes.
 */
#include <stdlib.h>
#include <string.h>

#include <qvlib/image.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Textures that scripts make from pixels. The pixels are kept (a heap copy) from the call that
// gives them until the next render hands them to the renderer; deleting marks the entry, and the
// render after it releases the texture and erases the entry.

namespace qvGui
{
    // Sizes are computed in 64 bits: a script's width and height (u32 each) must not wrap round to
    // a small product that happens to match the buffer. A zero side or an unknown image type is
    // never a valid texture.
    static bool CheckImageSize(uint32_t width, uint32_t height, uint32_t image_type, uint32_t buffer_size)
    {
        // Two u32 sides multiply to less than 2^64, so only the step by bytes per pixel can
        // overflow. With 65536 x 65536 the product is 2^32, which 32 bits would have turned into
        // 0.
        uint32_t bpp = qvImage::BytesPerPixel((qvImage::Type)image_type);
        uint64_t expected = 0;
        bool overflow = __builtin_mul_overflow((uint64_t)width * (uint64_t)height, (uint64_t)bpp, &expected);
        // The largest value can't equal a u32 buffer size, so an overflow fails the comparison
        // below.
        if (overflow)
            expected = UINT64_MAX;
        if (width == 0 || height == 0 || bpp == 0 || expected != (uint64_t)buffer_size)
        {
            qvLogError("Invalid image buffer size. Expected %llu, got %u", (unsigned long long)expected, buffer_size);
            return false;
        }
        return true;
    }

    // Writes the rows in reverse order. For an RGB image of 4 x 3, row_bytes is 12 and the size
    // must be 36; destination row 0 comes from source offset 24, row 1 from 12 and row 2 from 0.
    // The two buffers must not overlap, because rows are copied with memcpy and a flip in place
    // would overwrite rows not yet read.
    bool FlipImageRows(uint32_t width, uint32_t height, const uint8_t* source, uint64_t size, uint32_t image_type,
                       uint8_t* destination)
    {
        // Types other than RGB and RGBA count as one byte a pixel. If that doesn't match the data,
        // the size test below refuses the flip before anything is written.
        uint64_t row_bytes = image_type == qvImage::TYPE_RGB    ? (uint64_t)width * 3
                             : image_type == qvImage::TYPE_RGBA ? (uint64_t)width * 4
                                                                : (uint64_t)width;
        uint64_t total = 0;
        if (__builtin_mul_overflow(row_bytes, (uint64_t)height, &total) || total != size)
        {
            qvLogError("Invalid data size when flipping image buffer.");
            return false;
        }
        for (uint32_t row = 0; row < height; ++row)
            memcpy(destination + (uint64_t)row * row_bytes, source + (uint64_t)(height - 1 - row) * row_bytes,
                   (size_t)row_bytes);
        return true;
    }

    // A heap copy of the pixels, flipped when asked; null (and *result set) when a flip fails.
    static void* CopyPixels(uint32_t width, uint32_t height, uint32_t image_type, bool flip, const void* buffer,
                            uint32_t buffer_size, Result* result)
    {
        *result = RESULT_OK;
        void* copy = malloc(buffer_size);
        if (!flip)
        {
            memcpy(copy, buffer, buffer_size);
            return copy;
        }
        if (!FlipImageRows(width, height, (const uint8_t*)buffer, buffer_size, image_type, (uint8_t*)copy))
        {
            // The caller gets no pointer on failure, so the copy has to be freed here.
            free(copy);
            *result = RESULT_DATA_ERROR;
            return 0;
        }
        return copy;
    }

    // Replaces the pending pixels and the description of an entry.
    static Result StorePixels(DynamicTexture* texture, uint32_t width, uint32_t height, uint32_t image_type, bool flip,
                              const void* buffer, uint32_t buffer_size)
    {
        Result result;
        void* copy = CopyPixels(width, height, image_type, flip, buffer, buffer_size, &result);
        // Pixels that no render has taken yet are dropped, so of several calls between two renders
        // only the last one's pixels are uploaded. The copy is made before this free, which lets
        // the caller pass the pointer it got from GetDynamicTextureData.
        free(texture->m_Buffer);
        texture->m_Buffer = copy;
        // Size and type change only along with good pixels; after a failed flip the entry keeps
        // its old description and has nothing pending.
        if (result != RESULT_OK)
            return result;
        texture->m_Width = width;
        texture->m_Height = height;
        texture->m_Type = image_type;
        return RESULT_OK;
    }

    // Registers pixels under a new id; the renderer texture is made at the next render. An id in
    // use is refused, unless it is marked deleted, in which case its entry is taken up again.
    Result NewDynamicTexture(HScene scene, qvHashId texture_id, uint32_t width, uint32_t height, uint32_t image_type,
                             bool flip, const void* buffer, uint32_t buffer_size)
    {
        if (!CheckImageSize(width, height, image_type, buffer_size))
            return RESULT_INVAL_ERROR;

        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_id);
        if (texture)
        {
            if (!texture->m_Deleted)
                return RESULT_TEXTURE_ALREADY_EXISTS;
            // Made again before the render released it: the entry and its renderer texture are
            // kept, and the next render uploads the new pixels into it.
            texture->m_Deleted = 0;
            return StorePixels(texture, width, height, image_type, flip, buffer, buffer_size);
        }
        // Entries marked as deleted still take up room until the purge, so a full table can refuse
        // a new id right after a delete.
        if (scene->m_DynamicTextures.Full())
            return RESULT_OUT_OF_RESOURCES;

        DynamicTexture entry;
        // A zero handle is what makes UploadTexture create a renderer texture instead of refilling
        // one, and the null buffer makes the first free in StorePixels harmless.
        memset(&entry, 0, sizeof(entry));
        Result result = StorePixels(&entry, width, height, image_type, flip, buffer, buffer_size);
        if (result != RESULT_OK)
            return result;
        // The table's entry now owns the heap copy; the local entry must not free it.
        scene->m_DynamicTextures.Put(texture_id, entry);
        return RESULT_OK;
    }

    // Replaces the pixels of a live texture, with a new size or type if wanted. The handle stays,
    // so the next render refills the same renderer texture and nodes need no new link.
    Result SetDynamicTextureData(HScene scene, qvHashId texture_id, uint32_t width, uint32_t height,
                                 uint32_t image_type, bool flip, const void* buffer, uint32_t buffer_size)
    {
        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_id);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        if (texture->m_Deleted)
        {
            qvLogError("Can't set texture data for deleted texture");
            return RESULT_INVAL_ERROR;
        }
        if (!CheckImageSize(width, height, image_type, buffer_size))
            return RESULT_INVAL_ERROR;
        return StorePixels(texture, width, height, image_type, flip, buffer, buffer_size);
    }

    // Only marks the entry, since releasing the handle needs the render's callbacks. Pending
    // pixels are freed at once, and a second delete before the purge finds a null buffer and does
    // no harm.
    Result DeleteDynamicTexture(HScene scene, qvHashId texture_id)
    {
        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_id);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        texture->m_Deleted = 1;
        free(texture->m_Buffer);
        texture->m_Buffer = 0;
        return RESULT_OK;
    }

    // Lends out the pending pixels without a copy: the pointer holds until the next upload, set or
    // delete of this texture. Once a render has taken the pixels there is nothing to return and
    // the result is a data error. The outputs are written only on success.
    Result GetDynamicTextureData(HScene scene, qvHashId texture_id, uint32_t* out_width, uint32_t* out_height,
                                 uint32_t* out_image_type, const void** out_buffer)
    {
        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_id);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        if (texture->m_Deleted)
        {
            qvLogError("Can't get texture data for deleted texture");
            return RESULT_INVAL_ERROR;
        }
        if (!texture->m_Buffer)
        {
            qvLogError("No texture data available for dynamic texture");
            return RESULT_DATA_ERROR;
        }
        *out_width = texture->m_Width;
        *out_height = texture->m_Height;
        *out_image_type = texture->m_Type;
        *out_buffer = texture->m_Buffer;
        return RESULT_OK;
    }
}

namespace qvGui
{
    // Dynamic texture ids that go in one render grow the pending list by this many.
    static const uint32_t DELETED_STEP = 16;

    // Carries the render's arguments through the table's Iterate, which passes its callback a
    // single pointer.
    struct UploadPass
    {
        HScene m_Scene;
        const RenderSceneParams* m_Params;
        void* m_Context;
        // Counts the handles made in this pass, which decides whether the nodes have to be linked
        // again.
        uint32_t m_Created;
    };

    // Handles one entry: a deleted one is released and listed, one with pixels is uploaded, and
    // one with neither is left alone.
    static void UploadTexture(UploadPass* pass, const qvHashId* id, DynamicTexture* texture)
    {
        HScene scene = pass->m_Scene;
        const RenderSceneParams& params = *pass->m_Params;
        if (texture->m_Deleted)
        {
            if (texture->m_Handle && params.m_DeleteTexture)
                params.m_DeleteTexture(scene, texture->m_Handle, pass->m_Context);
            // If the entry is met again before it is purged, the zero handle keeps the renderer
            // texture from being released twice.
            texture->m_Handle = 0;
            if (scene->m_DeletedDynamicTextures.Full())
                scene->m_DeletedDynamicTextures.OffsetCapacity(DELETED_STEP);
            // The id is only noted, because the table is being walked and must not lose entries
            // meanwhile.
            scene->m_DeletedDynamicTextures.Push(*id);
            return;
        }
        if (!texture->m_Buffer)
            return;
        // A handle from an earlier render means the renderer texture exists and is refilled in
        // place. Of the three callbacks only the one that creates a texture must be set.
        if (texture->m_Handle)
        {
            if (params.m_SetTextureData)
                params.m_SetTextureData(scene, texture->m_Handle, texture->m_Width, texture->m_Height, texture->m_Type,
                                        texture->m_Buffer, pass->m_Context);
        }
        else
        {
            texture->m_Handle = params.m_NewTexture(scene, texture->m_Width, texture->m_Height, texture->m_Type,
                                                    texture->m_Buffer, pass->m_Context);
            pass->m_Created++;
        }
        // Freeing the pixels marks the entry as up to date: the next render sees a null buffer and
        // skips it.
        free(texture->m_Buffer);
        texture->m_Buffer = 0;
    }

    // Has to run before the nodes are drawn, so that they carry handles that exist.
    void UpdateDynamicTextures(HScene scene, const RenderSceneParams& params, void* context)
    {
        // The list holds the ids of one render only; those of the render before must have been
        // purged by now.
        scene->m_DeletedDynamicTextures.SetSize(0);
        UploadPass pass = {scene, &params, context, 0};
        scene->m_DynamicTextures.Iterate(UploadTexture, &pass);
        // Refilling keeps the handle, so nodes are searched only when a handle is new. This spares
        // a pass over all nodes in most renders.
        if (pass.m_Created == 0)
            return;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX)
                continue;
            // Nodes find their texture by id, so one that was given the id before the texture had
            // a handle is linked here.
            DynamicTexture* texture = scene->m_DynamicTextures.Get(n->m_TextureId);
            if (texture && !texture->m_Deleted)
            {
                n->m_Texture = texture->m_Handle;
                n->m_TextureType = NODE_TEXTURE_TYPE_DYNAMIC;
            }
        }
    }

    // Runs after UpdateDynamicTextures, when the table is no longer being walked and the handles
    // have been released.
    void PurgeDeletedDynamicTextures(HScene scene)
    {
        for (uint32_t i = 0; i < scene->m_DeletedDynamicTextures.Size(); ++i)
        {
            qvHashId id = scene->m_DeletedDynamicTextures[i];
            if (scene->m_DynamicTextures.Get(id))
                scene->m_DynamicTextures.Erase(id);
            for (uint32_t j = 0; j < scene->m_Nodes.Size(); ++j)
            {
                InternalNode* n = &scene->m_Nodes[j];
                if (n->m_Index != INVALID_INDEX && n->m_TextureId == id)
                {
                    // The renderer texture is already released, so a node must not keep its old
                    // handle. Its texture id stays, and a new texture under that id will link it
                    // again.
                    n->m_Texture = 0;
                    n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
                }
            }
        }
    }
}
