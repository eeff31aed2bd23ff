// The "display_profilesc" resource: a render display-profiles set, which is the resource object
// itself. The GUI context holds the same set the engine loaded, so a reload refills that set in
// place rather than replacing it: the new file is decoded first, and a file that does not decode
// leaves the old profiles in effect.

#include <string.h>

#include <render/display_profiles.h>

#include "render/proto/render_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    static qvResource::Result FillDisplayProfiles(qvRender::HDisplayProfiles profiles, const char* path,
                                                  const void* buffer, uint32_t buffer_size)
    {
        qvRenderQDF::DisplayProfiles* desc = 0;
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvRenderQDF::DisplayProfiles::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, (void**)&desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvRender::DisplayProfilesParams params;
        params.m_DisplayProfilesQDF = desc;
        params.m_NameHash = qvHashString64(path);
        qvRender::SetDisplayProfiles(profiles, params);
        qvQDF::FreeMessage(desc);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResDisplayProfilesCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRender::HDisplayProfiles profiles = qvRender::NewDisplayProfiles();
        qvResource::Result result = FillDisplayProfiles(profiles, params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (result != qvResource::RESULT_OK)
        {
            qvRender::DeleteDisplayProfiles(profiles);
            return result;
        }
        params->m_Resource->SetResource(profiles);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResDisplayProfilesDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvRender::DeleteDisplayProfiles((qvRender::HDisplayProfiles)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResDisplayProfilesRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return FillDisplayProfiles((qvRender::HDisplayProfiles)params->m_Resource->GetResource(), GetRecreatePath(params),
                                   params->m_Buffer, params->m_BufferSize);
    }
}
