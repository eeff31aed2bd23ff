// Program entry and run loop: application create once, then engines (create, frames, result,
// destroy) until one asks to exit, then application destroy. A reboot builds the next engine from
// the arguments the last one stored, inside the same process.

#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/http_client.h>
#include <qvlib/lib.h>
#include <qvlib/log_service.h>
#include <qvlib/profile.h>
#include <qvlib/socket.h>
#include <qvlib/ssl_socket.h>
#include <qvlib/thread.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "../engine_private.h"

namespace qvEngine
{
    const char* const VERSION = "1.3.0";
    const char* const VERSION_SHA1 = QV_ENGINE_VERSION_SHA1;

    // Set once an engine create selected the graphics backend; application destroy finalises it
    // only then (the front end has no backend to forward to before).
    static bool g_GraphicsSelected = false;

    RunLoopParams::RunLoopParams()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    void FreeArguments(int32_t argc, char** argv)
    {
        if (!argv)
            return;
        for (int32_t i = 0; i < argc; ++i)
            free(argv[i]);
        free(argv);
    }

    int32_t RunLoop(const RunLoopParams* params)
    {
        if (params->m_AppCreate)
            params->m_AppCreate(params->m_AppCtx);

        int32_t argc = params->m_Argc;
        char** argv = params->m_Argv;
        // The reboot arguments the loop received last; the process's own are not ours to free.
        char** owned_argv = 0;
        int32_t owned_argc = 0;
        int32_t exit_code = 0;
        while (true)
        {
            HEngine engine = params->m_EngineCreate(argc, argv);
            if (!engine)
            {
                exit_code = 1;
                break;
            }
            int32_t result;
            do
                result = params->m_EngineUpdate(engine);
            while (result == RESULT_CONTINUE);

            int32_t action = 0;
            int32_t next_argc = argc;
            char** next_argv = argv;
            params->m_EngineGetResult(engine, &action, &exit_code, &next_argc, &next_argv);
            params->m_EngineDestroy(engine);
            if (next_argv != argv)
            {
                FreeArguments(owned_argc, owned_argv);
                owned_argc = next_argc;
                owned_argv = next_argv;
            }
            argc = next_argc;
            argv = next_argv;
            if (result != RESULT_REBOOT)
                break;
        }
        FreeArguments(owned_argc, owned_argv);

        if (params->m_AppDestroy)
            params->m_AppDestroy(params->m_AppCtx);
        return exit_code;
    }

    void AppCreate(void* app_ctx)
    {
        (void)app_ctx;
        // First, before the graphics driver or anything else fills the heap.
        KeepHeapAcrossFrames();
        qvThread::SetThreadName(qvThread::GetCurrentThread(), "engine_main");
        qvLib::SetDebugMode(false);
        qvHashEnableReverseHash(qvLib::IsDebugMode());
        qvCrash::Init(VERSION, VERSION_SHA1);
        qvQDF::RegisterAllTypes();
        qvSocket::Initialize();
        qvSSLSocket::Initialize();
        qvHttpClient::Initialize();
        qvProfile::Initialize(256, 16384, 128);
        qvLog::InstallLogService();
        qvLog::LogInitialize();
    }

    void AppDestroy(void* app_ctx)
    {
        (void)app_ctx;
        if (g_GraphicsSelected)
            qvGraphics::Finalize();
        g_GraphicsSelected = false;
        qvLog::LogFinalize();
        qvProfile::Finalize();
        qvHttpClient::Finalize();
        // Idle TLS connections go before the TLS configuration they were made with.
        qvHttpClient::ReopenConnectionPool();
        qvSSLSocket::Finalize();
        qvSocket::Finalize();
    }

    // Lines of a start-up kept for standard error. With debug mode off the log reaches only
    // listeners, yet the person who ran the player must learn why it stopped; the reason for a
    // failure is at times only a warning (a main collection not found).
    static const qvLog::Severity START_UP_HELD_SEVERITY = qvLog::LOG_SEVERITY_WARNING;

    HEngine EngineCreate(int argc, char** argv)
    {
        qvLog::HoldLines(START_UP_HELD_SEVERITY);
        g_GraphicsSelected = true;
        if (!qvGraphics::Initialize())
        {
            qvLogError("Could not initialize graphics.");
            qvLog::ReleaseHeldLines(true);
            return 0;
        }
        Engine* engine = new Engine();
        bool started = Init(engine, argc, argv);
        // A start-up that went well keeps standard error quiet, whatever it logged on the way.
        qvLog::ReleaseHeldLines(!started);
        if (!started)
        {
            Delete(engine);
            return 0;
        }
        return engine;
    }

    void EngineDestroy(HEngine engine)
    {
        for (uint32_t i = 0; i < MAX_RUN_RESULT_ARGS; ++i)
            free(engine->m_RunResult.m_Argv[i]);
        Delete(engine);
    }

    static int32_t ActionResult(int32_t action)
    {
        if (action == RESULT_EXIT)
            return RESULT_EXIT;
        if (action == RESULT_REBOOT)
            return RESULT_REBOOT;
        return RESULT_CONTINUE;
    }

    int32_t EngineUpdate(HEngine engine)
    {
        if (engine->m_Alive)
        {
            Step(engine);
            return ActionResult(engine->m_RunResult.m_Action);
        }
        // A frame cleared m_Alive without a request (window closed, Escape): stop now.
        int32_t action = engine->m_RunResult.m_Action;
        if (action == RESULT_CONTINUE || action == RESULT_EXIT)
            return RESULT_EXIT;
        return ActionResult(action);
    }

    void EngineGetResult(HEngine engine, int32_t* action, int32_t* exit_code, int32_t* argc, char*** argv)
    {
        const RunResult& run_result = engine->m_RunResult;
        if (action)
            *action = ActionResult(run_result.m_Action);
        if (exit_code)
            *exit_code = run_result.m_ExitCode;
        if (argc)
            *argc = run_result.m_Argc;
        if (argv)
        {
            char** copy = (char**)malloc(sizeof(char*) * (run_result.m_Argc > 0 ? run_result.m_Argc : 1));
            for (int32_t i = 0; i < run_result.m_Argc; ++i)
                copy[i] = strdup(run_result.m_Argv[i]);
            *argv = copy;
        }
    }
}
