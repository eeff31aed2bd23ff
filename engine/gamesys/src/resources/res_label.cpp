// The "labelc" resource type. A recreate gets the new material and font first and swaps them in
// with the new message only when both load, so that a failed reload keeps the labels drawing.

#include "resources/res_label.h"

#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "resources/resources.h"

namespace qvGameSystem
{
    static const qvQDF::Descriptor* LabelDescDescriptor()
    {
        return qvLabelQDF::LabelDesc::m_QDFDescriptor;
    }

    // Works on a partly filled record too: a null material or font was never acquired and is
    // skipped. That lets a failed AcquireLabel and a normal destroy share this one path. The
    // record itself is not freed, since it may sit on the stack.
    static void ReleaseLabelParts(qvResource::HFactory factory, LabelResource* record)
    {
        if (record->m_Material)
            qvResource::Release(factory, record->m_Material);
        if (record->m_Font)
            qvResource::Release(factory, record->m_Font);
        qvQDF::FreeMessage(record->m_Desc);
        // Clearing the pointers keeps a second call from releasing the same references again.
        memset((void*)record, 0, sizeof(*record));
    }

    // Fills the record from its message (already in m_Desc). On failure the caller releases the
    // parts.
    static qvResource::Result AcquireLabel(qvResource::HFactory factory, const char* path, LabelResource* record)
    {
        void* resource = 0;
        qvResource::Result result =
            qvResource::GetOfType(factory, record->m_Desc->m_Material, "materialc", path, "material", &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        // Stored before the vertex space check, so that when the check fails the caller finds the
        // reference in the record and releases it.
        record->m_Material = (qvRender::HMaterial)resource;
        if (qvRender::GetMaterialVertexSpace(record->m_Material) != qvRender::VERTEX_SPACE_WORLD)
        {
            qvLogError("Failed to create Label component. This component only supports materials with the Vertex "
                       "Space property set to 'vertex-space-world'");
            return qvResource::RESULT_NOT_SUPPORTED;
        }
        result = qvResource::GetOfType(factory, record->m_Desc->m_Font, "fontc", path, "font", &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        record->m_Font = (qvRender::HFontMap)resource;
        return qvResource::RESULT_OK;
    }

    // Parses the message once and hands it to ResLabelCreate through the preload data, which then
    // owns it. The two hints name the resources that create will ask for.
    qvResource::Result ResLabelPreload(const qvResource::ResourcePreloadParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        LabelDescDescriptor(), qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvLabelQDF::LabelDesc* desc = (qvLabelQDF::LabelDesc*)message;
        qvResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        qvResource::PreloadHint(params->m_HintInfo, desc->m_Font);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResLabelCreate(const qvResource::ResourceCreateParams* params)
    {
        LabelResource* record = new LabelResource();
        // Null members mean "not held" to ReleaseLabelParts, so the record has to be zeroed before
        // anything can fail.
        memset((void*)record, 0, sizeof(*record));
        record->m_Desc = (qvLabelQDF::LabelDesc*)params->m_PreloadData;
        qvResource::Result result = AcquireLabel(params->m_Factory, params->m_Filename, record);
        if (result != qvResource::RESULT_OK)
        {
            // Also frees the preloaded message, because it already belongs to the record.
            ReleaseLabelParts(params->m_Factory, record);
            delete record;
            return result;
        }
        params->m_Resource->SetResource(record);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResLabelDestroy(const qvResource::ResourceDestroyParams* params)
    {
        LabelResource* record = (LabelResource*)params->m_Resource->GetResource();
        ReleaseLabelParts(params->m_Factory, record);
        delete record;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResLabelRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, params->m_Buffer, params->m_BufferSize,
                                                        LabelDescDescriptor(), qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // The new parts gather in a stack record, so the live one is untouched until everything
        // has loaded.
        LabelResource scratch;
        memset((void*)&scratch, 0, sizeof(scratch));
        scratch.m_Desc = (qvLabelQDF::LabelDesc*)message;
        result = AcquireLabel(params->m_Factory, path, &scratch);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseLabelParts(params->m_Factory, &scratch);
            return result;
        }
        LabelResource* record = (LabelResource*)params->m_Resource->GetResource();
        // The old references go only after the new ones are held. A material named by both files
        // goes from one reference to two and back to one, never to zero. The copy below then moves
        // ownership into the record at its old address, so scratch must not be released.
        ReleaseLabelParts(params->m_Factory, record);
        *record = scratch;
        return qvResource::RESULT_OK;
    }
}
