#ifndef QVTEST_LOG_CAPTURE_H
#define QVTEST_LOG_CAPTURE_H

// Captures log lines through a registered listener for as long as the object lives. The player runs
// with debug mode off, so a listener is the only way a test sees what was logged. One capture at a
// time: captures share one line list, guarded for lines logged by other threads.

#include <stdint.h>

#include <string>
#include <vector>

#include <qvsdk/qvlib/log.h>

namespace qvTest
{
    struct LogLine
    {
        qvLog::Severity m_Severity;
        std::string     m_Domain;
        // The formatted line as the listener got it ("ERROR:RESOURCE: ...\n").
        std::string     m_Line;
        // The text after "SEVERITY:DOMAIN: ", without the final newline.
        std::string     m_Message;
    };

    struct LogCapture
    {
        LogCapture();
        ~LogCapture();
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;

        // Any captured line containing the text.
        bool Contains(const std::string& text) const;
        // Lines containing the text.
        uint32_t Count(const std::string& text) const;
        // A line at exactly this severity whose message equals the text.
        bool HasLine(qvLog::Severity severity, const std::string& message) const;
        std::vector<LogLine> Lines() const;
        std::vector<std::string> Messages() const;
        // Every captured line, joined.
        std::string All() const;
        void Clear();
    };
}

#endif
