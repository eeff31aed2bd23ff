// Frames paced in software, by the deadline each frame's flip is due at: waited for when it is
// ahead, kept when a frame is a little late (the next frames catch up), and started again from
// now after a stall of more than a step or a wall clock set back.

#include <gtest/gtest.h>

#include <qvlib/time.h>

#include "engine_private.h"
#include "engine_test_util.h"

using namespace qvEngineTest;

TEST_F(EngineTest, a_paced_frame_flips_at_its_deadline_and_a_stall_longer_than_a_step_starts_the_count_again)
{
    // 10 Hz, so that a frame's own work is far less than the steps the cases are late by.
    const uint64_t step = 100000;
    struct Case
    {
        const char* m_Name;
        // When the previous flip was due, from the time the frame begins.
        int64_t     m_PreviousDue;
        // The frame keeps to the deadline one step on (else the count starts again from the wait).
        bool        m_KeepsDeadline;
    };
    const Case cases[] = {
        {"on time", 0, true},
        {"late by less than a step", -(int64_t)step - 1000, true},
        {"a stall of three steps", -3 * (int64_t)step, false},
        {"a clock set back by a minute", 60000000, false},
    };
    qvEngine::HEngine engine =
        CreateEngine({"--config=display.vsync=0", "--config=display.update_frequency=10", GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->m_UseSwVsync);
    for (const Case& c : cases)
    {
        uint64_t begin = qvTime::GetTime();
        uint64_t previous = (uint64_t)((int64_t)begin + c.m_PreviousDue);
        engine->m_SwVsyncDeadline = previous;
        qvEngine::EngineUpdate(engine);
        uint64_t end = qvTime::GetTime();
        if (c.m_KeepsDeadline)
        {
            EXPECT_EQ(engine->m_SwVsyncDeadline, previous + step) << c.m_Name;
        }
        else
        {
            EXPECT_GE(engine->m_SwVsyncDeadline, begin) << c.m_Name;
            EXPECT_LE(engine->m_SwVsyncDeadline, end) << c.m_Name;
            // Without waiting: a frame of the probe game takes far less than a step.
            EXPECT_LT(end - begin, step) << c.m_Name;
        }
        // The flip comes no sooner than its deadline: the wait does not stop short of it.
        EXPECT_GE(end, engine->m_SwVsyncDeadline) << c.m_Name;
    }
    qvEngine::EngineDestroy(engine);
}
