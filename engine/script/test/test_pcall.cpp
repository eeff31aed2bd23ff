#include "script_test_util.h"

#include <sstream>

#include <qvtest/files.h>
#include <qvtest/process.h>

using namespace scripttest;

namespace
{
    // Installs a game error handler that records its three arguments in globals.
    const char RECORDING_HANDLER[] =
        "debug.__error_handler = function(source, message, traceback)\n"
        "  handled = (handled or 0) + 1\n"
        "  h_source, h_message, h_traceback = source, message, traceback\n"
        "end\n";

    std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
}

TEST_F(ScriptTest, string_error_is_logged_with_traceback_and_handed_to_the_game)
{
    ASSERT_TRUE(Run(RECORDING_HANDLER));
    EXPECT_FALSE(Run("local function fail()\n  error('went wrong')\nend\nfail()"));
    EXPECT_EQ(0, lua_gettop(L));

    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("test:2: went wrong\n"
              "stack traceback:\n"
              "  [C]:-1: in function error\n"
              "  test:2: in function fail\n"
              "  test:4: in main chunk\n",
              errors[0]);
    EXPECT_EQ("1 lua test:2: went wrong", Eval("return handled .. ' ' .. h_source .. ' ' .. h_message"));
    EXPECT_EQ(errors[0].substr(errors[0].find("stack traceback:\n")), Eval("return h_traceback"));
}

// Error values that are not text are shown as Lua's own interpreters show them: by the text of
// their __tostring when they have one that answers a string, else by their type; the log and the
// game's handler get that text and the traceback, as for a string.
TEST_F(ScriptTest, error_values_that_are_not_text_are_shown_by_their_text_or_type_with_a_traceback)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Text;
    };
    const Case cases[] = {
        {"error({code = 7})", "(error object is a table value)"},
        {"error(nil)", "(error object is a nil value)"},
        {"error()", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(false)", "(error object is a boolean value)"},
        {"error(print)", "(error object is a function value)"},
        {"error(coroutine.create(print))", "(error object is a thread value)"},
        {"error(newproxy())", "(error object is a userdata value)"},
        {"error(setmetatable({}, {__tostring = function() return 'custom error object' end}))", "custom error object"},
        {"error(setmetatable({}, {__tostring = function() return 5 end}))", "5"},
        // A __tostring that fails or answers no string counts as none.
        {"error(setmetatable({}, {__tostring = function() error('broken') end}))", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() return {} end}))", "(error object is a table value)"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        ASSERT_TRUE(Run(RECORDING_HANDLER));
        EXPECT_FALSE(Run(c.m_Code)) << c.m_Code;
        EXPECT_EQ(0, lua_gettop(L));
        std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
        ASSERT_EQ(1u, errors.size()) << c.m_Code;
        std::string expected = std::string(c.m_Text) + "\nstack traceback:\n  [C]:-1: in function error\n";
        EXPECT_EQ(0u, errors[0].find(expected)) << c.m_Code << "\n" << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find("  test:1: in main chunk\n")) << errors[0];
        EXPECT_EQ(std::string("lua ") + c.m_Text, Eval("return h_source .. ' ' .. h_message")) << c.m_Code;
        EXPECT_EQ(errors[0].substr(errors[0].find("stack traceback:\n")), Eval("return h_traceback")) << c.m_Code;
    }

    ASSERT_EQ(0, luaL_loadstring(L, "error(false)"));
    EXPECT_EQ(LUA_ERRRUN, qvScript::PCall(L, 0, 0));
    EXPECT_EQ(0, lua_gettop(L));
}

// Plain recursion overflows the Lua stack: the error is LuaJIT's own text, where the recursion
// was, with the traceback's head and tail.
TEST_F(ScriptTest, a_stack_overflow_is_reported_with_its_text_and_traceback)
{
    EXPECT_FALSE(Run("local function f() return f() + 1 end\nf()"));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(1u, errors.size());
    std::vector<std::string> lines = SplitLines(errors[0]);
    ASSERT_GE(lines.size(), 22u) << errors[0];
    EXPECT_EQ("test:1: stack overflow", lines[0]);
    EXPECT_EQ("stack traceback:", lines[1]);
    EXPECT_EQ("  test:1: in function f", lines[2]);
    EXPECT_EQ("  test:2: in main chunk", lines.back());
    EXPECT_TRUE(Run("x = 1"));
}

// A report that a script catches (a load reader's error comes back from load as it) shows the
// error's text, and raised again keeps the text and traceback of where it was made.
TEST_F(ScriptTest, a_report_that_a_script_catches_and_raises_again_keeps_its_text)
{
    ASSERT_TRUE(Run("local function reader() error('reader broke') end\n"
                    "local f, e = load(reader)\n"
                    "caught = tostring(e)\n"
                    "function raise_again() error(e) end"));
    EXPECT_EQ("test:1: reader broke", Eval("return caught"));
    EXPECT_FALSE(Run("raise_again()"));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("test:1: reader broke\nstack traceback:\n  [C]:-1: in function error\n  test:1: in function <test:1>\n"
              "  [C]:-1: in function load\n  test:2: in main chunk\n",
              errors[0]);
}

// What Debian's luajit prints for an error it shows by a text (strings, numbers, __tostring
// objects, a stack overflow) is the first line logged here, the chunk named alike. For the values
// it shows only as "(error object is not a string)" the log names the type instead.
TEST_F(ScriptTest, error_texts_match_what_the_luajit_interpreter_prints)
{
    const char* const codes[] = {
        "error('went wrong')",
        "error(42)",
        "error(setmetatable({}, {__tostring = function() return 'custom error object' end}))",
        "error(setmetatable({}, {__tostring = function() return 5 end}))",
        "local function f() return f() + 1 end f()",
    };
    std::string dir = qvTest::MakeTestDir("luajit");
    for (const char* code : codes)
    {
        qvTest::WriteFile(dir + "/test", std::string(code) + "\n");
        std::string printed = qvTest::CommandOutput("cd " + dir + " && " QV_LUAJIT_PROGRAM " test 2>&1");
        // The interpreter puts its own name first.
        const std::string program = std::string(QV_LUAJIT_PROGRAM) + ": ";
        ASSERT_EQ(0u, printed.find(program)) << printed;
        std::string expected = printed.substr(program.size(), printed.find('\n') - program.size());

        m_Log.Clear();
        EXPECT_FALSE(Run(code));
        std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
        ASSERT_EQ(1u, errors.size()) << code;
        EXPECT_EQ(expected, SplitLines(errors[0])[0]) << code;
    }
}

TEST_F(ScriptTest, error_inside_the_game_handler_is_logged_once_without_recursion)
{
    ASSERT_TRUE(Run("debug.__error_handler = function(source, message, traceback)\n"
                    "  calls = (calls or 0) + 1\n"
                    "  error('handler broke')\n"
                    "end\n"));
    EXPECT_FALSE(Run("error('first')"));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[0].find("test:1: first\nstack traceback:\n"));
    EXPECT_EQ(0u, errors[1].find("In error handler: test:3: handler broke"));
    EXPECT_NE(std::string::npos, errors[1].find("handler broke" "stack traceback:\n"));
    EXPECT_EQ("1", Eval("return tostring(calls)"));
}

TEST_F(ScriptTest, error_handler_that_is_not_a_function_is_reported_on_each_error)
{
    ASSERT_TRUE(Run("debug.__error_handler = 5"));
    EXPECT_FALSE(Run("error('one')"));
    EXPECT_FALSE(Run("error('two')"));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(4u, errors.size());
    EXPECT_EQ("Registered error handler is not a function", errors[1]);
    EXPECT_EQ("Registered error handler is not a function", errors[3]);
}

// A chain f1 -> f2 -> ... -> fN of named functions, the last raising: every listed frame names
// its function, so the levels that the traceback keeps can be read off.
static std::string Chain(int n)
{
    std::string code;
    for (int i = 1; i < n; ++i)
        code += "function f" + std::to_string(i) + "() f" + std::to_string(i + 1) + "() end\n";
    code += "function f" + std::to_string(n) + "() error('deep') end\n";
    code += "f1()\n";
    return code;
}

TEST_F(ScriptTest, deep_traceback_lists_the_first_levels_and_the_last_ten)
{
    struct Case
    {
        int m_Depth;
        // The functions listed, in order, between "error" and the main chunk.
        std::vector<int> m_Listed;
    };
    std::vector<Case> cases;
    // Levels: 1 is error, 2..N+1 are fN..f1, N+2 is the main chunk.
    for (int depth : {5, 20, 21, 30})
    {
        Case c;
        c.m_Depth = depth;
        int levels = depth + 2;
        for (int level = 2; level <= depth + 1; ++level)
        {
            bool skipped = levels > 22 && level >= 12 && level <= levels - 10;
            if (!skipped)
                c.m_Listed.push_back(depth + 2 - level);
        }
        cases.push_back(c);
    }
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(Run(Chain(c.m_Depth).c_str()));
        std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
        ASSERT_EQ(1u, errors.size());
        std::vector<std::string> expected = {"test:" + std::to_string(c.m_Depth) + ": deep", "stack traceback:",
                                             "  [C]:-1: in function error"};
        for (int f : c.m_Listed)
            expected.push_back("  test:" + std::to_string(f) + ": in function f" + std::to_string(f));
        expected.push_back("  test:" + std::to_string(c.m_Depth + 1) + ": in main chunk");
        EXPECT_EQ(expected, SplitLines(errors[0])) << "depth " << c.m_Depth;
    }
}

TEST_F(ScriptTest, traceback_is_cut_to_its_buffer_and_stays_a_string)
{
    // Long function names make every line long enough that 21 of them pass 1024 bytes.
    std::string code;
    std::string prefix(70, 'g');
    for (int i = 1; i < 40; ++i)
        code += "function " + prefix + std::to_string(i) + "() " + prefix + std::to_string(i + 1) + "() end\n";
    code += "function " + prefix + "40() error('long') end\n" + prefix + "1()\n";
    ASSERT_TRUE(Run(RECORDING_HANDLER));
    EXPECT_FALSE(Run(code.c_str()));
    std::string traceback = Eval("return h_traceback");
    EXPECT_EQ(0u, traceback.find("stack traceback:\n  [C]:-1: in function error\n"));
    EXPECT_LT(traceback.size(), 1024u);
    EXPECT_GT(traceback.size(), 900u);
}

TEST_F(ScriptTest, traceback_of_another_thread_starts_at_its_top)
{
    ASSERT_TRUE(Run("co = coroutine.create(function() coroutine.yield() end)\ncoroutine.resume(co)"));
    lua_getglobal(L, "co");
    std::vector<std::string> lines;
    qvScript::GetLuaTraceback(L, "Sln", [](lua_State*, lua_Debug* ar, void* user_data) {
        char line[256];
        qvScript::FormatTracebackLine(ar, line, sizeof(line));
        ((std::vector<std::string>*)user_data)->push_back(line);
    }, &lines);
    lua_pop(L, 1);
    EXPECT_EQ((std::vector<std::string>{"  [C]:-1: in function yield\n", "  test:1: in function <test:1>\n"}), lines);
}

TEST(ScriptTraceback, line_that_does_not_fit_is_not_written)
{
    lua_Debug ar = {};
    ar.namewhat = "";
    ar.what = "main";
    ar.currentline = 12;
    snprintf(ar.short_src, sizeof(ar.short_src), "main.script");
    char buffer[64];
    EXPECT_EQ(32u, qvScript::FormatTracebackLine(&ar, buffer, sizeof(buffer)));
    EXPECT_STREQ("  main.script:12: in main chunk\n", buffer);
    EXPECT_EQ(0u, qvScript::FormatTracebackLine(&ar, buffer, 10));
}

namespace
{
    // The two entry points: PCall, and PCallWithHandler with the handler held below the call the
    // way a pass over many instances holds it.
    // And a third for calls without arguments or results: a run of instance calls (the update
    // pass's), of one instance whose function it is.
    enum CallPath
    {
        CALL_PATH_PCALL,
        CALL_PATH_HELD_HANDLER,
        CALL_PATH_INSTANCE_RUN,
    };
    const CallPath CALL_PATHS[] = {CALL_PATH_PCALL, CALL_PATH_HELD_HANDLER};
    const CallPath FAILING_CALL_PATHS[] = {CALL_PATH_PCALL, CALL_PATH_HELD_HANDLER, CALL_PATH_INSTANCE_RUN};

    // Calls the function below the nargs arguments on top; the held handler must still be in its
    // place afterwards, and is removed so that both paths leave the same stack.
    int CallThrough(lua_State* L, CallPath path, int nargs, int nresults)
    {
        if (path == CALL_PATH_PCALL)
            return qvScript::PCall(L, nargs, nresults);
        if (path == CALL_PATH_INSTANCE_RUN)
        {
            EXPECT_EQ(0, nargs + nresults);
            lua_createtable(L, 1, 0);
            lua_newuserdata(L, 8);
            lua_rawseti(L, -2, 1);
            lua_createtable(L, 1, 0);
            lua_pushvalue(L, -3);
            lua_rawseti(L, -2, 1);
            bool ran = qvScript::RunInstanceFunctions(L, -2, -1, 1, 0.5);
            lua_pop(L, 3);
            lua_pushnil(L);
            qvScript::SetInstance(L);
            return ran ? 0 : LUA_ERRRUN;
        }
        qvScript::PushPCallHandler(L);
        lua_insert(L, -(nargs + 2));
        int handler = lua_gettop(L) - nargs - 1;
        int result = qvScript::PCallWithHandler(L, handler, nargs, nresults);
        EXPECT_EQ(LUA_TFUNCTION, lua_type(L, handler));
        lua_remove(L, handler);
        return result;
    }
}

TEST_F(ScriptTest, every_call_path_reports_errors_with_the_same_texts_and_tracebacks)
{
    struct Case
    {
        std::string m_Code;
        // The first line of the logged error.
        std::string m_FirstLine;
        // What the game's handler received as its message.
        std::string m_HandlerMessage;
    };
    const Case cases[] = {
        {"local function fail()\n  error('went wrong')\nend\nfail()", "test:2: went wrong", "test:2: went wrong"},
        {"error({code = 7})", "(error object is a table value)", "(error object is a table value)"},
        {"error(nil)", "(error object is a nil value)", "(error object is a nil value)"},
        {"error(coroutine.create(print))", "(error object is a thread value)", "(error object is a thread value)"},
        {"error(setmetatable({}, {__tostring = function() return 'custom error object' end}))", "custom error object",
         "custom error object"},
        {"error(42)", "test:1: 42", "test:1: 42"},
        {Chain(30), "test:30: deep", "test:30: deep"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> logged[3];
        for (CallPath path : FAILING_CALL_PATHS)
        {
            m_Log.Clear();
            ASSERT_TRUE(Run(RECORDING_HANDLER));
            lua_pushstring(L, "below");
            ASSERT_EQ(0, luaL_loadbuffer(L, c.m_Code.c_str(), c.m_Code.size(), "=test"));
            EXPECT_EQ(LUA_ERRRUN, CallThrough(L, path, 0, 0)) << c.m_Code;
            EXPECT_EQ(1, lua_gettop(L));
            lua_settop(L, 0);
            logged[path] = Texts(qvLog::LOG_SEVERITY_ERROR);
            ASSERT_EQ(1u, logged[path].size()) << c.m_Code;
            EXPECT_EQ(c.m_FirstLine, SplitLines(logged[path][0])[0]) << c.m_Code;
            EXPECT_EQ(c.m_HandlerMessage, Eval("return tostring(h_message)")) << c.m_Code;
        }
        EXPECT_EQ(logged[CALL_PATH_PCALL], logged[CALL_PATH_HELD_HANDLER]) << c.m_Code;
        EXPECT_EQ(logged[CALL_PATH_PCALL], logged[CALL_PATH_INSTANCE_RUN]) << c.m_Code;
    }

    // An error inside the game's handler is logged once on every path.
    for (CallPath path : FAILING_CALL_PATHS)
    {
        m_Log.Clear();
        ASSERT_TRUE(Run("debug.__error_handler = function() error('handler broke') end"));
        ASSERT_EQ(0, luaL_loadstring(L, "error('first')"));
        EXPECT_EQ(LUA_ERRRUN, CallThrough(L, path, 0, 0));
        std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
        ASSERT_EQ(2u, errors.size());
        EXPECT_EQ(0u, errors[1].find("In error handler: "));
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(ScriptTest, both_call_paths_leave_exactly_the_results)
{
    struct Case
    {
        int m_Results;
        int m_Expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {LUA_MULTRET, 3}};
    for (CallPath path : CALL_PATHS)
    {
        for (const Case& c : cases)
        {
            lua_pushstring(L, "below");
            ASSERT_EQ(0, luaL_loadstring(L, "local a, b = ... return a + b, 'x', a"));
            lua_pushinteger(L, 1);
            lua_pushinteger(L, 2);
            ASSERT_EQ(0, CallThrough(L, path, 2, c.m_Results));
            ASSERT_EQ(1 + c.m_Expected, lua_gettop(L)) << c.m_Results;
            EXPECT_STREQ("below", lua_tostring(L, 1));
            if (c.m_Expected >= 3)
            {
                EXPECT_EQ(3, lua_tointeger(L, 2));
                EXPECT_STREQ("x", lua_tostring(L, 3));
                EXPECT_EQ(1, lua_tointeger(L, 4));
            }
            lua_settop(L, 0);
        }
    }
}
