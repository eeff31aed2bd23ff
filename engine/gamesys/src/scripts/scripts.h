#ifndef GAMESYS_SCRIPTS_H
#define GAMESYS_SCRIPTS_H

// The game systems' Lua modules: their registration and finalisation, called by the hub in its
// fixed order, and the native entry points of the modules the engine's hooks drive.

#include <stdint.h>

#include <gamesys/gamesys.h>
#include <qdf/qdf.h>
#include <qvlib/message.h>

struct lua_State;

namespace qvGameSystem
{
    // "buffer", "resource", "model" ---------------------------------------------------------------

    // The buffer module goes first: the others pass buffers through its types.
    void ScriptBufferRegister(const ScriptLibContext* context);
    void ScriptResourceRegister(const ScriptLibContext* context);
    // Nothing to let go of.
    void ScriptResourceFinalize(const ScriptLibContext* context);
    // Adds the liveupdate functions to the "resource" table on top of the stack.
    void ScriptResourceRegisterLiveUpdate(lua_State* L);
    void ScriptModelRegister(const ScriptLibContext* context);

    // Message functions ------------------------------------------------------------------------

    // Who a module's message function (sound.play, particlefx.stop ...) posts for and to: the
    // calling game object, the component argument 1 names and the calling script's url.
    struct MessageTarget
    {
        qvGameObject::HInstance m_Instance;
        qvMessage::URL          m_Receiver;
        qvMessage::URL          m_Sender;
    };

    // Resolves the target before anything else is looked at: Lua errors outside a game-object
    // or gui script and for a bad url.
    void CheckMessageTarget(lua_State* L, MessageTarget* target);
    // Posts the record with its descriptor, the calling game object as the first user-data word.
    qvMessage::Result PostToTarget(const MessageTarget& target, const qvQDF::Descriptor* descriptor, const void* record,
                                   uint32_t record_size, uint64_t user_data2);

    // "physics" --------------------------------------------------------------------------------

    // Registers the module; its context record needs the "@physics" socket and the registered
    // "collisionobjectc" component type (ERROR lines, and no record, without them).
    void ScriptPhysicsRegister(const ScriptLibContext* context);
    void ScriptPhysicsFinalize(const ScriptLibContext* context);

    // "factory", "collectionfactory" --------------------------------------------------------------

    void ScriptFactoryRegister(const ScriptLibContext* context);
    void ScriptCollectionFactoryRegister(const ScriptLibContext* context);

    // "particlefx" ---------------------------------------------------------------------------------------

    void ScriptParticleFXRegister(const ScriptLibContext* context);

    // "sound" ------------------------------------------------------------------------------------------

    void ScriptSoundRegister(const ScriptLibContext* context);
    // Hands the window's focus to the sound system.
    void ScriptSoundOnWindowFocus(bool focused);

    // "collectionproxy" ------------------------------------------------------------------------------

    void ScriptCollectionProxyRegister(const ScriptLibContext* context);

    // "window" ---------------------------------------------------------------------------------

    void ScriptWindowRegister(const ScriptLibContext* context);
    // Releases the listener, whichever state set it.
    void ScriptWindowFinalize(const ScriptLibContext* context);
    // The window opened with this size; no event.
    void ScriptWindowSetSize(uint32_t width, uint32_t height);
    void ScriptWindowOnFocus(bool focused);
    void ScriptWindowOnIconify(bool iconified);
    // Records the size, then tells the listener.
    void ScriptWindowOnResize(uint32_t width, uint32_t height);

    // "sprite" -----------------------------------------------------------------------------------

    void ScriptSpriteRegister(const ScriptLibContext* context);

    // "tilemap" ----------------------------------------------------------------------------------

    void ScriptTileMapRegister(const ScriptLibContext* context);

    // "label" ------------------------------------------------------------------------------------

    void ScriptLabelRegister(const ScriptLibContext* context);
    // Keeps nothing per state: nothing to let go.
    void ScriptLabelFinalize(const ScriptLibContext* context);
}

#endif
