// Crash reporting: the application-state record, the crash file and its readers. The platform half
// (crash_posix.cpp) installs the signal handlers, records the native stack and lists the modules.
//
// Everything a report needs lives in one static State, filled at Init, so the path from a fault to
// the written file allocates nothing and takes no lock: the file is written with open/write/close.
// Symbol names and the log lines that follow are best effort, as a process that faulted may be
// holding the locks they take.

#include "crash_private.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <qvlib/lib.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/log.h>

namespace qvCrash
{
    // Shared by the writing and the reading side of crash reporting. Init comes first: it sets the
    // paths and the flag that SetFilePath, WriteDump and LoadPrevious check. A report starts with
    // the recorded stack, then FinishReport adds text to m_AppState and has it written through
    // WriteRecord. LoadPrevious fills a second record, m_Loaded, so reading an old report leaves
    // the state for the next crash untouched, and the report readers answer from that copy.
    State g_State;

    static const char* CRASH_FOLDER = "Orvane";
    static const char* CRASH_FILE = "_crash";

    // Precedes the record in the file: 8 bytes, then the 51,144 of AppState, 51,152 in all.
    // ReadCrashFile accepts a file only when both numbers equal its own, so a change to the
    // record's layout that keeps its size needs a new VERSION to be noticed.
    struct FileHeader
    {
        uint32_t m_Version;
        uint32_t m_StructSize;
    };

    // Continues after text already in the buffer, which must therefore hold initialised bytes. The
    // search for the NUL stops at size - 1, so an unterminated buffer counts as full and the next
    // append puts a NUL in its last byte.
    void TextInit(TextOut* out, char* buffer, uint32_t size)
    {
        out->m_Buffer = buffer;
        out->m_Size = size;
        out->m_Length = (uint32_t)strnlen(buffer, size > 0 ? size - 1 : 0);
    }

    // Cuts text that does not fit and keeps one byte for the NUL: a buffer of 10 takes 9
    // characters. With size 0 nothing is written at all.
    void TextAppend(TextOut* out, const char* text)
    {
        while (*text != 0 && out->m_Length + 1 < out->m_Size)
            out->m_Buffer[out->m_Length++] = *text++;
        if (out->m_Size > 0)
            out->m_Buffer[out->m_Length] = 0;
    }

    void TextAppendHex(TextOut* out, uint64_t value)
    {
        // A 64-bit value has at most 16 hex digits; the text below needs one more byte for its
        // NUL.
        char digits[17];
        int n = 0;
        // Digits come out lowest first and are reversed below: 0x1F gives F, 1 and then "1F". The
        // body runs once even for zero, which prints as "0".
        do
        {
            digits[n++] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        } while (value != 0);
        char text[17];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = 0;
        TextAppend(out, text);
    }

    void TextAppendDecimal(TextOut* out, int64_t value, uint32_t min_width)
    {
        char digits[24];
        int n = 0;
        bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // does not fit in the signed type.
        uint64_t magnitude = negative ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
        do
        {
            digits[n++] = (char)('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            digits[n++] = '-';
        char text[32];
        int length = 0;
        // The sign counts towards the width: -7 at width 4 has n = 2 and gets two spaces. Padding
        // stops at 8 spaces, so with at most 20 characters of number and the NUL the text takes 29
        // of its 32 bytes.
        for (int pad = n; pad < (int)min_width && length < 8; ++pad)
            text[length++] = ' ';
        for (int i = 0; i < n; ++i)
            text[length++] = digits[n - 1 - i];
        text[length] = 0;
        TextAppend(out, text);
    }

    // A null text is stored as an empty string, so callers such as Init and SetUserField need no
    // check of their own.
    static void CopyField(char* field, uint32_t field_size, const char* text)
    {
        qvStrlCpy(field, text != 0 ? text : "", field_size);
    }

    void Init(const char* version, const char* build_hash)
    {
        // User fields set before this point are wiped along with the rest of the record.
        memset(g_State.m_FilePath, 0, sizeof(g_State.m_FilePath));
        memset(&g_State.m_AppState, 0, sizeof(g_State.m_AppState));
        g_State.m_Enabled = true;

        if (qvSys::GetApplicationDataPath(CRASH_FOLDER, g_State.m_Folder, sizeof(g_State.m_Folder)) != qvSys::RESULT_OK)
        {
            qvLogError("Crash reporting is inactive: there is no application-data folder '%s'.", CRASH_FOLDER);
            // m_Initialized is not set on this path and no handlers are installed, so a later
            // WriteDump or SetFilePath only logs an error and LoadPrevious answers 0.
            return;
        }
        qvStrlCpy(g_State.m_DefaultPath, g_State.m_Folder, sizeof(g_State.m_DefaultPath));
        qvStrlCat(g_State.m_DefaultPath, "/", sizeof(g_State.m_DefaultPath));
        qvStrlCat(g_State.m_DefaultPath, CRASH_FILE, sizeof(g_State.m_DefaultPath));
        // Both paths start out equal; SetFilePath later changes m_FilePath alone, which lets
        // LoadPrevious still look in the default place.
        qvStrlCpy(g_State.m_FilePath, g_State.m_DefaultPath, sizeof(g_State.m_FilePath));

        AppState* state = &g_State.m_AppState;
        qvSys::SystemInfo info;
        qvSys::GetSystemInfo(&info);
        CopyField(state->m_DeviceModel, sizeof(state->m_DeviceModel), info.m_DeviceModel);
        CopyField(state->m_Manufacturer, sizeof(state->m_Manufacturer), info.m_Manufacturer);
        CopyField(state->m_SystemName, sizeof(state->m_SystemName), info.m_SystemName);
        CopyField(state->m_SystemVersion, sizeof(state->m_SystemVersion), info.m_SystemVersion);
        CopyField(state->m_Language, sizeof(state->m_Language), info.m_Language);
        CopyField(state->m_DeviceLanguage, sizeof(state->m_DeviceLanguage), info.m_DeviceLanguage);
        CopyField(state->m_Territory, sizeof(state->m_Territory), info.m_Territory);
        CopyField(state->m_EngineVersion, sizeof(state->m_EngineVersion), version);
        CopyField(state->m_EngineHash, sizeof(state->m_EngineHash), build_hash);

        // The record is filled before the handlers go in, and the flag is set last. OnSignal tests
        // that flag, so a fault before this function ends produces no report and just takes the
        // default action.
        FillModules(state);
        InstallHandlers();
        g_State.m_Initialized = true;
    }

    bool IsInitialized()
    {
        return g_State.m_Initialized;
    }

    // FinishReport calls this pair for requested reports and inside the signal handler alike, so
    // context must stay valid for as long as the callback is set. A null callback turns the extra
    // text off.
    void SetExtraInfoCallback(FExtraInfoCallback callback, void* context)
    {
        g_State.m_ExtraInfoCallback = callback;
        g_State.m_ExtraInfoContext = context;
    }

    // Gates both WriteDump and the report in OnSignal, while the handlers stay installed and old
    // reports can still be loaded. Init switches it back on, so a call made earlier has no lasting
    // effect.
    void SetEnabled(bool enabled)
    {
        g_State.m_Enabled = enabled;
    }

    bool IsEnabled()
    {
        return g_State.m_Enabled;
    }

    int32_t SetUserField(uint32_t index, const char* text)
    {
        if (index >= USERDATA_SLOTS)
            return 1;
        // Goes straight into the live record, so the next report carries it without any further
        // step.
        CopyField(g_State.m_AppState.m_UserData[index], USERDATA_SIZE, text);
        return 0;
    }

    // A script names the report file, so the name may only pick a file inside the crash folder:
    // an absolute path or a ".." segment would let any script overwrite (and, through Purge,
    // delete) any file of the user.
    static bool IsConfinedPath(const char* path)
    {
        if (path == 0 || path[0] == 0 || path[0] == '/')
            return false;
        // Checks one segment between slashes at a time. "a/../b" fails on its second segment,
        // while "..a" and "a..b" pass, as only a segment of exactly two dots is refused.
        const char* segment = path;
        while (true)
        {
            const char* end = strchr(segment, '/');
            size_t length = end != 0 ? (size_t)(end - segment) : strlen(segment);
            if (length == 2 && segment[0] == '.' && segment[1] == '.')
                return false;
            if (end == 0)
                return true;
            segment = end + 1;
        }
    }

    bool SetFilePath(const char* path)
    {
        if (!g_State.m_Initialized)
        {
            qvLogError("Crash reporting is not initialised; the crash file path is not changed.");
            return false;
        }
        if (!IsConfinedPath(path))
        {
            qvLogError("The crash file path '%s' must be relative to the application-data folder, without '..' segments.",
                       path != 0 ? path : "");
            return false;
        }
        char full[PATH_MAX_SIZE];
        int length = snprintf(full, sizeof(full), "%s/%s", g_State.m_Folder, path);
        // snprintf returns the length it wanted without the NUL, so a result equal to the buffer
        // size already means a cut path. Building in a local buffer leaves the old path in force
        // when this fails.
        if (length < 0 || length >= (int)sizeof(full))
        {
            qvLogError("The crash file path '%s' is too long.", path);
            return false;
        }
        qvStrlCpy(g_State.m_FilePath, full, sizeof(g_State.m_FilePath));
        return true;
    }

    const char* GetFilePath()
    {
        return g_State.m_FilePath;
    }

    static bool WriteAll(int fd, const void* data, size_t size)
    {
        const char* p = (const char*)data;
        while (size > 0)
        {
            // write may accept fewer bytes than asked, so the loop goes on from where it stopped
            // until nothing is left.
            ssize_t n = write(fd, p, size);
            if (n < 0)
                return false;
            p += n;
            size -= (size_t)n;
        }
        return true;
    }

    // Logs nothing and reports the failed step as a code instead, because OnSignal calls it before
    // anything that could block on a lock. WriteCrashFile turns the code into a message.
    int WriteRecord(const char* path, const AppState* state)
    {
        // An existing report is replaced, and a newly created file is readable and writable by its
        // owner only.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return WRITE_NO_FILE;
        int result = WRITE_OK;
        FileHeader header = {VERSION, (uint32_t)sizeof(AppState)};
        if (!WriteAll(fd, &header, sizeof(header)))
            result = WRITE_NO_HEADER;
        else if (!WriteAll(fd, state, sizeof(AppState)))
            result = WRITE_NO_CONTENT;
        close(fd);
        return result;
    }

    static void WriteCrashFile(const char* path, const AppState* state)
    {
        // The old debug mode is put back at the end, so the switch covers just these messages.
        bool debug_mode = qvLib::IsDebugMode();
        qvLib::SetDebugMode(true);
        switch (WriteRecord(path, state))
        {
            case WRITE_NO_FILE:    qvLogError("Failed to write Crashdump file."); break;
            case WRITE_NO_HEADER:  qvLogError("Failed to write Crashdump header."); break;
            case WRITE_NO_CONTENT: qvLogError("Failed to write Crashdump content."); break;
            default:               qvLogInfo("Successfully wrote Crashdump to file: %s", path); break;
        }
        qvLogInfo("No minidump is written on this platform: '%s.dmp' is omitted.", path);
        qvLib::SetDebugMode(debug_mode);
    }

    static void LogCallStack(const AppState* state)
    {
        // Lines are copied out one at a time into static storage: the handler may run on a small
        // alternate stack.
        static char line[1024];
        bool debug_mode = qvLib::IsDebugMode();
        qvLib::SetDebugMode(true);
        qvLogError("CALL STACK:\n\n");
        const char* text = state->m_Extra;
        // Text without any newline is split at carriage returns instead.
        char separator = strchr(text, '\n') != 0 ? '\n' : '\r';
        while (*text != 0)
        {
            const char* end = strchr(text, separator);
            size_t length = end != 0 ? (size_t)(end - text) : strlen(text);
            // A line longer than 1023 characters is logged cut, but the loop still steps over its
            // full length.
            size_t copied = length < sizeof(line) - 1 ? length : sizeof(line) - 1;
            memcpy(line, text, copied);
            line[copied] = 0;
            qvLogError("%s\n", line);
            if (end == 0)
                break;
            text = end + 1;
        }
        qvLogError("\n");
        qvLib::SetDebugMode(debug_mode);
    }

    // Expects m_Ptr and m_PtrCount to be set already by RecordStack, since SymbolizeStack turns
    // them into text. Both WriteDump and OnSignal end here.
    void FinishReport(AppState* state)
    {
        // Guarantees a NUL within the field before its text is measured and appended to.
        state->m_Extra[EXTRA_MAX - 1] = 0;
        SymbolizeStack(state);
        if (g_State.m_ExtraInfoCallback != 0)
        {
            uint32_t length = (uint32_t)strlen(state->m_Extra);
            // The callback gets the space from the current NUL up to, but not including, the
            // field's last byte. With 1,000 characters present, room is 31,767. The last byte is
            // set again afterwards in case the callback overran its text.
            uint32_t room = EXTRA_MAX - 1 - length;
            g_State.m_ExtraInfoCallback(g_State.m_ExtraInfoContext, state->m_Extra + length, room);
            state->m_Extra[EXTRA_MAX - 1] = 0;
        }
        WriteCrashFile(g_State.m_FilePath, state);
        LogCallStack(state);
    }

    void WriteDump()
    {
        if (!g_State.m_Initialized)
        {
            qvLogError("Crash reporting is not initialised; no crash report is written.");
            return;
        }
        if (!g_State.m_Enabled)
            return;
        AppState* state = &g_State.m_AppState;
        state->m_Signum = SIGNUM_DUMP;
        fflush(stdout);
        fflush(stderr);
        // A null context records the calling stack, cut to 62 addresses, rather than that of
        // interrupted code.
        RecordStack(state, 0);
        FinishReport(state);
    }

    // Strings of a file written by another run (or by anything else) are forced to end inside
    // their fields before any reader hands them out.
    static void TerminateStrings(AppState* state)
    {
        state->m_EngineVersion[sizeof(state->m_EngineVersion) - 1] = 0;
        state->m_EngineHash[sizeof(state->m_EngineHash) - 1] = 0;
        state->m_DeviceModel[sizeof(state->m_DeviceModel) - 1] = 0;
        state->m_Manufacturer[sizeof(state->m_Manufacturer) - 1] = 0;
        state->m_SystemName[sizeof(state->m_SystemName) - 1] = 0;
        state->m_SystemVersion[sizeof(state->m_SystemVersion) - 1] = 0;
        state->m_Language[sizeof(state->m_Language) - 1] = 0;
        state->m_DeviceLanguage[sizeof(state->m_DeviceLanguage) - 1] = 0;
        state->m_Territory[sizeof(state->m_Territory) - 1] = 0;
        state->m_AndroidBuildFingerprint[sizeof(state->m_AndroidBuildFingerprint) - 1] = 0;
        for (uint32_t i = 0; i < USERDATA_SLOTS; ++i)
            state->m_UserData[i][USERDATA_SIZE - 1] = 0;
        for (uint32_t i = 0; i < MODULES_MAX; ++i)
            state->m_ModuleName[i][MODULE_NAME_SIZE - 1] = 0;
        state->m_Extra[EXTRA_MAX - 1] = 0;
    }

    static bool ReadCrashFile(const char* path)
    {
        FILE* f = fopen(path, "rb");
        if (f == 0)
            return false;
        bool ok = false;
        FileHeader header;
        if (fread(&header, 1, sizeof(header), f) != sizeof(header))
        {
            qvLogError("Crashdump does not contain a valid header.");
        }
        else
        {
            // Whatever was loaded before is dropped as soon as a header could be read, even if the
            // file is then refused. A file that cannot be opened leaves it in place.
            memset(&g_State.m_Loaded, 0, sizeof(g_State.m_Loaded));
            if (header.m_Version != VERSION || header.m_StructSize != sizeof(AppState))
            {
                qvLogWarning("Crashdump version or format does not match: Crash version: %d.%d  Tool Version: %d.%d",
                             (int)header.m_Version, (int)header.m_StructSize, (int)VERSION, (int)sizeof(AppState));
            }
            else if (fread(&g_State.m_Loaded, 1, sizeof(AppState), f) != sizeof(AppState))
            {
                qvLogError("Crashdump is incomplete.");
                // Clears the part that was read, so GetLoaded does not take half a record for a
                // report.
                memset(&g_State.m_Loaded, 0, sizeof(g_State.m_Loaded));
            }
            else
            {
                // The getters return pointers into these fields as plain C strings, so this has to
                // happen before the load counts as successful.
                TerminateStrings(&g_State.m_Loaded);
                ok = true;
            }
        }
        fclose(f);
        return ok;
    }

    HDump LoadPrevious()
    {
        if (!g_State.m_Initialized)
            return 0;
        const char* path = 0;
        // The default file wins when both are readable; the configured one is tried only after the
        // default is missing or refused.
        if (ReadCrashFile(g_State.m_DefaultPath))
            path = g_State.m_DefaultPath;
        else if (ReadCrashFile(g_State.m_FilePath))
            path = g_State.m_FilePath;
        if (path == 0)
            return 0;
        // Remembered separately so that Purge deletes the file that was read, even if SetFilePath
        // has chosen another since.
        qvStrlCpy(g_State.m_LoadedPath, path, sizeof(g_State.m_LoadedPath));
        return 1;
    }

    void Purge()
    {
        if (g_State.m_LoadedPath[0] == 0)
            return;
        qvSys::Unlink(g_State.m_LoadedPath);
        // Emptied so that a second Purge does nothing until another report has been loaded.
        g_State.m_LoadedPath[0] = 0;
    }

    // Clears the record but not m_LoadedPath, so Purge still works after a release. Strings handed
    // out earlier point into this record and become empty.
    void Release(HDump dump)
    {
        if (dump == 1)
            memset(&g_State.m_Loaded, 0, sizeof(g_State.m_Loaded));
    }

    // A non-empty engine version is the sign that a report is loaded, since Release and a refused
    // file leave the record zeroed. The report readers all depend on this test.
    static const AppState* GetLoaded(HDump dump)
    {
        if (dump != 1 || g_State.m_Loaded.m_EngineVersion[0] == 0)
            return 0;
        return &g_State.m_Loaded;
    }

    const char* GetSysField(HDump dump, SysField field)
    {
        const AppState* state = GetLoaded(dump);
        if (state == 0)
            return 0;
        switch (field)
        {
            case SYSFIELD_ENGINE_VERSION:            return state->m_EngineVersion;
            case SYSFIELD_ENGINE_HASH:               return state->m_EngineHash;
            case SYSFIELD_DEVICE_MODEL:              return state->m_DeviceModel;
            case SYSFIELD_MANUFACTURER:              return state->m_Manufacturer;
            case SYSFIELD_SYSTEM_NAME:               return state->m_SystemName;
            case SYSFIELD_SYSTEM_VERSION:            return state->m_SystemVersion;
            case SYSFIELD_LANGUAGE:                  return state->m_Language;
            case SYSFIELD_DEVICE_LANGUAGE:           return state->m_DeviceLanguage;
            case SYSFIELD_TERRITORY:                 return state->m_Territory;
            case SYSFIELD_ANDROID_BUILD_FINGERPRINT: return state->m_AndroidBuildFingerprint;
            default:                                 return 0;
        }
    }

    const char* GetUserField(HDump dump, uint32_t index)
    {
        const AppState* state = GetLoaded(dump);
        if (state == 0 || index >= USERDATA_SLOTS)
            return 0;
        return state->m_UserData[index];
    }

    uint32_t GetBacktraceAddrCount(HDump dump)
    {
        const AppState* state = GetLoaded(dump);
        if (state == 0 || state->m_PtrCount <= 0)
            return 0;
        // The count comes from the file, so it is held to the array: 500 becomes 64, and a
        // negative count was answered with 0 above.
        return state->m_PtrCount < (int32_t)PTRS_MAX ? (uint32_t)state->m_PtrCount : PTRS_MAX;
    }

    void* GetBacktraceAddr(HDump dump, uint32_t index)
    {
        // This also covers an invalid handle, for which the count is 0, so m_Loaded can be read
        // directly below.
        if (index >= GetBacktraceAddrCount(dump))
            return 0;
        return (void*)(uintptr_t)g_State.m_Loaded.m_Ptr[index];
    }

    const char* GetModuleName(HDump dump, uint32_t index)
    {
        const AppState* state = GetLoaded(dump);
        // Null stands for an unused slot and also for a module recorded without a name, so it does
        // not always mark the end of the list.
        if (state == 0 || index >= MODULES_MAX || state->m_ModuleName[index][0] == 0)
            return 0;
        return state->m_ModuleName[index];
    }

    void* GetModuleAddr(HDump dump, uint32_t index)
    {
        const AppState* state = GetLoaded(dump);
        if (state == 0 || index >= MODULES_MAX)
            return 0;
        // Unused slots hold 0, so null can come from a valid index too.
        return (void*)(uintptr_t)state->m_ModuleAddr[index];
    }

    int32_t GetSignum(HDump dump)
    {
        const AppState* state = GetLoaded(dump);
        // A result of 0 means that no report is loaded or that the record holds no signal.
        return state != 0 ? state->m_Signum : 0;
    }

    const char* GetExtraData(HDump dump)
    {
        const AppState* state = GetLoaded(dump);
        return state != 0 ? state->m_Extra : 0;
    }
}
