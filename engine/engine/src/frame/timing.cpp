// Frame timing: the update frequency, the swap interval and whether the engine waits in software
// before the flip.
//
// With vsync on the engine counts on the swap to wait for the display, and the fixed dt to match
// the time a frame takes. Not every flip waits: the null adapter's returns at once, and Mesa under
// Xvfb ignores the swap interval. Left alone, such a game runs hundreds of frames a second with dt
// fixed at the step, so game time races ahead of the wall clock (and of sound, which plays in real
// time). So every flip that was to wait is checked: when a few frames in a row, flip to flip, took
// under half their step, the flip is taken not to wait and frames are paced in software from then
// on, as with vsync off. A swap that does wait never trips it with frames cheaper than half a step;
// one that let a few frames through before its waits began is harmless, since frames then flip a
// whole display period apart, no sooner than their software deadlines, so the software wait has
// nothing left to wait for while the swap does the waiting.

#include <qvsdk/qvlib/log.h>

#include "../engine_private.h"

namespace qvEngine
{
    static const uint32_t DEFAULT_REFRESH_RATE = 60;
    // Short frames in a row before the flip is taken not to wait: a driver may let a frame or two
    // through at once before its swaps begin to wait.
    static const uint32_t SHORT_FRAMES_FOR_NO_WAIT = 3;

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
        engine->m_UseSwVsync = engine->m_Vsync == 0 || swap_interval == 0 || engine->m_FlipDoesNotWait;
        if (engine->m_Vsync == 1 && swap_interval > 0)
        {
            // Always from the refresh rate start-up found, so repeated requests do not compound
            // and the frequency never reaches 0.
            uint32_t frequency = engine->m_RefreshRate / (uint32_t)swap_interval;
            engine->m_UpdateFrequency = frequency > 0 ? frequency : 1;
        }
        qvGraphics::SetSwapInterval(engine->m_GraphicsContext, (uint32_t)swap_interval);
    }

    void CheckFlipWaits(Engine* engine, uint64_t frame_time, uint32_t target)
    {
        // Only a flip that was to wait for the display tells anything.
        if (engine->m_UseSwVsync || engine->m_UseVariableDt)
            return;
        if (frame_time * 2 >= target)
        {
            engine->m_ShortFrames = 0;
            return;
        }
        if (++engine->m_ShortFrames < SHORT_FRAMES_FOR_NO_WAIT)
            return;
        engine->m_FlipDoesNotWait = true;
        engine->m_UseSwVsync = true;
        qvLogInfo("The flip does not wait for the display: frames are paced in software at %u Hz",
                  engine->m_UpdateFrequency);
    }
}
