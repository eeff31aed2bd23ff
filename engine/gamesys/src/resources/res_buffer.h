#ifndef GAMESYS_RES_BUFFER_H
#define GAMESYS_RES_BUFFER_H

// The "bufferc" resource: a typed multi-stream buffer built from a buffer_desc message. Meshes
// draw from it and scripts replace or change its contents (the resource and buffer modules);
// whoever changes the contents raises the buffer's content version, and users compare the
// version they last saw with the live one.

#include <stdint.h>

#include <qvlib/buffer.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

namespace qvBufferQDF
{
    struct BufferDesc;
}

namespace qvGameSystem
{
    struct BufferResource
    {
        // The loaded message; its stream list is the buffer's layout.
        qvBufferQDF::BufferDesc* m_BufferDesc;
        // 0 for a message without streams.
        qvBuffer::HBuffer        m_Buffer;
        // qvHashString64 of the path: the key under which mesh worlds share vertex buffers.
        qvHashId                 m_NameHash;
        uint32_t                 m_ElementCount;
        // The content version as last read: at create, and every frame by the meshes using it.
        uint32_t                 m_Version;
    };

    qvResource::Result ResBufferPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResBufferCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResBufferDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResBufferRecreate(const qvResource::ResourceRecreateParams* params);
}

#endif
