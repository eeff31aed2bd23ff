// The sys module: save files, project settings, URLs, raw resources, system and engine
// information, the user error handler, and the requests to the engine's "@system" socket.
//
// Saves, loads and sys.serialize share one 512 KiB buffer owned by the module: the serialised form
// of a table never needs more, and nothing is allocated per call beyond the Lua values. Every use
// finishes within its call on the main thread, so the buffer needs no lock.

#include "script_private.h"
#include "script_modules.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvlib/qvstring.h>
#include <qvlib/socket.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource.h>
#include <script/script_qdf.h>
#include <script/script_table.h>

#include "script/proto/system_qdf.h"

namespace qvScript
{
    static const uint32_t SYS_BUFFER_SIZE = 512 * 1024;
    // Counts the terminating zero, so the longest path that fits has 1023 characters.
    static const uint32_t SYS_PATH_SIZE = 1024;

    // PushTable wants its image 4-byte aligned.
    alignas(16) static uint8_t g_SysBuffer[SYS_BUFFER_SIZE];
    // Makes the temporary names of successive saves differ. It starts at 0 in every run, so a name
    // can match a leftover from an earlier run; Sys_Save clears those first.
    static int32_t g_SaveCounter = 0;

    // Raised errors are formatted into this much; the documented text comes first, so a cut
    // takes only the end of the added explanation.
    static const uint32_t SYS_ERROR_SIZE = 1024;

    // What a protected call raised, copied out and popped (so the caller's stack is as it was).
    static void PopError(lua_State* L, char* out, uint32_t out_size)
    {
        const char* text = lua_tostring(L, -1);
        // The copy has to come before the pop: once the value is off the stack, Lua may collect
        // the string that text points to.
        qvStrlCpy(out, text ? text : "(error object is not a string)", out_size);
        lua_pop(L, 1);
    }

    // sys.save's serialisation, called protected so that its errors can name the save file.
    static int SerialiseSave(lua_State* L)
    {
        // The table is at index 1 of this call's own stack. The image stays in g_SysBuffer, and
        // just its size goes back to Sys_Save, as a number.
        lua_pushinteger(L, (lua_Integer)CheckTable(L, g_SysBuffer, SYS_BUFFER_SIZE, 1));
        return 1;
    }

    // sys.load's decoding, called protected so that its errors can name the save file.
    static int DecodeSave(lua_State* L)
    {
        // Index 1 is the byte count Sys_Load read into g_SysBuffer; the decoded table is left on
        // top as the single result.
        PushTable(L, g_SysBuffer, (uint32_t)lua_tointeger(L, 1));
        return 1;
    }

    // The temporary files of earlier saves of filename that never got moved into place (the
    // process was killed mid-save): "<name>.orvanetmp_<hash>_<counter>" beside it. Saves run one at
    // a time on the main thread, so none of them is in flight in this process.
    static void RemoveStaleTemporaries(const char* filename, uint32_t name_hash)
    {
        char folder[SYS_PATH_SIZE];
        qvStrlCpy(folder, filename, sizeof(folder));
        char* slash = strrchr(folder, '/');
        const char* base = filename;
        if (slash)
        {
            base = filename + (slash - folder) + 1;
            // Cuts at the last slash but keeps it when it is the first character: "saves/a" gives
            // the folder "saves", while "/a" gives "/" and not an empty name.
            slash[slash == folder ? 1 : 0] = 0;
        }
        else
        {
            qvStrlCpy(folder, ".", sizeof(folder));
        }
        char prefix[SYS_PATH_SIZE];
        // This must match the format Sys_Save builds its temporary names with, up to the counter;
        // if one changes without the other, leftovers are no longer found.
        int prefix_length = snprintf(prefix, sizeof(prefix), "%s.orvanetmp_%x_", base, name_hash);
        // An empty base, as in a path ending in a slash, or a prefix that does not fit ends the
        // cleanup without an error, and the save goes on.
        if (base[0] == 0 || prefix_length <= 0 || prefix_length >= (int)sizeof(prefix))
            return;
        DIR* dir = opendir(folder);
        if (dir == 0)
            return;
        while (struct dirent* entry = readdir(dir))
        {
            const char* name = entry->d_name;
            if (strncmp(name, prefix, (size_t)prefix_length) != 0)
                continue;
            // The counter, and nothing after it: another name that merely starts alike stays.
            const char* counter = name + prefix_length;
            // Sys_Save prints the counter as a signed number, so a minus sign may come first.
            if (*counter == '-')
                ++counter;
            // "12" and "-3" pass here; "12.bak", an empty rest and a lone "-" are skipped.
            if (*counter == 0 || strspn(counter, "0123456789") != strlen(counter))
                continue;
            char path[SYS_PATH_SIZE];
            if (qvSnPrintf(path, sizeof(path), "%s/%s", folder, name) >= (int)sizeof(path))
                continue;
            struct stat st;
            // lstat does not follow links, so a symbolic link or a folder with a matching name is
            // left alone. The result of the removal is not checked.
            if (lstat(path, &st) == 0 && S_ISREG(st.st_mode))
                qvSys::Unlink(path);
        }
        closedir(dir);
    }

    // Works in three stages: serialise the table into g_SysBuffer, clear the leftovers of earlier
    // saves, then have qvSys::ReplaceFile write the temporary file and move it over the old one. A
    // table that cannot be serialised fails in the first stage, before any file is touched.
    // Returns true; a failure in a stage raises an error that names the save file.
    static int Sys_Save(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* filename = luaL_checkstring(L, 1);
        luaL_checktype(L, 2, LUA_TTABLE);
        char error[SYS_ERROR_SIZE];
        lua_pushcfunction(L, SerialiseSave);
        lua_pushvalue(L, 2);
        // One argument, one result and no message handler. On failure the error value alone
        // replaces the function and its argument, and PopError takes it off, so the stack is back
        // at its starting height.
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            PopError(L, error, sizeof(error));
            return QV_LUA_ERROR("%s The save file %s was not written.", error, filename);
        }
        uint32_t n_used = (uint32_t)lua_tointeger(L, -1);
        lua_pop(L, 1);

        uint32_t name_hash = qvHashString32(filename);
        char tmp_filename[SYS_PATH_SIZE];
        int written = snprintf(tmp_filename, sizeof(tmp_filename), "%s.orvanetmp_%x_%d", filename, name_hash,
                               g_SaveCounter++);
        // snprintf returns the full length it wanted, so 1024 or more means that the name was cut.
        if (written < 0 || written >= (int)sizeof(tmp_filename))
            return QV_LUA_ERROR("Could not write to the file %s. Path too long.", filename);

        // Runs before the new temporary file exists, so it cannot remove that one, and after the
        // length check, so filename is known to fit the path buffers.
        RemoveStaleTemporaries(filename, name_hash);
        // The old save stays whole until the new one is on disk and moved over it; whatever step
        // fails, the temporary file is gone again.
        qvSys::ReplaceStep step = qvSys::REPLACE_STEP_OPEN;
        if (qvSys::ReplaceFile(filename, tmp_filename, g_SysBuffer, n_used, &step) != qvSys::RESULT_OK)
        {
            // Read before any message is formatted, so that no later call can change errno first.
            const char* reason = strerror(errno);
            if (step == qvSys::REPLACE_STEP_OPEN)
                return QV_LUA_ERROR("Could not open the file %s. The save file %s was not written: %s.", tmp_filename,
                                    filename, reason);
            if (step == qvSys::REPLACE_STEP_WRITE)
                return QV_LUA_ERROR("Could not write to the file %s. Writing %u bytes to %s failed: %s.", filename, n_used,
                                    tmp_filename, reason);
            return QV_LUA_ERROR("Could not rename %s to the file %s. The save file was not replaced: %s.", tmp_filename,
                                filename, reason);
        }
        lua_pushboolean(L, 1);
        return 1;
    }

    // Reads the file into g_SysBuffer and decodes it in a protected call. A file that cannot be
    // opened gives an empty table, while a read error, an oversized file or an image that
    // PushTable rejects raises an error. An empty file opens and reads as 0 bytes, less than the
    // header PushTable requires, so it counts as damaged.
    static int Sys_Load(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* filename = luaL_checkstring(L, 1);
        FILE* file = fopen(filename, "rb");
        if (file == 0)
        {
            lua_newtable(L);
            return 1;
        }
        size_t n_read = fread(g_SysBuffer, 1, SYS_BUFFER_SIZE, file);
        // Kept at once, because the calls below, fclose among them, may change errno before the
        // message uses it.
        int read_errno = errno;
        bool read_error = ferror(file) != 0;
        // One byte more tells a file of exactly the buffer's size from a larger one.
        uint8_t probe;
        // A file of 524288 bytes fills the buffer and the probe reads nothing, so it is accepted;
        // with 524289 the probe gets one byte and the file is refused.
        bool too_large = !read_error && n_read == SYS_BUFFER_SIZE && fread(&probe, 1, 1, file) == 1;
        // Closed before the checks that follow, since raising a Lua error does not come back here
        // to close it.
        fclose(file);
        if (read_error)
            return QV_LUA_ERROR("Could not read from the file %s. %s.", filename, strerror(read_errno));
        if (too_large)
            return QV_LUA_ERROR("File size exceeding size limit of %dkb: %s.", (int)(SYS_BUFFER_SIZE / 1024), filename);
        char error[SYS_ERROR_SIZE];
        lua_pushcfunction(L, DecodeSave);
        lua_pushinteger(L, (lua_Integer)n_read);
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            PopError(L, error, sizeof(error));
            return QV_LUA_ERROR("%s (the save file %s is damaged)", error, filename);
        }
        return 1;
    }

    // Joins the application's support folder, a slash and the file name. QV_SAVE_HOME, when set,
    // replaces the folder, but only after the support path was found: a failure there raises an
    // error even if the variable is set.
    static int Sys_GetSaveFile(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* application_id = luaL_checkstring(L, 1);
        const char* filename = luaL_checkstring(L, 2);
        char path[SYS_PATH_SIZE];
        qvSys::Result result = qvSys::GetApplicationSupportPath(application_id, path, sizeof(path));
        if (result != qvSys::RESULT_OK)
        {
            if (path[0] == 0)
                return QV_LUA_ERROR("Unable to locate application support path for \"%s\": (%d) %s", application_id,
                                    (int)result,
                                    result == qvSys::RESULT_UNKNOWN ? "neither XDG_DATA_HOME nor HOME names a folder"
                                                                    : qvSys::ResultToReason(result));
            return QV_LUA_ERROR("Unable to locate application support path for \"%s\": (%d) %s: %s", application_id,
                                (int)result, path, qvSys::ResultToReason(result));
        }
        const char* save_home = getenv("QV_SAVE_HOME");
        if (save_home != 0)
            qvStrlCpy(path, save_home, sizeof(path));
        // A cut path would name another file, and the game would save (and later load) there.
        if (qvStrlCat(path, "/", sizeof(path)) >= sizeof(path) || qvStrlCat(path, filename, sizeof(path)) >= sizeof(path))
            return QV_LUA_ERROR("The save file path is longer than %d characters: %s", (int)SYS_PATH_SIZE - 1, filename);
        lua_pushstring(L, path);
        return 1;
    }

    static int Sys_GetConfig(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* key = luaL_checkstring(L, 1);
        const char* default_value = 0;
        // lua_isstring also accepts numbers, which lua_tostring turns into strings. Any other
        // value, or no second argument, leaves the default null.
        if (lua_isstring(L, 2))
            default_value = lua_tostring(L, 2);
        qvConfigFile::HConfig config = GetConfigFile(GetScriptContext(L));
        const char* value = config != 0 ? qvConfigFile::GetString(config, key, default_value) : 0;
        if (value != 0)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Sys_OpenURL(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* url = luaL_checkstring(L, 1);
        const char* target = 0;
        // The argument count decides, not the value: open_url(url, nil) passes two arguments and
        // raises a type error, while open_url(url) skips the options.
        if (lua_gettop(L) >= 2)
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_getfield(L, 2, "target");
            if (!lua_isnil(L, -1))
            {
                // Compares the type exactly, as lua_isstring would let a number through.
                if (lua_type(L, -1) != LUA_TSTRING)
                {
                    lua_pop(L, 1);
                    return luaL_argerror(L, 2, "the field 'target' must be a string");
                }
                target = lua_tostring(L, -1);
            }
            lua_pop(L, 1);
        }
        lua_pushboolean(L, qvSys::OpenURL(url, target) == qvSys::RESULT_OK);
        return 1;
    }

    // Returns two values, either the data and nil or nil and a message, so a script can test for a
    // failed load without a protected call. With no resource factory the result is treated as
    // RESULT_NOT_LOADED and takes the failure path.
    static int Sys_LoadResource(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 2);
        const char* path = luaL_checkstring(L, 1);
        qvResource::HFactory factory = (qvResource::HFactory)GetScriptContext(L)->m_ResourceFactory;
        void* data = 0;
        uint32_t size = 0;
        qvResource::Result result = factory != 0 ? qvResource::GetRaw(factory, path, &data, &size)
                                                 : qvResource::RESULT_NOT_LOADED;
        if (result != qvResource::RESULT_OK)
        {
            lua_pushnil(L);
            lua_pushfstring(L, "Failed to load resource: %s (%d)", path, (int)result);
            return 2;
        }
        // Pushed with its size, so data with zero bytes in it arrives whole. Lua makes its own
        // copy, which is why the buffer can be freed right after.
        lua_pushlstring(L, (const char*)data, size);
        free(data);
        lua_pushnil(L);
        return 2;
    }

    // Sets a field of the table on top of the stack. A null value is stored as an empty string, so
    // scripts find a string in the field and not nil. After the push the table is at -2, the index
    // lua_setfield gets.
    static void SetStringField(lua_State* L, const char* key, const char* value)
    {
        lua_pushstring(L, value != 0 ? value : "");
        lua_setfield(L, -2, key);
    }

    static int Sys_GetSysInfo(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvSys::SystemInfo info;
        qvSys::GetSystemInfo(&info);
        lua_newtable(L);
        SetStringField(L, "device_model", info.m_DeviceModel);
        SetStringField(L, "manufacturer", info.m_Manufacturer);
        SetStringField(L, "system_name", info.m_SystemName);
        SetStringField(L, "system_version", info.m_SystemVersion);
        SetStringField(L, "api_version", info.m_ApiVersion);
        SetStringField(L, "language", info.m_Language);
        SetStringField(L, "device_language", info.m_DeviceLanguage);
        SetStringField(L, "territory", info.m_Territory);
        lua_pushinteger(L, info.m_GmtOffset);
        lua_setfield(L, -2, "gmt_offset");
        SetStringField(L, "device_ident", info.m_DeviceIdent);
        SetStringField(L, "user_agent", info.m_UserAgent);
        // Freed only after SetStringField has copied it into a Lua string.
        free(info.m_UserAgent);
        return 1;
    }

    static int Sys_GetEngineInfo(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvSys::EngineInfo info = qvSys::GetEngineInfo();
        lua_newtable(L);
        SetStringField(L, "version", info.m_Version);
        SetStringField(L, "version_sha1", info.m_VersionSHA1);
        lua_pushboolean(L, info.m_IsDebug);
        lua_setfield(L, -2, "is_debug");
        return 1;
    }

    static int Sys_GetApplicationInfo(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const char* application_id = luaL_checkstring(L, 1);
        qvSys::ApplicationInfo info;
        qvSys::GetApplicationInfo(application_id, &info);
        lua_newtable(L);
        lua_pushboolean(L, info.m_Installed);
        lua_setfield(L, -2, "installed");
        return 1;
    }

    static int Sys_GetApplicationPath(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        char path[4098];
        qvSys::Result result = qvSys::GetApplicationPath(path, sizeof(path));
        if (result != qvSys::RESULT_OK)
            return QV_LUA_ERROR("Unable to locate application path: (%d)", (int)result);
        lua_pushstring(L, path);
        return 1;
    }

    // Builds an array of tables, one per address, from at most 16 entries. Setting a field to nil
    // stores nothing, so an entry without an address, a known family or a MAC simply lacks that
    // field. Each branch must push exactly one value before its lua_setfield; leaving one out
    // would shift the stack and set the field on the wrong value.
    static int Sys_GetIfaddrs(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        const uint32_t max_addresses = 16;
        qvSocket::IfAddr addresses[max_addresses];
        uint32_t count = 0;
        qvSocket::GetIfAddresses(addresses, max_addresses, &count);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvSocket::IfAddr& a = addresses[i];
            lua_newtable(L);
            lua_pushstring(L, a.m_Name);
            lua_setfield(L, -2, "name");
            if (a.m_Flags & qvSocket::FLAG_ADDRESS)
            {
                char* text = qvSocket::AddressToIPString(a.m_Address);
                if (text != 0)
                {
                    lua_pushstring(L, text);
                    free(text);
                }
                else
                {
                    lua_pushnil(L);
                }
            }
            else
            {
                lua_pushnil(L);
            }
            lua_setfield(L, -2, "address");
            if (a.m_Address.m_family == qvSocket::DOMAIN_IPV4)
                lua_pushliteral(L, "ipv4");
            else if (a.m_Address.m_family == qvSocket::DOMAIN_IPV6)
                lua_pushliteral(L, "ipv6");
            else
                lua_pushnil(L);
            lua_setfield(L, -2, "family");
            if (a.m_Flags & qvSocket::FLAG_MAC)
            {
                const uint8_t* m = a.m_MacAddress;
                // Six pairs of hex digits and five colons make 17 characters, plus the terminating
                // zero.
                char mac[18];
                snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
                lua_pushstring(L, mac);
            }
            else
            {
                lua_pushnil(L);
            }
            lua_setfield(L, -2, "mac");
            lua_pushboolean(L, (a.m_Flags & qvSocket::FLAG_UP) != 0);
            lua_setfield(L, -2, "up");
            lua_pushboolean(L, (a.m_Flags & qvSocket::FLAG_RUNNING) != 0);
            lua_setfield(L, -2, "running");
            // Lua arrays start at 1, so addresses[0] becomes entry 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // Keeps the function as debug.__error_handler, which also keeps it from being collected. If
    // the global debug is not a table, the call returns without storing anything.
    static int Sys_SetErrorHandler(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_getglobal(L, "debug");
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, 1);
            lua_setfield(L, -2, "__error_handler");
        }
        lua_pop(L, 1);
        return 0;
    }

    static int Sys_SetConnectivityHost(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvSys::SetNetworkConnectivityHost(luaL_checkstring(L, 1));
        return 0;
    }

    static int Sys_GetConnectivity(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, (lua_Number)qvSys::GetNetworkConnectivity());
        return 1;
    }

    // Posts a system message (record already filled) to "@system".
    static qvMessage::Result PostSystemMessage(const qvQDF::Descriptor* descriptor, const void* data, uint32_t size)
    {
        qvMessage::HSocket socket = 0;
        qvMessage::Result result = qvMessage::GetSocket("@system", &socket);
        QV_ASSERT(result == qvMessage::RESULT_OK);
        qvMessage::URL receiver;
        memset(&receiver, 0, sizeof(receiver));
        receiver.m_Socket = socket;
        return qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, data, size, 0);
    }

    static int Sys_Exit(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvSystemQDF::Exit message;
        // Goes through 64 bits and then 32 unsigned ones, so that large unsigned codes wrap:
        // 4294967295 becomes -1, -1 stays -1 and 3.7 becomes 3.
        message.m_Code = (int32_t)(uint32_t)(int64_t)luaL_checknumber(L, 1);
        qvMessage::Result result = PostSystemMessage(qvSystemQDF::Exit::m_QDFDescriptor, &message, sizeof(message));
        QV_ASSERT(result == qvMessage::RESULT_OK);
        (void)result;
        return 0;
    }

    // Collects up to six arguments into a table with the keys arg1 to arg6 and has CheckQDF turn
    // it into a Reboot record. The position gives the key: reboot(nil, "x") sets only arg2. Values
    // other than strings and numbers are skipped without an error.
    static int Sys_Reboot(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Taken before the new table is pushed, so that the table is not counted as an argument.
        int top = lua_gettop(L);
        lua_newtable(L);
        static const char* const KEYS[] = {"arg1", "arg2", "arg3", "arg4", "arg5", "arg6"};
        for (int i = 1; i <= 6 && i <= top; ++i)
        {
            if (lua_isstring(L, i))
            {
                lua_pushstring(L, lua_tostring(L, i));
                lua_setfield(L, -2, KEYS[i - 1]);
            }
        }
        alignas(16) uint8_t buffer[3968];
        uint32_t size = CheckQDF(L, qvSystemQDF::Reboot::m_QDFDescriptor, buffer, sizeof(buffer), -1);
        // Popped before a possible error below, since both ways out need the starting height.
        lua_pop(L, 1);
        if (PostSystemMessage(qvSystemQDF::Reboot::m_QDFDescriptor, buffer, size) != qvMessage::RESULT_OK)
            return QV_LUA_ERROR("Failed to send reboot message!");
        return 0;
    }

    static int Sys_SetUpdateFrequency(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvSystemQDF::SetUpdateFrequency message;
        message.m_Frequency = (int32_t)luaL_checkinteger(L, 1);
        qvMessage::Result result = PostSystemMessage(qvSystemQDF::SetUpdateFrequency::m_QDFDescriptor, &message, sizeof(message));
        QV_ASSERT(result == qvMessage::RESULT_OK);
        (void)result;
        return 0;
    }

    static int Sys_SetVsyncSwapInterval(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvSystemQDF::SetVsync message;
        message.m_SwapInterval = (int32_t)luaL_checkinteger(L, 1);
        qvMessage::Result result = PostSystemMessage(qvSystemQDF::SetVsync::m_QDFDescriptor, &message, sizeof(message));
        QV_ASSERT(result == qvMessage::RESULT_OK);
        (void)result;
        return 0;
    }

    // Calls CheckTable directly, so its errors reach the script unchanged, whereas Sys_Save adds
    // the file name to them. The string is pushed with its length because the image contains zero
    // bytes.
    static int Sys_Serialize(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        luaL_checktype(L, 1, LUA_TTABLE);
        uint32_t n_used = CheckTable(L, g_SysBuffer, SYS_BUFFER_SIZE, 1);
        lua_pushlstring(L, (const char*)g_SysBuffer, n_used);
        return 1;
    }

    static int Sys_Deserialize(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        // Lua strings carry no alignment promise; the image is read from an aligned copy.
        if (size > SYS_BUFFER_SIZE)
            return QV_LUA_ERROR("sys.deserialize: the data (%u bytes) is larger than %u bytes.", (unsigned)size,
                                (unsigned)SYS_BUFFER_SIZE);
        // The size check above must come first, as nothing here limits the copy. PushTable makes
        // its own checks for data that is too short or malformed.
        memcpy(g_SysBuffer, data, size);
        PushTable(L, g_SysBuffer, (uint32_t)size);
        return 1;
    }

    // luaL_register stops at the pair of nulls, so new functions go before it.
    static const luaL_Reg SYS_FUNCTIONS[] =
    {
        {"save", Sys_Save},
        {"load", Sys_Load},
        {"get_save_file", Sys_GetSaveFile},
        {"get_config", Sys_GetConfig},
        {"open_url", Sys_OpenURL},
        {"load_resource", Sys_LoadResource},
        {"get_sys_info", Sys_GetSysInfo},
        {"get_engine_info", Sys_GetEngineInfo},
        {"get_application_info", Sys_GetApplicationInfo},
        {"get_application_path", Sys_GetApplicationPath},
        {"get_ifaddrs", Sys_GetIfaddrs},
        {"set_error_handler", Sys_SetErrorHandler},
        {"set_connectivity_host", Sys_SetConnectivityHost},
        {"get_connectivity", Sys_GetConnectivity},
        {"exit", Sys_Exit},
        {"reboot", Sys_Reboot},
        {"set_update_frequency", Sys_SetUpdateFrequency},
        {"set_vsync_swap_interval", Sys_SetVsyncSwapInterval},
        {"serialize", Sys_Serialize},
        {"deserialize", Sys_Deserialize},
        {0, 0},
    };

    void InitializeSys(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Leaves the sys table on the stack, where the constants below are added to it, until the
        // final pop removes it.
        luaL_register(L, "sys", SYS_FUNCTIONS);
        lua_pushnumber(L, qvSys::NETWORK_DISCONNECTED);
        lua_setfield(L, -2, "NETWORK_DISCONNECTED");
        lua_pushnumber(L, qvSys::NETWORK_CONNECTED);
        lua_setfield(L, -2, "NETWORK_CONNECTED");
        lua_pushnumber(L, qvSys::NETWORK_CONNECTED_CELLULAR);
        lua_setfield(L, -2, "NETWORK_CONNECTED_CELLULAR");
        lua_pop(L, 1);
    }
}
