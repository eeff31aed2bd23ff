#ifndef QV_GRAPHICS_JOB_QUEUE_H
#define QV_GRAPHICS_JOB_QUEUE_H

// The upload worker: one thread, "graphicsworker", that runs graphics jobs on the window layer's
// auxiliary context, newest first. Without a worker (no auxiliary context, or stopped) every job
// runs at once on the pushing thread.

#include <stdint.h>

namespace qvGraphics
{
    struct Job
    {
        void* m_UserData;
        // The work; never null.
        void (*m_Func)(void* user_data);
        // Called after m_Func; may be null.
        void (*m_FuncComplete)(void* user_data);
    };

    // Starts the worker when the window layer has an auxiliary context. A worker must not be
    // running already.
    void AsyncInitialize();
    // Stops the worker, then runs the jobs it had not reached on the calling thread (newest
    // first), so every upload and delete that was handed over still happens.
    void AsyncFinalize();
    bool IsAsyncJobQueueRunning();
    void JobQueuePush(const Job& job);

    // For tests: the job array's capacity, and the run flag (cleared as soon as a stop begins).
    uint32_t GetJobQueueCapacity();
    bool IsJobQueueRunFlagSet();
}

#endif
