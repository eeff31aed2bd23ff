// Scripts that nest calls through library functions that re-enter the VM from C (string.gsub
// callbacks, coroutines resuming coroutines, sort comparators, load readers, require loaders,
// __tostring through print): LuaJIT bounds its Lua stack but not the C stack such nesting
// consumes, so without a bound of the runtime's own these end the process.

#include "script_test_util.h"

#include <qvtest/files.h>
#include <qvtest/process.h>

using namespace scripttest;

namespace
{
    struct NestingCase
    {
        const char* m_Name;
        // Defines nest(n), which nests n levels through the library function and returns "done".
        const char* m_Nest;
    };

    const NestingCase NESTING_CASES[] = {
        {"gsub_callback",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  return (string.gsub('a', 'a', function() return nest(n - 1) end)) end"},
        {"gsub_table_index",
         "local mt = {}\n"
         "mt.__index = function(t, k) return nest(t.n - 1) end\n"
         "function nest(n) if n == 0 then return 'done' end\n"
         "  return (string.gsub('a', 'a', setmetatable({n = n}, mt))) end"},
        {"resume_of_new_coroutines",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  local ok, v = coroutine.resume(coroutine.create(nest), n - 1)\n"
         "  if not ok then error(v, 0) end return v end"},
        {"wrapped_coroutines",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  return coroutine.wrap(nest)(n - 1) end"},
        // Every coroutine starts shallow and yields; the chain of resumes then nests.
        {"chain_of_suspended_coroutines",
         "function nest(n)\n"
         "  local cos = {}\n"
         "  for i = 1, n do\n"
         "    cos[i] = coroutine.create(function()\n"
         "      coroutine.yield()\n"
         "      if i == n then return 'done' end\n"
         "      local ok, v = coroutine.resume(cos[i + 1])\n"
         "      if not ok then error(v, 0) end return v\n"
         "    end)\n"
         "    coroutine.resume(cos[i])\n"
         "  end\n"
         "  local ok, v = coroutine.resume(cos[1])\n"
         "  if not ok then error(v, 0) end return v end"},
        {"xpcall_handlers_in_coroutines",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  return coroutine.wrap(function()\n"
         "    local _, v = xpcall(error, function() return {pcall(nest, n - 1)} end)\n"
         "    if not v[1] then error(v[2], 0) end return v[2] end)() end"},
        {"sort_comparator",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  local r table.sort({1, 2}, function(a, b) r = r or nest(n - 1) return a < b end) return r end"},
        {"load_reader",
         "function nest(n) if n == 0 then return 'done' end\n"
         "  local r local sent = false\n"
         "  local f, e = load(function() r = r or nest(n - 1) if sent then return nil end sent = true return 'return 1' end)\n"
         "  if not f then error(e, 0) end return r end"},
        {"require_loader",
         "local count = 0\n"
         "table.insert(package.loaders, function(name)\n"
         "  return function() count = count + 1 if count >= limit then return 'done' end return require('m' .. count) end end)\n"
         "function nest(n) limit = count + n return require('m' .. count) end"},
        {"print_of_tostring",
         "local mt = {}\n"
         "mt.__tostring = function(t) if t.n > 0 then print(setmetatable({n = t.n - 1}, mt)) end return 'x' end\n"
         "function nest(n) print(setmetatable({n = n}, mt)) return 'done' end"},
        {"pprint_of_tostring",
         "local function value(n)\n"
         "  local v = newproxy(true)\n"
         "  getmetatable(v).__tostring = function() if n > 0 then pprint(value(n - 1)) end return 'x' end\n"
         "  return v end\n"
         "function nest(n) pprint(value(n)) return 'done' end"},
        {"format_of_tostring",
         "local mt = {}\n"
         "mt.__tostring = function(t) if t.n == 0 then return 'done' end\n"
         "  return string.format('%s', setmetatable({n = t.n - 1}, mt)) end\n"
         "function nest(n) return string.format('%s', setmetatable({n = n}, mt)) end"},
    };

    void PrintTo(const NestingCase& c, std::ostream* out)
    {
        *out << c.m_Name;
    }

    class CStackTest : public ScriptTest, public ::testing::WithParamInterface<NestingCase>
    {
    };

    // Chunks whose result (a string) must not change through the guards: results, yields, and
    // the texts of the errors the guarded functions raise or hand back.
    const char* const UNCHANGED_CASES[] = {
        "return table.concat({string.gsub('hello world', 'o', function(c) return c:upper() end)}, ',')",
        "return (('a-b'):gsub('%-', {['-'] = '+'}))",
        "local ok, e = pcall(function() local x = string.gsub('a', 'a', nil) return x end) return e",
        "local ok, e = pcall(function() local x = string.gsub('a', '%', '') return x end) return e",
        "local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2 end)\n"
        "local r, x = coroutine.resume(co, 1, 2) local s, y = coroutine.resume(co, 5)\n"
        "return tostring(r) .. x .. tostring(s) .. y .. coroutine.status(co)",
        "local ok, e = pcall(function() local x = coroutine.resume(1) return x end) return e",
        "local ok, e = pcall(function() local x = coroutine.resume() return x end) return e",
        "local co = coroutine.create(function() error('boom') end) return table.concat({tostring(coroutine.resume(co))}, ',') .. select(2, coroutine.resume(co))",
        "local co co = coroutine.create(function() return coroutine.resume(co) end) return select(3, coroutine.resume(co))",
        "local out = {} for v in coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) do out[#out + 1] = v end return table.concat(out, ',')",
        "local g = coroutine.wrap(function() error('boom') end) local ok, e = pcall(function() local x = g() return x end) return e",
        "local g = coroutine.wrap(function() end) g() local ok, e = pcall(function() local x = g() return x end) return e",
        "local g = coroutine.wrap(function() error({code = 7}) end) local ok, e = pcall(g) return type(e) .. e.code",
        "local ok, e = pcall(function() local x = coroutine.wrap(1) return x end) return e",
        // A wrapped generator used from inside another coroutine, which yields in turn.
        "local outer = coroutine.wrap(function()\n"
        "  local inner = coroutine.wrap(function() coroutine.yield('a') coroutine.yield('b') end)\n"
        "  coroutine.yield(inner() .. inner())\n"
        "  coroutine.yield('c')\n"
        "end) return outer() .. outer()",
    };
}

// The guards change nothing but the bound: every chunk answers what Debian's luajit answers for
// it (the chunk run from a file named "test", so that positions read the same).
TEST_F(ScriptTest, guarded_library_functions_answer_as_luajit_does)
{
    std::string dir = qvTest::MakeTestDir("cstack_luajit");
    for (const char* code : UNCHANGED_CASES)
    {
        qvTest::WriteFile(dir + "/test", std::string("io.write(tostring((function()\n") + code + "\nend)()))");
        std::string expected = qvTest::CommandOutput("cd " + dir + " && " QV_LUAJIT_PROGRAM " test");
        std::string wrapped = std::string("return tostring((function()\n") + code + "\nend)())";
        EXPECT_NE("", expected) << code;
        EXPECT_EQ(expected, Eval(wrapped.c_str())) << code;
    }
}

// Shallow nesting works as before; nesting far past any C stack gives a Lua error that a pcall
// catches, or that the runtime's protected call reports with its traceback, and the context runs
// on.
TEST_P(CStackTest, deep_nesting_through_c_is_a_lua_error)
{
    const NestingCase& c = GetParam();
    ASSERT_TRUE(Run(c.m_Nest));
    EXPECT_EQ("done", Eval("return nest(50)"));
    std::string error = Eval("local ok, e = pcall(nest, 1000000) assert(not ok) return tostring(e)");
    EXPECT_NE(std::string::npos, error.find("stack overflow")) << error.substr(0, 200);

    m_Log.Clear();
    EXPECT_FALSE(Run("nest(1000000)"));
    std::vector<std::string> errors = Texts(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(std::string::npos, errors[0].find("stack overflow")) << errors[0].substr(0, 200);
    EXPECT_NE(std::string::npos, errors[0].find("stack traceback:")) << errors[0].substr(0, 200);

    EXPECT_EQ("done", Eval("return nest(50)"));
    m_Log.Clear();
}

INSTANTIATE_TEST_SUITE_P(Library, CStackTest, ::testing::ValuesIn(NESTING_CASES),
                         [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.m_Name); });
