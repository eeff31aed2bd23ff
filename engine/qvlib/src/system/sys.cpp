// The platform-independent half of qvSys: result texts, the errno table, locale splitting and
// the answers that are the same on every desktop. The operating-system calls live in sys_posix.cpp.

#include <qvlib/sys.h>

#include <errno.h>
#include <string.h>

#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/log.h>

namespace qvSys
{
    // Translates error codes and splits locale names for the rest of qvSys. File operations hand
    // errno to ErrnoToResult, which searches g_ErrnoTable; ResultToReason searches the same rows
    // the other way for a readable text, so one added row serves both directions. ResultToString
    // keeps its own switch, which has to be extended separately. SplitLanguage fills the language
    // fields of a SystemInfo that its caller owns.
    struct ErrnoMapping
    {
        int    m_Errno;
        Result m_Result;
    };

    // The one table every file operation maps errno through.
    static const ErrnoMapping g_ErrnoTable[] =
    {
        {EPERM,   RESULT_PERM},
        {ENOENT,  RESULT_NOENT},
        {ESRCH,   RESULT_SRCH},
        {EINTR,   RESULT_INTR},
        {EIO,     RESULT_IO},
        {ENXIO,   RESULT_NXIO},
        {E2BIG,   RESULT_2BIG},
        {ENOEXEC, RESULT_NOEXEC},
        {EBADF,   RESULT_BADF},
        {ECHILD,  RESULT_CHILD},
        {EDEADLK, RESULT_DEADLK},
        {ENOMEM,  RESULT_NOMEM},
        {EACCES,  RESULT_ACCES},
        {EFAULT,  RESULT_FAULT},
        {EBUSY,   RESULT_BUSY},
        {EEXIST,  RESULT_EXIST},
        {EXDEV,   RESULT_XDEV},
        {ENODEV,  RESULT_NODEV},
        {ENOTDIR, RESULT_NOTDIR},
        {EISDIR,  RESULT_ISDIR},
        {EINVAL,  RESULT_INVAL},
        {ENFILE,  RESULT_NFILE},
        {EMFILE,  RESULT_MFILE},
        {ENOTTY,  RESULT_NOTTY},
        // Linux has this error number where the desktop runtime had none.
        {ETXTBSY, RESULT_TXTBSY},
        {EFBIG,   RESULT_FBIG},
        {ENOSPC,  RESULT_NOSPC},
        {ESPIPE,  RESULT_SPIPE},
        {EROFS,   RESULT_ROFS},
        {EMLINK,  RESULT_MLINK},
        {EPIPE,   RESULT_PIPE},
    };

    // Searches the table by errno value. Zero has no row, so call this only after a failure: it
    // would log an error and give RESULT_UNKNOWN. The log call may change errno, so a caller that
    // still needs the value keeps its own copy, as ReplaceFile does.
    Result ErrnoToResult(int error)
    {
        for (uint32_t i = 0; i < sizeof(g_ErrnoTable) / sizeof(g_ErrnoTable[0]); ++i)
        {
            if (g_ErrnoTable[i].m_Errno == error)
                return g_ErrnoTable[i].m_Result;
        }
        qvLogError("Unknown result code %d\n", error);
        return RESULT_UNKNOWN;
    }

    // Goes through the table from Result back to errno and lets strerror word it. RESULT_UNKNOWN
    // has no row and ends at the fixed text. strerror may reuse its buffer, so copy a text that
    // has to outlast the next call.
    const char* ResultToReason(Result result)
    {
        if (result == RESULT_OK)
            return strerror(0);
        for (uint32_t i = 0; i < sizeof(g_ErrnoTable) / sizeof(g_ErrnoTable[0]); ++i)
        {
            if (g_ErrnoTable[i].m_Result == result)
                return strerror(g_ErrnoTable[i].m_Errno);
        }
        return "Unknown error";
    }

// Pasting and stringizing take the argument unexpanded: OK gives case RESULT_OK and the text "OK"
// without the prefix, and 2BIG works although it is no identifier by itself.
#define QV_SYS_RESULT_TEXT(name) case RESULT_##name: return #name

    const char* ResultToString(Result result)
    {
        switch (result)
        {
            QV_SYS_RESULT_TEXT(OK);
            QV_SYS_RESULT_TEXT(PERM);
            QV_SYS_RESULT_TEXT(NOENT);
            QV_SYS_RESULT_TEXT(SRCH);
            QV_SYS_RESULT_TEXT(INTR);
            QV_SYS_RESULT_TEXT(IO);
            QV_SYS_RESULT_TEXT(NXIO);
            QV_SYS_RESULT_TEXT(2BIG);
            QV_SYS_RESULT_TEXT(NOEXEC);
            QV_SYS_RESULT_TEXT(BADF);
            QV_SYS_RESULT_TEXT(CHILD);
            QV_SYS_RESULT_TEXT(DEADLK);
            QV_SYS_RESULT_TEXT(NOMEM);
            QV_SYS_RESULT_TEXT(ACCES);
            QV_SYS_RESULT_TEXT(FAULT);
            QV_SYS_RESULT_TEXT(BUSY);
            QV_SYS_RESULT_TEXT(EXIST);
            QV_SYS_RESULT_TEXT(XDEV);
            QV_SYS_RESULT_TEXT(NODEV);
            QV_SYS_RESULT_TEXT(NOTDIR);
            QV_SYS_RESULT_TEXT(ISDIR);
            QV_SYS_RESULT_TEXT(INVAL);
            QV_SYS_RESULT_TEXT(NFILE);
            QV_SYS_RESULT_TEXT(MFILE);
            QV_SYS_RESULT_TEXT(NOTTY);
            QV_SYS_RESULT_TEXT(TXTBSY);
            QV_SYS_RESULT_TEXT(FBIG);
            QV_SYS_RESULT_TEXT(NOSPC);
            QV_SYS_RESULT_TEXT(SPIPE);
            QV_SYS_RESULT_TEXT(ROFS);
            QV_SYS_RESULT_TEXT(MLINK);
            QV_SYS_RESULT_TEXT(PIPE);
            QV_SYS_RESULT_TEXT(UNKNOWN);
        }
        return "RESULT_UNDEFINED";
    }

#undef QV_SYS_RESULT_TEXT

    void GetEngineInfo(EngineInfo* info)
    {
        *info = GetEngineInfo();
    }

    static bool IsLanguageSeparator(char c)
    {
        return c == '-' || c == '_';
    }

    // Copies at most max_length characters of text and terminates; out holds max_length + 1.
    static void CopyPrefix(char* out, uint32_t max_length, const char* text, uint32_t length)
    {
        if (length > max_length)
            length = max_length;
        memcpy(out, text, length);
        out[length] = 0;
    }

    // Cuts the name at its first and last separator. With zh_Hant_CN, first is 2 and last is 7:
    // the language is zh, the device language zh-Hant and the territory CN. With en_US both are 2,
    // giving en, en and US.
    void SplitLanguage(const char* language, SystemInfo* info)
    {
        if (language == 0 || language[0] == 0)
        {
            language = "en_US";
            qvLogWarning("Invalid language parameter (empty field), using default: \"%s\"", language);
        }

        uint32_t length = (uint32_t)strlen(language);
        // The value length stands for "no separator found": both marks keep it when the loop finds
        // none, which makes the whole text the language.
        uint32_t first = length;
        uint32_t last = length;
        for (uint32_t i = 0; i < length; ++i)
        {
            if (IsLanguageSeparator(language[i]))
            {
                if (first == length)
                    first = i;
                last = i;
            }
        }

        CopyPrefix(info->m_Language, sizeof(info->m_Language) - 1, language, first);

        if (first == last)
        {
            qvStrlCpy(info->m_DeviceLanguage, info->m_Language, sizeof(info->m_DeviceLanguage));
        }
        else
        {
            CopyPrefix(info->m_DeviceLanguage, sizeof(info->m_DeviceLanguage) - 1, language, last);
            // The copy still holds the original separator, so zh_Hant becomes zh-Hant. When the
            // field was too short to reach the separator, there is nothing to replace and the
            // write could land outside it.
            if (first < sizeof(info->m_DeviceLanguage) - 1)
                info->m_DeviceLanguage[first] = '-';
        }

        if (first == length)
        {
            info->m_Territory[0] = 0;
            qvLogWarning("No territory detected in language string: \"%s\"", language);
        }
        else
        {
            // Only reached with a separator present, so last + 1 is at most length; a trailing
            // separator gives an empty territory.
            CopyPrefix(info->m_Territory, sizeof(info->m_Territory) - 1, language + last + 1, length - last - 1);
        }
    }

    void GetApplicationInfo(const char* application_id, ApplicationInfo* info)
    {
        (void)application_id;
        // The desktop cannot tell whether another application is installed.
        info->m_Installed = false;
    }

    // The answer is the current directory. path_len must be at least 2, for the dot and its
    // terminator.
    Result GetLogPath(char* path_out, uint32_t path_len)
    {
        if (qvStrlCpy(path_out, ".", path_len) >= path_len)
            return RESULT_INVAL;
        return RESULT_OK;
    }

    NetworkConnectivity GetNetworkConnectivity()
    {
        return NETWORK_CONNECTED;
    }

    void SetNetworkConnectivityHost(const char* host)
    {
        (void)host;
    }
}
