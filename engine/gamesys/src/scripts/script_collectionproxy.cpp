// The Lua module "collectionproxy": the resources a proxy's collection depends on that liveupdate
// has not stored yet, as the digests to download.

#include <stdlib.h>

#include <lua.hpp>

#include <gameobject/script.h>
#include <resource/liveupdate.h>
#include <script/script.h>
#include <script/script_msg.h>

#include "components/comp_collection_proxy.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    static const char NOT_FOUND[] = "Unable to find collection proxy component.";

    static int CollectionProxy_MissingResources(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvGameObject::HInstance caller = CheckGoInstance(L);
        qvGameObject::HCollection collection = qvGameObject::GetCollection(caller);
        qvMessage::URL receiver;
        qvMessage::URL sender;
        qvScript::ResolveURL(L, 1, &receiver, &sender);
        // An object that is not there, in the caller's collection, is a missing proxy; every
        // other bad address gets the component lookup's own error.
        if (receiver.m_Socket == qvGameObject::GetMessageSocket(collection) &&
            qvGameObject::GetInstanceFromIdentifier(collection, receiver.m_Path) == 0)
            return luaL_error(L, "%s", NOT_FOUND);
        uintptr_t user_data = 0;
        qvGameObject::GetComponentFromLua(L, 1, collection, "collectionproxyc", &user_data, 0, 0);
        CollectionProxyComponent* proxy = (CollectionProxyComponent*)user_data;
        if (proxy == 0 || proxy->m_Resource == 0)
            return luaL_error(L, "%s", NOT_FOUND);

        char** digests = 0;
        uint32_t count = qvLiveUpdate::GetMissingResources(proxy->m_Resource->m_UrlHash, &digests);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            lua_pushstring(L, digests[i]);
            lua_rawseti(L, -2, (int)i + 1);
            free(digests[i]);
        }
        free(digests);
        return 1;
    }

    static const luaL_Reg COLLECTION_PROXY_FUNCTIONS[] = {
        {"missing_resources", CollectionProxy_MissingResources},
        {0, 0},
    };

    void ScriptCollectionProxyRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "collectionproxy", COLLECTION_PROXY_FUNCTIONS);
        lua_pop(L, 1);
    }
}
