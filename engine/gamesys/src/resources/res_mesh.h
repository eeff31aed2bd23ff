#ifndef GAMESYS_RES_MESH_H
#define GAMESYS_RES_MESH_H

// The "meshc" resource: a material, a buffer resource holding the vertices, up to eight textures,
// a primitive type and the names of the streams a world-space mesh transforms; it derives a
// vertex declaration that mirrors the buffer's interleaved layout.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvlib/buffer.h>
#include <qvsdk/qvlib/hash.h>
#include <render/render.h>
#include <resource/resource.h>

#include "resources/res_buffer.h"
#include "resources/res_dependencies.h"

namespace qvMeshQDF
{
    struct MeshDesc;
}

namespace qvGameSystem
{
    struct MeshResource
    {
        qvMeshQDF::MeshDesc*           m_MeshDesc;
        BufferResource*                m_BufferResource;
        qvRender::HMaterial            m_Material;
        qvGraphics::HTexture           m_Textures[MAX_TEXTURE_COUNT];
        qvHashId                       m_TexturePaths[MAX_TEXTURE_COUNT];
        // Built from the buffer; null when its streams cannot form one (a 64-bit stream, more
        // streams than the device takes) or the buffer has none. A mesh without one is not drawn.
        qvGraphics::HVertexDeclaration m_VertexDeclaration;
        // The buffer's bytes; the mesh component draws from its own shared buffers.
        qvGraphics::HVertexBuffer      m_VertexBuffer;
        uint32_t                       m_ElementCount;
        // Bytes per element.
        uint32_t                       m_Stride;
        // A qvGraphics::PrimitiveType.
        uint32_t                       m_PrimitiveType;
        // The streams a world-space mesh transforms as points and as directions: name hash (0
        // for none) and the value type of the buffer's stream of that name.
        qvHashId                       m_PositionStreamId;
        qvBuffer::ValueType            m_PositionStreamType;
        qvHashId                       m_NormalStreamId;
        qvBuffer::ValueType            m_NormalStreamType;
        // The buffer resource's content version when the vertex buffer was last built.
        uint32_t                       m_BufferVersion;
        // Where the vertex data is rebuilt on reload.
        qvGraphics::HContext           m_GraphicsContext;
    };

    // The vertex declaration of the buffer resource's layout: one element per stream, stream i at
    // its byte offset in an element, the buffer's element size as stride. False, with an ERROR,
    // for a 64-bit stream, a buffer without streams or one the device cannot declare.
    bool BuildVertexDeclaration(qvGraphics::HContext context, const BufferResource* buffer_resource,
                                qvGraphics::HVertexDeclaration* out_declaration, uint32_t* out_element_count,
                                uint32_t* out_stride);

    qvResource::Result ResMeshPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResMeshCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResMeshDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResMeshRecreate(const qvResource::ResourceRecreateParams* params);
}

#endif
