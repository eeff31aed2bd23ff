#include "script_private.h"

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/qvstring.h>

#include "script/proto/lua_source_qdf.h"

// Scripts never load Lua code from files: every module a script may require was handed to the
// context in advance by the game-object layer, and the context's loader is the only one require
// consults.

namespace qvScript
{
    // Keeps the "lua_source" descriptor and its registration linked into every program that runs
    // scripts: nothing else in the runtime names the generated object.
    extern qvQDF::Descriptor* const LINKED_DESCRIPTORS[];
    qvQDF::Descriptor* const LINKED_DESCRIPTORS[] = {&qvScriptQDF::LuaSource_DESCRIPTOR};

    // Lua keeps this many characters of a chunk name (the last ones are the telling part of a
    // path).
    static const uint32_t MAX_CHUNK_NAME_LENGTH = 59;
    static const uint32_t MODULE_TABLE_SIZE = 127;
    static const uint32_t MODULE_CAPACITY_STEP = 128;

    void MakeChunkName(const char* name, char* buffer, uint32_t buffer_size)
    {
        if (!name || !*name)
        {
            qvStrlCpy(buffer, "?", buffer_size);
            return;
        }
        size_t length = strlen(name);
        if (length > MAX_CHUNK_NAME_LENGTH)
            name += length - MAX_CHUNK_NAME_LENGTH;
        qvStrlCpy(buffer, "=", buffer_size);
        qvStrlCat(buffer, name, buffer_size);
    }

    // The code a source carries: its 64-bit bytecode when there is any, else its text (*is_text).
    static void GetSourceCode(const qvScriptQDF::LuaSource* source, const char** code, uint32_t* size, bool* is_text)
    {
        *is_text = source->m_Bytecode64.m_Count == 0;
        if (!*is_text)
        {
            *code = (const char*)source->m_Bytecode64.m_Data;
            *size = source->m_Bytecode64.m_Count;
        }
        else
        {
            *code = (const char*)source->m_Script.m_Data;
            *size = source->m_Script.m_Count;
        }
    }

    // luaL_loadbufferx of the code: text loads in text mode only, since LuaJIT's bytecode reader
    // is not safe on malformed input and text that starts with ESC "LJ" would reach it. The
    // bytecode field is the game's compiled code, trusted as its text is.
    static int LoadBuffer(lua_State* L, const char* code, uint32_t size, bool is_text, const char* chunk_name)
    {
        return luaL_loadbufferx(L, code ? code : "", size, chunk_name, is_text ? "t" : "bt");
    }

    // Pushes the chunk's function (true), or leaves the loader's message on the stack (false).
    static bool LoadChunk(lua_State* L, const Module* module)
    {
        char chunk_name[CHUNK_NAME_SIZE];
        MakeChunkName(module->m_Name, chunk_name, sizeof(chunk_name));
        if (LoadBuffer(L, module->m_Script, module->m_ScriptSize, module->m_IsText, chunk_name) == 0)
            return true;
        qvLogError("Error running script: %s", lua_tostring(L, -1));
        return false;
    }

    static int LoadModule(lua_State* L)
    {
        int top = lua_gettop(L);
        HContext context = GetScriptContext(L);
        const char* name = luaL_checkstring(L, 1);

        Module* module = context->m_Modules.Get(qvHashString64(name));
        if (!module)
        {
            lua_pushfstring(L, "\n\tno file '%s'", name);
            QV_ASSERT(top + 1 == lua_gettop(L));
            return 1;
        }
        if (!LoadChunk(L, module))
            return luaL_error(L, "error loading module '%s'from file '%s':\n\t%s", name, name, lua_tostring(L, -1));
        QV_ASSERT(top + 1 == lua_gettop(L));
        return 1;
    }

    void InitializeModuleLoader(lua_State* L)
    {
        int top = lua_gettop(L);
        lua_getglobal(L, "package");
        if (lua_istable(L, -1))
        {
            lua_newtable(L);
            lua_pushcfunction(L, LoadModule);
            lua_rawseti(L, -2, 1);
            lua_setfield(L, -2, "loaders");
        }
        lua_pop(L, 1);
        QV_ASSERT(top == lua_gettop(L));
    }

    int LuaLoad(lua_State* L, const qvScriptQDF::LuaSource* source)
    {
        const char* code;
        uint32_t size;
        bool is_text;
        GetSourceCode(source, &code, &size, &is_text);
        char chunk_name[CHUNK_NAME_SIZE];
        MakeChunkName(source->m_Filename, chunk_name, sizeof(chunk_name));
        return LoadBuffer(L, code, size, is_text, chunk_name);
    }

    static void ReleaseModule(HContext context, Module* module)
    {
        if (module->m_Resource && context->m_ReleaseResource)
            context->m_ReleaseResource(context->m_ResourceFactory, module->m_Resource);
        free(module->m_Script);
        free(module->m_Name);
    }

    Result AddModule(HContext context, const qvScriptQDF::LuaSource* source, const char* script_name,
                     void* resource, uint64_t path_hash)
    {
        QV_ASSERT(context != 0x0);
        const char* code;
        uint32_t size;
        bool is_text;
        GetSourceCode(source, &code, &size, &is_text);

        Module module;
        // One byte at least, so that an empty module still owns a block.
        module.m_Script = (char*)malloc(size ? size : 1);
        if (size)
            memcpy(module.m_Script, code, size);
        module.m_ScriptSize = size;
        module.m_IsText = is_text;
        module.m_Name = strdup(script_name);
        module.m_Resource = resource;

        // Put asserts on a full table even for a key it holds, so both tables grow first.
        if (context->m_Modules.Full())
            context->m_Modules.SetCapacity(MODULE_TABLE_SIZE, context->m_Modules.Capacity() + MODULE_CAPACITY_STEP);
        if (context->m_PathToModule.Full())
            context->m_PathToModule.SetCapacity(MODULE_TABLE_SIZE, context->m_PathToModule.Capacity() + MODULE_CAPACITY_STEP);

        uint64_t name_hash = qvHashString64(script_name);
        Module* previous = context->m_Modules.Get(name_hash);
        if (previous)
            ReleaseModule(context, previous);
        context->m_Modules.Put(name_hash, module);
        context->m_PathToModule.Put(path_hash, name_hash);
        return RESULT_OK;
    }

    bool ModuleLoaded(HContext context, uint64_t path_hash)
    {
        QV_ASSERT(context != 0x0);
        return context->m_PathToModule.Get(path_hash) != 0;
    }

    bool ModuleExists(HContext context, const char* script_name)
    {
        QV_ASSERT(context != 0x0);
        return context->m_Modules.Get(qvHashString64(script_name)) != 0;
    }

    Result ReloadModule(HContext context, const qvScriptQDF::LuaSource* source, uint64_t path_hash)
    {
        QV_ASSERT(context != 0x0);
        uint64_t* name_hash = context->m_PathToModule.Get(path_hash);
        Module* module = name_hash ? context->m_Modules.Get(*name_hash) : 0;
        if (!module)
            return RESULT_MODULE_NOT_LOADED;

        const char* code;
        uint32_t size;
        bool is_text;
        GetSourceCode(source, &code, &size, &is_text);
        char* script = (char*)realloc(module->m_Script, size ? size : 1);
        QV_ASSERT(script != 0x0);
        if (size)
            memcpy(script, code, size);
        module->m_Script = script;
        module->m_ScriptSize = size;
        module->m_IsText = is_text;

        lua_State* L = context->m_LuaState;
        int top = lua_gettop(L);
        if (!LoadChunk(L, module))
        {
            lua_settop(L, top);
            return RESULT_LUA_ERROR;
        }
        lua_pushstring(L, module->m_Name);
        int result = PCall(L, 1, LUA_MULTRET);
        lua_settop(L, top);
        return result == 0 ? RESULT_OK : RESULT_LUA_ERROR;
    }

    static void ReleaseModuleEntry(HContext context, const uint64_t* key, Module* module)
    {
        (void)key;
        ReleaseModule(context, module);
    }

    void ClearModules(HContext context)
    {
        QV_ASSERT(context != 0x0);
        context->m_Modules.Iterate(ReleaseModuleEntry, context);
        context->m_Modules.Clear();
        // A path must not keep naming a module that is gone.
        context->m_PathToModule.Clear();
    }
}
