// Feeds arbitrary text to json.decode in a real context. Every input must end in a Lua value or a
// Lua error, never in a crash, a hang, a stack overflow or a read outside the input.
#include <stdint.h>
#include <string.h>

#include <qvlib/lib.h>

#include <script/script.h>

static qvScript::HContext g_Context = 0;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    g_Context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(g_Context);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = qvScript::GetLuaState(g_Context);
    int top = lua_gettop(L);
    lua_getglobal(L, "json");
    lua_getfield(L, -1, "decode");
    lua_pushlstring(L, (const char*)data, size);
    lua_pcall(L, 1, 1, 0);
    lua_settop(L, top);
    // Collect now and then so a long run keeps its heap small.
    static uint32_t runs = 0;
    if ((++runs & 1023) == 0)
        lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
