#include <qvsdk/qvlib/log.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/lib.h>

namespace qvLog
{
    static const uint32_t LOG_FEATURE = 4;
    static const char TRUNCATION_TEXT[] = "...\n[Output truncated]\n";
    static const uint32_t LOG_FILE_PATH_SIZE = 1024;

    static Severity           g_Level = LOG_SEVERITY_USER_DEBUG;
    static FListener          g_Listeners[MAX_LISTENERS];
    static uint32_t           g_ListenerCount = 0;
    static FCustomLogCallback g_CustomCallback = 0;
    static void*              g_CustomContext = 0;
    static FILE*              g_LogFile = 0;
    // The last log file opened in this process. Opening it again appends: a rebooted engine asks
    // for the same file, and the lines of the engine before it must stay.
    static char               g_LogFilePath[LOG_FILE_PATH_SIZE];
    static ServiceHooks       g_ServiceHooks = {};
    // Bytes of every line formatted since LogInitialize; the log file is written while below the cap.
    static uint32_t           g_BytesLogged = 0;

    // Held lines (HoldLines): whole lines back to back, the oldest dropped first when a new one
    // does not fit. Any thread may log while a phase is held, so the buffer has a lock of its own.
    static const uint32_t     HELD_LINES_SIZE = 16384;
    static bool               g_Holding = false;
    static Severity           g_HoldSeverity = LOG_SEVERITY_ERROR;
    static int32_t            g_HeldLock = 0;
    static char               g_HeldLines[HELD_LINES_SIZE];
    static uint32_t           g_HeldSize = 0;
    static uint32_t           g_HeldDropped = 0;

    // Set while this thread runs the listeners, so a listener's own lines do not reach them again.
    // Per thread: a process-wide flag would drop the lines other threads log meanwhile.
    static thread_local bool  g_InListeners = false;

    static const char* SeverityName(Severity severity)
    {
        switch (severity)
        {
            case LOG_SEVERITY_DEBUG:      return "DEBUG";
            case LOG_SEVERITY_USER_DEBUG: return "DEBUG";
            case LOG_SEVERITY_INFO:       return "INFO";
            case LOG_SEVERITY_WARNING:    return "WARNING";
            case LOG_SEVERITY_ERROR:      return "ERROR";
            case LOG_SEVERITY_FATAL:      return "FATAL";
        }
        QV_ASSERT(0);
        return 0;
    }

    // Formats the whole line into buffer (MAX_LINE_SIZE bytes); returns its length.
    static uint32_t FormatLine(char* buffer, Severity severity, const char* domain, const char* format, va_list args)
    {
        const uint32_t size = MAX_LINE_SIZE;
        int n = snprintf(buffer, size, "%s:%s: ", SeverityName(severity), domain);
        uint32_t length = n < 0 ? 0 : (uint32_t)n;
        bool fits = length < size;
        if (fits)
        {
            n = vsnprintf(buffer + length, size - length, format, args);
            length += n < 0 ? 0 : (uint32_t)n;
            fits = length < size;
        }
        if (fits)
        {
            n = snprintf(buffer + length, size - length, "\n");
            length += n < 0 ? 0 : (uint32_t)n;
            fits = length < size;
        }
        if (!fits)
        {
            // The marker ends at the buffer's last character before the NUL.
            const uint32_t marker_length = sizeof(TRUNCATION_TEXT) - 1;
            length = size - 1;
            memcpy(buffer + length - marker_length, TRUNCATION_TEXT, marker_length);
            buffer[length] = 0;
        }
        return length;
    }

    static void LockHeldLines()
    {
        while (__atomic_exchange_n(&g_HeldLock, 1, __ATOMIC_ACQUIRE) != 0)
        {
        }
    }

    static void UnlockHeldLines()
    {
        __atomic_store_n(&g_HeldLock, 0, __ATOMIC_RELEASE);
    }

    static void HoldLine(const char* line, uint32_t length)
    {
        LockHeldLines();
        // A line is shorter than the buffer, so dropping old lines always makes room.
        while (g_HeldSize + length > HELD_LINES_SIZE)
        {
            const char* end = (const char*)memchr(g_HeldLines, '\n', g_HeldSize);
            uint32_t dropped = end ? (uint32_t)(end - g_HeldLines) + 1 : g_HeldSize;
            memmove(g_HeldLines, g_HeldLines + dropped, g_HeldSize - dropped);
            g_HeldSize -= dropped;
            ++g_HeldDropped;
        }
        memcpy(g_HeldLines + g_HeldSize, line, length);
        g_HeldSize += length;
        UnlockHeldLines();
    }

    void LogInternal(Severity severity, const char* domain, const char* format, ...)
    {
        bool debug_mode = qvLib::IsDebugMode();
        // In debug mode standard error has every line already.
        bool hold = !debug_mode && __atomic_load_n(&g_Holding, __ATOMIC_ACQUIRE) &&
                    severity >= __atomic_load_n(&g_HoldSeverity, __ATOMIC_RELAXED);
        if ((!debug_mode && g_ListenerCount == 0 && g_LogFile == 0 && !hold) || severity < g_Level)
            return;

        char line[MAX_LINE_SIZE];
        va_list args;
        va_start(args, format);
        uint32_t length = FormatLine(line, severity, domain, format, args);
        va_end(args);

        if (hold)
            HoldLine(line, length);

        uint32_t bytes_logged = __atomic_add_fetch(&g_BytesLogged, length, __ATOMIC_RELAXED);

        if (!g_InListeners)
        {
            g_InListeners = true;
            for (uint32_t i = g_ListenerCount; i > 0; --i)
                g_Listeners[i - 1](severity, domain, line);
            g_InListeners = false;
        }

        if (debug_mode && g_CustomCallback)
        {
            g_CustomCallback(g_CustomContext, line);
            return;
        }

        if (debug_mode)
        {
            ssize_t written = write(STDERR_FILENO, line, length);
            (void)written;
        }

        if (!qvLib::FeaturesSupported(LOG_FEATURE))
            return;

        // The log file is asked for by the game's settings ("project.write_log"), so it is
        // written with debug mode off as well; standard error and the log service are not.
        if (g_LogFile && bytes_logged < MAX_LOG_FILE_SIZE)
        {
            fwrite(line, 1, length, g_LogFile);
            fflush(g_LogFile);
        }

        if (debug_mode && g_ServiceHooks.m_Send && g_ServiceHooks.m_IsRunning && g_ServiceHooks.m_IsRunning())
            g_ServiceHooks.m_Send(line, length);
    }

    void SetLevel(Severity severity)
    {
        g_Level = severity;
    }

    Severity GetLevel()
    {
        return g_Level;
    }

    void RegisterLogListener(FListener listener)
    {
        if (g_ListenerCount >= MAX_LISTENERS)
        {
            qvLogWarning("Max qvLog listeners reached (%d)", (int)MAX_LISTENERS);
            return;
        }
        g_Listeners[g_ListenerCount++] = listener;
    }

    void UnregisterLogListener(FListener listener)
    {
        for (uint32_t i = 0; i < g_ListenerCount; ++i)
        {
            if (g_Listeners[i] == listener)
            {
                g_Listeners[i] = g_Listeners[g_ListenerCount - 1];
                --g_ListenerCount;
                return;
            }
        }
        qvLogWarning("qvLog listener not found");
    }

    void SetCustomLogCallback(FCustomLogCallback callback, void* context)
    {
        g_CustomCallback = callback;
        g_CustomContext = context;
    }

    bool SetLogFile(const char* path)
    {
        CloseLogFile();
        bool reopened = strcmp(path, g_LogFilePath) == 0;
        g_LogFile = fopen(path, reopened ? "ab" : "wb");
        if (!g_LogFile)
        {
            qvLogFatal("Failed to open log-file '%s'", path);
            return false;
        }
        // A path too long to remember is truncated afresh by the next open.
        if (strlen(path) < sizeof(g_LogFilePath))
            memcpy(g_LogFilePath, path, strlen(path) + 1);
        else
            g_LogFilePath[0] = 0;
        qvLogInfo("Writing log to: %s", path);
        return true;
    }

    void CloseLogFile()
    {
        if (g_LogFile)
        {
            fclose(g_LogFile);
            g_LogFile = 0;
        }
    }

    void HoldLines(Severity lowest)
    {
        LockHeldLines();
        g_HeldSize = 0;
        g_HeldDropped = 0;
        __atomic_store_n(&g_HoldSeverity, lowest, __ATOMIC_RELAXED);
        UnlockHeldLines();
        __atomic_store_n(&g_Holding, true, __ATOMIC_RELEASE);
    }

    void ReleaseHeldLines(bool to_stderr)
    {
        __atomic_store_n(&g_Holding, false, __ATOMIC_RELEASE);
        LockHeldLines();
        if (to_stderr)
        {
            if (g_HeldDropped != 0)
            {
                char note[64];
                int n = snprintf(note, sizeof(note), "[%u earlier lines not kept]\n", g_HeldDropped);
                ssize_t written = write(STDERR_FILENO, note, (size_t)n);
                (void)written;
            }
            ssize_t written = write(STDERR_FILENO, g_HeldLines, g_HeldSize);
            (void)written;
        }
        g_HeldSize = 0;
        g_HeldDropped = 0;
        UnlockHeldLines();
    }

    void LogInitialize()
    {
        __atomic_store_n(&g_BytesLogged, 0, __ATOMIC_RELAXED);
        if (g_ServiceHooks.m_Start)
            g_ServiceHooks.m_Start();
    }

    void LogFinalize()
    {
        if (g_ServiceHooks.m_Stop && g_ServiceHooks.m_IsRunning && g_ServiceHooks.m_IsRunning())
            g_ServiceHooks.m_Stop();
        CloseLogFile();
    }

    void SetServiceHooks(const ServiceHooks* hooks)
    {
        if (hooks)
            g_ServiceHooks = *hooks;
        else
            memset(&g_ServiceHooks, 0, sizeof(g_ServiceHooks));
    }
}
