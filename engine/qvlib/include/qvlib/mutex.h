#ifndef QVLIB_MUTEX_H
#define QVLIB_MUTEX_H

// A recursive mutex: the owning thread may lock it again and unlocks as often as it locked.
namespace qvMutex
{
    struct Mutex;
    typedef Mutex* HMutex;

    HMutex New();
    void Delete(HMutex mutex);
    void Lock(HMutex mutex);
    bool TryLock(HMutex mutex);
    void Unlock(HMutex mutex);

    // Locks for the life of the scope.
    struct ScopedLock
    {
        explicit ScopedLock(HMutex mutex) : m_Mutex(mutex) { Lock(m_Mutex); }
        ~ScopedLock() { Unlock(m_Mutex); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
        HMutex m_Mutex;
    };
}

#define QV_MUTEX_CONCAT2(a, b) a##b
#define QV_MUTEX_CONCAT(a, b) QV_MUTEX_CONCAT2(a, b)
#define QV_MUTEX_SCOPED_LOCK(mutex) qvMutex::ScopedLock QV_MUTEX_CONCAT(scoped_lock_, __LINE__)(mutex)

#endif
