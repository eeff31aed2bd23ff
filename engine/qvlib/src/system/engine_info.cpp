/*
 * Keeps one process-wide copy of the engine's version, hash, platform and debug flag, set through
 * SetEngineInfo and read through GetEngineInfo.
 */
#include <qvlib/sys.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/qvstring.h>

namespace qvSys
{
    static EngineInfo g_EngineInfo;

    void SetEngineInfo(const EngineInfoParam& param)
    {
        size_t copied = qvStrlCpy(g_EngineInfo.m_Version, param.m_Version, sizeof(g_EngineInfo.m_Version));
        QV_ASSERT(copied < sizeof(g_EngineInfo.m_Version));
        copied = qvStrlCpy(g_EngineInfo.m_VersionSHA1, param.m_VersionSHA1, sizeof(g_EngineInfo.m_VersionSHA1));
        QV_ASSERT(copied < sizeof(g_EngineInfo.m_VersionSHA1));
        copied = qvStrlCpy(g_EngineInfo.m_Platform, param.m_Platform, sizeof(g_EngineInfo.m_Platform));
        QV_ASSERT(copied < sizeof(g_EngineInfo.m_Platform));
        g_EngineInfo.m_IsDebug = param.m_IsDebug;
    }

    // Returns the stored object itself, so a later SetEngineInfo shows through references handed
    // out earlier.
    const EngineInfo& GetEngineInfo()
    {
        return g_EngineInfo;
    }
}
