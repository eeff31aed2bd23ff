// The game systems' Lua side: the one list of Lua modules registered in every state that runs
// game-object or gui scripts, their finalisation, the calling game object as the modules see it,
// and the window hooks the engine calls.

#include <gamesys/gamesys.h>

#include <lua.hpp>

#include <gameobject/script.h>
#include <gui/gui_script.h>
#include <qvlib/message.h>
#include <script/script.h>
#include <script/script_msg.h>

#include "components/comp_gui.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // The Lua modules, in registration order: buffer, label, particlefx, tilemap, physics, factory,
    // collectionfactory, sprite, sound, resource, model, window, collectionproxy; the other
    // modules' rows go into their places.
    static void (*const SCRIPT_MODULE_REGISTRATIONS[])(const ScriptLibContext* context) = {
        ScriptBufferRegister,
        ScriptLabelRegister,
        ScriptParticleFXRegister,
        ScriptTileMapRegister,
        ScriptPhysicsRegister,
        ScriptFactoryRegister,
        ScriptCollectionFactoryRegister,
        ScriptSpriteRegister,
        ScriptSoundRegister,
        ScriptResourceRegister,
        ScriptModelRegister,
        ScriptWindowRegister,
        ScriptCollectionProxyRegister,
    };

    // The modules that keep per-state data, in finalisation order: collectionproxy, label, physics,
    // resource, window.
    static void (*const SCRIPT_MODULE_FINALIZATIONS[])(const ScriptLibContext* context) = {
        ScriptLabelFinalize,
        ScriptPhysicsFinalize,
        ScriptResourceFinalize,
        ScriptWindowFinalize,
    };

    bool InitializeScriptLibs(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        for (void (*registration)(const ScriptLibContext*) : SCRIPT_MODULE_REGISTRATIONS)
            registration(context);
        return true;
    }

    void FinalizeScriptLibs(const ScriptLibContext* context)
    {
        for (void (*finalization)(const ScriptLibContext*) : SCRIPT_MODULE_FINALIZATIONS)
            finalization(context);
    }

    // The calling game object ------------------------------------------------------------------

    // A gui script acts for the game object that owns its gui component: every scene's user data
    // is its component.
    static qvGameObject::HInstance GetGuiScriptInstance(lua_State* L)
    {
        qvGui::HScene scene = qvGui::GetSceneFromLua(L);
        if (scene == 0)
            return 0;
        const GuiComponent* component = (const GuiComponent*)qvGui::GetSceneUserData(scene);
        return component ? component->m_Instance : 0;
    }

    static qvGameObject::HInstance GetCallingInstance(lua_State* L)
    {
        qvGameObject::HInstance instance = qvGameObject::GetInstanceFromLua(L);
        if (instance == 0)
            instance = GetGuiScriptInstance(L);
        return instance;
    }

    qvGameObject::HInstance CheckGoInstance(lua_State* L)
    {
        qvGameObject::HInstance instance = GetCallingInstance(L);
        if (instance == 0)
            luaL_error(L, "no instance could be found in the current script environment");
        return instance;
    }

    qvGameObject::HInstance CheckGoInstance(lua_State* L, int index)
    {
        // A caller that is no game object has no collection to resolve in.
        qvGameObject::HInstance caller = CheckGoInstance(L);
        if (lua_isnil(L, index))
            return caller;
        qvMessage::URL receiver;
        qvMessage::URL sender;
        qvScript::ResolveURL(L, index, &receiver, &sender);
        qvGameObject::HCollection collection = qvGameObject::GetCollection(caller);
        if (receiver.m_Socket != qvGameObject::GetMessageSocket(collection))
            luaL_error(L, "function called can only access instances within the same collection.");
        qvGameObject::HInstance instance = qvGameObject::GetInstanceFromIdentifier(collection, receiver.m_Path);
        if (instance == 0)
        {
            char text[256];
            if (qvScript::IsURL(L, index))
                qvScript::UrlToString(qvScript::CheckURL(L, index), text, sizeof(text));
            else
                qvScript::GetStringFromHashOrString(L, index, text, sizeof(text));
            luaL_error(L, "Instance %s not found", text);
        }
        return instance;
    }

    // Message functions ------------------------------------------------------------------------

    void CheckMessageTarget(lua_State* L, MessageTarget* target)
    {
        target->m_Instance = CheckGoInstance(L);
        qvScript::ResolveURL(L, 1, &target->m_Receiver, &target->m_Sender);
    }

    qvMessage::Result PostToTarget(const MessageTarget& target, const qvQDF::Descriptor* descriptor, const void* record,
                                   uint32_t record_size, uint64_t user_data2)
    {
        return qvMessage::Post(&target.m_Sender, &target.m_Receiver, descriptor->m_NameHash,
                               (uint64_t)(uintptr_t)target.m_Instance, user_data2, (uintptr_t)descriptor, record,
                               record_size, 0);
    }

    // Window hooks -----------------------------------------------------------------------------

    void OnWindowCreated(uint32_t width, uint32_t height)
    {
        ScriptWindowSetSize(width, height);
    }

    // The sound module hands the focus to the sound system after the window listener has run. The
    // sound module fills this step in.
    static void SoundOnWindowFocus(bool focused)
    {
        ScriptSoundOnWindowFocus(focused);
    }

    void OnWindowFocus(bool focused)
    {
        ScriptWindowOnFocus(focused);
        SoundOnWindowFocus(focused);
    }

    void OnWindowIconify(bool iconified)
    {
        ScriptWindowOnIconify(iconified);
    }

    void OnWindowResized(uint32_t width, uint32_t height)
    {
        ScriptWindowOnResize(width, height);
    }
}
