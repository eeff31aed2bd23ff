// The test player's native extension. It hands every log line to standard output, where the
// suites read it (the player runs with debug mode off, so nothing else would show them). Two
// settings drive it: "test.fail_app_init = 1" makes its application init fail, and
// "test.exit_after_frames = N" posts exit {code = test.exit_code} after the N-th frame, which ends
// games that have no script of their own.

#include <string.h>
#include <unistd.h>

#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvsdk/extension/extension.h>
#include <qvsdk/qvlib/log.h>

#include "script/proto/system_qdf.h"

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

    int32_t g_ExitAfterFrames = 0;
    int32_t g_ExitCode = 0;
    int32_t g_Frames = 0;

    void PostRender(qvExtension::Params* params)
    {
        (void)params;
        if (g_ExitAfterFrames <= 0 || ++g_Frames != g_ExitAfterFrames)
            return;
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        if (qvMessage::GetSocket("@system", &receiver.m_Socket) != qvMessage::RESULT_OK)
            return;
        qvSystemQDF::Exit exit;
        exit.m_Code = g_ExitCode;
        qvMessage::Post(0, &receiver, qvSystemQDF::Exit::m_QDFDescriptor->m_NameHash, 0,
                        (uintptr_t)qvSystemQDF::Exit::m_QDFDescriptor, &exit, sizeof(exit), 0);
    }

    int32_t AppInitialize(qvExtension::AppParams* params)
    {
        g_ExitAfterFrames = qvConfigFile::GetInt(params->m_ConfigFile, "test.exit_after_frames", 0);
        g_ExitCode = qvConfigFile::GetInt(params->m_ConfigFile, "test.exit_code", 0);
        g_Frames = 0;
        qvExtension::RegisterCallback(qvExtension::CALLBACK_POST_RENDER, PostRender);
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
