// The mesh component: arbitrary geometry held in a buffer resource, drawn as the buffer's bytes
// are, in one of two ways chosen by the vertex space of the component's material.
//
// Local vertex space: one render object per component with its world matrix, drawn from a
// graphics vertex buffer that every component of the world using the same buffer resource shares
// (keyed by the buffer's path hash, reference counted). The shared buffer is uploaded again only
// when the buffer's content version moves, so a steady scene copies nothing.
//
// World vertex space: every frame the bytes of all components of a batch are copied into one
// scratch area, each component's position stream transformed as points by its world matrix and
// its normal stream as directions by its normal matrix, and the batch drawn as one render object
// from a vertex buffer taken from the world's pool. Scratch and pool are reused from frame to
// frame and only grow.
//
// A mesh draws what its buffer holds now: the element count comes from the buffer resource at
// draw time (scripts may replace its buffer by one of another length) and is bounded by the bytes
// the live buffer has, so a declaration built for an older layout never reads past the buffer.
// The value type of a transformed stream is read from the live buffer for the same reason.

#include <stdlib.h>
#include <string.h>

#include <graphics/graphics.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <render/render.h>

#include "buffer_values.h"
#include "components/comp_drawing.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "gamesys_private.h"
#include "resources/res_mesh.h"

namespace qvGameSystem
{
    // Names are hashed once at start-up, so the property and message handlers compare ids as
    // integers rather than strings.
    static const qvHashId PROP_VERTICES = qvHashString64("vertices");
    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");

    // State of one mesh. Each override falls back to the mesh resource while it is null, so
    // drawing code has to go through GetMaterial, GetTexture, GetBuffer and their siblings rather
    // than read m_Resource directly. The resource overrides hold references that CompMeshDestroy
    // gives back.
    struct MeshComponent
    {
        qvGameObject::HInstance        m_Instance;
        // The create rotation and position.
        qvVMath::Matrix4               m_Local;
        // Recomputed in CompMeshRender for enabled components before the render list is filled. It
        // supplies the sorting position and, in the batch methods, the transform of the vertices.
        qvVMath::Matrix4               m_World;
        // Computed by UpdateBatchKey. It can lag behind a change made by a property or a reload
        // until the next CompMeshUpdate sees m_ReHash.
        uint32_t                       m_BatchKey;
        // The buffer content version the batch key was computed with.
        uint32_t                       m_KeyVersion;
        // May be null, so each use is guarded. Its values are part of the batch key, which is why
        // CompMeshUpdate asks whether they were updated.
        HComponentRenderConstants      m_RenderConstants;
        MeshResource*                  m_Resource;
        // Set through "vertices"; null: the resource's buffer.
        BufferResource*                m_BufferOverride;
        // Each unit falls back on its own: a component can override unit 1 and still draw the
        // resource's texture in unit 0.
        qvGraphics::HTexture           m_TextureOverrides[MAX_TEXTURE_COUNT];
        qvRender::HMaterial            m_MaterialOverride;
        // Built for the buffer override and owned by the component; null with an override means
        // the override's streams form no declaration, and the mesh is not drawn.
        qvGraphics::HVertexDeclaration m_VertexDeclarationOverride;
        uint32_t                       m_ElementCountOverride;
        // Bytes from one element to the next in the override buffer. It has a meaning only while
        // m_BufferOverride is set, and has to be replaced together with the override and its
        // declaration.
        uint16_t                       m_StrideOverride;
        uint8_t                        m_Enabled : 1;
        // Zero after creation until CompMeshAddToUpdate runs. Until then the component gets no key
        // refresh in CompMeshUpdate and no new matrix in CompMeshRender.
        uint8_t                        m_AddedToUpdate : 1;
        // Asks CompMeshUpdate to compute the batch key again. A disabled component keeps the
        // request until it is enabled, since the update loop skips it before reading the flag.
        uint8_t                        m_ReHash : 1;
    };

    // Table entry for one buffer resource, keyed by its path hash. Local-space components share
    // it, and the vertex buffer goes back to the free list when the last reference is released.
    struct VertexBufferInfo
    {
        qvGraphics::HVertexBuffer m_VertexBuffer;
        // One per AcquireVertexBuffer call not yet matched by ReleaseVertexBuffer. Changes of
        // buffer or of vertex space have to keep the two in step.
        uint32_t                  m_RefCount;
        // The buffer's content version when its bytes were last uploaded.
        uint32_t                  m_Version;
    };

    // Everything the meshes of one collection share. Vertex buffers are in one of three places at
    // a time: the table, the free list or the in-use list. CompMeshDeleteWorld relies on this to
    // delete each of them once.
    struct MeshWorld
    {
        qvResource::HFactory                       m_Factory;
        qvObjectPool<MeshComponent*>               m_Components;
        // Given the same capacity as the component pool, and emptied at every BEGIN without giving
        // up that capacity.
        qvArray<qvRender::RenderObject>            m_RenderObjects;
        qvHashTable<qvHashId, VertexBufferInfo>    m_VertexBufferTable;
        // Spare buffers for both drawing paths: one released by a local-space mesh may next carry
        // a world-space batch, and the other way round.
        qvArray<qvGraphics::HVertexBuffer>         m_FreeVertexBuffers;
        // Handed to world-space batches this frame; back to the free list at the next BEGIN.
        qvArray<qvGraphics::HVertexBuffer>         m_InUseVertexBuffers;
        qvGraphics::HContext                       m_GraphicsContext;
        qvRender::HRenderContext                   m_RenderContext;
        // Owned by the world, grown with realloc in RenderBatchWorld and freed in
        // CompMeshDeleteWorld. Its content matters only within one batch, as the next batch writes
        // over it from the start.
        uint8_t*                                   m_Scratch;
        uint32_t                                   m_ScratchCapacity;
        // Vertex bytes drawn since the last BEGIN, reported to the profiler at END. Local-space
        // meshes count their bytes even when nothing was uploaded for them.
        uint32_t                                   m_BytesThisFrame;
    };

    // What a component draws with -------------------------------------------------------------

    static qvRender::HMaterial GetMaterial(const MeshComponent* component)
    {
        // The choice also decides the vertex space, so replacing the override can move the
        // component from one drawing path to the other; SetMaterial handles the vertex buffer
        // reference that goes with it.
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    static qvGraphics::HTexture GetTexture(const MeshComponent* component, uint32_t unit)
    {
        // The unit indexes both arrays without a check, so it has to be below MAX_TEXTURE_COUNT.
        return component->m_TextureOverrides[unit] ? component->m_TextureOverrides[unit]
                                                   : component->m_Resource->m_Textures[unit];
    }

    static BufferResource* GetBuffer(const MeshComponent* component)
    {
        // The result also selects the shared vertex buffer, through its path hash. Code that
        // replaces the override therefore has to read the old buffer's hash first.
        return component->m_BufferOverride ? component->m_BufferOverride : component->m_Resource->m_BufferResource;
    }

    static qvGraphics::HVertexDeclaration GetVertexDeclaration(const MeshComponent* component)
    {
        // Tests the buffer override and not the declaration: an override without a declaration
        // answers null instead of the resource's declaration, which describes another layout.
        // CompMeshRender skips such a component.
        return component->m_BufferOverride ? component->m_VertexDeclarationOverride
                                           : component->m_Resource->m_VertexDeclaration;
    }

    static uint32_t GetStride(const MeshComponent* component)
    {
        // Follows the same choice as GetVertexDeclaration, so that stride and declaration always
        // describe the same buffer.
        return component->m_BufferOverride ? component->m_StrideOverride : component->m_Resource->m_Stride;
    }

    static bool IsLocalSpace(qvRender::HMaterial material)
    {
        // Anything other than local space is drawn through RenderBatchWorld. Only local-space
        // components hold a reference in the vertex buffer table.
        return qvRender::GetMaterialVertexSpace(material) == qvRender::VERTEX_SPACE_LOCAL;
    }

    // The buffer's bytes and how many whole elements of the component's stride they hold, up to
    // the buffer resource's element count. False without bytes.
    static bool GetDrawBytes(const MeshComponent* component, void** out_bytes, uint32_t* out_element_count)
    {
        const BufferResource* buffer = GetBuffer(component);
        uint32_t stride = GetStride(component);
        uint32_t size = 0;
        // The stride is tested before the division below. A buffer resource may have no buffer at
        // all, which counts as nothing to draw rather than as an error.
        if (buffer->m_Buffer == 0 || stride == 0 || qvBuffer::GetBytes(buffer->m_Buffer, out_bytes, &size) != qvBuffer::RESULT_OK)
            return false;
        // Rounded down to whole elements: 100 bytes at a stride of 32 give 3 elements, and the
        // last 4 bytes are left out. With a resource element count of 2 the result is 2. Since
        // count times stride never exceeds size, callers can multiply the two in 32 bits.
        uint32_t count = size / stride;
        *out_element_count = buffer->m_ElementCount < count ? buffer->m_ElementCount : count;
        return true;
    }

    static MeshComponent* GetComponent(MeshWorld* world, const uintptr_t* user_data)
    {
        // User data holds the pool index that CompMeshCreate got from Alloc, not a pointer. The
        // pool stores pointers, so the component itself stays at one address for its whole life.
        return world->m_Components.Get((uint32_t)*user_data);
    }

    // Shared vertex buffers of local-space meshes -------------------------------------------------

    static qvGraphics::HVertexBuffer TakeVertexBuffer(MeshWorld* world)
    {
        // A reused buffer still holds the bytes of its former user, and a new one is created with
        // size 0. Either way the caller has to upload before drawing from it.
        if (world->m_FreeVertexBuffers.Size() > 0)
        {
            qvGraphics::HVertexBuffer buffer = world->m_FreeVertexBuffers.Back();
            world->m_FreeVertexBuffers.Pop();
            return buffer;
        }
        return qvGraphics::NewVertexBuffer(world->m_GraphicsContext, 0, 0, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
    }

    static void PushFreeVertexBuffer(MeshWorld* world, qvGraphics::HVertexBuffer buffer)
    {
        // The array starts without a capacity set and grows by 4 when full, because Push needs a
        // free slot.
        if (world->m_FreeVertexBuffers.Full())
            world->m_FreeVertexBuffers.OffsetCapacity(4);
        world->m_FreeVertexBuffers.Push(buffer);
    }

    static void UploadVertexBuffer(const MeshComponent* component, qvGraphics::HVertexBuffer vertex_buffer,
                                   qvGraphics::BufferUsage usage)
    {
        // The size comes from the live buffer, in whole elements of this component's stride.
        // Without bytes nothing is sent, and the vertex buffer keeps what it held.
        void* bytes = 0;
        uint32_t count = 0;
        if (GetDrawBytes(component, &bytes, &count))
            qvGraphics::SetVertexBufferData(vertex_buffer, count * GetStride(component), bytes, usage);
    }

    static VertexBufferInfo* InsertVertexBuffer(MeshWorld* world, const BufferResource* buffer)
    {
        // Adds an entry with one reference, that of the caller. The version is recorded here
        // although no bytes have been sent yet, so the caller must upload right after; otherwise
        // the entry would look up to date with the wrong content.
        qvHashTable<qvHashId, VertexBufferInfo>& table = world->m_VertexBufferTable;
        if (table.Full())
        {
            // Grows by 8 entries at a time: a capacity of 8 becomes 16, with 16 / 3 = 5 as the
            // table size. Growing can move the entries, so a pointer from an earlier Get must not
            // be used after an insert.
            uint32_t capacity = table.Capacity() + 8;
            table.SetCapacity(capacity / 3, capacity);
        }
        VertexBufferInfo info = {TakeVertexBuffer(world), 1, buffer->m_Version};
        table.Put(buffer->m_NameHash, info);
        return table.Get(buffer->m_NameHash);
    }

    static void AcquireVertexBuffer(MeshWorld* world, const MeshComponent* component)
    {
        // Takes a reference on the vertex buffer of the component's current buffer. Only the first
        // user uploads; later users share what is there, and if the content has moved on
        // meanwhile, RenderBatchLocal notices the version and uploads again.
        const BufferResource* buffer = GetBuffer(component);
        VertexBufferInfo* info = world->m_VertexBufferTable.Get(buffer->m_NameHash);
        if (info)
        {
            ++info->m_RefCount;
            return;
        }
        info = InsertVertexBuffer(world, buffer);
        UploadVertexBuffer(component, info->m_VertexBuffer, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
    }

    static void ReleaseVertexBuffer(MeshWorld* world, qvHashId path_hash)
    {
        // Gives back one reference by path hash, so the buffer resource itself need not exist any
        // more. A path without an entry is ignored, which covers a component that never acquired
        // one under its present material.
        VertexBufferInfo* info = world->m_VertexBufferTable.Get(path_hash);
        if (info == 0)
            return;
        if (--info->m_RefCount > 0)
            return;
        // Copied out first, because info points into the table and is no longer valid after Erase.
        // The buffer is kept for reuse, not deleted.
        qvGraphics::HVertexBuffer buffer = info->m_VertexBuffer;
        world->m_VertexBufferTable.Erase(path_hash);
        PushFreeVertexBuffer(world, buffer);
    }

    // World -----------------------------------------------------------------------------------------

    static void OnResourceReloaded(const qvResource::ResourceReloadedParams* params);

    static qvGameObject::Result CompMeshNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        // Creates the world with its fixed number of component slots. The free list, the in-use
        // list and the vertex buffer table get no capacity here and grow when first needed.
        MeshContext* context = (MeshContext*)params->m_Context;
        MeshWorld* world = new MeshWorld();
        uint32_t capacity = GetWorldCapacity(context->m_MaxMeshCount, params);
        // Kept in the world because the property setters and CompMeshDeleteWorld need the factory
        // and have no mesh context at hand.
        world->m_Factory = context->m_Factory;
        world->m_Components.SetCapacity(capacity);
        world->m_RenderObjects.SetCapacity(capacity);
        world->m_RenderContext = context->m_RenderContext;
        world->m_GraphicsContext = qvRender::GetGraphicsContext(context->m_RenderContext);
        world->m_Scratch = 0;
        world->m_ScratchCapacity = 0;
        world->m_BytesThisFrame = 0;
        // The world's address is the callback's user data, so CompMeshDeleteWorld must unregister
        // with the same function and pointer before the world goes away.
        qvResource::RegisterResourceReloadedCallback(context->m_Factory, OnResourceReloaded, world);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static void DeleteTableBuffer(void* context, const qvHashId* key, VertexBufferInfo* info)
    {
        (void)context;
        (void)key;
        // Iteration callback of CompMeshDeleteWorld. It leaves the table entry in place, since the
        // table is destroyed with the world right afterwards.
        qvGraphics::DeleteVertexBuffer(info->m_VertexBuffer);
    }

    static qvGameObject::Result CompMeshDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        // Deletes the world's graphics buffers and scratch memory. It frees no components; each of
        // them is deleted by CompMeshDestroy.
        MeshWorld* world = (MeshWorld*)params->m_World;
        for (uint32_t i = 0; i < world->m_InUseVertexBuffers.Size(); ++i)
            PushFreeVertexBuffer(world, world->m_InUseVertexBuffers[i]);
        // Buffers of the last frame are moved to the free list first, so that the loop below
        // deletes them together with the spare ones.
        world->m_InUseVertexBuffers.SetSize(0);
        for (uint32_t i = 0; i < world->m_FreeVertexBuffers.Size(); ++i)
            qvGraphics::DeleteVertexBuffer(world->m_FreeVertexBuffers[i]);
        // Entries whose component could not give them back (a material whose vertex space changed
        // under it) would otherwise leak their buffers.
        world->m_VertexBufferTable.Iterate(DeleteTableBuffer, (void*)0);
        free(world->m_Scratch);
        // Has to come before the delete: a reload arriving later would otherwise call
        // OnResourceReloaded with a freed world.
        qvResource::UnregisterResourceReloadedCallback(world->m_Factory, OnResourceReloaded, world);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Batch key ---------------------------------------------------------------------------------------

    static void UpdateBatchKey(MeshComponent* component)
    {
        // Hashes what must be equal for components to share a batch. RenderBatchWorld takes the
        // declaration, primitive type, textures and constants from the first component only, so
        // anything else it takes from there in future has to be added to this hash as well.
        qvHashState32 state;
        qvHashInit32(&state, false);
        uint32_t primitive_type = component->m_Resource->m_PrimitiveType;
        qvHashUpdateBuffer32(&state, &primitive_type, sizeof(primitive_type));
        qvRender::HMaterial material = GetMaterial(component);
        qvHashUpdateBuffer32(&state, &material, sizeof(material));
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            qvGraphics::HTexture texture = GetTexture(component, i);
            qvHashUpdateBuffer32(&state, &texture, sizeof(texture));
        }
        // Remembered as m_KeyVersion below, so CompMeshUpdate can tell a changed buffer by
        // comparing two numbers instead of hashing every frame.
        uint32_t version = GetBuffer(component)->m_Version;
        qvHashUpdateBuffer32(&state, &version, sizeof(version));
        qvGraphics::HVertexDeclaration declaration = GetVertexDeclaration(component);
        // Goes through the graphics library's own hash function and not by handle, unlike the
        // textures. A null declaration adds nothing, and such a component is not drawn.
        if (declaration)
            qvGraphics::HashVertexDeclaration(&state, declaration);
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        component->m_BatchKey = qvHashFinal32(&state);
        component->m_KeyVersion = version;
        component->m_ReHash = 0;
    }

    // Components ----------------------------------------------------------------------------------

    static qvVMath::Matrix4 WorldMatrix(const MeshComponent* component)
    {
        // Applies the component's local transform first and the game object's second. Whether the
        // object's z scale affects the local offset is a setting of the collection, hence the two
        // multiplications.
        const qvVMath::Matrix4& go_world = qvGameObject::GetWorldMatrix(component->m_Instance);
        if (qvGameObject::GetScaleAlongZ(qvGameObject::GetCollection(component->m_Instance)))
            return qvVMath::Mul(go_world, component->m_Local);
        return qvTransform::MulNoScaleZ(go_world, component->m_Local);
    }

    static qvGameObject::Result CompMeshCreate(const qvGameObject::ComponentCreateParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        // Checked before anything is allocated or acquired, so this failure leaves nothing to
        // undo.
        if (world->m_Components.Full())
        {
            qvLogError("Mesh could not be created since the buffer is full (%d).", (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        MeshComponent* component = new MeshComponent();
        // Zeroing makes all overrides and the constants null and clears the flags, which is what
        // the fallback methods and the guards in CompMeshDestroy expect.
        memset((void*)component, 0, sizeof(*component));
        component->m_Instance = params->m_Instance;
        component->m_Resource = (MeshResource*)params->m_Resource;
        component->m_Local = qvVMath::Matrix4(qvVMath::Matrix3FromQuat(params->m_Rotation), qvVMath::Vector3(params->m_Position));
        component->m_Enabled = 1;
        component->m_World = WorldMatrix(component);
        // Pairs with the release in CompMeshDestroy. The component's resource must already be set,
        // because both the material and the buffer are looked up through it.
        if (IsLocalSpace(GetMaterial(component)))
            AcquireVertexBuffer(world, component);
        // Computed at once, so the component has a valid key even before its first CompMeshUpdate.
        UpdateBatchKey(component);
        uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index) = component;
        *params->m_UserData = index;
        return qvGameObject::RESULT_OK;
    }

    static void ReleaseOverride(qvResource::HFactory factory, void* resource)
    {
        // Overrides that were never set are null and are skipped here, so the caller can pass
        // every slot.
        if (resource)
            qvResource::Release(factory, resource);
    }

    static qvGameObject::Result CompMeshDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        uint32_t index = (uint32_t)*params->m_UserData;
        MeshComponent* component = world->m_Components.Get(index);
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        // Read before the material override is released, since the release may destroy the
        // material whose vertex space is asked for.
        bool local = IsLocalSpace(GetMaterial(component));
        ReleaseOverride(factory, component->m_MaterialOverride);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
            ReleaseOverride(factory, component->m_TextureOverrides[i]);
        // Must precede the release of the buffer override: the path hash is read from the buffer
        // resource, which may be gone afterwards.
        if (local)
            ReleaseVertexBuffer(world, GetBuffer(component)->m_NameHash);
        ReleaseOverride(factory, component->m_BufferOverride);
        if (component->m_VertexDeclarationOverride)
            qvGraphics::DeleteVertexDeclaration(component->m_VertexDeclarationOverride);
        if (component->m_RenderConstants)
            DestroyRenderConstants(component->m_RenderConstants);
        delete component;
        world->m_Components.Free(index, true);
        *params->m_UserData = 0;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompMeshAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        // From here on CompMeshUpdate and the transform pass of CompMeshRender include the
        // component.
        GetComponent((MeshWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompMeshUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                               qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        // Refreshes content versions and batch keys. It has to run before CompMeshRender, which
        // copies the keys into the render list, and before the batches, which compare the versions
        // found here with those last uploaded.
        MeshWorld* world = (MeshWorld*)params->m_World;
        qvArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            MeshComponent* component = components[i];
            if (!component->m_Enabled || !component->m_AddedToUpdate)
                continue;
            // The version is written to the shared buffer resource, so all components that use it
            // see the same number. A resource without a buffer keeps its previous version.
            BufferResource* buffer = GetBuffer(component);
            if (buffer->m_Buffer)
                qvBuffer::GetContentVersion(buffer->m_Buffer, &buffer->m_Version);
            // The content version is part of the key: a changed buffer draws in a batch of its own.
            if (component->m_ReHash || buffer->m_Version != component->m_KeyVersion ||
                (component->m_RenderConstants && AreRenderConstantsUpdated(component->m_RenderConstants)))
                UpdateBatchKey(component);
        }
        return qvGameObject::RESULT_OK;
    }

    // Stream transforms ---------------------------------------------------------------------------------

    template <typename T>
    static inline float ReadValue(const T* value)
    {
        // Integers beyond 24 bits lose precision in a float: 16777217 is read as 16777216.
        return (float)*value;
    }

    // Integer streams go through a 64-bit integer because converting a negative float straight to
    // an unsigned type is undefined. The narrowing cast wraps for unsigned types: -1 is stored as
    // 255 in a uint8_t, and 300 as 44. Nothing is clamped.
    template <typename T>
    static inline void WriteValue(T* value, float v)
    {
        *value = (T)TruncateToInt64(v);
    }

    // Float streams keep the full result; the general form above would cut off the fraction.
    template <>
    inline void WriteValue<float>(float* value, float v)
    {
        *value = v;
    }

    // Transforms one element, with w deciding whether translation counts. With a matrix that only
    // moves by (10, 20, 0), the point (1, 2) becomes (11, 22) with w = 1 and stays (1, 2) with w =
    // 0. All values are read before the first is written.
    template <typename T, uint32_t COMPONENTS>
    static inline void TransformElement(const qvVMath::Matrix4& m, float w, const T* src, T* dst)
    {
        float x = ReadValue(&src[0]);
        float y = ReadValue(&src[1]);
        // A stream of two components is treated as lying at z = 0, and the z of its result is
        // dropped.
        float z = COMPONENTS == 3 ? ReadValue(&src[2]) : 0.0f;
        qvVMath::Vector4 r = m * qvVMath::Vector4(x, y, z, w);
        WriteValue(&dst[0], r.x);
        WriteValue(&dst[1], r.y);
        if (COMPONENTS == 3)
            WriteValue(&dst[2], r.z);
    }

    // Four elements per step, then the rest.
    template <typename T, uint32_t COMPONENTS>
    static void TransformElements(const qvVMath::Matrix4& m, float w, const T* src, T* dst, uint32_t count,
                                  uint32_t stride)
    {
        // The stride counts values of T, not bytes, as the pointers are typed. With 8 floats per
        // vertex, element 3 starts at value 24, which is byte 96. For a count of 10 the first loop
        // handles elements 0 to 7 and the second 8 and 9.
        uint32_t e = 0;
        for (; e + 4 <= count; e += 4)
        {
            TransformElement<T, COMPONENTS>(m, w, src + (size_t)e * stride, dst + (size_t)e * stride);
            TransformElement<T, COMPONENTS>(m, w, src + (size_t)(e + 1) * stride, dst + (size_t)(e + 1) * stride);
            TransformElement<T, COMPONENTS>(m, w, src + (size_t)(e + 2) * stride, dst + (size_t)(e + 2) * stride);
            TransformElement<T, COMPONENTS>(m, w, src + (size_t)(e + 3) * stride, dst + (size_t)(e + 3) * stride);
        }
        for (; e < count; ++e)
            TransformElement<T, COMPONENTS>(m, w, src + (size_t)e * stride, dst + (size_t)e * stride);
    }

    // Turns the component count known at run time into a template argument, so the inner loop has
    // no branch on it. TransformStream has already rejected anything but 2 and 3, so the else
    // branch means 2.
    template <typename T>
    static void TransformTyped(const qvVMath::Matrix4& m, float w, const void* src, void* dst, uint32_t count,
                               uint32_t components, uint32_t stride)
    {
        if (components == 3)
            TransformElements<T, 3>(m, w, (const T*)src, (T*)dst, count, stride);
        else
            TransformElements<T, 2>(m, w, (const T*)src, (T*)dst, count, stride);
    }

    // Transforms the stream of the copy of the buffer's bytes at dst_base (a copy of src_base):
    // as points (w = 1) or directions (w = 0). At most count elements.
    static void TransformStream(qvBuffer::HBuffer buffer, bool is_point, const qvVMath::Matrix4& m, qvHashId stream_name,
                                const uint8_t* src_base, uint8_t* dst_base, uint32_t count)
    {
        void* stream = 0;
        uint32_t stream_count = 0, components = 0, stride = 0;
        // Asks the buffer as it is now for the stream's address, length and stride; the value type
        // follows in a second call. If either fails, the stream is logged and its copied bytes
        // stay untransformed.
        qvBuffer::Result result = qvBuffer::GetStream(buffer, stream_name, &stream, &stream_count, &components, &stride);
        qvBuffer::ValueType type = qvBuffer::VALUE_TYPE_FLOAT32;
        if (result == qvBuffer::RESULT_OK)
            result = qvBuffer::GetStreamType(buffer, stream_name, &type, &components);
        if (result != qvBuffer::RESULT_OK)
        {
            qvLogError("Could not get stream %s from buffer when rendering mesh in world space (%d).",
                       qvHashReverseSafe64(stream_name), (int)result);
            return;
        }
        if (components != 2 && components != 3)
        {
            qvLogError("Rendering mesh components in world space is only supported for streams with 3 or 2 "
                       "components, %s has %d components.",
                       qvHashReverseSafe64(stream_name), (int)components);
            return;
        }
        // The caller's count comes from the size in bytes; a stream with fewer elements limits it.
        if (count > stream_count)
            count = stream_count;
        float w = is_point ? 1.0f : 0.0f;
        const uint8_t* src = (const uint8_t*)stream;
        // Gives the stream the same offset in the copy as in the buffer: normals starting 12 bytes
        // into the buffer are written 12 bytes after dst_base. This needs src_base to be the start
        // of the very buffer the stream belongs to.
        uint8_t* dst = dst_base + (src - src_base);
        switch (type)
        {
            case qvBuffer::VALUE_TYPE_INT8: TransformTyped<int8_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_UINT8: TransformTyped<uint8_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_INT16: TransformTyped<int16_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_UINT16: TransformTyped<uint16_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_INT32: TransformTyped<int32_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_UINT32: TransformTyped<uint32_t>(m, w, src, dst, count, components, stride); break;
            case qvBuffer::VALUE_TYPE_FLOAT32: TransformTyped<float>(m, w, src, dst, count, components, stride); break;
            default:
                qvLogError("Stream type (%d) for %s is not supported.", (int)type, qvHashReverseSafe64(stream_name));
                break;
        }
    }

    static qvVMath::Matrix4 NormalMatrix(const qvVMath::Matrix4& world)
    {
        // The inverse transpose keeps normals perpendicular under uneven scale. For a scale of 2
        // along x the inverse holds 0.5, so the normal (1, 0, 0) comes out as (0.5, 0, 0): the
        // direction is right, but the length is not restored to 1.
        qvVMath::Matrix4 inverse = qvVMath::AffineInverse(world);
        qvVMath::Matrix4 normal = qvVMath::Transpose(inverse);
        // Transposing moves the inverse's translation into the w of these three columns. Clearing
        // it and resetting the last column leaves a pure 3x3 transform.
        normal.col[0].w = 0.0f;
        normal.col[1].w = 0.0f;
        normal.col[2].w = 0.0f;
        normal.col[3] = qvVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        return normal;
    }

    // Render -------------------------------------------------------------------------------------------

    static void SetTexturesAndConstants(qvRender::RenderObject* render_object, const MeshComponent* component)
    {
        // Every unit is written, including null textures. In a world-space batch the component
        // given is the first one and speaks for all, as textures and constants are part of the
        // batch key.
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
            render_object->m_Textures[i] = GetTexture(component, i);
        if (component->m_RenderConstants)
            FillRenderObjectConstants(render_object, component->m_RenderConstants);
    }

    static void RenderBatchLocal(MeshWorld* world, qvRender::HMaterial material, qvRender::RenderListEntry* buf,
                                 uint32_t* begin, uint32_t* end)
    {
        QV_PROFILE_SCOPE("Mesh", "RenderBatchLocal");
        for (uint32_t* i = begin; i != end; ++i)
        {
            const MeshComponent* component = (const MeshComponent*)buf[*i].m_UserData;
            const BufferResource* buffer = GetBuffer(component);
            // Looked up anew for each component, because the insert below can grow the table and
            // move its entries.
            VertexBufferInfo* info = world->m_VertexBufferTable.Get(buffer->m_NameHash);
            // An entry can be missing when the component was not in local space at the time it
            // would have acquired one. The new entry already carries the current version, so this
            // flag is what forces its first upload.
            bool changed = info == 0;
            if (info == 0)
                info = InsertVertexBuffer(world, buffer);
            if (changed || info->m_Version != buffer->m_Version)
            {
                // After this upload, further components with the same buffer find equal versions
                // and only draw.
                info->m_Version = buffer->m_Version;
                UploadVertexBuffer(component, info->m_VertexBuffer, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
            }
            void* bytes = 0;
            uint32_t count = 0;
            if (!GetDrawBytes(component, &bytes, &count))
                continue;
            world->m_BytesThisFrame += count * GetStride(component);

            qvRender::RenderObject* render_object = AppendRenderObject(&world->m_RenderObjects);
            if (render_object == 0)
                return;
            // The vertex buffer is shared, but the declaration, matrix, textures and constants are
            // the component's own. That is why each one gets its own render object even within a
            // batch.
            render_object->m_VertexDeclaration = GetVertexDeclaration(component);
            render_object->m_VertexBuffer = info->m_VertexBuffer;
            render_object->m_Material = material;
            render_object->m_PrimitiveType = component->m_Resource->m_PrimitiveType;
            render_object->m_VertexStart = 0;
            render_object->m_VertexCount = count;
            render_object->m_WorldTransform = component->m_World;
            SetTexturesAndConstants(render_object, component);
            qvRender::AddToRender(world->m_RenderContext, render_object);
        }
    }

    static void RenderBatchWorld(MeshWorld* world, qvRender::HMaterial material, qvRender::RenderListEntry* buf,
                                 uint32_t* begin, uint32_t* end)
    {
        QV_PROFILE_SCOPE("Mesh", "RenderBatchWorld");
        // Stands for the whole batch: an equal batch key means that declaration, primitive type,
        // textures and constants match.
        const MeshComponent* first = (const MeshComponent*)buf[*begin].m_UserData;
        // First pass: only add up the bytes, so the scratch area is large enough before any copy.
        // The 64-bit sum lets a total beyond 32 bits be detected instead of wrapping to a small
        // size.
        uint64_t batch_size = 0;
        for (uint32_t* i = begin; i != end; ++i)
        {
            const MeshComponent* component = (const MeshComponent*)buf[*i].m_UserData;
            void* bytes = 0;
            uint32_t count = 0;
            if (GetDrawBytes(component, &bytes, &count))
                batch_size += (uint64_t)count * GetStride(component);
        }
        if (batch_size == 0 || batch_size > 0xffffffffu)
            return;
        if (world->m_ScratchCapacity < batch_size)
        {
            // The result goes to a local first: when realloc fails, the old area remains allocated
            // and m_Scratch still points at it. The batch is then not drawn.
            uint8_t* scratch = (uint8_t*)realloc(world->m_Scratch, (size_t)batch_size);
            if (scratch == 0)
                return;
            world->m_Scratch = scratch;
            world->m_ScratchCapacity = (uint32_t)batch_size;
        }

        // Second pass: components are packed one after another. With 100 and then 50 elements of
        // 32 bytes, the second starts at byte 3200, and the batch ends with 4800 bytes and 150
        // vertices.
        uint32_t write = 0;
        uint32_t vertex_count = 0;
        for (uint32_t* i = begin; i != end; ++i)
        {
            const MeshComponent* component = (const MeshComponent*)buf[*i].m_UserData;
            const BufferResource* buffer = GetBuffer(component);
            void* bytes = 0;
            uint32_t count = 0;
            if (!GetDrawBytes(component, &bytes, &count))
            {
                // A buffer without streams draws nothing; any other buffer should give its bytes.
                if (buffer->m_Buffer != 0)
                {
                    uint32_t size = 0;
                    // GetDrawBytes only answers yes or no, so the bytes are requested again to get
                    // a result code for the log.
                    qvLogError("Could not get bytes from buffer when rendering mesh in world space (%d).",
                               (int)qvBuffer::GetBytes(buffer->m_Buffer, &bytes, &size));
                }
                continue;
            }
            uint32_t byte_count = count * GetStride(component);
            uint8_t* dst = world->m_Scratch + write;
            // Copies all streams, so those without a transform, such as texture coordinates,
            // arrive unchanged. The transforms then read from the source buffer and write over
            // their part of the copy; the source itself is never modified.
            memcpy(dst, bytes, byte_count);
            const MeshResource* resource = component->m_Resource;
            if (resource->m_PositionStreamId)
                TransformStream(buffer->m_Buffer, true, component->m_World, resource->m_PositionStreamId,
                                (const uint8_t*)bytes, dst, count);
            if (resource->m_NormalStreamId)
                TransformStream(buffer->m_Buffer, false, NormalMatrix(component->m_World), resource->m_NormalStreamId,
                                (const uint8_t*)bytes, dst, count);
            write += byte_count;
            vertex_count += count;
        }
        if (vertex_count == 0)
            return;
        qvRender::RenderObject* render_object = AppendRenderObject(&world->m_RenderObjects);
        if (render_object == 0)
            return;
        // Taken only once a render object is available, so an early return above leaves no buffer
        // outside the world's lists.
        qvGraphics::HVertexBuffer vertex_buffer = TakeVertexBuffer(world);
        if (world->m_InUseVertexBuffers.Full())
            world->m_InUseVertexBuffers.OffsetCapacity(2);
        // Stays in this list until the next BEGIN. Putting it on the free list now would let the
        // next batch overwrite vertices that this render object still has to draw.
        world->m_InUseVertexBuffers.Push(vertex_buffer);

        render_object->m_VertexDeclaration = GetVertexDeclaration(first);
        render_object->m_VertexBuffer = vertex_buffer;
        render_object->m_Material = material;
        render_object->m_PrimitiveType = first->m_Resource->m_PrimitiveType;
        render_object->m_VertexStart = 0;
        render_object->m_VertexCount = vertex_count;
        SetTexturesAndConstants(render_object, first);
        qvGraphics::SetVertexBufferData(vertex_buffer, write, world->m_Scratch, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
        world->m_BytesThisFrame += write;
        qvRender::AddToRender(world->m_RenderContext, render_object);
    }

    // Called by the render list with the world as user data. BEGIN resets the frame's state, BATCH
    // turns a run of entries with equal keys into render objects, and END reports the byte count.
    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
            case qvRender::RENDER_LIST_OPERATION_BEGIN:
                world->m_BytesThisFrame = 0;
                world->m_RenderObjects.SetSize(0);
                // The render objects that used these buffers were dropped just above, so the
                // buffers can serve the new frame.
                for (uint32_t i = 0; i < world->m_InUseVertexBuffers.Size(); ++i)
                    PushFreeVertexBuffer(world, world->m_InUseVertexBuffers[i]);
                world->m_InUseVertexBuffers.SetSize(0);
                break;
            case qvRender::RENDER_LIST_OPERATION_BATCH:
            {
                QV_PROFILE_SCOPE("Mesh", "RenderBatch");
                const MeshComponent* first = (const MeshComponent*)params.m_Buf[*params.m_Begin].m_UserData;
                // The material is part of the batch key, so the first component's material and
                // vertex space hold for the whole run.
                qvRender::HMaterial material = GetMaterial(first);
                if (IsLocalSpace(material))
                    RenderBatchLocal(world, material, params.m_Buf, params.m_Begin, params.m_End);
                else
                    RenderBatchWorld(world, material, params.m_Buf, params.m_Begin, params.m_End);
                break;
            }
            case qvRender::RENDER_LIST_OPERATION_END:
                QV_PROFILE_COUNTER("MeshVertexBuffer", world->m_BytesThisFrame);
                break;
        }
    }

    static qvGameObject::Result CompMeshRender(const qvGameObject::ComponentsRenderParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        qvArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        {
            // Matrices are brought up to date before any entry is written, because the entries
            // take their positions from them.
            QV_PROFILE_SCOPE("Mesh", "UpdateTransforms");
            for (uint32_t i = 0; i < components.Size(); ++i)
            {
                MeshComponent* component = components[i];
                if (component->m_Enabled && component->m_AddedToUpdate)
                    component->m_World = WorldMatrix(component);
            }
        }
        uint32_t count = components.Size();
        if (count == 0)
            return qvGameObject::RESULT_OK;
        qvRender::HRenderContext render_context = world->m_RenderContext;
        // Reserves room for every component. The loop below may skip some, so the end passed to
        // RenderListSubmit is the write position and not the reserved count.
        qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, count);
        uint8_t dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
        qvRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < count; ++i)
        {
            MeshComponent* component = components[i];
            // Nothing is drawn without a declaration for the buffer's layout.
            if (!component->m_Enabled || GetVertexDeclaration(component) == 0)
                continue;
            // The fourth column is the translation, so a mesh is sorted by its origin and not by
            // the centre of its geometry.
            const qvVMath::Vector4& translation = component->m_World.col[3];
            write->m_WorldPosition = qvVMath::Point3(translation.x, translation.y, translation.z);
            write->m_Order = 0;
            // RenderListDispatch turns this back into a component pointer, so the component must
            // stay alive until the list has been dispatched.
            write->m_UserData = (uint64_t)(uintptr_t)component;
            // Entries with equal keys can arrive in one BATCH call. The key is the one last
            // computed by CompMeshUpdate or CompMeshCreate.
            write->m_BatchKey = component->m_BatchKey;
            write->m_TagListKey = qvRender::GetMaterialTagListKey(component->m_Resource->m_Material);
            write->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_WORLD;
            write->m_MinorOrder = 0;
            write->m_Dispatch = dispatch;
            ++write;
        }
        qvRender::RenderListSubmit(render_context, entries, write);
        return qvGameObject::RESULT_OK;
    }

    // Messages ------------------------------------------------------------------------------------------

    static qvGameObject::Result CompMeshOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        MeshComponent* component = GetComponent((MeshWorld*)params->m_World, params->m_UserData);
        const qvMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            component->m_Enabled = 1;
        }
        else if (message->m_Id == MESSAGE_DISABLE)
        {
            component->m_Enabled = 0;
        }
        else
        {
            // The constant lookup goes through the resource's material, whatever overrides it.
            bool reset = false;
            OnConstantMessage(message, component->m_Resource->m_Material, component->m_RenderConstants,
                              SetComponentConstant<MeshComponent>, component, &reset);
            // The values that went into the batch key have changed, so the next CompMeshUpdate has
            // to compute it again.
            if (reset)
                component->m_ReHash = 1;
        }
        return qvGameObject::RESULT_OK;
    }

    // The world's reload callback: components that use the re-created resource compute their key
    // again, and a re-created "vertices" override gets the declaration of its new layout.
    static void OnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_UserData;
        void* resource = params->m_Resource->m_Resource;
        qvArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            MeshComponent* component = components[i];
            // Compares through the fallback methods, so a component counts only if it draws with
            // the resource now; a mesh resource's own texture hidden by an override does not
            // match.
            bool uses = component->m_Resource == resource || GetMaterial(component) == resource ||
                        GetBuffer(component) == resource;
            for (uint32_t t = 0; t < MAX_TEXTURE_COUNT && !uses; ++t)
                uses = GetTexture(component, t) == resource;
            if (!uses)
                continue;
            component->m_ReHash = 1;
            if (component->m_BufferOverride && component->m_BufferOverride == resource)
            {
                if (component->m_VertexDeclarationOverride)
                    qvGraphics::DeleteVertexDeclaration(component->m_VertexDeclarationOverride);
                // Cleared before the rebuild, so that no handle of the deleted declaration remains
                // if the new layout cannot be described.
                component->m_VertexDeclarationOverride = 0;
                uint32_t element_count = 0, stride = 0;
                if (BuildVertexDeclaration(world->m_GraphicsContext, component->m_BufferOverride,
                                           &component->m_VertexDeclarationOverride, &element_count, &stride))
                {
                    component->m_ElementCountOverride = element_count;
                    component->m_StrideOverride = (uint16_t)stride;
                }
            }
        }
    }

    // Properties ----------------------------------------------------------------------------------------

    static qvGameObject::PropertyResult SetVertices(MeshWorld* world, MeshComponent* component,
                                                    const qvGameObject::PropertyVar& value)
    {
        // Kept for comparison and for its path hash, since GetBuffer answers the new buffer once
        // the override is replaced.
        BufferResource* old_buffer = GetBuffer(component);
        bool had_override = component->m_BufferOverride != 0;
        // The new resource is received in a local slot, with a reference this method owns. Each
        // way out below either releases that reference or hands it to the component.
        void* slot = 0;
        qvGameObject::PropertyResult result =
            SetResourceProperty(world->m_Factory, value, &BUFFER_EXT_HASH, 1, &slot);
        if (result != qvGameObject::PROPERTY_RESULT_OK)
            return result;
        BufferResource* new_buffer = (BufferResource*)slot;
        if (had_override && new_buffer == old_buffer)
        {
            // The same buffer again keeps its declaration.
            qvResource::Release(world->m_Factory, new_buffer);
            component->m_ReHash = 1;
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        // The override is set only once its declaration exists, so the component never draws a
        // buffer with the declaration of another.
        qvGraphics::HVertexDeclaration declaration = 0;
        uint32_t element_count = 0, stride = 0;
        if (!BuildVertexDeclaration(world->m_GraphicsContext, new_buffer, &declaration, &element_count, &stride))
        {
            qvLogError("Error while building vertex declaration from new resource.");
            qvResource::Release(world->m_Factory, new_buffer);
            return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        // Copied now because the release below may destroy the old buffer resource, and its table
        // entry still has to be found.
        qvHashId old_path = old_buffer->m_NameHash;
        if (component->m_VertexDeclarationOverride)
            qvGraphics::DeleteVertexDeclaration(component->m_VertexDeclarationOverride);
        if (component->m_BufferOverride)
            qvResource::Release(world->m_Factory, component->m_BufferOverride);
        component->m_BufferOverride = new_buffer;
        component->m_VertexDeclarationOverride = declaration;
        component->m_ElementCountOverride = element_count;
        component->m_StrideOverride = (uint16_t)stride;
        component->m_ReHash = 1;
        if (IsLocalSpace(GetMaterial(component)))
        {
            // Acquire comes before release for the case where both paths are the same, as when the
            // override is the resource's own buffer. The count then goes from 1 to 2 and back to
            // 1; the other order would drop the entry and upload the same bytes again.
            AcquireVertexBuffer(world, component);
            ReleaseVertexBuffer(world, old_path);
        }
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    static qvGameObject::PropertyResult SetMaterial(MeshWorld* world, MeshComponent* component,
                                                    const qvGameObject::PropertyVar& value)
    {
        // Has to be read before SetResourceProperty, which writes the override that GetMaterial
        // looks at.
        bool was_local = IsLocalSpace(GetMaterial(component));
        qvGameObject::PropertyResult result =
            SetResourceProperty(world->m_Factory, value, &MATERIAL_EXT_HASH, 1, (void**)&component->m_MaterialOverride);
        if (result != qvGameObject::PROPERTY_RESULT_OK)
            return result;
        component->m_ReHash = 1;
        bool is_local = IsLocalSpace(GetMaterial(component));
        // Only a change of vertex space moves a reference. Going from one local-space material to
        // another keeps the one already held, and world-space materials hold none.
        if (was_local && !is_local)
            ReleaseVertexBuffer(world, GetBuffer(component)->m_NameHash);
        else if (!was_local && is_local)
            AcquireVertexBuffer(world, component);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    static qvGameObject::PropertyResult CompMeshGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                            qvGameObject::PropertyDesc* out_value)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        MeshComponent* component = GetComponent(world, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        // Answers what the component draws with, be it an override or the mesh resource's own. An
        // id that is no resource property is looked up as a constant of the current material.
        if (id == PROP_VERTICES)
            return GetResourceProperty(world->m_Factory, GetBuffer(component), out_value);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(world->m_Factory, GetMaterial(component), out_value);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (id == PROP_TEXTURE[i])
                return GetResourceProperty(world->m_Factory, GetTexture(component, i), out_value);
        }
        return GetMaterialConstant(GetMaterial(component), id, params->m_Options.m_Index, out_value, true,
                                   GetComponentConstant<MeshComponent>, component);
    }

    static qvGameObject::PropertyResult CompMeshSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        MeshComponent* component = GetComponent(world, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        // Vertices and material have setters of their own, because they also affect the shared
        // vertex buffer. A texture only changes the batch key.
        if (id == PROP_VERTICES)
            return SetVertices(world, component, params->m_Value);
        if (id == PROP_MATERIAL)
            return SetMaterial(world, component, params->m_Value);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (id != PROP_TEXTURE[i])
                continue;
            qvGameObject::PropertyResult result = SetResourceProperty(world->m_Factory, params->m_Value, &TEXTURE_EXT_HASH, 1,
                                                                      (void**)&component->m_TextureOverrides[i]);
            // A refused value leaves the key as it is; only a successful change asks for a new
            // one.
            if (result == qvGameObject::PROPERTY_RESULT_OK)
                component->m_ReHash = 1;
            return result;
        }
        qvGameObject::PropertyResult result = SetMaterialConstant(GetMaterial(component), id, params->m_Value,
                                                                  (int32_t)params->m_Options.m_Index, SetComponentConstant<MeshComponent>, component);
        // Constant values are hashed into the batch key, so a mesh given its own value must leave
        // the batch it shared before.
        if (result == qvGameObject::PROPERTY_RESULT_OK)
            component->m_ReHash = 1;
        return result;
    }

    // Scene inspection ------------------------------------------------------------------------------------

    static bool IsComponentEnabled(void* world, uintptr_t user_data, bool* out_enabled)
    {
        *out_enabled = GetComponent((MeshWorld*)world, &user_data)->m_Enabled != 0;
        return true;
    }

    static bool IterateNextProperty(qvGameObject::SceneNodePropertyIterator* it)
    {
        // Supplies the enabled state as the property; IsComponentEnabled is the only part that
        // knows how a mesh stores it.
        return NextEnabledProperty(it, IsComponentEnabled);
    }

    static void CompMeshIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        StartEnabledPropertyIteration(it, node, IterateNextProperty);
    }

    void CompMeshSetCallbacks(qvGameObject::ComponentType* type)
    {
        // Creation has to come first for each component, then AddToUpdate; in each frame Update
        // must precede Render, which submits the batch keys that Update refreshed.
        type->m_NewWorldFunction = CompMeshNewWorld;
        type->m_DeleteWorldFunction = CompMeshDeleteWorld;
        type->m_CreateFunction = CompMeshCreate;
        type->m_DestroyFunction = CompMeshDestroy;
        type->m_AddToUpdateFunction = CompMeshAddToUpdate;
        type->m_UpdateFunction = CompMeshUpdate;
        type->m_RenderFunction = CompMeshRender;
        type->m_OnMessageFunction = CompMeshOnMessage;
        type->m_GetPropertyFunction = CompMeshGetProperty;
        type->m_SetPropertyFunction = CompMeshSetProperty;
        type->m_IterProperties = CompMeshIterProperties;
    }
}
