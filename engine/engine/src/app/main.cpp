/*
 * Hands the process arguments and the engine's lifecycle functions to the run loop, whose result
 * becomes the exit code.
 */
#include <engine/engine.h>

int main(int argc, char** argv)
{
    qvEngine::RunLoopParams params;
    params.m_Argc = argc;
    params.m_Argv = argv;
    params.m_AppCtx = 0;
    params.m_AppCreate = qvEngine::AppCreate;
    params.m_AppDestroy = qvEngine::AppDestroy;
    // Unlike the application pair, the four engine callbacks are called without a null check, so
    // each must be set.
    params.m_EngineCreate = qvEngine::EngineCreate;
    params.m_EngineDestroy = qvEngine::EngineDestroy;
    params.m_EngineUpdate = qvEngine::EngineUpdate;
    params.m_EngineGetResult = qvEngine::EngineGetResult;
    return qvEngine::RunLoop(&params);
}
