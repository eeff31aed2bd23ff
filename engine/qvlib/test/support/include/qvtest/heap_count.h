#ifndef QVTEST_HEAP_COUNT_H
#define QVTEST_HEAP_COUNT_H

// Counts heap calls (malloc, calloc, realloc, the aligned allocations, and operator new, which ends
// in malloc) so tests and benchmarks can prove a steady path allocates nothing. Link
// qv_test_heap_count into the executable: under ASan and TSan it installs the sanitizer's allocation
// hooks, elsewhere it wraps glibc's allocator. The counts include every library's calls (LuaJIT,
// OpenAL, the C++ runtime), which is what "allocates nothing" has to mean.

#include <stdint.h>

namespace qvTest
{
    // Heap calls made by the calling thread since it started.
    uint64_t ThreadHeapCalls();
    // Heap calls made by every thread since the process started.
    uint64_t ProcessHeapCalls();

    // The calling thread's heap calls since construction.
    struct HeapCallScope
    {
        HeapCallScope() : m_Start(ThreadHeapCalls()) {}
        uint64_t Calls() const { return ThreadHeapCalls() - m_Start; }
        uint64_t m_Start;
    };
}

#endif
