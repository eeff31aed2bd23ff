/*
 * Turns a node message into a resource in two stages and counts the callbacks in a shared NodeType
 * context. Preload parses the bytes and passes the message on as preload data; Create wraps it in
 * a NodeResource with a reference to each dependency it found, and Destroy gives back the
 * references and the message. The context arrives through m_Context, and its mutex guards the
 * counters and lists.
 */
#include <pthread.h>
#include <stdlib.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource_preloader.h>

#include "preload_node_type.h"

namespace qvPreloadTest
{
    // The caller owns the returned message, which ends in FreeMessage; null means that the bytes
    // did not parse.
    static qvResourceTestQDF::PreloadNode* Parse(const void* buffer, uint32_t size)
    {
        void* message = 0;
        if (qvQDF::LoadMessage(buffer, size, qvResourceTestQDF::PreloadNode::m_QDFDescriptor, &message) !=
            qvQDF::RESULT_OK)
            return 0;
        return (qvResourceTestQDF::PreloadNode*)message;
    }

    static qvResource::Result Preload(const qvResource::ResourcePreloadParams* params)
    {
        NodeType* type = (NodeType*)params->m_Context;
        {
            std::lock_guard<std::mutex> lock(type->m_Mutex);
            ++type->m_Preloads[params->m_Filename];
            if (params->m_HintInfo == 0)
                ++type->m_PreloadsWithoutHints;
            char name[16] = {0};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            ++type->m_PreloadThreads[name];
        }
        qvResourceTestQDF::PreloadNode* node = Parse(params->m_Buffer, params->m_BufferSize);
        if (node == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        for (uint32_t i = 0; i < node->m_Dependencies.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, node->m_Dependencies.m_Data[i]);
        *params->m_PreloadData = node;
        return qvResource::RESULT_OK;
    }

    static qvResource::Result Create(const qvResource::ResourceCreateParams* params)
    {
        NodeType* type = (NodeType*)params->m_Context;
        qvResourceTestQDF::PreloadNode* node = (qvResourceTestQDF::PreloadNode*)params->m_PreloadData;
        // Without preload data the bytes are parsed here, so creation does not depend on an
        // earlier Preload.
        if (node == 0)
            node = Parse(params->m_Buffer, params->m_BufferSize);
        if (node == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        NodeResource* resource = new NodeResource();
        resource->m_Path = params->m_Filename;
        resource->m_Message = node;
        for (uint32_t i = 0; i < node->m_Dependencies.m_Count; ++i)
        {
            const char* path = node->m_Dependencies.m_Data[i];
            qvResource::ResourceDescriptor* loaded = qvResource::FindDescriptorByHash(params->m_Factory, qvHashString64(path));
            void* dependency = 0;
            // A descriptor found by hash only lends its pointer, so IncRef takes the reference
            // that Destroy releases later. Get already hands one over, so that branch adds none.
            if (loaded)
            {
                dependency = loaded->m_Resource;
                qvResource::IncRef(params->m_Factory, dependency);
            }
            else if (type->m_GetMissing && qvResource::Get(params->m_Factory, path, &dependency) != qvResource::RESULT_OK)
            {
                dependency = 0;
            }
            if (dependency)
                resource->m_Dependencies.push_back(dependency);
            else
                resource->m_Missing.push_back(path);
        }
        {
            // Get in the loop above can enter Create again for a node of the same type. Taking the
            // non-recursive mutex only now avoids a deadlock, and it puts dependencies loaded that
            // way before their parent in m_CreateOrder.
            std::lock_guard<std::mutex> lock(type->m_Mutex);
            ++type->m_Creates[resource->m_Path];
            type->m_CreateOrder.push_back(resource->m_Path);
        }
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result PostCreate(const qvResource::ResourcePostCreateParams* params)
    {
        NodeType* type = (NodeType*)params->m_Context;
        std::lock_guard<std::mutex> lock(type->m_Mutex);
        ++type->m_PostCreates;
        return type->m_PostCreatePending ? qvResource::RESULT_PENDING : qvResource::RESULT_OK;
    }

    static qvResource::Result Destroy(const qvResource::ResourceDestroyParams* params)
    {
        NodeType* type = (NodeType*)params->m_Context;
        NodeResource* resource = (NodeResource*)params->m_Resource->GetResource();
        // A release can destroy another node and enter this function again, so the lock waits
        // until the loop is done.
        for (void* dependency : resource->m_Dependencies)
            qvResource::Release(params->m_Factory, dependency);
        qvQDF::FreeMessage(resource->m_Message);
        delete resource;
        std::lock_guard<std::mutex> lock(type->m_Mutex);
        ++type->m_Destroys;
        return qvResource::RESULT_OK;
    }

    qvResource::Result RegisterNodeType(qvResource::HFactory factory, NodeType* type, const char* extension)
    {
        // The post-create callback is chosen here, so m_PostCreatePending must be set before
        // registration. The callbacks keep using type, which must outlive the factory.
        return qvResource::RegisterType(factory, extension, type, Preload, Create,
                                        type->m_PostCreatePending ? PostCreate : 0, Destroy, 0);
    }
}
