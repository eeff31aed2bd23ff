// Helpers the resource types share.

#include "resources/resources.h"

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

namespace qvGameSystem
{
    qvResource::Result LoadResourceMessage(const char* path, const void* buffer, uint32_t buffer_size,
                                           const qvQDF::Descriptor* descriptor, qvResource::Result failure,
                                           void** out_message)
    {
        *out_message = 0;
        qvQDF::Result result = qvQDF::LoadMessage(buffer, buffer_size, descriptor, out_message);
        if (result != qvQDF::RESULT_OK)
        {
            *out_message = 0;
            qvLogError("The %s message of %s could not be loaded (%d).", descriptor->m_Name, path, (int)result);
            return failure;
        }
        return qvResource::RESULT_OK;
    }

    const char* GetRecreatePath(const qvResource::ResourceRecreateParams* params)
    {
        return params->m_Filename ? params->m_Filename : qvHashReverseSafe64(params->m_NameHash);
    }
}
