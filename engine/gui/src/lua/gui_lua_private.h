#ifndef GUI_LUA_PRIVATE_H
#define GUI_LUA_PRIVATE_H

// What the gui Lua module's files share: the type hashes of its three userdata types, the node
// check the bindings build on, and the lists of module functions that InitializeScript registers.

#include <stdint.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <gui/gui_script.h>

namespace qvGui
{
    struct InternalNode;

    // The 32-bit type hashes RegisterUserType gave the three types; every later type test uses
    // them.
    extern uint32_t g_GuiScriptTypeHash;
    extern uint32_t g_GuiScriptInstanceTypeHash;
    extern uint32_t g_NodeProxyTypeHash;

    // The registry metatable names.
    extern const char* const GUI_SCRIPT;
    extern const char* const NODE_PROXY;

    // The module's name, as the texts of the illegal-field errors name it.
    extern const char* const MODULE_NAME;

    // CheckNodeArg's steps, giving the record and the calling scene as well.
    InternalNode* CheckNode(lua_State* L, int index, HScene* out_scene);

    // An argument written "node or nil": nil gives 0, anything else, an omitted argument included,
    // goes through the node check.
    HNode CheckNodeOrNil(lua_State* L, int index);

    bool IsBoneNode(const InternalNode* n);

    // A position argument: a vector3 or a vector4, of which x, y and z count.
    qvVMath::Point3 CheckPosition(lua_State* L, int index);

    // A node made for a script; a full scene raises "Out of nodes (max %d)".
    HNode NewScriptNode(lua_State* L, HScene scene, const qvVMath::Point3& position, const qvVMath::Vector3& size,
                        NodeType type);

    // The size of the buffers error texts name ids through.
    static const uint32_t ID_TEXT_SIZE = 128;

    // The metamethods of the NodeProxy type (null-terminated).
    extern const luaL_Reg NODE_PROXY_META[];

    // The functions of the module table "gui", one null-terminated list per file of the module,
    // registered in this order; the list of lists ends with a null.
    extern const luaL_Reg NODE_FUNCTIONS[];
    extern const luaL_Reg PROPERTY_FUNCTIONS[];
    extern const luaL_Reg ANIMATION_FUNCTIONS[];
    extern const luaL_Reg SCENE_FUNCTIONS[];
    extern const luaL_Reg* const MODULE_FUNCTION_LISTS[];
}

#endif
