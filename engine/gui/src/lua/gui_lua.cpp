/*
 * Connects the gui system to Lua and guards the way in for every binding. InitializeScript
 * registers the userdata types, stores their hashes in globals, and fills one module table from
 * the function lists and constant tables. The checks compare a userdata's type with those hashes,
 * so registration has to come before any gui call. A call finds its scene through the runtime's
 * current instance, and a node proxy passes only if its scene address, serial and node handle all
 * match that scene. Scenes and scripts answer the runtime through metamethods, which have to cope
 * with a scene that is already deleted.
 */
#include <string.h>

#include <qvlib/message.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>

#include <script/script.h>
#include <script/script_msg.h>

#include "../gui_private.h"
#include "gui_lua_private.h"

// The gui Lua module's registration: three userdata types, the module table "gui" with its
// functions and constants, and the metatables through which the script runtime treats a loaded
// gui script (while its top level runs) and a scene (during its callbacks) as script instances.
// Here too are the checks every binding makes on its caller and its node arguments, and the
// metamethods of node proxies.

namespace qvGui
{
    // NODE_PROXY is more than a label: PushNodeProxy looks the metatable up in the registry by
    // this name, so the name given at registration and the one used there must stay the same.
    const char* const GUI_SCRIPT = "GuiScript";
    const char* const GUI_SCRIPT_INSTANCE = "GuiScriptInstance";
    const char* const NODE_PROXY = "NodeProxy";
    const char* const MODULE_NAME = "gui";

    // Zero until InitializeScript has run. They are global and not kept per Lua state, so a call
    // for another state overwrites them and every check then uses the latest values.
    uint32_t g_GuiScriptTypeHash = 0;
    uint32_t g_GuiScriptInstanceTypeHash = 0;
    uint32_t g_NodeProxyTypeHash = 0;

    // GuiScript ----------------------------------------------------------------------------------
    //
    // While the top level of a gui script file runs, the script is the current instance: it has no
    // address to send from, paths resolve to their plain hashes, and the gui functions refuse to
    // run.

    static int GuiScript_GetURL(lua_State* L)
    {
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        qvScript::PushURL(L, url);
        return 1;
    }

    static int GuiScript_ResolvePath(lua_State* L)
    {
        // Argument 1 is the script itself, so the path is argument 2. No scene exists yet to
        // resolve a relative path against.
        qvScript::PushHash(L, qvHashString64(luaL_checkstring(L, 2)));
        return 1;
    }

    static int GuiScript_IsValid(lua_State* L)
    {
        // Asks with ToUserType instead of a raising check, because a validity question about a
        // foreign value should be answered with false and not with an error.
        Script* script = (Script*)qvScript::ToUserType(L, 1, g_GuiScriptTypeHash);
        lua_pushboolean(L, script != 0 && script->m_Context != 0);
        return 1;
    }

    static const luaL_Reg GUI_SCRIPT_META[] = {
        {"__get_url", GuiScript_GetURL},
        {"__resolve_path", GuiScript_ResolvePath},
        {"__is_valid", GuiScript_IsValid},
        {0, 0},
    };

    // GuiScriptInstance --------------------------------------------------------------------------
    //
    // A scene's userdata may outlive DeleteScene when a script keeps self somewhere (all gui
    // scripts share one Lua state); such a scene answers as invalid, reads nil and refuses writes.

    static Scene* CheckScene(lua_State* L)
    {
        // Only the type is checked, so a deleted scene passes. Callers that need live data must
        // test m_DataReference or m_Context themselves. They use the result without a null test,
        // relying on a mismatch to raise.
        return (Scene*)qvScript::CheckUserType(L, 1, g_GuiScriptInstanceTypeHash, 0);
    }

    static int GuiScriptInstance_ToString(lua_State* L)
    {
        // Needs nothing but the address, so it also works for a scene that has been deleted.
        lua_pushfstring(L, "GuiScript: %p", (void*)CheckScene(L));
        return 1;
    }

    static int GuiScriptInstance_Index(lua_State* L)
    {
        Scene* scene = CheckScene(L);
        if (scene->m_DataReference == LUA_NOREF)
        {
            lua_pushnil(L);
            return 1;
        }
        // Fields such as self.speed live in a Lua table held by the registry, not in the userdata.
        // The stack goes from table, key to table, value, and removing the table leaves the value
        // as the one result.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_DataReference);
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        return 1;
    }

    static int GuiScriptInstance_NewIndex(lua_State* L)
    {
        Scene* scene = CheckScene(L);
        if (scene->m_DataReference == LUA_NOREF)
            return luaL_error(L, "the gui script instance has been deleted");
        // lua_settable takes the key and value off the stack and leaves the data table, which the
        // pop then removes.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_DataReference);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, -3);
        lua_pop(L, 1);
        return 0;
    }

    static int GuiScriptInstance_GetURL(lua_State* L)
    {
        Scene* scene = CheckScene(L);
        qvMessage::URL url;
        // Reset before the callback, so a scene without a context or without a callback still
        // pushes a defined URL.
        qvMessage::ResetURL(&url);
        if (scene->m_Context && scene->m_Context->m_GetURLCallback)
            scene->m_Context->m_GetURLCallback(scene, &url);
        qvScript::PushURL(L, url);
        return 1;
    }

    static int GuiScriptInstance_ResolvePath(lua_State* L)
    {
        Scene* scene = CheckScene(L);
        size_t length = 0;
        // The callback gets the length along with the text. Without a context or callback the path
        // falls back to its plain hash, which is what GuiScript_ResolvePath gives.
        const char* path = luaL_checklstring(L, 2, &length);
        qvHashId hash;
        if (scene->m_Context && scene->m_Context->m_ResolvePathCallback)
            hash = scene->m_Context->m_ResolvePathCallback(scene, path, (uint32_t)length);
        else
            hash = qvHashString64(path);
        qvScript::PushHash(L, hash);
        return 1;
    }

    static int GuiScriptInstance_IsValid(lua_State* L)
    {
        // A scene without a context counts as deleted, the same test that GetSceneFromLua and
        // CheckCallingScene use.
        Scene* scene = (Scene*)qvScript::ToUserType(L, 1, g_GuiScriptInstanceTypeHash);
        lua_pushboolean(L, scene != 0 && scene->m_Context != 0);
        return 1;
    }

    static int GuiScriptInstance_GetInstanceContextTableRef(lua_State* L)
    {
        // Gives the registry reference of the table in which the animation functions keep callback
        // nodes and curve vectors. A value that is not a scene gives LUA_NOREF, so the caller gets
        // a number in either case.
        Scene* scene = (Scene*)qvScript::ToUserType(L, 1, g_GuiScriptInstanceTypeHash);
        lua_pushnumber(L, scene ? scene->m_ContextTableReference : LUA_NOREF);
        return 1;
    }

    static const luaL_Reg GUI_SCRIPT_INSTANCE_META[] = {
        {"__tostring", GuiScriptInstance_ToString},
        {"__index", GuiScriptInstance_Index},
        {"__newindex", GuiScriptInstance_NewIndex},
        {"__get_url", GuiScriptInstance_GetURL},
        {"__resolve_path", GuiScriptInstance_ResolvePath},
        {"__is_valid", GuiScriptInstance_IsValid},
        {"__get_instance_context_table_ref", GuiScriptInstance_GetInstanceContextTableRef},
        {0, 0},
    };

    // The calling scene and the node check -----------------------------------------------------

    static const char* const CALLING_SCENE_ERROR =
        "You can only access gui.* functions and values from a gui script instance (.gui_script file)";

    // The userdata at index when it is of the type and exactly the size, else null: ToUserType
    // for the module's own types, whose sizes are known here.
    static void* ToSizedUserType(lua_State* L, int index, uint32_t type_hash, size_t size)
    {
        // The type is compared first and the length second. A userdata that carries the right
        // metatable but has another size gives null, so nobody reads a struct's fields past its
        // end.
        if (qvScript::GetUserType(L, index) != type_hash || lua_objlen(L, index) != size)
            return 0;
        return lua_touserdata(L, index);
    }

    // The quiet way to find the calling scene: null when the current instance is not a scene or
    // has been deleted. NodeProxy_ToString depends on this, as it must answer even when no scene
    // is running.
    HScene GetSceneFromLua(lua_State* L)
    {
        int top = lua_gettop(L);
        (void)top;
        // Pushes the current instance. The pop below drops only this stack reference, so the
        // pointer is good for as long as something else keeps the userdata alive.
        qvScript::GetInstance(L);
        Scene* scene = (Scene*)ToSizedUserType(L, -1, g_GuiScriptInstanceTypeHash, sizeof(Scene));
        lua_pop(L, 1);
        QV_ASSERT(top == lua_gettop(L));
        // A deleted scene's userdata lives on while Lua holds it; it is nobody's calling scene.
        return scene != 0 && scene->m_Context != 0 ? scene : 0;
    }

    // The raising counterpart of GetSceneFromLua. While a script's top level runs, the current
    // instance is a GuiScript, so the type check fails with the message about gui script
    // instances; a deleted scene gets the same message from the context test.
    HScene CheckCallingScene(lua_State* L)
    {
        qvScript::GetInstance(L);
        Scene* scene = (Scene*)qvScript::CheckUserType(L, -1, g_GuiScriptInstanceTypeHash, CALLING_SCENE_ERROR);
        lua_pop(L, 1);
        if (scene->m_Context == 0)
            luaL_error(L, "%s", CALLING_SCENE_ERROR);
        return scene;
    }

    // The serial settles whether a proxy belongs to the scene: its address alone may be a new
    // scene's.
    static bool IsProxyOfScene(const NodeProxy* proxy, HScene scene)
    {
        // Say a scene with serial 7 is freed and a new one with serial 8 lands at the same
        // address. The pointers match, but 7 against 8 shows the proxy to be stale. The null test
        // comes first because the serial is read through the scene.
        return scene != 0 && proxy->m_Scene == scene && proxy->m_Serial == scene->m_Serial;
    }

    // The one place where a Lua argument becomes a node. The tests run in a fixed order, type,
    // scene, then node, because a handle means something only within the scene that made it.
    // out_scene is written only on success, and callers that need nothing from it pass null.
    InternalNode* CheckNode(lua_State* L, int index, HScene* out_scene)
    {
        NodeProxy* proxy = (NodeProxy*)ToSizedUserType(L, index, g_NodeProxyTypeHash, sizeof(NodeProxy));
        // The quick test gave null, and this call is made for the error it raises about the
        // argument.
        if (!proxy)
            qvScript::CheckUserType(L, index, g_NodeProxyTypeHash, 0);
        HScene scene = GetSceneFromLua(L);
        // A null scene fails here too, so a call from outside any scene is reported as a wrong
        // scene. Functions that run CheckCallingScene first give the more fitting message.
        if (!IsProxyOfScene(proxy, scene))
            luaL_error(L, "Node used in the wrong scene");
        if (!IsNodeValid(scene, proxy->m_Node))
            luaL_error(L, "Deleted node");
        if (out_scene)
            *out_scene = scene;
        return GetNode(scene, proxy->m_Node);
    }

    HNode CheckNodeArg(lua_State* L, int index)
    {
        return GetNodeHandle(CheckNode(L, index, 0));
    }

    HNode CheckNodeOrNil(lua_State* L, int index)
    {
        // Only an explicit nil means no node. A missing argument has type LUA_TNONE, not LUA_TNIL,
        // and goes on to the node check.
        if (lua_type(L, index) == LUA_TNIL)
            return 0;
        return CheckNodeArg(L, index);
    }

    bool IsBoneNode(const InternalNode* n)
    {
        return GetFlag(n->m_Flags, FLAG_IS_BONE) != 0;
    }

    // Makes a new userdata at each call, so two proxies of one node are different Lua objects.
    // They compare equal through "__eq" but are separate keys in a table. The scene must not be
    // null, as its serial is copied here for the later check.
    void PushNodeProxy(lua_State* L, HScene scene, HNode node)
    {
        NodeProxy* proxy = (NodeProxy*)lua_newuserdata(L, sizeof(NodeProxy));
        proxy->m_Scene = scene;
        proxy->m_Node = node;
        proxy->m_Serial = scene->m_Serial;
        luaL_getmetatable(L, NODE_PROXY);
        lua_setmetatable(L, -2);
    }

    // NodeProxy ----------------------------------------------------------------------------------

    // tostring and print run "__tostring" from C, which has no position: the error names the
    // nearest Lua function up the stack instead.
    static int RaiseAtLuaCaller(lua_State* L, const char* message)
    {
        lua_Debug ar;
        for (int level = 1; lua_getstack(L, level, &ar); ++level)
        {
            lua_getinfo(L, "Sl", &ar);
            if (ar.currentline > 0)
            {
                lua_pushfstring(L, "%s:%d: %s", ar.short_src, ar.currentline, message);
                return lua_error(L);
            }
        }
        // No Lua function was found on the stack, so the message goes out without a position.
        return luaL_error(L, "%s", message);
    }

    static int NodeProxy_ToString(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        NodeProxy* proxy = (NodeProxy*)qvScript::CheckUserType(L, 1, g_NodeProxyTypeHash, 0);
        HScene scene = GetSceneFromLua(L);
        // Gives a text and no error, so a script can still print a proxy that came from another
        // scene or one used where no scene is running.
        if (!IsProxyOfScene(proxy, scene))
        {
            lua_pushstring(L, "<foreign scene node>");
            return 1;
        }
        if (!IsNodeValid(scene, proxy->m_Node))
        {
            // An error leaves without a result, so the stack is verified against 0 here and not
            // against the 1 declared at the top.
            _QV_LuaStackCheck.Verify(0);
            return RaiseAtLuaCaller(L, "Deleted node");
        }
        const InternalNode* n = GetNode(scene, proxy->m_Node);
        const qvVMath::Vector4& position = n->m_Properties[PROPERTY_POSITION];
        // Wide enough for three floats of any magnitude.
        char where[192];
        // The longest float under %f takes 47 characters: a sign, 39 digits, the point and 6
        // decimals. Three of them make 141, the brackets, commas and spaces add 7, and the
        // terminator brings it to 149 of 192.
        qvSnPrintf(where, sizeof(where), "@(%f, %f, %f)", position.x, position.y, position.z);
        char type[32];
        switch (GetFlag(n->m_Flags, FLAG_NODE_TYPE))
        {
            case NODE_TYPE_BOX:
                qvStrlCpy(type, "box", sizeof(type));
                break;
            // Shows the node's own text where the others show a type, for example
            // "Score@(10.000000, 20.000000, 0.000000)". Lua joins the two strings, and a null text
            // counts as empty.
            case NODE_TYPE_TEXT:
                // The text may be longer than any buffer here.
                lua_pushstring(L, n->m_Text ? n->m_Text : "");
                lua_pushstring(L, where);
                lua_concat(L, 2);
                return 1;
            case NODE_TYPE_PARTICLEFX:
                qvStrlCpy(type, "particlefx", sizeof(type));
                break;
            case NODE_TYPE_CUSTOM:
                // At most 7 characters of prefix, 11 of number and the terminator, 19 of the 32
                // available. Custom type 5 reads "custom_5".
                qvSnPrintf(type, sizeof(type), "custom_%d", (int)n->m_CustomType);
                break;
            default:
                qvStrlCpy(type, "unknown", sizeof(type));
                break;
        }
        lua_pushstring(L, type);
        lua_pushstring(L, where);
        lua_concat(L, 2);
        return 1;
    }

    // Proxies have no readable fields, so every read ends in an error. The node is checked first,
    // so a deleted or foreign node is reported as such and not hidden behind the hint. Reading
    // node.position suggests gui.get_position(<node>).
    static int NodeProxy_Index(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        CheckNode(L, 1, 0);
        const char* key = luaL_checkstring(L, 2);
        return QV_LUA_ERROR("Illegal operation, try %s.get_%s(<node>)", MODULE_NAME, key);
    }

    // Works as NodeProxy_Index does, for writes: node.position = v suggests
    // gui.set_position(<node>, <value>). The assigned value is not looked at.
    static int NodeProxy_NewIndex(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        CheckNode(L, 1, 0);
        const char* key = luaL_checkstring(L, 2);
        return QV_LUA_ERROR("Illegal operation, try %s.set_%s(<node>, <value>)", MODULE_NAME, key);
    }

    // Lua calls this only for two distinct userdata, so comparing a proxy with itself gives true
    // without any check. Another type or another scene gives false quietly. Two proxies of one
    // scene are both checked, so comparing with a deleted node raises.
    static int NodeProxy_Eq(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        NodeProxy* a = (NodeProxy*)qvScript::ToUserType(L, 1, g_NodeProxyTypeHash);
        NodeProxy* b = (NodeProxy*)qvScript::ToUserType(L, 2, g_NodeProxyTypeHash);
        if (!a || !b || a->m_Scene != b->m_Scene || a->m_Serial != b->m_Serial)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        CheckNode(L, 1, 0);
        CheckNode(L, 2, 0);
        lua_pushboolean(L, a->m_Node == b->m_Node);
        return 1;
    }

    // A proxy owns nothing of its scene or node, so there is no "__gc" entry and collecting one
    // leaves the node as it is.
    const luaL_Reg NODE_PROXY_META[] = {
        {"__tostring", NodeProxy_ToString},
        {"__index", NodeProxy_Index},
        {"__newindex", NodeProxy_NewIndex},
        {"__eq", NodeProxy_Eq},
        {0, 0},
    };

    // Module -------------------------------------------------------------------------------------

    const luaL_Reg* const MODULE_FUNCTION_LISTS[] = {
        NODE_FUNCTIONS,
        PROPERTY_FUNCTIONS,
        ANIMATION_FUNCTIONS,
        SCENE_FUNCTIONS,
        0,
    };

    struct StringConstant
    {
        const char* m_Name;
        const char* m_Value;
    };

    struct NumberConstant
    {
        const char* m_Name;
        int m_Value;
    };

    // These are plain strings that the property functions hash on use, so gui.PROP_POSITION and
    // "position" mean the same to gui.animate.
    static const StringConstant STRING_CONSTANTS[] = {
        {"PROP_POSITION", "position"},
        {"PROP_ROTATION", "rotation"},
        {"PROP_SCALE", "scale"},
        {"PROP_COLOR", "color"},
        {"PROP_OUTLINE", "outline"},
        {"PROP_SHADOW", "shadow"},
        {"PROP_SIZE", "size"},
        {"PROP_FILL_ANGLE", "fill_angle"},
        {"PROP_INNER_RADIUS", "inner_radius"},
        {"PROP_SLICE9", "slice9"},
    };

    // In the order they are set; the easing values index the base library's easing table.
    static const NumberConstant NUMBER_CONSTANTS[] = {
        {"EASING_NONE", 0}, {"EASING_IN", 5}, {"EASING_OUT", 6}, {"EASING_INOUT", 7}, {"EASING_LINEAR", 0},
        {"EASING_INQUAD", 1}, {"EASING_OUTQUAD", 2}, {"EASING_INOUTQUAD", 3}, {"EASING_OUTINQUAD", 4},
        {"EASING_INCUBIC", 5}, {"EASING_OUTCUBIC", 6}, {"EASING_INOUTCUBIC", 7}, {"EASING_OUTINCUBIC", 8},
        {"EASING_INQUART", 9}, {"EASING_OUTQUART", 10}, {"EASING_INOUTQUART", 11}, {"EASING_OUTINQUART", 12},
        {"EASING_INQUINT", 13}, {"EASING_OUTQUINT", 14}, {"EASING_INOUTQUINT", 15}, {"EASING_OUTINQUINT", 16},
        {"EASING_INSINE", 17}, {"EASING_OUTSINE", 18}, {"EASING_INOUTSINE", 19}, {"EASING_OUTINSINE", 20},
        {"EASING_INEXPO", 21}, {"EASING_OUTEXPO", 22}, {"EASING_INOUTEXPO", 23}, {"EASING_OUTINEXPO", 24},
        {"EASING_INCIRC", 25}, {"EASING_OUTCIRC", 26}, {"EASING_INOUTCIRC", 27}, {"EASING_OUTINCIRC", 28},
        {"EASING_INELASTIC", 29}, {"EASING_OUTELASTIC", 30}, {"EASING_INOUTELASTIC", 31},
        {"EASING_OUTINELASTIC", 32}, {"EASING_INBACK", 33}, {"EASING_OUTBACK", 34}, {"EASING_INOUTBACK", 35},
        {"EASING_OUTINBACK", 36}, {"EASING_INBOUNCE", 37}, {"EASING_OUTBOUNCE", 38}, {"EASING_INOUTBOUNCE", 39},
        {"EASING_OUTINBOUNCE", 40}, {"BLEND_ALPHA", BLEND_ALPHA}, {"BLEND_ADD", BLEND_ADD},
        {"BLEND_ADD_ALPHA", BLEND_ADD_ALPHA}, {"BLEND_MULT", BLEND_MULT}, {"CLIPPING_MODE_NONE", CLIPPING_MODE_NONE},
        {"CLIPPING_MODE_STENCIL", CLIPPING_MODE_STENCIL}, {"KEYBOARD_TYPE_DEFAULT", 0},
        {"KEYBOARD_TYPE_NUMBER_PAD", 1}, {"KEYBOARD_TYPE_EMAIL", 2}, {"KEYBOARD_TYPE_PASSWORD", 3},
        {"ANCHOR_NONE", ANCHOR_NONE}, {"ANCHOR_LEFT", ANCHOR_LEFT}, {"ANCHOR_RIGHT", ANCHOR_RIGHT},
        {"ANCHOR_TOP", ANCHOR_TOP}, {"ANCHOR_BOTTOM", ANCHOR_BOTTOM}, {"PIVOT_CENTER", PIVOT_CENTER},
        {"PIVOT_N", PIVOT_N}, {"PIVOT_NE", PIVOT_NE}, {"PIVOT_E", PIVOT_E}, {"PIVOT_SE", PIVOT_SE},
        {"PIVOT_S", PIVOT_S}, {"PIVOT_SW", PIVOT_SW}, {"PIVOT_W", PIVOT_W}, {"PIVOT_NW", PIVOT_NW},
        {"ADJUST_FIT", ADJUST_FIT}, {"ADJUST_ZOOM", ADJUST_ZOOM}, {"ADJUST_STRETCH", ADJUST_STRETCH},
        {"PLAYBACK_ONCE_FORWARD", PLAYBACK_ONCE_FORWARD}, {"PLAYBACK_ONCE_BACKWARD", PLAYBACK_ONCE_BACKWARD},
        {"PLAYBACK_ONCE_PINGPONG", PLAYBACK_ONCE_PINGPONG}, {"PLAYBACK_LOOP_FORWARD", PLAYBACK_LOOP_FORWARD},
        {"PLAYBACK_LOOP_BACKWARD", PLAYBACK_LOOP_BACKWARD}, {"PLAYBACK_LOOP_PINGPONG", PLAYBACK_LOOP_PINGPONG},
        {"PIEBOUNDS_RECTANGLE", PIEBOUNDS_RECTANGLE}, {"PIEBOUNDS_ELLIPSE", PIEBOUNDS_ELLIPSE},
        {"RESULT_TEXTURE_ALREADY_EXISTS", RESULT_TEXTURE_ALREADY_EXISTS},
        {"RESULT_OUT_OF_RESOURCES", RESULT_OUT_OF_RESOURCES}, {"RESULT_DATA_ERROR", RESULT_DATA_ERROR},
        {"SIZE_MODE_MANUAL", SIZE_MODE_MANUAL}, {"SIZE_MODE_AUTO", SIZE_MODE_AUTO},
    };

    lua_State* InitializeScript(qvScript::HContext script_context)
    {
        lua_State* L = qvScript::GetLuaState(script_context);
        int top = lua_gettop(L);
        (void)top;

        // Registering again in the same state reuses the registry metatables, so scenes made
        // before keep theirs.
        // With their sizes, so that a userdata a script gave one of these metatables is refused.
        g_GuiScriptTypeHash = qvScript::RegisterUserType(L, GUI_SCRIPT, 0, GUI_SCRIPT_META, sizeof(Script));
        g_GuiScriptInstanceTypeHash =
            qvScript::RegisterUserType(L, GUI_SCRIPT_INSTANCE, 0, GUI_SCRIPT_INSTANCE_META, sizeof(Scene));
        g_NodeProxyTypeHash = qvScript::RegisterUserType(L, NODE_PROXY, 0, NODE_PROXY_META, sizeof(NodeProxy));

        // Registering an empty list under the module's name finds or creates the table and leaves
        // it on the stack. The calls after it pass a null name, which makes luaL_register add to
        // the table on top.
        static const luaL_Reg NO_FUNCTIONS[] = {{0, 0}};
        luaL_register(L, MODULE_NAME, NO_FUNCTIONS);
        for (const luaL_Reg* const* list = MODULE_FUNCTION_LISTS; *list; ++list)
            luaL_register(L, 0, *list);

        // lua_setfield takes the value off the stack, so the module table is back on top after
        // each round.
        for (const StringConstant& constant : STRING_CONSTANTS)
        {
            lua_pushstring(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        // Several names may share a value: EASING_IN and EASING_INCUBIC are both 5. Gui_Animate
        // casts the easing numbers straight to qvEasing::Type, so a change here changes which
        // curve a script gets.
        for (const NumberConstant& constant : NUMBER_CONSTANTS)
        {
            lua_pushnumber(L, (lua_Number)constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);

        QV_ASSERT(lua_gettop(L) == top);
        return L;
    }

    // Undoes nothing: the module table, the metatables and the type hashes all stay as
    // InitializeScript left them.
    void FinalizeScript(qvScript::HContext script_context)
    {
        (void)script_context;
    }
}
