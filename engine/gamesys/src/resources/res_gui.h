#ifndef GAMESYS_RES_GUI_H
#define GAMESYS_RES_GUI_H

// GUI scenes ("guic") and gui scripts ("gui_scriptc"). A loaded scene is its scene_desc message
// together with every resource the message names, acquired once by the resource and shared by
// every gui component built from it; a reload fills the same record, so the components holding
// it see the new data when they rebuild their scenes. The message is checked once, when it is
// loaded: every enumeration a node description carries lies within its range and every pie's
// perimeter vertex count is one the renderer can reserve, so the component trusts them.

#include <stdint.h>

#include <graphics/graphics.h>
#include <gui/gui.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <render/render.h>
#include <resource/resource.h>

#include "gamesys/proto/gui_qdf.h"

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvParticle
{
    struct Prototype;
}

namespace qvGameSystem
{
    struct TextureSetResource;

    // The largest perimeter vertex count a pie may have; the gui module's set_perimeter_vertices
    // allows the same.
    static const int32_t MAX_PIE_PERIMETER_VERTICES = 100000;

    // One texture_desc as loaded: an atlas gives its texture set and the set's texture, a plain
    // texture only the texture.
    struct GuiSceneTexture
    {
        // Null for a plain texture. The reference held is this one when present, else the
        // texture's.
        TextureSetResource*  m_TextureSet;
        qvGraphics::HTexture m_Texture;
    };

    // The object of a "guic" resource.
    struct GuiSceneResource
    {
        GuiSceneResource();

        // The loaded message, owned.
        qvGuiQDF::SceneDesc*             m_SceneDesc;
        // Null when the scene has no script.
        qvGui::HScript                   m_Script;
        // Font maps in scene_desc.fonts order, with their path hashes beside them.
        qvArray<qvRender::HFontMap>      m_FontMaps;
        qvArray<qvHashId>                m_FontMapPaths;
        // In scene_desc.textures order.
        qvArray<GuiSceneTexture>         m_GuiTextures;
        // In scene_desc.particlefxs order.
        qvArray<qvParticle::Prototype*>  m_ParticlePrototypes;
        // A heap copy of scene_desc.script, owned.
        char*                            m_Path;
        qvGui::HContext                  m_GuiContext;
        qvRender::HMaterial              m_Material;
        // The resources of scene_desc.resources by the hash of their names, and the hash of each
        // one's kind: its path's extension from the last "." on, dot included (".materialc").
        qvHashTable<qvHashId, void*>     m_Resources;
        qvHashTable<qvHashId, qvHashId>  m_ResourceTypes;
    };

    // The context of "gui_scriptc": the gui context and the Lua context gui scripts run in.
    struct GuiScriptResourceContext
    {
        qvGui::HContext    m_GuiContext;
        qvScript::HContext m_ScriptContext;
    };

    // The kind of a resource path: the hash of its extension from the last "." on, dot included;
    // the hash of the empty string for a path without one.
    qvHashId GetGuiResourceKind(const char* path);

    // The registrations the static descriptors make.
    qvResource::Result ResGuiSceneRegister(qvResource::ResourceTypeRegisterContext& context);
    qvResource::Result ResGuiScriptRegister(qvResource::ResourceTypeRegisterContext& context);
    qvResource::Result ResGuiScriptDeregister(qvResource::ResourceTypeRegisterContext& context);
}

#endif
