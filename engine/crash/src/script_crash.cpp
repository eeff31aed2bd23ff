// The `crash` Lua module and the "Crash" native extension that opens it in every script context.

#include <crash/crash.h>

#include <string.h>

#include <script/script.h>
#include <qvsdk/extension/extension.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvCrash
{
    // Exposes the crash reporter to Lua as the `crash` table and registers the extension whose
    // initialise step puts that table into a context. A script calls load_previous for a handle
    // and passes it to the get_ functions. Those and release go through CheckHandle first, which
    // accepts only 1, and only while a report is loaded, so a handle kept after release raises a
    // Lua error. The setters and write_dump work on the running process's own record and take no
    // handle. AppendLuaCallstack serves the other direction: as an extra-info callback it adds the
    // Lua stack to a report being written.
    static HDump CheckHandle(lua_State* L, int index)
    {
        lua_Integer handle = luaL_checkinteger(L, index);
        if (handle != 1 || GetSysField(1, SYSFIELD_ENGINE_VERSION) == 0)
        {
            luaL_error(L, "Provided handle is invalid");
            return 0;
        }
        return (HDump)handle;
    }

    // Compares as a signed lua_Integer before the cast; otherwise -1 would become a huge unsigned
    // slot. luaL_error does not return, so the cast is reached only with a slot from 0 to
    // USERDATA_SLOTS - 1.
    static uint32_t CheckUserFieldIndex(lua_State* L, int index)
    {
        lua_Integer slot = luaL_checkinteger(L, index);
        if (slot < 0 || slot >= (lua_Integer)USERDATA_SLOTS)
            luaL_error(L, "User data slot index out of range. Max elements is %d", (int)USERDATA_SLOTS);
        return (uint32_t)slot;
    }

    // Returns 1, the number of Lua results, in both cases, so a getter can return this call
    // directly and a missing value reaches the script as nil.
    static int PushStringOrNil(lua_State* L, const char* value)
    {
        if (value == 0)
            lua_pushnil(L);
        else
            lua_pushstring(L, value);
        return 1;
    }

    static int Crash_SetFilePath(lua_State* L)
    {
        const char* path = luaL_checkstring(L, 1);
        // A refused path raises an error instead of returning false, so a script that doesn't use
        // pcall stops here.
        if (!SetFilePath(path))
            return luaL_error(L, "crash.set_file_path: '%s' is not a file inside the application-data folder "
                                 "(use a relative path without '..')", path);
        return 0;
    }

    // Purge removes only the file. The report stays in static storage and readable through the
    // handle until release, while a second call returns nil unless a new report has been written
    // in between.
    static int Crash_LoadPrevious(lua_State* L)
    {
        HDump dump = LoadPrevious();
        if (dump == 0)
        {
            lua_pushnil(L);
            return 1;
        }
        // Read back once: the file this call read goes away.
        Purge();
        lua_pushinteger(L, (lua_Integer)dump);
        return 1;
    }

    static int Crash_GetUserField(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        uint32_t index = CheckUserFieldIndex(L, 2);
        return PushStringOrNil(L, GetUserField(dump, index));
    }

    static int Crash_GetSysField(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        lua_Integer field = luaL_checkinteger(L, 2);
        // Rejected before the cast to SysField, so no out-of-range value is ever turned into the
        // enum. SYSFIELD_MAX itself is exported to scripts as a count and is refused here.
        if (field < 0 || field >= SYSFIELD_MAX)
            return luaL_error(L, "Unknown system field provided");
        return PushStringOrNil(L, GetSysField(dump, (SysField)field));
    }

    static int Crash_GetBacktrace(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        uint32_t count = GetBacktraceAddrCount(dump);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Addresses go out as text because a Lua number is a double, which holds integers
            // exactly only up to 2^53.
            lua_pushfstring(L, "%p", GetBacktraceAddr(dump, i));
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetModules(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        lua_newtable(L);
        for (uint32_t i = 0; i < MODULES_MAX; ++i)
        {
            const char* name = GetModuleName(dump, i);
            void* address = GetModuleAddr(dump, i);
            // The list ends at the first entry without a name or an address, so the Lua array has
            // no holes and # gives its length. Entry 0 lands at Lua index 1.
            if (name == 0 || address == 0)
                break;
            lua_createtable(L, 0, 2);
            lua_pushstring(L, name);
            lua_setfield(L, -2, "name");
            lua_pushfstring(L, "%p", address);
            lua_setfield(L, -2, "address");
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetExtraData(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        lua_pushstring(L, GetExtraData(dump));
        return 1;
    }

    static int Crash_GetSignum(lua_State* L)
    {
        HDump dump = CheckHandle(L, 1);
        lua_pushinteger(L, GetSignum(dump));
        return 1;
    }

    static int Crash_Release(lua_State* L)
    {
        Release(CheckHandle(L, 1));
        return 0;
    }

    static int Crash_SetUserField(lua_State* L)
    {
        uint32_t index = CheckUserFieldIndex(L, 1);
        size_t length = 0;
        const char* value = luaL_checklstring(L, 2, &length);
        // One byte of the slot is kept for the terminator: with 256-byte slots, 255 characters fit
        // and 256 lose the last one. This only warns; the cut is left to SetUserField, which
        // receives no length.
        if (length >= USERDATA_SIZE)
            qvLogWarning("Userdata value will be truncated to max length %d", (int)(USERDATA_SIZE - 1));
        SetUserField(index, value);
        return 0;
    }

    static int Crash_WriteDump(lua_State*)
    {
        WriteDump();
        return 0;
    }

    static const luaL_Reg CRASH_FUNCTIONS[] =
    {
        {"set_file_path", Crash_SetFilePath},
        {"load_previous", Crash_LoadPrevious},
        {"get_user_field", Crash_GetUserField},
        {"get_sys_field", Crash_GetSysField},
        {"get_backtrace", Crash_GetBacktrace},
        {"get_modules", Crash_GetModules},
        {"get_extra_data", Crash_GetExtraData},
        {"get_signum", Crash_GetSignum},
        {"release", Crash_Release},
        {"set_user_field", Crash_SetUserField},
        {"write_dump", Crash_WriteDump},
        {0, 0},
    };

    // luaL_register leaves the module table on the stack, and each lua_setfield below pops the
    // value it stores. The single pop at the end therefore restores the caller's stack height,
    // which the assert checks.
    void OpenLuaModule(lua_State* L)
    {
        int top = lua_gettop(L);
        luaL_register(L, "crash", CRASH_FUNCTIONS);
        static const struct
        {
            const char* m_Name;
            int         m_Value;
        } CONSTANTS[] =
        {
            {"SYSFIELD_ENGINE_VERSION", SYSFIELD_ENGINE_VERSION},
            {"SYSFIELD_ENGINE_HASH", SYSFIELD_ENGINE_HASH},
            {"SYSFIELD_DEVICE_MODEL", SYSFIELD_DEVICE_MODEL},
            {"SYSFIELD_MANUFACTURER", SYSFIELD_MANUFACTURER},
            {"SYSFIELD_SYSTEM_NAME", SYSFIELD_SYSTEM_NAME},
            {"SYSFIELD_SYSTEM_VERSION", SYSFIELD_SYSTEM_VERSION},
            {"SYSFIELD_LANGUAGE", SYSFIELD_LANGUAGE},
            {"SYSFIELD_DEVICE_LANGUAGE", SYSFIELD_DEVICE_LANGUAGE},
            {"SYSFIELD_TERRITORY", SYSFIELD_TERRITORY},
            {"SYSFIELD_ANDROID_BUILD_FINGERPRINT", SYSFIELD_ANDROID_BUILD_FINGERPRINT},
            {"SYSFIELD_MAX", SYSFIELD_MAX},
            {"USERFIELD_MAX", (int)USERDATA_SLOTS},
            {"USERFIELD_SIZE", (int)(USERDATA_SIZE - 1)},
        };
        for (const auto& constant : CONSTANTS)
        {
            lua_pushinteger(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
        QV_ASSERT(lua_gettop(L) == top);
        (void)top;
    }

    // Progress carried between the calls of AppendTracebackLine. m_Length excludes the terminator,
    // so the next text overwrites it.
    struct LuaCallstackOut
    {
        char*    m_Buffer;
        uint32_t m_Size;
        uint32_t m_Length;
        bool     m_Header;
    };

    // Called by GetLuaTraceback for a stack level. The heading is written with the first line, so
    // an empty Lua stack produces no heading.
    static void AppendTracebackLine(lua_State*, lua_Debug* ar, void* user_data)
    {
        LuaCallstackOut* out = (LuaCallstackOut*)user_data;
        static const char HEADER[] = "Lua Callstack:\n";
        if (!out->m_Header)
        {
            // sizeof counts the terminator, so the heading needs 16 free bytes but advances
            // m_Length by 15. Without that room nothing is appended at all, as later lines return
            // here too.
            if (out->m_Length + sizeof(HEADER) > out->m_Size)
                return;
            memcpy(out->m_Buffer + out->m_Length, HEADER, sizeof(HEADER));
            out->m_Length += sizeof(HEADER) - 1;
            out->m_Header = true;
        }
        out->m_Length += qvScript::FormatTracebackLine(ar, out->m_Buffer + out->m_Length, out->m_Size - out->m_Length);
    }

    // Has the shape of an extra-info callback, with the lua_State as its context. A null state or
    // zero size leaves the buffer untouched; otherwise it ends up terminated, even if no line was
    // added.
    void AppendLuaCallstack(void* lua_state, char* buffer, uint32_t size)
    {
        if (lua_state == 0 || size == 0)
            return;
        buffer[0] = 0;
        LuaCallstackOut out = {buffer, size, 0, false};
        qvScript::GetLuaTraceback((lua_State*)lua_state, "Sln", AppendTracebackLine, &out);
        // Clamps the terminator into the buffer: with size 100, a length of 40 puts it at 40 and a
        // length of 100 or more at 99.
        buffer[out.m_Length < size ? out.m_Length : size - 1] = 0;
    }

    static int32_t CrashExtensionInitialize(qvExtension::Params* params)
    {
        OpenLuaModule(params->m_L);
        return 0;
    }

    static int32_t CrashExtensionFinalize(qvExtension::Params*)
    {
        return 0;
    }

    // This file is linked whole (see the module's CMakeLists.txt), so the registration below runs
    // in every program that links crash reporting.
    static qvExtension::Desc g_CrashExtension;

    // The constructor of this static object runs during static initialisation, which is how the
    // extension gets registered without a call from main.
    static struct CrashExtensionRegistrar
    {
        CrashExtensionRegistrar()
        {
            qvExtension::Register(&g_CrashExtension, sizeof(g_CrashExtension), "Crash", 0, 0,
                                  CrashExtensionInitialize, CrashExtensionFinalize, 0, 0);
        }
    } g_CrashExtensionRegistrar;
}
