#ifndef SCRIPT_SCRIPT_TIMER_H
#define SCRIPT_SCRIPT_TIMER_H

#include <stdint.h>

#include <script/script.h>

// Timers: one-shot and repeating delays that call back into their owner, kept in one TimerWorld
// per script world and advanced by the script world's update. The `timer` Lua module runs on top
// of them through the timer script extension.
namespace qvScript
{
    // version << 16 | slot id; INVALID_TIMER_HANDLE means none.
    typedef uint32_t HTimer;
    const HTimer INVALID_TIMER_HANDLE = 0xFFFFFFFF;
    // The most timers one world holds.
    const uint32_t MAX_TIMER_COUNT = 65000;

    enum TimerEventType
    {
        TIMER_EVENT_FIRED        = 0,
        TIMER_EVENT_FIRED_REPEAT = 1,
        TIMER_EVENT_CANCELLED    = 2,
    };

    typedef struct TimerWorld* HTimerWorld;

    typedef void (*TimerCallback)(HTimerWorld world, TimerEventType event_type, HTimer handle, float time_elapsed,
                                  uintptr_t owner, uintptr_t user_data);

    HTimerWorld NewTimerWorld();
    void DeleteTimerWorld(HTimerWorld world);
    // delay >= 0. INVALID_TIMER_HANDLE (with an ERROR) when the world is full.
    HTimer AddTimer(HTimerWorld world, float delay, bool repeat, TimerCallback callback, uintptr_t owner,
                    uintptr_t user_data);
    // True when a live timer was cancelled; its callback gets TIMER_EVENT_CANCELLED.
    bool CancelTimer(HTimerWorld world, HTimer handle);
    // Kills the owner's timers without calling them; the number killed.
    uint32_t CancelTimers(HTimerWorld world, uintptr_t owner);
    void UpdateTimers(HTimerWorld world, float dt);
    uint32_t GetAliveTimerCount(HTimerWorld world);

    HTimerWorld GetTimerWorld(HScriptWorld script_world);
    // The timer world of the current instance, or null.
    HTimerWorld GetTimerWorld(lua_State* L);
}

#endif
