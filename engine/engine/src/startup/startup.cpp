// Engine start-up: the engine context and the ordered list of steps that brings every subsystem
// up from the command line and the project settings. The order is a contract: each step uses what
// the steps before it made, and the teardown undoes the same objects. A failing mandatory step
// logs why and returns at once; the caller then runs the teardown on the partly built engine,
// which skips everything still null.

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <qvlib/buffer.h>
#include <qvlib/profile.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include <glfw/glfw.h>
#include <hid/hid_window_layer.h>
#include <qv_engine_builtins.h>
#include <qvlib/lib.h>
#include <resource/resource_archive.h>

#include "startup_private.h"

namespace qvEngine
{
    // Used both by the constructor and as the fallback for missing display settings, so the engine
    // has a usable size before the settings are read.
    static const uint32_t DEFAULT_WIDTH = 960;
    static const uint32_t DEFAULT_HEIGHT = 640;
    static const char SYSTEM_SOCKET_NAME[] = "@system";
    static const char SYSTEM_FONT_PATH[] = "/builtins/fonts/system_font.fontc";
    static const char DEBUG_VERTEX_PROGRAM_PATH[] = "/builtins/materials/debug.vpc";
    static const char DEBUG_FRAGMENT_PROGRAM_PATH[] = "/builtins/materials/debug.fpc";
    // Both ends are allowed values. The lower one also keeps the scale away from zero, because its
    // inverse is computed in NewPhysicsContext.
    static const float MIN_PHYSICS_SCALE = 0.01f;
    static const float MAX_PHYSICS_SCALE = 1.0f;

    // Nulls the pointers and clears the flags that the teardown tests, so an engine whose start-up
    // failed at any step can be handed to Delete. The register is the exception: it is made here,
    // so it exists even when Init fails at its first step. A new member that the teardown looks at
    // must get its empty value here as well.
    Engine::Engine()
    {
        m_EngineService = 0;
        m_Config = 0;
        memset(&m_RunResult, 0, sizeof(m_RunResult));
        m_Alive = true;
        m_Register = qvGameObject::NewRegister();
        m_MainCollection = 0;
        m_InputBuffer.SetCapacity(INPUT_BUFFER_CAPACITY);
        // Sized here because FillResourceTypeContexts later puts up to six entries in without
        // growing the table.
        m_ResourceTypeContexts.SetCapacity(31, 64);
        m_GraphicsContext = 0;
        m_RenderContext = 0;
        memset(&m_PhysicsContext, 0, sizeof(m_PhysicsContext));
        memset(&m_ParticleFXContext, 0, sizeof(m_ParticleFXContext));
        m_SharedScriptContext = 0;
        m_GOScriptContext = 0;
        m_RenderScriptContext = 0;
        m_GuiScriptContext = 0;
        m_Factory = 0;
        m_GuiContext = 0;
        m_SystemSocket = 0;
        memset(&m_SpriteContext, 0, sizeof(m_SpriteContext));
        memset(&m_CollectionProxyContext, 0, sizeof(m_CollectionProxyContext));
        memset(&m_FactoryContext, 0, sizeof(m_FactoryContext));
        memset(&m_CollectionFactoryContext, 0, sizeof(m_CollectionFactoryContext));
        memset(&m_ModelContext, 0, sizeof(m_ModelContext));
        memset(&m_MeshContext, 0, sizeof(m_MeshContext));
        memset(&m_LabelContext, 0, sizeof(m_LabelContext));
        memset(&m_TilemapContext, 0, sizeof(m_TilemapContext));
        memset(&m_SoundContext, 0, sizeof(m_SoundContext));
        m_SystemFontMap = 0;
        m_HidContext = 0;
        m_InputContext = 0;
        m_GameInputBinding = 0;
        m_DisplayProfiles = 0;
        m_RenderScriptPrototype = 0;
        m_Frame = 0;
        m_UseSwVsync = false;
        m_UseVariableDt = false;
        m_WasIconified = true;
        m_QuitOnEsc = false;
        m_RunWhileIconified = false;
        m_SoundInitialized = false;
        m_HidInitialized = false;
        m_NullWindowLayer = false;
        m_BufferContext = false;
        m_ExtensionsInitialized = false;
        m_PreviousFrameTime = 0;
        m_FlipDuration = 0;
        m_FlipEndTime = 0;
        m_UpdateFrequency = 60;
        m_RefreshRate = 60;
        m_Width = DEFAULT_WIDTH;
        m_Height = DEFAULT_HEIGHT;
        m_ClearColor = 0;
        // Placeholders until the window is open; InitSubsystems then replaces them with the
        // inverse of the real window size.
        m_InvPhysicalWidth = 1.0f / DEFAULT_WIDTH;
        m_InvPhysicalHeight = 1.0f / DEFAULT_HEIGHT;
        m_Vsync = 0;
        memset(&m_RecordData, 0, sizeof(m_RecordData));
    }

    // Turns a colour setting into a byte. The first test is negated so that a value that is not a
    // number fails the comparison and becomes 0 instead of reaching the conversion.
    uint8_t ColorByte(float value)
    {
        // A setting outside [0, 1] would wrap around in the byte conversion.
        if (!(value > 0.0f))
            value = 0.0f;
        else if (value > 1.0f)
            value = 1.0f;
        // The cast drops the fraction and does not round: 0.5 gives 127.5 and so 127, and only 1.0
        // reaches 255.
        return (uint8_t)(value * 255.0f);
    }

    // The state that extensions are given: the shared one when scripts share a state, otherwise
    // that of the game objects.
    lua_State* GetExtensionLuaState(Engine* engine)
    {
        if (engine->m_SharedScriptContext)
            return qvScript::GetLuaState(engine->m_SharedScriptContext);
        return qvScript::GetLuaState(engine->m_GOScriptContext);
    }

    // Runs inside the crash handler: the Lua call stack of the game-object context.
    static void CrashExtraInfo(void* context, char* buffer, uint32_t size)
    {
        Engine* engine = (Engine*)context;
        // The context pointer is the engine that Init registered, which is why Delete removes the
        // callback before it releases anything.
        lua_State* L = GetExtensionLuaState(engine);
        if (L)
            qvCrash::AppendLuaCallstack(L, buffer, size);
    }

    // Adapts qvResource::Release to the untyped callback that a script context takes, so the
    // context can let go of module resources without knowing the factory's type.
    static void ReleaseModuleResource(void* factory, void* resource)
    {
        qvResource::Release((qvResource::HFactory)factory, resource);
    }

    // The bytes of one of the debug renderer's programs from the built-in content, a block the
    // caller frees; null with a size of 0 when it cannot be read, and the render context then
    // draws no debug primitives, which the line says.
    static void* LoadDebugProgram(qvResource::HFactory factory, const char* path, uint32_t* size)
    {
        void* data = 0;
        qvResource::Result result = qvResource::GetRaw(factory, path, &data, size);
        if (result != qvResource::RESULT_OK)
        {
            qvLogWarning("Could not load the debug renderer program '%s' (%d); debug drawing is off.", path,
                         (int)result);
            *size = 0;
            return 0;
        }
        return data;
    }

    // Makes one script context and starts it up. The factory is handed over here, so it has to
    // exist first; the teardown matches this with Finalize and DeleteContext, and deletes the
    // factory only afterwards.
    static qvScript::HContext NewScriptContext(Engine* engine)
    {
        qvScript::HContext context = qvScript::NewContext(engine->m_Config, engine->m_Factory, true);
        qvScript::SetResourceRelease(context, ReleaseModuleResource);
        qvScript::Initialize(context);
        return context;
    }

    // Describes the engine to the component types. RegisterTypes uses it to create them and the
    // teardown uses it to destroy them, so both sides are given the same set of contexts. After a
    // failed start-up some of the pointers put in may still be null.
    void FillComponentTypeCreateCtx(Engine* engine, qvGameObject::ComponentTypeCreateCtx* ctx)
    {
        ctx->m_Config = engine->m_Config;
        ctx->m_Factory = engine->m_Factory;
        ctx->m_Register = engine->m_Register;
        ctx->m_Script = engine->m_GOScriptContext;
        ctx->m_Contexts.SetCapacity(3, 8);
        ctx->m_Contexts.Put(qvHashString64("graphics"), engine->m_GraphicsContext);
        ctx->m_Contexts.Put(qvHashString64("render"), engine->m_RenderContext);
        // The two GUI entries are left out, not put in as null, when start-up stopped before the
        // GUI context was made.
        if (engine->m_GuiContext)
        {
            ctx->m_Contexts.Put(qvHashString64("gui_scriptc"), engine->m_GuiScriptContext);
            ctx->m_Contexts.Put(qvHashString64("guic"), engine->m_GuiContext);
        }
    }

    // Reads the display settings into the window parameters and also stores the requested size and
    // the clear colour in the engine, where the GUI set-up and ShowClearedFrames pick them up
    // later.
    static void OpenWindowParams(Engine* engine, qvGraphics::WindowParams* params)
    {
        qvConfigFile::HConfig config = engine->m_Config;
        engine->m_Width = (uint32_t)qvConfigFile::GetInt(config, "display.width", DEFAULT_WIDTH);
        engine->m_Height = (uint32_t)qvConfigFile::GetInt(config, "display.height", DEFAULT_HEIGHT);
        uint8_t red = ColorByte(qvConfigFile::GetFloat(config, "render.clear_color_red", 0.0f));
        uint8_t green = ColorByte(qvConfigFile::GetFloat(config, "render.clear_color_green", 0.0f));
        uint8_t blue = ColorByte(qvConfigFile::GetFloat(config, "render.clear_color_blue", 0.0f));
        uint8_t alpha = ColorByte(qvConfigFile::GetFloat(config, "render.clear_color_alpha", 0.0f));
        // Red sits in the lowest byte and alpha in the highest. Opaque red, with red and alpha at
        // 1.0, becomes 0xFF0000FF. ShowClearedFrames takes the bytes apart in the same order, so
        // the two must be changed together.
        engine->m_ClearColor = (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16 | (uint32_t)alpha << 24;

        // The four callbacks get the engine as their user data and cast it back without a check,
        // so the engine has to outlive the window; the teardown closes the window before it
        // deletes the engine.
        params->m_ResizeCallback = OnWindowResize;
        params->m_ResizeCallbackUserData = engine;
        params->m_CloseCallback = OnWindowClose;
        params->m_CloseCallbackUserData = engine;
        params->m_FocusCallback = OnWindowFocus;
        params->m_FocusCallbackUserData = engine;
        params->m_IconifyCallback = OnWindowIconify;
        params->m_IconifyCallbackUserData = engine;
        params->m_Width = engine->m_Width;
        params->m_Height = engine->m_Height;
        params->m_Samples = (uint32_t)qvConfigFile::GetInt(config, "display.samples", 0);
        params->m_Title = qvConfigFile::GetString(config, "project.title", "TestTitle");
        params->m_Fullscreen = qvConfigFile::GetInt(config, "display.fullscreen", 0) != 0;
        params->m_PrintDeviceInfo = qvConfigFile::GetInt(config, "display.display_device_info", 0) != 0;
        params->m_HighDPI = qvConfigFile::GetInt(config, "display.high_dpi", 0) != 0;
        params->m_BackgroundColor = engine->m_ClearColor;
    }

    // The physics worlds' debug view (physics.debug), in game units, as the render context's
    // debug lines and triangles: the default render script's 3D debug pass shows them.
    static void DrawPhysicsLines(const qvVMath::Point3* points, uint32_t point_count, const qvVMath::Vector4& color,
                                 void* user_data)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)user_data;
        for (uint32_t i = 0; i + 1 < point_count; i += 2)
            qvRender::Line3D(render_context, points[i], points[i + 1], color, color);
    }

    static void DrawPhysicsTriangles(const qvVMath::Point3* points, uint32_t point_count, const qvVMath::Vector4& color,
                                     void* user_data)
    {
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)user_data;
        // Takes the points three at a time and ignores the rest: seven points draw two triangles,
        // from points 0 and 3, and the last point is left over.
        for (uint32_t i = 0; i + 2 < point_count; i += 3)
            qvRender::Triangle3D(render_context, points + i, color);
    }

    // Creates either the 2D or the 3D physics context from the settings and connects its debug
    // view to the renderer. The render context must already exist, because its pointer is stored
    // as the callbacks' user data.
    static void NewPhysicsContext(Engine* engine)
    {
        qvConfigFile::HConfig config = engine->m_Config;
        qvPhysics::NewContextParams params;
        params.m_WorldCount = (uint32_t)qvConfigFile::GetInt(config, "physics.world_count", 4);
        params.m_Gravity = qvVMath::Vector3(qvConfigFile::GetFloat(config, "physics.gravity_x", 0.0f),
                                            qvConfigFile::GetFloat(config, "physics.gravity_y", -10.0f),
                                            qvConfigFile::GetFloat(config, "physics.gravity_z", 0.0f));
        params.m_Scale = qvConfigFile::GetFloat(config, "physics.scale", 1.0f);
        params.m_RayCastLimit2D = (uint32_t)qvConfigFile::GetInt(config, "physics.ray_cast_limit_2d", 64);
        params.m_RayCastLimit3D = (uint32_t)qvConfigFile::GetInt(config, "physics.ray_cast_limit_3d", 128);
        params.m_TriggerOverlapCapacity = (uint32_t)qvConfigFile::GetInt(config, "physics.trigger_overlap_capacity", 16);
        params.m_VelocityThreshold = qvConfigFile::GetFloat(config, "physics.velocity_threshold", 1.0f);
        // Written so that a scale that is not a number is clamped too.
        if (!(params.m_Scale >= MIN_PHYSICS_SCALE && params.m_Scale <= MAX_PHYSICS_SCALE))
        {
            qvLogWarning("Physics scale must be in the range %.2f - %.2f and has been clamped.", MIN_PHYSICS_SCALE,
                         MAX_PHYSICS_SCALE);
            // A scale of 0.001 becomes 0.01 and one of 5 becomes 1. A value that is not a number
            // fails this comparison as well and so takes the upper limit. The clamp has to come
            // before the context is created and before the inverse is computed.
            params.m_Scale = params.m_Scale < MIN_PHYSICS_SCALE ? MIN_PHYSICS_SCALE : MAX_PHYSICS_SCALE;
        }
        params.m_ContactImpulseLimit = qvConfigFile::GetFloat(config, "physics.contact_impulse_limit", 0.0f);
        params.m_AllowDynamicTransforms = qvConfigFile::GetInt(config, "physics.allow_dynamic_transforms", 1) != 0;

        qvGameSystem::PhysicsContext& context = engine->m_PhysicsContext;
        const char* type = qvConfigFile::GetString(config, "physics.type", "2D");
        // The comparison ignores case, so "3d" works too. Anything else ends up as 2D, with a
        // warning when the text was not "2D" in some spelling.
        if (strcasecmp(type, "3D") == 0)
        {
            context.m_Context3D = qvPhysics::NewContext3D(params);
            // The teardown reads m_3D to decide which of the two contexts to delete, so it must
            // agree with the one that was created.
            context.m_3D = true;
        }
        else
        {
            if (strcasecmp(type, "2D") != 0)
                qvLogWarning("Unsupported physics type '%s'. Defaults to 2D", type);
            context.m_Context2D = qvPhysics::NewContext2D(params);
            context.m_3D = false;
        }
        qvPhysics::DebugCallbacks debug_callbacks;
        debug_callbacks.m_DrawLines = DrawPhysicsLines;
        debug_callbacks.m_DrawTriangles = DrawPhysicsTriangles;
        debug_callbacks.m_UserData = engine->m_RenderContext;
        debug_callbacks.m_Scale = params.m_Scale;
        // The scale is at least 0.01 here, so the inverse lies between 1 and 100.
        debug_callbacks.m_InvScale = 1.0f / params.m_Scale;
        // The type chosen above left just one of the two pointers set, as the constructor zeroed
        // both, so one of these two calls runs.
        if (context.m_Context3D)
            qvPhysics::SetDebugCallbacks3D(context.m_Context3D, debug_callbacks);
        if (context.m_Context2D)
            qvPhysics::SetDebugCallbacks2D(context.m_Context2D, debug_callbacks);
        context.m_MaxCollisionCount = (uint32_t)qvConfigFile::GetInt(config, "physics.max_collisions", 64);
        context.m_MaxContactPointCount = (uint32_t)qvConfigFile::GetInt(config, "physics.max_contacts", 128);
        context.m_Debug = qvConfigFile::GetInt(config, "physics.debug", 0) != 0;
    }

    // Hands the component types their limits and the contexts they work with. It copies pointers
    // as they are at this moment, so the factory, the render context and the script contexts must
    // be made before it, and RegisterTypes, which passes these structures on, must come after it.
    static void FillComponentContexts(Engine* engine, int32_t max_rig_instances, int32_t max_models)
    {
        qvConfigFile::HConfig config = engine->m_Config;
        qvScript::HContext factory_script_context =
            engine->m_SharedScriptContext ? engine->m_SharedScriptContext : engine->m_GOScriptContext;

        engine->m_SpriteContext.m_RenderContext = engine->m_RenderContext;
        engine->m_SpriteContext.m_MaxSpriteCount = (uint32_t)qvConfigFile::GetInt(config, "sprite.max_count", 128);
        // Keeps the lowest bit of the setting only: 1 turns subpixels on, 0 turns them off, and an
        // even number such as 2 counts as off. The label setting below is read in the same way.
        engine->m_SpriteContext.m_Subpixels = qvConfigFile::GetInt(config, "sprite.subpixels", 1) & 1;

        engine->m_ModelContext.m_RenderContext = engine->m_RenderContext;
        engine->m_ModelContext.m_Factory = engine->m_Factory;
        // One limit has to serve both settings, so the larger wins: 128 rig instances and 200
        // models give room for 200.
        engine->m_ModelContext.m_MaxModelCount = (uint32_t)(max_rig_instances > max_models ? max_rig_instances : max_models);

        engine->m_MeshContext.m_RenderContext = engine->m_RenderContext;
        engine->m_MeshContext.m_Factory = engine->m_Factory;
        engine->m_MeshContext.m_MaxMeshCount = (uint32_t)qvConfigFile::GetInt(config, "mesh.max_count", 128);

        engine->m_LabelContext.m_RenderContext = engine->m_RenderContext;
        engine->m_LabelContext.m_MaxLabelCount = (uint32_t)qvConfigFile::GetInt(config, "label.max_count", 64);
        engine->m_LabelContext.m_Subpixels = qvConfigFile::GetInt(config, "label.subpixels", 1) & 1;

        engine->m_TilemapContext.m_RenderContext = engine->m_RenderContext;
        engine->m_TilemapContext.m_MaxTilemapCount = (uint32_t)qvConfigFile::GetInt(config, "tilemap.max_count", 16);
        engine->m_TilemapContext.m_MaxTileCount = (uint32_t)qvConfigFile::GetInt(config, "tilemap.max_tile_count", 2048);

        engine->m_SoundContext.m_MaxComponentCount = (uint32_t)qvConfigFile::GetInt(config, "sound.max_component_count", 32);

        engine->m_CollectionProxyContext.m_Factory = engine->m_Factory;
        engine->m_CollectionProxyContext.m_MaxCollectionProxyCount =
            (uint32_t)qvConfigFile::GetInt(config, "collection_proxy.max_count", 8);

        engine->m_FactoryContext.m_ScriptContext = factory_script_context;
        engine->m_FactoryContext.m_MaxFactoryCount = (uint32_t)qvConfigFile::GetInt(config, "factory.max_count", 128);

        engine->m_CollectionFactoryContext.m_ScriptContext = factory_script_context;
        engine->m_CollectionFactoryContext.m_MaxCollectionFactoryCount =
            (uint32_t)qvConfigFile::GetInt(config, "collectionfactory.max_count", 128);
    }

    // Gives the resource types their contexts, looked up by the hash of the type name. The table
    // is a member of the engine because the teardown passes the same one to DeregisterTypes.
    static void FillResourceTypeContexts(Engine* engine)
    {
        qvHashTable<uint64_t, void*>& contexts = engine->m_ResourceTypeContexts;
        contexts.Put(qvHashString64("goc"), engine->m_Register);
        contexts.Put(qvHashString64("collectionc"), engine->m_Register);
        // Lua modules get the address of the engine's list of script contexts, not a single
        // context. The list therefore has to be filled before this call and stay where it is while
        // the types are registered.
        contexts.Put(qvHashString64("luac"), &engine->m_ScriptContexts);
        contexts.Put(qvHashString64("scriptc"), engine->m_GOScriptContext);
        if (engine->m_GuiContext)
        {
            contexts.Put(qvHashString64("gui_scriptc"), engine->m_GuiScriptContext);
            contexts.Put(qvHashString64("guic"), engine->m_GuiContext);
        }
    }

    // Registers the resource types, then the component types, and then creates the component
    // types. The first failure ends it, and the types already registered are left for the teardown
    // to remove. LoadBootstrapResources depends on this having succeeded, since it asks the
    // factory for resources by type.
    static bool RegisterTypes(Engine* engine)
    {
        if (qvResource::RegisterTypes(engine->m_Factory, &engine->m_ResourceTypeContexts) != qvResource::RESULT_OK)
            return false;
        if (qvGameSystem::RegisterResourceTypes(engine->m_Factory, engine->m_RenderContext, engine->m_InputContext,
                                                &engine->m_PhysicsContext) != qvResource::RESULT_OK)
            return false;
        if (qvGameSystem::RegisterComponentTypes(engine->m_Factory, engine->m_Register, engine->m_RenderContext,
                                                 &engine->m_PhysicsContext, &engine->m_ParticleFXContext,
                                                 &engine->m_SpriteContext, &engine->m_CollectionProxyContext,
                                                 &engine->m_FactoryContext, &engine->m_CollectionFactoryContext,
                                                 &engine->m_ModelContext, &engine->m_MeshContext,
                                                 &engine->m_LabelContext, &engine->m_TilemapContext,
                                                 &engine->m_SoundContext) != qvGameObject::RESULT_OK)
            return false;
        qvGameObject::ComponentTypeCreateCtx create_ctx;
        FillComponentTypeCreateCtx(engine, &create_ctx);
        // Runs last because it works on the types that the calls above have registered.
        return qvGameObject::CreateRegisteredComponentTypes(&create_ctx) == qvGameObject::RESULT_OK;
    }

    // The resource a setting names, which must be of the type given: the engine reads it as one.
    // A failure (the factory has said why) is FATAL, naming the setting and the path.
    static bool GetSettingResource(Engine* engine, const char* setting, const char* path, const char* extension,
                                   void** resource)
    {
        // On success the caller holds a reference to the resource and has to release it. On
        // failure the pointer is set to null, so the teardown finds nothing to release.
        if (qvResource::GetOfType(engine->m_Factory, path, extension, 0, setting, resource) == qvResource::RESULT_OK)
            return true;
        *resource = 0;
        qvLogFatal("Could not load '%s' named by the setting %s.", path, setting);
        return false;
    }

    // The built-in and bootstrap resources. The built-in archive is let go only after the last of
    // them is loaded: the default render script and display profiles come from it too.
    static bool LoadBootstrapResources(Engine* engine)
    {
        qvConfigFile::HConfig config = engine->m_Config;
        qvResource::HFactory factory = engine->m_Factory;
        if (qvResource::Get(factory, SYSTEM_FONT_PATH, (void**)&engine->m_SystemFontMap) != qvResource::RESULT_OK)
        {
            qvLogFatal("Could not load system font map '%s'.", SYSTEM_FONT_PATH);
            qvLogError("Unable to load bootstrap data.");
            return false;
        }
        // The render context was created without a font map. The font can only be loaded once the
        // resource types are registered, and that registration needs the render context, so the
        // font is handed over afterwards.
        qvRender::SetSystemFontMap(engine->m_RenderContext, engine->m_SystemFontMap);

        const char* gamepads = qvConfigFile::GetString(config, "input.gamepads", 0);
        // The setting has no default, so a project without it goes on with no gamepad maps. Once
        // it is set, a file that cannot be loaded ends start-up.
        if (gamepads)
        {
            const qvInputQDF::GamepadMaps* maps = 0;
            if (!GetSettingResource(engine, "input.gamepads", gamepads, "gamepadsc", (void**)&maps))
            {
                qvLogError("Unable to load bootstrap data.");
                return false;
            }
            qvInput::RegisterGamepads(engine->m_InputContext, maps);
            // The maps are needed only for the registration, so the reference is given back at
            // once and no engine member keeps it.
            qvResource::Release(factory, (void*)maps);
        }

        // The three resources below are loaded in a chain that stops at the first failure. Each
        // pointer goes straight into the engine, so those loaded before the failure are released
        // by the teardown.
        const char* binding = qvConfigFile::GetString(config, "input.game_binding", "/input/game.input_bindingc");
        const char* render = qvConfigFile::GetString(config, "bootstrap.render", "/builtins/render/default.renderc");
        const char* profiles = qvConfigFile::GetString(config, "display.display_profiles",
                                                       "/builtins/render/default.display_profilesc");
        // An empty bootstrap.render leaves the game without a render script: each frame is then
        // cleared and drawn in one pass.
        if (!GetSettingResource(engine, "input.game_binding", binding, "input_bindingc",
                                (void**)&engine->m_GameInputBinding) ||
            (render[0] != 0 && !GetSettingResource(engine, "bootstrap.render", render, "renderc",
                                                   (void**)&engine->m_RenderScriptPrototype)) ||
            !GetSettingResource(engine, "display.display_profiles", profiles, "display_profilesc",
                                (void**)&engine->m_DisplayProfiles))
        {
            qvLogError("Unable to load bootstrap data.");
            return false;
        }

        if (qvConfigFile::GetInt(config, "qvengine.unload_builtins", 1) != 0)
            qvResource::ReleaseBuiltinsManifest(factory);

        // The GUI context was made before either resource could be loaded, so both are passed on
        // here. The engine keeps the references and releases them in the teardown.
        qvGui::SetDefaultFont(engine->m_GuiContext, engine->m_SystemFontMap);
        qvGui::SetDisplayProfiles(engine->m_GuiContext, engine->m_DisplayProfiles);
        return true;
    }

    // Draws three frames of plain clear colour, so that the window shows the project's background
    // while the render script, the script libraries and the main collection are still being
    // brought up.
    static void ShowClearedFrames(Engine* engine)
    {
        qvGraphics::HContext graphics = engine->m_GraphicsContext;
        uint32_t color = engine->m_ClearColor;
        for (uint32_t i = 0; i < 3; ++i)
        {
            qvGraphics::BeginFrame(graphics);
            // Uses the size the window really has, which can differ from the one asked for in the
            // settings.
            qvGraphics::SetViewport(graphics, 0, 0, (int32_t)qvGraphics::GetWindowWidth(graphics),
                                    (int32_t)qvGraphics::GetWindowHeight(graphics));
            // Shifting and then casting to a byte picks out one channel: for 0xFF0000FF this gives
            // red 255, green 0, blue 0 and alpha 255.
            qvGraphics::Clear(graphics, qvGraphics::BUFFER_TYPE_COLOR_BIT, (uint8_t)color, (uint8_t)(color >> 8),
                              (uint8_t)(color >> 16), (uint8_t)(color >> 24), 1.0f, 0);
            qvGraphics::Flip(graphics);
        }
    }

    // Lists the Lua states that get the game libraries and returns how many there are, from none
    // to two. A shared state is listed once, so the libraries are not set up twice in it. With
    // separate states the render script's is left out. Null contexts are skipped because the
    // teardown calls this on a partly built engine too.
    uint32_t GetGameLuaStates(Engine* engine, lua_State* states[2])
    {
        uint32_t count = 0;
        if (engine->m_SharedScriptContext)
            states[count++] = qvScript::GetLuaState(engine->m_SharedScriptContext);
        else
        {
            if (engine->m_GOScriptContext)
                states[count++] = qvScript::GetLuaState(engine->m_GOScriptContext);
            if (engine->m_GuiScriptContext)
                states[count++] = qvScript::GetLuaState(engine->m_GuiScriptContext);
        }
        return count;
    }

    // Sets up the game libraries in each state that GetGameLuaStates lists, reusing one context
    // structure and changing only its Lua state. It stops at the first state that fails; the
    // teardown walks the same list to undo the work.
    static bool InitializeScriptLibs(Engine* engine)
    {
        qvGameSystem::ScriptLibContext context;
        context.m_Factory = engine->m_Factory;
        context.m_Register = engine->m_Register;
        lua_State* states[2];
        uint32_t count = GetGameLuaStates(engine, states);
        for (uint32_t i = 0; i < count; ++i)
        {
            context.m_LuaState = states[i];
            if (!qvGameSystem::InitializeScriptLibs(&context))
                return false;
        }
        return true;
    }

    // Steps 16 on, inside the profiler sample "Init".
    // The count and capacity settings, each within what the systems that size their storage by it
    // can hold: a negative count read as unsigned, or one past a million, would ask for gigabytes
    // and stop the player in an allocation instead of saying which setting is wrong.
    struct CountSetting
    {
        // Must match the key used where the setting is read, letter for letter; a key that matches
        // nothing is passed over as an absent setting.
        const char* m_Key;
        // Both bounds are allowed values.
        int32_t     m_Min;
        int32_t     m_Max;
    };
    // This is 1048576, well inside a signed 32-bit number, so the casts to unsigned further on do
    // not change a value that passed the check.
    static const int32_t MAX_COUNT_SETTING = 1 << 20;
    static const CountSetting COUNT_SETTINGS[] = {
        // Its upper bound is the collections' own, which fails start-up with a line of its own.
        {"collection.max_instances", 1, 0x7fffffff},
        {"collection.max_input_stack_entries", 0, MAX_COUNT_SETTING},
        {"resource.max_resources", 1, MAX_COUNT_SETTING},
        {"graphics.max_draw_calls", 0, MAX_COUNT_SETTING},
        {"graphics.max_characters", 0, MAX_COUNT_SETTING},
        {"graphics.max_debug_vertices", 0, MAX_COUNT_SETTING},
        {"graphics.memory_size", 0, 4095},
        {"physics.world_count", 0, 4096},
        {"physics.ray_cast_limit_2d", 0, MAX_COUNT_SETTING},
        {"physics.ray_cast_limit_3d", 0, MAX_COUNT_SETTING},
        {"physics.trigger_overlap_capacity", 0, MAX_COUNT_SETTING},
        {"physics.max_collisions", 0, MAX_COUNT_SETTING},
        {"physics.max_contacts", 0, MAX_COUNT_SETTING},
        {"sprite.max_count", 0, MAX_COUNT_SETTING},
        {"model.max_count", 0, MAX_COUNT_SETTING},
        {"rig.max_instance_count", 0, MAX_COUNT_SETTING},
        {"mesh.max_count", 0, MAX_COUNT_SETTING},
        {"label.max_count", 0, MAX_COUNT_SETTING},
        {"tilemap.max_count", 0, MAX_COUNT_SETTING},
        {"tilemap.max_tile_count", 0, MAX_COUNT_SETTING},
        {"sound.max_component_count", 0, MAX_COUNT_SETTING},
        {"collection_proxy.max_count", 0, MAX_COUNT_SETTING},
        {"factory.max_count", 0, MAX_COUNT_SETTING},
        {"collectionfactory.max_count", 0, MAX_COUNT_SETTING},
        {"particle_fx.max_count", 0, MAX_COUNT_SETTING},
        {"particle_fx.max_particle_count", 0, MAX_COUNT_SETTING},
        {"particle_fx.max_emitter_count", 0, MAX_COUNT_SETTING},
        {"gui.max_count", 0, MAX_COUNT_SETTING},
        {"gui.max_particlefx_count", 0, MAX_COUNT_SETTING},
        {"gui.max_particle_count", 0, MAX_COUNT_SETTING},
        {"gui.max_instance_count", 0, MAX_COUNT_SETTING},
    };

    // Goes through the whole table before it answers, so one failed start names every setting that
    // is out of range instead of just the first.
    static bool CheckCountSettings(qvConfigFile::HConfig config)
    {
        bool valid = true;
        for (const CountSetting& setting : COUNT_SETTINGS)
        {
            // A value past 32 bits reads as its low bits; the text says what was written.
            const char* text = qvConfigFile::GetString(config, setting.m_Key, 0);
            // An absent setting is not checked, because the code that reads it supplies its own
            // default.
            if (text == 0)
                continue;
            char* end = 0;
            long long value = strtoll(text, &end, 10);
            // Text that does not begin with a number leaves end at text and is let through here. A
            // number too large even for strtoll comes back as the largest long long, which is
            // still above the maximum and is reported. For sprite.max_count, "-5" is refused and
            // "0" is accepted.
            if (end != text && (value < setting.m_Min || value > setting.m_Max))
            {
                qvLogFatal("The setting %s is %s: it must be between %d and %d.", setting.m_Key, text,
                           (int)setting.m_Min, (int)setting.m_Max);
                valid = false;
            }
        }
        return valid;
    }

    // Brings up the subsystems in the order they depend on each other: window, resource factory,
    // script contexts, devices, renderer, GUI and physics, then the types, the resources that need
    // those types, and the main collection. Each object is stored in the engine as soon as it
    // exists, so a return of false at any point leaves the teardown able to find it. A new step
    // belongs after whatever it uses.
    static bool InitSubsystems(Engine* engine, const ProjectLocation& location, const CommandLineFlags& flags,
                               const char* update_order)
    {
        QV_PROFILE_SCOPE("Engine", "Init");
        qvConfigFile::HConfig config = engine->m_Config;
        // Comes first because the steps below cast these settings to unsigned without checking
        // them again.
        if (!CheckCountSettings(config))
            return false;

        qvGraphics::ContextParams graphics_params;
        // Only the exact text "linear", which is also the default, selects the first value; any
        // other text selects the second without a warning.
        graphics_params.m_DefaultTextureMinFilter =
            strcmp(qvConfigFile::GetString(config, "graphics.default_texture_min_filter", "linear"), "linear") == 0 ? 5 : 3;
        graphics_params.m_DefaultTextureMagFilter =
            strcmp(qvConfigFile::GetString(config, "graphics.default_texture_mag_filter", "linear"), "linear") == 0 ? 2 : 1;
        graphics_params.m_VerifyGraphicsCalls = flags.m_VerifyGraphicsCalls;
        // The command line can switch this on but not off: either the flag or the setting is
        // enough. The validation layers below follow the same rule.
        graphics_params.m_RenderDocRequested =
            flags.m_RenderDoc || qvConfigFile::GetInt(config, "graphics.use_renderdoc", 0) != 0;
        graphics_params.m_UseValidationLayers =
            flags.m_ValidationLayers || qvConfigFile::GetInt(config, "graphics.use_validationlayers", 0) != 0;
        // The setting is in megabytes and the shift turns it into bytes, so 16 becomes 16777216.
        // This is why the table above stops at 4095: 4096 shifted by 20 no longer fits in 32 bits
        // and would become 0.
        graphics_params.m_GraphicsMemorySize = (uint32_t)qvConfigFile::GetInt(config, "graphics.memory_size", 0) << 20;
        engine->m_GraphicsContext = qvGraphics::NewContext(&graphics_params);
        if (!engine->m_GraphicsContext)
        {
            qvLogFatal("Unable to create the graphics context.");
            return false;
        }

        qvGraphics::WindowParams window_params;
        // Must precede OpenWindow, since the size, the title and the callbacks are passed to it in
        // this structure.
        OpenWindowParams(engine, &window_params);
        int32_t window_result = qvGraphics::OpenWindow(engine->m_GraphicsContext, &window_params);
        if (window_result != qvGraphics::OPEN_WINDOW_OK)
        {
            qvLogFatal("Could not open window (%d).", (int)window_result);
            return false;
        }

        uint32_t dpi = qvGraphics::GetDisplayDpi(engine->m_GraphicsContext);
        // Read back from the open window because the system may not grant the size asked for. The
        // real size goes to the GUI as the physical size, while engine->m_Width and m_Height keep
        // the project's own size.
        uint32_t window_width = qvGraphics::GetWindowWidth(engine->m_GraphicsContext);
        uint32_t window_height = qvGraphics::GetWindowHeight(engine->m_GraphicsContext);
        engine->m_InvPhysicalWidth = 1.0f / (float)window_width;
        engine->m_InvPhysicalHeight = 1.0f / (float)window_height;
        engine->m_UseSwVsync = false;
        engine->m_RunWhileIconified = qvConfigFile::GetInt(config, "engine.run_while_iconified", 0) != 0;
        qvGameSystem::OnWindowCreated(window_width, window_height);

        InitFrameTiming(engine);

        qvResource::NewFactoryParams factory_params;
        factory_params.m_MaxResources = (uint32_t)qvConfigFile::GetInt(config, "resource.max_resources", 1024);
        factory_params.m_Flags = 0;
        factory_params.m_HttpTimeout =
            qvConfigFile::HttpTimeoutMicroseconds(qvConfigFile::GetFloat(config, "network.http_timeout", 0.0f));
        // The list of loaders belongs to the process and not to this engine. Clearing it first
        // keeps an engine started again in the same process from adding the loaders twice, and
        // they have to be in place before NewFactory opens an archive.
        qvResource::ClearArchiveLoaders();
        qvResourceArchive::RegisterDefaultArchiveLoader();
        // Reloading and the HTTP cache are debug features; outside debug mode the
        // resource.http_cache setting has no effect.
        if (qvLib::IsDebugMode())
        {
            factory_params.m_Flags |= qvResource::FACTORY_FLAG_RELOAD;
            if (qvConfigFile::GetInt(config, "resource.http_cache", 1) != 0)
                factory_params.m_Flags |= qvResource::FACTORY_FLAG_HTTP_CACHE;
        }
        // The flag and the extra archive loaders go together, so switching live update off leaves
        // out both.
        if (qvConfigFile::GetInt(config, "liveupdate.enabled", 1) != 0)
        {
            factory_params.m_Flags |= qvResource::FACTORY_FLAG_LIVEUPDATE;
            qvLiveUpdate::RegisterArchiveLoaders();
        }
        // The built-in content is linked into the executable, so the font, the debug programs and
        // the default render script can be loaded whatever the project's own address is.
        factory_params.m_BuiltinsArchiveIndex = QV_ENGINE_BUILTINS_ARCI;
        factory_params.m_BuiltinsArchiveIndexSize = QV_ENGINE_BUILTINS_ARCI_SIZE;
        factory_params.m_BuiltinsArchiveData = QV_ENGINE_BUILTINS_ARCD;
        factory_params.m_BuiltinsArchiveDataSize = QV_ENGINE_BUILTINS_ARCD_SIZE;
        factory_params.m_BuiltinsManifest = QV_ENGINE_BUILTINS_QVMANIFEST;
        factory_params.m_BuiltinsManifestSize = QV_ENGINE_BUILTINS_QVMANIFEST_SIZE;
        // The setting wins over the address that SetResourceLocation worked out from the project
        // file.
        const char* uri = qvConfigFile::GetString(config, "resource.uri", location.m_DefaultUri);
        qvLogInfo("Loading data from: %s", uri);
        engine->m_Factory = qvResource::NewFactory(&factory_params, uri);
        if (!engine->m_Factory)
            return false;

        qvScript::ClearLuaRefCount();
        // The script contexts need the factory and the settings, and the render context, the GUI
        // context and the component types made below need the script contexts.
        if (qvConfigFile::GetInt(config, "script.shared_state", 0) != 0)
        {
            engine->m_SharedScriptContext = NewScriptContext(engine);
            // The four pointers name one and the same context. The teardown therefore looks at
            // m_SharedScriptContext first and deletes it once, instead of deleting each of the
            // other three.
            engine->m_GOScriptContext = engine->m_SharedScriptContext;
            engine->m_RenderScriptContext = engine->m_SharedScriptContext;
            engine->m_GuiScriptContext = engine->m_SharedScriptContext;
            // A single entry, so that the Lua module type sees the shared context once and not
            // three times.
            engine->m_ScriptContexts.SetCapacity(1);
            engine->m_ScriptContexts.Push(engine->m_SharedScriptContext);
        }
        else
        {
            // m_SharedScriptContext stays null in this branch, and that is how the rest of the
            // engine tells that the states are separate.
            engine->m_GOScriptContext = NewScriptContext(engine);
            engine->m_GuiScriptContext = NewScriptContext(engine);
            engine->m_RenderScriptContext = NewScriptContext(engine);
            engine->m_ScriptContexts.SetCapacity(3);
            engine->m_ScriptContexts.Push(engine->m_GOScriptContext);
            engine->m_ScriptContexts.Push(engine->m_RenderScriptContext);
            engine->m_ScriptContexts.Push(engine->m_GuiScriptContext);
        }

        // A graphics device without a window of the window layer (the null adapter, on a machine
        // without a display) leaves the device layer nothing to read: it gets the empty layer.
        if (glfwGetWindowParam(GLFW_OPENED) == 0)
        {
            // The layer has to be swapped before qvHID::Init, which would otherwise start on a
            // window layer without a window.
            qvHID::SetWindowLayer(NullLayer::GetWindowLayer());
            // Tells the teardown to put the default layer back, because the layer is set for the
            // whole process and would outlast this engine.
            engine->m_NullWindowLayer = true;
        }
        qvHID::Init(engine->m_HidContext);
        // The device context has existed since Init, but was not started until now. The flag lets
        // the teardown call Final only on a context that was started, while it deletes the context
        // in either case.
        engine->m_HidInitialized = true;

        qvSound::InitializeParams sound_params;
        qvSound::SetDefaultInitializeParams(&sound_params);
        sound_params.m_OutputDevice = "default";
        sound_params.m_UseThread = qvConfigFile::GetInt(config, "sound.use_thread", 1) != 0;
        // Set before the attempt and whatever its result, so the teardown finalizes the sound
        // system after a failed start too. A failure here is only a warning: the game runs on
        // without sound.
        engine->m_SoundInitialized = true;
        if (qvSound::Initialize(config, &sound_params) == 0)
            qvLogInfo("Initialised sound device '%s'", sound_params.m_OutputDevice);
        else
            qvLogWarning("Failed to initialize sound system.");

        int32_t max_instances = qvConfigFile::GetInt(config, "collection.max_instances", 1024);
        // Set on the register before any collection is loaded, since it is the default for the
        // collections made later.
        qvGameObject::Result go_result = qvGameObject::SetDefaultCollectionCapacity(engine->m_Register, (uint32_t)max_instances);
        if (go_result != qvGameObject::RESULT_OK)
        {
            qvLogFatal("Failed to set max instance count for collections (%d)", (int)go_result);
            return false;
        }
        qvGameObject::SetDefaultInputStackCapacity(
            engine->m_Register, (uint32_t)qvConfigFile::GetInt(config, "collection.max_input_stack_entries", 16));

        qvRender::RenderContextParams render_params;
        render_params.m_ScriptContext = engine->m_RenderScriptContext;
        // A program that cannot be loaded comes back as null with a size of 0, and start-up goes
        // on without debug drawing.
        void* debug_vertex_program = LoadDebugProgram(engine->m_Factory, DEBUG_VERTEX_PROGRAM_PATH,
                                                      &render_params.m_VertexProgramDataSize);
        void* debug_fragment_program = LoadDebugProgram(engine->m_Factory, DEBUG_FRAGMENT_PROGRAM_PATH,
                                                        &render_params.m_FragmentProgramDataSize);
        render_params.m_VertexProgramData = debug_vertex_program;
        render_params.m_FragmentProgramData = debug_fragment_program;
        render_params.m_MaxRenderObjects = (uint32_t)qvConfigFile::GetInt(config, "graphics.max_draw_calls", 1024);
        render_params.m_MaxCharacters = (uint32_t)qvConfigFile::GetInt(config, "graphics.max_characters", 8192);
        render_params.m_CommandBufferSize = 1024;
        render_params.m_MaxDebugVertexCount = (uint32_t)qvConfigFile::GetInt(config, "graphics.max_debug_vertices", 10000);
        engine->m_RenderContext = qvRender::NewRenderContext(engine->m_GraphicsContext, render_params);
        // The debug renderer has made its programs from the bytes.
        free(debug_vertex_program);
        // free does nothing with the null pointer of a program that was not loaded.
        free(debug_fragment_program);

        qvGameObject::InitializeScript(engine->m_Register, engine->m_GOScriptContext);

        // These fields are filled here and the other component structures in
        // FillComponentContexts; both have to be done before RegisterTypes passes the structures
        // on.
        engine->m_ParticleFXContext.m_Factory = engine->m_Factory;
        engine->m_ParticleFXContext.m_RenderContext = engine->m_RenderContext;
        engine->m_ParticleFXContext.m_MaxParticleFXCount = (uint32_t)qvConfigFile::GetInt(config, "particle_fx.max_count", 64);
        engine->m_ParticleFXContext.m_MaxParticleCount =
            (uint32_t)qvConfigFile::GetInt(config, "particle_fx.max_particle_count", 1024);
        engine->m_ParticleFXContext.m_MaxEmitterCount =
            (uint32_t)qvConfigFile::GetInt(config, "particle_fx.max_emitter_count", 64);
        engine->m_ParticleFXContext.m_Debug = 0;

        qvInput::NewContextParams input_params;
        // The input context reads from the device context, which is why the teardown deletes the
        // input context first.
        input_params.m_HidContext = engine->m_HidContext;
        input_params.m_RepeatDelay = qvConfigFile::GetFloat(config, "input.repeat_delay", 0.5f);
        input_params.m_RepeatInterval = qvConfigFile::GetFloat(config, "input.repeat_interval", 0.2f);
        engine->m_InputContext = qvInput::NewContext(input_params);

        qvMessage::Result socket_result = qvMessage::NewSocket(SYSTEM_SOCKET_NAME, &engine->m_SystemSocket);
        if (socket_result != qvMessage::RESULT_OK)
        {
            // Set back to null so the teardown does not try to delete a socket that was never
            // made.
            engine->m_SystemSocket = 0;
            qvLogFatal("Unable to create system socket: %s (%d)", SYSTEM_SOCKET_NAME, (int)socket_result);
            return false;
        }

        // Two settings for one limit: FillComponentContexts gives the model components the larger
        // of them.
        int32_t max_rig_instances = qvConfigFile::GetInt(config, "rig.max_instance_count", 128);
        int32_t max_models = qvConfigFile::GetInt(config, "model.max_count", 128);

        qvGui::NewContextParams gui_params;
        gui_params.m_ScriptContext = engine->m_GuiScriptContext;
        gui_params.m_GetURLCallback = qvGameSystem::GuiGetURLCallback;
        gui_params.m_GetUserDataCallback = qvGameSystem::GuiGetUserDataCallback;
        gui_params.m_ResolvePathCallback = qvGameSystem::GuiResolvePathCallback;
        gui_params.m_GetTextMetricsCallback = qvGameSystem::GuiGetTextMetricsCallback;
        // The GUI gets two sizes. The physical one is that of the real window and follows later
        // resizes through OnWindowResize; the project size comes from the settings and is what the
        // layouts were made for.
        gui_params.m_PhysicalWidth = window_width;
        gui_params.m_PhysicalHeight = window_height;
        gui_params.m_DefaultProjectWidth = engine->m_Width;
        gui_params.m_DefaultProjectHeight = engine->m_Height;
        gui_params.m_Dpi = dpi;
        engine->m_GuiContext = qvGui::NewContext(gui_params);

        // The order of these calls matters: physics needs the render context, the component
        // structures and the type table need what was made above, the registration needs both of
        // them, and the bootstrap resources can be loaded only when their types are known.
        NewPhysicsContext(engine);
        FillComponentContexts(engine, max_rig_instances, max_models);
        FillResourceTypeContexts(engine);
        if (!RegisterTypes(engine))
            return false;
        if (!LoadBootstrapResources(engine))
            return false;

        ShowClearedFrames(engine);

        // The prototype is null when bootstrap.render is empty, and the test then skips the call.
        // With a render script, any result other than OK ends start-up.
        if (engine->m_RenderScriptPrototype &&
            qvRender::InitRenderScriptInstance(engine->m_RenderScriptPrototype->m_Instance) !=
                qvRender::RENDER_SCRIPT_RESULT_OK)
        {
            qvLogFatal("Render script could not be initialized.");
            return false;
        }

        // Runs before the main collection is loaded, so that its scripts find the libraries
        // already in their Lua state.
        if (!InitializeScriptLibs(engine))
            return false;

        qvLiveUpdate::Initialize(engine->m_Factory);

        const char* main_collection = qvConfigFile::GetString(config, "bootstrap.main_collection", "/logic/main.collectionc");
        // Stored in the engine directly, so the teardown releases the collection along with
        // everything it brought in.
        if (!GetSettingResource(engine, "bootstrap.main_collection", main_collection, "collectionc",
                                (void**)&engine->m_MainCollection))
            return false;
        qvGameObject::Init(engine->m_MainCollection);

        // update_order is null when the project does not set it. The sort has to follow, because
        // it puts the component types into the order just applied.
        qvGameObject::ApplyUpdateOrder(engine->m_Register, engine->m_Factory, update_order);
        qvGameObject::SortComponentTypes(engine->m_Register);

        uint64_t now = qvTime::GetTime();
        // The time is in microseconds, so this places the previous frame about a sixtieth of a
        // second ago. The first frame then measures a normal step and not one close to zero, or
        // one counted from the constructor's 0.
        engine->m_PreviousFrameTime = now - 16666;
        engine->m_FlipEndTime = now;
        engine->m_FlipDuration = 0;
        return true;
    }

    // Does the part of start-up that comes before the window: it finds and loads the project,
    // reads the command line, and creates the buffer and device contexts and the extensions'
    // application level. InitSubsystems then does the rest. On false the caller still owns the
    // engine and must pass it to Delete, which releases whatever was made.
    bool Init(Engine* engine, int argc, char** argv)
    {
        qvLogInfo("Orvane Engine %s (%.7s)", VERSION, VERSION_SHA1);
        // Registered first so that a crash during start-up can already report the Lua stack.
        qvCrash::SetExtraInfoCallback(CrashExtraInfo, engine);

        qvSys::EngineInfoParam info;
        info.m_Platform = "x86_64-linux";
        info.m_Version = VERSION;
        info.m_VersionSHA1 = VERSION_SHA1;
        info.m_IsDebug = qvLib::IsDebugMode();
        qvSys::SetEngineInfo(info);

        const char* quit_on_esc = qvSys::GetEnv("QV_QUIT_ON_ESC");
        // Looks at the first character only: "1" turns it on, while "0", "true" or an unset
        // variable leave it off.
        engine->m_QuitOnEsc = quit_on_esc && quit_on_esc[0] == '1';

        ProjectLocation location;
        if (!FindProject(argc, argv, &location))
            return false;

        // Before the project is fetched, so that an https project is verified.
        bool certificates = LoadCertificates(location.m_ResourcesPath);

        qvConfigFile::Result config_result =
            qvConfigFile::Load(location.m_ProjectPath, argc, (const char**)argv, &engine->m_Config);
        if (config_result != qvConfigFile::RESULT_OK)
        {
            // Makes sure the teardown does not delete a configuration that was not loaded.
            engine->m_Config = 0;
            qvLogFatal("Unable to load project file: '%s' (%d)", location.m_ProjectPath, (int)config_result);
            return false;
        }
        qvConfigFile::HConfig config = engine->m_Config;
        // Needs the path from FindProject, and comes before the project's certificates because
        // their path is joined to the folder it sets.
        SetResourceLocation(&location);
        // The bundle from the resources folder has priority; the one the project names is tried
        // only when the first was missing or not accepted. A project fetched over the network was
        // therefore loaded before its own bundle could count.
        if (!certificates)
            LoadProjectCertificates(location, config);

        CommandLineFlags flags;
        ParseCommandLine(config, argc, argv, &flags);

        qvBuffer::NewContext();
        // The buffer context has no handle to test, so this flag tells the teardown that there is
        // one to delete.
        engine->m_BufferContext = true;

        qvHID::NewContextParams hid_params;
        hid_params.m_GamepadConnectivityCallback = qvInput::GamepadConnectivityCallback;
        // The setting says whether to use the accelerometer and the parameter whether to ignore
        // it, hence the comparison with 0: the default of 1 gives false.
        hid_params.m_IgnoreAcceleration = qvConfigFile::GetInt(config, "input.use_accelerometer", 1) == 0;
        engine->m_HidContext = qvHID::NewContext(hid_params);

        // The extensions are started before the window, the factory and the script contexts exist,
        // so they are offered just the settings, the service handle, the register and the device
        // context.
        qvExtension::AppParams app_params;
        app_params.m_ConfigFile = config;
        app_params.m_ServiceHandle = engine->m_EngineService;
        app_params.m_GameObjectRegister = engine->m_Register;
        app_params.m_HIDContext = engine->m_HidContext;
        int32_t extension_result = qvExtension::AppInitialize(&app_params);
        // Set before the result is looked at, so the teardown calls AppFinalize after a failure
        // too, when some extensions may already have started.
        engine->m_ExtensionsInitialized = true;
        if (extension_result != 0)
        {
            qvLogFatal("Failed to initialize extensions (%d)", (int)extension_result);
            return false;
        }

        OpenLogFile(config);

        // A null default lets the update order step tell an absent setting from an empty one.
        const char* update_order = qvConfigFile::GetString(config, "gameobject.update_order", 0);
        return InitSubsystems(engine, location, flags, update_order);
    }
}
