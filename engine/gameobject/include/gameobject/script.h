#ifndef GAMEOBJECT_SCRIPT_H
#define GAMEOBJECT_SCRIPT_H

#include <stdint.h>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <resource/resource.h>

#include <gameobject/gameobject_types.h>

struct lua_State;

namespace qvScript
{
    typedef struct Context* HContext;
}

namespace qvLuaQDF
{
    struct LuaModule;
}

// Game-object scripts: the "scriptc" (script) and "luac" (Lua module) resource types, the script
// component that runs one script instance per component, the Lua types "GOScript" and
// "GOScriptInstance" and the go module.
//
// Wiring, in engine start-up order:
//   1. Create and initialise the Lua contexts (qvScript::NewContext, qvScript::Initialize): one
//      shared context, or one each for game objects, GUI and render scripts.
//   2. InitializeScript(register, game-object context).
//   3. qvResource::RegisterTypes with a contexts table holding, under the 64-bit hash of each
//      extension: "goc" and "collectionc" -> the HRegister, "scriptc" -> the game-object
//      qvScript::HContext, "luac" -> a ScriptContexts* listing every distinct Lua context (a
//      module a script requires is loaded into each context that runs a script requiring it, and
//      a reloaded module is re-run in all of them). The array must outlive the factory.
//   4. CreateRegisteredComponentTypes with ComponentTypeCreateCtx::m_Script = the game-object
//      context: registers the component types "scriptc" (priority 200, the script component) and
//      "animc" (priority 250, property animation).
// Per frame the engine runs qvScript::Update on each context and the collection passes; the
// script component drives each collection's script world (timers and the other script
// extensions) from its update. At shutdown the register (and with it every collection, script
// world and script instance) goes before the Lua contexts.
//
// Linking: the resource and component types above live in objects that only this file's
// functions refer to; a program that calls InitializeScript links all of them.
namespace qvGameObject
{
    // Every distinct Lua context of the engine (1 or 3): the context of the "luac" resource type.
    typedef qvArray<qvScript::HContext> ScriptContexts;

    // Registers "GOScript", "GOScriptInstance" and the go module in the context's Lua state. Once
    // per context that runs game-object scripts, after qvScript::Initialize.
    void InitializeScript(HRegister regist, qvScript::HContext context);

    // Registers in the context every module the compiled file requires, each once and after the
    // modules it requires in turn (depth first); the context keeps one reference on each module's
    // "luac" resource. A module that could not be got gives the factory's result (a module of
    // another type RESULT_INVALID_FILE_EXTENSION), modules nested too deep or that cannot be
    // registered RESULT_FORMAT_ERROR; the modules registered before the failure stay.
    qvResource::Result LoadSubModules(qvResource::HFactory factory, qvScript::HContext context,
                                      const qvLuaQDF::LuaModule* module);
    // Registers the sub-modules, then loads and runs the module's code once (Lua errors are logged
    // by the protected call, not answered). RESULT_COMPONENT_NOT_FOUND when a required module
    // could not be loaded (logged with the module's file name), RESULT_UNKNOWN_ERROR when the code
    // does not load.
    Result LoadModule(qvResource::HFactory factory, qvScript::HContext context, const qvLuaQDF::LuaModule* module);

    // Lua access to game objects ---------------------------------------------------------------
    //
    // For the Lua modules of the game systems (sprite, sound, factory ...). Errors are Lua errors
    // raised in the calling script; call these from Lua C functions only.

    // A game-object script instance (the Lua userdata "GOScriptInstance", `self` in callbacks).
    struct ScriptInstance;

    // The current script instance; a Lua error "You can only access go.* functions and values from
    // a script instance (.script file)" when none is current or it is of another type.
    ScriptInstance* CheckScriptInstance(lua_State* L);
    // The same test on a stack value.
    ScriptInstance* CheckScriptInstanceAt(lua_State* L, int index);
    HInstance GetScriptInstanceInstance(const ScriptInstance* script_instance);

    // The instance the argument at index names, when it is the last argument and not nil;
    // otherwise the calling instance. Lua errors for another collection or an unknown instance.
    HInstance ResolveInstance(lua_State* L, int index);

    // The component the URL argument at index names in the collection, which must be the caller's.
    // out_user_data (required) receives the component's user data; with component_ext the
    // component must be of that resource type and the answer is its Get callback's object (which
    // also replaces *out_user_data), or null without a Get callback. Without component_ext the
    // answer is the component type's world. out_url and out_world are optional.
    void* GetComponentFromLua(lua_State* L, int index, HCollection collection, const char* component_ext,
                              uintptr_t* out_user_data, qvMessage::URL* out_url, void** out_world);
    // The same in the calling script instance's collection.
    void* GetComponentFromLua(lua_State* L, int index, const char* component_ext, void** out_world,
                              uintptr_t* out_user_data, qvMessage::URL* out_url);
    // The instance of the current script instance when that is a game-object script instance,
    // else null. Never raises.
    HInstance GetInstanceFromLua(lua_State* L);

    // Posts a qdf message (payload_descriptor, its encoded bytes) to a script component wrapped
    // in a script_message, so that the receiver calls the Lua function under function_ref in its
    // instance context table (releasing the reference after the call when unref_function is set),
    // or its on_message when function_ref is 0. RESULT_UNKNOWN_ERROR (logged) when posting fails.
    Result PostScriptMessage(const qvQDF::Descriptor* payload_descriptor, const uint8_t* payload,
                             uint32_t payload_size, const qvMessage::URL* sender, const qvMessage::URL* receiver,
                             uint32_t function_ref, bool unref_function);

    // Tells the script component at receiver that the Lua function under function_ref (its
    // reference plus 2, as above) will never be called: it releases the reference at its next
    // dispatch and calls nothing. For components whose pending callback was replaced, refused or
    // cancelled. Nothing is posted when the receiver's instance is gone (its references went with
    // it) or function_ref is 0.
    void PostReleaseFunction(HRegister regist, const qvMessage::URL* receiver, uint32_t function_ref);
}

#endif
