/*
 * Groups the handles and limits that each kind of component needs into plain structs, so that
 * start-up can fill them and pass them by pointer to the registration calls. The same
 * PhysicsContext type goes to both RegisterResourceTypes and RegisterComponentTypes, while the
 * script libraries get their own ScriptLibContext, for start and end alike. None of the structs
 * has a constructor, so whoever makes one sets its fields before handing it on. The window and GUI
 * functions at the end are free functions, without a context of their own.
 */
#ifndef ENGINE_NULL_GAMESYS_NULL_H
#define ENGINE_NULL_GAMESYS_NULL_H

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <gui/gui.h>
#include <input/input.h>
#include <resource/resource.h>

#include "physics_null.h"
#include "render_null.h"

// A forward declaration is enough, since ScriptLibContext only stores a pointer; includers need no
// Lua header for it.
struct lua_State;

// Stand-in for the game systems: the component contexts the engine fills, the registration calls,
// the window and GUI hooks. It registers the few resource types start-up loads (font, render
// prototype, display profiles, input binding, gamepad maps) and no component types. The input
// binding and gamepad maps are real: they are read into the input module, so a game's bindings
// work; the three rendering types only hold their bytes.
namespace qvGameSystem
{
    // There is no destructor: dropping this struct deletes no physics context, so the handle must
    // be released through DeleteContext2D or DeleteContext3D, whichever matches it.
    struct PhysicsContext
    {
        // Both handles occupy the same storage. Storing one overwrites the other, and reading the
        // one that was not stored last is not valid.
        union
        {
            qvPhysics::HContext2D m_Context2D;
            qvPhysics::HContext3D m_Context3D;
        };
        uint32_t m_MaxCollisionCount;
        uint32_t m_MaxContactPointCount;
        bool     m_Debug;
        // The union does not record which handle it holds; this flag is the one field here that
        // can tell the two cases apart, so set it together with the handle.
        bool     m_3D;
    };

    struct ParticleFXContext
    {
        qvResource::HFactory     m_Factory;
        qvRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxParticleFXCount;
        uint32_t                 m_MaxParticleCount;
        uint32_t                 m_MaxEmitterCount;
        uint32_t                 m_Debug;
    };

    struct SpriteContext
    {
        qvRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxSpriteCount;
        // One bit wide, so only the lowest bit of an assigned number is kept: 1 stays 1, but 2
        // becomes 0. Assign a bool or a comparison, not a raw count or mask.
        uint32_t                 m_Subpixels : 1;
    };

    struct CollectionProxyContext
    {
        qvResource::HFactory m_Factory;
        uint32_t             m_MaxCollectionProxyCount;
    };

    struct FactoryContext
    {
        qvScript::HContext m_ScriptContext;
        uint32_t           m_MaxFactoryCount;
    };

    struct CollectionFactoryContext
    {
        qvScript::HContext m_ScriptContext;
        uint32_t           m_MaxCollectionFactoryCount;
    };

    struct ModelContext
    {
        qvRender::HRenderContext m_RenderContext;
        qvResource::HFactory     m_Factory;
        uint32_t                 m_MaxModelCount;
    };

    struct MeshContext
    {
        qvRender::HRenderContext m_RenderContext;
        qvResource::HFactory     m_Factory;
        uint32_t                 m_MaxMeshCount;
    };

    struct LabelContext
    {
        qvRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxLabelCount;
        // A single bit with the same truncation as in SpriteContext.
        uint32_t                 m_Subpixels : 1;
    };

    struct TilemapContext
    {
        qvRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxTilemapCount;
        uint32_t                 m_MaxTileCount;
    };

    struct SoundContext
    {
        uint32_t m_MaxComponentCount;
    };

    // The "renderc" resource: the render script instance it holds.
    struct RenderScriptPrototype
    {
        qvRender::HRenderScriptInstance m_Instance;
    };

    struct ScriptLibContext
    {
        lua_State*               m_LuaState;
        qvResource::HFactory     m_Factory;
        qvGameObject::HRegister  m_Register;
    };

    qvResource::Result RegisterResourceTypes(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                             qvInput::HContext input_context, PhysicsContext* physics_context);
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

    // Both calls take the context by const reference, so they can use its handles but not replace
    // them in the caller's struct.
    bool InitializeScriptLibs(const ScriptLibContext& context);
    void FinalizeScriptLibs(const ScriptLibContext& context);

    void OnWindowCreated(int32_t width, int32_t height);
    void OnWindowResized(int32_t width, int32_t height);
    void OnWindowFocus(bool focus);
    void OnWindowIconify(bool iconify);

    // These four signatures match the callback types in gui_null.h, which lets the functions be
    // stored in qvGui::NewContextParams without a cast. gui_hooks_null.h declares them too, so a
    // changed parameter has to change in both headers and in gui_hooks_null.cpp.
    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url);
    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene);
    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size);
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics);
}

#endif
