// The test player's native extension. It hands every log line to standard output, where the
// suites read it (the player runs with debug mode off, so nothing else would show them), and its
// application init fails on request ("test.fail_app_init = 1"), so the suites reach that start-up
// failure through the real executable.

#include <unistd.h>

#include <qvlib/configfile.h>
#include <qvsdk/extension/extension.h>
#include <qvsdk/qvlib/log.h>

namespace
{
    void WriteLine(qvLog::Severity severity, const char* domain, const char* line)
    {
        (void)severity;
        (void)domain;
        size_t length = 0;
        while (line[length])
            ++length;
        ssize_t written = write(STDOUT_FILENO, line, length);
        (void)written;
    }

    int32_t AppInitialize(qvExtension::AppParams* params)
    {
        return qvConfigFile::GetInt(params->m_ConfigFile, "test.fail_app_init", 0) != 0 ? -1 : 0;
    }

    int32_t AppFinalize(qvExtension::AppParams* params)
    {
        (void)params;
        return 0;
    }

    qvExtension::Desc g_TestLogExtension;

    // Registered before main, so that the lines logged before the extensions' application init
    // (the project search among them) are seen too.
    struct Registrar
    {
        Registrar()
        {
            qvLog::RegisterLogListener(WriteLine);
            qvExtension::Register(&g_TestLogExtension, sizeof(g_TestLogExtension), "TestLog", AppInitialize,
                                  AppFinalize, 0, 0, 0, 0);
        }
    } g_Registrar;
}
