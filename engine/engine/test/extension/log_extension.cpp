// The test player's native extension. It hands every log line to standard output, where the
// suites read it (the player runs with debug mode off, so nothing else would show them).
// Settings drive the rest: "test.fail_app_init = 1" makes its application init fail;
// "test.exit_after_frames = N" posts exit {code = test.exit_code} after the N-th frame, which ends
// games that have no script of their own; "test.capture_frames = A,B,..." with
// "test.capture_prefix = P" writes the back buffer of each of those frames, drawn and not yet
// shown, to P<frame>.ppm (binary PPM, top row first), for the suites to look at. Capturing needs
// the OpenGL adapter's context, which is current on the main thread where the callback runs.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <GL/gl.h>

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

    std::vector<int32_t> g_CaptureFrames;
    std::string          g_CapturePrefix;
    int32_t              g_Width = 0;
    int32_t              g_Height = 0;

    void Capture(int32_t frame)
    {
        std::vector<unsigned char> pixels((size_t)g_Width * g_Height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, g_Width, g_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::string path = g_CapturePrefix + std::to_string(frame) + ".ppm";
        FILE* file = fopen(path.c_str(), "wb");
        if (!file)
        {
            qvLogError("Could not write the capture %s", path.c_str());
            return;
        }
        fprintf(file, "P6\n%d %d\n255\n", (int)g_Width, (int)g_Height);
        // OpenGL's rows run bottom up.
        for (int32_t y = g_Height - 1; y >= 0; --y)
        {
            for (int32_t x = 0; x < g_Width; ++x)
                fwrite(&pixels[((size_t)y * g_Width + x) * 4], 1, 3, file);
        }
        fclose(file);
    }

    void PostExit()
    {
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        if (qvMessage::GetSocket("@system", &receiver.m_Socket) != qvMessage::RESULT_OK)
            return;
        qvSystemQDF::Exit exit;
        exit.m_Code = g_ExitCode;
        qvMessage::Post(0, &receiver, qvSystemQDF::Exit::m_QDFDescriptor->m_NameHash, 0,
                        (uintptr_t)qvSystemQDF::Exit::m_QDFDescriptor, &exit, sizeof(exit), 0);
    }

    void PostRender(qvExtension::Params* params)
    {
        (void)params;
        ++g_Frames;
        for (int32_t frame : g_CaptureFrames)
        {
            if (frame == g_Frames)
                Capture(frame);
        }
        if (g_ExitAfterFrames > 0 && g_Frames == g_ExitAfterFrames)
            PostExit();
    }

    int32_t AppInitialize(qvExtension::AppParams* params)
    {
        g_ExitAfterFrames = qvConfigFile::GetInt(params->m_ConfigFile, "test.exit_after_frames", 0);
        g_ExitCode = qvConfigFile::GetInt(params->m_ConfigFile, "test.exit_code", 0);
        g_Frames = 0;
        g_CaptureFrames.clear();
        const char* frames = qvConfigFile::GetString(params->m_ConfigFile, "test.capture_frames", "");
        for (const char* at = frames; *at;)
        {
            char* end = 0;
            long frame = strtol(at, &end, 10);
            if (end == at)
                break;
            g_CaptureFrames.push_back((int32_t)frame);
            at = *end == ',' ? end + 1 : end;
        }
        g_CapturePrefix = qvConfigFile::GetString(params->m_ConfigFile, "test.capture_prefix", "capture");
        g_Width = qvConfigFile::GetInt(params->m_ConfigFile, "display.width", 960);
        g_Height = qvConfigFile::GetInt(params->m_ConfigFile, "display.height", 640);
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
