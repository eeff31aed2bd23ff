#include "script_private.h"
#include "script_modules.h"

#include <script/script_msg.h>
#include <script/script_vmath.h>

// The runtime's own Lua modules and script extensions. A module or extension joins the runtime
// by adding its line here, at its place in the order below; Initialize walks both tables.

namespace qvScript
{
    static void OpenHash(HContext context)
    {
        InitializeHash(GetLuaState(context), context);
    }

    static void OpenMsg(HContext context)
    {
        InitializeMsg(GetLuaState(context));
    }

    static void OpenVMath(HContext context)
    {
        InitializeVMath(GetLuaState(context));
    }

    static void OpenSys(HContext context)
    {
        InitializeSys(GetLuaState(context));
    }

    static void OpenModuleLoader(HContext context)
    {
        InitializeModuleLoader(GetLuaState(context));
    }

    static void OpenImage(HContext context)
    {
        InitializeImage(GetLuaState(context));
    }

    static void OpenJson(HContext context)
    {
        InitializeJson(GetLuaState(context));
    }

    static void OpenZlib(HContext context)
    {
        InitializeZlib(GetLuaState(context));
    }

    // Opened in this order: hash, msg with the url type, vmath, sys, the module loader, image,
    // json, zlib.
    const BuiltinModule BUILTIN_MODULES[] = {
        {"hash", OpenHash},
        {"msg", OpenMsg},
        {"vmath", OpenVMath},
        {"sys", OpenSys},
        {"module loader", OpenModuleLoader},
        {"image", OpenImage},
        {"json", OpenJson},
        {"zlib", OpenZlib},
        {0, 0},
    };

    // Registered before the native-extension bridge, in this order: the HTTP extension, then the
    // timer extension.
    const BuiltinExtension BUILTIN_EXTENSIONS[] = {
        {"http", RegisterHttpExtension},
        {"timer", RegisterTimerExtension},
        {0, 0},
    };
}
