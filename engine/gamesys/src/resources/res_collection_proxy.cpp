// "collectionproxyc": the path of the collection a proxy loads, and the hash of the proxy's own
// path, by which liveupdate lists the resources the collection still lacks.

#include <qvsdk/qvlib/hash.h>

#include "gamesys/proto/collection_proxy_qdf.h"
#include "components/comp_collection_proxy.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The description of a proxy file. The collection is loaded later, by a message to the
    // component, where nothing names the file: its path's type is checked here.
    static qvResource::Result LoadProxyDesc(qvResource::HFactory factory, const char* path, const void* buffer,
                                            uint32_t buffer_size, qvResource::Result failure, void** out_message)
    {
        qvResource::Result result = LoadResourceMessage(
            path, buffer, buffer_size, qvGameSystemQDF::CollectionProxyDesc::m_QDFDescriptor, failure, out_message);
        if (result != qvResource::RESULT_OK)
            return result;
        result = qvResource::CheckType(factory, ((qvGameSystemQDF::CollectionProxyDesc*)*out_message)->m_Collection,
                                       "collectionc", path, "collection");
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(*out_message);
            *out_message = 0;
        }
        return result;
    }

    qvResource::Result ResCollectionProxyCreate(const qvResource::ResourceCreateParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadProxyDesc(params->m_Factory, params->m_Filename, params->m_Buffer,
                                                  params->m_BufferSize, qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        CollectionProxyResource* resource = new CollectionProxyResource();
        resource->m_Desc = (qvGameSystemQDF::CollectionProxyDesc*)message;
        resource->m_UrlHash = qvHashString64(params->m_Filename);
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollectionProxyDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return DestroyMessageRecord<CollectionProxyResource>(params);
    }

    qvResource::Result ResCollectionProxyRecreate(const qvResource::ResourceRecreateParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadProxyDesc(params->m_Factory, GetRecreatePath(params), params->m_Buffer,
                                                  params->m_BufferSize, qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        CollectionProxyResource* resource = (CollectionProxyResource*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(resource->m_Desc);
        resource->m_Desc = (qvGameSystemQDF::CollectionProxyDesc*)message;
        return qvResource::RESULT_OK;
    }
}
