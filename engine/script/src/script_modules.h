#ifndef SCRIPT_MODULES_H
#define SCRIPT_MODULES_H

// Openers of the runtime's service modules; script_builtins.cpp lists them in opening order.

#include <script/script.h>

namespace qvScript
{
    void InitializeSys(lua_State* L);
    void InitializeImage(lua_State* L);
    void InitializeJson(lua_State* L);
    void InitializeZlib(lua_State* L);
    // The HTTP script extension: the `http` module and the process-wide HTTP service.
    void RegisterHttpExtension(HContext context);
    // The timer script extension: the `timer` module and one timer world per script world.
    void RegisterTimerExtension(HContext context);
}

#endif
