// "collectionproxyc": the path of the collection a proxy loads, and the hash of the proxy's own
// path, by which liveupdate lists the resources the collection still lacks.

#include <qvsdk/qvlib/hash.h>

#include "gamesys/proto/collection_proxy_qdf.h"
#include "components/comp_collection_proxy.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    qvResource::Result ResCollectionProxyCreate(const qvResource::ResourceCreateParams* params)
    {
        void* message = 0;
        qvResource::Result result =
            LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                qvGameSystemQDF::CollectionProxyDesc::m_QDFDescriptor, qvResource::RESULT_FORMAT_ERROR,
                                &message);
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
        return RecreateMessageRecord<CollectionProxyResource>(params, qvGameSystemQDF::CollectionProxyDesc::m_QDFDescriptor);
    }
}
