#ifndef QVLIB_TEST_CODEC_TEST_UTIL_H
#define QVLIB_TEST_CODEC_TEST_UTIL_H

// Helpers shared by the codec tests: fixture files made at build time and captured error lines.

#include <qvsdk/qvlib/log.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace codec_test
{
    using qvTest::FromHex;
    using qvTest::ReadFile;
    using qvTest::ToHex;
    using qvTest::WriteFile;

    inline std::string FixturePath(const std::string& name)
    {
        return std::string(QV_CODEC_FIXTURES) + "/" + name;
    }

    inline std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return ReadFile(FixturePath(name));
    }

    // The ERROR lines logged while it exists, each as "DOMAIN|line".
    class ErrorLines
    {
    public:
        std::vector<std::string> Get() const
        {
            std::vector<std::string> lines;
            for (const qvTest::LogLine& line : m_Log.Lines())
            {
                if (line.m_Severity == qvLog::LOG_SEVERITY_ERROR)
                    lines.push_back(line.m_Domain + "|" + line.m_Line);
            }
            return lines;
        }

    private:
        qvTest::LogCapture m_Log;
    };
}

#endif
