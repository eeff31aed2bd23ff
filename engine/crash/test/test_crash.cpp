// Crash reporting: real crashes in a child process (the file is read back by an independent Python
// reader and the stack checked with addr2line), the readers over hostile files, and the `crash`
// Lua module on LuaJIT.

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <crash/crash.h>
#include <qvlib/lib.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>
#include <script/script.h>

// Tests crash reporting from both ends: what a dying process leaves on disk, and what the readers
// and the Lua module make of such a file. RunChild starts crash_child with its own data folder,
// and the report is then checked by ReadWithPython or loaded back here. The other tests call
// InitHere, which points this process at a new folder and drops any loaded report; that matters
// because the reporter's state is process-wide and outlives a test. Expected sizes and limits are
// written as plain numbers, so a change of the record layout shows up as a failure.
extern char** environ;

namespace
{
    // Two 4-byte header words, version and record size, followed by the record: 51152 bytes in
    // total.
    const uint32_t FILE_SIZE = 8 + 51144;

    // Turns the reader's key=value lines into a map. Callers look fields up with operator[], so a
    // field the reader did not print compares as an empty string. The path is put between single
    // quotes for the shell and must not contain one.
    std::map<std::string, std::string> ReadWithPython(const std::string& path)
    {
        std::map<std::string, std::string> fields;
        std::string text = qvTest::CommandOutput("/usr/bin/python3 " QV_CRASH_TEST_DIR "/read_crash_file.py '" + path + "'");
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            // A last line without a newline still counts: end becomes the text size, and start =
            // end + 1 then ends the loop.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            // Splits at the first equals sign only, so a value may contain more of them. Lines
            // without one are skipped.
            size_t equals = line.find('=');
            if (equals != std::string::npos)
                fields[line.substr(0, equals)] = line.substr(equals + 1);
            start = end + 1;
        }
        return fields;
    }

    struct ChildResult
    {
        int         m_Status;
        std::string m_Stderr;
        std::string m_Marker;
    };

    // Runs crash_child MODE with XDG_DATA_HOME = home; its stderr and heap marker are collected.
    ChildResult RunChild(const std::string& home, const char* mode)
    {
        std::string err_path = home + "/child.stderr";
        std::string marker_path = home + "/child.marker";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 of the child opens straight onto the file, so whatever it prints while
        // dying is kept without this process having to drain a pipe.
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != 0; ++e)
        {
            // The inherited XDG_DATA_HOME is left out because the child's own value is added
            // below; with two entries it would be unclear which one getenv finds.
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
                env_strings.push_back(*e);
        }
        env_strings.push_back("XDG_DATA_HOME=" + home);
        // The child's own crash handler must see the faults, and a leak report at exit is noise.
        env_strings.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_abort=0");
        // Pointers are taken only once env_strings is complete. A later push_back could move the
        // strings and leave these pointers dangling.
        std::vector<char*> env;
        for (std::string& s : env_strings)
            env.push_back(&s[0]);
        env.push_back(0);
        const char* argv[] = {QV_CRASH_CHILD, mode, marker_path.c_str(), 0};
        pid_t pid = 0;
        // Stays -1 if the spawn fails. With glibc, neither WIFEXITED nor WIFSIGNALED holds for -1,
        // so the callers' first assertion fails instead of mistaking it for a normal end.
        int status = -1;
        if (posix_spawn(&pid, QV_CRASH_CHILD, &actions, 0, (char* const*)argv, env.data()) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        ChildResult result;
        result.m_Status = status;
        std::vector<uint8_t> data;
        // Read after waitpid, when the child can write no more. A file that can't be read leaves
        // its string empty.
        if (qvTest::TryReadFile(err_path, &data))
            result.m_Stderr.assign(data.begin(), data.end());
        if (qvTest::TryReadFile(marker_path, &data))
            result.m_Marker.assign(data.begin(), data.end());
        return result;
    }

    std::string CrashFile(const std::string& home)
    {
        return home + "/Orvane/_crash";
    }

    // Returns 0 for a missing file as well as an empty one, so the tests use 0 to mean that no
    // report is there.
    uint64_t FileSize(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
    }

    // Points crash reporting of this process at a fresh folder.
    std::string InitHere(const char* name)
    {
        std::string home = qvTest::MakeTempDir(name);
        // Set before Init so that the report paths used by the test lie under home. The variable
        // stays set for the rest of the process.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        qvCrash::Init("1.0.0", "feedface");
        // What an earlier test loaded stays loaded until released.
        qvCrash::Release(1);
        return home;
    }
}

// One way for the child to die, with what the report must show for it.
struct CrashCase
{
    const char* m_Mode;
    int         m_Signal;
    // The crashing function that addr2line names for the first address; null to skip.
    const char* m_Function;
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the raw bytes
// of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.m_Mode; }

class CrashChildTest : public ::testing::TestWithParam<CrashCase> {};

// Checks the whole crash path for one signal: how the process ended, the file's size and fields,
// the symbol of the faulting address, and the log output.
TEST_P(CrashChildTest, a_fatal_signal_leaves_a_complete_report_and_ends_the_process_by_that_signal)
{
    const CrashCase& c = GetParam();
    std::string home = qvTest::MakeTempDir(std::string("crash_child_") + c.m_Mode);
    ChildResult child = RunChild(home, c.m_Mode);

    // The reporter must let the signal finish the process. A handler that called exit would
    // satisfy the file checks but fail here.
    ASSERT_TRUE(WIFSIGNALED(child.m_Status)) << child.m_Stderr;
    EXPECT_EQ(c.m_Signal, WTERMSIG(child.m_Status));
    ASSERT_EQ(FILE_SIZE, FileSize(CrashFile(home))) << child.m_Stderr;

    std::map<std::string, std::string> f = ReadWithPython(CrashFile(home));
    EXPECT_EQ("2", f["version"]);
    EXPECT_EQ("51144", f["record_size"]);
    // These values and the two user fields are the ones crash_child sets before it crashes.
    EXPECT_EQ("9.8.7", f["engine_version"]);
    EXPECT_EQ("0123456789abcdef0123456789abcdef01234567", f["engine_hash"]);
    EXPECT_EQ("Linux", f["system_name"]);
    EXPECT_EQ("alpha", f["user0"]);
    EXPECT_EQ("omega", f["user31"]);
    EXPECT_EQ(std::to_string(c.m_Signal), f["signum"]);
    EXPECT_GT(atoi(f["ptr_count"].c_str()), 0);
    // Module names are stored in 64 bytes with the terminator, so a longer path to the child is
    // expected cut to 63 characters.
    EXPECT_EQ(std::string(QV_CRASH_CHILD).substr(0, 63), f["module0"]);
    EXPECT_GT(atoi(f["modules"].c_str()), 1);
    EXPECT_EQ("1", f["extra_has_child"]);

    if (c.m_Function != 0)
    {
        uint64_t pc = strtoull(f["ptr0"].c_str(), 0, 16);
        uint64_t base = strtoull(f["module0_addr"].c_str(), 0, 16);
        char offset[32];
        // addr2line wants an address relative to the executable, while the report holds run-time
        // ones. For example, 0x555555555234 in a module loaded at 0x555555554000 gives 0x1234.
        snprintf(offset, sizeof(offset), "0x%llx", (unsigned long long)(pc - base));
        std::string where = qvTest::CommandOutput(std::string("addr2line -f -C -e ") + QV_CRASH_CHILD + " " + offset);
        EXPECT_NE(std::string::npos, where.find(c.m_Function)) << where;
    }

    EXPECT_NE(std::string::npos, child.m_Stderr.find("CALL STACK:")) << child.m_Stderr;
    EXPECT_NE(std::string::npos, child.m_Stderr.find(".dmp' is omitted")) << child.m_Stderr;
    // The child compares its heap-call count in the log listener and the extra-info callback with
    // the count taken just before the crash, and writes to the marker if they differ.
    EXPECT_EQ("", child.m_Marker) << "the crash path made a heap call";
}

// abort has no function to check because its first address lies inside the C library, not the
// child. overflow also ends in SIGSEGV, but there the thread's stack is used up, so the handler
// can only run on a separate signal stack. fpe relies on integer division by zero trapping, as it
// does on x86.
INSTANTIATE_TEST_SUITE_P(Crash, CrashChildTest, ::testing::Values(
    CrashCase{"segv", SIGSEGV, "CrashHere"},
    CrashCase{"fpe", SIGFPE, "Divide"},
    CrashCase{"abort", SIGABRT, 0},
    CrashCase{"overflow", SIGSEGV, "Recurse"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.m_Mode); });

// SIGTERM is an ordinary request to stop, so it must keep its default effect and leave no file.
TEST(Crash, sigterm_ends_the_process_as_usual_without_a_report)
{
    std::string home = qvTest::MakeTempDir("crash_child_term");
    ChildResult child = RunChild(home, "term");
    ASSERT_TRUE(WIFSIGNALED(child.m_Status));
    EXPECT_EQ(SIGTERM, WTERMSIG(child.m_Status));
    EXPECT_EQ(0u, FileSize(CrashFile(home)));
}

// Covers the full round trip: the child writes a report from Lua and exits normally, then this
// process loads it through the Lua module.
TEST(Crash, write_dump_from_lua_then_the_next_run_reads_it_back_once)
{
    std::string home = qvTest::MakeTempDir("crash_lua_dump");
    ChildResult child = RunChild(home, "lua_dump");
    ASSERT_TRUE(WIFEXITED(child.m_Status)) << child.m_Stderr;
    ASSERT_EQ(0, WEXITSTATUS(child.m_Status)) << child.m_Stderr;
    ASSERT_EQ(FILE_SIZE, FileSize(CrashFile(home)));

    // The next run: this process, pointed at the same folder.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    // The version differs from the child's 9.8.7, so the script's check of that field proves that
    // the value comes from the file and not from this process. InitHere would not do, as it makes
    // a new folder.
    qvCrash::Init("1.0.0", "feedface");
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    // luaL_dostring returns 0 on success; otherwise the message is on top of the Lua stack and is
    // printed below. Slot 0 was set by the child in C++ and slot 3 by its script, so both routes
    // reach the same record. The last two asserts check that a released handle is refused and that
    // the file can't be loaded twice.
    ASSERT_EQ(0, luaL_dostring(L,
        "local h = crash.load_previous()\n"
        "assert(h == 1)\n"
        "assert(crash.get_signum(h) == 57005)\n"
        "assert(crash.get_user_field(h, 3) == 'from lua')\n"
        "assert(crash.get_user_field(h, 0) == 'alpha')\n"
        "assert(crash.get_sys_field(h, crash.SYSFIELD_ENGINE_VERSION) == '9.8.7')\n"
        "assert(crash.get_sys_field(h, crash.SYSFIELD_SYSTEM_NAME) == 'Linux')\n"
        "assert(#crash.get_backtrace(h) > 0)\n"
        "local m = crash.get_modules(h)\n"
        "assert(#m > 1 and m[1].name ~= '' and m[1].address:sub(1, 2) == '0x')\n"
        "assert(crash.get_extra_data(h):find('extra info from the child', 1, true))\n"
        "crash.release(h)\n"
        "assert(not pcall(crash.get_signum, h))\n"
        "assert(crash.load_previous() == nil)\n"))
        << lua_tostring(L, -1);
    // No Purge is called here: the binding of load_previous has already deleted the file.
    EXPECT_EQ(0u, FileSize(CrashFile(home)));
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
}

// A damaged report file and the log line that LoadPrevious must give when refusing it.
struct HostileFile
{
    const char* m_Name;
    // The header's two words and how many record bytes follow (-1: no header at all, 4 bytes).
    uint32_t    m_Version;
    uint32_t    m_Size;
    int32_t     m_Body;
    const char* m_Log;
};

void PrintTo(const HostileFile& c, std::ostream* os) { *os << c.m_Name; }

class CrashFileTest : public ::testing::TestWithParam<HostileFile> {};

// Each file must be refused by LoadPrevious with 0, give its own log line, and leave nothing
// readable behind.
TEST_P(CrashFileTest, a_bad_file_is_refused_with_its_log_line)
{
    const HostileFile& c = GetParam();
    std::string home = InitHere((std::string("crash_hostile_") + c.m_Name).c_str());
    std::vector<uint8_t> bytes;
    if (c.m_Body < 0)
    {
        // Four bytes are half a header, so reading the two words must fail.
        bytes.assign(4, 2);
    }
    else
    {
        bytes.resize(8 + (size_t)c.m_Body, 'x');
        // The words are copied in the machine's own byte order, version at offset 0 and record
        // size at offset 4.
        memcpy(&bytes[0], &c.m_Version, 4);
        memcpy(&bytes[4], &c.m_Size, 4);
    }
    qvTest::WriteFile(CrashFile(home), bytes);
    qvTest::LogCapture log;
    EXPECT_EQ(0u, qvCrash::LoadPrevious());
    EXPECT_TRUE(log.Contains(c.m_Log)) << log.All();
    // InitHere released any earlier report, so a non-null field here could only come from the
    // refused file.
    EXPECT_EQ(0, qvCrash::GetSysField(1, qvCrash::SYSFIELD_ENGINE_VERSION));
}

// Each case breaks one thing. version3 and size carry a full-length record, so only the header can
// give them away; size is off by a single byte. truncated has a correct header but 1000 of the
// 51144 record bytes. In the messages, 3.51144 means version 3 with record size 51144.
INSTANTIATE_TEST_SUITE_P(Crash, CrashFileTest, ::testing::Values(
    HostileFile{"short", 0, 0, -1, "Crashdump does not contain a valid header."},
    HostileFile{"version3", 3, 51144, 51144, "Crashdump version or format does not match: Crash version: 3.51144  Tool Version: 2.51144"},
    HostileFile{"size", 2, 51145, 51144, "Crashdump version or format does not match: Crash version: 2.51145  Tool Version: 2.51144"},
    HostileFile{"truncated", 2, 51144, 1000, "Crashdump is incomplete."}),
    [](const ::testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.m_Name); });

// A file with a correct header can still hold any bytes in its record. With every text field full
// of 'A' and no terminator, the readers must stop inside each field.
TEST(Crash, strings_of_a_file_without_terminators_are_cut_inside_their_fields)
{
    std::string home = InitHere("crash_unterminated");
    std::vector<uint8_t> bytes(FILE_SIZE, 'A');
    uint32_t header[2] = {2, 51144};
    memcpy(&bytes[0], header, 8);
    // A negative stack count must read as none.
    int32_t count = -5;
    // The record starts after the 8 header bytes, so a member's place in the file is 8 plus its
    // offset in AppState.
    memcpy(&bytes[8 + offsetof(qvCrash::AppState, m_PtrCount)], &count, 4);
    qvTest::WriteFile(CrashFile(home), bytes);
    ASSERT_EQ(1u, qvCrash::LoadPrevious());
    // The expected lengths are the field sizes less one byte for the terminator: 31 of 32, 7 of 8,
    // 255 of 256, 63 of 64 and 32767 of 32768. Slot 31 and module 127 are the last valid indexes.
    EXPECT_EQ(std::string(31, 'A'), qvCrash::GetSysField(1, qvCrash::SYSFIELD_ENGINE_VERSION));
    EXPECT_EQ(std::string(7, 'A'), qvCrash::GetSysField(1, qvCrash::SYSFIELD_TERRITORY));
    EXPECT_EQ(std::string(255, 'A'), qvCrash::GetUserField(1, 31));
    EXPECT_EQ(std::string(63, 'A'), qvCrash::GetModuleName(1, 127));
    EXPECT_EQ(32767u, strlen(qvCrash::GetExtraData(1)));
    EXPECT_EQ(0u, qvCrash::GetBacktraceAddrCount(1));
    EXPECT_EQ(0, qvCrash::GetBacktraceAddr(1, 0));
    // From here each call is one step too far, with the first invalid slot, module, system field
    // and handle, and must return null.
    EXPECT_EQ(0, qvCrash::GetUserField(1, 32));
    EXPECT_EQ(0, qvCrash::GetModuleName(1, 128));
    EXPECT_EQ(0, qvCrash::GetSysField(1, qvCrash::SYSFIELD_MAX));
    EXPECT_EQ(0, qvCrash::GetSysField(2, qvCrash::SYSFIELD_ENGINE_VERSION));
    qvCrash::Release(1);
    EXPECT_EQ(0, qvCrash::GetExtraData(1));
}

// In C++ loading and deleting are separate steps, unlike in the Lua binding, so this test calls
// Purge itself. The report sits at a custom path to show that Purge follows the file that was
// read.
TEST(Crash, load_previous_purges_only_the_file_it_read)
{
    std::string home = InitHere("crash_purge");
    ASSERT_TRUE(qvCrash::SetFilePath("reports/mine"));
    mkdir((home + "/Orvane/reports").c_str(), 0755);
    qvCrash::WriteDump();
    ASSERT_EQ(FILE_SIZE, FileSize(home + "/Orvane/reports/mine"));
    qvTest::WriteFile(home + "/Orvane/keep.dmp", std::string("not ours"));

    ASSERT_EQ(1u, qvCrash::LoadPrevious());
    EXPECT_EQ(qvCrash::SIGNUM_DUMP, qvCrash::GetSignum(1));
    qvCrash::Purge();
    EXPECT_EQ(0u, FileSize(home + "/Orvane/reports/mine"));
    // The text "not ours" is 8 bytes long, so an unchanged size means that the neighbouring file
    // was left alone.
    EXPECT_EQ(8u, FileSize(home + "/Orvane/keep.dmp"));
}

// An absolute path, a path that climbs out, and an empty one are refused, and a refusal must leave
// the previous path in force.
TEST(Crash, file_paths_outside_the_application_data_folder_are_refused)
{
    std::string home = InitHere("crash_paths");
    std::string before = qvCrash::GetFilePath();
    qvTest::LogCapture log;
    // "a/../../x" starts inside the folder and leaves it only at the second "..", so looking at
    // the start of the path alone would not catch it.
    for (const char* path : {"/tmp/x", "../x", "a/../../x", "..", ""})
    {
        EXPECT_FALSE(qvCrash::SetFilePath(path)) << path;
        EXPECT_EQ(before, qvCrash::GetFilePath()) << path;
    }
    // Two dots inside a name are no parent reference; only a whole ".." component is.
    EXPECT_TRUE(qvCrash::SetFilePath("a..b/c"));
    EXPECT_EQ(home + "/Orvane/a..b/c", qvCrash::GetFilePath());
}

TEST(CrashLua, every_function_checks_its_arguments)
{
    InitHere("crash_lua_errors");
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // No report is loaded at this point, so even handle 1 is invalid. The bad paths are refused,
    // so the report path is still the default one when WriteDump runs further down.
    const Case cases[] =
    {
        {"crash.get_signum(1)", "Provided handle is invalid"},
        {"crash.get_user_field(2, 0)", "Provided handle is invalid"},
        {"crash.get_extra_data(0)", "Provided handle is invalid"},
        {"crash.release(1)", "Provided handle is invalid"},
        {"crash.get_backtrace('x')", "number expected"},
        {"crash.set_user_field(32, 'a')", "User data slot index out of range. Max elements is 32"},
        {"crash.set_user_field(-1, 'a')", "User data slot index out of range. Max elements is 32"},
        {"crash.set_user_field(0, {})", "string expected"},
        {"crash.set_file_path('/etc/passwd')", "crash.set_file_path: '/etc/passwd' is not a file inside the application-data folder"},
        {"crash.set_file_path('../../x')", "is not a file inside the application-data folder"},
    };
    for (const Case& c : cases)
    {
        int top = lua_gettop(L);
        ASSERT_NE(0, luaL_dostring(L, c.m_Code)) << c.m_Code;
        // Copied into a std::string because lua_settop below drops the message from the stack,
        // after which Lua may collect it.
        std::string error = lua_tostring(L, -1);
        // Searched as a substring because Lua puts the chunk name and line in front of the
        // message.
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << " -> " << error;
        lua_settop(L, top);
    }

    // With a loaded report, the index checks of the readers.
    qvCrash::WriteDump();
    // Index 10 is the first system field past the last valid one, 9, and slot 32 the first past
    // 31. With a valid handle, the index check is the one that must fail.
    ASSERT_EQ(0, luaL_dostring(L,
        "local h = crash.load_previous()\n"
        "local ok, e = pcall(crash.get_sys_field, h, 10)\n"
        "assert(not ok and e:find('Unknown system field provided'), e)\n"
        "ok, e = pcall(crash.get_user_field, h, 32)\n"
        "assert(not ok and e:find('User data slot index out of range'), e)\n"
        "assert(crash.SYSFIELD_MAX == 10 and crash.USERFIELD_MAX == 32 and crash.USERFIELD_SIZE == 255)\n"
        "assert(crash.SYSFIELD_ANDROID_BUILD_FINGERPRINT == 9)\n"))
        << lua_tostring(L, -1);
    // The script leaves its report loaded, which the next InitHere releases.
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
}

// Tests both sides of the limit: 255 characters and a terminator exactly fill a 256-byte slot,
// while 256 characters are one too many.
TEST(CrashLua, a_user_value_of_256_bytes_warns_and_loses_its_last_character)
{
    std::string home = InitHere("crash_lua_truncate");
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    qvTest::LogCapture log;
    ASSERT_EQ(0, luaL_dostring(L, "crash.set_user_field(1, string.rep('a', 255))")) << lua_tostring(L, -1);
    // Checked before the longer value is set, whose warning would otherwise be in the same
    // capture.
    EXPECT_FALSE(log.Contains("truncated"));
    ASSERT_EQ(0, luaL_dostring(L, "crash.set_user_field(2, string.rep('b', 256))")) << lua_tostring(L, -1);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Userdata value will be truncated to max length 255"));
    // The values are read back through a written report, since GetUserField reads the loaded
    // record and not the one that set_user_field fills.
    qvCrash::WriteDump();
    ASSERT_EQ(1u, qvCrash::LoadPrevious());
    EXPECT_EQ(std::string(255, 'a'), qvCrash::GetUserField(1, 1));
    EXPECT_EQ(std::string(255, 'b'), qvCrash::GetUserField(1, 2));
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
}

// An engine runs one shared context or three separate ones, and a reboot makes them anew.
TEST(CrashLua, every_context_gets_the_module_each_time_the_engine_makes_its_contexts)
{
    InitHere("crash_contexts");
    // Two rounds of one and then three contexts make eight in total. The second round shows that
    // registration survives the finalising of earlier contexts.
    for (int boot = 0; boot < 2; ++boot)
    {
        for (int count : {1, 3})
        {
            std::vector<qvScript::HContext> contexts;
            // A group's contexts are all created before any is checked, so three are alive
            // together, and opening the module in a later one must not take it from an earlier
            // one.
            for (int i = 0; i < count; ++i)
            {
                contexts.push_back(qvScript::NewContext(0, 0, true));
                qvScript::Initialize(contexts.back());
            }
            for (qvScript::HContext c : contexts)
            {
                lua_State* L = qvScript::GetLuaState(c);
                // The chunk returns nothing, so the stack must be back at this height afterwards.
                int top = lua_gettop(L);
                ASSERT_EQ(0, luaL_dostring(L, "assert(type(crash.write_dump) == 'function' and crash.USERFIELD_MAX == 32)"))
                    << lua_tostring(L, -1);
                EXPECT_EQ(top, lua_gettop(L));
            }
            for (qvScript::HContext c : contexts)
            {
                qvScript::Finalize(c);
                qvScript::DeleteContext(c);
            }
        }
    }
}

// FinishReport symbolises the native stack before it runs the extra-info callback, and this test
// pins that order in the text.
TEST(CrashLua, the_lua_callstack_follows_the_native_one_in_the_report)
{
    InitHere("crash_lua_callstack");
    qvScript::HContext context = qvScript::NewContext(0, 0, true);
    qvScript::Initialize(context);
    lua_State* L = qvScript::GetLuaState(context);
    qvCrash::SetExtraInfoCallback(qvCrash::AppendLuaCallstack, L);
    // write_dump calls back while the script is still running, so deep is on the Lua stack. It is
    // not a tail call, which would have replaced the frame of deep.
    ASSERT_EQ(0, luaL_dostring(L, "local function deep() crash.write_dump() end deep()")) << lua_tostring(L, -1);
    // Cleared before the context is deleted; otherwise a later report would pass a dangling
    // lua_State to the callback.
    qvCrash::SetExtraInfoCallback(0, 0);
    ASSERT_EQ(1u, qvCrash::LoadPrevious());
    std::string extra = qvCrash::GetExtraData(1);
    size_t lua = extra.find("Lua Callstack:\n");
    ASSERT_NE(std::string::npos, lua) << extra;
    EXPECT_NE(std::string::npos, extra.find("in function", lua)) << extra;
    // A missing native address fails as well, since npos is larger than any position.
    EXPECT_LT(extra.find(" 0x"), lua) << "the native stack comes first";
    qvScript::Finalize(context);
    qvScript::DeleteContext(context);
}
