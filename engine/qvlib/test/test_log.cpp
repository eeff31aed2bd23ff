/*
 * Logs lines through qvLog and compares what reaches the places a line can go: registered
 * listeners, standard error, a log file and a custom callback. Most tests use the LogTest fixture,
 * whose LogCapture is itself a listener, so a test calls LogInternal and then reads the captured
 * lines back. Level, debug mode, log file, callback and listeners are state of the whole process;
 * the fixture puts them back after its tests, and the plain tests undo their own changes. The last
 * group covers held lines, which are kept from HoldLines until ReleaseHeldLines writes or drops
 * them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <qvsdk/qvlib/log.h>
#include <qvlib/lib.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

namespace
{
    std::vector<std::string> g_Order;

    void First(qvLog::Severity, const char*, const char*) { g_Order.push_back("first"); }
    void Second(qvLog::Severity, const char*, const char*) { g_Order.push_back("second"); }

    // Runs each test with debug mode off and only its own listeners, as in the shipped player.
    class LogTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Order.clear();
            qvLib::SetDebugMode(false);
            qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
            m_Log.reset(new qvTest::LogCapture);
        }
        // Puts back the process-wide state that a test may have changed, even when an ASSERT ended
        // it early. Later tests, also those without this fixture, start from what is left here.
        void TearDown() override
        {
            m_Log.reset();
            qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
            qvLog::SetCustomLogCallback(0, 0);
            qvLog::CloseLogFile();
            qvLib::SetDebugMode(true);
        }

        std::vector<qvTest::LogLine> Lines() const { return m_Log->Lines(); }

        // Dropped for the one test that logs more than memory should hold.
        std::unique_ptr<qvTest::LogCapture> m_Log;
    };
}

TEST_F(LogTest, lines_carry_severity_name_and_domain)
{
    struct Case { qvLog::Severity m_Severity; const char* m_Expected; };
    const Case cases[] = {
        {qvLog::LOG_SEVERITY_USER_DEBUG, "DEBUG:RESOURCE: value 7\n"},
        {qvLog::LOG_SEVERITY_INFO,       "INFO:RESOURCE: value 7\n"},
        {qvLog::LOG_SEVERITY_WARNING,    "WARNING:RESOURCE: value 7\n"},
        {qvLog::LOG_SEVERITY_ERROR,      "ERROR:RESOURCE: value 7\n"},
        {qvLog::LOG_SEVERITY_FATAL,      "FATAL:RESOURCE: value 7\n"},
    };
    for (const Case& c : cases)
    {
        m_Log->Clear();
        qvLog::LogInternal(c.m_Severity, "RESOURCE", "value %d", 7);
        std::vector<qvTest::LogLine> lines = Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.m_Expected, lines[0].m_Line);
        EXPECT_EQ("RESOURCE", lines[0].m_Domain);
        EXPECT_EQ(c.m_Severity, lines[0].m_Severity);
    }
}

TEST_F(LogTest, debug_lines_need_the_level_lowered)
{
    // SetUp left the level at USER_DEBUG, which DEBUG ranks below, although both print as DEBUG in
    // the line.
    qvLog::LogInternal(qvLog::LOG_SEVERITY_DEBUG, "QVLIB", "hidden");
    EXPECT_TRUE(Lines().empty());
    qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_DEBUG, "QVLIB", "shown");
    ASSERT_EQ(1u, Lines().size());
    EXPECT_EQ("DEBUG:QVLIB: shown\n", Lines()[0].m_Line);

    qvLog::SetLevel(qvLog::LOG_SEVERITY_ERROR);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "below the level");
    EXPECT_EQ(1u, Lines().size());
}

TEST_F(LogTest, overlong_line_is_cut_with_marker)
{
    std::string message(5000, 'x');
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "%s", message.c_str());
    ASSERT_EQ(1u, Lines().size());
    const std::string line = Lines()[0].m_Line;
    // The cut line is 3966 characters including the 23 of the marker. That leaves 3943 of the
    // original: the prefix of 12 and 3931 of the 5000 x's.
    EXPECT_EQ(3966u, line.size());
    const std::string marker = "...\n[Output truncated]\n";
    EXPECT_EQ(marker, line.substr(line.size() - marker.size()));
    EXPECT_EQ("INFO:QVLIB: xxx", line.substr(0, 15));

    // A line of exactly 3966 characters fits; one more does not.
    const size_t prefix = strlen("INFO:QVLIB: ");
    m_Log->Clear();
    // 3966 - 12 - 1 = 3953 characters, the 1 being the newline that ends the line. With 3954 the
    // line would be 3967 long, and it is cut.
    std::string fits(3966 - prefix - 1, 'y');
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "%s", fits.c_str());
    EXPECT_EQ('\n', Lines()[0].m_Line.back());
    EXPECT_EQ(std::string::npos, Lines()[0].m_Line.find("truncated"));
    m_Log->Clear();
    fits.push_back('y');
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "%s", fits.c_str());
    EXPECT_NE(std::string::npos, Lines()[0].m_Line.find("[Output truncated]"));
}

TEST_F(LogTest, listeners_run_newest_first)
{
    qvLog::RegisterLogListener(First);
    qvLog::RegisterLogListener(Second);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "x");
    // Unregistered before the checks, since a failing ASSERT returns at once and would leave both
    // listeners installed for later tests.
    qvLog::UnregisterLogListener(First);
    qvLog::UnregisterLogListener(Second);
    ASSERT_EQ(2u, g_Order.size());
    EXPECT_EQ("second", g_Order[0]);
    EXPECT_EQ("first", g_Order[1]);
}

namespace
{
    void Noop(qvLog::Severity, const char*, const char*) {}
    void Noop2(qvLog::Severity, const char*, const char*) {}
}

TEST_F(LogTest, listener_capacity_and_unknown_unregister_warn)
{
    // The capture's listener is registered already: 31 more fill the array.
    for (int i = 0; i < 31; ++i)
        qvLog::RegisterLogListener(Noop);
    // The warning about a full array is itself a log line and reaches the capture, so the capture
    // is emptied first to make it the only line.
    m_Log->Clear();
    qvLog::RegisterLogListener(Noop2);
    ASSERT_EQ(1u, Lines().size());
    EXPECT_EQ("WARNING:QVLIB: Max qvLog listeners reached (32)\n", Lines()[0].m_Line);

    m_Log->Clear();
    qvLog::UnregisterLogListener(Noop2); // the 33rd was never registered
    ASSERT_EQ(1u, Lines().size());
    EXPECT_EQ("WARNING:QVLIB: qvLog listener not found\n", Lines()[0].m_Line);

    for (int i = 0; i < 31; ++i)
        qvLog::UnregisterLogListener(Noop);
}

namespace
{
    int g_ReentrantCalls = 0;
    // Logs from within a listener. If the inner line were handed to the listeners too, this
    // function would call itself without end; the counter shows how often it was entered.
    void LoggingListener(qvLog::Severity, const char*, const char*)
    {
        ++g_ReentrantCalls;
        qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "from inside a listener");
    }
}

TEST_F(LogTest, listener_that_logs_does_not_reach_listeners_again)
{
    g_ReentrantCalls = 0;
    qvLog::RegisterLogListener(LoggingListener);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "outer");
    qvLog::UnregisterLogListener(LoggingListener);
    EXPECT_EQ(1, g_ReentrantCalls);
    ASSERT_EQ(1u, Lines().size());
    EXPECT_EQ("INFO:QVLIB: outer\n", Lines()[0].m_Line);
}

namespace
{
    // Thread A's listener holds the listeners busy until thread B has logged.
    volatile int g_Stage = 0;
    int g_SeenFromOther = 0;

    // Serves both lines of the test. For the main thread's line it moves g_Stage from 0 to 1 and
    // stays inside the listener until the stage is 2; for the other thread's line it only counts
    // and returns.
    void BlockingListener(qvLog::Severity, const char*, const char* line)
    {
        if (strstr(line, "from other"))
        {
            __atomic_add_fetch(&g_SeenFromOther, 1, __ATOMIC_SEQ_CST);
            return;
        }
        if (strstr(line, "from main"))
        {
            __atomic_store_n(&g_Stage, 1, __ATOMIC_SEQ_CST);
            // The wait ends after 5000 sleeps even if the stage never changes, so a logger that
            // makes the other thread wait for the listeners slows the test down instead of hanging
            // it.
            for (int i = 0; i < 5000 && __atomic_load_n(&g_Stage, __ATOMIC_SEQ_CST) != 2; ++i)
                qvTime::Sleep(1000);
        }
    }

    // Logs only from stage 1 on, while the main thread is still inside its listener. Stage 2
    // follows once LogInternal has returned, and lets that listener go.
    void OtherThread(void*)
    {
        while (__atomic_load_n(&g_Stage, __ATOMIC_SEQ_CST) != 1)
            qvTime::Sleep(1000);
        qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "from other");
        __atomic_store_n(&g_Stage, 2, __ATOMIC_SEQ_CST);
    }
}

// The stage is reset before the thread exists, and the thread is joined before the listener is
// unregistered and the count is read. Without the fixture, debug mode is switched here by hand.
TEST(LogThreads, line_from_another_thread_reaches_listeners_while_they_run)
{
    qvLib::SetDebugMode(false);
    g_Stage = 0;
    g_SeenFromOther = 0;
    qvLog::RegisterLogListener(BlockingListener);
    qvThread::Thread other = qvThread::New(OtherThread, 0x10000, 0, "other");
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "from main");
    qvThread::Join(other);
    qvLog::UnregisterLogListener(BlockingListener);
    qvLib::SetDebugMode(true);
    EXPECT_EQ(1, __atomic_load_n(&g_SeenFromOther, __ATOMIC_SEQ_CST));
}

// Depends on there being no listener and no log file: a plain test has no capture, and the fixture
// removes its own capture and closes the file after each of its tests.
TEST(LogQuiet, nothing_is_formatted_without_debug_mode_or_listeners)
{
    qvLib::SetDebugMode(false);
    // Formatting this would read through a wild pointer; with nobody to see it, it must not happen.
    const char* never_read = (const char*)(uintptr_t)8;
    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "%s", never_read);
    qvLib::SetDebugMode(true);
    SUCCEED();
}

namespace
{
    // The process id keeps test processes that run at the same time from sharing a file. With
    // TMPDIR unset, process 4242 and "cap.txt" give /tmp/qvlog_4242_cap.txt.
    std::string TempPath(const char* name)
    {
        const char* dir = getenv("TMPDIR");
        std::string path = std::string(dir ? dir : "/tmp") + "/qvlog_" + std::to_string(getpid()) + "_" + name;
        return path;
    }

    void CustomCallback(void* context, const char* line)
    {
        ((std::vector<std::string>*)context)->push_back(line);
    }

    // Sends standard error to /dev/null for the life of the scope.
    struct SilenceStderr
    {
        SilenceStderr()
        {
            fflush(stderr);
            m_Saved = dup(STDERR_FILENO);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDERR_FILENO);
            close(null_fd);
        }
        ~SilenceStderr()
        {
            dup2(m_Saved, STDERR_FILENO);
            close(m_Saved);
        }
        int m_Saved;
    };
}

// One line is logged in each of three situations: debug mode on, debug mode off with the capture
// listening, and debug mode off with nobody listening. The file should hold all three, standard
// error only the first of them.
TEST_F(LogTest, log_file_is_truncated_and_written_with_debug_mode_on_or_off_while_stderr_gets_debug_mode_only)
{
    std::string path = TempPath("file.txt");
    qvTest::WriteFile(path, "old contents\n");
    qvLib::SetDebugMode(true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qvLog::SetLogFile(path.c_str()));
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "to the file");
    qvLib::SetDebugMode(false);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "file and listeners");
    // The file is asked for by the game: without any listener a line still reaches it.
    m_Log.reset();
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "file only");
    m_Log.reset(new qvTest::LogCapture);
    std::string err = testing::internal::GetCapturedStderr();
    qvLog::CloseLogFile();

    // SetLogFile logs an INFO line of its own, which is the first in the file it has just opened.
    EXPECT_EQ("INFO:QVLIB: Writing log to: " + path + "\nWARNING:QVLIB: to the file\n"
              "WARNING:QVLIB: file and listeners\nWARNING:QVLIB: file only\n", qvTest::ReadText(path));
    EXPECT_NE(std::string::npos, err.find("WARNING:QVLIB: to the file\n"));
    EXPECT_EQ(std::string::npos, err.find("file and listeners"));
    EXPECT_EQ(std::string::npos, err.find("file only"));
    unlink(path.c_str());
}

// The first opening empties what an earlier process left, while the second opening of the same
// path keeps what this process wrote. Each opening adds its own INFO line, hence two of them in
// the first file.
TEST_F(LogTest, reopening_the_last_log_file_appends_while_another_path_starts_afresh)
{
    std::string first = TempPath("reopen_first.txt");
    std::string second = TempPath("reopen_second.txt");
    qvTest::WriteFile(first, "from an earlier process\n");
    qvTest::WriteFile(second, "from an earlier process\n");
    ASSERT_TRUE(qvLog::SetLogFile(first.c_str()));
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "first engine");
    // The rebooted engine asks for the same file.
    ASSERT_TRUE(qvLog::SetLogFile(first.c_str()));
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "second engine");
    ASSERT_TRUE(qvLog::SetLogFile(second.c_str()));
    qvLog::CloseLogFile();

    EXPECT_EQ("INFO:QVLIB: Writing log to: " + first + "\nWARNING:QVLIB: first engine\n"
              "INFO:QVLIB: Writing log to: " + first + "\nWARNING:QVLIB: second engine\n", qvTest::ReadText(first));
    EXPECT_EQ("INFO:QVLIB: Writing log to: " + second + "\n", qvTest::ReadText(second));
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST_F(LogTest, failed_log_file_is_fatal_line_and_false)
{
    EXPECT_FALSE(qvLog::SetLogFile("/nonexistent-folder/log.txt"));
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ("FATAL:QVLIB: Failed to open log-file '/nonexistent-folder/log.txt'\n", Lines().back().m_Line);
}

TEST_F(LogTest, custom_callback_replaces_stderr_and_file)
{
    std::string path = TempPath("custom.txt");
    qvLib::SetDebugMode(true);
    ASSERT_TRUE(qvLog::SetLogFile(path.c_str()));
    std::vector<std::string> custom;
    // Installed after SetLogFile, so the INFO line of the opening goes to the file and the
    // callback receives exactly one line.
    qvLog::SetCustomLogCallback(CustomCallback, &custom);
    testing::internal::CaptureStderr();
    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "custom only");
    std::string err = testing::internal::GetCapturedStderr();
    // Removed while the vector still exists. The fixture would do it too, but only after this
    // local is destroyed.
    qvLog::SetCustomLogCallback(0, 0);
    qvLog::CloseLogFile();

    ASSERT_EQ(1u, custom.size());
    EXPECT_EQ("ERROR:QVLIB: custom only\n", custom[0]);
    EXPECT_EQ("", err);
    EXPECT_EQ(std::string::npos, qvTest::ReadText(path).find("custom only"));
    unlink(path.c_str());
}

// Each line takes 12 + 3000 + 1 = 3013 bytes. The cap of 33,554,432 bytes has room for about
// 11,136 of them, so some 860 of the 12,000 find the file full.
TEST_F(LogTest, log_file_stops_at_32_mib_of_lines)
{
    m_Log.reset(); // keep millions of lines out of memory
    std::string path = TempPath("cap.txt");
    qvLib::SetDebugMode(true);
    {
        // Debug mode sends every line to standard error as well, about 36 MB here. The inner block
        // gives it back before the checks, also when the ASSERT returns early.
        SilenceStderr silence;
        qvLog::LogInitialize();
        ASSERT_TRUE(qvLog::SetLogFile(path.c_str()));
        std::string payload(3000, 'p');
        // 12,000 lines of just over 3000 bytes pass the 32 MiB cap.
        for (int i = 0; i < 12000; ++i)
            qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "%s", payload.c_str());
        // At 25 bytes this line could still fit into a gap left by a refused line of 3013, so its
        // absence below shows that the file stays stopped.
        qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "past the cap");
        qvLog::CloseLogFile();
    }
    m_Log.reset(new qvTest::LogCapture);
    std::string contents = qvTest::ReadText(path);
    EXPECT_LT(contents.size(), (size_t)qvLog::MAX_LOG_FILE_SIZE);
    // The first line that no longer fits is 3013 bytes long, so a gap of 4096 or more would mean
    // that writing stopped too soon.
    EXPECT_GT(contents.size(), (size_t)qvLog::MAX_LOG_FILE_SIZE - 4096);
    EXPECT_EQ(std::string::npos, contents.find("past the cap"));
    unlink(path.c_str());
    qvLog::LogInitialize();
}

// ---- Held lines -------------------------------------------------------------------------

TEST_F(LogTest, held_lines_at_or_above_the_severity_reach_stderr_only_when_released_so)
{
    testing::internal::CaptureStderr();
    qvLog::HoldLines(qvLog::LOG_SEVERITY_WARNING);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_INFO, "QVLIB", "below the severity");
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "QVLIB", "held warning");
    qvLog::LogInternal(qvLog::LOG_SEVERITY_FATAL, "ENGINE", "held fatal");
    std::string before = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    qvLog::ReleaseHeldLines(true);
    // Held no more: a later line and a second release reach nobody's console.
    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "after the release");
    qvLog::ReleaseHeldLines(true);
    std::string released = testing::internal::GetCapturedStderr();

    EXPECT_EQ("", before);
    EXPECT_EQ("WARNING:QVLIB: held warning\nFATAL:ENGINE: held fatal\n", released);
    // The listeners see every line as before.
    EXPECT_EQ(4u, Lines().size());
}

TEST_F(LogTest, held_lines_released_without_stderr_are_dropped_and_debug_mode_writes_them_once)
{
    testing::internal::CaptureStderr();
    qvLog::HoldLines(qvLog::LOG_SEVERITY_ERROR);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "went well after all");
    qvLog::ReleaseHeldLines(false);
    // A new hold starts empty: the line dropped above must not turn up when this one is released.
    qvLog::HoldLines(qvLog::LOG_SEVERITY_ERROR);
    // Standard error has the line already.
    qvLib::SetDebugMode(true);
    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "in debug mode");
    qvLog::ReleaseHeldLines(true);
    EXPECT_EQ("ERROR:QVLIB: in debug mode\n", testing::internal::GetCapturedStderr());
}

TEST_F(LogTest, held_lines_keep_the_newest_whole_lines_and_count_the_ones_dropped)
{
    m_Log.reset();
    std::string payload(3000, 'p');
    qvLog::HoldLines(qvLog::LOG_SEVERITY_ERROR);
    // Lines of 3021 bytes: five fit in 16 KiB.
    for (int i = 0; i < 8; ++i)
        qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "%d %s", i, payload.c_str());
    testing::internal::CaptureStderr();
    qvLog::ReleaseHeldLines(true);
    std::string released = testing::internal::GetCapturedStderr();
    m_Log.reset(new qvTest::LogCapture);

    std::string expected = "[3 earlier lines not kept]\n";
    for (int i = 3; i < 8; ++i)
        expected += "ERROR:QVLIB: " + std::to_string(i) + " " + payload + "\n";
    EXPECT_EQ(expected, released);
}

namespace
{
    // Four threads with 50 lines each make 200 lines of at most 21 bytes, 4200 bytes in all. That
    // stays well below the 16 KiB kept for held lines; much larger values here would make lines
    // drop out and break the count.
    const int HELD_THREADS = 4;
    const int HELD_LINES_PER_THREAD = 50;

    void LogHeldLines(void*)
    {
        for (int i = 0; i < HELD_LINES_PER_THREAD; ++i)
            qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "QVLIB", "held %d", i);
    }
}

TEST(LogThreads, lines_held_from_several_threads_are_all_kept_whole)
{
    qvLib::SetDebugMode(false);
    qvLog::HoldLines(qvLog::LOG_SEVERITY_ERROR);
    qvThread::Thread threads[HELD_THREADS];
    for (qvThread::Thread& thread : threads)
        thread = qvThread::New(LogHeldLines, 0x10000, 0, "held");
    for (qvThread::Thread& thread : threads)
        qvThread::Join(thread);
    testing::internal::CaptureStderr();
    qvLog::ReleaseHeldLines(true);
    std::string released = testing::internal::GetCapturedStderr();
    qvLib::SetDebugMode(true);

    size_t lines = 0;
    for (size_t at = 0; (at = released.find("ERROR:QVLIB: held ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ((size_t)(HELD_THREADS * HELD_LINES_PER_THREAD), lines);
    // As many line ends as line starts: no line is torn or run into another, and no note about
    // dropped lines was added, which would bring a newline of its own.
    EXPECT_EQ((size_t)(HELD_THREADS * HELD_LINES_PER_THREAD), (size_t)std::count(released.begin(), released.end(), '\n'));
}
