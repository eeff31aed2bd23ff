// "factoryc": a factory's prototype path and whether the prototype comes with the factory or on
// demand. A factory that is not dynamic holds one reference on its prototype for its whole life.

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "gamesys/proto/factory_qdf.h"
#include "components/comp_factory.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The caller picks the result to report on failure: preload passes RESULT_FORMAT_ERROR, a
    // reload RESULT_QDF_ERROR. On success the caller owns the message and has to hand it on or
    // free it with FreeMessage.
    static qvResource::Result LoadFactoryDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                              qvResource::Result failure, qvGameSystemQDF::FactoryDesc** out_desc)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size,
                                                        qvGameSystemQDF::FactoryDesc::m_QDFDescriptor, failure, &message);
        *out_desc = (qvGameSystemQDF::FactoryDesc*)message;
        return result;
    }

    // The prototype a factory that is not dynamic holds. It must be a game object, which a
    // dynamic factory's path is checked for too: it is loaded later, where nothing names the file.
    static qvResource::Result GetPrototype(qvResource::HFactory factory, const qvGameSystemQDF::FactoryDesc* desc,
                                           const char* path, void** out_prototype)
    {
        *out_prototype = 0;
        // The check hands back no prototype, so *out_prototype stays null for a dynamic factory,
        // and destroy and reload then skip the release.
        if (desc->m_LoadDynamically)
            return qvResource::CheckType(factory, desc->m_Prototype, "goc", path, "prototype");
        return qvResource::GetOfType(factory, desc->m_Prototype, "goc", path, "prototype", out_prototype);
    }

    qvResource::Result ResFactoryPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvGameSystemQDF::FactoryDesc* desc = 0;
        qvResource::Result result = LoadFactoryDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                    qvResource::RESULT_FORMAT_ERROR, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        // A dynamic factory gets no hint, because create will not fetch its prototype.
        if (!desc->m_LoadDynamically && params->m_HintInfo)
            qvResource::PreloadHint(params->m_HintInfo, desc->m_Prototype);
        *params->m_PreloadData = desc;
        // The message now belongs to the preload data. ResFactoryCreate picks it up there and
        // either keeps it in the record or frees it.
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFactoryCreate(const qvResource::ResourceCreateParams* params)
    {
        qvGameSystemQDF::FactoryDesc* desc = (qvGameSystemQDF::FactoryDesc*)params->m_PreloadData;
        // Create does not decode the buffer itself, so without a message from the preload there is
        // nothing to build from.
        if (desc == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        FactoryResource* resource = new FactoryResource();
        // The pointer is stored, not copied: the record owns the message until destroy or the next
        // successful reload frees it.
        resource->m_FactoryDesc = desc;
        resource->m_Prototype = 0;
        qvResource::Result result = GetPrototype(params->m_Factory, desc, params->m_Filename, &resource->m_Prototype);
        // No prototype is held when GetPrototype fails, so only the message and the new record
        // have to be undone.
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            delete resource;
            return result;
        }
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFactoryDestroy(const qvResource::ResourceDestroyParams* params)
    {
        FactoryResource* resource = (FactoryResource*)params->m_Resource->GetResource();
        if (resource->m_Prototype)
            qvResource::Release(params->m_Factory, resource->m_Prototype);
        qvQDF::FreeMessage(resource->m_FactoryDesc);
        delete resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFactoryRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvGameSystemQDF::FactoryDesc* desc = 0;
        qvResource::Result result = LoadFactoryDesc(GetRecreatePath(params), params->m_Buffer, params->m_BufferSize,
                                                    qvResource::RESULT_QDF_ERROR, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        // The new prototype first: a failure leaves the factory as it was.
        void* prototype = 0;
        result = GetPrototype(params->m_Factory, desc, GetRecreatePath(params), &prototype);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        // No step from here on returns early, so the record cannot end up with the new message and
        // the old prototype.
        FactoryResource* resource = (FactoryResource*)params->m_Resource->GetResource();
        // The new reference is already held at this point. If both versions name the same
        // prototype and this factory is its only holder, the count goes 1, 2, 1 and the prototype
        // stays loaded throughout. When the factory turns dynamic, the old prototype is released
        // and null takes its place.
        if (resource->m_Prototype)
            qvResource::Release(params->m_Factory, resource->m_Prototype);
        qvQDF::FreeMessage(resource->m_FactoryDesc);
        resource->m_FactoryDesc = desc;
        resource->m_Prototype = prototype;
        return qvResource::RESULT_OK;
    }
}
