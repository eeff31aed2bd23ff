// The real executable with scripts that fail: the test player (qvengine with the log-printing
// extension and the one that bounds the Lua heaps, "test.lua_heap_limit") runs the faults game
// headless.

#include <iterator>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/lua_errors.h>
#include <qvtest/process.h>

namespace
{
    struct PlayerRun
    {
        int         m_Status;
        std::string m_Log;
        std::string m_Stderr;
    };

    // Headless (an empty display name), no sound device, a fresh data folder.
    PlayerRun RunFaults(const std::vector<std::string>& settings)
    {
        std::vector<std::string> argv = {ENGINE_TEST_PLAYER};
        for (const std::string& setting : settings)
            argv.push_back("--config=" + setting);
        argv.push_back(std::string(ENGINE_TEST_GAMES_DIR) + "/faults/game.projectc");
        std::vector<std::string> env = {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + qvTest::MakeTestDir("data")};
        std::string cwd = qvTest::MakeTestDir("cwd");
        PlayerRun run;
        {
            qvTest::Process process(argv, env, cwd, cwd + "/stderr.txt");
            EXPECT_TRUE(process.Started());
            run.m_Status = process.Wait(120000);
            run.m_Log = process.Output();
        }
        // What LuaJIT's panic or a sanitizer would say goes to standard error.
        run.m_Stderr = qvTest::ReadText(cwd + "/stderr.txt");
        return run;
    }

    size_t Count(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // The logged entries: a line that begins "SEVERITY:DOMAIN: " and the lines that follow it up
    // to the next such line (a traceback).
    std::vector<std::string> Entries(const std::string& log)
    {
        static const std::regex START("^[A-Z]+:[A-Z]+: ");
        std::vector<std::string> entries;
        size_t at = 0;
        while (at < log.size())
        {
            size_t end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(at, end - at);
            if (std::regex_search(line, START) || entries.empty())
                entries.push_back(line);
            else
                entries.back() += "\n" + line;
            at = end + 1;
        }
        return entries;
    }

    // A Lua heap bound for all the player's states together, low enough that a script fills it in
    // a moment.
    const std::string HEAP_LIMIT = "test.lua_heap_limit=67108864";
    const char MEMORY_ERROR[] = "ERROR:SCRIPT: Lua memory allocation error.\n";
    const char FATAL_LINE[] = "FATAL:ENGINE: Out of Lua memory";
}

// A script that runs out of memory is told once, for the call that failed: when a collection
// frees what the call left behind the game goes on; when what the scripts keep holds it all, the
// run ends with a fatal line and exit code 1; never a signal, never a flood of lines.
TEST(PlayerScripts, running_out_of_lua_memory_fails_the_call_once_and_the_game_goes_on_or_ends_with_a_fatal_line)
{
    struct Case
    {
        const char* m_Mode;
        int         m_Status;
        // The memory errors logged, at most (the other states may meet the full heap too).
        size_t      m_MemoryErrors;
        bool        m_GoesOn;
        const char* m_Printed;
        // An error line besides the memory errors that may come: the script that caught its
        // memory error keeps its garbage until its state collects, and the gui script's init,
        // run in another state meanwhile, may find no room and fail.
        const char* m_MayFail;
    };
    const char* const GUI_INIT_FAILED = "ERROR:GAMESYS: Error when initializing gui component: -2.";
    const Case cases[] = {
        {"oom_init", 0, 1, true, "", ""},
        {"oom_update", 0, 4, true, "", ""},
        {"oom_init_pcall", 0, 1, true, "DEBUG:SCRIPT: pcall gave: false not enough memory\n", GUI_INIT_FAILED},
        {"oom_keep", 1, 1, false, "", ""},
    };
    for (const Case& c : cases)
    {
        PlayerRun run = RunFaults({HEAP_LIMIT, std::string("test.mode=") + c.m_Mode});
        EXPECT_EQ(c.m_Status, run.m_Status) << c.m_Mode << "\n" << run.m_Log;
        size_t memory_errors = Count(run.m_Log, MEMORY_ERROR);
        EXPECT_LE(memory_errors, c.m_MemoryErrors) << c.m_Mode << "\n" << run.m_Log;
        if (std::string(c.m_Mode) != "oom_init_pcall")
        {
            EXPECT_GE(memory_errors, c.m_MemoryErrors) << c.m_Mode << "\n" << run.m_Log;
        }
        EXPECT_EQ(c.m_GoesOn, run.m_Log.find("DEBUG:SCRIPT: updates go on\n") != std::string::npos) << c.m_Mode;
        EXPECT_EQ(c.m_GoesOn ? 0u : 1u, Count(run.m_Log, FATAL_LINE)) << c.m_Mode << "\n" << run.m_Log;
        EXPECT_NE(std::string::npos, run.m_Log.find(c.m_Printed)) << c.m_Mode << "\n" << run.m_Log;
        EXPECT_EQ("", run.m_Stderr) << c.m_Mode;
        EXPECT_EQ(std::string::npos, run.m_Log.find("CRASH")) << c.m_Mode << "\n" << run.m_Log;
        // Nothing but the lines above: the game's own errors would show the state broken.
        for (const std::string& entry : Entries(run.m_Log))
        {
            if (entry.compare(0, 6, "ERROR:") == 0 && entry != c.m_MayFail)
            {
                EXPECT_EQ(std::string(MEMORY_ERROR), entry + "\n") << c.m_Mode << "\n" << run.m_Log;
            }
        }
    }
}

// Every kind of error value, raised in every kind of script callback, is logged by its text
// (LuaJIT's own for strings and a stack overflow, the __tostring text of an object with one, the
// type of any other value) with the traceback that names the callback; never a null pointer's
// "(null)".
TEST(PlayerScripts, every_error_value_is_logged_by_its_text_with_a_traceback_from_every_callback)
{
    PlayerRun run = RunFaults({"test.mode=throw", "bootstrap.main_collection=/main/throw.collectionc"});
    EXPECT_EQ(0, run.m_Status) << run.m_Log;
    EXPECT_EQ(std::string::npos, run.m_Log.find("(null)")) << run.m_Log;

    // Each callback raises through a function named after it; the update of the game objects runs
    // in the compiled loop.
    const char* const callbacks[] = {"in_init",           "in_update",        "in_on_message",
                                     "in_timer",          "in_final",         "in_gui_update",
                                     "in_gui_on_message", "in_render_update", "in_render_on_message"};
    const size_t callback_count = sizeof(callbacks) / sizeof(callbacks[0]);
    std::vector<std::string> errors;
    for (const std::string& entry : Entries(run.m_Log))
    {
        if (entry.compare(0, 14, "ERROR:SCRIPT: ") == 0)
            errors.push_back(entry.substr(14));
    }
    EXPECT_EQ(std::size(qvTest::LUA_ERROR_VALUES) * callback_count, errors.size());

    for (const qvTest::LuaErrorValue& value : qvTest::LUA_ERROR_VALUES)
    {
        const std::string text = value.m_Text;
        std::set<std::string> found;
        // A stack overflow that leaves no stack even for the message handler comes as LuaJIT's
        // bare text (an error in error handling), without position or traceback.
        size_t bare = 0;
        for (const std::string& error : errors)
        {
            if (error == text)
            {
                ++bare;
                continue;
            }
            std::string head = error.substr(0, error.find('\n'));
            if (head.size() < text.size() || head.compare(head.size() - text.size(), text.size(), text) != 0)
                continue;
            EXPECT_NE(std::string::npos, error.find("\nstack traceback:\n")) << error;
            for (const char* callback : callbacks)
            {
                if (error.find(std::string(": in function ") + callback + "\n") != std::string::npos)
                    found.insert(callback);
            }
        }
        if (std::string(value.m_Name) == "recursion")
        {
            EXPECT_EQ(callback_count, found.size() + bare) << run.m_Log;
            continue;
        }
        EXPECT_EQ(0u, bare) << value.m_Name;
        for (const char* callback : callbacks)
            EXPECT_EQ(1u, found.count(callback)) << value.m_Name << " from " << callback << "\n" << run.m_Log;
    }
}

// The compiled update loop takes the ffi library without leaving it where require finds it: a
// script's require of "ffi" fails (only the game's own modules are there), package.preload.ffi
// answers the one library the loop uses, and updates still run through the loop.
TEST(PlayerScripts, a_script_cannot_require_ffi_and_updates_still_run_through_the_compiled_loop)
{
    PlayerRun run = RunFaults({"test.mode=ffi"});
    EXPECT_EQ(0, run.m_Status) << run.m_Log;
    for (const char* line : {"DEBUG:SCRIPT: pcall(require, \"ffi\") gives false\n",
                             "DEBUG:SCRIPT: package.preload.ffi gives one library: true\n",
                             "DEBUG:SCRIPT: package.loaded.ffi: nil\n",
                             "DEBUG:SCRIPT: update 1 through the compiled loop: true\n",
                             "DEBUG:SCRIPT: update 3 through the compiled loop: true\n"})
        EXPECT_NE(std::string::npos, run.m_Log.find(line)) << line << run.m_Log;
    EXPECT_EQ(std::string::npos, run.m_Log.find("ERROR:")) << run.m_Log;
}
