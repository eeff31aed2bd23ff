/*
 * Wraps pthread condition variables in heap-allocated handles that New creates and Delete
 * releases. The waits use the native handle inside a qvMutex, so the caller locks that mutex first
 * and tests its own predicate in a loop around the wait.
 */
#include <qvlib/condition_variable.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <qvsdk/qvlib/assert.h>

#include "mutex_posix.h"

namespace qvConditionVariable
{
    struct ConditionVariable
    {
        pthread_cond_t m_NativeHandle;
    };

    HConditionVariable New()
    {
        ConditionVariable* condition = (ConditionVariable*)malloc(sizeof(ConditionVariable));
        QV_ASSERT(condition);
        int ret = pthread_cond_init(&condition->m_NativeHandle, 0);
        QV_ASSERT(ret == 0);
        return condition;
    }

    // No thread may still be waiting here, as POSIX leaves destroying the condition undefined in
    // that case.
    void Delete(HConditionVariable condition)
    {
        QV_ASSERT(condition);
        int ret = pthread_cond_destroy(&condition->m_NativeHandle);
        QV_ASSERT(ret == 0);
        free(condition);
    }

    void Signal(HConditionVariable condition)
    {
        QV_ASSERT(condition);
        int ret = pthread_cond_signal(&condition->m_NativeHandle);
        QV_ASSERT(ret == 0);
    }

    void Broadcast(HConditionVariable condition)
    {
        QV_ASSERT(condition);
        int ret = pthread_cond_broadcast(&condition->m_NativeHandle);
        QV_ASSERT(ret == 0);
    }

    void Wait(HConditionVariable condition, qvMutex::HMutex mutex)
    {
        QV_ASSERT(condition);
        QV_ASSERT(mutex);
        int ret = pthread_cond_wait(&condition->m_NativeHandle, &mutex->m_NativeHandle);
        QV_ASSERT(ret == 0);
    }

    // Returns false on timeout; true may also be a spurious wakeup. The mutex is held again in
    // both cases.
    bool TimedWait(HConditionVariable condition, qvMutex::HMutex mutex, uint64_t microseconds)
    {
        QV_ASSERT(condition);
        QV_ASSERT(mutex);
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        // The sub-second parts are added, then carried: 1,500,000 microseconds from a tv_nsec of
        // 700,000,000 gives 1,200,000,000, so tv_sec grows by 2 and tv_nsec becomes 200,000,000.
        uint64_t nanoseconds = (uint64_t)until.tv_nsec + (microseconds % 1000000) * 1000;
        until.tv_sec += (time_t)(microseconds / 1000000 + nanoseconds / 1000000000);
        until.tv_nsec = (long)(nanoseconds % 1000000000);
        int ret = pthread_cond_clockwait(&condition->m_NativeHandle, &mutex->m_NativeHandle, CLOCK_MONOTONIC, &until);
        QV_ASSERT(ret == 0 || ret == ETIMEDOUT);
        return ret == 0;
    }
}
