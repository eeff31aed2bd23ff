/*
 * Runs the system layer against the real file system, environment and child processes, mostly
 * inside a temporary folder that serves as HOME. The fixture saves the environment variables it
 * changes, creates the folder and listens to the log, then removes and restores everything
 * afterwards. Tests compare result codes, the state left on disk and, where it matters, the
 * presence or absence of log lines. For opening URLs, a script placed first on PATH takes the
 * handler's role and records what it was given.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <qvlib/lib.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/log.h>
#include <qvtest/disk.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

namespace
{
    using qvTest::ReadText;
    using qvTest::WriteFile;

    // Restores one environment variable when the test ends.
    struct SavedEnv
    {
        // The value is copied because the pointer from getenv may become invalid once the variable
        // is changed.
        explicit SavedEnv(const char* name) : m_Name(name)
        {
            const char* value = getenv(name);
            m_Set = value != 0;
            if (value)
                m_Value = value;
        }
        ~SavedEnv()
        {
            if (m_Set)
                setenv(m_Name.c_str(), m_Value.c_str(), 1);
            else
                unsetenv(m_Name.c_str());
        }
        std::string m_Name;
        std::string m_Value;
        // Tells a variable that was unset from one that was set to an empty text; the two are
        // restored differently.
        bool m_Set;
    };

    // Callback for nftw. A failing remove returns a non-zero value, which stops the walk and
    // becomes nftw's own result, so TearDown notices it.
    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }

    // Each test gets a fresh temporary folder as HOME, the data folder unset, and a log listener.
    class SysTest : public ::testing::Test
    {
    protected:
        // The variables are saved during construction, before SetUp changes them, and restored
        // during destruction, after TearDown. Moving the changes into this constructor's
        // initializers could break that order.
        SysTest() : m_Home("HOME"), m_DataHome("XDG_DATA_HOME"), m_Path("PATH") {}

        void SetUp() override
        {
            // mkdtemp writes the chosen name over the X characters, so this has to be a writable
            // array.
            char pattern[] = "/tmp/qvsys_test_XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Dir = pattern;
            setenv("HOME", m_Dir.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            // Drops what was logged since the listener was created, so tests that expect an empty
            // log start from one.
            m_Log.Clear();
            qvLib::SetDebugMode(false);
        }

        void TearDown() override
        {
            qvLib::SetDebugMode(true);
            // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be
            // removed. FTW_PHYS does not follow symbolic links, so nothing outside the temporary
            // folder is reached.
            ASSERT_EQ(0, nftw(m_Dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS));
        }

        std::string m_Dir;
        SavedEnv m_Home;
        SavedEnv m_DataHome;
        SavedEnv m_Path;
        qvTest::LogCapture m_Log;
    };
}

TEST_F(SysTest, errno_values_map_through_one_table_with_their_names)
{
    struct Case { int m_Errno; qvSys::Result m_Result; const char* m_Name; };
    const Case cases[] = {
        {EPERM, qvSys::RESULT_PERM, "PERM"},       {ENOENT, qvSys::RESULT_NOENT, "NOENT"},
        {ESRCH, qvSys::RESULT_SRCH, "SRCH"},       {EINTR, qvSys::RESULT_INTR, "INTR"},
        {EIO, qvSys::RESULT_IO, "IO"},             {ENXIO, qvSys::RESULT_NXIO, "NXIO"},
        {E2BIG, qvSys::RESULT_2BIG, "2BIG"},       {ENOEXEC, qvSys::RESULT_NOEXEC, "NOEXEC"},
        {EBADF, qvSys::RESULT_BADF, "BADF"},       {ECHILD, qvSys::RESULT_CHILD, "CHILD"},
        {EDEADLK, qvSys::RESULT_DEADLK, "DEADLK"}, {ENOMEM, qvSys::RESULT_NOMEM, "NOMEM"},
        {EACCES, qvSys::RESULT_ACCES, "ACCES"},    {EFAULT, qvSys::RESULT_FAULT, "FAULT"},
        {EBUSY, qvSys::RESULT_BUSY, "BUSY"},       {EEXIST, qvSys::RESULT_EXIST, "EXIST"},
        {EXDEV, qvSys::RESULT_XDEV, "XDEV"},       {ENODEV, qvSys::RESULT_NODEV, "NODEV"},
        {ENOTDIR, qvSys::RESULT_NOTDIR, "NOTDIR"}, {EISDIR, qvSys::RESULT_ISDIR, "ISDIR"},
        {EINVAL, qvSys::RESULT_INVAL, "INVAL"},    {ENFILE, qvSys::RESULT_NFILE, "NFILE"},
        {EMFILE, qvSys::RESULT_MFILE, "MFILE"},    {ENOTTY, qvSys::RESULT_NOTTY, "NOTTY"},
        {ETXTBSY, qvSys::RESULT_TXTBSY, "TXTBSY"}, {EFBIG, qvSys::RESULT_FBIG, "FBIG"},
        {ENOSPC, qvSys::RESULT_NOSPC, "NOSPC"},    {ESPIPE, qvSys::RESULT_SPIPE, "SPIPE"},
        {EROFS, qvSys::RESULT_ROFS, "ROFS"},       {EMLINK, qvSys::RESULT_MLINK, "MLINK"},
        {EPIPE, qvSys::RESULT_PIPE, "PIPE"},
    };
    // The results are expected to run from -1 for PERM to -31 for PIPE in the order of the table,
    // so the table must keep the order of the values.
    int value = 0;
    for (const Case& c : cases)
    {
        --value;
        EXPECT_EQ(value, (int)c.m_Result) << c.m_Name;
        EXPECT_EQ(c.m_Result, qvSys::ErrnoToResult(c.m_Errno)) << c.m_Name;
        EXPECT_STREQ(c.m_Name, qvSys::ResultToString(c.m_Result));
    }
    // Mapping a listed errno is silent; just unlisted ones are reported.
    EXPECT_TRUE(m_Log.Lines().empty());

    EXPECT_STREQ("OK", qvSys::ResultToString(qvSys::RESULT_OK));
    EXPECT_STREQ("UNKNOWN", qvSys::ResultToString(qvSys::RESULT_UNKNOWN));
    // A number outside the enumeration still gives a printable text.
    EXPECT_STREQ("RESULT_UNDEFINED", qvSys::ResultToString((qvSys::Result)-999));
}

// The first three texts are the C library's own for the matching errno. RESULT_UNKNOWN stands for
// no particular errno and has a fixed text.
TEST_F(SysTest, results_give_the_systems_own_words_for_their_error)
{
    EXPECT_STREQ("No space left on device", qvSys::ResultToReason(qvSys::RESULT_NOSPC));
    EXPECT_STREQ("Permission denied", qvSys::ResultToReason(qvSys::RESULT_ACCES));
    EXPECT_STREQ("Not a directory", qvSys::ResultToReason(qvSys::RESULT_NOTDIR));
    EXPECT_STREQ("Unknown error", qvSys::ResultToReason(qvSys::RESULT_UNKNOWN));
}

TEST_F(SysTest, unlisted_errno_logs_unknown_result_code)
{
    // EOVERFLOW is not in the table, so the caller gets RESULT_UNKNOWN and the number survives
    // just in the log.
    EXPECT_EQ(qvSys::RESULT_UNKNOWN, qvSys::ErrnoToResult(EOVERFLOW));
    EXPECT_TRUE(m_Log.Contains("ERROR:QVLIB: Unknown result code " + std::to_string(EOVERFLOW) + "\n"));
}

TEST_F(SysTest, application_path_is_the_folder_of_the_executable)
{
    char expected[PATH_MAX];
    // Symbolic links in the build path are resolved, because the path reported for the executable
    // contains none.
    ASSERT_NE(nullptr, realpath(QV_BINARY_DIR "/engine/qvlib/test", expected));

    char path[4098];
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationPath(path, sizeof(path)));
    EXPECT_STREQ(expected, path);

    char resources[1024];
    // The resources are expected in the executable's folder, even when no command line is passed.
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::GetResourcesPath(0, 0, resources, sizeof(resources)));
    EXPECT_STREQ(expected, resources);
}

TEST(SysDeath, application_path_needs_a_desktop_sized_buffer)
{
    // This style starts the test program anew for the death check, which avoids forking a process
    // that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char path[100];
    EXPECT_DEATH(qvSys::GetApplicationPath(path, sizeof(path)), "path_len >= MAX_PATH");
}

TEST_F(SysTest, application_support_folder_is_created_under_home_and_reused)
{
    char path[1024];
    // The temporary HOME is empty, so .local and share have to be created as well as the
    // application's folder.
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationSupportPath("mygame", path, sizeof(path)));
    EXPECT_EQ(m_Dir + "/.local/share/mygame", path);
    struct stat st;
    ASSERT_EQ(0, stat(path, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A file in the folder shows that the second call reuses it instead of creating it anew.
    WriteFile(std::string(path) + "/save", "kept");
    char again[1024];
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationDataPath("mygame", again, sizeof(again)));
    EXPECT_STREQ(path, again);
    EXPECT_EQ("kept", ReadText(std::string(again) + "/save"));
}

TEST_F(SysTest, application_support_folder_prefers_xdg_data_home)
{
    // Neither "data" nor "deep" exists yet, so missing parents must be created here too.
    std::string data_home = m_Dir + "/data/deep";
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    char path[1024];
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationSupportPath("mygame", path, sizeof(path)));
    EXPECT_EQ(data_home + "/mygame", path);
    EXPECT_TRUE(qvSys::Exists(path));

    // A relative XDG_DATA_HOME is not a data folder.
    setenv("XDG_DATA_HOME", "relative/folder", 1);
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationSupportPath("mygame", path, sizeof(path)));
    EXPECT_EQ(m_Dir + "/.local/share/mygame", path);
}

TEST_F(SysTest, application_support_folder_failures)
{
    // Ten bytes are too few for the temporary folder's path alone, so the call is refused.
    char small[10];
    EXPECT_EQ(qvSys::RESULT_INVAL, qvSys::GetApplicationSupportPath("mygame", small, sizeof(small)));

    // A file where the folder belongs is not reported as success.
    char path[1024];
    // Called for its side effect: it creates .local/share, in which the plain file is written
    // next.
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::GetApplicationSupportPath("other", path, sizeof(path)));
    WriteFile(m_Dir + "/.local/share/plainfile", "x");
    EXPECT_EQ(qvSys::RESULT_NOTDIR, qvSys::GetApplicationSupportPath("plainfile", path, sizeof(path)));
    // The folder asked for is still named, for the caller's message; so is one whose parent is a file.
    EXPECT_EQ(m_Dir + "/.local/share/plainfile", std::string(path));
    // Here a parent of the wanted folder is a file, so creating the folder fails at an earlier
    // level than in the case before.
    setenv("XDG_DATA_HOME", (m_Dir + "/.local/share/plainfile/data").c_str(), 1);
    EXPECT_EQ(qvSys::RESULT_NOTDIR, qvSys::GetApplicationSupportPath("mygame", path, sizeof(path)));
    EXPECT_EQ(m_Dir + "/.local/share/plainfile/data/mygame", std::string(path));
    unsetenv("XDG_DATA_HOME");

    // With both variables unset there is no base folder to build the path from.
    unsetenv("HOME");
    EXPECT_EQ(qvSys::RESULT_UNKNOWN, qvSys::GetApplicationSupportPath("mygame", path, sizeof(path)));
}

TEST_F(SysTest, load_file_reads_whole_regular_files_that_fit)
{
    std::string file = m_Dir + "/hundred";
    WriteFile(file, std::string(100, 'a'));

    char buffer[100];
    // Starts at a wrong value, so the checks show that the size is written on success and set to 0
    // when the file does not fit.
    uint32_t size = 7;
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::LoadFile(file.c_str(), buffer, 100, &size));
    EXPECT_EQ(100u, size);
    EXPECT_EQ(std::string(100, 'a'), std::string(buffer, size));

    size = 7;
    // The file needs 100 bytes and is not read in part: a buffer one byte short gives an error,
    // not 99 bytes.
    EXPECT_EQ(qvSys::RESULT_INVAL, qvSys::LoadFile(file.c_str(), buffer, 99, &size));
    EXPECT_EQ(0u, size);
    // A folder is treated like a missing file, while a path that goes through a file reports
    // RESULT_NOTDIR.
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::LoadFile(m_Dir.c_str(), buffer, 100, &size));
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::LoadFile((m_Dir + "/missing").c_str(), buffer, 100, &size));
    EXPECT_EQ(qvSys::RESULT_NOTDIR, qvSys::LoadFile((file + "/below").c_str(), buffer, 100, &size));
}

TEST_F(SysTest, file_size_only_of_regular_files)
{
    std::string file = m_Dir + "/five";
    WriteFile(file, "12345");
    uint32_t size = 0;
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::GetFileSize(file.c_str(), &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::GetFileSize((m_Dir + "/missing").c_str(), &size));
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::GetFileSize(m_Dir.c_str(), &size));

    qvSys::StatInfo info;
    // Stat returns 0 or -1 and not a qvSys::Result, so the two must not be compared with each
    // other's values.
    EXPECT_EQ(0, qvSys::Stat(file.c_str(), &info));
    EXPECT_EQ(5u, info.m_Size);
    EXPECT_EQ(-1, qvSys::Stat((m_Dir + "/missing").c_str(), &info));

    char resolved[16];
    // When nothing is found, the name itself is still copied, cut to 15 characters and the zero.
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::ResolveMountFileName(resolved, sizeof(resolved), "/no/such/file/here"));
    EXPECT_STREQ("/no/such/file/h", resolved);
}

TEST_F(SysTest, rename_file_replaces_the_destination)
{
    std::string target = m_Dir + "/save";
    std::string temporary = m_Dir + "/save.tmp";
    WriteFile(target, "old contents");
    WriteFile(temporary, "new");

    // The destination comes first and the source second, the reverse of the C function rename.
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::RenameFile(target.c_str(), temporary.c_str()));
    EXPECT_EQ("new", ReadText(target));
    EXPECT_FALSE(qvSys::Exists(temporary.c_str()));

    // The source was moved away by the first call. The failure is reported as RESULT_UNKNOWN, and
    // the destination must keep its contents.
    EXPECT_EQ(qvSys::RESULT_UNKNOWN, qvSys::RenameFile(target.c_str(), temporary.c_str()));
    EXPECT_EQ("new", ReadText(target));
}

// The data goes to the temporary path first and is then renamed over the target. The cases fail
// while writing, opening and renaming in turn; the step and errno must name the right one, and the
// target must still hold its old contents.
TEST_F(SysTest, replace_file_writes_the_whole_file_or_leaves_the_old_one_and_no_temporary)
{
    std::string target = m_Dir + "/save";
    std::string temporary = m_Dir + "/save.part";
    const std::string data = "new contents";
    mkdir((m_Dir + "/folder").c_str(), 0755);
    WriteFile(m_Dir + "/folder/inside", "x");
    struct Case
    {
        const char*        m_What;
        std::string        m_Target;
        std::string        m_Temporary;
        // The largest file size the process may write during the call; 0 means no limit.
        uint64_t           m_Limit;
        qvSys::Result      m_Result;
        qvSys::ReplaceStep m_Step;
        int                m_Errno;
    };
    // The limit of 5 bytes is below the 12 bytes of data, so the write fails partway, as on a full
    // disk, but with EFBIG.
    const Case cases[] = {
        {"a full disk", target, temporary, 5, qvSys::RESULT_FBIG, qvSys::REPLACE_STEP_WRITE, EFBIG},
        {"no folder for the temporary", target, m_Dir + "/missing/save.part", 0, qvSys::RESULT_NOENT,
         qvSys::REPLACE_STEP_OPEN, ENOENT},
        {"a folder in the way", m_Dir + "/folder", temporary, 0, qvSys::RESULT_ISDIR, qvSys::REPLACE_STEP_RENAME, EISDIR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Written again for each case, so a target damaged by one case cannot hide the result of
        // the next.
        WriteFile(target, "old contents");
        qvSys::ReplaceStep step = qvSys::REPLACE_STEP_OPEN;
        qvSys::Result result;
        int error;
        {
            // The limit applies within this block alone, because the old contents are written
            // again for the next case. errno is copied before the block ends, since the
            // destructor's own calls could change it.
            qvTest::FileSizeLimit limit(c.m_Limit ? c.m_Limit : RLIM_INFINITY);
            result = qvSys::ReplaceFile(c.m_Target.c_str(), c.m_Temporary.c_str(), data.data(), (uint32_t)data.size(), &step);
            error = errno;
        }
        EXPECT_EQ(c.m_Result, result);
        EXPECT_EQ(c.m_Step, step);
        EXPECT_EQ(c.m_Errno, error);
        EXPECT_EQ("old contents", ReadText(target));
        EXPECT_FALSE(qvSys::Exists(c.m_Temporary.c_str()));
    }
    // The step pointer may be null when the caller does not need it.
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::ReplaceFile(target.c_str(), temporary.c_str(), data.data(), (uint32_t)data.size(), 0));
    EXPECT_EQ(data, ReadText(target));
    EXPECT_FALSE(qvSys::Exists(temporary.c_str()));
}

TEST_F(SysTest, unlink_mkdir_rmdir_report_mapped_errors)
{
    std::string file = m_Dir + "/file";
    std::string folder = m_Dir + "/folder";
    WriteFile(file, "x");
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::Unlink(file.c_str()));
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::Unlink(file.c_str()));

    EXPECT_EQ(qvSys::RESULT_OK, qvSys::Mkdir(folder.c_str(), 0755));
    EXPECT_EQ(qvSys::RESULT_EXIST, qvSys::Mkdir(folder.c_str(), 0755));
    // Linux reports EISDIR for unlinking a folder, and that is what the mapping passes on.
    EXPECT_EQ(qvSys::RESULT_ISDIR, qvSys::Unlink(folder.c_str()));
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::Rmdir(folder.c_str()));
    EXPECT_EQ(qvSys::RESULT_NOENT, qvSys::Rmdir(folder.c_str()));
    // Failed calls are reported through their results alone and leave no log lines.
    EXPECT_TRUE(m_Log.Lines().empty());
}

// The language ends at the first separator and the territory starts after the last one. For
// "sr_Latn_x_RS" that gives "sr" and "RS"; the device language keeps the middle as "sr-Latn_x",
// where just the first separator is turned into a dash. Longer parts are cut to 7 characters.
TEST_F(SysTest, split_language_by_first_and_last_separator)
{
    struct Case { const char* m_Text; const char* m_Language; const char* m_DeviceLanguage; const char* m_Territory; bool m_Warns; };
    const Case cases[] = {
        {"en-US", "en", "en", "US", false},
        {"zh_Hant_TW", "zh", "zh-Hant", "TW", false},
        {"zh-Hant-TW", "zh", "zh-Hant", "TW", false},
        {"sv", "sv", "sv", "", true},
        {"sr_Latn_x_RS", "sr", "sr-Latn_x", "RS", false},
        {"abcdefghij_KLMNOPQRST", "abcdefg", "abcdefg", "KLMNOPQ", false},
        {"", "en", "en", "US", true},
        {0, "en", "en", "US", true},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        qvSys::SystemInfo info;
        // The fill makes a field that was left unwritten differ from the expected text.
        memset(&info, 0x55, sizeof(info));
        qvSys::SplitLanguage(c.m_Text, &info);
        const char* text = c.m_Text ? c.m_Text : "(null)";
        EXPECT_STREQ(c.m_Language, info.m_Language) << text;
        EXPECT_STREQ(c.m_DeviceLanguage, info.m_DeviceLanguage) << text;
        EXPECT_STREQ(c.m_Territory, info.m_Territory) << text;
        // A warning is expected exactly for the cases marked so: a missing territory, or an empty
        // or null text that falls back to en_US.
        EXPECT_EQ(c.m_Warns, !m_Log.Lines().empty()) << text;
    }
    m_Log.Clear();
    qvSys::SystemInfo info;
    qvSys::SplitLanguage("sv", &info);
    EXPECT_TRUE(m_Log.Contains("WARNING:QVLIB: No territory detected in language string: \"sv\""));
    qvSys::SplitLanguage("", &info);
    EXPECT_TRUE(m_Log.Contains("WARNING:QVLIB: Invalid language parameter (empty field), using default: \"en_US\""));
}

TEST_F(SysTest, system_info_reads_uname_and_the_locale)
{
    // These variables are not covered by the fixture, so the test saves them itself.
    SavedEnv lc_all("LC_ALL");
    SavedEnv lc_messages("LC_MESSAGES");
    SavedEnv lang("LANG");

    struct Case { const char* m_LcAll; const char* m_LcMessages; const char* m_Lang; const char* m_Language; const char* m_DeviceLanguage; const char* m_Territory; };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty variable counts as unset.
    // The encoding after '.' and the modifier after '@' are dropped. "C", "POSIX" or no locale at
    // all give en_US.
    const Case cases[] = {
        {"en_US.UTF-8", 0, 0, "en", "en", "US"},
        {"zh_Hant_TW", 0, 0, "zh", "zh-Hant", "TW"},
        {"sv", 0, 0, "sv", "sv", ""},
        {"C", 0, 0, "en", "en", "US"},
        {"POSIX", 0, 0, "en", "en", "US"},
        {"C.UTF-8", 0, 0, "en", "en", "US"},
        {"de_DE@euro", 0, 0, "de", "de", "DE"},
        {0, 0, 0, "en", "en", "US"},
        {0, 0, "fr_CA.UTF-8", "fr", "fr", "CA"},
        {0, "pt_BR", "fr_CA.UTF-8", "pt", "pt", "BR"},
        {"", "", "nb_NO", "nb", "nb", "NO"},
    };

    struct utsname name;
    ASSERT_EQ(0, uname(&name));
    int major = 0, minor = 0;
    // Just the first two numbers of the kernel release count: a release that starts with 5.15.0 is
    // expected as "5.15".
    sscanf(name.release, "%d.%d", &major, &minor);
    std::string version = std::to_string(major) + "." + std::to_string(minor);

    for (const Case& c : cases)
    {
        c.m_LcAll ? setenv("LC_ALL", c.m_LcAll, 1) : unsetenv("LC_ALL");
        c.m_LcMessages ? setenv("LC_MESSAGES", c.m_LcMessages, 1) : unsetenv("LC_MESSAGES");
        c.m_Lang ? setenv("LANG", c.m_Lang, 1) : unsetenv("LANG");

        qvSys::SystemInfo info;
        memset(&info, 0x55, sizeof(info));
        qvSys::GetSystemInfo(&info);
        std::string label = std::string(c.m_LcAll ? c.m_LcAll : "-") + "/" + (c.m_LcMessages ? c.m_LcMessages : "-") + "/" + (c.m_Lang ? c.m_Lang : "-");
        EXPECT_STREQ(c.m_Language, info.m_Language) << label;
        EXPECT_STREQ(c.m_DeviceLanguage, info.m_DeviceLanguage) << label;
        EXPECT_STREQ(c.m_Territory, info.m_Territory) << label;
        EXPECT_STREQ("Linux", info.m_SystemName);
        EXPECT_EQ(version, info.m_SystemVersion);
        // These fields have no value on this platform. The strings must still be written as empty,
        // and the user agent as null.
        EXPECT_STREQ("", info.m_DeviceModel);
        EXPECT_STREQ("", info.m_Manufacturer);
        EXPECT_STREQ("", info.m_ApiVersion);
        EXPECT_STREQ("", info.m_DeviceIdent);
        EXPECT_EQ(nullptr, info.m_UserAgent);
    }
}

TEST_F(SysTest, gmt_offset_is_minutes_east_of_utc)
{
    SavedEnv tz("TZ");
    struct Case { const char* m_Zone; int32_t m_Offset; };
    // A TZ text counts hours west of UTC as positive, the opposite of m_GmtOffset. "IST-5:30" is
    // therefore 5 * 60 + 30 = 330 minutes east, and "EST5" is -300.
    const Case cases[] = {{"UTC0", 0}, {"IST-5:30", 330}, {"EST5", -300}, {"NPT-5:45", 345}};
    for (const Case& c : cases)
    {
        setenv("TZ", c.m_Zone, 1);
        // Makes the C library read the changed variable now.
        tzset();
        qvSys::SystemInfo info;
        qvSys::GetSystemInfo(&info);
        EXPECT_EQ(c.m_Offset, info.m_GmtOffset) << c.m_Zone;
    }
    // Clears the last test zone from the library's stored state. The variable's former value comes
    // back when tz is destroyed.
    unsetenv("TZ");
    tzset();
}

TEST_F(SysTest, engine_and_application_info)
{
    qvSys::EngineInfoParam param = {"x86_64-linux", "1.3.0", "0123456789abcdef0123456789abcdef01234567", true};
    qvSys::SetEngineInfo(param);
    qvSys::EngineInfo info;
    qvSys::GetEngineInfo(&info);
    EXPECT_STREQ("x86_64-linux", info.m_Platform);
    EXPECT_STREQ("1.3.0", info.m_Version);
    EXPECT_STREQ("0123456789abcdef0123456789abcdef01234567", info.m_VersionSHA1);
    EXPECT_TRUE(info.m_IsDebug);

    // Starts as true, so the check below shows that the call writes the field for an application
    // that is not found.
    qvSys::ApplicationInfo application = {true};
    qvSys::GetApplicationInfo("com.example.other", &application);
    EXPECT_FALSE(application.m_Installed);
    EXPECT_EQ(qvSys::NETWORK_CONNECTED, qvSys::GetNetworkConnectivity());

    // Two bytes are just enough for "." and its zero; with one byte the call must refuse.
    char log_path[2];
    EXPECT_EQ(qvSys::RESULT_OK, qvSys::GetLogPath(log_path, sizeof(log_path)));
    EXPECT_STREQ(".", log_path);
    EXPECT_EQ(qvSys::RESULT_INVAL, qvSys::GetLogPath(log_path, 1));
}

namespace
{
    // Puts a fake xdg-open first on PATH; it writes its argument count and arguments, one per
    // line, to `record` (through a temporary name, so a reader never sees half of it).
    std::string InstallFakeXdgOpen(const std::string& dir, const std::string& record)
    {
        std::string bin = dir + "/bin";
        mkdir(bin.c_str(), 0755);
        std::string script = bin + "/xdg-open";
        // "$#" prints the argument count and "$@" keeps each argument unsplit. A URL passed whole
        // is recorded as "1", then the URL on its own line.
        WriteFile(script,
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'\n"
                  "mv '" + record + ".tmp' '" + record + "'\n");
        chmod(script.c_str(), 0755);
        // The system folders stay on PATH behind the fake one because the script itself needs mv.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        return bin;
    }

    // The handler is a separate process and may finish after OpenURL has returned, so the file is
    // polled. A missing file gives false after 1000 attempts and does not block the test for good.
    bool WaitForFile(const std::string& path)
    {
        for (int i = 0; i < 1000; ++i)
        {
            if (access(path.c_str(), F_OK) == 0)
                return true;
            qvTime::Sleep(10000);
        }
        return false;
    }
}

TEST_F(SysTest, open_url_passes_the_url_as_one_argument_without_a_shell)
{
    std::string record = m_Dir + "/argv";
    InstallFakeXdgOpen(m_Dir, record);

    // Shell syntax inside the URL must reach the handler as plain text.
    std::string marker = m_Dir + "/ran";
    // A shell would split this text at the spaces and run the touch and id commands. Recorded
    // unchanged as a single argument, it shows that no shell saw it.
    std::string url = "https://example.com/a b?q=1&x=$(touch " + marker + ");touch " + marker + " `id`";
    ASSERT_EQ(qvSys::RESULT_OK, qvSys::OpenURL(url.c_str(), 0));
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ("1\n" + url + "\n", ReadText(record));
    // Checked after the record has appeared, when the handler has already been run.
    EXPECT_FALSE(qvSys::Exists(marker.c_str()));

    // The scheme is accepted in upper case as well, and the "_blank" target must not turn into a
    // second argument.
    const char* accepted[] = {"http://example.com", "HTTPS://example.com/", "mailto:someone@example.com"};
    for (const char* text : accepted)
    {
        // The record of the previous round has to go, or WaitForFile would return at once and the
        // old text would be compared.
        unlink(record.c_str());
        ASSERT_EQ(qvSys::RESULT_OK, qvSys::OpenURL(text, "_blank")) << text;
        ASSERT_TRUE(WaitForFile(record)) << text;
        EXPECT_EQ(std::string("1\n") + text + "\n", ReadText(record));
    }
}

TEST_F(SysTest, open_url_refuses_options_and_other_schemes)
{
    std::string record = m_Dir + "/argv";
    InstallFakeXdgOpen(m_Dir, record);

    struct Case { const char* m_Url; const char* m_Reason; };
    // A leading dash is refused even when an accepted scheme follows it, because the handler would
    // take the text for an option. "httpx" shows that the scheme is compared whole and not by its
    // beginning.
    const Case cases[] = {
        {"--help", "would be read as an option"},
        {"-http://example.com", "would be read as an option"},
        {"file:///usr/bin/xterm", "only http, https and mailto URLs are opened"},
        {"/usr/bin/xterm", "only http, https and mailto URLs are opened"},
        {"javascript:alert(1)", "only http, https and mailto URLs are opened"},
        {"httpx://example.com", "only http, https and mailto URLs are opened"},
        {"http://example.com/\nsecond", "control characters"},
        {"", "empty URL"},
        {0, "empty URL"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        const char* label = c.m_Url ? c.m_Url : "(null)";
        EXPECT_EQ(qvSys::RESULT_INVAL, qvSys::OpenURL(c.m_Url, 0)) << label;
        EXPECT_TRUE(m_Log.Contains(c.m_Reason)) << label;
        // A null or empty URL leaves no text to look for; in the other cases the log must show
        // which URL was refused.
        if (c.m_Url && c.m_Url[0])
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Url)) << label;
        }
    }
    // Give a wrongly started handler time to leave its trace.
    qvTime::Sleep(200000);
    EXPECT_FALSE(qvSys::Exists(record.c_str()));
}

TEST_F(SysTest, open_url_without_a_handler_fails)
{
    std::string empty = m_Dir + "/empty";
    mkdir(empty.c_str(), 0755);
    // PATH holds nothing but an empty folder, so the handler cannot be started. The failure must
    // reach the caller as a result, along with the log line naming the URL.
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(qvSys::RESULT_UNKNOWN, qvSys::OpenURL("https://example.com", 0));
    EXPECT_TRUE(m_Log.Contains("Unable to start xdg-open for 'https://example.com'"));
}
