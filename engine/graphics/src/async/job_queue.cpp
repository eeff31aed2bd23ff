// The upload worker's queue: a last-in-first-out job array under a mutex, and a condition variable
// that wakes the worker. Jobs run outside the lock, one at a time.
//
// The run flag is read by the worker and cleared by the stopping thread; it is atomic, and it is
// cleared under the mutex so a worker about to wait cannot miss the wake-up. Jobs the worker did
// not reach when it stopped are run by the stopping thread instead of being dropped: each carries
// an upload slot, a pending bit or a texture to delete, and a dropped one would leave its
// texture pending (and undeletable) for good.

#include <atomic>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/condition_variable.h>
#include <qvlib/mutex.h>
#include <qvlib/thread.h>

#include <glfw/glfw.h>

#include "async/job_queue.h"

namespace qvGraphics
{
    static const uint32_t JOB_QUEUE_CAPACITY_STEP = 32;
    static const uint32_t WORKER_STACK_SIZE = 0x80000;

    struct JobQueue
    {
        // Main thread only.
        qvThread::Thread                        m_JobThread;

        // Guarded by m_Mutex; the storage is kept across stop and start.
        qvArray<Job>                            m_Jobs;
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_Condition;

        std::atomic<bool>                       m_Running;
    };

    static JobQueue g_JobQueue;

    static void RunJob(const Job& job)
    {
        QV_ASSERT(job.m_Func);
        job.m_Func(job.m_UserData);
        if (job.m_FuncComplete)
            job.m_FuncComplete(job.m_UserData);
    }

    static void AsyncThread(void*)
    {
        JobQueue& queue = g_JobQueue;
        // A failure is reported by the window layer; the integrity check is what catches a worker
        // that cannot upload.
        glfwAcquireAuxContext();
        for (;;)
        {
            Job job;
            qvMutex::Lock(queue.m_Mutex);
            while (queue.m_Jobs.Empty() && queue.m_Running.load())
                qvConditionVariable::Wait(queue.m_Condition, queue.m_Mutex);
            if (!queue.m_Running.load())
            {
                qvMutex::Unlock(queue.m_Mutex);
                break;
            }
            job = queue.m_Jobs.Back();
            queue.m_Jobs.Pop();
            qvMutex::Unlock(queue.m_Mutex);
            RunJob(job);
        }
        glfwUnacquireAuxContext();
    }

    void AsyncInitialize()
    {
        JobQueue& queue = g_JobQueue;
        QV_ASSERT(queue.m_JobThread == 0x0);
        qvLogDebug("AsyncInitialize: Initializing auxillary context..");
        if (glfwQueryAuxContext() == 0)
        {
            qvLogDebug("AsyncInitialize: Auxillary context unsupported");
            return;
        }
        queue.m_Jobs.SetCapacity(JOB_QUEUE_CAPACITY_STEP);
        queue.m_Jobs.SetSize(0);
        queue.m_Mutex = qvMutex::New();
        queue.m_Condition = qvConditionVariable::New();
        queue.m_Running.store(true);
        queue.m_JobThread = qvThread::New(AsyncThread, WORKER_STACK_SIZE, 0, "graphicsworker");
        qvLogDebug("AsyncInitialize: Auxillary context enabled");
    }

    void AsyncFinalize()
    {
        JobQueue& queue = g_JobQueue;
        if (queue.m_JobThread == 0x0)
            return;

        qvMutex::Lock(queue.m_Mutex);
        queue.m_Running.store(false);
        qvConditionVariable::Signal(queue.m_Condition);
        qvMutex::Unlock(queue.m_Mutex);

        qvThread::Join(queue.m_JobThread);
        qvConditionVariable::Delete(queue.m_Condition);
        qvMutex::Delete(queue.m_Mutex);
        queue.m_Condition = 0;
        queue.m_Mutex = 0;
        queue.m_JobThread = 0x0;

        // The worker has ended: the array is this thread's now. Newest first, as the worker would.
        while (!queue.m_Jobs.Empty())
        {
            Job job = queue.m_Jobs.Back();
            queue.m_Jobs.Pop();
            RunJob(job);
        }
    }

    bool IsAsyncJobQueueRunning()
    {
        return g_JobQueue.m_JobThread != 0x0;
    }

    void JobQueuePush(const Job& job)
    {
        QV_ASSERT(job.m_Func);
        JobQueue& queue = g_JobQueue;
        if (queue.m_JobThread == 0x0)
        {
            RunJob(job);
            return;
        }
        qvMutex::Lock(queue.m_Mutex);
        if (queue.m_Jobs.Full())
            queue.m_Jobs.OffsetCapacity(JOB_QUEUE_CAPACITY_STEP);
        queue.m_Jobs.Push(job);
        qvConditionVariable::Signal(queue.m_Condition);
        qvMutex::Unlock(queue.m_Mutex);
    }

    uint32_t GetJobQueueCapacity()
    {
        JobQueue& queue = g_JobQueue;
        if (queue.m_JobThread == 0x0)
            return queue.m_Jobs.Capacity();
        qvMutex::Lock(queue.m_Mutex);
        uint32_t capacity = queue.m_Jobs.Capacity();
        qvMutex::Unlock(queue.m_Mutex);
        return capacity;
    }

    bool IsJobQueueRunFlagSet()
    {
        return g_JobQueue.m_Running.load();
    }
}
