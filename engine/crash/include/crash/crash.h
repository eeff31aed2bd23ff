#ifndef CRASH_CRASH_H
#define CRASH_CRASH_H

// Crash reporting: one application-state record kept in memory for the life of the process and
// written to the crash file "_crash" in the per-user application-data folder ("Orvane") when the
// process dies of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or an abort, or when a script asks for
// a report. The next run reads the file back through the readers below (and the `crash` Lua
// module). No minidump format exists on this platform: the ".dmp" file is never written.

#include <stddef.h>
#include <stdint.h>

struct lua_State;

namespace qvCrash
{
    const uint32_t VERSION = 2;
    const uint32_t USERDATA_SLOTS = 32;
    const uint32_t USERDATA_SIZE = 256;
    const uint32_t MODULES_MAX = 128;
    const uint32_t MODULE_NAME_SIZE = 64;
    const uint32_t PTRS_MAX = 64;
    const uint32_t EXTRA_MAX = 32768;
    // The signal field of a report written on request (and, elsewhere, after an exception).
    const int32_t SIGNUM_DUMP = 0xDEAD;

    // The record is both the in-memory state and the body of the crash file: every offset is part
    // of the file format. Strings end in NUL within their field; numbers are little-endian.
    struct AppState
    {
        char     m_EngineVersion[32];
        char     m_EngineHash[128];
        char     m_DeviceModel[32];
        char     m_Manufacturer[32];
        char     m_SystemName[32];
        char     m_SystemVersion[32];
        char     m_Language[8];
        char     m_DeviceLanguage[16];
        char     m_Territory[8];
        // Always empty on this platform.
        char     m_AndroidBuildFingerprint[128];
        char     m_UserData[USERDATA_SLOTS][USERDATA_SIZE];
        // Paths of the loaded modules, the executable first, each cut to its field.
        char     m_ModuleName[MODULES_MAX][MODULE_NAME_SIZE];
        uint64_t m_ModuleAddr[MODULES_MAX];
        // The signal that ended the process, SIGNUM_DUMP for a report on request, else 0.
        int32_t  m_Signum;
        int32_t  m_PtrCount;
        // Native stack, innermost first: the faulting instruction, then return addresses.
        uint64_t m_Ptr[PTRS_MAX];
        // The symbolised native call stack, then what the extra-info callback appends.
        char     m_Extra[EXTRA_MAX];
    };

    static_assert(sizeof(AppState) == 51144, "the crash record's size is part of the file format");
    static_assert(offsetof(AppState, m_AndroidBuildFingerprint) == 320, "crash file layout");
    static_assert(offsetof(AppState, m_UserData) == 448, "crash file layout");
    static_assert(offsetof(AppState, m_ModuleName) == 8640, "crash file layout");
    static_assert(offsetof(AppState, m_ModuleAddr) == 16832, "crash file layout");
    static_assert(offsetof(AppState, m_Signum) == 17856, "crash file layout");
    static_assert(offsetof(AppState, m_PtrCount) == 17860, "crash file layout");
    static_assert(offsetof(AppState, m_Ptr) == 17864, "crash file layout");
    static_assert(offsetof(AppState, m_Extra) == 18376, "crash file layout");

    // A loaded report: 1 while one is loaded, 0 for none.
    typedef uint32_t HDump;

    enum SysField
    {
        SYSFIELD_ENGINE_VERSION            = 0,
        SYSFIELD_ENGINE_HASH               = 1,
        SYSFIELD_DEVICE_MODEL              = 2,
        SYSFIELD_MANUFACTURER              = 3,
        SYSFIELD_SYSTEM_NAME               = 4,
        SYSFIELD_SYSTEM_VERSION            = 5,
        SYSFIELD_LANGUAGE                  = 6,
        SYSFIELD_DEVICE_LANGUAGE           = 7,
        SYSFIELD_TERRITORY                 = 8,
        SYSFIELD_ANDROID_BUILD_FINGERPRINT = 9,
        SYSFIELD_MAX                       = 10,
    };

    // Appends at most size bytes of text at buffer (NUL included); runs inside the crash handler.
    typedef void (*FExtraInfoCallback)(void* context, char* buffer, uint32_t size);

    // Fills the record with the engine version, the build identifier, the system description and
    // the loaded modules, and installs the signal handlers (on an alternate stack, so a stack
    // overflow is reported too). Without an application-data folder crash reporting stays
    // inactive. Once per process, before the engine exists.
    void Init(const char* version, const char* build_hash);
    bool IsInitialized();
    void SetExtraInfoCallback(FExtraInfoCallback callback, void* context);
    void SetEnabled(bool enabled);
    bool IsEnabled();

    // 1 when index is out of range; otherwise stores at most 255 characters and answers 0.
    int32_t SetUserField(uint32_t index, const char* text);
    // Later reports go to path, which names a file inside the application-data folder: a
    // relative path without ".." segments. Anything else (and any path before Init) is refused:
    // false, nothing changed.
    bool SetFilePath(const char* path);
    // The file the next report goes to.
    const char* GetFilePath();
    // Writes a report now, with the signal field SIGNUM_DUMP.
    void WriteDump();

    // Reads the crash file at the default path, else at the configured one. 1 on success.
    HDump LoadPrevious();
    // Deletes the crash file that LoadPrevious last read, and nothing else.
    void Purge();
    // Forgets the loaded report.
    void Release(HDump dump);

    // Readers of the loaded report; an invalid handle (or index) answers null or 0.
    const char* GetSysField(HDump dump, SysField field);
    const char* GetUserField(HDump dump, uint32_t index);
    uint32_t GetBacktraceAddrCount(HDump dump);
    void* GetBacktraceAddr(HDump dump, uint32_t index);
    const char* GetModuleName(HDump dump, uint32_t index);
    void* GetModuleAddr(HDump dump, uint32_t index);
    int32_t GetSignum(HDump dump);
    const char* GetExtraData(HDump dump);

    // With a signal context (a ucontext_t*), the stack of the interrupted code, at most max_count
    // addresses; without, the calling stack, at most the smaller of max_count and 62.
    uint32_t GetBacktrace(void* signal_context, void** addresses, uint32_t max_count);

    // An extra-info callback for an engine with one shared Lua context (the context is that
    // lua_State*): appends "Lua Callstack:\n" and one line per level of its stack.
    void AppendLuaCallstack(void* lua_state, char* buffer, uint32_t size);

    // The `crash` Lua module, as the "Crash" native extension opens it in every script context.
    void OpenLuaModule(lua_State* L);
}

#endif
