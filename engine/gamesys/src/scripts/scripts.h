#ifndef GAMESYS_SCRIPTS_H
#define GAMESYS_SCRIPTS_H

// The game systems' Lua modules: their registration and finalisation, called by the hub in its
// fixed order, and the native entry points of the modules the engine's hooks drive.

#include <stdint.h>

#include <gamesys/gamesys.h>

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

    // "physics" --------------------------------------------------------------------------------

    // Registers the module; its context record needs the "@physics" socket and the registered
    // "collisionobjectc" component type (ERROR lines, and no record, without them).
    void ScriptPhysicsRegister(const ScriptLibContext* context);
    void ScriptPhysicsFinalize(const ScriptLibContext* context);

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
