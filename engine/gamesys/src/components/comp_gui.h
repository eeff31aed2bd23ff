#ifndef GAMESYS_COMP_GUI_H
#define GAMESYS_COMP_GUI_H

// The gui component ("guic"): one gui scene per component, built from a "guic" resource, driven
// by its gui script and drawn by the world's Render (comp_gui_render.cpp). What both sources
// share: the context, world and component records, the vertex record, and the custom node types.

#include <stddef.h>
#include <stdint.h>

#include <gameobject/gameobject.h>
#include <gamesys/gui_node_type.h>
#include <graphics/graphics.h>
#include <gui/gui.h>
#include <gui/gui_script.h>
#include <particle/particle.h>
#include <qvlib/configfile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>
#include <render/render.h>
#include <resource/resource.h>
#include <script/script.h>

#include "components/comp_private.h"
#include "resources/res_gui.h"

namespace qvGameSystem
{
    // Limits of a scene a component builds.
    static const uint32_t GUI_MAX_NODES = 8192;
    static const uint32_t GUI_MAX_ANIMATIONS = 1024;
    static const uint32_t GUI_MAX_TEXTURES = 128;
    static const uint32_t GUI_MAX_FONTS = 64;
    static const uint32_t GUI_MAX_PARTICLEFXS = 128;
    static const uint32_t GUI_MAX_LAYERS = 16;
    // A node description's texture text ("texture" or "texture/animation") with its terminator.
    static const size_t GUI_MAX_TEXTURE_TEXT = 512;

    // One vertex of the world's vertex buffer: position, texture coordinates, colour. Particle
    // effects write straight into the same buffer in the particle library's GUI layout.
    struct GuiVertex
    {
        float m_Position[3];
        float m_UV[2];
        float m_Color[4];
    };
    static_assert(sizeof(GuiVertex) == 36 && offsetof(GuiVertex, m_UV) == 12 && offsetof(GuiVertex, m_Color) == 20,
                  "GuiVertex layout");
    static_assert(sizeof(GuiVertex) == qvParticle::VERTEX_SIZE,
                  "GuiVertex is the particle library's PARTICLE_VERTEX_FORMAT_POS_UV_COLOR vertex");

    struct GuiWorld;

    // The component type's context, one per program.
    struct GuiContext
    {
        // Worlds by creation, for the window-size callback's walk; capacity "gui.max_instance_count".
        qvArray<GuiWorld*>                       m_Worlds;
        // Custom node types by their 32-bit id.
        qvHashTable<uint32_t, CustomNodeType*>   m_CustomNodeTypes;
        qvConfigFile::HConfig                    m_Config;
        qvResource::HFactory                     m_Factory;
        qvRender::HRenderContext                 m_RenderContext;
        qvGui::HContext                          m_GuiContext;
        qvScript::HContext                       m_ScriptContext;
        // "gui.max_count" (64), "gui.max_particlefx_count" (64), "gui.max_particle_count" (1024).
        uint32_t                                 m_MaxGuiComponents;
        uint32_t                                 m_MaxParticleFXCount;
        uint32_t                                 m_MaxParticleCount;
        // The custom node types were made (and are destroyed with the context).
        uint8_t                                  m_CustomNodeTypesCreated : 1;
        // "Couldn't find gui node type" has been logged.
        uint8_t                                  m_UnknownNodeTypeLogged : 1;
    };

    // A render object of the world with the pass counter's value when it was made.
    struct GuiRenderObject
    {
        qvRender::RenderObject m_RenderObject;
        uint32_t               m_SortOrder;
    };

    struct GuiComponent;

    // Pies of perimeter counts up to this have their steps' directions kept by the world.
    static const uint32_t MAX_PIE_TABLE_PERIMETER = 256;

    // The directions (cosine and sine) of the steps j * 2pi / n, j = 0 .. n, of a pie of
    // perimeter count n sweeping one way; m_Perimeter is 0 while the table is empty.
    struct PieStepTable
    {
        uint32_t m_Perimeter;
        float    m_Cos[MAX_PIE_TABLE_PERIMETER + 1];
        float    m_Sin[MAX_PIE_TABLE_PERIMETER + 1];
    };

    // One per collection.
    struct GuiWorld
    {
        // Emptied every frame; grown when a frame needs more (entries refer to them by index).
        qvArray<GuiRenderObject>           m_GuiRenderObjects;
        // Slots of m_GuiRenderObjects below this hold a render object that was cleared once.
        uint32_t                           m_PreparedRenderObjects;
        // One slot per render object, null until a particle effect drawn into the slot has
        // emitter constants; kept across frames.
        qvArray<HComponentRenderConstants> m_RenderConstants;
        qvArray<GuiComponent*>             m_Components;
        qvGraphics::HVertexDeclaration     m_VertexDeclaration;
        qvGraphics::HVertexBuffer          m_VertexBuffer;
        qvArray<GuiVertex>                 m_ClientVertexBuffer;
        // 2 x 2 opaque white, for nodes without a texture.
        qvGraphics::HTexture               m_WhiteTexture;
        qvParticle::Context*               m_ParticleContext;
        uint32_t                           m_MaxParticleFXCount;
        uint32_t                           m_MaxParticleCount;
        // Bytes of particle vertices written this frame, against the context's budget.
        uint32_t                           m_ParticleVertexBytesUsed;
        // The dt of the last Update, which particle vertex generation is given.
        float                              m_DT;
        qvScript::HScriptWorld             m_ScriptWorld;
        GuiContext*                        m_Context;
        // RenderNodes' working list of the entries of one batch.
        qvArray<uint32_t>                  m_BatchEntries;
        // The last perimeter count drawn sweeping counter-clockwise (0) and clockwise (1).
        PieStepTable                       m_PieSteps[2];
        // Registered with the factory (debug mode): scenes run on_reload when their script is
        // reloaded.
        uint8_t                            m_ReloadCallbackRegistered : 1;
    };

    // A font or texture set a "fonts" or "textures" property set, under its key.
    struct GuiPropertyResource
    {
        qvHashId m_Key;
        void*    m_Resource;
        // True for a font, false for a texture set.
        bool     m_IsFont;
    };

    struct GuiComponent
    {
        GuiWorld*                     m_World;
        GuiSceneResource*             m_Resource;
        qvGui::HScene                 m_Scene;
        qvGameObject::HInstance       m_Instance;
        // A "materialc" resource set through the "material" property, else null.
        qvRender::HMaterial           m_Material;
        // The fonts and texture sets the properties set, released by Destroy.
        qvArray<GuiPropertyResource>  m_PropertyResources;
        // The textures made for the scene's dynamic textures. The scene hands them back one by one
        // as its script deletes them, but not when it is deleted itself: Destroy deletes the rest.
        qvArray<qvGraphics::HTexture> m_DynamicTextures;
        // The component's position among its prototype's components.
        uint16_t                      m_ComponentIndex;
        uint8_t                       m_Enabled : 1;
        uint8_t                       m_AddedToUpdate : 1;
    };

    // The material a component's scene is drawn with: the override, else the resource's.
    inline qvRender::HMaterial GetGuiMaterial(const GuiComponent* component)
    {
        return component->m_Material ? component->m_Material : component->m_Resource->m_Material;
    }

    // The custom node type with the id; null (and, once per context, an ERROR "Couldn't find gui
    // node type: %u") when none is registered.
    CustomNodeType* FindCustomNodeType(GuiContext* context, uint32_t custom_type);

    // comp_gui_render.cpp: the Render callback.
    qvGameObject::Result CompGuiRender(const qvGameObject::ComponentsRenderParams* params);
    // Sizes a new world's render objects and their constant slots.
    void InitGuiRenderObjects(GuiWorld* world, uint32_t capacity);
    // Destroys the constant sets the world made.
    void DestroyGuiRenderConstants(GuiWorld* world);
}

#endif
