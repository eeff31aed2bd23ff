// The "camerac" resource: the loaded camera_desc in a record of its own; cameras take a reloaded
// file's lens settings in their OnReload.

#include "gamesys/proto/camera_qdf.h"
#include "components/components.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    qvResource::Result ResCameraCreate(const qvResource::ResourceCreateParams* params)
    {
        return CreateMessageRecord<CameraResource>(params, qvCameraQDF::CameraDesc::m_QDFDescriptor);
    }

    qvResource::Result ResCameraDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return DestroyMessageRecord<CameraResource>(params);
    }

    qvResource::Result ResCameraRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return RecreateMessageRecord<CameraResource>(params, qvCameraQDF::CameraDesc::m_QDFDescriptor);
    }
}
