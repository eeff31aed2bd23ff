// Frame timing: the update frequency, the swap interval and whether the engine waits in software
// before the flip.

#include <qvsdk/qvlib/log.h>

#include "../engine_private.h"

namespace qvEngine
{
    static const uint32_t DEFAULT_REFRESH_RATE = 60;

    void InitFrameTiming(Engine* engine)
    {
        bool vsync = qvConfigFile::GetInt(engine->m_Config, "display.vsync", 1) != 0;
        int32_t setting = qvConfigFile::GetInt(engine->m_Config, "display.update_frequency", 0);
        // A negative frequency means none was given.
        uint32_t update_frequency = setting > 0 ? (uint32_t)setting : 0;
        uint32_t swap_interval = 1;
        if (!vsync)
        {
            engine->m_UseVariableDt = update_frequency == 0;
            swap_interval = 0;
            engine->m_Vsync = 0;
        }
        else
        {
            engine->m_UseVariableDt = false;
            uint32_t refresh_rate = qvGraphics::GetWindowRefreshRate(engine->m_GraphicsContext);
            if (refresh_rate == 0)
            {
                refresh_rate = DEFAULT_REFRESH_RATE;
                swap_interval = 1;
            }
            else if (update_frequency != 0)
            {
                swap_interval = refresh_rate / update_frequency;
                if (swap_interval < 1)
                    swap_interval = 1;
            }
            update_frequency = refresh_rate;
            engine->m_RefreshRate = refresh_rate;
            engine->m_Vsync = 1;
        }
        engine->m_UpdateFrequency = update_frequency > 0 ? update_frequency : 1;
        if (!engine->m_UseVariableDt)
            SetSwapInterval(engine, (int32_t)swap_interval);
    }

    void SetSwapInterval(Engine* engine, int32_t swap_interval)
    {
        if (engine->m_UseVariableDt)
            return;
        if (swap_interval < 0)
            swap_interval = 0;
        engine->m_UseSwVsync = engine->m_Vsync == 0 || swap_interval == 0;
        if (engine->m_Vsync == 1 && swap_interval > 0)
        {
            // Always from the refresh rate start-up found, so repeated requests do not compound
            // and the frequency never reaches 0.
            uint32_t frequency = engine->m_RefreshRate / (uint32_t)swap_interval;
            engine->m_UpdateFrequency = frequency > 0 ? frequency : 1;
        }
        qvGraphics::SetSwapInterval(engine->m_GraphicsContext, (uint32_t)swap_interval);
    }
}
