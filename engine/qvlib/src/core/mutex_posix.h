#ifndef QVLIB_MUTEX_POSIX_H
#define QVLIB_MUTEX_POSIX_H

#include <pthread.h>

// The record behind qvMutex::HMutex, shared with the condition variable.
namespace qvMutex
{
    struct Mutex
    {
        pthread_mutex_t m_NativeHandle;
    };
}

#endif
