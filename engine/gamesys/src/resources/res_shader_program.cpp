// The "vpc" and "fpc" resources: a compiled shader description turned into a vertex or fragment
// program of the device, which is the resource object itself. The device picks the description's
// entry for its own shading language; a reload recompiles the program in place, and the materials
// using it relink from the material resource's reload callback.

#include <qvsdk/qvlib/log.h>

#include "graphics/proto/graphics_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The two kinds differ only in the device calls. Program handles are the device's numbers,
    // never 0, held by the factory as the resource pointer.
    struct ProgramKind
    {
        // Read only by the error lines of the shared create and recreate code, to tell which kind
        // of program failed.
        const char* m_Name;
        // Gives the handle of the new program, or 0 when the compile fails; ProgramCreate relies
        // on 0 never being a valid handle.
        uint64_t (*m_New)(qvGraphics::HContext context, const qvGraphicsQDF::Shader* shader);
        // Works on the existing handle and reports only success or failure, so the number held by
        // the factory stays the same across a reload.
        bool (*m_Reload)(uint64_t program, const qvGraphicsQDF::Shader* shader);
        void (*m_Delete)(uint64_t program);
    };

    // This wrapper and the five after it give the device calls the signatures of ProgramKind's
    // pointers, which lets one create and one recreate function serve both kinds.
    static uint64_t NewVertex(qvGraphics::HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return qvGraphics::NewVertexProgram(context, shader);
    }
    static bool ReloadVertex(uint64_t program, const qvGraphicsQDF::Shader* shader)
    {
        return qvGraphics::ReloadVertexProgram(program, shader);
    }
    static void DeleteVertex(uint64_t program)
    {
        qvGraphics::DeleteVertexProgram(program);
    }
    static uint64_t NewFragment(qvGraphics::HContext context, const qvGraphicsQDF::Shader* shader)
    {
        return qvGraphics::NewFragmentProgram(context, shader);
    }
    static bool ReloadFragment(uint64_t program, const qvGraphicsQDF::Shader* shader)
    {
        return qvGraphics::ReloadFragmentProgram(program, shader);
    }
    static void DeleteFragment(uint64_t program)
    {
        qvGraphics::DeleteFragmentProgram(program);
    }

    // The initialisers are positional and must follow the field order. The vertex and fragment
    // functions have identical types, so the compiler would not notice one put in the wrong table.
    static const ProgramKind VERTEX_PROGRAM = {"vertex", NewVertex, ReloadVertex, DeleteVertex};
    static const ProgramKind FRAGMENT_PROGRAM = {"fragment", NewFragment, ReloadFragment, DeleteFragment};

    // Gives the entry for the device's language, or 0 after logging the reason. Callers therefore
    // log nothing more for 0, and they free the description only once they are done with the
    // entry.
    static const qvGraphicsQDF::Shader* GetEntry(qvGraphics::HContext context, const qvGraphicsQDF::ShaderDesc* desc,
                                                 const char* path)
    {
        const qvGraphicsQDF::Shader* shader = qvGraphics::GetShaderProgram(context, desc);
        if (shader == 0)
            qvLogError("The program %s has no shader for this device's language.", path);
        return shader;
    }

    // Only parses the message and makes no device call. The result waits in m_PreloadData for
    // ProgramCreate, which takes it over and frees it. Both kinds share this step because the
    // description's type is the same for them.
    static qvResource::Result ProgramPreload(const qvResource::ResourcePreloadParams* params)
    {
        return LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                   qvGraphicsQDF::ShaderDesc::m_QDFDescriptor, qvResource::RESULT_QDF_ERROR,
                                   params->m_PreloadData);
    }

    // Owns the preloaded message from here on and frees it whether or not the compile succeeds.
    // The resource is set only on success.
    static qvResource::Result ProgramCreate(const ProgramKind& kind, const qvResource::ResourceCreateParams* params)
    {
        qvGraphics::HContext context = (qvGraphics::HContext)params->m_Context;
        qvGraphicsQDF::ShaderDesc* desc = (qvGraphicsQDF::ShaderDesc*)params->m_PreloadData;
        const qvGraphicsQDF::Shader* shader = GetEntry(context, desc, params->m_Filename);
        // Ends up 0 in two cases: the description has no entry for this device, or the compile
        // failed. The shader pointer tells them apart below.
        uint64_t program = shader ? kind.m_New(context, shader) : 0;
        // Must come after the compile, which still reads the entry found through this description.
        // From here on, shader is only compared with null and never followed.
        qvQDF::FreeMessage(desc);
        if (program == 0)
        {
            // A missing entry was already logged by GetEntry, so this line is kept for a real
            // compile failure.
            if (shader)
                qvLogError("The %s program %s could not be compiled.", kind.m_Name, params->m_Filename);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        // The handle itself becomes the pointer value and nothing is allocated for it. Nobody may
        // follow this pointer; the destroy and recreate code casts it back to a number.
        params->m_Resource->SetResource((void*)(uintptr_t)program);
        return qvResource::RESULT_OK;
    }

    // Recompiles under the same handle, so there is no SetResource call here and whoever holds the
    // number can keep it. Unlike create, it parses the new buffer itself, since a reload brings no
    // preloaded message.
    static qvResource::Result ProgramRecreate(const ProgramKind& kind, const qvResource::ResourceRecreateParams* params)
    {
        // Without a program there is nothing to reload into, so this is checked before any parsing
        // is done.
        uint64_t program = (uintptr_t)params->m_Resource->GetResource();
        if (program == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        const char* path = GetRecreatePath(params);
        // Filled by LoadResourceMessage and owned by this function after a successful load. Any
        // load failure is reported as a format error, whatever the helper returned.
        qvGraphicsQDF::ShaderDesc* desc = 0;
        if (LoadResourceMessage(path, params->m_Buffer, params->m_BufferSize, qvGraphicsQDF::ShaderDesc::m_QDFDescriptor,
                                qvResource::RESULT_FORMAT_ERROR, (void**)&desc) != qvResource::RESULT_OK)
            return qvResource::RESULT_FORMAT_ERROR;
        const qvGraphicsQDF::Shader* shader = GetEntry((qvGraphics::HContext)params->m_Context, desc, path);
        // The short circuit keeps a null entry away from the device call; in that case reloaded is
        // false and GetEntry has already logged why.
        bool reloaded = shader && kind.m_Reload(program, shader);
        // Freed before the result is looked at, so that the failure and success paths below share
        // this one call.
        qvQDF::FreeMessage(desc);
        if (!reloaded)
        {
            if (shader)
                qvLogError("The %s program %s could not be recompiled.", kind.m_Name, path);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResVertexProgramPreload(const qvResource::ResourcePreloadParams* params)
    {
        return ProgramPreload(params);
    }

    qvResource::Result ResVertexProgramCreate(const qvResource::ResourceCreateParams* params)
    {
        return ProgramCreate(VERTEX_PROGRAM, params);
    }

    // The program is the whole resource: there is no record to delete and no other resource to
    // release, only the handle to give back to the device.
    qvResource::Result ResVertexProgramDestroy(const qvResource::ResourceDestroyParams* params)
    {
        VERTEX_PROGRAM.m_Delete((uintptr_t)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResVertexProgramRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return ProgramRecreate(VERTEX_PROGRAM, params);
    }

    qvResource::Result ResFragmentProgramPreload(const qvResource::ResourcePreloadParams* params)
    {
        return ProgramPreload(params);
    }

    qvResource::Result ResFragmentProgramCreate(const qvResource::ResourceCreateParams* params)
    {
        return ProgramCreate(FRAGMENT_PROGRAM, params);
    }

    // Has to go through the fragment table: a handle is a bare number and does not show which kind
    // of program it belongs to.
    qvResource::Result ResFragmentProgramDestroy(const qvResource::ResourceDestroyParams* params)
    {
        FRAGMENT_PROGRAM.m_Delete((uintptr_t)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResFragmentProgramRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return ProgramRecreate(FRAGMENT_PROGRAM, params);
    }
}
