#include <qvtest/heap_limit.h>

#if defined(__SANITIZE_ADDRESS__)

// AddressSanitizer reads its defaults from here; ASAN_OPTIONS still overrides each one it names.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace qvTest
{
    bool HeapLimitActive() { return true; }
}

#else

namespace qvTest
{
    bool HeapLimitActive() { return false; }
}

#endif
