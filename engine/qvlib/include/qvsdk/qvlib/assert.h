#ifndef QVSDK_QVLIB_ASSERT_H
#define QVSDK_QVLIB_ASSERT_H

// QV_ASSERT(condition): a violated precondition. Reports the condition text with the file and
// line of the check on standard error and stops the program. Callers check limits first; the
// condition texts are part of each interface and tests match them.
// A documented text with an explanation is written as one condition: QV_ASSERT(ok && "why").

#if defined(QV_ENABLE_ASSERT)
#define QV_ASSERT(condition) \
    ((condition) ? (void)0 : qvAssertFail(#condition, __FILE__, __LINE__))
#else
// The condition is not evaluated, but still names its variables, so they are not "unused".
#define QV_ASSERT(condition) ((void)sizeof(!(condition)))
#endif

// Prints "Assertion failed: <condition>, file <file>, line <line>" and aborts.
[[noreturn]] void qvAssertFail(const char* condition, const char* file, int line);

#endif
