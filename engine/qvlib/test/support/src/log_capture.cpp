/*
 * Records log lines so that tests can search them. Constructing a LogCapture empties the list and
 * registers Listen, which appends each line it is given until the destructor unregisters it. The
 * list belongs to the process and not to the object, so a second capture wipes what the first one
 * saw. One mutex covers appending and querying, and the queries return copies that later logging
 * cannot change.
 */
#include <qvtest/log_capture.h>

#include <mutex>

namespace qvTest
{
    namespace
    {
        std::mutex g_Mutex;
        std::vector<LogLine> g_Lines;

        // Cuts the text two characters after the second colon and drops one final newline, so
        // "A:B: seen 7\n" gives "seen 7". A line with fewer than two colons is kept whole.
        std::string MessageOf(const std::string& line)
        {
            size_t first = line.find(':');
            size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            std::string message = second == std::string::npos ? line : line.substr(second + 2);
            if (!message.empty() && message.back() == '\n')
                message.pop_back();
            return message;
        }

        void Listen(qvLog::Severity severity, const char* domain, const char* line)
        {
            LogLine entry;
            entry.m_Severity = severity;
            entry.m_Domain = domain != 0 ? domain : "";
            entry.m_Line = line;
            entry.m_Message = MessageOf(entry.m_Line);
            std::lock_guard<std::mutex> lock(g_Mutex);
            g_Lines.push_back(entry);
        }
    }

    LogCapture::LogCapture()
    {
        // Lines left by an earlier capture go before listening starts.
        Clear();
        qvLog::RegisterLogListener(Listen);
    }

    LogCapture::~LogCapture()
    {
        qvLog::UnregisterLogListener(Listen);
    }

    void LogCapture::Clear()
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Lines.clear();
    }

    bool LogCapture::Contains(const std::string& text) const
    {
        return Count(text) != 0;
    }

    // Counts lines and not occurrences: a line that holds the text twice adds 1. The search covers
    // the whole line, prefix included.
    uint32_t LogCapture::Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        uint32_t count = 0;
        for (const LogLine& line : g_Lines)
            count += line.m_Line.find(text) != std::string::npos;
        return count;
    }

    // The message must match exactly, without prefix or newline; Count accepts a part of the line.
    bool LogCapture::HasLine(qvLog::Severity severity, const std::string& message) const
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (const LogLine& line : g_Lines)
        {
            if (line.m_Severity == severity && line.m_Message == message)
                return true;
        }
        return false;
    }

    std::vector<LogLine> LogCapture::Lines() const
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        return g_Lines;
    }

    std::vector<std::string> LogCapture::Messages() const
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        std::vector<std::string> out;
        for (const LogLine& line : g_Lines)
            out.push_back(line.m_Message);
        return out;
    }

    std::string LogCapture::All() const
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        std::string out;
        for (const LogLine& line : g_Lines)
            out += line.m_Line;
        return out;
    }
}
