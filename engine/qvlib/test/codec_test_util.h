#ifndef QVLIB_TEST_CODEC_TEST_UTIL_H
#define QVLIB_TEST_CODEC_TEST_UTIL_H

// Helpers shared by the codec tests: fixture files and captured log lines.

#include <qvsdk/qvlib/log.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace codec_test
{
    inline std::string FixturePath(const std::string& name)
    {
        return std::string(QV_CODEC_FIXTURES) + "/" + name;
    }

    inline std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::vector<uint8_t> data;
        FILE* f = fopen(path.c_str(), "rb");
        if (f == 0)
        {
            ADD_FAILURE() << "cannot open " << path;
            return data;
        }
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        fclose(f);
        return data;
    }

    inline std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return ReadFile(FixturePath(name));
    }

    inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f != 0) << path;
        if (!data.empty())
        {
            ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
        }
        fclose(f);
    }

    inline std::vector<uint8_t> FromHex(const std::string& hex)
    {
        std::vector<uint8_t> out;
        if (hex == "-")
            return out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), 0, 16));
        return out;
    }

    inline std::string ToHex(const uint8_t* data, size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < size; ++i)
        {
            out += digits[data[i] >> 4];
            out += digits[data[i] & 15];
        }
        return out;
    }

    // Collects the lines of ERROR severity logged while it exists.
    class ErrorLines
    {
    public:
        ErrorLines()
        {
            Lines().clear();
            qvLog::RegisterLogListener(Collect);
        }
        ~ErrorLines()
        {
            qvLog::UnregisterLogListener(Collect);
        }
        const std::vector<std::string>& Get() const
        {
            return Lines();
        }
        bool Contains(const std::string& text) const
        {
            for (const std::string& line : Lines())
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }

    private:
        static std::vector<std::string>& Lines()
        {
            static std::vector<std::string> lines;
            return lines;
        }
        static void Collect(qvLog::Severity severity, const char* domain, const char* line)
        {
            if (severity == qvLog::LOG_SEVERITY_ERROR)
                Lines().push_back(std::string(domain) + "|" + line);
        }
    };
}

#endif
