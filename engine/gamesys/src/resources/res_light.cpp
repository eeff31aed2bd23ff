// The "lightc" resource: the loaded light_desc in a record of its own; lights send a reloaded
// file's values from their next Update.

#include "gamesys/proto/gamesys_qdf.h"
#include "components/components.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    qvResource::Result ResLightCreate(const qvResource::ResourceCreateParams* params)
    {
        return CreateMessageRecord<LightResource>(params, qvGameSystemQDF::LightDesc::m_QDFDescriptor);
    }

    qvResource::Result ResLightDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return DestroyMessageRecord<LightResource>(params);
    }

    qvResource::Result ResLightRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return RecreateMessageRecord<LightResource>(params, qvGameSystemQDF::LightDesc::m_QDFDescriptor);
    }
}
