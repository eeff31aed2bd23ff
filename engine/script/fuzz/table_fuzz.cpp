// Feeds arbitrary bytes to the serialised-table reader. Every input must end in a table or a Lua
// error, never in a crash, a hang or a read outside the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/lib.h>

#include <script/script.h>
#include <script/script_table.h>

static qvScript::HContext g_Context = 0;
static uint32_t g_Runs = 0;
// QV_FUZZ_VERBOSE=1 prints what each input gave, for triage and for checking the seeds.
static bool g_Verbose = false;

static int ReadImage(lua_State* L)
{
    const uint8_t* data = (const uint8_t*)lua_touserdata(L, 1);
    uint32_t size = (uint32_t)lua_tointeger(L, 2);
    qvScript::PushTable(L, data, size);
    return 1;
}

static void NewContext()
{
    g_Context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(g_Context);
}

static void DeleteContext()
{
    qvScript::Finalize(g_Context);
    qvScript::DeleteContext(g_Context);
    g_Context = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    g_Verbose = getenv("QV_FUZZ_VERBOSE") != 0;
    NewContext();
    atexit(DeleteContext);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Every hash value read stays cached in its context; a fresh context now and then keeps the
    // cache small.
    if (++g_Runs % 4096 == 0)
    {
        DeleteContext();
        NewContext();
    }
    // A heap block of exactly the input's size (malloc aligns it as the reader needs), so a read
    // past the end is an AddressSanitizer report.
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    memcpy(copy, data, size);
    lua_State* L = qvScript::GetLuaState(g_Context);
    lua_pushcfunction(L, ReadImage);
    lua_pushlightuserdata(L, copy);
    lua_pushinteger(L, (lua_Integer)size);
    int status = lua_pcall(L, 2, 1, 0);
    if (g_Verbose)
        fprintf(stderr, "%zu bytes: %s\n", size, status == 0 ? "table" : lua_tostring(L, -1));
    lua_settop(L, 0);
    free(copy);
    return 0;
}
