// The "meshc" resource and the vertex declaration of a buffer's layout.
//
// A create or recreate builds the whole record (material, buffer, textures, vertex data) into a
// temporary first; a recreate swaps it in only when everything was got, so a reload naming a
// missing texture keeps drawing with the old set.
//
// Vertex declarations keep the text of their stream names rather than a copy, and a mesh's
// declaration can outlive the buffer message that named its streams (a component's "vertices"
// override is built from another buffer, which may be reloaded meanwhile). The names are
// therefore interned once, for the life of the process: there are as many as a game's buffers
// name, which is few.

#include "resources/res_mesh.h"

#include <string.h>

#include <qvlib/string_pool.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "gamesys/proto/buffer_qdf.h"
#include "gamesys/proto/mesh_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Turns a mesh message into a drawable record that owns the message, one reference per
    // dependency, a vertex declaration and a vertex buffer. Preload parses and checks the message
    // and hands it to create through the preload data; create and recreate give it to BuildMesh,
    // which gets the dependencies first and then lets BuildVertexData derive the graphics objects
    // from the buffer. A callback registered at the end of create reruns BuildVertexData when the
    // buffer has changed, and destroy removes it before freeing anything. BuildVertexDeclaration
    // needs no mesh, so it can serve a buffer other than the mesh's own.
    static qvStringPool::HPool g_StreamNames = 0;

    // The pool is made on the first call and is not deleted here, so the returned text stays valid
    // after the message holding `name` is freed. A name of PAGE_SIZE characters or more is cut to
    // PAGE_SIZE - 1, and the hash covers the cut length, so it matches the text that is stored.
    static const char* InternStreamName(const char* name)
    {
        if (g_StreamNames == 0)
            g_StreamNames = qvStringPool::New();
        uint32_t length = (uint32_t)strlen(name);
        // Longer names than a pool page holds name no attribute a shader can have.
        if (length >= qvStringPool::PAGE_SIZE)
            length = qvStringPool::PAGE_SIZE - 1;
        return qvStringPool::Add(g_StreamNames, name, length, qvHashBuffer32(name, length));
    }

    // Value types outside these seven, such as the 64-bit integers, return false and leave
    // out_type unwritten, so a caller must test the result before reading it.
    static bool GetVertexElementType(qvBuffer::ValueType type, qvGraphics::Type* out_type)
    {
        switch (type)
        {
            case qvBuffer::VALUE_TYPE_UINT8: *out_type = qvGraphics::TYPE_UNSIGNED_BYTE; return true;
            case qvBuffer::VALUE_TYPE_UINT16: *out_type = qvGraphics::TYPE_UNSIGNED_SHORT; return true;
            case qvBuffer::VALUE_TYPE_UINT32: *out_type = qvGraphics::TYPE_UNSIGNED_INT; return true;
            case qvBuffer::VALUE_TYPE_INT8: *out_type = qvGraphics::TYPE_BYTE; return true;
            case qvBuffer::VALUE_TYPE_INT16: *out_type = qvGraphics::TYPE_SHORT; return true;
            case qvBuffer::VALUE_TYPE_INT32: *out_type = qvGraphics::TYPE_INT; return true;
            case qvBuffer::VALUE_TYPE_FLOAT32: *out_type = qvGraphics::TYPE_FLOAT; return true;
            default: return false;
        }
    }

    // The outputs are written only once the declaration is complete; on false they keep what the
    // caller had in them. On success the caller owns the declaration and must delete it.
    bool BuildVertexDeclaration(qvGraphics::HContext context, const BufferResource* buffer_resource,
                                qvGraphics::HVertexDeclaration* out_declaration, uint32_t* out_element_count,
                                uint32_t* out_stride)
    {
        const qvBufferQDF::BufferDesc* desc = buffer_resource->m_BufferDesc;
        qvBuffer::HBuffer buffer = buffer_resource->m_Buffer;
        uint32_t stream_count = desc->m_Streams.m_Count;
        // The buffer resource made exactly one buffer stream per message stream.
        if (buffer == 0 || stream_count == 0)
            return false;

        static const uint32_t MAX_ELEMENTS = 255;
        qvGraphics::VertexElement elements[MAX_ELEMENTS];
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const qvBufferQDF::StreamDesc& stream = desc->m_Streams.m_Data[i];
            qvGraphics::Type type;
            if (!GetVertexElementType((qvBuffer::ValueType)stream.m_ValueType, &type))
            {
                qvLogError("Value type for stream %s is not supported.", stream.m_Name);
                return false;
            }
            elements[i].m_Name = InternStreamName(stream.m_Name);
            elements[i].m_Stream = i;
            elements[i].m_Size = stream.m_ValueCount;
            elements[i].m_Type = type;
            // Integer streams reach the shader as their plain value: a uint8 of 255 arrives as
            // 255.0, not as 1.0.
            elements[i].m_Normalize = false;
        }

        uint32_t stride = qvBuffer::GetStructSize(buffer);
        qvGraphics::HVertexDeclaration declaration =
            qvGraphics::NewVertexDeclarationStride(context, elements, stream_count, stride);
        if (declaration == 0)
            return false;
        // Offsets are asked from the buffer instead of being summed from the element sizes, so the
        // declaration follows whatever padding the buffer has between streams. If stream 1 starts
        // at byte 16 after a 12-byte stream 0, it is declared at 16.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            uint32_t offset = 0;
            qvBuffer::Result r = qvBuffer::GetStreamOffset(buffer, i, &offset);
            QV_ASSERT(r == qvBuffer::RESULT_OK);
            bool b = qvGraphics::SetStreamOffset(declaration, i, (uint16_t)offset);
            QV_ASSERT(b);
            (void)r;
            (void)b;
        }
        *out_declaration = declaration;
        *out_element_count = buffer_resource->m_ElementCount;
        *out_stride = stride;
        return true;
    }

    static bool GetPrimitiveType(uint32_t primitive_type, uint32_t* out_type)
    {
        switch (primitive_type)
        {
            case qvMeshQDF::PRIMITIVE_LINES: *out_type = qvGraphics::PRIMITIVE_LINES; return true;
            case qvMeshQDF::PRIMITIVE_TRIANGLES: *out_type = qvGraphics::PRIMITIVE_TRIANGLES; return true;
            case qvMeshQDF::PRIMITIVE_TRIANGLE_STRIP: *out_type = qvGraphics::PRIMITIVE_TRIANGLE_STRIP; return true;
            default: return false;
        }
    }

    static qvResource::Result LoadMeshDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                           qvMeshQDF::MeshDesc** out_desc)
    {
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvMeshQDF::MeshDesc::m_QDFDescriptor,
                                                        qvResource::RESULT_QDF_ERROR, (void**)out_desc);
        if (result != qvResource::RESULT_OK)
            return result;
        uint32_t type = 0;
        // The type is checked while loading, and the converted value is dropped. BuildVertexData
        // converts it again and can ignore the result, because no message with an unknown type
        // gets past this point.
        if (!GetPrimitiveType((uint32_t)(*out_desc)->m_PrimitiveType, &type))
        {
            qvLogError("The mesh %s has the primitive type %d; 1 (lines), 4 (triangles) and 5 (triangle strip) are "
                       "known.",
                       path, (int)(*out_desc)->m_PrimitiveType);
            // The message was already allocated, so it is freed here; callers simply return on an
            // error and never see the pointer.
            qvQDF::FreeMessage(*out_desc);
            *out_desc = 0;
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    // Zeroes every field it covers, so it can run on a record that has no vertex data yet and can
    // run twice. The zeroed state is also what marks a mesh as having nothing to draw.
    static void DeleteVertexData(MeshResource* mesh)
    {
        if (mesh->m_VertexBuffer)
            qvGraphics::DeleteVertexBuffer(mesh->m_VertexBuffer);
        if (mesh->m_VertexDeclaration)
            qvGraphics::DeleteVertexDeclaration(mesh->m_VertexDeclaration);
        mesh->m_VertexBuffer = 0;
        mesh->m_VertexDeclaration = 0;
        mesh->m_ElementCount = 0;
        mesh->m_Stride = 0;
    }

    // The value type of the buffer stream of that name (none: float, which no lookup reaches).
    static qvBuffer::ValueType FindStreamType(const qvBufferQDF::BufferDesc* desc, qvHashId name_hash)
    {
        for (uint32_t i = 0; i < desc->m_Streams.m_Count; ++i)
        {
            // The first match wins if two streams share a name. An id that matches no stream falls
            // through to the float default.
            if (qvHashString64(desc->m_Streams.m_Data[i].m_Name) == name_hash)
                return (qvBuffer::ValueType)desc->m_Streams.m_Data[i].m_ValueType;
        }
        return qvBuffer::VALUE_TYPE_FLOAT32;
    }

    // The declaration, the vertex buffer and the stream types of the mesh's current buffer.
    static bool BuildVertexData(MeshResource* mesh)
    {
        // The old objects go first, so any early return below leaves the mesh without vertex data
        // instead of with data from an earlier buffer.
        DeleteVertexData(mesh);
        const qvMeshQDF::MeshDesc* desc = mesh->m_MeshDesc;
        GetPrimitiveType((uint32_t)desc->m_PrimitiveType, &mesh->m_PrimitiveType);
        mesh->m_PositionStreamId = desc->m_PositionStream[0] ? qvHashString64(desc->m_PositionStream) : 0;
        mesh->m_NormalStreamId = desc->m_NormalStream[0] ? qvHashString64(desc->m_NormalStream) : 0;
        const BufferResource* buffer_resource = mesh->m_BufferResource;
        mesh->m_PositionStreamType = FindStreamType(buffer_resource->m_BufferDesc, mesh->m_PositionStreamId);
        mesh->m_NormalStreamType = FindStreamType(buffer_resource->m_BufferDesc, mesh->m_NormalStreamId);
        // An empty buffer resource counts as success: the primitive type and stream ids are set by
        // now, and the vertex data stays zero until a reload brings a buffer.
        if (buffer_resource->m_Buffer == 0)
            return true;

        if (!BuildVertexDeclaration(mesh->m_GraphicsContext, buffer_resource, &mesh->m_VertexDeclaration,
                                    &mesh->m_ElementCount, &mesh->m_Stride))
        {
            qvLogError("Could not create vertex declaration from buffer resource.");
            return false;
        }
        void* bytes = 0;
        uint32_t size = 0;
        if (qvBuffer::GetBytes(buffer_resource->m_Buffer, &bytes, &size) != qvBuffer::RESULT_OK)
        {
            qvLogError("Could not get bytes from buffer.");
            // The declaration, element count and stride were already set above; dropping them
            // keeps the record from having a declaration without a vertex buffer.
            DeleteVertexData(mesh);
            return false;
        }
        // The size is whole elements: a stride of 32 and 100 elements upload 3200 bytes.
        mesh->m_VertexBuffer = qvGraphics::NewVertexBuffer(mesh->m_GraphicsContext, mesh->m_Stride * mesh->m_ElementCount,
                                                           bytes, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        return true;
    }

    // Works on a partly built record: the material and buffer are tested for null, and the texture
    // arrays are still zeroed when the failure came before AcquireTextures. The vertex data is
    // left alone, so a full teardown also needs DeleteVertexData.
    static void ReleaseDependencies(qvResource::HFactory factory, MeshResource* mesh)
    {
        ReleaseTextures(factory, mesh->m_Textures, mesh->m_TexturePaths);
        if (mesh->m_BufferResource)
            qvResource::Release(factory, mesh->m_BufferResource);
        if (mesh->m_Material)
            qvResource::Release(factory, mesh->m_Material);
        mesh->m_BufferResource = 0;
        mesh->m_Material = 0;
    }

    // Everything the message names, into a record that starts zeroed (but for the message and
    // the graphics context). On failure the record holds nothing.
    static qvResource::Result BuildMesh(qvResource::HFactory factory, const char* path, MeshResource* mesh)
    {
        const qvMeshQDF::MeshDesc* desc = mesh->m_MeshDesc;
        void* material = 0;
        // Nothing is held yet if this fails, so it returns without a release; the later failures
        // have to go through ReleaseDependencies.
        qvResource::Result result = qvResource::GetOfType(factory, desc->m_Material, "materialc", path, "material", &material);
        if (result != qvResource::RESULT_OK)
            return result;
        mesh->m_Material = (qvRender::HMaterial)material;
        void* buffer_resource = 0;
        result = qvResource::GetOfType(factory, desc->m_Vertices, "bufferc", path, "vertices", &buffer_resource);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseDependencies(factory, mesh);
            return result;
        }
        mesh->m_BufferResource = (BufferResource*)buffer_resource;
        result = AcquireTextures(factory, path, desc->m_Textures.m_Data, desc->m_Textures.m_Count, mesh->m_Textures,
                                 mesh->m_TexturePaths);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseDependencies(factory, mesh);
            return result;
        }
        // A buffer whose streams form no declaration still loads: the mesh is then not drawn.
        BuildVertexData(mesh);
        // Recorded even when the vertex data could not be built, so that reloads of unrelated
        // resources do not retry the same content.
        mesh->m_BufferVersion = mesh->m_BufferResource->m_Version;
        return qvResource::RESULT_OK;
    }

    // Called for reloads in general, so it filters first. With version 3 recorded and the buffer
    // still at 3, a reloaded texture returns early; the mesh's own buffer rebuilds even at 3, and
    // a buffer now at 4 rebuilds whichever resource was reloaded.
    static void ResMeshOnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        MeshResource* mesh = (MeshResource*)params->m_UserData;
        const BufferResource* buffer_resource = mesh->m_BufferResource;
        // A re-created buffer may have another layout even when its version happens to match.
        bool own_buffer = params->m_Resource->m_Resource == buffer_resource;
        if (!own_buffer && buffer_resource->m_Version == mesh->m_BufferVersion)
            return;
        if (!BuildVertexData(mesh))
            qvLogWarning("Reloading the mesh failed, there might be rendering errors.");
        mesh->m_BufferVersion = buffer_resource->m_Version;
    }

    qvResource::Result ResMeshPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvMeshQDF::MeshDesc* desc = 0;
        qvResource::Result result = LoadMeshDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        qvResource::PreloadHint(params->m_HintInfo, desc->m_Vertices);
        // Hints stop at the number of texture slots a mesh has, so surplus entries in the message
        // are not loaded ahead for nothing. Empty entries are skipped below.
        uint32_t texture_count = desc->m_Textures.m_Count < MAX_TEXTURE_COUNT ? desc->m_Textures.m_Count : MAX_TEXTURE_COUNT;
        for (uint32_t i = 0; i < texture_count; ++i)
        {
            if (desc->m_Textures.m_Data[i][0])
                qvResource::PreloadHint(params->m_HintInfo, desc->m_Textures.m_Data[i]);
        }
        *params->m_PreloadData = desc;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResMeshCreate(const qvResource::ResourceCreateParams* params)
    {
        MeshResource* mesh = new MeshResource();
        // BuildMesh and its cleanup rely on null fields to tell what has been acquired, so the
        // record has to be zeroed before anything is set.
        memset((void*)mesh, 0, sizeof(*mesh));
        mesh->m_MeshDesc = (qvMeshQDF::MeshDesc*)params->m_PreloadData;
        mesh->m_GraphicsContext = (qvGraphics::HContext)params->m_Context;
        qvResource::Result result = BuildMesh(params->m_Factory, params->m_Filename, mesh);
        if (result != qvResource::RESULT_OK)
        {
            // The message came from preload and belongs to this function from the start, so a
            // failed create must free it; BuildMesh has already released the rest.
            qvQDF::FreeMessage(mesh->m_MeshDesc);
            delete mesh;
            return result;
        }
        // Registered only after the build succeeded, so no failure path has to unregister. The
        // mesh pointer is the user data and must stay the same until destroy.
        qvResource::RegisterResourceReloadedCallback(params->m_Factory, ResMeshOnResourceReloaded, mesh);
        params->m_Resource->SetResource(mesh);
        params->m_Resource->SetResourceSize(sizeof(*mesh) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResMeshDestroy(const qvResource::ResourceDestroyParams* params)
    {
        MeshResource* mesh = (MeshResource*)params->m_Resource->GetResource();
        // Must come before the delete, or a later reload would call back with a freed mesh. The
        // function and pointer are the same pair that create registered.
        qvResource::UnregisterResourceReloadedCallback(params->m_Factory, ResMeshOnResourceReloaded, mesh);
        ReleaseDependencies(params->m_Factory, mesh);
        DeleteVertexData(mesh);
        qvQDF::FreeMessage(mesh->m_MeshDesc);
        delete mesh;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResMeshRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvMeshQDF::MeshDesc* desc = 0;
        qvResource::Result result = LoadMeshDesc(path, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        MeshResource* mesh = (MeshResource*)params->m_Resource->GetResource();
        MeshResource built;
        memset((void*)&built, 0, sizeof(built));
        built.m_MeshDesc = desc;
        // The context is carried over from the live mesh, since the temporary becomes its whole
        // content.
        built.m_GraphicsContext = mesh->m_GraphicsContext;
        result = BuildMesh(params->m_Factory, path, &built);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        // The new references were taken before the old ones are dropped here, so a material or
        // texture named by both messages stays held throughout.
        ReleaseDependencies(params->m_Factory, mesh);
        DeleteVertexData(mesh);
        // The record is then overwritten in place: the mesh keeps its address, so the registered
        // callback and other holders of the pointer stay valid. Ownership moves with the copy, and
        // the temporary must not be released afterwards.
        qvQDF::FreeMessage(mesh->m_MeshDesc);
        *mesh = built;
        params->m_Resource->SetResourceSize(sizeof(*mesh) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }
}
