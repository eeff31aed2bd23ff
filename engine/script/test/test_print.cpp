/*
 * Checks from Lua what print, pprint and math.random do, comparing logged lines, returned error
 * texts and drawn numbers with expected values. The print and pprint tests run a script and then
 * filter the captured log down to script output. Table addresses in pprint output differ from run
 * to run, so the expected text is built from addresses read out of the same Lua state. The random
 * test replays each draw in a small C++ copy of the generator, so both sides must draw in the same
 * order and number.
 */
#include "script_test_util.h"

#include <math.h>
#include <stdio.h>

using namespace scripttest;

namespace
{
    // The address of global name's table as the pretty-printer writes it.
    std::string Address(lua_State* L, const char* name)
    {
        // The pop leaves the stack as it was. The address stays valid after it because the global
        // still refers to the table.
        lua_getglobal(L, name);
        char text[32];
        snprintf(text, sizeof(text), "%p", lua_topointer(L, -1));
        lua_pop(L, 1);
        return text;
    }

    // The lines print and pprint logged: severity 1 in the domain "SCRIPT".
    std::vector<std::string> Printed(const qvTest::LogCapture& log)
    {
        std::vector<std::string> texts;
        // Warnings, errors and lines from other domains are dropped, so an expected list holds
        // script output alone.
        for (const qvTest::LogLine& line : log.Lines())
            if (line.m_Severity == qvLog::LOG_SEVERITY_USER_DEBUG && line.m_Domain == "SCRIPT")
                texts.push_back(line.m_Message);
        return texts;
    }
}

TEST_F(ScriptTest, print_joins_tostring_texts_with_tabs)
{
    ASSERT_TRUE(Run("print()\nprint(1, nil, true)\nprint('a', setmetatable({}, {__tostring = function() return 'T' end}))"));
    EXPECT_EQ((std::vector<std::string>{"", "1\tnil\ttrue", "a\tT"}), Printed(m_Log));
    EXPECT_EQ("test:1: 'tostring' must return a string to 'print'",
              Eval("local ok, e = pcall(function() print(setmetatable({}, {__tostring = function() return {} end})) end)\n"
                   "return e"));
}

TEST_F(ScriptTest, pprint_writes_values_and_tables_in_its_format)
{
    // The tables are globals so that Address can find them by name, and a separate chunk creates
    // them because the addresses must be known before the expected text is built.
    ASSERT_TRUE(Run("empty = {}\n"
                    "flat = {x = 'text'}\n"
                    "inner = {1}\n"
                    "outer = {inner = inner}\n"
                    "looped = {}\n"
                    "looped.me = looped\n"
                    "twice = {empty, empty}\n"));
    std::string empty = Address(L, "empty"), flat = Address(L, "flat"), inner = Address(L, "inner"),
                outer = Address(L, "outer"), looped = Address(L, "looped"), twice = Address(L, "twice");

    ASSERT_TRUE(Run("pprint(empty)\n"
                    "pprint(1, 'a', nil)\n"
                    "pprint(flat)\n"
                    "pprint(outer)\n"
                    "pprint(looped)\n"
                    "pprint(twice)\n"
                    "pprint(2, empty)\n"));
    // A string is bare at top level but quoted inside a table. The table inside itself is cut to
    // "{ ... }", while the one that merely appears twice is written out both times: only a cycle
    // is cut, not a repeat.
    std::vector<std::string> expected = {
        "\n{ } --[[" + empty + "]]",
        "1,\na,\nnil",
        "\n{ --[[" + flat + "]]\n  x = \"text\"\n}",
        "\n{ --[[" + outer + "]]\n  inner = { --[[" + inner + "]]\n    1 = 1\n  }\n}",
        "\n{ --[[" + looped + "]]\n  me = { ... } --[[" + looped + "]]\n}",
        "\n{ --[[" + twice + "]]\n  1 = { } --[[" + empty + "]],\n  2 = { } --[[" + empty + "]]\n}",
        "2,\n{ } --[[" + empty + "]]",
    };
    EXPECT_EQ(expected, Printed(m_Log));
}

TEST_F(ScriptTest, pprint_error_in_tostring_leaves_nothing_behind)
{
    // Raised from deep inside a table walk: the walk's own memory must not leak (ASan checks).
    EXPECT_EQ("boom", Eval("local bad = newproxy(true)\n"
                           "getmetatable(bad).__tostring = function() error('boom', 0) end\n"
                           "local ok, e = pcall(pprint, {a = {b = {c = bad}}})\n"
                           "return e"));
    // Here the failing value is a key in a nested table, and the result is of the wrong type
    // instead of a raised error.
    EXPECT_EQ("test:2: 'tostring' must return a string to 'print'",
              Eval("local odd = newproxy(true) getmetatable(odd).__tostring = function() return true end\n"
                   "local ok, e = pcall(function() pprint({{[odd] = 1}}) end)\n"
                   "return e"));
    EXPECT_TRUE(Printed(m_Log).empty());
}

TEST_F(ScriptTest, pprint_of_a_huge_table_is_cut_to_its_buffer)
{
    // Each of the 5000 entries prints an address of its own, so the full text would be many times
    // longer than the 3967 characters tested below.
    ASSERT_TRUE(Run("local t = {} for i = 1, 5000 do t[i] = {i} end pprint(t)"));
    std::vector<std::string> printed = Printed(m_Log);
    ASSERT_EQ(1u, printed.size());
    EXPECT_GT(printed[0].size(), 3900u);
    // The log line (prefix included) is what cuts the last characters.
    EXPECT_LT(printed[0].size(), 3967u);
}

namespace
{
    // The generator as documented: seed = seed * 214013 + 2531011 (mod 2^32), output the 15 bits
    // above bit 16; the seed cell starts at 0 and is advanced once when the context starts.
    struct Lcg
    {
        // From seed 0 the first step gives 2531011, whose output 38 the constructor discards. The
        // next step gives 505908858, and 505908858 >> 16 is 7719, so the first visible value is
        // 7719 / 32768 = 0.235565185546875.
        uint32_t m_Seed = 0;
        Lcg() { Next(); }
        double Next()
        {
            m_Seed = m_Seed * 214013u + 2531011u;
            return ((m_Seed >> 16) & 0x7fff) / 32768.0;
        }
        void Seed(int32_t x)
        {
            // A negative seed wraps to its unsigned value. As in the constructor, one output is
            // thrown away before the first that a caller sees.
            m_Seed = (uint32_t)x;
            Next();
        }
    };
}

TEST_F(ScriptTest, math_random_follows_the_engine_generator)
{
    // The thirteen draws share one generator state, so the C++ side below must repeat them in
    // exactly this order.
    ASSERT_TRUE(Run("values = {}\n"
                    "for i = 1, 3 do values[#values + 1] = math.random() end\n"
                    "for i = 1, 3 do values[#values + 1] = math.random(10) end\n"
                    "for i = 1, 3 do values[#values + 1] = math.random(-3, 7) end\n"
                    "math.randomseed(42)\n"
                    "for i = 1, 3 do values[#values + 1] = math.random(100) end\n"
                    "values[#values + 1] = math.random(-2147483647 - 1, 2147483647)\n"));
    Lcg lcg;
    std::vector<double> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(lcg.Next());
    for (int i = 0; i < 3; ++i)
        expected.push_back(floor(lcg.Next() * 10) + 1);
    // The interval -3 to 7 holds 11 integers: the product lies in [0, 11), its floor is 0 to 10,
    // and adding -3 gives -3 to 7.
    for (int i = 0; i < 3; ++i)
        expected.push_back(floor(lcg.Next() * 11) + -3);
    lcg.Seed(42);
    for (int i = 0; i < 3; ++i)
        expected.push_back(floor(lcg.Next() * 100) + 1);
    // The full 32-bit range wraps to 0 in 32-bit arithmetic.
    lcg.Next();
    // With a width of 0 the product is 0 whatever was drawn, which leaves the lower bound.
    expected.push_back(-2147483648.0);

    lua_getglobal(L, "values");
    std::vector<double> values;
    for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
    {
        lua_rawgeti(L, -1, i);
        values.push_back(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Exact comparison of doubles works because the outputs are 15-bit integers divided by a power
    // of two, which loses nothing.
    EXPECT_EQ(expected, values);
    EXPECT_EQ(0.235565185546875, values[0]) << "first value of a fresh context";
}

TEST_F(ScriptTest, math_random_rejects_bad_intervals_and_argument_counts)
{
    // One argument means the interval 1 to that number, so 0 makes it empty. The result goes
    // through a local because a tail call would drop the calling function's frame, and with it the
    // "test:1:" position.
    EXPECT_EQ("test:1: bad argument #1 to 'random' (interval is empty)",
              Eval("local ok, e = pcall(function() local v = math.random(0) return v end) return e"));
    EXPECT_EQ("test:1: bad argument #2 to 'random' (interval is empty)",
              Eval("local ok, e = pcall(function() local v = math.random(5, 4) return v end) return e"));
    EXPECT_EQ("test:1: wrong number of arguments",
              Eval("local ok, e = pcall(function() local v = math.random(1, 2, 3) return v end) return e"));
}
