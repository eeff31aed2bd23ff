// qvSys on Linux: paths, files, the desktop's URL handler and machine facts.

#include <qvlib/sys.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <qvlib/path.h>
#include <qvlib/qvstring.h>
#include <qvlib/thread.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

// Answers qvSys calls with Linux system calls and turns their failures into Result values, through
// ErrnoToResult where the cause matters to the caller. The path functions start from
// /proc/self/exe or the user's environment and create the data folder on demand. RenameFile and
// ReplaceFile share one order for lasting changes: sync the data, rename, then sync the folder.
// OpenURL checks its text before it starts a process and leaves a detached thread to collect it.
// GetSystemInfo passes the locale from the environment to SplitLanguage.
extern char** environ;

namespace qvSys
{
    // Callers size application-path buffers for the longest desktop path.
    static const uint32_t MAX_PATH = 260;
    // Longest module file name GetResourcesPath accepts, NUL included.
    static const uint32_t MAX_MODULE_NAME = 1024;

    // The executable's file name; false when it cannot be read or needs size bytes or more.
    static bool GetModuleFileName(char* out, uint32_t size)
    {
        // readlink adds no terminator and silently cuts a long target. A length equal to size may
        // therefore be a cut path, and it would also leave no room for the NUL, so it counts as
        // failure.
        ssize_t length = readlink("/proc/self/exe", out, size);
        if (length <= 0 || (size_t)length >= size)
        {
            out[0] = 0;
            return false;
        }
        out[length] = 0;
        return true;
    }

    // Takes the folder of the running executable: /opt/game/bin/app gives /opt/game/bin. On
    // failure path_out is the empty string, so a caller never sees a partial path.
    Result GetApplicationPath(char* path_out, uint32_t path_len)
    {
        QV_ASSERT(path_len > 0);
        QV_ASSERT(path_len >= MAX_PATH);

        char module[4096];
        if (!GetModuleFileName(module, sizeof(module)))
        {
            path_out[0] = 0;
            return RESULT_INVAL;
        }

        char* last_slash = strrchr(module, '/');
        // Must be tested before the general case: for /app, cutting at the slash itself would
        // leave an empty string.
        if (last_slash == module)
            // An executable in the root directory lies in "/", not in "".
            module[1] = 0;
        else if (last_slash)
            *last_slash = 0;

        if (qvStrlCpy(path_out, module, path_len) >= path_len)
        {
            path_out[0] = 0;
            return RESULT_INVAL;
        }
        return RESULT_OK;
    }

    // Finds the folder that holds the executable and ignores the arguments. Its module buffer is
    // smaller than the one in GetApplicationPath, so a file name of 1024 bytes or more fails here
    // with a fatal log line.
    Result GetResourcesPath(int argc, char* argv[], char* path_out, uint32_t path_len)
    {
        (void)argc;
        (void)argv;
        QV_ASSERT(path_len > 0);

        char module[MAX_MODULE_NAME];
        if (!GetModuleFileName(module, sizeof(module)))
        {
            qvLogFatal("Unable to get module file name");
            path_out[0] = 0;
            return RESULT_UNKNOWN;
        }
        qvPath::GetDirectoryName(module, path_out, path_len);
        return RESULT_OK;
    }

    // Creates every missing folder along an absolute path.
    static Result MakeDirectories(const char* path)
    {
        char partial[qvPath::MAX_PATH_LENGTH];
        if (qvStrlCpy(partial, path, sizeof(partial)) >= sizeof(partial))
            return RESULT_INVAL;

        // Starts after the leading slash, because cutting there would ask mkdir for an empty name.
        // For /home/u/.local the calls are /home, /home/u and /home/u/.local: each separator is
        // briefly replaced by a terminator, and the final NUL handles the last folder.
        for (char* p = partial + 1; ; ++p)
        {
            if (*p == '/' || *p == 0)
            {
                char saved = *p;
                *p = 0;
                // Existing folders are the normal case. A plain file in the middle also reports
                // EEXIST, but the next mkdir below it then fails with ENOTDIR.
                if (mkdir(partial, 0755) != 0 && errno != EEXIST)
                    return ErrnoToResult(errno);
                *p = saved;
                if (saved == 0)
                    break;
            }
        }
        return RESULT_OK;
    }

    // The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share.
    static Result GetUserDataFolder(char* out, uint32_t size)
    {
        const char* xdg_data_home = getenv("XDG_DATA_HOME");
        // The XDG rules ignore a relative XDG_DATA_HOME.
        if (xdg_data_home && xdg_data_home[0] == '/')
        {
            if (qvStrlCpy(out, xdg_data_home, size) >= size)
                return RESULT_INVAL;
        }
        else
        {
            const char* home = getenv("HOME");
            // Without an absolute HOME there is no base to build on, and a relative one would make
            // the folder depend on the current directory.
            if (home == 0 || home[0] != '/')
                return RESULT_UNKNOWN;
            if (qvStrlCpy(out, home, size) >= size || qvStrlCat(out, "/.local/share", size) >= size)
                return RESULT_INVAL;
        }
        return RESULT_OK;
    }

    // Builds the path and then makes sure the folder exists. With HOME=/home/u, no XDG_DATA_HOME
    // and the name game, the result is /home/u/.local/share/game. An error from creating folders
    // leaves the finished path in path_out, so the Result decides whether it may be used.
    Result GetApplicationSupportPath(const char* application_name, char* path_out, uint32_t path_len)
    {
        char folder[qvPath::MAX_PATH_LENGTH];
        path_out[0] = 0;
        Result result = GetUserDataFolder(folder, sizeof(folder));
        if (result != RESULT_OK)
            return result;

        // The whole path is checked for length before any folder is created, so a buffer that is
        // too small leaves nothing behind on disk.
        if (qvStrlCpy(path_out, folder, path_len) >= path_len
            || qvStrlCat(path_out, "/", path_len) >= path_len
            || qvStrlCat(path_out, application_name, path_len) >= path_len)
        {
            path_out[0] = 0;
            return RESULT_INVAL;
        }

        result = MakeDirectories(folder);
        if (result != RESULT_OK)
            return result;
        result = Mkdir(path_out, 0755);
        // Depends on the EEXIST row of g_ErrnoTable. An existing folder is success, as on each
        // start after the first.
        if (result == RESULT_EXIST)
        {
            // A file of that name is no folder to keep data in.
            struct stat st;
            if (stat(path_out, &st) == 0 && !S_ISDIR(st.st_mode))
                return RESULT_NOTDIR;
            return RESULT_OK;
        }
        return result;
    }

    Result GetApplicationDataPath(const char* application_name, char* path_out, uint32_t path_len)
    {
        return GetApplicationSupportPath(application_name, path_out, path_len);
    }

    const char* GetEnv(const char* name)
    {
        return getenv(name);
    }

    bool Exists(const char* path)
    {
        struct stat st;
        return stat(path, &st) == 0;
    }

    int Stat(const char* path, StatInfo* info)
    {
        struct stat st;
        if (stat(path, &st) != 0)
            return -1;
        info->m_Size = (uint64_t)st.st_size;
        info->m_Mode = (uint32_t)st.st_mode;
        info->m_AccessTime = (uint64_t)st.st_atime;
        info->m_ModifiedTime = (uint64_t)st.st_mtime;
        return 0;
    }

    // Writes file_size only on success. Folders and other non-regular files count as not found. A
    // size of 4294967295 still fits; one byte more gives RESULT_FBIG.
    Result GetFileSize(const char* path, uint32_t* file_size)
    {
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return RESULT_NOENT;
        // The size output is 32 bits wide: a larger file must not report a wrapped size.
        if ((uint64_t)st.st_size > UINT32_MAX)
            return RESULT_FBIG;
        *file_size = (uint32_t)st.st_size;
        return RESULT_OK;
    }

    // Reads a whole regular file into the caller's buffer, adding no terminator. file_size stays 0
    // on failure, though buffer may already hold part of the data. An empty file succeeds with
    // size 0, and a file exactly as large as the buffer fits.
    Result LoadFile(const char* path, void* buffer, uint32_t buffer_size, uint32_t* file_size)
    {
        *file_size = 0;

        struct stat st;
        if (stat(path, &st) != 0)
            return ErrnoToResult(errno);
        if (!S_ISREG(st.st_mode))
            return RESULT_NOENT;
        if ((uint64_t)st.st_size > buffer_size)
            return RESULT_INVAL;

        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return RESULT_IO;

        size_t wanted = (size_t)st.st_size;
        size_t total = 0;
        // read may return less than asked, so the loop goes on from total. A signal before any
        // data arrives only repeats the call. End of file ahead of the size stat gave, as when the
        // file shrinks meanwhile, ends the loop and becomes RESULT_IO below.
        while (total < wanted)
        {
            ssize_t n = read(fd, (char*)buffer + total, wanted - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += (size_t)n;
        }
        close(fd);
        if (total != wanted)
            return RESULT_IO;

        *file_size = (uint32_t)wanted;
        return RESULT_OK;
    }

    // Copies path unchanged, as no mounts are applied here. path_out is written before the check,
    // so it holds the name even when the result is RESULT_NOENT.
    Result ResolveMountFileName(char* path_out, uint32_t path_len, const char* path)
    {
        qvSnPrintf(path_out, path_len, "%s", path);
        struct stat st;
        if (stat(path, &st) != 0)
            return RESULT_NOENT;
        return RESULT_OK;
    }

    // fsync works on a descriptor, so the path is opened just for it. A read-only descriptor is
    // enough on Linux, and it is the only way to open a folder.
    static bool SyncPath(const char* path, int flags)
    {
        int fd = open(path, flags | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool synced = fsync(fd) == 0;
        close(fd);
        return synced;
    }

    Result SyncFolder(const char* path)
    {
        return SyncPath(path, O_RDONLY | O_DIRECTORY) ? RESULT_OK : RESULT_UNKNOWN;
    }

    // The folder that holds path, so that a name made or moved in it lasts.
    static void SyncFolderOf(const char* path)
    {
        char folder[qvPath::MAX_PATH_LENGTH];
        qvPath::GetDirectoryName(path, folder, sizeof(folder));
        // A bare file name has no folder part; it lies in the current directory.
        if (folder[0] == 0)
            qvStrlCpy(folder, ".", sizeof(folder));
        SyncFolder(folder);
    }

    Result RenameFile(const char* destination, const char* source)
    {
        // The data must be on disk before the name points at it, or a crash could leave an
        // empty file in place of the old one.
        if (!SyncPath(source, O_RDONLY))
            return RESULT_UNKNOWN;
        if (rename(source, destination) != 0)
            return RESULT_UNKNOWN;

        // The rename itself lives in the folder's entries.
        SyncFolderOf(destination);
        return RESULT_OK;
    }

    // Repeats write until all bytes are taken, since one call may take fewer. Of 100 bytes with 60
    // taken, the next call starts at byte 60 with 40 left. On failure errno holds the cause for
    // the caller, and part of the data may be written. A size of 0 succeeds without a call.
    bool WriteAll(int fd, const void* data, uint32_t size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        uint32_t done = 0;
        while (done < size)
        {
            ssize_t n = write(fd, bytes + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A write that takes nothing and says nothing is a full disk all the same.
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            done += (uint32_t)n;
        }
        return true;
    }

    // Writes data to temporary_path and renames that over path, so readers find either the old
    // content or the new. Both names must be on one file system, or rename fails with EXDEV. On
    // failure errno is set as well as the Result, and failed_step, which may be null, tells which
    // step stopped; it is left untouched on success.
    Result ReplaceFile(const char* path, const char* temporary_path, const void* data, uint32_t size,
                       ReplaceStep* failed_step)
    {
        ReplaceStep step = REPLACE_STEP_OPEN;
        int error = 0;
        int fd = open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            error = errno;
        }
        else
        {
            step = REPLACE_STEP_WRITE;
            // On disk before the name points at it, or a crash could leave a torn file in place.
            if (!WriteAll(fd, data, size) || fsync(fd) != 0)
                error = errno;
            // close can report a late write error. An earlier error is kept, because it is the
            // real cause.
            if (close(fd) != 0 && error == 0)
                error = errno;
            if (error == 0)
            {
                step = REPLACE_STEP_RENAME;
                if (rename(temporary_path, path) != 0)
                    error = errno;
            }
            // Covers failures after the open only, so a temporary file that could not be opened is
            // left alone. unlink may change errno, which is why error holds the first cause.
            if (error != 0)
                unlink(temporary_path);
        }
        if (error != 0)
        {
            if (failed_step)
                *failed_step = step;
            Result result = ErrnoToResult(error);
            // Set last, since unlink and the logging in ErrnoToResult may both have overwritten
            // it.
            errno = error;
            return result;
        }
        SyncFolderOf(path);
        return RESULT_OK;
    }

    Result Unlink(const char* path)
    {
        if (unlink(path) != 0)
            return ErrnoToResult(errno);
        return RESULT_OK;
    }

    Result Mkdir(const char* path, uint32_t mode)
    {
        if (mkdir(path, (mode_t)mode) != 0)
            return ErrnoToResult(errno);
        return RESULT_OK;
    }

    Result Rmdir(const char* path)
    {
        if (rmdir(path) != 0)
            return ErrnoToResult(errno);
        return RESULT_OK;
    }

    // Only these schemes are handed on: a file path or another scheme could make the desktop's
    // handler run a program.
    static bool IsOpenableScheme(const char* url)
    {
        static const char* const schemes[] = {"http:", "https:", "mailto:"};
        for (uint32_t i = 0; i < sizeof(schemes) / sizeof(schemes[0]); ++i)
        {
            size_t length = strlen(schemes[i]);
            // The colon is part of the compared text, so httpx: does not pass as http:. Case is
            // ignored, as URL schemes allow: HTTPS: passes.
            if (strncasecmp(url, schemes[i], length) == 0)
                return true;
        }
        return false;
    }

    static bool HasControlCharacter(const char* text)
    {
        // Bytes are read as unsigned; with a signed char, UTF-8 bytes from 0x80 up would be
        // negative and count as below 0x20.
        for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
        {
            if (*p < 0x20 || *p == 0x7f)
                return true;
        }
        return false;
    }

    // Collects the exit status of a started handler so it does not linger as a zombie.
    static void ReapChild(void* arg)
    {
        pid_t pid = (pid_t)(intptr_t)arg;
        int status;
        // Waits as long as the handler runs, which is why it has a thread of its own. Only an
        // interrupted wait is repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    // Hands the URL to xdg-open as one argument, with no shell to interpret it. RESULT_OK means
    // that the handler was started, not that it opened the page; its exit status is collected but
    // not reported.
    Result OpenURL(const char* url, const char* target)
    {
        (void)target;
        if (url == 0 || url[0] == 0)
        {
            qvLogWarning("Refusing to open an empty URL");
            return RESULT_INVAL;
        }
        if (url[0] == '-')
        {
            qvLogWarning("Refusing to open '%s': text starting with '-' would be read as an option", url);
            return RESULT_INVAL;
        }
        if (!IsOpenableScheme(url))
        {
            qvLogWarning("Refusing to open '%s': only http, https and mailto URLs are opened", url);
            return RESULT_INVAL;
        }
        if (HasControlCharacter(url))
        {
            qvLogWarning("Refusing to open '%s': the URL contains control characters", url);
            return RESULT_INVAL;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        // The handler starts with default signal handling and an empty mask, whatever this
        // process ignores or blocks (SIGPIPE is ignored process-wide).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        char program[] = "xdg-open";
        char* argv[] = {program, (char*)url, 0};
        pid_t pid;
        // posix_spawnp searches PATH and returns the error number instead of setting errno, so ret
        // goes to strerror below.
        int ret = posix_spawnp(&pid, program, &actions, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (ret != 0)
        {
            qvLogError("Unable to start xdg-open for '%s': %s", url, strerror(ret));
            return RESULT_UNKNOWN;
        }

        // The pid travels inside the pointer argument, so no memory has to outlive this call.
        // Detaching means nobody has to join the thread.
        qvThread::Thread reaper = qvThread::New(ReapChild, 0x10000, (void*)(intptr_t)pid, "xdg-open");
        qvThread::Detach(reaper);
        return RESULT_OK;
    }

    // The user's locale name from the environment, without encoding or modifier; "" for the
    // portable C locale.
    static void GetLocaleName(char* out, uint32_t size)
    {
        static const char* const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        const char* locale = 0;
        // The first variable that is set and not empty wins, in the POSIX order of precedence.
        // LC_ALL=C therefore hides a LANG of de_DE.
        for (uint32_t i = 0; i < sizeof(variables) / sizeof(variables[0]); ++i)
        {
            const char* value = getenv(variables[i]);
            if (value && value[0])
            {
                locale = value;
                break;
            }
        }

        out[0] = 0;
        if (locale == 0)
            return;
        qvStrlCpy(out, locale, size);
        // Cuts de_DE.UTF-8 to de_DE. With neither mark present, strcspn gives the length and the
        // terminator is written over itself. The cut comes before the comparison so that C.UTF-8
        // is recognised as C.
        out[strcspn(out, ".@")] = 0;
        if (strcmp(out, "C") == 0 || strcmp(out, "POSIX") == 0)
            out[0] = 0;
    }

    void GetSystemInfo(SystemInfo* info)
    {
        memset(info, 0, sizeof(*info));
        qvStrlCpy(info->m_SystemName, "Linux", sizeof(info->m_SystemName));

        struct utsname name;
        int major = 0;
        int minor = 0;
        // Reads the two leading numbers of the kernel release: 6.8.0-45-generic gives 6.8. If
        // uname fails, both stay 0 and the version is 0.0.
        if (uname(&name) == 0)
            sscanf(name.release, "%d.%d", &major, &minor);
        qvSnPrintf(info->m_SystemVersion, sizeof(info->m_SystemVersion), "%d.%d", major, minor);

        char locale[256];
        GetLocaleName(locale, sizeof(locale));
        if (locale[0] == 0)
            qvStrlCpy(locale, "en-US", sizeof(locale));
        SplitLanguage(locale, info);

        time_t now = time(0);
        struct tm local;
        // tm_gmtoff counts seconds east of UTC and the field holds minutes: 19800 becomes 330, and
        // zones west of UTC are negative. If the conversion fails, the 0 from the memset remains.
        if (localtime_r(&now, &local))
            info->m_GmtOffset = (int32_t)(local.tm_gmtoff / 60);
    }
}
