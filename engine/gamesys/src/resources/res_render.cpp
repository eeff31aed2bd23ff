// The render script resources: "render_scriptc", a compiled render script (a Lua module run in the
// render context's Lua state), and "renderc", a render prototype: the render script instance that
// runs one such script, with the materials the script may enable by name.
//
// A render prototype holds one reference on its script and on each of its materials. A recreate
// gets everything the new file names before it touches the instance: a file whose script or
// materials do not load leaves the instance running the old script with the old materials.

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <gameobject/script.h>
#include <gamesys/gamesys.h>
#include <render/render_script.h>

#include "gameobject/proto/lua_module_qdf.h"
#include "render/proto/render_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // "render_scriptc" -------------------------------------------------------------------------------

    // The module's message with its required modules loaded into the render context's Lua state.
    static qvResource::Result LoadRenderScriptModule(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                                     const char* path, const void* buffer, uint32_t buffer_size,
                                                     qvLuaQDF::LuaModule** out_module)
    {
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvLuaQDF::LuaModule::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, (void**)out_module);
        if (result != qvResource::RESULT_OK)
            return result;
        result = qvGameObject::LoadSubModules(factory, qvRender::GetScriptContext(render_context), *out_module);
        if (result != qvResource::RESULT_OK)
        {
            qvLogError("The modules the render script %s requires could not be loaded.", path);
            qvQDF::FreeMessage(*out_module);
            *out_module = 0;
            return result;
        }
        return qvResource::RESULT_OK;
    }

    // What the script costs beyond its source text.
    static uint32_t RenderScriptSize(const qvLuaQDF::LuaModule* module, uint32_t buffer_size)
    {
        uint32_t source_size = module->m_Source.m_Script.m_Count;
        return buffer_size > source_size ? buffer_size - source_size : 0;
    }

    qvResource::Result ResRenderScriptCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)params->m_Context;
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadRenderScriptModule(params->m_Factory, render_context, params->m_Filename,
                                                           params->m_Buffer, params->m_BufferSize, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        qvRender::HRenderScript script = qvRender::NewRenderScript(render_context, &module->m_Source);
        uint32_t size = RenderScriptSize(module, params->m_BufferSize);
        qvQDF::FreeMessage(module);
        if (script == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        params->m_Resource->SetResource(script);
        params->m_Resource->SetResourceSize(size);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResRenderScriptDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvRender::DeleteRenderScript((qvRender::HRenderContext)params->m_Context,
                                     (qvRender::HRenderScript)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResRenderScriptRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)params->m_Context;
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadRenderScriptModule(params->m_Factory, render_context, GetRecreatePath(params),
                                                           params->m_Buffer, params->m_BufferSize, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        bool reloaded = qvRender::ReloadRenderScript(render_context,
                                                     (qvRender::HRenderScript)params->m_Resource->GetResource(),
                                                     &module->m_Source);
        uint32_t size = RenderScriptSize(module, params->m_BufferSize);
        qvQDF::FreeMessage(module);
        if (!reloaded)
            return qvResource::RESULT_FORMAT_ERROR;
        params->m_Resource->SetResourceSize(size);
        return qvResource::RESULT_OK;
    }

    // "renderc" ----------------------------------------------------------------------------------------

    // What a render prototype file names, each with one reference: the record's script, its name
    // hash and its materials (the instance is left alone).
    static void ReleaseParts(qvResource::HFactory factory, RenderResource* parts)
    {
        for (uint32_t i = 0; i < parts->m_Materials.Size(); ++i)
            qvResource::Release(factory, parts->m_Materials[i]);
        parts->m_Materials.SetSize(0);
        if (parts->m_Script)
            qvResource::Release(factory, parts->m_Script);
        parts->m_Script = 0;
    }

    // Everything the file names, or nothing (with the factory's result). The message is the
    // caller's to free.
    static qvResource::Result AcquireParts(qvResource::HFactory factory, const char* path, const void* buffer,
                                           uint32_t buffer_size, RenderResource* parts,
                                           qvRenderQDF::RenderPrototypeDesc** out_desc)
    {
        qvRenderQDF::RenderPrototypeDesc* desc = 0;
        qvResource::Result result =
            LoadResourceMessage(path, buffer, buffer_size, qvRenderQDF::RenderPrototypeDesc::m_QDFDescriptor,
                                qvResource::RESULT_FORMAT_ERROR, (void**)&desc);
        if (result != qvResource::RESULT_OK)
            return result;
        void* script = 0;
        result = qvResource::GetOfType(factory, desc->m_Script, "render_scriptc", path, "script", &script);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        parts->m_Script = (qvRender::HRenderScript)script;
        qvResource::GetPath(factory, script, &parts->m_NameHash);
        parts->m_Materials.SetCapacity(desc->m_Materials.m_Count);
        for (uint32_t i = 0; i < desc->m_Materials.m_Count; ++i)
        {
            void* material = 0;
            result = qvResource::GetOfType(factory, desc->m_Materials.m_Data[i].m_Material, "materialc", path,
                                           "materials", &material);
            if (result != qvResource::RESULT_OK)
            {
                qvLogError("The render prototype %s could not load its material '%s' (%s).", path,
                           desc->m_Materials.m_Data[i].m_Name, desc->m_Materials.m_Data[i].m_Material);
                ReleaseParts(factory, parts);
                qvQDF::FreeMessage(desc);
                return result;
            }
            parts->m_Materials.Push((qvRender::HMaterial)material);
        }
        *out_desc = desc;
        return qvResource::RESULT_OK;
    }

    // Points the instance at the parts' script and makes their materials its only ones.
    static void ApplyParts(qvRender::HRenderScriptInstance instance, const RenderResource* parts,
                           const qvRenderQDF::RenderPrototypeDesc* desc)
    {
        qvRender::SetRenderScriptInstanceRenderScript(instance, parts->m_Script);
        qvRender::ClearRenderScriptInstanceMaterials(instance);
        for (uint32_t i = 0; i < parts->m_Materials.Size(); ++i)
            qvRender::AddRenderScriptInstanceMaterial(instance, desc->m_Materials.m_Data[i].m_Name, parts->m_Materials[i]);
    }

    // The render script was reloaded: the instance runs its on_reload.
    static void ResRenderOnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        RenderResource* resource = (RenderResource*)params->m_UserData;
        if (params->m_NameHash == resource->m_NameHash)
            qvRender::OnReloadRenderScriptInstance(resource->m_Instance);
    }

    qvResource::Result ResRenderCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)params->m_Context;
        RenderResource* resource = new RenderResource();
        qvRenderQDF::RenderPrototypeDesc* desc = 0;
        qvResource::Result result = AcquireParts(params->m_Factory, params->m_Filename, params->m_Buffer,
                                                 params->m_BufferSize, resource, &desc);
        if (result != qvResource::RESULT_OK)
        {
            delete resource;
            return result;
        }
        resource->m_Instance = qvRender::NewRenderScriptInstance(render_context, resource->m_Script);
        ApplyParts(resource->m_Instance, resource, desc);
        qvQDF::FreeMessage(desc);
        qvResource::RegisterResourceReloadedCallback(params->m_Factory, ResRenderOnResourceReloaded, resource);
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResRenderDestroy(const qvResource::ResourceDestroyParams* params)
    {
        RenderResource* resource = (RenderResource*)params->m_Resource->GetResource();
        qvResource::UnregisterResourceReloadedCallback(params->m_Factory, ResRenderOnResourceReloaded, resource);
        qvRender::DeleteRenderScriptInstance(resource->m_Instance);
        ReleaseParts(params->m_Factory, resource);
        delete resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResRenderRecreate(const qvResource::ResourceRecreateParams* params)
    {
        RenderResource* resource = (RenderResource*)params->m_Resource->GetResource();
        RenderResource parts;
        qvRenderQDF::RenderPrototypeDesc* desc = 0;
        qvResource::Result result = AcquireParts(params->m_Factory, GetRecreatePath(params), params->m_Buffer,
                                                 params->m_BufferSize, &parts, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        ApplyParts(resource->m_Instance, &parts, desc);
        qvQDF::FreeMessage(desc);
        // The old parts go only now: the new ones may be the same resources.
        ReleaseParts(params->m_Factory, resource);
        resource->m_Script = parts.m_Script;
        resource->m_NameHash = parts.m_NameHash;
        resource->m_Materials.Swap(parts.m_Materials);
        return qvResource::RESULT_OK;
    }
}
