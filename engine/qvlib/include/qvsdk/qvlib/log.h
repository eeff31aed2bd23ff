#ifndef QVSDK_QVLIB_LOG_H
#define QVSDK_QVLIB_LOG_H

#include <stdint.h>

// One function formats every diagnostic line of the engine: "<SEVERITY>:<DOMAIN>: <message>\n".
// Lines go to the registered listeners (newest first) and, in debug mode only, to standard error,
// the log file and the TCP log service.

namespace qvLog
{
    enum Severity
    {
        LOG_SEVERITY_DEBUG      = 0,
        LOG_SEVERITY_USER_DEBUG = 1,
        LOG_SEVERITY_INFO       = 2,
        LOG_SEVERITY_WARNING    = 3,
        LOG_SEVERITY_ERROR      = 4,
        LOG_SEVERITY_FATAL      = 5,
    };

    // Size of the line buffer, NUL included. An over-long line ends in "...\n[Output truncated]\n".
    static const uint32_t MAX_LINE_SIZE = 3967;
    static const uint32_t MAX_LISTENERS = 32;
    // Lines stop reaching the log file once this many bytes were logged since LogInitialize.
    static const uint32_t MAX_LOG_FILE_SIZE = 0x2000000;

    typedef void (*FListener)(Severity severity, const char* domain, const char* line);
    typedef void (*FCustomLogCallback)(void* context, const char* line);
    // The TCP log service's entry points, installed by the service itself (it sits above the log).
    struct ServiceHooks
    {
        void (*m_Start)();
        void (*m_Stop)();
        bool (*m_IsRunning)();
        void (*m_Send)(const char* line, uint32_t length);
    };

    void LogInternal(Severity severity, const char* domain, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    void SetLevel(Severity severity);
    Severity GetLevel();

    void RegisterLogListener(FListener listener);
    void UnregisterLogListener(FListener listener);
    void SetCustomLogCallback(FCustomLogCallback callback, void* context);

    // Opens the log file, closing the one open before. A path is begun afresh, except when it is
    // the last one this process opened: a rebooted engine then appends to what the one before wrote.
    bool SetLogFile(const char* path);
    void CloseLogFile();

    // Lines at or above a severity that reach no console (debug mode off), kept while a phase runs
    // so that a person still learns why it failed: the engine holds the lines of its start-up and
    // writes them to standard error when the start-up fails. The last 16 KiB of lines are kept.
    void HoldLines(Severity lowest);
    // Ends holding; with to_stderr the held lines are written to standard error first.
    void ReleaseHeldLines(bool to_stderr);

    void LogInitialize();
    void LogFinalize();

    void SetServiceHooks(const ServiceHooks* hooks);
}

#ifndef QV_LOG_DOMAIN
#define QV_LOG_DOMAIN "QVLIB"
#endif

#define qvLogDebug(format, ...)     qvLog::LogInternal(qvLog::LOG_SEVERITY_DEBUG, QV_LOG_DOMAIN, format, ##__VA_ARGS__)
#define qvLogUserDebug(format, ...) qvLog::LogInternal(qvLog::LOG_SEVERITY_USER_DEBUG, QV_LOG_DOMAIN, format, ##__VA_ARGS__)
#define qvLogInfo(format, ...)      qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, QV_LOG_DOMAIN, format, ##__VA_ARGS__)
#define qvLogWarning(format, ...)   qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, QV_LOG_DOMAIN, format, ##__VA_ARGS__)
#define qvLogError(format, ...)     qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, QV_LOG_DOMAIN, format, ##__VA_ARGS__)
#define qvLogFatal(format, ...)     qvLog::LogInternal(qvLog::LOG_SEVERITY_FATAL, QV_LOG_DOMAIN, format, ##__VA_ARGS__)

#endif
