/*
 * Checks that a failing QV_ASSERT ends the process naming its condition, file and line, and that a
 * holding one lets execution continue.
 */
#include <gtest/gtest.h>

#include <qvsdk/qvlib/assert.h>

static void FailWithText(int value)
{
    QV_ASSERT(value == 1 && "the documented reason");
}

TEST(qvAssertDeathTest, reports_condition_file_and_line)
{
    EXPECT_DEATH(FailWithText(2),
                 "Assertion failed: value == 1 && \"the documented reason\", file .*test_assert\\.cpp, line [0-9]+");
}

TEST(qvAssert, holding_condition_continues)
{
    FailWithText(1);
    SUCCEED();
}
