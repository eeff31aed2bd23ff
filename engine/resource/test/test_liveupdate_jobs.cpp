#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/mutex.h>
#include <resource/liveupdate.h>

#include "liveupdate_test_util.h"

using namespace qvLiveUpdateTest;

// This suite is linked with fsync wrapped (-Wl,--wrap=fsync): every fsync the engine code makes is
// recorded with the path its descriptor names and that file's size at the time.
namespace
{
    struct Synced
    {
        std::string m_Path;
        long long   m_Size;
    };
    std::mutex          g_SyncedMutex;
    std::vector<Synced> g_Synced;
}

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof(path) - 1);
    struct stat info;
    long long size = fstat(fd, &info) == 0 ? (long long)info.st_size : -1;
    {
        std::lock_guard<std::mutex> lock(g_SyncedMutex);
        g_Synced.push_back({length > 0 ? std::string(path, (size_t)length) : std::string(), size});
    }
    return __real_fsync(fd);
}

namespace
{
    // Clock ticks the process's "liveupdate" thread has run for, or -1 when it is not found.
    long WorkerTicks()
    {
        DIR* tasks = opendir("/proc/self/task");
        long ticks = -1;
        while (dirent* entry = tasks ? readdir(tasks) : nullptr)
        {
            std::string dir = std::string("/proc/self/task/") + entry->d_name;
            std::ifstream comm(dir + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name != "liveupdate")
                continue;
            std::ifstream stat(dir + "/stat");
            std::string line;
            std::getline(stat, line);
            // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i)
            {
                if (i == 14)
                    utime = std::stol(field);
                if (i == 15)
                    stime = std::stol(field);
            }
            ticks = utime + stime;
        }
        if (tasks)
            closedir(tasks);
        return ticks;
    }

    struct Queued
    {
        Download                              m_Download;
        qvResourceArchive::LiveUpdateResource m_Resource;
        Callback                              m_Callback;
    };

    void Queue(Queued* job)
    {
        job->m_Resource = job->m_Download.Resource();
        ASSERT_EQ(qvLiveUpdate::RESULT_OK,
                  qvLiveUpdate::StoreResourceAsync(qvLiveUpdate::GetCurrentManifest(), job->m_Download.m_Digest.c_str(),
                                                   (uint32_t)job->m_Download.m_Digest.size(), &job->m_Resource, OnJob,
                                                   &job->m_Callback));
    }

    const char* const THREE[3] = {"/docs/excluded.testc", "/a/c.testc", "/dep/child.testc"};

    class LiveUpdateJobs : public LiveUpdateGame
    {
    protected:
        // Queues the three resources the game leaves out, in this order, in one frame.
        void QueueThree(Queued* jobs)
        {
            for (int i = 0; i < 3; ++i)
            {
                jobs[i].m_Download = MakeDownload(THREE[i]);
                Queue(&jobs[i]);
            }
        }
    };

    TEST_F(LiveUpdateJobs, jobs_queued_in_one_frame_run_newest_first_each_on_the_index_before_it)
    {
        StartUp();
        Queued jobs[3];
        QueueThree(jobs);
        ASSERT_TRUE(RunFrames({&jobs[0].m_Callback, &jobs[1].m_Callback, &jobs[2].m_Callback}));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(jobs[i].m_Callback.m_Success) << THREE[i];
            EXPECT_EQ(2 - i, jobs[i].m_Callback.m_Order) << THREE[i];
            EXPECT_TRUE(pthread_equal(pthread_self(), jobs[i].m_Callback.m_Thread));
        }
        ShutDown();

        // The last index written holds all three.
        StartUp();
        for (const char* path : THREE)
            EXPECT_EQ(qvTest::ReadText(qvResourceTest::TreeDir() + path), Text(path)) << path;
    }

    // While a loading thread holds the factory lock, a finished job's outcome waits, and so do
    // the jobs behind it; the worker sleeps meanwhile instead of spinning.
    TEST_F(LiveUpdateJobs, a_held_factory_lock_delays_outcomes_and_the_worker_sleeps_meanwhile)
    {
        StartUp();
        Queued jobs[2];
        jobs[0].m_Download = MakeDownload("/docs/excluded.testc");
        jobs[1].m_Download = MakeDownload("/a/c.testc");
        Queue(&jobs[0]);
        Queue(&jobs[1]);
        qvLiveUpdate::Update();

        std::atomic<bool> locked(false);
        std::atomic<bool> release(false);
        std::thread loader([&]() {
            qvMutex::HMutex mutex = qvResource::GetLoadMutex(m_Factory);
            qvMutex::Lock(mutex);
            locked = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            qvMutex::Unlock(mutex);
        });
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        // Let the first job finish; its outcome cannot be applied.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long before = WorkerTicks();
        ASSERT_GE(before, 0);
        for (int i = 0; i < 300; ++i)
        {
            qvLiveUpdate::Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        long spent = WorkerTicks() - before;
        EXPECT_FALSE(jobs[0].m_Callback.m_Called);
        EXPECT_FALSE(jobs[1].m_Callback.m_Called);
        // A spinning worker would have used most of these 300 ms (about 30 ticks).
        EXPECT_LE(spent, 5);

        release = true;
        loader.join();
        ASSERT_TRUE(RunFrames({&jobs[0].m_Callback, &jobs[1].m_Callback}));
        EXPECT_TRUE(jobs[0].m_Callback.m_Success);
        EXPECT_TRUE(jobs[1].m_Callback.m_Success);
        ShutDown();
    }

    TEST_F(LiveUpdateJobs, no_callback_runs_once_liveupdate_is_finalized)
    {
        StartUp();
        Queued jobs[3];
        QueueThree(jobs);
        // Moved to the worker, one maybe running, none applied yet.
        qvLiveUpdate::Update();
        Queued late;
        late.m_Download = MakeDownload("/docs/excluded.testc");
        Queue(&late);
        ShutDown();

        StartUp();
        for (int i = 0; i < 50; ++i)
        {
            qvLiveUpdate::Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(jobs[i].m_Callback.m_Called) << THREE[i];
        EXPECT_FALSE(late.m_Callback.m_Called);
        EXPECT_EQ(0, CallbackCount());
        ShutDown();
    }
    // A store's "true" means its bytes survive a power cut: the data file holds the payload on
    // disk, the index that the next start-up renames into place is on disk whole, and so are the
    // folder entries of both; likewise the reference a stored zip archive leaves.
    TEST_F(LiveUpdateJobs, a_store_reported_done_has_its_data_index_and_folder_on_disk)
    {
        StartUp();
        {
            std::lock_guard<std::mutex> lock(g_SyncedMutex);
            g_Synced.clear();
        }
        Callback callback;
        ASSERT_TRUE(Store(MakeDownload("/docs/excluded.testc"), &callback));
        std::vector<Synced> synced;
        {
            std::lock_guard<std::mutex> lock(g_SyncedMutex);
            synced = g_Synced;
        }
        auto size = [](const std::string& path) {
            struct stat info;
            return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -2;
        };
        auto was_synced = [&](const std::string& path, long long bytes) {
            for (const Synced& s : synced)
            {
                if (s.m_Path == path && (bytes < 0 || s.m_Size == bytes))
                    return true;
            }
            return false;
        };
        std::string data = m_Folder + "/liveupdate.arcd";
        std::string index = m_Folder + "/liveupdate.arci.tmp";
        EXPECT_TRUE(was_synced(data, size(data))) << data;
        // Each is written whole under a name of its own, flushed, and moved into place.
        EXPECT_TRUE(was_synced(index + ".part", size(index))) << index;
        EXPECT_TRUE(was_synced(m_Folder, -1)) << m_Folder;

        // A stored zip archive: its reference, which the next start-up renames into place.
        {
            std::lock_guard<std::mutex> lock(g_SyncedMutex);
            g_Synced.clear();
        }
        Callback zip;
        std::string zip_path = qvResourceTest::FixtureDir() + "/zips/good.zip";
        ASSERT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::StoreArchiveAsync(zip_path.c_str(), OnJob, &zip));
        ASSERT_TRUE(RunFrames({&zip}));
        ASSERT_TRUE(zip.m_Success);
        {
            std::lock_guard<std::mutex> lock(g_SyncedMutex);
            synced = g_Synced;
        }
        std::string reference = m_Folder + "/liveupdate.ref.tmp";
        EXPECT_TRUE(was_synced(reference + ".part", (long long)zip_path.size())) << reference;
        EXPECT_EQ(zip_path, qvTest::ReadText(reference));
        EXPECT_TRUE(was_synced(m_Folder, -1)) << m_Folder;
        ShutDown();
    }
}
