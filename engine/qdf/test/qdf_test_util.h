#ifndef QDF_TEST_UTIL_H
#define QDF_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/log.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/wire.h>

namespace qdf_test
{
    using qvTest::ReadFile;
    using qvTest::WriteFile;

    inline std::vector<uint8_t> Fixture(const char* name) { return ReadFile(std::string(QDF_FIXTURE_DIR "/") + name); }

    inline std::string TempPath(const char* name)
    {
        const char* dir = getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/qdf_test_" + std::to_string(getpid()) + "_" + name;
    }

    // Runs a shell command and gives its standard output; *status gets the exit status.
    inline std::string Run(const std::string& command, int* status)
    {
        std::string out;
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
            out.append(buffer, n);
        *status = pclose(p);
        return out;
    }

    // protoc's own text rendering of wire bytes: an independent decoder.
    inline std::string ProtocDecode(const std::vector<uint8_t>& bytes, const char* message, const char* proto)
    {
        std::string path = TempPath("decode.bin");
        WriteFile(path, bytes);
        int status;
        std::string text = Run(std::string(QDF_PROTOC) + " --proto_path=" QDF_PROTO_ROOT " --decode=" + message + " " +
                                   QDF_PROTO_ROOT "/" + proto + " < " + path, &status);
        remove(path.c_str());
        return status == 0 ? text : "protoc failed: " + text;
    }

    // Collects lines while it lives, with debug mode off as in the player, so only listeners see them.
    struct LogCapture : qvTest::LogCapture
    {
        LogCapture() { qvLib::SetDebugMode(false); }
        ~LogCapture() { qvLib::SetDebugMode(true); }
    };

    // Hand-made wire bytes for the cases an encoder would never produce.
    using qvTest::Wire;

    // A loaded block that frees itself.
    struct Loaded
    {
        void* m_Message = 0;
        uint32_t m_Size = 0;
        qvQDF::Result m_Result = qvQDF::RESULT_INTERNAL_ERROR;
        Loaded(const void* bytes, size_t size, const qvQDF::Descriptor* d, uint32_t options = 0)
        {
            static const uint8_t none = 0;
            m_Result = qvQDF::LoadMessage(size ? bytes : &none, (uint32_t)size, d, &m_Message, options, &m_Size);
        }
        Loaded(const std::vector<uint8_t>& bytes, const qvQDF::Descriptor* d, uint32_t options = 0)
        : Loaded(bytes.data(), bytes.size(), d, options)
        {
        }
        ~Loaded()
        {
            if (m_Message)
                qvQDF::FreeMessage(m_Message);
        }
        Loaded(const Loaded&) = delete;
        template <typename T>
        T* As() const { return (T*)m_Message; }
    };
}

#endif
