#ifndef QVTEST_HEAP_LIMIT_H
#define QVTEST_HEAP_LIMIT_H

// For tests that prove a failed allocation is reported and survived. Link qv_test_heap_limit into
// the test executable: under AddressSanitizer every single allocation larger than HEAP_LIMIT_BYTES
// then fails (malloc returns null, posix_memalign ENOMEM), as on a machine out of memory, for the
// whole executable. Other builds limit nothing, and such tests skip themselves.

#include <stdint.h>

namespace qvTest
{
    const uint64_t HEAP_LIMIT_BYTES = 64ull << 20;

    // True when allocations above HEAP_LIMIT_BYTES fail in this build.
    bool HeapLimitActive();
}

#endif
