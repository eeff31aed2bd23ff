// Lua modules that scripts require: the "luac" resource type, the walk that registers a file's
// required modules in a script context before the file runs, and the loading of a stand-alone
// module.
//
// A context keeps one reference on each module's resource for as long as it holds the module, so
// later files that require it find it by path hash and take none. The walk is depth first: a
// module is registered after the modules it requires. Modules that require each other in a cycle
// would recurse for ever (the files are already loaded, so the factory's loop check never sees
// it); a depth bound stops the walk instead.

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>

#include "gameobject/proto/lua_module_qdf.h"

#include "gameobject_script.h"

namespace qvGameObject
{
    // The "luac" resource: the loaded message.
    struct LuaModuleResource
    {
        qvLuaQDF::LuaModule* m_LuaModule;
    };

    // Deeper chains of requirements than this are taken for a cycle.
    static const uint32_t MAX_MODULE_DEPTH = 32;

    static void ReleaseModuleResource(void* factory, void* resource)
    {
        if (factory)
            qvResource::Release((qvResource::HFactory)factory, resource);
    }

    static qvResource::Result LoadSubModules(qvResource::HFactory factory, qvScript::HContext context,
                                             const qvLuaQDF::LuaModule* module, uint32_t depth)
    {
        if (depth == MAX_MODULE_DEPTH)
        {
            qvLogError("The modules required by %s are nested more than %u deep; do they require each other?",
                       module->m_Source.m_Filename, MAX_MODULE_DEPTH);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        // The context gives the references it holds back to the factory.
        qvScript::SetResourceRelease(context, ReleaseModuleResource);
        for (uint32_t i = 0; i < module->m_Modules.m_Count; ++i)
        {
            // Read as a LuaModuleResource, whatever the path names.
            LuaModuleResource* resource = 0;
            qvResource::Result result = qvResource::GetOfType(factory, module->m_Resources.m_Data[i], "luac",
                                                              module->m_Source.m_Filename, "modules", (void**)&resource);
            if (result != qvResource::RESULT_OK)
                return result;
            uint64_t path_hash = 0;
            qvResource::GetPath(factory, resource, &path_hash);
            if (qvScript::ModuleLoaded(context, path_hash))
            {
                qvResource::Release(factory, resource);
                continue;
            }
            const qvLuaQDF::LuaModule* sub_module = resource->m_LuaModule;
            result = LoadSubModules(factory, context, sub_module, depth + 1);
            if (result == qvResource::RESULT_OK &&
                qvScript::AddModule(context, &sub_module->m_Source, module->m_Modules.m_Data[i], resource, path_hash) !=
                    qvScript::RESULT_OK)
                result = qvResource::RESULT_FORMAT_ERROR;
            if (result != qvResource::RESULT_OK)
            {
                qvResource::Release(factory, resource);
                return result;
            }
        }
        return qvResource::RESULT_OK;
    }

    qvResource::Result LoadSubModules(qvResource::HFactory factory, qvScript::HContext context,
                                      const qvLuaQDF::LuaModule* module)
    {
        return LoadSubModules(factory, context, module, 0);
    }

    Result LoadModule(qvResource::HFactory factory, qvScript::HContext context, const qvLuaQDF::LuaModule* module)
    {
        if (LoadSubModules(factory, context, module) != qvResource::RESULT_OK)
        {
            qvLogError("Failed to load sub modules to module %s", module->m_Source.m_Filename);
            return RESULT_COMPONENT_NOT_FOUND;
        }
        lua_State* L = qvScript::GetLuaState(context);
        QV_LUA_STACK_CHECK(L, 0);
        if (qvScript::LuaLoad(L, &module->m_Source) != 0)
        {
            qvLogError("Error running script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            return RESULT_UNKNOWN_ERROR;
        }
        qvScript::PCall(L, 0, 0);
        return RESULT_OK;
    }

    // Resource callbacks ------------------------------------------------------------------------

    static uint32_t ModuleResourceSize(uint32_t buffer_size, const qvLuaQDF::LuaModule* module)
    {
        uint32_t text = module->m_Source.m_Script.m_Count;
        return (buffer_size > text ? buffer_size - text : 0) + (uint32_t)sizeof(LuaModuleResource);
    }

    static qvResource::Result ResLuaCreate(const qvResource::ResourceCreateParams* params)
    {
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadModuleMessage(params->m_Buffer, params->m_BufferSize, params->m_Filename, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        LuaModuleResource* resource = new LuaModuleResource;
        resource->m_LuaModule = module;
        params->m_Resource->SetResource(resource);
        params->m_Resource->SetResourceSize(ModuleResourceSize(params->m_BufferSize, module));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResLuaDestroy(const qvResource::ResourceDestroyParams* params)
    {
        LuaModuleResource* resource = (LuaModuleResource*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(resource->m_LuaModule);
        delete resource;
        return qvResource::RESULT_OK;
    }

    // Every context that holds the module runs the new code; the others answer that they never
    // loaded it.
    static qvResource::Result ResLuaRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadModuleMessage(params->m_Buffer, params->m_BufferSize, params->m_Filename, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        LuaModuleResource* resource = (LuaModuleResource*)params->m_Resource->GetResource();
        const ScriptContexts* contexts = (const ScriptContexts*)params->m_Context;
        for (uint32_t i = 0; i < contexts->Size(); ++i)
            qvScript::ReloadModule((*contexts)[i], &module->m_Source, params->m_Resource->m_NameHash);
        qvQDF::FreeMessage(resource->m_LuaModule);
        resource->m_LuaModule = module;
        params->m_Resource->SetResourceSize(ModuleResourceSize(params->m_BufferSize, module));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResLuaRegister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        void** context = ctx.m_Contexts->Get(ctx.m_NameHash);
        QV_ASSERT(context && "context");
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, *context, 0, ResLuaCreate, 0, ResLuaDestroy,
                                        ResLuaRecreate);
    }
}

QV_DECLARE_RESOURCE_TYPE(ResLuaTypeCreator, "luac", qvGameObject::ResLuaRegister, 0);
