// Timers through the `timer` module of a real LuaJIT context, driven by explicit time steps, and
// the timer world's own operations.

#include "script_test_util.h"

#include <qvtest/log_capture.h>
#include <script/script_timer.h>

using namespace scripttest;

namespace
{
    // Sets up a script world with one current instance, which owns the timers the tests create.
    // The Lua function record appends the elapsed time of each call to the table fired, and
    // Fired() reads that table back.
    class TimerTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            m_World = qvScript::NewScriptWorld(m_Context);
            // The baseline for leak checks. The luaL_ref below is not part of this count: a later
            // test expects exactly ten more for ten timers while that reference is held.
            m_RefsAtStart = qvScript::GetLuaRefCount();
            m_Instance = PushTestInstance(L);
            // luaL_ref and SetInstance each consume a value from the stack, so the instance is
            // duplicated first.
            lua_pushvalue(L, -1);
            m_InstanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
            qvScript::SetInstance(L);
            // This takes the world alone and works on the current instance, so it must come after
            // SetInstance.
            qvScript::InitializeInstance(m_World);
            ASSERT_TRUE(Run("fired = {} function record(self, handle, elapsed) fired[#fired + 1] = elapsed end"));
        }

        void TearDown() override
        {
            // A test may have finished the instance itself. Otherwise it goes here, before the
            // world that holds its timers is deleted.
            if (m_Instance != 0)
                FinishInstance();
            qvScript::DeleteScriptWorld(m_World);
            ScriptTest::TearDown();
        }

        void FinishInstance()
        {
            // Finalising acts on the current instance, so it must come before nil is made current.
            qvScript::FinalizeInstance(m_World);
            lua_pushnil(L);
            qvScript::SetInstance(L);
            ReleaseTestInstance(L, m_Instance);
            luaL_unref(L, LUA_REGISTRYINDEX, m_InstanceRef);
            // Marks the instance as gone, so TearDown does not finish it a second time.
            m_Instance = 0;
        }

        std::vector<double> Fired()
        {
            std::vector<double> out;
            lua_getglobal(L, "fired");
            for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
            {
                // Each value is popped again at the end of its round, which keeps the table at
                // index -1 for the next one.
                lua_rawgeti(L, -1, i);
                out.push_back(lua_tonumber(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return out;
        }

        // Evaluates an expression by way of its text. A 32-bit handle has at most ten digits, so
        // tostring prints it in full. Text that is no number, such as nil, gives 0.
        double Number(const char* expression)
        {
            std::string code = std::string("return tostring(") + expression + ")";
            return atof(Eval(code.c_str()).c_str());
        }

        int m_RefsAtStart;
        qvScript::HScriptWorld m_World;
        TestInstance* m_Instance;
        // Keeps the instance reachable and lets a test make it current again after switching to
        // another.
        int m_InstanceRef;
    };

    struct Schedule
    {
        const char* m_Name;
        // Lua source for the first two arguments of timer.delay, the delay and the repeat flag,
        // for example "0.5, true".
        const char* m_Delay;
        std::vector<float> m_Steps;
        // The elapsed times the function sees, in order.
        std::vector<double> m_Fired;
    };

    // gtest finds this by the argument's type and prints the name in place of the raw bytes of the
    // struct.
    void PrintTo(const Schedule& s, std::ostream* os) { *os << s.m_Name; }
}

class TimerScheduleTest : public TimerTest, public ::testing::WithParamInterface<Schedule> {};

TEST_P(TimerScheduleTest, fires_with_the_elapsed_time_of_its_interval_and_overshoot)
{
    const Schedule& s = GetParam();
    std::string code = std::string("h = timer.delay(") + s.m_Delay + ", record)";
    ASSERT_TRUE(Run(code.c_str()));
    for (float dt : s.m_Steps)
        qvScript::UpdateScriptWorld(m_World, dt);
    std::vector<double> fired = Fired();
    // Stops on a different count, so the loop below cannot index past the expected list.
    ASSERT_EQ(s.m_Fired.size(), fired.size());
    for (size_t i = 0; i < fired.size(); ++i)
        EXPECT_NEAR(s.m_Fired[i], fired[i], 1e-6) << i;
}

// A timer fires at most once per update and a repeating one carries its overshoot. With interval
// 1, a step of 2.5 fires once with 2.5 and leaves 0.5; another 0.5 makes 1.0. With interval 0.5,
// two steps of 0.3 fire at 0.6 and leave 0.1; two more reach 0.7. The one-shot of 1 second fires
// at the third 0.4 and ignores the fourth.
INSTANTIATE_TEST_SUITE_P(Timer, TimerScheduleTest, ::testing::Values(
    Schedule{"zero_delay_once", "0, false", {0.1f, 0.1f}, {0.1}},
    Schedule{"one_second_once", "1, false", {0.4f, 0.4f, 0.4f, 0.4f}, {1.2}},
    Schedule{"repeat_overshoot_fires_once", "1, true", {2.5f, 0.5f}, {2.5, 1.0}},
    Schedule{"repeat_zero_fires_every_update", "0, true", {0.1f, 0.2f, 0.3f}, {0.1, 0.2, 0.3}},
    Schedule{"repeat_keeps_its_phase", "0.5, true", {0.3f, 0.3f, 0.3f, 0.3f}, {0.6, 0.7}}),
    [](const ::testing::TestParamInfo<Schedule>& info) { return std::string(info.param.m_Name); });

TEST_F(TimerTest, cancel_and_trigger_answer_for_live_timers_only)
{
    ASSERT_TRUE(Run("a = timer.delay(1, false, record)"));
    // trigger calls the function at once, without an update, and leaves the timer running.
    EXPECT_EQ("true", Eval("return tostring(timer.trigger(a))"));
    EXPECT_EQ(1u, Fired().size());
    qvScript::UpdateScriptWorld(m_World, 1.0f);
    EXPECT_EQ(2u, Fired().size()) << "trigger does not consume the timer";
    EXPECT_EQ("false", Eval("return tostring(timer.cancel(a))")) << "it fired already";

    ASSERT_TRUE(Run("b = timer.delay(1, true, record)"));
    EXPECT_EQ("true", Eval("return tostring(timer.cancel(b))"));
    EXPECT_EQ("false", Eval("return tostring(timer.cancel(b))"));
    EXPECT_EQ("false", Eval("return tostring(timer.trigger(b))"));
    EXPECT_EQ("false", Eval("return tostring(timer.cancel(12345))"));
    // Five seconds would fire the cancelled repeating timer, so a count still at 2 shows that it
    // is gone.
    qvScript::UpdateScriptWorld(m_World, 5.0f);
    EXPECT_EQ(2u, Fired().size());
    EXPECT_EQ(4294967295.0, Number("timer.INVALID_TIMER_HANDLE"));
}

TEST_F(TimerTest, a_handle_that_converts_to_no_integer_names_no_timer_not_the_first_one)
{
    // The world's first timer has the handle 0, which such a conversion used to give.
    ASSERT_TRUE(Run("first = timer.delay(1, false, record)"));
    // The loop proves something only if a live timer really has handle 0, the value a bad
    // conversion could produce.
    ASSERT_EQ(0.0, Number("first"));
    for (const char* handle : {"0/0", "1/0", "-1/0", "2^70"})
    {
        EXPECT_EQ("false", Eval((std::string("return tostring(timer.cancel(") + handle + "))").c_str())) << handle;
        EXPECT_EQ("false", Eval((std::string("return tostring(timer.trigger(") + handle + "))").c_str())) << handle;
    }
    EXPECT_EQ(0u, Fired().size());
    // The cancel succeeds, so none of the bad handles reached this timer.
    EXPECT_EQ("true", Eval("return tostring(timer.cancel(first))"));
}

// The low 16 bits of a handle name the slot and the rest its version. Cancelling frees the slot
// for the next timer, and the changed version keeps the old handle from reaching it.
TEST_F(TimerTest, a_reused_slot_refuses_the_old_handle)
{
    ASSERT_TRUE(Run("old = timer.delay(1, false, record) timer.cancel(old) new = timer.delay(1, false, record)"));
    // Same slot, other version.
    EXPECT_EQ((uint32_t)Number("old") & 0xffff, (uint32_t)Number("new") & 0xffff);
    EXPECT_NE(Number("old"), Number("new"));
    EXPECT_EQ("false", Eval("return tostring(timer.cancel(old))"));
    EXPECT_EQ("false", Eval("return tostring(timer.trigger(old))"));
    EXPECT_EQ("true", Eval("return tostring(timer.cancel(new))"));
}

TEST_F(TimerTest, callbacks_may_cancel_themselves_and_add_timers_that_wait_for_the_next_update)
{
    // The collection runs inside the callback just after its timer was cancelled, so the running
    // function has to survive the loss of the timer's reference.
    ASSERT_TRUE(Run(
        "calls = 0\n"
        "self_cancelling = timer.delay(0, true, function(self, handle) calls = calls + 1\n"
        "  assert(timer.cancel(handle)) collectgarbage() end)\n"
        "spawner = timer.delay(0, false, function() timer.delay(0, false, record) end)\n"));
    qvScript::UpdateScriptWorld(m_World, 0.1f);
    EXPECT_EQ(1.0, Number("calls"));
    EXPECT_EQ(0u, Fired().size()) << "a timer added during the update waits";
    qvScript::UpdateScriptWorld(m_World, 0.1f);
    EXPECT_EQ(1.0, Number("calls"));
    EXPECT_EQ(1u, Fired().size());
    // All three timers are gone by now: one cancelled itself, and the spawner and the timer it
    // added fired once each. Their callback references are released as well.
    EXPECT_EQ(0u, qvScript::GetAliveTimerCount(qvScript::GetTimerWorld(m_World)));
    EXPECT_EQ(m_RefsAtStart, qvScript::GetLuaRefCount());
}

TEST_F(TimerTest, an_instance_going_away_takes_its_timers_and_their_callbacks_with_it)
{
    ASSERT_TRUE(Run("for i = 1, 10 do timer.delay(i, i % 2 == 0, record) end"));
    // Ten references for ten timers, although they share one function: each timer holds its own.
    EXPECT_EQ(m_RefsAtStart + 10, qvScript::GetLuaRefCount());
    FinishInstance();
    EXPECT_EQ(0u, qvScript::GetAliveTimerCount(qvScript::GetTimerWorld(m_World)));
    // 20 seconds is beyond the longest delay of 10, so a surviving timer would show up in fired.
    qvScript::UpdateScriptWorld(m_World, 20.0f);
    EXPECT_EQ(0u, Fired().size());
    EXPECT_EQ(m_RefsAtStart, qvScript::GetLuaRefCount());
}

TEST_F(TimerTest, bad_arguments_and_missing_worlds)
{
    EXPECT_FALSE(Run("timer.delay(-1, false, record)"));
    EXPECT_FALSE(Run("timer.delay('x', false, record)"));
    EXPECT_FALSE(Run("timer.delay(1, 'no', record)"));
    EXPECT_FALSE(Run("timer.delay(1, false, 7)"));
    std::string error = Eval("local ok, e = pcall(timer.delay, -1, false, record) return e");
    EXPECT_NE(std::string::npos, error.find("timer.delay does not support negative delay times")) << error;
    // The refused calls above must not keep a reference to the callback they were given.
    EXPECT_EQ(m_RefsAtStart, qvScript::GetLuaRefCount());

    // An instance outside any script world.
    PushTestInstance(L);
    // This instance becomes current without InitializeInstance, so no timer world can be found for
    // it. The calls below then log an error or answer false instead of raising.
    qvScript::SetInstance(L);
    qvTest::LogCapture log;
    EXPECT_EQ(4294967295.0, Number("timer.delay(1, false, record)"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to create a timer, the lua context does not have a timer world"));
    EXPECT_EQ("false", Eval("return tostring(timer.cancel(0))"));
    EXPECT_EQ("false", Eval("return tostring(timer.trigger(0))"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to trigger callback, the lua context does not have a timer world"));
    // Makes the fixture's instance current again, so that TearDown finalises the one SetUp
    // initialised.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_InstanceRef);
    qvScript::SetInstance(L);
}

namespace
{
    // Shared by the tests below, as the callback is a plain function without a fixture; each test
    // clears it before the updates it counts.
    std::vector<std::pair<int, float>> g_Events;

    void RecordEvent(qvScript::HTimerWorld, qvScript::TimerEventType type, qvScript::HTimer, float elapsed, uintptr_t,
                     uintptr_t)
    {
        g_Events.push_back(std::make_pair((int)type, elapsed));
    }
}

// 5.7e-8 goes into 31.9 about 560 million times, far beyond the 16.7 million up to which a float
// counts whole numbers exactly. A remainder worked out from such a count can round to below zero.
TEST(TimerWorld, extreme_intervals_and_steps_never_leave_a_negative_remainder)
{
    qvScript::HTimerWorld world = qvScript::NewTimerWorld();
    g_Events.clear();
    qvScript::AddTimer(world, 5.7e-8f, true, RecordEvent, 1, 0);
    qvScript::AddTimer(world, 1e-30f, true, RecordEvent, 1, 0);
    qvScript::AddTimer(world, 3.0f, true, RecordEvent, 1, 0);
    qvScript::UpdateTimers(world, 31.9f);
    qvScript::UpdateTimers(world, 1e30f);
    qvScript::UpdateTimers(world, 0.0f);
    EXPECT_EQ(3u, qvScript::GetAliveTimerCount(world));
    // Three timers firing in each of the first two updates make 6. The zero step may add more, so
    // this is a lower bound.
    EXPECT_GE(g_Events.size(), 6u);
    EXPECT_EQ(3u, qvScript::CancelTimers(world, 1));
    qvScript::DeleteTimerWorld(world);
}

// Slot numbers up to 64999 fit the 16 bits a handle has for them.
TEST(TimerWorld, holds_65000_timers_and_refuses_the_next_with_an_error)
{
    qvScript::HTimerWorld world = qvScript::NewTimerWorld();
    for (uint32_t i = 0; i < qvScript::MAX_TIMER_COUNT; ++i)
        ASSERT_NE(qvScript::INVALID_TIMER_HANDLE, qvScript::AddTimer(world, 1.0f, false, RecordEvent, 2, 0)) << i;
    qvTest::LogCapture log;
    EXPECT_EQ(qvScript::INVALID_TIMER_HANDLE, qvScript::AddTimer(world, 1.0f, false, RecordEvent, 2, 0));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Timer could not be stored since the timer buffer is full (65000)."));
    g_Events.clear();
    qvScript::UpdateTimers(world, 1.0f);
    EXPECT_EQ(65000u, g_Events.size());
    EXPECT_EQ(0u, qvScript::GetAliveTimerCount(world));
    // The update fired every one-shot timer and freed its slot, so the full world accepts timers
    // again.
    EXPECT_NE(qvScript::INVALID_TIMER_HANDLE, qvScript::AddTimer(world, 1.0f, false, RecordEvent, 2, 0));
    qvScript::DeleteTimerWorld(world);
}
