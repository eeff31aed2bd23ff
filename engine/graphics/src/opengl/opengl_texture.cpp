// OpenGL textures: creation, uploads of whole levels and sub-rectangles (uncompressed, float and
// compressed formats, 2D and cube maps), sampling parameters, binding, and deletion.
//
// Uploads may run on the upload worker. SetTextureAsync marks the level pending, parks the
// texture and a copy of the parameters in an upload slot and queues a job; the job, on the
// worker's context, takes the slot back, uploads, flushes (which is what lets the main context
// see the result) and only then clears the pending bit. A texture whose bits are all clear
// therefore has no upload queued or running, which is why DeleteTexture may queue its delete at
// once then, and otherwise parks the texture until a Flip finds it idle: a delete never overtakes
// an upload of the same texture.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/index_pool.h>
#include <qvlib/profile.h>

#include "async/job_queue.h"
#include "formats/texture_size.h"
#include "opengl/opengl_private.h"

namespace qvGraphics
{
    // Levels have one bit each in the 16-bit pending word.
    static const uint32_t MAX_ASYNC_MIP_LEVELS = 16;
    static const uint32_t UPLOAD_SLOT_STEP = 64;
    // The last multiple of the step that a 16-bit count holds.
    static const uint32_t MAX_UPLOAD_SLOTS = 65472;
    static const uint32_t DEFERRED_DELETE_STEP = 64;
    static const uint32_t MAX_TEXTURE_UNITS = 32;

    // A slot is in use from OpenGLSetTextureAsync until the start of its job, which copies it out.
    // It does not own the texture: the pending bit set beforehand makes OpenGLDeleteTexture park
    // the texture instead of deleting it.
    struct UploadSlot
    {
        OpenGLTexture* m_Texture;
        TextureParams  m_Params;
    };

    // Guarded by g_Context->m_Mutex: taken by SetTextureAsync, given back by the upload job.
    static qvIndexPool<uint16_t> g_UploadSlotPool;
    // Indexed by the ids of g_UploadSlotPool and grown together with it. Growing may move the
    // elements, so don't keep a pointer to one after releasing the mutex.
    static qvArray<UploadSlot>   g_UploadSlots;
    // Main thread only: textures whose delete waits for their uploads.
    static qvArray<HTexture>     g_PostDeleteTextures;

    struct UncompressedFormat
    {
        // What GL stores; the next two fields describe the caller's pixels in memory. A sub-update
        // uses only those two, because the level's storage already exists.
        GLenum m_InternalFormat;
        GLenum m_Format;
        GLenum m_Type;
    };

    // By TextureFormat; an internal format of 0 marks a compressed or rejected format.
    static const UncompressedFormat g_UncompressedFormats[TEXTURE_FORMAT_COUNT] = {
        {GL_RED, GL_RED, GL_UNSIGNED_BYTE},              // LUMINANCE
        {GL_RG, GL_RG, GL_UNSIGNED_BYTE},                // LUMINANCE_ALPHA
        {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},              // RGB
        {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},            // RGBA
        {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},       // RGB_16BPP
        {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},   // RGBA_16BPP
        {0, 0, 0},                                       // DEPTH
        {0, 0, 0},                                       // STENCIL
        {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},      // PVRTC
        {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},      // ETC1, ETC2
        {0, 0, 0},                                       // ASTC
        {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, // BC1 to BC7
        {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},              // RGB16F
        {GL_RGB32F, GL_RGB, GL_FLOAT},                   // RGB32F
        {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},            // RGBA16F
        {GL_RGBA32F, GL_RGBA, GL_FLOAT},                 // RGBA32F
        {GL_R16F, GL_RED, GL_HALF_FLOAT},                // R16F
        {GL_RG16F, GL_RG, GL_HALF_FLOAT},                // RG16F
        {GL_R32F, GL_RED, GL_FLOAT},                     // R32F
        {GL_RG32F, GL_RG, GL_FLOAT},                     // RG32F
    };

    // Gives GL's internal format for a compressed format and 0 for the others. UploadLevel asks
    // only after the uncompressed table has returned 0, so a new compressed format needs a zero
    // entry there and a case here.
    static GLenum CompressedFormat(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGB_PVRTC_2BPPV1:  return 0x8C01;
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:  return 0x8C00;
        case TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1: return 0x8C03;
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: return 0x8C02;
        case TEXTURE_FORMAT_RGB_ETC1:          return 0x8D64;
        case TEXTURE_FORMAT_R_ETC2:            return 0x9270;
        case TEXTURE_FORMAT_RG_ETC2:           return 0x9272;
        case TEXTURE_FORMAT_RGBA_ETC2:         return 0x9278;
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:     return 0x93B0;
        case TEXTURE_FORMAT_RGB_BC1:           return 0x83F0;
        case TEXTURE_FORMAT_RGBA_BC3:          return 0x83F3;
        case TEXTURE_FORMAT_R_BC4:             return 0x8DBB;
        case TEXTURE_FORMAT_RG_BC5:            return 0x8DBD;
        case TEXTURE_FORMAT_RGBA_BC7:          return 0x8E8C;
        default:                               return 0;
        }
    }

    // Gives the target for binding and for parameters. A cube map's pixels go to the six face
    // targets in g_CubeFaces instead, as GL does not accept GL_TEXTURE_CUBE_MAP for a 2D image
    // upload.
    static GLenum TextureTarget(TextureType type)
    {
        switch (type)
        {
        case TEXTURE_TYPE_2D:       return GL_TEXTURE_2D;
        case TEXTURE_TYPE_CUBE_MAP: return GL_TEXTURE_CUBE_MAP;
        default:
            QV_ASSERT(false && "Unknown texture type");
            return GL_TEXTURE_2D;
        }
    }

    // Serves both filters, but GL accepts the four mipmap values only for minification; a
    // magnification filter must be plain nearest or linear.
    static GLenum GLFilter(TextureFilter filter)
    {
        switch (filter)
        {
        case TEXTURE_FILTER_NEAREST:                return GL_NEAREST;
        case TEXTURE_FILTER_LINEAR:                 return GL_LINEAR;
        case TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST: return GL_NEAREST_MIPMAP_NEAREST;
        case TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:  return GL_NEAREST_MIPMAP_LINEAR;
        case TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:  return GL_LINEAR_MIPMAP_NEAREST;
        case TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:   return GL_LINEAR_MIPMAP_LINEAR;
        default:
            QV_ASSERT(false && "Unknown texture filter");
            return GL_LINEAR;
        }
    }

    static GLenum GLWrap(TextureWrap wrap)
    {
        switch (wrap)
        {
        case TEXTURE_WRAP_CLAMP_TO_BORDER: return GL_CLAMP_TO_BORDER;
        case TEXTURE_WRAP_CLAMP_TO_EDGE:   return GL_CLAMP_TO_EDGE;
        case TEXTURE_WRAP_MIRRORED_REPEAT: return GL_MIRRORED_REPEAT;
        case TEXTURE_WRAP_REPEAT:          return GL_REPEAT;
        default:
            QV_ASSERT(false && "Unknown texture wrap");
            return GL_CLAMP_TO_EDGE;
        }
    }

    // Cube faces in the order their data is packed: +X, -X, +Y, -Y, -Z, +Z.
    static const GLenum g_CubeFaces[6] = {
        GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
        GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
    };

    // Creates the GL name and the engine's record, but no pixel storage: that comes with the first
    // OpenGLSetTexture. The GL call is made directly, so the calling thread needs a current
    // context.
    HTexture OpenGLNewTexture(HContext context, const TextureCreationParams* params)
    {
        QV_ASSERT(context);
        GLuint name = 0;
        g_GL.m_GenTextures(1, &name);
        CHECK_GL_ERROR();

        OpenGLTexture* texture = new OpenGLTexture();
        texture->m_Type = params->m_Type;
        texture->m_Texture = name;
        texture->m_Width = params->m_Width;
        texture->m_Height = params->m_Height;
        // An original width of 0 means no original size was given, and both dimensions then come
        // from the real size. A 512x256 texture with original width 0 reports 512x256, whatever
        // the original height says.
        if (params->m_OriginalWidth == 0)
        {
            texture->m_OriginalWidth = params->m_Width;
            texture->m_OriginalHeight = params->m_Height;
        }
        else
        {
            texture->m_OriginalWidth = params->m_OriginalWidth;
            texture->m_OriginalHeight = params->m_OriginalHeight;
        }
        return (HTexture)texture;
    }

    // Takes a void pointer so that it can serve as a job function; PostDeleteTextures also calls
    // it directly. It frees both the GL name and the record, so the handle is dead afterwards, and
    // it needs a current GL context.
    void OpenGLDoDeleteTexture(void* texture)
    {
        OpenGLTexture* t = (OpenGLTexture*)texture;
        g_GL.m_DeleteTextures(1, &t->m_Texture);
        CHECK_GL_ERROR();
        delete t;
    }

    // One pending level is enough to report the texture as pending: with levels 0 and 2 queued the
    // word is 0x0005. The acquire load pairs with the release in ClearPendingBit, so a caller that
    // sees the bit cleared also sees what the upload wrote to the record.
    uint32_t OpenGLGetTextureStatusFlags(HTexture texture)
    {
        uint16_t pending = __atomic_load_n(&GetTexture(texture)->m_DataState, __ATOMIC_ACQUIRE);
        return pending ? TEXTURE_STATUS_DATA_PENDING : TEXTURE_STATUS_OK;
    }

    // Callers must have found the texture idle first, as nothing in the job looks at the pending
    // bits again.
    static void PushDeleteJob(HTexture texture)
    {
        Job job;
        job.m_UserData = texture;
        job.m_Func = OpenGLDoDeleteTexture;
        job.m_FuncComplete = 0;
        JobQueuePush(job);
    }

    // Either way the caller gives up the handle here. A parked texture stays allocated until
    // PostDeleteTextures handles it.
    void OpenGLDeleteTexture(HTexture texture)
    {
        QV_ASSERT(texture);
        if (OpenGLGetTextureStatusFlags(texture) & TEXTURE_STATUS_DATA_PENDING)
        {
            if (g_PostDeleteTextures.Full())
                g_PostDeleteTextures.OffsetCapacity(DEFERRED_DELETE_STEP);
            g_PostDeleteTextures.Push(texture);
            return;
        }
        PushDeleteJob(texture);
    }

    // Without force, this polls: idle textures get a delete job and busy ones stay for a later
    // call. It doesn't wait for an upload.
    void PostDeleteTextures(bool force)
    {
        QV_PROFILE_SCOPE("Graphics", "PostDeleteTextures");
        // The forced path deletes on the calling thread, with no job, and does not test the
        // pending bits. No upload may still be using these textures when it is taken.
        if (force)
        {
            for (uint32_t i = 0; i < g_PostDeleteTextures.Size(); ++i)
                OpenGLDoDeleteTexture(g_PostDeleteTextures[i]);
            g_PostDeleteTextures.SetSize(0);
            return;
        }
        uint32_t i = 0;
        // The index moves on only past a busy entry. With A busy, B idle and C idle: A is passed,
        // B is removed and C moves into index 1, C is removed in turn, and the loop ends with A
        // alone.
        while (i < g_PostDeleteTextures.Size())
        {
            HTexture texture = g_PostDeleteTextures[i];
            if (OpenGLGetTextureStatusFlags(texture) & TEXTURE_STATUS_DATA_PENDING)
            {
                ++i;
                continue;
            }
            PushDeleteJob(texture);
            // The last entry takes this place and is looked at next.
            g_PostDeleteTextures.EraseSwap(i);
        }
    }

    // Reads the list without a lock, so it belongs on the main thread like the list itself.
    uint32_t GetDeferredTextureDeleteCount()
    {
        return g_PostDeleteTextures.Size();
    }

    // The handle only supplies the target. GL applies the values to the texture bound to that
    // target on the active unit, so the texture must be bound first, as OpenGLSetTexture and
    // OpenGLEnableTexture do.
    void OpenGLSetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap,
                                TextureWrap vwrap)
    {
        const GLenum target = TextureTarget(GetTexture(texture)->m_Type);
        g_GL.m_TexParameteri(target, GL_TEXTURE_MIN_FILTER, (GLint)GLFilter(min_filter));
        CHECK_GL_ERROR();
        g_GL.m_TexParameteri(target, GL_TEXTURE_MAG_FILTER, (GLint)GLFilter(mag_filter));
        CHECK_GL_ERROR();
        g_GL.m_TexParameteri(target, GL_TEXTURE_WRAP_S, (GLint)GLWrap(uwrap));
        CHECK_GL_ERROR();
        g_GL.m_TexParameteri(target, GL_TEXTURE_WRAP_T, (GLint)GLWrap(vwrap));
        CHECK_GL_ERROR();
    }

    // Uploads one level (or sub-rectangle) to one 2D target or cube face.
    static void UploadLevel(GLenum target, const TextureParams& params, const void* data)
    {
        const UncompressedFormat& uncompressed = g_UncompressedFormats[params.m_Format];
        if (uncompressed.m_InternalFormat != 0)
        {
            // A sub-update overwrites the rectangle at m_X, m_Y in a level that an earlier full
            // upload has already defined. The full upload ignores the offsets and redefines the
            // level.
            if (params.m_SubUpdate)
                g_GL.m_TexSubImage2D(target, params.m_MipMap, (GLint)params.m_X, (GLint)params.m_Y, params.m_Width,
                                     params.m_Height, uncompressed.m_Format, uncompressed.m_Type, data);
            else
                g_GL.m_TexImage2D(target, params.m_MipMap, (GLint)uncompressed.m_InternalFormat, params.m_Width,
                                  params.m_Height, 0, uncompressed.m_Format, uncompressed.m_Type, data);
            return;
        }
        // Depth and stencil also have a zero entry in the table, but OpenGLSetTexture turns them
        // away before this point.
        const GLenum compressed = CompressedFormat(params.m_Format);
        if (params.m_SubUpdate)
            g_GL.m_CompressedTexSubImage2D(target, params.m_MipMap, (GLint)params.m_X, (GLint)params.m_Y,
                                           params.m_Width, params.m_Height, compressed, (GLsizei)params.m_DataSize,
                                           data);
        else
            g_GL.m_CompressedTexImage2D(target, params.m_MipMap, compressed, params.m_Width, params.m_Height, 0,
                                        (GLsizei)params.m_DataSize, data);
    }

    // Runs on the caller's thread for a direct call and on the upload worker for an asynchronous
    // one. The rejections come before anything is changed, so a refused call leaves both the
    // record and the GL state as they were.
    void OpenGLSetTexture(HTexture texture, const TextureParams* in_params)
    {
        QV_PROFILE_SCOPE("Graphics", "SetTexture");
        const TextureParams& params = *in_params;
        // Depth and stencil have no entry in the uncompressed table, so without these two checks
        // they would be treated as compressed data.
        if (params.m_Format == TEXTURE_FORMAT_DEPTH)
        {
            qvLogError("TEXTURE_FORMAT_DEPTH is not a valid argument for SetTexture");
            return;
        }
        if (params.m_Format == TEXTURE_FORMAT_STENCIL)
        {
            qvLogError("TEXTURE_FORMAT_STENCIL is not a valid argument for SetTexture");
            return;
        }
        // Each level has a bit in the 16-bit pending word, and the resource size halves the
        // level-0 size per level: level 16 and above would shift past both.
        if (params.m_MipMap >= MAX_ASYNC_MIP_LEVELS)
        {
            qvLogError("Mip level %d is out of range (at most %d levels)", (int)params.m_MipMap, (int)MAX_ASYNC_MIP_LEVELS);
            return;
        }
        QV_ASSERT(params.m_Width <= g_Context->m_MaxTextureSize);
        QV_ASSERT(params.m_Height <= g_Context->m_MaxTextureSize);
        QV_ASSERT((uint32_t)params.m_Format < TEXTURE_FORMAT_COUNT);

        OpenGLTexture* t = GetTexture(texture);

        // Rows of formats outside the block-aligned class may not be a multiple of 4 bytes.
        GLint unpack_alignment = 4;
        // GL assumes that each row starts at a multiple of the unpack alignment, 4 by default.
        // Tightly packed rows of another length would be read with padding that isn't there,
        // skewing the image. RGBA rows are multiples of 4 and need no check.
        if (params.m_Format != TEXTURE_FORMAT_RGBA && !IsTextureFormatBlockAligned(params.m_Format))
        {
            uint32_t bytes_per_pixel = GetTextureFormatBPP(params.m_Format) / 8;
            // Formats below 8 bits per pixel divide down to 0; counting them as one byte keeps the
            // row size from becoming 0.
            if (bytes_per_pixel < 1)
                bytes_per_pixel = 1;
            const uint32_t row_size = bytes_per_pixel * params.m_Width;
            // At 3 bytes per pixel, a width of 4 gives 12 bytes and keeps 4, a width of 6 gives 18
            // and takes 2, and a width of 5 gives 15 and takes 1.
            if (row_size % 4 != 0)
                unpack_alignment = row_size % 2 == 0 ? 2 : 1;
        }
        // The alignment is context-wide state. It is changed only when 4 doesn't fit and is put
        // back under the same test at the end, so other uploads can rely on 4.
        if (unpack_alignment != 4)
        {
            g_GL.m_PixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
            CHECK_GL_ERROR();
        }

        // Holds the highest level seen plus one and never shrinks, so levels may arrive in any
        // order: level 3 makes it 4, and a later level 0 leaves it at 4.
        if (params.m_MipMap + 1 > t->m_MipMapCount)
            t->m_MipMapCount = (uint16_t)(params.m_MipMap + 1);

        const GLenum target = TextureTarget(t->m_Type);
        g_GL.m_BindTexture(target, t->m_Texture);
        CHECK_GL_ERROR();
        // Kept for OpenGLEnableTexture, which applies the filters and wraps again from here. The
        // m_Data pointer is stored along with them but is not read back.
        t->m_Params = params;

        if (!params.m_SubUpdate)
        {
            // Relies on the bind above, since the parameters go to the bound texture.
            SetTextureParams(texture, params.m_MinFilter, params.m_MagFilter, params.m_UWrap, params.m_VWrap);
            // Only a full level 0 defines the texture's size; smaller levels and sub-rectangles
            // must not overwrite it. m_DataSize is the size of one face, and
            // OpenGLGetTextureResourceSize derives the total from it.
            if (params.m_MipMap == 0)
            {
                t->m_Width = params.m_Width;
                t->m_Height = params.m_Height;
                t->m_DataSize = params.m_DataSize;
            }
        }

        const bool compressed = g_UncompressedFormats[params.m_Format].m_InternalFormat == 0;
        // An uncompressed level goes ahead even without data, because a null pointer makes
        // glTexImage2D allocate storage with undefined contents. A compressed level of size 0 has
        // nothing to upload and is skipped.
        if (!compressed || params.m_DataSize != 0)
        {
            if (t->m_Type == TEXTURE_TYPE_2D)
            {
                UploadLevel(GL_TEXTURE_2D, params, params.m_Data);
                CHECK_GL_ERROR();
            }
            else
            {
                for (uint32_t face = 0; face < 6; ++face)
                {
                    // The faces lie back to back, m_DataSize bytes each: at 1024 bytes, face 3
                    // starts at 3072. A null pointer must stay null for every face, or GL would
                    // read from a small bogus address.
                    const void* data = params.m_Data ? (const uint8_t*)params.m_Data + face * params.m_DataSize : 0;
                    UploadLevel(g_CubeFaces[face], params, data);
                    CHECK_GL_ERROR();
                }
            }
        }

        // This clears the target on whichever unit is active, so a texture enabled there with the
        // same target has to be enabled again before drawing.
        g_GL.m_BindTexture(target, 0);
        CHECK_GL_ERROR();
        if (unpack_alignment != 4)
        {
            g_GL.m_PixelStorei(GL_UNPACK_ALIGNMENT, 4);
            CHECK_GL_ERROR();
        }
    }

    // Clears one level atomically, since other threads may be changing other bits of the word: for
    // level 2 the mask is 0xFFFB, which turns 0x0005 into 0x0001. The release half publishes the
    // upload's writes to OpenGLGetTextureStatusFlags.
    static void ClearPendingBit(OpenGLTexture* texture, uint32_t mip_map)
    {
        __atomic_fetch_and(&texture->m_DataState, (uint16_t)~(1u << mip_map), __ATOMIC_ACQ_REL);
    }

    static void AsyncUploadJob(void* user_data)
    {
        // The pointer carries the slot number itself, not an address.
        const uint16_t slot_id = (uint16_t)(uintptr_t)user_data;
        UploadSlot slot;
        {
            // The lock covers only the copy and the return of the slot, not the upload, so
            // OpenGLSetTextureAsync isn't held up by GL work. Once the id is back in the pool
            // another upload may overwrite the slot, hence the local copy.
            QV_MUTEX_SCOPED_LOCK(g_Context->m_Mutex);
            slot = g_UploadSlots[slot_id];
            g_UploadSlotPool.Push(slot_id);
        }
        // If the format is refused, this returns without uploading; the bit is still cleared
        // below, so the texture doesn't stay pending for good.
        SetTexture((HTexture)slot.m_Texture, &slot.m_Params);
        g_GL.m_Flush();
        // Last: from here on the main thread may read the texture and delete it.
        ClearPendingBit(slot.m_Texture, slot.m_Params.m_MipMap);
        // The texture may already be deleted here, so only the context is touched. All waiters
        // share one condition variable and may be waiting for different textures, which is why
        // every one of them is woken.
        QV_MUTEX_SCOPED_LOCK(g_Context->m_Mutex);
        qvConditionVariable::Broadcast(g_Context->m_UploadDone);
    }

    // Waiters test the bits under the mutex the job broadcasts under, so an upload that ends
    // between the test and the wait still wakes them.
    void OpenGLWaitTextureUploads(HTexture texture)
    {
        // Returns at once if nothing is pending. Otherwise the wait releases the mutex, which the
        // upload jobs need to fetch their slots, and the loop tests again because a broadcast may
        // have been for another texture.
        QV_MUTEX_SCOPED_LOCK(g_Context->m_Mutex);
        while (OpenGLGetTextureStatusFlags(texture) & TEXTURE_STATUS_DATA_PENDING)
            qvConditionVariable::Wait(g_Context->m_UploadDone, g_Context->m_Mutex);
    }

    // The parameter struct is copied into the slot, but nothing here copies the pixels behind
    // m_Data: they must stay valid until the level's pending bit clears.
    void OpenGLSetTextureAsync(HTexture texture, const TextureParams* params)
    {
        // Tested here as well as in OpenGLSetTexture, because the shift below needs a level under
        // 16. Returning before the bit is set leaves nothing to undo.
        if (params->m_MipMap >= MAX_ASYNC_MIP_LEVELS)
        {
            qvLogError("Mip level %d is out of range (at most %d levels)", (int)params->m_MipMap, (int)MAX_ASYNC_MIP_LEVELS);
            return;
        }
        OpenGLTexture* t = GetTexture(texture);
        // Set before the job is queued, so that a status query, wait or delete right after this
        // call already sees the upload. Setting it afterwards could also undo the clear of a job
        // that had already finished.
        __atomic_fetch_or(&t->m_DataState, (uint16_t)(1u << params->m_MipMap), __ATOMIC_ACQ_REL);

        uint16_t slot_id = 0;
        bool have_slot = false;
        {
            QV_MUTEX_SCOPED_LOCK(g_Context->m_Mutex);
            // Grows only when no slot is free and another step still fits: from 65408 it reaches
            // 65472, while the next step, 65536, would overflow the pool's 16-bit capacity.
            if (g_UploadSlotPool.Remaining() == 0 && g_UploadSlotPool.Capacity() + UPLOAD_SLOT_STEP <= MAX_UPLOAD_SLOTS)
            {
                const uint32_t capacity = g_UploadSlotPool.Capacity() + UPLOAD_SLOT_STEP;
                g_UploadSlotPool.SetCapacity((uint16_t)capacity);
                g_UploadSlots.SetCapacity(capacity);
                g_UploadSlots.SetSize(capacity);
            }
            if (g_UploadSlotPool.Remaining() != 0)
            {
                slot_id = g_UploadSlotPool.Pop();
                g_UploadSlots[slot_id].m_Texture = t;
                g_UploadSlots[slot_id].m_Params = *params;
                have_slot = true;
            }
        }
        // Handled outside the locked block, so the mutex isn't held during the upload.
        if (!have_slot)
        {
            // Every slot holds a pending upload: this one is done here and now instead.
            SetTexture(texture, params);
            // The bit was set before looking for a slot, and no job will clear it in this case.
            ClearPendingBit(t, params->m_MipMap);
            return;
        }

        Job job;
        // The slot number travels inside the pointer value, so the job has no allocation to free.
        job.m_UserData = (void*)(uintptr_t)slot_id;
        job.m_Func = AsyncUploadJob;
        job.m_FuncComplete = 0;
        JobQueuePush(job);
    }

    // Computed from the level-0 size of one face, the level count and the type, plus the record
    // itself; GL is not asked.
    uint32_t OpenGLGetTextureResourceSize(HTexture texture)
    {
        const OpenGLTexture* t = GetTexture(texture);
        return GetTextureDataSize(t->m_DataSize, t->m_MipMapCount, t->m_Type) + (uint32_t)sizeof(OpenGLTexture);
    }

    // The size given at creation until a full level-0 upload replaces it.
    uint16_t OpenGLGetTextureWidth(HTexture texture)
    {
        return GetTexture(texture)->m_Width;
    }

    uint16_t OpenGLGetTextureHeight(HTexture texture)
    {
        return GetTexture(texture)->m_Height;
    }

    // Set at creation and left alone by OpenGLSetTexture, so it keeps the original size even when
    // the uploaded level 0 differs.
    uint16_t OpenGLGetOriginalTextureWidth(HTexture texture)
    {
        return GetTexture(texture)->m_OriginalWidth;
    }

    uint16_t OpenGLGetOriginalTextureHeight(HTexture texture)
    {
        return GetTexture(texture)->m_OriginalHeight;
    }

    // Leaves the given unit active, so later binds land on it until another unit is chosen.
    void OpenGLEnableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        QV_ASSERT(context);
        QV_ASSERT(texture);
        QV_ASSERT(unit < MAX_TEXTURE_UNITS);
        OpenGLTexture* t = GetTexture(texture);
        g_GL.m_ActiveTexture(GL_TEXTURE0 + unit);
        CHECK_GL_ERROR();
        g_GL.m_BindTexture(TextureTarget(t->m_Type), t->m_Texture);
        CHECK_GL_ERROR();
        // Must follow the bind. It applies the sampling values of the last OpenGLSetTexture,
        // replacing any set through OpenGLSetTextureParams since then.
        SetTextureParams(texture, t->m_Params.m_MinFilter, t->m_Params.m_MagFilter, t->m_Params.m_UWrap,
                         t->m_Params.m_VWrap);
    }

    // The texture is needed only for its type: each unit has a separate binding for 2D and cube
    // maps, and only the matching one is cleared.
    void OpenGLDisableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        QV_ASSERT(context);
        QV_ASSERT(texture);
        QV_ASSERT(unit < MAX_TEXTURE_UNITS);
        g_GL.m_ActiveTexture(GL_TEXTURE0 + unit);
        CHECK_GL_ERROR();
        g_GL.m_BindTexture(TextureTarget(GetTexture(texture)->m_Type), 0);
        CHECK_GL_ERROR();
    }

    uint32_t OpenGLGetMaxTextureSize(HContext context)
    {
        QV_ASSERT(context);
        return GetContext(context)->m_MaxTextureSize;
    }

    bool OpenGLIsTextureFormatSupported(HContext context, TextureFormat format)
    {
        QV_ASSERT(context);
        // The support word has one bit per TextureFormat, at the position of its enumeration
        // value.
        return (GetContext(context)->m_TextureFormatSupport >> (uint32_t)format) & 1;
    }

    // Hands out the address of the record's GL name, not the name itself, so the pointer is valid
    // only as long as the texture exists. Without a texture the output is null.
    int32_t OpenGLGetTextureHandle(HTexture texture, void** out_handle)
    {
        *out_handle = 0;
        if (texture == 0)
            return HANDLE_RESULT_NO_TEXTURE;
        *out_handle = &GetTexture(texture)->m_Texture;
        return HANDLE_RESULT_OK;
    }

    // Deferred deletion is not in the table: PostDeleteTextures and GetDeferredTextureDeleteCount
    // are called by name.
    void OpenGLRegisterTextureFunctions(GraphicsAdapterFunctionTable* table)
    {
        table->m_IsTextureFormatSupported = OpenGLIsTextureFormatSupported;
        table->m_NewTexture = OpenGLNewTexture;
        table->m_DeleteTexture = OpenGLDeleteTexture;
        table->m_SetTexture = OpenGLSetTexture;
        table->m_SetTextureAsync = OpenGLSetTextureAsync;
        table->m_SetTextureParams = OpenGLSetTextureParams;
        table->m_GetTextureResourceSize = OpenGLGetTextureResourceSize;
        table->m_GetTextureWidth = OpenGLGetTextureWidth;
        table->m_GetTextureHeight = OpenGLGetTextureHeight;
        table->m_GetOriginalTextureWidth = OpenGLGetOriginalTextureWidth;
        table->m_GetOriginalTextureHeight = OpenGLGetOriginalTextureHeight;
        table->m_EnableTexture = OpenGLEnableTexture;
        table->m_DisableTexture = OpenGLDisableTexture;
        table->m_GetMaxTextureSize = OpenGLGetMaxTextureSize;
        table->m_GetTextureStatusFlags = OpenGLGetTextureStatusFlags;
        table->m_GetTextureHandle = OpenGLGetTextureHandle;
        table->m_WaitTextureUploads = OpenGLWaitTextureUploads;
    }
}
