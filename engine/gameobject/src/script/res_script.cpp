// The "scriptc" resource type and the Script record it makes: a compiled game-object script whose
// top level has run once, leaving the references of its six global functions and its declared
// property defaults.
//
// Every script runs in the one Lua state of its context and defines its functions as globals;
// loading reads them into references and sets the globals back to nil, so that the next script
// compiled into the same state starts without them.
//
// A hot reload runs the new code against temporary references and adopts them only when the code
// loaded, ran and defined proper functions: an edit with an error leaves the running script as it
// was instead of without callbacks.

#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>

#include "gameobject/proto/lua_module_qdf.h"

#include "gameobject_script.h"

namespace qvGameObject
{
    const char* const SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_COUNT] = {"init",       "final",    "update",
                                                                      "on_message", "on_input", "on_reload"};

    static void ClearFunctionReferences(int* references)
    {
        for (uint32_t i = 0; i < SCRIPT_FUNCTION_COUNT; ++i)
            references[i] = LUA_NOREF;
    }

    static void ReleaseFunctionReferences(lua_State* L, int* references)
    {
        for (uint32_t i = 0; i < SCRIPT_FUNCTION_COUNT; ++i)
            qvScript::Unref(L, LUA_REGISTRYINDEX, references[i]);
        ClearFunctionReferences(references);
    }

    // Compiles and runs the module's code with the Script as the current instance (go.property is
    // allowed then) and reads its global functions into references. On failure nothing is kept.
    static bool LoadScript(lua_State* L, const qvLuaQDF::LuaModule* module, Script* script, int* references)
    {
        QV_LUA_STACK_CHECK(L, 0);
        ClearFunctionReferences(references);
        if (qvScript::LuaLoad(L, &module->m_Source) != 0)
        {
            qvLogError("Error running script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            return false;
        }

        // A script can be loaded while another runs (a resource it asks for): that one is current
        // again afterwards.
        qvScript::GetInstance(L);
        lua_insert(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        qvScript::SetInstance(L);
        bool loaded = qvScript::PCall(L, 0, 0) == 0;
        for (uint32_t i = 0; loaded && i < SCRIPT_FUNCTION_COUNT; ++i)
        {
            lua_getglobal(L, SCRIPT_FUNCTION_NAMES[i]);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
            }
            else if (lua_isfunction(L, -1))
            {
                references[i] = qvScript::Ref(L, LUA_REGISTRYINDEX);
            }
            else
            {
                lua_pop(L, 1);
                qvLogError("The global name '%s' in '%s' must be a function.", SCRIPT_FUNCTION_NAMES[i],
                           module->m_Source.m_Filename);
                ReleaseFunctionReferences(L, references);
                loaded = false;
            }
        }

        qvScript::SetInstance(L);
        for (uint32_t i = 0; i < SCRIPT_FUNCTION_COUNT; ++i)
        {
            lua_pushnil(L);
            lua_setglobal(L, SCRIPT_FUNCTION_NAMES[i]);
        }
        return loaded;
    }

    // The defaults of the module's declarations; null (logged) for declarations that point
    // outside their value pools.
    static PropertyContainer* LoadDefaults(const qvLuaQDF::LuaModule* module)
    {
        PropertyContainer* defaults = CreatePropertyContainerFromQDF(&module->m_Properties);
        if (defaults == 0)
            qvLogError("The property declarations of the script '%s' could not be read.", module->m_Source.m_Filename);
        return defaults;
    }

    Script* NewScript(lua_State* L, qvLuaQDF::LuaModule* module)
    {
        QV_LUA_STACK_CHECK(L, 0);
        PropertyContainer* defaults = LoadDefaults(module);
        if (defaults == 0)
            return 0;

        Script* script = (Script*)lua_newuserdata(L, sizeof(Script));
        memset((void*)script, 0, sizeof(Script));
        ClearFunctionReferences(script->m_FunctionReferences);
        script->m_LuaState = L;
        lua_pushvalue(L, -1);
        script->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        script->m_PropertySet.m_GetPropertyCallback = GetScriptDefaultProperty;
        script->m_PropertySet.m_UserData = (uintptr_t)script;
        script->m_LuaModule = module;
        script->m_Defaults = defaults;
        luaL_getmetatable(L, "GOScript");
        lua_setmetatable(L, -2);

        bool loaded = LoadScript(L, module, script, script->m_FunctionReferences);
        lua_pop(L, 1);
        if (loaded)
            return script;
        // The module stays the caller's.
        script->m_LuaModule = 0;
        DeleteScript(script);
        return 0;
    }

    bool ReloadScript(Script* script, qvLuaQDF::LuaModule* module)
    {
        lua_State* L = script->m_LuaState;
        PropertyContainer* defaults = LoadDefaults(module);
        if (defaults == 0)
            return false;
        int references[SCRIPT_FUNCTION_COUNT];
        if (!LoadScript(L, module, script, references))
        {
            DestroyPropertyContainer(defaults);
            return false;
        }
        ReleaseFunctionReferences(L, script->m_FunctionReferences);
        memcpy(script->m_FunctionReferences, references, sizeof(references));
        ++g_ScriptFunctionsVersion;
        DestroyPropertyContainer(script->m_Defaults);
        script->m_Defaults = defaults;
        script->m_LuaModule = module;
        return true;
    }

    void DeleteScript(Script* script)
    {
        lua_State* L = script->m_LuaState;
        ReleaseFunctionReferences(L, script->m_FunctionReferences);
        qvScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_PropertyResources.SetCapacity(0);
        DestroyPropertyContainer(script->m_Defaults);
        memset((void*)script, 0, sizeof(Script));
        ClearFunctionReferences(script->m_FunctionReferences);
        script->m_InstanceReference = LUA_NOREF;
    }

    PropertyResult GetScriptDefaultProperty(const HProperties properties, uintptr_t script, qvHashId id,
                                            PropertyVar& out_var)
    {
        return PropertyContainerGetProperty(properties, (uintptr_t)((Script*)script)->m_Defaults, id, out_var);
    }

    // Resource callbacks ------------------------------------------------------------------------

    qvResource::Result LoadModuleMessage(const void* buffer, uint32_t size, const char* filename,
                                         qvLuaQDF::LuaModule** out)
    {
        *out = 0;
        if (qvQDF::LoadMessage(buffer, size, qvLuaQDF::LuaModule::m_QDFDescriptor, (void**)out) != qvQDF::RESULT_OK)
            return qvResource::RESULT_FORMAT_ERROR;
        // The module list is read by position in the resource list: a shorter one would be read
        // past its end.
        if ((*out)->m_Resources.m_Count < (*out)->m_Modules.m_Count)
        {
            qvLogError("The Lua file %s requires %u modules but names the files of only %u.", filename,
                       (*out)->m_Modules.m_Count, (*out)->m_Resources.m_Count);
            qvQDF::FreeMessage(*out);
            *out = 0;
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    static uint32_t ScriptResourceSize(uint32_t buffer_size, const qvLuaQDF::LuaModule* module)
    {
        uint32_t text = module->m_Source.m_Script.m_Count;
        return buffer_size > text ? buffer_size - text : 0;
    }

    // Without a preloader there is nobody to hint the module files to; the message is decoded
    // here and handed to create.
    static qvResource::Result ResScriptPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadModuleMessage(params->m_Buffer, params->m_BufferSize, params->m_Filename, &module);
        if (result == qvResource::RESULT_OK)
            *params->m_PreloadData = module;
        return result;
    }

    static qvResource::Result ResScriptCreate(const qvResource::ResourceCreateParams* params)
    {
        qvScript::HContext context = (qvScript::HContext)params->m_Context;
        qvLuaQDF::LuaModule* module = (qvLuaQDF::LuaModule*)params->m_PreloadData;
        if (module == 0)
        {
            qvResource::Result result =
                LoadModuleMessage(params->m_Buffer, params->m_BufferSize, params->m_Filename, &module);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        // A module that fails fails the script with its own result.
        qvResource::Result result = LoadSubModules(params->m_Factory, context, module);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(module);
            return result;
        }
        Script* script = NewScript(qvScript::GetLuaState(context), module);
        if (script == 0)
        {
            qvQDF::FreeMessage(module);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        result = LoadPropertyResources(params->m_Factory, module->m_PropertyResources.m_Data,
                                  module->m_PropertyResources.m_Count, script->m_PropertyResources);
        if (result != qvResource::RESULT_OK)
        {
            DeleteScript(script);
            qvQDF::FreeMessage(module);
            return result;
        }
        params->m_Resource->SetResource(script);
        params->m_Resource->SetResourceSize(ScriptResourceSize(params->m_BufferSize, module));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResScriptDestroy(const qvResource::ResourceDestroyParams* params)
    {
        Script* script = (Script*)params->m_Resource->GetResource();
        UnloadPropertyResources(params->m_Factory, script->m_PropertyResources);
        qvQDF::FreeMessage(script->m_LuaModule);
        DeleteScript(script);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResScriptRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvScript::HContext context = (qvScript::HContext)params->m_Context;
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result = LoadModuleMessage(params->m_Buffer, params->m_BufferSize, params->m_Filename, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        result = LoadSubModules(params->m_Factory, context, module);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(module);
            return result;
        }

        Script* script = (Script*)params->m_Resource->GetResource();
        qvLuaQDF::LuaModule* previous = script->m_LuaModule;
        if (!ReloadScript(script, module))
        {
            qvQDF::FreeMessage(module);
            return qvResource::RESULT_FORMAT_ERROR;
        }

        // A failure to get the new property resources is logged; the script keeps its old ones.
        qvArray<void*> resources;
        if (LoadPropertyResources(params->m_Factory, module->m_PropertyResources.m_Data,
                                  module->m_PropertyResources.m_Count, resources) == qvResource::RESULT_OK)
        {
            UnloadPropertyResources(params->m_Factory, script->m_PropertyResources);
            script->m_PropertyResources.Swap(resources);
        }
        qvQDF::FreeMessage(previous);
        params->m_Resource->SetResourceSize(ScriptResourceSize(params->m_BufferSize, module));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResScriptRegister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        void** context = ctx.m_Contexts->Get(ctx.m_NameHash);
        QV_ASSERT(context && "context");
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, *context, ResScriptPreload, ResScriptCreate, 0,
                                        ResScriptDestroy, ResScriptRecreate);
    }
}

QV_DECLARE_RESOURCE_TYPE(ResScriptTypeCreator, "scriptc", qvGameObject::ResScriptRegister, 0);
