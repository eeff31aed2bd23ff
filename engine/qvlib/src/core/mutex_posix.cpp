/*
 * Wraps recursive pthread mutexes behind heap-allocated HMutex handles. New gives the caller a
 * handle, the locking calls use its native mutex, and Delete ends its life.
 */
#include <qvlib/mutex.h>

#include <pthread.h>
#include <stdlib.h>

#include <qvsdk/qvlib/assert.h>

#include "mutex_posix.h"

namespace qvMutex
{
    HMutex New()
    {
        Mutex* mutex = (Mutex*)malloc(sizeof(Mutex));
        QV_ASSERT(mutex);
        pthread_mutexattr_t attr;
        int ret = pthread_mutexattr_init(&attr);
        QV_ASSERT(ret == 0);
        // Recursive, so a thread already holding the mutex can lock it again without deadlock;
        // each successful lock needs its own Unlock.
        ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        QV_ASSERT(ret == 0);
        ret = pthread_mutex_init(&mutex->m_NativeHandle, &attr);
        QV_ASSERT(ret == 0);
        pthread_mutexattr_destroy(&attr);
        return mutex;
    }

    void Delete(HMutex mutex)
    {
        QV_ASSERT(mutex);
        // No thread may still hold the mutex here.
        int ret = pthread_mutex_destroy(&mutex->m_NativeHandle);
        QV_ASSERT(ret == 0);
        free(mutex);
    }

    void Lock(HMutex mutex)
    {
        QV_ASSERT(mutex);
        int ret = pthread_mutex_lock(&mutex->m_NativeHandle);
        QV_ASSERT(ret == 0);
    }

    bool TryLock(HMutex mutex)
    {
        QV_ASSERT(mutex);
        // False means not acquired, so the caller must not unlock.
        return pthread_mutex_trylock(&mutex->m_NativeHandle) == 0;
    }

    void Unlock(HMutex mutex)
    {
        QV_ASSERT(mutex);
        int ret = pthread_mutex_unlock(&mutex->m_NativeHandle);
        QV_ASSERT(ret == 0);
    }
}
