// The input configuration of a game: "input_bindingc" becomes a live input binding (refilled in
// place on reload, so every holder sees the new triggers at once), and "gamepadsc" stays the
// loaded gamepad_maps message, which the engine registers with the input context once; gamepad
// maps are not reloaded.

#include <input/input.h>

#include "input/proto/input_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Shared by create and recreate, so both read a file the same way. On RESULT_OK the caller
    // owns the message and has to free it.
    static qvResource::Result LoadInputBinding(const char* path, const void* buffer, uint32_t buffer_size,
                                               qvInputQDF::InputBinding** out_message)
    {
        return LoadResourceMessage(path, buffer, buffer_size, qvInputQDF::InputBinding::m_QDFDescriptor,
                                   qvResource::RESULT_FORMAT_ERROR, (void**)out_message);
    }

    // The binding is made only after the message has loaded, so a failed load returns with no
    // binding to delete.
    qvResource::Result ResInputBindingCreate(const qvResource::ResourceCreateParams* params)
    {
        qvInputQDF::InputBinding* message = 0;
        qvResource::Result result = LoadInputBinding(params->m_Filename, params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvInput::HBinding binding = qvInput::NewBinding((qvInput::HContext)params->m_Context);
        qvInput::SetBinding(binding, message);
        // The message is needed only while SetBinding runs; both create and recreate free it
        // straight afterwards.
        qvQDF::FreeMessage(message);
        params->m_Resource->SetResource(binding);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResInputBindingDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvInput::DeleteBinding((qvInput::HBinding)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Refills the binding already stored in the resource and never calls SetResource, so handles
    // taken earlier stay valid. Loading comes first: a file that fails to load returns before
    // SetBinding, and the old triggers stay in use.
    qvResource::Result ResInputBindingRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvInputQDF::InputBinding* message = 0;
        qvResource::Result result = LoadInputBinding(GetRecreatePath(params), params->m_Buffer, params->m_BufferSize, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvInput::SetBinding((qvInput::HBinding)params->m_Resource->GetResource(), message);
        qvQDF::FreeMessage(message);
        return qvResource::RESULT_OK;
    }

    // The message itself becomes the resource object, with no record around it. Ownership passes
    // to the resource on success, which is why nothing is freed here and ResGamepadsDestroy frees
    // it.
    qvResource::Result ResGamepadsCreate(const qvResource::ResourceCreateParams* params)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        qvInputQDF::GamepadMaps::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        params->m_Resource->SetResource(message);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResGamepadsDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvQDF::FreeMessage(params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Refuses before looking at the new data, so the loaded message and pointers to it stay as
    // they were.
    qvResource::Result ResGamepadsRecreate(const qvResource::ResourceRecreateParams* params)
    {
        (void)params;
        return qvResource::RESULT_NOT_SUPPORTED;
    }
}
