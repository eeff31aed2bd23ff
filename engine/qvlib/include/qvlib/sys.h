#ifndef QVLIB_SYS_H
#define QVLIB_SYS_H

#include <stdint.h>

namespace qvSys
{
    // The engine-information record that scripts read back through sys.get_engine_info.
    struct EngineInfo
    {
        char m_Platform[16];
        char m_Version[16];
        char m_VersionSHA1[41];
        bool m_IsDebug;
    };

    struct EngineInfoParam
    {
        const char* m_Platform;
        const char* m_Version;
        const char* m_VersionSHA1;
        bool m_IsDebug;
    };

    // Copies each text into the record; a text that does not fit is an assertion.
    void SetEngineInfo(const EngineInfoParam& param);
    const EngineInfo& GetEngineInfo();
    // The caller's own copy of the whole record.
    void GetEngineInfo(EngineInfo* info);

    // File and path operations answer 0 or a negative code derived from errno. ResultToString
    // gives the text after RESULT_.
    enum Result
    {
        RESULT_OK      = 0,
        RESULT_PERM    = -1,
        RESULT_NOENT   = -2,
        RESULT_SRCH    = -3,
        RESULT_INTR    = -4,
        RESULT_IO      = -5,
        RESULT_NXIO    = -6,
        RESULT_2BIG    = -7,
        RESULT_NOEXEC  = -8,
        RESULT_BADF    = -9,
        RESULT_CHILD   = -10,
        RESULT_DEADLK  = -11,
        RESULT_NOMEM   = -12,
        RESULT_ACCES   = -13,
        RESULT_FAULT   = -14,
        RESULT_BUSY    = -15,
        RESULT_EXIST   = -16,
        RESULT_XDEV    = -17,
        RESULT_NODEV   = -18,
        RESULT_NOTDIR  = -19,
        RESULT_ISDIR   = -20,
        RESULT_INVAL   = -21,
        RESULT_NFILE   = -22,
        RESULT_MFILE   = -23,
        RESULT_NOTTY   = -24,
        RESULT_TXTBSY  = -25,
        RESULT_FBIG    = -26,
        RESULT_NOSPC   = -27,
        RESULT_SPIPE   = -28,
        RESULT_ROFS    = -29,
        RESULT_MLINK   = -30,
        RESULT_PIPE    = -31,
        RESULT_UNKNOWN = -1000,
    };

    enum NetworkConnectivity
    {
        NETWORK_DISCONNECTED       = 0,
        NETWORK_CONNECTED          = 1,
        NETWORK_CONNECTED_CELLULAR = 2,
    };

    struct SystemInfo
    {
        char     m_DeviceModel[32];
        char     m_Manufacturer[32];
        char     m_SystemName[32];
        char     m_SystemVersion[32];
        char     m_ApiVersion[32];
        char     m_Language[8];
        char     m_DeviceLanguage[16];
        char     m_Territory[8];
        // Minutes east of UTC.
        int32_t  m_GmtOffset;
        char     m_DeviceIdent[64];
        // Always null on this platform; where a platform fills it, the caller frees it with free().
        char*    m_UserAgent;
    };

    struct ApplicationInfo
    {
        bool m_Installed;
    };

    // The subset of stat that callers look at.
    struct StatInfo
    {
        uint64_t m_Size;
        uint32_t m_Mode;
        uint64_t m_AccessTime;
        uint64_t m_ModifiedTime;
    };

    const char* ResultToString(Result result);
    // The system's own words for the error a result was made from ("No space left on device").
    const char* ResultToReason(Result result);
    // Maps an errno value by the one table behind every file operation; an unlisted value logs
    // "Unknown result code" and gives RESULT_UNKNOWN.
    Result ErrnoToResult(int error);

    // The executable's folder, without a trailing '/'. size must be at least 260.
    Result GetApplicationPath(char* path_out, uint32_t path_len);
    // The executable's folder as qvPath::GetDirectoryName gives it.
    Result GetResourcesPath(int argc, char* argv[], char* path_out, uint32_t path_len);
    // $XDG_DATA_HOME/name, else $HOME/.local/share/name; both folders are created when missing.
    // When a folder cannot be made, path_out still names the one asked for, for the caller's message.
    Result GetApplicationSupportPath(const char* application_name, char* path_out, uint32_t path_len);
    Result GetApplicationDataPath(const char* application_name, char* path_out, uint32_t path_len);
    Result GetLogPath(char* path_out, uint32_t path_len);
    const char* GetEnv(const char* name);

    bool Exists(const char* path);
    // 0, or -1 when stat fails.
    int Stat(const char* path, StatInfo* info);
    // The size of a regular file; RESULT_NOENT for anything else, RESULT_FBIG beyond 4 GiB - 1.
    Result GetFileSize(const char* path, uint32_t* file_size);
    // Reads a whole regular file into buffer; a file larger than buffer_size gives RESULT_INVAL
    // and leaves *file_size at 0.
    Result LoadFile(const char* path, void* buffer, uint32_t buffer_size, uint32_t* file_size);
    Result ResolveMountFileName(char* path_out, uint32_t path_len, const char* path);
    // Atomically replaces destination with source; the data and the rename are flushed to disk
    // before it returns. RESULT_UNKNOWN on failure.
    Result RenameFile(const char* destination, const char* source);
    // Flushes a folder's entries (the names of files made in it) to disk. RESULT_UNKNOWN on failure.
    Result SyncFolder(const char* path);

    // Writes all of data to an open file descriptor, going on after interrupted and partial
    // writes; false with errno set when the system takes no more (a full disk, say).
    bool WriteAll(int fd, const void* data, uint32_t size);

    // The step of ReplaceFile that failed.
    enum ReplaceStep
    {
        REPLACE_STEP_OPEN,
        REPLACE_STEP_WRITE,
        REPLACE_STEP_RENAME,
    };
    // Replaces path with a file holding exactly data: writes temporary_path (same folder), flushes
    // it to disk and moves it over path. On any failure the temporary file is removed and path is
    // left as it was; the result and errno say why, and failed_step (when given) where.
    Result ReplaceFile(const char* path, const char* temporary_path, const void* data, uint32_t size,
                       ReplaceStep* failed_step);
    Result Unlink(const char* path);
    Result Mkdir(const char* path, uint32_t mode);
    Result Rmdir(const char* path);

    // Hands an http, https or mailto URL to the desktop's handler (xdg-open, started without a
    // shell). Any other text is refused with a logged reason and RESULT_INVAL.
    Result OpenURL(const char* url, const char* target);

    void GetSystemInfo(SystemInfo* info);
    // Splits a locale name such as "zh_Hant_TW" into language, device language and territory.
    void SplitLanguage(const char* language, SystemInfo* info);
    void GetApplicationInfo(const char* application_id, ApplicationInfo* info);

    NetworkConnectivity GetNetworkConnectivity();
    void SetNetworkConnectivityHost(const char* host);
}

#endif
