/*
 * Tests the test helpers themselves: heap counting, log capture, files, the file size limit, the
 * small disk and child processes. Tests that touch files start from a MakeTempDir folder, so
 * leftovers of an earlier run do not count. WriteError returns the errno of a real write, which
 * lets the limit and disk tests tell EFBIG from ENOSPC.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <qvtest/disk.h>
#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

// Called through volatile pointers so the optimiser cannot drop an allocation it can see freed.
static void* (*volatile g_Malloc)(size_t) = malloc;
static void (*volatile g_Free)(void*) = free;

TEST(TestSupport, heap_calls_count_malloc_and_new_on_the_calling_thread)
{
    // The counts go into locals before the first EXPECT, so that nothing the checks allocate can
    // fall between them.
    uint64_t before = qvTest::ThreadHeapCalls();
    void* p = g_Malloc(24);
    uint64_t after_malloc = qvTest::ThreadHeapCalls();
    int* volatile q = new int(3);
    uint64_t after_new = qvTest::ThreadHeapCalls();
    delete q;
    g_Free(p);
    EXPECT_EQ(before + 1, after_malloc);
    EXPECT_EQ(before + 2, after_new);
    // The two frees came after after_new was taken, so an equal count shows that they add nothing.
    EXPECT_EQ(after_new, qvTest::ThreadHeapCalls());

    uint64_t process = qvTest::ProcessHeapCalls();
    std::thread other([] { g_Free(g_Malloc(8)); });
    other.join();
    // At least one, not exactly one, because starting a thread may allocate too.
    EXPECT_GE(qvTest::ProcessHeapCalls(), process + 1);
}

TEST(TestSupport, log_capture_sees_lines_with_their_severity_and_message)
{
    qvTest::LogCapture log;
    qvLog::LogInternal(qvLog::LOG_SEVERITY_WARNING, "TEST", "seen %d", 7);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "seen 7"));
    EXPECT_FALSE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "seen 7"));
    EXPECT_EQ(1u, log.Count("seen"));
    log.Clear();
    EXPECT_FALSE(log.Contains("seen"));
}

TEST(TestSupport, files_round_trip_in_a_fresh_folder)
{
    std::string dir = qvTest::MakeTempDir("test_support");
    qvTest::WriteFile(dir + "/a.bin", std::vector<uint8_t>{0, 1, 255});
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 255}), qvTest::ReadFile(dir + "/a.bin"));
    EXPECT_EQ("00 01ff", qvTest::ToHex(qvTest::ReadFile(dir + "/a.bin").data(), 1) + " " +
                             qvTest::ToHex(qvTest::ReadFile(dir + "/a.bin").data() + 1, 2));
    // The same name gives the same path but an emptied folder, which is why a.bin can no longer be
    // read below.
    EXPECT_EQ(dir, qvTest::MakeTempDir("test_support"));
    EXPECT_NE(std::string::npos, qvTest::MakeTestDir("x").find("/TestSupport.files_round_trip_in_a_fresh_folder_x"));
    std::vector<uint8_t> none;
    EXPECT_FALSE(qvTest::TryReadFile(dir + "/a.bin", &none));
}

namespace
{
    // The errno of writing `bytes` bytes to a new file, 0 when all of them were written.
    int WriteError(const std::string& path, size_t bytes)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return errno;
        std::vector<char> data(bytes, 'x');
        size_t done = 0;
        int error = 0;
        // A write that crosses the limit may be cut short instead of failing: with a limit of
        // 1000, writing 1001 bytes can first take 1000, and only the next call, for the last byte,
        // returns EFBIG.
        while (done < bytes && error == 0)
        {
            ssize_t n = write(fd, data.data() + done, bytes - done);
            if (n < 0)
                error = errno;
            else
                done += (size_t)n;
        }
        close(fd);
        return error;
    }
}

TEST(TestSupport, a_file_size_limit_fails_writes_past_it_until_it_goes)
{
    std::string dir = qvTest::MakeTempDir("test_support_limit");
    {
        // The inner scope ends the limit, so the same write succeeds after it.
        qvTest::FileSizeLimit limit(1000);
        EXPECT_EQ(0, WriteError(dir + "/small", 1000));
        EXPECT_EQ(EFBIG, WriteError(dir + "/large", 1001));
    }
    EXPECT_EQ(0, WriteError(dir + "/large", 1001));
}

TEST(TestSupport, a_small_disk_fills_up_and_only_this_process_sees_it)
{
    std::string dir = qvTest::MakeTempDir("test_support_disk") + "/mount";
    qvTest::SmallDisk disk(dir, 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    EXPECT_EQ(ENOSPC, WriteError(dir + "/large", 65 * 1024));
    // This is the mount table as process 1 sees it. The blanks around the path keep a longer path
    // from matching.
    EXPECT_EQ("", qvTest::CommandOutput("grep ' " + dir + " ' /proc/1/mounts"));
    // The failed write has used up the space; it must be free again for Fill to reach the full 64
    // KiB.
    unlink((dir + "/large").c_str());
    EXPECT_EQ(64u * 1024, disk.Fill("filler"));
    EXPECT_EQ(ENOSPC, WriteError(dir + "/more", 1));
}

TEST(TestSupport, a_child_sees_the_given_environment_over_the_inherited_one)
{
    setenv("QVTEST_CHOICE", "inherited", 1);
    // The name starts like QVTEST_CHOICE, so it also shows that only a whole name is replaced.
    setenv("QVTEST_CHOICE_KEPT", "kept", 1);
    qvTest::Process child({"sh", "-c", "echo \"$QVTEST_CHOICE $QVTEST_CHOICE_KEPT\""}, {"QVTEST_CHOICE=given"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ("given kept", child.WaitForLine("given", 5000));
    EXPECT_EQ(0, child.Wait(5000));
    // The settings belong to the whole test process and would reach later tests.
    unsetenv("QVTEST_CHOICE");
    unsetenv("QVTEST_CHOICE_KEPT");
}
