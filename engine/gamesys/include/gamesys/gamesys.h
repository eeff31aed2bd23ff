#ifndef GAMESYS_GAMESYS_H
#define GAMESYS_GAMESYS_H

// The game systems as the engine sees them: the component contexts it fills from the project
// settings, the registration of the built-in resource and component types, the Lua modules of
// the game systems, and the window hooks.
//
// Start-up, in the engine's order:
//   1. Fill the contexts below (each lives as long as the engine).
//   2. qvResource::RegisterTypes, then RegisterResourceTypes, then RegisterComponentTypes, then
//      qvGameObject::CreateRegisteredComponentTypes; any failure ends the start-up.
//   3. Once the window is open, OnWindowCreated.
//   4. After the built-in resources and the render script: InitializeScriptLibs on the shared Lua
//      state, or on the game-object state and then on the gui state (never the render state).
// Shutdown: the component types go, then FinalizeScriptLibs on the same states in the same
// order, before the game-object register. Resource types leave with the factory's deregistration.
//
// Everything here runs on the main thread.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvsdk/qvlib/array.h>
#include <resource/resource.h>

struct lua_State;

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvRender
{
    typedef struct RenderContext* HRenderContext;
    typedef struct Material* HMaterial;
    typedef struct RenderScript* HRenderScript;
    typedef struct RenderScriptInstance* HRenderScriptInstance;
}

namespace qvInput
{
    struct Context;
    typedef Context* HContext;
}

namespace qvPhysics
{
    typedef struct Context2D* HContext2D;
    typedef struct Context3D* HContext3D;
}

namespace qvGui
{
    typedef struct Scene* HScene;
    struct TextMetrics;
}

namespace qvGameSystem
{
    // Component contexts ---------------------------------------------------------------------
    //
    // One record per component type, owned by the engine and handed to the type as its context.
    // The comment on each limit names the project setting and its default.

    struct PhysicsContext
    {
        // The 2D or the 3D context, by m_3D.
        union
        {
            qvPhysics::HContext2D m_Context2D;
            qvPhysics::HContext3D m_Context3D;
        };
        // "physics.max_collisions" (64).
        uint32_t m_MaxCollisionCount;
        // "physics.max_contacts" (128).
        uint32_t m_MaxContactPointCount;
        // "physics.debug" (0): nonzero draws the physics debug lines.
        bool     m_Debug;
        // "physics.type" is "3D" (case-insensitive; default "2D").
        bool     m_3D;
    };

    struct ParticleFXContext
    {
        qvResource::HFactory     m_Factory;
        qvRender::HRenderContext m_RenderContext;
        // "particle_fx.max_count" (64).
        uint32_t                 m_MaxParticleFXCount;
        // "particle_fx.max_particle_count" (1024).
        uint32_t                 m_MaxParticleCount;
        // "particle_fx.max_emitter_count" (64).
        uint32_t                 m_MaxEmitterCount;
        // Always 0.
        uint32_t                 m_Debug;
    };

    struct SpriteContext
    {
        qvRender::HRenderContext m_RenderContext;
        // "sprite.max_count" (128).
        uint32_t                 m_MaxSpriteCount;
        // The lowest bit of "sprite.subpixels" (1).
        uint32_t                 m_Subpixels : 1;
    };

    struct CollectionProxyContext
    {
        qvResource::HFactory m_Factory;
        // "collection_proxy.max_count" (8).
        uint32_t             m_MaxCollectionProxyCount;
    };

    struct FactoryContext
    {
        // The game-object scripts' Lua context (the shared one with "script.shared_state").
        qvScript::HContext m_ScriptContext;
        // "factory.max_count" (128).
        uint32_t           m_MaxFactoryCount;
    };

    struct CollectionFactoryContext
    {
        qvScript::HContext m_ScriptContext;
        // "collectionfactory.max_count" (128).
        uint32_t           m_MaxCollectionFactoryCount;
    };

    struct ModelContext
    {
        qvRender::HRenderContext m_RenderContext;
        qvResource::HFactory     m_Factory;
        // The larger of "rig.max_instance_count" (128) and "model.max_count" (128), compared as
        // signed integers.
        uint32_t                 m_MaxModelCount;
    };

    struct MeshContext
    {
        qvRender::HRenderContext m_RenderContext;
        qvResource::HFactory     m_Factory;
        // "mesh.max_count" (128).
        uint32_t                 m_MaxMeshCount;
    };

    struct LabelContext
    {
        qvRender::HRenderContext m_RenderContext;
        // "label.max_count" (64).
        uint32_t                 m_MaxLabelCount;
        // The lowest bit of "label.subpixels" (1).
        uint32_t                 m_Subpixels : 1;
    };

    struct TilemapContext
    {
        qvRender::HRenderContext m_RenderContext;
        // "tilemap.max_count" (16).
        uint32_t                 m_MaxTilemapCount;
        // "tilemap.max_tile_count" (2048).
        uint32_t                 m_MaxTileCount;
    };

    struct SoundContext
    {
        // "sound.max_component_count" (32).
        uint32_t m_MaxComponentCount;
    };

    // Resources the engine reads ------------------------------------------------------------------

    // The object of a "renderc" resource: the render script instance the engine runs each frame,
    // with the script and the materials it may enable by name (one reference each). A reload
    // keeps the instance.
    struct RenderResource
    {
        RenderResource() : m_NameHash(0), m_Instance(0), m_Script(0) {}

        // In the file's order.
        qvArray<qvRender::HMaterial>    m_Materials;
        // The path hash of the render script resource.
        uint64_t                        m_NameHash;
        qvRender::HRenderScriptInstance m_Instance;
        qvRender::HRenderScript         m_Script;
    };

    // Registration ------------------------------------------------------------------------------

    // Registers the game systems' resource types in their fixed order. Types that take the
    // graphics context get the render context's. Stops at the first failure, which is logged at
    // FATAL ("Unable to register resource type: %s (%s)") and returned.
    qvResource::Result RegisterResourceTypes(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                             qvInput::HContext input_context, PhysicsContext* physics_context);

    // Registers the game systems' component types in update-priority order, each with its
    // context. RESULT_UNKNOWN_ERROR (with a WARNING) when a type's resource type is not
    // registered, else the register's refusal. Types registered before a failure stay.
    qvGameObject::Result RegisterComponentTypes(qvResource::HFactory factory, qvGameObject::HRegister regist,
                                                qvRender::HRenderContext render_context,
                                                PhysicsContext* physics_context, ParticleFXContext* particlefx_context,
                                                SpriteContext* sprite_context,
                                                CollectionProxyContext* collection_proxy_context,
                                                FactoryContext* factory_context,
                                                CollectionFactoryContext* collection_factory_context,
                                                ModelContext* model_context, MeshContext* mesh_context,
                                                LabelContext* label_context, TilemapContext* tilemap_context,
                                                SoundContext* sound_context);

    // Lua modules --------------------------------------------------------------------------------

    // What the Lua modules of the game systems are registered with.
    struct ScriptLibContext
    {
        ScriptLibContext();

        lua_State*              m_LuaState;
        qvResource::HFactory    m_Factory;
        qvGameObject::HRegister m_Register;
    };

    // Registers the game systems' Lua modules in the context's state; the stack is left as it
    // was. Always true.
    bool InitializeScriptLibs(const ScriptLibContext* context);
    // Lets go of what the modules keep for the state (the window listener among it).
    void FinalizeScriptLibs(const ScriptLibContext* context);

    // The game object a Lua module function acts for: the running game-object script's, else a
    // Lua error "no instance could be found in the current script environment".
    qvGameObject::HInstance CheckGoInstance(lua_State* L);
    // The calling game object when the value at index is nil, else the instance of the caller's
    // collection the value (a url, an address text or a hash path) names. Lua errors for another
    // collection, an unknown instance, and for a caller that is no game object.
    qvGameObject::HInstance CheckGoInstance(lua_State* L, int index);

    // GUI context callbacks --------------------------------------------------------------------
    //
    // The engine makes the one gui context (qvGui::NewContext) with these four, and the gui
    // component reaches its scenes' components through them: every scene's user data is its gui
    // component. Start-up fills qvGui::NewContextParams with the gui script context (the shared
    // one with "script.shared_state"), the four callbacks, the window's physical size, the
    // project's "display.width" and "display.height" and the display's dpi, then puts the gui
    // context under hash("guic") and the gui script context under hash("gui_scriptc") in both the
    // resource-type contexts table and the component-type create context, before the types are
    // registered.

    // The scene's component as a message address: its collection's socket, its game object's
    // identifier, the component's id. On failure an ERROR "Could not find gui component: %d" and
    // the URL as it was.
    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url);
    // The component's game-object instance.
    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene);
    // A path relative to the component's game object (qvGameObject::GetAbsoluteIdentifier); an
    // empty path is the game object itself.
    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size);
    // qvRender::GetTextMetrics of the font (a font map).
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics);

    // Window hooks, each called at the end of the engine's own window callback -----------------

    // The window's size once it is open; no event.
    void OnWindowCreated(uint32_t width, uint32_t height);
    // Tells the window listener WINDOW_EVENT_FOCUS_GAINED or WINDOW_EVENT_FOCUS_LOST.
    void OnWindowFocus(bool focused);
    // Tells the window listener WINDOW_EVENT_ICONFIED or WINDOW_EVENT_DEICONIFIED.
    void OnWindowIconify(bool iconified);
    // Records the new size, then tells the window listener WINDOW_EVENT_RESIZED.
    void OnWindowResized(uint32_t width, uint32_t height);
}

#endif
