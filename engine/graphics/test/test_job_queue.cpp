// The upload worker on a real auxiliary context (private Xvfb, Mesa): synchronous jobs without a
// worker, last-in-first-out order, growth of the job array, and a stop that hands the jobs the
// worker had not reached to the stopping thread.

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <glfw/glfw.h>
#include <qvtest/display.h>
#include <qvtest/log_capture.h>

#include "async/job_queue.h"

using namespace qvGraphics;

namespace
{
    // One display serves the whole suite, owned through this pointer, while SetUp and TearDown
    // open and close a window on it for each test.
    qvTest::TestDisplay* g_Display = nullptr;

    // What the test jobs record: their ids in the order they ran, and the threads they ran on.
    std::mutex               g_Mutex;
    // A job adds its id and a completion adds the negated id, so job 7 with a completion leaves 7,
    // -7. Id 0 has no distinct negative and is used only without a completion.
    std::vector<int>         g_Ran;
    std::vector<std::string> g_Threads;
    // Runs parallel to g_Threads, with one entry per RecordJob. Completions add nothing here, so
    // it can be shorter than g_Ran.
    std::vector<pthread_t>   g_ThreadIds;

    void RecordJob(void* user_data)
    {
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // All three vectors grow under one lock, so a reader that sees an id in g_Ran also finds
        // its thread recorded.
        std::lock_guard<std::mutex> lock(g_Mutex);
        // The id travels in the pointer value itself, so there is nothing to allocate or free.
        g_Ran.push_back((int)(intptr_t)user_data);
        g_Threads.push_back(name);
        g_ThreadIds.push_back(pthread_self());
    }

    void RecordCompletion(void* user_data)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Ran.push_back(-(int)(intptr_t)user_data);
    }

    // A job that holds the worker until the gate opens.
    std::atomic<bool> g_Started;
    // Set by the test thread and polled by the worker, while g_Started goes the other way. Both
    // are atomic because g_Mutex does not guard them.
    std::atomic<bool> g_Gate;

    void GateJob(void*)
    {
        g_Started = true;
        while (!g_Gate)
            usleep(1000);
    }

    Job MakeJob(int id, bool with_completion = false)
    {
        Job job;
        job.m_UserData = (void*)(intptr_t)id;
        job.m_Func = RecordJob;
        job.m_FuncComplete = with_completion ? RecordCompletion : 0;
        return job;
    }

    // Returns a copy, so callers compare without holding the lock. It must not be called with
    // g_Mutex held, since the mutex is not recursive.
    std::vector<int> Ran()
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        return g_Ran;
    }

    class JobQueueTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            g_Display = new qvTest::TestDisplay();
            if (!g_Display->Start())
                FAIL() << "no test display: " << g_Display->Error();
        }
        static void TearDownTestSuite()
        {
            delete g_Display;
            g_Display = nullptr;
        }

        void SetUp() override
        {
            ASSERT_EQ(glfwInit(), 1);
            glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
            glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
            glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
            glfwOpenWindowHint(GLFW_OPENGL_FORWARD_COMPAT, 1);
            glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
            ASSERT_EQ(glfwOpenWindow(64, 64, 8, 8, 8, 8, 24, 8, GLFW_WINDOW), 1);
            ASSERT_EQ(glfwQueryAuxContext(), 1);
            // The records are globals that outlive a test, and the previous TearDown left the gate
            // open, so both are reset here.
            std::lock_guard<std::mutex> lock(g_Mutex);
            g_Ran.clear();
            g_Threads.clear();
            g_ThreadIds.clear();
            g_Started = false;
            g_Gate = false;
        }
        void TearDown() override
        {
            // A test that ended early may have left the worker looping in GateJob, so the gate
            // opens before the stop. The stop in turn comes before glfwTerminate takes the
            // contexts away.
            g_Gate = true;
            AsyncFinalize();
            glfwTerminate();
        }

        // Starts the worker and parks it in a gate job.
        static void HoldWorker()
        {
            AsyncInitialize();
            // Without a worker the push below would run GateJob on this thread, and nobody would
            // be left to open the gate.
            ASSERT_TRUE(IsAsyncJobQueueRunning());
            Job gate = {0, GateJob, 0};
            JobQueuePush(gate);
            // The worker must have taken the gate job before the caller pushes more. As the newest
            // job runs first, later jobs could otherwise overtake the gate.
            while (!g_Started)
                usleep(1000);
        }

        static void WaitForJobs(size_t count)
        {
            // Gives up after 5000 sleeps of a millisecond without failing; the caller's own check
            // then reports what is missing. Completions count as entries too.
            for (int i = 0; i < 5000 && Ran().size() < count; ++i)
                usleep(1000);
        }
    };
}

TEST_F(JobQueueTest, without_a_worker_a_push_runs_the_job_and_its_completion_before_returning)
{
    ASSERT_FALSE(IsAsyncJobQueueRunning());
    JobQueuePush(MakeJob(7, true));
    EXPECT_EQ(Ran(), (std::vector<int>{7, -7}));
    EXPECT_TRUE(pthread_equal(g_ThreadIds[0], pthread_self()));
}

TEST_F(JobQueueTest, no_worker_starts_without_an_auxiliary_context)
{
    glfwCloseWindow();
    ASSERT_EQ(glfwQueryAuxContext(), 0);
    qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
    qvTest::LogCapture log;
    AsyncInitialize();
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
    EXPECT_FALSE(IsAsyncJobQueueRunning());
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"AsyncInitialize: Initializing auxillary context..",
                                                        "AsyncInitialize: Auxillary context unsupported"}));
}

TEST_F(JobQueueTest, a_burst_of_jobs_runs_newest_first_on_the_worker)
{
    qvLog::SetLevel(qvLog::LOG_SEVERITY_DEBUG);
    qvTest::LogCapture log;
    HoldWorker();
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_DEBUG, "AsyncInitialize: Auxillary context enabled"));

    JobQueuePush(MakeJob(1));
    JobQueuePush(MakeJob(2, true));
    JobQueuePush(MakeJob(3));
    g_Gate = true;
    // Three jobs and one completion make four entries; GateJob records nothing.
    WaitForJobs(4);
    EXPECT_EQ(Ran(), (std::vector<int>{3, 2, -2, 1}));
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (const std::string& thread : g_Threads)
        EXPECT_EQ(thread, "graphicsworker");
}

TEST_F(JobQueueTest, a_full_job_array_grows_by_32)
{
    HoldWorker();
    EXPECT_EQ(GetJobQueueCapacity(), 32u);
    // The gate job has already left the array, so these 32 fill it exactly and only the 33rd push
    // makes it grow.
    for (int i = 0; i < 32; ++i)
        JobQueuePush(MakeJob(i));
    EXPECT_EQ(GetJobQueueCapacity(), 32u);
    JobQueuePush(MakeJob(32));
    EXPECT_EQ(GetJobQueueCapacity(), 64u);
    g_Gate = true;
    WaitForJobs(33);
    EXPECT_EQ(Ran().size(), 33u);
    // A restart begins again at 32.
    AsyncFinalize();
    AsyncInitialize();
    EXPECT_EQ(GetJobQueueCapacity(), 32u);
}

TEST_F(JobQueueTest, a_stop_runs_the_jobs_the_worker_had_not_reached_on_the_stopping_thread)
{
    HoldWorker();
    JobQueuePush(MakeJob(1));
    JobQueuePush(MakeJob(2));
    JobQueuePush(MakeJob(3));

    pthread_t stopper_id;
    // The stop needs a thread of its own, because this one still has to open the gate that holds
    // the worker.
    std::thread stopper([&stopper_id] {
        stopper_id = pthread_self();
        AsyncFinalize();
    });
    // The worker is let go only once the stop has begun, so the three jobs are left to the stop.
    while (IsJobQueueRunFlagSet())
        usleep(1000);
    g_Gate = true;
    stopper.join();

    EXPECT_FALSE(IsAsyncJobQueueRunning());
    EXPECT_EQ(Ran(), (std::vector<int>{3, 2, 1}));
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (pthread_t thread : g_ThreadIds)
            EXPECT_TRUE(pthread_equal(thread, stopper_id));
    }

    // From now on pushes run at once.
    JobQueuePush(MakeJob(4));
    EXPECT_EQ(Ran().back(), 4);
}
