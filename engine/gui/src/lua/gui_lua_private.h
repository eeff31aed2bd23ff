#ifndef GUI_LUA_PRIVATE_H
#define GUI_LUA_PRIVATE_H

// The gui Lua module's shared pieces: the type hashes of its three userdata types and the lists
// of module functions that InitializeScript registers.

#include <stdint.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace qvGui
{
    // The 32-bit type hashes RegisterUserType gave the three types; every later type test uses
    // them.
    extern uint32_t g_GuiScriptTypeHash;
    extern uint32_t g_GuiScriptInstanceTypeHash;
    extern uint32_t g_NodeProxyTypeHash;

    // The registry metatable names.
    extern const char* const GUI_SCRIPT;
    extern const char* const NODE_PROXY;

    // The metamethods of the NodeProxy type (null-terminated).
    extern const luaL_Reg NODE_PROXY_META[];

    // The functions of the module table "gui", one null-terminated list per file of the module,
    // registered in this order; the list of lists ends with a null.
    extern const luaL_Reg* const MODULE_FUNCTION_LISTS[];
}

#endif
