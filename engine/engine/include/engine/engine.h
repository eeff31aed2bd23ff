#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include <stdint.h>

// The engine application: the program's run loop and the five lifecycle callbacks it drives.
// Application create and destroy bracket the process; engine create, update, result and destroy
// bracket one engine, and a reboot builds the next engine from new arguments inside the same
// process. Everything here runs on the main thread ("engine_main").
namespace qvEngine
{
    // The engine's version and the build identifier it reports (40 hexadecimal digits).
    extern const char* const VERSION;
    extern const char* const VERSION_SHA1;

    // What the last frame asked for; also the result of EngineUpdate.
    enum RunAction
    {
        RESULT_EXIT     = -1,
        RESULT_CONTINUE = 0,
        RESULT_REBOOT   = 1,
    };

    struct Engine;
    typedef Engine* HEngine;

    typedef void (*FAppCreate)(void* app_ctx);
    typedef void (*FAppDestroy)(void* app_ctx);
    typedef HEngine (*FEngineCreate)(int argc, char** argv);
    typedef void (*FEngineDestroy)(HEngine engine);
    typedef int32_t (*FEngineUpdate)(HEngine engine);
    typedef void (*FEngineGetResult)(HEngine engine, int32_t* action, int32_t* exit_code, int32_t* argc, char*** argv);

    // Filled on the stack by the entry point.
    struct RunLoopParams
    {
        RunLoopParams();

        int32_t          m_Argc;
        char**           m_Argv;
        // Handed to the two application callbacks; always null.
        void*            m_AppCtx;
        FAppCreate       m_AppCreate;
        FAppDestroy      m_AppDestroy;
        FEngineCreate    m_EngineCreate;
        FEngineDestroy   m_EngineDestroy;
        FEngineUpdate    m_EngineUpdate;
        FEngineGetResult m_EngineGetResult;
    };

    // Application create, then engines until one asks to exit (or fails to start: exit code 1),
    // then application destroy. Returns the process exit code.
    int32_t RunLoop(const RunLoopParams* params);

    // Process-wide services: thread name, debug mode off, crash reporting, the qdf registry,
    // sockets, TLS, the profiler and the log. Survive reboots.
    void AppCreate(void* app_ctx);
    void AppDestroy(void* app_ctx);

    // Null after a logged failure; whatever was made is torn down again.
    HEngine EngineCreate(int argc, char** argv);
    void EngineDestroy(HEngine engine);
    // One frame while the engine is alive: RESULT_CONTINUE to go on, RESULT_EXIT or RESULT_REBOOT
    // once it should stop.
    int32_t EngineUpdate(HEngine engine);
    // Every out pointer may be null. *argv receives a fresh array of *argc fresh copies, which
    // the caller owns (FreeArguments) and may hand to the next EngineCreate.
    void EngineGetResult(HEngine engine, int32_t* action, int32_t* exit_code, int32_t* argc, char*** argv);
    void FreeArguments(int32_t argc, char** argv);
}

#endif
