#ifndef QVLIB_CONDITION_VARIABLE_H
#define QVLIB_CONDITION_VARIABLE_H

#include <stdint.h>

#include "mutex.h"

// Used with a locked qvMutex. Waiters may wake without a signal: wait in a loop around the
// caller's own condition.
namespace qvConditionVariable
{
    struct ConditionVariable;
    typedef ConditionVariable* HConditionVariable;

    HConditionVariable New();
    void Delete(HConditionVariable condition);
    void Signal(HConditionVariable condition);
    void Broadcast(HConditionVariable condition);
    // The mutex must be locked exactly once by the caller.
    void Wait(HConditionVariable condition, qvMutex::HMutex mutex);
    // As Wait, for at most the given time (the monotonic clock's); false when the time ran out.
    // Like Wait it may also return early without a signal: callers re-check their condition.
    bool TimedWait(HConditionVariable condition, qvMutex::HMutex mutex, uint64_t microseconds);
}

#endif
