// The teardown of an engine, after a normal run and after a failed start-up alike. It releases,
// in a fixed order, everything start-up made and skips every object that is still null. The order
// matters: component types go before the register and the register before the resources its
// components used; Lua contexts go after everything that keeps references into them and before
// the resource factory; the graphics context goes after the render context and the factory; the
// extensions' application level goes last.

#include <stdlib.h>

#include <qvlib/buffer.h>
#include <qvlib/http_client.h>
#include <hid/hid_window_layer.h>
#include <qvlib/message.h>

#include "../startup/startup_private.h"

namespace qvEngine
{
    static void FinalizeScriptLibs(Engine* engine)
    {
        qvGameSystem::ScriptLibContext context;
        context.m_Factory = engine->m_Factory;
        context.m_Register = engine->m_Register;
        lua_State* states[2];
        uint32_t count = GetGameLuaStates(engine, states);
        for (uint32_t i = 0; i < count; ++i)
        {
            context.m_LuaState = states[i];
            qvGameSystem::FinalizeScriptLibs(&context);
        }
    }

    static void DeleteScriptContext(qvScript::HContext context)
    {
        if (!context)
            return;
        qvScript::Finalize(context);
        qvScript::DeleteContext(context);
    }

    static void ReleaseResource(Engine* engine, void* resource)
    {
        if (resource)
            qvResource::Release(engine->m_Factory, resource);
    }

    void Delete(Engine* engine)
    {
        // The crash handler must not reach into an engine that no longer exists.
        qvCrash::SetExtraInfoCallback(0, 0);

        if (engine->m_MainCollection)
        {
            qvResource::Release(engine->m_Factory, engine->m_MainCollection);
            engine->m_MainCollection = 0;
        }
        if (engine->m_Register)
            qvGameObject::PostUpdate(engine->m_Register);

        // Connections in use are woken and new dials refused while the engine goes away ...
        qvHttpClient::ShutdownConnectionPool();
        if (engine->m_Factory)
        {
            qvLiveUpdate::Finalize();
            qvResource::DeregisterTypes(engine->m_Factory, &engine->m_ResourceTypeContexts);
            qvGameObject::ComponentTypeCreateCtx create_ctx;
            FillComponentTypeCreateCtx(engine, &create_ctx);
            qvGameObject::DestroyRegisteredComponentTypes(&create_ctx);
        }
        FinalizeScriptLibs(engine);
        // ... then the idle ones are closed and the pool opened again for the next engine.
        qvHttpClient::ReopenConnectionPool();

        if (engine->m_Register)
        {
            qvGameObject::DeleteRegister(engine->m_Register);
            engine->m_Register = 0;
        }

        if (engine->m_Factory)
        {
            if (engine->m_RenderScriptPrototype)
                ReleaseResource(engine, engine->m_RenderScriptPrototype);
            ReleaseResource(engine, engine->m_SystemFontMap);
            ReleaseResource(engine, engine->m_GameInputBinding);
            ReleaseResource(engine, engine->m_DisplayProfiles);
        }
        engine->m_RenderScriptPrototype = 0;
        engine->m_SystemFontMap = 0;
        engine->m_GameInputBinding = 0;
        engine->m_DisplayProfiles = 0;

        if (engine->m_SoundInitialized)
            qvSound::Finalize();
        if (engine->m_InputContext)
            qvInput::DeleteContext(engine->m_InputContext);
        if (engine->m_RenderContext)
            qvRender::DeleteRenderContext(engine->m_RenderContext, engine->m_RenderScriptContext);
        if (engine->m_HidContext)
        {
            if (engine->m_HidInitialized)
                qvHID::Final(engine->m_HidContext);
            qvHID::DeleteContext(engine->m_HidContext);
        }
        if (engine->m_NullWindowLayer)
            qvHID::SetWindowLayer(0);
        if (engine->m_GuiContext)
            qvGui::DeleteContext(engine->m_GuiContext, engine->m_GuiScriptContext);

        if (engine->m_SharedScriptContext)
            DeleteScriptContext(engine->m_SharedScriptContext);
        else
        {
            DeleteScriptContext(engine->m_GOScriptContext);
            DeleteScriptContext(engine->m_RenderScriptContext);
            DeleteScriptContext(engine->m_GuiScriptContext);
        }
        engine->m_SharedScriptContext = 0;
        engine->m_GOScriptContext = 0;
        engine->m_RenderScriptContext = 0;
        engine->m_GuiScriptContext = 0;

        if (engine->m_Factory)
            qvResource::DeleteFactory(engine->m_Factory);
        engine->m_Factory = 0;

        if (engine->m_GraphicsContext)
        {
            qvGraphics::CloseWindow(engine->m_GraphicsContext);
            qvGraphics::DeleteContext(engine->m_GraphicsContext);
        }
        if (engine->m_SystemSocket)
            qvMessage::DeleteSocket(engine->m_SystemSocket);

        if (engine->m_PhysicsContext.m_3D && engine->m_PhysicsContext.m_Context3D)
            qvPhysics::DeleteContext3D(engine->m_PhysicsContext.m_Context3D);
        else if (!engine->m_PhysicsContext.m_3D && engine->m_PhysicsContext.m_Context2D)
            qvPhysics::DeleteContext2D(engine->m_PhysicsContext.m_Context2D);

        if (engine->m_ExtensionsInitialized)
        {
            // The register and the device context are gone by now; the extensions get neither.
            qvExtension::AppParams app_params;
            app_params.m_ConfigFile = engine->m_Config;
            qvExtension::AppFinalize(&app_params);
        }
        if (engine->m_BufferContext)
            qvBuffer::DeleteContext();
        if (engine->m_Config)
            qvConfigFile::Delete(engine->m_Config);

        RecordData& record = engine->m_RecordData;
        if (record.m_Recorder)
            qvRecord::Delete(record.m_Recorder);
        free(record.m_Buffer);
        delete engine;
    }
}
