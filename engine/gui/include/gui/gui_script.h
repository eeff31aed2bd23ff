#ifndef GUI_GUI_SCRIPT_H
#define GUI_GUI_SCRIPT_H

#include <stddef.h>
#include <stdint.h>

#include <particle/particle.h>

#include <gui/gui.h>

extern "C"
{
#include <lua.h>
}

// The gui Lua module as other modules see it: how a gui node travels in Lua, and the checks
// every binding that works on a gui scene makes on its caller and on its node arguments. The
// game-system modules use these to act for the gui script that calls them.
//
// All gui scripts share one Lua state, so a value a script keeps in a global outlives the scene
// it came from. A proxy therefore carries its scene's serial beside the scene's address: a new
// scene that happens to reuse the address has another serial, and the proxy is refused as a node
// of the wrong scene instead of acting on an unrelated node.

namespace qvGui
{
    // The userdata of the Lua type "NodeProxy". It does not keep its node alive: the handle goes
    // stale when the node is deleted, and the scene pointer is only ever compared with the calling
    // scene, never followed, since the scene may be gone.
    struct NodeProxy
    {
        HScene m_Scene;
        HNode m_Node;
        // GetSceneSerial of m_Scene when the proxy was made.
        uint32_t m_Serial;
    };
    static_assert(sizeof(NodeProxy) == 16 && offsetof(NodeProxy, m_Scene) == 0 && offsetof(NodeProxy, m_Node) == 8 &&
                      offsetof(NodeProxy, m_Serial) == 12,
                  "NodeProxy layout");

    // The scene whose callback is running, or null: outside gui scripts, and while the top level
    // of a gui script file runs. Never raises; the stack is left as it was.
    HScene GetSceneFromLua(lua_State* L);

    // The scene whose callback is running; raises "You can only access gui.* functions and values
    // from a gui script instance (.gui_script file)" otherwise.
    HScene CheckCallingScene(lua_State* L);

    // The node of the proxy at index: a NodeProxy (else the runtime's type error) of the calling
    // scene (else "Node used in the wrong scene") whose node is still valid (else "Deleted node").
    HNode CheckNodeArg(lua_State* L, int index);

    // Pushes a new proxy for the node; proxies are never cached, two of one node compare equal.
    void PushNodeProxy(lua_State* L, HScene scene, HNode node);

    // Callbacks of scripts -------------------------------------------------------------------------

    // The completion function that gui.animate and gui.play_flipbook give their animations, with
    // the script's callback (a qvScript::LuaCallbackInfo*) as user data 1 and the registry-style
    // reference of the node argument in the scene's instance context table as user data 2. It
    // calls the script (self, node) only when finished; on every path it lets go of both.
    void LuaAnimationComplete(HScene scene, HNode node, bool finished, void* callback, void* node_reference);

    // The release of a script's custom easing curve: drops the reference (curve user data 3) to
    // the vmath.vector in the instance context table of the scene in user data 2, and clears the
    // release and both words.
    void ReleaseEasingCurve(qvEasing::Curve* curve);

    // What gui.play_particlefx hands to a particle instance, malloc'd. Its first two fields are
    // the particle library's EmitterStateChangedData, the user data being the record itself: the
    // instance keeps them and releases the record with its context's release function when it is
    // destroyed.
    struct ParticlefxCallbackRecord
    {
        qvParticle::EmitterStateChanged m_StateChanged;
        void* m_UserData;
        // The script's emitter-state function; null once released (the info's userdata may be
        // collected after that).
        qvScript::LuaCallbackInfo* m_Callback;
        HScene m_Scene;
        HNode m_Node;
    };
    static_assert(offsetof(ParticlefxCallbackRecord, m_StateChanged) ==
                          offsetof(qvParticle::EmitterStateChangedData, m_StateChangedCallback) &&
                      offsetof(ParticlefxCallbackRecord, m_UserData) ==
                          offsetof(qvParticle::EmitterStateChangedData, m_UserData),
                  "ParticlefxCallbackRecord begins as EmitterStateChangedData");

    // Calls the script (self, node or nil, emitter id, state) for a record's instance; the script
    // function is released once the last emitter went to sleep.
    void ParticlefxStateChanged(uint32_t awake_emitter_count, qvHashId emitter_id, qvParticle::EmitterState state,
                                void* record);

    // The release function of the particle context that runs gui scenes' effects: destroys a
    // record's callback when it is still held, then frees the record. The default release (free)
    // would keep the callback's Lua references for good.
    void ReleaseParticlefxCallbackRecord(void* record);
}

#endif
