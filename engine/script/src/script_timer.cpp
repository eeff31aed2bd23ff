// Timers and the `timer` Lua module.
//
// A world keeps its timers in one dense array (a removal moves the last timer into the hole) and
// finds them through u16 slot ids: handle -> id -> position -> the stored handle, which must match.
// Removals bump the world's version before an id can be handed out again, so a stale handle no
// longer matches. While the world runs its timers, cancellations only mark timers dead and the
// sweep at the end of the update removes them, so the walk never sees the array shift under it.
//
// A Lua timer owns its LuaCallbackInfo until it dies. The callback is released by whoever ends the
// timer: after its last firing, when it is cancelled, or when it is removed after its owner went
// away (which calls nothing). The pointer is cleared once released: after its registry reference
// is gone, the callback's userdata may be collected at any allocation.

#include "script_private.h"
#include "script_modules.h"

#include <math.h>
#include <string.h>

#include <qvlib/index_pool.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <script/script_timer.h>

namespace qvScript
{
    // One entry of the world's dense array. Its address holds only until the array grows or a
    // removal swaps another timer into its place, so code that calls out must fetch it again by
    // position.
    struct Timer
    {
        TimerCallback m_Callback;
        // The owning instance's address: compared, never dereferenced.
        uintptr_t     m_Owner;
        // A Lua timer's LuaCallbackInfo, or 0 once it has been released.
        uintptr_t     m_UserData;
        // The world's version at creation in the upper 16 bits, the slot id in the lower 16.
        HTimer        m_Handle;
        // Time left in the units of the dt given to UpdateTimers. It drops to 0 or below when the
        // timer is due, and the overshoot is kept until the callback has been told the elapsed
        // time.
        float         m_Remaining;
        float         m_Interval;
        uint32_t      m_Repeat : 1;
        // Cleared before the timer leaves the array. A dead timer still occupies its position and
        // its id until RemoveTimer runs.
        uint32_t      m_IsAlive : 1;
    };

    struct TimerWorld
    {
        qvArray<Timer>       m_Timers;
        // Indexed by slot id and grown together with the id pool, so an id from the pool has an
        // entry here. Entries of free ids keep old positions, which is why a lookup must also
        // compare the handle.
        qvArray<uint16_t>    m_IndexLookup;
        qvIndexPool<uint16_t> m_HandleIndexPool;
        uint16_t             m_Version;
        // Set while UpdateTimers walks the array. CancelTimer and CancelTimers read it to choose
        // between removing at once and leaving the timer to the sweep.
        bool                 m_InUpdate;
    };

    static const uint32_t INITIAL_TIMER_CAPACITY = 8;
    static const uint32_t TIMER_CAPACITY_GROWTH = 16;

    static const char TIMER_WORLD_KEY[] = "__qv_timer_world__";

    // Declared early because ReleaseUserData compares against its address to recognise a Lua
    // timer.
    static void LuaTimerCallback(HTimerWorld world, TimerEventType event_type, HTimer handle, float time_elapsed,
                                 uintptr_t owner, uintptr_t user_data);

    static inline uint16_t GetTimerId(HTimer handle)
    {
        return (uint16_t)(handle & 0xffff);
    }

    // Returns 0 for a handle whose timer is gone, but a timer that is dead and awaiting the sweep
    // is still found, so callers that care must check m_IsAlive. The pointer must not be kept
    // across anything that can add or remove timers.
    static Timer* FindTimer(HTimerWorld world, HTimer handle)
    {
        uint16_t id = GetTimerId(handle);
        if (id >= world->m_IndexLookup.Size())
            return 0;
        uint16_t position = world->m_IndexLookup[id];
        // A free id may still hold a position past the end of an array that has since shrunk.
        if (position >= world->m_Timers.Size())
            return 0;
        Timer* timer = &world->m_Timers[position];
        return timer->m_Handle == handle ? timer : 0;
    }

    // A timer's Lua callback after it has ended without a last call (owner gone, world deleted).
    static void ReleaseUserData(Timer* timer)
    {
        // Only with this callback is m_UserData known to be a LuaCallbackInfo. Other callers' user
        // data is not released here.
        if (timer->m_Callback == LuaTimerCallback && timer->m_UserData != 0)
        {
            LuaCallbackInfo* callback = (LuaCallbackInfo*)timer->m_UserData;
            if (IsCallbackValid(callback))
                DestroyCallback(callback);
        }
        timer->m_UserData = 0;
    }

    // Takes out a timer already marked dead and repairs the lookup of the one that fills its
    // place. With five timers, removing position 1 moves the timer at 4 to 1 and sets its id's
    // entry to 1. The version is left alone, so the caller must bump it before the next AddTimer.
    static void RemoveTimer(HTimerWorld world, uint32_t position)
    {
        Timer* timer = &world->m_Timers[position];
        QV_ASSERT(timer->m_IsAlive == 0);
        ReleaseUserData(timer);
        // The id has to be read before EraseSwap, after which this position may hold a different
        // timer.
        world->m_HandleIndexPool.Push(GetTimerId(timer->m_Handle));
        uint32_t last = world->m_Timers.Size() - 1;
        world->m_Timers.EraseSwap(position);
        if (position != last)
            world->m_IndexLookup[GetTimerId(world->m_Timers[position].m_Handle)] = (uint16_t)position;
    }

    HTimerWorld NewTimerWorld()
    {
        TimerWorld* world = new TimerWorld();
        world->m_Timers.SetCapacity(INITIAL_TIMER_CAPACITY);
        world->m_IndexLookup.SetCapacity(INITIAL_TIMER_CAPACITY);
        world->m_IndexLookup.SetSize(INITIAL_TIMER_CAPACITY);
        // Zeroed entries all point at position 0. That does no harm, since FindTimer rejects a
        // timer there whose handle differs.
        memset(world->m_IndexLookup.Begin(), 0, INITIAL_TIMER_CAPACITY * sizeof(uint16_t));
        world->m_HandleIndexPool.SetCapacity(INITIAL_TIMER_CAPACITY);
        world->m_Version = 0;
        world->m_InUpdate = false;
        return world;
    }

    // Frees the world without sending any timer a cancel event. It must not be called from a timer
    // callback, because UpdateTimers goes on using the world after the callback returns.
    void DeleteTimerWorld(HTimerWorld world)
    {
        QV_ASSERT(world->m_InUpdate == 0);
        for (uint32_t i = 0; i < world->m_Timers.Size(); ++i)
            ReleaseUserData(&world->m_Timers[i]);
        delete world;
    }

    // Returns INVALID_TIMER_HANDLE when the array is full, and then user_data stays the caller's
    // to release. A timer added from a callback during an update is first counted down in the next
    // one.
    HTimer AddTimer(HTimerWorld world, float delay, bool repeat, TimerCallback callback, uintptr_t owner,
                    uintptr_t user_data)
    {
        QV_ASSERT(world != 0);
        QV_ASSERT(callback != 0);
        if (world->m_Timers.Size() >= MAX_TIMER_COUNT)
        {
            qvLogError("Timer could not be stored since the timer buffer is full (%d).", (int)MAX_TIMER_COUNT);
            return INVALID_TIMER_HANDLE;
        }
        // Each stored timer holds one id, so an empty pool with fewer than MAX_TIMER_COUNT timers
        // means the capacity is below the maximum and growing yields at least one id. The first
        // growth goes from 8 to 24, if the maximum allows it.
        if (world->m_HandleIndexPool.Remaining() == 0)
        {
            uint32_t capacity = world->m_HandleIndexPool.Capacity() + TIMER_CAPACITY_GROWTH;
            if (capacity > MAX_TIMER_COUNT)
                capacity = MAX_TIMER_COUNT;
            uint32_t old_size = world->m_IndexLookup.Size();
            world->m_HandleIndexPool.SetCapacity((uint16_t)capacity);
            world->m_IndexLookup.SetCapacity(capacity);
            world->m_IndexLookup.SetSize(capacity);
            // Only the new tail is zeroed; the entries below old_size belong to timers in use.
            memset(world->m_IndexLookup.Begin() + old_size, 0, (capacity - old_size) * sizeof(uint16_t));
        }
        uint16_t id = world->m_HandleIndexPool.Pop();
        if (world->m_Timers.Full())
        {
            uint32_t capacity = world->m_Timers.Capacity() + TIMER_CAPACITY_GROWTH;
            world->m_Timers.SetCapacity(capacity > MAX_TIMER_COUNT ? MAX_TIMER_COUNT : capacity);
        }
        Timer timer;
        timer.m_Callback = callback;
        timer.m_Owner = owner;
        timer.m_UserData = user_data;
        // Version 3 and id 5 give 0x00030005. When id 5 is reused after a removal the version has
        // moved on, so the old handle fails the comparison in FindTimer.
        timer.m_Handle = ((uint32_t)world->m_Version << 16) | id;
        timer.m_Remaining = delay;
        timer.m_Interval = delay;
        timer.m_Repeat = repeat;
        timer.m_IsAlive = 1;
        // The size before the push is the position the new timer is about to take.
        world->m_IndexLookup[id] = (uint16_t)world->m_Timers.Size();
        world->m_Timers.Push(timer);
        return timer.m_Handle;
    }

    // Ends one timer and tells its callback so. Returns false if the handle matches nothing or the
    // timer is already dead, which lets a script cancel twice without a second event.
    bool CancelTimer(HTimerWorld world, HTimer handle)
    {
        Timer* timer = FindTimer(world, handle);
        if (timer == 0 || !timer->m_IsAlive)
            return false;
        // Marked dead before the callback runs, so a cancel of the same handle from inside it
        // returns false instead of recursing.
        timer->m_IsAlive = 0;
        uint32_t position = world->m_IndexLookup[GetTimerId(handle)];
        timer->m_Callback(world, TIMER_EVENT_CANCELLED, handle, 0.0f, timer->m_Owner, timer->m_UserData);
        // The callback may have added timers and moved the array; the event released the user data.
        world->m_Timers[position].m_UserData = 0;
        if (!world->m_InUpdate)
        {
            RemoveTimer(world, position);
            ++world->m_Version;
        }
        return true;
    }

    // Ends the timers of one owner without calling their callbacks and returns how many were still
    // alive. Outside an update the user data is released here by RemoveTimer, during one it waits
    // for the sweep.
    uint32_t CancelTimers(HTimerWorld world, uintptr_t owner)
    {
        uint32_t killed = 0;
        uint32_t i = 0;
        while (i < world->m_Timers.Size())
        {
            Timer* timer = &world->m_Timers[i];
            if (timer->m_Owner != owner)
            {
                ++i;
                continue;
            }
            if (timer->m_IsAlive)
            {
                timer->m_IsAlive = 0;
                ++killed;
            }
            // After a removal i stays put, because the former last timer now sits at this position
            // and has not been looked at.
            if (world->m_InUpdate)
                ++i;
            else
                RemoveTimer(world, i);
        }
        // One bump serves the whole batch, as no timer is added between the removals.
        if (killed > 0)
            ++world->m_Version;
        return killed;
    }

    // Brings a repeating timer that ran out back into (0, interval], dropping whole intervals it
    // overshot. Tiny intervals against long frames lose precision in float, so the result is kept
    // at 0 or above rather than trusted.
    static float NextRemaining(float remaining, float interval)
    {
        // With interval 1 and remaining -2.5 the floor of 3.5 is 3, giving 0.5. With remaining
        // exactly 0 the floor is 1, giving a full interval.
        float next = remaining + floorf(1.0f - remaining / interval) * interval;
        // The negated comparison also turns a NaN into 0.
        if (!(next >= 0.0f))
            next = 0.0f;
        return next;
    }

    // Counts the timers down, fires those that are due, then sweeps out the dead. A timer fires at
    // most once per call however large dt is; a repeating one then keeps its phase through
    // NextRemaining.
    void UpdateTimers(HTimerWorld world, float dt)
    {
        QV_PROFILE_SCOPE("TimerWorld", "Update");
        QV_PROFILE_COUNTER("timerc", world->m_Timers.Size());
        world->m_InUpdate = true;
        // Taken once, so timers appended by callbacks are not walked in this update.
        uint32_t count = world->m_Timers.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            Timer* timer = &world->m_Timers[i];
            if (!timer->m_IsAlive)
                continue;
            timer->m_Remaining -= dt;
            if (timer->m_Remaining > 0.0f)
                continue;
            // Copied out because the timer pointer may be stale after the callback.
            bool repeat = timer->m_Repeat;
            TimerEventType event = repeat ? TIMER_EVENT_FIRED_REPEAT : TIMER_EVENT_FIRED;
            // The elapsed time includes the overshoot: a delay of 1.0 with steps of 0.4 leaves
            // -0.2 on the third step and reports 1.2.
            timer->m_Callback(world, event, timer->m_Handle, timer->m_Interval - timer->m_Remaining, timer->m_Owner,
                              timer->m_UserData);
            // The callback may have added timers and moved the array.
            timer = &world->m_Timers[i];
            // This comes before the alive check on purpose. If the owner went away during a
            // one-shot's own call, the timer is already dead but its callback has just been
            // released, and the sweep must not find the old pointer.
            if (!repeat)
                timer->m_UserData = 0;
            if (!timer->m_IsAlive)
                continue;
            // A zero interval is kept out of NextRemaining, which divides by it. Such a timer
            // fires on each update and reports just dt.
            if (!repeat)
                timer->m_IsAlive = 0;
            else if (timer->m_Interval == 0.0f)
                timer->m_Remaining = 0.0f;
            else
                timer->m_Remaining = NextRemaining(timer->m_Remaining, timer->m_Interval);
        }
        // Cleared only after the walk, when positions may shift again. The sweep below covers the
        // whole array, including timers added during the walk and cancelled before it ended.
        world->m_InUpdate = false;

        bool removed = false;
        uint32_t i = 0;
        while (i < world->m_Timers.Size())
        {
            if (world->m_Timers[i].m_IsAlive)
            {
                ++i;
                continue;
            }
            RemoveTimer(world, i);
            removed = true;
        }
        if (removed)
            ++world->m_Version;
    }

    // Leaves out timers that were cancelled during an update and still wait for the sweep.
    uint32_t GetAliveTimerCount(HTimerWorld world)
    {
        uint32_t alive = 0;
        for (uint32_t i = 0; i < world->m_Timers.Size(); ++i)
            alive += world->m_Timers[i].m_IsAlive;
        return alive;
    }

    static void PushTimerWorldKey(lua_State* L)
    {
        // The minus one drops the terminating zero from the hash. Storing and reading the world
        // both go through this key, for script worlds and instances alike.
        lua_pushinteger(L, (lua_Integer)qvHashBuffer32(TIMER_WORLD_KEY, sizeof(TIMER_WORLD_KEY) - 1));
    }

    // Gives 0 once TimerDeleteScriptWorld has overwritten the entry with a null pointer.
    HTimerWorld GetTimerWorld(HScriptWorld script_world)
    {
        if (script_world == 0)
            return 0;
        lua_State* L = GetLuaState(GetScriptWorldContext(script_world));
        QV_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        GetScriptWorldValue(script_world);
        HTimerWorld world = lua_islightuserdata(L, -1) ? (HTimerWorld)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return world;
    }

    // Finds the world through the current instance's context, where TimerInitializeScriptInstance
    // put it. After the instance is finalized the value is nil and this gives 0.
    HTimerWorld GetTimerWorld(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        GetInstanceContextValue(L);
        HTimerWorld world = lua_islightuserdata(L, -1) ? (HTimerWorld)lua_touserdata(L, -1) : 0;
        lua_pop(L, 1);
        return world;
    }

    struct TimerCallArguments
    {
        HTimer m_Handle;
        float  m_TimeElapsed;
    };

    static void PushTimerArguments(lua_State* L, void* user_context)
    {
        TimerCallArguments* arguments = (TimerCallArguments*)user_context;
        lua_pushinteger(L, (lua_Integer)arguments->m_Handle);
        lua_pushnumber(L, arguments->m_TimeElapsed);
    }

    static void LuaTimerCallback(HTimerWorld, TimerEventType event_type, HTimer handle, float time_elapsed, uintptr_t,
                                 uintptr_t user_data)
    {
        LuaCallbackInfo* callback = (LuaCallbackInfo*)user_data;
        if (callback == 0 || !IsCallbackValid(callback))
            return;
        // The function may cancel this very timer, which releases the callback: the userdata stays
        // on the stack until the call is over so it cannot be collected under our feet.
        lua_State* L = callback->m_L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_Ref);
        // A cancel only releases the callback; the script function is not called for it.
        if (event_type != TIMER_EVENT_CANCELLED)
        {
            TimerCallArguments arguments = {handle, time_elapsed};
            InvokeCallback(callback, PushTimerArguments, &arguments);
        }
        // Validity is tested again because the function may have cancelled its own timer, in which
        // case the nested cancel event has already destroyed the callback.
        if (event_type != TIMER_EVENT_FIRED_REPEAT && IsCallbackValid(callback))
            DestroyCallback(callback);
        lua_pop(L, 1);
    }

    static int Timer_Delay(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_Number delay = luaL_checknumber(L, 1);
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        if (delay < 0)
            return QV_LUA_ERROR("timer.delay does not support negative delay times");
        HTimerWorld world = GetTimerWorld(L);
        if (world == 0)
        {
            qvLogError("Unable to create a timer, the lua context does not have a timer world");
            lua_pushinteger(L, (lua_Integer)INVALID_TIMER_HANDLE);
            return 1;
        }
        // Tested before CreateCallback, since a refusal by AddTimer would leave the new callback
        // without a timer to release it.
        if (world->m_Timers.Size() >= MAX_TIMER_COUNT)
        {
            qvLogError("Timer could not be stored since the timer buffer is full (%d).", (int)MAX_TIMER_COUNT);
            lua_pushinteger(L, (lua_Integer)INVALID_TIMER_HANDLE);
            return 1;
        }
        // Must be the same value that TimerFinalizeScriptInstance passes to CancelTimers, or the
        // timer would outlive its instance.
        uintptr_t owner = (uintptr_t)GetInstancePointer(L);
        LuaCallbackInfo* callback = CreateCallback(L, 3);
        HTimer handle = AddTimer(world, (float)delay, lua_toboolean(L, 2) != 0, LuaTimerCallback, owner,
                                 (uintptr_t)callback);
        lua_pushinteger(L, (lua_Integer)handle);
        return 1;
    }

    // The number's low 32 bits; one that is no number or past 64 bits names no timer (its
    // conversion would be undefined, and on this machine gives 0, the first timer's handle).
    static HTimer CheckTimerHandle(lua_State* L, int index)
    {
        lua_Number value = luaL_checknumber(L, index);
        if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
            return INVALID_TIMER_HANDLE;
        // Going through a signed type keeps negative numbers defined. A handle of 0x80000000 that
        // reached Lua as -2147483648 comes back as 0x80000000.
        return (HTimer)(uint64_t)(int64_t)value;
    }

    static int Timer_Cancel(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HTimer handle = CheckTimerHandle(L, 1);
        HTimerWorld world = GetTimerWorld(L);
        lua_pushboolean(L, world != 0 && CancelTimer(world, handle));
        return 1;
    }

    // Calls a Lua timer's function at once and leaves its countdown as it was, so a one-shot still
    // fires later. Returns false if there is no callback to call.
    static int Timer_Trigger(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HTimer handle = CheckTimerHandle(L, 1);
        HTimerWorld world = GetTimerWorld(L);
        if (world == 0)
        {
            qvLogError("Unable to trigger callback, the lua context does not have a timer world");
            lua_pushboolean(L, 0);
            return 1;
        }
        Timer* timer = FindTimer(world, handle);
        LuaCallbackInfo* callback = timer != 0 && timer->m_Callback == LuaTimerCallback
                                        ? (LuaCallbackInfo*)timer->m_UserData : 0;
        if (callback == 0 || !IsCallbackValid(callback))
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        // Filled in before the call, because the function may add timers and move the array. With
        // a delay of 5 and 3 remaining, the elapsed time is 2.
        TimerCallArguments arguments = {handle, timer->m_Interval - timer->m_Remaining};
        // Held on the stack for the call, as in LuaTimerCallback.
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_Ref);
        InvokeCallback(callback, PushTimerArguments, &arguments);
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
        return 1;
    }

    static const luaL_Reg TIMER_FUNCTIONS[] =
    {
        {"delay", Timer_Delay},
        {"cancel", Timer_Cancel},
        {"trigger", Timer_Trigger},
        {0, 0},
    };

    static void TimerInitialize(HContext context)
    {
        lua_State* L = GetLuaState(context);
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "timer", TIMER_FUNCTIONS);
        lua_pushnumber(L, (lua_Number)INVALID_TIMER_HANDLE);
        lua_setfield(L, -2, "INVALID_TIMER_HANDLE");
        // luaL_register left the module table on the stack.
        lua_pop(L, 1);
    }

    static void TimerNewScriptWorld(HScriptWorld script_world)
    {
        lua_State* L = GetLuaState(GetScriptWorldContext(script_world));
        QV_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        // A light userdata is a bare pointer that Lua does not free, so the world lives until
        // TimerDeleteScriptWorld deletes it.
        lua_pushlightuserdata(L, NewTimerWorld());
        SetScriptWorldValue(script_world);
    }

    static void TimerDeleteScriptWorld(HScriptWorld script_world)
    {
        HTimerWorld world = GetTimerWorld(script_world);
        if (world == 0)
            return;
        lua_State* L = GetLuaState(GetScriptWorldContext(script_world));
        QV_LUA_STACK_CHECK(L, 0);
        PushTimerWorldKey(L);
        // The entry is cleared before the world is freed, so a later lookup gets 0 and not a
        // dangling pointer.
        lua_pushlightuserdata(L, 0);
        SetScriptWorldValue(script_world);
        DeleteTimerWorld(world);
    }

    static void TimerUpdateScriptWorld(HScriptWorld script_world, float dt)
    {
        HTimerWorld world = GetTimerWorld(script_world);
        if (world != 0)
            UpdateTimers(world, dt);
    }

    static void TimerInitializeScriptInstance(HScriptWorld script_world)
    {
        lua_State* L = GetLuaState(GetScriptWorldContext(script_world));
        QV_LUA_STACK_CHECK(L, 0);
        HTimerWorld world = GetTimerWorld(script_world);
        PushTimerWorldKey(L);
        lua_pushlightuserdata(L, world);
        SetInstanceContextValue(L);
    }

    // Has to run while the script world still has its timer world, hence the assert. The owner's
    // timers end first, then the instance loses its way to the world.
    static void TimerFinalizeScriptInstance(HScriptWorld script_world)
    {
        lua_State* L = GetLuaState(GetScriptWorldContext(script_world));
        QV_LUA_STACK_CHECK(L, 0);
        HTimerWorld world = GetTimerWorld(script_world);
        QV_ASSERT(world != 0);
        CancelTimers(world, (uintptr_t)GetInstancePointer(L));
        PushTimerWorldKey(L);
        lua_pushnil(L);
        SetInstanceContextValue(L);
    }

    // The entries are positional and must follow the field order of ScriptExtension; the zeros
    // leave two hooks unset.
    static ScriptExtension g_TimerExtension =
    {
        TimerInitialize,
        0,
        0,
        TimerNewScriptWorld,
        TimerDeleteScriptWorld,
        TimerUpdateScriptWorld,
        TimerInitializeScriptInstance,
        TimerFinalizeScriptInstance,
    };

    void RegisterTimerExtension(HContext context)
    {
        RegisterScriptExtension(context, &g_TimerExtension);
    }
}
